// The OpenGL 3.3 core graphics device.
//
// Context: on an SDL window made with OpenGL support (WINDOW_OPENGL, the window
// reports HasGLSurface) the device takes an SDL context on it; without a window,
// with a window that has no OpenGL surface, or when asked to be headless, it
// makes a headless EGL context and renders offscreen only.
//
// How it keeps the device conventions (GPU.h):
// - Every drawing goes into framebuffer objects: the back buffer is an
//   offscreen RGBA8 target with its own depth-stencil buffer, blitted upside
//   down into the window's default framebuffer at present, whose alpha is
//   then set to 1 (the window shows an opaque picture whatever alpha the
//   game left). Image row 0 is
//   stored first in every texture and target, so uploads, read-backs, viewport
//   and scissor rectangles need no flipping.
// - Clip space: with ARB_clip_control (or OpenGL 4.5) the device sets an
//   upper-left origin and a 0..1 depth range, so Direct3D clip coordinates map
//   to the same pixels and depths. Without it the vertex shader is wrapped:
//   the shader's own main runs, then y is negated and z remapped to OpenGL's
//   -w..w range. Shaders see no difference either way.
// - Clears ignore the colour write mask, the depth write flag, the stencil
//   write mask and the scissor: they are lifted around the clear and put back.
// - Blending and the colour write mask apply to render target 0; further
//   targets are written whole, unblended.
// - Multisampled targets draw into multisampled renderbuffers and are resolved
//   into their texture before they are sampled, read or presented.
//
// Shaders: GLSL text. A source without a #version directive is compiled as
// "#version 330 core" (compiler messages keep the source's own line numbers).
// Each attribute binding i is bound to attribute location i (at most 16
// bindings); at a draw, location i reads the layout element with the binding's
// semantic and index, or a constant (0, 0, 0, 1) -- (1, 1, 1, 1) for colours --
// when the layout has none. Integer attributes (int, ivec, uint, uvec) read
// UByte4 and Colour elements as integers. Sampler uniforms get texture stages in
// the order the linker lists them (arrays take one stage per element), up to
// the last stage. Uniform locations are OpenGL's own. Vector values whose
// component count differs from the uniform's are padded with zeros or cut to
// fit; float values are refused for integer uniforms and integer values for
// samplers (their stages are fixed); matrices must be mat4. Samplers the
// description binds get their stages; the others take the stages left.
//
// Constant buffers are uniform buffers; a uniform block the description binds
// to vertex slot s reads binding point s, to pixel slot s binding point 14 + s
// (GPU_MAX_CONSTANT_SLOTS + s). Blocks are laid out std140 by the shader.
//
// Draws that would read past the end of the vertex buffer, or that have no
// shader, vertex buffer or layout set, draw nothing.
//
// A device on a window must be shut down before the window is destroyed.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "GPU/GPU.h"
#include "GPU/GPU_Objects.h"
#include "GPU/gl/GPU_GLApi.h"

class GPUGLContext;

struct GPUGLOptions {
  bool headless = false;            // never use the window, even when it has an OpenGL surface
  bool emulateClipControl = false;  // behave as if ARB_clip_control were missing (for tests)
};

class GPUGL final : public IGPUDevice {
 public:
  explicit GPUGL(const GPUGLOptions& options = {});
  ~GPUGL() override;
  GPUGL(const GPUGL&) = delete;
  GPUGL& operator=(const GPUGL&) = delete;

  bool Init(const GPUDeviceDesc& desc) override;
  void Shutdown() override;
  bool IsReady() const override { return m_ready; }
  bool ResizeBackBuffer(int width, int height) override;
  void GetBackBufferSize(int* width, int* height) const override;
  GPUCaps GetCaps() const override;
  bool IsFormatSupported(GPUFormat format) const override;
  GPUStats GetStats() const override;
  const char* LastError() const override { return m_initError.c_str(); }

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
  bool PresentTexture(GPUTextureId texture, int syncInterval, void (*wait)(void*) = nullptr,
                      void* waitContext = nullptr) override;
  void Flush() override;
  bool CopyTexture(GPUTextureId from, GPUTextureId to) override;
  GPUTextureId CreateCompressedTexture(const GPUCompressedTextureDesc& desc, const void* blocks,
                                       size_t size) override;

  // Why the last Init failed ("" after a successful one).
  const std::string& LastInitError() const { return m_initError; }
  // What the device runs on: renderer, version and how the context was made.
  const std::string& Description() const { return m_description; }
  // Whether the clip space is set through ARB_clip_control (else the vertex
  // shaders are wrapped).
  bool UsesClipControl() const { return m_clipControl; }
  // Whether the device presents into a window.
  bool HasWindow() const;
  // Reads RGBA8 pixels of the window's default framebuffer, rows top first
  // (for tests and diagnostics). What it holds after a present depends on the
  // window system: single-buffered surfaces keep the presented picture.
  bool ReadWindowPixels(int x, int y, int width, int height, void* pixels);
  // Depth-stencil buffers made so far: a target's is made by the first draw
  // that tests depth or stencil in it, not with the target.
  uint64_t DepthBuffersMade() const { return m_depthBuffersMade; }

 private:
  struct Texture {
    GPUTextureDesc desc;
    uint32_t texture = 0;       // level 0.. (the resolved image of a multisampled target)
    uint32_t msColour = 0;      // multisampled colour renderbuffer, samples > 1
    uint32_t depthStencil = 0;  // depth-stencil renderbuffer (multisampled like the colour), made on first use
    float depthValue = 1.0f;    // what the depth and stencil buffer starts with when it is made
    uint8_t stencilValue = 0;
    bool needsResolve = false;
    bool compressed = false;  // ASTC blocks: sampled and read, never written
  };
  struct Buffer {
    uint32_t name = 0;
    uint32_t size = 0;
    uint32_t usage = 0;     // GL usage hint
    uint64_t lastDraw = 0;  // the draw serial of the last draw that read it (0: none)
  };
  // A fence placed after the draws up to `drawSerial`.
  struct Fence {
    GLsync sync = nullptr;
    uint64_t drawSerial = 0;
  };
  struct Attribute {
    int location = -1;
    GPUSemantic semantic = GPUSemantic::Position;
    uint8_t semanticIndex = 0;
    bool integer = false;
  };
  struct Uniform {
    GPUUniformInfo info;
    int firstStage = -1;  // samplers: stage of element 0
  };
  struct UniformSlot {
    int uniform = 0;  // index into the shader's uniforms
    int element = 0;  // array element the location starts at
  };
  struct Shader {
    uint32_t program = 0;
    std::vector<Attribute> attributes;
    std::vector<Uniform> uniforms;
    std::unordered_map<int, UniformSlot> locations;
  };

  bool Enter() const;  // ready, with the context current
  void Release();
  bool StartContext(const GPUDeviceDesc& desc);
  bool AllocateTexture(Texture* texture);
  void FreeTexture(Texture* texture);
  bool AttachTargets(const GPUTargetSet& targets);
  // Draws a texture over the whole window's framebuffer, flipped to the
  // window's bottom-up rows, alpha 1; false when it cannot (no program).
  bool ShowInWindow(Texture* texture);
  // Ends a present: the swap interval, the swap, this device's target again.
  bool Swap(int syncInterval);
  void BindCurrentTarget();
  void Resolve(Texture* texture);
  // The texture whose depth-stencil buffer the bound targets use (the back
  // buffer's own when it is bound); null when there is none.
  Texture* DepthOwner();
  // Makes a target's depth-stencil buffer, attaches it where the target is
  // bound and fills it with the values its clears noted.
  bool MakeDepth(Texture* texture);
  // Copies a colour image (the renderbuffer, or else the texture) over level
  // 0 of `target`, both width x height, through the blit framebuffers.
  void BlitColour(uint32_t renderbuffer, uint32_t texture, uint32_t target, int width, int height);
  void MarkTargetsDrawn();
  // Hands what is queued to the device with a fence behind it.
  void Kick();
  // Whether every draw up to `drawSerial` has finished (no waiting).
  bool DrawsFinished(uint64_t drawSerial);
  void DeleteFences();
  void ApplyBlend();
  void ApplyDepthStencil();
  void ApplyRaster();
  void ApplyScissorRect();
  void ApplySampler(int stage);
  void UseProgram(uint32_t program);
  bool SetupVertexInput(uint32_t base);
  std::string PrepareSource(const char* source, bool vertex) const;
  bool ReadTexture(Texture* texture, int x, int y, int width, int height, void* pixels, int rowPitch);
  std::string CheckBlockLayout(GLuint program, const GPUShaderDesc& desc);
  bool UniformSlotFor(GPUShaderId shader, int location, int count, const Shader** outShader,
                      const Uniform** outUniform) const;
  void CheckFormats();

  GPUGLOptions m_options;
  std::unique_ptr<GPUGLContext> m_context;
  GPUGLApi m_gl;
  bool m_ready = false;
  bool m_clipControl = false;
  float m_maxAnisotropy = 0.0f;  // 0: no anisotropic filtering
  int m_maxTextureSize = 0;
  uint32_t m_sampleMask = 0;
  bool m_astc = false;  // GL_KHR_texture_compression_astc_ldr offered
  bool m_formatOk[8] = {};        // sampled, rendered to and blended
  std::string m_initError, m_description;

  Texture m_backBuffer;
  uint32_t m_vao = 0;
  uint32_t m_presentProgram = 0;  // the window copy's program and sampler (made on first use)
  uint32_t m_presentSampler = 0;
  uint32_t m_quadIndices = 0;  // the quad lists' index buffer (see Draw)
  uint32_t m_targetFbo = 0, m_backFbo = 0, m_readFbo = 0, m_drawFbo = 0;
  uint32_t m_samplers[GPU_MAX_STAGES] = {};
  bool m_toBackBuffer = true;
  GPUTargetSet m_targets;

  GPUBlendState m_blend;
  GPUDepthStencilState m_depthStencil;
  GPURasterState m_raster;
  GPUViewport m_viewport;
  GPURect m_scissor;
  GPUSamplerState m_samplerStates[GPU_MAX_STAGES];
  uint32_t m_stageTextures[GPU_MAX_STAGES] = {};

  uint32_t m_shader = 0, m_buffer = 0, m_layout = 0, m_vertexOffset = 0;
  bool m_inputDirty = true;
  uint32_t m_inputBase = 0;          // byte offset the attribute pointers were set up with
  uint32_t m_enabledAttributes = 0;  // bit per attribute location
  uint32_t m_boundProgram = 0;
  int m_swapInterval = -1;

  GPUObjectTable<Texture> m_textures;
  GPUObjectTable<Buffer> m_buffers;
  GPUObjectTable<Buffer> m_constantBuffers;
  uint32_t m_boundConstants[2 * GPU_MAX_CONSTANT_SLOTS] = {};  // ids by binding point
  GPUObjectTable<GPUVertexLayout> m_layouts;
  GPUObjectTable<Shader> m_shaders;
  GPUDrawCounts m_counts;
  uint64_t m_depthBuffersMade = 0;
  // Vertices drawn since the last kick and in this and the last frame (see
  // Draw).
  uint64_t m_sinceKick = 0, m_frameVertices = 0, m_lastFrameVertices = 0;
  // Draws made, and the fences placed at each kick and present, oldest
  // first (see WriteVertexBuffer).
  uint64_t m_drawSerial = 0;
  std::deque<Fence> m_fences;
};
