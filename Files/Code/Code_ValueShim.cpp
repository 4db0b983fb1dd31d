// Stand-ins for the value model's basic operations; see Code_ValueShim.h.
#include "Code/Code_ValueShim.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "MemoryManager/MemoryManager.h"

// Drops one reference: a count of 2 becomes 1 and the record stays, while a count of 1 becomes 0
// and the record goes. Constant text is not freed with its record.
void RefString::DecRef(RefString* record) {
  if (!record) return;
  if (--record->m_refCount > 0) return;
  if (!record->IsConstant()) MemoryManager_Free(const_cast<char*>(record->m_thing));
  MemoryManager_Free(record);
}

void RValue_Free(RValue* v) {
  if (RValue_GetKind(v) == VALUE_STRING && v->pRefString) {
    RefString::DecRef(v->pRefString);
    // Clearing the pointer makes a second call do nothing. The kind remains a string, so a caller
    // reusing the value sets a new one.
    v->pRefString = nullptr;
  }
}

// Copies only the payload; kind and flags are left to the caller. What dst held is not released
// here, which is why RValue_Assign does that first.
void RValue_CopyRefPart(RValue* dst, const RValue* src) {
  dst->v64 = src->v64;
  if (RValue_GetKind(src) == VALUE_STRING && src->pRefString) ++src->pRefString->m_refCount;
}

void RValue_Assign(RValue* dst, const RValue* src) {
  if (dst == src) return;
  // Everything after the release reads this local copy and not src. When both values share a
  // record with two references, the count goes from 2 to 1 and back to 2.
  RValue copy = *src;
  if (RValue_IsManagedKind(dst->kind)) RValue_Free(dst);
  dst->kind = copy.kind;
  dst->flags = copy.flags;
  if (RValue_IsManagedKind(copy.kind)) RValue_CopyRefPart(dst, &copy);
  else dst->v64 = copy.v64;
}

// v must already be initialised, since its old content is released first. For the same reason text
// must not belong to a record whose last reference v holds.
void RValue_SetString(RValue* v, const char* text) {
  RValue_Free(v);
  auto* record = static_cast<RefString*>(MemoryManager_Alloc(sizeof(RefString), __FILE__, __LINE__, true));
  record->m_refCount = 1;
  // A null text sets neither m_thing nor m_size. For "abc" the length is 3, four bytes are copied
  // with the NUL, and m_size is 3.
  if (text) {
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(MemoryManager_Alloc(length + 1, __FILE__, __LINE__, false));
    std::memcpy(copy, text, length + 1);
    record->m_thing = copy;
    record->m_size = int32_t(length);
  }
  v->pRefString = record;
  v->kind = VALUE_STRING;
}

// The text still belongs to the record, so the pointer lasts no longer than the record does.
const char* RValue_GetCString(const RValue* v) {
  if (RValue_GetKind(v) != VALUE_STRING || !v->pRefString) return "";
  return v->pRefString->m_thing;
}

const char* RValue_KindName(const RValue* v) {
  switch (RValue_GetKind(v)) {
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

namespace {
struct RefTypeRow { const char* name; int32_t code; };
// A code is the upper 32 bits of a VALUE_REF payload and the lower 32 are the number shown after
// the name: 0x0100000100000005 gives "sprite" and 5.
const RefTypeRow kRefTypes[] = {
    {"instance", 0x4000001}, {"ds_list", 0x2000001}, {"ds_map", 0x2000002}, {"ds_grid", 0x2000004},
    {"ds_queue", 0x2000008}, {"ds_stack", 0x2000010}, {"ds_priority", 0x2000020}, {"object", 0x1000000},
    {"sprite", 0x1000001}, {"sound", 0x1000002}, {"room", 0x1000003}, {"background", 0x1000004},
    {"path", 0x1000005}, {"script", 0x1000006}, {"font", 0x1000007}, {"timeline", 0x1000008},
    {"tiles", 0x1000009}, {"shader", 0x100000a}, {"sequence", 0x100000b}, {"animcurve", 0x100000c},
    {"particle system resource", 0x100000d}, {"dbgref", 0x4000002}, {"particle system instance", 0x4000004},
    {"particle emitter", 0x4000008}, {"particle type", 0x4000010}, {"buffer", 0x8000001},
    {"vertex buffer", 0x8000002}, {"vertex format", 0x8000003}, {"surface", 0x8000004},
    {"time source", 0x8000005},
};

// Holds the blocks handed out by Nursery_Alloc and frees them when this static object is
// destroyed, so the memory manager must still work then.
struct NurseryBlocks {
  std::vector<void*> blocks;
  ~NurseryBlocks() {
    for (void* p : blocks) MemoryManager_Free(p);
  }
};
NurseryBlocks g_nursery;
}  // namespace

const char* RefType_GetName(int32_t code) {
  for (const RefTypeRow& row : kRefTypes)
    if (row.code == code) return row.name;
  return "unknown";
}

void* Nursery_Alloc(size_t n) {
  // A request for 0 bytes is raised to 1, so the allocator is not asked for an empty block.
  void* p = MemoryManager_Alloc(n ? n : 1, __FILE__, __LINE__, true);
  g_nursery.blocks.push_back(p);
  return p;
}
