// The pieces the background, sprite and tile element built-ins share
// (Function_LayerBackground.cpp, Function_LayerSprite.cpp,
// Function_LayerTile.cpp): the common opening of every member, element
// lookup by family, creation, the exists and destroy forms, and the plain
// property getters and setters made from a member pointer.
//
// Every member: the result is preset; a wrong argument count is a run-time
// error naming the built-in (the tile family quotes most names); the room is
// Layer_GetTargetRoom(); an element that is missing or of another kind leaves
// the preset (or the getter's default) without a message. Setters read their
// value argument only once the element is found, so a badly typed value is
// reported only for an element of the family.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Code/Code_Convert.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Layer.h"
#include "Room/Room_Layer.h"

namespace layer_elements {

// A built-in's name as a template argument.
template <size_t N>
struct Name {
  char text[N];
  constexpr Name(const char (&s)[N]) {
    for (size_t i = 0; i < N; ++i) text[i] = s[i];
  }
};

// How a family's wrong-count message names the built-in: name() or "name"().
enum class CountMessage { Plain, Quoted };

// Presets the result to the number `preset`; false, after the run-time error
// "<name>() - wrong number of arguments" (or "\"<name>\"() - ..."), when argc
// is not `want`.
bool Begin(RValue* result, int32_t argc, int32_t want, double preset, const char* name, CountMessage form);

// The element of `kind` named by the argument in the target room; null
// without a room, for an unknown id or another kind.
CLayerElement* FindElement(const RValue* arg, uint32_t kind);

// A background element's properties: null unless the argument names a
// background element with its props record (one without counts as another
// kind).
CLayerBackgroundProps* FindBackground(const RValue* arg);

// The layer named by argument i (a name or an id) in the target room, which
// goes to *roomOut; null without a room or such a layer.
CLayer* FindLayer(const RValue* args, int32_t i, CRoom** roomOut);

// Adds a new element to the layer: the next element id, linked in by the
// order rule, initialised only when the room is the current room. The id.
int32_t AddElement(CRoom* room, CLayer* layer, CLayerElement* element);

// 1 into the result when the first element of the layer (argument 0) whose
// id equals argument 1 is of `kind`, 0 when it is not; the result stays as
// preset for a missing layer or room (no message).
void Exists(RValue* result, const RValue* args, uint32_t kind);

// Removes the element with the id of argument 0 from the target room,
// whatever its kind (an instance element's instance stays), and an
// auto-created layer it leaves empty.
void Destroy(const RValue* args);

// A background's properties record, zero-filled from the memory manager (the
// layer code frees it with its element); null when no memory can be had.
CLayerBackgroundProps* NewBackgroundProps();

// The first element of the layer whose name equals `name` ignoring case;
// null when none (elements without names are skipped).
CLayerElement* FindNamed(const CLayer* layer, const char* name);

// A property as a number: flags 1 or 0, colours unsigned.
template <class T>
double ToNumber(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? 1.0 : 0.0;
  } else {
    return static_cast<double>(value);
  }
}

// An argument read for a property of type T: flags with Arg_GetBool,
// numbers with Arg_GetFloat, integers with Arg_GetInt32, colours with
// Arg_GetInt32 kept as all 32 bits.
template <class T>
T ReadArg(const RValue* args, int32_t i) {
  if constexpr (std::is_same_v<T, bool>) {
    return Arg_GetBool(args, i);
  } else if constexpr (std::is_same_v<T, float>) {
    return Arg_GetFloat(args, i);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return static_cast<uint32_t>(Arg_GetInt32(args, i));
  } else {
    static_assert(std::is_same_v<T, int32_t>);
    return Arg_GetInt32(args, i);
  }
}

// How each family finds the record that holds its properties.
struct BackgroundFamily {
  using Record = CLayerBackgroundProps;
  static constexpr CountMessage kForm = CountMessage::Plain;
  static Record* Find(const RValue* arg) { return FindBackground(arg); }
};
struct SpriteFamily {
  using Record = CLayerSpriteElement;
  static constexpr CountMessage kForm = CountMessage::Plain;
  static Record* Find(const RValue* arg) {
    return static_cast<Record*>(FindElement(arg, LAYER_ELEMENT_SPRITE));
  }
};
struct TileFamily {
  using Record = CLayerTileElement;
  static constexpr CountMessage kForm = CountMessage::Quoted;
  static Record* Find(const RValue* arg) { return static_cast<Record*>(FindElement(arg, LAYER_ELEMENT_TILE)); }
};

template <class M>
struct MemberType;
template <class C, class T>
struct MemberType<T C::*> {
  using Type = T;
};

// (element, value): stores the value in the property; -1.
template <class Family, Name N, auto Member>
void F_Set(BUILTIN_PARAMS) {
  if (!Begin(result, argc, 2, -1, N.text, Family::kForm)) return;
  typename Family::Record* record = Family::Find(&args[0]);
  if (!record) return;
  record->*Member = ReadArg<typename MemberType<decltype(Member)>::Type>(args, 1);
}

// (element): the property as a number; `Default` for a missing element.
template <class Family, Name N, auto Member, int Default>
void F_Get(BUILTIN_PARAMS) {
  if (!Begin(result, argc, 1, -1, N.text, Family::kForm)) return;
  RValue_SetReal(result, Default);
  typename Family::Record* record = Family::Find(&args[0]);
  if (!record) return;
  RValue_SetReal(result, ToNumber(record->*Member));
}

}  // namespace layer_elements
