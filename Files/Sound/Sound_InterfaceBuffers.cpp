// The audio script interface for sounds made at run time: the checks of
// buffer sounds, play queues and streams with their script errors, the
// played-block and captured-data events, and the recorder built-ins.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Runtime.h"
#include "Network/Network_Main.h"
#include "Sound/Sound_Interface.h"
#include "Sound/Sound_Internal.h"
#include "Support/Support_Data_Structures.h"

namespace Sound_InterfaceBuffers {
namespace {

// Script-side format values; the creators below turn them into bytes per sample, 1 into 1 byte and
// 4 into 2 bytes, and refuse anything else.
constexpr int32_t kFormatU8 = 1;
constexpr int32_t kFormatS16 = 4;

// Both ends are allowed: 8000 and 48000 pass, 7999 and 48001 do not.
bool RateSupported(int32_t rate) { return rate >= 8000 && rate <= 48000; }

// The checks a script buffer passes before sound plays from it; the buffer,
// or null after the script error. `what` names the built-in.
IBuffer* CheckedBuffer(const char* what, int32_t index) {
  IBuffer* buffer = BufferManager_Get(index);
  if (!buffer) {
    Runtime_Error("%s: invalid buffer id: %d\n", what, index);
    return nullptr;
  }
  // Sounds play in place from the buffer's memory, so a kind that can outgrow and move its memory
  // is refused.
  if (buffer->m_Type == eBuffer_Grow) {
    Runtime_Error("%s: unsupported buffer type (buffer_grow)\n", what);
    return nullptr;
  }
  // What counts is the used size, not the allocated one, so a buffer with room but nothing in it
  // is refused.
  if (buffer->GetUsedSize() == 0) {
    Runtime_Error("%s: buffer with index %d is empty\n", what, index);
    return nullptr;
  }
  return buffer;
}

}  // namespace
}  // namespace Sound_InterfaceBuffers

using namespace Sound_InterfaceBuffers;

// ---------------------------------------------------------------------------
// Buffer sounds

int32_t Audio_BufferSoundCreate(int32_t bufferIndex, int32_t format, int32_t rate, int32_t offset, int32_t length,
                                int32_t channels) {
  if (g_NoAudio) return -1;
  IBuffer* buffer = CheckedBuffer("audio_create_buffer_sound", bufferIndex);
  if (!buffer) return -1;
  if (format != kFormatU8 && format != kFormatS16) {
    Runtime_Error("audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)\n");
    return -1;
  }
  if (!RateSupported(rate)) {
    Runtime_Error("audio_create_buffer_sound: unsupported sample rate (use a value between 8kHz and 48kHz)\n");
    return -1;
  }
  if (offset < 0) {
    Runtime_Error("audio_create_buffer_sound: offset cannot be a negative value\n");
    return -1;
  }
  // The sum is made in 64 bits because offset 2147483647 plus length 1 would overflow an int32_t
  // and could slip through. With 1000 bytes used, offset 600 and length 400 pass, length 401
  // fails.
  if (static_cast<int64_t>(offset) + length > buffer->GetUsedSize()) {
    Runtime_Error("audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d",
                  offset, length);
    return -1;
  }
  // The unsigned cast lets one comparison refuse both ends: -1 becomes 4294967295, so only 0, 1
  // and 2 get by.
  if (static_cast<uint32_t>(channels) >= 3) {
    Runtime_Error("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
    return -1;
  }
  // A negative length passes the size test above (offset 0, length -5 gives -5), so this test must
  // stay before the call that creates the sound.
  if (length <= 0) {
    Runtime_Error("audio_create_buffer_sound: length must be greater than zero");
    return -1;
  }
  return Audio_CreateBufferSound(buffer, bufferIndex, format == kFormatU8 ? 1 : 2, rate, offset, length, channels);
}

// A successful free answers the script buffer's index, and index 0 is a valid one, so the result
// is compared with -1 rather than tested for non-zero.
bool Audio_BufferSoundFree(int32_t sound) { return !g_NoAudio && Audio_FreeBufferSound(sound) != -1; }

// ---------------------------------------------------------------------------
// Play queues

int32_t Audio_QueueCreate(int32_t format, int32_t rate, int32_t channels) {
  if (g_NoAudio) return -1;
  if (static_cast<uint32_t>(channels) >= 3) {
    Runtime_Error("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
    return -1;
  }
  if (!RateSupported(rate)) {
    Runtime_Error("audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)\n");
    return -1;
  }
  if (format != kFormatU8 && format != kFormatS16) {
    Runtime_Error("audio_create_play_queue: unsupported format (use buffer_u8 or buffer_s16)");
    return -1;
  }
  // The last argument asks for reports, the played-block events that Audio_PostQueueEvents later
  // hands to the scripts.
  return SoundQueue_Create(format == kFormatU8 ? 1 : 2, rate, channels, true);
}

// The block gets the same tests as a buffer sound, but the queue id is passed on untested. Success
// answers the id of the queue's voice, not of a block.
int32_t Audio_QueueSound(int32_t queue, int32_t bufferIndex, int32_t offset, int32_t length) {
  if (g_NoAudio) return -1;
  IBuffer* buffer = CheckedBuffer("audio_queue_sound", bufferIndex);
  if (!buffer) return -1;
  if (offset < 0) {
    Runtime_Error("audio_queue_sound: offset cannot be a negative value\n");
    return -1;
  }
  if (static_cast<int64_t>(offset) + length > buffer->GetUsedSize()) {
    Runtime_Error("audio_queue_sound: not enough data in buffer to queue sound with offset %d and length %d", offset,
                  length);
    return -1;
  }
  if (length <= 0) {
    Runtime_Error("audio_queue_sound: length must be greater than zero");
    return -1;
  }
  return SoundQueue_QueueBuffer(queue, buffer, bufferIndex, offset, length);
}

bool Audio_QueueFree(int32_t queue) {
  if (g_NoAudio) return false;
  const bool freed = SoundQueue_Free(queue);
  // Freeing records shutdown events for the blocks it lets go at once, so posting comes after it.
  // A long queue's remaining blocks are let go in later ticks, at most 8192 a frame, and their
  // events follow then. Events waiting from other queues go out here too.
  Audio_PostQueueEvents();
  return freed;
}

void Audio_PostQueueEvents() {
  if (g_NoAudio) return;
  std::vector<AudioQueueEvent> events;
  SoundQueue_TakeEvents(&events);
  for (const AudioQueueEvent& e : events) {
    // Each entry is a key, a number and a string; a null string means the number is the value.
    const int32_t map = DsMap_CreateWithValues(3, "queue_id", static_cast<double>(e.queueId), nullptr, "buffer_id",
                                               static_cast<double>(e.bufferIndex), nullptr, "queue_shutdown",
                                               e.shutdown ? 1.0 : 0.0, nullptr);
    CreateAsyncEventWithDSMap(map, kAudioEvent_Queue);
  }
}

// ---------------------------------------------------------------------------
// Streams

int32_t Audio_StreamCreate(const char* fileName) {
  if (g_NoAudio) return -1;
  char path[1024];
  path[0] = '\0';
  // The save area is tried before the bundle, so a saved file hides a shipped one of the same
  // name. A null name skips both tries and ends in the script error.
  if (fileName && LoadSave_ResolveSavePath(path, sizeof path, fileName) == 0 && path[0] && LoadSave_FileExists(path)) {
    return SoundStream_Create(path);
  }
  // Emptied again so that a path left by the failed save-area try cannot be taken for a bundle
  // path.
  path[0] = '\0';
  if (fileName && LoadSave_ResolveBundlePath(path, sizeof path, fileName) == 0 && path[0] &&
      LoadSave_FileExists(path)) {
    return SoundStream_Create(path);
  }
  Runtime_Error("audio_create_stream: could not find file '%s'\n", fileName ? fileName : "");
  return -1;
}

int32_t Audio_StreamDestroy(int32_t stream) { return g_NoAudio ? -1 : SoundStream_Destroy(stream); }

// ---------------------------------------------------------------------------
// Recording

int32_t Audio_GetRecorderCount() { return g_NoAudio ? 0 : Recorder_CountDevices(); }

int32_t Audio_GetRecorderInfo(int32_t device) {
  std::string name;
  if (g_NoAudio || Recorder_GetInfo(device, &name) != 0) return -1;
  // Only the name varies by device; the rest is fixed: format 4 (the 16-bit value above), 16000
  // samples a second and channels 0, which is mono.
  return DsMap_CreateWithValues(5, "name", 0.0, name.c_str(), "index", static_cast<double>(device), nullptr,
                                "data_format", 4.0, nullptr, "sample_rate", 16000.0, nullptr, "channels", 0.0,
                                nullptr);
}

int32_t Audio_StartRecording(int32_t device) { return g_NoAudio ? -1 : Recorder_Start(device); }
// Takes the recorder index that Audio_StartRecording answered, not the device index given to it;
// the two can differ.
int32_t Audio_StopRecording(int32_t slot) { return g_NoAudio ? -1 : Recorder_Stop(slot); }

void Audio_PostRecordings() {
  if (g_NoAudio) return;
  // Every recorder slot: a recorder can sit past the number of capture
  // devices (a device list that shrank, a slot freed before it).
  const int32_t slots = Recorder_TableSize();
  for (int32_t i = 0; i < slots; ++i) {
    const int32_t bytes = Recorder_AvailableBytes(i);
    if (bytes <= 0) continue;
    const int32_t index = BufferManager_CreateBuffer(bytes, eBuffer_Fast, 1);
    IBuffer* buffer = BufferManager_Get(index);
    // Without a buffer nothing is read from the recorder, and the remaining slots still get their
    // turn.
    if (!buffer) continue;
    // The copy is capped at the buffer's real size so that it cannot write past its end.
    Recorder_Read(i, buffer->GetData(), std::min(bytes, buffer->GetSize()));
    // The bytes were written straight into the memory, so the used size is set by hand; the size
    // tests of buffer sounds and queues depend on it.
    buffer->m_UsedSize = std::min(bytes, buffer->GetSize());
    const int32_t map = DsMap_CreateWithValues(3, "buffer_id", static_cast<double>(index), nullptr, "channel_index",
                                               static_cast<double>(i), nullptr, "data_len",
                                               static_cast<double>(bytes), nullptr);
    CreateAsyncEventWithDSMapAndBuffer(map, index, kAudioEvent_Recording);
  }
}
