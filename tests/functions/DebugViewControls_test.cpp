// The script-made views' controls driven through Dear ImGui in a context of
// the test's own, with the mouse and typed characters a user would give: a
// button's press queues its call for the update (once per press), a
// drop-down's third item stores its value, a text input stores what is
// typed by its type; once the owner is collected every widget is disabled,
// clicks change nothing, and nothing fails.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "BuiltinFixture.h"
#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "Code/Code_JS.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ScriptRuntime.h"
#include "Code/Code_ValueText.h"
#include "Code/Code_ValueWalk.h"
#include "Code/Code_Variable.h"
#include "Debug/Debug_OverlayUI.h"
#include "Debug/Debug_VariableRef.h"
#include "Debug/Debug_View.h"
#include "Draw/Draw_Texture.h"
#include "Network/Network_Main.h"
#include "Sprite/Sprite_Class.h"
#include "core/RuntimeTestSupport.h"
#include "support/TestPatience.h"

namespace debugviewcontrols {
namespace {

using builtintest::Value;
using namespace DebugView;

struct Seen {
  ImRect rect;
  bool disabled = false;
};
std::map<const DBGControl*, Seen> g_seen;

void Observe(DBGControl* control, ImVec2 min, ImVec2 max) {
  g_seen[control] = Seen{ImRect(min, max), (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0};
}

int g_calls = 0;
void CountCall(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  ++g_calls;
  RValue_InitUndefined(result);
}

class DebugViewControls : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    DebugView_DeleteAll();
    Run_ClearDeferredCallbacks();
    g_seen.clear();
    g_calls = 0;
    DebugView_SetWidgetObserver(Observe);
    previous = ImGui::GetCurrentContext();
    context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(800, 600);
    io.DeltaTime = 1.0f / 60.0f;
    io.KeyMap[ImGuiKey_A] = 'A';
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  }
  void TearDown() override {
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous);
    DebugView_SetWidgetObserver(nullptr);
    DebugView_DeleteAll();
    Run_ClearDeferredCallbacks();
    RuntimeTest::TearDown();
  }
  // One frame with the mouse at `at`, its left button as given, and the
  // characters typed.
  void Frame(ImVec2 at = ImVec2(-1, -1), bool down = false, const char* typed = "") {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    io.MouseDown[0] = down;
    for (const char* p = typed; *p; ++p) io.AddInputCharacter(static_cast<unsigned>(*p));
    ImGui::NewFrame();
    views.Draw();
    ImGui::Render();
  }
  // A click: pressed in one frame, released in the next.
  void Click(ImVec2 at) {
    Frame(at, true);
    Frame(at, false);
  }
  static ImVec2 Centre(const DBGControl* c) { return g_seen.at(c).rect.GetCenter(); }

  // A struct (not rooted: the collector frees it once the test lets go)
  // holding hp = 5, and a reference to it.
  int32_t HpRef(Value* owner) {
    TGObjectBase* s = NewStruct();
    RValue hp;
    RValue_InitReal(&hp, 5);
    const int32_t id = Variable_FindOrAddInstanceName("hp");
    Variable_SetOnObject(s, id, kNoIndex, &hp);
    RValue_InitObject(owner->Raw(), s);
    return VariableRef_Create("hp", s, id, kNoIndex);
  }
  static Value Read(int32_t ref) {
    Value v;
    VariableRef_Get(ref, v.Raw());
    return v;
  }

  CVDebugViewControl views;
  ImGuiContext* previous = nullptr;
  ImGuiContext* context = nullptr;
};

// Each press queues one call of the button's function; the update's pump
// runs it once, and nothing is called while the overlay draws.
TEST_F(DebugViewControls, ButtonPressesQueueOneCallEach) {
  TGObjectBase* function = JS_CreateBuiltinFunction(CountCall, 0, false);
  RValue held;
  RValue_InitObject(&held, function);
  const int32_t id = Variable_FindOrAddInstanceName("@@button_test@@");
  Variable_SetOnObject(g_GlobalObject, id, kNoIndex, &held);
  DebugView_AddButton("Go", VariableRef_Create("@@button_test@@", g_GlobalObject, id, kNoIndex), 150, 25);
  DBGControl* button = DebugView_Views().first->first->first;
  Frame();
  Frame();
  ASSERT_TRUE(g_seen.count(button));
  EXPECT_FALSE(g_seen[button].disabled);
  Click(Centre(button));
  EXPECT_EQ(Run_DeferredCallbackCount(), 1);
  EXPECT_EQ(g_calls, 0) << "not inside the drawing";
  Click(Centre(button));
  EXPECT_EQ(Run_DeferredCallbackCount(), 2);
  AsyncRequest_Pump();
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(Run_DeferredCallbackCount(), 0);
}

// A user opens the drop-down and picks its third item; types into a text
// input of integer type.
TEST_F(DebugViewControls, ChoicesAndTypedTextReachTheVariable) {
  Value owner;
  const int32_t hp = HpRef(&owner);
  DebugView_AddDropDown(nullptr, hp, "a,b:5,c");
  DebugView_AddTextInput("typed", hp, "i");
  DBGControl* dropDown = DebugView_Views().first->first->first;
  DBGControl* input = dropDown->next;
  Frame();
  Frame();
  ASSERT_TRUE(g_seen.count(dropDown) && g_seen.count(input));

  Click(Centre(dropDown));
  Frame(Centre(dropDown));  // the list is placed from its second frame
  ImGuiWindow* popup = nullptr;
  for (ImGuiWindow* w : GImGui->Windows) {
    if (w->Active && (w->Flags & ImGuiWindowFlags_Popup)) popup = w;
  }
  ASSERT_NE(popup, nullptr) << "the list opened";
  const float row = ImGui::GetTextLineHeight() + GImGui->Style.ItemSpacing.y;
  const ImVec2 third(popup->InnerRect.Min.x + 10.0f, popup->DC.CursorStartPos.y + 2.0f * row + 4.0f);
  Click(third);
  EXPECT_EQ(Read(hp).Kind(), uint32_t(VALUE_REAL));
  EXPECT_EQ(Read(hp).Raw()->val, 6.0);

  Click(Centre(input));
  // Select what is there, then type over it.
  ImGui::GetIO().KeyCtrl = true;
  ImGui::GetIO().KeysDown['A'] = true;
  Frame(Centre(input));
  ImGui::GetIO().KeyCtrl = false;
  ImGui::GetIO().KeysDown['A'] = false;
  Frame(Centre(input), false, "0x10");
  EXPECT_EQ(Read(hp).Kind(), uint32_t(VALUE_INT64));
  EXPECT_EQ(Read(hp).Raw()->v64, 16);
}

// Once the owner is collected the controls stay, disabled, showing their
// fallbacks; a click on the drop-down opens nothing and writes nothing.
TEST_F(DebugViewControls, ControlsOfACollectedOwnerAreDisabled) {
  Value owner;
  const int32_t hp = HpRef(&owner);
  DebugView_AddCheckBox(nullptr, hp);
  DebugView_AddColour(nullptr, hp);
  DebugView_AddDropDown(nullptr, hp, "a,b:5,c");
  DebugView_AddSlider(nullptr, hp, 0, 10);
  DebugView_AddSliderInt(nullptr, hp, 0, 10);
  DebugView_AddTextInput(nullptr, hp, "s");
  DebugView_AddWatch(nullptr, hp);
  DebugView_AddText(nullptr, hp);
  DebugView_AddSprite(nullptr, hp, hp, 64, -1);
  Frame();
  Frame();
  std::vector<DBGControl*> controls;
  for (DBGControl* c = DebugView_Views().first->first->first; c; c = c->next) controls.push_back(c);
  for (DBGControl* c : controls) {
    if (c->kind != ControlKind::Text) {
      EXPECT_FALSE(g_seen.at(c).disabled) << c->label;
    }
  }
  owner = Value();
  GC_CollectAll();
  GC_CollectAll();
  g_seen.clear();
  Frame();
  Frame();
  for (DBGControl* c : controls) {
    if (c->kind == ControlKind::Text) continue;  // a text line has no widget of its own
    ASSERT_TRUE(g_seen.count(c)) << c->label;
    EXPECT_TRUE(g_seen[c].disabled) << c->label;
  }
  Click(Centre(controls[2]));
  for (ImGuiWindow* w : GImGui->Windows) {
    EXPECT_FALSE(w->Active && (w->Flags & ImGuiWindowFlags_Popup)) << "no list opens";
  }
  EXPECT_EQ(DebugView_Views().first->first->first, controls[0]) << "the controls stay";
}

// A drop-down's values (a struct, an array holding a struct, a text) held by
// nothing but the control outlive full collections and the new structs made
// after them: drawn, compared and chosen they are still the values given.
// Deleting the view lets them go.
TEST_F(DebugViewControls, DropDownValuesLiveAsLongAsTheControl) {
  Value owner;
  const int32_t hp = HpRef(&owner);
  const int32_t kept = Variable_FindOrAddInstanceName("@@drop_down_owner@@");
  Variable_SetOnObject(g_GlobalObject, kept, kNoIndex, owner.Raw());
  const int32_t a = Variable_FindOrAddInstanceName("a");
  const auto structWith = [a](double n) {
    Value v;
    TGObjectBase* s = NewStruct();
    RValue x;
    RValue_InitReal(&x, n);
    Variable_SetOnObject(s, a, kNoIndex, &x);
    RValue_InitObject(v.Raw(), s);
    return v;
  };
  const auto memberOf = [a](const RValue* v) {
    Value x;
    if (RValue_GetKind(v) != VALUE_OBJECT || !v->pObj) return -1.0;
    Variable_GetFromObject(v->pObj, a, kNoIndex, x.Raw(), false, false);
    return x.Kind() == VALUE_REAL ? x.Raw()->val : -1.0;
  };
  GC_CollectAll();
  const int32_t liveBefore = g_GCObjectTable.m_liveCount;
  {
    const Value first = structWith(7);
    const Value array = Value::Array({structWith(8)});
    const Value text("kept");
    DebugView_AddDropDownValues(nullptr, hp, {first.Raw(), array.Raw(), text.Raw()}, {"s", "a", "t"});
  }
  auto* d = static_cast<DBGDropDown*>(DebugView_Views().first->first->first);
  for (int round = 0; round < 3; ++round) {
    GC_CollectAll();
    GC_CollectAll();
    // New structs take the slots and memory of any that were freed.
    std::vector<Value> fresh;
    for (int i = 0; i < 64; ++i) fresh.push_back(structWith(-5));
    Frame();
    Frame();
    ASSERT_TRUE(g_seen.count(d));
    ASSERT_EQ(d->values.size(), 3u);
    EXPECT_EQ(memberOf(&d->values[0]), 7.0);
    ASSERT_EQ(RValue_GetKind(&d->values[1]), uint32_t(VALUE_ARRAY));
    ASSERT_EQ(d->values[1].pRefArray->Length(), 1);
    EXPECT_EQ(memberOf(d->values[1].pRefArray->ElementAt(0)), 8.0);
    EXPECT_STREQ(RValue_GetCString(&d->values[2]), "kept");
    ASSERT_TRUE(DebugView_DropDownChoose(d, round == 1 ? 1 : 0));
    EXPECT_EQ(DebugView_DropDownChoice(d), round == 1 ? 1 : 0);
  }
  EXPECT_EQ(memberOf(Read(hp).Raw()), 7.0);
  // The variable lets go of the chosen struct too; then only the view holds
  // them, and deleting it frees them and the control's collector object.
  Value none;
  VariableRef_Set(hp, none.Raw());
  DebugView_DeleteAll();
  GC_CollectAll();
  GC_CollectAll();
  EXPECT_EQ(g_GCObjectTable.m_liveCount, liveBefore);
  Variable_SetOnObject(g_GlobalObject, kept, kNoIndex, none.Raw());
}

// What a text line or a watch shows of an array or a struct is the start of
// the value's whole text, cut before a whole character, at every size around
// the cut; only that much is built, so a frame's work does not grow with the
// value (a watch and a text line on an array of many numbers).
TEST_F(DebugViewControls, ValueTextsBuildOnlyWhatIsShown) {
  const auto whole = [](const RValue* v) {
    char* start = nullptr;
    char* cursor = nullptr;
    size_t capacity = 0;
    RValue_AppendText(&cursor, &start, &capacity, v);
    std::string text = start ? std::string(start, size_t(cursor - start)) : std::string();
    MemoryManager_Free(start);
    return text;
  };
  const auto numbers = [](int n) {
    std::vector<Value> elements;
    for (int i = 0; i < n; ++i) elements.push_back(Value(i * 1.5));
    return Value::Array(elements);
  };
  TGObjectBase* s = NewStruct();
  for (int i = 0; i < 300; ++i) {
    Value member("\xC3\xA9t\xC3\xA9");  // two-byte characters to cut into
    Variable_SetOnObject(s, Variable_FindOrAddInstanceName(("m" + std::to_string(i)).c_str()), kNoIndex, member.Raw());
  }
  Value structValue;
  RValue_InitObject(structValue.Raw(), s);
  const Value values[] = {
      numbers(0), numbers(1), numbers(3000), Value::Array({numbers(2), Value("\xE2\x82\xAC"), Value::Array({})}),
      structValue, Value::Array({structValue, structValue}),
  };
  for (const Value& v : values) {
    const std::string all = whole(v.Raw());
    for (size_t most : {size_t(0), size_t(1), size_t(2), size_t(5), size_t(63), size_t(64), all.size() - 1, all.size(),
                        all.size() + 1, kViewTextMost - 1, kViewTextMost, kViewTextMost + 1}) {
      if (most > all.size() + 1) continue;
      SCOPED_TRACE(all.substr(0, 40) + " at " + std::to_string(most));
      const std::string shown = DebugView_TextOf(v.Raw(), most, true);
      if (all.size() <= most) {
        EXPECT_EQ(shown, all);
        continue;
      }
      ASSERT_GE(shown.size(), 3u);
      ASSERT_EQ(shown.substr(shown.size() - 3), "...");
      const std::string kept = shown.substr(0, shown.size() - 3);
      EXPECT_LE(kept.size(), most);
      EXPECT_GT(kept.size() + 3, most) << "cut at most a character short";
      EXPECT_EQ(all.compare(0, kept.size(), kept), 0);
      EXPECT_NE(static_cast<unsigned char>(all[kept.size()]) & 0xC0, 0x80u) << "cut before a whole character";
    }
  }

  // A frame's work with a watch and a text line on a long array: what two
  // cut texts cost, however long the array.
  Value owner;
  const int32_t hp = HpRef(&owner);
  const int32_t kept = Variable_FindOrAddInstanceName("@@value_text_owner@@");
  Variable_SetOnObject(g_GlobalObject, kept, kNoIndex, owner.Raw());
  const int count = testpatience::ShortRuns() ? 20000 : 200000;
  Value array = numbers(count);
  ASSERT_TRUE(VariableRef_Set(hp, array.Raw()));
  DebugView_AddWatch(nullptr, hp);
  DebugView_AddText(nullptr, hp);
  Frame();
  const int64_t before = ValueWalk_Work();
  Frame();
  const int64_t work = ValueWalk_Work() - before;
  EXPECT_GT(work, int64_t(kViewTextMost)) << "the texts were built";
  EXPECT_LE(work, int64_t(4 * (kViewTextMost + 64))) << "of " << whole(array.Raw()).size() << " bytes of text";
  Value none;
  Variable_SetOnObject(g_GlobalObject, kept, kNoIndex, none.Raw());
}

// A sprite preview shows the frame the frame variable names, wrapped into
// the frame count (also below 0), at the frame's size or the control's
// width with the aspect ratio kept, placed by the frame's offset.
TEST_F(DebugViewControls, SpritePreviewsShowTheWrappedFrameAtItsSize) {
  const int32_t slot = Texture_AllocSlot();
  CTexture* page = g_Textures[slot];
  page->inUse = 1;
  page->drawReady = 1;
  page->width = page->height = page->gpuWidth = page->gpuHeight = 256;
  page->invGpuWidth = page->invGpuHeight = 1.0f / 256.0f;
  TexturePageEntry frames[2] = {{0, 0, 32, 16, 4, 2, 32, 16, 40, 20, int16_t(slot)},
                                {32, 0, 20, 40, 0, 0, 20, 40, 20, 40, int16_t(slot)}};
  CSprite sprite;
  sprite.m_numb = 2;
  sprite.m_ppTPE = {&frames[0], &frames[1]};
  Sprite_SetSlot(3, &sprite);

  Value owner;
  TGObjectBase* s = NewStruct();
  RValue_InitObject(owner.Raw(), s);
  RValue number;
  RValue_InitReal(&number, 3);
  const int32_t spriteId = Variable_FindOrAddInstanceName("spr");
  Variable_SetOnObject(s, spriteId, kNoIndex, &number);
  const int32_t frameId = Variable_FindOrAddInstanceName("frame");
  const int32_t spriteRef = VariableRef_Create("spr", s, spriteId, kNoIndex);
  const int32_t frameRef = VariableRef_Create("frame", s, frameId, kNoIndex);
  DebugView_AddSprite(nullptr, spriteRef, frameRef, -1, -1);
  DebugView_AddSprite(nullptr, spriteRef, frameRef, 64, -1);
  DBGControl* natural = DebugView_Views().first->first->first;
  DBGControl* wide = natural->next;

  struct Case {
    double frame;
    ImVec2 natural, wide;  // image sizes
    ImVec2 offset;         // of the natural one inside its cell
  };
  const Case cases[] = {
      {0, ImVec2(32, 16), ImVec2(64, 32), ImVec2(4, 2)},
      {1, ImVec2(20, 40), ImVec2(64, 128), ImVec2(0, 0)},
      {-1, ImVec2(20, 40), ImVec2(64, 128), ImVec2(0, 0)},  // wraps to the last frame
      {5, ImVec2(20, 40), ImVec2(64, 128), ImVec2(0, 0)},
  };
  ImVec2 cell0(0, 0);
  for (const Case& c : cases) {
    RValue_InitReal(&number, c.frame);
    Variable_SetOnObject(s, frameId, kNoIndex, &number);
    g_seen.clear();
    Frame();
    Frame();
    ASSERT_TRUE(g_seen.count(natural) && g_seen.count(wide)) << c.frame;
    const ImRect n = g_seen[natural].rect, w = g_seen[wide].rect;
    EXPECT_FLOAT_EQ(n.GetWidth(), c.natural.x) << c.frame;
    EXPECT_FLOAT_EQ(n.GetHeight(), c.natural.y) << c.frame;
    EXPECT_FLOAT_EQ(w.GetWidth(), c.wide.x) << c.frame;
    EXPECT_FLOAT_EQ(w.GetHeight(), c.wide.y) << c.frame;
    if (c.frame == 0) cell0 = ImVec2(n.Min.x - c.offset.x, n.Min.y - c.offset.y);
    EXPECT_FLOAT_EQ(n.Min.x - cell0.x, c.offset.x) << c.frame;
    EXPECT_FLOAT_EQ(n.Min.y - cell0.y, c.offset.y) << c.frame;
  }
  Sprite_SetSlot(3, nullptr);
  sprite.m_ppTPE.clear();
  page->inUse = 0;
  page->drawReady = 0;
}

// A toString that throws, as a script's `throw` does: the runtime's
// exception struct, which the collector owns (a catch frees nothing).
void Throwing(RValue* result, CInstance*, CInstance*, int32_t, RValue*) {
  RValue_InitUndefined(result);
  TGCSLException e;
  e.value.flags = 0;
  TGCSLException_Create(&e.value, "thrown", "thrown", "toString", 1, nullptr, 0);
  throw e;
}

// Every control over every kind of value a variable can hold, with the
// sliders' limits at their defaults, NaN, the infinities and past the float
// and 32-bit ranges (also set on the control after it was made): drawn
// with the overlay shown, nothing aborts in the overlay library, no script
// error reaches the game, every widget is drawn, and each shows what it can.
TEST_F(DebugViewControls, EveryControlShowsEveryKindOfValue) {
  Runtime_SetGameLoadedOverride(1);  // a script error would be thrown, as in a game
  const std::string longText(size_t(2) << 20, 'x');
  TGObjectBase* member = NewStruct();
  RValue one;
  RValue_InitReal(&one, 1);
  Variable_SetOnObject(member, Variable_FindOrAddInstanceName("a"), kNoIndex, &one);
  TGObjectBase* thrower = NewStruct();
  RValue method;
  RValue_InitObject(&method, JS_CreateBuiltinFunction(Throwing, 0, false));
  Variable_SetOnObject(thrower, Variable_FindOrAddInstanceName("toString"), kNoIndex, &method);
  Value memberValue, throwerValue;
  RValue_InitObject(memberValue.Raw(), member);
  RValue_InitObject(throwerValue.Raw(), thrower);
  // The structs live in globals, so that only the dead owner is collected.
  const auto keep = [](const char* name, const Value& v) {
    Variable_SetOnObject(g_GlobalObject, Variable_FindOrAddInstanceName(name), kNoIndex, const_cast<RValue*>(v.Raw()));
  };
  keep("@@kinds_member@@", memberValue);
  keep("@@kinds_thrower@@", throwerValue);
  struct Kind {
    const char* name;
    Value value;
    double slider;   // what the real slider shows
    int sliderInt;   // what the integer slider shows
    bool checked = true;  // a struct's number is the script conversion's
  };
  const Kind kinds[] = {
      {"number", Value(5.5), 5.5, 5},
      {"NaN", Value(NAN), NAN, 0},
      {"inf", Value(INFINITY), INFINITY, INT32_MAX},
      {"-inf", Value(-INFINITY), -INFINITY, INT32_MIN},
      {"1e300", Value(1e300), INFINITY, INT32_MAX},
      {"-1e300", Value(-1e300), -INFINITY, INT32_MIN},
      {"int64", Value::Int64(INT64_MAX), 9.2233720368547758e18, -1},
      {"text", Value("abc"), 0, 0},
      {"number text", Value("12"), 12, 12},
      {"long text", Value(longText), 0, 0},
      {"array", Value::Array({Value(1), Value("b")}), 0, 0},
      {"struct", memberValue, 0, 0, false},
      {"struct whose toString throws", throwerValue, 0, 0, false},
      {"undefined", Value(), 0, 0},
  };
  for (const Kind& kind : kinds) keep((std::string("@@kinds_") + kind.name).c_str(), kind.value);
  const double limits[][2] = {
      {DBL_MIN, DBL_MAX}, {NAN, NAN}, {-INFINITY, INFINITY}, {INFINITY, -INFINITY},
      {-1e300, 1e300},    {2e38, -2e38}, {-1e38, 1e38},     {3, 3},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    DebugView_DeleteAll();
    Value owner;
    const int32_t hp = HpRef(&owner);
    keep("@@kinds_owner@@", owner);
    Value dead;
    const int32_t gone = HpRef(&dead);
    ASSERT_TRUE(VariableRef_Set(hp, const_cast<RValue*>(kind.value.Raw())));
    for (int32_t ref : {hp, gone}) {
      DebugView_AddButton("b", ref, 150, 25);
      DebugView_AddCheckBox(nullptr, ref);
      DebugView_AddColour(nullptr, ref);
      DebugView_AddDropDown(nullptr, ref, "a,b:5,c");
      DebugView_AddDropDownValues(nullptr, ref, {kind.value.Raw(), memberValue.Raw()}, {"x", "y"});
      DebugView_AddTextInput(nullptr, ref, "s");
      DebugView_AddWatch(nullptr, ref);
      DebugView_AddText(nullptr, ref);
      DebugView_AddSprite(nullptr, ref, ref, 64, -1);
      for (const auto& l : limits) {
        DebugView_AddSlider(nullptr, ref, l[0], l[1]);
        DebugView_AddSliderInt(nullptr, ref, Double_SaturateToInt32(l[0]), Double_SaturateToInt32(l[1]));
        // Limits set on the controls themselves are held at the drawing.
        DebugView_AddSlider(nullptr, ref, 0, 1);
        static_cast<DBGSlider*>(DebugView_Views().last->last->last)->minimum = l[0];
        static_cast<DBGSlider*>(DebugView_Views().last->last->last)->maximum = l[1];
        DebugView_AddSliderInt(nullptr, ref, 0, 1);
        static_cast<DBGSlider*>(DebugView_Views().last->last->last)->minimum = l[0];
        static_cast<DBGSlider*>(DebugView_Views().last->last->last)->maximum = l[1];
      }
    }
    dead = Value();
    GC_CollectAll();
    GC_CollectAll();
    g_seen.clear();
    g_RuntimePendingError = false;
    // Every control on screen (a widget out of sight is not laid out).
    ImGui::GetIO().DisplaySize = ImVec2(1000, 8000);
    DebugView_Views().first->width = 1000;
    DebugView_Views().first->height = 8000;
    ASSERT_NO_THROW(Frame());
    ASSERT_NO_THROW(Frame());
    EXPECT_FALSE(g_RuntimePendingError) << "no error noted for the game";
    for (DBGControl* c = DebugView_Views().first->first->first; c; c = c->next) {
      if (c->kind == ControlKind::Text) continue;  // no widget of its own
      ASSERT_TRUE(g_seen.count(c)) << c->label << " " << int(c->kind);
      EXPECT_EQ(g_seen[c].disabled, c->ref == gone || (c->kind == ControlKind::Button && kind.value.Kind() != VALUE_REAL && kind.value.Kind() != VALUE_OBJECT)) << int(c->kind) << " ref " << c->ref << " hp " << hp;
      if (c->kind == ControlKind::TextInput) {
        EXPECT_LT(std::strlen(static_cast<DBGTextInput*>(c)->buffer.data()), 1024u);
      }
    }
    // What the sliders show of the value, and the widgets' text.
    RValue read;
    RValue_InitUndefined(&read);
    ASSERT_TRUE(DebugView_Read(hp, &read));
    if (kind.checked) {
      const float shown = float(DebugView_RealOf(&read));
      if (std::isnan(kind.slider)) EXPECT_TRUE(std::isnan(shown));
      else EXPECT_EQ(shown, float(kind.slider));
      EXPECT_EQ(DebugView_Int32Of(&read, true), kind.sliderInt);
    }
    const std::string text = DebugView_TextOf(&read, kViewTextMost, true);
    EXPECT_LE(text.size(), kViewTextMost + 3);
    RValue_Free(&read);
  }
  DebugView_DeleteAll();
  Runtime_SetGameLoadedOverride(-1);
  for (const char* name : {"@@kinds_member@@", "@@kinds_thrower@@", "@@kinds_owner@@"}) keep(name, Value());
  for (const Kind& kind : kinds) keep((std::string("@@kinds_") + kind.name).c_str(), Value());
}

}  // namespace
}  // namespace debugviewcontrols
