// The bookkeeping shared by the graphics back ends (see GPU_Objects.h).
#include "GPU/GPU_Objects.h"

#include <algorithm>

GPUVertexLayout::GPUVertexLayout(const GPUVertexLayoutDesc& desc)
    : elements(desc.elements, desc.elements + desc.count), stride(desc.stride) {
  // The furthest end counts, not the last element's: 12 bytes at offset 0 and 4 bytes at 12 give
  // 16, in whatever order they are listed.
  for (const GPUVertexElement& e : elements) extent = std::max(extent, e.offset + GPU_ElementSize(e.type));
}

uint64_t GPUVertexLayout::ReadEnd(uint32_t offset, uint32_t first, uint32_t count) const {
  // Widened to 64 bits before multiplying, so a large draw cannot wrap round. Offset 8, first 2,
  // count 3, stride 16 and extent 12 give 8 + 4 * 16 + 12 = 84.
  return uint64_t{offset} + (uint64_t{first} + count - 1) * static_cast<uint64_t>(stride) +
         static_cast<uint64_t>(extent);
}

bool GPUTargetSet::Uses(GPUTextureId texture) const {
  bool bound = depthOwner == texture;
  for (int i = 0; i < count; ++i) bound = bound || colour[i] == texture;
  return bound;
}

int GPUHandedNames::UniformLocation(const char* name) const {
  if (!name || !*name) return -1;
  return uniforms.try_emplace(name, static_cast<int>(uniforms.size())).first->second;
}

int GPUHandedNames::SamplerStage(const char* name) const {
  if (!name || !*name) return -1;
  if (const auto found = samplers.find(name); found != samplers.end()) return found->second;
  // A full table still answers for names it holds; a new name is not stored.
  if (static_cast<int>(samplers.size()) >= GPU_MAX_STAGES) return -1;
  return samplers.emplace(name, static_cast<int>(samplers.size())).first->second;
}

GPUCaps GPU_SoftwareCaps(const char* name) {
  GPUCaps caps;
  caps.name = name;
  caps.adapter = name;
  caps.maxTextureSize = GPU_MAX_TEXTURE_SIZE;
  caps.sampleCountMask = 0x2 | 0x4 | 0x8 | 0x10;
  return caps;
}
