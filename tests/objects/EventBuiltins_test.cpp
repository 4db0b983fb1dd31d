// The event and alarm built-ins through the registry, and asynchronous events
// posted to the request pump: a grandparent -> parent -> child family of
// objects whose handlers log who ran.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Code/Code_Function.h"
#include "Code/Code_Variable.h"
#include "Function/Function_Event.h"
#include "Function/Function_Misc.h"
#include "Network/Network_Main.h"
#include "Support/Support_Data_Structures.h"
#include "Variable/Variable_BuiltIn.h"
#include "objects/InstanceFixtures.h"

namespace {

using objtest::Ev;
using objtest::InstanceTest;

// Objects:
//   0 o_grand:  Step (1), Other 13 (4), Other 70 (5), Other 62 (6), Other 75 (7)
//   1 o_parent: child of 0, no Step
//   2 o_child:  child of 1, Step (2)
//   3 o_mid:    child of 0, Step (3)
//   4 o_lone:   Step (8)
enum : int32_t { kGrand = 0, kParent = 1, kChild = 2, kMid = 3, kLone = 4 };

ObjectChunkFields FamilyObjects() {
  ObjectChunkFields f;
  f.add("o_grand").events = {Ev(EVENT_STEP, 0, 1), Ev(EVENT_OTHER, 13, 4), Ev(EVENT_OTHER, 70, 5),
                             Ev(EVENT_OTHER, 62, 6), Ev(EVENT_OTHER, 75, 7)};
  f.add("o_parent").parent = kGrand;
  ObjectEntryFields& child = f.add("o_child");
  child.parent = kParent;
  child.events = {Ev(EVENT_STEP, 0, 2)};
  ObjectEntryFields& mid = f.add("o_mid");
  mid.parent = kGrand;
  mid.events = {Ev(EVENT_STEP, 0, 3)};
  f.add("o_lone").events = {Ev(EVENT_STEP, 0, 8)};
  return f;
}

// A number value the call owns.
struct Num {
  RValue v;
  Num(double x) {  // NOLINT: numbers read naturally in argument lists
    v.flags = 0;
    RValue_InitReal(&v, x);
  }
};

// Calls a registered built-in by name as compiled code does; the result is
// returned as a number (undefined gives NaN).
double CallOn(const char* name, std::vector<Num> args, CInstance* self, CInstance* other = nullptr) {
  int32_t id = -1;
  if (!Function_Find("event_inherited", &id)) Misc_RegisterFunctions(false);
  EXPECT_TRUE(Function_Find(name, &id)) << name;
  std::vector<RValue*> argv;
  for (Num& a : args) argv.push_back(&a.v);
  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  Function_CallByIndex(self, other ? other : self, &result, static_cast<int32_t>(argv.size()), id, argv.data());
  const double out = RValue_GetKind(&result) == VALUE_REAL ? result.val : std::nan("");
  RValue_Free(&result);
  return out;
}

class EventBuiltinsTest : public InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    LoadObjects(FamilyObjects());
  }
  void TearDown() override {
    Run_ClearDeferredCallbacks();
    Ds_FreeAll();
    BufferManager_FreeAll();
    InstanceTest::TearDown();
  }

  // Handler `code` logs its name and the object that defines it, then does
  // `then` (may be empty).
  void Logs(int code, const std::string& name, std::function<void(CInstance*, CInstance*)> then = nullptr) {
    On(code, [this, name, then](CInstance* self, CInstance* other) {
      log.push_back(name + "@" + std::to_string(Event_CurrentObject));
      if (then) then(self, other);
    });
  }
  std::string Joined() const {
    std::string out;
    for (const std::string& s : log) out += (out.empty() ? "" : ", ") + s;
    return out;
  }

  std::vector<std::string> log;
};

// Each Step handler calls the inherited event first, by the built-in or by
// the direct-call form: every call climbs one ancestor, a parent without the
// event passes to the grandparent, and an object without a parent runs
// nothing more.
TEST_F(EventBuiltinsTest, InheritedClimbsOneAncestorPerCall) {
  struct Case {
    int32_t object;
    const char* expected;
  };
  const Case cases[] = {
      {kChild, "child@2, grand@0"},  // o_parent has no Step: the grandparent's runs
      {kMid, "mid@3, grand@0"},
      {kGrand, "grand@0"},
      {kLone, "lone@4"},
  };
  for (bool fast : {false, true}) {
    auto inherit = [fast](CInstance* self, CInstance* other) {
      if (fast) {
        Event_Inherited_Fast(self, other);
      } else {
        CallOn("event_inherited", {}, self, other);
      }
    };
    Logs(1, "grand", inherit);
    Logs(2, "child", inherit);
    Logs(3, "mid", inherit);
    Logs(8, "lone", inherit);
    for (const Case& c : cases) {
      log.clear();
      CInstance* instance = Make(c.object);
      PerformInstanceEvent(instance, instance, EVENT_STEP, 0);
      EXPECT_EQ(Joined(), c.expected) << "object " << c.object << (fast ? " (direct call)" : " (built-in)");
      EXPECT_EQ(Event_CurrentObject, -1);
      EXPECT_EQ(Event_Nesting, 0);
    }
  }
  EXPECT_FALSE(m_errors.Contains("ERROR")) << m_errors.Text();
}

TEST_F(EventBuiltinsTest, InheritedOutsideAnEventIsAnError) {
  CInstance* instance = Make(kChild);
  CallOn("event_inherited", {}, instance);
  EXPECT_TRUE(m_errors.Contains("Attempt to dispatch event on non-instance object")) << m_errors.Text();
  m_errors.Clear();
  Event_Inherited_Fast(instance, instance);
  EXPECT_TRUE(m_errors.Contains("Attempt to dispatch event on non-instance object")) << m_errors.Text();
}

// event_user(n) runs Other n + 10 of self's object (inherited here);
// event_perform runs any event of self's object; event_perform_object lends
// another object's code to self.
TEST_F(EventBuiltinsTest, UserPerformAndPerformObjectRunTheChosenEvent) {
  Logs(1, "grand step");
  Logs(2, "child step");
  Logs(4, "user 3");
  Logs(8, "lone step");
  CInstance* child = Make(kChild);
  struct Case {
    const char* name;
    std::vector<double> args;
    const char* expected;
  };
  const Case cases[] = {
      {"event_user", {3}, "user 3@0"},
      {"event_user", {4}, ""},  // Other 14: nobody has it
      // Numbers whose Other event would pass the integer range name none.
      {"event_user", {2147483647}, ""},
      {"event_user", {2147483638}, ""},
      {"event_user", {-2147483648.0}, ""},
      {"event_user", {NAN}, ""},
      {"event_perform", {EVENT_STEP, 0}, "child step@2"},
      {"event_perform", {EVENT_OTHER, 13}, "user 3@0"},
      {"event_perform_object", {kLone, EVENT_STEP, 0}, "lone step@4"},
      {"event_perform_object", {kGrand, EVENT_STEP, 0}, "grand step@0"},
      {"event_perform_object", {99, EVENT_STEP, 0}, ""},  // no such object
  };
  for (const Case& c : cases) {
    log.clear();
    std::vector<Num> args(c.args.begin(), c.args.end());
    CallOn(c.name, args, child);
    EXPECT_EQ(Joined(), c.expected) << c.name << " " << c.args[0];
  }
}

TEST_F(EventBuiltinsTest, AlarmsOutsideZeroToElevenReadMinusOneAndAreNotSet) {
  CInstance* instance = Make(kLone);
  struct Case {
    double index;
    double set;
    double read;
  };
  const Case cases[] = {{0, 5, 5}, {11, 30, 30}, {12, 7, -1}, {-1, 7, -1}, {3.7, 9, 9}};
  for (const Case& c : cases) {
    CallOn("alarm_set", {c.index, c.set}, instance);
    EXPECT_EQ(CallOn("alarm_get", {c.index}, instance), c.read) << "index " << c.index;
  }
  EXPECT_EQ(instance->GetAlarm(3), 9);
  // Without an instance as self: nothing is set and nothing is read.
  EXPECT_EQ(CallOn("alarm_get", {0}, nullptr), -1);
  CallOn("alarm_set", {0, 1}, nullptr);
}

// event_perform_async: nothing runs now; the next pump fires the event with
// async_load naming the map, and the map is gone afterwards.
TEST_F(EventBuiltinsTest, PerformAsyncFiresAtTheNextPumpWithItsMapThenFreesIt) {
  Variable_BuiltIn_Init();
  int32_t seenMap = -2;
  bool mapExisted = false;
  RValue asyncLoad;
  asyncLoad.flags = 0;
  RValue_InitUndefined(&asyncLoad);
  Logs(5, "async 70", [&](CInstance* self, CInstance*) {
    seenMap = g_AsyncLoadMapIndex;
    mapExisted = DsMap_Get(g_AsyncLoadMapIndex) != nullptr;
    Variable_BuiltIn_Get(self, Variable_BuiltIn_Find("async_load"), kArrayIndexNone, &asyncLoad);
  });
  CInstance* instance = Make(kChild);
  const int32_t map = DsMap_Create();
  CallOn("event_perform_async", {70, double(map)}, instance);
  EXPECT_EQ(Joined(), "");
  AsyncRequest_Pump();
  EXPECT_EQ(Joined(), "async 70@0");
  EXPECT_EQ(seenMap, map);
  EXPECT_TRUE(mapExisted);
  // The script's view: async_load is a ds_map reference to that map.
  EXPECT_EQ(RValue_GetKind(&asyncLoad), uint32_t(VALUE_REF));
  EXPECT_EQ(RValue_RefType(&asyncLoad), REFTYPE_DS_MAP);
  EXPECT_EQ(RValue_RefIndex(&asyncLoad), map);
  Variable_BuiltIn_Free();
  EXPECT_EQ(DsMap_Get(map), nullptr);
  EXPECT_EQ(g_AsyncLoadMapIndex, -1);
  EXPECT_EQ(AsyncRequest_Count(), 0);
  AsyncRequest_Pump();
  EXPECT_EQ(log.size(), 1u);
}

// Posted events fire in posting order, all in one pass; a kind below 60 fires
// nothing but its map still goes; one posted from a handler is delivered in
// the same pass.
TEST_F(EventBuiltinsTest, PostedEventsFireInOrderAndAHandlersPostArrivesInTheSamePass) {
  std::vector<int32_t> maps;
  auto seen = [&](CInstance*, CInstance*) { maps.push_back(g_AsyncLoadMapIndex); };
  Logs(5, "70", seen);
  Logs(7, "75", seen);
  Make(kLone);
  Make(kMid);
  const int32_t a = DsMap_Create();
  const int32_t low = DsMap_Create();
  const int32_t b = DsMap_Create();
  const int32_t posted = DsMap_Create();
  Logs(6, "62", [&](CInstance*, CInstance*) {
    maps.push_back(g_AsyncLoadMapIndex);
    if (maps.size() == 3) CreateAsyncEventWithDSMap(posted, 62);
  });
  CreateAsyncEventWithDSMap(a, 75);
  CreateAsyncEventWithDSMap(low, 59);
  CreateAsyncEventWithDSMap(b, 70);
  CreateAsyncEventWithDSMap(DsMap_Create(), 62);
  AsyncRequest_Pump();
  EXPECT_EQ(Joined(), "75@0, 70@0, 62@0, 62@0");
  ASSERT_EQ(maps.size(), 4u);
  EXPECT_EQ(maps[0], a);
  EXPECT_EQ(maps[1], b);
  EXPECT_EQ(maps[3], posted);
  for (int32_t m : {a, low, b, posted}) EXPECT_EQ(DsMap_Get(m), nullptr) << "map " << m;
  EXPECT_EQ(AsyncRequest_Count(), 0);
}

// Every record takes the next id and owns a header map from construction to
// deletion; a posted record removed before the pump frees its map; a buffer
// posted with an event is deleted after it.
TEST_F(EventBuiltinsTest, RecordsOwnTheirIdsHeaderMapsPayloadMapsAndBuffers) {
  const int32_t firstId = g_AsyncRequestIdCounter;
  const int32_t kept = DsMap_Create();
  const int32_t dropped = DsMap_Create();
  HTTP_REQ_CONTEXT* one = CreateAsyncEventWithDSMap(kept, 75);
  HTTP_REQ_CONTEXT* two = CreateAsyncEventWithDSMap(dropped, 75);
  EXPECT_EQ(one->m_id, firstId);
  EXPECT_EQ(two->m_id, firstId + 1);
  EXPECT_EQ(g_AsyncRequestIdCounter, firstId + 2);
  const int32_t header = two->m_headerMap;
  ASSERT_NE(DsMap_Get(header), nullptr);
  AsyncRequest_Remove(two);
  EXPECT_EQ(DsMap_Get(header), nullptr);
  EXPECT_EQ(DsMap_Get(dropped), nullptr);
  EXPECT_EQ(AsyncRequest_Count(), 1);
  AsyncRequest_Remove(two);  // no longer listed: nothing happens

  const int32_t buffer = BufferManager_CreateBuffer(16, 1, 1);
  ASSERT_NE(BufferManager_Get(buffer), nullptr);
  bool bufferDuringEvent = false;
  Logs(7, "75", [&](CInstance*, CInstance*) {
    if (g_AsyncLoadMapIndex != kept) bufferDuringEvent = BufferManager_Get(buffer) != nullptr;
  });
  Make(kMid);
  CreateAsyncEventWithDSMapAndBuffer(DsMap_Create(), buffer, 75);
  AsyncRequest_Pump();
  EXPECT_EQ(Joined(), "75@0, 75@0");
  EXPECT_TRUE(bufferDuringEvent);
  EXPECT_EQ(BufferManager_Get(buffer), nullptr);
  EXPECT_EQ(DsMap_Get(kept), nullptr);
}

// A record receiving its body fires a progress event when bytes came since
// its last one, however often the walk passes it: before two finished
// records, once in a pass, none in a pass where nothing came, and once more
// when more bytes come.
TEST_F(EventBuiltinsTest, AReceivingRecordReportsProgressOnlyWhenBytesCame) {
  struct ProgressSeen {
    double status;
    double size;
  };
  std::vector<ProgressSeen> progress;
  Logs(6, "62", [&](CInstance*, CInstance*) {
    CDS_Map* map = DsMap_Get(g_AsyncLoadMapIndex);
    ASSERT_NE(map, nullptr);
    auto number = [map](const char* key) {
      RValue k;
      k.flags = 0;
      RValue_InitConstString(&k, key);
      DsMapEntry* entry = map->Find(&k);
      RValue_Free(&k);
      return entry ? entry->m_value.val : -1.0;
    };
    progress.push_back({number("status"), number("sizeDownloaded")});
  });
  Logs(7, "75");
  Make(kMid);
  CreateAsyncEventWithDSMap(DsMap_Create(), 75);
  CreateAsyncEventWithDSMap(DsMap_Create(), 75);
  // A request of its own is linked at the head.
  auto* receiving = new HTTP_REQ_CONTEXT("http://example.invalid/x", 8,
                                         [](HTTP_REQ_CONTEXT*, void*, int32_t*) { return 62; }, nullptr, nullptr,
                                         false);
  receiving->m_state = kAsyncState_Receiving;
  receiving->m_bytesReceived = 5;
  AsyncRequest_Pump();
  EXPECT_EQ(Joined(), "62@0, 75@0, 75@0");
  ASSERT_EQ(progress.size(), 1u);
  EXPECT_EQ(progress[0].status, 1);
  EXPECT_EQ(progress[0].size, 5);
  AsyncRequest_Pump();
  EXPECT_EQ(progress.size(), 1u);
  receiving->m_bytesReceived = 9;
  AsyncRequest_Pump();
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[1].size, 9);
  EXPECT_EQ(AsyncRequest_Count(), 1);
  AsyncRequest_Remove(receiving);
}

// A service callback that starts another request (linked at the head) and
// finishes its own in the same pass: both are delivered, none is lost.
TEST_F(EventBuiltinsTest, ARecordStartedByAServiceCallbackSurvivesItsStartersDelivery) {
  Logs(6, "62");
  Make(kMid);
  auto* starter = new HTTP_REQ_CONTEXT(nullptr, 0, [](HTTP_REQ_CONTEXT*, void*, int32_t*) { return 62; }, nullptr,
                                       nullptr, false);
  starter->m_state = kAsyncState_WaitingRequest;
  starter->m_serviceCallback = [](HTTP_REQ_CONTEXT* self) {
    auto* started = new HTTP_REQ_CONTEXT(nullptr, 0, [](HTTP_REQ_CONTEXT*, void*, int32_t*) { return 62; }, nullptr,
                                         nullptr, false);
    started->m_state = kAsyncState_Finished;
    self->m_serviceCallback = nullptr;
    self->m_state = kAsyncState_Finished;
  };
  AsyncRequest_Pump();
  EXPECT_EQ(Joined(), "62@0, 62@0");
  EXPECT_EQ(AsyncRequest_Count(), 0);
}

// Results reach a request by id: text and data take ownership of the block;
// an id no record has frees the block and changes nothing.
TEST_F(EventBuiltinsTest, ResultsFinishTheRecordWithTheirId) {
  auto result = [](HTTP_REQ_CONTEXT*, void*, int32_t* map) {
    *map = -1;
    return 0;  // no event
  };
  auto* text = new HTTP_REQ_CONTEXT(nullptr, 0, result, nullptr, nullptr, false);
  auto* data = new HTTP_REQ_CONTEXT(nullptr, 4, result, nullptr, nullptr, false);
  EXPECT_EQ(data->m_bufferSize, 4);
  EXPECT_EQ(static_cast<uint8_t>(data->m_pData[3]), 0xFF);
  AsyncRequest_SetResultText(text->m_id, 404, String_Duplicate("not here"));
  EXPECT_EQ(text->m_state, kAsyncState_Finished);
  EXPECT_EQ(text->m_httpStatus, 404);
  EXPECT_STREQ(text->m_pData, "not here");
  EXPECT_EQ(text->m_bufferSize, 9);

  auto* block = static_cast<char*>(Mem_Alloc(6));
  std::memcpy(block, "abcdeX", 6);
  AsyncRequest_SetResultData(data->m_id, 5, block);
  EXPECT_EQ(data->m_state, kAsyncState_Finished);
  EXPECT_EQ(data->m_bytesReceived, 5);
  EXPECT_EQ(data->m_httpStatus, 6);
  EXPECT_STREQ(data->m_pData, "abcde");

  AsyncRequest_SetResultText(-5, 200, String_Duplicate("nobody"));
  AsyncRequest_SetResultData(-5, 3, static_cast<char*>(Mem_Alloc(4)));
  EXPECT_EQ(AsyncRequest_Count(), 2);
  AsyncRequest_Pump();
  EXPECT_EQ(AsyncRequest_Count(), 0);
}

}  // namespace
