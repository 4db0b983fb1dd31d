// Sources: creation and reuse, parameters, play state, buffer queues, and the
// engine's per-source calls (listener mask, bus, loop points).
#include <algorithm>
#include <climits>
#include <cmath>

#include "Sound/Mixer/Mixer_Internal.h"

namespace mixer {

namespace {

// The listener mask the next alSourcePlay copies, one per thread: the main
// thread and the decoder threads each set theirs just before playing.
thread_local ALuint t_playListenerMask = 1;

// Both bounds are inclusive, so a cone angle of exactly 360 or a gain limit of exactly 1 is
// accepted.
bool InRange(float value, float low, float high) { return value >= low && value <= high; }  // false for NaN
// NaN fails this comparison as well, while positive infinity passes, so the settings checked with
// it alone have no upper limit.
bool AtLeastZero(float value) { return value >= 0.0f; }

// Integer form of a float query: truncated toward zero, saturated.
ALint TruncToInt(double value) {
  // Only NaN differs from itself. It has to be caught before the cast, because converting NaN or
  // an out-of-range double to an integer is undefined in C++.
  if (!(value == value)) return 0;
  // Both limits are exact as doubles, so whatever gets past these tests fits the cast below: 3e9
  // gives INT32_MAX, and -2.9 gives -2.
  if (value >= 2147483647.0) return INT32_MAX;
  if (value <= -2147483648.0) return INT32_MIN;
  return static_cast<ALint>(value);
}

// Adds the source to the tail of the context's list and to its id map, which must always hold the
// same sources. The caller holds context->mutex.
void AppendSource(ALCcontext* context, ALsource* source) {
  source->next = nullptr;
  source->prev = context->sourceTail;
  if (context->sourceTail) {
    context->sourceTail->next = source;
  } else {
    context->sourceHead = source;
  }
  context->sourceTail = source;
  context->sources[source->id] = source;
}

// Each conditional below picks the link to rewrite: the neighbour's, or the list's own head or
// tail when the source is at that end. The source object itself is not freed, and alDeleteSources
// goes on using it.
void UnlinkSource(ALCcontext* context, ALsource* source) {
  (source->prev ? source->prev->next : context->sourceHead) = source->next;
  (source->next ? source->next->prev : context->sourceTail) = source->prev;
  // Cleared only now, since the two rewrites above read both links.
  source->next = source->prev = nullptr;
  context->sources.erase(source->id);
}

// The offset queries: reported only while playing or paused on a buffer.
bool OffsetQuery(const ALsource* source, ALenum parameter, double* value) {
  // A playing source can have no buffer, for example after alSourceUnqueueBuffers took its current
  // one, so the pointer is tested besides the state.
  const bool live = (source->state == AL_PLAYING || source->state == AL_PAUSED) && source->current;
  switch (parameter) {
    // Frame 22050 at 44100 Hz gives 0.5 seconds. The frequency test keeps a zero rate from being
    // divided by.
    case AL_SEC_OFFSET:
      *value = live && source->current->frequency > 0
                   ? static_cast<double>(source->framePosition) / source->current->frequency
                   : 0.0;
      return true;
    case AL_SAMPLE_OFFSET: *value = live ? source->framePosition : 0.0; return true;
    // Byte offsets are recognised but not tracked: the answer is 0 without an error, just as
    // alSourcef accepts the parameter and moves nothing.
    case AL_BYTE_OFFSET: *value = 0.0; return true;
    // False leaves the value unset and makes the calling query raise AL_INVALID_ENUM.
    default: return false;
  }
}

// The float parameters both queries answer.
bool SharedFloatQuery(const ALsource* source, ALenum parameter, double* value) {
  switch (parameter) {
    case AL_CONE_INNER_ANGLE: *value = source->coneInnerAngle; return true;
    case AL_CONE_OUTER_ANGLE: *value = source->coneOuterAngle; return true;
    case AL_REFERENCE_DISTANCE: *value = source->referenceDistance; return true;
    case AL_ROLLOFF_FACTOR: *value = source->rolloffFactor; return true;
    case AL_MAX_DISTANCE: *value = source->maxDistance; return true;
    case AL_DOPPLER_FACTOR: *value = source->dopplerFactor; return true;
    // Whatever is not a plain field may still be an offset, so OffsetQuery has the last word on
    // whether the parameter is known.
    default: return OffsetQuery(source, parameter, value);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation

void alGenSources(ALsizei count, ALuint* ids) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  // The error is raised with context->mutex held, here and in the calls below, and a std::mutex
  // cannot be locked twice by one thread.
  if (count < 0 || (count > 0 && !ids)) return Mixer_SetError(AL_INVALID_VALUE);
  for (ALsizei i = 0; i < count; ++i) {
    ALsource* source = context->freeSources;
    if (source) {
      // The free list is threaded through the same next link as the live list, so its head must
      // move on before AppendSource overwrites that link.
      context->freeSources = source->next;
    } else {
      source = new ALsource();
      // An id is given once, when the object is created. A source taken from the free list comes
      // back under the id it already had.
      source->id = context->nextSourceId++;
    }
    AppendSource(context, source);
    ids[i] = source->id;
  }
}

void alDeleteSources(ALsizei count, const ALuint* ids) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  // A negative count is ignored here, whereas alGenSources reports it.
  if (count <= 0 || !ids) return;
  for (ALsizei i = 0; i < count; ++i) {
    ALsource* source = FindSource(context, ids[i]);
    // An unknown id does not stop the call; the remaining ids are still deleted.
    if (!source) continue;
    UnlinkSource(context, source);
    // The object is kept for reuse and pushed on the front, so the last one deleted is the first
    // reused: deleting 3 and then 4 makes the next two sources 4 and 3.
    source->next = context->freeSources;
    context->freeSources = source;
  }
}

// ---------------------------------------------------------------------------
// Parameters

void alSourcef(ALuint id, ALenum parameter, ALfloat value) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  ALsource* source = FindSource(context, id);
  if (!source) return;
  // The switch only picks the field and judges the value. The write comes after the final check,
  // so a refused value leaves the old setting in place.
  float* target = nullptr;
  bool valid = false;
  switch (parameter) {
    case AL_CONE_INNER_ANGLE: target = &source->coneInnerAngle; valid = InRange(value, 0, 360); break;
    case AL_CONE_OUTER_ANGLE: target = &source->coneOuterAngle; valid = InRange(value, 0, 360); break;
    case AL_PITCH:
      target = &source->pitch;
      valid = AtLeastZero(value);
      // Zero is a legal pitch but is stored as 0.001, so this call never leaves a pitch of zero in
      // the source.
      if (valid && value < 0.001f) value = 0.001f;
      break;
    // The gain is written to targetGain, but alGetSourcef reads currentGain, so a query right
    // after this call need not return the value just set.
    case AL_GAIN: target = &source->targetGain; valid = AtLeastZero(value); break;
    case AL_MIN_GAIN: target = &source->minGain; valid = InRange(value, 0, 1); break;
    case AL_MAX_GAIN: target = &source->maxGain; valid = InRange(value, 0, 1); break;
    case AL_REFERENCE_DISTANCE: target = &source->referenceDistance; valid = AtLeastZero(value); break;
    case AL_ROLLOFF_FACTOR: target = &source->rolloffFactor; valid = AtLeastZero(value); break;
    case AL_CONE_OUTER_GAIN: target = &source->coneOuterGain; valid = InRange(value, 0, 1); break;
    case AL_MAX_DISTANCE: target = &source->maxDistance; valid = AtLeastZero(value); break;
    case AL_DOPPLER_FACTOR: target = &source->dopplerFactor; valid = InRange(value, 0, 1); break;
    case AL_SEC_OFFSET:
    case AL_SAMPLE_OFFSET:
    case AL_BYTE_OFFSET: {
      // The sign is checked before the buffer, so a negative or NaN offset is an error even on a
      // source that has nothing to seek in.
      if (!AtLeastZero(value)) return Mixer_SetError(AL_INVALID_VALUE);
      const ALbuffer* buffer = source->current;
      // With no current buffer the request is dropped without an error and is not remembered for a
      // buffer attached later.
      if (!buffer || parameter == AL_BYTE_OFFSET) return;
      // The product is formed in double, since a float cannot hold every frame number of a long
      // sound. At 44100 Hz, 1.5 seconds is frame 66150.
      double frame = parameter == AL_SEC_OFFSET ? static_cast<double>(value) * buffer->frequency : value;
      frame = std::trunc(frame);
      // The limit is applied before the cast, which keeps the conversion in range. Frame 5000 of a
      // 1000-frame buffer becomes 1000, one past the last frame.
      source->framePosition = frame >= buffer->frames ? buffer->frames : static_cast<uint32_t>(frame);
      return;
    }
    default: return Mixer_SetError(AL_INVALID_ENUM);
  }
  if (!valid) return Mixer_SetError(AL_INVALID_VALUE);
  *target = value;
}

void alSource3f(ALuint id, ALenum parameter, ALfloat x, ALfloat y, ALfloat z) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  ALsource* source = FindSource(context, id);
  if (!source) return;
  // All three vectors are stored the same way, so only the destination differs. Null stands for a
  // parameter that is not a vector.
  float* target = parameter == AL_POSITION    ? source->position
                  : parameter == AL_DIRECTION ? source->direction
                  : parameter == AL_VELOCITY  ? source->velocity
                                              : nullptr;
  if (!target) return Mixer_SetError(AL_INVALID_ENUM);
  target[0] = x;
  target[1] = y;
  target[2] = z;
}

void alSourcei(ALuint id, ALenum parameter, ALint value) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  ALsource* source = FindSource(context, id);
  if (!source) return;
  switch (parameter) {
    case AL_SOURCE_RELATIVE:
    case AL_LOOPING:
      // As unsigned, -1 becomes 4294967295, so this one comparison refuses negative values along
      // with those above 1.
      if (static_cast<uint32_t>(value) > 1) return Mixer_SetError(AL_INVALID_VALUE);
      (parameter == AL_LOOPING ? source->looping : source->relative) = value != 0;
      return;
    case AL_BUFFER:
      // The buffer can be changed only on a source that has not played or has been stopped; a
      // playing or paused one must be stopped first.
      if (source->state != AL_INITIAL && source->state != AL_STOPPED) return Mixer_SetError(AL_INVALID_VALUE);
      // The position counts frames of the old buffer, so it is reset whether a buffer is being
      // attached or detached.
      source->framePosition = 0;
      if (value == 0) {
        source->current = nullptr;
        source->buffersProcessed = 0;
        return;
      }
      source->current = FindBuffer(context, static_cast<ALuint>(value));
      if (source->current) source->current->wasCurrent = true;
      // An id that finds no buffer ends like 0 does: the source has no current buffer and its
      // processed count is cleared, with no error raised here.
      if (!source->current) source->buffersProcessed = 0;
      return;
    case AL_DISTANCE_MODEL: source->distanceModel = value; return;
    case AL_SOURCE_NON_POSITIONAL: source->nonPositional = value != 0; return;
    default: Mixer_SetError(AL_INVALID_ENUM);
  }
}

void alGetSourcef(ALuint id, ALenum parameter, ALfloat* value) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  // The pointer is checked before the id, so a null pointer is what gets reported when both are
  // bad.
  if (!value) return Mixer_SetError(AL_INVALID_VALUE);
  const ALsource* source = FindSource(context, id);
  // The queries report an unknown id, while the setters above return silently.
  if (!source) return Mixer_SetError(AL_INVALID_NAME);
  double result = 0.0;
  switch (parameter) {
    case AL_PITCH: result = source->pitch; break;
    case AL_GAIN: result = source->currentGain; break;
    case AL_MIN_GAIN: result = source->minGain; break;
    case AL_MAX_GAIN: result = source->maxGain; break;
    case AL_CONE_OUTER_GAIN: result = source->coneOuterGain; break;
    default:
      // On this path the caller's variable is left as it was.
      if (!SharedFloatQuery(source, parameter, &result)) return Mixer_SetError(AL_INVALID_ENUM);
  }
  *value = static_cast<float>(result);
}

void alGetSourcei(ALuint id, ALenum parameter, ALint* value) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  if (!value) return Mixer_SetError(AL_INVALID_VALUE);
  const ALsource* source = FindSource(context, id);
  if (!source) return Mixer_SetError(AL_INVALID_NAME);
  switch (parameter) {
    case AL_SOURCE_RELATIVE: *value = source->relative ? 1 : 0; return;
    case AL_LOOPING: *value = source->looping ? 1 : 0; return;
    case AL_BUFFER: *value = source->current ? 1 : 0; return;
    case AL_SOURCE_STATE: *value = source->state; return;
    case AL_BUFFERS_QUEUED: *value = source->buffersQueued; return;
    case AL_BUFFERS_PROCESSED: *value = source->buffersProcessed; return;
    case AL_SOURCE_TYPE: *value = source->sourceType; return;
    case AL_DISTANCE_MODEL: *value = source->distanceModel; return;
    default: {
      // The shared parameters are fetched as doubles and then truncated, so an offset of 2.9
      // seconds reads as 2.
      double result = 0.0;
      if (!SharedFloatQuery(source, parameter, &result)) return Mixer_SetError(AL_INVALID_ENUM);
      *value = TruncToInt(result);
    }
  }
}

// ---------------------------------------------------------------------------
// Play state

void alSourcePlay(ALuint id) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  // The mask belongs to the calling thread and needs no lock. The time is also taken before the
  // lock, so waiting for the mutex does not delay playTime.
  const ALuint mask = t_playListenerMask;
  const int64_t tickTime = Mixer_GetTickTime();
  std::lock_guard<std::mutex> lock(context->mutex);
  ALsource* source = FindSource(context, id);
  if (!source) return;
  // framePosition is not touched here, so an offset set with alSourcef before playing still
  // stands.
  source->state = AL_PLAYING;
  // This is a copy: a later alSetPlayListenerMask does not reach a source already playing, but
  // alSourceListenerMask does.
  source->listenerMask = mask;
  source->playTime = tickTime;
  source->started = true;
  source->firstBlockFrames = 0;
}

void alSourcePause(ALuint id) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  if (ALsource* source = FindSource(context, id)) source->state = AL_PAUSED;
}

void alSourceStop(ALuint id) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  if (ALsource* source = FindSource(context, id)) {
    source->state = AL_STOPPED;
    // Stopping counts the whole queue as processed, which is what lets alSourceUnqueueBuffers take
    // all of it: with three queued, a count of up to 3 is then accepted.
    source->buffersProcessed = source->buffersQueued;
  }
}

// ---------------------------------------------------------------------------
// Queues

// A buffer already in a queue (this one or another) is skipped like an
// unknown id: its links can hold one queue only.
void alSourceQueueBuffers(ALuint id, ALsizei count, const ALuint* buffers) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  ALsource* source = FindSource(context, id);
  if (!source || count <= 0 || !buffers) return;
  for (ALsizei i = 0; i < count; ++i) {
    ALbuffer* buffer = FindBuffer(context, buffers[i]);
    if (!buffer || buffer->queued) continue;
    buffer->queued = true;
    buffer->queueOwner = source;
    buffer->queueNext = nullptr;
    // The back link needs the old tail, so it is set before queueTail moves to this buffer.
    buffer->queuePrev = source->queueTail;
    (source->queueTail ? source->queueTail->queueNext : source->queueHead) = buffer;
    source->queueTail = buffer;
    // Counted per buffer actually linked: of three ids with one skipped, the count rises by 2.
    ++source->buffersQueued;
  }
  // A source that already has a buffer keeps it. Otherwise it starts at the head of the queue,
  // which may be older than the buffers just added.
  if (!source->current && source->queueHead) {
    source->current = source->queueHead;
    source->current->wasCurrent = true;
  }
}

void alSourceUnqueueBuffers(ALuint id, ALsizei count, ALuint* buffers) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  ALsource* source = FindSource(context, id);
  if (!source) return;
  // Checked once before the loop, which lowers buffersProcessed as it goes. Asking for 3 with 2
  // processed is refused whole, and nothing leaves the queue.
  if (count < 0 || count > source->buffersProcessed) return Mixer_SetError(AL_INVALID_VALUE);
  for (ALsizei i = 0; i < count && source->queueHead; ++i) {
    ALbuffer* buffer = source->queueHead;
    // The head moves first, because the next line uses the new head to choose between clearing its
    // back link and clearing the tail of an emptied queue.
    source->queueHead = buffer->queueNext;
    (source->queueHead ? source->queueHead->queuePrev : source->queueTail) = nullptr;
    buffer->queueNext = buffer->queuePrev = nullptr;
    // Until this flag is cleared, alSourceQueueBuffers would skip the buffer.
    buffer->queued = false;
    buffer->queueOwner = nullptr;
    // A null array is allowed: the buffers still leave the queue, but their ids are not reported.
    if (buffers) buffers[i] = buffer->id;
    // The source must not keep pointing at a buffer it has given up. The next alSourceQueueBuffers
    // call picks a new current one from the queue.
    if (source->current == buffer) source->current = nullptr;
    // Both counts fall together, so the number still to be played is unchanged: 3 queued and 2
    // processed become 1 and 0 after removing two.
    --source->buffersQueued;
    --source->buffersProcessed;
  }
}

// ---------------------------------------------------------------------------
// Engine calls

void alSetPlayListenerMask(ALuint mask) { t_playListenerMask = mask; }

// Takes effect whatever the play state, but the next alSourcePlay replaces it with the calling
// thread's mask.
void alSourceListenerMask(ALuint id, ALuint mask) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  if (ALsource* source = FindSource(context, id)) source->listenerMask = mask;
}

void alSourceBus(ALuint id, AudioBus* bus) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  if (ALsource* source = FindSource(context, id)) source->bus = bus;
}

void Mixer_ReplaceSourceBus(AudioBus* from, AudioBus* to) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  // The whole swap happens under one lock, so no other call that takes the mutex sees some sources
  // moved and others not.
  for (auto& entry : context->sources)
    if (entry.second->bus == from) entry.second->bus = to;
}

// The loop points are stored in the source's current buffer, not in the source, so they are shared
// by every source that uses that buffer.
void alSourced(ALuint id, ALenum parameter, ALdouble seconds) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  ALsource* source = FindSource(context, id);
  if (!source) return;
  if (parameter != AL_LOOP_START_SECONDS && parameter != AL_LOOP_END_SECONDS) {
    return Mixer_SetError(AL_INVALID_ENUM);
  }
  ALbuffer* buffer = source->current;
  if (!buffer) return;
  // n, truncated and kept within 0 … 2^32 − 1 (a negative or NaN time is 0).
  const double scaled = std::trunc(seconds * buffer->frequency);
  // The limits come before the cast, as an out-of-range conversion is undefined. At 44100 Hz, 0.5
  // seconds gives 22050.
  const uint32_t n = scaled >= 4294967295.0 ? UINT32_MAX : scaled > 0.0 ? static_cast<uint32_t>(scaled) : 0;
  // Each point is limited by the other's present value, so order matters when both move. Going
  // from 100–200 to 300–400, the end must be set first, or the start stops at 199; going back, the
  // start must be set first, or the end stops at 301.
  if (parameter == AL_LOOP_START_SECONDS) {
    // A loopEnd of 0 means no end was set, and the buffer's length stands in for it.
    const uint32_t end = buffer->loopEnd != 0 ? buffer->loopEnd : buffer->frames;
    // The start stays at least one frame before the end: in a 1000-frame buffer with no end set,
    // 5000 becomes 999. The test keeps an empty buffer from wrapping below 0.
    const uint32_t highest = end > 0 ? end - 1 : 0;
    buffer->loopStart = std::min(n, highest);
  } else {
    // A time of 0 asks for the end of the buffer, not for an empty loop.
    uint32_t end = n == 0 ? buffer->frames : n;
    // The end is kept at least one frame past the start: with 1000 frames and a start of 400, 100
    // becomes 401, and 5000 is cut to 1000 below.
    const uint32_t lowest = std::min(buffer->frames, buffer->loopStart + 1);
    end = std::max(end, lowest);
    buffer->loopEnd = std::min(end, buffer->frames);
  }
}

}  // namespace mixer
