// Variable ids: the built-in variable table, the name tables and the
// code-locals list.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "Base/Base_Hash.h"
#include "Code/Code_RValue.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Variable.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "Variable/Variable_BuiltIn.h"
#include "core/RuntimeFixtures.h"

namespace {

// Two names whose MurmurHash3 values agree in their low 31 bits.
constexpr const char* kCollideA = "var_120";
constexpr const char* kCollideB = "var_22307";

// Seed 0 and the 31-bit mask make this the value the collision tests compare. Two names whose full
// hashes differ in just the top bit count as equal here.
uint32_t Hash31(const char* s) {
  return Hash_MurmurHash3(s, static_cast<int32_t>(std::strlen(s)), 0) & 0x7fffffffu;
}

// A fake instance's storage behind the fixture accessors: one number per
// array index 0..3, addressed through the self pointer.
struct FakeInstance {
  double values[4] = {0, 0, 0, 0};
  // Counts setter calls, so a test can tell a refused write from one that stored the value already
  // there.
  int sets = 0;
};

// An index outside 0..3 reads slot 0: 2 reads values[2], while 7 or -1 reads values[0]. The self
// pointer must really point to a FakeInstance, since the cast does not check it.
bool GetValue(CInstance* self, int32_t arrayIndex, RValue* out) {
  auto* inst = reinterpret_cast<FakeInstance*>(self);
  const int32_t i = arrayIndex >= 0 && arrayIndex < 4 ? arrayIndex : 0;
  out->kind = VALUE_REAL;
  out->flags = 0;
  out->val = inst->values[i];
  return true;
}
// Folds the index as GetValue does, so a write and a read with the same index meet in one slot. It
// takes val without looking at the kind, so callers must pass a real.
bool SetValue(CInstance* self, int32_t arrayIndex, RValue* value) {
  auto* inst = reinterpret_cast<FakeInstance*>(self);
  const int32_t i = arrayIndex >= 0 && arrayIndex < 4 ? arrayIndex : 0;
  inst->values[i] = value->val;
  ++inst->sets;
  return true;
}
// The answer travels in the return value: true means the result slot had been reset before the
// getter ran.
bool GetUnsetSeen(CInstance*, int32_t, RValue* out) {
  // The table hands the getter an unset value.
  return out->kind == VALUE_UNSET;
}

class VariablesTest : public ::testing::Test {
 protected:
  // The built-in table and the name tables are shared by the whole process, so ids would depend on
  // earlier tests without this reset. The layout flag is set here too, because the id test leaves
  // it false.
  void SetUp() override {
    Variable_BuiltIn_Free();
    Variable_BuiltIn_Reset();
    Variable_FreeNameTables();
    Variable_InitNameTables(0, 0);
    g_VariableNewLayout = true;
  }
  void TearDown() override {
    Variable_BuiltIn_Free();
    Variable_FreeNameTables();
  }
  // x, y (instance), then room_speed (global, read-only).
  void RegisterSample() {
    // Ids follow the order of these calls: x gets 0, y gets 1 and room_speed gets 2. BeginGlobals
    // fixes the instance count at 2, so moving it changes which ids count as instance variables.
    // The null setter is what makes room_speed read-only.
    Variable_BuiltIn_Add("x", GetValue, SetValue, 0);
    Variable_BuiltIn_Add("y", GetValue, SetValue, 0);
    Variable_BuiltIn_BeginGlobals();
    Variable_BuiltIn_Add("room_speed", GetValue, nullptr, 0);
  }
};

TEST_F(VariablesTest, CollisionFixtureNamesShareTheirStoredHash) {
  // Guards the fixture itself: if the hash function or its seed changed, the two names might stop
  // colliding, and the collision tests would then pass without testing a collision.
  ASSERT_STRNE(kCollideA, kCollideB);
  ASSERT_EQ(Hash31(kCollideA), Hash31(kCollideB));
}

TEST_F(VariablesTest, RegistrationOrderFixesIdsAndInstanceBuiltInsComeFirst) {
  RegisterSample();
  EXPECT_EQ(g_BuiltinVariableCount, 3);
  EXPECT_EQ(g_BuiltinInstanceVariableCount, 2);
  EXPECT_EQ(Variable_BuiltIn_Find("x"), 0);
  EXPECT_EQ(Variable_BuiltIn_Find("y"), 1);
  EXPECT_EQ(Variable_BuiltIn_Find("room_speed"), 2);
  EXPECT_EQ(Variable_BuiltIn_Find("X"), -1);
  EXPECT_EQ(Variable_BuiltIn_Find(""), -1);
  EXPECT_EQ(Variable_BuiltIn_Find(nullptr), -1);
  // With two instance built-ins, 1 is the last id that qualifies and 2 the first that does not.
  // The not-found result -1 must also answer false.
  EXPECT_TRUE(Variable_BuiltIn_IsInstanceVar(1));
  EXPECT_FALSE(Variable_BuiltIn_IsInstanceVar(2));
  EXPECT_FALSE(Variable_BuiltIn_IsInstanceVar(-1));
  EXPECT_TRUE(g_BuiltinVariables[0].canSet);
  EXPECT_FALSE(g_BuiltinVariables[2].canSet);

  EXPECT_STREQ(Variable_BuiltIn_GetName(2), "room_speed");
  // 3 is the first unregistered id, 499 the last place in a table of 500, and 100000 lies far past
  // it. They must give the placeholder text, not a null pointer.
  for (int32_t outside : {-1, 3, 499, 100000}) {
    EXPECT_STREQ(Variable_BuiltIn_GetName(outside), "<unknown built-in variable>");
  }
}

TEST_F(VariablesTest, LookupByNameComparesTheNamesNotOnlyTheirHashes) {
  // With one of the pair registered, looking up the other arrives at a matching hash, and the
  // comparison of the text alone can turn it away.
  Variable_BuiltIn_Add(kCollideA, GetValue, SetValue, 0);
  EXPECT_EQ(Variable_BuiltIn_Find(kCollideA), 0);
  EXPECT_EQ(Variable_BuiltIn_Find(kCollideB), -1);  // same hash, another name

  // Adding the second name must not displace the first, although both have the same hash.
  Variable_BuiltIn_Add(kCollideB, GetValue, nullptr, 0);
  EXPECT_EQ(Variable_BuiltIn_Find(kCollideA), 0);
  EXPECT_EQ(Variable_BuiltIn_Find(kCollideB), 1);

  // Name tables: the colliding names get their own ids.
  const int32_t a = Variable_FindOrAddInstanceName("member_120");
  EXPECT_EQ(Variable_FindOrAddInstanceName(kCollideA), 0);  // a built-in keeps its index
  const int32_t b = Variable_ResolveName("other_name");
  EXPECT_NE(a, b);
}

TEST_F(VariablesTest, InstanceNameMapKeepsCollidingNamesApart) {
  ASSERT_EQ(Hash31(kCollideA), Hash31(kCollideB));
  const int32_t a = Variable_FindOrAddInstanceName(kCollideA);
  // Asked before the second name is added: a map that trusted the hash would return the first
  // name's id here.
  EXPECT_EQ(Variable_FindInstanceName(kCollideB), -1);
  const int32_t b = Variable_FindOrAddInstanceName(kCollideB);
  EXPECT_NE(a, b);
  EXPECT_EQ(Variable_FindInstanceName(kCollideA), a);
  // The form with a leading null must find the same id that adding the name returned.
  EXPECT_EQ(Variable_FindInstanceName(nullptr, kCollideB), b);
  EXPECT_STREQ(Variable_GetName(a), kCollideA);
  EXPECT_STREQ(Variable_GetName(b), kCollideB);
}

TEST_F(VariablesTest, TheMapOutlivesTheCallersNameText) {
  {
    std::string transient = "image_blend";
    Variable_BuiltIn_Add(transient.c_str(), GetValue, SetValue, 0);
    // The new text has the same length, 11 characters, so it overwrites the old one in place. A
    // table that had kept the caller's pointer would now read a row of z's, and after the scope
    // ends a destroyed string.
    transient.assign(transient.size(), 'z');  // the caller reuses its buffer
  }
  EXPECT_EQ(Variable_BuiltIn_Find("image_blend"), 0);
  EXPECT_STREQ(Variable_BuiltIn_GetName(0), "image_blend");
}

TEST_F(VariablesTest, GetAndSetGoThroughTheTable) {
  RegisterSample();
  FakeInstance inst;
  auto* self = reinterpret_cast<CInstance*>(&inst);

  RValue v;
  v.kind = VALUE_REAL;
  v.flags = 0;
  v.val = 12.5;
  // The write goes through id 0 and the read below through id 1. Both ids use the same two
  // accessors, so y returns what x stored, provided that self and array index 2 arrive unchanged.
  EXPECT_TRUE(Variable_BuiltIn_Set(self, 0, 2, &v));
  EXPECT_EQ(inst.values[2], 12.5);
  EXPECT_EQ(inst.sets, 1);

  RValue out;
  RValue_InitUndefined(&out);
  EXPECT_TRUE(Variable_BuiltIn_Get(self, 1, 2, &out));
  EXPECT_EQ(out.kind, VALUE_REAL);
  EXPECT_EQ(out.val, 12.5);

  // Not registered: false, out untouched.
  out.val = -3;
  // The ids lie below the table, just past the three registered ones, and at the table's last
  // place. The value -3 set before the loop would show a result written in spite of the failure.
  for (int32_t index : {-1, 3, 499}) EXPECT_FALSE(Variable_BuiltIn_Get(self, index, kArrayIndexNone, &out));
  EXPECT_EQ(out.val, -3);

  // This registration takes id 3, and out still holds a real with -3. The getter can return true
  // only if the table made the value unset before calling it.
  Variable_BuiltIn_Add("seen_unset", GetUnsetSeen, nullptr, 0);
  EXPECT_TRUE(Variable_BuiltIn_Get(self, 3, kArrayIndexNone, &out));
}

TEST_F(VariablesTest, WritingAReadOnlyBuiltInReportsAndFails) {
  RegisterSample();
  FakeInstance inst;
  RValue v;
  v.kind = VALUE_REAL;
  v.flags = 0;
  v.val = 60;
  // The capture has to exist before the call, or the message would not land in its text.
  runtimefixtures::CaptureConsoles capture;
  EXPECT_FALSE(Variable_BuiltIn_Set(reinterpret_cast<CInstance*>(&inst), 2, kArrayIndexNone, &v));
  EXPECT_EQ(inst.sets, 0);
  EXPECT_NE(capture.text.find("unable to set built in variable room_speed"), std::string::npos) << capture.text;
  // Id 7 was not registered, and that fails with false just as the read-only id does.
  EXPECT_FALSE(Variable_BuiltIn_Set(reinterpret_cast<CInstance*>(&inst), 7, kArrayIndexNone, &v));
}

TEST_F(VariablesTest, TheFiveHundredAndFirstRegistrationIsRefused) {
  std::vector<std::string> names;
  for (int i = 0; i < 501; ++i) names.push_back("bv_" + std::to_string(i));
  for (int i = 0; i < 500; ++i) Variable_BuiltIn_Add(names[i].c_str(), GetValue, nullptr, 0);
  // Capturing starts after 500 names have filled ids 0 to 499, so the message found below must
  // come from the one further registration.
  runtimefixtures::CaptureConsoles capture;
  Variable_BuiltIn_Add(names[500].c_str(), GetValue, nullptr, 0);
  EXPECT_NE(capture.text.find("INTERNAL ERROR: Adding too many variables"), std::string::npos);
  // The refused name must leave no trace: the count stays at 500, the name cannot be found, and
  // the first and last accepted names keep their ids.
  EXPECT_EQ(g_BuiltinVariableCount, 500);
  EXPECT_EQ(Variable_BuiltIn_Find(names[500].c_str()), -1);
  EXPECT_EQ(Variable_BuiltIn_Find(names[0].c_str()), 0);
  EXPECT_EQ(Variable_BuiltIn_Find(names[499].c_str()), 499);
}

TEST_F(VariablesTest, NamesGetIdsFromOneHundredThousand) {
  RegisterSample();
  // The first name that is not a built-in takes the base id. Asking for it again returns the same
  // id and uses none up, which is why the next new name gets base + 1.
  const int32_t hp = Variable_ResolveName("hp");
  EXPECT_EQ(hp, kVariableIdBase);
  EXPECT_EQ(Variable_ResolveName("hp"), hp);
  EXPECT_EQ(Variable_ResolveName("x"), 0);  // a built-in keeps its index
  const int32_t speed = Variable_ResolveName("speed_x");
  EXPECT_EQ(speed, kVariableIdBase + 1);

  // The older lookup must agree with Variable_ResolveName on known names and on built-ins, where y
  // is 1. The lines after it check the other direction: a name it adds is later found among the
  // instance names under the same id.
  EXPECT_EQ(Variable_FindOrAddName_Legacy("hp"), hp);
  EXPECT_EQ(Variable_FindOrAddName_Legacy("y"), 1);
  const int32_t legacyOnly = Variable_FindOrAddName_Legacy("legacy_name");
  EXPECT_EQ(Variable_FindOrAddName_Legacy("legacy_name"), legacyOnly);

  // A name added at run time never lands on an id another name holds.
  const int32_t member = Variable_FindOrAddInstanceName("struct_member");
  EXPECT_NE(member, legacyOnly);
  EXPECT_EQ(Variable_FindOrAddInstanceName("legacy_name"), legacyOnly);

  // Ids below the base are answered from the built-in table, so 3 and -5 give the built-in
  // placeholder. From the base upwards the other placeholder is used, as for base + 500.
  struct Case {
    int32_t id;
    const char* name;
  } cases[] = {
      {0, "x"},
      {2, "room_speed"},
      {3, "<unknown built-in variable>"},
      {-5, "<unknown built-in variable>"},
      {hp, "hp"},
      {speed, "speed_x"},
      {legacyOnly, "legacy_name"},
      {member, "struct_member"},
      {kVariableIdBase + 500, "<unknown variable>"},
  };
  // Both layouts must give the same name for an id. The loop ends with the flag false, which the
  // next SetUp puts right.
  for (bool newLayout : {true, false}) {
    g_VariableNewLayout = newLayout;
    for (const Case& c : cases) EXPECT_STREQ(Variable_GetName(c.id), c.name) << c.id << " new " << newLayout;
  }
}

TEST_F(VariablesTest, FindIndexForTheDebugger) {
  RegisterSample();
  const int32_t hp = Variable_FindOrAddInstanceName("hp");
  // A built-in is found whatever the kind, even 7. Other names are searched for kinds 0, 1, 2 and
  // 4, and the remaining kinds tried below give -1.
  EXPECT_EQ(Variable_FindIndex("y", 7), 1);
  for (int32_t kind : {0, 1, 2, 4}) EXPECT_EQ(Variable_FindIndex("hp", kind), hp);
  for (int32_t kind : {3, 5, -1}) EXPECT_EQ(Variable_FindIndex("hp", kind), -1);
  EXPECT_EQ(Variable_FindIndex("nothing", 0), -1);
}

TEST_F(VariablesTest, StoredNamesTakeTheirPositionInBothTables) {
  // Storing at position 5 of empty tables also creates positions 0 to 4 without names, which makes
  // the count 6. Those gaps read as unknown and are not reused: the next new name goes to the end,
  // at base + 6.
  Variable_StoreNameAt("late", kVariableIdBase + 5);
  EXPECT_EQ(Variable_GetInstanceNameCount(), 6);
  EXPECT_EQ(Variable_GetLegacyNameCount(), 6);
  EXPECT_EQ(Variable_FindInstanceName("late"), kVariableIdBase + 5);
  EXPECT_STREQ(Variable_GetName(kVariableIdBase + 3), "<unknown variable>");
  EXPECT_EQ(Variable_FindOrAddName_Legacy("late"), kVariableIdBase + 5);
  EXPECT_EQ(Variable_FindOrAddInstanceName("next"), kVariableIdBase + 6);
}

TEST_F(VariablesTest, InitNameTablesDropsTheInstanceNames) {
  Variable_FindOrAddInstanceName("gone");
  Variable_AddGlobalName("score");
  // The arguments 4 and 8 create no names: the counts must be 0 afterwards, not 4 or 8.
  Variable_InitNameTables(4, 8);
  EXPECT_EQ(Variable_FindInstanceName("gone"), -1);
  EXPECT_EQ(Variable_GetInstanceNameCount(), 0);
  EXPECT_EQ(Variable_GetGlobalNameCount(), 0);
}

TEST_F(VariablesTest, GlobalNameFlags) {
  Variable_Global_Init();
  EXPECT_FALSE(Variable_IsGlobalVar(kVariableIdBase));
  // Flags cover 10000 ids from the base, so 9999 is the last offset that can be set. The loop
  // below tries ids on both sides of that range, and they must read false.
  Variable_Global_SetFlag(kVariableIdBase + 9999, true);
  EXPECT_TRUE(Variable_IsGlobalVar(kVariableIdBase + 9999));
  for (int32_t id : {-1, 0, 99999, kVariableIdBase + 10000}) EXPECT_FALSE(Variable_IsGlobalVar(id));
  // A second Init clears flags that were set. After FreeFlags the query must still answer false,
  // although the flags are gone.
  Variable_Global_Init();
  EXPECT_FALSE(Variable_IsGlobalVar(kVariableIdBase + 9999));
  Variable_Global_FreeFlags();
  EXPECT_FALSE(Variable_IsGlobalVar(kVariableIdBase));
}

// Code-locals lists, written as the data file carries them after the
// function entries.
struct LocalsFile {
  GameImage image;
  size_t offset = 0;
  // One past the last byte of the chunk's data; the loader gets offset and end as its limits.
  size_t end = 0;
};

// Writes real rows but can put a false row count or local count in front of them, so a test gets a
// well-formed file with one lying number. The result comes back through f because ASSERT_TRUE
// needs a function that returns void.
void MakeLocals(LocalsFile* f, const std::vector<std::pair<std::string, std::vector<std::string>>>& rows,
                std::optional<uint32_t> countOverride = std::nullopt,
                std::optional<int32_t> localsOverride = std::nullopt) {
  DataFileWriter w;
  ChunkBuilder& c = w.addChunk("FUNC");
  c.u32(countOverride.value_or(static_cast<uint32_t>(rows.size())));
  for (const auto& [code, locals] : rows) {
    c.i32(localsOverride.value_or(static_cast<int32_t>(locals.size())));
    c.stringRef(code);
    for (const auto& l : locals) {
      c.i32(0);
      // A zero reference stands for a local without a name, and the loader must turn it into a
      // null pointer, not an empty string.
      if (l.empty()) {
        c.u32(0);
      } else {
        c.stringRef(l);
      }
    }
  }
  w.addStringTable();
  const std::vector<uint8_t> bytes = w.build();
  GameFileError error;
  ASSERT_TRUE(f->image.LoadBytes(bytes.data(), bytes.size(), "locals.win", &error));
  // Asked after build, when the chunk has its place in the file. For the round-trip rows the data
  // is 44 bytes: 4 for the row count, 32 for the row with three locals and 8 for the row with
  // none.
  f->offset = w.chunkDataOffset("FUNC");
  f->end = f->offset + c.size();
}

TEST_F(VariablesTest, CodeLocalsRoundTrip) {
  LocalsFile f;
  MakeLocals(&f, {{"csl_Script_a", {"i", "", "total"}}, {"csl_Object_b_Step_0", {}}});
  GameFileError error;
  ASSERT_TRUE(Code_LoadLocalNames(f.image, f.offset, f.end, &error)) << error.Text();
  ASSERT_EQ(Code_GetLocalsCount(), 2);
  const CodeLocals* a = Code_GetLocals(0);
  EXPECT_STREQ(a->codeName, "csl_Script_a");
  ASSERT_EQ(a->count, 3);
  EXPECT_STREQ(a->names[0], "i");
  EXPECT_EQ(a->names[1], nullptr);
  EXPECT_STREQ(a->names[2], "total");
  EXPECT_EQ(Code_GetLocals(1)->count, 0);
  EXPECT_EQ(Code_GetLocals(2), nullptr);
}

TEST_F(VariablesTest, BrokenCodeLocalsListsAreRefused) {
  // The counts are chosen to break careless size arithmetic. At 8 bytes a row, 2^32 - 1 rows
  // overflow a 32-bit product, and 0x10000000 locals of 8 bytes make 2^31, which is negative in a
  // signed 32-bit integer.
  struct Case {
    const char* what;
    std::optional<uint32_t> count;
    std::optional<int32_t> locals;
  } cases[] = {
      {"row count past the end", 1000000u, std::nullopt},
      {"row count of 2^32 - 1", 0xffffffffu, std::nullopt},
      {"local count past the end", std::nullopt, 0x10000000},
      {"negative local count", std::nullopt, -5},
  };
  for (const Case& c : cases) {
    LocalsFile f;
    MakeLocals(&f, {{"csl_Script_a", {"i"}}}, c.count, c.locals);
    GameFileError error;
    EXPECT_FALSE(Code_LoadLocalNames(f.image, f.offset, f.end, &error)) << c.what;
    // A refused list must leave no rows behind, neither its own nor those of an earlier successful
    // load.
    EXPECT_EQ(Code_GetLocalsCount(), 0) << c.what;
    EXPECT_FALSE(error.what.empty()) << c.what;
  }
  GameFileError error;
  LocalsFile f;
  MakeLocals(&f, {{"csl_Script_a", {"i"}}});
  // Two bytes cannot hold even the 4-byte row count, so the loader must refuse before reading it,
  // although the file itself is sound.
  EXPECT_FALSE(Code_LoadLocalNames(f.image, f.offset, f.offset + 2, &error));
}

}  // namespace
