// Vertex formats (see Renderer_VertexFormat.h).
#include "Renderer/Renderer_VertexFormat.h"

#include <memory>

#include "Renderer/Renderer_VertexBuilder.h"

namespace {

// Vertex formats are built one at a time and then found by id. Begin allocates the record in
// s_vf.building, Add appends elements while nextBit hands each its own bit, and End numbers the
// record, derives its input descriptions and moves it into one of 128 hash chains. Find looks
// there, behind a one-entry cache, and Delete takes records out again. Delete and FreeAll flush
// the vertex builder before they free a record.
constexpr int kVFChains = 128;

struct VFTypeInfo {
  int size;
  int components;
  int unit;
  uint32_t deviceFormat;
};
// Types 1..6; index 0 answers every other code.
constexpr VFTypeInfo kVFTypes[] = {
    {0, 0, 0, 0}, {4, 1, 4, 41}, {8, 2, 4, 16}, {12, 3, 4, 6}, {16, 4, 4, 2}, {4, 1, 4, 28}, {4, 1, 4, 30},
};

const VFTypeInfo& VFType(uint32_t type) { return kVFTypes[type <= eVertexType_UByte4 ? type : 0]; }

constexpr const char* kVFUsageNames[] = {
    "INVALID", "POSITION", "COLOR",      "NORMAL",    "TEXCOORD", "BLENDWEIGHT", "BLENDINDICES", "PSIZE",
    "TANGENT", "BINORMAL", "TESSFACTOR", "POSITIONT", "FOG",      "DEPTH",       "SAMPLE",
};

struct VFTable {
  // Held by unique_ptr, a record keeps its address while its chain grows or shrinks, so the cache
  // and pointers from Find stay good until that record is freed.
  std::vector<std::unique_ptr<VertexFormatRecord>> chains[kVFChains];
  VertexFormatRecord* cache = nullptr;
  std::unique_ptr<VertexFormatRecord> building;
  // Bit for the next element; 0 both when nothing is in progress and when all 32 bits are used up.
  uint32_t nextBit = 0;
  uint32_t counter = 0;  // formats finished since start-up
};
VFTable s_vf;

// The low seven bits pick the chain, so successive ids spread out; 0x1000005 and 0x1000085 both
// land in chain 5.
std::vector<std::unique_ptr<VertexFormatRecord>>& VFChain(int32_t id) { return s_vf.chains[uint32_t(id) & (kVFChains - 1)]; }

}  // namespace

int VertexFormat_ElementSize(uint32_t type) { return VFType(type).size; }
int VertexFormat_ElementComponents(uint32_t type) { return VFType(type).components; }
int VertexFormat_ElementAlignment(uint32_t type) { return VFType(type).unit; }
// type - 1 wraps round for 0, so one comparison rejects 0 and everything above 6. Those get 2, the
// code of four floats, not the 0 of table row 0.
uint32_t VertexFormat_DeviceFormat(uint32_t type) { return type - 1 < 6 ? VFType(type).deviceFormat : 2; }

const char* VertexFormat_UsageName(uint32_t usage) {
  return usage < std::size(kVFUsageNames) ? kVFUsageNames[usage] : nullptr;
}

VertexFormatRecord* VertexFormat_Find(int32_t id) {
  if (s_vf.cache && s_vf.cache->m_Id == id) return s_vf.cache;
  for (const auto& r : VFChain(id)) {
    if (r->m_Id == id) {
      s_vf.cache = r.get();
      return s_vf.cache;
    }
  }
  s_vf.cache = nullptr;
  return nullptr;
}

void VertexFormat_AddElement(VertexFormatRecord* record, uint32_t type, uint32_t usage, uint32_t bit) {
  // Float3, colour, Float2 get offsets 0, 12 and 16 and leave a stride of 24.
  const uint32_t offset = uint32_t(record->m_ByteSize);
  record->m_Elements.push_back({offset, type, usage, bit});
  record->m_FullMask |= bit;
  record->m_ByteSize = int32_t(offset) + VertexFormat_ElementSize(type);
  // Shifting by 32 or more is undefined, so such a usage stays out of the mask although its
  // element is kept.
  if (usage < 32) record->m_UsageMask |= 1u << usage;
}

bool VertexFormat_Equal(const VertexFormatRecord* a, const VertexFormatRecord* b) {
  if (!a || !b || a->m_Elements.size() != b->m_Elements.size()) return false;
  for (size_t i = 0; i < a->m_Elements.size(); ++i) {
    const VertexFormatElement& x = a->m_Elements[i];
    const VertexFormatElement& y = b->m_Elements[i];
    if (x.offset != y.offset || x.type != y.type || x.usage != y.usage || x.bit != y.bit) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Building.

bool VertexFormat_Begin() {
  if (s_vf.building) return false;
  s_vf.building = std::make_unique<VertexFormatRecord>();
  s_vf.nextBit = 1;
  return true;
}

bool VertexFormat_InProgress() { return s_vf.building != nullptr; }
bool VertexFormat_CanAdd() { return s_vf.building && s_vf.nextBit != 0; }

bool VertexFormat_Add(uint32_t type, uint32_t usage) {
  if (!VertexFormat_CanAdd()) return false;
  // Blend weights and indices are kept as texture coordinates.
  if (usage == eVertexUsage_BlendWeight || usage == eVertexUsage_BlendIndices) usage = eVertexUsage_TexCoord;
  VertexFormat_AddElement(s_vf.building.get(), type, usage, s_vf.nextBit);
  s_vf.nextBit <<= 1;  // 0 after the 32nd element
  return true;
}

int32_t VertexFormat_End() {
  if (!s_vf.building) return -1;
  VertexFormatRecord* record = s_vf.building.get();
  record->m_Id = int32_t(uint32_t(kVertexFormat_UserBit) | (s_vf.counter & 0xFFFFFF));
  ++s_vf.counter;
  VertexFormat_BuildElementDescs(record);
  // The move passes on ownership without moving the object, so record stays valid below, and
  // building becomes null, which lets Begin work again.
  VFChain(record->m_Id).push_back(std::move(s_vf.building));
  s_vf.nextBit = 0;
  return record->m_Id;
}

void VertexFormat_Delete(int32_t id) {
  // Queued vertices may be in this format.
  VertexBuilder_Flush();
  auto& chain = VFChain(id);
  for (auto it = chain.begin(); it != chain.end(); ++it) {
    if ((*it)->m_Id != id) continue;
    // Must come before the erase, or the next Find would read the id through a dangling pointer.
    if (s_vf.cache == it->get()) s_vf.cache = nullptr;
    VertexFormat_FreeElementDescs(it->get());
    chain.erase(it);
    return;
  }
}

// Still true after Delete, because the counter never goes down. With three formats finished,
// 0x1000002 passes and 0x1000003 does not.
bool VertexFormat_IdWasIssued(int32_t id) {
  return (uint32_t(id) & 0xFF000000u) == uint32_t(kVertexFormat_UserBit) && (uint32_t(id) & 0xFFFFFFu) < s_vf.counter;
}

// ---------------------------------------------------------------------------
// Input descriptions.

void VertexFormat_BuildElementDescs(VertexFormatRecord* record) {
  record->m_InputDescs.clear();
  uint32_t seen[std::size(kVFUsageNames)] = {};
  for (const VertexFormatElement& e : record->m_Elements) {
    // Counts per usage in element order: two texture coordinates get 0 and 1. Blend weights added
    // through VertexFormat_Add count in that same sequence, having been turned into texture
    // coordinates.
    const uint32_t index = e.usage < std::size(seen) ? seen[e.usage]++ : 0;
    record->m_InputDescs.push_back({e.usage, index, VertexFormat_DeviceFormat(e.type), 0, e.offset, 0, 0});
  }
}

void VertexFormat_FreeElementDescs(VertexFormatRecord* record) {
  record->m_InputDescs.clear();
  record->m_InputDescs.shrink_to_fit();
}

void VertexFormat_FreeAll() {
  VertexBuilder_Flush();
  for (auto& chain : s_vf.chains) chain.clear();
  s_vf.cache = nullptr;
  s_vf.building.reset();
  s_vf.nextBit = 0;
}
