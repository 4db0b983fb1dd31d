// A layer's script values: what the begin and end setters accept, the
// collector proxy that keeps a stored method alive and lets it go with its
// layer, the layer script instance, and copies of effect descriptions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Code/Code_Runtime.h"
#include "Code/Code_Variable.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Class.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Layer.h"
#include "Room/Room_LayerScript.h"
#include "core/RuntimeTestSupport.h"

namespace layerscripttest {

// Drives a layer's begin script, end script and effect values and checks what is stored, what is
// refused and how long the stored objects live. The fixture holds one CLayer outside any room; its
// tests set values on it, run GC_CollectAll and ask which objects survived. Stored objects stay
// alive through the layer's proxy, a collector root made for the first object value and let go by
// Layer_DetachGCProxy. The last test needs no layer: it builds an effect description by hand and
// checks that a copy outlives its source.
RValue* NoOpMethod(CInstance*, CInstance*, RValue* result, int32_t, RValue**) { return result; }

class LayerScriptTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    Runtime_SetGameLoadedOverride(0);  // errors on the console, not thrown
  }
  // Layer_DetachGCProxy also runs here for layers that made no proxy or were detached by the test
  // itself, so it has to accept a null gcProxy. The script instance pointer is cleared as well, or
  // the next test would start with the instance of this one.
  void TearDown() override {
    Layer_DetachGCProxy(&layer);
    RValue_Free(&layer.beginScript);
    RValue_Free(&layer.endScript);
    RValue_Free(&layer.effect);
    g_LayerScriptInstance = nullptr;
    RuntimeTest::TearDown();
    Runtime_SetGameLoadedOverride(-1);
    Instance_ForgetPrototype();
  }

  // The returned value does not root the method. It lives through a collection only while
  // something the collector marks refers to it, such as a layer's proxy.
  static RValue Method() {
    RValue v;
    v.flags = 0;
    RValue_MakeMethod(&v, NoOpMethod, nullptr);
    return v;
  }
  static bool Rooted(TGObjectBase* object) { return g_GCRootContainer->m_map.Contains(object); }

  CLayer layer;
};

TEST_F(LayerScriptTest, AMethodMakesARootedProxyThatKeepsItUntilTheLayerGoes) {
  RValue method = Method();
  TGObjectBase* callee = RValue_GetObject(&method);
  ASSERT_TRUE(layer.SetBeginScript(method));
  Layer_GCProxy* proxy = layer.gcProxy;
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->m_kind, OBJECT_KIND_CONTAINER);
  EXPECT_EQ(proxy->m_pLayer, &layer);
  EXPECT_TRUE(Rooted(proxy));
  EXPECT_TRUE(layer.HasBeginScript());

  // Only the layer holds the method: the proxy's mark keeps it.
  GC_CollectAll();
  EXPECT_TRUE(IsLive(callee));
  EXPECT_TRUE(IsLive(proxy));

  // A second struct value reuses the proxy.
  ASSERT_TRUE(layer.SetEndScript(method));
  EXPECT_EQ(layer.gcProxy, proxy);

  // The layer goes back to its pool: the proxy lets go, and both go.
  Layer_DetachGCProxy(&layer);
  EXPECT_EQ(layer.gcProxy, nullptr);
  // Detaching cuts the links but does not delete: the proxy can still be read here and goes in the
  // next collection.
  EXPECT_EQ(proxy->m_pLayer, nullptr);
  EXPECT_FALSE(Rooted(proxy));
  GC_CollectAll();
  // The local value method still refers to the callee at this point, which shows that a value on
  // the C++ stack does not keep its object alive.
  EXPECT_FALSE(IsLive(callee));
  EXPECT_FALSE(IsLive(proxy));
}

TEST_F(LayerScriptTest, ScriptIndicesAreStoredWithoutAProxy) {
  RValue three = Real(3);
  ASSERT_TRUE(layer.SetEndScript(three));
  EXPECT_EQ(layer.gcProxy, nullptr);
  EXPECT_EQ(layer.endScript.val, 3.0);
  EXPECT_TRUE(layer.HasEndScript());
  EXPECT_FALSE(layer.HasBeginScript());  // -1 by default: stored, never run
}

TEST_F(LayerScriptTest, EveryScriptKindPassesAndRunnableFollowsTheIndex) {
  struct Case {
    const char* what;
    RValue value;
    bool runnable;
  };
  RValue int32Zero{}, int64Seven{}, boolTrue{}, scriptRef{}, otherRef{}, minusOne = Real(-1);
  int32Zero.kind = VALUE_INT32;
  int32Zero.v32 = 0;
  int64Seven.kind = VALUE_INT64;
  int64Seven.v64 = 7;
  RValue_InitBool(&boolTrue, true);
  RValue_InitRef(&scriptRef, REFTYPE_SCRIPT, 4);
  RValue_InitRef(&otherRef, REFTYPE_INSTANCE, 100001);
  // Whether a script is runnable depends on the index, not on truth: -1 gives false, while int32 0
  // gives true because 0 is a valid index. One layer takes the values in turn, so each later pass
  // also replaces the value left by the pass before.
  const Case cases[] = {
      {"number -1", minusOne, false},  {"int32 0", int32Zero, true},     {"int64 7", int64Seven, true},
      {"bool", boolTrue, true},        {"script reference", scriptRef, true}, {"method", Method(), true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(layer.SetBeginScript(c.value)) << c.what;
    EXPECT_EQ(RValue_GetKind(&layer.beginScript), RValue_GetKind(&c.value)) << c.what;
    EXPECT_EQ(layer.HasBeginScript(), c.runnable) << c.what;
  }
  EXPECT_EQ(m_errors.Text(), "");
  // A reference of another type is no script.
  EXPECT_FALSE(layer.SetEndScript(otherRef));
  EXPECT_TRUE(m_errors.Contains("layer_script_end :: invalid script reference"));
}

TEST_F(LayerScriptTest, OtherKindsRaiseTheErrorAndKeepTheOldValue) {
  RValue five = Real(5);
  // A known good 5 is stored first. A refusal that cleared or overwrote the field would show in
  // the kind and value checks of the loop.
  ASSERT_TRUE(layer.SetBeginScript(five));
  RValue text{}, undefined{}, plainStruct = Object(NewStruct());
  text.flags = 0;
  RValue_InitString(&text, "scr_draw");
  RValue_InitUndefined(&undefined);
  RValue array{};
  RValue_InitArray(&array);
  const struct {
    const char* what;
    RValue* value;
  } cases[] = {{"string", &text}, {"array", &array}, {"plain struct", &plainStruct}, {"undefined", &undefined}};
  for (const auto& c : cases) {
    // Without this the message of an earlier case would satisfy the search below.
    m_errors.Clear();
    EXPECT_FALSE(layer.SetBeginScript(*c.value)) << c.what;
    EXPECT_EQ(m_errors.Text().find("layer_script_begin :: invalid script reference") != std::string::npos, true)
        << c.what << ": " << m_errors.Text();
    EXPECT_EQ(RValue_GetKind(&layer.beginScript), VALUE_REAL) << c.what;
    EXPECT_EQ(layer.beginScript.val, 5.0) << c.what;
  }
  // Refused values make no proxy either.
  EXPECT_EQ(layer.gcProxy, nullptr);
  RValue_Free(&text);
  RValue_Free(&array);
}

TEST_F(LayerScriptTest, TheEffectIsStoredUncheckedAndKeptByTheProxy) {
  RValue effect = Object(NewStruct());
  Layer_SetFX(&layer, effect);
  ASSERT_NE(layer.gcProxy, nullptr);
  EXPECT_EQ(RValue_GetObject(&layer.effect), effect.pObj);
  GC_CollectAll();
  EXPECT_TRUE(IsLive(effect.pObj));
  // Back to undefined: the proxy stays (it lives as long as the layer), the
  // struct goes.
  RValue undefined{};
  RValue_InitUndefined(&undefined);
  Layer_SetFX(&layer, undefined);
  EXPECT_NE(layer.gcProxy, nullptr);
  GC_CollectAll();
  EXPECT_FALSE(IsLive(effect.pObj));
}

TEST_F(LayerScriptTest, TheScriptInstanceIsMadeOnceOutsideEveryTableAndHeldWhileKnown) {
  CInstance* instance = Layer_EnsureScriptInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(Layer_EnsureScriptInstance(), instance);
  EXPECT_EQ(instance->id, 0);
  EXPECT_EQ(instance->object_index, g_InternalObjectIndex);
  EXPECT_EQ(Instance_FindById(0), nullptr);
  // The instance is no root and the id lookup does not find it, yet it survives the collection
  // below. What holds it is g_LayerScriptInstance: once that pointer is null, the next collection
  // frees it.
  EXPECT_FALSE(Rooted(instance));
  GC_CollectAll();
  EXPECT_TRUE(IsLive(instance));
  // Room end forgets it; the collector frees it.
  g_LayerScriptInstance = nullptr;
  GC_CollectAll();
  EXPECT_FALSE(IsLive(instance));
}

TEST(LayerEffectInfoCopy, ACopyOwnsEverythingItHolds) {
  // The three parameters cover three storage shapes behind the same values pointer: four floats,
  // two pointers to separately allocated strings, and three raw bytes. The copy has to know the
  // element size of each and whether the elements own memory themselves.
  auto* source = new LayerEffectInfo;
  source->typeName = String_Duplicate("_filter_tintfilter");
  source->singleLayerOnly = false;
  source->paramCount = 3;
  source->params = static_cast<LayerEffectParam*>(MemAlloc(3 * sizeof(LayerEffectParam)));
  LayerEffectParam& colour = source->params[0];
  colour.name = String_Duplicate("g_TintCol");
  colour.type = 1;
  colour.count = 4;
  colour.values = MemAlloc(4 * sizeof(float));
  const float rgba[] = {1, 0.5f, 0, 1};
  std::memcpy(colour.values, rgba, sizeof rgba);
  LayerEffectParam& texture = source->params[1];
  texture.name = String_Duplicate("g_Texture");
  texture.type = 4;
  texture.count = 2;
  texture.values = MemAlloc(2 * sizeof(char*));
  static_cast<char**>(texture.values)[0] = String_Duplicate("spr_a");
  static_cast<char**>(texture.values)[1] = String_Duplicate("spr_b");
  LayerEffectParam& flags = source->params[2];
  flags.name = String_Duplicate("g_Flags");
  flags.type = 3;
  flags.count = 3;
  flags.values = MemAlloc(3);
  // The zero in the middle would end a string copy after one byte, and the 2 would not survive a
  // conversion to true or false.
  std::memcpy(flags.values, "\x01\x00\x02", 3);

  LayerEffectInfo* copy = LayerEffectInfo::Copy(source);
  ASSERT_NE(copy, nullptr);
  // Change and free the source: the copy keeps its own values.
  static_cast<float*>(colour.values)[1] = 9;
  // A copy that shared the string would now read Xpr_a, and one that shared the float buffer would
  // read 9 instead of 0.5.
  static_cast<char**>(texture.values)[0][0] = 'X';
  // After this call colour, texture and flags refer to freed memory, so the checks below go
  // through copy->params.
  LayerEffectInfo::Free(source);

  EXPECT_STREQ(copy->typeName, "_filter_tintfilter");
  EXPECT_FALSE(copy->singleLayerOnly);
  ASSERT_EQ(copy->paramCount, 3);
  EXPECT_STREQ(copy->params[0].name, "g_TintCol");
  EXPECT_EQ(copy->params[0].type, 1);
  ASSERT_EQ(copy->params[0].count, 4);
  EXPECT_EQ(static_cast<float*>(copy->params[0].values)[1], 0.5f);
  ASSERT_EQ(copy->params[1].count, 2);
  EXPECT_STREQ(static_cast<char**>(copy->params[1].values)[0], "spr_a");
  EXPECT_STREQ(static_cast<char**>(copy->params[1].values)[1], "spr_b");
  ASSERT_EQ(copy->params[2].count, 3);
  EXPECT_EQ(std::memcmp(copy->params[2].values, "\x01\x00\x02", 3), 0);
  LayerEffectInfo::Free(copy);

  // Nothing to copy or free.
  EXPECT_EQ(LayerEffectInfo::Copy(nullptr), nullptr);
  LayerEffectInfo::Free(nullptr);
}

}  // namespace layerscripttest
