// The script value: every variable, argument, container entry and saved value.
//
// A value is 16 bytes: an 8-byte payload, a flags word that travels with the
// value, and a kind word whose low 24 bits hold the kind. Strings are shared,
// reference-counted records; arrays and objects belong to the garbage
// collector, so copies of them only count references (arrays) and register
// the new reference with the collector's write barrier.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

struct RefString;
struct RefArray;
class TGObjectBase;
class CInstance;

enum RValueKind : uint32_t {
  VALUE_REAL = 0,
  VALUE_STRING = 1,
  VALUE_ARRAY = 2,
  VALUE_PTR = 3,
  VALUE_VEC3 = 4,
  VALUE_UNDEFINED = 5,
  VALUE_OBJECT = 6,
  VALUE_INT32 = 7,
  VALUE_VEC4 = 8,
  VALUE_VEC44 = 9,
  VALUE_INT64 = 10,
  VALUE_ACCESSOR = 11,
  VALUE_NULL = 12,
  VALUE_BOOL = 13,
  VALUE_ITERATOR = 14,
  VALUE_REF = 15,
  VALUE_UNSET = 0x00ffffff,
};

constexpr uint32_t KIND_MASK = 0x00ffffff;
// Bit 3 of the flags on a ptr value: the value owns the pointed object.
constexpr int32_t RVALUE_FLAG_OWNS_PTR = 0x8;
// Managed kinds (string, array, object): bit (kind mod 32) of this mask.
constexpr uint32_t MASK_KIND_RVALUE = 0x46;
// The array-index argument that means "the whole value, no element".
constexpr int32_t ARRAY_INDEX_NO_INDEX = INT32_MIN;

struct RValue {
  union {
    double val;
    int32_t v32;
    int64_t v64;
    void* ptr;
    RefString* pRefString;
    RefArray* pRefArray;
    TGObjectBase* pObj;
  };
  int32_t flags;
  uint32_t kind;
};
static_assert(sizeof(RValue) == 16, "RValue is 16 bytes");

inline uint32_t RValue_GetKind(const RValue* v) { return v->kind & KIND_MASK; }
inline bool RValue_IsManagedKind(uint32_t kind) { return ((MASK_KIND_RVALUE >> (kind & 31)) & 1) != 0; }

// Reference-counted string record. A negative length marks constant text the
// record does not own. The count is atomic: values are copied on the main
// thread, but any thread may drop the last reference, and exactly the thread
// that takes the count to zero frees the record.
struct RefString {
  const char* m_thing;
  std::atomic<int32_t> m_refCount;
  int32_t m_size;

  static void DecRef(RefString* record);
  void IncRef() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
  bool IsConstant() const { return m_size < 0; }
  int32_t Length() const { return m_size & 0x7fffffff; }
  const char* Text() const { return m_thing; }
  int32_t RefCount() const { return m_refCount.load(std::memory_order_relaxed); }

  // A new record owning a copy of `text` (null text: null text, length 0),
  // with one reference.
  static RefString* CreateCopy(const char* text);
  // A new record owning an uncleared block of n + 1 bytes (the text is the
  // caller's to fill), with one reference.
  static RefString* CreateSized(int32_t n);
  // A new record pointing at constant text it never frees, with one reference.
  static RefString* CreateConstant(const char* text);
  // A new record that takes over `block` (a memory-manager block whose byte
  // n is a NUL; freed with the record) as text of n bytes, with one
  // reference: text that arrived in a block of its own becomes a string
  // without a copy. Null when the record cannot be made (the block stays
  // the caller's).
  static RefString* Adopt(char* block, int32_t n);
};
static_assert(sizeof(RefString) == 16, "RefString is pointer, count, length");
static_assert(std::atomic<int32_t>::is_always_lock_free, "string counts must be lock-free");

// ---------------------------------------------------------------------------
// Globals shared with arrays (the owner token rules are in Code_Array.h).

// Array tracking: arrays keep reference counts and owner tokens and are copied
// on write only while this is on (the default).
extern bool g_ArrayTracking;
// The current array owner token (0 at start).
extern int64_t g_ArrayOwner;

// ---------------------------------------------------------------------------
// The managed half of a copy, out of line for arrays and objects (they run
// the collector's write barrier).
void RValue_CopyRefPartSlow(RValue* dst, const RValue* src);
// Releases an array value's reference (tracking on) and stamps an ownerless
// record with the current owner token.
void RValue_ReleaseArray(RValue* v);
// Destroys the object of an owning ptr value.
void RValue_DestroyOwnedPtr(RValue* v);

// Copies the managed part of src's payload into dst's payload: a string adds
// a reference to its record; an array adds a reference (tracking on) and runs
// the write barrier against the current container; an object runs the write
// barrier. Kind and flags are the caller's.
inline void RValue_CopyRefPart(RValue* dst, const RValue* src) {
  if (RValue_GetKind(src) == VALUE_STRING) {
    RefString* record = src->pRefString;
    dst->pRefString = record;
    if (record) record->IncRef();
    return;
  }
  RValue_CopyRefPartSlow(dst, src);
}

// Releases what a managed value holds: a string reference, an array
// reference (never the array itself). Objects belong to the collector.
inline void RValue_FreeManaged(RValue* v) {
  const uint32_t kind = RValue_GetKind(v);
  if (kind == VALUE_STRING) {
    if (v->pRefString) RefString::DecRef(v->pRefString);
    v->pRefString = nullptr;
  } else if (kind == VALUE_ARRAY) {
    RValue_ReleaseArray(v);
  }
}

// Releases what the value owns: managed kinds as above, and the object of a
// ptr value that owns it (flags bit 3). The kind is left as it was.
inline void RValue_Free(RValue* v) {
  const uint32_t kind = RValue_GetKind(v);
  if (RValue_IsManagedKind(kind)) {
    RValue_FreeManaged(v);
  } else if (kind == VALUE_PTR && (v->flags & RVALUE_FLAG_OWNS_PTR) && v->ptr) {
    RValue_DestroyOwnedPtr(v);
  }
}

// The destructor of compiled scripts' temporaries and locals: managed kinds only.
inline void RValue_FreeChecked(RValue* v) {
  if (RValue_IsManagedKind(v->kind)) RValue_FreeManaged(v);
}

// Flags a copy takes: a ptr value's ownership stays with the original, so
// that two values never both destroy one object.
inline int32_t RValue_CopiedFlags(uint32_t kind, int32_t flags) {
  return (kind & KIND_MASK) == VALUE_PTR ? (flags & ~RVALUE_FLAG_OWNS_PTR) : flags;
}

// Copy construction into a fresh destination (no release of its old bytes).
inline void RValue_InitCopy(RValue* dst, const RValue* src) {
  const RValue s = *src;
  dst->kind = s.kind;
  dst->flags = RValue_CopiedFlags(s.kind, s.flags);
  if (RValue_IsManagedKind(s.kind)) {
    RValue_CopyRefPart(dst, &s);
  } else {
    dst->v64 = s.v64;
  }
}

// Assignment: nothing when dst is src; otherwise src is read first, dst's
// managed content released, then dst takes src's kind, flags and payload
// (with a reference for managed kinds).
inline void RValue_Assign(RValue* dst, const RValue* src) {
  if (dst == src) return;
  const RValue s = *src;
  if (RValue_IsManagedKind(dst->kind)) RValue_FreeManaged(dst);
  dst->kind = s.kind;
  dst->flags = RValue_CopiedFlags(s.kind, s.flags);
  if (RValue_IsManagedKind(s.kind)) {
    RValue_CopyRefPart(dst, &s);
  } else {
    dst->v64 = s.v64;
  }
}

// Assignment of a compiled script's literal value (a constant string value).
inline void RValue_AssignStatic(RValue* dst, const RValue* literal) { RValue_Assign(dst, literal); }

// ---------------------------------------------------------------------------
// Initialisers (no release of the old content) and setters (release first).
// None of them touches the flags word.

inline void RValue_InitUnset(RValue* v) {
  v->v64 = 0;
  v->kind = VALUE_UNSET;
}
inline void RValue_InitUndefined(RValue* v) {
  v->v64 = 0;
  v->kind = VALUE_UNDEFINED;
}
inline void RValue_InitReal(RValue* v, double x) {
  v->val = x;
  v->kind = VALUE_REAL;
}
inline void RValue_InitRealFromInt(RValue* v, int64_t n) { RValue_InitReal(v, static_cast<double>(n)); }
inline void RValue_InitBool(RValue* v, bool b) {
  v->val = b ? 1.0 : 0.0;
  v->kind = VALUE_BOOL;
}
inline void RValue_InitObject(RValue* v, TGObjectBase* obj) {
  v->pObj = obj;
  v->kind = VALUE_OBJECT;
}

inline void RValue_SetReal(RValue* v, double x) {
  RValue_FreeChecked(v);
  RValue_InitReal(v, x);
}
inline void RValue_SetRealFromInt(RValue* v, int64_t n) {
  RValue_FreeChecked(v);
  RValue_InitRealFromInt(v, n);
}
inline void RValue_SetBool(RValue* v, bool b) {
  RValue_FreeChecked(v);
  RValue_InitBool(v, b);
}

// The object of an object value, else null.
inline TGObjectBase* RValue_GetObject(const RValue* v) {
  return RValue_GetKind(v) == VALUE_OBJECT ? v->pObj : nullptr;
}

// The text of a string value's record (null when the record has no text);
// "" for any other kind or a missing record.
inline const char* RValue_GetCString(const RValue* v) {
  if (RValue_GetKind(v) == VALUE_STRING && v->pRefString) return v->pRefString->m_thing;
  return "";
}

// The number of a number value directly; any other kind converts.
double RValue_ToReal(const RValue* v);
inline double RValue_ToRealFast(const RValue* v) {
  return RValue_GetKind(v) == VALUE_REAL ? v->val : RValue_ToReal(v);
}

// The kind's name for messages and the type built-ins: "number", "string",
// ..., "method" for a method object and "struct" for any other object,
// "unknown" for unset and every unnamed kind number.
const char* RValue_KindName(const RValue* v);
const char* RValue_KindNameOf(uint32_t kind);

// ---------------------------------------------------------------------------
// Strings.

// A constant string value over literal text (never copied, never freed);
// returns the record.
RefString* RValue_InitConstString(RValue* v, const char* text);
// A new string value with a private copy of text (null text: a record with a
// null text and length 0). Init does not release the old content; Set does.
void RValue_InitString(RValue* v, const char* text);
void RValue_SetString(RValue* v, const char* text);
// Releases the old content and refers to a stored record, which gains one
// reference (null record: a string value without a record).
void RValue_SetStringFromRecord(RValue* v, RefString* record);

// ---------------------------------------------------------------------------
// Typed references: (type code << 32) | index in the payload of a ref value.

struct RefTypeEntry {
  const char* m_name;
  int32_t m_code;
};
constexpr int kRefTypeCount = 30;
extern const RefTypeEntry g_RefTypes[kRefTypeCount];

constexpr int32_t REFTYPE_INSTANCE = 0x4000001;
constexpr int32_t REFTYPE_ASSET_BASE = 0x1000000;
constexpr int32_t REFTYPE_SCRIPT = 0x1000006;
// Asset type byte of a packed reference that stands for an instance.
constexpr uint32_t kPackedRefInstanceType = 14;

// The code of the first row named exactly `name`, else -1.
int32_t RefType_FromName(const char* name);
// The name of the first row with `code`, else "unknown".
const char* RefType_GetName(int32_t code);

inline void RValue_InitRef(RValue* v, int32_t code, int32_t index) {
  v->v64 = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(code)) << 32) |
                                static_cast<uint32_t>(index));
  v->kind = VALUE_REF;
}
inline int32_t RValue_RefType(const RValue* v) { return static_cast<int32_t>(static_cast<uint64_t>(v->v64) >> 32); }
inline int32_t RValue_RefIndex(const RValue* v) { return static_cast<int32_t>(static_cast<uint32_t>(v->v64)); }

// A compiled script's packed reference (asset type in the top byte, index in
// the low 24 bits) as a ref value; the old content is not released.
void RValue_SetAssetRef(RValue* v, uint32_t packed);

// ---------------------------------------------------------------------------
// Methods and objects reached from compiled code.

// The compiled script calling form.
using CompiledScriptFunction = RValue* (*)(CInstance* self, CInstance* other, RValue* result, int32_t argc,
                                           RValue** args);
// A method value for a compiled function bound to self; returns v.
RValue* RValue_MakeMethod(RValue* v, CompiledScriptFunction function, TGObjectBase* self);

// ---------------------------------------------------------------------------
// Owned objects of ptr values: a ptr value with flags bit 3 destroys its
// object through this interface's virtual destructor when it is freed.
class IOwnedPtrObject {
 public:
  virtual ~IOwnedPtrObject() = default;
};

// ---------------------------------------------------------------------------
// Script argument blocks: count pointers followed by count values, in one
// memory block; pointer i points at value i.
struct ScriptArgs {
  int32_t m_count;
  void* m_pBlock;

  RValue** Pointers() const { return static_cast<RValue**>(m_pBlock); }
  RValue* Values() const {
    return reinterpret_cast<RValue*>(static_cast<char*>(m_pBlock) + sizeof(RValue*) * static_cast<size_t>(m_count));
  }
};

// Fills a block with max(count, minimum) slots: copies (with references) of
// *values[0 .. count-1], then undefined values.
void ScriptArgs_Init(ScriptArgs* block, int32_t count, int32_t minimum, RValue* const* values);
// Releases every slot (left undefined) and frees the memory.
void ScriptArgs_Release(ScriptArgs* block);

// ---------------------------------------------------------------------------
// Memory entries for compiled scripts, text buffers and extension libraries.
void* Mem_Alloc(size_t size);  // not cleared
void* Mem_Realloc(void* block, size_t size);
void Mem_Release(void* block);
