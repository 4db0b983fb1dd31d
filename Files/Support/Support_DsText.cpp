// The text form of the containers: the upper-case hex image of a
// little-endian record (version, sizes, value records), as games keep them in
// files and ini entries. Writers produce version X03; readers take X01 to X03,
// the legacy every-value-is-a-string form, and the legacy ds_map text.
//
// Reading checks every count and length against the bytes that are left
// before it allocates or reads: a text that is truncated or malformed is
// refused with a line on the output console, and the container keeps its old
// content (a map has already been cleared, as ds_map_read always does). A grid
// text whose sides no grid can have is a script error besides.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ValueWalk.h"
#include "MemoryManager/MemoryManager.h"
#include "Support/Support_Data_Structures.h"
#include "Support/Support_Stream.h"

namespace {

// Why the last read failed (a literal), for the container's refusal line.
thread_local const char* t_readError = nullptr;

// Keeps the first reason given, so the innermost cause survives while callers add their own. The
// pointer is stored as it is, hence literals only, and a new read must reset it first. Returning
// false lets a check end with return Fail(...).
bool Fail(const char* why) {
  if (!t_readError) t_readError = why;
  return false;
}

// Gives 0 for a stream without data or with its position outside it, so the length checks built on
// this refuse such a stream instead of reading from it.
int64_t Remaining(const CStream* s) {
  if (!s->data || s->position < 0 || s->position > s->size) return 0;
  return s->size - s->position;
}

// On failure out is left as it was and the stream does not move; callers must not use out after a
// false.
bool ReadI32(CStream* s, int32_t* out) {
  if (Remaining(s) < 4) return Fail("the text ends inside a value");
  *out = s->ReadInteger();
  return true;
}

bool ReadI64(CStream* s, int64_t* out) {
  if (Remaining(s) < 8) return Fail("the text ends inside a value");
  *out = s->ReadInt64();
  return true;
}

bool ReadF64(CStream* s, double* out) {
  if (Remaining(s) < 8) return Fail("the text ends inside a value");
  *out = s->ReadReal();
  return true;
}

// A string primitive into out (a string value; length 0 gives "").
bool ReadStringValue(CStream* s, RValue* out) {
  int32_t n;
  if (!ReadI32(s, &n)) return false;
  // Both tests come before the allocation: a length of 2000000000 in a text of 20 bytes is refused
  // without asking for memory.
  if (n < 0) return Fail("a string has a negative length");
  if (n > Remaining(s)) return Fail("a string runs past the end of the text");
  auto* text = static_cast<char*>(MemAlloc(size_t(n) + 1));
  if (!text) return Fail("out of memory");
  if (n > 0) s->ReadBytes(text, n);
  text[n] = 0;
  RValue_InitString(out, text);
  MemFree(text);
  return true;
}

// A count of records that each take at least minBytes.
bool CheckCount(const CStream* s, int64_t count, int64_t minBytes, const char* what) {
  if (count < 0) return Fail(what);
  // Dividing the bytes left avoids a product that could overflow. With 40 bytes left and records
  // of at least 16, 40 / 16 is 2, so a count of 3 is refused.
  if (count > Remaining(s) / minBytes) return Fail("a count runs past the end of the text");
  return true;
}

// Declared ahead because arrays recurse: ReadValue calls ReadArrayElements or ReadArrayRows, and
// these come back here with a larger depth. The array cases test that depth against
// kValueMaxDepth, which bounds the recursion.
bool ReadValue(CStream* s, int32_t mode, RValue* out, int32_t depth);

// Reads count value records into a new array held by out.
bool ReadArrayElements(CStream* s, int32_t mode, RValue* out, int32_t count, int32_t depth) {
  // The array is placed in out before its elements are read. After a failure out holds a partly
  // filled array, which the caller has to free.
  RefArray* record = RValue_InitArray(out);
  if (!record) return Fail("out of memory");
  if (count == 0) return true;
  if (!record->Resize(count)) return Fail("out of memory");
  for (int32_t i = 0; i < count; ++i) {
    RValue element;
    element.flags = 0;
    // ReadValue begins by freeing its target, so the element must be a valid value before the
    // call.
    RValue_InitUndefined(&element);
    const bool ok = ReadValue(s, mode, &element, depth + 1);
    if (ok) {
      // The array's owner is the current container only during the assignment; the push and the
      // pop must stay paired.
      GC_PushContainer(record->m_pOwnerObject);
      RValue_Assign(&record->m_pElements[i], &element);
      GC_PopContainers(1);
    }
    // Freed before ok is tested, so an element that failed halfway, such as a nested array, is
    // released as well.
    RValue_Free(&element);
    if (!ok) return false;
  }
  return true;
}

// The row form of arrays in versions X01 and X02: n rows of m values. With
// flatSingleRow (X02) one row gives a flat array.
bool ReadArrayRows(CStream* s, int32_t mode, RValue* out, int32_t depth, bool flatSingleRow) {
  // The row form uses two levels per array: rows are read at depth + 1 and their cells at depth +
  // 2. The flat single row uses one.
  if (depth >= kValueMaxDepth) return Fail("arrays are nested too deeply");
  int32_t rows;
  // A row takes at least 4 bytes, its own length, and that is the minimum used to check the row
  // count.
  if (!ReadI32(s, &rows) || !CheckCount(s, rows, 4, "an array has a negative row count")) return false;
  // One row holding 1, 2, 3 becomes [1, 2, 3] here, while an X01 text gives [[1, 2, 3]].
  if (flatSingleRow && rows == 1) {
    int32_t m;
    if (!ReadI32(s, &m) || !CheckCount(s, m, 4, "an array has a negative length")) return false;
    return ReadArrayElements(s, mode, out, m, depth);
  }
  RefArray* record = RValue_InitArray(out);
  if (!record) return Fail("out of memory");
  if (rows == 0) return true;
  if (!record->Resize(rows)) return Fail("out of memory");
  for (int32_t r = 0; r < rows; ++r) {
    int32_t m;
    // A bad row length returns before the row value exists; the rows already stored stay in out
    // for the caller to free.
    if (!ReadI32(s, &m) || !CheckCount(s, m, 4, "an array has a negative length")) return false;
    RValue row;
    row.flags = 0;
    RValue_InitUndefined(&row);
    const bool ok = ReadArrayElements(s, mode, &row, m, depth + 1);
    if (ok) {
      GC_PushContainer(record->m_pOwnerObject);
      RValue_Assign(&record->m_pElements[r], &row);
      GC_PopContainers(1);
    }
    RValue_Free(&row);
    if (!ok) return false;
  }
  return true;
}

// Reads one record: a 4-byte kind, then a payload that depends on kind and mode. out must hold a
// valid value, since it is freed first, and it is undefined until a payload has been read.
bool ReadValue(CStream* s, int32_t mode, RValue* out, int32_t depth) {
  RValue_Free(out);
  out->flags = 0;
  RValue_InitUndefined(out);
  int32_t kind;
  if (!ReadI32(s, &kind)) return false;

  // The kind is read but not used: the record is 4 bytes of kind, an 8-byte number that is
  // skipped, and a string, which becomes the value.
  if (mode == DS_READ_LEGACY) {
    double ignored;
    if (!ReadF64(s, &ignored)) return false;
    return ReadStringValue(s, out);
  }

  if (mode == DS_READ_V1) {
    switch (kind) {
      case VALUE_REAL: {
        double x;
        if (!ReadF64(s, &x)) return false;
        RValue_InitReal(out, x);
        return true;
      }
      case VALUE_STRING: return ReadStringValue(s, out);
      case VALUE_ARRAY: return ReadArrayRows(s, mode, out, depth, false);
      // Other kinds carry no payload in this version. Those whose zero
      // payload is a usable value keep their kind; the rest read as undefined.
      case VALUE_PTR:
      case VALUE_INT32:
      case VALUE_INT64:
      case VALUE_NULL:
      case VALUE_BOOL:
      case VALUE_REF:
        // No bytes are taken from the stream, so the next record starts right after the kind. A
        // boolean reads as false and an integer as 0.
        out->v64 = 0;
        out->kind = uint32_t(kind);
        return true;
      default: return true;
    }
  }

  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: {
      // A boolean travels as an 8-byte real, as WriteValue stores it, so both kinds share this
      // path.
      double x;
      if (!ReadF64(s, &x)) return false;
      out->val = x;
      out->kind = uint32_t(kind);
      return true;
    }
    case VALUE_STRING: return ReadStringValue(s, out);
    case VALUE_ARRAY: {
      // ReadArrayRows tests the depth itself, so this branch can leave before the test below.
      if (mode == DS_READ_V2) return ReadArrayRows(s, mode, out, depth, true);
      if (depth >= kValueMaxDepth) return Fail("arrays are nested too deeply");
      int32_t count;
      if (!ReadI32(s, &count) || !CheckCount(s, count, 4, "an array has a negative length")) return false;
      return ReadArrayElements(s, mode, out, count, depth);
    }
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: {
      int64_t n;
      if (!ReadI64(s, &n)) return false;
      out->v64 = n;
      out->kind = uint32_t(kind);
      return true;
    }
    case VALUE_UNDEFINED: return true;
    case VALUE_INT32: {
      int32_t n;
      if (!ReadI32(s, &n)) return false;
      // The wide field is cleared first, so that no old bits remain beside the 32-bit number; the
      // other order could wipe the number.
      out->v64 = 0;
      out->v32 = n;
      out->kind = VALUE_INT32;
      return true;
    }
    default:
      // An unknown kind counts as a record of 4 bytes and reads as undefined. WriteValue writes
      // just the kind for a type it does not support, so the records that follow stay aligned.
      g_pDebugConsole->Output("Attempting to ReadValue for unsupported type %d\n", kind);
      return true;
  }
}

// Arrays being written (a set, for the guard against an array that holds
// itself, and their count), and whether one was too deep to write.
thread_local ValueAddressSet t_writing;
thread_local int32_t t_writingDepth = 0;
// Stays set across writes on this thread until DsText_TakeTooDeep collects it.
thread_local bool t_writeTooDeep = false;

// An array on the path while its elements are written (also when the write
// is left by an exception).
class WritingScope {
 public:
  // If Add throws, the destructor does not run, and the depth has not been raised yet, so the
  // count stays right.
  explicit WritingScope(const RefArray* record) : m_record(record) {
    t_writing.Add(record);
    ++t_writingDepth;
  }
  ~WritingScope() {
    // Taking the array off the path lets it appear again beside itself: [a, a] writes a in full
    // twice. Only an array inside itself is cut short.
    t_writing.Remove(m_record);
    --t_writingDepth;
  }
  // A copy would remove the record and lower the depth a second time.
  WritingScope(const WritingScope&) = delete;
  WritingScope& operator=(const WritingScope&) = delete;

 private:
  const RefArray* m_record;
};

// Writes the record that ReadValue reads in the current mode; a change to a payload here must be
// made there too.
void WriteValue(CStream* s, const RValue* v) {
  ValueWalk_CountWork(1);
  const uint32_t kind = RValue_GetKind(v);
  if (kind == VALUE_ARRAY && v->pRefArray) {
    const RefArray* record = v->pRefArray;
    // An array with a record is written at depths 0 to kValueMaxDepth - 1, the same depths at
    // which ReadValue accepts one. A cycle does not set the flag: a = [1, a] is written as an
    // array of length 2 holding 1 and undefined.
    const bool tooDeep = t_writingDepth >= kValueMaxDepth;
    if (tooDeep || t_writing.Contains(record)) {
      // Written as undefined so that the text stays finite and readable.
      t_writeTooDeep = t_writeTooDeep || tooDeep;
      g_pDebugConsole->Output("Attempting to WriteValue for an array that contains itself or nests too deeply\n");
      s->WriteInteger(VALUE_UNDEFINED);
      return;
    }
    s->WriteInteger(VALUE_ARRAY);
    s->WriteInteger(record->m_length);
    // Opened before the elements, so that a nested reference to this record is found on the path,
    // and closed by the return below.
    WritingScope writing(record);
    for (int32_t i = 0; i < record->m_length; ++i) WriteValue(s, &record->m_pElements[i]);
    return;
  }
  s->WriteInteger(int32_t(kind));
  switch (kind) {
    case VALUE_REAL:
    case VALUE_BOOL: s->WriteReal(v->val); break;
    case VALUE_STRING: s->WriteString(v->pRefString ? v->pRefString->m_thing : nullptr); break;
    case VALUE_ARRAY: s->WriteInteger(0); break;  // no record
    case VALUE_PTR:
    case VALUE_INT64:
    case VALUE_REF: s->WriteInt64(v->v64); break;
    case VALUE_UNDEFINED: break;
    case VALUE_INT32: s->WriteInteger(v->v32); break;
    default:
      g_pDebugConsole->Output("Attempting to WriteValue for unsupported type %d\n", int32_t(v->kind));
      break;
  }
}

// Values read ahead of the container they go into; released unless taken.
struct ValueBatch {
  std::vector<RValue> values;
  ~ValueBatch() {
    for (RValue& v : values) RValue_Free(&v);
  }
  bool ReadN(CStream* s, int32_t mode, int32_t n) {
    // n must have passed CheckCount, because a negative n would turn into a huge size here. The
    // current size is added since ds_priority_read fills one batch in two calls.
    values.reserve(values.size() + size_t(n));
    for (int32_t i = 0; i < n; ++i) {
      RValue v;
      v.flags = 0;
      RValue_InitUndefined(&v);
      const bool ok = ReadValue(s, mode, &v, 0);
      // Stored before ok is tested, so the destructor also frees a value that was only partly
      // read.
      values.push_back(v);
      if (!ok) return false;
    }
    return true;
  }
};

// Decodes the text and reads the version; the mode for a version in
// [base + 1, base + 3], else -1.
int32_t OpenText(CStream* s, const char* text, int32_t base, bool legacy) {
  // Fail keeps the first reason, so one left by an earlier read on this thread would otherwise be
  // reported for this text.
  t_readError = nullptr;
  if (!text) {
    Fail("there is no text");
    return -1;
  }
  s->FromHexString(text);
  int32_t version;
  if (!ReadI32(s, &version)) return -1;
  // With base 300 the versions 301 to 303 pass, so a stack text, which starts with 103, is refused
  // by a list.
  if (version < base + 1 || version > base + 3) {
    Fail("the text is not of this kind or version");
    return -1;
  }
  // The legacy flag overrides the mode but not the version test above.
  if (legacy) return DS_READ_LEGACY;
  if (version == base + 1) return DS_READ_V1;
  if (version == base + 2) return DS_READ_V2;
  return DS_READ_CURRENT;
}

// A legacy record needs 4 bytes of kind, 8 of number and 4 of string length, 16 even with an empty
// string. In the other modes an undefined value is just its 4-byte kind.
int64_t MinRecordBytes(int32_t mode) { return mode == DS_READ_LEGACY ? 16 : 4; }

bool Refuse(const char* name) {
  g_pOutputConsole->Output("%s: text refused: %s\n", name, t_readError ? t_readError : "malformed text");
  return false;
}

char* HexOf(const CStream& s) {
  char* out = nullptr;
  s.ToHexString(&out);
  return out;
}

// Places read values into a fresh item array of exactly n slots.
RValue* TakeItems(ValueBatch& batch, size_t first, int32_t n, DS_GCProxy** holder, int32_t ownerType, void* owner) {
  // Null stands for no items as well as for a failed allocation. Callers turn either into an empty
  // container, so that no count refers to slots that do not exist.
  if (n <= 0) return nullptr;
  auto* items = static_cast<RValue*>(MemAlloc(sizeof(RValue) * size_t(n)));
  if (!items) return nullptr;
  for (int32_t i = 0; i < n; ++i) Ds_StoreValue(holder, ownerType, owner, &items[i], &batch.values[first + size_t(i)]);
  return items;
}

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
// Holds only for characters that IsUpperHex accepts: '7' gives 7 and 'C' gives 67 - 65 + 10 = 12.
int UpperHexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }
// The terminating zero counts as an end, which is what stops the field scans at the end of the
// text.
bool IsFieldEnd(char c) { return c == 0 || c == ':' || c == ','; }

}  // namespace

void DsValue_Write(CStream* stream, const RValue* value) {
  if (stream && value) WriteValue(stream, value);
}

bool DsText_TakeTooDeep() {
  // Reading clears the flag, so a call reports only what was written on this thread since the call
  // before it.
  const bool tooDeep = t_writeTooDeep;
  t_writeTooDeep = false;
  return tooDeep;
}

bool DsValue_Read(CStream* stream, int32_t mode, RValue* out) {
  t_readError = nullptr;
  if (!stream || !out) return false;
  if (!ReadValue(stream, mode, out, 0)) {
    // A partly read array is dropped here and out ends as undefined, still a valid value for the
    // caller. No console line is written on this path.
    RValue_Free(out);
    RValue_InitUndefined(out);
    return false;
  }
  return true;
}

char* DsMap_DecodeHexText(const char** cursor) {
  const char* p = *cursor;
  const char* end = p;
  while (!IsFieldEnd(*end)) ++end;
  // The whole field is checked before anything is allocated, and the cursor moves only on success.
  for (const char* c = p; c < end; ++c) {
    if (!IsUpperHex(*c)) return nullptr;
  }
  // Two digits make one character, and an odd last digit is checked but dropped: "41424" gives 5 /
  // 2 = 2 characters, 65 and 66, or "AB". An empty field gives "".
  const size_t n = size_t(end - p) / 2;
  auto* text = static_cast<char*>(MemAlloc(n + 1));
  if (!text) return nullptr;
  for (size_t i = 0; i < n; ++i) text[i] = char(UpperHexValue(p[2 * i]) * 16 + UpperHexValue(p[2 * i + 1]));
  text[n] = 0;
  *cursor = end;
  return text;
}

// ---------------------------------------------------------------------------
// Writers.

char* CDS_Stack::WriteText() const {
  CStream s(64);
  // The leading number is the kind's base plus the version: 100 + 3 here, which OpenText maps to
  // the current mode. The other writers follow the same scheme.
  s.WriteInteger(103);
  s.WriteInteger(m_count);
  for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_pItems[i]);
  return HexOf(s);
}

char* CDS_Queue::WriteText() const {
  CStream s(64);
  s.WriteInteger(203);
  s.WriteInteger(m_tail);
  s.WriteInteger(m_head);
  s.WriteInteger(m_capacity);
  // All slots are written, not just those between head and tail, so that both indexes still point
  // at the same slots after reading.
  for (int32_t i = 0; i < m_capacity; ++i) WriteValue(&s, &m_pItems[i]);
  return HexOf(s);
}

char* CDS_List::WriteText() const {
  CStream s(64);
  s.WriteInteger(303);
  s.WriteInteger(m_count);
  for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_pItems[i]);
  return HexOf(s);
}

char* CDS_Map::WriteText() const {
  CStream s(64);
  s.WriteInteger(403);
  // The reader takes this number twice over as records, so ForEach must visit exactly Size()
  // entries.
  s.WriteInteger(Size());
  ForEach([&s](DsMapEntry* e) {
    WriteValue(&s, &e->m_key);
    WriteValue(&s, &e->m_value);
  });
  return HexOf(s);
}

char* CDS_Priority::WriteText() const {
  CStream s(64);
  s.WriteInteger(503);
  s.WriteInteger(m_count);
  // All priorities come first, then all values in the same order, so entry i of one block belongs
  // to entry i of the other.
  for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_pPriorities[i]);
  for (int32_t i = 0; i < m_count; ++i) WriteValue(&s, &m_pValues[i]);
  return HexOf(s);
}

char* CDS_Grid::WriteText() const {
  CStream s(64);
  s.WriteInteger(603);
  s.WriteInteger(m_width);
  s.WriteInteger(m_height);
  // A grid with a side <= 0 holds no cells, whatever its other side.
  if (m_width > 0 && m_height > 0) {
    // Cells go out column by column: a grid 2 wide and 3 high writes (0,0), (0,1), (0,2), (1,0)
    // and so on. ReadText must loop the same way.
    for (int32_t x = 0; x < m_width; ++x) {
      for (int32_t y = 0; y < m_height; ++y) WriteValue(&s, Get(x, y));
    }
  }
  return HexOf(s);
}

// ---------------------------------------------------------------------------
// Readers.

bool CDS_Stack::ReadText(const char* text, bool legacy) {
  CStream s;
  const int32_t mode = OpenText(&s, text, 100, legacy);
  int32_t count = 0;
  ValueBatch batch;
  // The order of these tests matters: the count is read, checked against the bytes left, and only
  // then used to reserve and read.
  if (mode < 0 || !ReadI32(&s, &count) || !CheckCount(&s, count, MinRecordBytes(mode), "a negative count") ||
      !batch.ReadN(&s, mode, count))
    return Refuse("ds_stack_read");
  Clear();
  m_pItems = TakeItems(batch, 0, count, &m_pProxy, DS_TYPE_STACK, this);
  m_count = m_pItems ? count : 0;
  m_capacity = m_count;
  return true;
}

bool CDS_Queue::ReadText(const char* text, bool legacy) {
  CStream s;
  const int32_t mode = OpenText(&s, text, 200, legacy);
  int32_t tail = 0, head = 0, capacity = 0;
  ValueBatch batch;
  if (mode < 0 || !ReadI32(&s, &tail) || !ReadI32(&s, &head) || !ReadI32(&s, &capacity))
    return Refuse("ds_queue_read");
  // Head and tail must lie inside the slots the text gives.
  if (capacity < 0 || head < 0 || head > tail || tail > capacity) {
    Fail("the head, tail and capacity do not fit together");
    return Refuse("ds_queue_read");
  }
  if (!CheckCount(&s, capacity, MinRecordBytes(mode), "a negative count") || !batch.ReadN(&s, mode, capacity))
    return Refuse("ds_queue_read");
  Clear();
  MemFree(m_pItems);
  m_pItems = TakeItems(batch, 0, capacity, &m_pProxy, DS_TYPE_QUEUE, this);
  // All three go to zero together, since a head or tail kept without slots would index nothing.
  if (!m_pItems) capacity = tail = head = 0;
  m_capacity = capacity;
  m_tail = tail;
  m_head = head;
  return true;
}

bool CDS_List::ReadText(const char* text, bool legacy) {
  CStream s;
  const int32_t mode = OpenText(&s, text, 300, legacy);
  int32_t count = 0;
  ValueBatch batch;
  if (mode < 0 || !ReadI32(&s, &count) || !CheckCount(&s, count, MinRecordBytes(mode), "a negative count") ||
      !batch.ReadN(&s, mode, count))
    return Refuse("ds_list_read");
  Clear();
  MemFree(m_pItems);
  m_pItems = TakeItems(batch, 0, count, &m_pProxy, DS_TYPE_LIST, this);
  m_count = m_pItems ? count : 0;
  m_capacity = m_count;
  return true;
}

bool CDS_Priority::ReadText(const char* text, bool legacy) {
  CStream s;
  const int32_t mode = OpenText(&s, text, 500, legacy);
  int32_t count = 0;
  ValueBatch batch;
  if (mode < 0 || !ReadI32(&s, &count) ||
      !CheckCount(&s, int64_t(count) * 2, MinRecordBytes(mode), "a negative count") ||
      !batch.ReadN(&s, mode, count) || !batch.ReadN(&s, mode, count))
    return Refuse("ds_priority_read");
  Clear();
  m_pPriorities = TakeItems(batch, 0, count, &m_pProxy, DS_TYPE_PRIORITY, this);
  // The second ReadN appended the values behind the priorities: with a count of 2 the batch is p0
  // p1 v0 v1, so the values start at index 2.
  m_pValues = TakeItems(batch, size_t(count), count, &m_pProxy, DS_TYPE_PRIORITY, this);
  if (count > 0 && (!m_pPriorities || !m_pValues)) {
    Clear();
    return true;
  }
  m_count = count;
  m_valueCapacity = count;
  m_priorityCapacity = count;
  return true;
}

bool CDS_Grid::ReadText(const char* text, bool legacy) {
  CStream s;
  const int32_t mode = OpenText(&s, text, 600, legacy);
  int32_t width = 0, height = 0;
  ValueBatch batch;
  if (mode < 0 || !ReadI32(&s, &width) || !ReadI32(&s, &height)) return Refuse("ds_grid_read");
  // Sides a grid cannot have are refused as ds_grid_resize refuses them: a
  // negative one, or more cells than a grid holds. The grid keeps its cells.
  const int64_t cells = (width > 0 && height > 0) ? int64_t(width) * height : 0;
  // The product was formed in 64 bits, so 50000 by 50000 gives 2500000000 and is refused here
  // instead of wrapping. A 0 by 5 grid has no cells and is accepted.
  if (width < 0 || height < 0 || cells > int64_t(INT32_MAX)) {
    Runtime_Error("ds_grid_read :: invalid ds_grid size (%d, %d)", width, height);
    Fail("invalid sides");
    return Refuse("ds_grid_read");
  }
  if (!CheckCount(&s, cells, MinRecordBytes(mode), "a negative count") ||
      !batch.ReadN(&s, mode, int32_t(cells)))
    return Refuse("ds_grid_read");
  SetSize(width, height);
  // If SetSize did not arrive at the requested sides, the cells are left out, because the loop
  // below assumes exactly width by height.
  if (cells == 0 || m_width != width || m_height != height) return true;
  size_t k = 0;
  for (int32_t x = 0; x < width; ++x) {
    for (int32_t y = 0; y < height; ++y) Set(x, y, &batch.values[k++]);
  }
  return true;
}

bool CDS_Map::ReadText(const char* text) {
  Clear();
  // This reader does not go through OpenText, so it resets the reason itself.
  t_readError = nullptr;
  if (!text || !text[0] || !text[1]) {
    Fail("the text is too short");
    return Refuse("ds_map_read");
  }

  // A hex image has a digit in this place, so the ':' alone tells the two forms apart.
  if (text[1] == ':') {
    // Legacy form: F ':' KEY ':' VALUE entries separated by ','.
    ValueBatch batch;
    const char* p = text;
    for (;;) {
      const char flags = *p;
      // A ',' at the end of the text leads here with the terminating zero in flags, so it is
      // refused. Testing flags first keeps p[1] inside the text.
      if (!flags || p[1] != ':') {
        Fail("an entry does not start with its kind and ':'");
        return Refuse("ds_map_read");
      }
      p += 2;
      for (int half = 0; half < 2; ++half) {
        // Bit 0 of the character marks a string key and bit 1 a string value: '0' means two
        // numbers, '1' a string key, '2' a string value, '3' both strings.
        const bool isString = (flags >> half) & 1;
        const char* end = p;
        while (!IsFieldEnd(*end)) ++end;
        if (half == 0 && *end != ':') {
          Fail("an entry has no value");
          return Refuse("ds_map_read");
        }
        if (half == 1 && *end == ':') {
          Fail("an entry has more than a key and a value");
          return Refuse("ds_map_read");
        }
        RValue v;
        v.flags = 0;
        if (isString) {
          const char* cursor = p;
          char* decoded = DsMap_DecodeHexText(&cursor);
          if (!decoded) {
            Fail("a text field holds a character that is not an upper-case hex digit");
            return Refuse("ds_map_read");
          }
          RValue_InitString(&v, decoded);
          MemFree(decoded);
        } else {
          if (end - p > 16) {
            Fail("a number field has more than 16 hex digits");
            return Refuse("ds_map_read");
          }
          const int64_t length = end - p;
          uint64_t bits = 0;
          // The digits are the bits of a double, highest byte first, unlike the little-endian
          // records. Missing bytes count as zero, so "3FF0" gives 1.0 just as "3FF0000000000000"
          // does, and an empty field gives 0.0.
          for (int i = 0; i < 8; ++i) {
            uint64_t byte = 0;
            if (2 * i + 1 < length) {
              if (!IsUpperHex(p[2 * i]) || !IsUpperHex(p[2 * i + 1])) {
                Fail("a number field holds a character that is not an upper-case hex digit");
                return Refuse("ds_map_read");
              }
              byte = uint64_t(UpperHexValue(p[2 * i]) * 16 + UpperHexValue(p[2 * i + 1]));
            } else if (2 * i < length && !IsUpperHex(p[2 * i])) {
              Fail("a number field holds a character that is not an upper-case hex digit");
              return Refuse("ds_map_read");
            }
            bits |= byte << (8 * (7 - i));
          }
          double x;
          std::memcpy(&x, &bits, sizeof x);
          RValue_InitReal(&v, x);
        }
        // Held by the batch from here on, so a refusal later in the text still frees it.
        batch.values.push_back(v);
        // After a key this steps over the ':'; after a value it stays on the end character, which
        // decides below whether another entry follows.
        p = half == 0 ? end + 1 : end;
      }
      if (!*p) break;
      ++p;  // the ',' before the next entry
    }
    // Entries reach the map only after the whole text has parsed. Even indexes hold keys and the
    // odd ones after them their values.
    for (size_t i = 0; i + 1 < batch.values.size(); i += 2) AppendUnchecked(&batch.values[i], &batch.values[i + 1]);
    return true;
  }

  CStream s;
  s.FromHexString(text);
  int32_t version = 0;
  if (!ReadI32(&s, &version)) return Refuse("ds_map_read");
  if (version < 401 || version > 403) {
    Fail("the text is not of this kind or version");
    return Refuse("ds_map_read");
  }
  const int32_t mode = version == 401 ? DS_READ_V1 : version == 402 ? DS_READ_V2 : DS_READ_CURRENT;
  int32_t count = 0;
  ValueBatch batch;
  // The doubled count is checked in 64 bits against the bytes left before count * 2 is formed in
  // 32 bits for ReadN.
  if (!ReadI32(&s, &count) || !CheckCount(&s, int64_t(count) * 2, 4, "a negative count") ||
      !batch.ReadN(&s, mode, count * 2))
    return Refuse("ds_map_read");
  for (size_t i = 0; i + 1 < batch.values.size(); i += 2) Add(&batch.values[i], &batch.values[i + 1]);
  return true;
}
