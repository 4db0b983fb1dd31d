// JSON conversion of containers and script values, the json_* built-ins and
// the device-bound secure form of a ds_map.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "Code/Code_JS.h"
#include "Code/Code_Object.h"
#include "Code/Code_ValueText.h"
#include "DsTestSupport.h"
#include "Base/Base_SaveArea.h"
#include "Function/Function_File.h"
#include "Object/Object_Instance.h"
#include "Support/Support_Json.h"
#include "TimeLine/TimeLine_Main.h"
#include "functions/BuiltinFixture.h"

namespace {

using valuetest::Num;
using valuetest::Ref;
using valuetest::Str;

std::string s_machineId = "machine-one";
std::string TestMachineId() { return s_machineId; }

class JsonTest : public DsTest {
 protected:
  void SetUp() override {
    DsTest::SetUp();
    static const bool registered = [] {
      File_RegisterFunctions();
      DataStructures_RegisterFunctions();
      Buffer_RegisterFunctions();
      return true;
    }();
    (void)registered;
    char pattern[] = "/tmp/corvid-json-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_save = pattern;
    LoadSave_Reset();
    LoadSave_SetSavePrePend(m_save.c_str());
    s_machineId = "machine-one";
    System_SetMachineIdSource(TestMachineId);
  }
  void TearDown() override {
    System_SetMachineIdSource(nullptr);
    LoadSave_Reset();
    std::filesystem::remove_all(m_save);
    DsTest::TearDown();
  }

  static int32_t MapOf(std::initializer_list<std::pair<Value, Value>> entries) {
    const int32_t index = DsMap_Create();
    for (const auto& [key, value] : entries) DsMap_Get(index)->Add(key.get(), value.get());
    return index;
  }
  static std::string Encode(int32_t map) {
    builtintest::Value out = builtintest::Call("json_encode", {map}).result;
    return out.Text();
  }
  static std::string Stringify(const Value& value) { return Json_Stringify(value.get(), false); }
  static Value Parse(const char* text) {
    Value out;
    EXPECT_TRUE(Json_Parse(out.get(), text)) << text;
    return out;
  }
  // The map a ds_map reference names.
  static CDS_Map* MapOfRef(const builtintest::Value& ref) {
    EXPECT_EQ(ref.Kind(), VALUE_REF);
    return DsMap_Get(RValue_RefIndex(ref.Raw()));
  }
  static const RValue* Member(CDS_Map* map, const char* key) {
    DsMapEntry* e = map ? map->Find(Str(key).get()) : nullptr;
    return e ? &e->m_value : nullptr;
  }
  static Value Prop(const Value& object, const char* name) {
    Value out;
    EXPECT_EQ(object.kind(), VALUE_OBJECT);
    JS_GetValue(object.v.pObj, out.get(), name);
    return out;
  }
  std::string FileText(const char* name) {
    std::ifstream in(m_save + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void WriteFile(const char* name, const std::string& bytes) {
    std::ofstream(m_save + "/" + name, std::ios::binary) << bytes;
  }

  std::string m_save;
};

TEST_F(JsonTest, EncodeFollowsTheMapsIterationOrder) {
  EXPECT_EQ(Encode(MapOf({{Str("a"), Num(1)}, {Str("b"), Str("x")}})), "{\"b\":\"x\",\"a\":1.0}");
  EXPECT_EQ(Encode(MapOf({{Str("abc"), Num(0)}, {Num(1), Num(0)}, {Num(2), Num(0)}})),
            "{\"2\":0.0,\"1\":0.0,\"abc\":0.0}");
  // A marked number expands the container it names; unmarked it stays a number.
  const int32_t list = DsList_Create();
  DsList_Get(list)->Add(Str("a/b").get());
  EXPECT_EQ(Encode(MapOf({{Str("l"), Marked(list, DS_MARK_LIST)}})), "{\"l\":[\"a\\/b\"]}");
  EXPECT_EQ(Encode(MapOf({{Str("l"), Num(list)}})), "{\"l\":0.0}");
  // A marked index naming nothing, and a map holding itself, become null.
  EXPECT_EQ(Encode(MapOf({{Str("m"), Marked(999, DS_MARK_MAP)}})), "{\"m\":null}");
  const int32_t self = DsMap_Create();
  DsMap_Get(self)->Add(Str("me").get(), Marked(self, DS_MARK_MAP).get());
  EXPECT_EQ(Encode(self), "{\"me\":null}");
  // Bad indexes give the empty text.
  for (int32_t bad : {-1, 5000}) EXPECT_EQ(Encode(bad), "");
}

// A map large enough that the encoder reads entries ahead of the one it
// converts: the text still holds every member in the map's order, each as a
// map of that one member encodes it.
TEST_F(JsonTest, LargeMapEncodesEveryMemberInOrder) {
  const int32_t list = DsList_Create();
  DsList_Get(list)->Add(Str("inner").get());
  const int32_t map = DsMap_Create();
  CDS_Map* m = DsMap_Get(map);
  m->Add(Str("").get(), Num(-1).get());  // an empty key takes its text form
  for (int i = 0; i < 500; ++i) {
    const Value key = i % 3 == 0 ? Num(100000 + i) : Str(("key" + std::to_string(i)).c_str());
    const Value value = i % 4 == 0   ? Str(("text" + std::to_string(i)).c_str())
                        : i % 4 == 1 ? Num(i * 0.5)
                        : i % 4 == 2 ? Marked(list, DS_MARK_LIST)
                                     : Str("");
    m->Add(key.get(), value.get());
  }
  std::string expect = "{";
  m->ForEach([&expect](DsMapEntry* e) {
    const int32_t one = DsMap_Create();
    DsMap_Get(one)->Add(&e->m_key, &e->m_value);
    const std::string member = Encode(one);
    ASSERT_GE(member.size(), 2u);
    expect += (expect.size() > 1 ? "," : "") + member.substr(1, member.size() - 2);
    // Destroying the one-member map would destroy the nested list with it.
    DsMap_Get(one)->Delete(&e->m_key);
    DsMap_Destroy(one);
  });
  expect += "}";
  EXPECT_EQ(Encode(map), expect);
  EXPECT_EQ(m->Size(), 501);
}

TEST_F(JsonTest, DecodeAlwaysMakesAMap) {
  struct Case {
    const char* text;
    std::string expect;  // Show() of member "default"
  };
  for (const Case& c : {Case{"hello", "\"hello\""}, Case{"null", "\"null\""}, Case{"3", "3"}}) {
    SCOPED_TRACE(c.text);
    builtintest::Value ref = builtintest::Call("json_decode", {c.text}).result;
    EXPECT_EQ(Show(Member(MapOfRef(ref), "default")), c.expect);
  }
  builtintest::Value ref = builtintest::Call("json_decode", {"[1,2]"}).result;
  const RValue* list = Member(MapOfRef(ref), "default");
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->kind & DS_MARK_LIST);
  EXPECT_EQ(ShowList(*DsList_Get(int32_t(list->val))), "1 2");

  ref = builtintest::Call("json_decode", {"{\"t\": true, \"n\": 3000000000, \"x\": null}"}).result;
  CDS_Map* map = MapOfRef(ref);
  EXPECT_EQ(Show(Member(map, "t")), "1");
  EXPECT_EQ(Show(Member(map, "n")), "2.14748e+09");
  EXPECT_EQ(Member(map, "n")->val, 2147483647.0);
  EXPECT_EQ(Show(Member(map, "x")), "u");

  // A non-string argument names no map.
  ref = builtintest::Call("json_decode", {5}).result;
  EXPECT_EQ(RValue_RefIndex(ref.Raw()), -1);
}

TEST_F(JsonTest, ParseKeepsTypesTheMapFormFlattens) {
  Value v = Parse("{\"t\": true, \"n\": 3000000000, \"a\": [1, \"@@nan$$\"], \"s\": {\"k\": -2}}");
  EXPECT_EQ(Show(Prop(v, "t").get()), "true");
  EXPECT_EQ(Show(Prop(v, "n").get()), "l3000000000");
  EXPECT_EQ(Show(Prop(Prop(v, "s"), "k").get()), "-2");
  Value a = Prop(v, "a");
  ASSERT_EQ(a.kind(), VALUE_ARRAY);
  EXPECT_TRUE(std::isnan(a.v.pRefArray->m_pElements[1].val));
  {
    JsonSettingsScope keep(nullptr, nullptr, true);
    EXPECT_EQ(Parse("\"@@nan$$\"").text(), "@@nan$$");
  }
  // The setting ends with its scope.
  EXPECT_TRUE(std::isnan(Parse("\"@@nan$$\"").v.val));
  EXPECT_EQ(Parse("null").kind(), VALUE_UNDEFINED);

  Value out;
  EXPECT_FALSE(Json_Parse(out.get(), "{\"a\": "));
  EXPECT_STRNE(Json_LastError(), "");
}

TEST_F(JsonTest, SpecialStringsRoundTrip) {
  const int64_t big = (int64_t(1) << 53) + 1;
  struct Case {
    Value value;
    const char* json;
    std::string back;  // Show() of the parsed text
  };
  const Case cases[] = {
      {Num(std::nan("")), "\"@@nan$$\"", "nan"},
      {Num(HUGE_VAL), "\"@@infinity$$\"", "inf"},
      {Num(-HUGE_VAL), "\"@@-infinity$$\"", "-inf"},
      {valuetest::I64(big), "\"@i64@20000000000001$i64$\"", "l" + std::to_string(big)},
      {valuetest::I64(int64_t(1) << 53), "9007199254740992.0", "9.0072e+15"},  // an exact double
      {valuetest::I64(5), "5", "5"},
      {valuetest::I64(-1), "-1", "-1"},
      {valuetest::I64(INT64_MIN), "\"@i64@8000000000000000$i64$\"", "l" + std::to_string(INT64_MIN)},
      {Str("a/b"), "\"a\\/b\"", "\"a/b\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(Stringify(c.value), c.json);
    EXPECT_EQ(Show(Parse(c.json).get()), c.back);
  }
  // The int64 text is read only when it is whole and fits.
  struct Text {
    const char* json;
    std::string back;
  };
  for (const Text& t : {Text{"\"@i64@00000000001$i64$\"", "l1"}, Text{"\"@i64@ab\"", "\"@i64@ab\""},
                        Text{"\"@i64@12345678901234567$i64$\"", "\"@i64@12345678901234567$i64$\""},
                        Text{"\"@i64@12zz$i64$\"", "\"@i64@12zz$i64$\""}}) {
    SCOPED_TRACE(t.json);
    EXPECT_EQ(Show(Parse(t.json).get()), t.back);
  }
}

TEST_F(JsonTest, ReferenceTextsReadBackWhileWhatTheyNameExists) {
  const int32_t timeline = TimeLine_Add();
  ASSERT_GE(timeline, 0);
  const std::string timelineName = TimeLine_GetName(timeline);
  const int32_t map = DsMap_Create();
  const int32_t freed = DsMap_Create();
  DsMap_Destroy(freed);
  const int32_t list = DsList_Create();
  const int32_t savedLastId = g_LastInstanceID;
  g_LastInstanceID = 100005;
  EXPECT_EQ(Stringify(Ref(REFTYPE_DS_MAP, map)), "\"@ref ds_map(" + std::to_string(map) + ")\"");

  struct Case {
    std::string text;
    uint32_t kind;    // of json_parse's result
    int32_t type;     // reference type when kind is a reference
    int32_t index;
  };
  const Case cases[] = {
      // An asset by name, among its own kind only.
      {"@ref timeline(" + timelineName + ")", VALUE_REF, 0x1000008, timeline},
      {"@ref sprite(" + timelineName + ")", VALUE_UNDEFINED, 0, 0},
      {"@ref timeline(tl_none)", VALUE_UNDEFINED, 0, 0},
      // Containers and instances by index, while they live.
      {"@ref ds_map(" + std::to_string(map) + ")", VALUE_REF, REFTYPE_DS_MAP, map},
      {"@ref ds_map(" + std::to_string(freed) + ")", VALUE_UNDEFINED, 0, 0},
      {"@ref ds_list(" + std::to_string(list) + ")", VALUE_REF, REFTYPE_DS_LIST, list},
      {"@ref instance(100001)", VALUE_REF, REFTYPE_INSTANCE, 100001},
      {"@ref instance(100006)", VALUE_UNDEFINED, 0, 0},
      // Index texts that are not plain decimal numbers.
      {"@ref ds_map(" + std::to_string(map) + "x)", VALUE_UNDEFINED, 0, 0},
      {"@ref ds_map(-1)", VALUE_UNDEFINED, 0, 0},
      {"@ref ds_map()", VALUE_UNDEFINED, 0, 0},
      {"@ref ds_map(99999999999)", VALUE_UNDEFINED, 0, 0},
      // Unknown types and missing parentheses.
      {"@ref nothing(1)", VALUE_UNDEFINED, 0, 0},
      {"@ref ds_map", VALUE_UNDEFINED, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    builtintest::CallResult parsed = builtintest::Call("json_parse", {"{\"r\": \"" + c.text + "\"}"});
    EXPECT_EQ(parsed.errors, "");
    ASSERT_EQ(parsed.result.Kind(), VALUE_OBJECT);
    Value member;
    JS_GetValue(parsed.result.Raw()->pObj, member.get(), "r");
    ASSERT_EQ(member.kind(), c.kind);
    if (c.kind == VALUE_REF) {
      EXPECT_EQ(RValue_RefType(member.get()), c.type);
      EXPECT_EQ(RValue_RefIndex(member.get()), c.index);
    }
    RValue_InitUndefined(member.get());
    // json_decode reads the same texts the same way.
    builtintest::Value decoded = builtintest::Call("json_decode", {"{\"r\": \"" + c.text + "\"}"}).result;
    const RValue* r = Member(MapOfRef(decoded), "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(RValue_GetKind(r), c.kind);
    DsMap_Destroy(RValue_RefIndex(decoded.Raw()));
  }
  // With keep-strings set the text stays a text.
  builtintest::Value kept =
      builtintest::Call("json_parse", {"\"@ref ds_map(" + std::to_string(map) + ")\"", builtintest::Value(), builtintest::Value::Bool(true)})
          .result;
  EXPECT_EQ(kept.Text(), "@ref ds_map(" + std::to_string(map) + ")");
  g_LastInstanceID = savedLastId;
  TimeLine_FreeAll();
}

// A decoded map or list is filled before it takes its slot: a reference text
// that names the free slot it is about to take names nothing, not itself.
TEST_F(JsonTest, DecodingNeverMakesAContainerReferToItself) {
  struct Case {
    const char* what;
    bool list;  // the freed slot and the reference are a list's (else a map's)
    std::string json;
  };
  const int32_t map = DsMap_Create();
  const int32_t list = DsList_Create();
  DsMap_Destroy(map);
  DsList_Destroy(list);
  const std::string mapRef = "\"@ref ds_map(" + std::to_string(map) + ")\"";
  const std::string listRef = "\"@ref ds_list(" + std::to_string(list) + ")\"";
  const Case cases[] = {
      {"the map's own member", false, "{\"m\": " + mapRef + "}"},
      {"the list's own element", true, "{\"l\": [" + listRef + "]}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    builtintest::Value decoded = builtintest::Call("json_decode", {c.json}).result;
    CDS_Map* top = MapOfRef(decoded);
    ASSERT_NE(top, nullptr);
    const RValue* reference;
    if (c.list) {
      const RValue* nested = Member(top, "l");
      ASSERT_NE(nested, nullptr);
      const int32_t listIndex = int32_t(nested->val);
      EXPECT_EQ(listIndex, list) << "the new list takes the freed slot";
      ASSERT_NE(DsList_Get(listIndex), nullptr);
      reference = DsList_Get(listIndex)->GetItem(0);
    } else {
      EXPECT_EQ(RValue_RefIndex(decoded.Raw()), map) << "the new map takes the freed slot";
      reference = Member(top, "m");
    }
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(RValue_GetKind(reference), VALUE_UNDEFINED);
    DsMap_Destroy(RValue_RefIndex(decoded.Raw()));
  }
}

TEST_F(JsonTest, DeepNestsStayBounded) {
  // A text nested far past the bound is refused by the reader, not recursed.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Value out;
  EXPECT_FALSE(Json_Parse(out.get(), deep.c_str()));
  builtintest::Value ref = builtintest::Call("json_decode", {deep}).result;
  EXPECT_EQ(Show(Member(MapOfRef(ref), "default")).size(), deep.size() + 2);

  // A chain of maps nested by marks, deeper than the bound, is refused whole
  // (json_encode with its error), never cut short.
  int32_t inner = DsMap_Create();
  for (int i = 0; i < 5000; ++i) inner = MapOf({{Str("m"), Marked(inner, DS_MARK_MAP)}});
  std::string text = "kept";
  bool tooDeep = false;
  EXPECT_FALSE(DsMap_ToJsonText(inner, &text, false, false, &tooDeep));
  EXPECT_TRUE(tooDeep);
  EXPECT_EQ(text, "kept");
  builtintest::CallResult encoded = builtintest::Call("json_encode", {inner});
  EXPECT_EQ(encoded.result.Text(), "");
  EXPECT_NE(encoded.errors.find("json_encode : maps and lists nested deeper than 1000 levels"), std::string::npos)
      << encoded.errors;

  // Within the bound a nest round-trips through the map form.
  const std::string nested = std::string(100, '[') + "1" + std::string(100, ']');
  ref = builtintest::Call("json_decode", {nested}).result;
  std::string again;
  ASSERT_TRUE(DsMap_ToJsonText(RValue_RefIndex(ref.Raw()), &again, false, false));
  EXPECT_EQ(again, "{\"default\":" + std::string(100, '[') + "1.0" + std::string(100, ']') + "}");
}

TEST_F(JsonTest, StructsStringifyWithoutCycles) {
  Value s;
  TGObjectBase* object = RValue_InitStruct(s.get());
  Struct_InitObject(s.get());
  object->SetProp("hp", Num(3).get(), 7);
  object->SetProp("self", s.get(), 7);
  EXPECT_EQ(Stringify(s), "{\"hp\":3.0,\"self\":null}");
  EXPECT_EQ(VisitedSet_Count(), 0);
}

// The keys a reviver or filter saw, in order; it drops "hp" (undefined) and
// multiplies other numbers by ten.
std::vector<std::string> g_callbackKeys;

RValue* TenfoldExceptHp(CInstance*, CInstance*, RValue* result, int32_t argc, RValue** args) {
  if (argc < 2) return result;
  const char* key = RValue_GetCString(args[0]);
  g_callbackKeys.push_back(key ? key : "");
  if (g_callbackKeys.back() == "hp") {
    RValue_InitUndefined(result);
  } else if (RValue_GetKind(args[1]) == VALUE_REAL) {
    RValue_InitReal(result, args[1]->val * 10);
  } else {
    RValue_InitCopy(result, args[1]);
  }
  return result;
}

TEST_F(JsonTest, ReviverRunsBottomUpAndFilterTopDown) {
  builtintest::Value callback;
  RValue_InitMethod(callback.Raw(), TenfoldExceptHp, nullptr);
  g_callbackKeys.clear();
  builtintest::Value parsed = builtintest::Call("json_parse", {"{\"hp\": 5, \"a\": [1, 2]}", callback}).result;
  // Members and elements (the last first) before their container; the root
  // last with the empty key.
  EXPECT_EQ(g_callbackKeys, (std::vector<std::string>{"hp", "1", "0", "a", ""}));
  ASSERT_EQ(parsed.Kind(), uint32_t(VALUE_OBJECT));
  TGObjectBase* object = parsed.Raw()->pObj;
  const RValue* hp = object->FindVarByName("hp");
  ASSERT_NE(hp, nullptr);  // kept, with the value undefined
  EXPECT_EQ(RValue_GetKind(hp), uint32_t(VALUE_UNDEFINED));
  const std::string revived = builtintest::Call("json_stringify", {parsed}).result.Text();
  EXPECT_NE(revived.find("\"a\":[10.0,20.0]"), std::string::npos) << revived;

  g_callbackKeys.clear();
  builtintest::Value plain = builtintest::Call("json_parse", {"{\"n\": 2, \"l\": [3]}"}).result;
  const std::string text = builtintest::Call("json_stringify", {plain, false, callback}).result.Text();
  // The root first, then each value as the conversion reaches it.
  ASSERT_FALSE(g_callbackKeys.empty());
  EXPECT_EQ(g_callbackKeys.front(), "");
  EXPECT_NE(text.find("\"n\":20.0"), std::string::npos) << text;
  EXPECT_NE(text.find("\"l\":[30.0]"), std::string::npos) << text;
}

TEST_F(JsonTest, BuiltinErrors) {
  struct Case {
    const char* name;
    std::vector<builtintest::Value> args;
    const char* error;
  };
  const Case cases[] = {
      {"json_stringify", {}, "json_stringify expects a parameter"},
      {"json_parse", {5}, "json_parse : expects a string argument"},
      {"json_parse", {"{\"a\""}, "JSON parse error : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    builtintest::CallResult r = builtintest::Call(c.name, c.args);
    EXPECT_NE(r.errors.find(c.error), std::string::npos) << r.errors;
    EXPECT_EQ(r.result.Kind(), VALUE_UNDEFINED);
  }
  EXPECT_EQ(builtintest::Call("json_stringify", {"x"}).result.Text(), "\"x\"");
}

TEST_F(JsonTest, SecureFormIsBoundToTheDevice) {
  const int32_t empty = DsMap_Create();
  ASSERT_TRUE(DsMapSecure_SaveFile(empty, "empty.sav"));
  const std::string form = FileText("empty.sav");
  ASSERT_EQ(form.size(), 88u);
  EXPECT_EQ(form.substr(0, 80).find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(form.substr(80), "eyB9AA==");
  const int32_t loaded = DsMapSecure_LoadFile("empty.sav");
  ASSERT_GE(loaded, 0);
  EXPECT_NE(loaded, empty);
  EXPECT_TRUE(DsMap_Get(loaded)->IsEmpty());

  // Nested containers come back nested.
  const int32_t list = DsList_Create();
  DsList_Get(list)->Add(Num(7).get());
  const int32_t map = MapOf({{Str("l"), Marked(list, DS_MARK_LIST)}, {Str("s"), Str("x")}});
  const std::string saved = DsMapSecure_Encode(map);
  const int32_t back = DsMapSecure_Decode(saved.data(), int64_t(saved.size()));
  ASSERT_GE(back, 0);
  std::string a, b;
  DsMap_ToJsonText(map, &a);
  DsMap_ToJsonText(back, &b);
  EXPECT_EQ(a, b);
  EXPECT_TRUE(Member(DsMap_Get(back), "l")->kind & DS_MARK_LIST);

  struct Case {
    const char* what;
    std::string form;
    int32_t expect;
  };
  std::string badHeader = saved;
  badHeader[3] = badHeader[3] == '0' ? '1' : '0';
  std::string badBody = saved.substr(0, 80) + "bm90IGpzb24A";  // "not json"
  const Case cases[] = {
      {"short", saved.substr(0, 79), -2},
      {"header only", saved.substr(0, 80), -1},
      {"changed header", badHeader, -2},
      {"body not JSON", badBody, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(DsMapSecure_Decode(c.form.data(), int64_t(c.form.size())), c.expect);
  }
  EXPECT_EQ(DsMapSecure_Decode(saved.data(), int64_t(1) << 31), -2);  // refused before any read
  EXPECT_EQ(DsMapSecure_LoadFile("missing.sav"), -2);

  // Another machine id: the same file no longer loads.
  s_machineId = "machine-two";
  EXPECT_NE(DsMapSecure_BuildHeader(), saved.substr(0, 80));
  EXPECT_EQ(DsMapSecure_LoadFile("empty.sav"), -2);
}

TEST_F(JsonTest, SecureSaveThatCannotWriteKeepsTheOldFile) {
  WriteFile("keep.sav", "precious");
  // A file where the save's folder should be: the write cannot happen.
  WriteFile("sub", "a file, not a folder");
  EXPECT_FALSE(DsMapSecure_SaveFile(DsMap_Create(), "sub/keep.sav"));
  EXPECT_NE(m_debug.text.find("could not write 'sub/keep.sav'"), std::string::npos) << m_debug.text;
  EXPECT_FALSE(DsMapSecure_SaveFile(-1, "keep.sav"));
  EXPECT_EQ(FileText("keep.sav"), "precious");
}

// The four built-ins over the secure forms: file and buffer round trips, a
// failed write answering -1, a fixed buffer without room answering -2 with
// nothing written, refused forms answering -1.
TEST_F(JsonTest, SecureBuiltinsSaveAndLoadByFileAndBuffer) {
  using builtintest::Call;
  const builtintest::Value map = Call("ds_map_create", {}).result;
  Call("ds_map_add", {map, "k", 5});
  EXPECT_EQ(Call("ds_map_secure_save", {map, "m.sav"}).result.Number(), 0);
  builtintest::Value back = Call("ds_map_secure_load", {"m.sav"}).result;
  ASSERT_NE(MapOfRef(back), nullptr);
  EXPECT_EQ(Member(MapOfRef(back), "k")->val, 5);
  EXPECT_EQ(Call("ds_map_secure_load", {"missing.sav"}).result.Number(), -1);

  WriteFile("sub", "a file, not a folder");
  EXPECT_EQ(Call("ds_map_secure_save", {map, "sub/m.sav"}).result.Number(), -1);

  const builtintest::Value grow = Call("buffer_create", {16, 1, 1}).result;  // grow
  EXPECT_EQ(Call("ds_map_secure_save_buffer", {map, grow}).result.Number(), 0);
  Call("buffer_seek", {grow, 0, 0});
  back = Call("ds_map_secure_load_buffer", {grow}).result;
  ASSERT_NE(MapOfRef(back), nullptr);
  EXPECT_EQ(Member(MapOfRef(back), "k")->val, 5);

  const builtintest::Value fixed = Call("buffer_create", {40, 0, 1}).result;  // fixed, too small
  EXPECT_EQ(Call("ds_map_secure_save_buffer", {map, fixed}).result.Number(), -2);
  EXPECT_EQ(Call("buffer_tell", {fixed}).result.Number(), 0);
  EXPECT_EQ(Call("ds_map_secure_load_buffer", {fixed}).result.Number(), -1);  // no header there
}

}  // namespace
