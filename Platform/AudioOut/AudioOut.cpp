// Audio output back-end choice.
#include "AudioOut/AudioOut.h"

#include <atomic>

#include "Backend.h"

namespace {

// The order is the order of preference. The last field keeps "manual" out of the default walk, so
// it runs only when a list names it.
const BackendEntry<IAudioOut> kAudioOuts[] = {
    {"sdl", AudioOut_CreateSDL, false},
    {"null", AudioOut_CreateNull, false},
    {"manual", AudioOut_CreateManual, true},
};
const BackendTable<IAudioOut> kAudioOutTable = {"CORVID_AUDIO", "audio output back end", kAudioOuts};

std::atomic<AudioRemovedHandler> s_removedHandler{nullptr};

}  // namespace

void AudioOut_SetRemovedHandler(AudioRemovedHandler handler) {
  // Release here pairs with the acquire in the getter: a thread that sees the handler also sees
  // what was written before it was set.
  s_removedHandler.store(handler, std::memory_order_release);
}

AudioRemovedHandler AudioOut_GetRemovedHandler() { return s_removedHandler.load(std::memory_order_acquire); }

std::unique_ptr<IAudioOut> AudioOut_Create(const AudioOutSpec& wanted, const char* requested, const char* defaults,
                                           std::string* error) {
  // Open is the start step, so when sdl cannot open `wanted`, the walk goes on to null.
  return Backend_Choose(kAudioOutTable, Backend_Order(kAudioOutTable, requested, defaults),
                        [&wanted](IAudioOut& out) { return out.Open(wanted); }, error);
}
