// The debugger link's wire pieces, shared by the service
// (Debug_NetworkInterface.cpp) and the game-data writers and setters
// (Debug_GameData.cpp): the bounded request reader, the reply's typed writes,
// the command numbers and the writers of every record a reply carries.
//
// Replies are little-endian and unaligned, built in a grow buffer of
// alignment 1. A reply string is u32 (length + 1), the text and its zero;
// a missing text goes as "<null>".
//
// Requests come from the wire: every count and length is bounded by the
// bytes left in the request, and a read past the end gives 0 and marks the
// reader exhausted, so no loop or allocation follows a wire word further
// than the request itself reaches.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class IBuffer;
class CInstance;
class TGObjectBase;
struct RValue;
struct RefArray;

constexpr uint32_t kDebugMagic = 0xBE11C0DEu;
constexpr uint32_t kDebugNone = 0xFFFFFFFFu;

enum DebugCommand : int32_t {
  kDebugCmd_Token = 0,
  kDebugCmd_Status = 1,
  kDebugCmd_GameData = 2,
  kDebugCmd_Pause = 3,
  kDebugCmd_Resume = 4,
  kDebugCmd_None = 5,
  kDebugCmd_Step = 6,
  kDebugCmd_Instances = 7,
  kDebugCmd_Structs = 8,
  kDebugCmd_Breakpoints = 9,
  kDebugCmd_Watches = 10,
  kDebugCmd_GameState = 11,
  kDebugCmd_Arrays = 12,
  kDebugCmd_DsContents = 13,
  kDebugCmd_Restart = 14,
  kDebugCmd_UnderMouse = 15,
  kDebugCmd_BufferData = 16,
  kDebugCmd_SetValue = 17,
  kDebugCmd_TexturePixels = 18,
  kDebugCmd_Batch = 19,
  kDebugCmd_Quit = 20,
  kDebugCmd_DebugBlob = 21,
};

// A request's bytes, read front to back.
class DebugRequest {
 public:
  DebugRequest(const uint8_t* bytes, size_t size) : m_bytes(bytes), m_size(size) {}
  uint32_t U32();
  int32_t S32() { return static_cast<int32_t>(U32()); }
  uint64_t U64();
  double F64();
  // u32 n, then n bytes whose last is the zero (a missing zero is supplied).
  // False when n runs past the request.
  bool String(std::string* out);
  // n raw bytes into a new MemoryManager block (null for n = 0); false when
  // they run past the request.
  bool Bytes(uint32_t n, uint8_t** out);
  size_t Left() const { return m_size - m_pos; }
  // A count of records of at least `minBytes` each: clamped to what the
  // bytes left can hold.
  uint32_t Count(size_t minBytes);
  bool Exhausted() const { return m_exhausted; }
  size_t Position() const { return m_pos; }

 private:
  const uint8_t* m_bytes;
  size_t m_size;
  size_t m_pos = 0;
  bool m_exhausted = false;
};

// The bounds of the link's work. A request is served whole within one
// pass of the link or refused: its work (a unit for each typed field
// written, for each 4 KiB of text or raw bytes, and the estimated cost of
// lookups, breakpoints and watch programs) may come to kDebugRequestWorkMost
// units and its reply to kDebugReplyMost bytes; past either it is refused
// (one console line, and a reply of the header and command word alone).
// A pass of the link serves requests until its work or its reply bytes
// reach the same figures; the rest wait for the next pass, in order. A
// reply goes to the connection only when the connection's queue has sent
// everything before it; until then it waits, and the requests behind it
// with it. Requests waiting (read but not served) may come to
// kDebugRequestsHeldMost bytes: a debugger that sends faster than it reads
// past that is disconnected. A string in a value record carries at most
// kDebugValueTextMost bytes of its text.
constexpr int64_t kDebugRequestWorkMost = 65536;
constexpr int64_t kDebugReplyMost = int64_t(32) << 20;
constexpr size_t kDebugRequestsHeldMost = size_t(48) << 20;
constexpr size_t kDebugValueTextMost = size_t(1) << 20;
// Work units of the request being served: units that would take it past its
// bound are not counted (the work is not to be done), the request is
// refused, every further write is dropped and Debug_RequestRefused answers
// true.
void Debug_CountWork(int64_t units);
bool Debug_RequestRefused();

// Room for n more bytes at the reply's position (the buffer doubles, up to
// kDebugReplyMost). False, and the request refused, when they do not fit.
bool DebugWrite_Reserve(IBuffer* reply, int64_t n);
// n raw bytes at the reply's position (dropped once the request is refused).
void DebugWrite_Bytes(IBuffer* reply, const void* bytes, int64_t n);
// Typed writes at the reply's position.
void DebugWrite_U8(IBuffer* reply, uint32_t v);
void DebugWrite_U16(IBuffer* reply, uint32_t v);
void DebugWrite_U32(IBuffer* reply, uint32_t v);
void DebugWrite_S32(IBuffer* reply, int32_t v);
void DebugWrite_F32(IBuffer* reply, double v);
void DebugWrite_F64(IBuffer* reply, double v);
void DebugWrite_U64(IBuffer* reply, uint64_t v);
void Debug_WriteString(IBuffer* reply, const char* text);
// A reply string of the text's first `most` bytes (cut before a whole
// character).
void Debug_WriteStringCut(IBuffer* reply, const char* text, size_t most);
// A u32 0 placeholder; its offset.
int32_t DebugWrite_Placeholder(IBuffer* reply);
// Writes `count` over the placeholder and moves back to the end.
void DebugWrite_Patch(IBuffer* reply, int32_t placeholder, uint32_t count);

// ---------------------------------------------------------------------------
// The records (Debug_GameData.cpp).

// Game data (command 2) and the side file (command 21): the whole payload
// after the header.
void Debug_WriteGameData(IBuffer* reply);
void Debug_WriteTGDebug(IBuffer* reply);
// Ids of instance variables from this one on were unknown to the debugger
// when the game data went out (100000 + the name count then).
extern int32_t g_DebugFirstNewVariableId;

void Debug_WriteValue(IBuffer* reply, const RValue* value);
void Debug_WriteSelf(IBuffer* reply, TGObjectBase* object);
void Debug_WriteInstance(IBuffer* reply, CInstance* instance);
void Debug_WriteStruct(IBuffer* reply, TGObjectBase* object, bool include);
void Debug_WriteGlobals(IBuffer* reply, bool include);
void Debug_WriteInstanceVariables(IBuffer* reply, TGObjectBase* object, bool include);
void Debug_WriteLocals(IBuffer* reply, TGObjectBase* locals, bool include);
void Debug_WriteCallStack(IBuffer* reply, bool include);
void Debug_WriteDsCounts(IBuffer* reply);
void Debug_WriteInstanceList(IBuffer* reply, bool include);
void Debug_WritePageHeader(IBuffer* reply, int32_t total, int32_t* start, int32_t* pageCount);
// One ds contents record (kind 0-5; another kind writes nothing).
void Debug_WriteDsContents(IBuffer* reply, int32_t kind, int32_t index, int32_t start);
void Debug_WriteArray(IBuffer* reply, const RefArray* array);
void Debug_WriteBufferData(IBuffer* reply, int32_t index, uint32_t block);
// The texture slots in use and the surfaces with their textures (two counts
// of 0 when not included).
void Debug_WriteTextureLists(IBuffer* reply, bool include);
void Debug_WriteGameState(IBuffer* reply, int32_t flags);
void Debug_WriteGameStateRunning(IBuffer* reply, int32_t flags);

// The live objects a handle from the wire may name: a script object of
// kinds 0-3 in the collector's table, an array record owned by a live array.
TGObjectBase* Debug_FindStructHandle(uint64_t handle);
RefArray* Debug_FindArrayHandle(uint64_t handle);

// The ds setters; true when the element was replaced.
bool Debug_SetDsListValue(int32_t index, int32_t position, const RValue* value);
bool Debug_SetDsMapValue(int32_t index, int32_t position, const RValue* value);
bool Debug_SetDsStackValue(int32_t index, int32_t position, const RValue* value);
bool Debug_SetDsQueueValue(int32_t index, int32_t position, const RValue* value);
bool Debug_SetDsPriorityValue(int32_t index, int32_t position, const RValue* value);
bool Debug_SetDsGridValue(int32_t index, int32_t column, int32_t row, const RValue* value);
// Command 17: by target kind; false for an unknown kind.
bool Debug_SetValue(int32_t kind, int32_t index, int32_t position, int32_t row, const RValue* value);

// The service's pieces the writers send (Debug_NetworkInterface.cpp): the
// captured log as a reply string (then emptied), the pending error text (then
// forgotten), the memory figures of the status and game-state replies.
void Debug_WriteCapturedLog(IBuffer* reply);
void Debug_WritePendingError(IBuffer* reply);
void Debug_WriteMemoryFigures(IBuffer* reply);
// True on the debugger thread: no script code runs there.
bool Debug_OnDebuggerThread();

// Decodes a watch program from the request and evaluates it; false (and
// "Unable to evaluate" in *out) when it cannot run. functionAtPlus4: the
// function fix-ups of a breakpoint condition lie at offset + 4.
bool Debug_EvaluateProgram(DebugRequest& request, bool functionAtPlus4, RValue* out);

// Reply capture for tests: every reply Debug_SendReply makes with a null
// client is kept here (the last one).
const std::string& Debug_LastLocalReply();

// Figures of the link for tests and benchmarks: requests waiting to be
// served, whether a finished reply waits for the connection's queue, the
// reply buffer's size now, the work of the last pass (units, reply bytes)
// and of the largest pass so far, the longest a pass served requests, and
// the requests refused so far.
struct DebugLinkFigures {
  size_t requestsWaiting = 0;
  size_t requestBytesWaiting = 0;
  bool replyWaiting = false;
  int64_t replyBufferBytes = 0;
  int64_t lastPassUnits = 0, lastPassBytes = 0;
  int64_t mostPassUnits = 0, mostPassBytes = 0;
  // Microseconds the link spent serving requests in one pass (not the
  // server's reading of them), the largest so far.
  int64_t mostPassServeMicroseconds = 0;
  int64_t refused = 0;
};
DebugLinkFigures Debug_LinkFigures();
void Debug_ResetLinkFigures();
