// The OpenGL 3.3 core graphics device (see GPU_GL.h).
#include "GPU/gl/GPU_GL.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "Base/Base_Console.h"
#include "GPU/gl/GPU_GLContext.h"
#include "Window/Window.h"
#include "Window/Window_DisplayWait.h"

namespace {

// The texture unit used for uploads, past the stages so that the stage
// bindings stay as they are.
constexpr int kUploadUnit = GPU_MAX_STAGES;
// Locations run from 0 to 15, so one bit per location fits the 32-bit masks in SetupVertexInput.
// OpenGL 3.3 guarantees a vertex shader at least this many inputs.
constexpr int kMaxAttributes = 16;
// A frame drawing fewer vertices than this is not split (see GPUGL::Draw).
constexpr uint64_t kMinKickVertices = 32768;
// The quad lists' index buffer: 16-bit indices for this many quads of each
// pattern (QuadList's, then QuadFanList's); longer lists are drawn in runs.
constexpr uint32_t kIndexedQuads = 16384;

// The device whose context is current on the (main) thread.
const GPUGL* s_current = nullptr;

struct GLFormat {
  GLenum internal, format, type;
};

// Gives the sized internal format and the layout of the caller's pixels. Uploads and read-backs
// use it even where StorageOf picked another store, so a caller sees one byte order per format.
GLFormat FormatOf(GPUFormat format) {
  switch (format) {
    case GPUFormat::RGBA8: return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
    case GPUFormat::RGBA4: return {GL_RGBA4, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4_REV};  // R in the low bits
    case GPUFormat::R8: return {GL_R8, GL_RED, GL_UNSIGNED_BYTE};
    case GPUFormat::RG8: return {GL_RG8, GL_RG, GL_UNSIGNED_BYTE};
    case GPUFormat::R16F: return {GL_R16F, GL_RED, GL_HALF_FLOAT};
    case GPUFormat::R32F: return {GL_R32F, GL_RED, GL_FLOAT};
    case GPUFormat::RGBA16F: return {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT};
    case GPUFormat::RGBA32F: return {GL_RGBA32F, GL_RGBA, GL_FLOAT};
  }
  return {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE};
}

// How a texture is stored. Single-sampled RGBA8 render targets keep their
// bytes in the window's order (B, G, R, A), the unsized internal format
// letting the driver follow the order given: a software rasteriser draws
// into such a target by its fast paths (whole rectangles, simple programs
// in 8-bit arithmetic), and copies between targets and to the window move
// bytes without reordering them. Uploads and read-backs still pass RGBA
// bytes; the driver reorders them.
GLFormat StorageOf(const GPUTextureDesc& d) {
  // Multisampled targets keep the sized format: Resolve blits from a renderbuffer made with it,
  // and OpenGL 3.3 wants equal formats on both sides of a multisample blit.
  if (d.format == GPUFormat::RGBA8 && d.renderTarget && d.samples <= 1) return {GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE};
  return FormatOf(d.format);
}

// BlendFactor and InvBlendFactor read the constant colour. Init sets that to 0 in its four
// channels, and with it the two act as Zero and One.
GLenum BlendFactor(GPUBlend blend) {
  switch (blend) {
    case GPUBlend::Zero: return GL_ZERO;
    case GPUBlend::One: return GL_ONE;
    case GPUBlend::SrcColour: return GL_SRC_COLOR;
    case GPUBlend::InvSrcColour: return GL_ONE_MINUS_SRC_COLOR;
    case GPUBlend::SrcAlpha: return GL_SRC_ALPHA;
    case GPUBlend::InvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case GPUBlend::DestAlpha: return GL_DST_ALPHA;
    case GPUBlend::InvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case GPUBlend::DestColour: return GL_DST_COLOR;
    case GPUBlend::InvDestColour: return GL_ONE_MINUS_DST_COLOR;
    case GPUBlend::SrcAlphaSat: return GL_SRC_ALPHA_SATURATE;
    case GPUBlend::BlendFactor: return GL_CONSTANT_COLOR;
    case GPUBlend::InvBlendFactor: return GL_ONE_MINUS_CONSTANT_COLOR;
  }
  return GL_ZERO;
}

// Serves the depth test and the stencil test alike. A value outside the enumeration becomes
// GL_ALWAYS, which lets fragments through instead of hiding them.
GLenum CompareFunc(GPUCompare compare) {
  switch (compare) {
    case GPUCompare::Never: return GL_NEVER;
    case GPUCompare::Less: return GL_LESS;
    case GPUCompare::Equal: return GL_EQUAL;
    case GPUCompare::LessEqual: return GL_LEQUAL;
    case GPUCompare::Greater: return GL_GREATER;
    case GPUCompare::NotEqual: return GL_NOTEQUAL;
    case GPUCompare::GreaterEqual: return GL_GEQUAL;
    case GPUCompare::Always: return GL_ALWAYS;
  }
  return GL_ALWAYS;
}

// The names cross over: IncrSat and DecrSat stop at the ends of the range and are OpenGL's plain
// GL_INCR and GL_DECR, while Incr and Decr wrap round and need the _WRAP forms. In 8 bits, 255
// stays 255 by IncrSat and becomes 0 by Incr.
GLenum StencilOp(GPUStencilOp op) {
  switch (op) {
    case GPUStencilOp::Keep: return GL_KEEP;
    case GPUStencilOp::Zero: return GL_ZERO;
    case GPUStencilOp::Replace: return GL_REPLACE;
    case GPUStencilOp::IncrSat: return GL_INCR;
    case GPUStencilOp::DecrSat: return GL_DECR;
    case GPUStencilOp::Invert: return GL_INVERT;
    case GPUStencilOp::Incr: return GL_INCR_WRAP;
    case GPUStencilOp::Decr: return GL_DECR_WRAP;
  }
  return GL_KEEP;
}

// False makes Draw drop the call. The core profile has no quads, so both quad kinds report
// triangles, and Draw sends them through the index buffer that Init filled instead of taking the
// vertices in order.
bool PrimitiveMode(GPUPrimitive primitive, GLenum* mode) {
  switch (primitive) {
    case GPUPrimitive::PointList: *mode = GL_POINTS; return true;
    case GPUPrimitive::LineList: *mode = GL_LINES; return true;
    case GPUPrimitive::LineStrip: *mode = GL_LINE_STRIP; return true;
    case GPUPrimitive::TriangleList: *mode = GL_TRIANGLES; return true;
    case GPUPrimitive::TriangleStrip: *mode = GL_TRIANGLE_STRIP; return true;
    case GPUPrimitive::QuadList: case GPUPrimitive::QuadFanList: *mode = GL_TRIANGLES; return true;
  }
  return false;
}

// Reflection of a uniform's GL type.
bool UniformKindOf(GLenum type, GPUUniformKind* kind, int* columns, int* rows) {
  *rows = 1;
  // GLSL names a matrix by its columns first, so GL_FLOAT_MAT2x3 gives 2 columns of 3 rows. Other
  // types keep the single row set above. On false, kind and columns stay untouched and
  // CreateShader passes the uniform over.
  switch (type) {
    case GL_FLOAT: *kind = GPUUniformKind::Float; *columns = 1; return true;
    case GL_FLOAT_VEC2: *kind = GPUUniformKind::Float; *columns = 2; return true;
    case GL_FLOAT_VEC3: *kind = GPUUniformKind::Float; *columns = 3; return true;
    case GL_FLOAT_VEC4: *kind = GPUUniformKind::Float; *columns = 4; return true;
    case GL_INT: case GL_UNSIGNED_INT: *kind = GPUUniformKind::Int; *columns = 1; return true;
    case GL_INT_VEC2: case GL_UNSIGNED_INT_VEC2: *kind = GPUUniformKind::Int; *columns = 2; return true;
    case GL_INT_VEC3: case GL_UNSIGNED_INT_VEC3: *kind = GPUUniformKind::Int; *columns = 3; return true;
    case GL_INT_VEC4: case GL_UNSIGNED_INT_VEC4: *kind = GPUUniformKind::Int; *columns = 4; return true;
    case GL_BOOL: *kind = GPUUniformKind::Bool; *columns = 1; return true;
    case GL_BOOL_VEC2: *kind = GPUUniformKind::Bool; *columns = 2; return true;
    case GL_BOOL_VEC3: *kind = GPUUniformKind::Bool; *columns = 3; return true;
    case GL_BOOL_VEC4: *kind = GPUUniformKind::Bool; *columns = 4; return true;
    case GL_FLOAT_MAT2: *kind = GPUUniformKind::Matrix; *columns = 2; *rows = 2; return true;
    case GL_FLOAT_MAT3: *kind = GPUUniformKind::Matrix; *columns = 3; *rows = 3; return true;
    case GL_FLOAT_MAT4: *kind = GPUUniformKind::Matrix; *columns = 4; *rows = 4; return true;
    case GL_FLOAT_MAT2x3: *kind = GPUUniformKind::Matrix; *columns = 2; *rows = 3; return true;
    case GL_FLOAT_MAT2x4: *kind = GPUUniformKind::Matrix; *columns = 2; *rows = 4; return true;
    case GL_FLOAT_MAT3x2: *kind = GPUUniformKind::Matrix; *columns = 3; *rows = 2; return true;
    case GL_FLOAT_MAT3x4: *kind = GPUUniformKind::Matrix; *columns = 3; *rows = 4; return true;
    case GL_FLOAT_MAT4x2: *kind = GPUUniformKind::Matrix; *columns = 4; *rows = 2; return true;
    case GL_FLOAT_MAT4x3: *kind = GPUUniformKind::Matrix; *columns = 4; *rows = 3; return true;
    case GL_SAMPLER_1D: case GL_SAMPLER_2D: case GL_SAMPLER_3D: case GL_SAMPLER_CUBE:
    case GL_SAMPLER_2D_SHADOW: case GL_SAMPLER_2D_ARRAY: case GL_SAMPLER_2D_RECT:
    case GL_INT_SAMPLER_2D: case GL_UNSIGNED_INT_SAMPLER_2D:
      *kind = GPUUniformKind::Sampler; *columns = 1; return true;
    default: return false;
  }
}

bool IsIntegerAttribute(GLenum type) {
  switch (type) {
    case GL_INT: case GL_INT_VEC2: case GL_INT_VEC3: case GL_INT_VEC4:
    case GL_UNSIGNED_INT: case GL_UNSIGNED_INT_VEC2: case GL_UNSIGNED_INT_VEC3: case GL_UNSIGNED_INT_VEC4:
      return true;
    default: return false;
  }
}

// A core profile no longer offers the extensions as one string, so the names are fetched by index
// and compared whole. A name that merely begins with the wanted one does not match.
bool HasExtension(const GPUGLApi& gl, const char* name) {
  GLint count = 0;
  gl.GetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const auto* extension = reinterpret_cast<const char*>(gl.GetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (extension && std::strcmp(extension, name) == 0) return true;
  }
  return false;
}

// Errors stay queued until they are read, so one left by earlier calls would be blamed on the next
// allocation. Methods that make objects and judge the result by GetError call this first. The loop
// is bounded because a lost context may go on reporting errors.
void DrainErrors(const GPUGLApi& gl) {
  for (int i = 0; i < 16 && gl.GetError() != GL_NO_ERROR; ++i) {
  }
}

// Adapts the context's lookup to the plain function pointer that Load takes; user is the context
// that StartContext passes along.
void* LookupGL(const char* name, void* user) { return static_cast<GPUGLContext*>(user)->GetProcAddress(name); }

}  // namespace

std::unique_ptr<IGPUDevice> GPU_CreateGLDevice() { return std::make_unique<GPUGL>(); }

GPUGL::GPUGL(const GPUGLOptions& options) : m_options(options) {}

// Shutdown does nothing once the context is gone, so this also suits a device already shut down or
// one whose Init failed.
GPUGL::~GPUGL() { Shutdown(); }

// The gate in front of GL work: it refuses a device that is not running and makes the device's
// context current when another one was. s_current spares the platform call while a single device
// is in use, so code that switches contexts by other means has to update it.
bool GPUGL::Enter() const {
  if (!m_ready) return false;
  if (s_current != this) {
    if (!m_context->MakeCurrent()) return false;
    s_current = this;
  }
  return true;
}

bool GPUGL::HasWindow() const { return m_context && m_context->HasWindow(); }

// ---------------------------------------------------------------------------
// Lifecycle.

bool GPUGL::StartContext(const GPUDeviceDesc& desc) {
  // Makes the context, loads the entry points and reads the limits. On false the reason is in
  // m_initError and a half-made context may be left behind, which Init hands to Release.
  std::string error;
  IWindowBackend* window = desc.window;
  // NativeHandle is cast to an SDL window further down, and the back end's name is what tells that
  // the cast fits. Windows that fail one of these tests get a headless context.
  const bool sdlWindow = window && !m_options.headless && window->IsCreated() &&
                         std::strcmp(window->Name(), "sdl") == 0 && window->HasGLSurface();
  if (sdlWindow) {
    // The headless trial (made once per process) keeps the driver loaded:
    // otherwise it is unloaded with the window's context at shutdown, and
    // what it never frees shows up as leaks of an unknown module.
    GPU_GLCanStart();
    m_context = GPU_GLCreateWindowContext(static_cast<SDL_Window*>(window->NativeHandle()), &error);
    if (!m_context) {
      m_initError = "no OpenGL 3.3 core context on the window: " + error;
      return false;
    }
  } else {
    if (window && !m_options.headless && std::strcmp(window->Name(), "null") != 0) {
      g_pDebugConsole->Output("GL: the window has no OpenGL surface; drawing offscreen only\n");
    }
    m_context = GPU_GLCreateHeadlessContext(&error);
    if (!m_context) {
      m_initError = "no headless OpenGL 3.3 core context: " + error;
      return false;
    }
  }
  // The new context is current from its creation. It is recorded before the first GL call, so that
  // Release, after a failure below, knows it need not switch.
  s_current = this;
  if (!m_gl.Load(LookupGL, m_context.get(), &error)) {
    m_initError = "the OpenGL library lacks gl" + error;
    m_gl = GPUGLApi{};  // partly loaded: Release must not call into it
    return false;
  }
  GLint major = 0, minor = 0;
  m_gl.GetIntegerv(GL_MAJOR_VERSION, &major);
  m_gl.GetIntegerv(GL_MINOR_VERSION, &minor);
  // The version is compared as a pair: 4.0 passes though its minor number is below 3, and 3.2 does
  // not.
  if (major < 3 || (major == 3 && minor < 3)) {
    m_initError = "OpenGL 3.3 is needed, the context offers " + std::to_string(major) + "." + std::to_string(minor);
    return false;
  }
  // The entry point alone proves nothing, since drivers may return pointers for functions they do
  // not support; the version or the extension has to agree. Without clip control PrepareSource
  // rewrites the vertex shaders instead, a path the emulateClipControl option forces.
  const bool clipControl =
      m_gl.ClipControl && (major > 4 || (major == 4 && minor >= 5) || HasExtension(m_gl, "GL_ARB_clip_control"));
  m_clipControl = clipControl && !m_options.emulateClipControl;
  // Anisotropic filtering is core from 4.6 on and an extension before that. Where it is missing,
  // setting its sampler parameter is an error, so ApplySampler looks at m_maxAnisotropy first.
  if (major > 4 || (major == 4 && minor >= 6) || HasExtension(m_gl, "GL_ARB_texture_filter_anisotropic") ||
      HasExtension(m_gl, "GL_EXT_texture_filter_anisotropic")) {
    GLint maxAniso = 0;
    m_gl.GetIntegerv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &maxAniso);
    m_maxAnisotropy = static_cast<float>(maxAniso);
  }
  GLint maxSize = 0, maxSamples = 0;
  m_gl.GetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  m_gl.GetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  m_maxTextureSize = std::min(static_cast<int>(maxSize), GPU_MAX_TEXTURE_SIZE);
  m_sampleMask = 0;
  // The bit for a sample count is the count itself: a driver limit of 8 gives 2 | 4 | 8 = 14.
  for (int s = 2; s <= 16; s *= 2) {
    if (s <= maxSamples) m_sampleMask |= static_cast<uint32_t>(s);
  }
  m_astc = HasExtension(m_gl, "GL_KHR_texture_compression_astc_ldr");
  const auto text = [&](GLenum name) {
    const auto* s = reinterpret_cast<const char*>(m_gl.GetString(name));
    return std::string(s ? s : "?");
  };
  m_description = text(GL_RENDERER) + ", OpenGL " + text(GL_VERSION) + ", " + m_context->Describe() +
                  (m_clipControl ? "" : ", clip space set in the vertex shaders");
  return true;
}

// The order matters: context and limits, shared GL objects, format checks, back buffer, then fixed
// state. Once StartContext has been called, a failure goes through Release, which copes with
// objects not yet made, and the reason stays in m_initError.
bool GPUGL::Init(const GPUDeviceDesc& desc) {
  m_initError.clear();
  if (m_ready) {
    m_initError = "the device is already running";
    return false;
  }
  // A first check against the fixed limit, before a context exists. The driver's own limit may be
  // lower and is tested as soon as it is known.
  if (desc.width < 1 || desc.height < 1 || desc.width > GPU_MAX_TEXTURE_SIZE || desc.height > GPU_MAX_TEXTURE_SIZE) {
    m_initError = "the back buffer size is out of range";
    return false;
  }
  // On a window, the context is made and first used through the display's
  // server: a server that stops answering ends start-up, bounded.
  std::optional<WindowDisplayWait> wait;
  // Lives until Init returns, so it spans the GL work after StartContext as well.
  if (desc.window && desc.window->NativeHandle()) wait.emplace();
  if (!StartContext(desc)) {
    Release();
    return false;
  }
  GPUGLApi& gl = m_gl;
  DrainErrors(gl);
  if (desc.width > m_maxTextureSize || desc.height > m_maxTextureSize) {
    m_initError = "the back buffer is larger than the largest texture";
    Release();
    return false;
  }

  // A core profile refuses to draw without a vertex array. One is made and stays bound, so the
  // pointers and enabled flags that SetupVertexInput writes belong to the device as a whole.
  gl.GenVertexArrays(1, &m_vao);
  gl.BindVertexArray(m_vao);
  {
    // The quad lists' indices, bound to the one vertex array for good.
    std::vector<uint16_t> indices(size_t{12} * kIndexedQuads);
    // Both patterns split the quad 0 1 2 3 into two triangles, QuadList along the diagonal from 1
    // to 3 and QuadFanList along that from 0 to 2. Quad q adds 4q, so quad 2 of the first pattern
    // reads 8 9 11 9 10 11.
    static constexpr uint16_t kPatterns[2][6] = {{0, 1, 3, 1, 2, 3}, {0, 1, 2, 2, 3, 0}};
    for (size_t p = 0; p < 2; ++p) {
      for (uint32_t q = 0; q < kIndexedQuads; ++q) {
        for (size_t k = 0; k < 6; ++k) {
          // The largest index is 4 * 16383 + 3 = 65535, the last one 16 bits can hold, so
          // kIndexedQuads cannot grow without wider indices.
          indices[(p * kIndexedQuads + q) * 6 + k] = static_cast<uint16_t>(4 * q + kPatterns[p][k]);
        }
      }
    }
    gl.GenBuffers(1, &m_quadIndices);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_quadIndices);
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(uint16_t)),
                  indices.data(), GL_STATIC_DRAW);
  }
  // Separate framebuffers for the caller's targets, the back buffer, and the two ends of a copy:
  // blits and read-backs can then attach what they need without disturbing the targets being drawn
  // into.
  gl.GenFramebuffers(1, &m_targetFbo);
  gl.GenFramebuffers(1, &m_backFbo);
  gl.GenFramebuffers(1, &m_readFbo);
  gl.GenFramebuffers(1, &m_drawFbo);
  gl.GenSamplers(GPU_MAX_STAGES, m_samplers);
  // A bound sampler object overrides the texture's own filter settings, so filtering belongs to
  // the stage and survives a change of texture. These stay bound while the device runs.
  for (int stage = 0; stage < GPU_MAX_STAGES; ++stage) {
    m_samplerStates[stage] = GPUSamplerState{};
    gl.BindSampler(static_cast<GLuint>(stage), m_samplers[stage]);
    ApplySampler(stage);
    m_stageTextures[stage] = 0;
  }
  // Rows are taken as packed to the byte. With OpenGL's default of 4, a row of 3 pixels in R8
  // would be expected to take 4 bytes.
  gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
  // Gives Direct3D's depth range of 0 to 1 and an upper-left origin. PrepareSource and ApplyRaster
  // go by the same m_clipControl, so it must not change while the device runs.
  if (m_clipControl) gl.ClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
  CheckFormats();

  // The back buffer: an offscreen RGBA8 target with depth and stencil.
  int samples = desc.samples;
  // Takes the largest offered count below the one asked for, or else 1: 8 asked with 2 and 4
  // offered gives 4. CreateTexture refuses in the same case.
  if (samples > 1 && !(m_sampleMask & static_cast<uint32_t>(samples))) {
    int fallback = 1;
    for (int s = 2; s < samples; s *= 2) {
      if (m_sampleMask & static_cast<uint32_t>(s)) fallback = s;
    }
    g_pDebugConsole->Output("GL: %d samples are not offered; the back buffer takes %d\n", samples, fallback);
    samples = fallback;
  }
  // The back buffer is a Texture kept outside the table, so it has no id of its own. Callers reach
  // it by id 0 in ReadPixels and as the goal of CopyTexture.
  m_backBuffer = Texture{};
  m_backBuffer.desc.width = desc.width;
  m_backBuffer.desc.height = desc.height;
  m_backBuffer.desc.renderTarget = true;
  m_backBuffer.desc.depth = true;
  m_backBuffer.desc.samples = samples < 1 ? 1 : samples;
  if (!AllocateTexture(&m_backBuffer)) {
    m_initError = "the back buffer cannot be made";
    Release();
    return false;
  }
  gl.BindFramebuffer(GL_FRAMEBUFFER, m_backFbo);
  // With multisampling, drawing goes into the renderbuffer and the texture gets the picture from
  // Resolve; otherwise the texture is drawn into directly.
  if (m_backBuffer.msColour) {
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_backBuffer.msColour);
  } else {
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_backBuffer.texture, 0);
  }
  // The depth-stencil name is still 0 here, which attaches nothing. MakeDepth attaches a buffer
  // when a draw first needs one.
  gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, m_backBuffer.depthStencil);
  if (gl.CheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    m_initError = "the back buffer is not a complete framebuffer";
    Release();
    return false;
  }
  m_toBackBuffer = true;
  m_targets = GPUTargetSet{};

  // Fixed state as a fresh device has it; viewport and scissor cover the back buffer.
  m_ready = true;
  m_blend = GPUBlendState{};
  m_depthStencil = GPUDepthStencilState{};
  m_raster = GPURasterState{};
  m_viewport = GPUViewport{0, 0, desc.width, desc.height, 0.0f, 1.0f};
  m_scissor = GPURect{0, 0, desc.width, desc.height};
  gl.BlendEquation(GL_FUNC_ADD);
  gl.BlendColor(0.0f, 0.0f, 0.0f, 0.0f);
  ApplyBlend();
  ApplyDepthStencil();
  ApplyRaster();
  // SetViewport goes through Enter, which would ignore the call if m_ready were not set already.
  SetViewport(m_viewport);
  ApplyScissorRect();
  BindCurrentTarget();

  // With no shader, buffer or layout chosen, Draw does nothing until SetShader and SetVertexBuffer
  // have supplied them. The dirty flag makes the first draw set up its attributes.
  m_shader = m_buffer = m_layout = m_vertexOffset = m_inputBase = 0;
  m_inputDirty = true;
  m_enabledAttributes = 0;
  m_boundProgram = 0;
  m_swapInterval = desc.vsync ? 1 : 0;
  m_context->SetSwapInterval(m_swapInterval);
  m_counts = {};
  // A driver may report a lack of memory later than the call that caused it, so it is asked once
  // more at the end. Other errors do not end start-up here.
  if (gl.GetError() == GL_OUT_OF_MEMORY) {
    m_initError = "out of graphics memory";
    Release();
    return false;
  }
  g_pDebugConsole->Output("GL: %s\n", m_description.c_str());
  return true;
}

void GPUGL::Shutdown() {
  if (m_context) Release();
}

// Undoes Init from whatever point it reached. The GL names are deleted while the context is
// current, and the tables and the context go after that. Ids handed out earlier stay unique,
// because Clear keeps the tables' counters.
void GPUGL::Release() {
  if (m_context && (s_current == this || m_context->MakeCurrent())) {
    s_current = this;
    GPUGLApi& gl = m_gl;
    // After a failed Load the table is empty, and a call through it would jump to null.
    if (gl.DeleteTextures) {  // the table is loaded
      for (auto& entry : m_textures) FreeTexture(&entry.second);
      FreeTexture(&m_backBuffer);
      for (auto& entry : m_buffers) gl.DeleteBuffers(1, &entry.second.name);
      for (auto& entry : m_constantBuffers) gl.DeleteBuffers(1, &entry.second.name);
      for (auto& entry : m_shaders) gl.DeleteProgram(entry.second.program);
      // OpenGL ignores the name 0 in deletions, which covers an Init that failed before making
      // these.
      gl.DeleteSamplers(GPU_MAX_STAGES, m_samplers);
      const GLuint fbos[] = {m_targetFbo, m_backFbo, m_readFbo, m_drawFbo};
      gl.DeleteFramebuffers(4, fbos);
      gl.DeleteVertexArrays(1, &m_vao);
      if (m_quadIndices) gl.DeleteBuffers(1, &m_quadIndices);
      if (m_presentProgram) gl.DeleteProgram(m_presentProgram);
      if (m_presentSampler) gl.DeleteSamplers(1, &m_presentSampler);
      DeleteFences();
      gl.Flush();
    }
  }
  m_fences.clear();  // went with the context when it was not current
  m_textures.Clear();
  m_buffers.Clear();
  m_constantBuffers.Clear();
  std::fill(std::begin(m_boundConstants), std::end(m_boundConstants), 0u);
  m_layouts.Clear();
  m_shaders.Clear();
  m_backBuffer = Texture{};
  std::fill(std::begin(m_samplers), std::end(m_samplers), 0u);
  m_targetFbo = m_backFbo = m_readFbo = m_drawFbo = m_vao = m_quadIndices = m_presentProgram = m_presentSampler = 0;
  m_context.reset();
  // When this context could not be made current, another device's may still be recorded here, and
  // that record has to stay.
  if (s_current == this) s_current = nullptr;
  m_gl = GPUGLApi{};
  m_ready = false;
}

// The new buffer is made before the old one is freed, so a failure leaves the device drawing as
// before. The picture is not carried over, and the viewport and scissor keep their values.
bool GPUGL::ResizeBackBuffer(int width, int height) {
  if (!Enter() || width < 1 || height < 1 || width > m_maxTextureSize || height > m_maxTextureSize) return false;
  Texture resized = m_backBuffer;
  resized.desc.width = width;
  resized.desc.height = height;
  // The copy still holds the old buffer's names. They are zeroed so that a failure inside
  // AllocateTexture, which frees what the record names, cannot delete the buffer in use.
  resized.texture = resized.msColour = resized.depthStencil = 0;
  resized.depthValue = 1.0f;
  resized.stencilValue = 0;
  resized.needsResolve = false;
  if (!AllocateTexture(&resized)) return false;
  FreeTexture(&m_backBuffer);
  m_backBuffer = resized;
  m_gl.BindFramebuffer(GL_FRAMEBUFFER, m_backFbo);
  if (m_backBuffer.msColour) {
    m_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_backBuffer.msColour);
  } else {
    m_gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_backBuffer.texture, 0);
  }
  // Attaches 0, taking the freed depth buffer off the framebuffer; the next draw that tests depth
  // makes one of the new size.
  m_gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                               m_backBuffer.depthStencil);
  BindCurrentTarget();
  return true;
}

void GPUGL::GetBackBufferSize(int* width, int* height) const {
  if (width) *width = m_ready ? m_backBuffer.desc.width : 0;
  if (height) *height = m_ready ? m_backBuffer.desc.height : 0;
}

GPUCaps GPUGL::GetCaps() const {
  GPUCaps caps;
  caps.name = "gl";
  caps.adapter = m_ready ? m_description.c_str() : "";
  caps.maxTextureSize = m_ready ? m_maxTextureSize : 0;
  caps.sampleCountMask = m_ready ? m_sampleMask : 0;
  caps.quadLists = m_ready;
  caps.astc = m_ready && m_astc;
  return caps;
}

bool GPUGL::IsFormatSupported(GPUFormat format) const {
  const int index = static_cast<int>(format);
  // The count of 8 is the one CheckFormats uses to fill m_formatOk. A new format has to be added
  // in both places and in FormatOf.
  return m_ready && index >= 0 && index < 8 && m_formatOk[index];
}

// The program for the window copy is not counted, since ShowInWindow takes it out of the shader
// table.
GPUStats GPUGL::GetStats() const { return m_counts.Stats(m_textures, m_buffers, m_shaders, m_layouts); }

// A format counts as supported when a texture of it can be made and rendered
// to (desktop OpenGL 3.3 blends every colour-renderable normalised and float
// format).
void GPUGL::CheckFormats() {
  // Tries formats 0 to 7 with a 4 x 4 texture on the upload unit and a spare framebuffer. It
  // leaves m_drawFbo bound; Init binds the back buffer afterwards.
  GPUGLApi& gl = m_gl;
  gl.BindFramebuffer(GL_FRAMEBUFFER, m_drawFbo);
  gl.ActiveTexture(GL_TEXTURE0 + kUploadUnit);
  for (int i = 0; i < 8; ++i) {
    const GLFormat f = FormatOf(static_cast<GPUFormat>(i));
    // An error left by the previous format would otherwise fail this one too.
    DrainErrors(gl);
    GLuint texture = 0;
    gl.GenTextures(1, &texture);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(f.internal), 4, 4, 0, f.format, f.type, nullptr);
    bool ok = gl.GetError() == GL_NO_ERROR;
    if (ok) {
      gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
      ok = gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
      gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    }
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.DeleteTextures(1, &texture);
    m_formatOk[i] = ok;
  }
  DrainErrors(gl);
}

// ---------------------------------------------------------------------------
// Textures.

bool GPUGL::AllocateTexture(Texture* t) {
  // Makes the GL objects for t->desc: a texture with undefined contents and, for a target with
  // several samples, a multisampled renderbuffer to draw into. No depth buffer is made here. On
  // failure what was made is freed and the names go back to 0.
  GPUGLApi& gl = m_gl;
  const GPUTextureDesc& d = t->desc;
  const GLFormat f = FormatOf(d.format);
  const GLFormat stored = StorageOf(d);
  DrainErrors(gl);
  gl.ActiveTexture(GL_TEXTURE0 + kUploadUnit);
  gl.GenTextures(1, &t->texture);
  gl.BindTexture(GL_TEXTURE_2D, t->texture);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  // The highest level must be the last one made. OpenGL's default of 1000 would leave a texture
  // with a shortened chain incomplete, and mipmapped sampling of it would not give its pixels.
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, d.mipLevels - 1);
  for (int level = 0; level < d.mipLevels; ++level) {
    gl.TexImage2D(GL_TEXTURE_2D, level, static_cast<GLint>(stored.internal), GPU_LevelSize(d.width, level),
                  GPU_LevelSize(d.height, level), 0, stored.format, stored.type, nullptr);
  }
  gl.BindTexture(GL_TEXTURE_2D, 0);
  if (d.renderTarget && d.samples > 1) {
    gl.GenRenderbuffers(1, &t->msColour);
    gl.BindRenderbuffer(GL_RENDERBUFFER, t->msColour);
    gl.RenderbufferStorageMultisample(GL_RENDERBUFFER, d.samples, f.internal, d.width, d.height);
  }
  gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
  if (gl.GetError() != GL_NO_ERROR) {
    FreeTexture(t);
    return false;
  }
  return true;
}

// A target's depth-stencil buffer is made by the first draw that tests
// depth or stencil in it: until then no pass reads or writes it (depth
// writes need the test on), so clears only note their values, and the
// target draws without one (a software rasteriser's fast paths take only
// colour-only targets). It starts with the values the last clears noted.
GPUGL::Texture* GPUGL::DepthOwner() {
  // Null when targets are bound without a depth owner; Clear and Draw then have no depth buffer to
  // think about.
  if (m_toBackBuffer) return &m_backBuffer;
  return m_targets.depthOwner.id ? m_textures.Find(m_targets.depthOwner.id) : nullptr;
}

// The texture must be the depth owner of the target now in use, as DepthOwner returns it, because
// the buffer is attached to that target's framebuffer. Its sample count follows the colour
// buffer's, as a complete framebuffer requires. On false, Draw drops the draw.
bool GPUGL::MakeDepth(Texture* t) {
  GPUGLApi& gl = m_gl;
  const GPUTextureDesc& d = t->desc;
  DrainErrors(gl);
  gl.GenRenderbuffers(1, &t->depthStencil);
  gl.BindRenderbuffer(GL_RENDERBUFFER, t->depthStencil);
  gl.RenderbufferStorageMultisample(GL_RENDERBUFFER, d.samples > 1 ? d.samples : 0, GL_DEPTH24_STENCIL8, d.width,
                                    d.height);
  gl.BindRenderbuffer(GL_RENDERBUFFER, 0);
  if (gl.GetError() != GL_NO_ERROR) {
    gl.DeleteRenderbuffers(1, &t->depthStencil);
    t->depthStencil = 0;
    return false;
  }
  ++m_depthBuffersMade;
  // Attached where the target is bound (the back buffer's framebuffer, or
  // the targets' one with this texture as the depth owner).
  gl.BindFramebuffer(GL_FRAMEBUFFER, t == &m_backBuffer ? m_backFbo : m_targetFbo);
  gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t->depthStencil);
  // The scissor rectangle and the write masks limit clears as well as draws. They are opened so
  // that the whole buffer gets its first values, then restored from the device's own records.
  gl.Disable(GL_SCISSOR_TEST);
  gl.DepthMask(GL_TRUE);
  gl.StencilMask(0xFF);
  gl.ClearDepth(t->depthValue);
  gl.ClearStencil(t->stencilValue);
  gl.Clear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  if (m_raster.scissor) gl.Enable(GL_SCISSOR_TEST);
  ApplyDepthStencil();
  BindCurrentTarget();
  return true;
}

// Frees the GL objects but leaves the record and its table entry. Zeroed names make a second call
// do nothing.
void GPUGL::FreeTexture(Texture* t) {
  if (t->texture) m_gl.DeleteTextures(1, &t->texture);
  if (t->msColour) m_gl.DeleteRenderbuffers(1, &t->msColour);
  if (t->depthStencil) m_gl.DeleteRenderbuffers(1, &t->depthStencil);
  t->texture = t->msColour = t->depthStencil = 0;
}

// An empty id means a refusal or a failed allocation. A format that cannot be rendered to is still
// accepted for a plain texture, since only targets are checked against IsFormatSupported.
GPUTextureId GPUGL::CreateTexture(const GPUTextureDesc& desc) {
  if (!Enter() || !GPU_IsValidTextureDesc(desc, m_maxTextureSize)) return {};
  if (desc.renderTarget && !IsFormatSupported(desc.format)) return {};
  if (desc.samples > 1 && !(m_sampleMask & static_cast<uint32_t>(desc.samples))) return {};
  Texture texture;
  texture.desc = desc;
  if (!AllocateTexture(&texture)) return {};
  return GPUTextureId{m_textures.Add(texture)};
}

// The KHR extension's internal formats, in the order of the footprints
// 4 x 4, 5 x 4, 5 x 5, 6 x 5, 6 x 6, 8 x 5, 8 x 6, 8 x 8, 10 x 5, 10 x 6,
// 10 x 8, 10 x 10, 12 x 10, 12 x 12.
static GLenum ASTCInternalFormat(int blockWidth, int blockHeight) {
  static constexpr int kFootprints[][2] = {{4, 4},  {5, 4},  {5, 5},  {6, 5},   {6, 6},   {8, 5},   {8, 6},
                                           {8, 8},  {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
  // The table's order is part of the result: 5 x 4 at index 1 gives 0x93B1, 6 x 6 at 4 gives
  // 0x93B4 and 12 x 12 at 13 gives 0x93BD.
  constexpr GLenum kASTC4x4 = 0x93B0;  // GL_COMPRESSED_RGBA_ASTC_4x4_KHR, the others follow it
  for (int i = 0; i < 14; ++i)
    if (kFootprints[i][0] == blockWidth && kFootprints[i][1] == blockHeight) return kASTC4x4 + GLenum(i);
  return 0;
}

GPUTextureId GPUGL::CreateCompressedTexture(const GPUCompressedTextureDesc& desc, const void* blocks, size_t size) {
  if (!Enter() || !m_astc || !blocks || !GPU_IsValidASTCDesc(desc, m_maxTextureSize)) return {};
  // The size must be exact, as OpenGL rejects data whose length does not fit the format and
  // dimensions. The INT32_MAX bound keeps the cast to GLsizei below from turning negative.
  if (size != GPU_ASTCDataSize(desc) || size > size_t(INT32_MAX)) return {};
  GPUGLApi& gl = m_gl;
  Texture texture;
  texture.desc.width = desc.width;
  texture.desc.height = desc.height;
  texture.desc.format = GPUFormat::RGBA8;  // what sampling and read-back give
  texture.compressed = true;
  DrainErrors(gl);
  gl.ActiveTexture(GL_TEXTURE0 + kUploadUnit);
  gl.GenTextures(1, &texture.texture);
  gl.BindTexture(GL_TEXTURE_2D, texture.texture);
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
  // There is one level, so the highest is 0; samplers that use mipmaps then find the texture
  // complete.
  gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  gl.CompressedTexImage2D(GL_TEXTURE_2D, 0, ASTCInternalFormat(desc.blockWidth, desc.blockHeight), desc.width,
                          desc.height, 0, GLsizei(size), blocks);
  gl.BindTexture(GL_TEXTURE_2D, 0);
  if (gl.GetError() != GL_NO_ERROR) {
    FreeTexture(&texture);
    return {};
  }
  return GPUTextureId{m_textures.Add(texture)};
}

void GPUGL::DestroyTexture(GPUTextureId id) {
  if (!Enter()) return;
  Texture* texture = m_textures.Find(id.id);
  if (!texture) return;
  // Stages holding the texture are emptied first, so that m_stageTextures keeps no dead id for
  // Draw to look up.
  for (int stage = 0; stage < GPU_MAX_STAGES; ++stage) {
    if (m_stageTextures[stage] == id.id) SetTexture(stage, GPUTextureId{});
  }
  // Uses also matches the depth owner, so losing that texture alone gives up the whole target
  // list.
  if (m_targets.Uses(id) && !m_toBackBuffer) {
    // Drawing goes back to the back buffer rather than into a freed texture.
    AttachTargets(GPUTargetSet{});
    m_toBackBuffer = true;
    m_targets = GPUTargetSet{};
    BindCurrentTarget();
  }
  // Nothing above changes the table, so the pointer still holds. Remove comes last because
  // FreeTexture reads the GL names from the entry.
  FreeTexture(texture);
  m_textures.Remove(id.id);
}

bool GPUGL::UpdateTexture(GPUTextureId id, int mipLevel, int x, int y, int width, int height, const void* pixels,
                          int rowPitch) {
  if (!Enter() || !pixels) return false;
  Texture* texture = m_textures.Find(id.id);
  if (!texture || texture->compressed) return false;
  const GPUTextureDesc& d = texture->desc;
  if (!GPU_IsValidTextureRect(d, mipLevel, x, y, width, height, rowPitch)) return false;
  const int bytesPerPixel = GPU_BytesPerPixel(d.format);

  GPUGLApi& gl = m_gl;
  const GLFormat f = FormatOf(d.format);
  gl.ActiveTexture(GL_TEXTURE0 + kUploadUnit);
  gl.BindTexture(GL_TEXTURE_2D, texture->texture);
  // OpenGL counts the row length in pixels, so a pitch can be passed on when it is a whole number
  // of them: 260 bytes of RGBA8 are 65 pixels. Other pitches are uploaded one row at a time.
  if (rowPitch % bytesPerPixel == 0) {
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, rowPitch / bytesPerPixel);
    gl.TexSubImage2D(GL_TEXTURE_2D, mipLevel, x, y, width, height, f.format, f.type, pixels);
    gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  } else {
    const auto* row = static_cast<const unsigned char*>(pixels);
    for (int r = 0; r < height; ++r, row += rowPitch) {
      gl.TexSubImage2D(GL_TEXTURE_2D, mipLevel, x, y + r, width, 1, f.format, f.type, row);
    }
  }
  gl.BindTexture(GL_TEXTURE_2D, 0);
  return true;
}

// Copies a rectangle of level 0 into the caller's memory in FormatOf's layout. What can be
// attached to a framebuffer is read through m_readFbo, the rest is fetched whole. The rectangle
// and the pitch must have been checked, as ReadPixels does.
bool GPUGL::ReadTexture(Texture* texture, int x, int y, int width, int height, void* pixels, int rowPitch) {
  GPUGLApi& gl = m_gl;
  // Whatever was drawn since the last resolve lies in the multisampled buffer; without this step
  // the texture would give an older picture.
  if (texture->needsResolve) Resolve(texture);
  const GPUTextureDesc& d = texture->desc;
  const GLFormat f = FormatOf(d.format);
  const int bytesPerPixel = GPU_BytesPerPixel(d.format);
  const size_t tightRow = static_cast<size_t>(width) * bytesPerPixel;

  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
  gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->texture, 0);
  gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
  bool ok = true;
  if (gl.CheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
    if (rowPitch % bytesPerPixel == 0) {
      gl.PixelStorei(GL_PACK_ROW_LENGTH, rowPitch / bytesPerPixel);
      gl.ReadPixels(x, y, width, height, f.format, f.type, pixels);
      gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    } else {
      std::vector<unsigned char> rows(tightRow * height);
      gl.ReadPixels(x, y, width, height, f.format, f.type, rows.data());
      for (int r = 0; r < height; ++r) {
        std::memcpy(static_cast<unsigned char*>(pixels) + static_cast<size_t>(r) * rowPitch, &rows[r * tightRow],
                    tightRow);
      }
    }
  } else {
    // Not renderable here: fetch the whole level and copy the rectangle out.
    std::vector<unsigned char> level(static_cast<size_t>(d.width) * d.height * bytesPerPixel);
    gl.ActiveTexture(GL_TEXTURE0 + kUploadUnit);
    gl.BindTexture(GL_TEXTURE_2D, texture->texture);
    gl.GetTexImage(GL_TEXTURE_2D, 0, f.format, f.type, level.data());
    gl.BindTexture(GL_TEXTURE_2D, 0);
    ok = gl.GetError() == GL_NO_ERROR;
    for (int r = 0; ok && r < height; ++r) {
      // Row y + r and column x within the full level: in an RGBA8 texture 64 wide, x 2 and y 3
      // begin at byte (3 * 64 + 2) * 4 = 776.
      std::memcpy(static_cast<unsigned char*>(pixels) + static_cast<size_t>(r) * rowPitch,
                  &level[(static_cast<size_t>(y + r) * d.width + x) * bytesPerPixel], tightRow);
    }
  }
  // A framebuffer that is not bound keeps a deleted texture's storage alive while it is attached,
  // so m_readFbo lets go of it here.
  gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  BindCurrentTarget();
  return ok;
}

bool GPUGL::ReadPixels(GPUTextureId id, int x, int y, int width, int height, void* pixels, int rowPitch) {
  if (!Enter() || !pixels) return false;
  Texture* texture = id ? m_textures.Find(id.id) : &m_backBuffer;
  if (!texture || !GPU_IsValidTextureRect(texture->desc, 0, x, y, width, height, rowPitch)) return false;
  return ReadTexture(texture, x, y, width, height, pixels, rowPitch);
}

void GPUGL::SetTexture(int stage, GPUTextureId id) {
  if (!Enter() || stage < 0 || stage >= GPU_MAX_STAGES) return;
  const Texture* texture = id ? m_textures.Find(id.id) : nullptr;
  // An unknown id empties the stage just as id 0 does. The id is remembered so that Draw can
  // resolve the texture and DestroyTexture can take it off the stage.
  m_stageTextures[stage] = texture ? id.id : 0;
  m_gl.ActiveTexture(GL_TEXTURE0 + stage);
  m_gl.BindTexture(GL_TEXTURE_2D, texture ? texture->texture : 0);
}

void GPUGL::SetSamplerState(int stage, const GPUSamplerState& state) {
  if (!Enter() || stage < 0 || stage >= GPU_MAX_STAGES) return;
  m_samplerStates[stage] = state;
  ApplySampler(stage);
}

void GPUGL::ApplySampler(int stage) {
  const GPUSamplerState& s = m_samplerStates[stage];
  const GLuint sampler = m_samplers[stage];
  GLint minFilter, magFilter;
  float anisotropy = 1.0f;
  // Anisotropic replaces the separate min and mag filters with linear filtering within and between
  // levels.
  if (s.mipFilter == GPUMipFilter::Anisotropic) {
    minFilter = GL_LINEAR_MIPMAP_LINEAR;
    magFilter = GL_LINEAR;
    // The inner max keeps the upper bound from falling below the lower one, which clamp requires.
    // 16 asked with a limit of 8 gives 8; with no support it gives 1.
    anisotropy = std::clamp(static_cast<float>(s.maxAnisotropy), 1.0f, std::max(m_maxAnisotropy, 1.0f));
  } else {
    const bool minLinear = s.minFilter == GPUFilter::Linear;
    if (s.mipFilter == GPUMipFilter::Linear) {
      minFilter = minLinear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
    } else {
      // Mip filters other than Linear and Anisotropic take the nearest level. OpenGL packs two
      // choices into one value: the first word filters within a level, the one after MIPMAP
      // between levels.
      minFilter = minLinear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
    }
    magFilter = s.magFilter == GPUFilter::Linear ? GL_LINEAR : GL_NEAREST;
  }
  m_gl.SamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, minFilter);
  m_gl.SamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, magFilter);
  m_gl.SamplerParameteri(sampler, GL_TEXTURE_WRAP_S, s.addressU == GPUAddress::Wrap ? GL_REPEAT : GL_CLAMP_TO_EDGE);
  m_gl.SamplerParameteri(sampler, GL_TEXTURE_WRAP_T, s.addressV == GPUAddress::Wrap ? GL_REPEAT : GL_CLAMP_TO_EDGE);
  m_gl.SamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, s.minLod);
  m_gl.SamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, s.maxLod);
  m_gl.SamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, s.lodBias);
  if (m_maxAnisotropy > 0.0f) m_gl.SamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY, anisotropy);
}

// ---------------------------------------------------------------------------
// Render targets.

void GPUGL::BindCurrentTarget() {
  // Called after work that bound another framebuffer, since draws and clears go to whatever is
  // bound and do not bind the target themselves.
  m_gl.BindFramebuffer(GL_FRAMEBUFFER, m_toBackBuffer ? m_backFbo : m_targetFbo);
}

bool GPUGL::AttachTargets(const GPUTargetSet& targets) {
  // Rebuilds m_targetFbo from the list and tells whether it is complete. That framebuffer stays
  // bound, but m_targets and m_toBackBuffer are left for the caller to set. An empty set just
  // detaches what was there.
  GPUGLApi& gl = m_gl;
  gl.BindFramebuffer(GL_FRAMEBUFFER, m_targetFbo);
  GLenum drawBuffers[GPU_MAX_RENDER_TARGETS];
  // Slots past the count are visited too, which removes the attachments of a longer earlier list.
  // A gap keeps its place and gets GL_NONE: the list A, 0, B writes shader outputs 0 and 2.
  for (int i = 0; i < GPU_MAX_RENDER_TARGETS; ++i) {
    const GLenum attachment = GL_COLOR_ATTACHMENT0 + i;
    const Texture* t = i < targets.count ? m_textures.Find(targets.colour[i].id) : nullptr;
    // Clear both kinds of attachment, then attach the one this target draws into.
    gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, 0);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, 0, 0);
    if (t && t->msColour) {
      gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, attachment, GL_RENDERBUFFER, t->msColour);
    } else if (t) {
      gl.FramebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, t->texture, 0);
    }
    drawBuffers[i] = t ? attachment : GL_NONE;
  }
  const Texture* depth = m_textures.Find(targets.depthOwner.id);
  // A depth owner whose buffer has not been made yet gives 0 here; MakeDepth attaches it later.
  gl.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                             depth ? depth->depthStencil : 0);
  gl.DrawBuffers(GPU_MAX_RENDER_TARGETS, drawBuffers);
  gl.ReadBuffer(drawBuffers[0]);
  return gl.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

bool GPUGL::SetRenderTargets(const GPUTextureId* colour, int count, GPUTextureId depthOwner) {
  GPUTargetSet wanted;
  int samples = 0;  // of the first target seen; all must agree
  bool sameSamples = true;
  const auto find = [&](uint32_t id) -> const GPUTextureDesc* {
    const Texture* t = m_textures.Find(id);
    if (!t) return nullptr;
    // This runs for the depth owner as well, so its sample count has to agree with the colour
    // targets', as a complete framebuffer requires.
    if (samples == 0) samples = t->desc.samples;
    sameSamples = sameSamples && samples == t->desc.samples;
    return &t->desc;
  };
  // sameSamples has its answer only after GPU_GatherTargets has called find for the list, so it
  // must be tested last. A refusal here leaves the earlier targets in place.
  if (!Enter() || !GPU_GatherTargets(colour, count, depthOwner, find, &wanted) || !sameSamples) return false;
  if (wanted.IsBackBuffer()) {
    m_toBackBuffer = true;
    m_targets = GPUTargetSet{};
    BindCurrentTarget();
    return true;
  }
  // m_targets still holds the earlier list, so attaching it again undoes the failed try. If the
  // back buffer was in use, that list is empty and BindCurrentTarget returns to the back buffer.
  if (!AttachTargets(wanted)) {
    AttachTargets(m_targets);
    BindCurrentTarget();
    return false;
  }
  m_toBackBuffer = false;
  m_targets = wanted;
  return true;
}

void GPUGL::Resolve(Texture* t) {
  // Merges a multisampled target's samples into its texture, which is what sampling, read-back and
  // presenting use. Without a multisampled buffer only the flag changes.
  t->needsResolve = false;
  if (t->msColour) BlitColour(t->msColour, 0, t->texture, t->desc.width, t->desc.height);
}

// A framebuffer blit of equal sizes and formats: the driver copies memory
// instead of running a shader over every pixel.
bool GPUGL::CopyTexture(GPUTextureId fromId, GPUTextureId toId) {
  if (!Enter() || fromId.id == toId.id) return false;
  Texture* from = m_textures.Find(fromId.id);
  Texture* to = toId.id ? m_textures.Find(toId.id) : &m_backBuffer;
  // A multisampled back buffer is refused like other multisampled textures: its picture lives in
  // the renderbuffer, and the next resolve would overwrite what was copied into the texture.
  if (!from || !to || !to->texture || from->msColour || to->msColour || from->compressed || to->compressed ||
      from->desc.format != to->desc.format || from->desc.width != to->desc.width ||
      from->desc.height != to->desc.height) {
    return false;
  }
  BlitColour(0, from->texture, to->texture, from->desc.width, from->desc.height);
  return m_gl.GetError() == GL_NO_ERROR;
}

void GPUGL::BlitColour(uint32_t renderbuffer, uint32_t texture, uint32_t target, int width, int height) {
  // Copies colour at equal size from the renderbuffer or, when that is 0, from the texture. It
  // works on its own two framebuffers, so the attachments of the current targets stay as they are,
  // and it ends by binding the current target again.
  GPUGLApi& gl = m_gl;
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, m_readFbo);
  if (renderbuffer) {
    gl.FramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
  } else {
    gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  }
  gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
  gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, m_drawFbo);
  gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
  gl.DrawBuffers(1, &drawBuffer);
  // The scissor test cuts blits too; left on, it would copy only the part inside the rectangle.
  gl.Disable(GL_SCISSOR_TEST);
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.BlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  if (m_raster.scissor) gl.Enable(GL_SCISSOR_TEST);
  ApplyBlend();
  if (renderbuffer) {
    gl.FramebufferRenderbuffer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, 0);
  } else {
    gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  }
  gl.FramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  BindCurrentTarget();
}

void GPUGL::MarkTargetsDrawn() {
  // Notes which targets hold newer pixels than their textures. Resolving waits until the picture
  // is sampled, read or presented, so many draws in a row cost one resolve.
  if (m_toBackBuffer) {
    if (m_backBuffer.msColour) m_backBuffer.needsResolve = true;
    return;
  }
  for (int i = 0; i < m_targets.count; ++i) {
    if (Texture* t = m_textures.Find(m_targets.colour[i].id); t && t->msColour) {
      t->needsResolve = true;
    }
  }
}

void GPUGL::Clear(uint32_t flags, const float rgba[4], float depth, uint8_t stencil) {
  if (!Enter() || !(flags & (GPU_CLEAR_COLOUR | GPU_CLEAR_DEPTH | GPU_CLEAR_STENCIL))) return;
  if ((flags & GPU_CLEAR_COLOUR) && !rgba) return;
  // The target has a depth buffer by its description, but none has been made. The values are noted
  // for MakeDepth and the two flags dropped, so a clear of colour with depth 0.5 goes on with
  // colour alone and leaves 0.5 in depthValue.
  if (Texture* owner = DepthOwner(); owner && owner->desc.depth && !owner->depthStencil) {
    if (flags & GPU_CLEAR_DEPTH) owner->depthValue = std::clamp(depth, 0.0f, 1.0f);
    if (flags & GPU_CLEAR_STENCIL) owner->stencilValue = stencil;
    flags &= ~uint32_t{GPU_CLEAR_DEPTH | GPU_CLEAR_STENCIL};
    if (!(flags & GPU_CLEAR_COLOUR)) {
      // Nothing is left for GL to do, but the call still counts as a clear.
      ++m_counts.clears;
      return;
    }
  }
  GPUGLApi& gl = m_gl;
  GLbitfield mask = 0;
  // A clear covers the whole target whatever the caller's scissor and write masks say, while
  // OpenGL would obey them, so they are opened for its duration.
  gl.Disable(GL_SCISSOR_TEST);
  if (flags & GPU_CLEAR_COLOUR) {
    gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl.ClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
    mask |= GL_COLOR_BUFFER_BIT;
  }
  if (flags & GPU_CLEAR_DEPTH) {
    gl.DepthMask(GL_TRUE);
    gl.ClearDepth(std::clamp(depth, 0.0f, 1.0f));
    mask |= GL_DEPTH_BUFFER_BIT;
  }
  if (flags & GPU_CLEAR_STENCIL) {
    gl.StencilMask(0xFF);
    gl.ClearStencil(stencil);
    mask |= GL_STENCIL_BUFFER_BIT;
  }
  gl.Clear(mask);
  // Put back what the clear lifted.
  if (m_raster.scissor) gl.Enable(GL_SCISSOR_TEST);
  if (flags & GPU_CLEAR_COLOUR) ApplyBlend();
  if (flags & (GPU_CLEAR_DEPTH | GPU_CLEAR_STENCIL)) ApplyDepthStencil();
  MarkTargetsDrawn();
  ++m_counts.clears;
}

// ---------------------------------------------------------------------------
// Fixed state.

void GPUGL::ApplyBlend() {
  GPUGLApi& gl = m_gl;
  const GPUBlendState& b = m_blend;
  if (b.enable) {
    gl.Enablei(GL_BLEND, 0);
  } else {
    gl.Disablei(GL_BLEND, 0);
  }
  // Target 0 alone blends and obeys the write mask; the others are written whole. ColorMask below
  // sets every target before ColorMaski narrows target 0, so the two calls cannot change places.
  for (int i = 1; i < GPU_MAX_RENDER_TARGETS; ++i) gl.Disablei(GL_BLEND, static_cast<GLuint>(i));
  gl.BlendFuncSeparate(BlendFactor(b.srcColour), BlendFactor(b.dstColour), BlendFactor(b.srcAlpha),
                       BlendFactor(b.dstAlpha));
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.ColorMaski(0, (b.writeMask & GPU_WRITE_R) != 0, (b.writeMask & GPU_WRITE_G) != 0,
                (b.writeMask & GPU_WRITE_B) != 0, (b.writeMask & GPU_WRITE_A) != 0);
}

void GPUGL::ApplyDepthStencil() {
  GPUGLApi& gl = m_gl;
  const GPUDepthStencilState& d = m_depthStencil;
  if (d.depthTest) {
    gl.Enable(GL_DEPTH_TEST);
  } else {
    gl.Disable(GL_DEPTH_TEST);
  }
  gl.DepthMask(d.depthWrite ? GL_TRUE : GL_FALSE);
  gl.DepthFunc(CompareFunc(d.depthFunc));
  if (d.stencil) {
    gl.Enable(GL_STENCIL_TEST);
  } else {
    gl.Disable(GL_STENCIL_TEST);
  }
  gl.StencilFunc(CompareFunc(d.stencilFunc), d.stencilRef, d.stencilReadMask);
  gl.StencilOp(StencilOp(d.stencilFail), StencilOp(d.stencilDepthFail), StencilOp(d.stencilPass));
  gl.StencilMask(d.stencilWriteMask);
}

void GPUGL::ApplyRaster() {
  GPUGLApi& gl = m_gl;
  gl.PolygonMode(GL_FRONT_AND_BACK, m_raster.wireframe ? GL_LINE : GL_FILL);
  if (m_raster.cull == GPUCull::None) {
    gl.Disable(GL_CULL_FACE);
  } else {
    gl.Enable(GL_CULL_FACE);
    gl.CullFace(m_raster.cull == GPUCull::Front ? GL_FRONT : GL_BACK);
  }
  // Clockwise on the screen is front. Both ways of reaching Direct3D's clip
  // space leave the image upside down in OpenGL's window coordinates, which
  // turns the screen's clockwise into OpenGL's counter-clockwise; the
  // upper-left origin of clip control turns it back.
  gl.FrontFace(m_clipControl ? GL_CW : GL_CCW);
  if (m_raster.scissor) {
    gl.Enable(GL_SCISSOR_TEST);
  } else {
    gl.Disable(GL_SCISSOR_TEST);
  }
}

void GPUGL::ApplyScissorRect() {
  // OpenGL rejects a negative size and would keep the old rectangle; as 0 it cuts everything away.
  // y is passed unflipped, because a target's row 0 is the top of the picture.
  m_gl.Scissor(m_scissor.x, m_scissor.y, std::max(m_scissor.width, 0), std::max(m_scissor.height, 0));
}

void GPUGL::SetBlendState(const GPUBlendState& state) {
  if (!Enter()) return;
  // The record is kept as well as sent: Clear, BlitColour and ShowInWindow change GL's blend or
  // mask state for a moment and restore it from m_blend. The depth-stencil and raster records
  // serve in the same way.
  m_blend = state;
  ApplyBlend();
}

void GPUGL::SetDepthStencilState(const GPUDepthStencilState& state) {
  if (!Enter()) return;
  m_depthStencil = state;
  ApplyDepthStencil();
}

void GPUGL::SetRasterState(const GPURasterState& state) {
  if (!Enter()) return;
  m_raster = state;
  ApplyRaster();
}

void GPUGL::SetViewport(const GPUViewport& viewport) {
  if (!Enter()) return;
  // ShowInWindow draws with the window's size and then passes m_viewport back in here.
  m_viewport = viewport;
  m_gl.Viewport(viewport.x, viewport.y, std::max(viewport.width, 0), std::max(viewport.height, 0));
  m_gl.DepthRange(std::clamp(viewport.minDepth, 0.0f, 1.0f), std::clamp(viewport.maxDepth, 0.0f, 1.0f));
}

void GPUGL::SetScissor(const GPURect& rect) {
  if (!Enter()) return;
  m_scissor = rect;
  ApplyScissorRect();
}

// ---------------------------------------------------------------------------
// Vertex buffers and layouts.

GPUBufferId GPUGL::CreateVertexBuffer(uint32_t size, GPUBufferUsage usage, const void* initialData) {
  // The upper bound keeps sizes within a signed 32-bit integer. Null initialData is allowed and
  // leaves the contents undefined.
  if (!Enter() || size == 0 || size > 0x7FFFFFFFu) return {};
  GPUGLApi& gl = m_gl;
  Buffer buffer;
  buffer.size = size;
  buffer.usage = usage == GPUBufferUsage::Static ? GL_STATIC_DRAW : GL_DYNAMIC_DRAW;
  DrainErrors(gl);
  gl.GenBuffers(1, &buffer.name);
  gl.BindBuffer(GL_ARRAY_BUFFER, buffer.name);
  gl.BufferData(GL_ARRAY_BUFFER, size, initialData, buffer.usage);
  if (gl.GetError() != GL_NO_ERROR) {
    gl.DeleteBuffers(1, &buffer.name);
    return {};
  }
  return GPUBufferId{m_buffers.Add(buffer)};
}

void GPUGL::DestroyVertexBuffer(GPUBufferId id) {
  if (!Enter()) return;
  Buffer* buffer = m_buffers.Find(id.id);
  if (!buffer) return;
  m_gl.DeleteBuffers(1, &buffer->name);
  m_buffers.Remove(id.id);
  // Draw does nothing until another buffer is set. The input is marked dirty in either case,
  // because OpenGL may give the freed name to the next buffer while the vertex array still holds
  // pointers into the old one.
  if (m_buffer == id.id) m_buffer = 0;
  m_inputDirty = true;
}

bool GPUGL::WriteVertexBuffer(GPUBufferId id, uint32_t offset, const void* data, uint32_t size, GPUWriteMode mode) {
  if (!Enter()) return false;
  const Buffer* found = m_buffers.Find(id.id);
  if (!found || !GPU_IsValidBufferWrite(found->size, offset, data, size)) return false;
  const Buffer& buffer = *found;
  GPUGLApi& gl = m_gl;
  // The vertex array keeps the buffer it reads by name, so binding another
  // buffer here leaves the drawing set-up alone.
  gl.BindBuffer(GL_ARRAY_BUFFER, buffer.name);
  // A rewritten ring buffer whose last reader has finished keeps its store:
  // a fresh one costs the driver a free, an allocation and its page faults
  // each time the ring wraps.
  if (mode == GPUWriteMode::Discard && !(buffer.usage == GL_DYNAMIC_DRAW && DrawsFinished(buffer.lastDraw))) {
    // A fresh store: draws still queued keep reading the old one.
    if (offset == 0 && size == buffer.size) {
      gl.BufferData(GL_ARRAY_BUFFER, size, data, buffer.usage);
    } else {
      // After a partial discard the rest of the new store is undefined, so the caller has to write
      // those bytes before drawing from them.
      gl.BufferData(GL_ARRAY_BUFFER, buffer.size, nullptr, buffer.usage);
      gl.BufferSubData(GL_ARRAY_BUFFER, offset, size, data);
    }
    return true;
  }
  // The caller promises that no queued draw reads these bytes, or every
  // draw that read the buffer has finished.
  void* target = gl.MapBufferRange(GL_ARRAY_BUFFER, offset, size,
                                   GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT | GL_MAP_INVALIDATE_RANGE_BIT);
  // Mapping can fail where an ordinary write still works; BufferSubData then leaves any waiting to
  // the driver.
  if (!target) {
    gl.BufferSubData(GL_ARRAY_BUFFER, offset, size, data);
    return true;
  }
  std::memcpy(target, data, size);
  // False means that the store was lost while it was mapped, so its contents are undefined and
  // have to be written again.
  return gl.UnmapBuffer(GL_ARRAY_BUFFER) == GL_TRUE;
}

GPULayoutId GPUGL::CreateVertexLayout(const GPUVertexLayoutDesc& desc) {
  if (!Enter() || !GPU_IsValidLayoutDesc(desc)) return {};
  // GPUVertexLayout copies the elements, so the caller's array need not outlive the call.
  return GPULayoutId{m_layouts.Add(GPUVertexLayout(desc))};
}

void GPUGL::DestroyVertexLayout(GPULayoutId id) {
  // A layout is plain data with no GL object behind it, so the context is not needed.
  if (m_layouts.Remove(id.id) && m_layout == id.id) {
    m_layout = 0;
    m_inputDirty = true;
  }
}

// ---------------------------------------------------------------------------
// Shaders.

// Gives the source a #version when it has none and, without clip control,
// wraps a vertex shader's main so that Direct3D clip coordinates come out as
// OpenGL's. A #line directive keeps the compiler's line numbers those of the
// source.
std::string GPUGL::PrepareSource(const char* source, bool vertex) const {
  const std::string text = source;
  // Skips blanks and comments to reach the first real token, since GLSL allows nothing else before
  // #version. A comment that is not closed ends the scan at the end of the text.
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
      ++i;
    } else if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) i = text.size();
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string::npos ? text.size() : end + 2;
    } else {
      break;
    }
  }
  bool hasVersion = false;
  size_t bodyStart = 0;
  if (i < text.size() && text[i] == '#') {
    size_t j = i + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (text.compare(j, 7, "version") == 0) {
      hasVersion = true;
      const size_t end = text.find('\n', j);
      bodyStart = end == std::string::npos ? text.size() : end + 1;
    }
  }
  const bool wrap = vertex && !m_clipControl;
  // Nothing to add: a source with a version passes unchanged if it is a fragment shader or clip
  // control is in use.
  if (hasVersion && !wrap) return text;

  std::string out;
  int firstBodyLine = 1;
  if (hasVersion) {
    // The head up to the end of the version line stays in front, because the #define added below
    // may not come before #version.
    out.assign(text, 0, bodyStart);
    if (out.back() != '\n') out += '\n';
    firstBodyLine += static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(bodyStart), '\n'));
  } else {
    out = "#version 330 core\n";
  }
  // The shader's own main becomes an ordinary function, which the main appended at the end calls
  // before it adjusts the position.
  if (wrap) out += "#define main corvid_vertex_main\n";
  out += "#line " + std::to_string(firstBodyLine) + "\n";
  out.append(text, bodyStart, std::string::npos);
  if (wrap) {
    // y changes sign, and z moves from Direct3D's range 0..w to OpenGL's -w..w: 0 gives -w and w
    // gives w. The #undef has to come first, or the new main would be renamed as well.
    out +=
        "\n#undef main\n"
        "void main() {\n"
        "  corvid_vertex_main();\n"
        "  gl_Position.y = -gl_Position.y;\n"
        "  gl_Position.z = 2.0 * gl_Position.z - gl_Position.w;\n"
        "}\n";
  }
  return out;
}

// The blocks' sizes and the members' offsets of a linked program against
// what the description says the bound buffers hold; empty when they agree.
// A block the linker dropped is not checked.
std::string GPUGL::CheckBlockLayout(GLuint program, const GPUShaderDesc& desc) {
  GPUGLApi& gl = m_gl;
  const auto stageName = [](GPUShaderStage stage) {
    return stage == GPUShaderStage::Pixel ? "the fragment shader" : "the vertex shader";
  };
  for (int i = 0; i < desc.blockCount; ++i) {
    const GPUBlockBinding& block = desc.blocks[i];
    const GLuint index = gl.GetUniformBlockIndex(program, block.name);
    if (index == GL_INVALID_INDEX || block.size == 0) continue;
    GLint size = 0;
    gl.GetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    // A buffer larger than the block does no harm; with a smaller one the shader would read past
    // its end. A described size of 0 skips this test.
    if (static_cast<uint32_t>(size) > block.size) {
      return std::string(stageName(block.stage)) + "'s block " + block.name + " needs " + std::to_string(size) +
             " bytes, its buffer has " + std::to_string(block.size);
    }
  }
  for (int i = 0; i < desc.memberCount; ++i) {
    const GPUBlockMember& member = desc.members[i];
    const GPUBlockBinding* block = nullptr;
    // Looks up the description of the member's block. Members whose block is not described, or was
    // dropped by the linker, are passed over.
    for (int b = 0; b < desc.blockCount && !block; ++b) {
      if (std::strcmp(desc.blocks[b].name, member.block) == 0) block = &desc.blocks[b];
    }
    const GLuint blockIndex = gl.GetUniformBlockIndex(program, member.block);
    if (!block || blockIndex == GL_INVALID_INDEX) continue;
    const std::string stage = stageName(block->stage);
    GLuint index = GL_INVALID_INDEX;
    // OpenGL lists an array by its first element, so a member called bones may be known only as
    // bones[0]; the plain name is tried first.
    for (const std::string& name : {std::string(member.name), std::string(member.name) + "[0]"}) {
      const GLchar* names[] = {name.c_str()};
      if (index == GL_INVALID_INDEX) gl.GetUniformIndices(program, 1, names, &index);
    }
    GLint inBlock = -1, offset = -1;
    if (index != GL_INVALID_INDEX) {
      gl.GetActiveUniformsiv(program, 1, &index, GL_UNIFORM_BLOCK_INDEX, &inBlock);
      gl.GetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &offset);
    }
    // The member has to lie in this very block; a uniform of the same name in another place does
    // not count.
    if (index == GL_INVALID_INDEX || inBlock != static_cast<GLint>(blockIndex)) {
      return stage + "'s block " + member.block + " has no member " + member.name;
    }
    // Constant buffers are written as raw bytes, so a member at byte 16 in the shader and 12 in
    // the table would receive a neighbour's value.
    if (static_cast<uint32_t>(offset) != member.offset) {
      return stage + "'s uniform " + member.name + " lies at byte " + std::to_string(offset) + " of block " +
             member.block + ", the uniform table says byte " + std::to_string(member.offset);
    }
  }
  return {};
}

GPUShaderId GPUGL::CreateShader(const GPUShaderDesc& desc, std::string* error) {
  // Compiles, links and reflects a program, and stores it only when all steps succeed. A failure
  // returns an empty id, fills error if it was given, and deletes what was made so far.
  std::string problem = GPU_ShaderDescProblem(Enter(), desc, kMaxAttributes);
  if (!problem.empty()) {
    if (error) *error = problem;
    return {};
  }

  GPUGLApi& gl = m_gl;
  // Returns 0 on failure and leaves the compiler's words in problem, which the code after the two
  // calls hands to the caller.
  const auto compile = [&](GLenum stage, const char* source, const char* stageName) -> GLuint {
    const std::string text = PrepareSource(source, stage == GL_VERTEX_SHADER);
    const GLuint shader = gl.CreateShader(stage);
    const GLchar* sources[] = {text.c_str()};
    gl.ShaderSource(shader, 1, sources, nullptr);
    gl.CompileShader(shader);
    GLint ok = GL_FALSE, logLength = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    gl.GetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
    std::string log(static_cast<size_t>(std::max(logLength, 1)), '\0');
    gl.GetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
    // The log was fetched into a buffer of the driver's size with its terminator; cutting at the
    // first zero keeps such bytes out of the message.
    log.resize(std::strlen(log.c_str()));
    problem = std::string(stageName) + " shader does not compile: " + (log.empty() ? "(no compiler log)" : log);
    gl.DeleteShader(shader);
    return 0;
  };
  const GLuint vertexShader = compile(GL_VERTEX_SHADER, desc.vertexSource, "the vertex");
  // The fragment shader is not tried after a failed vertex shader, so problem keeps the message
  // that matters.
  const GLuint fragmentShader = vertexShader ? compile(GL_FRAGMENT_SHADER, desc.fragmentSource, "the fragment") : 0;
  if (!fragmentShader) {
    if (vertexShader) gl.DeleteShader(vertexShader);
    if (error) *error = problem;
    return {};
  }

  Shader shader;
  shader.program = gl.CreateProgram();
  gl.AttachShader(shader.program, vertexShader);
  gl.AttachShader(shader.program, fragmentShader);
  // Locations follow the order of the description. A binding takes effect at the next link, so
  // this has to come before LinkProgram.
  for (int i = 0; i < desc.attributeCount; ++i) {
    gl.BindAttribLocation(shader.program, static_cast<GLuint>(i), desc.attributes[i].name);
  }
  gl.LinkProgram(shader.program);
  // The linked program no longer needs its shader objects, and a deleted shader goes away only
  // once it is detached.
  gl.DetachShader(shader.program, vertexShader);
  gl.DetachShader(shader.program, fragmentShader);
  gl.DeleteShader(vertexShader);
  gl.DeleteShader(fragmentShader);
  GLint linked = GL_FALSE;
  gl.GetProgramiv(shader.program, GL_LINK_STATUS, &linked);
  if (linked != GL_TRUE) {
    GLint logLength = 0;
    gl.GetProgramiv(shader.program, GL_INFO_LOG_LENGTH, &logLength);
    std::string log(static_cast<size_t>(std::max(logLength, 1)), '\0');
    gl.GetProgramInfoLog(shader.program, static_cast<GLsizei>(log.size()), nullptr, log.data());
    log.resize(std::strlen(log.c_str()));
    gl.DeleteProgram(shader.program);
    if (error) *error = "the shaders do not link: " + (log.empty() ? std::string("(no linker log)") : log);
    return {};
  }

  // Attributes: the bindings that the linked program really reads.
  GLint activeAttributes = 0, longestAttribute = 0, longestUniform = 0;
  gl.GetProgramiv(shader.program, GL_ACTIVE_ATTRIBUTES, &activeAttributes);
  gl.GetProgramiv(shader.program, GL_ACTIVE_ATTRIBUTE_MAX_LENGTH, &longestAttribute);
  gl.GetProgramiv(shader.program, GL_ACTIVE_UNIFORM_MAX_LENGTH, &longestUniform);
  std::vector<char> nameBuffer(static_cast<size_t>(std::max({longestAttribute, longestUniform, 1})) + 1, '\0');
  for (int i = 0; i < desc.attributeCount; ++i) {
    const GPUAttributeBinding& binding = desc.attributes[i];
    const GLint location = gl.GetAttribLocation(shader.program, binding.name);
    if (location < 0 || location >= kMaxAttributes) continue;
    Attribute attribute;
    attribute.location = location;
    attribute.semantic = binding.semantic;
    attribute.semanticIndex = binding.semanticIndex;
    // Active attributes are numbered apart from their locations, so the declared type has to be
    // found by comparing names.
    for (GLint a = 0; a < activeAttributes; ++a) {
      GLint size = 0;
      GLenum type = 0;
      gl.GetActiveAttrib(shader.program, static_cast<GLuint>(a), static_cast<GLsizei>(nameBuffer.size()), nullptr,
                         &size, &type, nameBuffer.data());
      if (std::strcmp(nameBuffer.data(), binding.name) == 0) attribute.integer = IsIntegerAttribute(type);
    }
    shader.attributes.push_back(attribute);
  }

  // Uniform blocks: the binding points of their stages and slots (a block
  // the linker dropped is no longer there to bind).
  for (int i = 0; i < desc.blockCount; ++i) {
    const GPUBlockBinding& block = desc.blocks[i];
    const GLuint index = gl.GetUniformBlockIndex(shader.program, block.name);
    if (index == GL_INVALID_INDEX) continue;
    // Vertex slots take the first GPU_MAX_CONSTANT_SLOTS binding points and pixel slots the ones
    // after them, so slot 0 can hold a different buffer in each stage. SetConstantBuffer counts
    // the same way.
    const int point = (block.stage == GPUShaderStage::Pixel ? GPU_MAX_CONSTANT_SLOTS : 0) + block.slot;
    gl.UniformBlockBinding(shader.program, index, static_cast<GLuint>(point));
  }
  problem = CheckBlockLayout(shader.program, desc);
  if (!problem.empty()) {
    // The program has not been put in use yet, so m_boundProgram cannot be left naming a deleted
    // one.
    gl.DeleteProgram(shader.program);
    if (error) *error = problem;
    return {};
  }

  // Uniforms, and texture stages for the samplers: the bound ones first, the
  // others the stages left in the order the linker lists them.
  GLint activeUniforms = 0;
  gl.GetProgramiv(shader.program, GL_ACTIVE_UNIFORMS, &activeUniforms);
  // The glUniform calls act on the program in use, so it is bound before the sampler uniforms are
  // set below.
  UseProgram(shader.program);
  bool stageUsed[GPU_MAX_STAGES] = {};
  // Reserved before the loop, so that a sampler without a binding cannot take a stage that one
  // listed later is bound to.
  for (int i = 0; i < desc.samplerCount; ++i) stageUsed[desc.samplers[i].stage] = true;
  const auto boundStage = [&](const std::string& name) {
    for (int i = 0; i < desc.samplerCount; ++i) {
      if (name == desc.samplers[i].name) return desc.samplers[i].stage;
    }
    return -1;
  };
  int nextStage = 0;
  for (GLint u = 0; u < activeUniforms; ++u) {
    GLint size = 0;
    GLenum type = 0;
    gl.GetActiveUniform(shader.program, static_cast<GLuint>(u), static_cast<GLsizei>(nameBuffer.size()), nullptr,
                        &size, &type, nameBuffer.data());
    const char* name = nameBuffer.data();
    const GLint location = gl.GetUniformLocation(shader.program, name);
    Uniform uniform;
    if (location < 0 || !UniformKindOf(type, &uniform.info.kind, &uniform.info.columns, &uniform.info.rows)) {
      continue;  // in a uniform block, or of a type the device does not set
    }
    std::string base = name;
    // The driver lists an array as name[0] and gives its length in size: lights[0] of size 4 is
    // kept as lights with 4 elements. A plain uniform gets 0, which tells it from an array of one.
    const bool isArray = base.size() > 3 && base.compare(base.size() - 3, 3, "[0]") == 0;
    if (isArray) base.resize(base.size() - 3);
    uniform.info.name = base;
    uniform.info.elements = isArray ? size : 0;
    uniform.info.location = location;
    const int uniformIndex = static_cast<int>(shader.uniforms.size());
    const int elements = std::max(size, 1);
    for (int e = 0; e < elements; ++e) {
      // The elements of an array need not have consecutive locations, so each one is asked for by
      // name. The map then lets a caller start writing at an element in the middle.
      const GLint elementLocation =
          e == 0 ? location : gl.GetUniformLocation(shader.program, (base + "[" + std::to_string(e) + "]").c_str());
      if (elementLocation >= 0) shader.locations[elementLocation] = UniformSlot{uniformIndex, e};
    }
    if (uniform.info.kind == GPUUniformKind::Sampler) {
      int first = boundStage(base);
      if (first < 0 || first + elements > GPU_MAX_STAGES) {
        // A run of free stages, after those handed out already.
        first = -1;
        // An array needs neighbouring stages. With stage 0 bound and two elements to place, start
        // 0 is taken while 1 and 2 are free, so the array gets 1 and nextStage becomes 3.
        for (int start = nextStage; start + elements <= GPU_MAX_STAGES && first < 0; ++start) {
          bool free = true;
          for (int e = 0; e < elements; ++e) free = free && !stageUsed[start + e];
          if (free) first = start;
        }
        if (first >= 0) nextStage = first + elements;
      }
      if (first >= 0) {
        uniform.firstStage = first;
        std::vector<GLint> stages(static_cast<size_t>(elements));
        for (int e = 0; e < elements; ++e) {
          stages[static_cast<size_t>(e)] = first + e;
          stageUsed[first + e] = true;
        }
        gl.Uniform1iv(location, elements, stages.data());
      }
    }
    shader.uniforms.push_back(std::move(uniform));
  }

  const uint32_t id = m_shaders.Add(std::move(shader));
  if (error) error->clear();
  return GPUShaderId{id};
}

void GPUGL::DestroyShader(GPUShaderId id) {
  if (!Enter()) return;
  const Shader* shader = m_shaders.Find(id.id);
  if (!shader) return;
  // OpenGL may give the number to a later program; a stale m_boundProgram would then make
  // UseProgram skip the call that program needs.
  if (m_boundProgram == shader->program) UseProgram(0);
  m_gl.DeleteProgram(shader->program);
  m_shaders.Remove(id.id);
  if (m_shader == id.id) {
    m_shader = 0;
    m_inputDirty = true;
  }
}

int GPUGL::GetUniformCount(GPUShaderId id) const {
  const Shader* shader = m_shaders.Find(id.id);
  return shader ? static_cast<int>(shader->uniforms.size()) : 0;
}

bool GPUGL::GetUniformInfo(GPUShaderId id, int index, GPUUniformInfo* info) const {
  const Shader* shader = m_shaders.Find(id.id);
  if (!shader || !info || index < 0 || index >= static_cast<int>(shader->uniforms.size())) return false;
  *info = shader->uniforms[static_cast<size_t>(index)].info;
  return true;
}

int GPUGL::GetUniformLocation(GPUShaderId id, const char* name) const {
  const Shader* shader = m_shaders.Find(id.id);
  if (!shader || !name || !*name || !Enter()) return -1;
  const GLint location = m_gl.GetUniformLocation(shader->program, name);
  // OpenGL may also know uniforms that CreateShader passed over. Those come back as -1, so a
  // caller gets only locations that the set methods can find.
  return shader->locations.count(location) ? location : -1;
}

int GPUGL::GetSamplerStage(GPUShaderId id, const char* name) const {
  const Shader* shader = m_shaders.Find(id.id);
  if (!shader || !name || !*name) return -1;
  std::string wanted = name;
  int element = 0;
  // Splits name[2] into the name and 2; without brackets the element is 0. The element is added to
  // the uniform's first stage, so a first stage of 3 gives 5.
  if (const size_t open = wanted.find('['); open != std::string::npos && wanted.back() == ']') {
    element = std::atoi(wanted.c_str() + open + 1);
    wanted.resize(open);
  }
  for (const Uniform& u : shader->uniforms) {
    if (u.info.kind != GPUUniformKind::Sampler || u.info.name != wanted || u.firstStage < 0) continue;
    if (element < 0 || element >= std::max(u.info.elements, 1)) return -1;
    return u.firstStage + element;
  }
  return -1;
}

bool GPUGL::UniformSlotFor(GPUShaderId id, int location, int count, const Shader** outShader,
                           const Uniform** outUniform) const {
  // The check that the set methods share: it finds the uniform behind a location and makes sure
  // that count elements fit. The outputs are written only on success.
  const Shader* shader = m_shaders.Find(id.id);
  if (!shader || count < 1 || !Enter()) return false;
  const auto it = shader->locations.find(location);
  if (it == shader->locations.end()) return false;
  const Uniform& uniform = shader->uniforms[static_cast<size_t>(it->second.uniform)];
  // The room from the addressed element to the end: in an array of 8, the location of element 5
  // takes at most 3. A plain uniform counts as one element.
  if (count > std::max(uniform.info.elements, 1) - it->second.element) return false;
  *outShader = shader;
  *outUniform = &uniform;
  return true;
}

void GPUGL::UseProgram(uint32_t program) {
  // Skipping the call is right only while programs are put in use through this method alone.
  if (m_boundProgram == program) return;
  m_gl.UseProgram(program);
  m_boundProgram = program;
}

namespace {
// Copies `count` vectors of `components` values into vectors of `columns`,
// padding with zeros or cutting.
template <class T>
const T* Reshape(const T* values, int components, int columns, int count, std::vector<T>* scratch) {
  // With equal widths nothing is copied, so the result points either at the caller's values or
  // into scratch, and both must outlive its use. Otherwise two vectors 1 2 3 and 4 5 6 for a vec4
  // become 1 2 3 0 4 5 6 0.
  if (components == columns) return values;
  scratch->assign(static_cast<size_t>(columns) * count, T{});
  const int copied = std::min(components, columns);
  for (int i = 0; i < count; ++i) {
    std::copy_n(values + static_cast<size_t>(i) * components, copied, scratch->data() + static_cast<size_t>(i) * columns);
  }
  return scratch->data();
}
}  // namespace

bool GPUGL::SetUniformFloats(GPUShaderId id, int location, int components, int count, const float* values) {
  const Shader* shader = nullptr;
  const Uniform* uniform = nullptr;
  if (!values || components < 1 || components > 4 || !UniformSlotFor(id, location, count, &shader, &uniform)) {
    return false;
  }
  const GPUUniformKind kind = uniform->info.kind;
  // OpenGL takes floats for bool uniforms too, with 0 as false. Integer, matrix and sampler
  // uniforms are refused.
  if (kind != GPUUniformKind::Float && kind != GPUUniformKind::Bool) return false;
  std::vector<float> scratch;
  const int columns = uniform->info.columns;
  // The GL call has to match the width declared in the shader, so the values are fitted to the
  // uniform and the switch below goes by columns, not by components.
  const float* data = Reshape(values, components, columns, count, &scratch);
  UseProgram(shader->program);
  switch (columns) {
    case 1: m_gl.Uniform1fv(location, count, data); break;
    case 2: m_gl.Uniform2fv(location, count, data); break;
    case 3: m_gl.Uniform3fv(location, count, data); break;
    default: m_gl.Uniform4fv(location, count, data); break;
  }
  return true;
}

bool GPUGL::SetUniformInts(GPUShaderId id, int location, int components, int count, const int32_t* values) {
  const Shader* shader = nullptr;
  const Uniform* uniform = nullptr;
  if (!values || components < 1 || components > 4 || !UniformSlotFor(id, location, count, &shader, &uniform)) {
    return false;
  }
  const GPUUniformKind kind = uniform->info.kind;
  // Samplers are refused here, so their stages stay as CreateShader set them.
  if (kind != GPUUniformKind::Int && kind != GPUUniformKind::Bool) return false;
  std::vector<int32_t> scratch;
  const int columns = uniform->info.columns;
  const int32_t* data = Reshape(values, components, columns, count, &scratch);
  UseProgram(shader->program);
  switch (columns) {
    case 1: m_gl.Uniform1iv(location, count, data); break;
    case 2: m_gl.Uniform2iv(location, count, data); break;
    case 3: m_gl.Uniform3iv(location, count, data); break;
    default: m_gl.Uniform4iv(location, count, data); break;
  }
  return true;
}

bool GPUGL::SetUniformMatrices(GPUShaderId id, int location, int count, const float* values) {
  const Shader* shader = nullptr;
  const Uniform* uniform = nullptr;
  if (!values || !UniformSlotFor(id, location, count, &shader, &uniform)) return false;
  if (uniform->info.kind != GPUUniformKind::Matrix || uniform->info.columns != 4 || uniform->info.rows != 4) {
    return false;
  }
  UseProgram(shader->program);
  // The engine's rows become GLSL's columns: M * p in the shader is p x M.
  m_gl.UniformMatrix4fv(location, count, GL_FALSE, values);
  return true;
}

// ---------------------------------------------------------------------------
// Constant buffers.

GPUConstantBufferId GPUGL::CreateConstantBuffer(uint32_t size) {
  if (!Enter() || !GPU_IsValidConstantBufferSize(size)) return {};
  GPUGLApi& gl = m_gl;
  Buffer buffer;
  buffer.size = size;
  buffer.usage = GL_DYNAMIC_DRAW;
  // Filled with zeros so that constants not yet written read as 0 instead of undefined bytes.
  const std::vector<unsigned char> zeros(size, 0);
  DrainErrors(gl);
  gl.GenBuffers(1, &buffer.name);
  gl.BindBuffer(GL_UNIFORM_BUFFER, buffer.name);
  gl.BufferData(GL_UNIFORM_BUFFER, size, zeros.data(), buffer.usage);
  gl.BindBuffer(GL_UNIFORM_BUFFER, 0);
  if (gl.GetError() != GL_NO_ERROR) {
    gl.DeleteBuffers(1, &buffer.name);
    return {};
  }
  return GPUConstantBufferId{m_constantBuffers.Add(buffer)};
}

void GPUGL::DestroyConstantBuffer(GPUConstantBufferId id) {
  if (!Enter()) return;
  Buffer* buffer = m_constantBuffers.Find(id.id);
  if (!buffer) return;
  // One buffer may be bound at several points in both stages. Those are cleared first, so that
  // m_boundConstants keeps no dead id.
  for (int point = 0; point < 2 * GPU_MAX_CONSTANT_SLOTS; ++point) {
    if (m_boundConstants[point] != id.id) continue;
    m_gl.BindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(point), 0);
    m_boundConstants[point] = 0;
  }
  m_gl.DeleteBuffers(1, &buffer->name);
  m_constantBuffers.Remove(id.id);
}

bool GPUGL::WriteConstantBuffer(GPUConstantBufferId id, uint32_t offset, const void* data, uint32_t size) {
  if (!Enter()) return false;
  const Buffer* buffer = m_constantBuffers.Find(id.id);
  if (!buffer || !GPU_IsValidBufferWrite(buffer->size, offset, data, size)) return false;
  m_gl.BindBuffer(GL_UNIFORM_BUFFER, buffer->name);
  // The store is kept, yet draws issued earlier still see the old bytes, because OpenGL carries
  // out the write after them in order.
  m_gl.BufferSubData(GL_UNIFORM_BUFFER, offset, size, data);
  m_gl.BindBuffer(GL_UNIFORM_BUFFER, 0);
  return true;
}

void GPUGL::SetConstantBuffer(GPUShaderStage stage, int slot, GPUConstantBufferId id) {
  if (!Enter() || slot < 0 || slot >= GPU_MAX_CONSTANT_SLOTS) return;
  if (stage != GPUShaderStage::Vertex && stage != GPUShaderStage::Pixel) return;
  const Buffer* buffer = id ? m_constantBuffers.Find(id.id) : nullptr;
  // An unknown id changes nothing here, whereas SetTexture would empty the stage; id 0 unbinds.
  if (id && !buffer) return;
  const int point = (stage == GPUShaderStage::Pixel ? GPU_MAX_CONSTANT_SLOTS : 0) + slot;
  m_boundConstants[point] = buffer ? id.id : 0;
  m_gl.BindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(point), buffer ? buffer->name : 0);
}

// ---------------------------------------------------------------------------
// Drawing.

void GPUGL::SetShader(GPUShaderId id) {
  if (!Enter()) return;
  // An unknown id chooses no shader, and Draw then does nothing. A real change marks the input
  // dirty, since another program may want other elements at the same locations.
  const uint32_t wanted = m_shaders.Find(id.id) ? id.id : 0;
  if (wanted != m_shader) {
    m_shader = wanted;
    m_inputDirty = true;
  }
}

void GPUGL::SetVertexBuffer(GPUBufferId buffer, GPULayoutId layout, uint32_t offset) {
  if (!Enter()) return;
  const uint32_t wantedBuffer = m_buffers.Has(buffer.id) ? buffer.id : 0;
  const uint32_t wantedLayout = m_layouts.Has(layout.id) ? layout.id : 0;
  if (wantedBuffer != m_buffer || wantedLayout != m_layout) m_inputDirty = true;
  m_buffer = wantedBuffer;
  m_layout = wantedLayout;
  m_vertexOffset = offset;  // see Draw: a new offset alone rarely needs a new set-up
}

// Points the shader's attributes at the layout's elements, `base` bytes into
// the vertex buffer.
bool GPUGL::SetupVertexInput(uint32_t base) {
  const Shader* shader = m_shaders.Find(m_shader);
  const Buffer* buffer = m_buffers.Find(m_buffer);
  const GPUVertexLayout* found = m_layouts.Find(m_layout);
  if (!shader || !buffer || !found) return false;
  // The pointers in the vertex array are still right when the shader, buffer, layout and base are
  // those of the last set-up.
  if (!m_inputDirty && base == m_inputBase) return true;
  GPUGLApi& gl = m_gl;
  const GPUVertexLayout& layout = *found;
  gl.BindBuffer(GL_ARRAY_BUFFER, buffer->name);
  uint32_t enabled = 0;
  for (const Attribute& a : shader->attributes) {
    const GLuint location = static_cast<GLuint>(a.location);
    const GPUVertexElement* element = nullptr;
    for (const GPUVertexElement& e : layout.elements) {
      if (e.semantic == a.semantic && e.semanticIndex == a.semanticIndex) {
        element = &e;
        break;
      }
    }
    if (!element) {
      // Nothing in the layout feeds it: a constant.
      const float value = a.semantic == GPUSemantic::Colour ? 1.0f : 0.0f;
      // A constant counts only while the attribute's array is off, which the loop at the end sees
      // to. Missing colours become white, other inputs 0 0 0 1, and integer inputs 0 0 0 1
      // whatever their semantic.
      if (a.integer) {
        gl.VertexAttribI4i(location, 0, 0, 0, 1);
      } else {
        gl.VertexAttrib4f(location, value, value, value, 1.0f);
      }
      continue;
    }
    // The starting values describe the two types of four bytes. Colour adds normalising, so that a
    // byte of 255 reaches a float input as 1.0, where UByte4 gives 255.0.
    GLint components = 4;
    GLenum type = GL_UNSIGNED_BYTE;
    GLboolean normalised = GL_FALSE;
    switch (element->type) {
      case GPUElementType::Float1: components = 1; type = GL_FLOAT; break;
      case GPUElementType::Float2: components = 2; type = GL_FLOAT; break;
      case GPUElementType::Float3: components = 3; type = GL_FLOAT; break;
      case GPUElementType::Float4: components = 4; type = GL_FLOAT; break;
      case GPUElementType::Colour: normalised = GL_TRUE; break;
      case GPUElementType::UByte4: break;
    }
    // With a buffer bound, the pointer argument is a byte offset into it: a base of 4 and an
    // element at 12 give 16.
    const auto pointer = reinterpret_cast<const void*>(static_cast<uintptr_t>(base) + element->offset);
    if (a.integer && type == GL_UNSIGNED_BYTE) {
      gl.VertexAttribIPointer(location, components, type, layout.stride, pointer);
    } else {
      gl.VertexAttribPointer(location, components, type, normalised, layout.stride, pointer);
    }
    enabled |= 1u << location;
  }
  // Only differences from the last set-up reach the driver. Arrays that are no longer fed have to
  // be turned off, or the shader would read an old pointer instead of the constant.
  for (int location = 0; location < kMaxAttributes; ++location) {
    const uint32_t bit = 1u << location;
    if ((enabled & bit) && !(m_enabledAttributes & bit)) gl.EnableVertexAttribArray(static_cast<GLuint>(location));
    if (!(enabled & bit) && (m_enabledAttributes & bit)) gl.DisableVertexAttribArray(static_cast<GLuint>(location));
  }
  m_enabledAttributes = enabled;
  m_inputDirty = false;
  m_inputBase = base;
  return true;
}

void GPUGL::Draw(GPUPrimitive primitive, uint32_t first, uint32_t count) {
  // A draw that fails a check is dropped without a message. Otherwise the vertex input, the depth
  // buffer, the program and pending resolves are put in place in turn, and the counters move only
  // after the draw has been issued.
  GLenum mode = 0;
  if (!Enter() || count == 0 || !PrimitiveMode(primitive, &mode)) return;
  Buffer* buffer = m_buffers.Find(m_buffer);
  const GPUVertexLayout* found = m_layouts.Find(m_layout);
  const Shader* shader = m_shaders.Find(m_shader);
  if (!buffer || !found || !shader) return;
  // Every byte the draw reads must lie inside the buffer.
  const GPUVertexLayout& layout = *found;
  if (layout.ReadEnd(m_vertexOffset, first, count) > buffer->size) return;
  // Offsets that differ by whole vertices share one attribute set-up (as the
  // vertex builder's ring gives them): the whole vertices become part of the
  // first vertex. Drivers rebuild a good deal of state for a moved pointer.
  const uint32_t stride = static_cast<uint32_t>(layout.stride);
  // Offset 100 with stride 24 is 4 whole vertices and 4 bytes, so first 10 becomes vertex 14 over
  // a base of 4. Draws at offsets 124 and 148 have the same base and need no new pointers.
  const uint64_t firstVertex = uint64_t{first} + m_vertexOffset / stride;
  if (firstVertex > 0x7FFFFFFFu || count > 0x7FFFFFFFu) return;
  if (!SetupVertexInput(m_vertexOffset % stride)) return;
  // If the depth buffer cannot be made, the draw is dropped rather than drawn untested.
  if (m_depthStencil.depthTest || m_depthStencil.stencil) {
    if (Texture* owner = DepthOwner(); owner && owner->desc.depth && !owner->depthStencil && !MakeDepth(owner)) return;
  }
  UseProgram(shader->program);
  // Textures on the stages are brought up to date before the shader may sample them, whether or
  // not this shader does. Resolve binds the current target again, so the draw still goes where it
  // should.
  for (int stage = 0; stage < GPU_MAX_STAGES; ++stage) {
    if (!m_stageTextures[stage]) continue;
    if (Texture* t = m_textures.Find(m_stageTextures[stage]); t && t->needsResolve) Resolve(t);
  }
  if (primitive == GPUPrimitive::QuadList || primitive == GPUPrimitive::QuadFanList) {
    // Runs of up to kIndexedQuads quads over the index buffer, each run's
    // vertices counted from its own first one.
    if (count % 4 != 0) return;
    // The byte offset of the second pattern in the index buffer, 16384 * 6 * 2 = 196608;
    // QuadList's indices begin at 0.
    const size_t pattern = primitive == GPUPrimitive::QuadFanList ? kIndexedQuads * 6 * sizeof(uint16_t) : 0;
    for (uint32_t done = 0; done < count / 4;) {
      // 20000 quads go out as 16384 and then 3616, the second run's base vertex lying 65536
      // further on.
      const uint32_t quads = std::min(count / 4 - done, kIndexedQuads);
      m_gl.DrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(6 * quads), GL_UNSIGNED_SHORT,
                                  reinterpret_cast<const void*>(pattern),
                                  static_cast<GLint>(firstVertex + uint64_t{4} * done));
      done += quads;
    }
  } else {
    m_gl.DrawArrays(mode, static_cast<GLint>(firstVertex), static_cast<GLsizei>(count));
  }
  MarkTargetsDrawn();
  ++m_counts.draws;
  m_counts.vertices += count;
  // Marks the buffer as read by this draw. WriteVertexBuffer asks DrawsFinished about this number
  // before it reuses the store.
  buffer->lastDraw = ++m_drawSerial;
  // Hand what is queued to the device at each third of a frame (by the last
  // frame's vertex count), so it draws the start of the frame while the rest
  // is still being built. A software rasteriser otherwise starts only when
  // the frame ends, after the whole frame has been set up on this thread.
  m_sinceKick += count;
  m_frameVertices += count;
  // After a frame of 300000 vertices the threshold is 100000. After one of 60000 a third would be
  // 20000, so the minimum of 32768 holds.
  if (m_sinceKick >= std::max<uint64_t>(kMinKickVertices, m_lastFrameVertices / 3)) {
    Kick();
    m_sinceKick = 0;
  }
}

void GPUGL::Kick() {
  // A few fences are enough to tell a ring buffer's last frame from this one.
  constexpr size_t kMaxFences = 16;
  // If nothing was drawn since the last fence, another one would have nothing new to tell.
  if (m_fences.empty() || m_fences.back().drawSerial != m_drawSerial) {
    if (m_fences.size() == kMaxFences) {
      // Dropping the oldest does no harm: DrawsFinished turns to the next fence behind the draw,
      // which can pass later but not too early.
      m_gl.DeleteSync(m_fences.front().sync);
      m_fences.pop_front();
    }
    if (GLsync sync = m_gl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0)) m_fences.push_back(Fence{sync, m_drawSerial});
  }
  // Sends the queued commands and the fence on their way. DrawsFinished polls without flushing, so
  // a fence kept back here might not pass at all.
  m_gl.Flush();
}

bool GPUGL::DrawsFinished(uint64_t drawSerial) {
  if (drawSerial == 0) return true;
  // Fences pass in the order they were placed: the first one behind the
  // draw answers, and the ones before a passed fence are of no more use.
  for (size_t i = 0; i < m_fences.size(); ++i) {
    if (m_fences[i].drawSerial < drawSerial) continue;
    // A timeout of 0 asks without waiting, so the thread that writes the buffer is not held up.
    const GLenum status = m_gl.ClientWaitSync(m_fences[i].sync, 0, 0);
    if (status != GL_ALREADY_SIGNALED && status != GL_CONDITION_SATISFIED) return false;
    // Removes the fences in front and keeps the one that passed, which can answer again for this
    // draw or an earlier one.
    for (; i > 0; --i) {
      m_gl.DeleteSync(m_fences.front().sync);
      m_fences.pop_front();
    }
    return true;
  }
  // No fence lies behind the draw yet, so it may still be queued.
  return false;
}

void GPUGL::DeleteFences() {
  for (const Fence& fence : m_fences) m_gl.DeleteSync(fence.sync);
  m_fences.clear();
}

bool GPUGL::Present(int syncInterval) {
  if (!Enter()) return false;
  ++m_counts.presents;
  // This frame's total sets the threshold that Draw uses in the next one, and both running counts
  // start again.
  m_lastFrameVertices = m_frameVertices;
  m_frameVertices = m_sinceKick = 0;
  if (!m_context->HasWindow()) {
    Kick();
    return true;
  }
  // ShowInWindow samples the plain texture, which lags behind a multisampled back buffer until it
  // is resolved.
  if (m_backBuffer.needsResolve) Resolve(&m_backBuffer);
  ShowInWindow(&m_backBuffer);
  Kick();
  return Swap(syncInterval);
}

void GPUGL::Flush() {
  if (Enter()) Kick();
}

bool GPUGL::PresentTexture(GPUTextureId id, int syncInterval, void (*wait)(void*), void* waitContext) {
  // Shows one of the caller's textures in place of the back buffer. False means that nothing was
  // drawn to the window and the frame counts are untouched; a failed swap later on is only
  // reported on the console.
  if (!Enter() || !m_context->HasWindow()) return false;
  Texture* texture = m_textures.Find(id.id);
  if (!texture) return false;
  if (texture->needsResolve) Resolve(texture);
  if (!ShowInWindow(texture)) return false;
  ++m_counts.presents;
  m_lastFrameVertices = m_frameVertices;
  m_frameVertices = m_sinceKick = 0;
  Kick();
  // The window pass is drawn while the caller waits; the swap then only
  // finishes it and shows it.
  if (wait) wait(waitContext);
  // Shown or not, the picture went to the window: no copy into the back
  // buffer after this.
  if (!Swap(syncInterval)) g_pDebugConsole->Output("GL: the window's buffers were not swapped\n");
  return true;
}

// One pass over the window: a strip of two triangles covering it, sampling
// the picture point for point at the same size (bilinear when scaled), row 0
// of the picture at the top, and alpha written as 1 so that a window surface
// with an alpha channel shows the picture opaque (a compositor would
// otherwise let the desktop through pixels the game left at alpha 0). The
// window's framebuffer has its row 0 at the bottom; the clip space this
// device sets (clip control's upper-left origin, or the wrapped vertex
// shaders) already turns the picture over, so texture v runs with clip y.
bool GPUGL::ShowInWindow(Texture* texture) {
  GPUGLApi& gl = m_gl;
  // Made at the first present and kept. The sources carry no version: CreateShader adds it and,
  // without clip control, wraps this vertex shader like the others, so the picture is turned over
  // the same way.
  if (!m_presentProgram) {
    // Vertices 0 to 3 give the corners (0,0), (1,0), (0,1) and (1,1) from gl_VertexID alone, so no
    // vertex buffer is read.
    static const char* kVertex =
        "out vec2 corvid_uv;\n"
        "void main() {\n"
        "  vec2 p = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));\n"
        "  corvid_uv = p;\n"
        "  gl_Position = vec4(2.0 * p.x - 1.0, 2.0 * p.y - 1.0, 0.0, 1.0);\n"
        "}\n";
    static const char* kFragment =
        "uniform sampler2D corvid_picture;\n"
        "in vec2 corvid_uv;\n"
        "out vec4 corvid_colour;\n"
        "void main() { corvid_colour = vec4(texture(corvid_picture, corvid_uv).rgb, 1.0); }\n";
    const GPUShaderDesc desc{kVertex, kFragment};
    std::string error;
    const GPUShaderId id = CreateShader(desc, &error);
    const Shader* shader = m_shaders.Find(id.id);
    if (!shader) {
      g_pDebugConsole->Output("GL: no program for the window copy: %s\n", error.c_str());
      return false;
    }
    // Kept outside the device's shader table (Release deletes it with the context).
    m_presentProgram = shader->program;
    // The program's name has to be copied out first, as Remove ends the life of the entry.
    // DestroyShader would not do here, since it deletes the program too.
    m_shaders.Remove(id.id);
    const GLint location = gl.GetUniformLocation(m_presentProgram, "corvid_picture");
    // CreateShader had given the sampler one of the stages. It is pointed at the upload unit
    // instead, so presenting leaves the stage bindings alone.
    const GLint unit = kUploadUnit;
    UseProgram(m_presentProgram);
    gl.Uniform1iv(location, 1, &unit);
    gl.GenSamplers(1, &m_presentSampler);
    gl.SamplerParameteri(m_presentSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.SamplerParameteri(m_presentSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  int windowWidth = 0, windowHeight = 0;
  m_context->GetDrawableSize(&windowWidth, &windowHeight);
  // A window without area, such as a minimised one, is no failure; the caller goes on to swap.
  if (windowWidth <= 0 || windowHeight <= 0) return true;
  const bool sameSize = windowWidth == texture->desc.width && windowHeight == texture->desc.height;
  const GLint filter = sameSize ? GL_NEAREST : GL_LINEAR;
  gl.SamplerParameteri(m_presentSampler, GL_TEXTURE_MIN_FILTER, filter);
  gl.SamplerParameteri(m_presentSampler, GL_TEXTURE_MAG_FILTER, filter);
  // Framebuffer 0 is the window. It stays bound when this returns, and Swap puts the current
  // target back.
  gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
  // These calls go straight to OpenGL and leave m_blend, m_raster and the other records alone,
  // which is what makes the restoring at the end possible.
  gl.Disable(GL_SCISSOR_TEST);
  gl.Disablei(GL_BLEND, 0);
  gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
  gl.Disable(GL_DEPTH_TEST);
  gl.Disable(GL_STENCIL_TEST);
  gl.Disable(GL_CULL_FACE);
  gl.PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  gl.Viewport(0, 0, windowWidth, windowHeight);
  gl.ActiveTexture(GL_TEXTURE0 + kUploadUnit);
  gl.BindTexture(GL_TEXTURE_2D, texture->texture);
  gl.BindSampler(kUploadUnit, m_presentSampler);
  UseProgram(m_presentProgram);
  gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  gl.BindSampler(kUploadUnit, 0);
  gl.BindTexture(GL_TEXTURE_2D, 0);
  // Put back the state the pass lifted.
  ApplyBlend();
  ApplyDepthStencil();
  ApplyRaster();
  SetViewport(m_viewport);
  return true;
}

bool GPUGL::Swap(int syncInterval) {
  // Intervals above 1 count as 1. The last value is remembered, so the platform is asked only when
  // it changes.
  const int interval = syncInterval > 0 ? 1 : 0;
  if (interval != m_swapInterval) {
    m_context->SetSwapInterval(interval);
    m_swapInterval = interval;
  }
  const bool shown = m_context->SwapBuffers();
  BindCurrentTarget();
  return shown;
}

bool GPUGL::ReadWindowPixels(int x, int y, int width, int height, void* pixels) {
  if (!Enter() || !pixels || !m_context->HasWindow()) return false;
  int windowWidth = 0, windowHeight = 0;
  m_context->GetDrawableSize(&windowWidth, &windowHeight);
  if (!GPU_RectInside(x, y, width, height, windowWidth, windowHeight)) return false;
  GPUGLApi& gl = m_gl;
  gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  std::vector<unsigned char> rows(rowBytes * height);
  // The window's row 0 is at the bottom.
  gl.ReadPixels(x, windowHeight - y - height, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
  // In a window 100 high, y 10 and height 20 begin at OpenGL's row 70. The rows arrive bottom
  // first and are turned round here, packed at 4 bytes a pixel.
  for (int r = 0; r < height; ++r) {
    std::memcpy(static_cast<unsigned char*>(pixels) + static_cast<size_t>(r) * rowBytes,
                &rows[static_cast<size_t>(height - 1 - r) * rowBytes], rowBytes);
  }
  BindCurrentTarget();
  return gl.GetError() == GL_NO_ERROR;
}

bool GPU_GLCanStart() {
  // The initialiser of a local static runs once, so later calls return the first answer without
  // another trial.
  static const bool canStart = [] {
    std::string error;
    // The trial context is destroyed at the end of this statement; only the fact that it could be
    // made is kept.
    const bool made = GPU_GLCreateHeadlessContext(&error) != nullptr;
    s_current = nullptr;  // the trial context was current for a moment
    if (made) return true;
    g_pDebugConsole->Output("GL: no headless OpenGL context (%s)\n", error.c_str());
    return false;
  }();
  return canStart;
}
