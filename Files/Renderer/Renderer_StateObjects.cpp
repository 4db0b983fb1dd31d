// The device state objects (see Renderer_StateObjects.h).
#include "Renderer/Renderer_StateObjects.h"

#include <cstring>

#include "Base/Base_Matrix.h"
#include "GPU/GPU.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_Stages.h"

namespace {

// Holds the fixed-function and device state as plain values and sends it to the device only when a
// draw needs it. Setters write s_block and set bits in s_dirty; StateManager::Apply then rebuilds
// the state object or constant buffer of each marked group. Codes are stored as given and mapped
// to usable ones while applying. Matrices come from the matrix module and lights from s_lights, so
// changes to them must be marked through MarkDirty. Constants are uploaded only for the built-in
// shaders and stay marked while game shaders draw.
DeviceStateBlock s_block;
// One level only: a second Save overwrites the first.
DeviceStateBlock s_saved;
// Starts with everything marked, so the first Apply sends the whole state instead of relying on
// what the device holds.
uint32_t s_dirty = kDirty_All;
// Kept outside the block, so Init, Save and Restore leave it as it is.
bool s_opaqueSource = false;
GRLightSet s_lights;

// The constant buffers, made on first use, and the bytes last written.
GPUConstantBufferId s_buffers[4];
ModelViewProjectionConstantBuffer s_transformBytes;
VertexMaterialConstantBuffer s_vertexMaterialBytes;
LightingConstantBuffer s_lightingBytes;
PixelMaterialConstantBuffer s_pixelMaterialBytes;

// These index s_buffers, so a new buffer needs both an entry here and a larger array.
enum BufferIndex { kTransforms, kVertexMaterial, kLighting, kPixelMaterial };

// Render and sampler states travel as 32-bit integers, and float states carry their bit pattern:
// 0x3F800000 gives 1.0. A plain conversion would give 1065353216.0 instead.
float Bits(uint32_t value) {
  float f;
  std::memcpy(&f, &value, sizeof(f));
  return f;
}

// Writes a fixed-function constant buffer (making it on first use) and binds
// it at its stage and slot.
void Upload(IGPUDevice* device, BufferIndex index, const void* bytes, uint32_t size, GPUShaderStage stage, int slot) {
  // A reference, so the new id is kept in s_buffers for later uploads. If creation fails the id
  // stays empty and the next upload of this buffer tries again.
  GPUConstantBufferId& buffer = s_buffers[index];
  if (!buffer) {
    buffer = device->CreateConstantBuffer(size);
    if (!GR_D3D_CHECK(buffer, "GR_D3D_Device->CreateBuffer")) return;
  }
  GR_D3D_CHECK(device->WriteConstantBuffer(buffer, 0, bytes, size), "GR_D3D_Context->UpdateSubresource");
  device->SetConstantBuffer(stage, slot, buffer);
}

void ApplyTransforms(IGPUDevice* device) {
  ModelViewProjectionConstantBuffer& b = s_transformBytes;
  std::memcpy(b.worldmat, GR_D3D_GetMatrixPtr(eMatrix_World), sizeof(b.worldmat));
  // The order matters: the second product reads the world-view matrix that the first has just
  // written.
  Matrix_Multiply(b.worldviewmat, GR_D3D_GetMatrixPtr(eMatrix_World), GR_D3D_GetMatrixPtr(eMatrix_View));
  Matrix_Multiply(b.worldviewprojmat, b.worldviewmat, GR_D3D_GetMatrixPtr(eMatrix_Projection));
  Upload(device, kTransforms, &b, sizeof(b), GPUShaderStage::Vertex, kCB_ModelViewProjection);
}

void ApplyVertexMaterial(IGPUDevice* device) {
  VertexMaterialConstantBuffer& b = s_vertexMaterialBytes;
  b.lightingenable = s_block.lightingEnable ? 1 : 0;
  b.fogenable = s_block.fogEnable ? 1 : 0;
  b.fogstart = s_block.fogStart;
  const float range = s_block.fogEnd - s_block.fogStart;
  // The reciprocal spares the shader a division: fog from 10 to 60 gives 1 / 50 = 0.02. An empty
  // or reversed range gives 1, which avoids dividing by zero.
  b.rcpfogrange = range > 0.0f ? 1.0f / range : 1.0f;
  Upload(device, kVertexMaterial, &b, sizeof(b), GPUShaderStage::Vertex, kCB_VertexMaterial);
}

void ApplyLights(IGPUDevice* device) {
  // A neutral entry has a black colour, so it adds no light, yet keeps a unit direction and a
  // non-zero range for shader arithmetic.
  static constexpr LightEntry kNeutral = {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  LightingConstantBuffer& b = s_lightingBytes;
  std::memcpy(b.ambientcol, s_lights.ambient, sizeof(b.ambientcol));
  for (int i = 0; i < 8; ++i) {
    const GRLight& light = s_lights.lights[i];
    // Light i takes the same index in both arrays. Both entries are reset first, so a light that
    // is off, or has changed kind, leaves nothing behind in the other array.
    b.m_dirlights[i] = kNeutral;
    b.m_pointlights[i] = kNeutral;
    if (!light.on) continue;
    const LightEntry entry = {light.x, light.y, light.z, light.range, light.r, light.g, light.b, light.a};
    (light.kind == 1 ? b.m_pointlights : b.m_dirlights)[i] = entry;
  }
  Upload(device, kLighting, &b, sizeof(b), GPUShaderStage::Vertex, kCB_Lighting);
}

void ApplyPixelMaterial(IGPUDevice* device) {
  PixelMaterialConstantBuffer& b = s_pixelMaterialBytes;
  b.fogenable = s_block.fogEnable ? 1 : 0;
  // Red is the lowest byte: 0x0000FF80 gives 128 / 255, about 0.502, then 1.0, then 0.0. The top
  // byte is ignored.
  for (int c = 0; c < 3; ++c) b.fogcol[c] = static_cast<float>((s_block.fogColour >> (8 * c)) & 0xFF) / 255.0f;
  b.alphatestenable = s_block.alphaTestEnable ? 1 : 0;
  // The reference is scaled from 0..255 to 0..1, so 128 becomes about 0.502.
  b.alpharef = static_cast<float>(s_block.alphaRef) / 255.0f;
  Upload(device, kPixelMaterial, &b, sizeof(b), GPUShaderStage::Pixel, kCB_PixelMaterial);
}

void ApplyBlend(IGPUDevice* device) {
  GPUBlendState state;
  // When the source is known to be opaque and the factors would return it unchanged, blending is
  // switched off: the result is the same without reading the target.
  state.enable = s_block.blendEnable && !(s_opaqueSource && StateManager_BlendKeepsOpaqueSource(s_block));
  state.srcColour = static_cast<GPUBlend>(StateManager_BlendFactor(s_block.srcBlend));
  state.dstColour = static_cast<GPUBlend>(StateManager_BlendFactor(s_block.destBlend));
  state.srcAlpha = static_cast<GPUBlend>(StateManager_AlphaBlendFactor(s_block.srcBlendAlpha));
  state.dstAlpha = static_cast<GPUBlend>(StateManager_AlphaBlendFactor(s_block.destBlendAlpha));
  state.writeMask = static_cast<uint8_t>(s_block.colourWriteMask & 15);
  device->SetBlendState(state);
}

void ApplyDepthStencil(IGPUDevice* device) {
  GPUDepthStencilState state;
  state.depthTest = s_block.depthTestEnable;
  state.depthWrite = s_block.depthWriteEnable;
  state.depthFunc = static_cast<GPUCompare>(StateManager_CompareFunc(s_block.depthFunc));
  state.stencil = s_block.stencilEnable;
  // Reference and masks are cut to eight bits, so a mask of 0xFFFFFFFF becomes 0xFF.
  state.stencilRef = static_cast<uint8_t>(s_block.stencilRef & 0xFF);
  state.stencilReadMask = static_cast<uint8_t>(s_block.stencilReadMask & 0xFF);
  state.stencilWriteMask = static_cast<uint8_t>(s_block.stencilWriteMask & 0xFF);
  state.stencilFunc = static_cast<GPUCompare>(StateManager_CompareFunc(s_block.stencilFunc));
  state.stencilFail = static_cast<GPUStencilOp>(StateManager_StencilOp(s_block.stencilFail));
  state.stencilDepthFail = static_cast<GPUStencilOp>(StateManager_StencilOp(s_block.stencilDepthFail));
  state.stencilPass = static_cast<GPUStencilOp>(StateManager_StencilOp(s_block.stencilPass));
  device->SetDepthStencilState(state);
}

void ApplyRaster(IGPUDevice* device) {
  GPURasterState state;
  // Fill modes 1 and 2 both give wireframe; any other value is solid.
  state.wireframe = s_block.fillMode == 1 || s_block.fillMode == 2;
  state.cull = s_block.cullMode == 1 ? GPUCull::Front : s_block.cullMode == 2 ? GPUCull::Back : GPUCull::None;
  // The scissor test is on whatever the block holds, so the device's scissor rectangle limits each
  // draw made with this state.
  state.scissor = true;
  device->SetRasterState(state);
}

}  // namespace

// Writing through this reference marks nothing. The caller has to mark kDirty_Lights for the
// change to reach the constant buffer.
GRLightSet& GR_GetLightSet() { return s_lights; }

uint32_t StateManager_BlendFactor(uint32_t code) {
  // Codes outside the accepted set, such as 0, 12, 13 or 16, become 1, so the cast to GPUBlend
  // receives only codes from this list.
  return (code >= 2 && code <= 11) || code == 14 || code == 15 ? code : 1;
}

// Gives the factor for the alpha channel, where four codes are replaced by others: 3 becomes 5 and
// 10 becomes 8. The rest go through the same range check as the colour factors.
uint32_t StateManager_AlphaBlendFactor(uint32_t code) {
  switch (code) {
    case 3: return 5;
    case 4: return 6;
    case 9: return 7;
    case 10: return 8;
    default: return StateManager_BlendFactor(code);
  }
}

// True when a source alpha of 1 makes the blend return the source: a factor of one or source alpha
// is then 1, and zero or inverse source alpha is 0, so the result is source x 1 + target x 0.
// Codes 3 and 4 also pass in the alpha slots because StateManager_AlphaBlendFactor turns them into
// 5 and 6. The raw codes are tested, so an out-of-range code that would map to 1 does not count.
bool StateManager_BlendKeepsOpaqueSource(const DeviceStateBlock& b) {
  const auto oneOrSourceAlpha = [](uint32_t code) { return code == 2 || code == 5; };
  const auto zeroOrInverse = [](uint32_t code) { return code == 1 || code == 6; };
  return oneOrSourceAlpha(b.srcBlend) && zeroOrInverse(b.destBlend) &&
         (oneOrSourceAlpha(b.srcBlendAlpha) || b.srcBlendAlpha == 3) &&
         (zeroOrInverse(b.destBlendAlpha) || b.destBlendAlpha == 4);
}

// Anything outside 1 to 7, including 0, becomes 8.
uint32_t StateManager_CompareFunc(uint32_t code) { return code >= 1 && code <= 7 ? code : 8; }

// Anything outside 2 to 8 becomes 1.
uint32_t StateManager_StencilOp(uint32_t code) { return code >= 2 && code <= 8 ? code : 1; }

void StateManager::Init() {
  // Fields not set below take the defaults of DeviceStateBlock. The saved block and the lights are
  // not reset.
  s_block = DeviceStateBlock{};
  s_block.srcBlend = s_block.srcBlendAlpha = 2;
  s_block.destBlend = s_block.destBlendAlpha = 1;
  s_block.cullMode = 0;
  s_block.lightingEnable = true;
  s_block.blendEnable = false;
  s_block.depthTestEnable = true;
  s_block.fillMode = 3;
  s_dirty |= kDirty_AllButConstants;
}

// Stores the value unchecked and marks the group that uses it. The old value is not compared, so
// setting the same value again still causes a rebuild at the next Apply.
void StateManager::SetRenderState(uint32_t id, uint32_t value) {
  DeviceStateBlock& b = s_block;
  const bool on = value != 0;
  uint32_t group = 0;
  switch (id) {
    case 1: b.depthTestEnable = on; group = kDirty_DepthStencil; break;
    case 2: b.fillMode = value; group = kDirty_Raster; break;
    case 4: b.depthWriteEnable = on; group = kDirty_DepthStencil; break;
    case 5: b.alphaTestEnable = on; group = kDirty_PixelMaterial; break;
    case 6: b.srcBlend = value; group = kDirty_Blend; break;
    case 7: b.destBlend = value; group = kDirty_Blend; break;
    case 8: b.cullMode = value; group = kDirty_Raster; break;
    case 9: b.depthFunc = value; group = kDirty_DepthStencil; break;
    case 10: b.alphaRef = value; group = kDirty_PixelMaterial; break;
    case 12: b.blendEnable = on; group = kDirty_Blend; break;
    // Both stages have their own fog switch, so both buffers must be rebuilt, or one stage would
    // go on with the old setting.
    case 13: b.fogEnable = on; group = kDirty_PixelMaterial | kDirty_VertexMaterial; break;
    case 15: b.fogColour = value; group = kDirty_PixelMaterial; break;
    case 17: b.fogStart = Bits(value); group = kDirty_VertexMaterial; break;
    case 18: b.fogEnd = Bits(value); group = kDirty_VertexMaterial; break;
    case 21: b.lightingEnable = on; group = kDirty_VertexMaterial; break;
    case 24: b.colourWriteMask = value; group = kDirty_Blend; break;
    case 25: b.stencilEnable = on; group = kDirty_DepthStencil; break;
    case 26: b.stencilFail = value; group = kDirty_DepthStencil; break;
    case 27: b.stencilDepthFail = value; group = kDirty_DepthStencil; break;
    case 28: b.stencilPass = value; group = kDirty_DepthStencil; break;
    case 29: b.stencilFunc = value; group = kDirty_DepthStencil; break;
    case 30: b.stencilRef = value; group = kDirty_DepthStencil; break;
    case 31: b.stencilReadMask = value; group = kDirty_DepthStencil; break;
    case 32: b.stencilWriteMask = value; group = kDirty_DepthStencil; break;
    case 34: b.srcBlendAlpha = value; group = kDirty_Blend; break;
    case 35: b.destBlendAlpha = value; group = kDirty_Blend; break;
    // Returns before anything is marked, so an id not listed here costs no rebuild.
    default: return;  // no device effect
  }
  s_dirty |= group;
}

void StateManager::SetSamplerState(uint32_t stage, uint32_t id, uint32_t value) {
  if (stage > 8 || id > 8) return;  // id 9 (mip enable) is the texture layer's
  DeviceSamplerState& s = s_block.samplers[stage];
  switch (id) {
    case 0: s.magFilter = value; break;
    case 1: s.minFilter = value; break;
    case 2: s.addressU = value; break;
    case 3: s.addressV = value; break;
    case 4: s.mipFilter = value; break;
    case 5: s.minMip = Bits(value); break;
    case 6: s.maxMip = Bits(value); break;
    case 7: s.mipBias = Bits(value); break;
    case 8: s.maxAnisotropy = value; break;
    default: break;
  }
  // A stage without a texture is rebuilt when a texture is bound there.
  if (stage < 8 && GR_Texture_GetStage(static_cast<int>(stage))) s_dirty |= kDirty_Sampler0 << stage;
}

// Returns one more than the highest stage handled, not how many were: with stages 0 and 3 marked
// it returns 4, with none 0.
int StateManager::ApplySamplers() {
  IGPUDevice* device = GR_D3D_GetDevice();
  int handled = 0;
  for (int stage = 0; stage < 8; ++stage) {
    const uint32_t bit = kDirty_Sampler0 << stage;
    if (!(s_dirty & bit)) continue;
    // Cleared here as well as in Apply, so a direct call does not leave the same samplers to be
    // sent again.
    s_dirty &= ~bit;
    handled = stage + 1;
    if (!device) continue;
    const DeviceSamplerState& s = s_block.samplers[stage];
    GPUSamplerState state;
    // Mip filter 2 selects anisotropic filtering for the whole sampler. The stored mag and min
    // filters are then ignored and keep the defaults of GPUSamplerState.
    if (s.mipFilter == 2) {
      state.mipFilter = GPUMipFilter::Anisotropic;
    } else {
      state.magFilter = s.magFilter == 1 ? GPUFilter::Linear : GPUFilter::Point;
      state.minFilter = s.minFilter == 1 ? GPUFilter::Linear : GPUFilter::Point;
      state.mipFilter = s.mipFilter == 1 ? GPUMipFilter::Linear : GPUMipFilter::Point;
    }
    // Only 0 wraps; any other address code clamps.
    state.addressU = s.addressU == 0 ? GPUAddress::Wrap : GPUAddress::Clamp;
    state.addressV = s.addressV == 0 ? GPUAddress::Wrap : GPUAddress::Clamp;
    state.lodBias = s.mipBias;
    state.maxAnisotropy = static_cast<int>(s.maxAnisotropy);
    state.minLod = s.minMip;
    state.maxLod = s.maxMip;
    device->SetSamplerState(stage, state);
  }
  return handled;
}

// Called before a draw, with `builtin` telling whether a built-in shader is used. Without a device
// it returns with the marks kept, so nothing is lost before the device exists.
void StateManager::Apply(bool builtin) {
  if (!s_dirty) return;
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!device) return;
  if (builtin) {
    if (s_dirty & kDirty_Transforms) ApplyTransforms(device);
    if (s_dirty & kDirty_VertexMaterial) ApplyVertexMaterial(device);
    if (s_dirty & kDirty_Lights) ApplyLights(device);
    if (s_dirty & kDirty_PixelMaterial) ApplyPixelMaterial(device);
  }
  if (s_dirty & kDirty_Blend) ApplyBlend(device);
  if (s_dirty & kDirty_DepthStencil) ApplyDepthStencil(device);
  if (s_dirty & kDirty_Raster) ApplyRaster(device);
  if (s_dirty & kDirty_Samplers) ApplySamplers();
  // A game shader read none of the fixed-function constants: they are
  // uploaded as soon as the built-in shaders draw again.
  s_dirty = builtin ? 0 : s_dirty & kDirty_FixedFunction;
}

void StateManager::SetOpaqueSource(bool opaque) {
  if (opaque == s_opaqueSource) return;
  s_opaqueSource = opaque;
  // With blending off the flag cannot change the result, so nothing is marked. Turning blending on
  // later marks the group itself, and ApplyBlend then reads the current flag.
  if (s_block.blendEnable) s_dirty |= kDirty_Blend;
}

void StateManager::Save() { s_saved = s_block; }

void StateManager::Restore() {
  s_block = s_saved;
  s_dirty |= kDirty_AllButConstants;
}

void StateManager::ReleaseAll() {
  IGPUDevice* device = GR_D3D_GetDevice();
  for (GPUConstantBufferId& buffer : s_buffers) {
    // Without a device the ids are only forgotten. Either way they end up empty, so Upload makes
    // new buffers on next use.
    if (buffer && device) device->DestroyConstantBuffer(buffer);
    buffer = {};
  }
  // The block and the lights survive, so the next Apply can rebuild everything from them on a new
  // device.
  s_dirty = kDirty_All;
}

void StateManager::MarkDirty(uint32_t groups) { s_dirty |= groups; }
uint32_t StateManager::GetDirty() { return s_dirty; }
const DeviceStateBlock& StateManager::GetBlock() { return s_block; }
// These four return the bytes built by the last upload of each group, not the current state: after
// a setter they stay old until Apply runs for a built-in shader.
const ModelViewProjectionConstantBuffer& StateManager::GetTransformConstants() { return s_transformBytes; }
const VertexMaterialConstantBuffer& StateManager::GetVertexMaterialConstants() { return s_vertexMaterialBytes; }
const LightingConstantBuffer& StateManager::GetLightingConstants() { return s_lightingBytes; }
const PixelMaterialConstantBuffer& StateManager::GetPixelMaterialConstants() { return s_pixelMaterialBytes; }
