// Layer drawing (see Graphics_Layers.h).
//
// Sections: the layer frame (effect methods, shaders, layer scripts), the
// Draw pass and its element kinds, the background element, the other draw
// events.
//
// Scripts and events run inside every pass, and they may change what the
// pass walks: destroy a layer, move or remove an element, deactivate an
// instance. The passes therefore walk a copy of the layer ids, find each
// layer again before its turn, and after any code ran look the current
// element up again by id: when it left the layer, the rest of the layer's
// elements are skipped for this pass rather than followed through a link
// that may point into a pool.
#include "Graphics/Graphics_Layers.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "Background/Background_Main.h"
#include "Base/Base_Matrix.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Draw.h"
#include "Draw/Draw_Primitive.h"
#include "Graphics/Graphics_Render.h"
#include "Graphics/Graphics_Camera.h"
#include "Graphics/Graphics_Tilemap.h"
#include "Graphics/Graphics_Window.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Object/Object_Lists.h"
#include "Particle/Particle_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Current.h"
#include "Script/Script_Main.h"
#include "Sequence/Sequence_Main.h"
#include "Sprite/Sprite_Class.h"

CInstance* g_pDrawInstance = nullptr;

// Named, not anonymous: the engine's sources are compiled in unity batches.
namespace graphics_layers {

constexpr int32_t kEventDraw = 8;
// Instance flags a drawn instance must show: visible, and not destroyed,
// deactivated or waiting to be destroyed.
constexpr uint32_t kDrawnMask = INSTANCE_VISIBLE | INSTANCE_DESTROYED | INSTANCE_DEACTIVATED | INSTANCE_PENDING_DESTROY;
constexpr uint32_t kSequenceOwned = INSTANCE_SEQUENCE_DRIVEN | INSTANCE_DRAWN_BY_SEQUENCE;

// An RValue released at the end of its scope.
struct ScopedValue {
  RValue value;
  ScopedValue() {
    value.flags = 0;
    RValue_InitUndefined(&value);
  }
  ~ScopedValue() { RValue_Free(&value); }
  ScopedValue(const ScopedValue&) = delete;
  ScopedValue& operator=(const ScopedValue&) = delete;
};

// The default effect call: the host's method with the layer id.
void CallEffectHost(const RValue& effect, const char* name, int32_t layerId) {
  TGObjectBase* host = FX_GetHost(effect);
  if (!host) return;
  RValue argument{};
  argument.kind = VALUE_INT32;
  argument.v32 = layerId;
  Struct_CallMethodIfPresent(host, name, 1, &argument);
}


bool EffectInForce(const CLayer* layer) {
  return RValue_GetKind(&layer->effect) != VALUE_UNDEFINED && layer->effectEnabled;
}

// A built-in called by name, as scripts call it (the game shader built-ins
// belong to the shader family). Nothing when no built-in has the name.
void CallBuiltin(const char* name, int32_t argc, RValue* args, RValue* result) {
  int32_t id = -1;
  if (!Function_Find(name, &id) || id < 0 || id >= kFunctionId_ScriptBase) return;
  RValue* argv[1] = {argc > 0 ? &args[0] : nullptr};
  Function_CallByIndex(nullptr, nullptr, result, argc, id, argv);
}

void CallShaderSet(int32_t shader) {
  ScopedValue result;
  RValue argument{};
  RValue_InitReal(&argument, shader);
  CallBuiltin("shader_set", 1, &argument, &result.value);
}

void CallShaderReset() {
  ScopedValue result;
  CallBuiltin("shader_reset", 0, nullptr, &result.value);
}

constexpr LayerFrameCalls kDefaultCalls{CallEffectHost, CallShaderSet, CallShaderReset};
LayerFrameCalls s_calls = kDefaultCalls;

void ShaderReset() { s_calls.shaderReset(); }

// True while a game shader is set (shader_current gives its index).
bool UserShaderActive() {
  ScopedValue result;
  CallBuiltin("shader_current", 0, nullptr, &result.value);
  const uint32_t kind = RValue_GetKind(&result.value);
  if (kind != VALUE_REAL && kind != VALUE_INT32 && kind != VALUE_INT64) return false;
  return RValue_ToInt32(&result.value) >= 0;
}

float LayerDrawDepth(const CLayer* layer) {
  return g_ForceDrawDepth ? g_ForcedDrawDepth : static_cast<float>(layer->depth);
}

// The ids of the room's visible and invisible layers, greatest depth first
// (the list backwards from its tail).
void CollectLayerIds(const CRoom* room, std::vector<int32_t>* ids) {
  ids->clear();
  ids->reserve(static_cast<size_t>(room->m_Layers.count));
  for (const CLayer* layer = room->m_Layers.last; layer; layer = layer->previous) ids->push_back(layer->id);
}

// The element's successor in its layer after code ran, found through its id:
// null when the element is gone or was moved to another layer.
CLayerElement* NextAfterCode(CRoom* room, const CLayer* layer, int32_t elementId) {
  CLayer* found = nullptr;
  CLayerElement* element = Layer_FindElement(room, elementId, &found);
  if (!element || found != layer) return nullptr;
  return element->next;
}

// The instance being drawn for the duration of its Draw event.
class DrawInstanceScope {
 public:
  explicit DrawInstanceScope(CInstance* instance) : m_saved(g_pDrawInstance) { g_pDrawInstance = instance; }
  ~DrawInstanceScope() { g_pDrawInstance = m_saved; }
  DrawInstanceScope(const DrawInstanceScope&) = delete;
  DrawInstanceScope& operator=(const DrawInstanceScope&) = delete;

 private:
  CInstance* m_saved;
};

}  // namespace graphics_layers

// ===========================================================================
// The layer frame

LayerFrameCalls Layer_SetFrameCalls(const LayerFrameCalls& calls) {
  using namespace graphics_layers;
  const LayerFrameCalls previous = s_calls;
  s_calls.effectMethod = calls.effectMethod ? calls.effectMethod : kDefaultCalls.effectMethod;
  s_calls.shaderSet = calls.shaderSet ? calls.shaderSet : kDefaultCalls.shaderSet;
  s_calls.shaderReset = calls.shaderReset ? calls.shaderReset : kDefaultCalls.shaderReset;
  return previous;
}

void Layer_CallEffectMethod(CLayer* layer, const char* name, int32_t type, int32_t subtype) {
  using namespace graphics_layers;
  if (!layer || !name || !EffectInForce(layer)) return;
  EventContextScope scope(layer->id, type, subtype);
  s_calls.effectMethod(layer->effect, name, layer->id);
}

void Layer_ApplyShader(int32_t shader) {
  using namespace graphics_layers;
  if (shader != -1) s_calls.shaderSet(shader);
}

void Layer_RunScript(int32_t layerId, const RValue& script, int32_t type, int32_t subtype) {
  using namespace graphics_layers;
  const uint32_t kind = RValue_GetKind(&script);
  const TGObjectBase* object = RValue_GetObject(&script);
  const bool method = object && object->m_kind == OBJECT_KIND_SCRIPTREF;
  const bool index = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL ||
                     kind == VALUE_REF;
  if (!method && !index) return;
  const int32_t scriptIndex = index ? RValue_ToInt32(&script) : -1;
  if (index && scriptIndex == -1) return;

  EventContextScope scope(layerId, type, subtype);
  // The value is copied: the script may replace or release the layer's own.
  ScopedValue callee, result;
  RValue_Assign(&callee.value, &script);
  if (method) {
    Method_CallValueSelf(g_CameraScriptInstance, &result.value, &callee.value, 0, nullptr);
    return;
  }
  CInstance* self = Layer_EnsureScriptInstance();
  struct OnLayer {
    CInstance* instance;
    ~OnLayer() {
      instance->m_instFlags &= ~INSTANCE_ON_LAYER;
      instance->layer = -1;
    }
  } onLayer{self};
  self->m_instFlags |= INSTANCE_ON_LAYER;
  self->layer = layerId;
  Script_Run(scriptIndex, self, self, 0, &result.value, ScriptArgList{0, nullptr});
}

// ===========================================================================
// The Draw pass

LayerInstanceDraw Layer_InstanceDrawKind(const CInstance* instance) {
  using namespace graphics_layers;
  if (!instance) return LayerInstanceDraw::Skip;
  const uint32_t flags = instance->m_instFlags;
  if (flags & INSTANCE_DEACTIVATED) return LayerInstanceDraw::Stop;
  if ((flags & kDrawnMask) != INSTANCE_VISIBLE) return LayerInstanceDraw::Skip;
  if ((flags & kSequenceOwned) == kSequenceOwned) return LayerInstanceDraw::Skip;
  if (!instance->m_pObject) return LayerInstanceDraw::Skip;
  if (Object_HasEvent(instance->m_pObject, kEventDraw, 0)) return LayerInstanceDraw::Event;
  if (!Sprite_Get(instance->sprite_index)) return LayerInstanceDraw::Skip;
  return (flags & INSTANCE_SIMPLE_DRAW) ? LayerInstanceDraw::SpriteSimple : LayerInstanceDraw::Sprite;
}

bool Layer_TileMeetsRect(const LayerViewRect& rect, float x, float y, float width, float height) {
  const float x2 = x + width, y2 = y + height;
  const float minX = std::fmin(x, x2), maxX = std::fmax(x, x2);
  const float minY = std::fmin(y, y2), maxY = std::fmax(y, y2);
  return rect.right >= minX && rect.bottom >= minY && maxX >= rect.left && maxY >= rect.top;
}

namespace graphics_layers {

void DrawLegacyTiles(const LayerViewRect& rect, const CLayer* layer, const CLayerOldTilemapElement* element) {
  for (const LegacyTileBlock* block = element->blocks.first; block; block = block->next) {
    const int32_t used = block->used < kLegacyTilesPerBlock ? block->used : kLegacyTilesPerBlock;
    for (int32_t i = 0; i < used; ++i) {
      const LegacyTile& t = block->tiles[i];
      if (!t.visible) continue;
      CSprite* sprite = Sprite_Get(t.backgroundIndex);
      if (!sprite) continue;
      if (!Layer_TileMeetsRect(rect, t.x, t.y, float(t.width) * t.xscale, float(t.height) * t.yscale)) continue;
      sprite->DrawPart(0, t.left, t.top, t.width, t.height, t.x + layer->xoffset, t.y + layer->yoffset, t.xscale,
                       t.yscale, t.blend, t.alpha);
    }
  }
}

void DrawTileElement(const LayerViewRect& rect, const CLayer* layer, const CLayerTileElement* t) {
  if (!t->visible) return;
  CSprite* sprite = Sprite_Get(t->sprite_index);
  if (!sprite) return;
  if (!Layer_TileMeetsRect(rect, t->x, t->y, float(t->width) * t->image_xscale, float(t->height) * t->image_yscale)) {
    return;
  }
  sprite->DrawPart(0, t->xo, t->yo, t->width, t->height, t->x + layer->xoffset, t->y + layer->yoffset,
                   t->image_xscale, t->image_yscale, t->image_blend, t->image_alpha);
}

void DrawSpriteElement(const CLayer* layer, const CLayerSpriteElement* s) {
  CSprite* sprite = Sprite_Get(s->sprite_index);
  if (!sprite) return;
  SpriteDraw(sprite, s->image_index, s->x + layer->xoffset, s->y + layer->yoffset, s->image_xscale, s->image_yscale,
             s->image_angle, s->image_blend, s->image_alpha);
}

void Translation(float out[16], float x, float y) {
  Matrix_Identity(out);
  out[12] = x;
  out[13] = y;
}

// The system is drawn turned and scaled about its own position, then moved
// by the element's position.
void DrawParticleElement(const CLayerParticleElement* p) {
  const int32_t system = p->systemID;
  if (!ParticleSystem_Exists(system) || !ParticleSystem_GetAutomaticDraw(system)) return;
  float saved[16];
  GR_D3D_GetMatrix(eMatrix_World, saved);
  float px = 0.0f, py = 0.0f;
  ParticleSystem_GetPosition(system, &px, &py);
  float m[16], step[16];
  Translation(m, -px, -py);
  Matrix_Identity(step);
  step[0] = p->xscale;
  step[5] = p->yscale;
  Matrix_Multiply(m, m, step);
  Matrix_BuildRotationZ(step, ParticleSystem_GetAngle(system) + p->angle);
  Matrix_Multiply(m, m, step);
  Translation(step, px + p->x, py + p->y);
  Matrix_Multiply(m, m, step);
  GR_D3D_SetMatrix(eMatrix_World, m);
  ParticleSystem_SetMatrix(system, m);
  ParticleSystem_Draw(system, p->blend, p->alpha);
  GR_D3D_SetMatrix(eMatrix_World, saved);
}

// The elements of one layer in list order.
void DrawElements(const LayerViewRect& rect, CRoom* room, CLayer* layer) {
  CLayerElement* element = layer->elements.first;
  while (element) {
    CLayerElement* next = element->next;
    switch (element->type) {
      case LAYER_ELEMENT_BACKGROUND:
        DrawBackgroundElement(rect, layer, static_cast<CLayerBackgroundElement*>(element));
        break;
      case LAYER_ELEMENT_INSTANCE: {
        CInstance* instance = static_cast<CLayerInstanceElement*>(element)->instance;
        switch (Layer_InstanceDrawKind(instance)) {
          case LayerInstanceDraw::Stop: return;
          case LayerInstanceDraw::Skip: break;
          case LayerInstanceDraw::Event: {
            const int32_t id = element->id;
            {
              DrawInstanceScope drawing(instance);
              PerformInstanceEvent(instance, instance, kEventDraw, 0);
            }
            next = NextAfterCode(room, layer, id);
            break;
          }
          case LayerInstanceDraw::Sprite: Sprite_Get(instance->sprite_index)->DrawInstance(instance); break;
          case LayerInstanceDraw::SpriteSimple: Sprite_Get(instance->sprite_index)->DrawInstanceSimple(instance); break;
        }
        break;
      }
      case LAYER_ELEMENT_OLD_TILEMAP:
        DrawLegacyTiles(rect, layer, static_cast<CLayerOldTilemapElement*>(element));
        break;
      case LAYER_ELEMENT_SPRITE: DrawSpriteElement(layer, static_cast<CLayerSpriteElement*>(element)); break;
      case LAYER_ELEMENT_TILEMAP:
        DrawTilemapElement(rect, layer, static_cast<CLayerTilemapElement*>(element), 0, 0, 0);
        break;
      case LAYER_ELEMENT_PARTICLE: DrawParticleElement(static_cast<CLayerParticleElement*>(element)); break;
      case LAYER_ELEMENT_TILE: DrawTileElement(rect, layer, static_cast<CLayerTileElement*>(element)); break;
      case LAYER_ELEMENT_SEQUENCE: {
        const int32_t id = element->id;
        DrawSequenceElement(rect, layer, static_cast<CLayerSequenceElement*>(element));
        // A sequence draws the instances it drives, whose events may run.
        next = NextAfterCode(room, layer, id);
        break;
      }
      default: break;
    }
    element = next;
  }
}

}  // namespace graphics_layers

void DrawLayers(const LayerViewRect& rect) {
  using namespace graphics_layers;
  CRoom* room = g_CurrentRoom;
  if (room) {
    std::vector<int32_t> ids;
    CollectLayerIds(room, &ids);
    for (const int32_t id : ids) {
      CLayer* layer = Layer_FindByID(room, id);
      if (!layer || !layer->visible) continue;
      const int32_t shader = layer->shaderID;
      Graphics_SetDrawDepth(LayerDrawDepth(layer));
      Layer_CallEffectMethod(layer, "layer_begin", kEventDraw, 0);
      Layer_ApplyShader(shader);
      Layer_RunScript(id, layer->beginScript, kEventDraw, 0);
      if ((layer = Layer_FindByID(room, id))) {
        DrawElements(rect, room, layer);
        if ((layer = Layer_FindByID(room, id))) Layer_RunScript(id, layer->endScript, kEventDraw, 0);
      }
      if (shader != -1) ShaderReset();
      Layer_CallEffectMethod(Layer_FindByID(room, id), "layer_end", kEventDraw, 0);
    }
  }
  VertexBuilder_Flush();
}

// ===========================================================================
// The background element

namespace graphics_layers {

// The colour's alpha byte: alpha x 255 truncated, clamped to 0 .. 255.
uint32_t AlphaByte(float alpha) {
  const float scaled = alpha * 255.0f;
  if (!(scaled > 0.0f)) return 0;
  if (scaled > 255.0f) return 0xFF;
  return static_cast<uint32_t>(scaled);
}

struct FillVertex {
  float x, y, z;
  uint32_t colour;
};
static_assert(sizeof(FillVertex) == 16);
struct FillTexVertex {
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(FillTexVertex) == 24);

// The whole render target in one colour: a strip over clip space with
// identity matrices, culling and fog off. Under a game shader the quad is
// textured with the white texture, so the shader has a texture to sample.
void FillTarget(uint32_t colour) {
  float saved[3][16], identity[16];
  for (int i = 0; i < 3; ++i) GR_D3D_GetMatrix(i, saved[i]);
  Matrix_Identity(identity);
  GR_D3D_SetMatrices(identity, identity, identity);
  g_RenderStateManager.PushState();
  g_RenderStateManager.SetRenderState(eRS_CullMode, 0);
  g_RenderStateManager.SetRenderState(eRS_FogEnable, 0);
  // Top-left, top-right, bottom-left, bottom-right of clip space.
  const float corners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
  const float uvs[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  D3DTexture* white = GR_D3D_GetWhiteTexture();
  if (white && UserShaderActive()) {
    auto* v = reinterpret_cast<FillTexVertex*>(
        VertexBuilder_AllocVerts(ePrim_TriangleStrip, white, eVertexFormat_TexColour, 4));
    if (v) {
      for (int i = 0; i < 4; ++i) v[i] = FillTexVertex{uvs[i][0], uvs[i][1], colour, corners[i][0], corners[i][1], 1};
    }
  } else {
    auto* v = reinterpret_cast<FillVertex*>(
        VertexBuilder_AllocVerts(ePrim_TriangleStrip, nullptr, eVertexFormat_Colour, 4));
    if (v) {
      for (int i = 0; i < 4; ++i) v[i] = FillVertex{corners[i][0], corners[i][1], 1, colour};
    }
  }
  VertexBuilder_Flush();
  GR_D3D_SetMatrices(saved[eMatrix_World], saved[eMatrix_View], saved[eMatrix_Projection]);
  g_RenderStateManager.PopState(false);
}

}  // namespace graphics_layers

void DrawBackgroundElement(const LayerViewRect& rect, CLayer* layer, CLayerBackgroundElement* element) {
  using namespace graphics_layers;
  if (!element || !element->props || !element->props->visible) return;
  const CLayerBackgroundProps& b = *element->props;
  CSprite* sprite = Sprite_Get(b.sprite_index);
  if (!sprite) {
    FillTarget((b.blendColour & 0xFFFFFFu) | AlphaByte(b.blendAlpha) << 24);
    return;
  }
  float xscale = b.xscale, yscale = b.yscale;
  const CRoom* room = g_CurrentRoom;
  if (b.stretch && room && sprite->m_width > 0 && sprite->m_height > 0) {
    xscale = float(room->m_width) / float(sprite->m_width);
    yscale = float(room->m_height) / float(sprite->m_height);
  }
  if (sprite->IsNineSliceEnabled()) Runtime_Error("Background can't draw sprites that have nine-slice drawing enabled\n");
  // Tiles start at the layer's offset from the image's corner, not its origin.
  struct Origin {
    CSprite* sprite;
    int32_t x, y;
    ~Origin() {
      sprite->m_xOrigin = x;
      sprite->m_yOrigin = y;
    }
  } origin{sprite, sprite->m_xOrigin, sprite->m_yOrigin};
  sprite->m_xOrigin = 0;
  sprite->m_yOrigin = 0;
  const float x = layer ? layer->xoffset : 0.0f, y = layer ? layer->yoffset : 0.0f;
  // Any index (not a number, infinite, past every integer: a save's, a
  // script's or one the animation reached) shows a frame of the sprite; a
  // sequence's sprite shows none before its start, as DrawTiled takes it.
  if (sprite->HasInternalSequence() && std::trunc(b.image_index) < 0) return;
  sprite->DrawTiled(Double_WrapToFrame(b.image_index, sprite->m_numb), x, y, xscale, yscale, b.htiled, b.vtiled,
                    rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, b.blendColour, b.blendAlpha);
}

// ===========================================================================
// The other draw events

namespace graphics_layers {

struct EventPass {
  int32_t type, subtype;
  bool runScripts;  // layer begin and end scripts
  bool setDepth;
  bool clear;       // clear the target before the first event
  bool cleared = false;

  void BeforeEvent() {
    if (!clear || cleared) return;
    cleared = true;
    // The window colour, with an alpha byte of 0.
    GR_Draw_Clear(Window_GetColour());
  }
};

bool InstanceLive(const CInstance* instance) {
  return instance && (instance->m_instFlags & (INSTANCE_DESTROYED | INSTANCE_PENDING_DESTROY)) == 0;
}

// Only the instance's layer: the pass when one instance has the event.
void VisitSingle(CRoom* room, CInstance* instance, EventPass* pass) {
  CLayer* layer = Layer_FindByID(room, instance->layer);
  if (!layer || !layer->visible || !(instance->m_instFlags & INSTANCE_ON_LAYER)) return;
  const int32_t id = layer->id, shader = layer->shaderID;
  Layer_CallEffectMethod(layer, "layer_begin", pass->type, pass->subtype);
  Layer_ApplyShader(shader);
  if (pass->runScripts && (layer = Layer_FindByID(room, id))) {
    Layer_RunScript(id, layer->beginScript, pass->type, pass->subtype);
  }
  const uint32_t flags = instance->m_instFlags;
  if ((flags & kDrawnMask) == INSTANCE_VISIBLE && instance->m_pObject &&
      Object_HasEvent(instance->m_pObject, pass->type, pass->subtype) && (layer = Layer_FindByID(room, id))) {
    if (pass->setDepth) Graphics_SetDrawDepth(LayerDrawDepth(layer));
    pass->BeforeEvent();
    PerformInstanceEvent(instance, instance, pass->type, pass->subtype);
  }
  if (pass->runScripts && (layer = Layer_FindByID(room, id))) {
    Layer_RunScript(id, layer->endScript, pass->type, pass->subtype);
  }
  if (shader != -1) ShaderReset();
  Layer_CallEffectMethod(Layer_FindByID(room, id), "layer_end", pass->type, pass->subtype);
}

// The leading instance elements of the layer.
void VisitInstances(CRoom* room, CLayer* layer, EventPass* pass) {
  CLayerElement* element = layer->elements.first;
  while (element && element->type == LAYER_ELEMENT_INSTANCE) {
    CLayerElement* next = element->next;
    CInstance* instance = static_cast<CLayerInstanceElement*>(element)->instance;
    if (instance) {
      const uint32_t flags = instance->m_instFlags;
      if (flags & INSTANCE_DEACTIVATED) return;
      if ((flags & kDrawnMask) == INSTANCE_VISIBLE && instance->m_pObject &&
          Object_HasEvent(instance->m_pObject, pass->type, pass->subtype)) {
        const int32_t id = element->id;
        pass->BeforeEvent();
        PerformInstanceEvent(instance, instance, pass->type, pass->subtype);
        next = NextAfterCode(room, layer, id);
      }
    }
    element = next;
  }
}

void VisitAll(CRoom* room, EventPass* pass) {
  std::vector<int32_t> ids;
  CollectLayerIds(room, &ids);
  for (const int32_t id : ids) {
    CLayer* layer = Layer_FindByID(room, id);
    if (!layer || !layer->visible) continue;
    const int32_t shader = layer->shaderID;
    Layer_CallEffectMethod(layer, "layer_begin", pass->type, pass->subtype);
    Layer_ApplyShader(shader);
    if (pass->runScripts) Layer_RunScript(id, layer->beginScript, pass->type, pass->subtype);
    if ((layer = Layer_FindByID(room, id))) {
      if (pass->setDepth) Graphics_SetDrawDepth(LayerDrawDepth(layer));
      VisitInstances(room, layer, pass);
      if (pass->runScripts && (layer = Layer_FindByID(room, id))) {
        Layer_RunScript(id, layer->endScript, pass->type, pass->subtype);
      }
    }
    if (shader != -1) ShaderReset();
    Layer_CallEffectMethod(Layer_FindByID(room, id), "layer_end", pass->type, pass->subtype);
  }
}

// Whether some object that has the event has a live instance.
bool AnyLiveInstanceHasEvent(int32_t type, int32_t subtype) {
  const int32_t count = ObjectLists_Count(type, subtype);
  const int32_t* objects = ObjectLists_Objects(type, subtype);
  for (int32_t i = 0; i < count; ++i) {
    const CObject* object = Object_Get(objects[i]);
    if (!object) continue;
    // A dead instance at the head of the list does not hide live ones
    // behind it.
    for (auto* node = object->m_directInstances.m_pHead; node; node = node->m_pNext) {
      if (InstanceLive(node->m_pValue)) return true;
    }
  }
  return false;
}

// Without layer scripts the objects that have the event decide: none with a
// live instance, no walk; a single object with a single live instance, only
// that instance's layer; otherwise the whole walk.
void RunEventPass(EventPass* pass) {
  CRoom* room = g_CurrentRoom;
  if (!room) return;
  if (g_LayerScriptInstance) {
    pass->runScripts = true;
    VisitAll(room, pass);
    return;
  }
  if (!AnyLiveInstanceHasEvent(pass->type, pass->subtype)) return;
  const int32_t count = ObjectLists_Count(pass->type, pass->subtype);
  const int32_t* objects = ObjectLists_Objects(pass->type, pass->subtype);
  if (count == 1) {
    const CObject* object = Object_Get(objects[0]);
    if (object->m_directInstances.m_count == 1) {
      VisitSingle(room, object->m_directInstances.m_pHead->m_pValue, pass);
      return;
    }
  }
  VisitAll(room, pass);
}

}  // namespace graphics_layers

bool DrawEventHasWork(int32_t type, int32_t subtype) {
  using namespace graphics_layers;
  return g_CurrentRoom && (g_LayerScriptInstance || AnyLiveInstanceHasEvent(type, subtype));
}

void HandleDrawEvent(const LayerViewRect& rect, int32_t type, int32_t subtype) {
  using namespace graphics_layers;
  g_CurrentViewRect = rect;
  // Layer scripts run only when some layer has one (the layer script
  // instance exists then).
  EventPass pass{type, subtype, false, true, false};
  RunEventPass(&pass);
}

bool HandlePreDrawEvent(const LayerViewRect& rect, int32_t type, int32_t subtype, bool clear) {
  using namespace graphics_layers;
  g_CurrentViewRect = rect;
  EventPass pass{type, subtype, true, false, clear};
  RunEventPass(&pass);
  return pass.cleared;
}
