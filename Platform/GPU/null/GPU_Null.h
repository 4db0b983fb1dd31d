// The null graphics device: no hardware. It checks its arguments as a real
// device would, hands out ids and keeps track of which objects are alive, and
// draws nothing (so it offers no multisampling). Reads give zero pixels.
// Uniform locations are handed out by name (the first name asked for gets 0,
// the next 1, ...), sampler stages the same way up to the last stage; there is
// no shader reflection (no uniforms are listed).
#pragma once

#include <string>

#include "GPU/GPU.h"
#include "GPU/GPU_Objects.h"

class GPUNull final : public IGPUDevice {
 public:
  bool Init(const GPUDeviceDesc& desc) override;
  void Shutdown() override;
  bool IsReady() const override { return m_ready; }
  bool ResizeBackBuffer(int width, int height) override;
  void GetBackBufferSize(int* width, int* height) const override;
  GPUCaps GetCaps() const override;
  bool IsFormatSupported(GPUFormat format) const override { return GPU_BytesPerPixel(format) != 0; }
  GPUStats GetStats() const override;
  const char* LastError() const override { return m_error; }

  GPUTextureId CreateTexture(const GPUTextureDesc& desc) override;
  void DestroyTexture(GPUTextureId texture) override;
  bool UpdateTexture(GPUTextureId texture, int mipLevel, int x, int y, int width, int height, const void* pixels,
                     int rowPitch) override;
  bool ReadPixels(GPUTextureId texture, int x, int y, int width, int height, void* pixels, int rowPitch) override;
  void SetTexture(int stage, GPUTextureId texture) override;
  void SetSamplerState(int stage, const GPUSamplerState& state) override;

  bool SetRenderTargets(const GPUTextureId* colour, int count, GPUTextureId depthOwner) override;
  void Clear(uint32_t flags, const float rgba[4], float depth, uint8_t stencil) override;

  void SetBlendState(const GPUBlendState&) override {}
  void SetDepthStencilState(const GPUDepthStencilState&) override {}
  void SetRasterState(const GPURasterState&) override {}
  void SetViewport(const GPUViewport&) override {}
  void SetScissor(const GPURect&) override {}

  GPUBufferId CreateVertexBuffer(uint32_t size, GPUBufferUsage usage, const void* initialData) override;
  void DestroyVertexBuffer(GPUBufferId buffer) override;
  bool WriteVertexBuffer(GPUBufferId buffer, uint32_t offset, const void* data, uint32_t size,
                         GPUWriteMode mode) override;
  GPULayoutId CreateVertexLayout(const GPUVertexLayoutDesc& desc) override;
  void DestroyVertexLayout(GPULayoutId layout) override;

  GPUShaderId CreateShader(const GPUShaderDesc& desc, std::string* error) override;
  void DestroyShader(GPUShaderId shader) override;
  int GetUniformCount(GPUShaderId) const override { return 0; }
  bool GetUniformInfo(GPUShaderId, int, GPUUniformInfo*) const override { return false; }
  int GetUniformLocation(GPUShaderId shader, const char* name) const override;
  int GetSamplerStage(GPUShaderId shader, const char* name) const override;
  bool SetUniformFloats(GPUShaderId shader, int location, int components, int count, const float* values) override;
  bool SetUniformInts(GPUShaderId shader, int location, int components, int count, const int32_t* values) override;
  bool SetUniformMatrices(GPUShaderId shader, int location, int count, const float* values) override;

  GPUConstantBufferId CreateConstantBuffer(uint32_t size) override;
  void DestroyConstantBuffer(GPUConstantBufferId buffer) override;
  bool WriteConstantBuffer(GPUConstantBufferId buffer, uint32_t offset, const void* data, uint32_t size) override;
  void SetConstantBuffer(GPUShaderStage, int, GPUConstantBufferId) override {}

  void SetShader(GPUShaderId shader) override;
  void SetVertexBuffer(GPUBufferId buffer, GPULayoutId layout, uint32_t offset) override;
  void Draw(GPUPrimitive primitive, uint32_t first, uint32_t count) override;
  bool Present(int syncInterval) override;

 private:
  bool UniformTarget(GPUShaderId shader, int location, int count, const void* values) const;

  bool m_ready = false;
  const char* m_error = "";  // why the last Init failed
  int m_width = 0, m_height = 0;
  GPUObjectTable<GPUTextureDesc> m_textures;
  GPUObjectTable<uint32_t> m_buffers;  // sizes
  GPUObjectTable<uint32_t> m_constantBuffers;  // sizes
  GPUObjectTable<int> m_layouts;       // strides
  GPUObjectTable<GPUHandedNames> m_shaders;
  GPUDrawCounts m_counts;
};
