// Saving buffers to files and loading files into buffers without blocking
// the game: buffer_save_async / buffer_load_async return a request id at
// once and the save/load event (Other 72) reports the end, with the map
// {"id", "status" (1 every file done, 0 some file failed), "error" (0)}.
//
// How a request runs: each request is one ASYNC_SAVE_LOAD_REQ_CONTEXT in the
// asynchronous request list (Network_Main.h). On its first pump pass its
// paths are resolved and the file work goes to a worker (a whole-file write
// waits for the disk, which would stall the frame). File work runs one
// request at a time in the order the requests were made, so a load made
// after a save of the same file reads what the save wrote. A later pump pass
// copies loaded bytes into the buffers on the main thread, and requests
// finish (and fire their events) in the order they were made.
//
// Groups: between buffer_async_group_begin and buffer_async_group_end the
// saves (or the loads) of the script are collected and run as one request
// whose files live in the group's folder of the save area. Without a group a
// save goes to the folder "default".
//
// Buffers: a save copies its bytes when it is asked for, so the buffer may
// change or go at once. A load holds its buffer (BufferManager_AddRef) until
// its event has fired; a buffer deleted meanwhile drops the loaded bytes.
//
// Everything here except the file work itself runs on the main thread.
#pragma once

#include <cstdint>

struct HTTP_REQ_CONTEXT;

// The event kind of asynchronous saves and loads (zip operations too).
constexpr int32_t kAsyncEvent_SaveLoad = 72;

// The completion of a request: the pump calls it once the request is done,
// with the finished request, the entry's user data, and an out ds_map index;
// it returns the event kind to fire (below 60: none). Same form as the
// request records' result callback.
using BufferAsyncCompletion = int32_t (*)(HTTP_REQ_CONTEXT* request, void* user, int32_t* mapIndex);

// One file of a request. New entries are put in front of a list.
struct BufferFileEntry {
  BufferFileEntry* next = nullptr;
  int32_t buffer = -1;        // table index
  char* fileName = nullptr;   // own copy, as the caller gave it
  uint8_t* data = nullptr;    // a save's own copy of its bytes; null for a load
  int32_t size = 0;           // save: bytes in data; load: bytes to take (-1 all)
  int32_t offset = 0;         // save: where the bytes came from; load: where they go
  void* user = nullptr;       // handed to a custom completion
  // Worked out when the request runs.
  char* path = nullptr;       // the path the file work uses
  uint8_t* loaded = nullptr;  // a load's file bytes (worker to main thread)
  int32_t loadedSize = 0;
  bool failed = false;
  class IBuffer* held = nullptr;  // a load's hold on its buffer
};

// Status of a request in its event: every file done, or some file failed.
constexpr int32_t kBufferAsync_Done = 1;
constexpr int32_t kBufferAsync_Failed = 0;

// Saves bytes [offset, offset + size) of the buffer's used bytes (size < 0:
// to the end; both clamped) to a file: at once without a group (the request
// id), or into the open group when groupMode is set and a group is open (-1,
// the group end starts it). A null completion is the default one (event 72);
// a null group name is "default". -1 on misuse (reported).
int32_t BufferManager_SaveAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                                BufferAsyncCompletion completion, void* user, bool groupMode, const char* groupName);
// Loads a file into the buffer at offset (size bytes, -1 all); as above.
int32_t BufferManager_LoadAsync(int32_t index, const char* fileName, int32_t offset, int32_t size,
                                BufferAsyncCompletion completion, void* user, bool groupMode, const char* groupName);
bool BufferManager_IsGroupOpen();
// Makes the request for a list of entries (taken over); -1, with the
// entries freed and their buffers let go, when a group of loads mixes files
// of the bundle and the save area.
int32_t BufferManager_StartAsyncRequest(bool isSave, BufferFileEntry* entries, const char* groupName,
                                        BufferAsyncCompletion completion, bool clearPending);

// The finished request's fields, for custom completions.
int32_t BufferAsync_GetStatus(const HTTP_REQ_CONTEXT* request);
const BufferFileEntry* BufferAsync_GetEntries(const HTTP_REQ_CONTEXT* request);

// The default completion: {"id", "status", "error"}, event 72.
int32_t BufferAsync_Complete(HTTP_REQ_CONTEXT* request, void* user, int32_t* mapIndex);

// Closes an open group without starting it and forgets the group options
// (shutdown, game change and tests). Requests already made stay.
void BufferAsync_Reset();

// The built-ins, registered with the buffer family (Buffer_RegisterFunctions).
struct RValue;
class CInstance;
void F_BufferSaveAsync(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_BufferLoadAsync(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_BufferAsyncGroupBegin(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_BufferAsyncGroupEnd(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_BufferAsyncGroupOption(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
