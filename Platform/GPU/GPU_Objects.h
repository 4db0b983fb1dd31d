// The bookkeeping every graphics back end keeps alike: the tables of live
// objects with the ids they were handed, the draw counters behind GetStats,
// vertex layouts, render target lists and the uniform names a device without
// shader reflection hands out.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "GPU/GPU.h"

// Live objects of one kind by id. Ids count up from 1 and are never reused;
// after a wrap-around, ids still alive and 0 are skipped. Clear forgets the
// objects but not the count, so ids stay unique over the device's life.
template <class T>
class GPUObjectTable {
 public:
  using Map = std::unordered_map<uint32_t, T>;

  uint32_t Add(T object) {
    do {
      ++m_lastId;
    } while (m_lastId == 0 || m_live.count(m_lastId) != 0);
    m_live.emplace(m_lastId, std::move(object));
    return m_lastId;
  }
  T* Find(uint32_t id) {
    const auto it = m_live.find(id);
    return it == m_live.end() ? nullptr : &it->second;
  }
  const T* Find(uint32_t id) const {
    const auto it = m_live.find(id);
    return it == m_live.end() ? nullptr : &it->second;
  }
  bool Has(uint32_t id) const { return m_live.count(id) != 0; }
  bool Remove(uint32_t id) { return m_live.erase(id) != 0; }
  void Clear() { m_live.clear(); }
  int Size() const { return static_cast<int>(m_live.size()); }
  typename Map::iterator begin() { return m_live.begin(); }
  typename Map::iterator end() { return m_live.end(); }

 private:
  uint32_t m_lastId = 0;
  Map m_live;
};

// What a device has drawn since Init.
struct GPUDrawCounts {
  uint64_t draws = 0, vertices = 0, clears = 0, presents = 0;

  template <class Textures, class Buffers, class Shaders, class Layouts>
  GPUStats Stats(const Textures& textures, const Buffers& buffers, const Shaders& shaders,
                 const Layouts& layouts) const {
    GPUStats s;
    s.textures = textures.Size();
    s.buffers = buffers.Size();
    s.shaders = shaders.Size();
    s.layouts = layouts.Size();
    s.draws = draws;
    s.verticesDrawn = vertices;
    s.clears = clears;
    s.presents = presents;
    return s;
  }
};

// A vertex layout as the devices keep it.
struct GPUVertexLayout {
  std::vector<GPUVertexElement> elements;
  int stride = 0;
  int extent = 0;  // end of the last byte an element reads

  GPUVertexLayout() = default;
  explicit GPUVertexLayout(const GPUVertexLayoutDesc& desc);
  // One past the last byte a draw of vertices [first, first + count) reads,
  // `offset` bytes into the buffer (count at least 1).
  uint64_t ReadEnd(uint32_t offset, uint32_t first, uint32_t count) const;
};

// The render targets bound: colour targets and the texture whose depth buffer
// is used.
struct GPUTargetSet {
  GPUTextureId colour[GPU_MAX_RENDER_TARGETS];
  int count = 0;            // 0 with no depth owner: the back buffer
  GPUTextureId depthOwner;  // 0: none (the back buffer's own when count is 0)
  bool IsBackBuffer() const { return count == 0 && !depthOwner; }
  bool Uses(GPUTextureId texture) const;
};

// Checks the arguments of SetRenderTargets against the live textures (`find`
// gives a texture's description, null for unknown ids): every colour target
// must have been made as a render target, the depth owner with a depth buffer.
// `wanted` receives the list as asked, up to the first fault.
template <class FindDesc>
bool GPU_GatherTargets(const GPUTextureId* colour, int count, GPUTextureId depthOwner, FindDesc find,
                       GPUTargetSet* wanted) {
  *wanted = GPUTargetSet{};
  if (count < 0 || count > GPU_MAX_RENDER_TARGETS || (count > 0 && !colour)) return false;
  for (int i = 0; i < count; ++i) {
    if (!colour[i]) continue;
    const GPUTextureDesc* desc = find(colour[i].id);
    wanted->colour[i] = colour[i];
    wanted->count = i + 1;
    if (!desc || !desc->renderTarget) return false;
  }
  if (depthOwner) {
    const GPUTextureDesc* desc = find(depthOwner.id);
    wanted->depthOwner = depthOwner;
    if (!desc || !desc->depth) return false;
  }
  return true;
}

// Uniform locations and sampler stages handed out by name, for devices that
// do not read them from compiled shaders: the first name asked for gets 0,
// the next 1, ...; sampler stages the same way up to the last stage. Mutable
// because looking a name up hands it out.
struct GPUHandedNames {
  mutable std::unordered_map<std::string, int> uniforms;
  mutable std::unordered_map<std::string, int> samplers;

  int UniformLocation(const char* name) const;  // -1 for no name
  int SamplerStage(const char* name) const;     // -1 for no name or no stage left
};

// The capabilities of a device without hardware.
GPUCaps GPU_SoftwareCaps(const char* name);
