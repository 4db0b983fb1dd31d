// Code objects, the scripts table and the chunks that bind the data file to
// the compiled scripts, with a tiny native code table and a matching data file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "Code/Code_Function.h"
#include "Code/Code_Main.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_RValue.h"
#include "Code/Code_ScriptRuntime.h"
#include "Code/Code_Variable.h"
#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/ScriptChunks.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"
#include "Runner/Runner_CodeLink.h"
#include "Script/Script_Main.h"
#include "Variable/Variable_BuiltIn.h"
#include "core/NativeTestSupport.h"
#include "core/RuntimeFixtures.h"

// Named, so the file-local names stay apart from other test files built in
// the same unity batch.
namespace scripts_test {
namespace {

// ---------------------------------------------------------------------------
// The "compiled scripts".

std::vector<std::string> g_log;
// When set, GlobalFirst asks for the end of the game while global initialisation is still running.
bool g_endGameInFirst = false;
CInstance* g_selfSeen = nullptr;
CInstance* g_otherSeen = nullptr;
// Copies of the current-arguments pair taken during the call, since Script_Run puts the caller's
// pair back before it returns.
RValue* g_argsSeen = nullptr;
int32_t g_argCountSeen = -1;
ScriptFrame* g_headSeen = nullptr;

// Events have a shorter signature than scripts, with neither result nor arguments, so calling code
// must know which form an entry has.
void BallCreate(CInstance* self, CInstance* other) {
  g_log.push_back("ball create");
  g_selfSeen = self;
  g_otherSeen = other;
}

// Records the receiver and the current-arguments pair, then returns the sum of its arguments. The
// argument count goes into the log, which lets a test see how many arguments really arrived.
RValue* ScriptAdd(CInstance* self, CInstance*, RValue* result, int32_t argc, RValue** argv) {
  g_log.push_back("add " + std::to_string(argc));
  g_selfSeen = self;
  g_argsSeen = g_pCurrentArgs;
  g_argCountSeen = g_CurrentArgCount;
  ScriptFrame frame;
  // Pushes and pops its own frame; Script_Run is expected to leave the frame list empty
  // afterwards.
  ScriptFrame_Push(&frame, "csl_Script_add", 0);
  g_headSeen = g_pScriptFrameHead;
  double sum = 0;
  for (int32_t i = 0; i < argc; ++i) sum += argv[i]->val;
  ScriptFrame_Pop(&frame);
  result->kind = VALUE_REAL;
  result->flags = 0;
  result->val = sum;
  return result;
}

RValue* GlobalFirst(CInstance* self, CInstance* other, RValue* result, int32_t argc, RValue**) {
  g_log.push_back("first " + std::to_string(argc));
  g_selfSeen = self;
  g_otherSeen = other;
  // Setting the next room to the end-of-game value is the whole request; Script_Prepare is
  // expected to notice it before running the next entry.
  if (g_endGameInFirst) New_Room = kNewRoom_EndGame;
  return result;
}

RValue* GlobalSecond(CInstance*, CInstance*, RValue* result, int32_t, RValue**) {
  g_log.push_back("second");
  return result;
}

RValue* ScriptVec2(CInstance*, CInstance*, RValue* result, int32_t, RValue**) {
  g_log.push_back("vec2");
  return result;
}

// The id changes twice: creating the link sets it to 100000 plus the code index, and binding
// replaces that with the script id if the data file lists the script.
FunctionRef g_refAdd{"csl_Script_add", 0};
FunctionRef g_refVec2{"csl_Script_Vec2", 0};

// Code index = position.
const NativeCodeEntry g_code[] = {
    NativeCode_Event("csl_Object_o_ball_Create_0", BallCreate),
    NativeCode_Script("csl_Script_add", ScriptAdd, &g_refAdd),
    NativeCode_Script("csl_GlobalScript_first", GlobalFirst),
    NativeCode_Script("csl_GlobalScript_second", GlobalSecond),
    NativeCode_Script("csl_Script_Vec2", ScriptVec2, &g_refVec2),
};
// These must match the order of g_code, as the data file refers to code by position. An entry
// inserted in the middle shifts all that follow.
constexpr int32_t kBall = 0, kAdd = 1, kFirst = 2, kSecond = 3, kVec2 = 4;

// The 7 is neither a valid id nor the unresolved mark, so a test can see that creating the link
// really overwrites it with -1.
VariableRef g_varScore{"score", 7};
VariableRef g_varHp{"hp", 7};
VariableRef g_varX{"x", 7};
VariableRef g_varLate{"late_name", 7};
// The list ends with a null pointer and carries no count.
VariableRef* g_vars[] = {&g_varScore, &g_varHp, &g_varX, &g_varLate, nullptr};

// The starting 9 must turn into 0 when the link is created, then into the real id when it is
// bound.
FunctionRef g_fnNewArray{"@@NewCSLArray@@", 9};
FunctionRef g_fnAbs{"abs", 9};
FunctionRef g_fnAddByName{"csl_Script_add", 9};
FunctionRef g_fnMissing{"no_such_function", 9};
FunctionRef* g_funcs[] = {&g_fnNewArray, &g_fnAbs, &g_fnAddByName, &g_fnMissing, nullptr};

// The 5 is the number of entries in g_code and has to grow with it; the range checks on code
// indices depend on it.
const NativeCodeTable g_table{g_code, 5, g_vars, g_funcs, 0, nullptr, 0};

using nativetest::Nop;

using nativetest::Real;

// ---------------------------------------------------------------------------
// Data files.

struct Chunks {
  // An entry without a value writes an empty slot, which still takes up an index.
  std::vector<std::optional<ScriptChunkEntry>> scripts;
  // This list and the next hold code indices, positions in the code table, not script ids.
  std::vector<int32_t> globalInit;
  std::vector<int32_t> gameEnd;
};

// Derives the chunks from the code table by name, so they cannot drift from it. Vec2 is marked as
// a constructor, and the add script doubles as game-end code.
Chunks FromTable() {
  CompiledScriptChunks c = scriptChunksFromCode(g_table, {"csl_Script_Vec2"});
  return Chunks{c.scripts, c.globalInit, codeIndicesOf(g_table, {"csl_Script_add"})};
}

// The writer is kept beside the finished bytes because the tests that damage a file ask it where
// each chunk's data begins.
struct Built {
  DataFileWriter writer;
  std::vector<uint8_t> bytes;
};

// The string table is added after the chunks that use its strings, and only then are the bytes
// built.
void Build(Built* b, const Chunks& c) {
  writeGameHeader(b->writer, GameHeaderFields{});
  writeScripts(b->writer, c.scripts);
  writeGlobalInit(b->writer, c.globalInit);
  writeGameEnd(b->writer, c.gameEnd);
  b->writer.addStringTable();
  b->bytes = b->writer.build();
}

// Writes four bytes, lowest first: 1000 is 0x3E8 and becomes E8 03 00 00. An offset past the end
// makes at() throw instead of writing outside the buffer.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

class ScriptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from a cleared state too, since other tests in the same process may have used these
    // globals.
    Reset();
    // The table has to be published before the link is created, because the link is filled from
    // it.
    Code_SetNativeTable(&g_table);
    Code_CreateNativeLink();
    Variable_BuiltIn_Reset();
    Variable_InitNameTables(0, 0);
  }
  void TearDown() override {
    Reset();
  }
  // Also called inside tests that load several files in a row. It withdraws the code table, so
  // such tests must publish it and create the link again before loading.
  void Reset() {
    {
      // Keeps whatever Script_Free prints out of the test output; the capture ends with the block.
      runtimefixtures::CaptureConsoles quiet;
      Script_Free();
    }
    CodeIndexList_Free(&g_GlobalInitCodes);
    CodeIndexList_Free(&g_GameEndCodes);
    Code_FreeTable();
    Code_FreeNativeLink();
    Code_SetNativeTable(nullptr);
    Function_Free();
    Variable_BuiltIn_Free();
    Variable_FreeNameTables();
    New_Room = kNewRoom_None;
    // One test switches code execution off, so it is switched on again here.
    g_CommandLine.codeExecution = 1;
    g_log.clear();
    g_endGameInFirst = false;
    g_selfSeen = g_otherSeen = nullptr;
    g_argsSeen = nullptr;
    g_argCountSeen = -1;
    g_headSeen = nullptr;
    // Comes after Script_Free because script names point into the image.
    image.Free();
  }

  // Loads the image and reads the SCPT, GLOB and CVEN chunks; the first
  // failure's message goes to `error`.
  bool Load(const std::vector<uint8_t>& bytes, GameFileError* error) {
    if (!image.LoadBytes(bytes.data(), bytes.size(), "scripts.win", error)) return false;
    GameChunkWalker walk(image);
    GameChunk chunk;
    bool ok = true;
    while (walk.Next(&chunk)) {
      // The load call stands to the left of &&, so it runs even when an earlier chunk was refused,
      // while ok stays false once it has been cleared.
      if (chunk.Is("SCPT")) ok = Script_Load(image, chunk, error) && ok;
      if (chunk.Is("GLOB")) ok = GLOB_Load(image, chunk, error) && ok;
      if (chunk.Is("CVEN")) ok = CVEN_Load(image, chunk, error) && ok;
    }
    // The walk stops both at the end of the file and at a damaged chunk; only this check tells the
    // two apart.
    if (walk.Failed()) {
      *error = walk.Error();
      return false;
    }
    return ok;
  }
  // A failed ASSERT leaves only this helper. The test that called it goes on, though it is marked
  // as failed.
  void LoadFromTable() {
    Built b;
    Build(&b, FromTable());
    GameFileError error;
    ASSERT_TRUE(Load(b.bytes, &error)) << error.Text();
  }

  GameImage image;
};

// ---------------------------------------------------------------------------

TEST_F(ScriptsTest, TheLinkDescribesThePublishedTable) {
  const NativeCodeLink* link = g_pNativeCodeLink;
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->codeEntryCount, 5u);
  EXPECT_EQ(link->entries, g_code);
  EXPECT_EQ(link->globalVariableCount, 750);
  EXPECT_EQ(link->instanceVariableCount, 750);
  EXPECT_EQ(link->variables, g_vars);
  EXPECT_EQ(link->functions, g_funcs);
  // The link holds the address of the head variable, not its value, so it stays right as frames
  // are pushed and popped.
  EXPECT_EQ(link->stackTraceHead, &g_pScriptFrameHead);
  EXPECT_EQ(link->gameData, nullptr);

  // References in their state before load.
  EXPECT_EQ(g_refAdd.id, 100000 + kAdd);
  // Before loading, the id is built from the code index, here 100004. After binding it is built
  // from the position in the scripts table.
  EXPECT_EQ(g_refVec2.id, 100000 + kVec2);
  for (VariableRef* v : {&g_varScore, &g_varHp, &g_varX, &g_varLate}) EXPECT_EQ(v->id, -1);
  for (FunctionRef* f : {&g_fnNewArray, &g_fnAbs, &g_fnAddByName, &g_fnMissing}) EXPECT_EQ(f->id, 0);

  EXPECT_EQ(Code_GetEntry(kVec2), &g_code[kVec2]);
  // With five entries, 5 is the first index past the end.
  EXPECT_EQ(Code_GetEntry(5), nullptr);
  EXPECT_EQ(Code_GetEntry(-1), nullptr);

  // Without a table the link still gets a variable list that holds just the closing null, so a
  // loop over it needs no separate null check.
  Code_SetNativeTable(nullptr);
  NativeCodeLink empty{};
  Code_InitNativeLink(&empty);
  EXPECT_EQ(empty.codeEntryCount, 0u);
  ASSERT_NE(empty.variables, nullptr);
  EXPECT_EQ(empty.variables[0], nullptr);
}

TEST_F(ScriptsTest, WriterTakesCodeIndicesFromTheTable) {
  EXPECT_EQ(codeIndexOf(g_table, "csl_GlobalScript_second"), kSecond);
  // An unknown name throws while the file is being built, so a misspelt name cannot end up as a
  // bad index in the data.
  EXPECT_THROW(codeIndexOf(g_table, "csl_Script_missing"), std::logic_error);
  const CompiledScriptChunks c = scriptChunksFromCode(g_table, {"csl_Script_Vec2"});
  // Only the two csl_Script_ entries become scripts, in table order: slot 0 has code index 1 and
  // slot 1 has code index 4. The event and the global scripts are left out.
  ASSERT_EQ(c.scripts.size(), 2u);
  EXPECT_EQ(c.scripts[0]->name, "csl_Script_add");
  EXPECT_EQ(c.scripts[0]->codeIndex, kAdd);
  EXPECT_FALSE(c.scripts[0]->constructor);
  EXPECT_EQ(c.scripts[1]->codeIndex, kVec2);
  EXPECT_TRUE(c.scripts[1]->constructor);
  EXPECT_EQ(c.globalInit, (std::vector<int32_t>{kFirst, kSecond}));
  // The last argument replaces the name written to the file; the code index still comes from the
  // name in the table.
  const ScriptChunkEntry renamed = scriptFromCode(g_table, "csl_Script_add", false, "Easing");
  EXPECT_EQ(renamed.name, "Easing");
  EXPECT_EQ(renamed.codeIndex, kAdd);
}

TEST_F(ScriptsTest, ChunksRoundTripThroughWriterAndReader) {
  LoadFromTable();
  ASSERT_EQ(Script_GetCount(), 2);
  CScript* add = Script_Get(0);
  ASSERT_NE(add, nullptr);
  EXPECT_STREQ(add->m_pName, "csl_Script_add");
  EXPECT_TRUE(image.Contains(add->m_pName));  // names point into the file
  EXPECT_EQ(add->CodeIndex(), kAdd);
  EXPECT_FALSE(add->IsConstructor());
  EXPECT_EQ(add->m_pCode, nullptr);
  CScript* vec2 = Script_Get(1);
  ASSERT_NE(vec2, nullptr);
  // The constructor mark does not show in the code index, which is still a plain 4.
  EXPECT_EQ(vec2->CodeIndex(), kVec2);
  EXPECT_TRUE(vec2->IsConstructor());

  ASSERT_EQ(g_GlobalInitCodes.count, 2);
  EXPECT_EQ(g_GlobalInitCodes.indices[0], kFirst);
  EXPECT_EQ(g_GlobalInitCodes.indices[1], kSecond);
  ASSERT_EQ(g_GameEndCodes.count, 1);
  EXPECT_EQ(g_GameEndCodes.indices[0], kAdd);

  std::vector<int32_t> ids;
  Script_ListIds(&ids);
  // Ids are 100000 plus the slot number and have nothing to do with the code indices 1 and 4.
  EXPECT_EQ(ids, (std::vector<int32_t>{100000, 100001}));
}

TEST_F(ScriptsTest, EmptyScriptSlotsAndEmptyLists) {
  Built b;
  Chunks c;
  // The gap in the middle checks that an empty slot keeps its number: the constructor stays at
  // slot 2, id 100002, and does not move up.
  c.scripts = {ScriptChunkEntry{"csl_Script_add", kAdd, false}, std::nullopt,
               ScriptChunkEntry{"csl_Script_Vec2", kVec2, true}};
  Build(&b, c);
  GameFileError error;
  ASSERT_TRUE(Load(b.bytes, &error)) << error.Text();
  EXPECT_EQ(Script_GetCount(), 3);
  EXPECT_EQ(Script_Get(1), nullptr);
  EXPECT_FALSE(Script_Exists(100001));
  EXPECT_TRUE(Script_Exists(100002));
  // Script_Exists takes a plain slot number as well as an id.
  EXPECT_TRUE(Script_Exists(2));
  EXPECT_STREQ(Script_GetName(100001), "<undefined>");
  std::vector<int32_t> ids;
  Script_ListIds(&ids);
  EXPECT_EQ(ids, (std::vector<int32_t>{100000, 100002}));
  EXPECT_EQ(g_GlobalInitCodes.count, 0);
  EXPECT_EQ(g_GameEndCodes.count, 0);
  EXPECT_TRUE(Script_Prepare());
  EXPECT_TRUE(g_log.empty());
}

TEST_F(ScriptsTest, LookupsByNameAndId) {
  Built b;
  Chunks c;
  // The first two names differ only by the prefix, which makes the short name "Easing" match two
  // scripts.
  c.scripts = {ScriptChunkEntry{"csl_Script_Easing", kAdd, false}, ScriptChunkEntry{"Easing", kVec2, false},
               ScriptChunkEntry{"csl_Script_add", kAdd, false}, ScriptChunkEntry{"Plain", kVec2, false}};
  Build(&b, c);
  GameFileError error;
  ASSERT_TRUE(Load(b.bytes, &error)) << error.Text();

  EXPECT_EQ(Script_FindIndex("csl_Script_Easing"), 0);
  EXPECT_EQ(Script_FindIndex("Easing"), 1);
  // This lookup needs the exact name, case included, and never adds the prefix. Script_FindId
  // below also finds "add" as csl_Script_add.
  EXPECT_EQ(Script_FindIndex("easing"), -1);
  EXPECT_EQ(Script_FindIndex(nullptr), -1);
  EXPECT_EQ(Script_FindId("Easing"), 100001);  // both forms match; the higher index wins
  EXPECT_EQ(Script_FindId("add"), 100002);
  EXPECT_EQ(Script_FindId("Plain"), 100003);
  EXPECT_EQ(Script_FindId("nothing"), -1);
  // A name far longer than those in the table must simply find nothing.
  EXPECT_EQ(Script_FindId(std::string(2000, 'a').c_str()), -1);

  EXPECT_STREQ(Script_GetName(100000), "Easing");
  // The name is given without its csl_Script_ prefix, whether the script is asked for by id or by
  // slot.
  EXPECT_STREQ(Script_GetName(0), "Easing");
  EXPECT_STREQ(Script_GetName(100003), "Plain");
  EXPECT_STREQ(Script_GetName(100004), "<undefined>");
  EXPECT_STREQ(Script_GetName(-1), "<undefined>");
  EXPECT_EQ(Script_Get(-1), nullptr);
  EXPECT_EQ(Script_Get(4), nullptr);
  EXPECT_EQ(Script_Get(100000), nullptr);  // 0-based index only
}

TEST_F(ScriptsTest, FunctionFindSearchesScriptsBeforeBuiltIns) {
  // A built-in with the same name as a script; the lookup must return the script's id 100000, not
  // this built-in's index 0.
  Function_Add("csl_Script_add", Nop, 0, 0);
  Function_Add("abs", Nop, 1, 0);
  LoadFromTable();
  // Neither a valid id nor the -1 of a failed lookup, so every outcome shows that id was written.
  int32_t id = -7;
  EXPECT_TRUE(Function_Find("csl_Script_add", &id));
  EXPECT_EQ(id, 100000);
  EXPECT_TRUE(Function_Find("csl_Script_Vec2", &id));
  EXPECT_EQ(id, 100001);
  EXPECT_TRUE(Function_Find("abs", &id));
  EXPECT_EQ(id, 1);
  EXPECT_FALSE(Function_Find("add", &id));  // exact names only
  EXPECT_EQ(id, -1);
}

TEST_F(ScriptsTest, PrepareRunsGlobalInitialisationInOrderWithTheGlobalStruct) {
  LoadFromTable();
  TGObjectBase* savedGlobal = g_GlobalObject;
  // A marker address that is only compared: the initialisation functions in this table do not read
  // through it.
  g_GlobalObject = reinterpret_cast<TGObjectBase*>(0x5000);
  const bool ok = Script_Prepare();
  // Restored before the first ASSERT, which could leave the test early with the marker still in
  // place.
  g_GlobalObject = savedGlobal;
  ASSERT_TRUE(ok);
  EXPECT_EQ(g_log, (std::vector<std::string>{"first 0", "second"}));
  EXPECT_EQ(g_selfSeen, reinterpret_cast<CInstance*>(0x5000));
  EXPECT_EQ(g_otherSeen, reinterpret_cast<CInstance*>(0x5000));
  // Preparing is what connects a script to its compiled entry; until then the script cannot run.
  EXPECT_EQ(Script_Get(0)->m_pEntry, &g_code[kAdd]);
  EXPECT_EQ(Script_Get(1)->m_pEntry, &g_code[kVec2]);
  ASSERT_EQ(Script_GetGlobalInitCount(), 2);
  EXPECT_EQ(Script_GetGlobalInit(0)->m_index, kFirst);
  // Global initialisation code uses the script signature, so its code object is marked with the
  // script form and not the event form.
  EXPECT_EQ(Script_GetGlobalInit(1)->m_scriptForm, 1);
  EXPECT_EQ(Script_GetGlobalInit(2), nullptr);
}

TEST_F(ScriptsTest, AGlobalInitialisationThatEndsTheGameStopsTheRest) {
  LoadFromTable();
  g_endGameInFirst = true;
  ASSERT_TRUE(Script_Prepare());
  EXPECT_EQ(g_log, (std::vector<std::string>{"first 0"}));
  // The second entry was not merely skipped: no code object was made for it either.
  EXPECT_EQ(Script_GetGlobalInitCount(), 1);
}

TEST_F(ScriptsTest, OldExecRunsNothingAndReportsSuccess) {
  LoadFromTable();
  // With code execution off, preparing and executing both report success, so callers go on as if
  // the code had run.
  g_CommandLine.codeExecution = 0;
  ASSERT_TRUE(Script_Prepare());
  const int32_t slot = Code_Add(kBall, 0);
  EXPECT_TRUE(Code_Execute(nullptr, nullptr, Code_Get(slot), nullptr, 0));
  EXPECT_TRUE(g_log.empty());
}

TEST_F(ScriptsTest, PrepareRefusesCodeIndicesWithoutCompiledCode) {
  struct Case {
    const char* what;
    Chunks chunks;
  } cases[] = {
      {"script", Chunks{{ScriptChunkEntry{"csl_Script_add", 5, false}}, {kFirst}, {}}},
      {"constructor bit on a bad index", Chunks{{ScriptChunkEntry{"csl_Script_add", 0x7fffffff, true}}, {}, {}}},
  };
  // Loading accepts these files, since a script's code index is not checked there; the refusal
  // comes from Script_Prepare. The first case uses 5, the first index past the table.
  for (const Case& c : cases) {
    Built b;
    Build(&b, c.chunks);
    GameFileError error;
    ASSERT_TRUE(Load(b.bytes, &error)) << c.what << ": " << error.Text();
    runtimefixtures::CaptureConsoles capture;
    EXPECT_FALSE(Script_Prepare()) << c.what;
    // The first file also lists valid global initialisation code. The empty log shows that the
    // scripts are checked before any of it runs.
    EXPECT_TRUE(g_log.empty()) << c.what;
    EXPECT_NE(capture.text.find("no compiled code"), std::string::npos) << capture.text;
  }
}

TEST_F(ScriptsTest, RunPassesArgumentsAndTheCurrentArgumentsPair) {
  LoadFromTable();
  ASSERT_TRUE(Script_Prepare());
  // Preparing has already logged the two global initialisation functions.
  g_log.clear();
  RValue values[3] = {Real(1), Real(2), Real(4)};
  // Acts as the arguments of a script that is already running, so the test can tell whether a
  // nested run puts them back.
  RValue outerArgs = Real(0);
  g_pCurrentArgs = &outerArgs;
  g_CurrentArgCount = 1;

  // The list holds 1, 2 and 4. Three arguments give 7, the first two give 3, and an argc of 9 is
  // cut to 3 and gives 7 again. Only two scripts exist, so 100002 is one past the last.
  struct Case {
    int32_t id;
    int32_t argc;
    bool ran;
    double sum;
  } cases[] = {
      {100000, 3, true, 7}, {0, 2, true, 3},   {100000, 0, true, 0}, {100000, 9, true, 7},  // argc above the list is cut
      {100002, 1, false, 0}, {-1, 1, false, 0}, {99999, 1, false, 0},
  };
  for (const Case& c : cases) {
    RValue result = Real(-1);
    g_argCountSeen = -1;
    EXPECT_EQ(Script_Run(c.id, nullptr, nullptr, c.argc, &result, ScriptArgList{3, values}), c.ran) << c.id;
    if (!c.ran) continue;
    EXPECT_EQ(result.val, c.sum) << c.id << " " << c.argc;
    // The script sees the caller's own array, not a copy of it.
    EXPECT_EQ(g_argsSeen, values);
    EXPECT_EQ(g_argCountSeen, std::min(c.argc, 3));
    EXPECT_EQ(g_pCurrentArgs, &outerArgs);  // restored
    EXPECT_EQ(g_CurrentArgCount, 1);
  }
  // outerArgs is a local variable, so the global must not keep its address after the test.
  g_pCurrentArgs = nullptr;
  g_CurrentArgCount = 0;
  EXPECT_EQ(g_pScriptFrameHead, nullptr);
}

TEST_F(ScriptsTest, RunOfAnUnpreparedScriptRunsNothing) {
  LoadFromTable();
  RValue result = Real(0);
  EXPECT_FALSE(Script_Run(100000, nullptr, nullptr, 0, &result, ScriptArgList{0, nullptr}));
  EXPECT_TRUE(g_log.empty());
}

TEST_F(ScriptsTest, FindByFunctionAndByCodeIndexCacheTheirAnswers) {
  LoadFromTable();
  ASSERT_TRUE(Script_Prepare());
  const auto addFn = reinterpret_cast<PFUNC_Code>(ScriptAdd);
  const auto ballFn = reinterpret_cast<PFUNC_Code>(BallCreate);
  // The second pass asks the same questions again; a remembered answer, "not found" included, must
  // equal the first one.
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(Script_FindByFunction(addFn), Script_Get(0));
    EXPECT_EQ(Script_FindByFunction(ballFn), nullptr);
    EXPECT_EQ(Script_FindByCodeIndex(kAdd), nullptr);  // compiled scripts have no code object
  }
  EXPECT_EQ(Script_GetStatic(5), nullptr);
}

TEST_F(ScriptsTest, CodeTableAndCodeObjects) {
  EXPECT_EQ(Code_Get(-1), nullptr);
  EXPECT_EQ(Code_Get(0), nullptr);
  // The list may already hold other code objects, so the test counts from here.
  const int32_t listed = Code_ListCount();

  const int32_t a = Code_Add(kBall, 0);
  // An index of -1 takes a slot but creates no object. This is why four slots add only three
  // objects to the list.
  const int32_t none = Code_Add(-1, 0);
  // Bit 31 is a flag on top of the index, so this still means entry 1.
  const int32_t b = Code_Add(kAdd | static_cast<int32_t>(0x80000000u), 0);
  // 40 is outside the table: the object is created, but without an entry to call.
  const int32_t bad = Code_Add(40, 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(none, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(bad, 3);
  EXPECT_EQ(Code_GetCount(), 4);
  EXPECT_EQ(Code_Get(none), nullptr);
  EXPECT_EQ(Code_Get(4), nullptr);
  EXPECT_EQ(Code_ListCount(), listed + 3);

  CCode* ball = Code_Get(a);
  EXPECT_EQ(ball->m_kind, 1);
  EXPECT_EQ(ball->m_compiled, 1);
  EXPECT_STREQ(ball->m_pName, "csl_Object_o_ball_Create_0");
  EXPECT_STREQ(ball->m_pText, "");
  EXPECT_EQ(ball->m_scriptForm, 0);
  CCode* add = Code_Get(b);
  EXPECT_EQ(add->m_index, kAdd);  // bit 31 cleared
  EXPECT_EQ(add->m_scriptForm, 1);
  EXPECT_EQ(Code_ListHead(), Code_Get(bad));  // newest first
  EXPECT_EQ(Code_Get(bad)->m_pEntry, nullptr);

  // Marker addresses that are only compared, never read through.
  auto* self = reinterpret_cast<CInstance*>(0x10);
  auto* other = reinterpret_cast<CInstance*>(0x20);
  RValue result = Real(9);
  EXPECT_TRUE(Code_ExecuteChecked(self, other, ball, nullptr, 3));
  EXPECT_EQ(g_selfSeen, self);
  EXPECT_EQ(g_otherSeen, other);
  EXPECT_TRUE(Code_Execute(self, other, add, &result, 5));  // argc is not passed on
  // Code without an entry and a null code pointer both count as success and run nothing, so a
  // caller cannot tell them from code that ran.
  EXPECT_TRUE(Code_Execute(self, other, Code_Get(bad), &result, 0));
  EXPECT_TRUE(Code_Execute(self, other, nullptr, &result, 0));
  EXPECT_EQ(g_log, (std::vector<std::string>{"ball create", "add 0"}));
  // The add script ran without arguments, so its sum 0 replaced the 9.
  EXPECT_EQ(result.val, 0);

  // A pending error left over from earlier code must not survive the next execution.
  g_RuntimePendingError = true;
  Code_Execute(self, other, ball, nullptr, 0);
  EXPECT_FALSE(g_RuntimePendingError);

  Code_FreeTable();
  // Freeing the table also takes its objects out of the list of all code objects.
  EXPECT_EQ(Code_ListCount(), listed);
  EXPECT_EQ(Code_GetCount(), 0);
}

TEST_F(ScriptsTest, BindingTheLinkResolvesVariablesFunctionsAndScriptIds) {
  Variable_BuiltIn_Add("x", [](CInstance*, int32_t, RValue*) { return true; }, nullptr, 0);
  Function_Add("abs", Nop, 1, 0);
  Function_Add("@@NewCSLArray@@", Nop, 0, 1);
  LoadFromTable();

  NativeCodeLink* link = g_pNativeCodeLink;
  // The count says how many entries at the front of the variable list are globals, so the order of
  // g_vars matters here.
  link->globalVariableCount = 2;  // score and hp are the globals
  Runner_LinkGlobalVariables(link);
  EXPECT_EQ(g_varScore.id, 100000);
  EXPECT_EQ(g_varHp.id, 100001);
  EXPECT_EQ(g_varX.id, -1);
  EXPECT_EQ(Variable_GetGlobalNameCount(), 2);
  EXPECT_STREQ(Variable_GetGlobalName(1), "hp");

  runtimefixtures::CaptureConsoles capture;
  EXPECT_EQ(Runner_BindCodeLink(link), 1);
  EXPECT_EQ(g_varScore.id, 100000);
  EXPECT_EQ(g_varHp.id, 100001);
  EXPECT_EQ(g_varX.id, 0);  // a built-in
  // A name that is neither a global nor a built-in takes the next free id after the two globals,
  // and new_member below gets the one after that.
  EXPECT_EQ(g_varLate.id, 100002);
  EXPECT_STREQ(Variable_GetName(100002), "late_name");
  // Globals and instance members share one numbering: a name has the same id in both.
  EXPECT_EQ(Variable_FindInstanceName("score"), 100000);
  EXPECT_EQ(Variable_FindOrAddInstanceName("new_member"), 100003);

  EXPECT_EQ(g_fnAbs.id, 0);
  EXPECT_EQ(g_fnNewArray.id, 1);
  // A reference to a script by name gets the script id, while references to built-ins get the
  // built-in's index.
  EXPECT_EQ(g_fnAddByName.id, 100000);
  EXPECT_EQ(g_fnMissing.id, -1);
  EXPECT_NE(capture.text.find("Unable to find function no_such_function"), std::string::npos);

  // Each entry's own reference becomes its script id.
  EXPECT_EQ(g_refAdd.id, 100000);
  EXPECT_EQ(g_refVec2.id, 100001);
}

TEST_F(ScriptsTest, AnEntryThatIsNoScriptKeepsItsCodeIndexId) {
  Built b;
  Chunks c;
  // Only the add script is listed. The Vec2 entry has a reference in the code table but no slot in
  // the file, so its id stays at 100004.
  c.scripts = {ScriptChunkEntry{"csl_Script_add", kAdd, false}};
  Build(&b, c);
  GameFileError error;
  ASSERT_TRUE(Load(b.bytes, &error)) << error.Text();
  runtimefixtures::CaptureConsoles capture;
  Runner_BindCodeLink(g_pNativeCodeLink);
  EXPECT_EQ(g_refAdd.id, 100000);
  EXPECT_EQ(g_refVec2.id, 100000 + kVec2);
}

// Broken files: each mutation of a good file must be refused with a message,
// never read past the image.
TEST_F(ScriptsTest, BrokenChunksAreRefusedCleanly) {
  // Each row damages one 32-bit value of a good file and names a piece of the expected message.
  // All three chunks begin with a count, so +4 is the first value after it and +8 the second.
  struct Case {
    const char* what;
    std::function<void(Built&)> breakIt;
    const char* expect;
  } cases[] = {
      {"SCPT count past the chunk",
       [](Built& b) { Put32(b.bytes, b.writer.chunkDataOffset("SCPT"), 1000); }, "SCPT offset table"},
      {"SCPT count of 2^32 - 1",
       [](Built& b) { Put32(b.bytes, b.writer.chunkDataOffset("SCPT"), 0xffffffffu); }, "SCPT offset table"},
      {"SCPT entry outside the file",
       [](Built& b) { Put32(b.bytes, b.writer.chunkDataOffset("SCPT") + 4, static_cast<uint32_t>(b.bytes.size() - 4)); },
       "SCPT entry lies outside"},
      {"SCPT entry at 2^32 - 1",
       [](Built& b) { Put32(b.bytes, b.writer.chunkDataOffset("SCPT") + 8, 0xffffffffu); }, "SCPT entry lies outside"},
      {"SCPT name outside the file",
       [](Built& b) {
         // Follows the first offset in the table to the script entry itself, whose first field is
         // the offset of its name.
         const size_t table = b.writer.chunkDataOffset("SCPT");
         uint32_t entry = 0;
         std::memcpy(&entry, &b.bytes[table + 4], 4);
         Put32(b.bytes, entry, 0xfffffff0u);
       },
       "name lies outside"},
      {"GLOB count past the chunk",
       [](Built& b) { Put32(b.bytes, b.writer.chunkDataOffset("GLOB"), 3); }, "GLOB code-index list runs past"},
      {"GLOB code index without compiled code",
       [](Built& b) { Put32(b.bytes, b.writer.chunkDataOffset("GLOB") + 8, 5); }, "GLOB entry names code index 5"},
      {"CVEN negative code index",
       [](Built& b) { Put32(b.bytes, b.writer.chunkDataOffset("CVEN") + 4, 0xffffffffu); },
       "CVEN entry names code index -1"},
      {"CVEN count of 2^31",
       [](Built& b) { Put32(b.bytes, b.writer.chunkDataOffset("CVEN"), 0x80000000u); }, "CVEN code-index list"},
  };
  for (const Case& c : cases) {
    // Reset also withdraws the code table, so it is published again as in SetUp; the checks on
    // code indices need it.
    Reset();
    Code_SetNativeTable(&g_table);
    Code_CreateNativeLink();
    Built b;
    Build(&b, FromTable());
    c.breakIt(b);
    GameFileError error;
    EXPECT_FALSE(Load(b.bytes, &error)) << c.what;
    EXPECT_NE(error.what.find(c.expect), std::string::npos) << c.what << ": " << error.Text();
    EXPECT_EQ(error.file, "scripts.win") << c.what;
    // A refused scripts chunk must leave the table empty, not half filled.
    if (std::string(c.what).starts_with("SCPT")) {
      EXPECT_EQ(Script_GetCount(), 0) << c.what;
    }
  }
}

// The kind is told by the name's prefix; the longer prefix wins where one
// begins another ("csl_Script_anon@" and "csl_Script_", "csl_RoomCC_", the
// instance creation code, and "csl_Room_").
TEST(NativeCodeKindTest, TheNamesPrefixTellsTheKind) {
  // Includes a prefix cut short, an empty name and a null name, all of which must give kOther.
  struct Case {
    const char* name;
    NativeCodeKind kind;
  } cases[] = {
      {"csl_Object_o_ball_Create_0", NativeCodeKind::kObjectEvent},
      {"csl_Room_rm_title_Create", NativeCodeKind::kRoomCreation},
      {"csl_RoomCC_inst_Create", NativeCodeKind::kOther},
      {"csl_Script_Easing", NativeCodeKind::kScript},
      {"csl_Script_anon@669@Easing_DataType_Easing", NativeCodeKind::kMethod},
      {"csl_GlobalScript_DataType_Easing", NativeCodeKind::kGlobalScript},
      {"csl_Objec", NativeCodeKind::kOther},
      {"", NativeCodeKind::kOther},
      {nullptr, NativeCodeKind::kOther},
  };
  // Writing a null char pointer to a stream is undefined, so the failure text names it explicitly.
  for (const Case& c : cases) EXPECT_EQ(NativeCode_KindOf(c.name), c.kind) << (c.name ? c.name : "(null)");
}

// Global-initialisation and game-end code run on the global object: an
// index naming code compiled for another receiver (an object event takes an
// instance) or for the other list is refused where the file names it.
TEST_F(ScriptsTest, CodeOfAnotherKindIsRefusedWhereTheListNamesIt) {
  struct Case {
    const char* tag;
    int32_t index;
    const char* expect;
  } cases[] = {
      {"GLOB", kBall, "GLOB entry names code index 0 (csl_Object_o_ball_Create_0), which is an object event, not "
                      "global-initialisation code"},
      {"GLOB", kAdd, "GLOB entry names code index 1 (csl_Script_add), which is a script, not global-initialisation code"},
      {"CVEN", kBall, "CVEN entry names code index 0 (csl_Object_o_ball_Create_0), which is an object event, not a "
                      "script"},
      {"CVEN", kFirst, "CVEN entry names code index 2 (csl_GlobalScript_first), which is global-initialisation code, "
                       "not a script"},
  };
  // The index written here is valid in every row, so the range check passes and only the kind of
  // the code can cause the refusal.
  for (const Case& c : cases) {
    Reset();
    Code_SetNativeTable(&g_table);
    Code_CreateNativeLink();
    Built b;
    Build(&b, FromTable());
    // The second entry of GLOB, the only one of CVEN.
    const size_t at = b.writer.chunkDataOffset(c.tag) + (std::string(c.tag) == "GLOB" ? 8 : 4);
    Put32(b.bytes, at, static_cast<uint32_t>(c.index));
    GameFileError error;
    EXPECT_FALSE(Load(b.bytes, &error)) << c.expect;
    EXPECT_EQ(error.what, c.expect);
    // The reported offset is that of the offending index itself, not of the start of the chunk.
    EXPECT_EQ(error.offset, at) << c.expect;
    EXPECT_EQ(error.Text(), "scripts.win: " + std::string(c.expect) + " (at byte offset " + std::to_string(at) + ")");
    // The whole list is dropped: the first GLOB entry was valid, yet nothing of it remains to be
    // run.
    EXPECT_EQ(std::string(c.tag) == "GLOB" ? g_GlobalInitCodes.count : g_GameEndCodes.count, 0) << c.expect;
  }
}

TEST_F(ScriptsTest, ChunksTooShortForTheirCount) {
  for (const char* tag : {"SCPT", "GLOB", "CVEN"}) {
    Reset();
    DataFileWriter w;
    writeGameHeader(w, GameHeaderFields{});
    // Writes a 16-bit value where the reader needs a 32-bit count, so even the count cannot be
    // read in full.
    w.addChunk(tag).u16(1);
    w.addStringTable();
    const std::vector<uint8_t> bytes = w.build();
    GameFileError error;
    EXPECT_FALSE(Load(bytes, &error)) << tag;
    EXPECT_NE(error.what.find("too short"), std::string::npos) << error.Text();
  }
}

}  // namespace
}  // namespace scripts_test
