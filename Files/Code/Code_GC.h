// The garbage collector: generational, incremental mark and sweep.
//
// Every collected object holds a slot in one object table. A cycle chooses a
// generation G (0 youngest to 4 oldest), marks from G's remembered set and the
// engine's roots over several steps within a time budget, lets unreachable
// objects with a dispose method run it, sweeps the unreachable objects of
// generations 0..G, and then may compact the table and promote survivors.
// The write barrier keeps marking correct while scripts run between steps and
// records references from older containers to younger objects.
//
// Remembered sets: the set of generation g holds the containers older than g
// that reference objects of generation g or younger; collecting 0..g marks
// from them (they are older than anything collected, so they stay alive
// regardless). A container leaves the sets when it is freed or when
// promotion makes it no older than the set's generation, so an object that an
// old container once held is freed once nothing holds it any more. The global
// object is remembered in every generation up to its own (GC_RememberRoot),
// which also makes it the root of the complete collections of generation 4.
//
// Freeing can be handed to the "GC Thread", which releases properties and
// deletes objects while the main thread runs; strings and arrays they held are
// released by the main thread afterwards, in the dec-ref pass.
#pragma once

#include <atomic>
#include <cstdint>

#include "Code/Code_Object.h"
#include "List/List.h"

constexpr int kGCGenerationCount = 5;
constexpr int kGCOldestGeneration = 4;

// ---------------------------------------------------------------------------
// Object table.

struct GCObjectTable {
  TGObjectBase** m_pObjects;  // one per slot, null when free
  int32_t m_capacity;
  int32_t m_liveCount;
  int32_t m_scanCursor;
  int32_t* m_pFreeSlots;      // stack of free slot numbers
  int32_t m_freeSlotCount;
};
extern GCObjectTable g_GCObjectTable;

// First capacity of the object table when it grows from nothing.
constexpr int32_t kGCObjectTableInitialCapacity = 1024;
// Capacity of the table GC_StaticInit makes: 128 slots, slot 0 handed out
// first.
constexpr int32_t kGCObjectTableStartCapacity = 128;

// Gives the object a slot (never one inside the range being collected) and
// returns it.
int32_t GCObjectTable_Add(TGObjectBase* object);
// Empties a slot: pointer null, slot pushed on the free-slot stack, live count
// down, scan cursor lowered to it.
void GCObjectTable_FreeSlot(int32_t slot);

// ---------------------------------------------------------------------------
// Generations.

struct GCGeneration {
  PtrHashMap* m_pRemembered;             // remembered set (capacity 16 at creation)
  GrowableArray<TGObjectBase*> m_roots;  // engine roots pushed for one step
  int32_t m_number;
  int32_t m_lowestSlot;                  // 0x7fffffff when empty
  int32_t m_highestSlot;                 // -1 when empty
  int32_t m_lastFrame;                   // gc_frame of the last completed cycle, -1 never
  int32_t m_refMarked;
  int32_t m_refCollected;
  int32_t m_touched;                     // objects marked in the last completed cycle
  int32_t m_collected;                   // objects collected in the last cycle
  float m_refRatio;                      // 4096.0 at creation and reset
  int64_t m_traversalTime;               // microseconds of the last cycle, over its steps
};
extern GCGeneration g_GCGenerations[kGCGenerationCount];

// The generation of new objects: 4 while the game data loads, 0 afterwards.
int32_t GC_GetNewObjectGeneration();
void GC_SetNewObjectGeneration(int32_t generation);
void GCGeneration_ExtendRange(GCGeneration* record, int32_t slot);
// Sets flag 0x20 and inserts the object into the record's remembered set.
void GCGeneration_Remember(GCGeneration* record, TGObjectBase* object);
void GCGeneration_Forget(GCGeneration* record, TGObjectBase* object);
// Removes the object from the sets of generations 0 up to its own.
void GC_ForgetObject(TGObjectBase* object);
// Remembers the object in every generation up to its own: a root of every
// cycle (the loader enters the global object this way).
void GC_RememberRoot(TGObjectBase* object);
// Appends the object to the root list when forced or of the record's
// generation; null is ignored.
void GCGeneration_PushRoot(GCGeneration* record, TGObjectBase* object, bool forced);
void GCGeneration_ClearRoots(GCGeneration* record);

// ---------------------------------------------------------------------------
// Marking and the write barrier.

// The collector cycle counter (starts at 1); an object is stamped when its
// mark stamp equals it.
extern int32_t g_GCCycle;
// True while the collector manages script objects.
extern bool g_GCActive;
// Cycle state: 0 idle, 1 marking, 2 dispose methods were run.
extern int32_t g_GCState;

// Called after a reference to target has been stored in container.
void GC_WriteBarrierSlow(TGObjectBase* container, TGObjectBase* target);
inline void GC_WriteBarrier(TGObjectBase* container, TGObjectBase* target) {
  if (!container || !target) return;
  if (g_GCState == 1 || target->m_generation < container->m_generation) GC_WriteBarrierSlow(container, target);
}

// Starts fetching what marking reads of an object: its first line (the
// class pointer) and the line of its collector fields and property map.
inline void GC_PrefetchObject(const TGObjectBase* object) {
  __builtin_prefetch(object);
  __builtin_prefetch(&object->m_flags);
}

// Greys an object (queues it on the mark stack).
void GC_MarkObject(TGObjectBase* object, bool forced, TGObjectBase* parent, bool unused);
// Greys what a value references (array owner, object, accessor object).
void GC_MarkValue(const RValue* value, TGObjectBase* parent);

// Collector state the object classes read while marking and freeing.
extern bool g_GCMarkForced;      // the forced flag of the entry being marked
extern int32_t g_GCCollectLimit; // highest generation marked normally (5 when no cycle runs)
extern int32_t g_GCMarkedCount;  // objects marked in the current cycle
extern int32_t g_GCDisposeVarId; // id of "@@Dispose@@", -1 until known
// Removes an object that is about to be freed from the mark stack.
void GC_UnqueueObject(TGObjectBase* object);
// While a sweep frees objects on the main thread, array records are deleted
// only once every object of the sweep has been released (a struct freed later
// in the sweep may still hold a reference to an array freed earlier). True
// when the array was taken for deletion at the end of the sweep.
bool GC_DeferArrayDelete(GCArrayThing* array);
// The same for a plain object (a prototype) released by a sweep: true when it
// is deleted at the end of the sweep instead of now.
bool GC_DeferObjectDelete(TGObjectBase* object);

// ---------------------------------------------------------------------------
// Steps and collections.

// One step; -1 lets the collector choose the generation.
void GC_Step(int32_t generation);
// A complete collection of every generation now.
void GC_CollectAll();
// Test seam: the mark stack takes at most this many entries a cycle (0, the
// default: as many as memory gives). A cycle whose mark stack could not take
// an object frees nothing.
void GC_LimitMarkStack(int32_t entries);
// Between games: settles the thread, empties the remembered sets and root
// lists and resets the generation records.
void GC_Reset();
// At shutdown: settles the thread and forgets the global object, the root
// container and the Object and Function prototypes.
void GC_Shutdown();
// Removes an object from the root container.
void GC_RemoveFromRoot(TGObjectBase* object);

// The current-container stack, inline: every method call pushes and pops
// one. With the collector off a null entry keeps pushes and pops paired.
extern GrowableArray<TGObjectBase*> g_GCContainerStack;
inline void GC_PushContainer(TGObjectBase* object) { g_GCContainerStack.Append(g_GCActive ? object : nullptr); }
inline void GC_PopContainers(int32_t n) {
  if (n <= 0) return;
  g_GCContainerStack.m_count = n < g_GCContainerStack.m_count ? g_GCContainerStack.m_count - n : 0;
}
TGObjectBase* GC_TopContainer();
int32_t GC_ContainerDepth();

// Settings ("gc_enable", "gc_target_frame_time", "gc_collect", the
// collector-thread switch of "debug_event").
void GC_SetEnabled(bool enabled);
bool GC_IsEnabled();
void GC_SetTargetFrameTime(int64_t microseconds);  // negative stored as 0
int64_t GC_GetTargetFrameTime();
void GC_RequestCollect();
void GC_SetThreadSetting(bool on);
bool GC_GetThreadSetting();
// True while sweeps hand their objects to the collector thread.
bool GC_IsThreadInUse();

// The collector's clock (microseconds); null restores Clock_GetMicroseconds.
using GCClockFunction = int64_t (*)();
void GC_SetClock(GCClockFunction clock);
int64_t GC_Now();

// The engine-held roots of a step (the layer-script instance, the camera
// manager's object, the debugger's watch instance): the provider fills up to
// `max` objects (null entries are skipped) and returns the count; it is asked
// only while a room is running. Each area adds its provider once (adding it
// again does nothing); up to four.
using GCEngineRootsProvider = int32_t (*)(TGObjectBase** out, int32_t max);
void GC_AddEngineRootsProvider(GCEngineRootsProvider provider);
// Engine-held script values (the callbacks queued to run later and their
// arguments): the walker calls `root` on each value it holds, whose object
// (a struct, a method, an array's) is then a root of the step like the
// providers' above. Asked at every step, so a value held between two steps
// of a cycle is marked at the next; any number of values. Each area adds its
// walker once (adding it again does nothing); up to four. Main thread.
using GCValueRootsWalker = void (*)(void (*root)(const RValue* value));
void GC_AddValueRootsWalker(GCValueRootsWalker walker);
// Forgets every provider and walker (tests start from none).
void GC_ClearEngineRootsProviders();

// Figures behind "gc_get_stats".
struct GCStats {
  int32_t objectsTouched;
  int32_t objectsCollected;
  int64_t traversalTime;
  int32_t collectionTime;
  int32_t gcFrame;
  int32_t generationCollected;
  int32_t numObjectsInGeneration[kGCGenerationCount];
};
void GC_GetStats(GCStats* out);
int32_t GC_GetPlannedGeneration();
int32_t GC_GetCycleGeneration();

// Frees every object in the table and on the free lists, stops the collector
// thread and returns the collector to its start state (end of process, tests).
// The global object and the root container go with the rest: from the start,
// g_GlobalObject and the root container are null, so objects freed meanwhile
// that leave the root find none.
void GC_FreeAll();

// ---------------------------------------------------------------------------
// The collector thread and deferred release.

struct GCDeferredList {
  void* m_pReturnedHead;  // chain of returned value slots, linked through their first word
  void* m_pReturnedTail;
  int32_t m_returnedCount;
  RValue** m_pValues;      // values to release on the main thread
  uint8_t* m_pReturnFlags; // 1: a pooled property slot to return; 0: an element in an array buffer
  int32_t m_valueCapacity;
  int32_t m_valueCount;
  GCArrayThing** m_pArrays;  // arrays whose deletion is pending
  int32_t m_arrayCapacity;
  int32_t m_arrayCount;
};
extern GCDeferredList g_GCDeferredList;

void GCDeferredList_Push(GCDeferredList* list, RValue* value, bool returnSlot);
void GCDeferredList_PushArray(GCDeferredList* list, GCArrayThing* array);

// Starts the "GC Thread" once.
void GC_StartThread();
// Stops and joins the thread, then settles what it left.
void GC_StopThread();
bool GC_IsThreadRunning();
// True while a handed-over batch has not been completed by the thread.
bool GC_IsBatchPending();
// Spins until the thread has completed every batch handed over.
void GC_WaitForThread();
// The main thread's dec-ref pass (only when no batch is pending).
void GC_FlushDecRefs();
// Releases one handed-over object on the thread.
void GC_ReleaseOnThread(TGObjectBase* object, GCDeferredList* list);
// Hands the queue over to the thread (inside the sweep).
void GC_QueueForThread(TGObjectBase* object);
void GC_HandOverQueue();
// The thread's last freeing time in microseconds ("collection_time").
int32_t GC_GetThreadCollectionTime();
// Deletes the arrays pending on the deferred list (the thread does this at
// the start of each batch).
void GC_DeletePendingArrays(GCDeferredList* list);

// ---------------------------------------------------------------------------
// Load generation and start state.

// Numbers the generations 0 to 4 and puts new objects in generation 4 while
// the game data loads (`loading` true), back in generation 0 afterwards.
void GC_SetLoadGeneration(bool loading);
// Start state: five empty generations, an object table of 128 free slots
// whose free-slot stack hands out slot 0 first. Nothing when the table is in
// use already.
void GC_StaticInit();
// Frees the object table, its free-slot stack and the generations'
// remembered sets and root lists, once no object holds a slot.
void GC_StaticRelease();
