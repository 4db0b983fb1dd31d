// The timeline table, the "TMLN" chunk reader and the timeline pass.
//
// A moment's code may change or delete the timeline being run (its own
// moment included). Events and timelines taken away while a moment runs are
// kept until the outermost moment returns, and the pass looks its timeline up
// again after every moment that changed any timeline, stopping when the
// timeline is gone or its moments moved.
#include "TimeLine/TimeLine_Main.h"

#include <cstdio>
#include <cstring>

#include "Code/Code_RValue.h"
#include "DataFile/DataFile_EntryReader.h"
#include "DataFile/DataFile_GameFile.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Script/Script_Main.h"
#include "TimeLine/TimeLine_Class.h"

namespace timeline_main {

struct Slot {
  CTimeLine* timeline = nullptr;
  const char* name = nullptr;  // into the data file, or owned
  bool ownsName = false;
};

std::vector<Slot> s_slots;

// Moments running now, and what was taken away while they ran.
int32_t s_running = 0;
std::vector<CEvent*> s_deadEvents;
std::vector<CTimeLine*> s_deadTimelines;

void FreeName(Slot* slot) {
  if (slot->ownsName) MemFree(const_cast<char*>(slot->name));
  slot->name = nullptr;
  slot->ownsName = false;
}

void DisposeTimeline(CTimeLine* timeline) {
  if (!timeline) return;
  if (s_running > 0) {
    s_deadTimelines.push_back(timeline);
  } else {
    delete timeline;
  }
}

void FreeSlots() {
  for (Slot& slot : s_slots) {
    DisposeTimeline(slot.timeline);
    FreeName(&slot);
  }
  s_slots.clear();
  s_slots.shrink_to_fit();
}

// Counts one running moment; the last one out frees what was taken away.
class RunningMoment {
 public:
  RunningMoment() { ++s_running; }
  ~RunningMoment() {
    if (--s_running > 0 || (s_deadTimelines.empty() && s_deadEvents.empty())) return;
    // Deleting a timeline disposes of its events: they join the list.
    std::vector<CTimeLine*> timelines;
    timelines.swap(s_deadTimelines);
    for (CTimeLine* timeline : timelines) delete timeline;
    std::vector<CEvent*> events;
    events.swap(s_deadEvents);
    for (CEvent* event : events) delete event;
  }
  RunningMoment(const RunningMoment&) = delete;
  RunningMoment& operator=(const RunningMoment&) = delete;
};

}  // namespace timeline_main

using namespace timeline_main;

void TimeLine_DisposeEvent(CEvent* event) {
  if (!event) return;
  if (s_running > 0) {
    s_deadEvents.push_back(event);
  } else {
    delete event;
  }
}

// ---------------------------------------------------------------------------
// The table

void TimeLine_Init() { FreeSlots(); }
void TimeLine_FreeAll() { FreeSlots(); }

int32_t TimeLine_Count() { return static_cast<int32_t>(s_slots.size()); }

int32_t TimeLine_CountExisting() {
  int32_t n = 0;
  for (const Slot& slot : s_slots) n += slot.timeline != nullptr;
  return n;
}

CTimeLine* TimeLine_Get(int32_t index) {
  return index >= 0 && index < TimeLine_Count() ? s_slots[static_cast<size_t>(index)].timeline : nullptr;
}

bool TimeLine_Exists(int32_t index) { return TimeLine_Get(index) != nullptr; }

const char* TimeLine_GetName(int32_t index) {
  if (!TimeLine_Exists(index)) return "<undefined>";
  const char* name = s_slots[static_cast<size_t>(index)].name;
  return name ? name : "";
}

int32_t TimeLine_FindByName(const char* name) {
  if (!name) return -1;
  for (size_t i = 0; i < s_slots.size(); ++i) {
    if (s_slots[i].timeline && s_slots[i].name && std::strcmp(s_slots[i].name, name) == 0)
      return static_cast<int32_t>(i);
  }
  return -1;
}

void TimeLine_ListIds(std::vector<int32_t>* ids) {
  for (size_t i = 0; i < s_slots.size(); ++i)
    if (s_slots[i].timeline) ids->push_back(static_cast<int32_t>(i));
}

int32_t TimeLine_Add() {
  const auto index = static_cast<int32_t>(s_slots.size());
  char name[40];
  std::snprintf(name, sizeof name, "__newtimeline%d", index);
  Slot slot;
  slot.timeline = new CTimeLine();
  slot.name = MemoryManager_StrDup(name);
  slot.ownsName = true;
  s_slots.push_back(slot);
  return index;
}

bool TimeLine_Delete(int32_t index) {
  if (!TimeLine_Exists(index)) return false;
  Slot& gone = s_slots[static_cast<size_t>(index)];
  DisposeTimeline(gone.timeline);
  FreeName(&gone);
  for (size_t i = static_cast<size_t>(index); i + 1 < s_slots.size(); ++i) s_slots[i] = s_slots[i + 1];
  s_slots.back() = Slot{};
  return true;
}

bool TimeLine_PrepareAll() {
  // Compiled code needs no preparation; each moment is visited with the
  // globals its code would see, as every event's preparation is.
  for (int32_t i = 0; i < TimeLine_Count(); ++i) {
    const CTimeLine* timeline = TimeLine_Get(i);
    if (!timeline) continue;
    for (int32_t m = 0; m < timeline->GetMomentCount(); ++m) {
      EventContextScope scope(i, kEvent_TimeLine, timeline->GetMomentTime(m));
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The "TMLN" chunk

bool TimeLine_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  TimeLine_Init();
  GameEntryReader reader(image, error);
  if (chunk.size < 4) {
    return reader.Fail(chunk.offset,
                       GameFile_Format("timeline chunk of %u bytes has no room for its count", chunk.size));
  }
  const uint32_t n = image.U32(chunk.dataOffset);
  if ((static_cast<uint64_t>(n) + 1) * 4 > chunk.size) {
    return reader.Fail(chunk.dataOffset,
                       GameFile_Format("timeline chunk lists %u timelines but its %u bytes hold at most %u offsets",
                                       n, chunk.size, chunk.size / 4 - 1));
  }
  s_slots.resize(n);
  auto refuse = []() {
    FreeSlots();
    return false;
  };
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t at = image.U32(chunk.dataOffset + 4 + 4 * static_cast<size_t>(i));
    if (at == 0) continue;
    GameEntryReader entry(image, error, GameFile_Format("timeline %u: ", i));
    if (!entry.Need(at, 8, "the timeline entry")) return refuse();
    const char* name = nullptr;
    if (!entry.OptionalName(at, &name)) return refuse();
    const uint32_t moments = entry.U32(at + 4);
    if (!entry.Need(at + 8, static_cast<uint64_t>(moments) * 8, "the moments")) return refuse();
    std::vector<int32_t> times(moments), codes(moments, -1);
    for (uint32_t k = 0; k < moments; ++k) {
      const uint64_t m = at + 8 + 8 * static_cast<uint64_t>(k);
      times[k] = entry.S32(m);
      const uint32_t listAt = entry.U32(m + 4);
      if (!entry.Need(listAt, 4, "a moment's action list")) return refuse();
      const uint32_t actions = entry.U32(listAt);
      if (actions == 0) continue;
      if (!entry.Need(listAt + 4ull, static_cast<uint64_t>(actions) * 4, "a moment's action offsets")) return refuse();
      const uint32_t actionAt = entry.U32(listAt + 4ull);
      if (actionAt == 0) continue;
      if (!entry.Need(actionAt, 36, "an action")) return refuse();
      codes[k] = entry.S32(actionAt + 32ull);
    }
    Slot& slot = s_slots[i];
    FreeName(&slot);
    slot.timeline = new CTimeLine();
    slot.timeline->Load(times, codes, static_cast<int32_t>(i));
    slot.name = name;  // lives in the data file
  }
  return true;
}

// ---------------------------------------------------------------------------
// Running moments

namespace timeline_main {

// One moment of a timeline known to exist at `index`.
void RunMoment(CInstance* self, CInstance* other, int32_t index, const CTimeLine* timeline, int32_t moment) {
  if (Run_PendingRoom != kNewRoom_None) return;
  const uint64_t entry = timeline->GetMomentCode(moment);
  if (entry == 0) return;
  RunningMoment running;
  EventContextScope scope(index, kEvent_TimeLine, timeline->GetMomentTime(moment));
  if (CTimeLine::IsScript(entry)) {
    RValue result;
    result.flags = 0;
    RValue_InitUndefined(&result);
    Script_Run(CTimeLine::ScriptOf(entry), self, other, 0, &result, ScriptArgList{0, nullptr});
    RValue_Free(&result);
  } else {
    CEvent::Execute(CTimeLine::EventOf(entry), self, other);
  }
}

}  // namespace timeline_main

void PerformTimeLineMoment(CInstance* self, CInstance* other, int32_t index, int32_t moment) {
  if (const CTimeLine* timeline = TimeLine_Get(index)) RunMoment(self, other, index, timeline, moment);
}

namespace timeline_main {

// Runs moments first .. last (inclusive, stepping by step) of the instance's
// timeline. After a moment that changed any timeline the timeline is looked
// up again (by pointer: a deleted one is not touched); the run stops when it
// is gone or its own moments changed, since the indices no longer hold.
void RunMoments(CInstance* instance, int32_t index, CTimeLine* timeline, int32_t first, int32_t last, int32_t step) {
  const uint64_t own = timeline->GetChanges();
  for (int32_t m = first; step > 0 ? m <= last : m >= last; m += step) {
    const uint64_t before = CTimeLine::ChangeCount();
    RunMoment(instance, instance, index, timeline, m);
    if (CTimeLine::ChangeCount() == before) continue;
    if (TimeLine_Get(index) != timeline || timeline->GetChanges() != own) return;
  }
}

}  // namespace timeline_main

void HandleTimeLines() {
  if (!Run_Room) return;
  const int64_t stamp = Dispatch_Stamp++;
  for (CInstance* instance = Run_Room->m_Active.m_pFirst; instance;) {
    CInstance* next = instance->m_pNext;
    PathTimelineState* state = instance->m_pPathTimeline;
    const int32_t index = state ? state->timeline_index : -1;
    CTimeLine* timeline = TimeLine_Get(index);
    if ((instance->m_instFlags & INSTANCE_NOT_ALIVE) || instance->m_creationStamp > stamp ||
        !(instance->m_instFlags & INSTANCE_TIMELINE_RUNNING) || !timeline || timeline->GetMomentCount() == 0) {
      instance = next;
      continue;
    }
    const float p = state->timeline_position;
    const float s = state->timeline_speed;
    if (s > 0) {
      const int32_t first = timeline->FirstMomentAtOrAfter(p);
      RunMoments(instance, index, timeline, first,
                 timeline->FirstMomentAtOrAfterFrom(static_cast<double>(p + s), first) - 1, 1);
    } else if (s < 0) {
      const int32_t first = timeline->LastMomentAtOrBefore(p);
      RunMoments(instance, index, timeline, first,
                 timeline->LastMomentAtOrBeforeFrom(static_cast<double>(p + s), first) + 1, -1);
    } else {
      RunMoments(instance, index, timeline, timeline->FirstMomentAtOrAfter(state->timeline_prevposition),
                 timeline->FirstMomentAtOrAfter(p) - 1, 1);
    }
    if (state->timeline_position == p) state->timeline_position = p + s;
    state->timeline_prevposition = p;
    if (instance->m_instFlags & INSTANCE_TIMELINE_LOOP) {
      // The timeline may be gone by now; the last time is then 0.
      const CTimeLine* now = TimeLine_Get(index);
      const int32_t count = now ? now->GetMomentCount() : 0;
      const float lastTime = count > 0 ? static_cast<float>(now->GetMomentTime(count - 1)) : 0.0f;
      if (s >= 0) {
        if (state->timeline_position > lastTime) state->timeline_position = 0;
      } else if (state->timeline_position < 0) {
        state->timeline_position = lastTime;
      }
    }
    instance = next;
  }
}
