// Graphics device choice and the checks shared by the back ends.
#include "GPU/GPU.h"

#include <cstring>

#include "Backend.h"
#include "Window/Window.h"

// Sizes, limits and choices that do not depend on which back end runs. The size helpers return 0
// for input they do not know, and the validity checks turn that 0 into a refusal, so a new format
// or element type needs its size here before it can pass. Shader checks give a text instead of a
// yes or no, and its opening words later decide which stage is blamed. Device creation looks
// entries up in one table by name; the form that takes a description starts the device and leaves
// its error text in a string shared by the whole file.
int GPU_BytesPerPixel(GPUFormat format) {
  switch (format) {
    case GPUFormat::RGBA8: return 4;
    case GPUFormat::RGBA4: return 2;
    case GPUFormat::R8: return 1;
    case GPUFormat::RG8: return 2;
    case GPUFormat::R16F: return 2;
    case GPUFormat::R32F: return 4;
    case GPUFormat::RGBA16F: return 8;
    case GPUFormat::RGBA32F: return 16;
  }
  return 0;
}

int GPU_ElementSize(GPUElementType type) {
  switch (type) {
    case GPUElementType::Float1: return 4;
    case GPUElementType::Float2: return 8;
    case GPUElementType::Float3: return 12;
    case GPUElementType::Float4: return 16;
    case GPUElementType::Colour: return 4;
    case GPUElementType::UByte4: return 4;
  }
  // Reached by a number cast to the enum that matches no case; GPU_IsValidLayoutDesc refuses the
  // layout on this 0.
  return 0;
}

// The larger side decides: 5 x 3 goes 5, 2, 1 and gives 3 levels, while the shorter side stays at
// 1 once it gets there (GPU_LevelSize). A side below 1 gives 0.
int GPU_FullMipCount(int width, int height) {
  if (width < 1 || height < 1) return 0;
  int size = width > height ? width : height;
  int levels = 1;
  while (size > 1) {
    size /= 2;
    ++levels;
  }
  return levels;
}

bool GPU_IsValidTextureDesc(const GPUTextureDesc& desc, int maxTextureSize) {
  if (GPU_BytesPerPixel(desc.format) == 0) return false;
  if (desc.width < 1 || desc.height < 1 || desc.width > maxTextureSize || desc.height > maxTextureSize) return false;
  // The sides are known to be at least 1 here, so the full chain is at least 1 and a single level
  // is accepted for every size.
  if (desc.mipLevels < 1 || desc.mipLevels > GPU_FullMipCount(desc.width, desc.height)) return false;
  if (desc.depth && !desc.renderTarget) return false;
  const int s = desc.samples;
  if (s != 1 && s != 2 && s != 4 && s != 8 && s != 16) return false;
  // A multisampled texture has to be a render target with a single level.
  if (s > 1 && (!desc.renderTarget || desc.mipLevels != 1)) return false;
  return true;
}

bool GPU_IsValidASTCDesc(const GPUCompressedTextureDesc& desc, int maxTextureSize) {
  // Width first, then height, and the order matters: 5 x 4 is in the list, 4 x 5 is not.
  static constexpr int kFootprints[][2] = {{4, 4},  {5, 4},  {5, 5},  {6, 5},   {6, 6},   {8, 5},   {8, 6},
                                           {8, 8},  {10, 5}, {10, 6}, {10, 8}, {10, 10}, {12, 10}, {12, 12}};
  bool footprint = false;
  for (const auto& f : kFootprints) footprint = footprint || (f[0] == desc.blockWidth && f[1] == desc.blockHeight);
  return footprint && desc.width >= 1 && desc.height >= 1 && desc.width <= maxTextureSize &&
         desc.height <= maxTextureSize;
}

// Partly covered blocks count whole: 10 x 10 pixels in 4 x 4 blocks take 3 x 3 blocks, 144 bytes.
// The early 0 also keeps the divisions from dividing by zero. The footprint itself is not checked
// here; that is GPU_IsValidASTCDesc's part.
size_t GPU_ASTCDataSize(const GPUCompressedTextureDesc& desc) {
  if (desc.width < 1 || desc.height < 1 || desc.blockWidth < 1 || desc.blockHeight < 1) return 0;
  return size_t((desc.width + desc.blockWidth - 1) / desc.blockWidth) *
         size_t((desc.height + desc.blockHeight - 1) / desc.blockHeight) * 16;
}

bool GPU_IsValidLayoutDesc(const GPUVertexLayoutDesc& desc) {
  if (!desc.elements || desc.count < 1 || desc.count > 16 || desc.stride < 1 || desc.stride > 2048) return false;
  for (int i = 0; i < desc.count; ++i) {
    const int size = GPU_ElementSize(desc.elements[i].type);
    // An element may end exactly at the stride: with stride 16, a Float1 at offset 12 fits, a
    // Float2 there would end at 20 and is refused. Elements may overlap.
    if (size == 0 || desc.elements[i].offset + size > desc.stride) return false;
  }
  return true;
}

bool GPU_RectInside(int x, int y, int width, int height, int areaWidth, int areaHeight) {
  // Compared by subtraction, since x + width could overflow for a large x. In an area 64 wide, a
  // width of 16 allows x up to 48; a width of 80 makes the difference negative, which no x from 0
  // up satisfies.
  return width > 0 && height > 0 && x >= 0 && y >= 0 && x <= areaWidth - width && y <= areaHeight - height;
}

// A side of 5 gives 5, 2, 1, 1 for levels 0 to 3. The level must be neither negative nor as large
// as the bits of an int, as it is a shift count.
int GPU_LevelSize(int size, int level) { return size >> level > 0 ? size >> level : 1; }

bool GPU_IsValidTextureRect(const GPUTextureDesc& desc, int mipLevel, int x, int y, int width, int height,
                            int rowPitch) {
  // Tested first because the level becomes a shift count in GPU_LevelSize.
  if (mipLevel < 0 || mipLevel >= desc.mipLevels) return false;
  if (!GPU_RectInside(x, y, width, height, GPU_LevelSize(desc.width, mipLevel), GPU_LevelSize(desc.height, mipLevel))) {
    return false;
  }
  return rowPitch >= width * GPU_BytesPerPixel(desc.format);
}

bool GPU_IsValidConstantBufferSize(uint32_t size) {
  return size > 0 && size % 16 == 0 && size <= GPU_MAX_CONSTANT_BUFFER_SIZE;
}

bool GPU_IsValidBufferWrite(uint32_t bufferSize, uint32_t offset, const void* data, uint32_t size) {
  // The first comparison keeps the unsigned subtraction from wrapping. For a buffer of 256 bytes
  // and offset 240, at most 16 bytes pass.
  return data && size > 0 && offset <= bufferSize && size <= bufferSize - offset;
}

// Returns the first problem found. The order counts: each array is known to be present before its
// loop reads it, and names are checked before they are put into a text or compared.
std::string GPU_ShaderDescProblem(bool ready, const GPUShaderDesc& desc, int maxAttributes) {
  if (!ready) return "no graphics device";
  if (!desc.vertexSource || !*desc.vertexSource) return "the vertex shader has no source";
  if (!desc.fragmentSource || !*desc.fragmentSource) return "the fragment shader has no source";
  if (desc.attributeCount < 0 || (desc.attributeCount > 0 && !desc.attributes)) {
    return "the attribute bindings are missing";
  }
  if (maxAttributes > 0 && desc.attributeCount > maxAttributes) {
    return "more than " + std::to_string(maxAttributes) + " attribute bindings";
  }
  for (int i = 0; i < desc.attributeCount; ++i) {
    if (!desc.attributes[i].name || !*desc.attributes[i].name) return "an attribute binding has no name";
  }
  if (desc.blockCount < 0 || (desc.blockCount > 0 && !desc.blocks)) return "the block bindings are missing";
  for (int i = 0; i < desc.blockCount; ++i) {
    const GPUBlockBinding& b = desc.blocks[i];
    if (!b.name || !*b.name) return "a block binding has no name";
    if (b.slot < 0 || b.slot >= GPU_MAX_CONSTANT_SLOTS ||
        (b.stage != GPUShaderStage::Vertex && b.stage != GPUShaderStage::Pixel)) {
      return std::string("the block ") + b.name + " has no such stage or slot";
    }
  }
  if (desc.samplerCount < 0 || (desc.samplerCount > 0 && !desc.samplers)) return "the sampler bindings are missing";
  for (int i = 0; i < desc.samplerCount; ++i) {
    const GPUSamplerBinding& b = desc.samplers[i];
    if (!b.name || !*b.name) return "a sampler binding has no name";
    if (b.stage < 0 || b.stage >= GPU_MAX_STAGES) return std::string("the sampler ") + b.name + " has no such stage";
  }
  if (desc.memberCount < 0 || (desc.memberCount > 0 && !desc.members)) return "the block members are missing";
  for (int i = 0; i < desc.memberCount; ++i) {
    const GPUBlockMember& m = desc.members[i];
    if (!m.block || !m.name || !*m.name) return "a block member has no name";
    bool known = false;
    // The block loop above has already refused null names, so strcmp gets valid strings on both
    // sides.
    for (int b = 0; b < desc.blockCount && !known; ++b) known = std::strcmp(desc.blocks[b].name, m.block) == 0;
    if (!known) return std::string("the member ") + m.name + " names no bound block";
  }
  return {};
}

GPUShaderStage GPU_ShaderProblemStage(const std::string& problem) {
  // These are the openings of texts written by GPU_ShaderDescProblem, "more than " being the
  // attribute limit; rewording one there without changing it here moves the problem to Pixel.
  // rfind from position 0 matches only at the start.
  for (const char* prefix : {"the vertex shader", "the attribute bindings", "an attribute binding", "more than "}) {
    if (problem.rfind(prefix, 0) == 0) return GPUShaderStage::Vertex;
  }
  return GPUShaderStage::Pixel;
}

namespace {

// The OpenGL device first, the null device last; the recording device only
// when named.
const BackendEntry<IGPUDevice> kDevices[] = {
    {"gl", GPU_CreateGLDevice, false},
    {"null", GPU_CreateNullDevice, false},
    {"recording", GPU_CreateRecordingDevice, true},
};
const BackendTable<IGPUDevice> kDeviceTable = {"CORVID_GPU", "graphics back end", kDevices};

// The names must equal those in kDevices, because GPU_CreateDevice uses the looked-up entry
// without testing it. Auto gives null, meaning that no device is named.
const char* KindName(GPUBackendKind kind) {
  switch (kind) {
    case GPUBackendKind::GL: return "gl";
    case GPUBackendKind::Null: return "null";
    case GPUBackendKind::Recording: return "recording";
    case GPUBackendKind::Auto: break;
  }
  return nullptr;
}

std::string s_lastCreateError;

}  // namespace

const BackendTable<IGPUDevice>& GPU_Backends() { return kDeviceTable; }

std::unique_ptr<IGPUDevice> GPU_CreateDevice(GPUBackendKind wanted) {
  // A named device is made without a trial start, so a failure shows only when the caller runs
  // Init.
  if (wanted != GPUBackendKind::Auto) return Backend_Find(kDeviceTable, KindName(wanted))->create();
  // The walk on a small offscreen trial; the device it settles on is handed
  // back made anew, not started.
  GPUDeviceDesc trial;
  // No window is set, so the trial leaves the caller's window alone.
  trial.width = trial.height = 1;
  const auto order = Backend_Order(kDeviceTable);
  std::unique_ptr<IGPUDevice> started =
      Backend_Choose(kDeviceTable, order, [&](IGPUDevice& device) { return device.Init(trial); });
  if (!started) return GPU_CreateNullDevice();
  // Copied into a string while the device is still started; it is the key for finding the same
  // entry again, so the caps name has to match the table's.
  const std::string name = started->GetCaps().name;
  started->Shutdown();
  const BackendEntry<IGPUDevice>* entry = Backend_Find(kDeviceTable, name);
  return entry ? entry->create() : GPU_CreateNullDevice();
}

std::unique_ptr<IGPUDevice> GPU_CreateDevice(GPUBackendKind wanted, const GPUDeviceDesc& desc, std::string* error) {
  // A window that shows nothing (no native window behind it) gets the null
  // device unless a device is named: a real one would draw for nobody. A
  // window made for OpenGL gets the OpenGL device alone unless one is named:
  // the null device would show a black window while the game plays.
  const bool showsNothing = desc.window && !desc.window->NativeHandle();
  const bool glWindow = desc.window && desc.window->HasGLSurface();
  // The empty window is tested before the OpenGL one, so a window that is both gets "null".
  const auto order = Backend_Order(kDeviceTable, KindName(wanted), showsNothing ? "null" : glWindow ? "gl" : nullptr);
  std::unique_ptr<IGPUDevice> device =
      Backend_Choose(kDeviceTable, order, [&](IGPUDevice& d) { return d.Init(desc); }, &s_lastCreateError);
  if (error) *error = s_lastCreateError;
  return device;
}

// The pointer leads into the shared string, so copy the text before the next call of the started
// form, which may change it.
const char* GPU_LastCreateError() { return s_lastCreateError.c_str(); }
