// The pending instance lists.
#include "Object/Object_Pending.h"

#include <algorithm>
#include <vector>

#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"

// Queues work found during an event phase so that it can be applied later: three lists of instance
// pointers and one of particle system numbers. Adding scans the list first, so entries keep the
// order of their first request and a repeat changes nothing. The instance lists are shared globals
// that other code can walk directly, while the depth list is reached only through the functions at
// the end. An instance leaving the room must be taken off the three lists, or they would keep its
// pointer.
PtrList<CInstance> g_PendingActivationList;
PtrList<CInstance> g_PendingObjectChangeList;
PtrList<CInstance> g_PendingLayerMoves;

namespace {

// Room for this many entries from the start (the layer-move list takes it
// again before each append, doubling from there).
constexpr int32_t kListStartCapacity = 32;

std::vector<int32_t> s_depthChangeList;

// A null instance is dropped here, so callers need not test for it.
void AddOnce(PtrList<CInstance>& list, CInstance* instance) {
  if (!instance || Run_PendingListContains(list, instance)) return;
  list.Append(instance);
}

// Compacts in place, keeping the order: removing A from [A, B, A, C] writes B and C to slots 0 and
// 1 and sets the count to 2. The write index never passes the read index, so no unread entry is
// overwritten.
void RemoveAll(PtrList<CInstance>& list, const CInstance* instance) {
  int32_t kept = 0;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (list[i] != instance) list[kept++] = list[i];
  }
  list.m_count = kept;
}

}  // namespace

bool Run_PendingListContains(const PtrList<CInstance>& list, const CInstance* instance) {
  for (const CInstance* i : list) {
    if (i == instance) return true;
  }
  return false;
}

void Run_StartPendingLists() {
  g_PendingActivationList.Reserve(kListStartCapacity);
  g_PendingObjectChangeList.Reserve(kListStartCapacity);
  g_PendingLayerMoves.Reserve(kListStartCapacity);
  s_depthChangeList.reserve(kListStartCapacity);
}

void Run_FreePendingLists() {
  g_PendingActivationList.Free();
  g_PendingObjectChangeList.Free();
  g_PendingLayerMoves.Free();
  s_depthChangeList.clear();
  // Clearing a vector keeps its capacity; this asks for the storage back.
  s_depthChangeList.shrink_to_fit();
}

// Pending activations and depth changes stay queued.
void Run_ClearPendingLists() {
  g_PendingObjectChangeList.Clear();
  g_PendingLayerMoves.Clear();
}

void Run_AddPendingActivation(CInstance* instance) { AddOnce(g_PendingActivationList, instance); }

void Run_AddPendingObjectChange(CInstance* instance) { AddOnce(g_PendingObjectChangeList, instance); }

void Run_AddPendingLayerMove(CInstance* instance) {
  g_PendingLayerMoves.Reserve(kListStartCapacity);
  AddOnce(g_PendingLayerMoves, instance);
}

void Run_RemoveFromPendingLists(CInstance* instance) {
  // The instance leaves the room: the cached instance lists may name it.
  g_ActiveListStale = g_DeactivatedListStale = true;
  RemoveAll(g_PendingLayerMoves, instance);
  RemoveAll(g_PendingActivationList, instance);
  RemoveAll(g_PendingObjectChangeList, instance);
  if (Run_Room) Run_Room->UnlinkInstance(instance);
}

// A system is queued once however often its depth is set before the pass.
void Run_AddPendingDepthChange(int32_t particleSystem) {
  if (std::find(s_depthChangeList.begin(), s_depthChangeList.end(), particleSystem) != s_depthChangeList.end()) return;
  s_depthChangeList.push_back(particleSystem);
}
int32_t Run_GetPendingDepthChangeCount() { return static_cast<int32_t>(s_depthChangeList.size()); }
// The index is not checked: it must be at least 0 and below the current count.
int32_t Run_GetPendingDepthChange(int32_t index) { return s_depthChangeList[static_cast<size_t>(index)]; }
void Run_ClearPendingDepthChanges() { s_depthChangeList.clear(); }
