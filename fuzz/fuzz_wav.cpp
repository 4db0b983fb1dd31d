// Fuzz target: RIFF WAVE images as the mixer reads them. An image that parses
// becomes a buffer that a looping source plays through one mixed block, so
// the samples the parse promised are all read.
#include <cstdint>
#include <vector>

#include "Sound/Bus/Bus_Manager.h"
#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Mixer/Mixer_Device.h"
#include "fuzz/FuzzSupport.h"

namespace {
mixer::ALCdevice_struct* g_device = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  // A device record without an output: the target calls the mixer itself.
  g_device = new mixer::ALCdevice_struct();
  mixer::Device_SetupSpeakers(g_device);
  mixer::alcMakeContextCurrent(mixer::alcCreateContext(g_device));
  g_AudioBusManager = new AudioBusManager();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mixer;
  // The buffer refers to the image's memory, which must stay put while it lives.
  const std::vector<uint8_t> image(data, data + size);
  const char* error = nullptr;
  const ALuint buffer = Mixer_CreateBufferFromWAV(image.data(), static_cast<int64_t>(image.size()), &error);
  if (buffer == 0) return 0;
  ALuint source = 0;
  alGenSources(1, &source);
  alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
  alSourcei(source, AL_LOOPING, 1);
  alSourcef(source, AL_PITCH, 1.7f);
  alSourcePlay(source);
  int16_t block[256 * 2];
  Mixer_MixBlock(g_device, block, 256);
  Mixer_AdvanceSources(g_device, 256);
  alSourceStop(source);
  alSourcei(source, AL_BUFFER, 0);
  alDeleteSources(1, &source);
  alDeleteBuffers(1, &buffer);
  return 0;
}
