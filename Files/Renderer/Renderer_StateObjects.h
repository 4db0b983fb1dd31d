// The device state objects: the engine's render states, kept one field at a
// time, turned into the device layer's fixed state blocks and the built-in
// shaders' constant buffers.
//
// The render-state manager's flush (Renderer_RenderState.h) and a few engine
// routines write fields of the one DeviceStateBlock; each write marks the
// group the field belongs to. Just before every draw StateManager::Apply
// turns each dirty group into one call of the device layer (a blend, depth-
// stencil, raster or sampler state) and, for the built-in shaders, writes and
// binds the changed fixed-function constant buffers. A game shader gets its
// matrices through its own uniforms, so after it drew the fixed-function
// groups stay dirty until the built-in shaders draw again.
//
// Main thread only.
#pragma once

#include <cstdint>

// Dirty groups.
constexpr uint32_t kDirty_Transforms = 0x1;
constexpr uint32_t kDirty_Blend = 0x2;
constexpr uint32_t kDirty_DepthStencil = 0x4;
constexpr uint32_t kDirty_Raster = 0x8;
constexpr uint32_t kDirty_Sampler0 = 0x10;  // << stage, stages 0 to 7
constexpr uint32_t kDirty_Samplers = 0xFF0;
constexpr uint32_t kDirty_PixelMaterial = 0x1000;
constexpr uint32_t kDirty_VertexMaterial = 0x2000;
constexpr uint32_t kDirty_Lights = 0x4000;
// What a game shader's draw leaves dirty: the matrices and the three
// fixed-function constant buffers.
constexpr uint32_t kDirty_FixedFunction = 0x7001;
// Everything but the transforms and the lights.
constexpr uint32_t kDirty_AllButConstants = 0x3FFE;
constexpr uint32_t kDirty_All = 0x7FFF;

constexpr int kStateStages = 9;  // sampler entries; stages 0 to 7 are used

struct DeviceSamplerState {
  uint32_t magFilter = 1, minFilter = 1, mipFilter = 1;
  uint32_t addressU = 1, addressV = 1;
  float minMip = 0.0f, maxMip = 16.0f, mipBias = 0.0f;
  uint32_t maxAnisotropy = 16;
};

// The desired device state (engine value codes).
struct DeviceStateBlock {
  uint32_t srcBlend = 2, destBlend = 1, srcBlendAlpha = 2, destBlendAlpha = 1;
  uint32_t colourWriteMask = 15;
  bool blendEnable = false;
  bool depthTestEnable = true;
  uint32_t depthFunc = 4;
  bool depthWriteEnable = true;
  bool lightingEnable = true;
  uint32_t cullMode = 0;
  uint32_t fillMode = 3;
  DeviceSamplerState samplers[kStateStages];
  bool alphaTestEnable = false;
  uint32_t alphaRef = 0;
  bool fogEnable = false;
  uint32_t fogColour = 0;
  float fogStart = 0.0f, fogEnd = 1.0f;
  bool stencilEnable = false;
  uint32_t stencilRef = 0, stencilReadMask = 0xFFFFFFFFu, stencilWriteMask = 0xFFFFFFFFu;
  uint32_t stencilFunc = 8, stencilFail = 1, stencilDepthFail = 1, stencilPass = 1;
};

// The fixed-function constant buffers, byte for byte as the built-in shaders
// read them.
struct ModelViewProjectionConstantBuffer {  // vertex slot 0
  float worldmat[16];
  float worldviewmat[16];
  float worldviewprojmat[16];
};
struct VertexMaterialConstantBuffer {  // vertex slot 1
  int32_t lightingenable;
  int32_t fogenable;
  float fogstart;
  float rcpfogrange;
};
struct LightEntry {
  float x, y, z, w;  // direction, or position and range
  float r, g, b, a;
};
struct LightingConstantBuffer {  // vertex slot 2
  float ambientcol[4];
  LightEntry m_dirlights[8];
  LightEntry m_pointlights[8];
};
struct PixelMaterialConstantBuffer {  // pixel slot 0
  int32_t fogenable;
  float fogcol[3];
  int32_t alphatestenable;
  float alpharef;
  float pad[2];
};
static_assert(sizeof(ModelViewProjectionConstantBuffer) == 192);
static_assert(sizeof(VertexMaterialConstantBuffer) == 16);
static_assert(sizeof(LightingConstantBuffer) == 528);
static_assert(sizeof(PixelMaterialConstantBuffer) == 32);

// Constant-buffer slots of the built-in shaders.
constexpr int kCB_ModelViewProjection = 0;  // vertex
constexpr int kCB_VertexMaterial = 1;       // vertex
constexpr int kCB_Lighting = 2;             // vertex
constexpr int kCB_PixelMaterial = 0;        // pixel

// The light set the lighting buffer is built from (the light built-ins'
// data): an ambient colour and eight lights.
struct GRLight {
  bool on = false;
  int32_t kind = 0;  // 0 directional, 1 point
  float x = 0.0f, y = 0.0f, z = 0.0f;  // direction or position
  float range = 0.0f;
  float r = 0.0f, g = 0.0f, b = 0.0f, a = 0.0f;
};
struct GRLightSet {
  float ambient[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  GRLight lights[8];
};
GRLightSet& GR_GetLightSet();

class StateManager {
 public:
  // Initial block values; groups 0x3FFE dirty.
  static void Init();
  // Stores a render state (ids as the render-state manager's) and marks its group.
  static void SetRenderState(uint32_t id, uint32_t value);
  // Stores a sampler state of a stage (both 8 or less); marks the stage's
  // group when a texture is bound at that stage.
  static void SetSamplerState(uint32_t stage, uint32_t id, uint32_t value);
  // Rebuilds the dirty groups; `builtin` true when the built-in shaders draw.
  static void Apply(bool builtin);
  // Whether the next draw gives only pixels of alpha 1 (see
  // StateManager_BlendKeepsOpaqueSource): its blending is then off, the same
  // pixels for less work. The block keeps the game's blend states.
  static void SetOpaqueSource(bool opaque);
  // Rebuilds the dirty samplers; returns (highest stage rebuilt) + 1, 0 when none.
  static int ApplySamplers();
  static void Save();
  // Copies the saved block back; groups 0x3FFE dirty.
  static void Restore();
  // Releases every created object; all groups dirty.
  static void ReleaseAll();

  static void MarkDirty(uint32_t groups);
  static uint32_t GetDirty();
  static const DeviceStateBlock& GetBlock();
  // The bytes last written to each constant buffer (for tests and the debugger).
  static const ModelViewProjectionConstantBuffer& GetTransformConstants();
  static const VertexMaterialConstantBuffer& GetVertexMaterialConstants();
  static const LightingConstantBuffer& GetLightingConstants();
  static const PixelMaterialConstantBuffer& GetPixelMaterialConstants();
};

// Whether blending by these factors gives the source colour and alpha as
// they are when the source alpha is 1: colour factors one or source alpha
// over zero or inverse source alpha (the alpha's also source colour, which
// is its source alpha, over inverse source colour).
bool StateManager_BlendKeepsOpaqueSource(const DeviceStateBlock& block);

// Engine codes to the device layer's codes.
uint32_t StateManager_BlendFactor(uint32_t code);
uint32_t StateManager_AlphaBlendFactor(uint32_t code);
uint32_t StateManager_CompareFunc(uint32_t code);
uint32_t StateManager_StencilOp(uint32_t code);
