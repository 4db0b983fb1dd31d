// The debug overlay's view of the mixer's sources, taken under the mixer
// context's mutex so that the device thread cannot change them meanwhile.
#include <mutex>

#include "Sound/Mixer/Mixer_AL.h"
#include "Sound/Mixer/Mixer_Internal.h"
#include "Sound/Sound_System.h"

using namespace mixer;

// Copies mixer state into plain records that the overlay can read after the call. The snapshot and
// the source count walk the context's source list under its mutex, so both hold up mixing that
// needs the lock and should stay short. They are separate calls, so a count may differ from the
// size of a snapshot taken just before.
int32_t Sound_DebugSnapshot(std::vector<AudioDebugVoice>* out) {
  out->clear();
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return 1;
  std::lock_guard<std::mutex> lock(context->mutex);
  for (const ALsource* s = context->sourceHead; s; s = s->next) {
    AudioDebugVoice& r = out->emplace_back();
    r.sourceId = static_cast<int32_t>(s->id);
    const ALbuffer* b = s->current;
    r.bufferId = b ? static_cast<int32_t>(b->id) : -1;
    r.bufferName = b && b->name ? b->name : "none";
    r.buffersProcessed = s->buffersProcessed;
    r.buffersQueued = s->buffersQueued;
    // Gain as an integer with 65535 for 1.0, cut rather than rounded: 0.5 gives 32767.
    r.gain = static_cast<int32_t>(s->currentGain * 65535.0f);
    r.position = static_cast<int32_t>(s->framePosition);
    // A buffer of 48000 frames at frame 12000 gives 0.25; the test on frames avoids dividing by
    // zero.
    r.progress = b && b->frames ? static_cast<float>(s->framePosition) / static_cast<float>(b->frames) : 0.0f;
    switch (s->state) {
      case AL_PLAYING: r.state = 1; break;
      case AL_PAUSED: r.state = 2; break;
      case AL_STOPPED: r.state = 3; break;
      default: r.state = 0; break;
    }
  }
  return 0;
}

int32_t Sound_DebugSourceCount() {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return 0;
  std::lock_guard<std::mutex> lock(context->mutex);
  int32_t n = 0;
  for (const ALsource* s = context->sourceHead; s; s = s->next) ++n;
  return n;
}

void Sound_DebugRecentBlocks(std::vector<AudioDebugBlock>* out) {
  // Kept per thread so that repeated calls can reuse its storage.
  thread_local std::vector<MixBlockCopy> copies;
  Mixer_CopyRecentBlocks(&copies);
  if (out->size() != copies.size()) out->resize(copies.size());
  for (size_t i = 0; i < copies.size(); ++i) {
    AudioDebugBlock& to = (*out)[i];
    to.samples.assign(copies[i].samples.begin(), copies[i].samples.end());
    to.frames = copies[i].frames;
    to.channels = copies[i].channels;
    to.bytesPerSample = copies[i].bytesPerSample;
  }
}
