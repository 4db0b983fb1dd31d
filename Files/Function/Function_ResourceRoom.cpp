// The room built-ins of the resource family (room_*): room definitions of the
// room table made, copied and assigned, their settings, views and cameras
// changed, placed instances added and dropped, and a whole definition
// described as a tree of structs and arrays (room_get_info).
//
// A room argument is a room reference checked against the room table:
// strictly (type errors and out-of-range reports) except room_exists
// (lenient: no reports) and room_get_name (type errors only). An empty slot
// makes a built-in do nothing or answer its preset result.
//
// Sections:
//   Arguments            the room argument and small result helpers
//   Table                room_add, room_duplicate, room_assign, exists, name
//   Settings             size, persistence, colour, views, viewports, cameras
//   Placed instances     room_instance_add, room_instance_clear
//   Description          room_get_info and its views, layers, elements, tiles
//   Registration
#include <cstdint>
#include <vector>

#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Method.h"
#include "Function/Function_Resource.h"
#include "Object/Object_Class.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Room/Room_Tiles.h"
#include "Variable/Variable_Accessors.h"

// Named, not anonymous: the engine's sources are compiled in unity batches.
namespace resource_room {
namespace {

// ===========================================================================
// Arguments

constexpr int32_t kScriptIndexBase = 100000;

// How much a bad room argument reports. Strict is the default, RangeFree lets an out-of-range
// index through to the caller, and Lenient never enters the checked reader at all.
enum class RoomRead { Strict, RangeFree, Lenient };

// Turns one argument into a room index. The two quieter modes can return an index that names no
// room, so their callers pass it to Room_Exists or Room_GetName, not straight into the table.
int32_t RoomIndexArg(const RValue* args, int32_t i, RoomRead how = RoomRead::Strict) {
  if (how == RoomRead::Lenient) {
    // No reports at all: a room reference gives its index, a number its
    // value, anything else (a string, another reference) -1.
    switch (RValue_GetKind(&args[i])) {
      // The reference's type counts as well as its index: a reference to some other resource with
      // index 3 gives -1 and is not taken for room 3.
      case VALUE_REF:
        return RValue_RefType(&args[i]) == varaccess::kRefRoom ? RValue_RefIndex(&args[i]) : -1;
      case VALUE_REAL:
      case VALUE_INT32:
      case VALUE_INT64:
      case VALUE_BOOL:
        return Arg_GetInt32(args, i);
      default:
        return -1;
    }
  }
  // The upper bound is read from the table at each call, so rooms added while the game runs are
  // accepted as soon as the count covers them.
  return Arg_GetRefInRange(args, i, varaccess::kRefRoom, Room_Count(), nullptr, how != RoomRead::Strict,
                           how == RoomRead::Lenient);
}

// The strict read followed by the table lookup. The pointer is borrowed from the room table and is
// null for an empty slot, so each caller tests it before touching a field.
CRoom* RoomArg(const RValue* args, int32_t i) { return Room_Get(RoomIndexArg(args, i)); }

// The view record of a view number 0 .. 7, else null.
RoomView* ViewOf(CRoom* room, int32_t view) {
  // The room test is folded in and comes first, so the view built-ins need to test only the
  // pointer they get back. View 7 passes; view 8 or -1 gives null without any report.
  if (!room || view < 0 || view >= kRoomViews) return nullptr;
  return room->m_pViews[view];
}

// ===========================================================================
// Table

void F_RoomAdd(BUILTIN_PARAMS) { RValue_SetReal(result, Room_Add()); }

// Answers whatever index Room_Duplicate gives, unchanged, so a failure value from there reaches
// the script as it is.
void F_RoomDuplicate(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Room_Duplicate(RoomIndexArg(args, 0)));
}

// The target is read before the source, so when both arguments are bad the target is the first to
// be looked at. Failure of the copy itself is raised as a script error, since there is no result
// to show it.
void F_RoomAssign(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t target = RoomIndexArg(args, 0);
  const int32_t source = RoomIndexArg(args, 1);
  if (!Room_Assign(target, source)) Runtime_Error("Error assigning a room.");
}

// Reads leniently because the question must be answerable for any value: a string becomes index -1
// and the answer is 0 rather than an error. The answer is a real 1 or 0, not a bool.
void F_RoomExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Room_Exists(RoomIndexArg(args, 0, RoomRead::Lenient)) ? 1 : 0);
}

// Only the type is enforced here. An index beyond the table is passed on, which leaves it to
// Room_GetName to choose the text for a room that does not exist.
void F_RoomGetName(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetString(result, Room_GetName(RoomIndexArg(args, 0, RoomRead::RangeFree)));
}

// ===========================================================================
// Settings

void F_RoomSetWidth(BUILTIN_PARAMS) {
  // The setters share one order: read every argument, then test the room. A wrongly typed later
  // argument is therefore looked at even when the slot is empty. The size is stored as given, with
  // no lower limit.
  BUILTIN_ARGS(2);
  CRoom* room = RoomArg(args, 0);
  const int32_t size = Arg_GetInt32(args, 1);
  if (room) room->m_width = size;
}

// Same order and same rule as the width setter; the two sizes are independent, and setting one
// leaves the other alone.
void F_RoomSetHeight(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  CRoom* room = RoomArg(args, 0);
  const int32_t size = Arg_GetInt32(args, 1);
  if (room) room->m_height = size;
}

// Changes only the flag in the room definition; no instance entry, view or layer is touched here.
void F_RoomSetPersistent(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  CRoom* room = RoomArg(args, 0);
  const bool on = Arg_GetBool(args, 1);
  if (room) room->m_persistent = on;
}

// room_set_background_colour and room_set_background_color.
void F_RoomSetBackgroundColour(BUILTIN_PARAMS) {
  // The colour arrives signed and is stored unsigned with the same 32 bits: -1 is kept as
  // 0xFFFFFFFF. room_get_info casts it back, so the script sees -1 again.
  BUILTIN_ARGS(3);
  CRoom* room = RoomArg(args, 0);
  const int32_t colour = Arg_GetInt32(args, 1);
  const bool show = Arg_GetBool(args, 2);
  if (!room) return;
  room->m_colour = static_cast<uint32_t>(colour);
  room->m_showColour = show;
}

// Sets the room-wide switch only. The visible flag of each view belongs to room_set_viewport and
// keeps its value whichever way this is set.
void F_RoomSetViewEnabled(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  CRoom* room = RoomArg(args, 0);
  const bool on = Arg_GetBool(args, 1);
  if (room) room->m_enableViews = on;
}

// Writes the visible flag and the four port fields of one view. The view rectangle, borders,
// speeds, followed object and camera of the same record keep their values.
void F_RoomSetViewport(BUILTIN_PARAMS) {
  BUILTIN_ARGS(7);
  CRoom* room = RoomArg(args, 0);
  const int32_t view = Arg_GetInt32(args, 1);
  const bool visible = Arg_GetBool(args, 2);
  const int32_t x = Arg_GetInt32(args, 3);
  const int32_t y = Arg_GetInt32(args, 4);
  const int32_t w = Arg_GetInt32(args, 5);
  const int32_t h = Arg_GetInt32(args, 6);
  // Looked up only after all seven arguments are read. From here on it is all or nothing: either
  // all five fields change, or, with no such room slot or view, none does.
  RoomView* v = ViewOf(room, view);
  if (!v) return;
  v->visible = visible;
  v->xport = x;
  v->yport = y;
  v->wport = w;
  v->hport = h;
}

// Answers an array of five reals in the order visible, x, y, width, height, the same order in
// which room_set_viewport takes them.
void F_RoomGetViewport(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  CRoom* room = RoomArg(args, 0);
  const RoomView* v = ViewOf(room, Arg_GetInt32(args, 1));
  // The zeros are the answer for a missing room or view, so the script gets five elements in every
  // case. Such an answer looks the same as a hidden view with an all-zero port.
  double values[5] = {0, 0, 0, 0, 0};
  if (v) {
    values[0] = v->visible ? 1 : 0;
    values[1] = v->xport;
    values[2] = v->yport;
    values[3] = v->wport;
    values[4] = v->hport;
  }
  // The slot is released before the array is built in it, so that a value already held there is
  // not lost without being freed.
  RValue_Free(result);
  Array_CreateFromReals(result, 5, values);
}

// Stores the camera number without looking the camera up, so the order in which a script makes
// cameras and assigns them does not matter here.
void F_RoomSetCamera(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  CRoom* room = RoomArg(args, 0);
  const int32_t view = Arg_GetInt32(args, 1);
  const int32_t camera = Arg_GetInt32(args, 2);
  if (RoomView* v = ViewOf(room, view)) v->cameraID = camera;
}

void F_RoomGetCamera(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // The preset stands when the room slot is empty or the view number is outside the range. A view
  // whose own cameraID is -1 gives the same answer.
  RValue_SetReal(result, -1);
  CRoom* room = RoomArg(args, 0);
  if (const RoomView* v = ViewOf(room, Arg_GetInt32(args, 1))) RValue_SetReal(result, v->cameraID);
}

// ===========================================================================
// Placed instances

void F_RoomInstanceAdd(BUILTIN_PARAMS) {
  // The position is narrowed to float, the precision the entry is added with. The object number is
  // handed to AddInstanceEntry as read, without a check here.
  BUILTIN_ARGS(4);
  CRoom* room = RoomArg(args, 0);
  const float x = Arg_GetFloat(args, 1);
  const float y = Arg_GetFloat(args, 2);
  const int32_t object = Arg_GetInt32(args, 3);
  // With no room the id is -1, and the result is still an instance reference, one that holds -1,
  // so the result's type does not depend on success.
  const int32_t id = room ? room->AddInstanceEntry(x, y, object) : -1;
  RValue_Free(result);
  RValue_InitRef(result, varaccess::kRefInstance, id);
}

// Clears the room's whole list of placed entries; there is no way here to drop a single one by its
// id.
void F_RoomInstanceClear(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (CRoom* room = RoomArg(args, 0)) room->ClearInstanceEntries();
}

// ===========================================================================
// Description

// The function index of a method value; -1 for anything else (a plain
// script index, an effect struct, undefined).
double ScriptIndexOf(const RValue& value) {
  // The tests run from the outside in: pObj is meaningful only once the value is known to be an
  // object, and m_kind may be read only once the pointer is known not to be null.
  if (RValue_GetKind(&value) != VALUE_OBJECT || !value.pObj || value.pObj->m_kind != OBJECT_KIND_SCRIPTREF) return -1;
  return Method_GetScriptIndex(&value);
}

// 100000 + a code table index that names a code object, else -1.
double CodeIndexOf(int32_t index) { return Code_Get(index) ? kScriptIndexBase + index : -1; }

// Sets `name` of `out` to the array of `items` (each a value the array
// takes over).
void SetArray(TGObjectBase* out, const char* name, std::vector<RValue>* items) {
  // Moves a list of finished values into a new array property. Afterwards the items are freed and
  // the vector is empty, so the caller can fill the same vector again for its next list.
  RValue array;
  array.flags = 0;
  RValue_InitUndefined(&array);
  RefArray* a = RValue_InitArray(&array);
  // An empty list skips the filling but not the SetProp below, so the property exists as an empty
  // array and scripts can take its length without testing for it.
  if (!items->empty() && a && a->Resize(static_cast<int32_t>(items->size()))) {
    for (size_t i = 0; i < items->size(); ++i) RValue_Assign(a->ElementAt(static_cast<int32_t>(i)), &(*items)[i]);
  }
  // The array elements were assigned from the items, so the items' own holds have to be released
  // here, also when the array could not be resized.
  for (RValue& item : *items) RValue_Free(&item);
  items->clear();
  out->SetProp(name, &array, 0);
  RValue_Free(&array);
}

// A new plain struct in a fresh value.
TGObjectBase* NewStruct(RValue* value) {
  // Overwrites the value without freeing it, so pass only a fresh value or one already freed. The
  // returned pointer is for filling in fields; the struct itself is held by the value.
  value->flags = 0;
  RValue_InitUndefined(value);
  return RValue_InitStruct(value);
}

// The property names are what scripts read, so they are part of the interface and must stay as
// they are even if a field of RoomView is renamed.
void DescribeView(RValue* value, const RoomView& v) {
  TGObjectBase* s = NewStruct(value);
  s->SetPropBool("visible", v.visible, 0);
  s->SetPropReal("xview", v.xview, 0);
  s->SetPropReal("yview", v.yview, 0);
  s->SetPropReal("wview", v.wview, 0);
  s->SetPropReal("hview", v.hview, 0);
  s->SetPropReal("xport", v.xport, 0);
  s->SetPropReal("yport", v.yport, 0);
  s->SetPropReal("wport", v.wport, 0);
  s->SetPropReal("hport", v.hport, 0);
  s->SetPropReal("hborder", v.hborder, 0);
  s->SetPropReal("vborder", v.vborder, 0);
  s->SetPropReal("hspeed", v.hspeed, 0);
  s->SetPropReal("vspeed", v.vspeed, 0);
  s->SetPropReal("object", v.object, 0);
  s->SetPropReal("cameraID", v.cameraID, 0);
}

// Describes one placed entry. object_index is given as the object's name, not its number, while id
// stays a number.
void DescribeInstance(RValue* value, const RoomInstanceEntry& e) {
  TGObjectBase* s = NewStruct(value);
  s->SetPropReal("x", e.x, 0);
  s->SetPropReal("y", e.y, 0);
  // An object that does not exist has no name: the empty text, not the
  // "<undefined>" of the name lookup.
  s->SetPropString("object_index", Object_Exists(e.object_index) ? Object_GetName(e.object_index) : "", 0);
  s->SetPropReal("id", e.id, 0);
  // Code 12 is given as 100012 when the code table has it. An index without a code object gives
  // -1, which also covers entries that have no such code.
  s->SetPropReal("creation_code", CodeIndexOf(e.creation_code), 0);
  s->SetPropReal("pre_creation_code", CodeIndexOf(e.pre_creation_code), 0);
  s->SetPropReal("xscale", e.xscale, 0);
  s->SetPropReal("yscale", e.yscale, 0);
  s->SetPropReal("image_speed", e.image_speed, 0);
  s->SetPropReal("image_index", e.image_index, 0);
  // The cast makes the stored unsigned colour signed, as for the room's own colour: 0xFFFFFFFF is
  // described as -1, not 4294967295.
  s->SetPropReal("colour", static_cast<int32_t>(e.colour), 0);
  s->SetPropReal("angle", e.angle, 0);
}

// The tilemap's cells as int64 values, row by row: a live tilemap's own
// cells, else the definition's coded cells through the bounded decoder.
void SetTiles(TGObjectBase* out, const CLayerTilemapElement& t) {
  // The property is set on every path. It is an empty array when the map has no cells, when the
  // cell count is too large, or when the array cannot be resized.
  RValue array;
  array.flags = 0;
  RValue_InitUndefined(&array);
  RefArray* a = RValue_InitArray(&array);
  // One factor is widened before multiplying. A map of 65536 by 65536 gives 4294967296 cells,
  // which would wrap to 0 in 32 bits; here it exceeds INT32_MAX and is turned away by the next
  // test.
  const int64_t cells = t.width > 0 && t.height > 0 ? int64_t(t.width) * t.height : 0;
  if (a && cells > 0 && cells <= INT32_MAX && a->Resize(static_cast<int32_t>(cells))) {
    // Declared outside the branch that fills it because words may point into it until the copying
    // loop is done.
    std::vector<uint32_t> decoded;
    const uint32_t* words = t.tiles;
    if (!words) {
      // Zero-filled first, so a tilemap without coded data, or cells the decoder does not write,
      // read as 0.
      decoded.assign(static_cast<size_t>(cells), 0);
      if (t.coded) Layer_DecodeTileData(t.coded, static_cast<size_t>(t.codedSize), t.width, t.height, decoded.data());
      words = decoded.data();
    }
    // Element i is row times width plus column: in a map 4 cells wide, column 1 of row 2 is
    // element 9.
    for (int32_t i = 0; i < static_cast<int32_t>(cells); ++i) {
      RValue* element = a->ElementAt(i);
      // The cell is widened from unsigned, so a cell with its top bit set stays positive:
      // 0x80000000 becomes 2147483648.
      element->v64 = static_cast<int64_t>(words[i]);
      element->flags = 0;
      element->kind = VALUE_INT64;
    }
  }
  out->SetProp("tiles", &array, 0);
  RValue_Free(&array);
}

// Writes the fields common to all elements, then those of the element's class. An unnamed element
// gets no name property at all, whereas an unnamed layer gets an empty text.
void DescribeElement(RValue* value, const CLayerElement* element, bool tiles) {
  TGObjectBase* s = NewStruct(value);
  if (element->name) s->SetPropString("name", element->name, 0);
  s->SetPropReal("id", element->id, 0);
  s->SetPropReal("type", element->type, 0);
  // The type number is the only guide to the element's real class, and the static casts below
  // check nothing, so each case must cast to the class that belongs to its type.
  switch (element->type) {
    case LAYER_ELEMENT_BACKGROUND: {
      const CLayerBackgroundProps* p = static_cast<const CLayerBackgroundElement*>(element)->props;
      // A background without props keeps just the common fields; scripts cannot count on the
      // others being there.
      if (!p) break;
      s->SetPropBool("visible", p->visible, 0);
      s->SetPropReal("sprite_index", p->sprite_index, 0);
      s->SetPropBool("htiled", p->htiled, 0);
      s->SetPropBool("vtiled", p->vtiled, 0);
      s->SetPropReal("xscale", p->xscale, 0);
      s->SetPropReal("yscale", p->yscale, 0);
      s->SetPropBool("stretch", p->stretch, 0);
      s->SetPropReal("blendColour", p->blendColour, 0);
      s->SetPropReal("blendAlpha", p->blendAlpha, 0);
      s->SetPropReal("image_index", p->image_index, 0);
      s->SetPropReal("image_speed", p->image_speed, 0);
      s->SetPropReal("speed_type", p->speed_type, 0);
      break;
    }
    case LAYER_ELEMENT_INSTANCE:
      s->SetPropReal("inst_id", static_cast<const CLayerInstanceElement*>(element)->inst_id, 0);
      break;
    case LAYER_ELEMENT_SPRITE: {
      const auto* e = static_cast<const CLayerSpriteElement*>(element);
      s->SetPropReal("sprite_index", e->sprite_index, 0);
      s->SetPropReal("image_index", e->image_index, 0);
      s->SetPropReal("image_speed", e->image_speed, 0);
      s->SetPropReal("speed_type", e->speed_type, 0);
      s->SetPropReal("image_xscale", e->image_xscale, 0);
      s->SetPropReal("image_yscale", e->image_yscale, 0);
      s->SetPropReal("image_angle", e->image_angle, 0);
      s->SetPropReal("image_blend", e->image_blend, 0);
      s->SetPropReal("image_alpha", e->image_alpha, 0);
      s->SetPropReal("x", e->x, 0);
      s->SetPropReal("y", e->y, 0);
      break;
    }
    case LAYER_ELEMENT_TILEMAP: {
      const auto* e = static_cast<const CLayerTilemapElement*>(element);
      s->SetPropReal("x", e->x, 0);
      s->SetPropReal("y", e->y, 0);
      s->SetPropReal("width", e->width, 0);
      s->SetPropReal("height", e->height, 0);
      s->SetPropReal("data_mask", e->data_mask, 0);
      s->SetPropReal("tileset_index", e->tileset_index, 0);
      // Without the tiles option the map's position, size and tileset are still described. Only
      // the cell array is left out, which also saves decoding it.
      if (tiles) SetTiles(s, *e);
      break;
    }
    case LAYER_ELEMENT_PARTICLE: {
      const auto* e = static_cast<const CLayerParticleElement*>(element);
      s->SetPropReal("x", e->x, 0);
      s->SetPropReal("y", e->y, 0);
      s->SetPropReal("ps", e->ps, 0);
      s->SetPropReal("xscale", e->xscale, 0);
      s->SetPropReal("yscale", e->yscale, 0);
      s->SetPropReal("angle", e->angle, 0);
      s->SetPropReal("blend", e->blend, 0);
      s->SetPropReal("alpha", e->alpha, 0);
      break;
    }
    case LAYER_ELEMENT_TILE: {
      const auto* e = static_cast<const CLayerTileElement*>(element);
      s->SetPropBool("visible", e->visible, 0);
      s->SetPropReal("sprite_index", e->sprite_index, 0);
      s->SetPropReal("x", e->x, 0);
      s->SetPropReal("y", e->y, 0);
      s->SetPropReal("width", e->width, 0);
      s->SetPropReal("height", e->height, 0);
      s->SetPropReal("image_xscale", e->image_xscale, 0);
      s->SetPropReal("image_yscale", e->image_yscale, 0);
      s->SetPropReal("image_angle", e->image_angle, 0);
      s->SetPropReal("image_blend", e->image_blend, 0);
      // Cut to a whole number: an alpha of 0.75 is described as 0 and 1.0 as 1. Sprite elements
      // pass their alpha on with its fraction.
      s->SetPropReal("image_alpha", Double_TruncToInt32(e->image_alpha), 0);
      s->SetPropReal("xo", e->xo, 0);
      s->SetPropReal("yo", e->yo, 0);
      break;
    }
    case LAYER_ELEMENT_SEQUENCE: {
      const auto* e = static_cast<const CLayerSequenceElement*>(element);
      s->SetPropReal("seq_id", e->seq_id, 0);
      s->SetPropReal("image_speed", e->image_speed, 0);
      s->SetPropReal("speedType", e->speedType, 0);
      s->SetPropReal("image_xscale", e->image_xscale, 0);
      s->SetPropReal("image_yscale", e->image_yscale, 0);
      s->SetPropReal("image_angle", e->image_angle, 0);
      s->SetPropReal("image_blend", e->image_blend, 0);
      // Alpha, position and head position are cut toward zero, so an x of 12.9 is described as 12.
      // Scales, angle and speed keep their fractions.
      s->SetPropReal("image_alpha", Double_TruncToInt32(e->image_alpha), 0);
      s->SetPropReal("x", Double_TruncToInt32(e->x), 0);
      s->SetPropReal("y", Double_TruncToInt32(e->y), 0);
      s->SetPropReal("head_position", Double_TruncToInt32(e->head_position), 0);
      break;
    }
    default:
      break;
  }
}

// One parameter's values by its type: reals, int32 numbers, bools, texts;
// 0 for a type this code does not know.
void DescribeParamValues(RValue* value, const LayerEffectParam& p) {
  value->flags = 0;
  RValue_InitUndefined(value);
  RefArray* a = RValue_InitArray(value);
  // Whatever is missing, the value is already an array by now, so the early return leaves an empty
  // array rather than undefined.
  if (!a || p.count <= 0 || !p.values || !a->Resize(p.count)) return;
  for (int32_t i = 0; i < p.count; ++i) {
    RValue* element = a->ElementAt(i);
    // The type also fixes the step through the untyped values block: 4-byte floats or integers,
    // single bytes for bools, pointers for texts. A new type needs its own cast here.
    switch (p.type) {
      case 1:
        RValue_InitReal(element, static_cast<const float*>(p.values)[i]);
        break;
      case 2:
        RValue_InitReal(element, static_cast<const int32_t*>(p.values)[i]);
        break;
      case 3:
        RValue_InitBool(element, static_cast<const uint8_t*>(p.values)[i] != 0);
        break;
      case 4: {
        const char* text = static_cast<char* const*>(p.values)[i];
        RValue_InitString(element, text ? text : "");
        break;
      }
      // An unknown type leaves the block unread, since its element size is not known, but still
      // gives count zeros, so the length is right.
      default:
        RValue_InitReal(element, 0);
        break;
    }
  }
}

// Builds the effect from the inside out: each parameter's values go into a parameter struct, the
// parameters into an array, and the array into the struct that is set on the layer.
void DescribeEffectInfo(TGObjectBase* out, const LayerEffectInfo& info) {
  RValue value;
  TGObjectBase* s = NewStruct(&value);
  s->SetPropString("name", info.typeName ? info.typeName : "", 0);
  s->SetPropBool("singleLayerOnly", info.singleLayerOnly, 0);
  // A negative count or a null params pointer becomes 0 before the conversion to size_t, where -1
  // would turn into an enormous size. The loop below can then index params without further tests.
  std::vector<RValue> params(static_cast<size_t>(info.paramCount > 0 && info.params ? info.paramCount : 0));
  for (size_t i = 0; i < params.size(); ++i) {
    TGObjectBase* param = NewStruct(&params[i]);
    param->SetPropString("name", info.params[i].name ? info.params[i].name : "", 0);
    RValue values;
    DescribeParamValues(&values, info.params[i]);
    param->SetProp("values", &values, 0);
    // The parameter struct has the array by now, so the local hold is dropped on each turn of the
    // loop.
    RValue_Free(&values);
  }
  SetArray(s, "effectParams", &params);
  out->SetProp("effectInfo", &value, 0);
  RValue_Free(&value);
}

void DescribeLayer(RValue* value, const CLayer& layer, bool elements, bool tiles) {
  TGObjectBase* s = NewStruct(value);
  s->SetPropReal("id", layer.id, 0);
  s->SetPropString("name", layer.name ? layer.name : "", 0);
  s->SetPropReal("depth", layer.depth, 0);
  s->SetPropReal("xoffset", layer.xoffset, 0);
  s->SetPropReal("yoffset", layer.yoffset, 0);
  s->SetPropReal("hspeed", layer.hspeed, 0);
  s->SetPropReal("vspeed", layer.vspeed, 0);
  s->SetPropBool("visible", layer.visible, 0);
  s->SetPropReal("beginScript", ScriptIndexOf(layer.beginScript), 0);
  s->SetPropReal("endScript", ScriptIndexOf(layer.endScript), 0);
  s->SetPropReal("effect", ScriptIndexOf(layer.effect), 0);
  s->SetPropBool("effectEnabled", layer.effectEnabled, 0);
  s->SetPropBool("effectToBeEnabled", layer.effectToBeEnabled, 0);
  s->SetPropReal("shaderID", layer.shaderID, 0);
  // Present only for a layer that has effect info, so scripts must test for the property before
  // reading it.
  if (layer.effectInfo) DescribeEffectInfo(s, *layer.effectInfo);
  // With elements switched off the property is absent, while a layer that has no elements gets an
  // empty array. The tiles option has no effect in that case.
  if (!elements) return;
  std::vector<RValue> items;
  for (const CLayerElement* e = layer.elements.first; e; e = e->next) {
    items.emplace_back();
    DescribeElement(&items.back(), e, tiles);
  }
  SetArray(s, "elements", &items);
}

// Takes the room and up to five optional switches, which is why its table entry gives -1 as
// argument count. It fills one struct and hands lists to the Describe helpers.
void F_RoomGetInfo(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  CRoom* room = RoomArg(args, 0);
  // The options, each true when not given, read in this order.
  bool options[5] = {true, true, true, true, true};
  // Argument i sets option i - 1, so a single false after the room turns off views only. A call
  // with true, true, true, false drops the elements and with them the tiles. Arguments past the
  // fifth option are ignored.
  for (int32_t i = 1; i < argc && i <= 5; ++i) options[i - 1] = Arg_GetBool(args, i);
  const bool views = options[0], instances = options[1], layers = options[2], elements = options[3],
             tiles = options[4];
  if (!room) return;

  // Freed only after the last argument is read and the room is known to exist; NewStruct then
  // overwrites the slot without freeing it.
  RValue_Free(result);
  TGObjectBase* s = NewStruct(result);
  s->SetPropReal("width", room->m_width, 0);
  s->SetPropReal("height", room->m_height, 0);
  s->SetPropBool("persistent", room->m_persistent, 0);
  s->SetPropReal("colour", static_cast<int32_t>(room->m_colour), 0);
  // Takes the index from the code object itself: index 7 is given as 100007, and a room without
  // creation code gives -1.
  s->SetPropReal("creationCode", room->m_pCreationCode ? kScriptIndexBase + room->m_pCreationCode->m_index : -1, 0);
  s->SetPropBool("physicsWorld", room->m_physicsWorld, 0);
  s->SetPropReal("physicsGravityX", room->m_physicsGravityX, 0);
  s->SetPropReal("physicsGravityY", room->m_physicsGravityY, 0);
  s->SetPropReal("physicsPixToMeters", room->m_physicsPixToMeters, 0);
  s->SetPropBool("enableViews", room->m_enableViews, 0);
  s->SetPropBool("clearDisplayBuffer", room->m_clearDisplayBuffer, 0);
  s->SetPropBool("clearViewportBackground", room->m_clearViewportBackground, 0);

  // One vector serves the three lists in turn. This works because SetArray empties it each time.
  std::vector<RValue> items;
  if (views) {
    for (const RoomView* v : room->m_pViews) {
      items.emplace_back();
      // An empty view slot is described from a default RoomView, not skipped, so the position in
      // the array is the view number.
      DescribeView(&items.back(), v ? *v : RoomView{});
    }
    SetArray(s, "views", &items);
  }
  if (layers) {
    for (const CLayer* layer = room->m_Layers.first; layer; layer = layer->next) {
      items.emplace_back();
      DescribeLayer(&items.back(), *layer, elements, tiles);
    }
    SetArray(s, "layers", &items);
  }
  if (instances) {
    for (const RoomInstanceEntry& e : room->m_instanceEntries) {
      items.emplace_back();
      DescribeInstance(&items.back(), e);
    }
    SetArray(s, "instances", &items);
  }
}

// ===========================================================================
// Registration

const BuiltinFunctionEntry kRoomBuiltins[] = {
    {"room_add", F_RoomAdd, 0},
    {"room_duplicate", F_RoomDuplicate, 1},
    {"room_assign", F_RoomAssign, 2},
    {"room_exists", F_RoomExists, 1},
    {"room_get_name", F_RoomGetName, 1},
    {"room_get_info", F_RoomGetInfo, -1},
    {"room_set_width", F_RoomSetWidth, 2},
    {"room_set_height", F_RoomSetHeight, 2},
    {"room_set_persistent", F_RoomSetPersistent, 2},
    {"room_set_background_colour", F_RoomSetBackgroundColour, 3},
    {"room_set_background_color", F_RoomSetBackgroundColour, 3},
    {"room_set_view_enabled", F_RoomSetViewEnabled, 2},
    {"room_set_viewport", F_RoomSetViewport, 7},
    {"room_get_viewport", F_RoomGetViewport, 2},
    {"room_set_camera", F_RoomSetCamera, 3},
    {"room_get_camera", F_RoomGetCamera, 2},
    {"room_instance_add", F_RoomInstanceAdd, 4},
    {"room_instance_clear", F_RoomInstanceClear, 1},
};

}  // namespace
}  // namespace resource_room

// A further room built-in needs one more row in kRoomBuiltins: script name, handler and argument
// count. Both spellings of colour share one handler.
void ResourceRoom_RegisterFunctions() { Function_AddTable(resource_room::kRoomBuiltins); }
