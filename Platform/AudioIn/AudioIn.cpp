// Audio capture back-end choice.
#include "AudioIn/AudioIn.h"

#include "Backend.h"

namespace {

// The rows stand in the order of the default walk, sdl before null, so a new back end's place here
// decides when it is tried; true marks one that must be named.
const BackendEntry<IAudioIn> kAudioIns[] = {
    {"sdl", AudioIn_CreateSDL, false},
    {"null", AudioIn_CreateNull, false},
    {"manual", AudioIn_CreateManual, true},
};
const BackendTable<IAudioIn> kAudioInTable = {"CORVID_AUDIO_IN", "audio capture back end", kAudioIns};

}  // namespace

std::unique_ptr<IAudioIn> AudioIn_Create(const char* requested, std::string* error) {
  return Backend_Choose(kAudioInTable, Backend_Order(kAudioInTable, requested, nullptr),
                        [](IAudioIn& in) { return in.Init(); }, error);
}
