// The engine's software mixer: an OpenAL 1.1 style API (names and enum values
// of OpenAL 1.1 and its float, double and multichannel format extensions),
// plus the engine's own calls in the same style. It is not OpenAL: no system
// OpenAL header is included and libopenal is never linked.
//
// Conventions:
// - One context (ALCcontext) and one output device (ALCdevice_struct,
//   Mixer_Device.h). Every call takes the context's mutex for its whole
//   duration, except alSetPlayListenerMask (per thread, no lock).
// - Without a current context every call does nothing; queries report
//   nothing and alIsBuffer answers false.
// - Errors: one process-wide code. A failing call overwrites it (last error
//   wins); alGetError returns it and resets it to AL_NO_ERROR. Setters naming
//   an unknown source or buffer do nothing and leave the code alone; queries
//   naming an unknown id set AL_INVALID_NAME. A failed setter keeps the old
//   value. Nothing is printed and nothing is thrown.
// - Sample memory is referenced, not copied: the caller keeps it alive until
//   the buffer is deleted, unless alBufferOwnData handed it to the buffer
//   (then it must come from Audio_AlignedAlloc).
// - No reference counts: detach a buffer from every source (AL_BUFFER 0,
//   unqueue) before deleting it; stop a source and detach its buffer before
//   deleting the source.
// - Threads: the main thread (the sound system), Ogg decoder threads (fill and
//   queue buffers) and the one device thread (Mixer_MixBlock,
//   Mixer_AdvanceSources, Mixer_CatchUp).
// - Audio clock: monotonic nanoseconds from the engine clock (Timing.h).
#pragma once

#include <cstdint>
#include <vector>

class AudioBus;

namespace mixer {

using ALboolean = char;
using ALchar = char;
using ALint = int32_t;
using ALuint = uint32_t;
using ALsizei = int32_t;
using ALenum = int32_t;
using ALfloat = float;
using ALdouble = double;
using ALvoid = void;
using ALCboolean = char;
using ALCchar = char;
using ALCint = int32_t;
using ALCsizei = int32_t;
using ALCenum = int32_t;

class ALCdevice_struct;
using ALCdevice = ALCdevice_struct;
struct ALCcontext;

// ---------------------------------------------------------------------------
// Constants

constexpr ALboolean AL_FALSE = 0;
constexpr ALboolean AL_TRUE = 1;
constexpr ALenum AL_NONE = 0;

// Error codes.
constexpr ALenum AL_NO_ERROR = 0;
constexpr ALenum AL_INVALID_NAME = 0xA001;
constexpr ALenum AL_INVALID_ENUM = 0xA002;
constexpr ALenum AL_INVALID_VALUE = 0xA003;

// Source states and type.
constexpr ALint AL_INITIAL = 0x1011;
constexpr ALint AL_PLAYING = 0x1012;
constexpr ALint AL_PAUSED = 0x1013;
constexpr ALint AL_STOPPED = 0x1014;
constexpr ALint AL_UNDETERMINED = 0x1030;

// Source and listener parameters.
constexpr ALenum AL_SOURCE_RELATIVE = 0x202;
constexpr ALenum AL_CONE_INNER_ANGLE = 0x1001;
constexpr ALenum AL_CONE_OUTER_ANGLE = 0x1002;
constexpr ALenum AL_PITCH = 0x1003;
constexpr ALenum AL_POSITION = 0x1004;
constexpr ALenum AL_DIRECTION = 0x1005;
constexpr ALenum AL_VELOCITY = 0x1006;
constexpr ALenum AL_LOOPING = 0x1007;
constexpr ALenum AL_BUFFER = 0x1009;
constexpr ALenum AL_GAIN = 0x100A;
constexpr ALenum AL_MIN_GAIN = 0x100D;
constexpr ALenum AL_MAX_GAIN = 0x100E;
constexpr ALenum AL_ORIENTATION = 0x100F;
constexpr ALenum AL_SOURCE_STATE = 0x1010;
constexpr ALenum AL_BUFFERS_QUEUED = 0x1015;
constexpr ALenum AL_BUFFERS_PROCESSED = 0x1016;
constexpr ALenum AL_REFERENCE_DISTANCE = 0x1020;
constexpr ALenum AL_ROLLOFF_FACTOR = 0x1021;
constexpr ALenum AL_CONE_OUTER_GAIN = 0x1022;
constexpr ALenum AL_MAX_DISTANCE = 0x1023;
constexpr ALenum AL_SEC_OFFSET = 0x1024;
constexpr ALenum AL_SAMPLE_OFFSET = 0x1025;
constexpr ALenum AL_BYTE_OFFSET = 0x1026;
constexpr ALenum AL_SOURCE_TYPE = 0x1027;
constexpr ALenum AL_DOPPLER_FACTOR = 0xC000;
constexpr ALenum AL_DISTANCE_MODEL = 0xD000;
// Engine parameters.
constexpr ALenum AL_SOURCE_NON_POSITIONAL = 0xE000;  // alSourcei: any non-zero value stores 1
constexpr ALenum AL_LOOP_START_SECONDS = 0x1018;     // alSourced: loop start of the current buffer
constexpr ALenum AL_LOOP_END_SECONDS = 0x1019;       // alSourced: loop end of the current buffer

// Buffer queries.
constexpr ALenum AL_FREQUENCY = 0x2001;
constexpr ALenum AL_BITS = 0x2002;
constexpr ALenum AL_CHANNELS = 0x2003;
constexpr ALenum AL_SIZE = 0x2004;

// Distance models (the last two are the engine's).
constexpr ALenum AL_INVERSE_DISTANCE = 0xD001;
constexpr ALenum AL_INVERSE_DISTANCE_CLAMPED = 0xD002;
constexpr ALenum AL_LINEAR_DISTANCE = 0xD003;
constexpr ALenum AL_LINEAR_DISTANCE_CLAMPED = 0xD004;
constexpr ALenum AL_EXPONENT_DISTANCE = 0xD005;
constexpr ALenum AL_EXPONENT_DISTANCE_CLAMPED = 0xD006;
constexpr ALenum AL_INVERSE_DISTANCE_FADED = 0xD007;
constexpr ALenum AL_EXPONENT_DISTANCE_FADED = 0xD008;

// Formats. Buffers take the mono and stereo ones (8-, 16-bit, float32,
// double); the multichannel ones are device formats only.
constexpr ALenum AL_FORMAT_MONO8 = 0x1100;
constexpr ALenum AL_FORMAT_MONO16 = 0x1101;
constexpr ALenum AL_FORMAT_STEREO8 = 0x1102;
constexpr ALenum AL_FORMAT_STEREO16 = 0x1103;
constexpr ALenum AL_FORMAT_QUAD8_LOKI = 0x10004;
constexpr ALenum AL_FORMAT_QUAD16_LOKI = 0x10005;
constexpr ALenum AL_FORMAT_MONO_FLOAT32 = 0x10010;
constexpr ALenum AL_FORMAT_STEREO_FLOAT32 = 0x10011;
constexpr ALenum AL_FORMAT_MONO_DOUBLE_EXT = 0x10012;
constexpr ALenum AL_FORMAT_STEREO_DOUBLE_EXT = 0x10013;
constexpr ALenum AL_FORMAT_QUAD8 = 0x1204;
constexpr ALenum AL_FORMAT_QUAD16 = 0x1205;
constexpr ALenum AL_FORMAT_QUAD32 = 0x1206;
constexpr ALenum AL_FORMAT_REAR8 = 0x1207;
constexpr ALenum AL_FORMAT_REAR16 = 0x1208;
constexpr ALenum AL_FORMAT_REAR32 = 0x1209;
constexpr ALenum AL_FORMAT_51CHN8 = 0x120A;
constexpr ALenum AL_FORMAT_51CHN16 = 0x120B;
constexpr ALenum AL_FORMAT_51CHN32 = 0x120C;
constexpr ALenum AL_FORMAT_61CHN8 = 0x120D;
constexpr ALenum AL_FORMAT_61CHN16 = 0x120E;
constexpr ALenum AL_FORMAT_61CHN32 = 0x120F;
constexpr ALenum AL_FORMAT_71CHN8 = 0x1210;
constexpr ALenum AL_FORMAT_71CHN16 = 0x1211;
constexpr ALenum AL_FORMAT_71CHN32 = 0x1212;

// ALC queries.
constexpr ALCenum ALC_CAPTURE_DEVICE_SPECIFIER = 0x310;
constexpr ALCenum ALC_CAPTURE_SAMPLES = 0x312;
constexpr ALCenum ALC_DEVICE_SPECIFIER = 0x1005;

// Bytes per sample of a format (1, 2, 4 or 8), 0 for an unknown one.
int32_t Format_BytesPerSample(ALenum format);
// Channels of a format (1, 2, 4, 6, 7 or 8), 0 for an unknown one.
int32_t Format_Channels(ALenum format);

// ---------------------------------------------------------------------------
// Error state

ALenum alGetError();

// ---------------------------------------------------------------------------
// Sources

void alGenSources(ALsizei count, ALuint* ids);
void alDeleteSources(ALsizei count, const ALuint* ids);
void alSourcef(ALuint id, ALenum parameter, ALfloat value);
void alSource3f(ALuint id, ALenum parameter, ALfloat x, ALfloat y, ALfloat z);
void alSourcei(ALuint id, ALenum parameter, ALint value);
void alGetSourcef(ALuint id, ALenum parameter, ALfloat* value);
void alGetSourcei(ALuint id, ALenum parameter, ALint* value);
void alSourcePlay(ALuint id);
void alSourcePause(ALuint id);
void alSourceStop(ALuint id);
void alSourceQueueBuffers(ALuint id, ALsizei count, const ALuint* buffers);
void alSourceUnqueueBuffers(ALuint id, ALsizei count, ALuint* buffers);

// ---------------------------------------------------------------------------
// Buffers

void alGenBuffers(ALsizei count, ALuint* ids);
void alDeleteBuffers(ALsizei count, const ALuint* ids);
// Frequency must be above 0 (else AL_INVALID_VALUE).
void alBufferData(ALuint id, ALenum format, const ALvoid* data, ALsizei size, ALsizei frequency);
void alGetBufferi(ALuint id, ALenum parameter, ALint* value);
ALboolean alIsBuffer(ALuint id);

// ---------------------------------------------------------------------------
// Listener and global state

void alListenerf(ALenum parameter, ALfloat value);
void alListener3f(ALenum parameter, ALfloat x, ALfloat y, ALfloat z);
void alListenerfv(ALenum parameter, const ALfloat* values);
void alDistanceModel(ALenum model);

// ---------------------------------------------------------------------------
// Engine calls

// The listener mask the next alSourcePlay on this thread copies into its
// source (each thread has its own; 1 until set).
void alSetPlayListenerMask(ALuint mask);
// A source is mixed only while its mask shares a bit with the device's (1).
void alSourceListenerMask(ALuint id, ALuint mask);
// The bus the source is mixed into; null means the main bus.
void alSourceBus(ALuint id, AudioBus* bus);
// Every source mixed into `from` is mixed into `to` instead (null: the main
// bus); for a bus about to be destroyed.
void Mixer_ReplaceSourceBus(AudioBus* from, AudioBus* to);
// Replaces the buffer's name (shown in the debug overlay) with a copy.
void alBufferName(ALuint id, const char* name);
// The buffer owns its sample memory from now on (Audio_AlignedAlloc'd).
void alBufferOwnData(ALuint id);
// AL_LOOP_START_SECONDS / AL_LOOP_END_SECONDS on the source's current buffer.
void alSourced(ALuint id, ALenum parameter, ALdouble seconds);
// One buffer over `data` (not copied): 1 or 2 channels of 8 or 16 bits.
// The buffer id, or 0 on failure (nothing is left allocated then).
ALuint alCreateBufferFromPCM(const void* data, ALsizei size, ALint channels, ALint bits, ALsizei frequency);
// One buffer over the "data" chunk of a RIFF WAVE image in memory (the
// image must outlive the buffer). The buffer id, or 0.
ALuint alCreateBufferFromWAV(const void* image, ALsizei size);

// A RIFF WAVE image's PCM data, found without making a buffer.
struct WavInfo {
  const uint8_t* data = nullptr;  // start of the "data" chunk's samples
  int32_t size = 0;               // bytes, whole frames only
  int32_t channels = 0;
  int32_t bits = 0;
  int32_t frequency = 0;
};
// Walks the image; every read is bounded by what remains. A "data" chunk
// running past the image is cut to its whole frames. False with a reason
// (a static text) in `error` when the image is unusable.
bool Mixer_ParseWav(const void* image, int64_t size, WavInfo* info, const char** error);
// alCreateBufferFromWAV with the reason for a failure.
ALuint Mixer_CreateBufferFromWAV(const void* image, int64_t size, const char** error);

// ---------------------------------------------------------------------------
// Start-up, devices and the context

// Opens the output device and makes the context current. False when it has
// succeeded before in this process, when exactly one pointer is null, or when
// no device or context could be made. The sound system passes two nulls.
bool alInit(int32_t* argc, char** argv);
// The context alInit made (null before, and after it is destroyed).
ALCcontext* Mixer_InitContext();
// Tests only: lets alInit succeed once more, so that a test can start the
// sound system again after shutting it down.
void Mixer_ResetInitForTests();

// The output device: the back ends of CORVID_AUDIO when set, else SDL, then
// the null device (always works; "Could not initialize audio output
// device.  Falling back to use dummy output." when it stands in).
ALCdevice* alcOpenDevice(const ALCchar* name);
ALCboolean alcCloseDevice(ALCdevice* device);
ALCcontext* alcCreateContext(ALCdevice* device, const ALCint* attributes = nullptr);
void alcDestroyContext(ALCcontext* context);
ALCboolean alcMakeContextCurrent(ALCcontext* context);
ALCcontext* alcGetCurrentContext();
ALCdevice* alcGetContextsDevice(ALCcontext* context);
void alcSetContextsDevice(ALCcontext* context, ALCdevice* device);
const ALCchar* alcGetString(ALCdevice* device, ALCenum parameter);
void alcGetIntegerv(ALCdevice* device, ALCenum parameter, ALCsizei size, ALCint* values);

// Capture (16-bit mono at 16 kHz into a ring buffer).
ALCdevice* alcCaptureOpenDevice(const ALCchar* name, ALuint frequency, ALCenum format, ALCsizei bufferSize);
ALCboolean alcCaptureCloseDevice(ALCdevice* device);
void alcCaptureStart(ALCdevice* device);
void alcCaptureStop(ALCdevice* device);
void alcCaptureSamples(ALCdevice* device, ALvoid* buffer, ALCsizei samples);

// Default-device change signal. Device_SignalChange may be called from any
// thread; the sound system's tick calls Device_ConsumeChangeSignal and, on
// true, reopens the output device (close, set null, open, set the new one).
void Device_SignalChange();
bool Device_ConsumeChangeSignal();
bool Device_UnchangedSinceStart();

// The device's rate and interleaved channel count (0, 0 without a device).
struct MixerDeviceParams {
  int32_t sampleRate = 0;
  int32_t channels = 0;
};
MixerDeviceParams Device_GetParams(const ALCdevice* device);

// The manual device, for tests: chosen by alcOpenDevice only when
// CORVID_AUDIO names "manual"; nothing is played and no thread runs. Its
// format and rate are the ones set here before it opens (default
// AL_FORMAT_STEREO16, 48000 Hz).
void Device_SetManualFormat(ALenum format, int32_t frequency);
// One render pass of `frames` frames on a manual device (catch-up, mix,
// advance); the frames rendered, 0 on any other device.
int32_t Device_Pump(ALCdevice* device, int32_t frames);
// The last pumped block, interleaved in the device format; null before.
const void* Device_Output(const ALCdevice* device);

// ---------------------------------------------------------------------------
// Block mixing (device threads)

// Mixes `frames` frames into `output` in the device's format.
void Mixer_MixBlock(ALCdevice* device, void* output, int32_t frames);
// Advances the playing sources past the block just mixed; sources that run
// out stop and their ids go to the ended handler.
void Mixer_AdvanceSources(ALCdevice* device, int32_t frames);
// First pass of a device opened after a default-device change: skips the
// frames nobody heard. The frames skipped.
int32_t Mixer_CatchUp(ALCdevice* device, int32_t frames);

// Receives the ids of the sources that ran out in one advance, on the device
// thread, outside the context mutex (the sound system's play tracker).
using MixerEndedHandler = void (*)(const ALuint* ids, int32_t count);
void Mixer_SetEndedHandler(MixerEndedHandler handler);

// The audio clock, monotonic nanoseconds (the engine clock).
int64_t Mixer_NowNanoseconds();
// The time stamp of the sound system's tick; alSourcePlay copies it into the
// source as its play time.
void Mixer_SetTickTime(int64_t nanoseconds);
int64_t Mixer_GetTickTime();
// When the last block was mixed (0 before the first block); a source played
// after it starts part-way into the next block. The tick sets it to the
// current time while it is 0.
int64_t Mixer_GetLastMixTime();
void Mixer_SetLastMixTime(int64_t nanoseconds);

// The blocks mixed since the last advance, for the debug overlay.
struct MixSnapshot {
  const void* data;
  int32_t frames;
  int32_t channels;
  int32_t bytesPerSample;
};
struct MixSnapshotList {
  MixSnapshot* items = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  int32_t maxCount = 0;
};
extern MixSnapshotList g_AudioRecentBlocks;

// A copy of one recent block (the list above points into the device's
// output, valid only inside its pass).
struct MixBlockCopy {
  std::vector<uint8_t> samples;  // frames x channels x bytesPerSample bytes, interleaved
  int32_t frames = 0;
  int32_t channels = 0;
  int32_t bytesPerSample = 0;
};
// Any thread: copies of the last block mixed at each list position (`out`
// keeps its capacity, so a reader calling every frame stops allocating).
// The first call starts the copying: until then the list holds no copies.
void Mixer_CopyRecentBlocks(std::vector<MixBlockCopy>* out);

}  // namespace mixer
