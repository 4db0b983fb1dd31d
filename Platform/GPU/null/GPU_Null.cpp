// The null graphics device (see GPU_Null.h).
#include "GPU/null/GPU_Null.h"

#include <cstring>

// Implements a graphics device that validates and counts but draws nothing. Objects live in tables
// that hold just what later checks need: descriptors for textures, sizes for buffers, strides for
// layouts and handed-out names for shaders. Init must succeed before anything can be created, and
// Shutdown empties the tables, so later writes and lookups fail simply because their id is not
// found. The argument checks are mostly shared helpers that the recording device calls too, which
// keeps the two in agreement on what is valid.
std::unique_ptr<IGPUDevice> GPU_CreateNullDevice() { return std::make_unique<GPUNull>(); }

bool GPUNull::Init(const GPUDeviceDesc& desc) {
  // The first matching case decides, so a second Init while running reports that and not a bad
  // size. The running device keeps its size, objects and counts.
  m_error = m_ready ? "the device is already running"
            : desc.width < 1 || desc.height < 1 || desc.width > GPU_MAX_TEXTURE_SIZE || desc.height > GPU_MAX_TEXTURE_SIZE
                ? "the back buffer size is out of range"
                : "";
  if (*m_error) return false;
  m_ready = true;
  m_width = desc.width;
  m_height = desc.height;
  // Counting starts afresh with each successful Init; Shutdown leaves the numbers alone.
  m_counts = {};
  return true;
}

// Does not test m_ready, so calling it twice or before Init does no more than clear what is
// already clear. Ids handed out earlier are no longer found afterwards.
void GPUNull::Shutdown() {
  m_ready = false;
  m_textures.Clear();
  m_buffers.Clear();
  m_constantBuffers.Clear();
  m_layouts.Clear();
  m_shaders.Clear();
  m_width = m_height = 0;
}

bool GPUNull::ResizeBackBuffer(int width, int height) {
  if (!m_ready || width < 1 || height < 1) return false;
  m_width = width;
  m_height = height;
  return true;
}

// Either pointer may be null when the caller wants just one value. After Shutdown both sizes read
// 0.
void GPUNull::GetBackBufferSize(int* width, int* height) const {
  if (width) *width = m_width;
  if (height) *height = m_height;
}

// Nothing is drawn, so nothing is multisampled: no sample counts to offer.
GPUCaps GPUNull::GetCaps() const {
  GPUCaps caps = GPU_SoftwareCaps("null");
  caps.sampleCountMask = 0;
  return caps;
}

GPUStats GPUNull::GetStats() const { return m_counts.Stats(m_textures, m_buffers, m_shaders, m_layouts); }

// Returns an empty id when the device is not running or the description is refused. Only the
// description is kept; no pixel memory is allocated.
GPUTextureId GPUNull::CreateTexture(const GPUTextureDesc& desc) {
  if (!m_ready || !GPU_IsValidTextureDesc(desc, GPU_MAX_TEXTURE_SIZE)) return {};
  return GPUTextureId{m_textures.Add(desc)};
}

void GPUNull::DestroyTexture(GPUTextureId texture) { m_textures.Remove(texture.id); }

// Checks the rectangle against the stored description and drops the pixels. No m_ready test is
// needed, because a stopped device has no textures to find.
bool GPUNull::UpdateTexture(GPUTextureId texture, int mipLevel, int x, int y, int width, int height,
                            const void* pixels, int rowPitch) {
  const GPUTextureDesc* desc = m_textures.Find(texture.id);
  return desc && pixels && GPU_IsValidTextureRect(*desc, mipLevel, x, y, width, height, rowPitch);
}

bool GPUNull::ReadPixels(GPUTextureId texture, int x, int y, int width, int height, void* pixels, int rowPitch) {
  if (!m_ready || !pixels) return false;
  // Stands in for a texture when the id is empty, so the back buffer passes through the same
  // rectangle check. Its format is the default of GPUTextureDesc.
  GPUTextureDesc backBuffer;
  backBuffer.width = m_width;
  backBuffer.height = m_height;
  const GPUTextureDesc* desc = texture ? m_textures.Find(texture.id) : &backBuffer;
  if (!desc || !GPU_IsValidTextureRect(*desc, 0, x, y, width, height, rowPitch)) return false;
  const int bytesPerPixel = GPU_BytesPerPixel(desc->format);
  auto* row = static_cast<unsigned char*>(pixels);
  // Clears only the pixels of each row and steps by rowPitch. With width 3, 4 bytes per pixel and
  // a pitch of 16, each row has 12 bytes zeroed and its last 4 left as the caller had them.
  for (int r = 0; r < height; ++r, row += rowPitch) std::memset(row, 0, static_cast<size_t>(width) * bytesPerPixel);
  return true;
}

// Neither setter has a result to report and no draw reads the bindings, so nothing is stored.
void GPUNull::SetTexture(int, GPUTextureId) {}
void GPUNull::SetSamplerState(int, const GPUSamplerState&) {}

bool GPUNull::SetRenderTargets(const GPUTextureId* colour, int count, GPUTextureId depthOwner) {
  // Gathered only for the verdict and then dropped, as nothing is drawn into the targets.
  GPUTargetSet wanted;
  const auto find = [this](uint32_t id) { return m_textures.Find(id); };
  return m_ready && GPU_GatherTargets(colour, count, depthOwner, find, &wanted);
}

void GPUNull::Clear(uint32_t flags, const float*, float, uint8_t) {
  // Counts one clear however many of the three flags are set, and none when no known flag is set.
  if (m_ready && (flags & (GPU_CLEAR_COLOUR | GPU_CLEAR_DEPTH | GPU_CLEAR_STENCIL))) ++m_counts.clears;
}

// The usage and the initial data are ignored; the size is all that WriteVertexBuffer needs for its
// range check.
GPUBufferId GPUNull::CreateVertexBuffer(uint32_t size, GPUBufferUsage, const void*) {
  if (!m_ready || size == 0) return {};
  return GPUBufferId{m_buffers.Add(size)};
}

void GPUNull::DestroyVertexBuffer(GPUBufferId buffer) { m_buffers.Remove(buffer.id); }

bool GPUNull::WriteVertexBuffer(GPUBufferId buffer, uint32_t offset, const void* data, uint32_t size,
                                GPUWriteMode) {
  const uint32_t* bufferSize = m_buffers.Find(buffer.id);
  // The short-circuit matters: bufferSize is dereferenced only once the id has been found.
  return bufferSize && GPU_IsValidBufferWrite(*bufferSize, offset, data, size);
}

GPUConstantBufferId GPUNull::CreateConstantBuffer(uint32_t size) {
  if (!m_ready || !GPU_IsValidConstantBufferSize(size)) return {};
  return GPUConstantBufferId{m_constantBuffers.Add(size)};
}

void GPUNull::DestroyConstantBuffer(GPUConstantBufferId buffer) { m_constantBuffers.Remove(buffer.id); }

bool GPUNull::WriteConstantBuffer(GPUConstantBufferId buffer, uint32_t offset, const void* data, uint32_t size) {
  const uint32_t* bufferSize = m_constantBuffers.Find(buffer.id);
  return bufferSize && GPU_IsValidBufferWrite(*bufferSize, offset, data, size);
}

GPULayoutId GPUNull::CreateVertexLayout(const GPUVertexLayoutDesc& desc) {
  if (!m_ready || !GPU_IsValidLayoutDesc(desc)) return {};
  return GPULayoutId{m_layouts.Add(desc.stride)};
}

void GPUNull::DestroyVertexLayout(GPULayoutId layout) { m_layouts.Remove(layout.id); }

// On success `error` is cleared, so a string reused from an earlier failure does not keep its old
// message.
GPUShaderId GPUNull::CreateShader(const GPUShaderDesc& desc, std::string* error) {
  const std::string problem = GPU_ShaderDescProblem(m_ready, desc, 0);
  if (!problem.empty()) {
    if (error) *error = problem;
    return {};
  }
  if (error) error->clear();
  // Starts with no names. GetUniformLocation and GetSamplerStage hand them out per shader, so two
  // shaders number their uniforms independently.
  return GPUShaderId{m_shaders.Add(GPUHandedNames{})};
}

void GPUNull::DestroyShader(GPUShaderId shader) { m_shaders.Remove(shader.id); }

int GPUNull::GetUniformLocation(GPUShaderId shader, const char* name) const {
  const GPUHandedNames* names = m_shaders.Find(shader.id);
  return names ? names->UniformLocation(name) : -1;
}

int GPUNull::GetSamplerStage(GPUShaderId shader, const char* name) const {
  const GPUHandedNames* names = m_shaders.Find(shader.id);
  return names ? names->SamplerStage(name) : -1;
}

// A location is good only if a name already holds it: with two names held, 0 and 1 pass while -1
// and 2 fail. The setters share this test and store no values.
bool GPUNull::UniformTarget(GPUShaderId shader, int location, int count, const void* values) const {
  const GPUHandedNames* names = m_shaders.Find(shader.id);
  return names && location >= 0 && location < static_cast<int>(names->uniforms.size()) && count >= 1 &&
         values != nullptr;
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

// An empty draw is not counted at all. The counters are the only effect, since bindings are not
// kept and cannot be checked.
void GPUNull::Draw(GPUPrimitive, uint32_t, uint32_t count) {
  if (!m_ready || count == 0) return;
  ++m_counts.draws;
  m_counts.vertices += count;
}

// The sync interval is ignored: there is no display to wait for, so this returns at once.
bool GPUNull::Present(int) {
  if (!m_ready) return false;
  ++m_counts.presents;
  return true;
}
