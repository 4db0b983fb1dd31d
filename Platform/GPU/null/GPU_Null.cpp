// The null graphics device (see GPU_Null.h).
#include "GPU/null/GPU_Null.h"

#include <cstring>

std::unique_ptr<IGPUDevice> GPU_CreateNullDevice() { return std::make_unique<GPUNull>(); }

// Ids count up from 1 and are not reused; after a wrap-around, ids still alive
// and 0 are skipped.
template <class Map>
uint32_t GPUNull::NextId(uint32_t* counter, const Map& live) {
  do {
    ++*counter;
  } while (*counter == 0 || live.count(*counter) != 0);
  return *counter;
}

bool GPUNull::Init(const GPUDeviceDesc& desc) {
  if (m_ready || desc.width < 1 || desc.height < 1) return false;
  m_ready = true;
  m_width = desc.width;
  m_height = desc.height;
  m_draws = m_vertices = m_clears = m_presents = 0;
  return true;
}

void GPUNull::Shutdown() {
  m_ready = false;
  m_textures.clear();
  m_buffers.clear();
  m_layouts.clear();
  m_shaders.clear();
  m_width = m_height = 0;
}

bool GPUNull::ResizeBackBuffer(int width, int height) {
  if (!m_ready || width < 1 || height < 1) return false;
  m_width = width;
  m_height = height;
  return true;
}

void GPUNull::GetBackBufferSize(int* width, int* height) const {
  if (width) *width = m_width;
  if (height) *height = m_height;
}

GPUCaps GPUNull::GetCaps() const {
  GPUCaps caps;
  caps.name = "null";
  caps.maxTextureSize = GPU_MAX_TEXTURE_SIZE;
  caps.sampleCountMask = 0x2 | 0x4 | 0x8 | 0x10;
  return caps;
}

GPUStats GPUNull::GetStats() const {
  GPUStats s;
  s.textures = static_cast<int>(m_textures.size());
  s.buffers = static_cast<int>(m_buffers.size());
  s.shaders = static_cast<int>(m_shaders.size());
  s.layouts = static_cast<int>(m_layouts.size());
  s.draws = m_draws;
  s.verticesDrawn = m_vertices;
  s.clears = m_clears;
  s.presents = m_presents;
  return s;
}

GPUTextureId GPUNull::CreateTexture(const GPUTextureDesc& desc) {
  if (!m_ready || !GPU_IsValidTextureDesc(desc, GPU_MAX_TEXTURE_SIZE)) return {};
  const uint32_t id = NextId(&m_nextTexture, m_textures);
  m_textures.emplace(id, desc);
  return GPUTextureId{id};
}

void GPUNull::DestroyTexture(GPUTextureId texture) { m_textures.erase(texture.id); }

bool GPUNull::UpdateTexture(GPUTextureId texture, int mipLevel, int x, int y, int width, int height,
                            const void* pixels, int rowPitch) {
  const auto it = m_textures.find(texture.id);
  if (it == m_textures.end() || !pixels) return false;
  const GPUTextureDesc& d = it->second;
  if (mipLevel < 0 || mipLevel >= d.mipLevels) return false;
  const int levelWidth = d.width >> mipLevel > 0 ? d.width >> mipLevel : 1;
  const int levelHeight = d.height >> mipLevel > 0 ? d.height >> mipLevel : 1;
  if (!GPU_RectInside(x, y, width, height, levelWidth, levelHeight)) return false;
  return rowPitch >= width * GPU_BytesPerPixel(d.format);
}

bool GPUNull::ReadPixels(GPUTextureId texture, int x, int y, int width, int height, void* pixels, int rowPitch) {
  if (!m_ready || !pixels) return false;
  int areaWidth = m_width, areaHeight = m_height, bytesPerPixel = 4;
  if (texture) {
    const auto it = m_textures.find(texture.id);
    if (it == m_textures.end()) return false;
    areaWidth = it->second.width;
    areaHeight = it->second.height;
    bytesPerPixel = GPU_BytesPerPixel(it->second.format);
  }
  if (!GPU_RectInside(x, y, width, height, areaWidth, areaHeight) || rowPitch < width * bytesPerPixel) return false;
  auto* row = static_cast<unsigned char*>(pixels);
  for (int r = 0; r < height; ++r, row += rowPitch) std::memset(row, 0, static_cast<size_t>(width) * bytesPerPixel);
  return true;
}

void GPUNull::SetTexture(int, GPUTextureId) {}
void GPUNull::SetSamplerState(int, const GPUSamplerState&) {}

bool GPUNull::SetRenderTargets(const GPUTextureId* colour, int count, GPUTextureId depthOwner) {
  if (!m_ready || count < 0 || count > GPU_MAX_RENDER_TARGETS || (count > 0 && !colour)) return false;
  for (int i = 0; i < count; ++i) {
    if (!colour[i]) continue;
    const auto it = m_textures.find(colour[i].id);
    if (it == m_textures.end() || !it->second.renderTarget) return false;
  }
  if (depthOwner) {
    const auto it = m_textures.find(depthOwner.id);
    if (it == m_textures.end() || !it->second.depth) return false;
  }
  return true;
}

void GPUNull::Clear(uint32_t flags, const float*, float, uint8_t) {
  if (m_ready && (flags & (GPU_CLEAR_COLOUR | GPU_CLEAR_DEPTH | GPU_CLEAR_STENCIL))) ++m_clears;
}

GPUBufferId GPUNull::CreateVertexBuffer(uint32_t size, GPUBufferUsage, const void*) {
  if (!m_ready || size == 0) return {};
  const uint32_t id = NextId(&m_nextBuffer, m_buffers);
  m_buffers.emplace(id, size);
  return GPUBufferId{id};
}

void GPUNull::DestroyVertexBuffer(GPUBufferId buffer) { m_buffers.erase(buffer.id); }

bool GPUNull::WriteVertexBuffer(GPUBufferId buffer, uint32_t offset, const void* data, uint32_t size,
                                GPUWriteMode) {
  const auto it = m_buffers.find(buffer.id);
  if (it == m_buffers.end() || !data || size == 0) return false;
  return offset <= it->second && size <= it->second - offset;
}

GPULayoutId GPUNull::CreateVertexLayout(const GPUVertexLayoutDesc& desc) {
  if (!m_ready || !GPU_IsValidLayoutDesc(desc)) return {};
  const uint32_t id = NextId(&m_nextLayout, m_layouts);
  m_layouts.emplace(id, desc.stride);
  return GPULayoutId{id};
}

void GPUNull::DestroyVertexLayout(GPULayoutId layout) { m_layouts.erase(layout.id); }

GPUShaderId GPUNull::CreateShader(const GPUShaderDesc& desc, std::string* error) {
  const char* problem = nullptr;
  if (!m_ready) {
    problem = "no graphics device";
  } else if (!desc.vertexSource || !*desc.vertexSource) {
    problem = "the vertex shader has no source";
  } else if (!desc.fragmentSource || !*desc.fragmentSource) {
    problem = "the fragment shader has no source";
  } else if (desc.attributeCount < 0 || (desc.attributeCount > 0 && !desc.attributes)) {
    problem = "the attribute bindings are missing";
  } else {
    for (int i = 0; i < desc.attributeCount; ++i) {
      if (!desc.attributes[i].name || !*desc.attributes[i].name) problem = "an attribute binding has no name";
    }
  }
  if (problem) {
    if (error) *error = problem;
    return {};
  }
  const uint32_t id = NextId(&m_nextShader, m_shaders);
  m_shaders.emplace(id, Shader{});
  if (error) error->clear();
  return GPUShaderId{id};
}

void GPUNull::DestroyShader(GPUShaderId shader) { m_shaders.erase(shader.id); }

int GPUNull::GetUniformLocation(GPUShaderId shader, const char* name) const {
  const auto it = m_shaders.find(shader.id);
  if (it == m_shaders.end() || !name || !*name) return -1;
  auto& uniforms = it->second.uniforms;
  return uniforms.try_emplace(name, static_cast<int>(uniforms.size())).first->second;
}

int GPUNull::GetSamplerStage(GPUShaderId shader, const char* name) const {
  const auto it = m_shaders.find(shader.id);
  if (it == m_shaders.end() || !name || !*name) return -1;
  auto& samplers = it->second.samplers;
  if (const auto found = samplers.find(name); found != samplers.end()) return found->second;
  if (static_cast<int>(samplers.size()) >= GPU_MAX_STAGES) return -1;
  return samplers.emplace(name, static_cast<int>(samplers.size())).first->second;
}

bool GPUNull::UniformTarget(GPUShaderId shader, int location, int count, const void* values) const {
  const auto it = m_shaders.find(shader.id);
  return it != m_shaders.end() && location >= 0 && location < static_cast<int>(it->second.uniforms.size()) &&
         count >= 1 && values != nullptr;
}

bool GPUNull::SetUniformFloats(GPUShaderId shader, int location, int components, int count, const float* values) {
  return components >= 1 && components <= 4 && UniformTarget(shader, location, count, values);
}

bool GPUNull::SetUniformInts(GPUShaderId shader, int location, int components, int count, const int32_t* values) {
  return components >= 1 && components <= 4 && UniformTarget(shader, location, count, values);
}

bool GPUNull::SetUniformMatrices(GPUShaderId shader, int location, int count, const float* values) {
  return UniformTarget(shader, location, count, values);
}

void GPUNull::SetShader(GPUShaderId) {}
void GPUNull::SetVertexBuffer(GPUBufferId, GPULayoutId, uint32_t) {}

void GPUNull::Draw(GPUPrimitive, uint32_t, uint32_t count) {
  if (!m_ready || count == 0) return;
  ++m_draws;
  m_vertices += count;
}

bool GPUNull::Present(int) {
  if (!m_ready) return false;
  ++m_presents;
  return true;
}
