// The mixer's error code, the context (create, destroy, current, device), the
// listener and the start-up entry alInit; the ALC queries and capture calls.
#include <algorithm>
#include <cstring>

#include "Base/Base_Console.h"
#include "Sound/Mixer/Mixer_Internal.h"

namespace mixer {

namespace {

// One code for the whole process, shared by all threads and contexts. It guards no other data, so
// relaxed ordering is enough.
std::atomic<ALenum> s_error{AL_NO_ERROR};
std::atomic<ALCcontext*> s_current{nullptr};
// Stays set after the context is destroyed, so a second alInit is refused even then; only
// Mixer_ResetInitForTests clears it.
bool s_initDone = false;
ALCcontext* s_initContext = nullptr;

bool NonNegative(float value) { return value >= 0.0f; }  // false for NaN

}  // namespace

// Overwrites an error nobody has read yet, so the latest one wins.
void Mixer_SetError(ALenum error) { s_error.store(error, std::memory_order_relaxed); }

// The acquire load pairs with the release store in alcMakeContextCurrent: a thread that sees the
// pointer also sees what was written to the context before it was made current.
ALCcontext* Mixer_CurrentContext() { return s_current.load(std::memory_order_acquire); }

// Reads and clears in one exchange, so an error set by another thread at the same moment is either
// returned here or kept for the next call.
ALenum alGetError() { return s_error.exchange(AL_NO_ERROR, std::memory_order_relaxed); }

// ---------------------------------------------------------------------------
// Context

ALCcontext* alcCreateContext(ALCdevice* device, const ALCint* attributes) {
  (void)attributes;
  // Running out of memory gives null instead of an exception, and callers have to test for it as
  // alInit does. The device is only borrowed: destroying the context does not close it.
  auto* context = new (std::nothrow) ALCcontext();
  if (context) context->device = device;
  return context;
}

// Frees what the context still holds as well (sources, free sources,
// buffers), so that nothing outlives it.
std::mutex& Mixer_ContextUseLock() {
  // Held by ALCdevice_out::RenderPass for a whole pass and by alcDestroyContext while it frees, so
  // the two exclude each other.
  static std::mutex lock;
  return lock;
}

void alcDestroyContext(ALCcontext* context) {
  if (!context) return;
  // A failed exchange writes the actual current context into its first argument, so a copy is
  // passed. When another context is current, it stays current.
  ALCcontext* expected = context;
  s_current.compare_exchange_strong(expected, nullptr);
  // A render pass that took the context before it stopped being current
  // ends before it is freed; later passes find no context.
  std::lock_guard<std::mutex> wait(Mixer_ContextUseLock());
  // Keeps Mixer_InitContext from answering a freed context.
  if (s_initContext == context) s_initContext = nullptr;
  for (ALsource* source = context->sourceHead; source;) {
    // The link is read before the delete, as it lies in the source itself. A source may be on only
    // one of the two lists, or it would be deleted twice.
    ALsource* next = source->next;
    delete source;
    source = next;
  }
  for (ALsource* source = context->freeSources; source;) {
    ALsource* next = source->next;
    delete source;
    source = next;
  }
  for (ALbuffer* buffer = context->bufferHead; buffer;) {
    ALbuffer* next = buffer->next;
    Mixer_FreeBuffer(buffer);
    buffer = next;
  }
  delete context;
}

// Null is accepted and leaves no context current. The call does not wait for a running render
// pass, which may still finish with the previous context.
ALCboolean alcMakeContextCurrent(ALCcontext* context) {
  s_current.store(context, std::memory_order_release);
  return AL_TRUE;
}

ALCcontext* alcGetCurrentContext() { return Mixer_CurrentContext(); }

ALCdevice* alcGetContextsDevice(ALCcontext* context) {
  if (!context) return nullptr;
  std::lock_guard<std::mutex> lock(context->mutex);
  return context->device;
}

// Swaps the pointer only; neither the old nor the new device is opened, started or closed here.
void alcSetContextsDevice(ALCcontext* context, ALCdevice* device) {
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  context->device = device;
}

bool alInit(int32_t* argc, char** argv) {
  if (s_initDone) return false;
  // Both arguments must be given or both be null; what they point to is not read.
  if ((argc == nullptr) != (argv == nullptr)) return false;
  // The device is already started when this returns, so render passes may run before a context is
  // current.
  ALCdevice* device = alcOpenDevice(nullptr);
  ALCcontext* context = device ? alcCreateContext(device) : nullptr;
  if (!context) {
    // Without a context nothing would own the device. s_initDone is still false, so a later call
    // can try again.
    if (device) alcCloseDevice(device);
    return false;
  }
  alcMakeContextCurrent(context);
  // Kept apart from s_current, so that Mixer_InitContext still answers this context after another
  // is made current.
  s_initContext = context;
  s_initDone = true;
  return true;
}

ALCcontext* Mixer_InitContext() { return s_initContext; }

void Mixer_ResetInitForTests() { s_initDone = false; }

// ---------------------------------------------------------------------------
// Listener

void alListenerf(ALenum parameter, ALfloat value) {
  ALCcontext* context = Mixer_CurrentContext();
  // Without a current context the listener calls do nothing and set no error.
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  // The parameter is checked before the value: an unknown parameter with a negative value reports
  // AL_INVALID_ENUM.
  if (parameter != AL_GAIN) return Mixer_SetError(AL_INVALID_ENUM);
  if (!NonNegative(value)) return Mixer_SetError(AL_INVALID_VALUE);
  context->listenerGain = value;
}

void alListener3f(ALenum parameter, ALfloat x, ALfloat y, ALfloat z) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  // Any other parameter, AL_GAIN included, leaves the target null and ends in AL_INVALID_ENUM.
  float* target = parameter == AL_POSITION   ? context->listenerPosition
                  : parameter == AL_VELOCITY ? context->listenerVelocity
                                             : nullptr;
  if (!target) return Mixer_SetError(AL_INVALID_ENUM);
  target[0] = x;
  target[1] = y;
  target[2] = z;
}

void alListenerfv(ALenum parameter, const ALfloat* values) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  // Tested before the parameter, so null with an unknown parameter reports AL_INVALID_VALUE. The
  // caller's array must hold three floats for position or velocity, one for gain and six for
  // orientation.
  if (!values) return Mixer_SetError(AL_INVALID_VALUE);
  switch (parameter) {
    case AL_POSITION: std::copy(values, values + 3, context->listenerPosition); return;
    case AL_VELOCITY: std::copy(values, values + 3, context->listenerVelocity); return;
    case AL_GAIN:
      if (!NonNegative(values[0])) return Mixer_SetError(AL_INVALID_VALUE);
      context->listenerGain = values[0];
      return;
    case AL_ORIENTATION:
      // The first three floats are the at vector, the next three the up vector; they are stored as
      // given, without normalising.
      std::copy(values, values + 3, context->listenerAt);
      std::copy(values + 3, values + 6, context->listenerUp);
      return;
    default: Mixer_SetError(AL_INVALID_ENUM);
  }
}

void alDistanceModel(ALenum model) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  // Accepts every value between the two named ends, so the model constants have to stay
  // contiguous. AL_NONE is tested on its own.
  if (model != AL_NONE && (model < AL_INVERSE_DISTANCE || model > AL_EXPONENT_DISTANCE_FADED)) {
    return Mixer_SetError(AL_INVALID_VALUE);
  }
  context->distanceModel = model;
}

// ---------------------------------------------------------------------------
// ALC queries

const ALCchar* alcGetString(ALCdevice* device, ALCenum parameter) {
  switch (parameter) {
    case ALC_CAPTURE_DEVICE_SPECIFIER:
      if (!device) return Capture_ListDevices();
      g_pDebugConsole->Output("TGOpenAl alcGetString currently does not support getting the name of a device\n");
      return nullptr;
    case ALC_DEVICE_SPECIFIER: return device ? "TGOpenAL Device" : nullptr;
    default:
      g_pDebugConsole->Output("TGOpenAl alcGetIntegerv currently does not support parameter %d\n", parameter);
      return nullptr;
  }
}

void alcGetIntegerv(ALCdevice* device, ALCenum parameter, ALCsizei size, ALCint* values) {
  // On an unsupported parameter the output is left untouched, so the caller should set it
  // beforehand.
  if (parameter != ALC_CAPTURE_SAMPLES) {
    g_pDebugConsole->Output("TGOpenAl alcGetIntegerv currently does not support parameter %d\n", parameter);
    return;
  }
  if (values && size >= 1 && device) values[0] = device->AvailableSamples();
}

// ---------------------------------------------------------------------------
// Capture

ALCdevice* alcCaptureOpenDevice(const ALCchar* name, ALuint frequency, ALCenum format, ALCsizei bufferSize) {
  (void)frequency;
  (void)format;
  (void)bufferSize;
  // A null name does not select a default device; the answer is null.
  return name ? Capture_OpenByName(name) : nullptr;
}

ALCboolean alcCaptureCloseDevice(ALCdevice* device) {
  if (!device) return AL_FALSE;
  // The base class gives these calls empty bodies, so they are harmless on a device without
  // capture. The caller's pointer is dead afterwards.
  device->CaptureStop();
  device->CaptureClose();
  delete device;
  return AL_TRUE;
}

void alcCaptureStart(ALCdevice* device) {
  if (device) device->CaptureStart();
}

void alcCaptureStop(ALCdevice* device) {
  if (device) device->CaptureStop();
}

void alcCaptureSamples(ALCdevice* device, ALvoid* buffer, ALCsizei samples) {
  // The size counts samples, not bytes: 100 samples of 16-bit mono need a buffer of 200 bytes.
  if (device && buffer && samples > 0) device->CaptureSamples(buffer, samples);
}

}  // namespace mixer
