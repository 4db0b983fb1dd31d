// Layer filters and effects (see Graphics_Effects.h).
//
// Sections: descriptions (the info JSON, the description map, the "FEDS"
// chunk), struct members, effect instances (parameters and their values),
// filter hosts (members, "layer_begin", "layer_end"), the manager (game
// start, instances, the step, the temporary surfaces, game end), and the
// entries the rest of the engine calls.
#include "Graphics/Graphics_Effects.h"

#include <json-c/json.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_JS.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Shared.h"
#include "Code/Code_Variable.h"
#include "DataFile/DataFile_ChunkReader.h"
#include "Graphics/Graphics_Camera.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Primitive.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Hash/Hash_RobinHood.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Shader.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Uniforms.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Layer.h"
#include "Room/Room_LayerScript.h"
#include "Room/Room_Main.h"
#include "Script/Script_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Timing/Timing.h"

// Turns named filter and effect descriptions into objects that hang on room layers and
// post-process what those layers draw. Descriptions come from parsed JSON, a global variable or a
// name-based default, and stay cached by name. CreateEffectInstance pairs a description with a
// host object, and parameter values live as members of that host, where scripts and drawing both
// read them. For a filter, LayerBegin may redirect drawing into a pooled temporary surface, and
// LayerEnd draws the result through the shader, so the two calls must pair up. The manager steps
// hosts once per frame and trims the surface pool.
EffectsManager g_EffectsManager;

// Named, not anonymous: the engine's sources are compiled in unity batches.
namespace graphics_effects {

// Name -> description, the key a copy the map keeps (the record's own).
struct EffectInfoKeyTraits {
  using Key = const char*;
  using Value = EffectInfo*;
  static constexpr bool kHasReplaceCallback = false;
  static constexpr bool kFindReturnsEntry = false;
  static uint32_t Hash(const char* text) { return Hash_String(text); }
  // Equal pointers are taken as equal text first, so strcmp runs only for keys held at different
  // addresses.
  static bool Equal(const char* a, const char* b) { return a == b || std::strcmp(a, b) == 0; }
  static bool IsValid(const char* text) { return text != nullptr; }
};

// The map's key is a pointer into key, so a record must not move once inserted. A short string
// keeps its characters inside the string object itself, and moving the record would leave the map
// pointing at the old place.
struct FxStoredInfo {
  std::string key;
  std::unique_ptr<EffectInfo> info;
};

namespace {

// The host member that picks the drawing path. LayerBegin redirects the layer into its own surface
// when it is set; otherwise LayerEnd filters all that the current target holds so far.
constexpr const char* kFxSingleLayerKey = "cvAffectsSingleLayerOnly";
constexpr int32_t kFxEventDraw = 8;
constexpr int32_t kFxSpriteRefType = 0x1000001;

// The six engine uniforms of a filter shader, in FilterHost::m_uniforms order.
constexpr const char* kFilterUniformNames[6] = {"cv_vTime",           "cv_pTime",      "cv_pSurfaceDimensions",
                                                "cv_pSurfaceTexelSize", "cv_pCamOffset", "cv_pPreMultiplyAlpha"};
// These index both kFilterUniformNames and FilterHost::m_uniforms, so their order must match the
// name array. A name inserted in one place alone would send values to the wrong uniform.
enum { kU_VTime, kU_PTime, kU_Dimensions, kU_TexelSize, kU_CamOffset, kU_PreMultiply };

bool FxStartsWith(const char* text, const char* prefix) {
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// An RValue released at the end of its scope.
struct FxScopedValue {
  RValue value;
  // The value starts as undefined, so the destructor has a valid value to free even when a
  // function returns before filling it. Copying is deleted because two scopes would then release
  // the same value.
  FxScopedValue() {
    value.flags = 0;
    RValue_InitUndefined(&value);
  }
  ~FxScopedValue() { RValue_Free(&value); }
  FxScopedValue(const FxScopedValue&) = delete;
  FxScopedValue& operator=(const FxScopedValue&) = delete;
};

void FxInitInt32(RValue* v, int32_t n) {
  // The full 64 bits are zeroed before the 32-bit number goes in, so no stale upper half stays
  // behind in the value.
  v->v64 = 0;
  v->flags = 0;
  v->kind = VALUE_INT32;
  v->v32 = n;
}

// The truth of a flag member as the engine reads one: a number above 0.5,
// an integer or reference above 0, a true bool, an object.
bool FxFlagIsSet(const RValue* v) {
  if (!v) return false;
  switch (RValue_GetKind(v)) {
    case VALUE_REAL: return v->val > 0.5;
    case VALUE_INT32: return v->v32 > 0;
    case VALUE_INT64: return v->v64 > 0;
    // A bool may carry its truth as a real or as an integer, so either form being non-zero counts
    // as true.
    case VALUE_BOOL: return v->val != 0.0 || v->v32 != 0;
    case VALUE_OBJECT: return v->pObj != nullptr;
    default: return false;
  }
}

// ===========================================================================
// Descriptions: the info JSON

double FxJsonNumber(json_object* json) {
  // Booleans count as numbers, 1 or 0, and FxJsonIsNumber agrees. A missing member, a string, an
  // array or an object yields 0 rather than an error.
  switch (json ? json_object_get_type(json) : json_type_null) {
    case json_type_int: return static_cast<double>(json_object_get_int64(json));
    case json_type_double: return json_object_get_double(json);
    case json_type_boolean: return json_object_get_boolean(json) ? 1.0 : 0.0;
    default: return 0.0;
  }
}

bool FxJsonIsNumber(json_object* json) {
  const json_type t = json ? json_object_get_type(json) : json_type_null;
  return t == json_type_int || t == json_type_double || t == json_type_boolean;
}

// An integer member (0 when absent or not a number), kept inside int32.
int32_t FxJsonInt(json_object* object, const char* key) {
  json_object* v = nullptr;
  if (!json_object_object_get_ex(object, key, &v) || !FxJsonIsNumber(v)) return 0;
  const double d = FxJsonNumber(v);
  // The comparison is written as a negation so that NaN, which fails every comparison, also lands
  // here and becomes 0. Values at or beyond either end of int32 are pinned to it, because
  // converting an out-of-range double to an integer is undefined. For example 3e9 gives 2147483647
  // and 2.9 gives 2.
  if (!(d > -2147483648.0)) return std::isnan(d) ? 0 : std::numeric_limits<int32_t>::min();
  if (!(d < 2147483647.0)) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(d);
}

// A text member: true with *out set when present as a string.
bool FxJsonText(json_object* object, const char* key, std::string* out) {
  json_object* v = nullptr;
  if (!json_object_object_get_ex(object, key, &v) || json_object_get_type(v) != json_type_string) return false;
  // The text is copied because json-c owns it and frees it with the tree. On a false return *out
  // keeps what it held, so callers can rely on their own starting value.
  out->assign(json_object_get_string(v), static_cast<size_t>(json_object_get_string_len(v)));
  return true;
}

// The result is borrowed from the parent object: callers must not put it, and it is valid until
// the root is released.
json_object* FxJsonMember(json_object* object, const char* key) {
  json_object* v = nullptr;
  return json_object_object_get_ex(object, key, &v) ? v : nullptr;
}

// One value of kind `type` into slot i of `out`.
void FxStoreValue(EffectParameterValues* out, int32_t type, size_t i, json_object* json) {
  // A sampler's value is a sprite name and goes into texts; all other kinds go into numbers. A
  // sampler entry that is not a string leaves its slot as the empty text it was assigned.
  if (type == kEffectParam_Sampler) {
    if (json && json_object_get_type(json) == json_type_string) out->texts[i] = json_object_get_string(json);
    return;
  }
  const double d = FxJsonNumber(json);
  switch (type) {
    case kEffectParam_Int:
      // Integers are cut toward zero and clamped here, so the later cast to int32 in FxValueOf
      // stays in range. For example -2.7 is stored as -2 and 5e9 as 2147483647.
      out->numbers[i] = std::isnan(d) ? 0.0 : std::clamp(std::trunc(d), -2147483648.0, 2147483647.0);
      break;
    case kEffectParam_Bool: out->numbers[i] = d != 0.0 ? 1.0 : 0.0; break;
    // The trip through float rounds the number to the precision a shader uniform has, so a script
    // reading the member sees the value the shader gets.
    default: out->numbers[i] = static_cast<double>(static_cast<float>(d)); break;
  }
}

// "defaults" (or "default", or the pair the other way round) given as an
// array fills a zeroed set of n values from its first elements; a single
// value serves a parameter of one value.
void FxReadValues(json_object* param, const char* arrayKey, const char* singleKey, int32_t type, int32_t n,
                bool single, EffectParameterValues* out) {
  json_object* array = FxJsonMember(param, arrayKey);
  // The array may sit under either key, and min and max pass the same key twice. Elements past n
  // are ignored and missing ones stay zero: with n = 4 and an array of [1, 2], the stored set is
  // 1, 2, 0, 0.
  if (!array || json_object_get_type(array) != json_type_array) array = FxJsonMember(param, singleKey);
  const auto size = static_cast<size_t>(std::max(n, 0));
  if (array && json_object_get_type(array) == json_type_array) {
    out->present = true;
    out->numbers.assign(size, 0.0);
    out->texts.assign(type == kEffectParam_Sampler ? size : 0, std::string());
    const size_t length = json_object_array_length(array);
    for (size_t i = 0; i < std::min(size, length); ++i) FxStoreValue(out, type, i, json_object_array_get_idx(array, i));
    return;
  }
  // A bare value is accepted just for a parameter of one element and no array size. For a larger
  // one it is ignored and present stays as it was, so no default is applied.
  if (!single) return;
  json_object* value = FxJsonMember(param, singleKey);
  if (!value) value = FxJsonMember(param, arrayKey);
  if (!value) return;
  out->present = true;
  out->numbers.assign(1, 0.0);
  out->texts.assign(type == kEffectParam_Sampler ? 1 : 0, std::string());
  FxStoreValue(out, type, 0, value);
}

int32_t FxParameterType(const std::string& text) {
  if (text == "float") return kEffectParam_Float;
  if (text == "int") return kEffectParam_Int;
  if (text == "bool") return kEffectParam_Bool;
  if (text == "sampler") return kEffectParam_Sampler;
  // An unknown type name is kept as its own kind rather than refused. Its values are stored like
  // floats on the host, but LayerEnd sends nothing to the shader for it.
  return kEffectParam_Other;
}

// False when the entry is malformed (it is then left out).
bool FxParseParameter(json_object* json, EffectParameterInfo* p) {
  if (!json || json_object_get_type(json) != json_type_object) return false;
  p->hasName = FxJsonText(json, "name", &p->name);
  FxJsonText(json, "displayname", &p->displayName);
  json_object* modulation = FxJsonMember(json, "convertValueToTimeModulated");
  p->timeModulation = FxJsonIsNumber(modulation) ? static_cast<float>(FxJsonNumber(modulation)) : 0.0f;
  std::string type;
  p->type = FxJsonText(json, "type", &type) ? FxParameterType(type) : kEffectParam_Other;
  p->elements = FxJsonInt(json, "elements");
  p->arraySize = FxJsonInt(json, "arraysize");
  // An array size of 0 means a plain value, so it counts as one: 4 elements with size 0 make 4
  // values, with size 3 they make 12. The product is taken in 64 bits so that two large int32
  // factors cannot wrap below the limit. Negative sizes are not refused; ValueCount gives 0 for
  // them.
  const int64_t n = static_cast<int64_t>(p->elements) * (p->arraySize == 0 ? 1 : p->arraySize);
  if (p->elements >= 0 && p->arraySize >= 0 && n > kEffectMaxParameterValues) return false;
  const int32_t count = p->ValueCount();
  const bool single = p->elements == 1 && p->arraySize == 0;
  FxReadValues(json, "defaults", "default", p->type, count, single, &p->defaults);
  FxReadValues(json, "min", "min", p->type, count, single, &p->min);
  FxReadValues(json, "max", "max", p->type, count, single, &p->max);
  std::string options;
  if (p->type == kEffectParam_Sampler && FxJsonText(json, "options", &options)) {
    std::string_view rest = options;
    while (true) {
      const size_t bar = rest.find('|');
      // Tokens must match exactly, so "repeat|filter" sets both switches while a token with a
      // space around it is ignored. For the last token bar is npos, which makes substr take the
      // rest of the text before the loop ends.
      const std::string_view token = rest.substr(0, bar);
      if (token == "repeat") p->repeat = true;
      if (token == "filter") p->filter = true;
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
  }
  return true;
}

// ===========================================================================
// Descriptions: the map

// A new default description for a name: an effect for "effect_" and
// "_effect_" names, else a filter; no parameters.
std::unique_ptr<EffectInfo> FxDefaultInfo(const char* name) {
  // The prefix decides the kind. "_effect_rain" becomes type 2 and its target is a script of the
  // same name; "_filter_blur" becomes type 1 and its target is the shader "_filter_blur_shader".
  auto info = std::make_unique<EffectInfo>();
  info->hasName = true;
  info->nameText = name;
  info->displayName = name;
  if (FxStartsWith(name, "effect_") || FxStartsWith(name, "_effect_")) {
    info->type = 2;
    info->target = name;
  } else {
    info->type = 1;
    info->target = std::string(name) + "_shader";
  }
  // Publish comes last because it stores pointers into the strings set above. The caller may move
  // the unique_ptr freely, since that leaves the description itself where it is.
  info->Publish();
  return info;
}

// The text a global variable "<name>_info" holds, when it holds a string.
bool FxGlobalInfoText(const char* name, std::string* out) {
  if (!g_GlobalObject) return false;
  const std::string variable = std::string(name) + "_info";
  const int32_t id = Variable_FindInstanceName(variable.c_str());
  if (id < 0) return false;
  const RValue* slot = g_GlobalObject->FindOwnVar(id);
  if (!slot || RValue_GetKind(slot) != VALUE_STRING) return false;
  const char* text = RValue_GetCString(slot);
  if (!text) return false;
  *out = text;
  return true;
}

// ===========================================================================
// Struct members

// Sets the object's member to a copy of value through the collector's write
// barrier against the object.
void FxSetMember(TGObjectBase* object, const char* name, const RValue* value) {
  if (!object || !name) return;
  // The object is pushed as the container around the write so that the value's reference is
  // recorded against it. The pop must follow on the same path, or later writes would be charged to
  // the wrong object.
  GC_PushContainer(object);
  object->SetProp(name, value, 0);
  GC_PopContainers(1);
}

bool FxDeclares(const EffectInfo* info, const char* name) {
  if (!info || !name) return false;
  for (const EffectParameterInfo& p : info->parameters)
    if (p.hasName && p.name == name) return true;
  return false;
}

// One value of a parameter kind as the host holds it.
void FxValueOf(int32_t type, double number, const char* text, RValue* out) {
  switch (type) {
    // Each kind is stored in the form LayerEnd reads back: integers and bools as int32, samplers
    // as a sprite index looked up by name, with -1 for no name, and everything else as a real.
    case kEffectParam_Int: FxInitInt32(out, static_cast<int32_t>(number)); break;
    case kEffectParam_Bool: FxInitInt32(out, number != 0.0 ? 1 : 0); break;
    case kEffectParam_Sampler: FxInitInt32(out, text && *text ? Sprite_Find(text) : -1); break;
    default: RValue_InitReal(out, number); break;
  }
}

// Sets the host's member `name` to n values given by `at(i, &number, &text)`:
// one value, or a new array of n.
template <typename At>
void FxSetValues(TGObjectBase* host, const char* name, int32_t type, int32_t n, At at) {
  // With no values the member is not touched, so an empty default leaves the host without it. One
  // value becomes a plain member and not an array of one, which decides whether LayerEnd sends a
  // single uniform or a uniform array.
  if (!host || !name || n < 1) return;
  FxScopedValue made;
  if (n == 1) {
    double number = 0.0;
    const char* text = nullptr;
    at(0, &number, &text);
    FxValueOf(type, number, text, &made.value);
  } else {
    RefArray* array = RValue_InitArray(&made.value);
    // The array belongs to the scoped value, so a failed resize returns with the host unchanged
    // and the array released.
    if (!array || !array->Resize(n)) return;
    for (int32_t i = 0; i < n; ++i) {
      double number = 0.0;
      const char* text = nullptr;
      at(i, &number, &text);
      FxValueOf(type, number, text, array->ElementAt(i));
    }
  }
  FxSetMember(host, name, &made.value);
}

// The sprite a sampler parameter's value names, else -1.
int32_t FxSpriteOfValue(const RValue* v) {
  switch (RValue_GetKind(v)) {
    // A reference counts only when it is of the sprite kind; a reference to another asset gives -1
    // even if its index would match a sprite. Plain numbers are taken as sprite indices.
    case VALUE_REF: return RValue_RefType(v) == kFxSpriteRefType ? RValue_RefIndex(v) : -1;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64: return RValue_ToInt32(v);
    default: return -1;
  }
}

// ===========================================================================
// Filter hosts: the prototype and the members scripts can call

// The shared prototype (made on first use, in the collector's root). A
// collector reset frees it with everything else, so it is trusted only
// while its slot still holds it.
struct FilterHostClass {
  TGObjectBase* prototype = nullptr;
  int32_t slot = -1;

  TGObjectBase** Live() {
    const GCObjectTable& t = g_GCObjectTable;
    // The order of these tests matters: the prototype's class name is read only after the table
    // slot is found to hold the same pointer, since the object may have been freed. The name is
    // compared by address, which tells the prototype apart from another object made later at the
    // same place.
    const bool alive = prototype && slot >= 0 && slot < t.m_capacity && t.m_pObjects &&
                       t.m_pObjects[slot] == prototype && prototype->m_pClassName == kPrototypeName;
    if (!alive) prototype = nullptr;
    return &prototype;
  }
  // This must run after the class is bound, because Live hands out the address of the pointer and
  // the binding may fill it in. Without the slot recorded, the next Live call would drop the
  // prototype and have it made again.
  void Remember() { slot = prototype ? prototype->m_slot : -1; }
  static constexpr const char* kPrototypeName = "FilterHostPrototype";
};
FilterHostClass s_filterHostClass;

FilterHost* FxHostOf(CInstance* self) {
  TGObjectBase* object = AsObject(self);
  // Scripts can call these members with another self, so the object's kind is checked before the
  // cast. The wrappers below then do nothing for a self that is not a filter host.
  return object && object->m_kind == OBJECT_KIND_FILTER_HOST ? static_cast<FilterHost*>(object) : nullptr;
}

void FxHostCleanup(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
  if (FilterHost* host = FxHostOf(self)) host->Cleanup();
}
void FxHostStep(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
  if (FilterHost* host = FxHostOf(self)) host->Step();
}
void FxHostLayerBegin(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
  if (FilterHost* host = FxHostOf(self)) host->LayerBegin();
}
void FxHostLayerEnd(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
  if (FilterHost* host = FxHostOf(self)) host->LayerEnd();
}
void FxHostRoomStart(RValue*, CInstance*, CInstance*, int32_t, RValue*) {}
void FxHostRoomEnd(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
  if (FilterHost* host = FxHostOf(self)) host->RoomEnd();
}

struct FxHostMember {
  const char* name;
  BuiltinFunction function;
  int32_t argc;
};
// These become own members of every filter host, which is how Struct_CallMethodIfPresent finds
// them by name, just as it finds the methods of a scripted effect. Disposal runs the same code as
// an explicit cleanup call.
constexpr FxHostMember kFxHostMembers[] = {
    {"cleanup", FxHostCleanup, 0},     {"step", FxHostStep, 0},         {"layer_begin", FxHostLayerBegin, 1},
    {"layer_end", FxHostLayerEnd, 1},  {"room_start", FxHostRoomStart, 0}, {"room_end", FxHostRoomEnd, 0},
    {"@@Dispose@@", FxHostCleanup, 0},
};

// "@@Dispose@@" of an effect's struct: its own "cleanup", when it has one.
void FxStructDispose(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
  Struct_CallMethodIfPresent(AsObject(self), "cleanup", 0, nullptr);
}

// ===========================================================================
// Filter hosts: drawing

void FxIdentity(float m[16]) {
  std::memset(m, 0, 16 * sizeof(float));
  m[0] = m[5] = m[10] = m[15] = 1.0f;
}

// The projection times diag(1, -1, 1, 1): the y column negated.
void FxFlipY(float m[16]) {
  // Matrices are four rows of four, so this negates m[1], m[5], m[9] and m[13]. Applying it twice
  // gives the matrix back.
  for (int r = 0; r < 4; ++r) m[4 * r + 1] = -m[4 * r + 1];
}

// The default camera takes a view and a projection (the projection as a
// camera stores it: unflipped) and applies them.
void FxApplyDefaultCamera(const float view[16], const float projection[16]) {
  CCamera* camera = g_CameraManager.GetDefaultCamera();
  if (!camera) return;
  camera->SetViewMat(view);
  camera->SetProjMat(projection);
  camera->Apply();
}

void FxSetUniform(int32_t handle, std::initializer_list<double> values) {
  // A handle below 0 stands for a uniform the shader does not have, and it is skipped, so callers
  // can offer every engine uniform to every filter.
  if (handle >= 0) Shader_SetUniformF(handle, static_cast<int>(values.size()), values.begin());
}

// A surface drawn over the whole target under identity matrices: its top
// left at clip (-1, 1), one texel per target pixel.
void FxDrawWholeTarget(int32_t surface, int32_t w, int32_t h) {
  // Clip space is 2 units wide, so one texel spans 2 / w: a 200 wide surface is scaled by 0.01 and
  // reaches from -1 to 1. The y scale is negative because rows run down from the top edge at 1.
  // The caller guarantees w and h of at least 1, and the flush makes the draw use the shader and
  // states set now.
  Surface_DrawExt(surface, -1.0f, 1.0f, 2.0f / static_cast<float>(w), -2.0f / static_cast<float>(h), 0.0f, 0xFFFFFF,
                  1.0f);
  VertexBuilder_Flush();
}

bool FxInDrawEvent() { return Event_CurrentType == kFxEventDraw && Event_CurrentNumber == 0; }

}  // namespace
}  // namespace graphics_effects

using namespace graphics_effects;

// ===========================================================================
// Descriptions

int32_t EffectParameterInfo::ValueCount() const {
  if (elements < 0 || arraySize < 0) return 0;
  const int64_t n = static_cast<int64_t>(elements) * (arraySize == 0 ? 1 : arraySize);
  return n > kEffectMaxParameterValues ? 0 : static_cast<int32_t>(n);
}

void EffectInfo::Publish() {
  // name and paramNames point into this object's own strings and vector, so this must run again
  // after any change to them, and the description must not be copied or moved afterwards. A
  // parameter without a name keeps its place in the list as null, so indices match parameters.
  name = hasName ? nameText.c_str() : nullptr;
  paramNameList.clear();
  for (const EffectParameterInfo& p : parameters) paramNameList.push_back(p.hasName ? p.name.c_str() : nullptr);
  paramCount = static_cast<int32_t>(parameters.size());
  paramNames = paramNameList.empty() ? nullptr : paramNameList.data();
}

bool EffectInfo_Parse(EffectInfo* info, const char* text, std::string* error) {
  // Publishing before parsing leaves the pointers and the count consistent even when the text is
  // refused.
  info->Publish();
  // Nesting deeper than 64 levels is refused by the tokener. It is freed before the result is
  // tested, so both outcomes release it once.
  json_tokener* tokener = json_tokener_new_ex(64);
  if (!tokener) {
    if (error) *error = "JSON parse error";
    return false;
  }
  json_object* json = text ? json_tokener_parse_ex(tokener, text, -1) : nullptr;
  const bool parsed = json && json_tokener_get_error(tokener) == json_tokener_success;
  json_tokener_free(tokener);
  if (!parsed) {
    if (json) json_object_put(json);
    if (error) *error = "JSON parse error";
    return false;
  }
  // Valid JSON that is not an object is accepted and leaves the description as it came in, with no
  // parameters read.
  if (json_object_get_type(json) == json_type_object) {
    info->hasName = FxJsonText(json, "name", &info->nameText);
    FxJsonText(json, "displayname", &info->displayName);
    std::string type;
    FxJsonText(json, "type", &type);
    // Without a name there is nothing to look the shader or script up by.
    info->type = !info->hasName ? 0 : type == "filter" ? 1 : type == "effect" ? 2 : 0;
    info->target = info->type == 2 ? info->nameText : info->nameText + "_shader";
    json_object* parameters = FxJsonMember(json, "parameters");
    if (parameters && json_object_get_type(parameters) == json_type_array) {
      const size_t n = json_object_array_length(parameters);
      for (size_t i = 0; i < n; ++i) {
        EffectParameterInfo p;
        // A malformed entry is reported and left out while the rest are kept, so the indices of
        // later parameters close up. FilterHost builds its handle lists from this same vector and
        // stays in step.
        if (FxParseParameter(json_object_array_get_idx(parameters, i), &p)) {
          info->parameters.push_back(std::move(p));
        } else {
          g_pDebugConsole->Output("Malformed parameter in filter/effect %s\n", info->nameText.c_str());
        }
      }
    }
  }
  json_object_put(json);
  info->Publish();
  return true;
}

struct EffectsManager::Map {
  RobinHoodMap<EffectInfoKeyTraits> byName{8};
  // Every description ever added, never freed; each record (and so the key
  // text the map points at) stays where it was made.
  std::vector<std::unique_ptr<FxStoredInfo>> records;
};

EffectsManager::Map& EffectsManager::Descriptions() const {
  static Map map;
  return map;
}

const EffectInfo* EffectsManager::FindEffectInfo(const char* name) const {
  return name ? Descriptions().byName.Find(name) : nullptr;
}

void EffectsManager::AddEffectInfo(const char* name, std::unique_ptr<EffectInfo> info) {
  if (!name || !info) return;
  Map& map = Descriptions();
  // The record is made first, so the new key is a copy that does not depend on the caller's text.
  // Removing before inserting replaces the key pointer along with the value, and the newest
  // description for a name wins.
  map.records.push_back(std::make_unique<FxStoredInfo>(FxStoredInfo{name, std::move(info)}));
  FxStoredInfo& stored = *map.records.back();
  // The old key (when the name was known) belongs to a record that stays.
  map.byName.Remove(name);
  map.byName.Insert(stored.key.c_str(), stored.info.get());
}

// Only the lookup is emptied. The records stay, so effect instances that still point at an old
// description through m_info keep reading valid memory.
void EffectsManager::ResetDescriptions() { Descriptions().byName.Clear(); }

const EffectInfo* EffectsManager::GetEffectInfo(const char* name) {
  if (!name) return nullptr;
  // The first lookup settles the description, even when it is just the default. An info variable
  // set later for the same name has no effect until the descriptions are reset.
  if (const EffectInfo* known = FindEffectInfo(name)) return known;
  std::string text;
  if (FxGlobalInfoText(name, &text)) {
    g_pDebugConsole->Output("Info string found for filter/effect \"%s\":\n%s\n", name, text.c_str());
    auto info = std::make_unique<EffectInfo>();
    std::string error;
    if (!EffectInfo_Parse(info.get(), text.c_str(), &error)) Runtime_Error("%s", error.c_str());
    AddEffectInfo(name, std::move(info));
  } else {
    AddEffectInfo(name, FxDefaultInfo(name));
  }
  return FindEffectInfo(name);
}

bool Effects_ParseFEDS(const GameImage& image, const GameChunk& chunk, std::vector<EffectDescriptionRead>* out,
                       GameFileError* error) {
  out->clear();
  ChunkReader r(image, chunk, error);
  uint32_t count = 0;
  if (!r.Count(4, &count, 4, "effect count")) return false;
  out->reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // The offset of entry i is read at 8 + 4 * i, so entry 2 is read at 16. The entry itself holds
    // the name offset and, 4 bytes on, the info offset. Both sums are made in 64 bits so that a
    // large value from the file cannot wrap round to a small one.
    const uint64_t at = 8 + uint64_t{4} * i;
    uint32_t entry = 0, nameAt = 0, infoAt = 0;
    const char* name = nullptr;
    const char* text = nullptr;
    if (!r.U32(at, &entry, "effect entry offset") || !r.FileU32(entry, &nameAt, "effect name offset") ||
        !r.FileU32(uint64_t{entry} + 4, &infoAt, "effect info offset") ||
        !r.Text(at, nameAt, &name, "effect name", false) || !r.Text(at, infoAt, &text, "effect info", false)) {
      out->clear();
      return false;
    }
    auto info = std::make_unique<EffectInfo>();
    std::string reason;
    if (!EffectInfo_Parse(info.get(), text, &reason)) {
      // One bad entry empties the whole result, so a caller sees either all descriptions or none.
      out->clear();
      return r.FailAtFile(infoAt, "the info of effect %u (\"%s\") is not JSON", i, name);
    }
    out->push_back(EffectDescriptionRead{name, std::move(info)});
  }
  return true;
}

bool Effects_ReadFEDS(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  std::vector<EffectDescriptionRead> read;
  // The manager is touched only after the whole chunk has been read, so a failed load adds no
  // descriptions. When a name occurs twice, the later entry replaces the earlier.
  if (!Effects_ParseFEDS(image, chunk, &read, error)) return false;
  for (EffectDescriptionRead& d : read) g_EffectsManager.AddEffectInfo(d.name.c_str(), std::move(d.info));
  return true;
}

// ===========================================================================
// Struct members

void Struct_CallMethodIfPresent(TGObjectBase* object, const char* name, int32_t argc, RValue* args) {
  bool found = false;
  RValue* member = Struct_GetMemberIfPresent(object, name, &found);
  // A missing member, or one that is not a function of the script reference kind, is passed over
  // silently, which lets effects define just the methods they need. Whatever the method returns is
  // discarded.
  if (!member || RValue_GetKind(member) != VALUE_OBJECT) return;
  const TGObjectBase* function = RValue_GetObject(member);
  if (!function || function->m_kind != OBJECT_KIND_SCRIPTREF) return;
  // The method is copied: the call may replace or release the member.
  FxScopedValue method, result;
  RValue_Assign(&method.value, member);
  Method_CallValueSelf(object, &result.value, &method.value, argc, args);
}

RValue* Struct_GetMemberIfPresent(TGObjectBase* object, const char* name, bool* found) {
  // HasVar is asked first so that the lookup runs only for a name the object has. A member that is
  // present but unset is reported as absent. The returned slot belongs to the object, so it should
  // not be held across a call that may change its members.
  RValue* slot = object && name && object->HasVar(name) ? object->FindVarByName(name) : nullptr;
  if (slot && RValue_GetKind(slot) == VALUE_UNSET) slot = nullptr;
  if (found) *found = slot != nullptr;
  return slot;
}

// ===========================================================================
// Effect instances

namespace graphics_effects {
namespace {
int32_t s_nextUniqueId = 0;
}  // namespace
}  // namespace graphics_effects

EffectInstance::EffectInstance(TGObjectBase* host, const EffectInfo* info) : TGObjectBase(0, VALUE_UNSET) {
  RegisterWithCollector(OBJECT_KIND_EFFECT_INSTANCE);
  m_pClassName = "EffectInstance";
  m_host = host;
  // The instance was registered with the collector just above, so the reference to its host is
  // announced through the write barrier like any other stored reference.
  if (host) GC_WriteBarrier(this, host);
  m_info = info;
  m_uniqueId = s_nextUniqueId;
  // Ids start over at 0 after the largest int32, which avoids signed overflow; they are therefore
  // unique only until that wrap.
  s_nextUniqueId = s_nextUniqueId == std::numeric_limits<int32_t>::max() ? 0 : s_nextUniqueId + 1;
}

EffectInstance::~EffectInstance() {
  // Freed outside the collector: the table slot goes too.
  if (m_slot >= 0) {
    if (m_flags & OBJFLAG_QUEUED) GC_UnqueueObject(this);
    if (m_flags & OBJFLAG_REMEMBERED) GC_ForgetObject(this);
    GCObjectTable_FreeSlot(m_slot);
    m_slot = -1;
  }
}

bool EffectInstance::Mark(uint32_t* bitmap, int32_t bitCount) {
  // The base's answer decides whether to go on to the host. Marking the host here is what keeps it
  // alive, since m_host is a plain pointer and not one of the object's properties.
  if (!TGObjectBase::Mark(bitmap, bitCount)) return false;
  if (m_host) GC_MarkObject(m_host, false, this, false);
  return true;
}

void EffectInstance::ClearWeakRefs() {
  m_host = nullptr;
  TGObjectBase::ClearWeakRefs();
}

void EffectInstance::FreeNow() {
  ClearWeakRefs();
  FreeProps(nullptr);
  delete this;
}

void EffectInstance::FreeDeferred(GCDeferredList* list) {
  // The host may be going away in the same collection, so the pointer is dropped and not followed.
  // The properties go to the collector's list, and nothing may use the object after the delete.
  m_host = nullptr;
  FreeProps(list);
  delete this;
}

void EffectInstance::ApplyDefaults(EffectInstance* instance) {
  if (!instance || !instance->m_host || !instance->m_info) return;
  for (const EffectParameterInfo& p : instance->m_info->parameters) {
    // A parameter without a name or a default gets no member. LayerEnd then finds no value for it
    // and leaves the uniform alone.
    if (!p.hasName || !p.defaults.present) continue;
    const EffectParameterValues& d = p.defaults;
    FxSetValues(instance->m_host, p.name.c_str(), p.type, static_cast<int32_t>(d.numbers.size()),
              [&](int32_t i, double* number, const char** text) {
                *number = d.numbers[static_cast<size_t>(i)];
                // Only samplers carry texts, so for other kinds the list is empty and the pointer
                // stays null.
                if (static_cast<size_t>(i) < d.texts.size()) *text = d.texts[static_cast<size_t>(i)].c_str();
              });
  }
}

void EffectInstance::SetParameterFromData(EffectInstance* instance, const char* name, int32_t type, int32_t count,
                                          const void* values) {
  if (!instance || !instance->m_host || !name || !values || count < 1) return;
  // The values pointer is read as an array whose element type follows from type: floats, 32-bit
  // integers, one byte per bool, or C strings for samplers. It must hold at least count elements
  // of that layout. The name is not checked against the description here, as SetParameter does.
  FxSetValues(instance->m_host, name, type, count, [&](int32_t i, double* number, const char** text) {
    switch (type) {
      case kEffectParam_Float: *number = static_cast<const float*>(values)[i]; break;
      case kEffectParam_Int: *number = static_cast<const int32_t*>(values)[i]; break;
      case kEffectParam_Bool: *number = static_cast<const uint8_t*>(values)[i] != 0 ? 1 : 0; break;
      case kEffectParam_Sampler: *text = static_cast<const char* const*>(values)[i]; break;
      default: break;
    }
  });
}

RValue* EffectInstance::GetParameter(EffectInstance* instance, const char* name) {
  if (!instance || !FxDeclares(instance->m_info, name)) return nullptr;
  return GetHostMember(instance, name);
}

RValue* EffectInstance::GetHostMember(EffectInstance* instance, const char* name) {
  bool found = false;
  return instance ? Struct_GetMemberIfPresent(instance->m_host, name, &found) : nullptr;
}

bool EffectInstance::SetParameter(EffectInstance* instance, const char* name, const RValue* value) {
  if (!instance || !instance->m_host || !value || !FxDeclares(instance->m_info, name)) return false;
  FxSetMember(instance->m_host, name, value);
  return true;
}

float Effects_TimeModulate(float value, float modulation, double seconds) {
  // The negated tests also catch NaN, and a zero value would make the period infinite; in these
  // cases the value passes through unchanged.
  if (!(modulation > 0.0f) || !(std::fabs(value) > 0.0f)) return value;
  const double period = static_cast<double>(modulation) / std::fabs(static_cast<double>(value));
  if (!(period > 0.0) || !std::isfinite(period)) return value;
  // The value acts as a speed and the result is how far the current cycle has run, with the
  // value's sign. With value 2, modulation 10 and 7 seconds, the period is 5, the remainder 2 and
  // the result 0.4; a value of -2 gives -0.4. Working in double keeps the fraction fine after a
  // long running time.
  double phase = std::fmod(seconds, period) / period;
  if (phase < 0.0) phase += 1.0;
  return static_cast<float>(value < 0.0f ? -phase : phase);
}

// ===========================================================================
// Filter hosts

FilterHost::FilterHost(CShader* shader, const EffectInfo* info) : TGObjectBase(0, VALUE_UNSET) {
  RegisterWithCollector(OBJECT_KIND_FILTER_HOST);
  BindNativeClass(s_filterHostClass.Live(), "FilterHost", FilterHostClass::kPrototypeName, nullptr, 0);
  s_filterHostClass.Remember();
  for (const FxHostMember& m : kFxHostMembers) {
    if (TGObjectBase* function = JS_CreateBuiltinFunction(m.function, m.argc, false)) {
      SetPropObject(m.name, function, 0);
    }
  }
  m_shader = shader;
  m_info = info;
  if (!shader) return;
  // Handles are looked up once here, so drawing needs no name lookups for the shader.
  for (int i = 0; i < 6; ++i) m_uniforms[i] = Shader_GetUniformIndex(shader, kFilterUniformNames[i]);
  if (!info) return;
  for (const EffectParameterInfo& p : info->parameters) {
    const char* name = p.hasName ? p.name.c_str() : "";
    // A sampler parameter also offers its texture's size to the shader under derived names: for
    // "noise" these are "noiseDimensions" and "noiseTexelSize". Other kinds push -1 into those
    // lists so that all three stay parallel to the parameters, which LayerEnd relies on when it
    // indexes them together.
    if (p.type == kEffectParam_Sampler) {
      m_paramUniforms.push_back(Shader_GetSamplerIndex(shader, name));
      m_dimensionUniforms.push_back(Shader_GetUniformIndex(shader, (p.name + "Dimensions").c_str()));
      m_texelUniforms.push_back(Shader_GetUniformIndex(shader, (p.name + "TexelSize").c_str()));
    } else {
      m_paramUniforms.push_back(Shader_GetUniformIndex(shader, name));
      m_dimensionUniforms.push_back(-1);
      m_texelUniforms.push_back(-1);
    }
  }
}

FilterHost::~FilterHost() {
  if (m_slot >= 0) {
    if (m_flags & OBJFLAG_QUEUED) GC_UnqueueObject(this);
    if (m_flags & OBJFLAG_REMEMBERED) GC_ForgetObject(this);
    GCObjectTable_FreeSlot(m_slot);
    m_slot = -1;
  }
}

void FilterHost::FreeNow() {
  ClearWeakRefs();
  FreeProps(nullptr);
  delete this;
}

void FilterHost::FreeDeferred(GCDeferredList* list) {
  FreeProps(list);
  delete this;
}

void FilterHost::Step() {
  const int64_t now = Clock_GetMicroseconds();
  // The first step sets the clock's zero, so the filter's time begins when it is first stepped and
  // not when it is made. Later steps measure from there, so time spent hidden or disabled still
  // counts once stepping resumes.
  if (m_startTime < 0) {
    m_startTime = now;
  } else {
    m_elapsed = now - m_startTime;
  }
}

void FilterHost::RoomEnd() {
  // The surface is freed outright and not handed back to the pool. The manager's next step finds
  // that the pool entry's surface no longer exists and drops the entry.
  if (m_tempSurface != -1) Surface_Free(m_tempSurface, false);
  m_tempSurface = -1;
}

void FilterHost::LayerBegin() {
  if (!FxInDrawEvent()) return;
  // A begin whose end never came (the layer was destroyed while it drew):
  // its redirection is undone first, so the target stack stays balanced.
  if (m_tempSurface != -1) {
    // The state pushed by the earlier begin is popped only while its surface is still the target.
    // If something else has already reset the target, just the pool entry is given back.
    if (Surface_GetTarget() == m_tempSurface) {
      g_RenderStateManager.PopState(true);
      Surface_ResetTarget();
    }
    g_EffectsManager.ReleaseTempSurface(m_tempSurface);
    m_tempSurface = -1;
  }
  bool found = false;
  if (!FxFlagIsSet(Struct_GetMemberIfPresent(this, kFxSingleLayerKey, &found))) return;
  const int32_t target = Surface_GetTarget();
  const int32_t w = target != -1 ? Surface_GetWidth(target) : g_BackBufferSize.width;
  const int32_t h = target != -1 ? Surface_GetHeight(target) : g_BackBufferSize.height;
  if (w < 1 || h < 1) return;
  const int32_t surface = g_EffectsManager.AcquireTempSurface(w, h);
  if (surface < 0) return;

  // The matrices are saved before the target changes, because setting a target installs a view of
  // its own. The projection is flipped to the form a camera stores, which lets
  // FxApplyDefaultCamera reinstate the same picture inside the new surface and again in LayerEnd.
  GR_D3D_GetMatrix(eMatrix_World, m_savedWorld);
  GR_D3D_GetMatrix(eMatrix_View, m_savedView);
  GR_D3D_GetMatrix(eMatrix_Projection, m_savedProjection);
  FxFlipY(m_savedProjection);

  if (!Surface_SetTarget(0, surface)) {
    g_EffectsManager.ReleaseTempSurface(surface);
    return;
  }
  // This is recorded only once the target is really set, since LayerEnd takes it as the sign that
  // there is a target to reset and a state to pop.
  m_tempSurface = surface;
  // A pooled surface still holds its last picture, and pixels the layer does not touch must stay
  // fully transparent when it is composed over the target.
  GR_Draw_ClearAlpha(0, 0.0f);
  GR_D3D_SetMatrix(eMatrix_World, m_savedWorld);
  FxApplyDefaultCamera(m_savedView, m_savedProjection);

  // Colour blends as usual; alpha accumulates coverage (1 - destination
  // alpha of the source, all of the destination), so the surface ends up
  // holding premultiplied colour.
  RenderStateManager& rs = g_RenderStateManager;
  rs.PushState();
  // Only this one blend setup is extended. If a different blend or a separate alpha blend is
  // already active, it is left alone. With the change, drawing alpha 0.5 over a stored 0.5 gives
  // 0.5 * (1 - 0.5) + 0.5 = 0.75.
  if (rs.GetRenderState(eRS_SeparateAlphaBlendEnable) == 0 && rs.GetRenderState(eRS_SrcBlend) == 5 &&
      rs.GetRenderState(eRS_DestBlend) == 6) {
    rs.SetRenderState(eRS_SeparateAlphaBlendEnable, 1);
    rs.SetRenderState(eRS_SrcBlendAlpha, 8);
    rs.SetRenderState(eRS_DestBlendAlpha, 2);
  }
}

void FilterHost::LayerEnd() {
  // Without a surface as the target there is no picture that could be read back as a texture, so a
  // filter over everything below does nothing when the room is drawn straight into the back
  // buffer.
  if (!FxInDrawEvent() || Surface_GetTarget() == -1 || !m_shader) return;
  RenderStateManager& rs = g_RenderStateManager;
  const bool single = m_tempSurface != -1;
  int32_t source = Surface_GetTarget();
  int32_t copy = -1;
  if (single) {
    source = m_tempSurface;
    // This undoes LayerBegin in reverse order: states first, then the target, then the matrices
    // the layer was drawn with. After it the target is again the one that was current before the
    // layer.
    rs.PopState(true);
    Surface_ResetTarget();
    GR_D3D_SetMatrix(eMatrix_World, m_savedWorld);
    FxApplyDefaultCamera(m_savedView, m_savedProjection);
  }
  const int32_t w = Surface_GetWidth(source), h = Surface_GetHeight(source);
  // A surface cannot be read while it is being drawn to, so the unredirected path needs a second
  // surface of equal size to filter into.
  if (!single) copy = g_EffectsManager.AcquireTempSurface(w, h);
  if (w < 1 || h < 1 || (!single && copy < 0)) {
    if (single) g_EffectsManager.ReleaseTempSurface(source);
    m_tempSurface = -1;
    return;
  }

  CShader* const shader = g_PendingShader;
  rs.PushState();
  float world[16], view[16], projection[16];
  GR_D3D_GetMatrix(eMatrix_World, world);
  GR_D3D_GetMatrix(eMatrix_View, view);
  GR_D3D_GetMatrix(eMatrix_Projection, projection);
  const float depth = Graphics_GetDrawDepth();
  const CCamera* camera = g_CameraManager.GetActiveCamera();
  // The camera's position is taken before the next target change, which may make another camera
  // active; the shader needs the offset of the view the layer was drawn in.
  const float camX = camera ? camera->GetViewX() : 0.0f, camY = camera ? camera->GetViewY() : 0.0f;

  const bool redirected = single || Surface_SetTarget(0, copy);
  // The filter's shader is made current before any uniform is set, because the handles used below
  // belong to it.
  Shader_SetPending(m_shader);
  Shader_ApplyPending();
  rs.SetRenderState(eRS_ZEnable, 0);
  rs.SetRenderState(eRS_ZWriteEnable, 0);
  // Blending is off and all four channels are written, so a full-target draw replaces each pixel,
  // alpha included. The single-layer path turns blending back on before it draws.
  rs.SetRenderState(eRS_AlphaBlendEnable, 0);
  rs.SetRenderState(eRS_ColourWriteEnable, 15);
  rs.SetRenderState(eRS_CullMode, 0);
  float identity[16];
  FxIdentity(identity);
  GR_D3D_SetMatrices(identity, identity, identity);

  const double t = static_cast<double>(m_elapsed) / 1000000.0;
  FxSetUniform(m_uniforms[kU_VTime], {t});
  FxSetUniform(m_uniforms[kU_PTime], {t});
  FxSetUniform(m_uniforms[kU_Dimensions], {double(w), double(h)});
  FxSetUniform(m_uniforms[kU_TexelSize], {w < 1 ? 0.0 : 1.0 / w, h < 1 ? 0.0 : 1.0 / h});
  FxSetUniform(m_uniforms[kU_CamOffset], {camX, camY});
  FxSetUniform(m_uniforms[kU_PreMultiply], {single ? 1.0 : 0.0});

  // Parameters, as the host holds them.
  const size_t count = m_info ? std::min(m_info->parameters.size(), m_paramUniforms.size()) : 0;
  for (size_t i = 0; i < count; ++i) {
    const EffectParameterInfo& p = m_info->parameters[i];
    bool found = false;
    const RValue* value = p.hasName ? Struct_GetMemberIfPresent(this, p.name.c_str(), &found) : nullptr;
    const int32_t handle = m_paramUniforms[i];
    // A member that a script removed, or a parameter the shader does not use, is skipped and the
    // uniform is not written.
    if (!value || handle < 0) continue;
    if (p.type == kEffectParam_Sampler) {
      const CSprite* sprite = Sprite_Get(FxSpriteOfValue(value));
      D3DTexture* texture = nullptr;
      if (!sprite || sprite->m_type != SPRITE_TYPE_BITMAP ||
          !GR_Texture_ResolveScriptValue(sprite->GetFrameTexture(0), &texture, nullptr) || !texture) {
        continue;
      }
      // Vertices already queued must be drawn with the texture they were queued for, so they go
      // out before the stage changes.
      VertexBuilder_Flush();
      GR_Texture_SetStage(handle, texture);
      const double sw = sprite->m_width, sh = sprite->m_height;
      FxSetUniform(m_dimensionUniforms[i], {sw, sh});
      FxSetUniform(m_texelUniforms[i], {sw < 1 ? 0.0 : 1.0 / sw, sh < 1 ? 0.0 : 1.0 / sh});
      rs.SetSamplerState(handle, eSS_AddressU, p.repeat ? 0 : 1);
      rs.SetSamplerState(handle, eSS_AddressV, p.repeat ? 0 : 1);
      rs.SetSamplerState(handle, eSS_MagFilter, p.filter ? 1 : 0);
      rs.SetSamplerState(handle, eSS_MinFilter, p.filter ? 1 : 0);
      continue;
    }
    if (RValue_GetKind(value) == VALUE_ARRAY) {
      RefArray* array = value->pRefArray;
      const int32_t length = array ? array->Length() : 0;
      if (length <= 0) continue;
      // The length comes from the host's array and not from the description, so a script that
      // assigned a longer or shorter array changes how many elements are sent. Each float is
      // time-modulated on its own.
      if (p.type == kEffectParam_Float) {
        std::vector<float> floats(static_cast<size_t>(length));
        for (int32_t k = 0; k < length; ++k) {
          floats[size_t(k)] = Effects_TimeModulate(float(RValue_ToReal(array->ElementAt(k))), p.timeModulation, t);
        }
        Shader_SetUniformFArray(handle, length, floats.data());
      } else if (p.type == kEffectParam_Int || p.type == kEffectParam_Bool) {
        std::vector<int32_t> ints(static_cast<size_t>(length));
        for (int32_t k = 0; k < length; ++k) ints[size_t(k)] = RValue_ToInt32(array->ElementAt(k));
        Shader_SetUniformIArray(handle, length, ints.data());
      }
      continue;
    }
    if (p.type == kEffectParam_Float) {
      const double v = Effects_TimeModulate(float(RValue_ToReal(value)), p.timeModulation, t);
      Shader_SetUniformF(handle, 1, &v);
    } else if (p.type == kEffectParam_Int || p.type == kEffectParam_Bool) {
      const double v = RValue_ToInt32(value);
      Shader_SetUniformI(handle, 1, &v);
    }
  }

  if (single) {
    // The layer's surface holds premultiplied colour.
    rs.SetRenderState(eRS_AlphaBlendEnable, 1);
    rs.SetRenderState(eRS_SeparateAlphaBlendEnable, 0);
    rs.SetRenderState(eRS_SrcBlend, 2);
    rs.SetRenderState(eRS_DestBlend, 6);
    rs.SetRenderState(eRS_SrcBlendAlpha, 2);
    rs.SetRenderState(eRS_DestBlendAlpha, 6);
    Graphics_SetDrawDepth(0.0f);
    FxDrawWholeTarget(source, w, h);
    g_EffectsManager.ReleaseTempSurface(source);
    m_tempSurface = -1;
  } else if (redirected) {
    // Everything on the target so far, through the filter into the copy,
    // then the copy back over it.
    Graphics_SetDrawDepth(0.0f);
    FxDrawWholeTarget(source, w, h);
    Surface_ResetTarget();
    GR_D3D_SetMatrices(identity, identity, identity);
    // The filter has already been applied on the way into the copy. Clearing the shader here makes
    // the way back a plain overwrite; otherwise the filter would run twice.
    Shader_SetPending(nullptr);
    FxDrawWholeTarget(copy, w, h);
    g_EffectsManager.ReleaseTempSurface(copy);
  } else {
    g_EffectsManager.ReleaseTempSurface(copy);
  }

  // Everything that was saved before the filter is put back here, so the layers drawn next see the
  // same states, shader, depth and matrices. The unclamped setter returns the depth exactly, even
  // if it lay outside the range the ordinary setter allows.
  rs.PopState(true);
  Shader_SetPending(shader);
  Graphics_SetDrawDepthUnclamped(depth);
  GR_D3D_SetMatrices(world, view, projection);
}

// ===========================================================================
// The manager

void EffectsManager::Init() {
  if (m_root) {
    CInstance* old = m_root;
    m_root = nullptr;
    // Leaving the root hands the old instance to the collector, which frees it if it is running;
    // otherwise it is deleted here.
    GC_RemoveFromRoot(old);
    if (!g_GCActive) delete old;
  }
  m_root = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
  GC_AddToRoot(m_root);
  for (int32_t i = 0; i < Room_Count(); ++i) {
    CRoom* room = Room_Get(i);
    if (!room) continue;
    for (CLayer* layer = room->m_Layers.first; layer; layer = layer->next) {
      if (!layer->effectInfo) {
        // A layer without effect settings can still ask for one by its name: "filter_blur" looks
        // up the description "_filter_blur". Layers with other names are skipped.
        if (!FxStartsWith(layer->name, "effect_") && !FxStartsWith(layer->name, "filter_")) continue;
        GetEffectInfo(("_" + std::string(layer->name)).c_str());
      }
      CreateLayerEffect(room, layer);
    }
  }
  m_initialised = true;
}

EffectInstance* EffectsManager::CreateEffectInstance(const char* name) {
  const EffectInfo* info = GetEffectInfo(name);
  if (!info) return nullptr;
  TGObjectBase* host = nullptr;
  if (info->type == 2) {
    const int32_t script = Script_FindId(info->target.c_str());
    int32_t newObject = -1;
    // The effect's script is run as a constructor through the engine's own function, so both must
    // be found, and the index must lie below the range where scripts begin. Otherwise no instance
    // is made.
    if (script == -1 || !Function_Find("@@NewCSLObject@@", &newObject) || newObject < 0 ||
        newObject >= kFunctionId_ScriptBase) {
      return nullptr;
    }
    if (!m_root) {
      m_root = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
      GC_AddToRoot(m_root);
    }
    RValue constructor;
    FxInitInt32(&constructor, script);
    RValue* argv[1] = {&constructor};
    FxScopedValue made;
    Function_CallByIndex(m_root, m_root, &made.value, 1, newObject, argv);
    host = RValue_GetKind(&made.value) == VALUE_OBJECT ? RValue_GetObject(&made.value) : nullptr;
    if (!host) return nullptr;
    if (TGObjectBase* dispose = JS_CreateBuiltinFunction(FxStructDispose, 0, false)) {
      GC_PushContainer(host);
      host->SetPropObject("@@Dispose@@", dispose, 0);
      GC_PopContainers(1);
    }
  } else if (info->type == 1) {
    const int index = Shader_Find(info->target.c_str());
    CShader* shader = index == -1 ? nullptr : Shader_Get(index);
    if (!shader) return nullptr;
    // A shader that cannot be used would raise its error at every draw of
    // the layer; the layer draws unfiltered instead, and says so once.
    if (const char* error = shader->ErrorText()) {
      g_pDebugConsole->Output("Filter \"%s\" not made: its shader \"%s\" cannot be used: %s\n", name,
                              info->target.c_str(), error);
      return nullptr;
    }
    host = new FilterHost(shader, info);
  } else {
    return nullptr;
  }
  auto* instance = new EffectInstance(host, info);
  EffectInstance::ApplyDefaults(instance);
  // Every host starts with the single-layer member present and off, written after the defaults so
  // that a parameter cannot decide it. CreateLayerEffect sets it again from the layer's settings.
  RValue off;
  FxInitInt32(&off, 0);
  FxSetMember(host, kFxSingleLayerKey, &off);
  return instance;
}

void EffectsManager::CreateLayerEffect(CRoom* room, CLayer* layer) {
  if (!room || !layer) return;
  const LayerEffectInfo* settings = layer->effectInfo;
  EffectInstance* instance = nullptr;
  if (settings) {
    instance = CreateEffectInstance(settings->typeName);
    if (!instance) return;
    // The layer's own values are written after the description's defaults and replace them, so a
    // parameter the layer does not list keeps its default.
    for (int32_t i = 0; i < settings->paramCount; ++i) {
      const LayerEffectParam& p = settings->params[i];
      EffectInstance::SetParameterFromData(instance, p.name, p.type, p.count, p.values);
    }
    RValue flag;
    FxInitInt32(&flag, settings->singleLayerOnly ? 1 : 0);
    FxSetMember(instance->m_host, kFxSingleLayerKey, &flag);
  } else {
    if (!FxStartsWith(layer->name, "effect_") && !FxStartsWith(layer->name, "filter_")) return;
    // A name-based effect is made only while the layer has none, so one that has already been set
    // is kept. Effects from settings are not held back in this way.
    if (RValue_GetKind(&layer->effect) != VALUE_UNDEFINED) return;
    instance = CreateEffectInstance(("_" + std::string(layer->name)).c_str());
    if (!instance) return;
  }
  FxScopedValue value;
  RValue_InitObject(&value.value, instance);
  Layer_SetFX(layer, value.value);
  // The id list filled here is what Step and CallLayerMethod walk, so a layer missing from it
  // would not have its effect stepped.
  room->AddEffectLayer(layer->id);
}

void EffectsManager::Step(CRoom* room) {
  if (!room) room = g_CurrentRoom;
  if (!room) return;
  // The list is copied: a step may change the room's layers.
  const std::vector<int32_t> ids = room->m_EffectLayerIDs;
  for (int32_t id : ids) {
    CLayer* layer = Layer_FindByID(room, id);
    if (!layer) continue;
    // A requested switch takes hold at the step, before the enabled test, and is applied to hidden
    // layers as well.
    layer->effectEnabled = layer->effectToBeEnabled;
    if (!layer->visible || !layer->effectEnabled || !FX_IsEffectInstance(layer->effect)) continue;
    auto* instance = static_cast<EffectInstance*>(RValue_GetObject(&layer->effect));
    // One instance may sit on several layers. The frame stamp makes its host step once per frame,
    // however many of them are visible.
    if (instance->m_lastSteppedFrame == m_frame) continue;
    instance->m_lastSteppedFrame = m_frame;
    Struct_CallMethodIfPresent(instance->m_host, "step", 0, nullptr);
  }
  for (size_t i = 0; i < m_pool.size();) {
    const TempSurface& e = m_pool[i];
    // A released surface survives for one more frame number so that filters drawn each frame reuse
    // it. Released while m_frame is 11, it is kept by the steps at 11 and 12 and freed at 13.
    // Surfaces in use stay whatever their age, as long as they exist.
    const bool keep = Surface_Exists(e.surface) && (e.inUse || m_frame - e.lastReleaseFrame <= 1);
    if (keep) {
      ++i;
      continue;
    }
    if (Surface_Exists(e.surface)) Surface_Free(e.surface, false);
    // The last entry takes the removed one's place, and i is not advanced, so the moved entry is
    // tested next.
    m_pool[i] = m_pool.back();
    m_pool.pop_back();
  }
  ++m_frame;
}

void EffectsManager::CallLayerMethod(CRoom* room, const char* method, bool visibleOnly) {
  if (!room) room = g_CurrentRoom;
  if (!room || !method) return;
  const std::vector<int32_t> ids = room->m_EffectLayerIDs;
  for (int32_t id : ids) {
    // The layer is looked up again for each id because an earlier method may have destroyed it.
    // The ids come from a copy of the list for the same reason.
    CLayer* layer = Layer_FindByID(room, id);
    if (!layer || (visibleOnly && !layer->visible)) continue;
    TGObjectBase* host = FX_GetHost(layer->effect);
    if (host) Struct_CallMethodIfPresent(host, method, 0, nullptr);
  }
}

void EffectsManager::Cleanup() {
  for (int32_t i = 0; i < Room_Count(); ++i) {
    CRoom* room = Room_Get(i);
    if (!room) continue;
    for (int32_t id : room->m_EffectLayerIDs) {
      CLayer* layer = Layer_FindByID(room, id);
      if (!layer) continue;
      // The layer's proxy is the container while the effect's reference is dropped and the slot
      // reset to undefined, which keeps the write tied to its owner. The id list is emptied only
      // after the loop that walks it.
      GC_PushContainer(layer->gcProxy);
      RValue_Free(&layer->effect);
      RValue_InitUndefined(&layer->effect);
      GC_PopContainers(1);
    }
    room->m_EffectLayerIDs.clear();
  }
  if (m_root) {
    CInstance* root = m_root;
    m_root = nullptr;
    GC_RemoveFromRoot(root);
    if (!g_GCActive) delete root;
  }
  for (const TempSurface& e : m_pool)
    if (Surface_Exists(e.surface)) Surface_Free(e.surface, false);
  m_pool.clear();
  m_initialised = false;
}

int32_t EffectsManager::AcquireTempSurface(int32_t width, int32_t height) {
  for (TempSurface& e : m_pool) {
    // Only an exact size match is reused, since LayerEnd maps the surface one texel to one pixel
    // over its target. The caller owns the result until it passes it to ReleaseTempSurface; a new
    // entry is born in use, and -1 means that no surface could be made.
    if (!e.inUse && e.width == width && e.height == height && Surface_Exists(e.surface)) {
      e.inUse = true;
      return e.surface;
    }
  }
  const int32_t surface = Surface_Create(width, height, -1, eSurfaceFormat_RGBA8);
  if (surface < 0) return -1;
  m_pool.push_back(TempSurface{width, height, surface, -1, true});
  return surface;
}

void EffectsManager::ReleaseTempSurface(int32_t surface) {
  bool released = false;
  for (TempSurface& e : m_pool) {
    if (e.surface != surface || !e.inUse) continue;
    e.inUse = false;
    // The stamp is the age Step measures from. Releasing a surface twice, or one that is not from
    // the pool, changes nothing and prints a warning.
    e.lastReleaseFrame = m_frame;
    released = true;
  }
  if (!released) g_pDebugConsole->Output("Warning: temporary surface %d released while not in use\n", surface);
}

// ===========================================================================
// Entries

void EffectsManager_Init() { g_EffectsManager.Init(); }
void EffectsManager_Step(CRoom* room) { g_EffectsManager.Step(room); }
void EffectsManager_Cleanup() { g_EffectsManager.Cleanup(); }

void Effects_CallLayerMethod(CRoom* room, const char* method) {
  g_EffectsManager.CallLayerMethod(room, method, false);
}

bool FX_IsEffectInstance(const RValue& value) {
  // The kind test guards the casts in the functions below, which accept any script value and
  // answer null when it is not an effect instance.
  if (RValue_GetKind(&value) != VALUE_OBJECT) return false;
  const TGObjectBase* object = RValue_GetObject(&value);
  return object && object->m_kind == OBJECT_KIND_EFFECT_INSTANCE;
}

TGObjectBase* FX_GetHost(const RValue& value) {
  return FX_IsEffectInstance(value) ? static_cast<EffectInstance*>(RValue_GetObject(&value))->m_host : nullptr;
}

const EffectInfo* FX_GetInfo(const RValue& value) {
  return FX_IsEffectInstance(value) ? static_cast<EffectInstance*>(RValue_GetObject(&value))->m_info : nullptr;
}

bool EffectsManager_CreateEffectInstance(const char* name, RValue* out) {
  if (!name || !out) return false;
  // On failure *out is left as it was, so the caller must give it a valid value beforehand if it
  // is going to read or free it either way.
  EffectInstance* instance = g_EffectsManager.CreateEffectInstance(name);
  if (!instance) return false;
  RValue_InitObject(out, instance);
  return true;
}
