// The garbage collector: reachability, the write barrier and remembered sets,
// incremental marking, weak references, dispose methods, promotion, the time
// budget, and freeing on the collector thread.
#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "Base/Base_CommandLine.h"
#include "Run/Run_Main.h"
#include "RuntimeTestSupport.h"
#include "support/TestPatience.h"

namespace {

// A clock that only moves when read: each read returns the time, then moves
// it on by the step.
int64_t g_fakeNow = 0;
int64_t g_fakeStep = 0;
int64_t FakeClock() {
  const int64_t now = g_fakeNow;
  g_fakeNow += g_fakeStep;
  return now;
}

class GCTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    g_fakeNow = 1000;
    g_fakeStep = 0;
  }
  void TearDown() override {
    GC_ClearEngineRootsProviders();
    RuntimeTest::TearDown();
  }

  // A chain of n structs, each holding the next under "next"; returns them.
  static std::vector<TGObjectBase*> MakeChain(int n) {
    std::vector<TGObjectBase*> chain;
    for (int i = 0; i < n; ++i) chain.push_back(NewStruct());
    for (int i = 0; i + 1 < n; ++i) Store(chain[i], "next", Object(chain[i + 1]));
    return chain;
  }

  static int StepsToFinish(int32_t generation) {
    int steps = 0;
    do {
      GC_Step(generation);
      ++steps;
    } while (g_GCState != 0 && steps < 100000);
    return steps;
  }

  static bool Remembered(int32_t generation, TGObjectBase* object) {
    PtrHashMap* set = g_GCGenerations[generation].m_pRemembered;
    return set && set->Contains(object);
  }
};

TEST_F(GCTest, UnreachableCyclesAreFreedReachableOnesSurvive) {
  TGObjectBase* a = NewStruct();
  TGObjectBase* b = NewStruct();
  Store(a, "other", Object(b));
  Store(b, "other", Object(a));
  TGObjectBase* c = NewStruct();
  TGObjectBase* d = NewStruct();
  Store(c, "other", Object(d));
  Store(d, "other", Object(c));
  Store(m_global, "kept", Object(c));

  GC_CollectAll();
  EXPECT_FALSE(IsLive(a));
  EXPECT_FALSE(IsLive(b));
  EXPECT_TRUE(IsLive(c));
  EXPECT_TRUE(IsLive(d));
  EXPECT_TRUE(IsLive(m_global));
  EXPECT_TRUE(IsLive(g_GCRootContainer));

  GCStats stats;
  GC_GetStats(&stats);
  EXPECT_EQ(stats.objectsCollected, 2);
  EXPECT_EQ(stats.generationCollected, 4);
}

TEST_F(GCTest, StringsAndArraysHeldByFreedObjectsAreReleased) {
  RValue text;
  text.flags = 0;
  RValue_InitString(&text, "held");
  for (bool arrayFirst : {true, false}) {
    // Arrays and structs freed in the same sweep, in either slot order.
    RValue array = Real(0);
    TGObjectBase* holder = nullptr;
    if (!arrayFirst) holder = NewStruct();
    Array_SetElement(&array, &text, nullptr, 3);
    if (arrayFirst) holder = NewStruct();
    Store(holder, "list", array);
    Store(holder, "name", text);
    RValue_Free(&array);
    EXPECT_EQ(text.pRefString->RefCount(), 3);
    GC_CollectAll();
    EXPECT_FALSE(IsLive(holder));
    EXPECT_EQ(text.pRefString->RefCount(), 1);
  }
  RValue_Free(&text);
}

TEST_F(GCTest, WriteBarrierKeepsAYoungObjectReferencedFromAnOldOne) {
  GC_SetNewObjectGeneration(2);
  TGObjectBase* old = NewStruct();
  GC_SetNewObjectGeneration(0);
  Store(m_global, "old", Object(old));
  TGObjectBase* young = NewStruct();
  Store(old, "child", Object(young));

  // The old container is remembered in every generation from the young
  // object's up to (not including) its own.
  EXPECT_TRUE(Remembered(0, old));
  EXPECT_TRUE(Remembered(1, old));
  EXPECT_FALSE(Remembered(2, old));
  EXPECT_NE(old->m_flags & OBJFLAG_REMEMBERED, 0);

  GC_Step(0);
  EXPECT_EQ(g_GCState, 0);
  EXPECT_TRUE(IsLive(young));
  GC_Step(1);
  EXPECT_TRUE(IsLive(young));

  // Once the old object lets go, collecting the young generation frees it.
  Store(old, "child", Real(0));
  GC_Step(0);
  EXPECT_FALSE(IsLive(young));
  EXPECT_TRUE(IsLive(old));
}

TEST_F(GCTest, ObjectsOnceStoredInTheGlobalObjectAreNotKeptForever) {
  for (int frame = 0; frame < 5; ++frame) Store(m_global, "current", Object(NewStruct()));
  TGObjectBase* last = m_global->FindVarByName("current")->pObj;
  GC_Step(0);
  // Only the struct the global object still holds survives.
  int structs = 0;
  for (int32_t i = 0; i < g_GCObjectTable.m_capacity; ++i) {
    TGObjectBase* o = g_GCObjectTable.m_pObjects[i];
    if (o && o->m_kind == OBJECT_KIND_STRUCT && o->m_pPrototype == Struct_GetPrototype()) ++structs;
  }
  EXPECT_EQ(structs, 1);
  EXPECT_TRUE(IsLive(last));
}

TEST_F(GCTest, StoringIntoAMarkedObjectDuringMarkingGreysTheTarget) {
  GC_SetClock(FakeClock);
  g_fakeStep = 5;
  std::vector<TGObjectBase*> chain = MakeChain(3000);
  Store(m_global, "chain", Object(chain[0]));

  GC_Step(-1);
  ASSERT_EQ(g_GCState, 1) << "the first step should run out of time";
  ASSERT_TRUE(chain[0]->IsStamped());
  TGObjectBase* tail = chain.back();
  ASSERT_FALSE(tail->IsStamped());

  // Move the tail from the unmarked end of the chain into the marked head.
  Store(chain[chain.size() - 2], "next", Real(0));
  Store(chain[0], "tail", Object(tail));
  // An object made during the cycle is not collected by it.
  TGObjectBase* newborn = NewStruct();

  StepsToFinish(-1);
  EXPECT_TRUE(IsLive(tail));
  EXPECT_TRUE(IsLive(newborn));
  for (TGObjectBase* link : chain) EXPECT_TRUE(IsLive(link));

  StepsToFinish(0);
  EXPECT_FALSE(IsLive(newborn));
}

TEST_F(GCTest, StepStaysWithinItsBudget) {
  GC_SetClock(FakeClock);
  g_fakeStep = 1;
  std::vector<TGObjectBase*> chain = MakeChain(5000);
  Store(m_global, "chain", Object(chain[0]));

  const int64_t before = g_fakeNow;
  GC_Step(-1);
  const int64_t spent = g_fakeNow - before;
  EXPECT_EQ(g_GCState, 1);
  // Each read costs one microsecond here: the step reads the clock when it
  // starts, every 32 entries while marking until a read is past the
  // deadline, and once more to record its time.
  EXPECT_LE(spent, GC_GetTargetFrameTime() + 3);
  EXPECT_GT(g_GCMarkedCount, 0);
  EXPECT_LT(g_GCMarkedCount, 5000);

  const int steps = StepsToFinish(-1);
  EXPECT_GE(steps, 1);
  for (TGObjectBase* link : chain) ASSERT_TRUE(IsLive(link));

  // A finishing step ignores the budget.
  g_fakeStep = 1000;
  GC_Step(0);
  EXPECT_EQ(g_GCState, 0);
}

TEST_F(GCTest, WeakReferencesClearWhenTheirTargetDies) {
  TGObjectBase* target = NewStruct();
  auto* weak = new CWeakRef();
  weak->SetTarget(target);
  target->AddWeakRef(weak);
  Store(m_global, "target", Object(target));
  Store(m_global, "weak", Object(weak));

  GC_CollectAll();
  ASSERT_TRUE(IsLive(target));
  EXPECT_EQ(weak->m_pTarget, target);

  Store(m_global, "target", Real(0));
  GC_CollectAll();
  EXPECT_FALSE(IsLive(target));
  ASSERT_TRUE(IsLive(weak));
  EXPECT_EQ(weak->m_pTarget, nullptr);
  EXPECT_EQ(RValue_GetKind(weak->GetVar(Variable_FindOrAddInstanceName("ref"))), VALUE_UNDEFINED);
}

TEST_F(GCTest, AWeakReferenceLivesAsLongAsItsTarget) {
  TGObjectBase* target = NewStruct();
  auto* weak = new CWeakRef();
  weak->SetTarget(target);
  target->AddWeakRef(weak);
  Store(m_global, "target", Object(target));
  GC_CollectAll();
  EXPECT_TRUE(IsLive(weak));
  Store(m_global, "target", Real(0));
  GC_CollectAll();
  EXPECT_FALSE(IsLive(target));
  EXPECT_FALSE(IsLive(weak));
}

int g_disposed = 0;
TGObjectBase* g_disposedSelf = nullptr;
void DisposeMethod(RValue*, CInstance* self, CInstance*, int32_t, RValue*) {
  ++g_disposed;
  g_disposedSelf = reinterpret_cast<TGObjectBase*>(self);
}

TEST_F(GCTest, DisposeMethodRunsOnceAndTheNextCycleFrees) {
  // Dispose methods run only while the game runs.
  struct Running {
    Running() { g_Runner.running = true; }
    ~Running() { g_Runner.running = false; }
  } running;
  g_disposed = 0;
  Variable_FindOrAddInstanceName("@@Dispose@@");
  TGObjectBase* object = NewStruct();
  auto* method = new CScriptRef(0, VALUE_UNSET);
  method->m_builtin = DisposeMethod;
  object->SetPropObject("@@Dispose@@", method, 0);

  GC_Step(0);
  EXPECT_EQ(g_disposed, 1);
  EXPECT_EQ(g_disposedSelf, object);
  EXPECT_TRUE(IsLive(object));  // no sweep in that cycle
  EXPECT_NE(object->m_flags & OBJFLAG_DISPOSED, 0);
  EXPECT_EQ(GC_GetPlannedGeneration(), 0);

  GC_Step(0);
  EXPECT_EQ(g_disposed, 1);
  EXPECT_FALSE(IsLive(object));
  EXPECT_FALSE(IsLive(method));
}

TEST_F(GCTest, PromotionHappensOnlyInCyclesOfGenerationTwoAndUp) {
  TGObjectBase* survivor = NewStruct();
  Store(m_global, "survivor", Object(survivor));
  for (int i = 0; i < 10; ++i) NewStruct();  // garbage in between
  TGObjectBase* late = NewStruct();
  Store(m_global, "late", Object(late));

  GC_Step(0);
  GC_Step(1);
  EXPECT_EQ(survivor->m_generation, 0);
  EXPECT_EQ(late->m_generation, 0);

  GC_Step(2);
  EXPECT_EQ(survivor->m_generation, 1);
  EXPECT_EQ(late->m_generation, 1);
  // Compaction kept the order and closed the gaps.
  EXPECT_LT(survivor->m_slot, late->m_slot);
  EXPECT_EQ(g_GCObjectTable.m_pObjects[survivor->m_slot], survivor);
  EXPECT_EQ(g_GCObjectTable.m_pObjects[late->m_slot], late);
  EXPECT_TRUE(Remembered(1, m_global));

  // Still referenced after promotion: collecting generation 1 keeps both.
  GC_Step(1);
  EXPECT_TRUE(IsLive(survivor));
  EXPECT_TRUE(IsLive(late));
  // And once released, generation 1 frees them.
  Store(m_global, "late", Real(0));
  GC_Step(1);
  EXPECT_FALSE(IsLive(late));
  EXPECT_TRUE(IsLive(survivor));
}

TEST_F(GCTest, CollectRequestRunsACompleteCollectionOfGenerationsZeroToThree) {
  GC_SetClock(FakeClock);
  g_fakeStep = 1000;  // every clock read is past the deadline
  GC_SetNewObjectGeneration(3);
  TGObjectBase* oldGarbage = NewStruct();
  GC_SetNewObjectGeneration(4);
  TGObjectBase* oldestGarbage = NewStruct();
  GC_SetNewObjectGeneration(0);
  MakeChain(200);

  GC_RequestCollect();
  GC_Step(-1);
  EXPECT_EQ(g_GCState, 0);
  EXPECT_FALSE(IsLive(oldGarbage));
  EXPECT_TRUE(IsLive(oldestGarbage));  // generation 4 only on GC_CollectAll
  GCStats stats;
  GC_GetStats(&stats);
  EXPECT_EQ(stats.generationCollected, 3);

  GC_CollectAll();
  EXPECT_FALSE(IsLive(oldestGarbage));
}

TEST_F(GCTest, HeadlessModeSkipsCompleteCollections) {
  TGObjectBase* garbage = NewStruct();
  g_CommandLine.headless = true;
  GC_CollectAll();
  g_CommandLine.headless = false;
  EXPECT_TRUE(IsLive(garbage));
  GC_CollectAll();
  EXPECT_FALSE(IsLive(garbage));
}

TEST_F(GCTest, RootContainerAndEngineRoots) {
  TGObjectBase* rooted = NewStruct();
  GC_AddToRoot(rooted);
  GC_CollectAll();
  EXPECT_TRUE(IsLive(rooted));
  GC_RemoveFromRoot(rooted);
  GC_CollectAll();
  EXPECT_FALSE(IsLive(rooted));

  // A script that overwrites the global object's property holding the root
  // container (variable_global_set reaches it by name) leaves the container
  // and what it roots alive: the runtime keeps using the container.
  TGObjectBase* held = NewStruct();
  GC_AddToRoot(held);
  GCObjectContainer* container = g_GCRootContainer;
  Store(m_global, "@@ObjectContainer@@", Real(0));
  GC_CollectAll();
  EXPECT_TRUE(IsLive(container));
  EXPECT_TRUE(IsLive(held));
  EXPECT_EQ(GC_GetRootContainer(), container);
  GC_RemoveFromRoot(held);

  static TGObjectBase* s_engineHeld = nullptr;
  s_engineHeld = NewStruct();
  GC_AddEngineRootsProvider([](TGObjectBase** out, int32_t) -> int32_t {
    out[0] = s_engineHeld;
    out[1] = nullptr;
    return 2;
  });
  GC_CollectAll();
  EXPECT_TRUE(IsLive(s_engineHeld));
  GC_ClearEngineRootsProviders();
  GC_CollectAll();
  EXPECT_FALSE(IsLive(s_engineHeld));
}

TEST_F(GCTest, AnObjectInTheWrongSlotIsReportedAndFreed) {
  TGObjectBase* garbage = NewStruct();
  const int32_t slot = garbage->m_slot;
  garbage->m_slot = slot + 100000;
  GC_CollectAll();
  EXPECT_TRUE(m_debug.Contains("Entry in wrong slot - entry = " + std::to_string(slot + 100000) +
                               ", actual = " + std::to_string(slot)));
  EXPECT_FALSE(IsLive(garbage));
}

TEST_F(GCTest, SlotsInsideTheCollectedRangeAreNotHandedOutDuringACycle) {
  GC_SetClock(FakeClock);
  g_fakeStep = 5;
  std::vector<TGObjectBase*> chain = MakeChain(3000);
  Store(m_global, "chain", Object(chain[0]));
  TGObjectBase* doomed = NewStruct();
  const int32_t freedSlot = doomed->m_slot;
  GC_Step(-1);
  ASSERT_EQ(g_GCState, 1);
  doomed->Release();  // its slot lies in the range being collected
  EXPECT_EQ(g_GCObjectTable.m_pObjects[freedSlot], nullptr);
  for (int i = 0; i < 50; ++i) EXPECT_NE(NewStruct()->m_slot, freedSlot);
  StepsToFinish(-1);
}

// With no free slot on record (the stack of free slots spent on slots of the
// range being collected), a new object's slot is found by scanning the table
// from where the last one was freed: a scan that starts inside the range
// steps over all of it.
TEST_F(GCTest, AScanForASlotStepsOverTheCollectedRange) {
  GC_SetClock(FakeClock);
  g_fakeStep = 5;
  // Room in the table, so that no object below grows it (a grown table puts
  // its new slots on record).
  std::vector<TGObjectBase*> room;
  for (int i = 0; i < 12000; ++i) room.push_back(NewStruct());
  for (TGObjectBase* object : room) object->Release();
  std::vector<TGObjectBase*> chain = MakeChain(3000);
  Store(m_global, "chain", Object(chain[0]));
  std::vector<TGObjectBase*> doomed;
  for (int i = 0; i < 20; ++i) doomed.push_back(NewStruct());
  int32_t lowest = INT32_MAX, highest = -1;
  for (const std::vector<TGObjectBase*>* set : {&chain, &doomed}) {
    for (const TGObjectBase* object : *set) {
      lowest = std::min(lowest, object->m_slot);
      highest = std::max(highest, object->m_slot);
    }
  }
  GC_Step(-1);
  ASSERT_EQ(g_GCState, 1);
  for (TGObjectBase* object : doomed) {
    g_GCObjectTable.m_freeSlotCount = 0;
    const int32_t freed = object->m_slot;
    object->Release();  // on record, but inside the range
    ASSERT_EQ(g_GCObjectTable.m_pObjects[freed], nullptr);
    TGObjectBase* made = NewStruct();
    EXPECT_TRUE(made->m_slot < lowest || made->m_slot > highest) << made->m_slot << " in " << lowest << ".." << highest;
    EXPECT_EQ(g_GCObjectTable.m_pObjects[made->m_slot], made);
  }
  StepsToFinish(-1);
}

TEST_F(GCTest, ResetAndShutdown) {
  Store(m_global, "kept", Object(NewStruct()));
  GC_Step(0);
  GC_Reset();
  EXPECT_EQ(GC_GetPlannedGeneration(), 0);
  GCStats stats;
  GC_GetStats(&stats);
  EXPECT_EQ(stats.gcFrame, 0);
  for (const GCGeneration& g : g_GCGenerations) {
    EXPECT_TRUE(!g.m_pRemembered || g.m_pRemembered->Count() == 0);
    EXPECT_EQ(g.m_lastFrame, -1);
    EXPECT_EQ(g.m_refRatio, 4096.0f);
  }
  // The objects left in the table stay within their generations' ranges.
  EXPECT_LE(g_GCGenerations[kGCOldestGeneration].m_lowestSlot, m_global->m_slot);
  EXPECT_GE(g_GCGenerations[kGCOldestGeneration].m_highestSlot, m_global->m_slot);

  // After shutdown nothing keeps the old world: a complete collection frees
  // the global object, the root container and everything they held.
  // The shared prototypes are forgotten too: the next game (another run in
  // the same process) must not reach the freed ones.
  GC_RememberRoot(m_global);
  ASSERT_NE(g_pStructPrototype, nullptr);  // made by the struct stored above
  GC_Shutdown();
  EXPECT_EQ(g_GlobalObject, nullptr);
  EXPECT_EQ(g_GCRootContainer, nullptr);
  EXPECT_EQ(g_pObjectPrototype, nullptr);
  EXPECT_EQ(g_pStructPrototype, nullptr);
  GC_CollectAll();
  EXPECT_EQ(g_GCObjectTable.m_liveCount, 0);
}

// An engine resource that leaves the root container when it is freed, as
// curves and skins do. The owner deletes it (here the test).
class LeavesTheRoot : public TGObjectBase {
 public:
  LeavesTheRoot() : TGObjectBase(0, VALUE_UNSET) { RegisterWithCollector(0); }
  void FreeNow() override {
    GC_RemoveFromRoot(this);
    TGObjectBase::FreeNow();
  }
};

TEST_F(GCTest, FreeingEveryObjectLetsObjectsLeaveTheRootAfterTheRootIsGone) {
  // Made after the root container, so freed after it in table order.
  auto resource = std::make_unique<LeavesTheRoot>();
  GC_AddToRoot(resource.get());
  ASSERT_GT(resource->m_slot, g_GCRootContainer->m_slot);
  GC_FreeAll();
  EXPECT_EQ(g_GlobalObject, nullptr);
  EXPECT_EQ(g_GCRootContainer, nullptr);
  EXPECT_EQ(resource->m_slot, -1);
}

TEST_F(GCTest, TheGlobalObjectAndItsContainerAreRootsHoweverTheyWereEntered) {
  // A world made without GC_RememberRoot and without naming the root
  // container: the global object is still a root of every cycle, and the
  // container it holds as "@@ObjectContainer@@" becomes the root container.
  GC_FreeAll();
  GC_SetNewObjectGeneration(kGCOldestGeneration);
  TGObjectBase* global = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  g_GlobalObject = global;
  auto* container = new GCObjectContainer();
  global->SetPropObject("@@ObjectContainer@@", container, 0);
  GC_SetNewObjectGeneration(0);
  ASSERT_EQ(g_GCRootContainer, nullptr);

  TGObjectBase* rooted = NewStruct();
  GC_AddToRoot(rooted);
  EXPECT_EQ(g_GCRootContainer, container);
  TGObjectBase* held = NewStruct();
  Store(global, "held", Object(held));
  TGObjectBase* garbage = NewStruct();

  for (int32_t generation : {0, 1, 2, 4}) {
    GC_Step(generation);
    EXPECT_TRUE(IsLive(rooted)) << generation;
    EXPECT_TRUE(IsLive(held)) << generation;
    EXPECT_TRUE(IsLive(global)) << generation;
  }
  EXPECT_FALSE(IsLive(garbage));
}

// The mark works through a list, never by recursion, so a value nested any
// depth is marked whole: a chain of arrays or of structs held by the global
// object survives a complete collection, and once let go is freed whole.
// (100,000 deep; 20,000 under the sanitizers, as deep for their stack.)
TEST_F(GCTest, DeepChainsAreMarkedAndFreedWhole) {
  for (int32_t depth : {10, testpatience::ShortRuns() ? 20000 : 100000}) {
    for (bool structs : {false, true}) {
      SCOPED_TRACE(std::to_string(depth) + (structs ? " structs" : " arrays"));
      Struct_GetPrototype();  // made with the first struct, and kept
      GC_CollectAll();
      const int32_t before = g_GCObjectTable.m_liveCount;
      RValue chain = Real(1);
      for (int32_t i = 0; i < depth; ++i) {
        RValue outer = Real(0);
        if (structs) {
          RValue_Free(&outer);
          outer = Object(NewStruct());
          Store(outer.pObj, "next", chain);
        } else {
          Array_SetElement(&outer, &chain, nullptr, 0);
        }
        RValue_Free(&chain);
        chain = outer;
      }
      Store(m_global, "deep", chain);
      RValue_Free(&chain);
      GC_CollectAll();
      EXPECT_EQ(g_GCObjectTable.m_liveCount, before + depth);
      Store(m_global, "deep", Real(0));
      GC_CollectAll();
      EXPECT_EQ(g_GCObjectTable.m_liveCount, before);
    }
  }
}

// A cycle whose mark stack cannot take an object it reaches frees nothing
// (what it did not mark may be live); a cycle with room frees the garbage.
TEST_F(GCTest, AMarkThatCouldNotGreyEverythingFreesNothing) {
  const std::vector<TGObjectBase*> kept = MakeChain(200);
  Store(m_global, "kept", Object(kept.front()));
  const std::vector<TGObjectBase*> garbage = MakeChain(20);
  GC_LimitMarkStack(16);
  GC_CollectAll();
  GC_LimitMarkStack(0);
  for (TGObjectBase* o : kept) ASSERT_TRUE(IsLive(o));
  for (TGObjectBase* o : garbage) EXPECT_TRUE(IsLive(o));
  GC_CollectAll();
  for (TGObjectBase* o : kept) EXPECT_TRUE(IsLive(o));
  for (TGObjectBase* o : garbage) EXPECT_FALSE(IsLive(o));
}

TEST_F(GCTest, ContainerStackNeverGoesBelowZero) {
  TGObjectBase* a = NewStruct();
  GC_PushContainer(a);
  EXPECT_EQ(GC_TopContainer(), a);
  GC_PopContainers(5);
  EXPECT_EQ(GC_ContainerDepth(), 0);
  EXPECT_EQ(GC_TopContainer(), nullptr);
}

// ---------------------------------------------------------------------------
// The collector thread.

class GCThreadTest : public GCTest {
 protected:
  void SetUp() override {
    GCTest::SetUp();
    GC_SetThreadSetting(true);
    GC_StartThread();
    ASSERT_TRUE(GC_IsThreadRunning());
    // The first cycle takes the thread into use when its marking ends.
    GC_CollectAll();
    ASSERT_TRUE(GC_IsThreadInUse());
  }
};

TEST_F(GCThreadTest, FreedStructsReturnThroughTheDecRefPass) {
  RValue text;
  text.flags = 0;
  RValue_InitString(&text, "only the struct holds me");
  TGObjectBase* holder = NewStruct();
  Store(holder, "name", text);
  RefString* record = text.pRefString;
  EXPECT_EQ(record->RefCount(), 2);

  GC_Step(0);
  EXPECT_FALSE(IsLive(holder));
  EXPECT_EQ(g_ObjectFreeLists[OBJECT_KIND_STRUCT], nullptr);
  // Until the dec-ref pass, new structs are constructed, not recycled.
  TGObjectBase* fresh = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  EXPECT_NE(fresh, holder);

  GC_WaitForThread();
  EXPECT_EQ(record->RefCount(), 2);  // the thread left the string to the main thread
  GC_FlushDecRefs();
  EXPECT_EQ(record->RefCount(), 1);
  EXPECT_EQ(g_ObjectFreeLists[OBJECT_KIND_STRUCT], holder);
  RValue_Free(&text);
}

TEST_F(GCThreadTest, ArraysAreDeletedAtTheStartOfTheNextBatch) {
  RValue text;
  text.flags = 0;
  RValue_InitString(&text, "element");
  RValue array = Real(0);
  Array_SetElement(&array, &text, nullptr, 0);
  RValue_Free(&array);
  EXPECT_EQ(text.pRefString->RefCount(), 2);

  GC_Step(0);
  GC_WaitForThread();
  EXPECT_EQ(g_GCDeferredList.m_arrayCount, 1);
  GC_FlushDecRefs();
  EXPECT_EQ(text.pRefString->RefCount(), 1);

  NewStruct();  // garbage so that the next sweep hands a batch over
  GC_Step(0);
  GC_WaitForThread();
  EXPECT_EQ(g_GCDeferredList.m_arrayCount, 0);
  RValue_Free(&text);
}

TEST_F(GCThreadTest, SwitchingTheThreadOffFreesOnTheMainThread) {
  GC_SetThreadSetting(false);
  TGObjectBase* garbage = NewStruct();
  GC_Step(0);  // the setting is taken when this cycle's marking ends
  EXPECT_FALSE(GC_IsThreadInUse());
  EXPECT_FALSE(GC_IsBatchPending());
  EXPECT_FALSE(IsLive(garbage));
  EXPECT_EQ(g_ObjectFreeLists[OBJECT_KIND_STRUCT], garbage);  // recycled at once
}

TEST_F(GCThreadTest, ThreadStopsCleanly) {
  for (int i = 0; i < 100; ++i) NewStruct();
  GC_Step(0);
  GC_StopThread();
  EXPECT_FALSE(GC_IsThreadRunning());
  EXPECT_FALSE(GC_IsBatchPending());
  EXPECT_EQ(g_GCDeferredList.m_arrayCount, 0);
  GC_StopThread();  // a second stop does nothing
}

}  // namespace

namespace {

// The collector's start state: an object table of 128 free slots whose first
// object takes slot 0, and numbered, empty generations. A table in use is
// left alone by the start and by the release.
TEST(GCStartState, TableOf128SlotsHandsOutSlotZeroFirst) {
  GC_FreeAll();
  GC_StaticInit();
  EXPECT_EQ(g_GCObjectTable.m_capacity, 128);
  EXPECT_EQ(g_GCObjectTable.m_liveCount, 0);
  EXPECT_EQ(g_GCObjectTable.m_freeSlotCount, 128);
  for (int32_t g = 0; g < kGCGenerationCount; ++g) {
    EXPECT_EQ(g_GCGenerations[g].m_number, g);
    EXPECT_EQ(g_GCGenerations[g].m_highestSlot, -1);
  }
  TGObjectBase* first = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  EXPECT_EQ(first->m_slot, 0);
  GC_StaticInit();  // in use: nothing changes
  EXPECT_EQ(g_GCObjectTable.m_liveCount, 1);
  GC_StaticRelease();
  EXPECT_EQ(g_GCObjectTable.m_pObjects[0], first);
  GC_FreeAll();
  GC_StaticInit();
  GC_StaticRelease();
  EXPECT_EQ(g_GCObjectTable.m_pObjects, nullptr);
  EXPECT_EQ(g_GCObjectTable.m_capacity, 0);
}

// While the game data loads, new objects go to the oldest generation.
TEST(GCStartState, LoadingPutsNewObjectsInGenerationFour) {
  GC_FreeAll();
  const bool active = g_GCActive;
  g_GCActive = true;
  struct Case {
    bool loading;
    int32_t generation;
  } const cases[] = {{true, 4}, {false, 0}, {true, 4}, {false, 0}};
  for (const Case& c : cases) {
    GC_SetLoadGeneration(c.loading);
    EXPECT_EQ(GC_GetNewObjectGeneration(), c.generation);
    TGObjectBase* object = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
    EXPECT_EQ(object->m_generation, c.generation);
    EXPECT_LE(g_GCGenerations[c.generation].m_lowestSlot, object->m_slot);
  }
  GC_FreeAll();
  g_GCActive = active;
}

}  // namespace
