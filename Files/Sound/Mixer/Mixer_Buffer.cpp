// Buffers: formats, creation and deletion, sample data, queries, names and
// ownership, and buffers made from PCM memory and RIFF WAVE images.
#include <algorithm>
#include <cstring>

#include "Sound/Bus/Bus_Manager.h"
#include "Sound/Mixer/Mixer_Internal.h"

namespace mixer {

// ---------------------------------------------------------------------------
// Formats

int32_t Format_BytesPerSample(ALenum format) {
  // The literals are the header's AL_FORMAT values grouped by sample size: 0x1103, 16-bit stereo,
  // gives 2. Times Format_Channels that makes a 4-byte frame.
  switch (format) {
    case 0x1100: case 0x1102: case 0x1204: case 0x120A: case 0x120D: case 0x1210: case 0x10004: return 1;
    case 0x1101: case 0x1103: case 0x1205: case 0x120B: case 0x120E: case 0x1211: case 0x10005: return 2;
    case 0x1206: case 0x120C: case 0x120F: case 0x1212: case 0x10010: case 0x10011: return 4;
    case 0x10012: case 0x10013: return 8;
    default: return 0;
  }
}

int32_t Format_Channels(ALenum format) {
  switch (format) {
    case 0x1100: case 0x1101: case 0x10010: case 0x10012: return 1;
    case 0x1102: case 0x1103: case 0x10011: case 0x10013: return 2;
    case 0x1204: case 0x1205: case 0x1206: case 0x10004: case 0x10005: return 4;
    case 0x120A: case 0x120B: case 0x120C: return 6;
    case 0x120D: case 0x120E: case 0x120F: return 7;
    case 0x1210: case 0x1211: case 0x1212: return 8;
    default: return 0;
  }
}

namespace {

// Two range checks suffice because the accepted values are contiguous, 0x1100 to 0x1103 and
// 0x10010 to 0x10013. Each of them has a non-zero sample size and channel count, so alBufferData
// can divide by the frame size once this has passed.
bool BufferFormat(ALenum format) {
  return (format >= AL_FORMAT_MONO8 && format <= AL_FORMAT_STEREO16) ||
         (format >= AL_FORMAT_MONO_FLOAT32 && format <= AL_FORMAT_STEREO_DOUBLE_EXT);
}

// Takes the buffer out of both the context's list and its id map, without freeing it. A missing
// neighbour means the buffer was the head or the tail, so that end of the list moves instead. The
// caller holds the context's mutex.
void UnlinkBuffer(ALCcontext* context, ALbuffer* buffer) {
  (buffer->prev ? buffer->prev->next : context->bufferHead) = buffer->next;
  (buffer->next ? buffer->next->prev : context->bufferTail) = buffer->prev;
  buffer->next = buffer->prev = nullptr;
  context->buffers.erase(buffer->id);
}

// A deleted buffer leaves every source (live or on the free list) that still
// refers to it, so that no source plays freed memory. The queue it is in is
// known from the buffer, so deleting a buffer costs the same however long the
// queues are.
void DetachFromSource(ALsource* source, ALbuffer* buffer) {
  if (source->current == buffer) source->current = nullptr;
  // The queue links live in the buffer itself, so it can sit in one queue at a time. When
  // alDeleteBuffers sweeps over all sources, only the owner gets past this line.
  if (!buffer->queued || buffer->queueOwner != source) return;
  (buffer->queuePrev ? buffer->queuePrev->queueNext : source->queueHead) = buffer->queueNext;
  (buffer->queueNext ? buffer->queueNext->queuePrev : source->queueTail) = buffer->queuePrev;
  buffer->queueNext = buffer->queuePrev = nullptr;
  buffer->queued = false;
  buffer->queueOwner = nullptr;
  --source->buffersQueued;
  // Keeps the processed count within the queue length: with 3 queued and 3 processed, deleting one
  // leaves 2 queued, so processed drops to 2.
  if (source->buffersProcessed > source->buffersQueued) source->buffersProcessed = source->buffersQueued;
}

}  // namespace

// Sample memory is released only if alBufferOwnData set the flag; otherwise it belongs to the
// caller. Nothing is unlinked here, so the buffer must already be out of the context's list and
// detached from its sources.
void Mixer_FreeBuffer(ALbuffer* buffer) {
  if (buffer->flags & kBufferOwnsData) Audio_AlignedFree(const_cast<uint8_t*>(buffer->data));
  delete[] buffer->name;
  delete buffer;
}

// ---------------------------------------------------------------------------
// Creation

void alGenBuffers(ALsizei count, ALuint* ids) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  if (count < 0 || (count > 0 && !ids)) return Mixer_SetError(AL_INVALID_VALUE);
  for (ALsizei i = 0; i < count; ++i) {
    auto* buffer = new ALbuffer();
    // The counter only moves forward, so a deleted buffer's id is not handed out again by the next
    // call.
    buffer->id = context->nextBufferId++;
    buffer->prev = context->bufferTail;
    (context->bufferTail ? context->bufferTail->next : context->bufferHead) = buffer;
    context->bufferTail = buffer;
    context->buffers[buffer->id] = buffer;
    ids[i] = buffer->id;
  }
}

void alDeleteBuffers(ALsizei count, const ALuint* ids) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  if (count <= 0 || !ids) return;
  for (ALsizei i = 0; i < count; ++i) {
    ALbuffer* buffer = FindBuffer(context, ids[i]);
    // Unknown ids are skipped without an error, and so is an id listed twice, whose buffer was
    // unlinked the first time.
    if (!buffer) continue;
    UnlinkBuffer(context, buffer);
    // A buffer has no pointer back to the sources that have it as their current one, so once it
    // may have been current every source is visited, free ones included. Otherwise at most its
    // queue refers to it, and queueOwner leads straight there.
    if (buffer->wasCurrent) {
      for (ALsource* source = context->sourceHead; source; source = source->next) DetachFromSource(source, buffer);
      for (ALsource* source = context->freeSources; source; source = source->next) DetachFromSource(source, buffer);
    } else if (buffer->queued) {
      DetachFromSource(buffer->queueOwner, buffer);
    }
    Mixer_FreeBuffer(buffer);
  }
}

// ---------------------------------------------------------------------------
// Data and queries

void alBufferData(ALuint id, ALenum format, const ALvoid* data, ALsizei size, ALsizei frequency) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  ALbuffer* buffer = FindBuffer(context, id);
  if (!buffer || size <= 0) return Mixer_SetError(AL_INVALID_VALUE);
  if (!BufferFormat(format)) return Mixer_SetError(AL_INVALID_ENUM);
  const int32_t frameSize = Format_BytesPerSample(format) * Format_Channels(format);
  // No rate or no memory would leave lengths and offsets without meaning.
  if (size % frameSize != 0 || frequency <= 0 || !data) return Mixer_SetError(AL_INVALID_VALUE);
  // The checks above come before the first write, so a refused call leaves the previous data and
  // format intact.
  buffer->data = static_cast<const uint8_t*>(data);
  buffer->size = size;
  buffer->format = format;
  buffer->frequency = frequency;
  buffer->frameSize = frameSize;
  // 9600 bytes of 16-bit stereo have 4-byte frames, which gives 2400 frames and a loop from 0 to
  // 2400.
  buffer->frames = static_cast<uint32_t>(size / frameSize);
  // New data resets the loop to the whole buffer, so loop points have to be set after this call,
  // not before.
  buffer->loopStart = 0;
  buffer->loopEnd = buffer->frames;
}

void alGetBufferi(ALuint id, ALenum parameter, ALint* value) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  if (!value) return Mixer_SetError(AL_INVALID_VALUE);
  const ALbuffer* buffer = FindBuffer(context, id);
  if (!buffer) return Mixer_SetError(AL_INVALID_NAME);
  switch (parameter) {
    case AL_FREQUENCY: *value = buffer->frequency; return;
    case AL_BITS: *value = Format_BytesPerSample(buffer->format) * 8; return;
    case AL_CHANNELS: *value = Format_Channels(buffer->format); return;
    case AL_SIZE: *value = buffer->size; return;
    // The caller's value stays untouched when the parameter is unknown.
    default: Mixer_SetError(AL_INVALID_ENUM);
  }
}

ALboolean alIsBuffer(ALuint id) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return AL_FALSE;
  std::lock_guard<std::mutex> lock(context->mutex);
  return FindBuffer(context, id) ? AL_TRUE : AL_FALSE;
}

void alBufferName(ALuint id, const char* name) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  ALbuffer* buffer = FindBuffer(context, id);
  if (!buffer) return;
  delete[] buffer->name;
  // A null name simply clears the old one; the pointer must not keep the freed array, which
  // Mixer_FreeBuffer would delete again.
  buffer->name = nullptr;
  if (name) {
    const size_t length = std::strlen(name);
    buffer->name = new char[length + 1];
    std::memcpy(buffer->name, name, length + 1);
  }
}

void alBufferOwnData(ALuint id) {
  ALCcontext* context = Mixer_CurrentContext();
  if (!context) return;
  std::lock_guard<std::mutex> lock(context->mutex);
  // Only marks the ownership; the memory is released in Mixer_FreeBuffer, with Audio_AlignedFree.
  if (ALbuffer* buffer = FindBuffer(context, id)) buffer->flags |= kBufferOwnsData;
}

// ---------------------------------------------------------------------------
// Buffers from memory

// The format is checked before the buffer is made, so a refused bit depth
// leaves no empty buffer behind; a buffer whose data is refused is deleted.
ALuint alCreateBufferFromPCM(const void* data, ALsizei size, ALint channels, ALint bits, ALsizei frequency) {
  // No format has the value 0, so it stands for a combination that matched none of the lines
  // below.
  ALenum format = 0;
  if (channels == 1 && bits == 8) format = AL_FORMAT_MONO8;
  if (channels == 1 && bits == 16) format = AL_FORMAT_MONO16;
  if (channels == 2 && bits == 8) format = AL_FORMAT_STEREO8;
  if (channels == 2 && bits == 16) format = AL_FORMAT_STEREO16;
  if (format == 0) return 0;
  ALuint id = 0;
  // The al calls here each lock the context's mutex, which is not recursive, so this function must
  // not be called with that mutex held.
  alGenBuffers(1, &id);
  // Without a current context alGenBuffers returns silently and sets no error; the id still being
  // 0 is what reveals it.
  if (alGetError() != AL_NO_ERROR || id == 0) return 0;
  alBufferData(id, format, data, size, frequency);
  if (alGetError() != AL_NO_ERROR) {
    alDeleteBuffers(1, &id);
    return 0;
  }
  return id;
}

namespace {

// Assembles little-endian values byte by byte, so neither the host's byte order nor the alignment
// of the image matters: 0x80 0x3E gives 16000.
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to unsigned before the shift, since a top byte of 0x80 or more shifted by
// 24 would not fit a signed int.
uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// Steps from chunk to chunk and succeeds at the first usable "data" chunk, which must follow a
// "fmt " chunk. The resulting pointer leads into the image itself. After a failure the info may
// hold the format fields already read, but its data stays null.
bool Mixer_ParseWav(const void* image, int64_t size, WavInfo* info, const char** error) {
  const char* unused;
  // Gives the failure paths a place to write, so none of them has to test for null.
  if (!error) error = &unused;
  *info = WavInfo();
  const auto* bytes = static_cast<const uint8_t*>(image);
  if (!bytes || size < 12) {
    *error = "the image is shorter than a RIFF WAVE header";
    return false;
  }
  if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
    *error = "not a RIFF WAVE image";
    return false;
  }
  bool haveFormat = false;
  int64_t pos = 12;
  // A chunk header takes 8 bytes, a tag and a length; fewer trailing bytes end the walk. So does a
  // position one past the end, left by the padding of a last odd chunk.
  while (size - pos >= 8) {
    const uint8_t* header = bytes + pos;
    // Held in 64 bits, because a length of 2 GiB or more would turn negative in an int32_t and
    // slip past the comparisons with the remaining bytes.
    const int64_t length = ReadU32(header + 4);
    pos += 8;
    const int64_t remaining = size - pos;
    if (std::memcmp(header, "fmt ", 4) == 0) {
      if (length < 16) {
        *error = "the fmt chunk is shorter than 16 bytes";
        return false;
      }
      if (length > remaining) {
        *error = "the fmt chunk runs past the end of the image";
        return false;
      }
      const uint8_t* fmt = bytes + pos;
      if (ReadU16(fmt) != 1) {
        *error = "the samples are not PCM (format tag other than 1)";
        return false;
      }
      info->channels = ReadU16(fmt + 2);
      // Clamped because a larger rate would become negative in the signed field. A rate of 0
      // passes here and is refused at the data chunk.
      info->frequency = static_cast<int32_t>(std::min<uint32_t>(ReadU32(fmt + 4), INT32_MAX));
      info->bits = ReadU16(fmt + 14);
      haveFormat = true;
    } else if (std::memcmp(header, "data", 4) == 0) {
      if (!haveFormat) {
        *error = "the data chunk comes before the fmt chunk";
        return false;
      }
      if ((info->channels != 1 && info->channels != 2) || (info->bits != 8 && info->bits != 16)) {
        *error = "only 1 or 2 channels of 8 or 16 bits can be played";
        return false;
      }
      if (info->frequency <= 0) {
        *error = "the sample rate is 0";
        return false;
      }
      // A chunk running past the image keeps the whole frames it has.
      const int64_t frameSize = info->channels * info->bits / 8;
      // With 16-bit stereo, a stated length of 1000 and 507 bytes remaining, 507 is cut by 3 to
      // 504, or 126 frames.
      int64_t usable = std::min(length, remaining);
      usable -= usable % frameSize;
      // The cap is itself a multiple of the frame size, 2147483644 for 4-byte frames, so the size
      // fits an int32_t and still passes alBufferData's whole-frame check.
      usable = std::min<int64_t>(usable, INT32_MAX - INT32_MAX % frameSize);
      if (usable <= 0) {
        *error = "the data chunk holds no whole frame";
        return false;
      }
      info->data = bytes + pos;
      info->size = static_cast<int32_t>(usable);
      return true;
    } else if (length > remaining) {
      *error = "a chunk runs past the end of the image";
      return false;
    }
    // RIFF chunks are padded to an even length, and the pad byte is not counted in the length: a
    // 5-byte chunk advances by 6.
    pos += length + (length & 1);
  }
  *error = haveFormat ? "no data chunk" : "no fmt chunk";
  return false;
}

ALuint Mixer_CreateBufferFromWAV(const void* image, int64_t size, const char** error) {
  WavInfo info;
  if (!Mixer_ParseWav(image, size, &info, error)) return 0;
  const ALuint id = alCreateBufferFromPCM(info.data, info.size, info.channels, info.bits, info.frequency);
  // Parsing succeeded here, so no reason has been written yet.
  if (id == 0 && error) *error = "the mixer refused the samples (no current context?)";
  return id;
}

ALuint alCreateBufferFromWAV(const void* image, ALsizei size) {
  return Mixer_CreateBufferFromWAV(image, size, nullptr);
}

}  // namespace mixer
