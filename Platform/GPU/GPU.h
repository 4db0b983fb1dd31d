// The graphics device, as the renderer sees it: a small immediate-mode device in
// the shape of Direct3D 11 (textures, render targets, fixed state blocks,
// dynamic vertex buffers, shader programs with uniforms, draws and present),
// implemented by one back end at a time: null/ (no hardware), gl/ (OpenGL 3.3
// core) and recording/ (no hardware, writes down every call; for tests).
//
// Conventions every back end keeps, so the renderer never needs to know which
// one it drives:
// - Pixels and rectangles have a top-left origin: texture row 0 is the top row
//   of the image, viewport and scissor y grow downwards, read-back returns the
//   top row first. Texture coordinate (0, 0) is the top-left texel.
// - Clip space is Direct3D's: x and y in [-w, w] with y up, z in [0, w] (depth
//   0 near, 1 far). Front faces are clockwise as seen on the screen.
// - Matrices given to uniforms are the engine's: 16 floats, row-major, points as
//   row vectors (p x M). Back ends convert to whatever their shading language
//   wants; shaders written for the renderer see M so that M * p in GLSL equals
//   the engine's p x M.
// - Constant buffers are bound, as in Direct3D, to a stage (vertex or pixel)
//   and a slot (0 to GPU_MAX_CONSTANT_SLOTS - 1), whatever shader is in use; a
//   shader names the stage and slot of each of its blocks in its description.
//   Their bytes are the shader's own layout (GLSL std140: the writer lays the
//   fields out so that they fall where the shader reads them).
// - Colours of clears are floats 0..1; vertex colours are 4 unsigned bytes
//   R, G, B, A (`GPUElementType::Colour`).
// - Handles are small ids, 0 means none. Ids are never reused by a device, so a
//   stale id is recognised and ignored rather than hitting another object.
//   Every object belongs to the device between Init and Shutdown; Shutdown
//   releases whatever is still alive.
// - Calls that cannot succeed (bad sizes, unknown ids, data out of range)
//   change nothing and report false or a 0 handle; no call aborts the program.
// - Main thread only.
//
// Choice of back end (the shared walk of Platform/Backend.h over the table
// "gl", "null", then the demand-only "recording"):
// - CORVID_GPU, when set, lists the devices to try in order ("gl", "null",
//   "gl,null", "recording"); only those are tried, so "gl" alone on a machine
//   without OpenGL starts nothing and the start-up fails with the reason.
// - A name that is no device is reported on the debug console and skipped; a
//   list with no device name in it is reported and the default walk runs.
// - Otherwise the OpenGL device, else the null device. A window that shows
//   nothing (the null window: no native window) gets the null device; a
//   window made for OpenGL (HasGLSurface) the OpenGL device alone, so that a
//   context it cannot have (an OpenGL below 3.3, a refused one) fails the
//   start instead of showing a black window.
// - The recording device is never chosen unless named.
// - Why a device did not start comes back through `IGPUDevice::LastError` and,
//   for the walk, in the error text of GPU_CreateDevice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

class IWindowBackend;

constexpr int GPU_MAX_STAGES = 8;          // texture stages
constexpr int GPU_MAX_RENDER_TARGETS = 4;  // colour targets bound at once
constexpr int GPU_MAX_TEXTURE_SIZE = 16384;
constexpr int GPU_MAX_CONSTANT_SLOTS = 14;                 // constant-buffer slots of each stage
constexpr uint32_t GPU_MAX_CONSTANT_BUFFER_SIZE = 65536;  // bytes

template <class Tag>
struct GPUHandle {
  uint32_t id = 0;
  constexpr explicit operator bool() const { return id != 0; }
  friend constexpr bool operator==(GPUHandle a, GPUHandle b) { return a.id == b.id; }
};
using GPUTextureId = GPUHandle<struct GPUTextureTag>;
using GPUBufferId = GPUHandle<struct GPUBufferTag>;
using GPUShaderId = GPUHandle<struct GPUShaderTag>;
using GPULayoutId = GPUHandle<struct GPULayoutTag>;
using GPUConstantBufferId = GPUHandle<struct GPUConstantBufferTag>;

// ---------------------------------------------------------------------------
// Textures and render targets.
enum class GPUFormat : uint8_t {
  RGBA8,    // 4 bytes R, G, B, A (unsigned normalised)
  RGBA4,    // 16 bits: R in bits 0-3 ... A in bits 12-15
  R8,       // 1 byte
  RG8,      // 2 bytes
  R16F,     // one half float
  R32F,     // one float
  RGBA16F,  // four half floats
  RGBA32F,  // four floats
};
int GPU_BytesPerPixel(GPUFormat format);

struct GPUTextureDesc {
  int width = 0;   // 1..GPU_MAX_TEXTURE_SIZE (and the device's own limit)
  int height = 0;
  GPUFormat format = GPUFormat::RGBA8;
  int mipLevels = 1;          // 1 up to the full chain of the size
  bool renderTarget = false;  // can be bound with SetRenderTargets
  bool depth = false;         // a render target with its own depth-stencil buffer
  int samples = 1;            // render targets: 1, 2, 4, 8 or 16; the device resolves
                              // a multisampled target before it is sampled or read
};

// ASTC LDR blocks: width and height in pixels, the block footprint in pixels
// (4 x 4 to 12 x 12, the 14 footprints of the format).
struct GPUCompressedTextureDesc {
  int width = 0;
  int height = 0;
  int blockWidth = 4;
  int blockHeight = 4;
};

enum class GPUFilter : uint8_t { Point, Linear };
enum class GPUMipFilter : uint8_t { Point, Linear, Anisotropic };  // anisotropic overrides min/mag
enum class GPUAddress : uint8_t { Wrap, Clamp };

struct GPUSamplerState {
  GPUFilter magFilter = GPUFilter::Linear;
  GPUFilter minFilter = GPUFilter::Linear;
  GPUMipFilter mipFilter = GPUMipFilter::Linear;
  GPUAddress addressU = GPUAddress::Clamp;
  GPUAddress addressV = GPUAddress::Clamp;
  float minLod = 0.0f;
  float maxLod = 16.0f;
  float lodBias = 0.0f;
  int maxAnisotropy = 16;
};

// ---------------------------------------------------------------------------
// Fixed state. Codes are the engine's render-state values.
enum class GPUBlend : uint8_t {
  Zero = 1, One = 2, SrcColour = 3, InvSrcColour = 4, SrcAlpha = 5, InvSrcAlpha = 6,
  DestAlpha = 7, InvDestAlpha = 8, DestColour = 9, InvDestColour = 10, SrcAlphaSat = 11,
  BlendFactor = 14, InvBlendFactor = 15,  // the blend factor is (0, 0, 0, 0)
};
enum class GPUCompare : uint8_t {
  Never = 1, Less = 2, Equal = 3, LessEqual = 4, Greater = 5, NotEqual = 6, GreaterEqual = 7, Always = 8,
};
enum class GPUStencilOp : uint8_t {
  Keep = 1, Zero = 2, Replace = 3, IncrSat = 4, DecrSat = 5, Invert = 6, Incr = 7, Decr = 8,
};
enum GPUColourMask : uint8_t { GPU_WRITE_R = 1, GPU_WRITE_G = 2, GPU_WRITE_B = 4, GPU_WRITE_A = 8, GPU_WRITE_ALL = 15 };

struct GPUBlendState {
  bool enable = true;
  GPUBlend srcColour = GPUBlend::SrcAlpha;
  GPUBlend dstColour = GPUBlend::InvSrcAlpha;
  GPUBlend srcAlpha = GPUBlend::SrcAlpha;
  GPUBlend dstAlpha = GPUBlend::InvSrcAlpha;
  uint8_t writeMask = GPU_WRITE_ALL;  // applies to render target 0, the others are written whole
};

struct GPUDepthStencilState {
  bool depthTest = false;
  bool depthWrite = true;
  GPUCompare depthFunc = GPUCompare::LessEqual;
  bool stencil = false;
  uint8_t stencilRef = 0;
  uint8_t stencilReadMask = 0xFF;
  uint8_t stencilWriteMask = 0xFF;
  GPUCompare stencilFunc = GPUCompare::Always;  // front and back faces alike
  GPUStencilOp stencilFail = GPUStencilOp::Keep;
  GPUStencilOp stencilDepthFail = GPUStencilOp::Keep;
  GPUStencilOp stencilPass = GPUStencilOp::Keep;
};

enum class GPUCull : uint8_t { None, Front, Back };
struct GPURasterState {
  bool wireframe = false;
  GPUCull cull = GPUCull::None;
  bool scissor = true;  // the scissor rectangle limits drawing (not clears)
};

struct GPURect {
  int x = 0, y = 0, width = 0, height = 0;
};
struct GPUViewport {
  int x = 0, y = 0, width = 0, height = 0;
  float minDepth = 0.0f, maxDepth = 1.0f;
};

// ---------------------------------------------------------------------------
// Vertices.
enum class GPUSemantic : uint8_t {
  Position = 1, Colour = 2, Normal = 3, TexCoord = 4, BlendWeight = 5, BlendIndices = 6,
  PSize = 7, Tangent = 8, Binormal = 9, TessFactor = 10, PositionT = 11, Fog = 12, Depth = 13,
};
enum class GPUElementType : uint8_t {
  Float1 = 1, Float2 = 2, Float3 = 3, Float4 = 4,
  Colour = 5,  // 4 unsigned bytes R, G, B, A read as 0..1
  UByte4 = 6,  // 4 unsigned bytes read as integers
};
int GPU_ElementSize(GPUElementType type);

struct GPUVertexElement {
  GPUSemantic semantic = GPUSemantic::Position;
  uint8_t semanticIndex = 0;
  GPUElementType type = GPUElementType::Float3;
  uint16_t offset = 0;  // bytes from the start of the vertex
};
struct GPUVertexLayoutDesc {
  const GPUVertexElement* elements = nullptr;
  int count = 0;   // 1..16
  int stride = 0;  // bytes per vertex; every element must lie inside it
};

// Primitive types, numbered as the engine's vertex builder (fans are expanded
// by the renderer before they get here). The quad lists take four vertices a
// quad and draw it as two triangles of them: QuadList as (0, 1, 3) and
// (1, 2, 3), QuadFanList as (0, 1, 2) and (2, 3, 0); the same triangles as
// a triangle list of those six vertices, in that order, with a third fewer
// vertices to fetch and transform. Only devices whose caps say quadLists
// draw them; a count that is not a multiple of 4 draws nothing.
enum class GPUPrimitive : uint8_t {
  PointList = 1, LineList = 2, LineStrip = 3, TriangleList = 4, TriangleStrip = 5, QuadList = 6, QuadFanList = 7,
};

enum class GPUBufferUsage : uint8_t {
  Dynamic,  // rewritten often (the vertex builder's ring)
  Static,   // written once or rarely (frozen vertex buffers)
};
enum class GPUWriteMode : uint8_t {
  Discard,      // the old contents may be thrown away (the whole buffer starts anew)
  NoOverwrite,  // the caller promises not to touch bytes a queued draw still reads
};

// ---------------------------------------------------------------------------
// Shaders: GLSL text for vertex and fragment stage. Vertex inputs are tied to
// vertex elements by semantic through the attribute bindings; uniform blocks
// to constant-buffer slots through the block bindings; samplers to texture
// stages through the sampler bindings (samplers not named take the stages
// left, in the order the device lists them).
enum class GPUShaderStage : uint8_t { Vertex, Pixel };

struct GPUAttributeBinding {
  const char* name = nullptr;  // the shader's input variable
  GPUSemantic semantic = GPUSemantic::Position;
  uint8_t semanticIndex = 0;
};
struct GPUBlockBinding {
  const char* name = nullptr;  // the uniform block's name
  GPUShaderStage stage = GPUShaderStage::Vertex;
  int slot = 0;       // 0..GPU_MAX_CONSTANT_SLOTS - 1
  uint32_t size = 0;  // bytes of the buffer bound there; above 0, a block
                      // needing more refuses the program
};
// Where a member of a uniform block must lie (std140 byte offset within its
// block): a linked program that puts it elsewhere, or lacks it while the
// block is there, is refused.
struct GPUBlockMember {
  const char* block = nullptr;  // a block of the bindings
  const char* name = nullptr;   // the member (an array by its name alone)
  uint32_t offset = 0;
};
struct GPUSamplerBinding {
  const char* name = nullptr;  // the sampler uniform
  int stage = 0;               // texture stage 0..GPU_MAX_STAGES - 1
};
struct GPUShaderDesc {
  const char* vertexSource = nullptr;
  const char* fragmentSource = nullptr;
  const GPUAttributeBinding* attributes = nullptr;
  int attributeCount = 0;
  const GPUBlockBinding* blocks = nullptr;
  int blockCount = 0;
  const GPUSamplerBinding* samplers = nullptr;
  int samplerCount = 0;
  const GPUBlockMember* members = nullptr;
  int memberCount = 0;
};

enum class GPUUniformKind : uint8_t { Float, Int, Bool, Matrix, Sampler };
struct GPUUniformInfo {
  std::string name;
  GPUUniformKind kind = GPUUniformKind::Float;
  int columns = 1;   // components of a vector, columns of a matrix
  int rows = 1;      // rows of a matrix
  int elements = 0;  // array length, 0 for a single value
  int location = -1;
};

// ---------------------------------------------------------------------------
// Device.
struct GPUDeviceDesc {
  IWindowBackend* window = nullptr;  // null: no back buffer on screen (offscreen only)
  int width = 0;                     // back buffer size
  int height = 0;
  bool vsync = true;
  int samples = 1;  // back buffer multisampling
};

struct GPUCaps {
  const char* name = "";     // "null", "gl", ...
  const char* adapter = "";  // what the device runs on (renderer and version), for system information
  int maxTextureSize = 0;
  uint32_t sampleCountMask = 0;  // bit 0x2, 0x4, 0x8, 0x10: 2, 4, 8, 16 samples usable
  bool quadLists = false;        // draws GPUPrimitive::QuadList and QuadFanList
  bool astc = false;             // CreateCompressedTexture takes ASTC LDR blocks
};

struct GPUStats {
  int textures = 0, buffers = 0, shaders = 0, layouts = 0;  // alive now
  uint64_t draws = 0, verticesDrawn = 0, clears = 0, presents = 0;  // since Init
};

enum GPUClearFlags : uint32_t { GPU_CLEAR_COLOUR = 1, GPU_CLEAR_DEPTH = 2, GPU_CLEAR_STENCIL = 4 };

class IGPUDevice {
 public:
  virtual ~IGPUDevice() = default;

  // Lifecycle. Init makes the back buffer (the default render target) and a
  // depth-stencil buffer of the same size; false when the device cannot start.
  virtual bool Init(const GPUDeviceDesc& desc) = 0;
  virtual void Shutdown() = 0;
  virtual bool IsReady() const = 0;
  virtual bool ResizeBackBuffer(int width, int height) = 0;  // sizes below 1 are refused
  virtual void GetBackBufferSize(int* width, int* height) const = 0;
  virtual GPUCaps GetCaps() const = 0;
  virtual bool IsFormatSupported(GPUFormat format) const = 0;  // sample, render to and blend
  virtual GPUStats GetStats() const = 0;
  // Why the last Init failed; empty after a successful one.
  virtual const char* LastError() const = 0;

  // Textures. Contents start undefined; render targets come back empty after
  // a device loss, other textures must be uploaded again by their owner.
  virtual GPUTextureId CreateTexture(const GPUTextureDesc& desc) = 0;
  virtual void DestroyTexture(GPUTextureId texture) = 0;
  // Writes a rectangle of one mip level. `rowPitch` is the distance in bytes
  // between the rows of `pixels` (at least width x bytes per pixel). The
  // rectangle must lie inside the level.
  virtual bool UpdateTexture(GPUTextureId texture, int mipLevel, int x, int y, int width, int height,
                             const void* pixels, int rowPitch) = 0;
  // Reads a rectangle of level 0 of a texture (0: the back buffer) into `pixels`,
  // rows top first, `rowPitch` bytes apart. Draws queued before it are finished
  // first. The rectangle must lie inside the texture.
  virtual bool ReadPixels(GPUTextureId texture, int x, int y, int width, int height, void* pixels,
                          int rowPitch) = 0;
  // A texture of one level sampled straight from ASTC LDR blocks (16 bytes a
  // block, rows of blocks top first, exactly GPU_ASTCDataSize bytes), on a
  // device whose caps say `astc`; it can be sampled and read back but not
  // updated or drawn to. 0 when the device has no ASTC textures or refuses
  // the description (GPU_IsValidASTCDesc) or the size of the data.
  virtual GPUTextureId CreateCompressedTexture(const GPUCompressedTextureDesc& desc, const void* blocks,
                                               size_t size) {
    (void)desc;
    (void)blocks;
    (void)size;
    return {};
  }
  // Copies level 0 of one texture over the whole of another (0: the back
  // buffer) of the same size and format, pixel for pixel, whatever the blend,
  // mask and scissor states say. False, with nothing done, when the device
  // cannot (the caller then draws the copy), either is unknown, multisampled,
  // compressed, or the two differ in size or format.
  virtual bool CopyTexture(GPUTextureId from, GPUTextureId to) {
    (void)from;
    (void)to;
    return false;
  }
  virtual void SetTexture(int stage, GPUTextureId texture) = 0;  // 0: nothing bound
  virtual void SetSamplerState(int stage, const GPUSamplerState& state) = 0;

  // Render targets: up to four colour targets (textures made as render
  // targets) and the texture whose depth buffer is used (0: none). No colour
  // target and no depth owner: the back buffer with its depth buffer. A texture
  // bound here must not be sampled at the same time; unbinding it from the
  // stages is the caller's business.
  virtual bool SetRenderTargets(const GPUTextureId* colour, int count, GPUTextureId depthOwner) = 0;
  // Clears the whole of every bound target, whatever the colour write mask,
  // the depth write flag, the viewport and the scissor say.
  virtual void Clear(uint32_t flags, const float rgba[4], float depth, uint8_t stencil) = 0;

  // Fixed state, kept until changed.
  virtual void SetBlendState(const GPUBlendState& state) = 0;
  virtual void SetDepthStencilState(const GPUDepthStencilState& state) = 0;
  virtual void SetRasterState(const GPURasterState& state) = 0;
  virtual void SetViewport(const GPUViewport& viewport) = 0;
  virtual void SetScissor(const GPURect& rect) = 0;

  // Vertex buffers and layouts.
  virtual GPUBufferId CreateVertexBuffer(uint32_t size, GPUBufferUsage usage, const void* initialData) = 0;
  virtual void DestroyVertexBuffer(GPUBufferId buffer) = 0;
  // Writes `size` bytes at `offset`; the range must lie inside the buffer.
  virtual bool WriteVertexBuffer(GPUBufferId buffer, uint32_t offset, const void* data, uint32_t size,
                                 GPUWriteMode mode) = 0;
  virtual GPULayoutId CreateVertexLayout(const GPUVertexLayoutDesc& desc) = 0;
  virtual void DestroyVertexLayout(GPULayoutId layout) = 0;

  // Shaders. A failed compile or link gives 0 and, when `error` is given, the
  // compiler's text. A text about one stage begins with "the vertex shader"
  // or "the fragment shader" (GPU_ShaderProblemStage).
  virtual GPUShaderId CreateShader(const GPUShaderDesc& desc, std::string* error) = 0;
  virtual void DestroyShader(GPUShaderId shader) = 0;
  virtual int GetUniformCount(GPUShaderId shader) const = 0;
  virtual bool GetUniformInfo(GPUShaderId shader, int index, GPUUniformInfo* info) const = 0;
  virtual int GetUniformLocation(GPUShaderId shader, const char* name) const = 0;  // -1: none
  virtual int GetSamplerStage(GPUShaderId shader, const char* name) const = 0;     // -1: none
  // Uniform values are kept by the shader until changed (also while another
  // shader is in use). `components` is 1..4 per element; matrices are 4 x 4.
  virtual bool SetUniformFloats(GPUShaderId shader, int location, int components, int count,
                                const float* values) = 0;
  virtual bool SetUniformInts(GPUShaderId shader, int location, int components, int count,
                              const int32_t* values) = 0;
  virtual bool SetUniformMatrices(GPUShaderId shader, int location, int count, const float* values) = 0;

  // Constant buffers: `size` bytes (a multiple of 16, at most
  // GPU_MAX_CONSTANT_BUFFER_SIZE), contents zero until written. A write covers
  // [offset, offset + size) and must lie inside the buffer. A buffer bound to
  // a stage and slot stays bound (whatever shader is in use) until another
  // buffer or 0 is bound there or it is destroyed.
  virtual GPUConstantBufferId CreateConstantBuffer(uint32_t size) = 0;
  virtual void DestroyConstantBuffer(GPUConstantBufferId buffer) = 0;
  virtual bool WriteConstantBuffer(GPUConstantBufferId buffer, uint32_t offset, const void* data,
                                   uint32_t size) = 0;
  virtual void SetConstantBuffer(GPUShaderStage stage, int slot, GPUConstantBufferId buffer) = 0;

  // Drawing: the shader in use, the vertex buffer with its layout and a byte
  // offset, then vertices [first, first + count) of that buffer.
  virtual void SetShader(GPUShaderId shader) = 0;
  virtual void SetVertexBuffer(GPUBufferId buffer, GPULayoutId layout, uint32_t offset) = 0;
  virtual void Draw(GPUPrimitive primitive, uint32_t first, uint32_t count) = 0;

  // Shows the back buffer; `syncInterval` 0 does not wait for the vertical
  // blank, 1 waits for the next one.
  virtual bool Present(int syncInterval) = 0;
  // Hands what is queued to the device without waiting for it, so that it
  // draws while the caller waits for the present's time.
  virtual void Flush() {}
  // Shows a texture (row 0 on top, sized to the window) in the window in one
  // pass instead of the back buffer, which keeps what it held. False, with
  // nothing done, when the device has no window (the caller then copies the
  // texture into the back buffer and presents that) or the texture is unknown.
  // `wait` (when given) runs once the pass is handed to the device and before
  // the picture is shown: the caller's wait for the present's time, during
  // which the device draws the pass; it does not run when nothing is done.
  virtual bool PresentTexture(GPUTextureId texture, int syncInterval, void (*wait)(void*) = nullptr,
                              void* waitContext = nullptr) {
    (void)texture;
    (void)syncInterval;
    (void)wait;
    (void)waitContext;
    return false;
  }
};

// Back-end choice (see the top of this file).
//  - Null, GL, Recording: that device only.
//  - Auto: the walk: the devices CORVID_GPU names, else the OpenGL device,
//          else the null one.
enum class GPUBackendKind : uint8_t { Auto, Null, GL, Recording };

// A device not yet started (Init still to be called). Auto gives the device
// the walk settles on for a small offscreen back buffer, made anew.
std::unique_ptr<IGPUDevice> GPU_CreateDevice(GPUBackendKind wanted = GPUBackendKind::Auto);
// A started device: made and given `desc`, by the walk over the devices
// `wanted` allows (a device that does not start is reported on the debug
// console and the next one is tried). Null when none starts, with the reasons
// in `error` and in GPU_LastCreateError.
std::unique_ptr<IGPUDevice> GPU_CreateDevice(GPUBackendKind wanted, const GPUDeviceDesc& desc,
                                             std::string* error = nullptr);
// Why the last call of the started form gave null; empty after a success.
const char* GPU_LastCreateError();
// The back-end table the walk uses.
template <class Interface>
struct BackendTable;
const BackendTable<IGPUDevice>& GPU_Backends();
std::unique_ptr<IGPUDevice> GPU_CreateNullDevice();
std::unique_ptr<IGPUDevice> GPU_CreateGLDevice();
std::unique_ptr<IGPUDevice> GPU_CreateRecordingDevice();
// Whether a headless OpenGL 3.3 context can be made (the answer of the first
// call is kept).
bool GPU_GLCanStart();

// Number of mip levels of a full chain for a size (halving the larger side down to 1).
int GPU_FullMipCount(int width, int height);

// Checks every back end applies to its arguments.
bool GPU_IsValidTextureDesc(const GPUTextureDesc& desc, int maxTextureSize);
// An ASTC description: a footprint of the format and a size of 1 to
// maxTextureSize on each side.
bool GPU_IsValidASTCDesc(const GPUCompressedTextureDesc& desc, int maxTextureSize);
// The bytes of the blocks that cover the description (16 a block).
size_t GPU_ASTCDataSize(const GPUCompressedTextureDesc& desc);
bool GPU_IsValidLayoutDesc(const GPUVertexLayoutDesc& desc);
// Whether the rectangle is non-empty and lies inside a width x height area.
bool GPU_RectInside(int x, int y, int width, int height, int areaWidth, int areaHeight);
// The width or height of a mip level (halved per level, at least 1).
int GPU_LevelSize(int size, int level);
// Whether a rectangle of rows `rowPitch` bytes apart can be written to or read
// from a mip level of a texture made from `desc`.
bool GPU_IsValidTextureRect(const GPUTextureDesc& desc, int mipLevel, int x, int y, int width, int height,
                            int rowPitch);
// Whether a constant buffer of `size` bytes can be made.
bool GPU_IsValidConstantBufferSize(uint32_t size);
// Whether `size` bytes of `data` can be written at `offset` into a vertex
// or constant buffer of `bufferSize` bytes.
bool GPU_IsValidBufferWrite(uint32_t bufferSize, uint32_t offset, const void* data, uint32_t size);
// What is wrong with a shader description, empty when nothing: `ready` false
// gives "no graphics device"; `maxAttributes` above 0 limits the attribute
// bindings.
std::string GPU_ShaderDescProblem(bool ready, const GPUShaderDesc& desc, int maxAttributes);
// The stage a shader problem of CreateShader concerns: Vertex for texts that
// begin with "the vertex shader" and for the attribute binding checks, Pixel
// for the rest (the fragment stage, linking, blocks and samplers).
GPUShaderStage GPU_ShaderProblemStage(const std::string& problem);
