// Layer filters and effects.
//
// A layer can carry a filter (a shader run over what the layer drew) or an
// effect (a script constructor whose struct is called around the layer's
// draw and once per frame). Both are described by an effect description
// (`EffectInfo`, Graphics_Render.h) that the data file supplies as JSON text
// in its "FEDS" chunk, that a global variable "<name>_info" can supply, or
// that is made by default from the name alone; both are used through one
// script object, the `EffectInstance` (object kind 22), which wraps a host:
// a `FilterHost` (object kind 21) for a filter, the constructor's struct for
// an effect. The parameters' values are the host's members.
//
// The effects manager (`g_EffectsManager`) owns the descriptions by name,
// makes instances, gives every room's layers their effects at game start,
// steps them once a frame (an instance shared by several layers steps once),
// keeps the pool of temporary surfaces filters draw into (an entry unused
// for more than one full frame is freed) and lets everything go at game end.
//
// A filter host acts only in the Draw pass (event 8/0): "layer_begin" of a
// single-layer filter redirects the layer into a cleared temporary surface
// (colour blended as usual, alpha accumulating coverage, so the surface
// holds premultiplied colour), and "layer_end" draws that surface through
// the filter's shader over the target with premultiplied blending. A range
// filter (single-layer off) runs everything drawn on the current surface so
// far through the shader. Drawing straight into the back buffer leaves the
// layer unfiltered.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Code/Code_Object.h"
#include "Graphics/Graphics_Render.h"

class CLayer;
class CRoom;
class CShader;
class GameImage;
struct GameChunk;
struct GameFileError;

// ---------------------------------------------------------------------------
// Descriptions.

// Most values one parameter may hold (elements x array size): a description
// asking for more is malformed, rather than a way to allocate without bound.
constexpr int32_t kEffectMaxParameterValues = 4096;

// Parses the info JSON into `info` (a fresh record). False with *error set
// when the text is not JSON (the record then stays empty: type 0). A top
// level that is not an object leaves the record empty and is not an error.
// Each parameter entry that is not an object (or asks for more than
// kEffectMaxParameterValues values) logs "Malformed parameter in
// filter/effect <name>" on the debug console and is left out.
bool EffectInfo_Parse(EffectInfo* info, const char* text, std::string* error);

// Reads the "FEDS" chunk: {unused word, count, count entry offsets}, each
// entry {offset of the effect's name, offset of its info JSON}, offsets
// counted from the start of the file. Every count, offset and text is
// checked against the file, and every info must be JSON; a chunk that fails
// is refused whole (false, *error filled) and nothing of it is added.
bool Effects_ReadFEDS(const GameImage& image, const GameChunk& chunk, GameFileError* error);
// The reading alone: the chunk's descriptions in entry order, added nowhere.
struct EffectDescriptionRead {
  std::string name;
  std::unique_ptr<EffectInfo> info;
};
bool Effects_ParseFEDS(const GameImage& image, const GameChunk& chunk, std::vector<EffectDescriptionRead>* out,
                       GameFileError* error);

// ---------------------------------------------------------------------------
// Effect instances and filter hosts.

class EffectInstance : public TGObjectBase {
 public:
  EffectInstance(TGObjectBase* host, const EffectInfo* info);
  ~EffectInstance() override;
  bool Mark(uint32_t* bitmap, int32_t bitCount) override;
  void FreeNow() override;
  void FreeDeferred(GCDeferredList* list) override;
  void ClearWeakRefs() override;

  // Sets every parameter that has a name and defaults to its defaults.
  static void ApplyDefaults(EffectInstance* instance);
  // Sets the host's member `name` from `count` values of kind `type` (the
  // room data's layout: 4-byte floats, 4-byte ints, bytes for bools, texts
  // for samplers). Nothing without host, name or values.
  static void SetParameterFromData(EffectInstance* instance, const char* name, int32_t type, int32_t count,
                                   const void* values);
  // The host's member slot when `name` is a declared parameter, else null.
  static RValue* GetParameter(EffectInstance* instance, const char* name);
  // The host's member slot when the host has it, else null.
  static RValue* GetHostMember(EffectInstance* instance, const char* name);
  // Sets a declared parameter to a copy of value; false for any other name.
  static bool SetParameter(EffectInstance* instance, const char* name, const RValue* value);

  TGObjectBase* m_host = nullptr;
  const EffectInfo* m_info = nullptr;
  int32_t m_uniqueId = 0;
  int32_t m_lastSteppedFrame = -1;
};

class FilterHost : public TGObjectBase {
 public:
  FilterHost(CShader* shader, const EffectInfo* info);
  ~FilterHost() override;
  void FreeNow() override;
  void FreeDeferred(GCDeferredList* list) override;

  // The layer passes' calls (the layer id is not used).
  void LayerBegin();
  void LayerEnd();
  // "step": the clock starts at the first call.
  void Step();
  // "room_end": frees a temporary surface left over.
  void RoomEnd();
  // "cleanup": forgets the temporary surface.
  void Cleanup() { m_tempSurface = -1; }

  CShader* m_shader = nullptr;
  const EffectInfo* m_info = nullptr;
  int32_t m_tempSurface = -1;
  int64_t m_startTime = -1;  // microseconds
  int64_t m_elapsed = 0;
  // cv_vTime, cv_pTime, cv_pSurfaceDimensions, cv_pSurfaceTexelSize,
  // cv_pCamOffset, cv_pPreMultiplyAlpha (-1: the shader lacks it).
  int32_t m_uniforms[6] = {-1, -1, -1, -1, -1, -1};
  // Per parameter: uniform (sampler stage for a sampler), and for a sampler
  // the "Dimensions" and "TexelSize" uniforms.
  std::vector<int32_t> m_paramUniforms, m_dimensionUniforms, m_texelUniforms;
  float m_savedWorld[16] = {}, m_savedView[16] = {}, m_savedProjection[16] = {};
};

// A float parameter's value at time t (seconds) under time modulation m:
// with m > 0 and |v| > 0 the phase (t mod m/|v|) / (m/|v|), negated for a
// negative v; else v.
float Effects_TimeModulate(float value, float modulation, double seconds);

// ---------------------------------------------------------------------------
// The manager.

struct TempSurface {
  int32_t width = 0, height = 0;
  int32_t surface = -1;
  int32_t lastReleaseFrame = -1;
  bool inUse = false;
};

class EffectsManager {
 public:
  // The description for a name; never null for a name (a default one is
  // made and kept when none is known). Null only for a null name.
  const EffectInfo* GetEffectInfo(const char* name);
  // Adds (or replaces) the description of `name`; the manager keeps it for
  // the rest of the process.
  void AddEffectInfo(const char* name, std::unique_ptr<EffectInfo> info);
  // The description of `name` when one is known (no default made).
  const EffectInfo* FindEffectInfo(const char* name) const;
  // Forgets every description by name (a new data file is read); records
  // handed out stay valid.
  void ResetDescriptions();

  void Init();
  // A new effect instance, or null (no shader, no script, unknown type).
  EffectInstance* CreateEffectInstance(const char* name);
  void CreateLayerEffect(CRoom* room, CLayer* layer);
  void Step(CRoom* room);
  void CallLayerMethod(CRoom* room, const char* method, bool visibleOnly);
  void Cleanup();

  int32_t AcquireTempSurface(int32_t width, int32_t height);
  void ReleaseTempSurface(int32_t surface);

  int32_t FrameCounter() const { return m_frame; }
  const std::vector<TempSurface>& TempSurfaces() const { return m_pool; }
  bool IsInitialised() const { return m_initialised; }
  CInstance* RootInstance() const { return m_root; }

 private:
  struct Map;
  Map& Descriptions() const;

  CInstance* m_root = nullptr;
  int32_t m_frame = 0;
  std::vector<TempSurface> m_pool;
  bool m_initialised = false;
};

extern EffectsManager g_EffectsManager;
