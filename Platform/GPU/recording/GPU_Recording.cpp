// The recording graphics device (see GPU_Recording.h).
#include "GPU/recording/GPU_Recording.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Implements a graphics device that runs in memory and keeps a log. Calls that change or read the
// device check their arguments, apply the change if it is valid and then go through Record, so
// refused calls appear in the log as well. Textures and buffers hold real bytes, which makes
// writes, colour clears and reads work, but no primitive is rasterised. Draw instead copies the
// bound state, uniforms, constants and vertices into a GPURecordedDraw that can be examined later,
// even after the objects are destroyed. Init has to come first; it resets both the state and the
// log.
std::unique_ptr<IGPUDevice> GPU_CreateRecordingDevice() { return std::make_unique<GPURecording>(); }

// Supplies the leading name of each logged line. The switch has no default, so a compiler can warn
// when a new GPUCall is given no name; the last return covers values outside the enumeration.
const char* GPU_CallName(GPUCall call) {
  switch (call) {
    case GPUCall::Init: return "Init";
    case GPUCall::Shutdown: return "Shutdown";
    case GPUCall::ResizeBackBuffer: return "ResizeBackBuffer";
    case GPUCall::CreateTexture: return "CreateTexture";
    case GPUCall::DestroyTexture: return "DestroyTexture";
    case GPUCall::UpdateTexture: return "UpdateTexture";
    case GPUCall::ReadPixels: return "ReadPixels";
    case GPUCall::SetTexture: return "SetTexture";
    case GPUCall::SetSamplerState: return "SetSamplerState";
    case GPUCall::SetRenderTargets: return "SetRenderTargets";
    case GPUCall::Clear: return "Clear";
    case GPUCall::SetBlendState: return "SetBlendState";
    case GPUCall::SetDepthStencilState: return "SetDepthStencilState";
    case GPUCall::SetRasterState: return "SetRasterState";
    case GPUCall::SetViewport: return "SetViewport";
    case GPUCall::SetScissor: return "SetScissor";
    case GPUCall::CreateVertexBuffer: return "CreateVertexBuffer";
    case GPUCall::DestroyVertexBuffer: return "DestroyVertexBuffer";
    case GPUCall::WriteVertexBuffer: return "WriteVertexBuffer";
    case GPUCall::CreateVertexLayout: return "CreateVertexLayout";
    case GPUCall::DestroyVertexLayout: return "DestroyVertexLayout";
    case GPUCall::CreateShader: return "CreateShader";
    case GPUCall::DestroyShader: return "DestroyShader";
    case GPUCall::SetUniformFloats: return "SetUniformFloats";
    case GPUCall::SetUniformInts: return "SetUniformInts";
    case GPUCall::SetUniformMatrices: return "SetUniformMatrices";
    case GPUCall::CreateConstantBuffer: return "CreateConstantBuffer";
    case GPUCall::DestroyConstantBuffer: return "DestroyConstantBuffer";
    case GPUCall::WriteConstantBuffer: return "WriteConstantBuffer";
    case GPUCall::SetConstantBuffer: return "SetConstantBuffer";
    case GPUCall::SetShader: return "SetShader";
    case GPUCall::SetVertexBuffer: return "SetVertexBuffer";
    case GPUCall::Draw: return "Draw";
    case GPUCall::Present: return "Present";
  }
  return "?";
}

namespace {

// IEEE half float of a float (round to nearest even, overflow to infinity).
uint16_t FloatToHalf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  // Moves the sign from bit 31 to bit 15, where a half float keeps it.
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const uint32_t exponent = (bits >> 23) & 0xFFu;
  uint32_t mantissa = bits & 0x7FFFFFu;
  // Infinity keeps an empty mantissa. A NaN sets the top mantissa bit so that it does not turn
  // into infinity; its other payload bits are dropped.
  if (exponent == 0xFF) return static_cast<uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
  // Changes the exponent bias from 127 to 15. For 1.0 the stored exponent 127 becomes 15, which
  // gives 0x3C00 further down.
  const int e = static_cast<int>(exponent) - 127 + 15;
  // 31 is reserved for infinity and NaN. 65536 is 2 to the 16th and arrives here as exactly 31.
  if (e >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
  if (e <= 0) {
    // Values below 2 to the -25 are less than half of the smallest subnormal, 2 to the -24, and
    // round to a signed zero. Leaving early also keeps the shift below at 24 or less.
    if (e < -10) return static_cast<uint16_t>(sign);
    // A subnormal half has no implied leading one, so the float's hidden bit must be written out
    // before shifting.
    mantissa |= 0x800000u;
    // For 2 to the -15, e is 0 and the shift 14: 0x800000 becomes 0x200, which is 512 steps of 2
    // to the -24 and so the same value.
    const int shift = 14 - e;
    uint32_t half = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1);
    const uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  uint32_t half = (static_cast<uint32_t>(e) << 10) | (mantissa >> 13);
  // The 13 dropped bits decide the rounding, and 0x1000 is exactly half a step. 1 + 1/2048 is such
  // a tie and stays at the even 0x3C00, while 1 + 3/2048 lies between 0x3C01 and 0x3C02 and goes
  // to the even 0x3C02. 65520 gives 0x7BFF with a tie, and the carry makes it 0x7C00, infinity.
  const uint32_t rest = mantissa & 0x1FFFu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;  // may carry into the exponent: still right
  return static_cast<uint16_t>(sign | half);
}

// Scales a colour channel to 0..maximum, rounding halves up: 0.5 gives 128 for a maximum of 255
// and 8 for 15. NaN is replaced first, because clamp would let it through and lround has no
// defined result for it.
uint8_t UNorm(float value, int maximum) {
  const float clamped = std::clamp(std::isnan(value) ? 0.0f : value, 0.0f, 1.0f);
  return static_cast<uint8_t>(std::lround(clamped * static_cast<float>(maximum)));
}

// One pixel of the clear colour in a format.
std::vector<uint8_t> EncodePixel(GPUFormat format, const float rgba[4]) {
  std::vector<uint8_t> pixel(static_cast<size_t>(GPU_BytesPerPixel(format)));
  // Copies bytes instead of writing through a cast pointer, so neither alignment nor aliasing
  // rules are an issue. Multi-byte values end up in the host's byte order.
  const auto put = [&](size_t at, const void* data, size_t size) { std::memcpy(&pixel[at], data, size); };
  switch (format) {
    case GPUFormat::RGBA8:
      for (int i = 0; i < 4; ++i) pixel[static_cast<size_t>(i)] = UNorm(rgba[i], 255);
      break;
    case GPUFormat::RGBA4: {
      uint16_t packed = 0;
      // Red takes the lowest four bits and alpha the highest: opaque red, 1 0 0 1, packs to
      // 0xF00F.
      for (int i = 0; i < 4; ++i) packed = static_cast<uint16_t>(packed | (UNorm(rgba[i], 15) << (4 * i)));
      put(0, &packed, 2);
      break;
    }
    case GPUFormat::R8: pixel[0] = UNorm(rgba[0], 255); break;
    case GPUFormat::RG8:
      pixel[0] = UNorm(rgba[0], 255);
      pixel[1] = UNorm(rgba[1], 255);
      break;
    case GPUFormat::R16F: {
      const uint16_t h = FloatToHalf(rgba[0]);
      put(0, &h, 2);
      break;
    }
    case GPUFormat::R32F: put(0, &rgba[0], 4); break;
    case GPUFormat::RGBA16F:
      for (int i = 0; i < 4; ++i) {
        const uint16_t h = FloatToHalf(rgba[i]);
        put(static_cast<size_t>(i) * 2, &h, 2);
      }
      break;
    case GPUFormat::RGBA32F: put(0, rgba, 16); break;
  }
  return pixel;
}

// Gives texts such as "[3, 4] depth 7" for SetRenderTargets; the numbers are texture ids.
std::string TargetsText(const GPURecordedTargets& t) {
  if (t.IsBackBuffer()) return "back buffer";
  std::string text = "[";
  for (int i = 0; i < t.count; ++i) text += (i ? ", " : "") + std::to_string(t.colour[i].id);
  return text + "] depth " + std::to_string(t.depthOwner.id);
}

}  // namespace

// ---------------------------------------------------------------------------
// Uniform declarations.

namespace {

// Translates a GLSL type name into kind, columns and rows, and returns false for a type it cannot
// describe. Scalars and samplers stay at 1 x 1.
bool UniformType(const std::string& type, GPUUniformInfo* info) {
  info->columns = info->rows = 1;
  // Accepts the prefix plus exactly one digit from 2 to 4. The prefix must stand at the start, so
  // "ivec3" does not match "vec" and reaches its own test. On a match the lambda fills in `info`
  // itself, which is why the branch that calls it is empty.
  const auto vector = [&](const char* prefix, GPUUniformKind kind) {
    const size_t length = std::strlen(prefix);
    if (type.compare(0, length, prefix) != 0 || type.size() != length + 1) return false;
    const char n = type[length];
    if (n < '2' || n > '4') return false;
    info->kind = kind;
    info->columns = n - '0';
    return true;
  };
  if (type == "float") {
    info->kind = GPUUniformKind::Float;
  } else if (type == "int" || type == "uint") {
    info->kind = GPUUniformKind::Int;
  } else if (type == "bool") {
    info->kind = GPUUniformKind::Bool;
  } else if (vector("vec", GPUUniformKind::Float) || vector("ivec", GPUUniformKind::Int) ||
             vector("uvec", GPUUniformKind::Int) || vector("bvec", GPUUniformKind::Bool)) {
  } else if (type.size() >= 4 && type.compare(0, 3, "mat") == 0 && type[3] >= '2' && type[3] <= '4' &&
             (type.size() == 4 || (type.size() == 6 && type[4] == 'x' && type[5] >= '2' && type[5] <= '4'))) {
    info->kind = GPUUniformKind::Matrix;
    // GLSL names columns first: "mat4x3" has 4 columns and 3 rows. The short "mat3" is square and
    // takes its rows from the columns.
    info->columns = type[3] - '0';
    info->rows = type.size() == 6 ? type[5] - '0' : info->columns;
  } else if (type.find("sampler") != std::string::npos) {
    // Searched for anywhere in the name, so that variants such as "isampler2D" and
    // "sampler2DShadow" count as samplers too.
    info->kind = GPUUniformKind::Sampler;
  } else {
    return false;  // a struct or something this reader does not know
  }
  return true;
}

// Splits GLSL into words and single punctuation characters: "uniform vec4 a[2];" becomes uniform,
// vec4, a, [, 2, ], ;. Comments and preprocessor lines are dropped, so macros are not expanded and
// both sides of an #if are read.
std::vector<std::string> Tokens(const char* source) {
  std::vector<std::string> tokens;
  const char* p = source;
  while (*p) {
    const char c = *p;
    if (c == '/' && p[1] == '/') {
      while (*p && *p != '\n') ++p;
    } else if (c == '/' && p[1] == '*') {
      p += 2;
      while (*p && !(p[0] == '*' && p[1] == '/')) ++p;
      // An unterminated comment stops at the end of the string; stepping over a closing mark that
      // is not there would run past the terminator.
      if (*p) p += 2;
    } else if (c == '#') {  // preprocessor lines, continuations included
      while (*p && !(*p == '\n' && p[-1] != '\\')) ++p;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      // The character is converted to unsigned char before classification, because the ctype
      // functions are undefined for negative values such as bytes of non-ASCII text.
      const char* start = p;
      while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') ++p;
      tokens.emplace_back(start, p);
    } else {
      if (!std::isspace(static_cast<unsigned char>(c))) tokens.emplace_back(1, c);
      ++p;
    }
  }
  return tokens;
}

}  // namespace

// Appends the uniforms declared in one source to `out` without clearing it. CreateShader calls it
// for the vertex and then the fragment source on the same list, so a name declared in both appears
// once, at its first position.
void GPU_ParseUniformDeclarations(const char* source, std::vector<GPUUniformInfo>* out) {
  if (!source || !out) return;
  const std::vector<std::string> t = Tokens(source);
  const size_t n = t.size();
  for (size_t i = 0; i < n; ++i) {
    if (t[i] != "uniform") continue;
    size_t k = i + 1;
    while (k < n && (t[k] == "lowp" || t[k] == "mediump" || t[k] == "highp")) ++k;
    if (k + 1 >= n || t[k + 1] == "{") continue;  // a uniform block
    GPUUniformInfo type;
    const bool known = UniformType(t[k], &type);
    // Walks the names that share one type. "uniform float a, b[3];" yields a with 0 elements and b
    // with 3. Names of an unknown type are walked as well but not stored.
    for (++k; k < n;) {
      GPUUniformInfo info = type;
      info.name = t[k++];
      // 0 marks a uniform that is not an array, which differs from an array of one element.
      info.elements = 0;
      if (k + 2 < n && t[k] == "[") {
        // A size that is not a literal number, such as a constant's name, makes atoi return 0 and
        // is then taken as 1, so the uniform still counts as an array.
        info.elements = std::max(1, std::atoi(t[k + 1].c_str()));
        while (k < n && t[k] != "]") ++k;
        ++k;
      }
      const bool seen = std::any_of(out->begin(), out->end(), [&](const GPUUniformInfo& u) { return u.name == info.name; });
      if (known && !seen) out->push_back(info);
      if (k < n && t[k] == ",") {
        ++k;
        continue;
      }
      break;
    }
    // Continues from the token that ended the list; the loop's own increment then steps over it.
    i = k;
  }
}

// ---------------------------------------------------------------------------
// Recorded draws.

const uint8_t* GPURecordedDraw::Vertex(uint32_t i) const {
  // Vertex numbers are relative to the draw: 0 is the vertex that `first` selected, since Draw
  // copied from there on.
  if (i >= count || stride <= 0) return nullptr;
  return vertices.data() + static_cast<size_t>(i) * static_cast<size_t>(stride);
}

// Decodes one attribute of one recorded vertex into four floats, using the layout copied at draw
// time. False means that the vertex is out of range, `out` is null or the layout has no such
// semantic and index; `out` is then left untouched.
bool GPURecordedDraw::ReadElement(uint32_t i, GPUSemantic semantic, int semanticIndex, float out[4]) const {
  const uint8_t* vertex = Vertex(i);
  if (!vertex || !out) return false;
  for (const GPUVertexElement& e : elements) {
    if (e.semantic != semantic || e.semanticIndex != semanticIndex) continue;
    // Components the element does not supply keep the usual defaults of 0, 0, 0, 1, so a Float2 of
    // 0.5, 0.25 reads as 0.5, 0.25, 0, 1.
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    const uint8_t* at = vertex + e.offset;
    switch (e.type) {
      case GPUElementType::Float1:
      case GPUElementType::Float2:
      case GPUElementType::Float3:
      case GPUElementType::Float4:
        std::memcpy(out, at, static_cast<size_t>(GPU_ElementSize(e.type)));
        break;
      case GPUElementType::Colour:
        // Colour bytes are normalised, 255 becoming 1.0, whereas UByte4 below keeps its whole
        // numbers, 255 staying 255.0.
        for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(at[c]) / 255.0f;
        break;
      case GPUElementType::UByte4:
        for (int c = 0; c < 4; ++c) out[c] = static_cast<float>(at[c]);
        break;
    }
    return true;
  }
  return false;
}

// Finds the value as it stood when the draw was made. Null also covers a declared uniform that had
// not been set by then, because Draw copies only values that exist.
const GPURecordedUniform* GPURecordedDraw::Uniform(const char* name) const {
  if (!name) return nullptr;
  for (const GPURecordedUniform& u : uniforms) {
    if (u.name == name) return &u;
  }
  return nullptr;
}

// Null means that nothing was bound to this stage and slot at the time of the draw.
const std::vector<uint8_t>* GPURecordedDraw::Constants(GPUShaderStage stage, int slot) const {
  for (const GPURecordedConstants& c : constants) {
    if (c.stage == stage && c.slot == slot) return &c.bytes;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------

void GPURecording::Record(GPUCall call, bool ok, uint32_t id, const char* format, ...) {
  GPURecordedCall record;
  record.call = call;
  record.ok = ok;
  record.id = id;
  // Arguments longer than 255 characters are cut off by vsnprintf; the call name is added
  // afterwards and is not affected.
  char arguments[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(arguments, sizeof(arguments), format, args);
  va_end(args);
  record.text = std::string(GPU_CallName(call)) + "(" + arguments + ")";
  // Appends at the end, which Draw and Clear rely on when they set the index of m_calls.back()
  // straight afterwards.
  m_calls.push_back(std::move(record));
}

// The pointers lead into m_calls. The next logged call may move that vector and ClearRecording
// empties it, so use the result before either happens.
std::vector<const GPURecordedCall*> GPURecording::CallsOf(GPUCall call) const {
  std::vector<const GPURecordedCall*> found;
  for (const GPURecordedCall& c : m_calls) {
    if (c.call == call) found.push_back(&c);
  }
  return found;
}

// Returns a copy, empty when the shader does not exist. Sources go away with the shader, so read
// them before DestroyShader or Shutdown.
std::string GPURecording::VertexSource(GPUShaderId shader) const {
  const Shader* found = m_shaders.Find(shader.id);
  return found ? found->vertexSource : std::string();
}

std::string GPURecording::FragmentSource(GPUShaderId shader) const {
  const Shader* found = m_shaders.Find(shader.id);
  return found ? found->fragmentSource : std::string();
}

// The three lists go together, because a logged call refers to its draw or clear by index.
// Objects, bound state and counters stay, so recording can restart in the middle of a run.
void GPURecording::ClearRecording() {
  m_calls.clear();
  m_draws.clear();
  m_clears.clear();
}

bool GPURecording::Init(const GPUDeviceDesc& desc) {
  const bool ok = !m_ready && desc.width >= 1 && desc.height >= 1 && desc.width <= GPU_MAX_TEXTURE_SIZE &&
                  desc.height <= GPU_MAX_TEXTURE_SIZE;
  m_error = ok ? "" : m_ready ? "the device is already running" : "the back buffer size is out of range";
  if (ok) {
    // Happens only on success and before the call is logged: a good Init is the first entry of a
    // new log, and a refused one is appended to the log that exists.
    ClearRecording();
    m_ready = true;
    m_backBuffer = Texture{};
    m_backBuffer.desc.width = desc.width;
    m_backBuffer.desc.height = desc.height;
    m_backBuffer.desc.renderTarget = m_backBuffer.desc.depth = true;
    // The factor 4 must agree with the pixel size of the descriptor's default format, which
    // ReadPixels and FillTarget go by. Widening to size_t first keeps the product out of int range
    // trouble, and the bytes start as zero.
    m_backBuffer.levels.assign(1, std::vector<uint8_t>(static_cast<size_t>(desc.width) * desc.height * 4));
    // Bindings survive Shutdown, so they are cleared here; otherwise ids from the previous run
    // would still be bound in the new one.
    for (auto& s : m_stageTextures) s = {};
    for (auto& s : m_samplers) s = GPUSamplerState{};
    m_targets = GPURecordedTargets{};
    m_blend = GPUBlendState{};
    m_depthStencil = GPUDepthStencilState{};
    m_raster = GPURasterState{};
    m_viewport = GPUViewport{0, 0, desc.width, desc.height, 0.0f, 1.0f};
    m_scissor = GPURect{0, 0, desc.width, desc.height};
    m_shader = {};
    m_buffer = {};
    m_layout = {};
    m_offset = 0;
    for (auto& stage : m_boundConstants) {
      for (auto& slot : stage) slot = {};
    }
    // Means that no Present has happened since this Init.
    m_lastSyncInterval = -1;
    m_counts = {};
  }
  Record(GPUCall::Init, ok, 0, "%d, %d", desc.width, desc.height);
  return ok;
}

void GPURecording::Shutdown() {
  // Logged while m_ready still has its old value, so the entry shows whether the device was
  // running. The log itself outlives Shutdown until the next successful Init.
  Record(GPUCall::Shutdown, m_ready, 0, "%s", "");
  m_ready = false;
  m_textures.Clear();
  m_buffers.Clear();
  m_constantBuffers.Clear();
  m_layouts.Clear();
  m_shaders.Clear();
  m_backBuffer = Texture{};
}

bool GPURecording::ResizeBackBuffer(int width, int height) {
  const bool ok = m_ready && width >= 1 && height >= 1 && width <= GPU_MAX_TEXTURE_SIZE && height <= GPU_MAX_TEXTURE_SIZE;
  if (ok) {
    m_backBuffer.desc.width = width;
    m_backBuffer.desc.height = height;
    // A new size throws away the old contents and starts from zeros. The viewport and scissor keep
    // the values they had.
    m_backBuffer.levels.assign(1, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4));
  }
  Record(GPUCall::ResizeBackBuffer, ok, 0, "%d, %d", width, height);
  return ok;
}

// Reports 0 x 0 while the device is not running. Either pointer may be null.
void GPURecording::GetBackBufferSize(int* width, int* height) const {
  if (width) *width = m_ready ? m_backBuffer.desc.width : 0;
  if (height) *height = m_ready ? m_backBuffer.desc.height : 0;
}

GPUCaps GPURecording::GetCaps() const { return GPU_SoftwareCaps("recording"); }

GPUStats GPURecording::GetStats() const { return m_counts.Stats(m_textures, m_buffers, m_shaders, m_layouts); }

// ---------------------------------------------------------------------------
// Textures.

GPUTextureId GPURecording::CreateTexture(const GPUTextureDesc& desc) {
  // 0 stands for failure in the create methods here: it becomes the empty id that is returned and
  // marks the logged call as failed.
  uint32_t id = 0;
  if (m_ready && GPU_IsValidTextureDesc(desc, GPU_MAX_TEXTURE_SIZE)) {
    Texture texture;
    texture.desc = desc;
    const size_t bytesPerPixel = static_cast<size_t>(GPU_BytesPerPixel(desc.format));
    for (int level = 0; level < desc.mipLevels; ++level) {
      // Each level gets its own zeroed block of tightly packed rows; level 0 of an 8 x 4 texture
      // with 4 bytes per pixel takes 128 bytes. The sample count is logged but does not enlarge
      // the storage.
      texture.levels.emplace_back(static_cast<size_t>(GPU_LevelSize(desc.width, level)) *
                                  static_cast<size_t>(GPU_LevelSize(desc.height, level)) * bytesPerPixel);
    }
    id = m_textures.Add(std::move(texture));
  }
  Record(GPUCall::CreateTexture, id != 0, id, "%d x %d, format %d, %d levels%s%s, %d samples", desc.width, desc.height,
         static_cast<int>(desc.format), desc.mipLevels, desc.renderTarget ? ", target" : "",
         desc.depth ? ", depth" : "", desc.samples);
  return GPUTextureId{id};
}

void GPURecording::DestroyTexture(GPUTextureId texture) {
  const bool ok = m_textures.Remove(texture.id);
  if (ok) {
    // A texture may sit on several stages, so each one is checked. A stale id left behind would be
    // copied into later draws.
    for (auto& stage : m_stageTextures) {
      if (stage == texture) stage = {};
    }
    // Losing one texture drops the whole target set and returns to the state Init starts with,
    // rather than keeping a set with a gap in it.
    if (m_targets.Uses(texture)) m_targets = GPURecordedTargets{};
  }
  Record(GPUCall::DestroyTexture, ok, texture.id, "%u", texture.id);
}

bool GPURecording::UpdateTexture(GPUTextureId id, int mipLevel, int x, int y, int width, int height,
                                 const void* pixels, int rowPitch) {
  bool ok = false;
  Texture* texture = m_textures.Find(id.id);
  // The rectangle check has to pass before any indexing, because the copy below does no bounds
  // checks of its own.
  if (texture && pixels && GPU_IsValidTextureRect(texture->desc, mipLevel, x, y, width, height, rowPitch)) {
    const int levelWidth = GPU_LevelSize(texture->desc.width, mipLevel);
    const int bytesPerPixel = GPU_BytesPerPixel(texture->desc.format);
    std::vector<uint8_t>& level = texture->levels[static_cast<size_t>(mipLevel)];
    const size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel;
    for (int r = 0; r < height; ++r) {
      // The source advances by the caller's rowPitch, the destination by the level's own width.
      // With a level 8 pixels wide, 4 bytes per pixel, x 2 and y 1, the first row lands at byte (1
      // * 8 + 2) * 4 = 40.
      std::memcpy(&level[(static_cast<size_t>(y + r) * levelWidth + x) * bytesPerPixel],
                  static_cast<const uint8_t*>(pixels) + static_cast<size_t>(r) * rowPitch, rowBytes);
    }
    ok = true;
  }
  Record(GPUCall::UpdateTexture, ok, id.id, "%u, level %d, %d, %d, %d x %d", id.id, mipLevel, x, y, width, height);
  return ok;
}

bool GPURecording::ReadPixels(GPUTextureId id, int x, int y, int width, int height, void* pixels, int rowPitch) {
  bool ok = false;
  // An empty id selects the back buffer, an unknown one gives null. Testing m_ready first keeps
  // the back buffer unreadable after Shutdown.
  Texture* texture = !m_ready ? nullptr : id ? m_textures.Find(id.id) : &m_backBuffer;
  if (texture && pixels && GPU_IsValidTextureRect(texture->desc, 0, x, y, width, height, rowPitch)) {
    const int bytesPerPixel = GPU_BytesPerPixel(texture->desc.format);
    const int areaWidth = texture->desc.width;
    const std::vector<uint8_t>& level = texture->levels[0];
    // Only the pixels themselves are written; when rowPitch is larger, the padding in the caller's
    // memory keeps its old bytes.
    const size_t rowBytes = static_cast<size_t>(width) * bytesPerPixel;
    for (int r = 0; r < height; ++r) {
      std::memcpy(static_cast<uint8_t*>(pixels) + static_cast<size_t>(r) * rowPitch,
                  &level[(static_cast<size_t>(y + r) * areaWidth + x) * bytesPerPixel], rowBytes);
    }
    ok = true;
  }
  Record(GPUCall::ReadPixels, ok, id.id, "%u, %d, %d, %d x %d", id.id, x, y, width, height);
  return ok;
}

void GPURecording::SetTexture(int stage, GPUTextureId texture) {
  const bool ok = m_ready && stage >= 0 && stage < GPU_MAX_STAGES;
  // A texture that does not exist empties the stage instead of leaving the former one bound. The
  // logged result speaks only about the device and the stage number.
  if (ok) m_stageTextures[stage] = m_textures.Has(texture.id) ? texture : GPUTextureId{};
  Record(GPUCall::SetTexture, ok, texture.id, "%d, %u", stage, texture.id);
}

void GPURecording::SetSamplerState(int stage, const GPUSamplerState& state) {
  const bool ok = m_ready && stage >= 0 && stage < GPU_MAX_STAGES;
  if (ok) m_samplers[stage] = state;
  Record(GPUCall::SetSamplerState, ok, 0, "%d, mag %d, min %d, mip %d, u %d, v %d", stage,
         static_cast<int>(state.magFilter), static_cast<int>(state.minFilter), static_cast<int>(state.mipFilter),
         static_cast<int>(state.addressU), static_cast<int>(state.addressV));
}

bool GPURecording::SetRenderTargets(const GPUTextureId* colour, int count, GPUTextureId depthOwner) {
  GPURecordedTargets wanted;
  // The helper works on descriptors, while the table holds whole textures with their bytes, so the
  // lookup hands out just that part.
  const auto find = [this](uint32_t id) {
    const Texture* t = m_textures.Find(id);
    return t ? &t->desc : nullptr;
  };
  const bool ok = m_ready && GPU_GatherTargets(colour, count, depthOwner, find, &wanted);
  // A refused set changes nothing, and later draws and clears go on using the old targets.
  if (ok) m_targets = wanted;
  Record(GPUCall::SetRenderTargets, ok, 0, "%s", TargetsText(wanted).c_str());
  return ok;
}

void GPURecording::FillTarget(Texture* texture, const float rgba[4]) {
  // The colour is encoded once in the texture's own format and then repeated over level 0; other
  // levels are not touched. The format must have a pixel size above 0, or the loop would not
  // advance.
  const std::vector<uint8_t> pixel = EncodePixel(texture->desc.format, rgba);
  std::vector<uint8_t>& level = texture->levels[0];
  for (size_t at = 0; at + pixel.size() <= level.size(); at += pixel.size()) {
    std::memcpy(&level[at], pixel.data(), pixel.size());
  }
}

void GPURecording::Clear(uint32_t flags, const float rgba[4], float depth, uint8_t stencil) {
  // At least one known flag is required, and a colour clear also needs a colour. A clear of depth
  // or stencil alone may pass null for rgba.
  const bool ok = m_ready && (flags & (GPU_CLEAR_COLOUR | GPU_CLEAR_DEPTH | GPU_CLEAR_STENCIL)) &&
                  (!(flags & GPU_CLEAR_COLOUR) || rgba);
  int index = -1;
  if (ok) {
    GPURecordedClear clear;
    clear.flags = flags;
    if (rgba) std::copy_n(rgba, 4, clear.rgba);
    clear.depth = depth;
    clear.stencil = stencil;
    clear.targets = m_targets;
    // Only colour has storage to fill. Depth and stencil values are kept in the recorded clear but
    // written to no surface.
    if (flags & GPU_CLEAR_COLOUR) {
      if (m_targets.IsBackBuffer()) {
        FillTarget(&m_backBuffer, rgba);
      } else {
        for (int i = 0; i < m_targets.count; ++i) {
          if (Texture* t = m_textures.Find(m_targets.colour[i].id)) FillTarget(t, rgba);
        }
      }
    }
    // Taken before push_back, so it is the position the clear is about to get.
    index = static_cast<int>(m_clears.size());
    m_clears.push_back(clear);
    ++m_counts.clears;
  }
  Record(GPUCall::Clear, ok, 0, "flags %u, %g %g %g %g, depth %g, stencil %u", flags, rgba ? rgba[0] : 0.0,
         rgba ? rgba[1] : 0.0, rgba ? rgba[2] : 0.0, rgba ? rgba[3] : 0.0, static_cast<double>(depth),
         static_cast<unsigned>(stencil));
  // Links the log entry to its recorded clear. A refused call keeps -1.
  m_calls.back().index = index;
}

// ---------------------------------------------------------------------------
// Fixed state.

void GPURecording::SetBlendState(const GPUBlendState& state) {
  // The fixed-state setters share this pattern: the value is stored whole and without checks while
  // the device runs, and the call is logged either way. Draw copies the stored value, so a change
  // affects later draws only.
  if (m_ready) m_blend = state;
  Record(GPUCall::SetBlendState, m_ready, 0, "%s, %d %d %d %d, mask %u", state.enable ? "on" : "off",
         static_cast<int>(state.srcColour), static_cast<int>(state.dstColour), static_cast<int>(state.srcAlpha),
         static_cast<int>(state.dstAlpha), static_cast<unsigned>(state.writeMask));
}

void GPURecording::SetDepthStencilState(const GPUDepthStencilState& state) {
  if (m_ready) m_depthStencil = state;
  Record(GPUCall::SetDepthStencilState, m_ready, 0, "test %d, write %d, func %d, stencil %d", state.depthTest,
         state.depthWrite, static_cast<int>(state.depthFunc), state.stencil);
}

void GPURecording::SetRasterState(const GPURasterState& state) {
  if (m_ready) m_raster = state;
  Record(GPUCall::SetRasterState, m_ready, 0, "wireframe %d, cull %d, scissor %d", state.wireframe,
         static_cast<int>(state.cull), state.scissor);
}

void GPURecording::SetViewport(const GPUViewport& viewport) {
  if (m_ready) m_viewport = viewport;
  Record(GPUCall::SetViewport, m_ready, 0, "%d, %d, %d x %d, %g..%g", viewport.x, viewport.y, viewport.width,
         viewport.height, static_cast<double>(viewport.minDepth), static_cast<double>(viewport.maxDepth));
}

void GPURecording::SetScissor(const GPURect& rect) {
  if (m_ready) m_scissor = rect;
  Record(GPUCall::SetScissor, m_ready, 0, "%d, %d, %d x %d", rect.x, rect.y, rect.width, rect.height);
}

// ---------------------------------------------------------------------------
// Vertex buffers and layouts.

GPUBufferId GPURecording::CreateVertexBuffer(uint32_t size, GPUBufferUsage usage, const void* initialData) {
  uint32_t id = 0;
  if (m_ready && size > 0) {
    // The vector starts zeroed, so a buffer made without initial data reads as zeros rather than
    // as leftovers.
    std::vector<uint8_t> bytes(size);
    if (initialData) std::memcpy(bytes.data(), initialData, size);
    id = m_buffers.Add(std::move(bytes));
  }
  Record(GPUCall::CreateVertexBuffer, id != 0, id, "%u bytes, %s%s", size,
         usage == GPUBufferUsage::Static ? "static" : "dynamic", initialData ? ", with data" : "");
  return GPUBufferId{id};
}

void GPURecording::DestroyVertexBuffer(GPUBufferId buffer) {
  const bool ok = m_buffers.Remove(buffer.id);
  // Unbinds the buffer if it is the current one, so later draws are refused until another is set.
  // Draws already recorded have their own copy of the vertices.
  if (ok && m_buffer == buffer) m_buffer = {};
  Record(GPUCall::DestroyVertexBuffer, ok, buffer.id, "%u", buffer.id);
}

bool GPURecording::WriteVertexBuffer(GPUBufferId buffer, uint32_t offset, const void* data, uint32_t size,
                                     GPUWriteMode mode) {
  std::vector<uint8_t>* bytes = m_buffers.Find(buffer.id);
  const bool ok = bytes && GPU_IsValidBufferWrite(static_cast<uint32_t>(bytes->size()), offset, data, size);
  if (ok) {
    // A discard gives a fresh store: what lies outside the write is gone.
    if (mode == GPUWriteMode::Discard) std::fill(bytes->begin(), bytes->end(), uint8_t{0});
    // With a 16 byte buffer, a discard of 4 bytes at offset 8 leaves bytes 0 to 7 and 12 to 15 at
    // zero, while a no-overwrite write would have kept them.
    std::memcpy(&(*bytes)[offset], data, size);
  }
  Record(GPUCall::WriteVertexBuffer, ok, buffer.id, "%u, at %u, %u bytes, %s", buffer.id, offset, size,
         mode == GPUWriteMode::Discard ? "discard" : "no overwrite");
  return ok;
}

GPULayoutId GPURecording::CreateVertexLayout(const GPUVertexLayoutDesc& desc) {
  uint32_t id = 0;
  if (m_ready && GPU_IsValidLayoutDesc(desc)) {
    id = m_layouts.Add(GPUVertexLayout(desc));
  }
  Record(GPUCall::CreateVertexLayout, id != 0, id, "%d elements, stride %d", desc.count, desc.stride);
  return GPULayoutId{id};
}

void GPURecording::DestroyVertexLayout(GPULayoutId layout) {
  const bool ok = m_layouts.Remove(layout.id);
  if (ok && m_layout == layout) m_layout = {};
  Record(GPUCall::DestroyVertexLayout, ok, layout.id, "%u", layout.id);
}

// ---------------------------------------------------------------------------
// Shaders.

GPUShaderId GPURecording::CreateShader(const GPUShaderDesc& desc, std::string* error) {
  // Checked before the sources are used; any text returned here is the reason for the refusal.
  const std::string problem = GPU_ShaderDescProblem(m_ready, desc, 0);
  uint32_t id = 0;
  if (!problem.empty()) {
    if (error) *error = problem;
  } else {
    Shader shader;
    shader.vertexSource = desc.vertexSource;
    shader.fragmentSource = desc.fragmentSource;
    // The order counts: vertex uniforms come first in the list and therefore get the lower
    // locations.
    GPU_ParseUniformDeclarations(desc.vertexSource, &shader.declared);
    GPU_ParseUniformDeclarations(desc.fragmentSource, &shader.declared);
    // Samplers named in the description take their stages; the others the
    // stages left, in declaration order.
    bool stageUsed[GPU_MAX_STAGES] = {};
    for (int i = 0; i < desc.samplerCount; ++i) {
      shader.samplers.emplace(desc.samplers[i].name, desc.samplers[i].stage);
      stageUsed[desc.samplers[i].stage] = true;
    }
    // Only moves forward, as a stage once taken is not given back. If the description puts sampler
    // b on stage 0 and the sources declare a, b and c, then a gets 1, b keeps 0 and c gets 2.
    int nextStage = 0;
    for (GPUUniformInfo& u : shader.declared) {
      // Declared names are unique, so locations run 0, 1, 2 in list order and equal the index that
      // GetUniformInfo takes. An array uses a single location.
      u.location = static_cast<int>(shader.uniforms.size());
      shader.uniforms.emplace(u.name, u.location);
      if (u.kind != GPUUniformKind::Sampler || shader.samplers.count(u.name)) continue;
      while (nextStage < GPU_MAX_STAGES && stageUsed[nextStage]) ++nextStage;
      // Once the stages run out, the remaining samplers are given none here, but they keep their
      // uniform locations.
      if (nextStage < GPU_MAX_STAGES) {
        shader.samplers.emplace(u.name, nextStage);
        stageUsed[nextStage] = true;
      }
    }
    id = m_shaders.Add(std::move(shader));
    if (error) error->clear();
  }
  Record(GPUCall::CreateShader, id != 0, id, "%d attributes", desc.attributeCount);
  return GPUShaderId{id};
}

void GPURecording::DestroyShader(GPUShaderId shader) {
  const bool ok = m_shaders.Remove(shader.id);
  if (ok && m_shader == shader) m_shader = {};
  Record(GPUCall::DestroyShader, ok, shader.id, "%u", shader.id);
}

int GPURecording::GetUniformCount(GPUShaderId shader) const {
  const Shader* found = m_shaders.Find(shader.id);
  return found ? static_cast<int>(found->declared.size()) : 0;
}

// Fills `info` only when true is returned; an unknown shader, a null pointer or an index outside
// the list gives false.
bool GPURecording::GetUniformInfo(GPUShaderId shader, int index, GPUUniformInfo* info) const {
  const Shader* found = m_shaders.Find(shader.id);
  if (!found || !info || index < 0 || index >= static_cast<int>(found->declared.size())) return false;
  *info = found->declared[static_cast<size_t>(index)];
  return true;
}

int GPURecording::GetUniformLocation(GPUShaderId shader, const char* name) const {
  const Shader* found = m_shaders.Find(shader.id);
  return found ? found->UniformLocation(name) : -1;
}

int GPURecording::GetSamplerStage(GPUShaderId shader, const char* name) const {
  const Shader* found = m_shaders.Find(shader.id);
  return found ? found->SamplerStage(name) : -1;
}

// Checks the arguments shared by the uniform setters and returns the place where the value is
// kept. The table maps names to locations, so the name is found by searching for the location.
GPURecordedUniform* GPURecording::UniformSlot(GPUShaderId id, int location, int count, const void* values) {
  Shader* shader = m_shaders.Find(id.id);
  if (!shader || location < 0 || count < 1 || !values) return nullptr;
  for (const auto& [name, handed] : shader->uniforms) {
    if (handed != location) continue;
    // Creates the entry on the first set and reuses it afterwards. This runs only for a location
    // that was handed out, so a refused call leaves no empty value for Draw to copy.
    GPURecordedUniform& slot = shader->values[location];
    slot.name = name;
    slot.location = location;
    return &slot;
  }
  return nullptr;
}

bool GPURecording::SetUniformFloats(GPUShaderId shader, int location, int components, int count,
                                    const float* values) {
  GPURecordedUniform* slot =
      components >= 1 && components <= 4 ? UniformSlot(shader, location, count, values) : nullptr;
  if (slot) {
    slot->setBy = GPUCall::SetUniformFloats;
    slot->components = components;
    // Two elements of three components give six floats. The values are copied, so the caller's
    // array may go away after the call.
    slot->floats.assign(values, values + static_cast<size_t>(components) * static_cast<size_t>(count));
    // Only the list that matches setBy holds data. Without this, a uniform set first as ints and
    // then as floats would show both.
    slot->ints.clear();
  }
  Record(GPUCall::SetUniformFloats, slot != nullptr, shader.id, "%u, %d, %d x %d", shader.id, location, count,
         components);
  return slot != nullptr;
}

bool GPURecording::SetUniformInts(GPUShaderId shader, int location, int components, int count,
                                  const int32_t* values) {
  GPURecordedUniform* slot =
      components >= 1 && components <= 4 ? UniformSlot(shader, location, count, values) : nullptr;
  if (slot) {
    slot->setBy = GPUCall::SetUniformInts;
    slot->components = components;
    slot->ints.assign(values, values + static_cast<size_t>(components) * static_cast<size_t>(count));
    slot->floats.clear();
  }
  Record(GPUCall::SetUniformInts, slot != nullptr, shader.id, "%u, %d, %d x %d", shader.id, location, count,
         components);
  return slot != nullptr;
}

bool GPURecording::SetUniformMatrices(GPUShaderId shader, int location, int count, const float* values) {
  GPURecordedUniform* slot = UniformSlot(shader, location, count, values);
  if (slot) {
    slot->setBy = GPUCall::SetUniformMatrices;
    slot->components = 16;
    // Reads 16 floats per matrix whatever shape was declared, so a count of 2 needs 32 floats from
    // the caller.
    slot->floats.assign(values, values + 16 * static_cast<size_t>(count));
    slot->ints.clear();
  }
  Record(GPUCall::SetUniformMatrices, slot != nullptr, shader.id, "%u, %d, %d", shader.id, location, count);
  return slot != nullptr;
}

// ---------------------------------------------------------------------------
// Constant buffers.

GPUConstantBufferId GPURecording::CreateConstantBuffer(uint32_t size) {
  uint32_t id = 0;
  if (m_ready && GPU_IsValidConstantBufferSize(size)) id = m_constantBuffers.Add(std::vector<uint8_t>(size));
  Record(GPUCall::CreateConstantBuffer, id != 0, id, "%u bytes", size);
  return GPUConstantBufferId{id};
}

void GPURecording::DestroyConstantBuffer(GPUConstantBufferId buffer) {
  const bool ok = m_constantBuffers.Remove(buffer.id);
  if (ok) {
    // One buffer can be bound to several slots and to both stages, so the whole table is searched.
    for (auto& stage : m_boundConstants) {
      for (auto& slot : stage) {
        if (slot == buffer) slot = {};
      }
    }
  }
  Record(GPUCall::DestroyConstantBuffer, ok, buffer.id, "%u", buffer.id);
}

bool GPURecording::WriteConstantBuffer(GPUConstantBufferId buffer, uint32_t offset, const void* data, uint32_t size) {
  std::vector<uint8_t>* bytes = m_constantBuffers.Find(buffer.id);
  const bool ok = bytes && GPU_IsValidBufferWrite(static_cast<uint32_t>(bytes->size()), offset, data, size);
  // There is no discard mode here: bytes outside the written range keep their values.
  if (ok) std::memcpy(&(*bytes)[offset], data, size);
  Record(GPUCall::WriteConstantBuffer, ok, buffer.id, "%u, at %u, %u bytes", buffer.id, offset, size);
  return ok;
}

void GPURecording::SetConstantBuffer(GPUShaderStage stage, int slot, GPUConstantBufferId buffer) {
  const int s = static_cast<int>(stage);
  // An empty id is valid and unbinds the slot. An id that does not exist is refused and the slot
  // keeps its buffer, whereas SetTexture empties the stage in that case.
  const bool ok = m_ready && (s == 0 || s == 1) && slot >= 0 && slot < GPU_MAX_CONSTANT_SLOTS &&
                  (!buffer || m_constantBuffers.Has(buffer.id));
  if (ok) m_boundConstants[s][slot] = buffer;
  Record(GPUCall::SetConstantBuffer, ok, buffer.id, "%s %d, %u", s == 0 ? "vertex" : "pixel", slot, buffer.id);
}

// Gives the live bytes and not a copy, so later writes show through. For the contents at a certain
// draw use GPURecordedDraw::Constants.
const std::vector<uint8_t>* GPURecording::ConstantBufferBytes(GPUConstantBufferId buffer) const {
  return m_constantBuffers.Find(buffer.id);
}

const std::vector<uint8_t>* GPURecording::TextureLevelBytes(GPUTextureId texture, int level) const {
  const Texture* t = m_textures.Find(texture.id);
  if (!t || level < 0 || static_cast<size_t>(level) >= t->levels.size()) return nullptr;
  return &t->levels[static_cast<size_t>(level)];
}

// ---------------------------------------------------------------------------
// Drawing.

void GPURecording::SetShader(GPUShaderId shader) {
  // A dead id unbinds the shader, and the comparison below then logs the call as failed. Binding
  // an empty id on purpose compares equal and is logged as a success.
  if (m_ready) m_shader = m_shaders.Has(shader.id) ? shader : GPUShaderId{};
  Record(GPUCall::SetShader, m_ready && m_shader == shader, shader.id, "%u", shader.id);
}

void GPURecording::SetVertexBuffer(GPUBufferId buffer, GPULayoutId layout, uint32_t offset) {
  if (m_ready) {
    // Buffer and layout are judged separately, so one dead id does not unbind the other. Draw
    // needs both.
    m_buffer = m_buffers.Has(buffer.id) ? buffer : GPUBufferId{};
    m_layout = m_layouts.Has(layout.id) ? layout : GPULayoutId{};
    m_offset = offset;
  }
  Record(GPUCall::SetVertexBuffer, m_ready && m_buffer == buffer && m_layout == layout, buffer.id, "%u, layout %u, %u",
         buffer.id, layout.id, offset);
}

// Checks that the draw could run and then takes a full snapshot of what it would use. A refused
// draw is still logged, but it adds no GPURecordedDraw and is not counted.
void GPURecording::Draw(GPUPrimitive primitive, uint32_t first, uint32_t count) {
  const Shader* shader = m_shaders.Find(m_shader.id);
  const std::vector<uint8_t>* buffer = m_buffers.Find(m_buffer.id);
  const GPUVertexLayout* layout = m_layouts.Find(m_layout.id);
  const int kind = static_cast<int>(primitive);
  // Every byte the draw reads must lie inside the buffer.
  const bool ok = m_ready && count > 0 && kind >= 1 && kind <= 5 && shader && buffer && layout &&
                  layout->ReadEnd(m_offset, first, count) <= buffer->size();
  int index = -1;
  if (ok) {
    const std::vector<uint8_t>& bytes = *buffer;
    // Worked out in 64 bits, because the product can exceed 32: first 300000000 with stride 16 is
    // 4800000000 bytes.
    const uint64_t start = uint64_t{m_offset} + uint64_t{first} * static_cast<uint64_t>(layout->stride);
    GPURecordedDraw draw;
    draw.primitive = primitive;
    draw.first = first;
    draw.count = count;
    draw.shader = m_shader;
    // Uniform values belong to the shader and persist between draws, so this copies everything set
    // so far and not only what changed since the last draw. The sort below puts them in order of
    // location.
    for (const auto& [location, value] : shader->values) draw.uniforms.push_back(value);
    std::sort(draw.uniforms.begin(), draw.uniforms.end(),
              [](const GPURecordedUniform& a, const GPURecordedUniform& b) { return a.location < b.location; });
    for (int stage = 0; stage < 2; ++stage) {
      for (int slot = 0; slot < GPU_MAX_CONSTANT_SLOTS; ++slot) {
        const GPUConstantBufferId bound = m_boundConstants[stage][slot];
        const std::vector<uint8_t>* constants = m_constantBuffers.Find(bound.id);
        // An unbound slot holds an empty id, finds no buffer and is left out of the list.
        if (!constants) continue;
        draw.constants.push_back(GPURecordedConstants{static_cast<GPUShaderStage>(stage), slot, bound, *constants});
      }
    }
    draw.buffer = m_buffer;
    draw.layout = m_layout;
    draw.offset = m_offset;
    // Elements and stride are copied along with the vertices, so ReadElement still works after the
    // layout has been destroyed.
    draw.elements = layout->elements;
    draw.stride = layout->stride;
    // The last vertex may end short of a whole stride; the copy is padded with zeros.
    const size_t copyBytes = static_cast<size_t>(count) * static_cast<size_t>(layout->stride);
    draw.vertices.assign(copyBytes, 0);
    // With stride 16, count 3 and 44 bytes from the start, 48 are wanted and 44 copied; the last 4
    // stay zero. The check above ensures that the start lies inside the buffer, so the subtraction
    // cannot wrap.
    const size_t available = std::min(copyBytes, bytes.size() - static_cast<size_t>(start));
    std::memcpy(draw.vertices.data(), &bytes[static_cast<size_t>(start)], available);
    // Only the ids are copied, not the pixels. A texture updated or destroyed later no longer
    // shows what this draw would have sampled.
    std::copy(std::begin(m_stageTextures), std::end(m_stageTextures), draw.textures);
    std::copy(std::begin(m_samplers), std::end(m_samplers), draw.samplers);
    draw.targets = m_targets;
    draw.blend = m_blend;
    draw.depthStencil = m_depthStencil;
    draw.raster = m_raster;
    draw.viewport = m_viewport;
    draw.scissor = m_scissor;
    index = static_cast<int>(m_draws.size());
    m_draws.push_back(std::move(draw));
    ++m_counts.draws;
    m_counts.vertices += count;
  }
  // The id logged for a draw is that of the bound shader, as the draw creates no object of its
  // own.
  Record(GPUCall::Draw, ok, m_shader.id, "primitive %d, %u, %u", kind, first, count);
  m_calls.back().index = index;
}

bool GPURecording::Present(int syncInterval) {
  if (m_ready) {
    ++m_counts.presents;
    // Kept as passed, without clamping, so that the requested interval can be checked afterwards.
    m_lastSyncInterval = syncInterval;
  }
  Record(GPUCall::Present, m_ready, 0, "%d", syncInterval);
  return m_ready;
}
