// Script values: releases, copies of the managed kinds, strings, typed
// references, argument blocks and the runtime's memory entries.
#include "Code/Code_RValue.h"

#include <new>

#include "Code/Code_Array.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Operators.h"
#include "Code/Code_RuntimeServices.h"
#include "Code/Code_TextCursor.h"
#include "MemoryManager/MemoryManager.h"

namespace {
// Creates and releases what script values point at, while the inline helpers of the header deal
// with plain payloads. A string is two memory blocks, the text and a record that counts its users;
// constant text has only the record. Arrays are merely counted here and objects are only reported
// to the collector, so releasing a value frees neither of them. Setters build the new content
// before they release the old. Argument blocks are filled by ScriptArgs_Init and must go back
// through ScriptArgs_Release, which drops the references their copies took.
constexpr const char* kCodeMainTag = "Files/Code/Code_Main";
constexpr const char* kVMExecTag = "Files/Code/VM_Exec";
}  // namespace

bool g_ArrayTracking = true;
int64_t g_ArrayOwner = 0;

// ---------------------------------------------------------------------------
// String records.

namespace {

// Takes the text pointer as it is, without copying. When the record cannot be allocated the result
// is null and the text still belongs to the caller, which is why the creators below free their
// copy in that case.
RefString* NewRecord(const char* text, int32_t size) {
  void* block = MemoryManager_Alloc(sizeof(RefString), kVMExecTag, 13770, true);
  if (!block) return nullptr;
  auto* record = new (block) RefString;
  record->m_thing = text;
  record->m_refCount.store(1, std::memory_order_relaxed);
  record->m_size = size;
  return record;
}

}  // namespace

RefString* RefString::CreateCopy(const char* text) {
  if (!text) return NewRecord(nullptr, 0);
  const size_t length = std::strlen(text);
  // The top bit of m_size marks constant text, so an owned length has to fit in the lower 31 bits.
  // A longer text gives a record with null text and length 0 instead of a cut one.
  if (length > 0x7fffffffu - 1) return NewRecord(nullptr, 0);
  auto* copy = static_cast<char*>(MemoryManager_Alloc(length + 1, kVMExecTag, 13770, false));
  if (!copy) return NewRecord(nullptr, 0);
  std::memcpy(copy, text, length + 1);
  RefString* record = NewRecord(copy, static_cast<int32_t>(length));
  if (!record) MemoryManager_Free(copy);
  return record;
}

RefString* RefString::CreateSized(int32_t n) {
  if (n < 0) n = 0;
  // The size is widened before 1 is added, so the largest int32_t does not overflow.
  auto* text = static_cast<char*>(Mem_Alloc(static_cast<size_t>(n) + 1));
  if (!text) return NewRecord(nullptr, 0);
  // Only the terminator is written; the n bytes before it stay undefined until the caller fills
  // them.
  text[n] = '\0';
  RefString* record = NewRecord(text, n);
  if (!record) MemoryManager_Free(text);
  return record;
}

RefString* RefString::Adopt(char* block, int32_t n) {
  if (!block || n < 0) return nullptr;
  return NewRecord(block, n);
}

RefString* RefString::CreateConstant(const char* text) {
  if (!text) return NewRecord(nullptr, 0);
  const size_t length = std::strlen(text) & 0x7fffffffu;
  // Setting the top bit makes m_size negative: "abc" is stored as 0x80000003, which IsConstant
  // sees as negative and Length reads back as 3. DecRef then frees the record but leaves the text
  // alone.
  return NewRecord(text, static_cast<int32_t>(length | 0x80000000u));
}

void RefString::DecRef(RefString* record) {
  // The thread that takes the count to zero is the only one that sees 1 here.
  if (record->m_refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  // Both calls come before the memory is given back. The next allocation may reuse this address,
  // and a remembered pointer would then match a different string.
  TextCursor_Forget(record);
  RValue_ForgetGrownText(record);
  if (!record->IsConstant() && record->m_thing) MemoryManager_Free(const_cast<char*>(record->m_thing));
  // The record was built by placement new in a memory manager block, so it is destroyed by hand
  // and its block returned there; delete would be the wrong counterpart.
  record->~RefString();
  MemoryManager_Free(record);
}

RefString* RValue_InitConstString(RValue* v, const char* text) {
  RefString* record = RefString::CreateConstant(text);
  v->pRefString = record;
  v->kind = VALUE_STRING;
  return record;
}

void RValue_InitString(RValue* v, const char* text) {
  v->pRefString = RefString::CreateCopy(text);
  v->kind = VALUE_STRING;
}

void RValue_SetString(RValue* v, const char* text) {
  // Made before the release: text may live in the record being released.
  RefString* record = RefString::CreateCopy(text);
  RValue_FreeChecked(v);
  v->pRefString = record;
  v->kind = VALUE_STRING;
}

void RValue_SetStringFromRecord(RValue* v, RefString* record) {
  if (record) record->IncRef();  // first: the value may already refer to it
  RValue_FreeChecked(v);
  v->pRefString = record;
  v->kind = VALUE_STRING;
}

// ---------------------------------------------------------------------------
// Arrays and objects.

void RValue_CopyRefPartSlow(RValue* dst, const RValue* src) {
  // Writes only the payload; kind and flags are set by the caller.
  switch (RValue_GetKind(src)) {
    case VALUE_ARRAY: {
      RefArray* array = src->pRefArray;
      dst->pRefArray = array;
      if (!array) return;
      if (g_ArrayTracking) {
        ++array->m_refCount;
        // Token 0 means the array has no owner yet, so the first copy or release made under
        // tracking stamps it with the current one.
        if (array->m_ownerToken == 0) array->m_ownerToken = g_ArrayOwner;
      }
      GC_WriteBarrier(GC_TopContainer(), array->m_pOwnerObject);
      return;
    }
    case VALUE_OBJECT:
    // The inline copies never come here with an accessor, because bit 11 is not set in
    // MASK_KIND_RVALUE; only a direct call does.
    case VALUE_ACCESSOR:
      dst->pObj = src->pObj;
      if (src->pObj) GC_WriteBarrier(GC_TopContainer(), src->pObj);
      return;
    default:
      dst->v64 = src->v64;
      return;
  }
}

// Reaching zero frees nothing, since the array belongs to the collector. The value keeps its
// pointer, so releasing it twice would count down twice; overwrite or drop it afterwards.
void RValue_ReleaseArray(RValue* v) {
  RefArray* array = v->pRefArray;
  if (!g_ArrayTracking || !array) return;
  --array->m_refCount;
  if (array->m_ownerToken == 0) array->m_ownerToken = g_ArrayOwner;
}

void RValue_DestroyOwnedPtr(RValue* v) {
  delete static_cast<IOwnedPtrObject*>(v->ptr);
  // RValue_Free tests the pointer, so clearing it turns a second release into a no-op.
  v->ptr = nullptr;
}

// ---------------------------------------------------------------------------
// Kind names.

const char* RValue_KindNameOf(uint32_t kind) {
  switch (kind & KIND_MASK) {
    case VALUE_REAL: return "number";
    case VALUE_STRING: return "string";
    case VALUE_ARRAY: return "array";
    case VALUE_PTR: return "ptr";
    case VALUE_VEC3: return "vec3";
    case VALUE_UNDEFINED: return "undefined";
    case VALUE_OBJECT: return "struct";
    case VALUE_INT32: return "int32";
    case VALUE_VEC4: return "vec4";
    case VALUE_VEC44: return "vec44";
    case VALUE_INT64: return "int64";
    case VALUE_ACCESSOR: return "accessor";
    case VALUE_NULL: return "null";
    case VALUE_BOOL: return "bool";
    case VALUE_ITERATOR: return "iterator";
    case VALUE_REF: return "ref";
    default: return "unknown";
  }
}

const char* RValue_KindName(const RValue* v) {
  // A method is an object value like any struct; only the kind of the object itself tells them
  // apart, so this needs the value and not just its kind number.
  if (RValue_GetKind(v) == VALUE_OBJECT && v->pObj && v->pObj->m_kind == OBJECT_KIND_SCRIPTREF) return "method";
  return RValue_KindNameOf(v->kind);
}

// ---------------------------------------------------------------------------
// Typed references.

const RefTypeEntry g_RefTypes[kRefTypeCount] = {
    {"instance", 0x4000001},
    {"ds_list", 0x2000001},
    {"ds_map", 0x2000002},
    {"ds_grid", 0x2000004},
    {"ds_queue", 0x2000008},
    {"ds_stack", 0x2000010},
    {"ds_priority", 0x2000020},
    {"object", 0x1000000},
    {"sprite", 0x1000001},
    {"sound", 0x1000002},
    {"room", 0x1000003},
    {"background", 0x1000004},
    {"path", 0x1000005},
    {"script", 0x1000006},
    {"font", 0x1000007},
    {"timeline", 0x1000008},
    {"tiles", 0x1000009},
    {"shader", 0x100000a},
    {"sequence", 0x100000b},
    {"animcurve", 0x100000c},
    {"particle system resource", 0x100000d},
    {"dbgref", 0x4000002},
    {"particle system instance", 0x4000004},
    {"particle emitter", 0x4000008},
    {"particle type", 0x4000010},
    {"buffer", 0x8000001},
    {"vertex buffer", 0x8000002},
    {"vertex format", 0x8000003},
    {"surface", 0x8000004},
    {"time source", 0x8000005},
};

int32_t RefType_FromName(const char* name) {
  if (!name) return -1;
  for (const RefTypeEntry& entry : g_RefTypes) {
    if (std::strcmp(entry.m_name, name) == 0) return entry.m_code;
  }
  return -1;
}

const char* RefType_GetName(int32_t code) {
  for (const RefTypeEntry& entry : g_RefTypes) {
    if (entry.m_code == code) return entry.m_name;
  }
  return "unknown";
}

void RValue_SetAssetRef(RValue* v, uint32_t packed) {
  const uint32_t type = packed >> 24;
  // For example 0x01000005 has type 1 and becomes code 0x1000001 (sprite) with index 5, while
  // 0x0e000007 has type 14 and becomes an instance reference with index 7.
  const int32_t code = type == kPackedRefInstanceType ? REFTYPE_INSTANCE
                                                      : static_cast<int32_t>(REFTYPE_ASSET_BASE | type);
  RValue_InitRef(v, code, static_cast<int32_t>(packed & 0xffffff));
}

RValue* RValue_MakeMethod(RValue* v, CompiledScriptFunction function, TGObjectBase* self) {
  RValue_InitMethod(v, function, self);
  return v;
}

// ---------------------------------------------------------------------------
// Argument blocks.

void ScriptArgs_Init(ScriptArgs* block, int32_t count, int32_t minimum, RValue* const* values) {
  if (count < 0) count = 0;
  const int32_t n = count > minimum ? count : minimum;
  // Values() computes its offset from m_count, so the count has to be set before the slots are
  // reached and must not change until the release.
  block->m_count = n;
  block->m_pBlock = nullptr;
  if (n <= 0) {
    block->m_count = 0;
    return;
  }
  // With 8-byte pointers, three slots take 3 * 8 + 3 * 16 = 72 bytes: pointers in bytes 0 to 23,
  // values from byte 24.
  block->m_pBlock = Mem_Alloc((sizeof(RValue*) + sizeof(RValue)) * static_cast<size_t>(n));
  if (!block->m_pBlock) {
    block->m_count = 0;
    return;
  }
  RValue** pointers = block->Pointers();
  RValue* slots = block->Values();
  for (int32_t i = 0; i < n; ++i) {
    pointers[i] = &slots[i];
    // The memory is not cleared and RValue_InitUndefined leaves the flags alone, so they are
    // zeroed here.
    slots[i].flags = 0;
    // With count 1 and minimum 3, slot 0 is a copy and slots 1 and 2 are undefined. A null array
    // or a null entry also gives undefined.
    if (i < count && values && values[i]) {
      RValue_InitCopy(&slots[i], values[i]);
    } else {
      RValue_InitUndefined(&slots[i]);
    }
  }
}

void ScriptArgs_Release(ScriptArgs* block) {
  if (block->m_pBlock) {
    RValue* slots = block->Values();
    for (int32_t i = 0; i < block->m_count; ++i) {
      // Releasing managed kinds is enough: RValue_InitCopy strips the ownership flag from ptr
      // values, so a copied slot never owns an object.
      RValue_FreeChecked(&slots[i]);
      RValue_InitUndefined(&slots[i]);
      slots[i].flags = 0;
    }
    Mem_Release(block->m_pBlock);
  }
  // With the block null and the count 0, releasing again does nothing.
  block->m_pBlock = nullptr;
  block->m_count = 0;
}

// ---------------------------------------------------------------------------
// Memory entries.

void* Mem_Alloc(size_t size) { return MemoryManager_Alloc(size, kCodeMainTag, __LINE__, false); }
void* Mem_Realloc(void* block, size_t size) { return MemoryManager_Realloc(block, size, kCodeMainTag, __LINE__); }
void Mem_Release(void* block) { MemoryManager_Free(block); }
