// The asset lookup, tag, object and script built-ins through the registry, on
// small tables the tests fill: objects made by hand, sprites placed in the
// sprite table, scripts read from a data file bound to a tiny native table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Asset/Asset_Main.h"
#include "BuiltinFixture.h"
#include "Code/Code_Main.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ScriptRuntime.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/ScriptChunks.h"
#include "Function/Function_Families.h"
#include "Object/Object_Class.h"
#include "Script/Script_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Table.h"
#include "Tags/TagManager.h"

namespace resourcebuiltins_test {
namespace {

using builtintest::CallResult;
using builtintest::Value;

// The family is registered by the initialiser of a static local, so it happens once per program,
// on the first call made through here. A call that goes straight to builtintest does not trigger
// it.
CallResult RCall(const char* name, const std::vector<Value>& args) {
  static const bool registered = [] {
    Resource_RegisterFunctions();
    return true;
  }();
  (void)registered;
  return builtintest::Call(name, args);
}

// The index is not checked against a table, so a test can build a reference to an asset that does
// not exist, such as script 5.
Value Ref(int32_t kind, int32_t index) {
  Value v;
  RValue_InitRef(v.Raw(), kAssetRefBase + kind, index);
  return v;
}
bool IsRef(const Value& v, int32_t kind, int32_t index) {
  // The kind is tested first, so the reference type and index are only read from a value that
  // holds a reference.
  return v.Kind() == VALUE_REF && RValue_RefType(v.Raw()) == kAssetRefBase + kind &&
         RValue_RefIndex(v.Raw()) == index;
}
// The (kind, index) pairs of an array of references.
std::vector<std::pair<int32_t, int32_t>> Refs(const Value& v) {
  std::vector<std::pair<int32_t, int32_t>> out;
  // A value that is not an array gives the same empty list as an empty array, so a test that cares
  // about the difference must check Kind() as well.
  if (v.Kind() != VALUE_ARRAY) return out;
  RefArray* a = v.Raw()->pRefArray;
  // A null array pointer counts as length zero. Taking kAssetRefBase off the type gives back the
  // kind that Ref() added; the elements are assumed to be references and are not checked.
  for (int32_t i = 0; a && i < a->Length(); ++i)
    out.emplace_back(RValue_RefType(a->ElementAt(i)) - kAssetRefBase, RValue_RefIndex(a->ElementAt(i)));
  return out;
}

// ---------------------------------------------------------------------------
// The scripts: foo, bar and sum record how they were called.

int32_t g_argc = -1;
// The arguments of the last recorded call. ScriptRecord clears the list on entry, so values a test
// puts here beforehand survive only if no script ran.
std::vector<double> g_args;
CInstance* g_self = nullptr;
// The one body behind all three scripts. It returns the sum of its arguments, so 1, 2, 3 gives 6
// and no arguments gives 0. It reads val without looking at the kind, so arguments have to arrive
// as reals.
RValue* ScriptRecord(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** argv) {
  g_argc = argc;
  g_self = self;
  g_args.clear();
  double sum = 0;
  for (int32_t i = 0; i < argc; ++i) {
    g_args.push_back(argv[i]->val);
    sum += argv[i]->val;
  }
  RValue_SetReal(result, sum);
  return result;
}
// The order here decides the script indices the tests use: foo is 100000, bar 100001 and sum
// 100002. A new entry belongs at the end, and the count in kTable must grow with it.
const NativeCodeEntry kCode[] = {
    NativeCode_Script("csl_Script_foo", ScriptRecord),
    NativeCode_Script("csl_Script_bar", ScriptRecord),
    NativeCode_Script("csl_Script_sum", ScriptRecord),
};
// Both sides of the script binding come from this table: SetUp writes the script chunk from it and
// also installs it as the native table, so the names in the file and in the code agree.
const NativeCodeTable kTable{kCode, 3, nullptr, nullptr, 0, nullptr, 0};

// Objects o_wall (0), o_shared (1, parent 0), o_child (2, parent 1) and the
// internal object (3); sprites o_shared (0) and spr_ball (1); the three
// scripts.
class ResourceBuiltins : public ::testing::Test {
 protected:
  // The tables filled here are global, so each test rebuilds them and TearDown empties them. A
  // failed ASSERT leaves SetUp at once and skips the test body, but TearDown still runs, possibly
  // on a half-built state.
  void SetUp() override {
    Object_InitTable();
    const char* names[] = {"o_wall", "o_shared", "o_child", "__TGInternalObject__3"};
    for (int32_t i = 0; i < 4; ++i) {
      auto* o = new CObject(i);
      o->SetName(names[i]);
      // Each object is the child of the one before it: 0 has parent -1, 1 has 0 and 2 has 1. The
      // internal object stands outside the chain with -1.
      o->m_parentIndex = i == 3 ? -1 : i - 1;
      Object_Table->Insert(i, o);
    }
    // This count is the maximum quoted by the invalid reference message, "requested 40 max is 4".
    g_ObjectCount = 4;
    g_InternalObjectIndex = 3;
    // Values the Objects test reads back. Sprite 7 is not in the sprite table, which shows that
    // object_get_sprite returns the stored index as it is.
    Object_Get(1)->m_sprite = 7;
    Object_Get(1)->m_flags |= OBJECT_SOLID;

    Sprite_ClearSlots();
    // The order of appending fixes the sprite indices, and the first name repeats that of object 1
    // on purpose, for the lookup test.
    for (const char* name : {"o_shared", "spr_ball"}) SpriteTable_EnterName(SpriteTable_Append(new CSprite(), name));

    // A minimal game file is built in memory, so the scripts go through the real loader instead of
    // being placed in the script table by hand.
    DataFileWriter w;
    writeGameHeader(w, GameHeaderFields{});
    writeScripts(w, scriptChunksFromCode(kTable).scripts);
    w.addStringTable();
    m_bytes = w.build();
    GameFileError error;
    ASSERT_TRUE(m_image.LoadBytes(m_bytes.data(), m_bytes.size(), "scripts.win", &error)) << error.Text();
    GameChunkWalker walk(m_image);
    GameChunk chunk;
    // Only the script chunk is handed to a loader; the walker passes over the other chunks.
    while (walk.Next(&chunk)) {
      if (chunk.Is("SCPT")) {
        ASSERT_TRUE(Script_Load(m_image, chunk, &error)) << error.Text();
      }
    }
    // The scripts have been read by now. The native table is installed before the link is created,
    // and Script_Prepare comes last, when the loaded scripts and the native code are both in
    // place.
    Code_SetNativeTable(&kTable);
    Code_CreateNativeLink();
    ASSERT_TRUE(Script_Prepare());
    // Errors print rather than throw, as before a game is loaded.
    Runtime_SetGameLoadedOverride(0);
    // Tags are global state. A tag left on spr_ball by another test would make the first
    // asset_add_tags answer 0 instead of 1.
    Tags_Reset();
  }
  void TearDown() override {
    Runtime_SetGameLoadedOverride(-1);
    Tags_Reset();
    // Scripts go first, then the native link, then the table, the reverse of the order in which
    // SetUp put them in place.
    Script_Free();
    Code_FreeNativeLink();
    Code_SetNativeTable(nullptr);
    Sprite_ClearSlots();
    Object_FreeAll();
  }
  // Declared before m_image, so it is destroyed after it: the image never outlives the bytes it
  // was loaded from.
  std::vector<uint8_t> m_bytes;
  GameImage m_image;
};

TEST_F(ResourceBuiltins, LookupByNameFollowsTheKindOrder) {
  // A name shared by an object and a sprite is the object.
  EXPECT_TRUE(IsRef(RCall("asset_get_index", {"o_shared"}).result, kAsset_Object, 1));
  EXPECT_EQ(RCall("asset_get_type", {"o_shared"}).result.Number(), 0);
  EXPECT_TRUE(IsRef(RCall("asset_get_index", {"spr_ball"}).result, kAsset_Sprite, 1));
  // Scripts answer under the plain name and the stored one.
  EXPECT_TRUE(IsRef(RCall("asset_get_index", {"bar"}).result, kAsset_Script, 100001));
  EXPECT_TRUE(IsRef(RCall("asset_get_index", {"csl_Script_bar"}).result, kAsset_Script, 100001));
  // A miss is the plain real -1, not a reference with index -1.
  const Value miss = RCall("asset_get_index", {"nothing"}).result;
  EXPECT_EQ(miss.Kind(), VALUE_REAL);
  EXPECT_EQ(miss.Number(), -1);

  // A reference is answered from its own kind without a check that the asset exists: script 5
  // still gives 6. A bare number carries no kind, so 3 gives -1.
  struct TypeCase {
    Value asset;
    double kind;
  } cases[] = {
      {Ref(kAsset_Sprite, 0), 1}, {Ref(kAsset_Script, 5), 6}, {"spr_ball", 1}, {"nothing", -1}, {3, -1},
  };
  for (auto& c : cases) EXPECT_EQ(RCall("asset_get_type", {c.asset}).result.Number(), c.kind);
  Value list;
  RValue_InitRef(list.Raw(), 0x2000002, 0);  // a ds_list reference
  EXPECT_EQ(RCall("asset_get_type", {list}).result.Number(), -1);
}

TEST_F(ResourceBuiltins, IdsOfAKind) {
  using Pairs = std::vector<std::pair<int32_t, int32_t>>;
  EXPECT_EQ(Refs(RCall("asset_get_ids", {6}).result), (Pairs{{6, 100000}, {6, 100001}, {6, 100002}}));
  // The internal object is never listed; the table's own order is not fixed.
  Pairs objects = Refs(RCall("asset_get_ids", {0}).result);
  std::sort(objects.begin(), objects.end());
  EXPECT_EQ(objects, (Pairs{{0, 0}, {0, 1}, {0, 2}}));
  EXPECT_EQ(Refs(RCall("asset_get_ids", {1}).result), (Pairs{{1, 0}, {1, 1}}));
  // These kinds yield an empty array. The kind of the value is checked too, because Refs() would
  // also return nothing for a value that is not an array.
  for (int kind : {-1, 14, 5}) {
    const Value v = RCall("asset_get_ids", {kind}).result;
    EXPECT_EQ(v.Kind(), VALUE_ARRAY) << kind;
    EXPECT_TRUE(Refs(v).empty()) << kind;
  }
  // Asset_GetName takes the index first and the kind second. It gives a script's plain name,
  // without the csl_Script_ prefix, and null for an index or a kind it cannot resolve.
  EXPECT_STREQ(Asset_GetName(100002, kAsset_Script), "sum");
  EXPECT_EQ(Asset_GetName(5, kAsset_Object), nullptr);
  EXPECT_EQ(Asset_GetName(0, 14), nullptr);
}

TEST_F(ResourceBuiltins, TagsAddHasRemoveClear) {
  const Value ball = Ref(kAsset_Sprite, 1);
  const Value aab = Value::Array({"a", "a", "b"});
  // The result says whether anything was added. The repeated "a" is stored once, leaving a and b,
  // and the same call again finds nothing new and answers 0.
  EXPECT_EQ(RCall("asset_add_tags", {ball, aab}).result.Number(), 1);
  EXPECT_EQ(RCall("asset_add_tags", {ball, aab}).result.Number(), 0);
  EXPECT_EQ(RCall("asset_get_tags", {ball}).result.Texts(), (std::vector<std::string>{"a", "b"}));
  // By name and by plain index with the kind, the same asset.
  EXPECT_EQ(RCall("asset_has_tags", {"spr_ball", "a"}).result.Number(), 1);
  EXPECT_EQ(RCall("asset_has_tags", {1, "b", 1}).result.Number(), 1);
  EXPECT_EQ(RCall("asset_has_tags", {ball, Value::Array({"a", "never"})}).result.Number(), 0);
  EXPECT_EQ(RCall("asset_has_any_tag", {ball, Value::Array({"b", "never"})}).result.Number(), 1);

  EXPECT_EQ(RCall("asset_add_tags", {ball, "c"}).result.Number(), 1);
  EXPECT_EQ(RCall("asset_remove_tags", {ball, "a"}).result.Number(), 1);
  // Removal does not keep the order: with a, b, c stored, taking out a moves the last tag into its
  // place, which leaves c, b.
  EXPECT_EQ(RCall("asset_get_tags", {ball}).result.Texts(), (std::vector<std::string>{"c", "b"}));

  // An empty tag adds nothing but leaves a list behind.
  const Value wall = Ref(kAsset_Object, 0);
  EXPECT_EQ(RCall("asset_add_tags", {wall, ""}).result.Number(), 0);
  const Value numbers = Value::Array({1, 2});
  // Numbers do not count as tags, so nothing is left to look for: having all of them holds and
  // answers 1, having any of them fails and answers 0.
  EXPECT_EQ(RCall("asset_has_tags", {wall, numbers}).result.Number(), 1);
  EXPECT_EQ(RCall("asset_has_any_tag", {wall, numbers}).result.Number(), 0);

  EXPECT_EQ(RCall("asset_clear_tags", {ball}).result.Number(), 1);
  // Unlike adding, clearing does not report a change: it answers 1 even when no tags are left.
  EXPECT_EQ(RCall("asset_clear_tags", {ball}).result.Number(), 1);
  EXPECT_TRUE(RCall("asset_get_tags", {ball}).result.Texts().empty());
  EXPECT_EQ(RCall("asset_add_tags", {"no_such_asset", "a"}).result.Number(), 0);
}

TEST_F(ResourceBuiltins, TagQueriesCarryEachAssetsKind) {
  RCall("asset_add_tags", {Ref(kAsset_Sprite, 1), Value::Array({"x", "y"})});
  RCall("asset_add_tags", {Ref(kAsset_Object, 2), "y"});
  RCall("asset_add_tags", {Ref(kAsset_Script, 100000), "z"});
  // One matching tag is enough, as o_child has only y. An asset matching both tags, like spr_ball,
  // is still listed once.
  std::vector<std::string> names = RCall("tag_get_assets", {Value::Array({"x", "y"})}).result.Texts();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"o_child", "spr_ball"}));

  using Pairs = std::vector<std::pair<int32_t, int32_t>>;
  // The second argument filters by kind: spr_ball carries y as well but is left out for kind 0.
  // The -1 below takes assets of every kind.
  EXPECT_EQ(Refs(RCall("tag_get_asset_ids", {"y", 0}).result), (Pairs{{0, 2}}));
  Pairs any = Refs(RCall("tag_get_asset_ids", {Value::Array({"y", "z"}), -1}).result);
  std::sort(any.begin(), any.end());
  EXPECT_EQ(any, (Pairs{{0, 2}, {1, 1}, {6, 100000}}));
}

TEST_F(ResourceBuiltins, TagBuiltinMessages) {
  // The first rows have a wrong argument count. The others give the asset as a real, an int64 or a
  // bool without saying its kind. asset_has_tags names itself asset_has_tag in its messages, and
  // the rows expect that spelling.
  struct Case {
    const char* name;
    std::vector<Value> args;
    std::string errors;
  } cases[] = {
      {"asset_add_tags", {1}, "asset_add_tags() - wrong number of arguments"},
      {"asset_has_tags", {1, "a", 1, 2}, "asset_has_tag() - wrong number of arguments"},
      {"asset_get_tags", {}, "asset_get_tags() - wrong number of arguments"},
      {"tag_get_asset_ids", {"a"}, "tag_get_asset_ids() - wrong number of arguments"},
      {"asset_add_tags", {1.0, "a"}, "asset_add_tags() - asset type argument is required"},
      {"asset_remove_tags", {Value::Int64(1), "a"}, "asset_remove_tags() - asset type argument is required"},
      {"asset_has_any_tag", {Value::Bool(true), "a"}, "asset_has_any_tag() - asset type argument is required"},
      {"asset_has_tags", {1, "a"}, "asset_has_tag() - asset type argument is required"},
      {"asset_clear_tags", {1}, "asset_clear_tags() - asset type argument is required"},
  };
  for (auto& c : cases) EXPECT_NE(RCall(c.name, c.args).errors.find(c.errors), std::string::npos) << c.errors;

  // A bad tag argument prints to the console and the call answers 0. This call bypasses RCall, so
  // it relies on the loop above having registered the family.
  const auto bad = builtintest::CallWithConsoles("asset_has_any_tag", {Ref(kAsset_Sprite, 1), 5});
  EXPECT_EQ(bad.console, "asset_has_tag: parameter 2 should be string or array of strings\n");
  EXPECT_EQ(bad.result.Number(), 0);
  const auto empty = builtintest::CallWithConsoles("tag_get_assets", {Value::Array({})});
  EXPECT_EQ(empty.console, "tag_get_assets: array parameter 1 invalid\n");
  EXPECT_EQ(empty.result.Kind(), VALUE_ARRAY);
}

TEST_F(ResourceBuiltins, Objects) {
  // The mask and visible rows expect the values a new CObject starts with, since SetUp leaves them
  // alone. Ancestry follows the whole chain, 2 to 1 to 0, and an object is not its own ancestor.
  struct Case {
    const char* name;
    std::vector<Value> args;
    double expected;
  } cases[] = {
      {"object_get_sprite", {1}, 7},          {"object_get_mask", {1}, -1},
      {"object_get_parent", {2}, 1},          {"object_get_solid", {1}, 1},
      {"object_get_visible", {1}, 1},         {"object_get_persistent", {1}, 0},
      {"object_get_physics", {1}, 0},         {"object_is_ancestor", {2, 0}, 1},
      {"object_is_ancestor", {2, 1}, 1},      {"object_is_ancestor", {0, 2}, 0},
      {"object_is_ancestor", {1, 1}, 0},
  };
  for (auto& c : cases) {
    const auto r = RCall(c.name, c.args);
    EXPECT_EQ(r.result.Number(), c.expected) << c.name;
    EXPECT_EQ(r.errors, "") << c.name;
  }
  EXPECT_EQ(RCall("object_get_name", {Ref(kAsset_Object, 2)}).result.Text(), "o_child");
  EXPECT_EQ(RCall("object_get_name", {1000000000}).result.Text(), "<undefined>");
  // Object 0 exists, but the reference is to a sprite, so the kind decides and the answer is
  // false.
  EXPECT_EQ(RCall("object_exists", {Ref(kAsset_Sprite, 0)}).result.Kind(), VALUE_BOOL);
  EXPECT_EQ(RCall("object_exists", {Ref(kAsset_Sprite, 0)}).result.Number(), 0);
  EXPECT_EQ(RCall("object_exists", {2}).result.Number(), 1);

  RCall("object_set_sprite", {0, 4});
  RCall("object_set_persistent", {0, Value::Bool(true)});
  RCall("object_set_visible", {0, 0});
  EXPECT_EQ(Object_Get(0)->m_sprite, 4);
  // One comparison covers both setters: persistent must be set and visible cleared, while the
  // other flags are ignored.
  EXPECT_EQ(Object_Get(0)->m_flags & (OBJECT_PERSISTENT | OBJECT_VISIBLE), OBJECT_PERSISTENT);

  EXPECT_NE(RCall("object_get_sprite", {Ref(kAsset_Sprite, 0)}).errors.find("incorrect type"), std::string::npos);
  EXPECT_NE(RCall("object_get_sprite", {40}).errors.find("invalid reference to (object) - requested 40 max is 4"),
            std::string::npos);
}

TEST_F(ResourceBuiltins, ScriptNamesAndExistence) {
  // Script indices start at 100000. One past the loaded scripts, or a negative one, is
  // "<undefined>"; 99999 lies below that start, where built-in functions such as abs are found,
  // and gives "<unknown>".
  struct Case {
    Value script;
    std::string name;
  } cases[] = {{100000, "foo"}, {Ref(kAsset_Script, 100002), "sum"}, {-5, "<undefined>"},
               {100009, "<undefined>"}, {99999, "<unknown>"}};
  for (auto& c : cases) EXPECT_EQ(RCall("script_get_name", {c.script}).result.Text(), c.name);
  int32_t absIndex = -1;
  ASSERT_TRUE(Function_Find("abs", &absIndex));
  EXPECT_EQ(RCall("script_get_name", {absIndex}).result.Text(), "abs");
  EXPECT_EQ(RCall("script_exists", {100001}).result.Number(), 1);
  // 100003 is the first index after the three scripts. The reference below has a valid script
  // index but the sprite kind, and that alone makes it fail.
  EXPECT_EQ(RCall("script_exists", {100003}).result.Number(), 0);
  EXPECT_EQ(RCall("script_exists", {Ref(kAsset_Sprite, 100001)}).result.Number(), 0);
}

TEST_F(ResourceBuiltins, ScriptExecute) {
  // The first argument picks the script and the rest are passed on, so sum receives 1, 2, 3 and
  // not its own index.
  auto r = RCall("script_execute", {100002, 1, 2, 3});
  EXPECT_EQ(r.result.Number(), 6);
  EXPECT_EQ(g_args, (std::vector<double>{1, 2, 3}));
  r = RCall("script_execute", {Ref(kAsset_Script, 100000)});
  EXPECT_EQ(g_argc, 0);
  EXPECT_EQ(r.result.Number(), 0);
  // A built-in by index.
  int32_t absIndex = -1;
  ASSERT_TRUE(Function_Find("abs", &absIndex));
  EXPECT_EQ(RCall("script_execute", {absIndex, -4}).result.Number(), 4);
  // A method value names its script.
  const Value method = RCall("method", {Value(), 100002}).result;
  ASSERT_EQ(method.Kind(), VALUE_OBJECT);
  EXPECT_EQ(RCall("script_execute", {method, 2, 3}).result.Number(), 5);

  const Value five = Value::Array({1, 2, 3, 4, 5});
  // After the array come an offset and a count. Offset 1 with count 100 is cut to the four
  // elements that remain; an offset equal to the length is allowed and passes nothing, as does the
  // row with count -3.
  struct ExtCase {
    std::vector<Value> args;
    std::vector<double> passed;
  } ext[] = {
      {{100002, five}, {1, 2, 3, 4, 5}},
      {{100002, five, 1, 100}, {2, 3, 4, 5}},
      {{100002, five, 5}, {}},
      {{100002, five, 2, -3}, {}},
  };
  for (auto& c : ext) {
    // The -1 is a marker: where no arguments are expected, an empty list afterwards proves that
    // the script ran and cleared it.
    g_args = {-1};
    const auto e = RCall("script_execute_ext", c.args);
    EXPECT_EQ(e.errors, "");
    EXPECT_EQ(g_args, c.passed);
  }

  // Offset 6 is refused for five elements although 5 is accepted, as the range includes the end. A
  // call without arguments gets the same message as one with an unknown script.
  struct ErrorCase {
    const char* name;
    std::vector<Value> args;
    std::string error;
  } errors[] = {
      {"script_execute", {}, "Trying to execute non-existing script."},
      {"script_execute_ext", {}, "Trying to execute non-existing script."},
      {"script_execute", {100007}, "Trying to execute non-existing script."},
      {"script_execute_ext", {100002, five, 6}, "array base offset 6 is out of range 0..5"},
      {"script_execute_ext", {100002, five, -1}, "array base offset -1 is out of range 0..5"},
      {"script_execute_ext", {100002, 5}, "script_execute_ext : argument 2 is not an array"},
  };
  for (auto& c : errors) {
    // ScriptRecord would overwrite this with a count of zero or more, so finding -1 after the call
    // shows that the error stopped it before any of the scripts ran.
    g_argc = -1;
    const auto e = RCall(c.name, c.args);
    EXPECT_NE(e.errors.find(c.error), std::string::npos) << c.error << " / " << e.errors;
    EXPECT_EQ(g_argc, -1) << c.error;
  }
}

}  // namespace
}  // namespace resourcebuiltins_test
