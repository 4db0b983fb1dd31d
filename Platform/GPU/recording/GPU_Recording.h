// The recording graphics device: no hardware, made for tests of the renderer.
// It checks its arguments like the other devices and writes down every call in
// order; each draw is kept with everything it would use (primitive, vertex
// range, shader and the uniform values the shader holds, a copy of every
// constant buffer bound, vertex buffer and layout, a copy of the vertices
// drawn, stage textures and samplers, render
// targets, blend, depth-stencil and raster state, viewport and scissor), each
// clear with its values and targets.
//
// Memory stands in for the GPU: vertex buffers keep their bytes, textures and
// the back buffer keep their pixels. Uploads and read-backs round-trip exactly,
// clears fill the colour targets with the clear colour in their format, draws
// change no pixels.
//
// Shaders are not compiled; their uniform declarations ("uniform vec4 a, b[3];"
// outside blocks, in either stage) are read from the text and listed by
// GetUniformCount and GetUniformInfo, with locations 0, 1, ... in the order
// they are declared and texture stages for the samplers among them in the
// same order (samplers the description binds take their stages, the others
// the stages left). Names asked for that the text does not declare are handed out
// the next free location (or stage, up to the last one) as on the null device,
// so any name is accepted. Uniform values are kept per shader and copied into
// each draw. Queries (Get...) are answered, not recorded.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "GPU/GPU.h"
#include "GPU/GPU_Objects.h"

enum class GPUCall : uint8_t {
  Init, Shutdown, ResizeBackBuffer,
  CreateTexture, DestroyTexture, UpdateTexture, ReadPixels, SetTexture, SetSamplerState,
  SetRenderTargets, Clear,
  SetBlendState, SetDepthStencilState, SetRasterState, SetViewport, SetScissor,
  CreateVertexBuffer, DestroyVertexBuffer, WriteVertexBuffer, CreateVertexLayout, DestroyVertexLayout,
  CreateShader, DestroyShader, SetUniformFloats, SetUniformInts, SetUniformMatrices,
  CreateConstantBuffer, DestroyConstantBuffer, WriteConstantBuffer, SetConstantBuffer,
  SetShader, SetVertexBuffer, Draw, Present,
};
const char* GPU_CallName(GPUCall call);

// The uniforms a GLSL text declares, in order (appended to `out`; names
// already there are skipped). Locations are left at -1.
void GPU_ParseUniformDeclarations(const char* source, std::vector<GPUUniformInfo>* out);

struct GPURecordedCall {
  GPUCall call = GPUCall::Init;
  // What the call reported; calls without a result: whether it took effect
  // (a draw that drew, a state set on a ready device).
  bool ok = false;
  uint32_t id = 0;  // the object made or acted on (texture, buffer, layout, shader), 0 when none
  int index = -1;   // Draw: its entry in Draws(); Clear: in Clears(); else -1
  std::string text; // the call with its arguments, "SetTexture(1, 3)"
};

struct GPURecordedUniform {
  std::string name;
  int location = -1;
  GPUCall setBy = GPUCall::SetUniformFloats;  // which setter wrote the values last
  int components = 0;                         // per element (16 for matrices)
  std::vector<float> floats;                  // SetUniformFloats, SetUniformMatrices
  std::vector<int32_t> ints;                  // SetUniformInts
};

using GPURecordedTargets = GPUTargetSet;

// A constant buffer bound at a draw, with a copy of its bytes at that moment.
struct GPURecordedConstants {
  GPUShaderStage stage = GPUShaderStage::Vertex;
  int slot = 0;
  GPUConstantBufferId buffer;
  std::vector<uint8_t> bytes;
};

struct GPURecordedDraw {
  GPUPrimitive primitive = GPUPrimitive::TriangleList;
  uint32_t first = 0, count = 0;
  GPUShaderId shader;
  std::vector<GPURecordedUniform> uniforms;  // every value the shader held at the draw
  std::vector<GPURecordedConstants> constants;  // every constant buffer bound, by stage and slot
  GPUBufferId buffer;
  GPULayoutId layout;
  uint32_t offset = 0;                     // byte offset given with the buffer
  std::vector<GPUVertexElement> elements;  // the layout
  int stride = 0;
  std::vector<uint8_t> vertices;  // `count` vertices, `stride` bytes apart, vertex `first` first
  GPUTextureId textures[GPU_MAX_STAGES];
  GPUSamplerState samplers[GPU_MAX_STAGES];
  GPURecordedTargets targets;
  GPUBlendState blend;
  GPUDepthStencilState depthStencil;
  GPURasterState raster;
  GPUViewport viewport;
  GPURect scissor;

  // Vertex i of the draw (0 = vertex `first`), null past the end.
  const uint8_t* Vertex(uint32_t i) const;
  // An element of vertex i as a shader reads it: floats as they are, Colour
  // bytes scaled to 0..1, UByte4 bytes as 0..255; components past the
  // element's own read (0, 0, 0, 1). False without such an element or vertex.
  bool ReadElement(uint32_t i, GPUSemantic semantic, int semanticIndex, float out[4]) const;
  // The uniform of that name, null when the shader has none set.
  const GPURecordedUniform* Uniform(const char* name) const;
  // The bytes of the constant buffer bound at a stage and slot, null when none was.
  const std::vector<uint8_t>* Constants(GPUShaderStage stage, int slot) const;
};

struct GPURecordedClear {
  uint32_t flags = 0;
  float rgba[4] = {};
  float depth = 0.0f;
  uint8_t stencil = 0;
  GPURecordedTargets targets;
};

class GPURecording final : public IGPUDevice {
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

  void SetBlendState(const GPUBlendState& state) override;
  void SetDepthStencilState(const GPUDepthStencilState& state) override;
  void SetRasterState(const GPURasterState& state) override;
  void SetViewport(const GPUViewport& viewport) override;
  void SetScissor(const GPURect& rect) override;

  GPUBufferId CreateVertexBuffer(uint32_t size, GPUBufferUsage usage, const void* initialData) override;
  void DestroyVertexBuffer(GPUBufferId buffer) override;
  bool WriteVertexBuffer(GPUBufferId buffer, uint32_t offset, const void* data, uint32_t size,
                         GPUWriteMode mode) override;
  GPULayoutId CreateVertexLayout(const GPUVertexLayoutDesc& desc) override;
  void DestroyVertexLayout(GPULayoutId layout) override;

  GPUShaderId CreateShader(const GPUShaderDesc& desc, std::string* error) override;
  void DestroyShader(GPUShaderId shader) override;
  int GetUniformCount(GPUShaderId shader) const override;
  bool GetUniformInfo(GPUShaderId shader, int index, GPUUniformInfo* info) const override;
  int GetUniformLocation(GPUShaderId shader, const char* name) const override;
  int GetSamplerStage(GPUShaderId shader, const char* name) const override;
  bool SetUniformFloats(GPUShaderId shader, int location, int components, int count, const float* values) override;
  bool SetUniformInts(GPUShaderId shader, int location, int components, int count, const int32_t* values) override;
  bool SetUniformMatrices(GPUShaderId shader, int location, int count, const float* values) override;

  GPUConstantBufferId CreateConstantBuffer(uint32_t size) override;
  void DestroyConstantBuffer(GPUConstantBufferId buffer) override;
  bool WriteConstantBuffer(GPUConstantBufferId buffer, uint32_t offset, const void* data, uint32_t size) override;
  void SetConstantBuffer(GPUShaderStage stage, int slot, GPUConstantBufferId buffer) override;

  void SetShader(GPUShaderId shader) override;
  void SetVertexBuffer(GPUBufferId buffer, GPULayoutId layout, uint32_t offset) override;
  void Draw(GPUPrimitive primitive, uint32_t first, uint32_t count) override;
  bool Present(int syncInterval) override;

  // The bytes of a live constant buffer, null for unknown ids.
  const std::vector<uint8_t>* ConstantBufferBytes(GPUConstantBufferId buffer) const;
  // The pixels of one mip level of a live texture (rows top first, no
  // padding), null for unknown ids and levels.
  const std::vector<uint8_t>* TextureLevelBytes(GPUTextureId texture, int level) const;
  // The sync interval of the last present (-1 before the first).
  int LastSyncInterval() const { return m_lastSyncInterval; }

  // What was recorded (since Init or the last ClearRecording).
  const std::vector<GPURecordedCall>& Calls() const { return m_calls; }
  const std::vector<GPURecordedDraw>& Draws() const { return m_draws; }
  const std::vector<GPURecordedClear>& Clears() const { return m_clears; }
  // The calls of one kind, in order.
  std::vector<const GPURecordedCall*> CallsOf(GPUCall call) const;
  // The shader source a shader was made from (empty for unknown ids).
  std::string VertexSource(GPUShaderId shader) const;
  std::string FragmentSource(GPUShaderId shader) const;
  // Forgets the records; objects and state stay.
  void ClearRecording();

 private:
  struct Texture {
    GPUTextureDesc desc;
    std::vector<std::vector<uint8_t>> levels;  // pixels of each mip level, rows top first
  };
  struct Shader : GPUHandedNames {  // the declared names are handed out first
    std::string vertexSource, fragmentSource;
    std::vector<GPUUniformInfo> declared;  // read from the text
    std::unordered_map<int, GPURecordedUniform> values;  // by location
  };

  void Record(GPUCall call, bool ok, uint32_t id, const char* format, ...) __attribute__((format(printf, 5, 6)));
  void FillTarget(Texture* texture, const float rgba[4]);
  GPURecordedUniform* UniformSlot(GPUShaderId shader, int location, int count, const void* values);

  bool m_ready = false;
  const char* m_error = "";  // why the last Init failed
  Texture m_backBuffer;
  GPUObjectTable<Texture> m_textures;
  GPUObjectTable<std::vector<uint8_t>> m_buffers;
  GPUObjectTable<std::vector<uint8_t>> m_constantBuffers;
  GPUConstantBufferId m_boundConstants[2][GPU_MAX_CONSTANT_SLOTS];
  int m_lastSyncInterval = -1;
  GPUObjectTable<GPUVertexLayout> m_layouts;
  GPUObjectTable<Shader> m_shaders;

  GPUTextureId m_stageTextures[GPU_MAX_STAGES];
  GPUSamplerState m_samplers[GPU_MAX_STAGES];
  GPURecordedTargets m_targets;
  GPUBlendState m_blend;
  GPUDepthStencilState m_depthStencil;
  GPURasterState m_raster;
  GPUViewport m_viewport;
  GPURect m_scissor;
  GPUShaderId m_shader;
  GPUBufferId m_buffer;
  GPULayoutId m_layout;
  uint32_t m_offset = 0;

  std::vector<GPURecordedCall> m_calls;
  std::vector<GPURecordedDraw> m_draws;
  std::vector<GPURecordedClear> m_clears;
  GPUDrawCounts m_counts;
};
