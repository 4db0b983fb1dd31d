// Time sources through their built-ins, called by name, with time fed the
// way the main loop and the update feed it (a pass of real time to roots 0
// and 2, the frame's delta_time to root 1, then the tick): repetitions and
// stopping, period clipping, expiry types, callbacks that destroy their own
// source, pausing the game-time root, call_later and call_cancel, the
// built-in roots' refusals, configuration errors, the getters' undefined
// results and the collector keeping a callback alive.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Function/Function_Families.h"
#include "Time/Time_Source.h"
#include "core/RuntimeTestSupport.h"
#include "functions/BuiltinFixture.h"

namespace timesourcetest {
namespace {

using builtintest::Value;

// The callbacks' log: one entry per call, the first argument's number (or -1).
std::vector<double> g_calls;

// Leaves the result slot as it came. The argc test has to come first, because a source with an
// empty argument array passes no arguments and args[0] must not be read then.
RValue* Record(CInstance*, CInstance*, RValue* result, int32_t argc, RValue** args) {
  g_calls.push_back(argc > 0 ? RValue_ToReal(args[0]) : -1.0);
  return result;
}

// Destroys its own source through the built-in.
RValue* DestroyOwnSource(CInstance*, CInstance*, RValue* result, int32_t, RValue**) {
  g_calls.push_back(1);
  // The callback gets no handle to its own source, so it asks the real-time root which one is
  // running. That works only for a source under root 0, where its test puts it.
  CTimeSource* running = g_TimeSourceRealTime.FindRunning();
  Value ref;
  RValue_InitRef(ref.Raw(), REFTYPE_TIME_SOURCE, running ? running->m_id : -1);
  Value ignored;
  // The destroy writes into a value of its own, so the callback's result slot stays untouched.
  builtintest::CallInto("time_source_destroy", {ref}, &ignored);
  return result;
}

Value Method(CompiledScriptFunction fn) {
  Value v;
  RValue_MakeMethod(v.Raw(), fn, nullptr);
  return v;
}

// Nothing checks that a source has this id; tests rely on that to ask about ids such as 55, 77 and
// 99.
Value Source(int32_t id) {
  Value v;
  RValue_InitRef(v.Raw(), REFTYPE_TIME_SOURCE, id);
  return v;
}

// The kind check is not fatal: a value that is no reference fails the test, but its index is still
// read and returned.
int32_t IdOf(const Value& ref) {
  EXPECT_EQ(ref.Kind(), uint32_t(VALUE_REF));
  return RValue_RefIndex(ref.Raw());
}

bool IsUndefined(const Value& v) { return v.Kind() == VALUE_UNDEFINED; }

// Sources, roots and the call log are globals shared by the tests, so the fixture empties them
// around each one. Tests go through Call and Get to reach the built-ins by name, and through Pass
// to move time.
class TimeSourceTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    Runtime_SetGameLoadedOverride(0);  // errors on the console, not thrown
    int32_t id = -1;
    // The function table can already hold these built-ins from an earlier test, so they are
    // registered only when the lookup fails.
    if (!Function_Find("time_source_create", &id)) Time_RegisterFunctions();
    // A source left over from elsewhere would tick, log calls and upset the exact numbers expected
    // of TimeSource_CountExisting.
    TimeSource_FreeAll();
    g_calls.clear();
  }
  void TearDown() override {
    // Sources hold callbacks and argument arrays, so they are freed before the base class takes
    // the runtime down.
    TimeSource_FreeAll();
    RuntimeTest::TearDown();
    Runtime_SetGameLoadedOverride(-1);
  }

  // One main-loop pass and update: us of real time and of game time.
  static void Pass(int64_t us) {
    // Time goes to the roots first and is used by the tick that follows, so one Pass(600000) is
    // enough to fire a 0.5 s source. Sources under root 0 and root 1 advance by the same amount.
    TimeSource_AddRootTime(us);
    TimeSource_TickAll(us);
  }

  // The outcome keeps result, run-time errors and console text apart, which lets a test tell a
  // warning from an error.
  static builtintest::CallOutcome Call(const char* name, const std::vector<Value>& args) {
    return builtintest::CallWithConsoles(name, args);
  }
  static Value Get(const char* name, int32_t id) { return Call(name, {Source(id)}).result; }

  // A started seconds source under root 0 calling Record with tag; its id.
  static int32_t Started(double period, int64_t repetitions, int32_t expiry = TIMESOURCE_EXPIRY_AFTER,
                         int tag = -1) {
    // The arguments are parent, period, units (0 seconds, 1 frames), callback, its arguments,
    // repetitions (-1 for forever) and expiry type. The default tag of -1 logs the same number as
    // a call without arguments.
    Value id = Call("time_source_create", {Source(0), period, 0, Method(Record), Value::Array({tag}),
                                           Value::Int64(repetitions), expiry})
                   .result;
    // A created source stays in its initial state and does not run until it is started.
    Call("time_source_start", {id});
    return IdOf(id);
  }
};

TEST_F(TimeSourceTest, RootsComeFirstAndScriptIdsFollowFromThree) {
  EXPECT_EQ(g_TimeSourceRealTime.m_id, 0);
  EXPECT_EQ(g_TimeSourceGameTime.m_id, 1);
  EXPECT_EQ(g_TimeSourceCallLater.m_id, 2);
  // A lower bound rather than an exact value, so sources created by earlier tests cannot break the
  // check.
  EXPECT_GE(g_TimeSourceNextId, 3);
  EXPECT_TRUE(TimeSource_Exists(0));
  EXPECT_TRUE(TimeSource_Exists(1));
  EXPECT_FALSE(TimeSource_Exists(2));  // call_later's root is not for scripts
}

// The calls come at 1, 2 and 3 s; the fourth second adds none because the source has stopped.
// Starting it again refills the three repetitions, which brings the log to six.
TEST_F(TimeSourceTest, ThreeRepetitionsThenStoppedAndStartRunsThemAgain) {
  const int32_t id = Started(1.0, 3);
  EXPECT_EQ(Get("time_source_get_state", id).Number(), TIMESOURCE_STATE_ACTIVE);
  for (int i = 0; i < 16; ++i) Pass(250000);  // 4 seconds
  EXPECT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(Get("time_source_get_state", id).Number(), TIMESOURCE_STATE_STOPPED);
  EXPECT_EQ(Get("time_source_get_reps_remaining", id).Number(), 0);
  EXPECT_EQ(Get("time_source_get_reps_completed", id).Number(), 3);
  EXPECT_EQ(Get("time_source_get_time_remaining", id).Number(), 0);  // elapsed = period

  Call("time_source_start", {Source(id)});
  EXPECT_EQ(Get("time_source_get_reps_remaining", id).Number(), 3);
  for (int i = 0; i < 16; ++i) Pass(250000);
  EXPECT_EQ(g_calls.size(), 6u);
}

TEST_F(TimeSourceTest, AJumpOfSeveralPeriodsFiresOnceAndKeepsTheRemainder) {
  const int32_t id = Started(1.0, -1);
  Pass(3500000);
  EXPECT_EQ(g_calls.size(), 1u);
  EXPECT_DOUBLE_EQ(Get("time_source_get_time_remaining", id).Number(), 0.5);
  EXPECT_TRUE(IsUndefined(Get("time_source_get_reps_remaining", id)));  // forever
}

// Clipping happens at creation, so no source here is started. The getter shows what was stored:
// 2.5 frames become 2, zero frames become 1, zero seconds become 1e-6, and 3 frames pass without a
// message.
TEST_F(TimeSourceTest, PeriodsBelowTheirMinimumOrNotWholeFramesAreClippedWithAWarning) {
  struct Case {
    double period;
    int32_t units;
    double stored;
    const char* warning;
  };
  const Case cases[] = {
      {2.5, 1, 2, "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n"},
      {0, 1, 1, "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n"},
      {0, 0, 1e-6, "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n"},
      {3, 1, 3, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.period);
    auto made = Call("time_source_create", {Source(1), c.period, c.units, Method(Record)});
    EXPECT_EQ(made.console, c.warning);
    EXPECT_EQ(made.errors, "");
    EXPECT_DOUBLE_EQ(Get("time_source_get_period", IdOf(made.result)).Number(), c.stored);
  }
}

// The period of 2.5 frames is stored as 2, so that source logs its 2 on updates two and four,
// ahead of the tiny source, which was created after it. The tiny one logs a single 0 per update
// although a whole second holds a million of its periods.
TEST_F(TimeSourceTest, FrameSourcesCountUpdatesAndATinyPeriodFiresOncePerUpdate) {
  Value frames = Call("time_source_create", {Source(0), 2.5, 1, Method(Record), Value::Array({2}), Value::Int64(-1)})
                     .result;
  Value tiny = Call("time_source_create", {Source(0), 0, 0, Method(Record), Value::Array({0}), Value::Int64(-1)})
                   .result;
  Call("time_source_start", {frames});
  Call("time_source_start", {tiny});
  for (int i = 0; i < 4; ++i) Pass(1000000);
  EXPECT_EQ(g_calls, (std::vector<double>{0, 2, 0, 0, 2, 0}));
}

TEST_F(TimeSourceTest, NearestExpiryFiresOneUpdateEarlyAndLengthensTheNextPeriod) {
  Started(1.0, -1, TIMESOURCE_EXPIRY_NEAREST, 0);
  Started(1.0, -1, TIMESOURCE_EXPIRY_AFTER, 1);

  // Updates of 0.3 s: the nearest source fires at 0.9 s (0.1 s early, closer
  // than 1.2 s) and then owes 0.1 s; the other at 1.2 s.
  std::vector<std::vector<double>> perUpdate;
  for (int i = 0; i < 7; ++i) {
    // Clearing before each update splits the log, so the test sees in which update a call came and
    // not just how many there were.
    g_calls.clear();
    Pass(300000);
    perUpdate.push_back(g_calls);
  }
  // After firing at 0.9 s the nearest source is next due at 2.0 s. At 1.8 s it is 0.2 s away and
  // at 2.1 s only 0.1 s, so it waits for the seventh update. The other fires at 1.2 s, carries 0.2
  // s over, is due at 2.0 s too and reaches it in the same update.
  const std::vector<std::vector<double>> expected = {{}, {}, {0}, {1}, {}, {}, {0, 1}};
  EXPECT_EQ(perUpdate, expected);
}

TEST_F(TimeSourceTest, ACallbackThatDestroysItsSourceFinishesAndTheSourceGoesInTheSameTick) {
  Value id = Call("time_source_create", {Source(0), 0.5, 0, Method(DestroyOwnSource), Value::Array({}),
                                         Value::Int64(-1)})
                 .result;
  Call("time_source_start", {id});
  Pass(600000);
  EXPECT_EQ(g_calls.size(), 1u);
  // Checked before any further pass: the source must be out of the registry and off its root's
  // child list by the end of the tick that ran the callback.
  EXPECT_FALSE(TimeSource_Exists(IdOf(id)));
  EXPECT_TRUE(g_TimeSourceRealTime.m_children.empty());
  Pass(600000);
  EXPECT_EQ(g_calls.size(), 1u);
}

TEST_F(TimeSourceTest, PausingTheGameRootPausesOnlyItsActiveSources) {
  const int32_t active =
      IdOf(Call("time_source_create", {Source(1), 1.0, 0, Method(Record), Value::Array({}), Value::Int64(-1)}).result);
  const int32_t initial = IdOf(Call("time_source_create", {Source(1), 1.0, 0, Method(Record)}).result);
  // Only this source is started; the other stays initial, to show that pausing and resuming the
  // root leave it alone.
  Call("time_source_start", {Source(active)});

  EXPECT_EQ(Call("time_source_pause", {Source(1)}).console, "");
  EXPECT_EQ(Get("time_source_get_state", 1).Number(), TIMESOURCE_STATE_PAUSED);
  EXPECT_EQ(Get("time_source_get_state", active).Number(), TIMESOURCE_STATE_PAUSED);
  EXPECT_EQ(Get("time_source_get_state", initial).Number(), TIMESOURCE_STATE_INITIAL);
  Pass(2000000);
  EXPECT_TRUE(g_calls.empty());

  Call("time_source_resume", {Source(1)});
  EXPECT_EQ(Get("time_source_get_state", active).Number(), TIMESOURCE_STATE_ACTIVE);
  EXPECT_EQ(Get("time_source_get_state", initial).Number(), TIMESOURCE_STATE_INITIAL);
  Pass(1000000);
  EXPECT_EQ(g_calls.size(), 1u);

  // Starting the game root starts everything under it.
  Call("time_source_start", {Source(1)});
  EXPECT_EQ(Get("time_source_get_state", initial).Number(), TIMESOURCE_STATE_ACTIVE);
}

// The fourth argument chooses looping. One-shot handles free themselves after their call, so the
// count falls from 2 to 1 without a cancel.
TEST_F(TimeSourceTest, CallLaterRunsOnceOrUntilCancelled) {
  Value once = Call("call_later", {1.0, 0, Method(Record)}).result;
  Value loop = Call("call_later", {1.0, 0, Method(Record), Value::Bool(true)}).result;
  // TimeSource_Exists does not see call_later handles, so the test counts with
  // TimeSource_CountExisting, which includes them but not the roots.
  EXPECT_FALSE(TimeSource_Exists(IdOf(once)));  // not registered
  EXPECT_EQ(TimeSource_CountExisting(), 2);
  for (int i = 0; i < 3; ++i) Pass(1000000);
  EXPECT_EQ(g_calls.size(), 4u);  // once, and the loop three times
  EXPECT_EQ(TimeSource_CountExisting(), 1);

  EXPECT_EQ(Call("call_cancel", {loop}).console, "");
  EXPECT_EQ(TimeSource_CountExisting(), 0);
  Pass(1000000);
  EXPECT_EQ(g_calls.size(), 4u);
}

// A source made by time_source_create is reported as not existing and survives the attempt. Root 2
// itself gets the refusal for built-in sources instead.
TEST_F(TimeSourceTest, CallCancelKnowsOnlyCallLaterHandles) {
  Value scripted = Call("time_source_create", {Source(0), 1.0, 0, Method(Record)}).result;
  EXPECT_EQ(Call("call_cancel", {scripted}).console,
            "Error: Index " + std::to_string(IdOf(scripted)) + " does not correspond to an existing time source\n");
  EXPECT_TRUE(TimeSource_Exists(IdOf(scripted)));
  EXPECT_EQ(Call("call_cancel", {Source(2)}).console, "Error: Cannot destroy a built-in time source\n");
}

// Root 0 has no state to change, so start and pause fail on it, while root 1 accepts both and
// refuses stop, reset and destroy. Id 77 belongs to no source and shows the message for a failed
// lookup.
TEST_F(TimeSourceTest, BuiltInRootsRefuseWhatScriptSourcesAllow) {
  struct Case {
    const char* name;
    int32_t id;
    const char* message;
  };
  const Case cases[] = {
      {"time_source_start", 0, "Error: Cannot change the state of a stateless built-in time source\n"},
      {"time_source_pause", 0, "Error: Cannot change the state of a stateless built-in time source\n"},
      {"time_source_stop", 0, "Error: Cannot stop a built-in time source\n"},
      {"time_source_stop", 1, "Error: Cannot stop a built-in time source\n"},
      {"time_source_reset", 1, "Error: Cannot reset a built-in time source\n"},
      {"time_source_destroy", 0, "Error: Cannot destroy a built-in time source\n"},
      {"time_source_destroy", 1, "Error: Cannot destroy a built-in time source\n"},
      {"time_source_start", 77, "Error: Index 77 does not correspond to an existing time source\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.id));
    EXPECT_EQ(Call(c.name, {Source(c.id)}).console, c.message);
  }
  EXPECT_TRUE(TimeSource_Exists(0));
  EXPECT_TRUE(TimeSource_Exists(1));
  EXPECT_EQ(Get("time_source_get_state", 1).Number(), TIMESOURCE_STATE_ACTIVE);
}

// Without the flag a source with children is refused and both stay registered, which the child and
// parent queries after it depend on. With the flag the child goes along with its parent.
TEST_F(TimeSourceTest, DestroyingATreeNeedsTheFlagAndNeverUnregistersARoot) {
  Value parent = Call("time_source_create", {Source(0), 1.0, 0, Method(Record)}).result;
  Value child = Call("time_source_create", {parent, 1.0, 0, Method(Record)}).result;
  EXPECT_EQ(Call("time_source_destroy", {parent}).console,
            "Error: Cannot destroy the time source (index " + std::to_string(IdOf(parent)) +
                ") until its children have been destroyed\n");
  Value children = Call("time_source_get_children", {parent}).result;
  ASSERT_EQ(children.Kind(), uint32_t(VALUE_ARRAY));
  EXPECT_EQ(children.Raw()->pRefArray->Length(), 1);
  EXPECT_EQ(Get("time_source_get_parent", IdOf(child)).Number(), IdOf(parent));

  Call("time_source_destroy", {parent, Value::Bool(true)});
  EXPECT_FALSE(TimeSource_Exists(IdOf(parent)));
  EXPECT_FALSE(TimeSource_Exists(IdOf(child)));

  // On a root the subtree goes and the root stays usable.
  Value under = Call("time_source_create", {Source(1), 1.0, 0, Method(Record)}).result;
  Call("time_source_destroy", {Source(1), Value::Bool(true)});
  EXPECT_FALSE(TimeSource_Exists(IdOf(under)));
  EXPECT_TRUE(TimeSource_Exists(1));
  EXPECT_TRUE(g_TimeSourceGameTime.m_children.empty());
  Value again = Call("time_source_create", {Source(1), 1.0, 0, Method(Record)}).result;
  EXPECT_TRUE(TimeSource_Exists(IdOf(again)));
}

// Each case spoils one argument of an otherwise valid call. Repetitions must be positive or -1, so
// 0 and -2 both fail.
TEST_F(TimeSourceTest, ConfigurationValuesOutOfRangeAreRunTimeErrors) {
  struct Case {
    std::vector<Value> args;
    const char* error;
  };
  const std::vector<Case> cases = {
      {{Source(0), 1.0, 0, Method(Record), Value::Array({}), Value::Int64(0)},
       "Illegal time source repetition value: 0"},
      {{Source(0), 1.0, 0, Method(Record), Value::Array({}), Value::Int64(-2)},
       "Illegal time source repetition value: -2"},
      {{Source(0), 1.0, 0, Method(Record), Value::Array({}), Value::Int64(1), 2}, "Illegal time source expiry type: 2"},
      {{Source(0), 1.0, 0, Value("text")}, "Time source callback must be a method or function"},
      {{Source(0), 1.0, 0, Method(Record), Value(4)}, "Time source callback arguments must be an array"},
      {{Source(0), 1.0, 5, Method(Record)}, "Illegal time source unit type: 5"},
      {{Source(0), 1.0, 0}, "time_source_create: 4-7 arguments are required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Only part of the text is compared, since the recorded error may hold more than the message.
    EXPECT_NE(Call("time_source_create", c.args).errors.find(c.error), std::string::npos);
  }
  auto badUnits = Call("time_source_create", {Source(0), 1.0, 5, Method(Record)});
  EXPECT_EQ(badUnits.console, "Error: Time source units were invalid and so the period could not be validated.\n");
  // The two failures answer differently: too few arguments give the plain number -1, an unknown
  // parent gives a reference whose index is -1.
  auto tooFew = Call("time_source_create", {Source(0), 1.0, 0});
  EXPECT_EQ(tooFew.result.Kind(), uint32_t(VALUE_REAL));
  EXPECT_EQ(tooFew.result.Number(), -1);
  auto noParent = Call("time_source_create", {Source(55), 1.0, 0, Method(Record)});
  EXPECT_EQ(noParent.console, "Error: Index 55 does not correspond to an existing time source\n");
  EXPECT_EQ(IdOf(noParent.result), -1);
}

TEST_F(TimeSourceTest, GettersAnswerUndefinedForErrorsAndBuiltInRoots) {
  EXPECT_TRUE(IsUndefined(Get("time_source_get_period", 1)));
  EXPECT_TRUE(IsUndefined(Get("time_source_get_parent", 0)));
  EXPECT_EQ(Get("time_source_get_state", 1).Number(), TIMESOURCE_STATE_ACTIVE);
  auto missing = Call("time_source_get_units", {Source(99)});
  EXPECT_TRUE(IsUndefined(missing.result));
  EXPECT_EQ(missing.console, "Error: Index 99 does not correspond to an existing time source\n");
  // Not a time source at all: false, quietly.
  Value otherRef;
  RValue_InitRef(otherRef.Raw(), REFTYPE_INSTANCE, 1);
  // A string, a reference of another type and undefined are wrong kinds rather than unknown ids,
  // so no message is expected.
  for (const Value& notSource : {Value("three"), otherRef, Value()}) {
    auto exists = Call("time_source_exists", {notSource});
    EXPECT_EQ(exists.result.Kind(), uint32_t(VALUE_BOOL));
    EXPECT_EQ(exists.result.Number(), 0);
    EXPECT_EQ(exists.errors + exists.console, "");
  }
  const int32_t id = Started(1.5, 2);
  EXPECT_EQ(Get("time_source_get_units", id).Number(), 0);
  EXPECT_EQ(Get("time_source_get_parent", id).Number(), 0);
}

// Both directions are 60 / x: 60 / 120 = 0.5 and 60 / 0.5 = 120. Zero and negative input give
// infinity, so -1 does not become -60.
TEST_F(TimeSourceTest, TempoConversionsAreTheirOwnInverse) {
  struct Case {
    const char* name;
    double in, out;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {{"time_bpm_to_seconds", 120, 0.5}, {"time_seconds_to_bpm", 0.5, 120},
                        {"time_bpm_to_seconds", 0, inf},   {"time_seconds_to_bpm", -1, inf}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Call(c.name, {c.in}).result.Number(), c.out);
  }
}

// The method value passed in is a temporary that ends with the statement, so after it only the
// source can keep the callee alive through a collection.
TEST_F(TimeSourceTest, TheSourceKeepsAMethodCallbackAliveUntilItIsDestroyed) {
  Value id = Call("time_source_create", {Source(0), 1.0, 0, Method(Record), Value::Array({7})}).result;
  // An empty argument array is the source's own too.
  Value empty = Call("time_source_create", {Source(0), 1.0, 0, Method(Record), Value::Array({})}).result;
  auto* source = static_cast<CConfigurableTimeSource*>(TimeSource_Find(IdOf(id)));
  ASSERT_NE(source, nullptr);
  // These raw pointers keep nothing alive. After the destroy they may point to freed objects, so
  // they are only handed to IsLive.
  TGObjectBase* callee = RValue_GetObject(&source->m_callback);
  TSCallback_GCProxy* proxy = source->m_pProxy;
  ASSERT_NE(proxy, nullptr);
  GC_CollectAll();
  EXPECT_TRUE(IsLive(callee));

  Call("time_source_start", {id});
  Call("time_source_start", {empty});
  Pass(1000000);
  // The second entry is -1 because an empty array reaches Record as no arguments at all.
  EXPECT_EQ(g_calls, (std::vector<double>{7, -1}));

  Call("time_source_destroy", {id});
  Call("time_source_destroy", {empty});
  GC_CollectAll();
  EXPECT_FALSE(IsLive(callee));
  EXPECT_FALSE(IsLive(reinterpret_cast<TGObjectBase*>(proxy)));
}

}  // namespace
}  // namespace timesourcetest
