// The garbage collector: object table, write barrier, marking, dispose pass,
// sweep, compaction and promotion, the per-frame step and the root container.
#include "Code/Code_GC.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <typeinfo>

#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Code/Code_RuntimeServices.h"
#include "MemoryManager/MemoryManager.h"
#include "Timing/Timing.h"

// Holds no storage until GC_StaticInit or the first GCObjectTable_Add grows it. GC_StaticRelease
// and GC_FreeAll bring it back to this state.
GCObjectTable g_GCObjectTable = {nullptr, 0, 0, 0, nullptr, 0};
GCGeneration g_GCGenerations[kGCGenerationCount];
// Number of the current cycle. An object counts as marked when its stamp equals it, so raising the
// number unmarks every object at once without visiting any.
int32_t g_GCCycle = 1;
bool g_GCActive = true;
GrowableArray<TGObjectBase*> g_GCContainerStack;
// 0 between cycles, 1 while marking, which can span many steps, and 2 when dispose methods ran and
// the cycle ended without a sweep.
int32_t g_GCState = 0;
bool g_GCMarkForced = false;
// Highest generation that unforced greying accepts. It is the cycle's generation during marking
// and 5 otherwise.
int32_t g_GCCollectLimit = 5;
int32_t g_GCMarkedCount = 0;
int32_t g_GCDisposeVarId = -1;

namespace {

// Paired with a highest slot of -1 for an empty range: any real slot is smaller than this one and
// larger than that one, so the first ExtendRange sets both ends.
constexpr int32_t kEmptyLowest = 0x7fffffff;
// Start value of a generation's reference ratio. It is so large that the first heavy cycle nearly
// always counts as unproductive: even a ratio of 3.9 divided by 4096 is far below the 0.5 limit in
// PlanNextGeneration.
constexpr float kInitialRefRatio = 4096.0f;
constexpr int32_t kCheapCycleObjects = 200;
constexpr int64_t kCheapCycleMicroseconds = 500;
constexpr double kSurvivorGrowthLimit = 2.0;
constexpr double kTraversalGrowthLimit = 2.0;
constexpr double kSparseTableLimit = 2.0;
constexpr int kEngineRootsMax = 8;
constexpr int32_t kMarkPrefetchDistance = 8;
constexpr int32_t kSlotPrefetchDistance = 8;

// One piece of marking work. ptr is an RValue when isValue is set and an object otherwise. A null
// ptr is an entry whose object was freed while it waited, and it is skipped.
struct MarkEntry {
  void* ptr;
  uint8_t isValue;
  uint8_t forced;
};

// The objects greyed and not yet marked, worked in order (never by
// recursion, so a value nested any depth is marked in linear time).
GrowableArray<MarkEntry> s_markStack;
// Entries before the cursor are done. They stay in the array until the next cycle starts, so the
// indexes of waiting entries do not shift.
int32_t s_markCursor = 0;
// Set when the cycle's mark could not record everything it reached (the mark
// stack or the bitmap could not grow): the cycle then frees nothing, since an
// object it missed may be live.
bool s_markIncomplete = false;
int32_t s_markStackLimit = 0;  // GC_LimitMarkStack
// One bit per table slot, set for objects found live: slot 37 is bit 5 of word 1.
uint32_t* s_bitmap = nullptr;
int32_t s_bitmapWords = 0;

// The slot range being collected, [start, end); empty when start == end.
int32_t s_rangeStart = 0;
int32_t s_rangeEnd = 0;
// The running cycle's generation is kept apart from the planned one, since a request can change
// the plan while a cycle is still marking.
int32_t s_cycleGeneration = 0;
int32_t s_plannedGeneration = 0;
// Counts cycles that have ended, not calls of GC_Step: a step that leaves marking unfinished does
// not advance it.
int32_t s_gcFrame = 0;
int32_t s_lastCollected = 0;
bool s_statsValid = false;
double s_quotaAverage = 0.0;
int32_t s_prevLiveCount = -1;

bool s_enabled = true;
int64_t s_budget = 100;
bool s_threadSetting = true;
// Settled once per cycle, just before the dispose pass. The setting may change at any time, but
// sweep and hand-over must agree on who releases the objects.
bool s_threadInUse = false;
bool s_collectRequest = false;
int32_t s_newObjectGeneration = 0;

std::atomic<GCClockFunction> s_clock{nullptr};  // read by the collector thread too
// The engine areas that hold roots (layers, cameras, the debugger).
constexpr int kRootsProvidersMax = 4;
GCEngineRootsProvider s_rootsProviders[kRootsProvidersMax] = {};
// The engine areas that hold script values (the deferred callbacks).
constexpr int kValueRootsWalkersMax = 4;
GCValueRootsWalker s_valueRootsWalkers[kValueRootsWalkersMax] = {};
// The step's root list while the walkers run.
GCGeneration* s_valueRootsRecord = nullptr;

// Walkers take a plain function without a context argument, so the target list comes through
// s_valueRootsRecord. An array is kept alive through its owner object; kinds that refer to no
// collected object add nothing.
void PushValueRoot(const RValue* value) {
  if (!value || !s_valueRootsRecord) return;
  TGObjectBase* object = nullptr;
  switch (RValue_GetKind(value)) {
    case VALUE_ARRAY:
      object = value->pRefArray ? value->pRefArray->m_pOwnerObject : nullptr;
      break;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
      object = value->pObj;
      break;
    default:
      break;
  }
  if (object) GCGeneration_PushRoot(s_valueRootsRecord, object, true);
}

// After marking has finished (dispose pass and sweep) the barrier no longer
// greys: nothing greyed then would be marked before the sweep.
bool s_sweeping = false;
// Main-thread sweeps delete array records only once the sweep is over.
bool s_deferArrays = false;
GrowableArray<GCArrayThing*> s_sweptArrays;
// Plain objects (prototypes) released during a sweep: deleted at its end,
// since a struct released later in the same sweep still looks its dispose
// method up through them.
GrowableArray<TGObjectBase*> s_sweptObjects;

// Leaves the remembered set and the root list alone; callers clear or free those themselves.
// keepTraversal lets GC_Reset preserve the last measured time.
void ResetGeneration(GCGeneration& g, int32_t number, bool keepTraversal) {
  g.m_number = number;
  g.m_lowestSlot = kEmptyLowest;
  g.m_highestSlot = -1;
  g.m_lastFrame = -1;
  g.m_refMarked = 0;
  g.m_refCollected = 0;
  g.m_touched = 0;
  g.m_collected = 0;
  g.m_refRatio = kInitialRefRatio;
  if (!keepTraversal) g.m_traversalTime = 0;
}

// The generation records' start state. Run from a static constructor as
// well as from GC_StaticInit: code that runs before the engine's ordered
// start (and the tests, which never run it) still finds numbered, empty
// generations.
void InitGenerations() {
  for (int i = 0; i < kGCGenerationCount; ++i) {
    // The pointer is overwritten, not freed, so a set that already exists must be deleted before
    // this runs, as GC_StaticInit does.
    g_GCGenerations[i].m_pRemembered = nullptr;
    ResetGeneration(g_GCGenerations[i], i, false);
  }
}

struct GenerationsInit {
  GenerationsInit() { InitGenerations(); }
} s_generationsInit;

PtrHashMap* RememberedSet(GCGeneration* record) {
  if (!record->m_pRemembered) record->m_pRemembered = new PtrHashMap(16);
  return record->m_pRemembered;
}

// Half-open test: nothing is in range while start equals end, and an object whose slot is -1 is
// outside as well.
bool InRange(const TGObjectBase* object) { return object->m_slot >= s_rangeStart && object->m_slot < s_rangeEnd; }
bool Stamped(const TGObjectBase* object) { return object->m_markStamp == g_GCCycle; }

// The smallest power of two not below max(minimum, int(count * 1.6666666)).
int32_t ShrunkCapacity(int32_t count, int32_t minimum) {
  // For example, 20 entries want 33 places and get 64, while 10 entries want 16 and get exactly
  // 16.
  const int32_t wanted = std::max(minimum, static_cast<int32_t>(count * 1.6666666));
  int32_t capacity = 1;
  while (capacity < wanted) capacity *= 2;
  return capacity;
}

// Brackets a stretch in which objects are released in bulk. While it lasts, deletes of plain
// objects, and of arrays if asked for, are collected in lists; the destructor carries them out.
class SweepScope {
 public:
  explicit SweepScope(bool deferArrays) {
    s_sweeping = true;
    s_deferArrays = deferArrays;
  }
  ~SweepScope() {
    // The flags drop before the lists are walked. A delete that sets off further deletes then
    // performs them at once and does not append to the list being walked.
    s_sweeping = false;
    s_deferArrays = false;
    for (GCArrayThing* array : s_sweptArrays) delete array;
    s_sweptArrays.Clear();
    for (TGObjectBase* object : s_sweptObjects) delete object;
    s_sweptObjects.Clear();
  }
  SweepScope(const SweepScope&) = delete;
  SweepScope& operator=(const SweepScope&) = delete;
};

// ---------------------------------------------------------------------------
// Object table.

bool GrowTable(int32_t capacity) {
  GCObjectTable& t = g_GCObjectTable;
  const int32_t old = t.m_capacity;
  void* objects = MemoryManager_Realloc(t.m_pObjects, sizeof(TGObjectBase*) * static_cast<size_t>(capacity),
                                        __FILE__, __LINE__);
  if (!objects) return false;
  // Stored at once, because the old block is gone after a successful realloc. The capacity is
  // raised only after both arrays have grown, so a failure of the second leaves a table that still
  // works at its old size.
  t.m_pObjects = static_cast<TGObjectBase**>(objects);
  std::memset(static_cast<void*>(t.m_pObjects + old), 0, sizeof(TGObjectBase*) * static_cast<size_t>(capacity - old));
  void* stack = MemoryManager_Realloc(t.m_pFreeSlots, sizeof(int32_t) * static_cast<size_t>(capacity), __FILE__,
                                      __LINE__);
  if (!stack) return false;
  t.m_pFreeSlots = static_cast<int32_t*>(stack);
  t.m_capacity = capacity;
  // The lowest new slot ends on top of the stack.
  for (int32_t slot = capacity - 1; slot >= old; --slot) t.m_pFreeSlots[t.m_freeSlotCount++] = slot;
  return true;
}

// An empty slot outside the range being collected, searched from the cursor
// upwards and wrapping; -1 when there is none.
int32_t ScanForSlot() {
  GCObjectTable& t = g_GCObjectTable;
  if (t.m_capacity <= 0) return -1;
  int32_t i = std::clamp(t.m_scanCursor, 0, t.m_capacity - 1);
  for (int32_t n = 0; n < t.m_capacity; ++n) {
    if (i >= s_rangeStart && i < s_rangeEnd) {
      // Jumps over the protected range while still counting its slots as looked at. With range
      // [10, 40) and i = 10, n gains 29 here and 1 from the loop, and the search goes on at slot
      // 40.
      n += s_rangeEnd - i - 1;
      i = s_rangeEnd >= t.m_capacity ? 0 : s_rangeEnd;
      continue;
    }
    if (!t.m_pObjects[i]) return i;
    i = i + 1 >= t.m_capacity ? 0 : i + 1;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Marking.

void ResizeBitmap(bool clearAll) {
  // Rounds up to whole words: 100 slots need 4. The table can grow between the steps of one cycle,
  // so the bits already set are kept and the added words start at zero. The whole map is cleared
  // at the start of a cycle.
  const int32_t words = (g_GCObjectTable.m_capacity + 31) / 32;
  if (words > s_bitmapWords) {
    void* grown = MemoryManager_Realloc(s_bitmap, sizeof(uint32_t) * static_cast<size_t>(words), __FILE__, __LINE__);
    if (grown) {
      s_bitmap = static_cast<uint32_t*>(grown);
      std::memset(s_bitmap + s_bitmapWords, 0, sizeof(uint32_t) * static_cast<size_t>(words - s_bitmapWords));
      s_bitmapWords = words;
    } else {
      s_markIncomplete = true;  // slots past the bitmap would read as unmarked
    }
  }
  if (clearAll && s_bitmap) std::memset(s_bitmap, 0, sizeof(uint32_t) * static_cast<size_t>(s_bitmapWords));
}

void PushForcedRoot(TGObjectBase* object) {
  // Forced, because a root may belong to an older generation than the one being collected. The
  // generation limit in GC_MarkObject would otherwise turn it away, and its children would be
  // lost.
  if (object && !(object->m_flags & OBJFLAG_QUEUED) && !Stamped(object)) GC_MarkObject(object, true, nullptr, false);
}

// Returns true when the stack ran out, false when the deadline passed.
bool MarkFromStack(bool finishing, int64_t deadline, int32_t quota) {
  const int32_t bitCount = s_bitmapWords * 32;
  int32_t processed = 0;
  while (s_markCursor < s_markStack.Count()) {
    // The stack is worked as a queue, so an entry's object has usually left
    // the cache since it was greyed: fetch one a few entries ahead.
    if (s_markCursor + kMarkPrefetchDistance < s_markStack.Count()) {
      const MarkEntry& ahead = s_markStack[s_markCursor + kMarkPrefetchDistance];
      if (ahead.ptr && !ahead.isValue) GC_PrefetchObject(static_cast<TGObjectBase*>(ahead.ptr));
    }
    // Copied, not referenced: marking appends entries, which can move the array.
    const MarkEntry entry = s_markStack[s_markCursor++];
    if (entry.ptr) {
      if (entry.isValue) {
        GC_MarkValue(static_cast<RValue*>(entry.ptr), nullptr);
      } else {
        auto* object = static_cast<TGObjectBase*>(entry.ptr);
        // Tells Mark whether this object was greyed as a forced root. Cleared straight after, so
        // the setting does not carry over to the next entry.
        g_GCMarkForced = entry.forced != 0;
        object->Mark(s_bitmap, bitCount);
        g_GCMarkForced = false;
        object->m_flags &= ~OBJFLAG_QUEUED;
      }
    }
    ++processed;
    // The clock is read at every 32nd entry once the quota is met. With a quota of 40 the first
    // look comes after 64 entries, with 0 after 32. The quota guarantees some progress in each
    // step even when the time budget is already spent.
    if (!finishing && processed >= quota && (processed & 31) == 0 && GC_Now() > deadline) return false;
  }
  return true;
}

bool RunDisposeMethods() {
  // The name is looked up but not added. As long as no variable has it, no object can have a
  // dispose method and the pass is skipped; the lookup is tried again next cycle.
  if (g_GCDisposeVarId < 0) g_GCDisposeVarId = Variable_FindInstanceName("@@Dispose@@");
  if (g_GCDisposeVarId < 0) return false;
  bool ran = false;
  for (int32_t slot = s_rangeStart; slot < s_rangeEnd; ++slot) {
    // A set bit means the object is live. What remains is about to be freed, apart from objects
    // older than the cycle's generation and those disposed before.
    if (slot < s_bitmapWords * 32 && (s_bitmap[slot >> 5] >> (slot & 31)) & 1) continue;
    // Read from the table on each turn, since a dispose method can create objects and make the
    // table move. New objects do not appear in this range, because GCObjectTable_Add avoids it.
    TGObjectBase* object = g_GCObjectTable.m_pObjects[slot];
    if (!object || object->m_generation > s_cycleGeneration || (object->m_flags & OBJFLAG_DISPOSED)) continue;
    RValue* method = object->GetDisposeMethod();
    if (!method) continue;
    RValue callee = *method;  // the method may overwrite its own property
    // Set before the call, so each object's method runs once, even if the object survives this
    // cycle and is found dead again later.
    object->m_flags |= OBJFLAG_DISPOSED;
    RValue result;
    result.flags = 0;
    RValue_InitUndefined(&result);
    Method_CallValueSelf(object, &result, &callee, 0, nullptr);
    RValue_FreeChecked(&result);
    ran = true;
  }
  return ran;
}

void ForgetInGenerations(TGObjectBase* object, int32_t highest) {
  for (int32_t g = 0; g <= highest && g < kGCGenerationCount; ++g) GCGeneration_Forget(&g_GCGenerations[g], object);
  object->m_flags &= ~OBJFLAG_REMEMBERED;
}

// Frees the unmarked objects of generations 0 to G in the range. liveAtStart is the number of
// objects in the whole table, so once that many have been seen the remaining slots cannot hold
// another and the walk stops early.
void Sweep(int32_t G, int32_t liveAtStart) {
  GCGeneration& record = g_GCGenerations[G];
  record.m_collected = 0;
  if (s_rangeEnd <= s_rangeStart) return;
  SweepScope scope(!s_threadInUse);
  int32_t seen = 0;
  for (int32_t word = s_rangeStart >> 5; word * 32 < s_rangeEnd && seen < liveAtStart; ++word) {
    const uint32_t bits = word < s_bitmapWords ? s_bitmap[word] : 0;
    // The range rarely starts or ends on a word. For [40, 100) the first word covers slots 40 to
    // 63 and the last one 96 to 99.
    const int32_t first = std::max(word * 32, s_rangeStart);
    const int32_t last = std::min(word * 32 + 32, s_rangeEnd);
    // Thirty-two marks in a row are all live, so the word is passed without touching the objects.
    if (bits == 0xffffffffu && last - first == 32) {
      seen += 32;
      continue;
    }
    // The unmarked objects of the word are read below: fetch them first.
    for (int32_t slot = first; slot < last; ++slot) {
      if (!((bits >> (slot & 31)) & 1) && g_GCObjectTable.m_pObjects[slot]) {
        __builtin_prefetch(&g_GCObjectTable.m_pObjects[slot]->m_flags);
      }
    }
    for (int32_t slot = first; slot < last && seen < liveAtStart; ++slot) {
      if ((bits >> (slot & 31)) & 1) {
        ++seen;
        continue;
      }
      TGObjectBase* object = g_GCObjectTable.m_pObjects[slot];
      if (!object) continue;
      ++seen;
      // Older objects can lie between the younger ones in the table. They lack a mark because this
      // cycle did not look for them, not because they are dead.
      if (object->m_generation > G) continue;
      if (object->m_slot != slot) {
        g_pDebugConsole->Output("Entry in wrong slot - entry = %d, actual = %d\n", object->m_slot, slot);
      }
      // The remembered sets and the mark queue hold plain pointers. Both have to drop the object
      // before it is freed, or a later cycle would follow a dangling pointer.
      if (object->m_flags & OBJFLAG_REMEMBERED) ForgetInGenerations(object, G);
      if (object->m_flags & OBJFLAG_QUEUED) GC_UnqueueObject(object);
      // The slot is given back here (not through the object's own number,
      // which may be wrong).
      GCObjectTable_FreeSlot(slot);
      // With -1 the object's own release cannot give the slot back a second time, when it may
      // already belong to another object.
      object->m_slot = -1;
      if (s_threadInUse) {
        // Weak references are cleared here and not left to the thread: scripts keep running once
        // the object is queued and must not reach it through one.
        object->ClearWeakRefs();
        GC_QueueForThread(object);
      } else {
        object->Release();
      }
      ++record.m_collected;
    }
  }
}

// Packs the objects of the range towards its lowest slot and ages the survivors. Slots 5, 8 and 9
// become 5, 6 and 7. The bitmap no longer matches the slots after this, so it has to follow the
// sweep; the next cycle clears the map.
void Compact(int32_t G) {
  int32_t lowest = kEmptyLowest;
  int32_t highest = -1;
  for (int32_t g = 0; g <= G; ++g) {
    lowest = std::min(lowest, g_GCGenerations[g].m_lowestSlot);
    highest = std::max(highest, g_GCGenerations[g].m_highestSlot);
    // The ranges of the collected generations are rebuilt from the new slots below. An older
    // generation with objects in between keeps its range, which can only widen here.
    g_GCGenerations[g].m_lowestSlot = kEmptyLowest;
    g_GCGenerations[g].m_highestSlot = -1;
  }
  GCObjectTable& t = g_GCObjectTable;
  highest = std::min(highest, t.m_capacity - 1);
  if (highest < lowest) return;
  int32_t fill = lowest;
  for (int32_t slot = lowest; slot <= highest; ++slot) {
    // Every object of the range is written: fetch the ones a few slots on.
    if (slot + kSlotPrefetchDistance <= highest && t.m_pObjects[slot + kSlotPrefetchDistance]) {
      __builtin_prefetch(&t.m_pObjects[slot + kSlotPrefetchDistance]->m_flags, 1);
    }
    TGObjectBase* object = t.m_pObjects[slot];
    if (!object) continue;
    if (slot != fill) {
      t.m_pObjects[fill] = object;
      t.m_pObjects[slot] = nullptr;
      object->m_slot = fill;
    }
    // A cycle of generation 3 lifts 0 to 1 and 1 to 2 and leaves 2 where it is. A cycle of 0 or 1
    // promotes nothing, even when it compacts.
    if (object->m_generation < G - 1) ++object->m_generation;
    GCGeneration_ExtendRange(&g_GCGenerations[object->m_generation], fill);
    ++fill;
  }
  // The listed free slots may be occupied after the move. The list is dropped, and new objects are
  // placed by the scan from the first slot behind the packed ones.
  t.m_freeSlotCount = 0;
  t.m_scanCursor = fill < t.m_capacity ? fill : 0;
}

// Remembered sets follow the promotion: the members of set n move to set
// n + 1, except the containers that are no longer older than n + 1.
void PromoteRememberedSets(int32_t G) {
  // Works from the oldest set down, so a member moved from n to n + 1 is not picked up again and
  // moved further.
  for (int32_t n = G - 2; n >= 0; --n) {
    GCGeneration& from = g_GCGenerations[n];
    if (!from.m_pRemembered) continue;
    GCGeneration* to = &g_GCGenerations[n + 1];
    from.m_pRemembered->ForEach([to, n](PtrHashMap::Entry& entry) {
      auto* object = static_cast<TGObjectBase*>(entry.value);
      // A container in generation 2 that was remembered for generation 1 now shares generation 2
      // with its promoted target, so it is dropped. One in generation 3 goes on to set 2.
      if (object->m_generation > n + 1) GCGeneration_Remember(to, object);
    });
    from.m_pRemembered->Clear();
  }
}

void UpdateStatistics(int32_t G, int32_t frame, int64_t stepStart) {
  GCGeneration& g = g_GCGenerations[G];
  // The reference figures describe an earlier state of the generation, against which
  // PlanNextGeneration measures growth. The first cycle sets them. Later ones renew them if an
  // older generation has been collected since this one's last turn, because that changed what
  // there is to mark.
  if (g.m_lastFrame < 0) {
    g.m_refCollected = g.m_collected;
    g.m_refMarked = g_GCMarkedCount;
  } else if (frame > g.m_lastFrame + 1) {
    for (int32_t k = G + 1; k < kGCGenerationCount; ++k) {
      if (g_GCGenerations[k].m_lastFrame > g.m_lastFrame) {
        g.m_refMarked = g_GCMarkedCount;
        // Share of marked objects that were freed: 150 collected of 600 marked gives 0.25.
        g.m_refRatio = g_GCMarkedCount > 0 ? static_cast<float>(g.m_collected) / static_cast<float>(g_GCMarkedCount)
                                           : kInitialRefRatio;
      }
    }
  }
  g.m_lastFrame = frame;
  g.m_touched = g_GCMarkedCount;
  // Added up, since unfinished steps have already booked their share; the start of a cycle sets it
  // to zero.
  g.m_traversalTime += GC_Now() - stepStart;
}

// One collection step of generation G. With `finishing` there is no time
// budget: the cycle runs to its end (or to the dispose pass).
void GC_MarkSweep(int32_t requested, int32_t frame, bool finishing) {
  // A cycle in progress keeps the generation it started with.
  const int32_t G = g_GCState == 0 ? requested : s_cycleGeneration;
  // The cycle runs in a fixed order: set the range, grey the roots, mark until the queue is empty,
  // run dispose methods, sweep, compact, promote. Marking may return early and resume in a later
  // step. From the dispose pass on, everything happens within one step, because marks would go
  // stale if scripts ran in between.
  const int64_t stepStart = GC_Now();
  const int32_t liveAtStart = g_GCObjectTable.m_liveCount;
  // Cleared before the bitmap is resized, since a failed resize sets it again.
  if (g_GCState == 0) s_markIncomplete = false;
  ResizeBitmap(g_GCState == 0);
  const int64_t deadline = stepStart + s_budget;

  if (g_GCState == 0) {
    if (G < 0 || G > kGCOldestGeneration) return;
    ++g_GCCycle;
    s_cycleGeneration = G;
    g_GCGenerations[G].m_traversalTime = 0;
    int32_t start = kEmptyLowest;
    int32_t end = 0;
    for (int32_t g = 0; g <= G; ++g) {
      // The range spans generations 0 to G: with slots 50 to 90 in generation 0 and 10 to 40 in
      // generation 1, a cycle of 1 covers [10, 91).
      start = std::min(start, g_GCGenerations[g].m_lowestSlot);
      end = std::max(end, g_GCGenerations[g].m_highestSlot + 1);
    }
    if (end <= start) start = end = 0;
    s_rangeStart = start;
    s_rangeEnd = end;
    // Entries are left over when GC_Step abandoned a cycle halfway. Their queued flag has to go,
    // or GC_MarkObject would think them waiting and refuse to grey them in this cycle.
    for (int32_t i = s_markCursor; i < s_markStack.Count(); ++i) {
      if (!s_markStack[i].isValue && s_markStack[i].ptr) {
        static_cast<TGObjectBase*>(s_markStack[i].ptr)->m_flags &= ~OBJFLAG_QUEUED;
      }
    }
    s_markStack.Clear();
    s_markCursor = 0;
    g_GCState = 1;
    g_GCMarkedCount = 0;
    g_GCCollectLimit = G;
    // Containers older than G are not visited as such, yet they may hold the last reference to a
    // younger object. The set of generation G lists those containers, so marking starts from them
    // too.
    if (PtrHashMap* set = g_GCGenerations[G].m_pRemembered) {
      set->ForEach([](PtrHashMap::Entry& entry) { PushForcedRoot(static_cast<TGObjectBase*>(entry.value)); });
    }
  }

  GCGeneration& record = g_GCGenerations[G];
  // Roots are gathered afresh in every step, because the engine's own references can change
  // between steps without passing the barrier. Roots already marked in this cycle are filtered out
  // by PushForcedRoot.
  GCGeneration_ClearRoots(&record);
  // The global object is a root of every step, however the loader entered it.
  GCGeneration_PushRoot(&record, g_GlobalObject, true);
  // So is the root container the runtime adopted: it roots what the engine
  // holds, and a script that overwrote the global object's property that
  // holds it must not have it freed while the runtime still uses it.
  GCGeneration_PushRoot(&record, g_GCRootContainer, true);
  for (GCEngineRootsProvider provider : s_rootsProviders) {
    if (!provider) continue;
    TGObjectBase* roots[kEngineRootsMax] = {};
    const int32_t count = std::min(provider(roots, kEngineRootsMax), kEngineRootsMax);
    for (int32_t i = 0; i < count; ++i)
      if (roots[i]) GCGeneration_PushRoot(&record, roots[i], true);
  }
  s_valueRootsRecord = &record;
  for (GCValueRootsWalker walker : s_valueRootsWalkers)
    if (walker) walker(PushValueRoot);
  s_valueRootsRecord = nullptr;
  for (TGObjectBase* root : record.m_roots) PushForcedRoot(root);

  const int32_t live = g_GCObjectTable.m_liveCount;
  const int32_t quota = static_cast<int32_t>(s_quotaAverage);
  const int32_t growth = s_prevLiveCount >= 0 ? std::max(0, live - s_prevLiveCount) : 0;
  // A slow average of three times the objects gained per step: steady growth of 100 per step leads
  // towards a quota of 300. Marking thereby keeps ahead of allocation. This step still uses the
  // value from before the update.
  s_quotaAverage = 0.98 * s_quotaAverage + 0.02 * 3.0 * growth;
  s_prevLiveCount = live;

  // The state stays 1, so the next step carries on with the same cycle and generation.
  if (!MarkFromStack(finishing, deadline, quota)) {
    record.m_traversalTime += GC_Now() - stepStart;
    return;
  }
  if (s_markIncomplete) {
    // Nothing is freed on a mark that may have missed a live object.
    g_GCCollectLimit = 5;
    g_GCState = 0;
    s_rangeStart = s_rangeEnd = 0;
    record.m_traversalTime += GC_Now() - stepStart;
    return;
  }

  // The previous cycle's batch must be finished before a new one is filled. An ordinary step puts
  // the sweep off to a later call, while a finishing one waits. The reference releases the thread
  // left behind are then carried out here.
  if (s_threadInUse) {
    if (GC_IsBatchPending()) {
      if (!finishing) {
        record.m_traversalTime += GC_Now() - stepStart;
        return;
      }
      GC_WaitForThread();
    }
    GC_FlushDecRefs();
  }
  // Decided only now that no older batch is pending, and unchanged until the next cycle gets this
  // far.
  s_threadInUse = s_threadSetting && GC_IsThreadRunning();
  g_GCCollectLimit = 5;

  bool disposed;
  {
    // The scope stops the barrier from greying, as a dispose method's stores would queue objects
    // that nobody marks any more. It ends before the sweep opens its own scope.
    SweepScope scope(false);
    disposed = RunDisposeMethods();
  }
  // The methods may have stored a dying object somewhere, so the marks can no longer be relied on
  // and nothing is freed. A later cycle marks again and frees what is still unreachable; those
  // objects are now flagged as disposed.
  if (disposed) {
    g_GCState = 2;
    s_rangeStart = s_rangeEnd = 0;
    record.m_traversalTime += GC_Now() - stepStart;
    return;
  }

  Sweep(G, liveAtStart);
  if (s_threadInUse) GC_HandOverQueue();

  const GCGeneration& cycle = g_GCGenerations[G];
  // Compares the span of slots with the number of objects: slots 0 to 1000 with 300 objects give
  // 3.3, above the limit of 2, so the table is packed. Cycles above generation 1 compact anyway,
  // since promotion happens there.
  const bool sparse = liveAtStart > 0 && cycle.m_highestSlot >= cycle.m_lowestSlot &&
                      static_cast<double>(cycle.m_highestSlot - cycle.m_lowestSlot) / liveAtStart > kSparseTableLimit;
  if (liveAtStart > 0 && (sparse || G > 1)) Compact(G);
  PromoteRememberedSets(G);

  UpdateStatistics(G, frame, stepStart);
  g_GCState = 0;
  s_rangeStart = s_rangeEnd = 0;
  s_statsValid = true;
}

// Picks the next cycle's generation: 0 after a cheap cycle, otherwise G + 1 if collecting G no
// longer pays, else 0. The result can exceed the highest generation planned this way; GC_Step caps
// it.
int32_t PlanNextGeneration(int32_t G) {
  GCGeneration& g = g_GCGenerations[G];
  const bool heavy = g.m_touched > kCheapCycleObjects || g.m_traversalTime > kCheapCycleMicroseconds;
  if (!heavy) return 0;
  const int32_t denominator = g.m_refMarked - g.m_refCollected;
  // Survivors now against survivors at the reference point. With 1000 marked and 600 collected
  // then, and 1500 touched and 500 collected now, this is 1000 / 400 = 2.5, over the limit of 2.
  const double survivorGrowth =
      denominator > 0 ? static_cast<double>(g.m_touched - g.m_collected) / denominator : 0.0;
  if (survivorGrowth > kSurvivorGrowthLimit) return G + 1;
  if (G < 3 && g.m_touched > 0) {
    if (g.m_refRatio == 0.0f) return G + 1;
    if (g.m_refRatio > 0.0f) {
      const double ratio = static_cast<double>(g.m_collected) / g.m_touched;
      const bool unproductive = ratio < 4.0 && ratio / g.m_refRatio < 0.5;
      // Raising the reference by a tenth each time makes the test stricter. A steady ratio of 0.3
      // against 0.5 gives 0.6, then 0.545, then 0.496, so the third heavy cycle moves on to the
      // older generation.
      g.m_refRatio *= 1.1f;
      if (unproductive) return G + 1;
    }
  }
  // Marking this generation took more than twice as long as the one below it, for example 900
  // microseconds against 400.
  if ((G == 1 || G == 2) && g_GCGenerations[G - 1].m_traversalTime > 0 &&
      static_cast<double>(g.m_traversalTime) / static_cast<double>(g_GCGenerations[G - 1].m_traversalTime) >
          kTraversalGrowthLimit) {
    return G + 1;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Object table and generations.

int32_t GCObjectTable_Add(TGObjectBase* object) {
  GCObjectTable& t = g_GCObjectTable;
  // Slots of the range being collected may not be handed out, since a new object there would look
  // unmarked and be swept. They count as used: 50 live objects in 100 slots with 60 protected
  // exceed the 40 available, and the growth formula gives 240.
  const int32_t protectedSize = s_rangeEnd - s_rangeStart;
  if (t.m_liveCount >= t.m_capacity - protectedSize) {
    const int64_t grown = (static_cast<int64_t>(t.m_capacity) + protectedSize) * 3 / 2;
    const int32_t capacity = static_cast<int32_t>(std::min<int64_t>(
        std::max<int64_t>(grown, std::max<int64_t>(kGCObjectTableInitialCapacity, t.m_liveCount + protectedSize + 1)),
        INT32_MAX / 8));
    GrowTable(capacity);
  }
  int32_t slot = -1;
  // A listed slot may have been filled by a scan since it was pushed, or may lie in the protected
  // range. Such entries are simply discarded, because ScanForSlot can find those slots later.
  while (t.m_freeSlotCount > 0) {
    const int32_t candidate = t.m_pFreeSlots[--t.m_freeSlotCount];
    if ((candidate < s_rangeStart || candidate >= s_rangeEnd) && candidate < t.m_capacity &&
        !t.m_pObjects[candidate]) {
      slot = candidate;
      break;
    }
  }
  if (slot < 0) slot = ScanForSlot();
  if (slot < 0) return -1;  // no memory for a larger table (already reported)
  t.m_pObjects[slot] = object;
  ++t.m_liveCount;
  t.m_scanCursor = slot;
  return slot;
}

void GCObjectTable_FreeSlot(int32_t slot) {
  GCObjectTable& t = g_GCObjectTable;
  // Freeing an empty slot does nothing, so the live count cannot drop twice for one object.
  if (slot < 0 || slot >= t.m_capacity || !t.m_pObjects[slot]) return;
  t.m_pObjects[slot] = nullptr;
  // A slot that no longer fits on the list is not lost: the cursor below moves down to it and the
  // scan finds it.
  if (t.m_freeSlotCount < t.m_capacity) t.m_pFreeSlots[t.m_freeSlotCount++] = slot;
  --t.m_liveCount;
  if (slot < t.m_scanCursor) t.m_scanCursor = slot;
}

int32_t GC_GetNewObjectGeneration() { return s_newObjectGeneration; }

void GC_SetNewObjectGeneration(int32_t generation) {
  s_newObjectGeneration = std::clamp(generation, 0, kGCOldestGeneration);
}

void GC_SetLoadGeneration(bool loading) {
  for (int32_t g = 0; g < kGCGenerationCount; ++g) g_GCGenerations[g].m_number = g;
  // Objects created while loading go to the oldest generation, so cycles of younger generations
  // neither sweep them nor spend time on them.
  GC_SetNewObjectGeneration(loading ? kGCOldestGeneration : 0);
}

void GC_StaticInit() {
  GCObjectTable& t = g_GCObjectTable;
  if (t.m_pObjects || t.m_liveCount != 0) return;  // already in use: nothing to start
  for (GCGeneration& g : g_GCGenerations) {
    // Static constructors may have filled these sets already, and InitGenerations overwrites the
    // pointers without freeing them.
    delete g.m_pRemembered;
    g.m_roots.Free();
  }
  InitGenerations();
  s_newObjectGeneration = 0;
  t.m_scanCursor = 0;
  t.m_freeSlotCount = 0;
  GrowTable(kGCObjectTableStartCapacity);
}

void GC_StaticRelease() {
  GCObjectTable& t = g_GCObjectTable;
  // Objects still in the table (a run that ended without freeing them) keep
  // their storage: the process is ending, and freeing them now would run
  // their releases after the areas they reach are gone.
  if (t.m_liveCount != 0) return;
  MemoryManager_Free(t.m_pObjects);
  MemoryManager_Free(t.m_pFreeSlots);
  t = GCObjectTable{nullptr, 0, 0, 0, nullptr, 0};
  for (GCGeneration& g : g_GCGenerations) {
    delete g.m_pRemembered;
    g.m_pRemembered = nullptr;
    g.m_roots.Free();
  }
}

void GCGeneration_ExtendRange(GCGeneration* record, int32_t slot) {
  if (slot < 0) return;
  record->m_lowestSlot = std::min(record->m_lowestSlot, slot);
  record->m_highestSlot = std::max(record->m_highestSlot, slot);
}

void GCGeneration_Remember(GCGeneration* record, TGObjectBase* object) {
  if (!object) return;
  // The flag lets the sweep skip the set lookups for objects that were never remembered.
  object->m_flags |= OBJFLAG_REMEMBERED;
  RememberedSet(record)->Insert(object, object);
}

// Keeps the object's flag, because it may still be in the sets of other generations.
// ForgetInGenerations clears it after going through them all.
void GCGeneration_Forget(GCGeneration* record, TGObjectBase* object) {
  if (record->m_pRemembered) record->m_pRemembered->Remove(object);
}

void GC_ForgetObject(TGObjectBase* object) {
  if (object) ForgetInGenerations(object, object->m_generation);
}

// Enters the object in every set up to its own generation, so each cycle that does not go beyond
// that generation greys it as a forced root. An object of generation 2 goes into sets 0, 1 and 2.
void GC_RememberRoot(TGObjectBase* object) {
  if (!object) return;
  for (int32_t g = 0; g <= object->m_generation && g < kGCGenerationCount; ++g) {
    GCGeneration_Remember(&g_GCGenerations[g], object);
  }
}

// Without force, only objects of the record's own generation are taken.
void GCGeneration_PushRoot(GCGeneration* record, TGObjectBase* object, bool forced) {
  if (!object) return;
  if (forced || object->m_generation == record->m_number) record->m_roots.Append(object);
}

void GCGeneration_ClearRoots(GCGeneration* record) { record->m_roots.Clear(); }

// ---------------------------------------------------------------------------
// Barrier and greying.

void GC_WriteBarrierSlow(TGObjectBase* container, TGObjectBase* target) {
  // The state is still 1 during dispose pass and sweep, hence the second test.
  const bool marking = g_GCState == 1 && !s_sweeping;
  bool greyed = false;
  const bool greyable = marking && InRange(target) && !Stamped(target) && target->m_generation <= s_cycleGeneration;
  // A marked container is not visited again, and one outside the range may not be visited at all,
  // so the new target must be greyed here. A container still waiting to be marked will find the
  // target itself.
  if (greyable && (Stamped(container) || !InRange(container))) {
    GC_MarkObject(target, false, container, false);
    greyed = true;
  }
  if (target->m_generation >= container->m_generation) return;
  // Being inside the slot range does not prove that the cycle will visit an older container, as
  // its generation may be above the one collected. The target is greyed to be on the safe side.
  if (greyable && !greyed) GC_MarkObject(target, false, container, false);
  // A container of generation 3 that stores an object of generation 1 enters sets 1 and 2. Set 0
  // does not need it, since a cycle of 0 does not free that target.
  for (int32_t g = target->m_generation; g < container->m_generation && g < kGCGenerationCount; ++g) {
    GCGeneration_Remember(&g_GCGenerations[g], container);
  }
}

// Greys only: the object joins the queue, and MarkFromStack has it marked later. Waiting or
// stamped objects are passed over, which keeps cyclic references from looping.
void GC_MarkObject(TGObjectBase* object, bool forced, TGObjectBase*, bool) {
  if (!object) return;
  if ((object->m_flags & OBJFLAG_QUEUED) || Stamped(object)) return;
  if (!forced && object->m_generation > g_GCCollectLimit) return;
  if ((s_markStackLimit > 0 && s_markStack.Count() >= s_markStackLimit) ||
      !s_markStack.Append(MarkEntry{object, 0, static_cast<uint8_t>(forced ? 1 : 0)})) {
    // The queued flag is not set in this case, because no entry exists that would clear it.
    s_markIncomplete = true;
    return;
  }
  object->m_flags |= OBJFLAG_QUEUED;
}

void GC_LimitMarkStack(int32_t entries) { s_markStackLimit = entries > 0 ? entries : 0; }

void GC_MarkValue(const RValue* value, TGObjectBase* parent) {
  switch (RValue_GetKind(value)) {
    case VALUE_ARRAY:
      // References found while marking are not forced, so the trace stops at objects older than
      // the cycle's generation.
      if (value->pRefArray) GC_MarkObject(value->pRefArray->m_pOwnerObject, false, parent, false);
      break;
    case VALUE_OBJECT:
    case VALUE_ACCESSOR:
      GC_MarkObject(value->pObj, false, parent, false);
      break;
    default:
      break;
  }
}

void GC_UnqueueObject(TGObjectBase* object) {
  for (int32_t i = s_markCursor; i < s_markStack.Count(); ++i) {
    // The entry is blanked and not removed, so the cursor and the other entries keep their places.
    if (!s_markStack[i].isValue && s_markStack[i].ptr == object) s_markStack[i].ptr = nullptr;
  }
  object->m_flags &= ~OBJFLAG_QUEUED;
}

// False means the caller has to delete the object itself: either no sweep is running or the list
// could not grow.
bool GC_DeferObjectDelete(TGObjectBase* object) {
  if (!s_sweeping) return false;
  return s_sweptObjects.Append(object);
}

bool GC_DeferArrayDelete(GCArrayThing* array) {
  if (!s_deferArrays) return false;
  return s_sweptArrays.Append(array);
}

// ---------------------------------------------------------------------------
// Steps.

void GC_Step(int32_t generation) {
  // Figures count as valid only after a step in which a cycle ran to its end.
  s_statsValid = false;
  if (!s_enabled && !s_collectRequest) return;
  bool finishing = false;
  // A request or an explicit generation drops any cycle in progress and runs a fresh one without a
  // time limit. A negative generation is the ordinary budgeted step. Requests are honoured even
  // while the collector is switched off.
  if (s_collectRequest || generation >= 0) {
    g_GCState = 0;
    s_rangeStart = s_rangeEnd = 0;
    finishing = true;
    s_collectRequest = false;
    if (generation >= 0) s_plannedGeneration = std::min(generation, kGCOldestGeneration);
  }
  if (g_GCState == 0) {
    for (int32_t g = 0; g < s_plannedGeneration; ++g) {
      PtrHashMap* set = g_GCGenerations[g].m_pRemembered;
      // Shrinks sets that are less than a sixteenth full: 50 entries in 1024 places become 128
      // places. This is done between cycles only.
      if (!set || set->Capacity() <= 16 || 16 * set->Count() >= set->Capacity()) continue;
      const int32_t capacity = ShrunkCapacity(set->Count(), 16);
      if (capacity <= set->Capacity()) set->Rehash(capacity);
    }
  }
  GC_MarkSweep(s_plannedGeneration, s_gcFrame, finishing);
  // Marking is not finished. Frame count and plan stay as they are until a later step completes
  // the cycle.
  if (g_GCState == 1) return;
  if (g_GCState == 2) {
    // The plan is kept after a dispose pass, so the next cycle collects the same generation and
    // can free what was disposed.
    s_lastCollected = s_plannedGeneration;
    g_GCState = 0;
    ++s_gcFrame;
    return;
  }
  const int32_t G = s_cycleGeneration;
  s_lastCollected = G;
  int32_t next = PlanNextGeneration(G);
  // Planning stops at generation 3. Its reference count is set to the present size, so growth is
  // measured from here and not from a state it has long outgrown.
  if (next >= 4) {
    next = 3;
    g_GCGenerations[3].m_refMarked = g_GCGenerations[3].m_touched;
  }
  s_plannedGeneration = next;
  ++s_gcFrame;
}

void GC_CollectAll() {
  if (g_CommandLine.headless || !g_GCActive) return;
  const bool wasEnabled = s_enabled;
  s_enabled = true;
  GC_Step(kGCOldestGeneration);
  // Objects may have gone to the thread. Waiting for it makes their release complete when this
  // function returns.
  if (s_threadInUse) {
    GC_WaitForThread();
    GC_FlushDecRefs();
  }
  s_enabled = wasEnabled;
}

void GC_Reset() {
  if (g_GCActive) {
    // The thread's batch is settled before the records it came from are cleared.
    GC_WaitForThread();
    GC_FlushDecRefs();
  }
  s_plannedGeneration = 0;
  s_gcFrame = 0;
  for (int32_t g = 0; g < kGCGenerationCount; ++g) {
    GCGeneration& record = g_GCGenerations[g];
    if (record.m_pRemembered) record.m_pRemembered->Clear();
    GCGeneration_ClearRoots(&record);
    ResetGeneration(record, g, true);
  }
  // The objects still in the table keep their generations' slot ranges:
  // outside every range a sweep would never reach them again.
  for (int32_t slot = 0; slot < g_GCObjectTable.m_capacity; ++slot) {
    const TGObjectBase* object = g_GCObjectTable.m_pObjects[slot];
    if (object && object->m_generation >= 0 && object->m_generation < kGCGenerationCount) {
      GCGeneration_ExtendRange(&g_GCGenerations[object->m_generation], slot);
    }
  }
}

void GC_Shutdown() {
  GC_WaitForThread();
  GC_FlushDecRefs();
  // The remembered sets would otherwise go on greying the global object as a root after the
  // pointer is gone, and the final collection would keep everything below it.
  if (g_GlobalObject) ForgetInGenerations(g_GlobalObject, g_GlobalObject->m_generation);
  g_GlobalObject = nullptr;
  Runtime_OnCollectorShutdown();
  g_GCRootContainer = nullptr;
  // The prototypes were rooted there: the final collection frees them, and a
  // run that follows in this process (a game change) makes new ones.
  g_pObjectPrototype = nullptr;
  g_pFunctionPrototype = nullptr;
  g_pStructPrototype = nullptr;
}

void GC_RemoveFromRoot(TGObjectBase* object) {
  if (!object) return;
  if (object->m_kind == OBJECT_KIND_INSTANCE) Runtime_Services().DestroyPhysicsObject(object);
  GCObjectContainer* root = GC_GetRootContainer();
  if (!root) return;
  PtrHashMap& map = root->m_map;
  map.Remove(object);
  // Shrinks the map once it is less than a quarter full: 10 entries in 64 places go down to 16.
  if (4 * map.Count() < map.Capacity()) {
    const int32_t capacity = ShrunkCapacity(map.Count(), 8);
    if (capacity <= map.Capacity()) map.Rehash(capacity);
  }
}

// ---------------------------------------------------------------------------
// Container stack.

TGObjectBase* GC_TopContainer() {
  return g_GCContainerStack.m_count > 0 ? g_GCContainerStack[g_GCContainerStack.m_count - 1] : nullptr;
}

int32_t GC_ContainerDepth() { return g_GCContainerStack.m_count; }

// ---------------------------------------------------------------------------
// Settings and figures.

void GC_SetEnabled(bool enabled) { s_enabled = enabled; }
bool GC_IsEnabled() { return s_enabled; }
// In microseconds. With 0 the deadline has passed at once, and each step does just its quota.
void GC_SetTargetFrameTime(int64_t microseconds) { s_budget = microseconds < 0 ? 0 : microseconds; }
int64_t GC_GetTargetFrameTime() { return s_budget; }
// Collects nothing itself; the next GC_Step runs the full cycle.
void GC_RequestCollect() {
  s_collectRequest = true;
  s_plannedGeneration = 3;
}
void GC_SetThreadSetting(bool on) { s_threadSetting = on; }
bool GC_GetThreadSetting() { return s_threadSetting; }
bool GC_IsThreadInUse() { return s_threadInUse; }

// The release store pairs with the acquire load in GC_Now, so the collector thread sees a clock
// whose setup is complete. Null goes back to the system clock.
void GC_SetClock(GCClockFunction clock) { s_clock.store(clock, std::memory_order_release); }
int64_t GC_Now() {
  const GCClockFunction clock = s_clock.load(std::memory_order_acquire);
  return clock ? clock() : Clock_GetMicroseconds();
}
void GC_ClearEngineRootsProviders() {
  for (GCEngineRootsProvider& slot : s_rootsProviders) slot = nullptr;
  for (GCValueRootsWalker& slot : s_valueRootsWalkers) slot = nullptr;
}

void GC_AddValueRootsWalker(GCValueRootsWalker walker) {
  // Places fill from the front and are emptied all together, so the first empty one also proves
  // that the walker is not registered yet.
  for (GCValueRootsWalker& slot : s_valueRootsWalkers) {
    if (slot == walker) return;
    if (!slot) {
      slot = walker;
      return;
    }
  }
}

void GC_AddEngineRootsProvider(GCEngineRootsProvider provider) {
  for (GCEngineRootsProvider& slot : s_rootsProviders) {
    if (slot == provider) return;
    if (!slot) {
      slot = provider;
      return;
    }
  }
}

int32_t GC_GetPlannedGeneration() { return s_plannedGeneration; }
int32_t GC_GetCycleGeneration() { return s_cycleGeneration; }

void GC_GetStats(GCStats* out) {
  const GCGeneration& g = g_GCGenerations[s_lastCollected];
  // These two read as zero after a step that completed no cycle. The generation counts are taken
  // by walking the whole table, so the call costs time in proportion to its capacity.
  out->objectsTouched = s_statsValid ? g.m_touched : 0;
  out->objectsCollected = s_statsValid ? g.m_collected : 0;
  out->traversalTime = g.m_traversalTime;
  out->collectionTime = GC_GetThreadCollectionTime();
  out->gcFrame = s_gcFrame;
  out->generationCollected = s_lastCollected;
  for (int32_t& n : out->numObjectsInGeneration) n = 0;
  for (int32_t slot = 0; slot < g_GCObjectTable.m_capacity; ++slot) {
    const TGObjectBase* object = g_GCObjectTable.m_pObjects[slot];
    if (object && object->m_generation >= 0 && object->m_generation < kGCGenerationCount) {
      ++out->numObjectsInGeneration[object->m_generation];
    }
  }
}

// ---------------------------------------------------------------------------
// Teardown.

void GC_FreeAll() {
  // The thread is stopped and its leftovers released first, since the loop below frees objects
  // without asking whether a batch still holds them.
  GC_StopThread();
  GC_FlushDecRefs();
  GC_DeletePendingArrays(&g_GCDeferredList);
  // The sweep frees the global object and the root container with the rest,
  // in table order: an object freed after them must not reach them.
  g_GlobalObject = nullptr;
  g_GCRootContainer = nullptr;
  {
    SweepScope scope(true);
    GCObjectTable& t = g_GCObjectTable;
    for (int32_t slot = 0; slot < t.m_capacity; ++slot) {
      TGObjectBase* object = t.m_pObjects[slot];
      if (!object) continue;
      // The object leaves the table before it is freed, and its slot becomes -1, so its own
      // release does not alter the table being walked.
      t.m_pObjects[slot] = nullptr;
      object->m_slot = -1;
      // Read before FreeNow, while the object is still whole enough to ask for its type.
      const bool plain = typeid(*object) == typeid(TGObjectBase);
      object->FreeNow();
      if (plain) delete object;
    }
  }
  // After the scope has closed: its destructor deletes the arrays and objects put aside during the
  // loop, which must happen while the pools still exist.
  TGObjectBase::FreeAllPools();

  GCObjectTable& t = g_GCObjectTable;
  MemoryManager_Free(t.m_pObjects);
  MemoryManager_Free(t.m_pFreeSlots);
  // From here on everything returns to its start values, so another run in the same process begins
  // with an empty collector.
  t = GCObjectTable{nullptr, 0, 0, 0, nullptr, 0};
  MemoryManager_Free(s_bitmap);
  s_bitmap = nullptr;
  s_bitmapWords = 0;
  s_markStack.Free();
  s_markCursor = 0;
  g_GCContainerStack.Free();
  s_sweptArrays.Free();
  for (int32_t g = 0; g < kGCGenerationCount; ++g) {
    GCGeneration& record = g_GCGenerations[g];
    delete record.m_pRemembered;
    record.m_pRemembered = nullptr;
    record.m_roots.Free();
    ResetGeneration(record, g, false);
  }
  g_GCCycle = 1;
  g_GCState = 0;
  g_GCMarkForced = false;
  g_GCCollectLimit = 5;
  g_GCMarkedCount = 0;
  g_GCDisposeVarId = -1;
  s_rangeStart = s_rangeEnd = 0;
  s_cycleGeneration = 0;
  s_plannedGeneration = 0;
  s_gcFrame = 0;
  s_lastCollected = 0;
  s_statsValid = false;
  s_quotaAverage = 0.0;
  s_prevLiveCount = -1;
  s_threadInUse = false;
  s_collectRequest = false;
  s_newObjectGeneration = 0;
  g_GlobalObject = nullptr;
  g_GCRootContainer = nullptr;
  g_pObjectPrototype = nullptr;
  g_pFunctionPrototype = nullptr;
  g_pStructPrototype = nullptr;
}
