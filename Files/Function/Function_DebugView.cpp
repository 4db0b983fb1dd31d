// ref_create, the debug view built-ins (views, sections, controls, font
// glyphs) and the debug overlay's input queries, over the view model
// (Debug/Debug_View.h) and its variable references (Debug/Debug_VariableRef.h).
//
// Views and sections reach scripts as pointer values and come back only to
// be compared with the live ones. A dbgref argument is read against the
// reference table's capacity (a wrong type or a slot outside it is reported
// by the argument reader); a control whose reference is invalid is not made.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "Base/Base_SaveArea.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ValueWalk.h"
#include "Code/Code_Variable.h"
#include "Debug/Debug_Main.h"
#include "Debug/Debug_VariableRef.h"
#include "Debug/Debug_View.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Graphics.h"
#include "Object/Object_Iterator.h"

namespace Function_DebugView {
namespace {

using namespace DebugView;

constexpr int32_t kRefType_Script = 0x1000006;
constexpr int32_t kRefType_Instance = 0x4000001;
constexpr int32_t kRefType_Object = 0x1000000;

// Buttons' hidden callback variables are numbered from 0.
int32_t g_DbgRefFunctionCounter = 0;

// The variable given to each callback (a method by its object, a function
// by its index), so that a button built again with the same function (a
// view built in a step, every frame) uses the variable it has instead of a
// new one holding the function for good.
// The callback's form (0 a method, 1 a script reference, 2 a number), its
// object and its index or reference.
using CallbackKey = std::tuple<int, const void*, int64_t>;
std::map<CallbackKey, int32_t> g_buttonVariables;

CallbackKey KeyOf(const RValue* callback) {
  const uint32_t kind = RValue_GetKind(callback);
  if (kind == VALUE_OBJECT) return {0, callback->pObj, 0};
  if (kind == VALUE_REF) return {1, nullptr, callback->v64};
  return {2, nullptr, RValue_ToInt64(callback)};
}

bool SameCallback(const RValue* a, const RValue* b) {
  const uint32_t kind = RValue_GetKind(a);
  const bool numbers = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64;
  const uint32_t other = RValue_GetKind(b);
  const bool otherNumbers = other == VALUE_REAL || other == VALUE_INT32 || other == VALUE_INT64;
  return (numbers && otherNumbers) ? KeyOf(a) == KeyOf(b) : kind == other && KeyOf(a) == KeyOf(b);
}

std::string ButtonVariableName(int32_t number) { return "@@DbgRef" + std::to_string(number) + "@@"; }

// The number of the variable already holding the callback, or -1 (none, or
// it holds something else now: a new run, a script's write).
int32_t ButtonVariableOf(const RValue* callback) {
  const auto it = g_buttonVariables.find(KeyOf(callback));
  if (it == g_buttonVariables.end()) return -1;
  RValue held;
  RValue_InitUndefined(&held);
  const int32_t id = Variable_FindOrAddInstanceName(ButtonVariableName(it->second).c_str());
  const bool same = Variable_GetFromObject(g_GlobalObject, id, kNoIndex, &held, false, false) &&
                    SameCallback(&held, callback);
  RValue_Free(&held);
  return same ? it->second : -1;
}

bool IsRef(const RValue* v) { return RValue_GetKind(v) == VALUE_REF; }
int32_t RefTypeOf(const RValue* v) { return int32_t(uint64_t(v->v64) >> 32); }
bool IsUndefined(const RValue* v) { return RValue_GetKind(v) == VALUE_UNDEFINED; }

// A dbgref argument's slot, -1 (reported) when it is none.
int32_t DbgRefArg(RValue* args, int32_t i) {
  const int32_t slot = Arg_GetRefInRange(args, i, kRefType_DbgRef, VariableRef_Capacity(), nullptr, false, false);
  return slot >= 0 && slot < VariableRef_Capacity() ? slot : -1;
}

// An optional text argument: null when absent.
const char* OptionalText(int32_t argc, RValue* args, int32_t i) { return argc > i ? Arg_GetString(args, i) : nullptr; }

void SetPointer(RValue* result, void* pointer) {
  RValue_Free(result);
  result->kind = VALUE_PTR;
  result->flags = 0;
  result->ptr = pointer;
}

// ---------------------------------------------------------------------------
// ref_create

void ResultRef(RValue* result, int32_t slot) {
  if (slot >= 0) VariableRef_ToValue(slot, result);
  if (slot == kRefTooDeep) Runtime_Error("ref_create :: a reference nested deeper than %d levels", kValueMaxDepth);
}

void RefCreateFromDbgRef(RValue* result, int32_t argc, RValue* args, int32_t parent) {
  if (argc < 2) {
    ResultRef(result, VariableRef_CreateElement(parent, kNoIndex));
    return;
  }
  const RValue* second = &args[1];
  if (IsRef(second)) {
    if (RefTypeOf(second) != kRefType_DbgRef) {
      Runtime_Error("argument 1 invalid handle, expecting dbgref got %s", RefType_GetName(RefTypeOf(second)));
      return;
    }
    ResultRef(result, VariableRef_CreateElementByRef(parent, RValue_RefIndex(second)));
    return;
  }
  if (RValue_GetKind(second) == VALUE_STRING) {
    const int32_t id = Variable_FindOrAddInstanceName(RValue_GetCString(second));
    ResultRef(result, VariableRef_CreateMember(parent, id, argc > 2 ? Arg_GetInt32(args, 2) : kNoIndex));
    return;
  }
  // An element: the number names it, or a third argument does (below 0: no
  // index).
  int32_t index = Arg_GetInt32(args, 1);
  if (argc > 2) {
    index = Arg_GetInt32(args, 2);
    if (index < 0) index = kNoIndex;
  }
  ResultRef(result, VariableRef_CreateElement(parent, index));
}

void F_RefCreate(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const RValue* first = &args[0];
  if (IsRef(first)) {
    const int32_t type = RefTypeOf(first);
    if (type == kRefType_DbgRef) {
      RefCreateFromDbgRef(result, argc, args, RValue_RefIndex(first));
      return;
    }
    if (type != kRefType_Instance && type != kRefType_Object) {
      Runtime_Error("argument 0 invalid handle, expecting dbgref got %s", RefType_GetName(type));
      return;
    }
  }
  // The owner: a struct, or the first instance the target selects.
  TGObjectBase* owner = nullptr;
  if (RValue_GetKind(first) == VALUE_OBJECT) {
    owner = first->pObj;
  } else {
    const int32_t target = IsRef(first) ? RValue_RefIndex(first) : Arg_GetInt32(args, 0);
    owner = InstanceIterator_First(target, self, other);
  }
  int32_t id = -1;
  std::string name;
  if (RValue_GetKind(&args[1]) == VALUE_STRING) {
    name = RValue_GetCString(&args[1]);
    id = Variable_FindOrAddInstanceName(name.c_str());
  } else {
    id = Arg_GetInt32(args, 1);
    const char* known = Variable_GetName(id);
    name = known ? known : "";
  }
  if (!owner) {
    Runtime_Error("Unable to create a ref");
    return;
  }
  if (argc > 2 && IsRef(&args[2])) {
    ResultRef(result, VariableRef_CreateIndexedByRef(name.c_str(), owner, id, RValue_RefIndex(&args[2])));
  } else {
    ResultRef(result, VariableRef_Create(name.c_str(), owner, id, argc > 2 ? Arg_GetInt32(args, 2) : kNoIndex));
  }
}

// ---------------------------------------------------------------------------
// Views and sections

void F_DbgView(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  DBGView* view = DebugView_AddView(Arg_GetString(args, 0), Arg_GetBool(args, 1), argc > 2 ? Arg_GetInt32(args, 2) : -1,
                                    argc > 3 ? Arg_GetInt32(args, 3) : -1, argc > 4 ? Arg_GetInt32(args, 4) : 500,
                                    argc > 5 ? Arg_GetInt32(args, 5) : 400);
  SetPointer(result, view);
}

void F_DbgViewDelete(BUILTIN_PARAMS) {
  if (argc >= 1 && RValue_GetKind(&args[0]) == VALUE_PTR) DebugView_DeleteView(args[0].ptr);
}

void F_DbgSection(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  SetPointer(result, DebugView_AddSection(Arg_GetString(args, 0), argc > 1 ? Arg_GetBool(args, 1) : true));
}

void F_DbgSectionDelete(BUILTIN_PARAMS) {
  if (argc >= 1 && RValue_GetKind(&args[0]) == VALUE_PTR) DebugView_DeleteSection(args[0].ptr);
}

void F_DbgSameLine(BUILTIN_PARAMS) { DebugView_AddSameLine(); }

// ---------------------------------------------------------------------------
// Controls

void F_DbgButton(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const RValue* callback = &args[1];
  int32_t ref = -1;
  const bool refKind = IsRef(callback) && RefTypeOf(callback) != kRefType_Script;
  if (!refKind && RValue_IsMethod(callback)) {
    // The function lives in a hidden global variable the button refers to.
    int32_t number = ButtonVariableOf(callback);
    const bool made = number < 0;
    if (made) number = g_DbgRefFunctionCounter++;
    const std::string name = ButtonVariableName(number);
    const int32_t id = Variable_FindOrAddInstanceName(name.c_str());
    if (made) {
      RValue copy;
      RValue_InitUndefined(&copy);
      RValue_Assign(&copy, callback);
      Variable_SetOnObject(g_GlobalObject, id, kNoIndex, &copy);
      RValue_Free(&copy);
      g_buttonVariables[KeyOf(callback)] = number;
    }
    ref = VariableRef_Create(name.c_str(), g_GlobalObject, id, kNoIndex);
  } else if (refKind) {
    ref = DbgRefArg(args, 1);
  } else {
    Runtime_Error("argument 1 needs to be function");
    return;
  }
  DebugView_AddButton(Arg_GetString(args, 0), ref, argc > 2 ? Arg_GetInt32(args, 2) : 150,
                      argc > 3 ? Arg_GetInt32(args, 3) : 25);
}

void F_DbgCheckBox(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t ref = DbgRefArg(args, 0);
  if (ref >= 0) DebugView_AddCheckBox(OptionalText(argc, args, 1), ref);
}

void F_DbgColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t ref = DbgRefArg(args, 0);
  if (ref >= 0) DebugView_AddColour(OptionalText(argc, args, 1), ref);
}

void F_DbgWatch(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t ref = DbgRefArg(args, 0);
  if (ref >= 0) DebugView_AddWatch(OptionalText(argc, args, 1), ref);
}

void F_DbgDropDown(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const int32_t ref = DbgRefArg(args, 0);
  if (ref < 0) return;
  const bool thirdIsArray = argc > 2 && RValue_GetKind(&args[2]) == VALUE_ARRAY;
  if (RValue_GetKind(&args[1]) == VALUE_ARRAY && args[1].pRefArray) {
    // The names and the label first: their texts may run a script's
    // toString, which may change the values' array; the pointers to its
    // elements are taken after.
    std::vector<std::string> names;
    int32_t labelArg = argc > 2 ? 2 : -1;
    const bool named = thirdIsArray && args[2].pRefArray;
    if (named) {
      RefArray* given = args[2].pRefArray;
      for (int32_t i = 0; i < given->Length() && i < args[1].pRefArray->Length(); ++i) {
        names.emplace_back(Arg_GetString(given->ElementAt(i), 0));
      }
      labelArg = argc > 3 ? 3 : -1;
    }
    const std::string label = labelArg >= 0 ? Arg_GetString(args, labelArg) : "";
    RefArray* values = args[1].pRefArray;
    std::vector<const RValue*> items;
    for (int32_t i = 0; i < values->Length(); ++i) items.push_back(values->ElementAt(i));
    // Items are the values that have a name.
    if (named && names.size() < items.size()) items.resize(names.size());
    DebugView_AddDropDownValues(labelArg >= 0 ? label.c_str() : nullptr, ref, items, names);
    return;
  }
  // The text form: an array third argument is not used; the label is the
  // third argument, or the fourth after an array.
  const int32_t labelArg = argc > 2 && !thirdIsArray ? 2 : argc > 3 ? 3 : -1;
  const std::string label = labelArg >= 0 ? Arg_GetString(args, labelArg) : "";
  const std::string items = Arg_GetString(args, 1);
  DebugView_AddDropDown(labelArg >= 0 ? label.c_str() : nullptr, ref, items.c_str());
}

void F_DbgSlider(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const int32_t ref = DbgRefArg(args, 0);
  if (ref < 0) return;
  DebugView_AddSlider(OptionalText(argc, args, 3), ref, argc > 1 ? Arg_GetReal(args, 1) : DBL_MIN,
                      argc > 2 ? Arg_GetReal(args, 2) : DBL_MAX);
}

// The limits saturate into 32 bits (a NaN one counts as absent); without
// them the slider spans 0 to the largest integer the overlay's integer
// slider takes (DebugView_AddSliderInt holds them to that range).
void F_DbgSliderInt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const int32_t ref = DbgRefArg(args, 0);
  if (ref < 0) return;
  const auto limit = [&](int32_t i, int32_t absent) {
    if (argc <= i) return absent;
    const double x = Arg_GetReal(args, i);
    return std::isnan(x) ? absent : Double_SaturateToInt32(x);
  };
  DebugView_AddSliderInt(OptionalText(argc, args, 3), ref, limit(1, 0), limit(2, INT32_MAX));
}

void F_DbgSprite(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  const int32_t sprite = DbgRefArg(args, 0);
  if (sprite < 0) return;
  const int32_t frame = DbgRefArg(args, 1);
  if (frame < 0) return;
  const char* label = argc > 2 && !IsUndefined(&args[2]) ? Arg_GetString(args, 2) : nullptr;
  const std::string labelText = label ? label : "";
  const int32_t width = argc > 3 && !IsUndefined(&args[3]) ? Arg_GetInt32(args, 3) : -1;
  const int32_t height = argc > 4 && !IsUndefined(&args[4]) ? Arg_GetInt32(args, 4) : -1;
  DebugView_AddSprite(label ? labelText.c_str() : nullptr, sprite, frame, width, height);
}

void F_DbgText(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (IsRef(&args[0])) {
    const int32_t ref = DbgRefArg(args, 0);
    if (ref >= 0) DebugView_AddText(nullptr, ref);
    return;
  }
  DebugView_AddText(Arg_GetString(args, 0), -1);
}

void F_DbgTextInput(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const int32_t ref = DbgRefArg(args, 0);
  if (ref < 0) return;
  const std::string label = Arg_GetString(args, 1);
  const std::string type = argc > 2 ? Arg_GetString(args, 2) : "s";
  DebugView_AddTextInput(label.c_str(), ref, type.c_str());
}

void F_DbgAddFontGlyphs(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const char* name = Arg_GetString(args, 0);
  int size = 0;
  void* data = nullptr;
  if (LoadSave_SaveFileExists(name)) {
    data = LoadSave_ReadSaveFile(name, &size);
  } else if (LoadSave_BundleFileExists(name)) {
    data = LoadSave_ReadBundleFile(name, &size);
  }
  if (!data) return;
  DebugOverlay_AddFontGlyphs(data, size, argc > 1 ? Arg_GetInt32(args, 1) : 8, argc > 2 ? Arg_GetInt32(args, 2) : -1);
}

// ---------------------------------------------------------------------------
// The overlay's input

void F_IsMouseOverDebugOverlay(BUILTIN_PARAMS) { RValue_SetBool(result, DebugOverlay_WantsMouse()); }
void F_IsKeyboardUsedDebugOverlay(BUILTIN_PARAMS) { RValue_SetBool(result, DebugOverlay_WantsKeyboard()); }

const BuiltinFunctionEntry kDebugViewBuiltins[] = {
    {"ref_create", F_RefCreate, -1},
    {"dbg_view", F_DbgView, -1},
    {"dbg_view_delete", F_DbgViewDelete, 1},
    {"dbg_section", F_DbgSection, -1},
    {"dbg_section_delete", F_DbgSectionDelete, 1},
    {"dbg_same_line", F_DbgSameLine, 0},
    {"dbg_button", F_DbgButton, -1},
    {"dbg_checkbox", F_DbgCheckBox, -1},
    {"dbg_colour", F_DbgColour, -1},
    {"dbg_color", F_DbgColour, -1},
    {"dbg_drop_down", F_DbgDropDown, -1},
    {"dbg_slider", F_DbgSlider, -1},
    {"dbg_slider_int", F_DbgSliderInt, -1},
    {"dbg_sprite", F_DbgSprite, -1},
    {"dbg_text", F_DbgText, 1},
    {"dbg_text_input", F_DbgTextInput, -1},
    {"dbg_watch", F_DbgWatch, -1},
    {"dbg_add_font_glyphs", F_DbgAddFontGlyphs, -1},
};

const BuiltinFunctionEntry kDebugOverlayQueries[] = {
    {"is_mouse_over_debug_overlay", F_IsMouseOverDebugOverlay, -1},
    {"is_keyboard_used_debug_overlay", F_IsKeyboardUsedDebugOverlay, -1},
};

}  // namespace
}  // namespace Function_DebugView

void GraphicsDebugView_RegisterFunctions() { Function_AddTable(Function_DebugView::kDebugViewBuiltins); }
void GraphicsDebugOverlay_RegisterFunctions() { Function_AddTable(Function_DebugView::kDebugOverlayQueries); }
