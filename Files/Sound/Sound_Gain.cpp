// Per-play controls: gains with linear fades, how the gains of a sound, its
// voice and its audio group combine, pitch, listener masks, lengths, track
// positions and loop points. Each control exists on the sound (the default of
// every play, and for gain and pitch a factor of every playing voice) and on
// the voice (one play).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <forward_list>

#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Sound_Internal.h"
#include "Sound/Sound_Ogg.h"

using namespace mixer;

// ---------------------------------------------------------------------------
// Gain ramps and the fade list

namespace {

// Holds bare pointers to ramps that live elsewhere, so a ramp still listed here has to go through
// FadeList_Remove before its memory is released.
std::forward_list<GainRamp*> s_fadeList;

}  // namespace

// Set and Update both read this clock, so the start and end times they compare are on one scale.
int64_t Audio_NowNanoseconds() { return Mixer_NowNanoseconds(); }

// A positive time starts a linear fade from the present value, so a fade set in the middle of
// another continues without a jump; zero or a negative time applies the value at once. Going from
// 1 to 0 in 2000 ms gives delta -1 and rate 1 / 2e9 per nanosecond, so 500 ms later Update finds f
// = 0.25 and current = 0.75.
void GainRamp::Set(float value, int32_t timeMs) {
  target = value;
  const int64_t now = Audio_NowNanoseconds();
  if (timeMs > 0) {
    start = current;
    delta = target - start;
    startTime = now;
    // Widened before multiplying, because 3000 ms is already 3,000,000,000 ns and would overflow
    // 32 bits.
    endTime = now + static_cast<int64_t>(timeMs) * 1000000;
    rate = 1.0f / (static_cast<float>(timeMs) * 1000000.0f);
    FadeList_Add(this);
  } else {
    current = value;
    // If an earlier fade still has this ramp listed, its next Update finds the end reached, copies
    // the new target and lets the entry go.
    endTime = now;
  }
}

bool GainRamp::Update() {
  const int64_t now = Audio_NowNanoseconds();
  if (now >= endTime) {
    // Copies the target instead of interpolating, so a finished fade carries no rounding error.
    // False makes FadeList_Update drop the entry.
    current = target;
    return false;
  }
  float f = static_cast<float>(now - startTime) * rate;
  f = std::clamp(f, 0.0f, 1.0f);
  current = start + f * delta;
  return true;
}

void FadeList_Add(GainRamp* ramp) { s_fadeList.push_front(ramp); }
// Takes out every entry with this pointer, since Set lists a ramp again without checking whether
// it is already there.
void FadeList_Remove(GainRamp* ramp) { s_fadeList.remove(ramp); }
void FadeList_Update() {
  s_fadeList.remove_if([](GainRamp* ramp) { return !ramp->Update(); });
}
int32_t FadeList_Count() { return static_cast<int32_t>(std::distance(s_fadeList.begin(), s_fadeList.end())); }
// Gains caught in mid-fade keep the value of their last update.
void FadeList_Clear() { s_fadeList.clear(); }

// ---------------------------------------------------------------------------
// Effective values of a voice

float AudioVoice::EffectiveGain() const {
  // The gains multiply, and a missing sound, emitter or group simply contributes no factor. Voice
  // 0.5, sound 0.8, no emitter and group 0.5 give 0.2. Current values are used, so a fade in
  // progress on the voice, sound or group is reflected at each call.
  const AudioSound* sound = Sound_Get(static_cast<int32_t>(soundId));
  float g = gain.current * (sound ? sound->gain.current : 1.0f);
  if (emitter) g *= emitter->gain;
  if (sound) {
    if (const AudioGroup* group = AudioGroup_Get(static_cast<int32_t>(sound->audioGroup))) g *= group->gain.current;
  }
  return g;
}

float AudioVoice::EffectivePitch() const {
  const AudioSound* sound = Sound_Get(static_cast<int32_t>(soundId));
  return (sound ? sound->pitch : 1.0f) * pitch * (emitter ? emitter->pitch : 1.0f);
}

float AudioVoice::StartOffset() const {
  // -1 marks a play without an offset of its own, which then begins at the sound's stored track
  // position.
  if (startOffset != -1.0f) return startOffset;
  const AudioSound* sound = Sound_Get(static_cast<int32_t>(soundId));
  return sound ? sound->trackPosition : 0.0f;
}

namespace {

// Voice ids start at kVoiceIdBase, which lets one id parameter name either a sound or a voice.
// Negative ids land on the sound side.
bool IsVoiceId(int32_t id) { return id >= kVoiceIdBase; }

// A voice that is active, not fading and has a source.
bool VoiceLive(const AudioVoice* v) { return v && v->active && !v->Fading() && v->sourceIndex >= 0; }

// The first not fading voice playing a queue.
AudioVoice* QueueVoice(int32_t queueId) {
  for (AudioVoice* v : Voice_Table())
    if (v && static_cast<int32_t>(v->soundId) == queueId && !v->Fading()) return v;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Gain, pitch, listener mask

void Sound_SetGain(int32_t id, float gain, int32_t timeMs) {
  if (!g_AudioInitialised) return;
  // Written so that NaN, which fails the comparison, becomes 0 just like a negative gain.
  gain = gain > 0 ? gain : 0.0f;
  if (!IsVoiceId(id)) {
    AudioSound* sound = Sound_Get(id);
    if (!sound) return;
    sound->gain.Set(gain, timeMs);
    if (timeMs != 0) return;
    // The sound's gain is a factor of each of its voices, so an immediate change has to be written
    // to their sources here.
    for (AudioVoice* v : Voice_Table())
      if (VoiceLive(v) && static_cast<int32_t>(v->soundId) == id) alSourcef(v->Source(), AL_GAIN, v->EffectiveGain());
    return;
  }
  AudioVoice* v = Voice_Find(id);
  if (!v) return;
  v->gain.Set(gain, timeMs);
  if (timeMs == 0 && VoiceLive(v)) alSourcef(v->Source(), AL_GAIN, v->EffectiveGain());
}

float Sound_GetGain(int32_t id) {
  if (!g_AudioInitialised) return 0.0f;
  if (!IsVoiceId(id)) {
    const AudioSound* sound = Sound_Get(id);
    // During a fade this is the value reached so far, not the target, and it leaves out the voice,
    // emitter and group factors.
    return sound ? sound->gain.current : 0.0f;
  }
  const AudioVoice* v = Voice_Find(id);
  return v ? v->gain.current : 0.0f;
}

void Sound_SetPitch(int32_t id, float pitch) {
  if (!g_AudioInitialised) return;
  // NaN goes to the low bound too.
  if (!(pitch >= 0.0039f)) pitch = 0.0039f;
  // NaN has already been replaced by the low bound, so a plain comparison is enough here.
  if (pitch > 256.0f) pitch = 256.0f;
  if (!IsVoiceId(id)) {
    AudioSound* sound = Sound_Get(id);
    if (!sound) return;
    sound->pitch = pitch;
    for (AudioVoice* v : Voice_Table())
      if (v && v->active && !v->Fading() && static_cast<int32_t>(v->soundId) == id && v->sourceIndex >= 0)
        alSourcef(v->Source(), AL_PITCH, v->EffectivePitch());
    return;
  }
  AudioVoice* v = Voice_Find(id);
  if (!v) return;
  v->pitch = pitch;
  if (v->sourceIndex >= 0) alSourcef(v->Source(), AL_PITCH, v->EffectivePitch());
}

float Sound_GetPitch(int32_t id) {
  if (!g_AudioInitialised) return 1.0f;
  if (!IsVoiceId(id)) {
    const AudioSound* sound = Sound_Get(id);
    return sound ? sound->pitch : 1.0f;
  }
  const AudioVoice* v = Voice_Find(id);
  return v ? v->pitch : 1.0f;
}

void Sound_SetListenerMask(int32_t id, uint32_t mask) {
  if (!g_AudioInitialised || !IsVoiceId(id)) return;
  AudioVoice* v = Voice_Find(id);
  if (!v) return;
  // Stored even when the voice has no source, so Sound_GetListenerMask still reports it.
  v->listenerMask = mask;
  if (v->sourceIndex >= 0) alSourceListenerMask(v->Source(), mask);
}

uint32_t Sound_GetListenerMask(int32_t id) {
  if (!g_AudioInitialised || !IsVoiceId(id)) return 1;
  const AudioVoice* v = Voice_Find(id);
  return v ? v->listenerMask : 1;
}

// ---------------------------------------------------------------------------
// Lengths and positions

float Sound_GetLength(int32_t id) {
  if (!g_AudioInitialised) return -1.0f;
  if (IsVoiceId(id)) {
    const AudioVoice* v = Voice_Find(id);
    if (!v) return -1.0f;
    // A voice has no length of its own; the lookup goes on with its sound.
    id = static_cast<int32_t>(v->soundId);
  }
  AudioSound* sound = Sound_Get(id);
  if (!sound) return -1.0f;
  // A positive length is kept on the sound, so the reading below happens once for it.
  if (sound->length > 0) return sound->length;
  if (sound->PlaysThroughPlayer()) {
    Ogg_ReadSoundInfo(sound);
  } else if (sound->mixerBuffer > 0) {
    ALint size = 0, bits = 0, channels = 0, frequency = 0;
    const ALuint b = static_cast<ALuint>(sound->mixerBuffer);
    alGetBufferi(b, AL_SIZE, &size);
    alGetBufferi(b, AL_BITS, &bits);
    alGetBufferi(b, AL_CHANNELS, &channels);
    alGetBufferi(b, AL_FREQUENCY, &frequency);
    // A bit depth below 8 would make bits / 8 zero, and zero channels or frequency would also
    // divide by zero below.
    if (alGetError() != AL_NO_ERROR || channels <= 0 || bits < 8 || frequency <= 0) return -1.0f;
    // Bytes to frames to seconds: 352800 bytes with 2 channels of 16 bits are 88200 frames, which
    // at 44100 Hz last 2 seconds.
    sound->length = static_cast<float>(size / channels / (bits / 8)) / static_cast<float>(frequency);
  }
  return sound->length;
}

float Sound_GetTrackPosition(int32_t id) {
  if (!g_AudioInitialised || id < 0) return 0.0f;
  AudioVoice* v = nullptr;
  if (IsVoiceId(id)) {
    v = Voice_Find(id);
  } else {
    AudioSound* sound = Sound_Get(id);
    if (!sound) return 0.0f;
    // A plain sound answers with the default start position of its plays; a queue answers with the
    // position of its first voice that is not fading.
    if (!sound->isQueue) return sound->trackPosition;
    v = QueueVoice(id);
  }
  if (!v || v->sourceIndex < 0) return 0.0f;
  AudioSound* sound = Sound_Get(static_cast<int32_t>(v->soundId));
  if (!sound) return 0.0f;
  if (!sound->PlaysThroughPlayer()) {
    ALfloat seconds = 0;
    alGetSourcef(v->Source(), AL_SEC_OFFSET, &seconds);
    return seconds;
  }
  if (v->stoppedByCall) return 0.0f;
  // A rate of 0 means the stream's header details are not on the sound yet. The player needs the
  // rate to work out seconds, so 0 is returned if it stays unknown.
  if (sound->rate == 0) Ogg_ReadSoundInfo(sound);
  if (sound->rate <= 0) return 0.0f;
  return Ogg_Player().VoicePosition(v->sourceIndex, sound->rate);
}

void Sound_SetTrackPosition(int32_t id, float seconds) {
  if (!g_AudioInitialised) return;
  seconds = seconds > 0 ? seconds : 0.0f;
  if (!IsVoiceId(id)) {
    if (id < 0) return;
    AudioSound* sound = Sound_Get(id);
    if (!sound) return;
    if (sound->isQueue) {
      std::printf("Error: audio_sound_set_track_position not supported on sound queues.\n");
      return;
    }
    // Positions at or past the end are ignored and the old default stays: with a length of 3
    // seconds, 2.9 is stored and 3 is not. An unknown length of -1 refuses even 0.
    if (Sound_GetLength(id) > seconds) sound->trackPosition = seconds;
    return;
  }
  AudioVoice* v = Voice_Find(id);
  if (!v) return;
  AudioSound* sound = Sound_Get(static_cast<int32_t>(v->soundId));
  if (!sound) return;
  if (sound->PlaysThroughPlayer()) {
    Ogg_Player().SetTrackPosition(v->sourceIndex, seconds);
  } else if (v->IsPlaying()) {
    alSourcef(v->Source(), AL_SEC_OFFSET, seconds);
    Sound_CheckError("Set track position failed");
  }
}

// ---------------------------------------------------------------------------
// Loop points and looping

namespace {

// The voice rule for one loop point (the voice is live, not a queue's).
void VoiceSetLoopPoint(AudioVoice* v, AudioSound* sound, double value, bool end) {
  const double length = Sound_GetLength(static_cast<int32_t>(v->soundId));
  if (end) {
    // An end of 0 or less clears the end point; a positive one is held between the loop start and
    // the length. With start 4 and length 10, a value of 2 becomes 4 and 20 becomes 10.
    const double lower = value <= 0 ? 0.0 : v->loopStart;
    v->loopEnd = std::min(length, std::max(value, lower));
  } else {
    // An end point of 0 counts as unset, so the start may then go up to the full length.
    const double upper = v->loopEnd > 0 ? v->loopEnd : length;
    v->loopStart = std::min(std::max(value, 0.0), upper);
  }
  const double point = end ? v->loopEnd : v->loopStart;
  if (sound->PlaysThroughPlayer()) {
    if (end) Ogg_Player().SetLoopEnd(v->sourceIndex, point);
    else Ogg_Player().SetLoopStart(v->sourceIndex, point);
  } else {
    alSourced(v->Source(), end ? AL_LOOP_END_SECONDS : AL_LOOP_START_SECONDS, point);
  }
}

void SetLoopPoint(int32_t id, double value, bool end) {
  if (!g_AudioInitialised) return;
  if (IsVoiceId(id)) {
    AudioVoice* v = Voice_Find(id);
    if (!VoiceLive(v)) return;
    AudioSound* sound = Sound_Get(static_cast<int32_t>(v->soundId));
    if (!sound || sound->isQueue) return;
    VoiceSetLoopPoint(v, sound, value, end);
    return;
  }
  AudioSound* sound = Sound_Get(id);
  if (!sound || sound->isQueue) return;
  // Called for its side effect of filling sound->length, which is the upper limit below.
  if (!(sound->length > 0)) Sound_GetLength(id);
  const double length = sound->length;
  if (end) {
    const double lower = value <= 0 ? 0.0 : sound->loopStart;
    sound->loopEnd = std::min(std::max(value, lower), length);
  } else {
    const double upper = sound->loopEnd > 0 ? sound->loopEnd : length;
    sound->loopStart = std::min(std::max(value, 0.0), upper);
  }
  const double point = end ? sound->loopEnd : sound->loopStart;
  // Voices get the already limited point, and each limits it again against its own other loop
  // point, which may differ from the sound's.
  for (AudioVoice* v : Voice_Table())
    if (VoiceLive(v) && static_cast<int32_t>(v->soundId) == id) VoiceSetLoopPoint(v, sound, point, end);
}

double GetLoopPoint(int32_t id, bool end) {
  if (!g_AudioInitialised) return 0.0;
  if (IsVoiceId(id)) {
    const AudioVoice* v = Voice_Find(id);
    if (!VoiceLive(v)) return 0.0;
    return end ? v->loopEnd : v->loopStart;
  }
  const AudioSound* sound = Sound_Get(id);
  if (!sound) return 0.0;
  return end ? sound->loopEnd : sound->loopStart;
}

}  // namespace

void Sound_SetLoopStart(int32_t id, double seconds) { SetLoopPoint(id, seconds, false); }
void Sound_SetLoopEnd(int32_t id, double seconds) { SetLoopPoint(id, seconds, true); }
double Sound_GetLoopStart(int32_t id) { return GetLoopPoint(id, false); }
double Sound_GetLoopEnd(int32_t id) { return GetLoopPoint(id, true); }

void Sound_SetLoop(int32_t id, bool loop) {
  if (!g_AudioInitialised || !IsVoiceId(id)) return;
  AudioVoice* v = Voice_Find(id);
  if (!v) return;
  AudioSound* sound = Sound_Get(static_cast<int32_t>(v->soundId));
  if (!sound || sound->isQueue || !VoiceLive(v)) return;
  // Kept on the voice as well as sent on, because Sound_GetLoop answers from this field.
  v->loop = loop;
  if (v->compressed) Ogg_Player().SetLoop(v->sourceIndex, loop);
  else alSourcei(v->Source(), AL_LOOPING, loop ? 1 : 0);
}

bool Sound_GetLoop(int32_t id) {
  if (!g_AudioInitialised || !IsVoiceId(id)) return false;
  const AudioVoice* v = Voice_Find(id);
  // VoiceLive rejects null, so it has to be tested before v->loop is read.
  return VoiceLive(v) && v->loop;
}
