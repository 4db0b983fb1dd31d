// ref_create and the debug view built-ins through the registry: where views,
// sections and controls land, argument defaults and forms, the variable
// references' names, reads and writes (failing once the owner is collected),
// and the overlay's input queries. Drawing is the overlay's and not here.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "BuiltinFixture.h"
#include "Code/Code_Array.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_JS.h"
#include "Code/Code_Object.h"
#include "Code/Code_Variable.h"
#include "Debug/Debug_VariableRef.h"
#include "Debug/Debug_View.h"
#include "Function/Function_Array.h"
#include "Function/Function_Families.h"
#include "Function/Function_Type.h"
#include "Network/Network_Main.h"
#include "Object/Object_Instance.h"
#include "core/RuntimeTestSupport.h"
#include "support/TempSaveArea.h"
#include "support/TestPatience.h"

namespace debugviewbuiltins {
namespace {

using builtintest::Value;
using namespace DebugView;

// What the queued callbacks saw as they ran: their self's "hp" and their
// argument's "hp" (NaN when either was not a struct holding it).
struct CallbackSeen {
  std::vector<double> selfHp, argumentHp;
  bool collectInRun = false;  // the first run collects, before the others run
};
CallbackSeen g_seen;

double HpOf(TGObjectBase* object) {
  if (!object) return NAN;
  RValue out;
  RValue_InitUndefined(&out);
  const bool ok = Variable_GetFromObject(object, Variable_FindOrAddInstanceName("hp"), kNoIndex, &out, false, false);
  const double hp = ok ? RValue_ToReal(&out) : NAN;
  RValue_Free(&out);
  return hp;
}

void ProbeCallback(BUILTIN_PARAMS) {
  g_seen.selfHp.push_back(HpOf(Builtin_Object(self)));
  g_seen.argumentHp.push_back(argc > 0 && RValue_GetKind(&args[0]) == VALUE_OBJECT ? HpOf(args[0].pObj) : NAN);
  if (g_seen.collectInRun && g_seen.selfHp.size() == 1) {
    GC_CollectAll();
    GC_CollectAll();
  }
}

class DebugViewBuiltins : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    int32_t id = -1;
    if (!Function_Find("dbg_view", &id)) Graphics_RegisterFunctions();
    DebugView_DeleteAll();
    DebugOverlay_FreeFontGlyphRequests();
    g_DebugOverlayFlags = 0;
  }
  void TearDown() override {
    Run_ClearDeferredCallbacks();
    DebugView_DeleteAll();
    DebugOverlay_FreeFontGlyphRequests();
    RuntimeTest::TearDown();
  }

  static Value Call(const char* name, const std::vector<Value>& args, TGObjectBase* self = nullptr) {
    int32_t id = -1;
    EXPECT_TRUE(Function_Find(name, &id)) << name;
    std::vector<Value> copies = args;
    std::vector<RValue*> argv;
    for (Value& v : copies) argv.push_back(v.Raw());
    Value result;
    auto* as = reinterpret_cast<CInstance*>(self);
    Function_CallByIndex(as, as, result.Raw(), int32_t(argv.size()), id, argv.data());
    return result;
  }
  void ClearConsoles() {
    m_errors.Clear();
    m_debug.Clear();
  }
  static int32_t Slot(const Value& ref) {
    EXPECT_EQ(ref.Kind(), uint32_t(VALUE_REF));
    EXPECT_EQ(RValue_RefType(ref.Raw()), kRefType_DbgRef);
    return RValue_RefIndex(ref.Raw());
  }
  static std::string NameOf(const Value& ref) {
    const char* name = VariableRef_GetName(Slot(ref));
    return name ? name : "<none>";
  }
  // The value read through a reference, as a number (NaN when it fails).
  static double Read(const Value& ref) {
    RValue out;
    RValue_InitUndefined(&out);
    const bool ok = VariableRef_Get(Slot(ref), &out);
    const double x = ok ? RValue_ToReal(&out) : NAN;
    RValue_Free(&out);
    return x;
  }
  // A struct holding hp = 40, i = 0 and arr = [10, 20, 30]. Nothing roots
  // it: the one test that runs the collector frees it that way.
  TGObjectBase* HolderStruct() {
    TGObjectBase* s = NewStruct();
    RValue hp;
    RValue_InitReal(&hp, 40);
    Variable_SetOnObject(s, Variable_FindOrAddInstanceName("hp"), kNoIndex, &hp);
    RValue i;
    RValue_InitReal(&i, 0);
    Variable_SetOnObject(s, Variable_FindOrAddInstanceName("i"), kNoIndex, &i);
    const double numbers[3] = {10, 20, 30};
    RValue arr;
    RValue_InitUndefined(&arr);
    Array_CreateFromReals(&arr, 3, numbers);
    Variable_SetOnObject(s, Variable_FindOrAddInstanceName("arr"), kNoIndex, &arr);
    RValue_Free(&arr);
    return s;
  }
  static Value StructValue(TGObjectBase* s) {
    Value v;
    RValue_InitObject(v.Raw(), s);
    return v;
  }
  static DBGSection* OnlySection(DBGView* view) {
    EXPECT_NE(view, nullptr);
    EXPECT_EQ(view->first, view->last);
    return view ? view->first : nullptr;
  }
  static std::vector<DBGControl*> Controls(DBGSection* section) {
    std::vector<DBGControl*> out;
    for (DBGControl* c = section ? section->first : nullptr; c; c = c->next) out.push_back(c);
    return out;
  }
};

TEST_F(DebugViewBuiltins, ControlsLandInTheCurrentViewAndSectionOrInDefaultOnes) {
  TGObjectBase* s = HolderStruct();
  const Value hp = Call("ref_create", {StructValue(s), "hp"});
  // Nothing yet: a "Default" view of 500 x 400 with no position, a "Default" section.
  Call("dbg_watch", {hp});
  DebugViewList& views = DebugView_Views();
  ASSERT_NE(views.first, nullptr);
  EXPECT_EQ(views.first, views.last);
  EXPECT_EQ(views.first->label, "Default");
  EXPECT_EQ((std::vector<int32_t>{views.first->x, views.first->y, views.first->width, views.first->height}),
            (std::vector<int32_t>{-1, -1, 500, 400}));
  EXPECT_TRUE(views.first->visible);
  DBGSection* section = OnlySection(views.first);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->label, "Default");
  EXPECT_TRUE(section->open);
  ASSERT_EQ(Controls(section).size(), 1u);
  EXPECT_EQ(Controls(section)[0]->label, "hp") << "no label: the reference's name";
  EXPECT_EQ(g_DebugOverlayFlags, kOverlayFlag_Shown | kOverlayFlag_ViewWindow);

  // A second view takes the next sections and controls, until it goes.
  const Value second = Call("dbg_view", {"Second", false, 10, 20});
  ASSERT_EQ(second.Kind(), uint32_t(VALUE_PTR));
  EXPECT_EQ(second.Raw()->ptr, views.last);
  EXPECT_EQ((std::vector<int32_t>{views.last->x, views.last->y, views.last->width, views.last->height}),
            (std::vector<int32_t>{10, 20, 500, 400}));
  EXPECT_FALSE(views.last->visible);
  const Value closed = Call("dbg_section", {"Closed", false});
  EXPECT_FALSE(static_cast<DBGSection*>(closed.Raw()->ptr)->open);
  Call("dbg_checkbox", {hp, "alive"});
  Call("dbg_same_line", {});
  ASSERT_EQ(Controls(views.last->last).size(), 2u);
  EXPECT_EQ(Controls(views.last->last)[0]->label, "alive");
  EXPECT_EQ(Controls(views.last->last)[1]->layout, 1u);
  // The wrong kind of pointer, or none, deletes nothing.
  Call("dbg_section_delete", {second});
  Call("dbg_view_delete", {closed});
  Call("dbg_view_delete", {5});
  EXPECT_EQ(views.last->label, "Second");
  EXPECT_NE(views.last->first, nullptr);
  Call("dbg_section_delete", {closed});
  EXPECT_EQ(views.last->first, nullptr);
  Call("dbg_view_delete", {second});
  EXPECT_EQ(views.first, views.last);
  Call("dbg_colour", {hp});
  EXPECT_EQ(Controls(views.first->last).size(), 2u) << "back in the first view's section";
  // Every view gone: the next control makes the defaults again.
  Call("dbg_view_delete", {Value::Int64(0)});
  DebugView_DeleteAll();
  Call("dbg_text", {"hello"});
  ASSERT_NE(views.first, nullptr);
  EXPECT_EQ(views.first->label, "Default");
  ASSERT_EQ(Controls(views.first->last).size(), 1u);
  EXPECT_EQ(Controls(views.first->last)[0]->label, "hello");
  EXPECT_EQ(Controls(views.first->last)[0]->ref, -1);
}

TEST_F(DebugViewBuiltins, SliderAndDropDownArguments) {
  TGObjectBase* s = HolderStruct();
  const Value hp = Call("ref_create", {StructValue(s), "hp"});
  auto last = [] { return DebugView_Views().last->last->last; };
  struct SliderCase {
    const char* name;
    std::vector<Value> args;
    double minimum, maximum;
  };
  // Limits are held to what the overlay's sliders take (half the float or
  // 32-bit range each way); a NaN limit is the default.
  const double most = FLT_MAX / 2;
  const SliderCase sliders[] = {
      {"dbg_slider", {hp}, DBL_MIN, most},
      {"dbg_slider", {hp, -5, 5}, -5, 5},
      {"dbg_slider", {hp, 1e38, -1e38}, 1e38, -1e38},
      {"dbg_slider", {hp, -INFINITY, 2e38}, -most, most},
      {"dbg_slider", {hp, NAN, NAN}, DBL_MIN, most},
      {"dbg_slider", {hp, -1e300, 1e300}, -most, most},
      {"dbg_slider_int", {hp}, 0, 1073741823.0},
      {"dbg_slider_int", {hp, 1.79e308, -1.79e308}, 1073741823.0, -1073741824.0},
      {"dbg_slider_int", {hp, NAN, 7.9}, 0, 7},
      {"dbg_slider_int", {hp, 5, NAN}, 5, 1073741823.0},
      {"dbg_slider_int", {hp, -3.9, 300}, -3, 300},
  };
  for (const SliderCase& c : sliders) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.args.size());
    Call(c.name, c.args);
    auto* slider = static_cast<DBGSlider*>(last());
    EXPECT_EQ(slider->minimum, c.minimum);
    EXPECT_EQ(slider->maximum, c.maximum);
  }
  EXPECT_EQ(last()->kind, ControlKind::SliderInt);

  // The text form: names and values.
  Call("dbg_drop_down", {hp, "a,b:5,c"});
  auto* text = static_cast<DBGDropDown*>(last());
  EXPECT_EQ(text->names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(text->intValues, (std::vector<int64_t>{0, 5, 6}));
  EXPECT_EQ(text->label, "hp");
  struct Items {
    const char* text;
    std::vector<std::string> names;
    std::vector<int64_t> values;
  };
  for (const Items& c : {Items{"", {""}, {0}}, Items{" x : -2, y,z:junk", {" x ", " y", "z"}, {-2, -1, 0}},
                         Items{"p:3,q:1,r", {"p", "q", "r"}, {3, 1, 2}}}) {
    std::vector<std::string> names;
    std::vector<int64_t> values;
    DebugView_ParseItems(c.text, &names, &values);
    EXPECT_EQ(names, c.names) << c.text;
    EXPECT_EQ(values, c.values) << c.text;
  }
  // A specifier with an array third argument: the array is ignored, the
  // fourth argument is the label.
  Call("dbg_drop_down", {hp, "x,y", Value::Array({Value("p")}), "choice"});
  EXPECT_EQ(static_cast<DBGDropDown*>(last())->names, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(last()->label, "choice");
  // The array form: values, names (two for three values: two choices), label.
  Call("dbg_drop_down", {hp, Value::Array({Value(1), Value(2), Value(3)}), Value::Array({Value("a"), Value("b")})});
  auto* arrayForm = static_cast<DBGDropDown*>(last());
  EXPECT_EQ(arrayForm->count, 2);
  EXPECT_EQ(arrayForm->names, (std::vector<std::string>{"a", "b"}));
  Call("dbg_drop_down", {hp, Value::Array({Value(1), Value(2), Value(3)}), "pick"});
  EXPECT_EQ(static_cast<DBGDropDown*>(last())->names, (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(last()->label, "pick");
  const size_t before = Controls(DebugView_Views().last->last).size();
  Call("dbg_drop_down", {hp, Value::Array({})});
  EXPECT_EQ(Controls(DebugView_Views().last->last).size(), before) << "no values, no control";

  // Text inputs by their type letter; sprites with undefined optional arguments.
  struct Input {
    std::vector<Value> args;
    int32_t type;
  };
  for (const Input& c : {Input{{hp, "n"}, kInput_String}, Input{{hp, "n", "int"}, kInput_Integer},
                         Input{{hp, "n", "d"}, kInput_Integer}, Input{{hp, "n", "real"}, kInput_Real},
                         Input{{hp, "n", "g"}, kInput_Real}, Input{{hp, "n", "x"}, kInput_String}}) {
    Call("dbg_text_input", c.args);
    EXPECT_EQ(static_cast<DBGTextInput*>(last())->valueType, c.type);
    EXPECT_EQ(static_cast<DBGTextInput*>(last())->buffer.size(), 1024u);
  }
  Call("dbg_sprite", {hp, hp, Value(), 64});
  auto* sprite = static_cast<DBGSprite*>(last());
  EXPECT_EQ(sprite->label, "hp");
  EXPECT_EQ(sprite->width, 64);
  EXPECT_EQ(sprite->height, -1);
}

// A name's or the label's toString (run for its text) that grows or empties
// the values' array while the drop-down is made: the control takes the
// values as they are once the texts are known, and reads no element of the
// array's old storage.
RefArray* g_changedValues = nullptr;
int64_t g_changedLength = 0;
void ChangeValues(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  if (!g_changedValues) return RValue_SetString(result, "changed");
  // Negative: emptied (its storage freed), then grown back to that many zeros.
  Array_Resize(g_changedValues, g_changedLength < 0 ? 0 : int32_t(g_changedLength));
  if (g_changedLength < 0) Array_Resize(g_changedValues, int32_t(-g_changedLength));
  RValue_SetString(result, "changed");
}

TEST_F(DebugViewBuiltins, DropDownNamesThatChangeTheValuesArray) {
  TGObjectBase* s = HolderStruct();
  const Value hp = Call("ref_create", {StructValue(s), "hp"});
  TGObjectBase* changer = NewStruct();
  RValue method;
  RValue_InitObject(&method, JS_CreateBuiltinFunction(ChangeValues, 0, false));
  Variable_SetOnObject(changer, Variable_FindOrAddInstanceName("toString"), kNoIndex, &method);
  const Value changerValue = StructValue(changer);
  struct Case {
    int64_t length;  // the values' array's length after the toString
    bool inLabel;    // the changer is the label, not a name
    std::vector<std::string> names;  // the first items' names
    size_t count;    // the control's items
  };
  for (const Case& c : {Case{100000, false, {"changed", "b", "c"}, 3}, Case{0, false, {}, 0},
                        Case{2, false, {"changed", "b"}, 2}, Case{100000, true, {"1", "2", "3", "0"}, 100000},
                        Case{1, true, {"1"}, 1}}) {
    SCOPED_TRACE(std::to_string(c.length) + (c.inLabel ? " label" : " name"));
    Value values = Value::Array({Value(1), Value(2), Value(3)});
    g_changedValues = values.Raw()->pRefArray;
    g_changedLength = c.length;
    DebugView_DeleteAll();
    if (c.inLabel) {
      Call("dbg_drop_down", {hp, values, changerValue});
    } else {
      Call("dbg_drop_down", {hp, values, Value::Array({changerValue, Value("b"), Value("c")})});
    }
    g_changedValues = nullptr;
    DBGView* view = DebugView_Views().first;
    auto* d = view && view->first ? static_cast<DBGDropDown*>(view->first->first) : nullptr;
    if (c.count == 0) {
      EXPECT_EQ(d, nullptr) << "no values left, no control";
      continue;
    }
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->values.size(), c.count);
    ASSERT_EQ(d->names.size(), c.count);
    EXPECT_EQ(std::vector<std::string>(d->names.begin(), d->names.begin() + long(c.names.size())), c.names);
    for (size_t k = 0; k < d->values.size(); ++k) {
      ASSERT_EQ(RValue_ToReal(&d->values[k]), k < 3 ? double(k + 1) : 0.0) << k;
    }
    if (c.inLabel) {
      EXPECT_EQ(d->label, "changed");
    }
  }
  // A value without a name, whose text (its name) is had after the values
  // were taken: the control's own copies are read, not the array.
  std::vector<Value> given = {changerValue, Value(2), Value(3)};
  given.resize(3000, Value(4));
  Value values = Value::Array(given);
  g_changedValues = values.Raw()->pRefArray;
  g_changedLength = -3000;
  DebugView_DeleteAll();
  Call("dbg_drop_down", {hp, values, "pick"});
  g_changedValues = nullptr;
  auto* d = static_cast<DBGDropDown*>(DebugView_Views().first->first->first);
  ASSERT_EQ(d->names.size(), given.size());
  EXPECT_EQ(std::vector<std::string>(d->names.begin(), d->names.begin() + 4),
            (std::vector<std::string>{"changed", "2", "3", "4"}));
}

TEST_F(DebugViewBuiltins, ButtonsKeepTheirFunctionsInNumberedGlobals) {
  ClearConsoles();
  Call("dbg_button", {"Go", "not a function"});
  EXPECT_EQ(m_errors.Text(), "ERROR!!! :: argument 1 needs to be function\n");
  EXPECT_EQ(DebugView_Views().first, nullptr) << "no button, no view";

  TGObjectBase* first = JS_CreateBuiltinFunction(nullptr, 0, false);
  TGObjectBase* second = JS_CreateBuiltinFunction(nullptr, 0, false);
  Call("dbg_button", {"One", StructValue(first)});
  Call("dbg_button", {"Two", StructValue(second), 80});
  const std::vector<DBGControl*> buttons = Controls(DebugView_Views().last->last);
  ASSERT_EQ(buttons.size(), 2u);
  int n0 = -1, n1 = -1;
  ASSERT_EQ(std::sscanf(VariableRef_GetName(buttons[0]->ref), "@@DbgRef%d@@", &n0), 1);
  ASSERT_EQ(std::sscanf(VariableRef_GetName(buttons[1]->ref), "@@DbgRef%d@@", &n1), 1);
  EXPECT_EQ(n1, n0 + 1);
  EXPECT_EQ(buttons[0]->label, "One");
  EXPECT_EQ(static_cast<DBGButton*>(buttons[1])->width, 80);
  EXPECT_EQ(static_cast<DBGButton*>(buttons[1])->height, 25);
  // The global variable holds the function; the reference reads it.
  RValue held;
  RValue_InitUndefined(&held);
  ASSERT_TRUE(Variable_GetFromObject(g_GlobalObject, Variable_FindOrAddInstanceName(VariableRef_GetName(buttons[1]->ref)),
                                     kNoIndex, &held, false, false));
  EXPECT_EQ(held.pObj, second);
  RValue_Free(&held);
  RValue read;
  RValue_InitUndefined(&read);
  ASSERT_TRUE(VariableRef_Get(buttons[0]->ref, &read));
  EXPECT_EQ(read.pObj, first);
  RValue_Free(&read);

  // Built again with the same function, every frame (a view built in a
  // step), a button uses the variable and the reference its function has:
  // no new global holding it for good, no new reference.
  const int32_t refs = VariableRef_Count();
  for (int frame = 0; frame < 100; ++frame) {
    Call("dbg_button", {"One", StructValue(first)});
    Call("dbg_button", {"Two", StructValue(second)});
  }
  EXPECT_EQ(VariableRef_Count(), refs);
  const std::vector<DBGControl*> again = Controls(DebugView_Views().last->last);
  ASSERT_EQ(again.size(), 202u);
  EXPECT_EQ(again.back()->ref, buttons[1]->ref);
  EXPECT_EQ(again[again.size() - 2]->ref, buttons[0]->ref);
  // Another function, or the variable written by a script meanwhile, gets a
  // variable of its own.
  TGObjectBase* third = JS_CreateBuiltinFunction(nullptr, 0, false);
  Call("dbg_button", {"Three", StructValue(third)});
  int n2 = -1;
  ASSERT_EQ(std::sscanf(VariableRef_GetName(Controls(DebugView_Views().last->last).back()->ref), "@@DbgRef%d@@", &n2), 1);
  EXPECT_GT(n2, n1);
  Value overwritten(12);
  Variable_SetOnObject(g_GlobalObject, Variable_FindOrAddInstanceName(VariableRef_GetName(buttons[0]->ref)), kNoIndex,
                       overwritten.Raw());
  Call("dbg_button", {"One", StructValue(first)});
  EXPECT_NE(Controls(DebugView_Views().last->last).back()->ref, buttons[0]->ref);
}

// A button's press queues the method it reads for the next update: until it
// runs, the queued copy may be all that holds the method, its self and the
// argument made for it, and a collection meanwhile (or during the run of a
// callback queued before it) leaves them whole.
TEST_F(DebugViewBuiltins, QueuedCallbacksKeepTheirMethodSelfAndArgumentThroughACollection) {
  struct Row {
    const char* name;
    int callbacks;
    bool withArgument;
    bool collectInRun;
  };
  const Row rows[] = {
      {"collected between the press and the run", 1, false, false},
      {"the argument too", 1, true, false},
      {"collected by the first callback's run", 3, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_seen = CallbackSeen{};
    g_seen.collectInRun = row.collectInRun;
    std::vector<TGObjectBase*> selves;
    for (int i = 0; i < row.callbacks; ++i) {
      TGObjectBase* me = NewStruct();
      RValue hp;
      RValue_InitReal(&hp, 40 + i);
      Variable_SetOnObject(me, Variable_FindOrAddInstanceName("hp"), kNoIndex, &hp);
      auto* method = static_cast<CScriptRef*>(JS_CreateBuiltinFunction(ProbeCallback, 1, false));
      method->m_boundSelf.flags = 0;
      RValue_InitObject(&method->m_boundSelf, me);
      GC_WriteBarrier(method, me);
      Value callback = StructValue(method);
      char* json = nullptr;
      if (row.withArgument) {
        const std::string text = "{\"hp\": " + std::to_string(70 + i) + "}";
        json = static_cast<char*>(MemoryManager_Alloc(text.size() + 1, __FILE__, __LINE__, false));
        std::memcpy(json, text.c_str(), text.size() + 1);
      }
      Run_QueueDeferredCallback(callback.Raw(), json);
      selves.push_back(me);
    }
    // Only the queue holds them now.
    GC_CollectAll();
    GC_CollectAll();
    for (TGObjectBase* me : selves) EXPECT_TRUE(IsLive(me));
    AsyncRequest_Pump();
    ASSERT_EQ(g_seen.selfHp.size(), size_t(row.callbacks));
    for (int i = 0; i < row.callbacks; ++i) {
      EXPECT_EQ(g_seen.selfHp[size_t(i)], 40 + i) << i;
      if (row.withArgument) {
        EXPECT_EQ(g_seen.argumentHp[size_t(i)], 70 + i) << i;
      }
    }
    EXPECT_EQ(Run_DeferredCallbackCount(), 0);
    // Run and gone, they hold nothing any more.
    GC_CollectAll();
    GC_CollectAll();
    for (TGObjectBase* me : selves) EXPECT_FALSE(IsLive(me));
  }
}

TEST_F(DebugViewBuiltins, RefCreateFormsNamesReadsAndWrites) {
  TGObjectBase* s = HolderStruct();
  const Value owner = StructValue(s);
  const Value hp = Call("ref_create", {owner, "hp"});
  const Value arr = Call("ref_create", {owner, "arr"});
  const Value arr2 = Call("ref_create", {owner, "arr", 2});
  EXPECT_EQ(NameOf(hp), "hp");
  EXPECT_EQ(NameOf(arr2), "arr@2");
  EXPECT_EQ(Read(hp), 40);
  EXPECT_EQ(Read(arr2), 30);
  // Elements of the referenced array, by number or by another reference.
  const Value element = Call("ref_create", {arr, 1});
  EXPECT_EQ(NameOf(element), "arr@1");
  EXPECT_EQ(Read(element), 20);
  const Value index = Call("ref_create", {owner, "i"});
  const Value byRef = Call("ref_create", {owner, "arr", index});
  EXPECT_EQ(NameOf(byRef), "arr@i");
  EXPECT_EQ(Read(byRef), 10);
  const Value elementByRef = Call("ref_create", {arr, index});
  EXPECT_EQ(NameOf(elementByRef), "arr@i");
  EXPECT_EQ(Read(elementByRef), 10);
  RValue two;
  RValue_InitReal(&two, 2);
  EXPECT_TRUE(VariableRef_Set(Slot(index), &two));
  EXPECT_EQ(Read(byRef), 30) << "follows i";
  EXPECT_EQ(Read(elementByRef), 30);
  // The same place again, and a write through an element reference.
  const Value again = Call("ref_create", {hp});
  EXPECT_EQ(NameOf(again), "hp");
  RValue value;
  RValue_InitReal(&value, 99);
  EXPECT_TRUE(VariableRef_Set(Slot(element), &value));
  EXPECT_EQ(Read(Call("ref_create", {owner, "arr", 1})), 99);
  // A number and a third argument: the third names the element (below 0: none).
  EXPECT_EQ(NameOf(Call("ref_create", {arr, 7, 0})), "arr@0");
  EXPECT_EQ(NameOf(Call("ref_create", {arr, 7, -4})), "arr");

  // A dbgref is a valid handle up to the last one handed out.
  EXPECT_TRUE(RefType_IsValid(kRefType_DbgRef, Slot(hp)));
  EXPECT_FALSE(RefType_IsValid(kRefType_DbgRef, VariableRef_Count()));
  EXPECT_FALSE(RefType_IsValid(kRefType_DbgRef, -1));

  struct Refused {
    std::vector<Value> args;
    const char* error;
  };
  Value sprite;
  RValue_InitRef(sprite.Raw(), 0x1000001, 0);
  const Refused refused[] = {
      {{sprite, "hp"}, "ERROR!!! :: argument 0 invalid handle, expecting dbgref got sprite\n"},
      {{hp, sprite}, "ERROR!!! :: argument 1 invalid handle, expecting dbgref got sprite\n"},
      {{999999, "hp"}, "ERROR!!! :: Unable to create a ref\n"},
      {{999999, "hp", 2}, "ERROR!!! :: Unable to create a ref\n"},
  };
  for (const Refused& c : refused) {
    ClearConsoles();
    const int32_t count = VariableRef_Count();
    const Value v = Call("ref_create", c.args);
    EXPECT_EQ(m_errors.Text(), c.error);
    EXPECT_EQ(v.Kind(), uint32_t(VALUE_UNDEFINED));
    EXPECT_EQ(VariableRef_Count(), count);
  }
  // A control given something that is no dbgref reports it through the
  // argument reader and is not made.
  ClearConsoles();
  Call("dbg_watch", {sprite});
  EXPECT_NE(m_errors.Text().find("dbg_watch argument 1 incorrect type"), std::string::npos) << m_errors.Text();
  EXPECT_EQ(DebugView_Views().first, nullptr);
}

TEST_F(DebugViewBuiltins, ReadsFailOnceTheOwnerIsCollected) {
  Value owner = StructValue(HolderStruct());
  const Value hp = Call("ref_create", {owner, "hp"});
  const Value arr = Call("ref_create", {owner, "arr"});
  const Value element = Call("ref_create", {arr, 0});
  Call("dbg_watch", {hp});
  EXPECT_EQ(Read(hp), 40);
  EXPECT_EQ(Read(element), 10);
  // Nothing holds the struct any more (the references' weak references do
  // not): the collector frees it.
  owner = Value();
  GC_CollectAll();
  GC_CollectAll();
  EXPECT_TRUE(std::isnan(Read(hp)));
  EXPECT_TRUE(std::isnan(Read(element)));
  RValue value;
  RValue_InitReal(&value, 5);
  EXPECT_FALSE(VariableRef_Set(Slot(hp), &value));
  EXPECT_FALSE(VariableRef_Set(Slot(element), &value));
  // The control stays, bound to the dead reference.
  EXPECT_EQ(Controls(DebugView_Views().last->last).size(), 1u);
}

// What the widgets show and write, through the built-ins' controls: the
// drop-down's matching and choosing in both forms, the colour keeping its
// alpha and writing an int64, the text input's three types; and the
// fallbacks once the owner is collected.
TEST_F(DebugViewBuiltins, ControlWidgetsReadAndWriteThroughTheirReferences) {
  Value owner = StructValue(HolderStruct());
  const Value hp = Call("ref_create", {owner, "hp"});
  const Value i = Call("ref_create", {owner, "i"});
  Call("dbg_drop_down", {hp, "a,b:5,c"});
  Value numbers;
  const double items[3] = {1, 2, 3};
  Array_CreateFromReals(numbers.Raw(), 3, items);
  Call("dbg_drop_down", {i, numbers});
  numbers = Value();  // the control holds copies of the values, not the array
  Call("dbg_colour", {i});
  Call("dbg_text_input", {hp, "as int", "i"});
  Call("dbg_text_input", {hp, "as real", "r"});
  Call("dbg_text_input", {hp, "as text"});
  const std::vector<DBGControl*> c = Controls(OnlySection(DebugView_Views().first));
  ASSERT_EQ(c.size(), 6u);
  auto* named = static_cast<DBGDropDown*>(c[0]);
  auto* valued = static_cast<DBGDropDown*>(c[1]);
  const auto set = [](const Value& ref, const Value& v) {
    Value copy = v;
    EXPECT_TRUE(VariableRef_Set(Slot(ref), copy.Raw()));
  };
  const auto read = [](const Value& ref) {
    Value v;
    EXPECT_TRUE(VariableRef_Get(Slot(ref), v.Raw()));
    return v;
  };

  // Text form: 0, 5, 6; a value matching no item shows the first and stays.
  struct Pick {
    double held;
    int32_t shown;
  };
  for (const Pick& p : {Pick{5, 1}, Pick{6, 2}, Pick{0, 0}, Pick{99, 0}}) {
    set(hp, p.held);
    EXPECT_EQ(DebugView_DropDownChoice(named), p.shown) << p.held;
  }
  EXPECT_EQ(Read(hp), 99);
  EXPECT_TRUE(DebugView_DropDownChoose(named, 2));
  EXPECT_EQ(read(hp).Kind(), uint32_t(VALUE_REAL));
  EXPECT_EQ(Read(hp), 6);
  EXPECT_FALSE(DebugView_DropDownChoose(named, 3)) << "no fourth item";

  // Array form: items named by their values' texts; the first item equal
  // within the math epsilon is chosen, a copy of its value written.
  EXPECT_EQ(valued->names, (std::vector<std::string>{"1", "2", "3"}));
  for (const Pick& p : {Pick{2, 1}, Pick{3.000001, 2}, Pick{2.5, 0}}) {
    set(i, p.held);
    EXPECT_EQ(DebugView_DropDownChoice(valued), p.shown) << p.held;
  }
  EXPECT_TRUE(DebugView_DropDownChoose(valued, 1));
  EXPECT_EQ(Read(i), 2);

  // Colour: 255 is red with alpha 0; an edit keeps the alpha read and
  // writes an int64.
  set(i, 255);
  EXPECT_EQ(DebugView_ColourBits(c[2]), 255u);
  const float rgb[3] = {0.0f, 1.0f, 0.5f};
  EXPECT_TRUE(DebugView_ColourWrite(c[2], rgb, 0x12000000u));
  EXPECT_EQ(read(i).Kind(), uint32_t(VALUE_INT64));
  EXPECT_EQ(read(i).Raw()->v64, 0x127FFF00);

  // Text inputs: the typed text by the input's type.
  struct Typed {
    int control;
    const char* text;
    uint32_t kind;
    double value;
  };
  const Typed typed[] = {
      {3, "0x10", VALUE_INT64, 16}, {3, "0b101", VALUE_INT64, 5}, {3, "-12", VALUE_INT64, -12},
      {3, "zz", VALUE_INT64, 0},    {4, "2.5", VALUE_REAL, 2.5},  {4, "zz", VALUE_REAL, 0},
      {5, "0x10", VALUE_STRING, 0},
  };
  for (const Typed& t : typed) {
    EXPECT_TRUE(DebugView_TextInputWrite(static_cast<DBGTextInput*>(c[size_t(t.control)]), t.text)) << t.text;
    const Value v = read(hp);
    EXPECT_EQ(v.Kind(), t.kind) << t.text;
    const double number = t.kind == VALUE_INT64 ? double(v.Raw()->v64) : t.kind == VALUE_REAL ? v.Raw()->val : 0.0;
    EXPECT_EQ(number, t.value) << t.text;
  }
  EXPECT_EQ(DebugView_TextInputText(static_cast<DBGTextInput*>(c[5])), "0x10");
  RValue unset;
  RValue_InitUnset(&unset);
  VariableRef_Set(Slot(hp), &unset);
  EXPECT_EQ(DebugView_TextInputText(static_cast<DBGTextInput*>(c[5])), "unset");

  // The owner collected: the fallbacks, and writes refused.
  owner = Value();
  GC_CollectAll();
  GC_CollectAll();
  EXPECT_EQ(DebugView_DropDownChoice(named), 0);
  EXPECT_FALSE(DebugView_DropDownChoose(named, 1));
  EXPECT_EQ(DebugView_ColourBits(c[2]), 0xFFFFFFFFu) << "white";
  EXPECT_FALSE(DebugView_ColourWrite(c[2], rgb, 0));
  EXPECT_EQ(DebugView_TextInputText(static_cast<DBGTextInput*>(c[3])), "0");
  EXPECT_FALSE(DebugView_TextInputWrite(static_cast<DBGTextInput*>(c[3]), "1"));
}

TEST_F(DebugViewBuiltins, TableRoomGrowsByHalves) {
  TGObjectBase* s = HolderStruct();
  const Value arr = Call("ref_create", {StructValue(s), "arr"});
  int element = 0;
  for (int i = 0; i < 3; ++i) {
    const int32_t capacity = VariableRef_Capacity();
    while (VariableRef_Count() < capacity) Call("ref_create", {arr, element++});
    EXPECT_EQ(VariableRef_Capacity(), capacity);
    Call("ref_create", {arr, element++});
    EXPECT_EQ(VariableRef_Capacity(), (capacity < 11 ? 10 : capacity) * 3 / 2);
  }
}

// A view built in a step asks for its references every frame: each place
// is named once, in every form, however often it is asked for (no new
// reference, no new weak reference in the collector's root), while another
// place, or the same name on another owner, is a reference of its own. A
// struct made after the owner was collected is another place, and the dead
// reference's weak reference goes.
TEST_F(DebugViewBuiltins, RefCreateAskedEveryFrameNamesEachPlaceOnce) {
  const Value owner = StructValue(HolderStruct());
  const Value other = StructValue(HolderStruct());
  const Value hp = Call("ref_create", {owner, "hp"});
  const Value arr = Call("ref_create", {owner, "arr"});
  const Value i = Call("ref_create", {owner, "i"});
  struct Form {
    const char* name;
    std::vector<Value> args;
  };
  const Form forms[] = {
      {"a variable", {owner, "hp"}},
      {"an element", {owner, "arr", 2}},
      {"an element by reference", {owner, "arr", i}},
      {"a reference's element", {arr, 1}},
      {"a reference's element by reference", {arr, i}},
      {"a reference's whole value", {hp}},
      {"a member of a reference's struct", {hp, "x", 0}},
  };
  const int kFrames = testpatience::ShortRuns() ? 20 : 1000;
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    const int32_t first = Slot(Call("ref_create", form.args));
    const int32_t refs = VariableRef_Count();
    const int32_t rooted = g_GCRootContainer->m_map.Count();
    for (int frame = 0; frame < kFrames; ++frame) EXPECT_EQ(Slot(Call("ref_create", form.args)), first);
    EXPECT_EQ(VariableRef_Count(), refs);
    EXPECT_EQ(g_GCRootContainer->m_map.Count(), rooted);
  }
  // Other places are references of their own.
  EXPECT_EQ(Slot(Call("ref_create", {owner, "hp"})), Slot(hp));
  EXPECT_NE(Slot(Call("ref_create", {other, "hp"})), Slot(hp));
  EXPECT_NE(Slot(Call("ref_create", {owner, "arr", 1})), Slot(Call("ref_create", {owner, "arr", 2})));
  EXPECT_NE(Slot(Call("ref_create", {arr, 1})), Slot(Call("ref_create", {arr, 2})));

  // The owner collected: a struct made next (wherever it lands) is named
  // anew and read through its own reference.
  Value dying = StructValue(HolderStruct());
  EXPECT_EQ(Read(Call("ref_create", {dying, "hp"})), 40);
  dying = Value();
  GC_CollectAll();
  GC_CollectAll();
  const int32_t rooted = g_GCRootContainer->m_map.Count();
  TGObjectBase* next = HolderStruct();
  RValue hp7;
  RValue_InitReal(&hp7, 7);
  Variable_SetOnObject(next, Variable_FindOrAddInstanceName("hp"), kNoIndex, &hp7);
  const Value named = Call("ref_create", {StructValue(next), "hp"});
  EXPECT_EQ(Read(named), 7) << "not the collected owner's reference";
  EXPECT_LE(g_GCRootContainer->m_map.Count(), rooted + 1);
}

TEST_F(DebugViewBuiltins, FontGlyphsAndOverlayQueries) {
  TempSaveArea area("corvid-dbgfont");
  ASSERT_FALSE(area.base.empty());
  { std::ofstream(area.base + "/bundle/glyphs.ttf") << "FONTDATA"; }
  Call("dbg_add_font_glyphs", {"missing.ttf"});
  EXPECT_EQ(g_DebugFontGlyphRequests, nullptr);
  Call("dbg_add_font_glyphs", {"glyphs.ttf"});
  Call("dbg_add_font_glyphs", {"glyphs.ttf", 16, 2});
  ASSERT_NE(g_DebugFontGlyphRequests, nullptr);
  const DebugFontGlyphRequest* newest = g_DebugFontGlyphRequests;
  EXPECT_EQ((std::vector<int32_t>{newest->size, newest->pixelSize, newest->range}), (std::vector<int32_t>{8, 16, 2}));
  ASSERT_NE(newest->next, nullptr);
  EXPECT_EQ((std::vector<int32_t>{newest->next->pixelSize, newest->next->range}), (std::vector<int32_t>{8, -1}));
  EXPECT_EQ(std::string(static_cast<const char*>(newest->data), 8), "FONTDATA");

  const Value mouse = Call("is_mouse_over_debug_overlay", {});
  EXPECT_EQ(mouse.Kind(), uint32_t(VALUE_BOOL));
  EXPECT_EQ(mouse.Number(), 0);
  EXPECT_EQ(Call("is_keyboard_used_debug_overlay", {}).Number(), 0);
}

}  // namespace
}  // namespace debugviewbuiltins

namespace debugviewbuiltins {
namespace {

// Copy gives the value controls' values as one pretty JSON object keyed by
// their references' names (watches and texts copy nothing); Paste writes the
// members back; anything but an object pastes nothing.
TEST_F(DebugViewBuiltins, SectionCopyAndPasteGoThroughJsonObjects) {
  TGObjectBase* s = HolderStruct();
  const Value hp = Call("ref_create", {StructValue(s), "hp"});
  const Value i = Call("ref_create", {StructValue(s), "i"});
  Call("dbg_slider", {hp, Value(0), Value(100)});
  Call("dbg_checkbox", {i});
  Call("dbg_watch", {hp});
  DBGSection* section = OnlySection(DebugView_Views().first);
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(DebugView_CopySectionText(section), "{\n  \"hp\":40.0,\n  \"i\":0.0\n}");

  struct Case {
    const char* name;
    const char* text;
    int32_t writes;
    double hp, i;
  };
  const Case cases[] = {
      {"object", "{\"hp\": 12.5, \"i\": 1}", 2, 12.5, 1},
      {"array", "[1, 2]", 0, 12.5, 1},
      {"text", "hp", 0, 12.5, 1},
      {"not JSON", "{\"hp\": ", 0, 12.5, 1},
      {"unknown member", "{\"mp\": 3}", 0, 12.5, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DebugView_PasteSectionText(section, c.text), c.writes) << c.name;
    EXPECT_EQ(Read(hp), c.hp) << c.name;
    EXPECT_EQ(Read(i), c.i) << c.name;
  }
}

}  // namespace
}  // namespace debugviewbuiltins
