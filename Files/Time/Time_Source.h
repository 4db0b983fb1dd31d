// Time sources: script timers arranged in a tree.
//
// Three built-in roots feed time into the tree. Root 0 (real time) and root 2
// (the hidden parent of call_later's sources) take the real microseconds
// between main-loop passes (TimeSource_AddRootTime); root 1 (game time) takes
// the frame's delta_time at each update. Once per update TimeSource_TickAll
// hands each root's time down the tree and fires every active configurable
// source whose period has elapsed, calling its callback with the global
// object as self and other.
//
// Ownership: a source owns its children (deleting it deletes its subtree).
// The roots are static objects made in id order 0, 1, 2 at static
// initialisation, so the first id a script's source gets is 3; ids are never
// reused. The registry maps the ids scripts may name (roots 0 and 1 and every
// source of time_source_create) to their sources; call_later's sources live
// under root 2 outside the registry.
//
// A callback may create, stop or destroy sources, its own included: a source
// whose callback is running is only marked, and the tick removes it once the
// callback returns. The tick walks a copy of each children array and skips a
// child that left the array meanwhile.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Code/Code_RValue.h"

class TSCallback_GCProxy;

// Source types (CTimeSource::m_type).
enum : int32_t {
  TIMESOURCE_TYPE_ROOT = 0,
  TIMESOURCE_TYPE_STATEFUL = 1,
  TIMESOURCE_TYPE_CONFIGURABLE = 2,
  TIMESOURCE_TYPE_SELF_DESTRUCTING = 3,
};

// States of a stateful source.
enum : int32_t {
  TIMESOURCE_STATE_INITIAL = 0,
  TIMESOURCE_STATE_ACTIVE = 1,
  TIMESOURCE_STATE_PAUSED = 2,
  TIMESOURCE_STATE_STOPPED = 3,
};

// Units of a configurable source.
enum : int32_t {
  TIMESOURCE_UNITS_SECONDS = 0,
  TIMESOURCE_UNITS_FRAMES = 1,
};

// Expiry types: fire on the update nearest the expiry, or the first after it.
enum : int32_t {
  TIMESOURCE_EXPIRY_NEAREST = 0,
  TIMESOURCE_EXPIRY_AFTER = 1,
};

// The typed-reference code of a time source in scripts.
constexpr int32_t REFTYPE_TIME_SOURCE = 0x8000005;

// The id counter: each new source takes it and increments it.
extern int32_t g_TimeSourceNextId;

class CTimeSource {
 public:
  // A source of the given type with the next id.
  explicit CTimeSource(int32_t type);
  // A built-in root with a fixed id; the counter continues after it.
  CTimeSource(int32_t type, int32_t fixedId);
  virtual ~CTimeSource();  // deletes the children
  CTimeSource(const CTimeSource&) = delete;
  CTimeSource& operator=(const CTimeSource&) = delete;

  // Deletes the child and takes it out of the array; the source itself as
  // argument deletes every child.
  virtual void RemoveChild(CTimeSource* child);
  // The source it hangs under; a root answers itself.
  virtual CTimeSource* GetParent() { return this; }
  // A root only gathers the time until the tick hands it down.
  virtual void AddTime(int64_t delta) { m_pendingTime += delta; }
  // The first source of the subtree whose callback is running, or null.
  virtual CTimeSource* FindRunning();
  // Marks the children (recursive) for the tick to remove.
  virtual void MarkForDestroy(bool recursive);

  // Fires the due children and recurses into them (see the file comment).
  void Tick();
  // Depth-first search of the subtree, this source first.
  CTimeSource* FindById(int32_t id);

  // Every source but the plain roots has a state.
  bool HasState() const { return m_type != TIMESOURCE_TYPE_ROOT; }
  // The kinds the built-ins accept: stateful (the game-time root and script
  // sources) and configurable (script and call_later sources).
  bool IsStateful() const { return m_type == TIMESOURCE_TYPE_STATEFUL || m_type == TIMESOURCE_TYPE_CONFIGURABLE; }
  bool IsConfigurable() const {
    return m_type == TIMESOURCE_TYPE_CONFIGURABLE || m_type == TIMESOURCE_TYPE_SELF_DESTRUCTING;
  }

  int64_t m_pendingTime = 0;  // time received for the current tick
  std::vector<CTimeSource*> m_children;  // creation order, owned
  int32_t m_type;
  int32_t m_id;
};

class CStatefulTimeSource : public CTimeSource {
 public:
  // The game-time root: active from the start.
  CStatefulTimeSource(int32_t type, int32_t fixedId) : CTimeSource(type, fixedId) { m_state = TIMESOURCE_STATE_ACTIVE; }
  explicit CStatefulTimeSource(int32_t type) : CTimeSource(type) {}

  // Active, with every descendant.
  virtual void Start();
  // Active sources of the subtree become paused, and back.
  void Pause();
  void Resume();

  int32_t m_state = TIMESOURCE_STATE_INITIAL;
};

class CConfigurableTimeSource : public CStatefulTimeSource {
 public:
  // A child of parent (not yet in its children), period 1 second, unconfigured.
  explicit CConfigurableTimeSource(CTimeSource* parent, int32_t type = TIMESOURCE_TYPE_CONFIGURABLE);
  ~CConfigurableTimeSource() override;

  // Checks and stores the settings (run-time errors for values out of range,
  // after which it goes on with the values given) and leaves the source and
  // its subtree in state initial. `arguments` null: no arguments.
  void Configure(double period, int32_t units, const RValue* callback, const RValue* arguments, int64_t repetitions,
                 int32_t expiryType);

  void RemoveChild(CTimeSource* child) override;
  CTimeSource* GetParent() override { return m_pParent; }
  void AddTime(int64_t delta) override;
  CTimeSource* FindRunning() override;
  void MarkForDestroy(bool recursive) override;
  // Reloads the repetitions when none remain, then active with the subtree.
  void Start() override;
  void Stop();
  void Reset();
  // Counts a repetition, moves the period on and calls the callback.
  virtual void Fire();

  int64_t m_elapsed = 0;
  int64_t m_period = 1;
  bool m_markedForDestruction = false;
  CTimeSource* m_pParent;
  TSCallback_GCProxy* m_pProxy = nullptr;  // keeps the callback and arguments alive
  RValue m_callback;
  RValue m_arguments;  // a private array copy, or unset
  std::vector<RValue*> m_argumentPointers;
  int32_t m_units = TIMESOURCE_UNITS_SECONDS;
  int64_t m_repetitions = 0;
  int64_t m_repetitionsRemaining = 0;
  int64_t m_repetitionsCompleted = 0;
  int32_t m_expiryType = TIMESOURCE_EXPIRY_AFTER;
  bool m_running = false;

 protected:
  // Step 2 of a firing: what the last repetition does to the source.
  virtual void FinishLastRepetition();

 private:
  void ReleaseCallback();
};

// call_later's sources: removed after their last firing.
class CSelfDestructingTimeSource : public CConfigurableTimeSource {
 public:
  explicit CSelfDestructingTimeSource(CTimeSource* parent)
      : CConfigurableTimeSource(parent, TIMESOURCE_TYPE_SELF_DESTRUCTING) {}

 protected:
  void FinishLastRepetition() override { m_markedForDestruction = true; }
};

// The built-in roots.
extern CTimeSource g_TimeSourceRealTime;          // id 0
extern CStatefulTimeSource g_TimeSourceGameTime;  // id 1
extern CTimeSource g_TimeSourceCallLater;         // id 2

// The registry.
CTimeSource* TimeSource_Find(int32_t id);
void TimeSource_Register(CTimeSource* source);
// Takes the ids of the source's registered descendants and then its own out.
void TimeSource_Unregister(CTimeSource* source);

// Adds elapsed microseconds to roots 0 and 2 (each main-loop pass).
void TimeSource_AddRootTime(int64_t elapsedMicroseconds);
// The per-update delivery and firing; root 1 receives gameDeltaMicroseconds
// (the frame's delta_time).
void TimeSource_TickAll(int64_t gameDeltaMicroseconds);
// Deletes every script and call_later source (game end); the roots stay, root
// 1 active, the registry holding roots 0 and 1.
void TimeSource_FreeAll();

// The operations behind the time built-ins: ids not registered, and built-in
// roots where a script source is needed, are reported on the debug console.
int32_t TimeSource_Create(int32_t parentId, double period, int32_t units, const RValue* callback,
                          const RValue* arguments, int64_t repetitions, int32_t expiryType);
void TimeSource_Destroy(int32_t id);
void TimeSource_DestroyTree(int32_t id);
void TimeSource_Start(int32_t id);
void TimeSource_Stop(int32_t id);
void TimeSource_Pause(int32_t id);
void TimeSource_Resume(int32_t id);
void TimeSource_Reset(int32_t id);
void TimeSource_Reconfigure(int32_t id, double period, int32_t units, const RValue* callback,
                            const RValue* arguments, int64_t repetitions, int32_t expiryType);
// The getters answer -1 for an error or a built-in source (the built-ins make
// it undefined); periods and remaining times in seconds or frames.
double TimeSource_GetPeriod(int32_t id);
int64_t TimeSource_GetRepsCompleted(int32_t id);
int64_t TimeSource_GetRepsRemaining(int32_t id);
int32_t TimeSource_GetUnits(int32_t id);
double TimeSource_GetTimeRemaining(int32_t id);
int32_t TimeSource_GetState(int32_t id);
int32_t TimeSource_GetParent(int32_t id);
// False (out untouched) when the id is not registered.
bool TimeSource_GetChildren(int32_t id, std::vector<int32_t>* out);
bool TimeSource_Exists(int32_t id);
// A looping or one-shot source under root 2, active at once; its id.
int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool loop);
void TimeSource_CallCancel(int32_t id);
// 60 / x for x > 0, else positive infinity (both directions).
double Time_SecondsToBpm(double seconds);
double Time_BpmToSeconds(double bpm);

// Live items, for the debug resource counts: call_later's sources and the
// registered script sources.
int32_t TimeSource_CountExisting();
