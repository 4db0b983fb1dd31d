// Output devices: the device classes over Platform/AudioOut, opening with the
// null fallback, speaker layouts and the panning table, the default-device
// change signal, and the manual device's pump for tests.
#include "Sound/Mixer/Mixer_Device.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "AudioOut/AudioOut.h"
#include "Base/Base_Console.h"
#include "Sound/Mixer/Mixer_Internal.h"

namespace mixer {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 6.2831855f;

// Inverted flag: 0 means a change is waiting, 1 means none is.
std::atomic<int32_t> s_changePending{1};
// Turns false at the first change signal and is not set back.
std::atomic<bool> s_unchangedSinceStart{true};
std::atomic<ALenum> s_manualFormat{AL_FORMAT_STEREO16};
std::atomic<int32_t> s_manualFrequency{48000};

// The device format for a stream of `channels` samples of `kind`.
ALenum FormatFor(int32_t channels, AudioSampleKind kind) {
  // Every kind other than F32 is treated as 16-bit: six channels give AL_FORMAT_51CHN32 for F32
  // and AL_FORMAT_51CHN16 otherwise.
  const bool f = kind == AudioSampleKind::F32;
  switch (channels) {
    case 1: return f ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_MONO16;
    case 2: return f ? AL_FORMAT_STEREO_FLOAT32 : AL_FORMAT_STEREO16;
    case 4: return f ? AL_FORMAT_QUAD32 : AL_FORMAT_QUAD16;
    case 6: return f ? AL_FORMAT_51CHN32 : AL_FORMAT_51CHN16;
    case 7: return f ? AL_FORMAT_61CHN32 : AL_FORMAT_61CHN16;
    case 8: return f ? AL_FORMAT_71CHN32 : AL_FORMAT_71CHN16;
    default: return f ? AL_FORMAT_MONO_FLOAT32 : AL_FORMAT_MONO16;
  }
}

// A speaker's place around the listener: 0 is straight ahead, negative angles lie to the left,
// positive ones to the right.
struct PanSpeaker {
  int32_t id;
  float degrees;
};

}  // namespace

// ---------------------------------------------------------------------------
// Change signal

void Device_SignalChange() {
  // Signals are not counted: two changes before the next Device_ConsumeChangeSignal are seen as
  // one.
  s_changePending.exchange(0);
  s_unchangedSinceStart.store(false);
}

// Takes the signal and rearms it in a single exchange, so of several callers just one gets true
// for it.
bool Device_ConsumeChangeSignal() { return s_changePending.exchange(1) == 0; }

// Read by the device constructor: a device built after the first change starts with catchUp set,
// while those built before start without it.
bool Device_UnchangedSinceStart() { return s_unchangedSinceStart.load(); }

// ---------------------------------------------------------------------------
// ALCdevice_struct

ALCdevice_struct::ALCdevice_struct() { catchUp.store(!Device_UnchangedSinceStart()); }
ALCdevice_struct::~ALCdevice_struct() = default;

// Entry i of the map names the speaker of output channel i. Mono and stereo leave through the
// default case, because Device_SetupSpeakers has already written their entries.
void ALCdevice_struct::SetChannelOrder() {
  static const int32_t kQuad[] = {kSpeakerFrontLeft, kSpeakerFrontRight, kSpeakerBackLeft, kSpeakerBackRight};
  static const int32_t k51[] = {kSpeakerFrontLeft,    kSpeakerFrontRight, kSpeakerFrontCentre,
                                kSpeakerLowFrequency, kSpeakerBackLeft,   kSpeakerBackRight};
  // 6.1 uses the side pair and the back centre, not the back pair. The surround orders hold the
  // same speakers that Device_SetupSpeakers pans, plus the low-frequency one, and the two places
  // have to be changed together.
  static const int32_t k61[] = {kSpeakerFrontLeft,  kSpeakerFrontRight, kSpeakerFrontCentre, kSpeakerLowFrequency,
                                kSpeakerBackCentre, kSpeakerSideLeft,   kSpeakerSideRight};
  static const int32_t k71[] = {kSpeakerFrontLeft,    kSpeakerFrontRight, kSpeakerFrontCentre,
                                kSpeakerLowFrequency, kSpeakerBackLeft,   kSpeakerBackRight,
                                kSpeakerSideLeft,     kSpeakerSideRight};
  const int32_t* map = nullptr;
  int32_t count = 0;
  switch (Format_Channels(format)) {
    case 4: map = kQuad, count = 4; break;
    case 6: map = k51, count = 6; break;
    case 7: map = k61, count = 7; break;
    case 8: map = k71, count = 8; break;
    default: return;
  }
  // These two formats keep the map they had.
  if (format == AL_FORMAT_QUAD8_LOKI || format == AL_FORMAT_QUAD16_LOKI) return;
  // Copies only the entries in use, seven of the nine for 6.1; the rest keep their old values.
  std::memcpy(speakerMap, map, sizeof(int32_t) * count);
}

// The defaults do nothing and set no error, so a device class overrides only what it supports.
// ALCdevice_out has no Reset of its own, which makes that step of Device_OpenSteps pass without
// effect.
void ALCdevice_struct::Open(const char*) {}
void ALCdevice_struct::Close() {}
void ALCdevice_struct::Reset() {}
void ALCdevice_struct::Start() {}
void ALCdevice_struct::Stop() {}
void ALCdevice_struct::CaptureOpen(int32_t, int32_t) {}
void ALCdevice_struct::CaptureClose() {}
void ALCdevice_struct::CaptureStart() {}
void ALCdevice_struct::CaptureStop() {}
void ALCdevice_struct::CaptureSamples(void*, int32_t) {}
// Hence alcGetIntegerv reports 0 waiting samples for an output device.
int32_t ALCdevice_struct::AvailableSamples() { return 0; }
int32_t ALCdevice_struct::Pump(int32_t) { return 0; }
const void* ALCdevice_struct::PumpedOutput() const { return nullptr; }
const char* ALCdevice_struct::BackendName() const { return ""; }

// ---------------------------------------------------------------------------
// ALCdevice_out

ALCdevice_out::ALCdevice_out(const char* requested) : m_requested(requested) {}

// Both calls tolerate a device that was never opened or is already closed, so this works after a
// failed Open as well as after alcCloseDevice.
ALCdevice_out::~ALCdevice_out() {
  Stop();
  Close();
}

// Treats the device's format, rate and block size as a wish and replaces them with what the back
// end really opened. The name is ignored; the back end comes from m_requested.
void ALCdevice_out::Open(const char*) {
  AudioOutSpec wanted;
  wanted.frequency = frequency;
  wanted.channels = Format_Channels(format);
  wanted.kind = Format_BytesPerSample(format) == 4 ? AudioSampleKind::F32 : AudioSampleKind::S16;
  wanted.blockFrames = updateSize;
  // A device the system takes away is reopened by the sound system's tick.
  AudioOut_SetRemovedHandler(&Device_SignalChange);
  m_out = AudioOut_Create(wanted, m_requested, "sdl");
  if (!m_out) {
    // The error code is the only way Open reports failure; Device_OpenSteps reads it right after
    // the call.
    Mixer_SetError(AL_INVALID_VALUE);
    return;
  }
  // The manual back end was just opened with the ordinary wish, so it is closed and opened again
  // in the format set by Device_SetManualFormat. That format must therefore be set before the
  // device is opened; the block size stays as it was.
  if (std::strcmp(m_out->Name(), "manual") == 0) {
    const ALenum manual = s_manualFormat.load();
    wanted.channels = Format_Channels(manual);
    wanted.kind = Format_BytesPerSample(manual) == 4 ? AudioSampleKind::F32 : AudioSampleKind::S16;
    wanted.frequency = s_manualFrequency.load();
    m_out->Close();
    if (!m_out->Open(wanted)) {
      // Dropping the back end lets the later Start, Stop and Pump see that there is none.
      m_out.reset();
      Mixer_SetError(AL_INVALID_VALUE);
      return;
    }
  }
  // The format must follow the opened stream, since Device_SetupSpeakers derives the layout from
  // it. If stereo S16 was wanted but six F32 channels were opened, the format becomes
  // AL_FORMAT_51CHN32.
  const AudioOutSpec& spec = m_out->Spec();
  frequency = spec.frequency;
  speakerCount = spec.channels;
  format = FormatFor(spec.channels, spec.kind);
  updateSize = spec.blockFrames;
  // The back end's name decides, not the class: an ALCdevice_out that ended up on the null back
  // end does not catch up either.
  m_runsCatchUp = std::strcmp(m_out->Name(), "null") != 0;
}

void ALCdevice_out::Close() {
  if (!m_out) return;
  m_out->Close();
  m_out.reset();
}

void ALCdevice_out::Start() {
  // A missing back end counts as a failed start. The back end keeps this raw pointer for
  // RenderPass, so the device must not go away while it is running.
  if (!m_out || !m_out->Start(&ALCdevice_out::RenderPass, this)) Mixer_SetError(AL_INVALID_VALUE);
}

void ALCdevice_out::Stop() {
  if (m_out) m_out->Stop();
}

int32_t ALCdevice_out::Pump(int32_t frames) { return m_out ? m_out->Pump(frames) : 0; }

const void* ALCdevice_out::PumpedOutput() const { return m_out ? m_out->PumpedOutput() : nullptr; }

const char* ALCdevice_out::BackendName() const { return m_out ? m_out->Name() : ""; }

// One render pass: catch up after a device change, mix, advance.
void ALCdevice_out::RenderPass(void* self, void* output, int32_t frames) {
  auto* device = static_cast<ALCdevice_out*>(self);
  // Held for the whole pass, so that alcDestroyContext cannot free the context under it. It also
  // makes the passes of two devices take turns.
  std::lock_guard<std::mutex> use(Mixer_ContextUseLock());
  if (device->m_runsCatchUp) Mixer_CatchUp(device, frames);
  Mixer_MixBlock(device, output, frames);
  // Advancing comes after mixing and by the same frame count; the other way round the block would
  // be mixed from positions already moved on.
  Mixer_AdvanceSources(device, frames);
}

// ---------------------------------------------------------------------------
// Opening and closing

bool Device_OpenSteps(ALCdevice_struct* device, bool checked) {
  // Drops an error left by earlier calls, which would otherwise be blamed on the opening.
  alGetError();
  device->Open(nullptr);
  // A failed step does not undo the earlier ones; the caller deletes the device, and its
  // destructor stops and closes it.
  if (checked && alGetError() != AL_NO_ERROR) return false;
  // Has to follow Open, which may change the format, and precede Start, after which a render pass
  // may read the panning table.
  Device_SetupSpeakers(device);
  if (checked && alGetError() != AL_NO_ERROR) return false;
  device->Reset();
  if (checked && alGetError() != AL_NO_ERROR) return false;
  device->Start();
  if (checked && alGetError() != AL_NO_ERROR) return false;
  return true;
}

ALCdevice* alcOpenDevice(const ALCchar* name) {
  (void)name;
  auto* device = new ALCdevice_out();
  if (Device_OpenSteps(device, true)) return device;
  // The destructor releases the back end before the fallback is opened.
  delete device;
  g_pDebugConsole->Output("Could not initialize audio output device.  Falling back to use dummy output.\n");
  ALCdevice_struct* fallback = new ALCdevice_null();
  // The steps run unchecked and the fallback is returned whatever they report, so callers get a
  // device even when no sound can be played.
  Device_OpenSteps(fallback, false);
  // Clears what the fallback may have set, so the caller does not take it for an error of its own.
  alGetError();
  return fallback;
}

ALCboolean alcCloseDevice(ALCdevice* device) {
  if (!device) return AL_FALSE;
  // Stopped before it is closed and deleted, because the render pass works on the raw device
  // pointer. A context that still names this device is not updated; that takes
  // alcSetContextsDevice.
  device->Stop();
  device->Close();
  delete device;
  return AL_TRUE;
}

MixerDeviceParams Device_GetParams(const ALCdevice* device) {
  MixerDeviceParams params;
  // A null device gives the default parameters.
  if (device) {
    params.sampleRate = device->frequency;
    params.channels = Format_Channels(device->format);
  }
  return params;
}

void Device_SetManualFormat(ALenum format, int32_t frequency) {
  const int32_t bytes = Format_BytesPerSample(format);
  // Only 2-byte and 4-byte samples are taken; anything else is ignored without an error and the
  // earlier setting stays. A device that is already open does not change.
  if ((bytes != 2 && bytes != 4) || Format_Channels(format) == 0 || frequency <= 0) return;
  s_manualFormat.store(format);
  s_manualFrequency.store(frequency);
}

int32_t Device_Pump(ALCdevice* device, int32_t frames) { return device ? device->Pump(frames) : 0; }

const void* Device_Output(const ALCdevice* device) { return device ? device->PumpedOutput() : nullptr; }

// ---------------------------------------------------------------------------
// Speakers and panning

const char* Config_GetString(const char*, const char*, const char* defaultValue) { return defaultValue; }
int32_t Config_GetInt(const char*, const char*, int32_t defaultValue) { return defaultValue; }

// Gives each quarter turn 128 steps by the share of im in |re| + |im|, which needs no
// trigonometry, then mirrors the result into the right quadrant. For re = -1, im = 1 the share
// gives 64 and the mirroring 256 - 64 = 192, which is 135° to the right.
int32_t Mixer_PanIndex(float re, float im) {
  const float n = std::fabs(re) + std::fabs(im);
  // The zero vector has no direction and would divide by zero; it counts as straight ahead, index
  // 0.
  int32_t i = n > 0.0f ? static_cast<int32_t>(128.0f * std::fabs(im) / n + 0.5f) : 0;
  if (re < 0.0f) i = 256 - i;
  if (im < 0.0f) i = 512 - i;
  // A vector just left of straight ahead rounds to 0 and is mirrored to 512, which has to fold
  // back to 0 to stay inside the table.
  return ((i % 512) + 512) % 512;
}

void Device_ApplyLayout(ALCdevice_struct* device, const char* layout) {
  // Without a text, the angles and their order stay as Device_SetupSpeakers wrote them.
  if (!layout || !*layout) return;
  static const struct {
    const char* shortName;
    const char* longName;
    int32_t speaker;
  } kNames[] = {
      {"fl", "front-left", kSpeakerFrontLeft}, {"fr", "front-right", kSpeakerFrontRight},
      {"fc", "front-center", kSpeakerFrontCentre}, {"bl", "back-left", kSpeakerBackLeft},
      {"br", "back-right", kSpeakerBackRight}, {"bc", "back-center", kSpeakerBackCentre},
      {"sl", "side-left", kSpeakerSideLeft}, {"sr", "side-right", kSpeakerSideRight},
  };
  // A private copy, because the parser cuts the text into entries and names by writing NULs into
  // it.
  char text[256];
  std::snprintf(text, sizeof text, "%s", layout);  // at most 255 characters are used
  for (char* entry = text; entry && *entry;) {
    char* comma = std::strchr(entry, ',');
    if (comma) *comma = '\0';
    while (*entry == ' ') ++entry;
    char* equals = std::strchr(entry, '=');
    // An entry without an equals sign is skipped without a message.
    if (equals) {
      // Drops the spaces before the equals sign, so "fl =-30" still matches "fl".
      char* nameEnd = equals;
      while (nameEnd > entry && nameEnd[-1] == ' ') --nameEnd;
      *nameEnd = '\0';
      // Speaker ids start at 0 for front left, so -1 marks an unknown name.
      int32_t speaker = -1;
      for (const auto& name : kNames) {
        if (std::strcmp(entry, name.shortName) == 0 || std::strcmp(entry, name.longName) == 0) speaker = name.speaker;
      }
      if (speaker < 0) {
        g_pDebugConsole->Output("Unknown speaker for %s: \"%s\"\n", "layout", entry);
      } else {
        for (int32_t i = 0; i < device->panCount; ++i) {
          if (device->panSpeakers[i] != speaker) continue;
          // strtol skips leading spaces and stops at the first character that is not part of a
          // whole number: "30.7" reads as 30.
          const long angle = std::strtol(equals + 1, nullptr, 10);
          if (angle < -180 || angle > 180) {
            g_pDebugConsole->Output("Invalid angle for speaker \"%s\": %ld\n", entry, angle);
          } else {
            // Stored in radians: -30 becomes about -0.524.
            device->panAngles[i] = static_cast<float>(angle) * kPi / 180.0f;
          }
        }
      }
    }
    entry = comma ? comma + 1 : nullptr;
  }
  // Ascending angles; the earlier entry wins a tie.
  for (int32_t i = 0; i < device->panCount; ++i) {
    int32_t smallest = i;
    for (int32_t j = i + 1; j < device->panCount; ++j) {
      if (device->panAngles[j] < device->panAngles[smallest]) smallest = j;
    }
    // Angle and speaker move together, as they share an index. Device_BuildPanningTable searches
    // between neighbours and relies on the ascending order.
    std::swap(device->panAngles[i], device->panAngles[smallest]);
    std::swap(device->panSpeakers[i], device->panSpeakers[smallest]);
  }
}

// Chooses the panning speakers from the format, then applies the layout, builds the table and
// fills the channel map. The angles in each list below must ascend, since an empty layout returns
// before any sorting.
void Device_SetupSpeakers(ALCdevice_struct* device) {
  static const PanSpeaker kMono[] = {{kSpeakerFrontCentre, 0}};
  static const PanSpeaker kStereo[] = {{kSpeakerFrontLeft, -90}, {kSpeakerFrontRight, 90}};
  static const PanSpeaker kQuad[] = {
      {kSpeakerBackLeft, -135}, {kSpeakerFrontLeft, -45}, {kSpeakerFrontRight, 45}, {kSpeakerBackRight, 135}};
  static const PanSpeaker k51[] = {{kSpeakerBackLeft, -110},
                                   {kSpeakerFrontLeft, -30},
                                   {kSpeakerFrontCentre, 0},
                                   {kSpeakerFrontRight, 30},
                                   {kSpeakerBackRight, 110}};
  static const PanSpeaker k61[] = {{kSpeakerSideLeft, -90},  {kSpeakerFrontLeft, -30}, {kSpeakerFrontCentre, 0},
                                   {kSpeakerFrontRight, 30}, {kSpeakerSideRight, 90},  {kSpeakerBackCentre, 180}};
  static const PanSpeaker k71[] = {{kSpeakerBackLeft, -150}, {kSpeakerSideLeft, -90},  {kSpeakerFrontLeft, -30},
                                   {kSpeakerFrontCentre, 0}, {kSpeakerFrontRight, 30}, {kSpeakerSideRight, 90},
                                   {kSpeakerBackRight, 150}};
  const PanSpeaker* speakers = nullptr;
  int32_t count = 0;
  int32_t outputs = 0;
  const ALenum format = device->format;
  if (format == 0x1100 || format == 0x1101 || format == 0x10010) {
    speakers = kMono, count = 1, outputs = 1;
    // Mono and stereo write their map here, because SetChannelOrder handles only four, six, seven
    // and eight channels.
    device->speakerMap[0] = kSpeakerFrontCentre;
  } else if (format == 0x1102 || format == 0x1103 || format == 0x10011) {
    speakers = kStereo, count = 2, outputs = 2;
    device->speakerMap[0] = kSpeakerFrontLeft;
    device->speakerMap[1] = kSpeakerFrontRight;
  } else if (format >= 0x1204 && format <= 0x1206) {
    speakers = kQuad, count = 4, outputs = 4;
  } else if (format >= 0x120A && format <= 0x120C) {
    // The low-frequency channel is an output but has no direction, so 5.1 pans five speakers over
    // six outputs; 6.1 and 7.1 differ by one in the same way.
    speakers = k51, count = 5, outputs = 6;
  } else if (format >= 0x120D && format <= 0x120F) {
    speakers = k61, count = 6, outputs = 7;
  } else if (format >= 0x1210 && format <= 0x1212) {
    speakers = k71, count = 7, outputs = 8;
  }
  // A format outside the ranges above keeps the device's earlier speaker data, and the table is
  // built from that.
  if (speakers) {
    device->speakerCount = outputs;
    device->panCount = count;
    for (int32_t i = 0; i < count; ++i) {
      device->panSpeakers[i] = speakers[i].id;
      // The right angles and 180° use the same constants as the table's directions, so direction
      // 128 falls exactly on a speaker at 90° without a rounding gap.
      device->panAngles[i] = speakers[i].degrees == 90    ? kHalfPi
                             : speakers[i].degrees == -90 ? -kHalfPi
                             : speakers[i].degrees == 180 ? kPi
                                                          : speakers[i].degrees * kPi / 180.0f;
    }
    // Mono has nothing to re-angle. Without an option store the option
    // reads empty and changes nothing.
    if (outputs > 1) Device_ApplyLayout(device, Config_GetString(nullptr, "layout", ""));
  }
  // Comes after the layout, whose angles it reads.
  Device_BuildPanningTable(device);
  device->SetChannelOrder();
}

// For each direction, the pair of neighbouring panning speakers around it
// shares the gain with constant power (cos and sin of the position between
// them); the pair across ±180° closes the circle.
void Device_BuildPanningTable(ALCdevice_struct* device) {
  const int32_t n = device->panCount;
  for (int32_t k = 0; k < kPanDirections; ++k) {
    float* gains = device->panning[k];
    // Clears every speaker, so that a rebuild with other speakers leaves no old gains behind.
    for (int32_t s = 0; s < kMaxSpeakers; ++s) gains[s] = 0.0f;
    // With no panning speakers the whole table stays silent.
    if (n == 0) continue;
    // A single speaker has no neighbour to share with and gets full gain in every direction.
    if (n == 1) {
      gains[device->panSpeakers[0]] = 1.0f;
      continue;
    }
    float theta;
    // Undoes Mixer_PanIndex: k / (128 - k) is |im| / |re|, so k = 64 gives atan(1), or 45°. In
    // each quarter the divisor is at least 1. The four quarters start at 0°, 90°, -180° and -90°.
    if (k < 128) {
      theta = std::atan(static_cast<float>(k) / static_cast<float>(128 - k));
    } else if (k < 256) {
      theta = std::atan(static_cast<float>(k - 128) / static_cast<float>(256 - k)) + kHalfPi;
    } else if (k < 384) {
      theta = std::atan(static_cast<float>(k - 256) / static_cast<float>(384 - k)) - kPi;
    } else {
      theta = std::atan(static_cast<float>(k - 384) / static_cast<float>(512 - k)) - kHalfPi;
    }
    const float* angle = device->panAngles;
    bool placed = false;
    for (int32_t i = 0; i + 1 < n; ++i) {
      // The upper end is excluded, so a direction exactly on a speaker belongs to one pair only.
      // Two speakers at the same angle form an empty range, which avoids a division by zero.
      if (angle[i] <= theta && theta < angle[i + 1]) {
        // Stretches the gap between the two speakers to a quarter turn. In stereo, straight ahead
        // is midway between -90° and 90°, so t is 45° and both sides get about 0.707.
        const float t = (theta - angle[i]) * kHalfPi / (angle[i + 1] - angle[i]);
        gains[device->panSpeakers[i]] = std::cos(t);
        gains[device->panSpeakers[i + 1]] = std::sin(t);
        placed = true;
        break;
      }
    }
    if (!placed) {
      // Directions below the first speaker are moved up one turn, so they follow the last one. For
      // quad, -180° becomes 180°, midway between the last speaker at 135° and the first at -135° +
      // 360° = 225°, and both back speakers get about 0.707.
      const float wrapped = theta < angle[0] ? theta + kTwoPi : theta;
      const float t = (wrapped - angle[n - 1]) * kHalfPi / (angle[0] + kTwoPi - angle[n - 1]);
      gains[device->panSpeakers[n - 1]] = std::cos(t);
      gains[device->panSpeakers[0]] = std::sin(t);
    }
  }
}

}  // namespace mixer
