// Rollback sessions in the engine: the built-ins' rules, a sync-test session
// running frames of a small game of managed instances (a player object on the
// "Instances" layer, a mover whose Step draws random numbers), the reset after
// leaving, inputs packed and read back, player information and preferences.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "Base/Base_Random.h"
#include "Code/Code_BuiltinVariables.h"
#include "Code/Code_Function.h"
#include "Code/Code_HelperServices.h"
#include "Code/Code_Variable.h"
#include "Function/Function_Families.h"
#include "IO/IO_Input.h"
#include "Object/Object_VariableTargets.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Create.h"
#include "Rollback/Rollback_Frame.h"
#include "Rollback/Rollback_Main.h"
#include "Rollback/Rollback_Session.h"
#include "Room/Room_Layer.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_Services.h"
#include "Sprite/Sprite_Class.h"
#include "Timing/Timing.h"
#include "Variable/Variable_BuiltIn.h"
#include "objects/InstanceFixtures.h"
#include "support/TestPatience.h"

namespace rollbacksession {

// These are object indexes, so they must follow the order of the add calls in SessionObjects.
enum : int32_t { kPlayer = 0, kMover = 1, kPlain = 2 };
// Handler numbers: SessionObjects ties each to an event, and On attaches a lambda to the same
// number.
enum : int { kPlayerCreate = 0, kPlayerPreCreate = 1, kMoverStep = 2, kMoverDraw = 3, kStart = 4 };

// The player object and the mover are managed, so sessions save and restore their instances. The
// plain object is not marked managed, which the warning about unmanaged callers depends on.
ObjectChunkFields SessionObjects() {
  ObjectChunkFields f;
  ObjectEntryFields& player = f.add("o_player");
  player.managed = true;
  player.events = {objtest::Ev(EVENT_CREATE, 0, kPlayerCreate), objtest::Ev(EVENT_PRE_CREATE, 0, kPlayerPreCreate)};
  ObjectEntryFields& mover = f.add("o_mover");
  mover.managed = true;
  mover.events = {objtest::Ev(EVENT_STEP, EVENT_STEP_NORMAL, kMoverStep), objtest::Ev(EVENT_DRAW, 0, kMoverDraw),
                  objtest::Ev(EVENT_OTHER, kRollbackStartEvent, kStart)};
  f.add("o_plain");
  return f;
}

// Rollback keeps its state in globals, so this fixture puts them into a known condition before
// each test and again after it. Tests normally call a built-in through Call and then run frames
// with Frame.
class SessionTest : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    LoadObjects(SessionObjects());
    Run_InstallServices();
    int32_t index = -1;
    // The function table can already hold the built-ins from an earlier test, so they are
    // registered only when the lookup fails.
    if (!Function_Find("rollback_create_game", &index)) Rollback_RegisterFunctions();
    Rollback_StaticInit();
    // The input definition is cleared by hand because it is meant to outlast a session; a leftover
    // one would change the input size of the next test.
    g_RollbackInputDefs.clear();
    g_RollbackInputBytes = 0;
    // Player objects and the movers are created on the layer with this name, so it has to exist
    // before a session runs.
    Layer_Create(&room, 0, "Instances");
    // A fixed starting id and a fixed seed keep instance ids and random numbers the same from run
    // to run.
    g_LastInstanceID = 200000;
    Random_SetSeed(0);
    // Messages printed during the set-up are dropped, since some tests compare the whole text and
    // not just a part of it.
    m_errors.Clear();
    m_debug.Clear();
  }

  void TearDown() override {
    // Printed before anything is torn down and cut to a few thousand characters, so a failing test
    // shows what the engine said without flooding the output.
    if (HasFailure()) std::printf("debug console:\n%s\nerrors:\n%s\n", m_debug.Text().substr(0, 3000).c_str(),
                                  m_errors.Text().substr(0, 2000).c_str());
    // The session goes first, while the room and its instances still exist. The frame hook and the
    // active flags follow, so that later tests in this program run ordinary frames.
    Rollback_StaticRelease();
    Run_SetFrameHook(nullptr);
    Run_SetRollbackActive(false);
    Run_SetRollbackFrame(-1);
    Run_SetRollbackConfirmedFrame(-1);
    g_RollbackActive = g_RollbackGameActive = false;
    g_RollbackGuard = 0;
    g_RandomSeedReadOnly = false;
    g_RollbackInputDefs.clear();
    g_RollbackInputBytes = 0;
    CollisionTree_Free();
    InstanceTest::TearDown();
  }

  // Calls a built-in as compiled code would; the result is kept for the test.
  RValue Call(const char* name, std::vector<RValue> args = {}, CInstance* self = nullptr) {
    // An unknown name fails the test here. Arguments are passed by pointer and are not freed by
    // Call, and neither is the result, so callers release strings, arrays and structs themselves.
    int32_t index = -1;
    EXPECT_TRUE(Function_Find(name, &index)) << name;
    TBuiltinFunction fn = nullptr;
    Function_GetInfo(index, nullptr, &fn, nullptr);
    RValue result;
    result.flags = 0;
    RValue_InitUndefined(&result);
    // The same instance serves as self and other; the default null stands for a call made outside
    // any instance.
    fn(&result, self, self, static_cast<int32_t>(args.size()), args.data());
    return result;
  }

  // The returned value holds a string, so the caller has to release it with RValue_Free once it
  // has been stored or passed on.
  static RValue Text(const char* text) {
    RValue v;
    v.flags = 0;
    RValue_InitString(&v, text);
    return v;
  }
  static RValue Bool(bool b) {
    RValue v;
    v.flags = 0;
    RValue_InitBool(&v, b);
    return v;
  }

  // Runs one engine frame by calling the hook directly, without the main loop around it. In a sync
  // test this includes the replay.
  static void Frame() { Rollback_FrameHook(Run_GetFrameHookContext()); }

  // Returns -12345 for a missing object or variable, so a member that was never set cannot pass
  // for a stored 0.
  static double Number(TGObjectBase* object, const char* name) {
    const RValue* v = object ? object->FindVarByName(name) : nullptr;
    return v ? RValue_ToReal(v) : -12345;
  }

  // Looks the instance up by id each time, so a player without an entry and an id that no longer
  // exists both give null and not a stale pointer.
  CInstance* PlayerInstance(int32_t player) {
    auto it = RollbackState.playerInstances.find(player);
    return it == RollbackState.playerInstances.end() ? nullptr : Instance_FindById(it->second);
  }
};

// ---------------------------------------------------------------------------
// The built-ins' rules

TEST_F(SessionTest, CreateGameRefusesBadRequestsWithTheirTexts) {
  // With syncFlag true the second argument is left out, which selects the sync test; false passes
  // an explicit false and asks for an ordinary session. An ordinary session for two players is
  // refused, while one player would get single-player mode.
  struct Case {
    std::vector<double> args;
    bool syncFlag;
    const char* text;
  };
  const Case cases[] = {
      {{0}, true, "rollback_create_game, number of players set to 0 but must be in the range 1 to 4."},
      {{5}, true, "rollback_create_game, number of players set to 5 but must be in the range 1 to 4."},
      {{2}, false, "rollback_create_game: multiplayer sessions are not available on this platform."},
  };
  for (const Case& c : cases) {
    // Each row starts from a fresh state and an empty error text, so a message left by the row
    // before cannot satisfy the check.
    Rollback_StaticInit();
    m_errors.Clear();
    std::vector<RValue> args = {Real(c.args[0])};
    if (!c.syncFlag) args.push_back(Bool(false));
    Call("rollback_create_game", args);
    EXPECT_TRUE(m_errors.Contains(c.text)) << m_errors.Text();
    EXPECT_EQ(g_RollbackSession, nullptr);
  }
}

TEST_F(SessionTest, OptionsAreFixedOnceASessionExists) {
  // The table of built-in variables is shared by all tests, so it is set up only if the name is
  // not found yet.
  if (Variable_BuiltIn_Find("rollback_confirmed_frame") < 0) Variable_BuiltIn_Init();
  RValue frame;
  frame.flags = 0;
  RValue_InitUndefined(&frame);
  ASSERT_TRUE(Variable_BuiltIn_Get(nullptr, Variable_BuiltIn_Find("rollback_confirmed_frame"), 0, &frame));
  EXPECT_EQ(RValue_ToReal(&frame), -1) << "no session yet";
  Call("rollback_define_player", {Real(kPlayer)});
  Call("rollback_create_game", {Real(2)});
  EXPECT_TRUE(m_debug.Contains("Starting in local synctest mode, all events will fire twice.\n"));
  EXPECT_EQ(RollbackState.sessionKind, SessionKind::SyncTest);
  Call("rollback_use_late_join");
  EXPECT_TRUE(m_errors.Contains(
      "rollback_use_late_join must be called before rollback_create_game and rollback_join_game."));
  m_errors.Clear();
  // Naming the same player object again changes nothing and is let through without an error; a
  // different object is refused once the session exists.
  Call("rollback_define_player", {Real(kPlayer)});
  EXPECT_EQ(m_errors.Text(), "");
  Call("rollback_define_player", {Real(kMover)});
  EXPECT_TRUE(m_errors.Contains("rollback_define_player must be called before"));
  // A second create replaces the session, the first freed first.
  Call("rollback_create_game", {Real(1), Bool(false)});
  EXPECT_NE(g_RollbackSession, nullptr);
  EXPECT_TRUE(m_debug.Contains("Starting in single player mode.\n"));
}

TEST_F(SessionTest, InputDefinitionsWiderThanTheInputRecordAreRefused) {
  // Room coordinates (2 x 32 bits), window coordinates (2 x 14), axes (4 x 9),
  // triggers (2 x 8) and 120 keys: 264 bits, 33 bytes a player.
  TGObjectBase* def = NewStruct();
  // Builds an array member of def. The local value is freed after Store, so the struct has to keep
  // its own hold on the array until Rollback_DefineInput reads it.
  auto list = [&](const char* label, std::vector<double> constants) {
    RValue v;
    v.flags = 0;
    RValue_InitUndefined(&v);
    RefArray* array = RValue_InitArray(&v);
    array->Resize(static_cast<int32_t>(constants.size()));
    for (size_t i = 0; i < constants.size(); ++i) RValue_InitReal(&array->m_pElements[i], constants[i]);
    Store(def, label, v);
    RValue_Free(&v);
  };
  list("room", {40960, 40961});
  list("window", {40962, 40963});
  list("axes", {32785, 32786, 32787, 32788});
  list("triggers", {32775, 32776});
  std::vector<double> keys;
  // Keys 8 to 127 are 120 constants of one bit each. With the other fields that is 64 + 28 + 36 +
  // 16 + 120 = 264 bits, or 33 bytes.
  for (int k = 8; k < 128; ++k) keys.push_back(k);
  list("keys", keys);
  Rollback_DefineInput(def);
  // The definition itself is accepted at this width; the limit is applied when a session is
  // created, so the refusal comes from the next call.
  ASSERT_EQ(Rollback_GetInputBytes(), 33);
  Call("rollback_create_game", {Real(2)});
  EXPECT_TRUE(m_errors.Contains("33 bytes per player, more than the 30 allowed")) << m_errors.Text();
  EXPECT_EQ(g_RollbackSession, nullptr);
}

// ---------------------------------------------------------------------------
// A sync-test session running frames

class SyncTestGame : public SessionTest {
 protected:
  // The base set-up loads the objects, so the handlers are attached after it. They record what the
  // player objects see during their own creation events.
  void SetUp() override {
    SessionTest::SetUp();
    // Reading player_id already in the pre-create event shows that the session stores the player
    // variables before any of the object's own events run.
    On(kPlayerPreCreate, [this](CInstance* self, CInstance*) {
      preCreateSaw.push_back(Number(self, "player_id"));
    });
    On(kPlayerCreate, [this](CInstance* self, CInstance*) {
      const RValue* local = self->FindVarByName("player_local");
      createLocal.push_back(local && RValue_ToReal(local) != 0);
    });
  }

  // A mover whose Step adds a random number to its score: deterministic,
  // since the session's generator is saved with every state.
  CInstance* AddMover() {
    // Made as the room makes instances, so the collector keeps it.
    CInstance* mover = Room_CreateInstanceOnLayer(&room, 0, 0, Layer_FindByName(&room, "Instances"), kMover);
    // Score starts as a real 0, because Number would otherwise give the Step handlers -12345 to
    // add to.
    Store(mover, "score", Real(0));
    return mover;
  }

  std::vector<double> preCreateSaw;
  std::vector<bool> createLocal;
};

// Creating the session makes no player objects; the first frame does, one for each player in
// order. Player 0 is the local one, and the other is reported as a guest.
TEST_F(SyncTestGame, PlayersAreMadeOnTheFirstRunningFrameWithTheirVariablesSet) {
  Call("rollback_define_player", {Real(kPlayer)});
  Call("rollback_create_game", {Real(2)});
  Frame();
  EXPECT_TRUE(RollbackState.gameRunning);
  ASSERT_EQ(RollbackState.playerInstances.size(), 2u);
  EXPECT_EQ(preCreateSaw, (std::vector<double>{0, 1}));
  EXPECT_EQ(createLocal, (std::vector<bool>{true, false}));
  CInstance* guest = PlayerInstance(1);
  ASSERT_NE(guest, nullptr);
  EXPECT_TRUE(guest->m_instFlags & INSTANCE_CREATED);
  const RValue* type = guest->FindVarByName("player_type");
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(RValue_ToText(type), "Guest");
  // Counts completed frames, so it reads 1 after the first.
  EXPECT_EQ(RollbackState.currentFrame, 1);
}

TEST_F(SyncTestGame, ADeterministicGameRuns600FramesWithoutAMismatch) {
  Call("rollback_define_player", {Real(kPlayer)});
  CInstance* mover = AddMover();
  On(kMoverStep, [](CInstance* self, CInstance*) {
    // Each replayed frame runs this a second time, but from the restored position, so 600 frames
    // still move the mover by exactly 600.
    self->x += 1;
    Store(self, "score", Real(Number(self, "score") + Random_Int(10)));
  });
  int drawn = 0;
  On(kMoverDraw, [&](CInstance*, CInstance*) {
    // Drawing is not part of the replay, so this counts one draw for each frame although the Step
    // runs twice.
    ++drawn;
    Random_Next();  // the ordinary generator: the simulation never sees it
  });
  Call("rollback_create_game", {Real(2)});
  testing::internal::CaptureStderr();
  for (int i = 0; i < 600; ++i) Frame();
  const std::string err = testing::internal::GetCapturedStderr();
  // Any desync would have been reported on the error output, which is captured over all 600
  // frames.
  EXPECT_EQ(err.find("does not match"), std::string::npos) << err.substr(0, 400);
  EXPECT_EQ(m_errors.Text(), "");
  EXPECT_EQ(RollbackState.currentFrame, 600);
  EXPECT_FLOAT_EQ(mover->x, 600.0f);
  EXPECT_EQ(drawn, 600);

  // The same game without the draws' random numbers reaches the same score.
  const double score = Number(mover, "score");
  // The second run must begin exactly like the first: the same mover, position and score back at
  // 0, and the session's generator back at its initial state. If any of these carried over, the
  // scores could differ for reasons unrelated to drawing.
  Rollback_ResetSession();
  mover->x = 0;
  Store(mover, "score", Real(0));
  On(kMoverDraw, nullptr);
  RollbackState.managedRandomState = RandomState{};
  Call("rollback_create_game", {Real(2)});
  for (int i = 0; i < 600; ++i) Frame();
  EXPECT_EQ(Number(mover, "score"), score);
}

TEST_F(SyncTestGame, AHandlerReadingUnsavedStateMismatchesAtTheFirstReplay) {
  AddMover();
  // Lives outside the instance, so a rollback does not restore it. Frame 1 stores 1; frame 2
  // stores 2 in its first run and 3 in its replay, so frame 2 is the first to mismatch.
  int unsaved = 0;
  On(kMoverStep, [&](CInstance* self, CInstance*) { Store(self, "score", Real(++unsaved)); });
  Call("rollback_create_game", {Real(1)});
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) Frame();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Checksum for frame 2 does not match saved"), std::string::npos) << err;
  EXPECT_TRUE(m_debug.Contains("score")) << "the comparison names the variable";
}

// Counts everything written, whole lines however long, and keeps the start.
class CountingConsole : public tagIConsole {
 public:
  void Output(const char* format, ...) override __attribute__((format(printf, 2, 3))) {
    // The arguments are walked twice, once to measure and once to print. A va_list cannot be
    // reused after vsnprintf, so it is started again for the second pass.
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    // Covers both a formatting error, which is negative, and an empty line; without it a negative
    // length would be converted to a huge size.
    if (n <= 0) return;
    bytes += size_t(n);
    // The byte count above goes on past this point; only the keeping of text stops. The size is
    // checked before the line is added, so the text can pass 1 MB by the last line kept.
    if (kept.size() > (1u << 20)) return;
    // One extra character leaves room for the NUL that vsnprintf writes; pop_back below removes it
    // again so that it does not end up inside the kept text.
    std::string line(size_t(n) + 1, '\0');
    va_start(ap, format);
    std::vsnprintf(line.data(), line.size(), format, ap);
    va_end(ap);
    line.pop_back();
    kept += line;
  }
  size_t bytes = 0;
  std::string kept;
};

// A mover that holds a 1 MB text and a 50,000-element array, both changed by
// a Step that reads unsaved state: every frame mismatches at its replay, and
// what the diagnostics write about a frame stays within a fixed budget,
// however large the state.
TEST_F(SyncTestGame, ADesyncOfALargeStateWritesABoundedLog) {
  CInstance* mover = AddMover();
  int unsaved = 0;
  On(kMoverStep, [&](CInstance* self, CInstance*) {
    ++unsaved;
    // The letter moves on with every call, so the first run and the replay of a frame hold
    // different texts: with unsaved at 2 the text is all c, at 3 all d.
    const std::string text(1 << 20, char('a' + unsaved % 26));
    RValue v;
    v.flags = 0;
    RValue_InitString(&v, text.c_str());
    Store(self, "blob", v);
    // The instance has its own hold after Store. Without this release each Step would leave
    // another megabyte behind, and v could not be reused for the array.
    RValue_Free(&v);
    RValue_InitUndefined(&v);
    RefArray* array = RValue_InitArray(&v);
    array->Resize(50000);
    // Every element shifts by one between the two runs, so all 50000 differ and the log must
    // summarise them instead of listing them.
    for (int32_t i = 0; i < 50000; ++i) RValue_InitReal(&array->m_pElements[i], unsaved + i);
    Store(self, "list", v);
    RValue_Free(&v);
  });
  ASSERT_NE(mover, nullptr);
  Call("rollback_create_game", {Real(1)});
  CountingConsole console;
  tagIConsole* saved = g_pDebugConsole;
  // The console is a local object, so the old pointer has to be put back before this test returns.
  // Nothing between the swap and the restore may leave early, which is why no ASSERT stands there.
  g_pDebugConsole = &console;
  testing::internal::CaptureStderr();
  std::vector<size_t> perFrame;
  for (int i = 0; i < 4; ++i) {
    // The running total is sampled around each frame, so the limit applies to a single frame and a
    // cheap first frame cannot hide a later large one.
    const size_t before = console.bytes;
    Frame();
    perFrame.push_back(console.bytes - before);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  g_pDebugConsole = saved;
  EXPECT_NE(err.find("does not match saved"), std::string::npos) << err.substr(0, 400);
  // The limit is 81920 bytes, far below the text alone at 1048576, so printing the state in full
  // would fail at once.
  for (size_t i = 0; i < perFrame.size(); ++i) EXPECT_LE(perFrame[i], 80u * 1024) << "frame " << i;
  const std::string& text = console.kept;
  EXPECT_NE(text.find("more bytes not shown"), std::string::npos) << text.substr(0, 2000);
  EXPECT_NE(text.find("... (1048576 characters)"), std::string::npos) << text.substr(0, 2000);
  // 50000 - 49984 = 16, so sixteen differing elements are accounted for separately before the rest
  // are given as a number.
  EXPECT_NE(text.find("49984 more of its 50000 elements differ"), std::string::npos) << text.substr(0, 2000);
}

TEST_F(SyncTestGame, TheSeedIsReadOnlyWhileSimulatingAndWritableWhileDrawing) {
  AddMover();
  std::vector<bool> stepReadOnly;
  std::vector<bool> drawReadOnly;
  On(kMoverStep, [&](CInstance*, CInstance*) { stepReadOnly.push_back(g_RandomSeedReadOnly); });
  On(kMoverDraw, [&](CInstance*, CInstance*) { drawReadOnly.push_back(g_RandomSeedReadOnly); });
  Call("rollback_create_game", {Real(1)});
  Frame();
  Frame();
  // The loop below passes on an empty list, so this makes sure that the Step did run. Its exact
  // count is left open because replays add to it.
  ASSERT_FALSE(stepReadOnly.empty());
  for (bool b : stepReadOnly) EXPECT_TRUE(b);
  // Draws are not replayed, so two frames give exactly two entries.
  ASSERT_EQ(drawReadOnly.size(), 2u);
  for (bool b : drawReadOnly) EXPECT_FALSE(b);
  // The flag has to be lowered again when the hook returns, or ordinary code could no longer set
  // the seed.
  EXPECT_FALSE(g_RandomSeedReadOnly) << "outside the hook";
}

TEST_F(SyncTestGame, AManagedVariableWrittenInDrawIsRefused) {
  CInstance* mover = AddMover();
  On(kMoverDraw, [&](CInstance* self, CInstance*) {
    RValue v = Real(5);
    // Goes through the engine's own variable write, which applies the check for managed objects.
    // Store would only be a test helper; -1 means that no array element is addressed.
    Variable_SetOnObject(self, Variable_FindOrAddInstanceName("score"), -1, &v);
  });
  Call("rollback_create_game", {Real(1)});
  Frame();
  EXPECT_TRUE(m_errors.Contains("Writing to variable 'score' in managed object 'o_mover' which is read-only. "
                                "Managed object can't be changed during the draw event"))
      << m_errors.Text();
  // Outside the draw the same write goes ahead.
  RValue v = Real(6);
  // Asks the check itself, this time outside any event, to show that the refusal depends on the
  // draw being in progress and not on the object or the variable.
  EXPECT_TRUE(VariableTarget_CheckManagedWrite(mover, Variable_FindOrAddInstanceName("score"), &v));
}

TEST_F(SyncTestGame, LeavingFromStepResetsAtTheNextFrameThenFramesAreOrdinary) {
  AddMover();
  int steps = 0;
  On(kMoverStep, [&](CInstance*, CInstance*) {
    // The explicit false makes this a single-player session, where each frame runs the Step once,
    // so the third Step falls in the third frame.
    if (++steps == 3) {
      RValue none = Call("rollback_leave_game", {Real(0)});
      (void)none;
    }
  });
  Call("rollback_create_game", {Real(1), Bool(false)});
  Frame();
  Frame();
  Frame();
  // Leaving from inside a Step only marks the end. The session is still in use by the frame that
  // is running, so it is taken down at the start of the next one.
  EXPECT_FALSE(RollbackState.gameRunning);
  EXPECT_TRUE(RollbackState.endRequested);
  m_debug.Clear();
  const int before = steps;
  Frame();
  // Compared as a whole, so the frame that resets must print this line and nothing else.
  EXPECT_EQ(m_debug.Text(), "Resetting the game state\n");
  EXPECT_EQ(steps, before) << "the reset frame runs no update";
  EXPECT_EQ(g_RollbackSession, nullptr);
  EXPECT_FALSE(RollbackState.sessionCreated);
  // Options survive the reset; a new session may be defined again.
  Call("rollback_use_manual_start");
  EXPECT_FALSE(m_errors.Contains("rollback_use_manual_start must be called"));
}

TEST_F(SyncTestGame, ADestroyedManagedInstanceGoesOnceConfirmed) {
  CInstance* mover = AddMover();
  // The id is kept, not just the pointer, because the instance may have been deleted by the time
  // it is looked up again.
  const int32_t id = mover->id;
  int steps = 0;
  On(kMoverStep, [&](CInstance* self, CInstance*) {
    // Limited to the first Step: the instance is to be destroyed once, in frame 1, which is not
    // replayed.
    if (++steps == 1) DestroyInstances(self, self, self->id, true, false);
  });
  Call("rollback_create_game", {Real(1)});
  Frame();
  ASSERT_NE(Instance_FindById(id), nullptr) << "kept while a rollback may need it";
  // Four more frames let the destruction become confirmed, after which no rollback can go back to
  // a time when the instance was alive.
  for (int i = 0; i < 4; ++i) Frame();
  CInstance* found = Instance_FindById(id);
  // Both outcomes are allowed: already removed from the room, or still present but marked as
  // destroyed.
  EXPECT_TRUE(found == nullptr || (found->m_instFlags & INSTANCE_DESTROYED));
}

TEST_F(SyncTestGame, SoakOf10000FramesKeepsTheInstanceCountFlat) {
  // Under the sanitizers a frame (a save of 100 instances, a rollback and a
  // re-simulation) costs many times more: a tenth of the soak still reuses
  // every slot of the ring about 40 times after the first fill, and a state
  // left unfreed at each reuse still takes the memory in use past the bound.
  const int warmUp = testpatience::ShortRuns() ? 100 : 1000;
  const int frames = testpatience::ShortRuns() ? 900 : 9000;
  for (int i = 0; i < 100; ++i) AddMover();
  On(kMoverStep, [](CInstance* self, CInstance*) {
    self->x += 1;
    Store(self, "score", Real(Number(self, "score") + Random_Int(3)));
  });
  Call("rollback_create_game", {Real(2)});
  testing::internal::CaptureStderr();
  // The warm-up fills the ring and lets the allocator settle, so the first memory figure already
  // includes the states a full ring holds.
  for (int i = 0; i < warmUp; ++i) Frame();
  // Taken after the warm-up, so the comparison at the end shows growth during the long run and not
  // the instances made at the start.
  const int32_t count = room.m_Active.m_count;
  // The query fills in free and peak as well; only the two in-use figures are compared.
  int64_t usedBefore = 0, usedAfter = 0, free = 0, peak = 0;
  MemoryManager_GetUsageFigures(&usedBefore, &free, &peak);
  for (int i = 0; i < frames; ++i) Frame();
  MemoryManager_GetUsageFigures(&usedAfter, &free, &peak);
  const std::string err = testing::internal::GetCapturedStderr();
  // Every saved state is freed when the ring reuses its slot: what is in use
  // after the later frames is what was in use before, within a few states.
  std::printf("memory in use after %d frames %lld, after %d %lld\n", warmUp, static_cast<long long>(usedBefore),
              warmUp + frames, static_cast<long long>(usedAfter));
  // The bound is for the whole run, not for each frame, so even a small block lost on every frame
  // adds up: 9000 frames losing 64 bytes each would be 576000, above 524288.
  EXPECT_LT(usedAfter - usedBefore, 512 * 1024);
  EXPECT_EQ(err.find("does not match"), std::string::npos) << err.substr(0, 400);
  EXPECT_EQ(room.m_Active.m_count, count);
  EXPECT_EQ(RollbackState.currentFrame, warmUp + frames);
}

// ---------------------------------------------------------------------------
// Inputs

class InputTest : public SessionTest {
 protected:
  // Key and pointer state are engine globals, so they are cleared here before the session itself
  // is torn down, or a held key would reach the next test.
  void TearDown() override {
    std::memset(g_IOState.keyDown, 0, sizeof g_IOState.keyDown);
    g_IOState.deviceX[0] = g_IOState.deviceY[0] = 0;
    SessionTest::TearDown();
  }
  // Delivers a frame of one player's bytes and reads it back.
  static RValue Read(const std::vector<uint8_t>& bytes) {
    // The order matters: the buffers must exist before the bytes are delivered, and the split
    // hands each player its part before it can be read. The caller frees the returned struct.
    Rollback_AllocInputBuffers(1);
    Rollback_FrameInputs() = bytes;
    Rollback_SplitFrameInputs();
    RValue out;
    out.flags = 0;
    RValue_InitUndefined(&out);
    Rollback_GetInput(0, false, &out);
    return out;
  }
};

// The twelve default keys take one bit each, filled from the lowest bit of the first byte. Space
// is bit 0 and gives 01 00, key 37 is bit 1, key 87 is bit 9 and gives 00 02, and key 90 is bit 11
// and gives 00 08. Twelve bits round up to two bytes.
TEST_F(InputTest, TheDefaultsTakeTwoBytesWithSpaceFirstAndZLast) {
  Rollback_DefineDefaultInput();
  EXPECT_EQ(Rollback_GetInputBytes(), 2);
  Rollback_AllocInputBuffers(1);
  struct Case {
    int32_t key;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {{32, {0x01, 0x00}}, {90, {0x00, 0x08}}, {37, {0x02, 0x00}}, {87, {0x00, 0x02}}};
  for (const Case& c : cases) {
    // Cleared for each row, so that one key alone is down and the expected bytes show just its
    // bit.
    std::memset(g_IOState.keyDown, 0, sizeof g_IOState.keyDown);
    g_IOState.keyDown[c.key] = 1;
    EXPECT_EQ(Rollback_SampleLocalInput(), c.bytes) << c.key;
  }
}

TEST_F(InputTest, FieldsReadBackAsTheirKinds) {
  TGObjectBase* def = NewStruct();
  Store(def, "mx", Real(40962));
  Store(def, "axis", Real(32785));
  Store(def, "trig", Real(32775));
  Rollback_DefineInput(def);
  // The three fields take 31 bits; adding 7 before the division rounds up, 38 / 8 = 4 bytes.
  EXPECT_EQ(Rollback_GetInputBytes(), (14 + 9 + 8 + 7) / 8);
  Rollback_AllocInputBuffers(1);
  // 16384 is 2 to the 14th, the first value that no longer fits, so it is cut off and 37 comes
  // back.
  g_IOState.deviceX[0] = 16384 + 37;  // window coordinates keep 14 bits
  const std::vector<uint8_t> sampled = Rollback_SampleLocalInput();
  RValue input = Read(sampled);
  // Stops here if no struct came back, since the checks below use its object pointer.
  ASSERT_EQ(RValue_GetKind(&input), VALUE_OBJECT);
  EXPECT_EQ(Number(input.pObj, "mx"), 37);
  EXPECT_FLOAT_EQ(static_cast<float>(Number(input.pObj, "axis")), -1.0f) << "no gamepad: axis at rest reads -1";
  EXPECT_EQ(Number(input.pObj, "trig"), 0.0);
  RValue_Free(&input);
}

// Each key has its own bit, but the label reports them together: it is down while either key is
// down. Pressed and released follow the single keys, so pressing B while A is held reports pressed
// again, and letting go of A while B stays down reports released with fire still 1.
TEST_F(InputTest, TwoKeysOfOneLabelActAsOneButton) {
  TGObjectBase* def = NewStruct();
  RValue keys;
  keys.flags = 0;
  RValue_InitUndefined(&keys);
  RefArray* array = RValue_InitArray(&keys);
  array->Resize(2);
  RValue_InitReal(&array->m_pElements[0], 65);
  RValue_InitReal(&array->m_pElements[1], 66);
  Store(def, "fire", keys);
  RValue_Free(&keys);
  Rollback_DefineInput(def);
  ASSERT_EQ(Rollback_GetInputBytes(), 1);
  struct Case {
    uint8_t bits;
    double fire, pressed, released;
  };
  // Frames in order: A down; B down as A is held; A up, B held; both up.
  const Case frames[] = {{0x01, 1, 1, 0}, {0x03, 1, 1, 0}, {0x02, 1, 0, 1}, {0x00, 0, 0, 1}};
  // Allocated once, before the loop: pressed and released are worked out against the previous
  // frame, so the buffers have to survive from row to row.
  Rollback_AllocInputBuffers(1);
  for (const Case& f : frames) {
    Rollback_FrameInputs() = {f.bits};
    Rollback_SplitFrameInputs();
    RValue out;
    out.flags = 0;
    RValue_InitUndefined(&out);
    Rollback_GetInput(0, false, &out);
    EXPECT_EQ(Number(out.pObj, "fire"), f.fire) << int(f.bits);
    EXPECT_EQ(Number(out.pObj, "fire_pressed"), f.pressed) << int(f.bits);
    EXPECT_EQ(Number(out.pObj, "fire_released"), f.released) << int(f.bits);
    RValue_Free(&out);
  }
}

// A refused definition must leave the one in force as it was; the count of twelve at the end is
// that of the defaults.
TEST_F(InputTest, BadDefinitionsAreRefusedAndKeepTheOldOne) {
  Rollback_DefineDefaultInput();
  TGObjectBase* twice = NewStruct();
  // The constant is looked for across the whole definition, so using it under two labels counts as
  // twice just as much as using it in one list.
  Store(twice, "a", Real(65));
  Store(twice, "b", Real(65));
  Rollback_DefineInput(twice);
  EXPECT_TRUE(m_errors.Contains("Input definition contains constant 65 twice which is not allowed."));
  TGObjectBase* text = NewStruct();
  RValue t = Text("x");
  Store(text, "a", t);
  RValue_Free(&t);
  Rollback_DefineInput(text);
  EXPECT_TRUE(m_errors.Contains("Input definition with label a is not a real value or array of reals."));
  EXPECT_EQ(g_RollbackInputDefs.size(), 12u);
  RValue out;
  out.flags = 0;
  RValue_InitUndefined(&out);
  Rollback_AllocInputBuffers(1);
  // The buffers were made for one player, so 0 is the sole valid id and 1 is the first one out of
  // range.
  Rollback_GetInput(1, false, &out);
  EXPECT_TRUE(m_errors.Contains("Input player_id 1 is out of range."));
  RValue_Free(&out);
}

// ---------------------------------------------------------------------------
// Player information and preferences

TEST_F(SessionTest, InformationOfASyncTestsPlayers) {
  Call("rollback_create_game", {Real(2)});
  // Creating the session is not enough, because player information may be read only after the
  // first frame has started the game.
  RValue early = Call("rollback_get_info", {Real(0)});
  EXPECT_TRUE(m_errors.Contains("Do not read player info before the game has started. Call to rollback_get_info()."));
  RValue_Free(&early);
  Frame();
  struct Case {
    int32_t player;
    const char* name;
    const char* type;
  };
  for (const Case& c : {Case{0, "player 0", "User"}, Case{1, "player 1", "Guest"}}) {
    RValue info = Call("rollback_get_info", {Real(c.player)});
    ASSERT_EQ(RValue_GetKind(&info), VALUE_OBJECT);
    EXPECT_EQ(RValue_ToText(info.pObj->FindVarByName("player_name")), c.name);
    EXPECT_EQ(RValue_ToText(info.pObj->FindVarByName("player_type")), c.type);
    EXPECT_EQ(RValue_ToText(info.pObj->FindVarByName("player_avatar_url")), "");
    EXPECT_EQ(RValue_ToText(info.pObj->FindVarByName("player_user_id")), "");
    EXPECT_TRUE(Sprite_Exists(static_cast<int32_t>(Number(info.pObj, "player_avatar_sprite"))));
    RValue_Free(&info);
  }
  // Two players have ids 0 and 1, so 2 is the first id outside the range.
  RValue out = Call("rollback_get_info", {Real(2)});
  EXPECT_TRUE(m_errors.Contains("Info player_id 2 is out of range."));
  RValue_Free(&out);
}

// Preferences are turned into bytes and back, so both a number and a string are checked. They can
// be read right after creation, before any frame has run.
TEST_F(SessionTest, PreferencesComeBackEqualAndOversizedOnesAreRefused) {
  TGObjectBase* prefs = NewStruct();
  Store(prefs, "colour", Real(3));
  RValue name = Text("ada");
  Store(prefs, "name", name);
  RValue_Free(&name);
  Call("rollback_use_player_prefs", {Object(prefs)});
  Call("rollback_create_game", {Real(1), Bool(false)});
  RValue got = Call("rollback_get_player_prefs", {Real(0)});
  ASSERT_EQ(RValue_GetKind(&got), VALUE_OBJECT) << m_errors.Text();
  EXPECT_EQ(Number(got.pObj, "colour"), 3);
  EXPECT_EQ(RValue_ToText(got.pObj->FindVarByName("name")), "ada");
  RValue_Free(&got);
  // Asking for a player who is not in the session gives undefined and not an empty struct.
  RValue none = Call("rollback_get_player_prefs", {Real(1)});
  EXPECT_EQ(RValue_GetKind(&none), VALUE_UNDEFINED);

  // More than the 800 bytes a preferences block holds: refused, nothing changed.
  const PlayerPrefsBlock before = RollbackState.localPrefs;
  // 900 characters take 905 bytes once packed, as the message says, which is over the limit of
  // 800.
  RValue big = Text(std::string(900, 'x').c_str());
  Call("rollback_set_player_prefs", {big});
  RValue_Free(&big);
  EXPECT_TRUE(m_errors.Contains("Player preferences take 905 bytes, more than the 800 bytes")) << m_errors.Text();
  EXPECT_EQ(std::memcmp(&before, &RollbackState.localPrefs, sizeof before), 0);
}

}  // namespace rollbacksession

namespace rollbacksession {

// ---------------------------------------------------------------------------
// Session events

class EventTest : public SessionTest {
 protected:
  // Places a mover in the room so that session events have a managed instance to reach. Its draw
  // handler is cleared, since these tests are not about drawing.
  void SetUp() override {
    SessionTest::SetUp();
    CInstance* listener = Room_CreateInstanceOnLayer(&room, 0, 0, Layer_FindByName(&room, "Instances"), kMover);
    (void)listener;
    On(kMoverDraw, nullptr);
  }
  // The record starts zeroed, so fields that are not given read as 0. The text is copied with its
  // NUL and without a length check, so it has to fit into data.
  static SessionEvent Event(int32_t code, int32_t player = 0, int32_t value = 0, const char* text = nullptr) {
    SessionEvent e{};
    e.code = code;
    e.player = player;
    e.value = value;
    if (text) std::memcpy(e.data, text, std::strlen(text) + 1);
    return e;
  }
};

TEST_F(EventTest, EventsPrintTheirLinesAndReachTheGame) {
  RollbackState.displayEvents = false;
  struct Case {
    SessionEvent event;
    const char* line;
    bool delivered;
  };
  int32_t total = 4;
  SessionEvent sync = Event(1001, 2, 1);
  // This event carries the total number of steps in its data bytes and the steps done in value: 1
  // of 4 prints as 25%.
  std::memcpy(sync.data, &total, sizeof total);
  // A chat value of -1 is addressed to everyone, any other value here to that player. The last row
  // prints nothing and is not passed to the game; its effect is the hold checked after the loop.
  const Case cases[] = {
      {Event(1000, 1), "Connected to player 1.\n", true},
      {sync, "Synchronizing with player 2, progress: 25%\n", true},
      {Event(1002, 3), "Synchronized with player 3.\n", true},
      {Event(1006, 1, 500), "Connection to player 1 interrupted, timeout: 500\n", true},
      {Event(1013, 1, -1, "hi"), "Received chat message from player 1 to everyone: \"hi\".\n", true},
      {Event(1013, 1, 2, "yo"), "Received chat message from player 1 to 2: \"yo\".\n", true},
      {Event(1015), "Latency too high, not allowed to join game.\n", true},
      {Event(1005, 2), "", false},
  };
  for (const Case& c : cases) {
    m_debug.Clear();
    // Set to -1 before each event, so an event that is not delivered can be told from one that
    // left an older id behind.
    RollbackState.eventId = -1;
    Rollback_HandleEvent(c.event);
    EXPECT_EQ(m_debug.Text(), c.line) << c.event.code;
    EXPECT_EQ(RollbackState.eventId, c.delivered ? c.event.code : -1) << c.event.code;
  }
  EXPECT_TRUE(RollbackState.endRequested) << "latency too high ends the game";
  EXPECT_GT(g_RollbackResumeTime, 0) << "time sync holds the simulation";
  // Cleared by hand because it is a global, and a time still in the future would hold the frames
  // of a later test.
  g_RollbackResumeTime = 0;
  // The parameter struct of the last delivered event is what the game reads.
  Rollback_HandleEvent(Event(1001, 2, 2));
  RValue param;
  param.flags = 0;
  RValue_InitUndefined(&param);
  Rollback_GetEventParam(&param);
  ASSERT_EQ(RValue_GetKind(&param), VALUE_OBJECT);
  EXPECT_EQ(Number(param.pObj, "count"), 2);
  RValue_Free(&param);
}

TEST_F(EventTest, ADisconnectedPlayersInstanceIsDestroyedAndItsRecordMarked) {
  Call("rollback_define_player", {Real(kPlayer)});
  Call("rollback_create_game", {Real(2)});
  // Player instances are made by the first running frame, so one must pass before there is a guest
  // to disconnect.
  Frame();
  CInstance* guest = PlayerInstance(1);
  ASSERT_NE(guest, nullptr);
  Rollback_HandleEvent(Event(1004, 1));
  // Either flag will do: the instance may already be destroyed or just be waiting for it. Its
  // entry in the player map goes at once in both cases.
  EXPECT_TRUE(guest->m_instFlags & (INSTANCE_DESTROYED | INSTANCE_PENDING_DESTROY));
  EXPECT_EQ(RollbackState.playerInstances.count(1), 0u);
  EXPECT_EQ(RollbackState.playerInfo[1].status, "DISCONNECTED");
  // A second disconnect of the same player destroys nothing more.
  Rollback_HandleEvent(Event(1004, 1));
  // Only player 0 is left after the first disconnect, and the repeated event must not touch that
  // entry.
  EXPECT_EQ(RollbackState.playerInstances.size(), 1u);
}

TEST_F(EventTest, TheGameEndedEventLeavesManagedModeAndTheNextFrameResets) {
  Call("rollback_create_game", {Real(1)});
  ASSERT_TRUE(g_RollbackActive);
  Frame();
  SessionEvent ended = Event(1012);
  // This event's error text starts four bytes into the record and not at data, so it is written
  // through the address of the event. Four bytes are the three letters and the NUL.
  std::memcpy(reinterpret_cast<char*>(&ended) + 4, "bye", 4);
  m_debug.Clear();
  Rollback_HandleEvent(ended);
  EXPECT_TRUE(m_debug.Contains("The game has ended. Error: bye\n")) << m_debug.Text();
  // Managed mode ends while the event is handled, but the session object lives on until the next
  // frame resets it.
  EXPECT_FALSE(g_RollbackActive);
  Frame();
  EXPECT_EQ(g_RollbackSession, nullptr);
}

TEST_F(EventTest, TheApiServerFollowsTheLaunchParameter) {
  if (Variable_BuiltIn_Find("rollback_api_server") < 0) Variable_BuiltIn_Init();
  // Reads the variable anew on each call, so every row sees the arguments that were parsed just
  // before.
  auto server = [] {
    RValue v;
    v.flags = 0;
    RValue_InitUndefined(&v);
    Variable_BuiltIn_Get(nullptr, Variable_BuiltIn_Find("rollback_api_server"), 0, &v);
    std::string text = RValue_ToText(&v);
    RValue_Free(&v);
    return text;
  };
  struct Case {
    std::vector<const char*> argv;
    std::string want;
  };
  // A value gets the https scheme put in front. An empty value falls back to the default, and so
  // does a missing parameter. In the last row the bare api_env has no value and is passed over,
  // and the longer name beginning with it supplies the server.
  const Case cases[] = {
      {{"game"}, "https://rollback.invalid"},
      {{"game", "api_env=play.example"}, "https://play.example"},
      {{"game", "api_env="}, "https://rollback.invalid"},
      {{"game", "api_env", "api_env_x=second.example"}, "https://second.example"},
  };
  for (const Case& c : cases) {
    ParseCommandLineArgs(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(server(), c.want) << c.argv.back();
  }
  // Parses a plain command line again, so the last row's server does not stay in force for later
  // tests.
  const char* plain[] = {"game"};
  ParseCommandLineArgs(1, plain);
}

}  // namespace rollbacksession

namespace rollbacksession {

// A one-player backend whose synchronisation at a room change fails.
class NoSyncBackend : public SinglePlayerBackend {
 public:
  using SinglePlayerBackend::SinglePlayerBackend;
  // Only this step is replaced; everything else works as in the single-player backend, so the
  // frame reaches the room change normally and fails exactly there.
  BackendResult SyncOnFrame(int32_t) override { return BackendResult::WrongState; }
};

TEST_F(SyncTestGame, AFailedSyncCancelsTheRoomChangeAndTheFrameIsNotCounted) {
  AddMover();
  int steps = 0;
  int draws = 0;
  On(kMoverStep, [&](CInstance*, CInstance*) {
    // Asks for room 0 during the second frame, which sends that frame through the synchronisation
    // that fails.
    if (++steps == 2) Run_PendingRoom = 0;
  });
  On(kMoverDraw, [&](CInstance*, CInstance*) { ++draws; });
  Call("rollback_create_game", {Real(1), Bool(false)});
  ASSERT_NE(g_RollbackSession, nullptr);
  // The handle owns its backend, so the old one is deleted before the new one takes its place, and
  // the new one is freed with the session.
  delete g_RollbackSession->backend;
  g_RollbackSession->backend = new NoSyncBackend(Rollback_GetListener(), false, false);
  int32_t handle = -1;
  // The replacement knows nothing of the player registered with the old backend, so the local
  // player has to be registered again before a frame runs.
  SessionHandle_RegisterPlayer(g_RollbackSession, BackendPlayer{0, 1}, &handle);
  Frame();
  ASSERT_EQ(RollbackState.currentFrame, 1);
  m_debug.Clear();
  Frame();
  EXPECT_EQ(m_debug.Text(), "Failed sync_on_frame: 1, skip changing rooms to 0 and rerun the frame.\n");
  EXPECT_EQ(Run_PendingRoom, kNewRoom_None);
  // Still 1, because the frame whose room change failed is to be run again and must not count as
  // completed.
  EXPECT_EQ(RollbackState.currentFrame, 1);
  EXPECT_EQ(draws, 2) << "the frame is drawn all the same";
}

TEST_F(SyncTestGame, WhileWaitingForATimeSyncFramesNeitherSimulateNorDraw) {
  AddMover();
  int steps = 0;
  int draws = 0;
  On(kMoverStep, [&](CInstance*, CInstance*) { ++steps; });
  On(kMoverDraw, [&](CInstance*, CInstance*) { ++draws; });
  Call("rollback_create_game", {Real(1), Bool(false)});
  Frame();
  const int stepsBefore = steps;
  const int drawsBefore = draws;
  // The clock is in microseconds, so this lies a minute ahead, far longer than the two frames
  // below need.
  g_RollbackResumeTime = Clock_GetMicroseconds() + 60 * 1000000LL;
  Frame();
  Frame();
  EXPECT_EQ(steps, stepsBefore);
  EXPECT_EQ(draws, drawsBefore);
  // Any nonzero time in the past ends the wait. Zero would mean that no wait is set, and the
  // clearing checked below would prove nothing.
  g_RollbackResumeTime = 1;  // passed: the next frame runs and clears it
  Frame();
  EXPECT_EQ(steps, stepsBefore + 1);
  EXPECT_EQ(g_RollbackResumeTime, 0);
}

}  // namespace rollbacksession

namespace rollbacksession {

TEST_F(SessionTest, PlayerReadsNeedARunningGameAndAPlayerId) {
  // An instance of the object not marked managed: creating a session from it draws the warning but
  // still succeeds.
  CInstance* caller = Make(kPlain);
  Call("rollback_create_game", {Real(2)}, caller);
  EXPECT_TRUE(m_debug.Contains("Warning: Function rollback_create_game is called from an unmanaged instance.\n"));
  struct Case {
    const char* builtin;
    const char* notRunning;
    const char* noPlayerId;
  };
  const Case cases[] = {
      {"rollback_get_input", "Do not read player input before the game has started. Call to rollback_get_input().",
       "Could not find player_id on this instance, you need to pass it in to rollback_get_input()."},
      {"rollback_get_info", "Do not read player info before the game has started. Call to rollback_get_info().",
       "Could not find player_id on this instance, you need to pass it in to rollback_get_info()."},
  };
  // The first round runs before any frame, so the complaint is about the game not running. The
  // second round makes the same calls afterwards, when the missing player_id is the only thing
  // left to complain about.
  for (const Case& c : cases) {
    m_errors.Clear();
    RValue r = Call(c.builtin, {}, caller);
    EXPECT_TRUE(m_errors.Contains(c.notRunning)) << m_errors.Text();
    RValue_Free(&r);
  }
  Frame();
  ASSERT_TRUE(RollbackState.gameRunning);
  for (const Case& c : cases) {
    m_errors.Clear();
    RValue r = Call(c.builtin, {}, caller);
    EXPECT_TRUE(m_errors.Contains(c.noPlayerId)) << m_errors.Text();
    EXPECT_EQ(RValue_GetKind(&r), VALUE_OBJECT) << "player 0's struct all the same";
    RValue_Free(&r);
  }
}

TEST_F(InputTest, MockInputsReadTheLocalDevicesOnlyInASyncTest) {
  Rollback_DefineDefaultInput();
  TGObjectBase* mock = NewStruct();
  Store(mock, "space", Real(65));
  Rollback_DefineMockInput(1, mock);
  Rollback_AllocInputBuffers(2);
  // Two players of two bytes each, all zero: by the delivered inputs nobody is holding a key.
  Rollback_FrameInputs().assign(4, 0);
  Rollback_SplitFrameInputs();
  // Pressed after the inputs were split, so it can be seen only by a read that goes to the device
  // itself. Key 65 is what the mock definition puts under the label space.
  g_IOState.keyDown[65] = 1;
  struct Case {
    bool useMock;
    double space;
  };
  // With mock inputs on, player 1 reads the held key as 1; with them off, the same call reads the
  // delivered bytes and gives 0.
  for (const Case& c : {Case{true, 1}, Case{false, 0}}) {
    RValue out;
    out.flags = 0;
    RValue_InitUndefined(&out);
    Rollback_GetInput(1, c.useMock, &out);
    EXPECT_EQ(Number(out.pObj, "space"), c.space) << c.useMock;
    RValue_Free(&out);
  }
  // Mock definitions go with the session; the input definition stays.
  Rollback_ClearInputs();
  EXPECT_TRUE(g_RollbackMockInputs.empty());
  EXPECT_EQ(Rollback_GetInputBytes(), 2);
}

}  // namespace rollbacksession
