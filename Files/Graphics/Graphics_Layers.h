// Layer drawing: the passes that walk the current room's layers inside one
// view.
//
// Every pass walks the layers from the greatest depth to the least (the
// room's list backwards from its tail), so the layer of least depth is drawn
// last, on top, and skips invisible layers. Per layer it calls the layer
// effect's "layer_begin" method, sets the layer's shader, runs the begin
// script, does its work, then runs the end script, resets the shader and
// calls "layer_end".
//
// DrawLayers is the Draw pass: it draws every element of each layer by kind.
// HandleDrawEvent and HandlePreDrawEvent run one other draw event (Pre-Draw,
// Draw Begin, Draw End, Post-Draw, the GUI events) on the instances of each
// layer only. When no layer has a script, they look at the objects that have
// the event first: none, nothing at all; a single live instance, only its
// layer.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Code/Code_RValue.h"
#include "Renderer/Renderer_Matrix.h"

class CInstance;
class CLayer;
struct CLayerBackgroundElement;

// A view rectangle in room (or GUI) coordinates: left, top, right, bottom.
using LayerViewRect = CullRect;

// HandleDrawEvent and HandlePreDrawEvent store their rectangle as the current
// view rectangle, g_CurrentViewRect (Graphics_Draw.h).

// The instance whose own Draw event the Draw pass is running; null outside
// it. The sprite code reads it.
extern CInstance* g_pDrawInstance;

// The Draw pass of one view over the current room's layers.
void DrawLayers(const LayerViewRect& rect);

// Runs draw event (type, subtype) over the layers' instances.
void HandleDrawEvent(const LayerViewRect& rect, int32_t type, int32_t subtype);

// Whether HandleDrawEvent (type, subtype) would run anything now: a layer
// script could run, or some instance that has the event is live. False means
// the pass draws nothing and calls nothing.
bool DrawEventHasWork(int32_t type, int32_t subtype);

// As HandleDrawEvent for the Pre-Draw event, with the layer scripts run and
// the draw depth left alone. With `clear`, the current target is cleared to
// the window colour just before the first instance's event runs; true when
// it was.
bool HandlePreDrawEvent(const LayerViewRect& rect, int32_t type, int32_t subtype, bool clear);

// Runs a layer's begin or end script value with the running-event globals
// set to (layer id, type, subtype) and restored after. A method runs with
// the camera manager's script instance as self and other; a script index on
// the layer script instance (made when missing); -1 and undefined run
// nothing.
void Layer_RunScript(int32_t layerId, const RValue& script, int32_t type, int32_t subtype);

// Calls method `name` of the layer's effect host with the layer id as its one
// argument, the running-event globals set as for a layer script. Nothing for
// a null layer or name, an effect not in force, or a host without the method.
void Layer_CallEffectMethod(CLayer* layer, const char* name, int32_t type, int32_t subtype);

// shader_set with the shader index; nothing for -1.
void Layer_ApplyShader(int32_t shader);

// The calls the layer frame makes into the layer effects and the game
// shaders. By default an effect method goes to the effect's host
// (FX_GetHost, then Struct_CallMethodIfPresent with the layer id as an int32)
// and the shader calls are the shader_set and shader_reset built-ins called
// by name, as a script calls them (nothing while they are not registered).
// Replacing them (tests watch the calls this way) returns the previous set;
// a null member puts its default back.
struct LayerFrameCalls {
  void (*effectMethod)(const RValue& effect, const char* name, int32_t layerId);
  void (*shaderSet)(int32_t shader);
  void (*shaderReset)();
};
LayerFrameCalls Layer_SetFrameCalls(const LayerFrameCalls& calls);

// What the Draw pass does with a layer's instance element: skip it, stop the
// layer's element walk (a deactivated instance: the ones after it are
// deactivated too), run its own Draw event, or draw its sprite (simple: the
// instance has the simple-draw flag).
enum class LayerInstanceDraw { Skip, Stop, Event, Sprite, SpriteSimple };
LayerInstanceDraw Layer_InstanceDrawKind(const CInstance* instance);

// Whether a tile covering (x, y) .. (x + width, y + height), either way
// round for negative sizes, meets the view rectangle (edges included).
bool Layer_TileMeetsRect(const LayerViewRect& rect, float x, float y, float width, float height);

// A background element: its sprite tiled over the view rectangle, or, when
// the sprite does not exist, the whole render target filled with its colour
// and alpha.
void DrawBackgroundElement(const LayerViewRect& rect, CLayer* layer, CLayerBackgroundElement* element);
