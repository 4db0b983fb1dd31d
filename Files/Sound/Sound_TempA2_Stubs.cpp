// Temporary: neutral mixer calls until the mixer's bodies are on main.
#include <cstdlib>

#include "Sound/Mixer/Mixer_AL.h"
#include "Timing/Timing.h"

// Answers the mixer's calls without mixing anything: setters do nothing, queries give a neutral
// value, and no device or context is made. Error checks read AL_NO_ERROR, so callers follow their
// normal paths in silence. Source names and the nanosecond clock are the exceptions and give
// usable values.
class AudioBus;

namespace mixer {
ALenum alGetError() { return AL_NO_ERROR; }
// Names run from 1 to count, because 0 is what Sound_SourceName gives for no source. A second call
// hands out the same names again.
void alGenSources(ALsizei count, ALuint* ids) {
  for (ALsizei i = 0; i < count; ++i) ids[i] = static_cast<ALuint>(i + 1);
}
void alDeleteSources(ALsizei, const ALuint*) {}
void alSourcef(ALuint, ALenum, ALfloat) {}
void alSource3f(ALuint, ALenum, ALfloat, ALfloat, ALfloat) {}
void alSourcei(ALuint, ALenum, ALint) {}
void alGetSourcef(ALuint, ALenum, ALfloat* v) { *v = 0; }
// A state query therefore reads 0, which is none of the AL source states: the source counts as
// neither playing, paused, stopped nor initial.
void alGetSourcei(ALuint, ALenum, ALint* v) { *v = 0; }
void alSourcePlay(ALuint) {}
void alSourcePause(ALuint) {}
void alSourceStop(ALuint) {}
void alSourceQueueBuffers(ALuint, ALsizei, const ALuint*) {}
void alSourceUnqueueBuffers(ALuint, ALsizei, ALuint*) {}
void alGenBuffers(ALsizei count, ALuint* ids) {
  for (ALsizei i = 0; i < count; ++i) ids[i] = 0;
}
void alDeleteBuffers(ALsizei, const ALuint*) {}
void alBufferData(ALuint, ALenum, const ALvoid*, ALsizei, ALsizei) {}
void alGetBufferi(ALuint, ALenum, ALint* v) { *v = 0; }
ALboolean alIsBuffer(ALuint) { return AL_FALSE; }
void alListener3f(ALenum, ALfloat, ALfloat, ALfloat) {}
void alListenerfv(ALenum, const ALfloat*) {}
void alDistanceModel(ALenum) {}
void alSetPlayListenerMask(ALuint) {}
void alSourceListenerMask(ALuint, ALuint) {}
void alSourceBus(ALuint, AudioBus*) {}
void alBufferName(ALuint, const char*) {}
void alBufferOwnData(ALuint) {}
void alSourced(ALuint, ALenum, ALdouble) {}
ALuint Mixer_CreateBufferFromWAV(const void*, int64_t, const char**) { return 0; }
ALCdevice* alcOpenDevice(const ALCchar*) { return nullptr; }
ALCboolean alcCloseDevice(ALCdevice*) { return AL_TRUE; }
ALCcontext* alcCreateContext(ALCdevice*, const ALCint*) { return nullptr; }
void alcDestroyContext(ALCcontext*) {}
ALCboolean alcMakeContextCurrent(ALCcontext*) { return AL_TRUE; }
void alcSetContextsDevice(ALCcontext*, ALCdevice*) {}
bool Device_ConsumeChangeSignal() { return false; }
void Mixer_SetEndedHandler(MixerEndedHandler) {}
int64_t Mixer_NowNanoseconds() { return Clock_GetMicroseconds() * 1000; }
void Mixer_SetTickTime(int64_t) {}
// A nonzero time keeps Audio_Tick from taking the mix clock as unset and writing a first mix time.
int64_t Mixer_GetLastMixTime() { return 1; }
void Mixer_SetLastMixTime(int64_t) {}
}  // namespace mixer

void* Audio_AlignedAlloc(size_t, size_t) { return nullptr; }
void Audio_AlignedFree(void*) {}
