// Time sources: the source classes, the roots and registry, the tick, and the
// operations the time built-ins call.
//
// Sections: the callback proxy; sources; configuration; delivery and firing;
// the roots and the registry; operations.
#include "Time/Time_Source.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <limits>
#include <unordered_map>

#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_GC.h"
#include "Code/Code_Object.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ValueProxy.h"

// ===========================================================================
// The callback proxy

// A rooted collector object (kind 7) that marks a source's callback and its
// argument copy while the source holds them; the source lets it go (taken off
// the root, source pointer cleared) when it is reconfigured or deleted.
class TSCallback_GCProxy : public ScriptValuesProxy {
 public:
  explicit TSCallback_GCProxy(CConfigurableTimeSource* source) : m_pSource(source) {}
  CConfigurableTimeSource* m_pSource;

 protected:
  void MarkValues() override {
    // ReleaseCallback clears the pointer but does not delete the proxy, so a proxy the collector
    // still holds must not reach into a source that may be gone.
    if (!m_pSource) return;
    GC_MarkValue(&m_pSource->m_callback, this);
    GC_MarkValue(&m_pSource->m_arguments, this);
  }
};

namespace {

// Frees nothing, so a value that holds something must go through RValue_Free first, as
// ReleaseCallback does.
void InitUnset(RValue* v) {
  v->flags = 0;
  RValue_InitUnset(v);
}

constexpr const char kIndexMessage[] = "Error: Index %d does not correspond to an existing time source\n";
// Passed as the format string itself in TimeSource_CallCancel, so it must stay free of percent
// signs; the same goes for the stateless message in FindStateful.
constexpr const char kBuiltinDestroyMessage[] = "Error: Cannot destroy a built-in time source\n";
constexpr const char kStatelessMessage[] = "Error: Cannot change the state of a stateless built-in time source\n";

// Every source of the subtree under `source` (not itself), depth first.
template <class Fn>
void ForEachDescendant(CTimeSource* source, Fn&& fn) {
  // The child is visited before its own children and its array is read afterwards, so fn must
  // neither delete the child nor change any children array of the subtree.
  for (CTimeSource* child : source->m_children) {
    fn(child);
    ForEachDescendant(child, fn);
  }
}

// The state of every stateful source of the subtree, the source included.
template <class Fn>
void ForSubtreeStates(CTimeSource* source, Fn&& fn) {
  // HasState, unlike IsStateful, also accepts call_later's sources. The cast holds because the
  // type ROOT is given to plain CTimeSource objects and the other types to classes derived from
  // CStatefulTimeSource.
  if (source->HasState()) fn(static_cast<CStatefulTimeSource*>(source));
  for (CTimeSource* child : source->m_children) ForSubtreeStates(child, fn);
}

}  // namespace

// ===========================================================================
// Sources

int32_t g_TimeSourceNextId = 0;

CTimeSource::CTimeSource(int32_t type) : m_type(type), m_id(g_TimeSourceNextId++) {}

CTimeSource::CTimeSource(int32_t type, int32_t fixedId) : m_type(type), m_id(fixedId) {
  // The counter is set, not raised to a maximum, so fixed ids must be made in ascending order and
  // before any source that draws its id from the counter: after ids 0, 1 and 2 it stands at 3.
  g_TimeSourceNextId = fixedId + 1;
}

// Deletes the subtree through each child's own destructor. Neither the parent's array nor the
// registry is touched here, so the caller must have taken this source out of both.
CTimeSource::~CTimeSource() {
  for (CTimeSource* child : m_children) delete child;
}

void CTimeSource::RemoveChild(CTimeSource* child) {
  if (child == this) {
    std::vector<CTimeSource*> children;
    // Emptying the live array before the first delete means that it holds no pointer to a freed
    // child while the destructors run.
    children.swap(m_children);
    for (CTimeSource* c : children) delete c;
    return;
  }
  auto it = std::find(m_children.begin(), m_children.end(), child);
  // The search covers direct children alone; a deeper descendant or a foreign source is neither
  // removed nor deleted.
  if (it == m_children.end()) return;
  m_children.erase(it);
  delete child;
}

// A plain source has no callback, so the base version just asks its children, depth first, and
// stops at the first hit.
CTimeSource* CTimeSource::FindRunning() {
  for (CTimeSource* child : m_children) {
    if (CTimeSource* running = child->FindRunning()) return running;
  }
  return nullptr;
}

// The base version has no mark of its own to set and passes the request on. That is why marking a
// built-in root condemns its descendants and leaves the root in place.
void CTimeSource::MarkForDestroy(bool recursive) {
  if (!recursive) return;
  for (CTimeSource* child : m_children) child->MarkForDestroy(true);
}

CTimeSource* CTimeSource::FindById(int32_t id) {
  if (m_id == id) return this;
  for (CTimeSource* child : m_children) {
    if (CTimeSource* found = child->FindById(id)) return found;
  }
  return nullptr;
}

void CStatefulTimeSource::Start() {
  // The state is overwritten whatever it was, so paused and stopped descendants become active as
  // well.
  ForSubtreeStates(this, [](CStatefulTimeSource* s) { s->m_state = TIMESOURCE_STATE_ACTIVE; });
}

void CStatefulTimeSource::Pause() {
  ForSubtreeStates(this, [](CStatefulTimeSource* s) {
    // Initial and stopped sources keep their state, so a later Resume does not start something
    // that was not running when the pause came.
    if (s->m_state == TIMESOURCE_STATE_ACTIVE) s->m_state = TIMESOURCE_STATE_PAUSED;
  });
}

void CStatefulTimeSource::Resume() {
  ForSubtreeStates(this, [](CStatefulTimeSource* s) {
    // No record is kept of who paused a source: if a child was paused by itself and its parent
    // later, resuming the parent wakes both.
    if (s->m_state == TIMESOURCE_STATE_PAUSED) s->m_state = TIMESOURCE_STATE_ACTIVE;
  });
}

CConfigurableTimeSource::CConfigurableTimeSource(CTimeSource* parent, int32_t type)
    : CStatefulTimeSource(type), m_pParent(parent) {
  // The members must be in the unset state before ReleaseCallback first runs on them, which can be
  // in Configure or in the destructor.
  InitUnset(&m_callback);
  InitUnset(&m_arguments);
}

// Runs before the base destructor deletes the children, so this source's callback is let go first
// and those of its subtree follow.
CConfigurableTimeSource::~CConfigurableTimeSource() { ReleaseCallback(); }

void CConfigurableTimeSource::ReleaseCallback() {
  if (m_pProxy) {
    // The link is cut before the proxy leaves the root, because the collector may outlive this
    // source with the proxy still in its hands.
    m_pProxy->m_pSource = nullptr;
    GC_RemoveFromRoot(m_pProxy);
    m_pProxy = nullptr;
  }
  RValue_Free(&m_callback);
  InitUnset(&m_callback);
  // These pointers aim at elements of the array in m_arguments, so they are dropped before that
  // array is released. Both values end up unset again, which lets the function run repeatedly.
  m_argumentPointers.clear();
  RValue_Free(&m_arguments);
  InitUnset(&m_arguments);
}

void CConfigurableTimeSource::RemoveChild(CTimeSource* child) {
  // Only a root deletes all its children through itself.
  if (child != this) CTimeSource::RemoveChild(child);
}

CTimeSource* CConfigurableTimeSource::FindRunning() {
  return m_running ? this : CTimeSource::FindRunning();
}

void CConfigurableTimeSource::MarkForDestroy(bool recursive) {
  // The source marks itself even when recursive is false; the flag decides only about the
  // descendants.
  m_markedForDestruction = true;
  CTimeSource::MarkForDestroy(recursive);
}

void CConfigurableTimeSource::Start() {
  // Zero means finished (or not yet configured). A source with 3 repetitions that has fired 3
  // times gets 3 again and a fresh period, while one stopped after the first firing goes on with
  // its remaining 2. An endless source stays at -1 and does not enter here. The completed count is
  // kept in both cases.
  if (m_repetitionsRemaining == 0) {
    m_repetitionsRemaining = m_repetitions;
    m_elapsed = 0;
  }
  CStatefulTimeSource::Start();
}

void CConfigurableTimeSource::Stop() {
  ForSubtreeStates(this, [](CStatefulTimeSource* s) {
    // HasState alone would also let the game-time root through, but that root is no one's child
    // and Stop starts at a configurable source, so the cast holds for the whole subtree.
    auto* c = static_cast<CConfigurableTimeSource*>(s);
    // A source that has not started has nothing to stop. A finished one keeps its elapsed time
    // equal to its period, so its remaining time still reads 0 rather than a full period.
    if (c->m_state == TIMESOURCE_STATE_INITIAL || c->m_repetitionsRemaining == 0) return;
    c->m_state = TIMESOURCE_STATE_STOPPED;
    c->m_elapsed = 0;
  });
}

void CConfigurableTimeSource::Reset() {
  // The states change in the whole subtree, whereas the counters and the elapsed time below are
  // reset for this source alone.
  ForSubtreeStates(this, [](CStatefulTimeSource* s) { s->m_state = TIMESOURCE_STATE_INITIAL; });
  m_repetitionsRemaining = m_repetitions;
  m_elapsed = 0;
  m_repetitionsCompleted = 0;
}

// ===========================================================================
// Configuration

namespace {

// A method, or a number or script reference naming a built-in or a script.
bool IsCallable(const RValue* v) {
  // Looks at the kind of value before anything is called: an object must be a script reference,
  // numbers must be valid function ids, and a script reference's index is first shifted by
  // kFunctionId_ScriptBase into the range of those ids.
  switch (RValue_GetKind(v)) {
    case VALUE_OBJECT: {
      TGObjectBase* object = RValue_GetObject(v);
      return object && object->m_kind == OBJECT_KIND_SCRIPTREF;
    }
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
    case VALUE_BOOL:
      return Method_IsValidFunctionId(RValue_ToInt32(v));
    case VALUE_REF:
      return RValue_RefType(v) == REFTYPE_SCRIPT &&
             Method_IsValidFunctionId(RValue_RefIndex(v) + kFunctionId_ScriptBase);
    default:
      return false;
  }
}

// The period in microseconds (seconds) or frames, from the script's number.
int64_t PeriodUnits(double period, int32_t units) {
  // A NaN period counts as the lowest one (it would otherwise reach the
  // integer conversion undefined).
  if (units == TIMESOURCE_UNITS_SECONDS) {
    // Clipping comes before scaling: 0.5 seconds gives 500000, and 0 or a negative period gives 1
    // microsecond.
    period = std::isnan(period) ? 1e-6 : std::max(period, 1e-6) * 1000000.0;
  } else {
    period = std::isnan(period) ? 1.0 : std::max(period, 1.0);
  }
  // The limit is the largest double below 2^63. Anything above it, infinity included, would not
  // fit the integer type, so it becomes that largest value.
  if (period > 9.223372036854775e18) return 9223372036854774784LL;
  // The fraction is cut off, not rounded: 2.7 frames become 2.
  return static_cast<int64_t>(period);
}

}  // namespace

void CConfigurableTimeSource::Configure(double period, int32_t units, const RValue* callback,
                                        const RValue* arguments, int64_t repetitions, int32_t expiryType) {
  const bool unitsValid = units == TIMESOURCE_UNITS_SECONDS || units == TIMESOURCE_UNITS_FRAMES;
  if (!unitsValid) Runtime_Error("Illegal time source unit type: %d", units);
  if (units == TIMESOURCE_UNITS_SECONDS) {
    if (period < 1e-6) {
      g_pDebugConsole->Output(
          "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
    }
  } else if (units == TIMESOURCE_UNITS_FRAMES) {
    // Only the warning is given here; PeriodUnits does the clipping and truncation it announces,
    // so the limits in both places must agree.
    if (period < 1.0) {
      g_pDebugConsole->Output("Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
    } else if (period != std::trunc(period)) {
      g_pDebugConsole->Output(
          "Warning: Non-integral period for a frame-based time source will be converted to an integer.\n");
    }
  } else {
    g_pDebugConsole->Output("Error: Time source units were invalid and so the period could not be validated.\n");
    Runtime_Error("Illegal time source unit type: %d", units);
  }
  if (!IsCallable(callback)) Runtime_Error("Time source callback must be a method or function");
  const bool argumentsAreArray = arguments && RValue_GetKind(arguments) == VALUE_ARRAY;
  if (arguments) {
    const RefArray* array = argumentsAreArray ? arguments->pRefArray : nullptr;
    // An empty array passes and means no arguments. An array that claims a length but has no
    // element storage is refused like a value of another kind.
    if (!argumentsAreArray || (array && !array->m_pElements && array->m_length > 0)) {
      Runtime_Error("Time source callback arguments must be an array");
    }
  }
  // The accepted values are -1 for endless and 1 upwards. Zero is kept out because the counter
  // uses it to mean that the last repetition is over.
  if (repetitions == 0 || repetitions < -1) {
    Runtime_Error("Illegal time source repetition value: %d", static_cast<int32_t>(repetitions));
  }
  if (expiryType != TIMESOURCE_EXPIRY_NEAREST && expiryType != TIMESOURCE_EXPIRY_AFTER) {
    Runtime_Error("Illegal time source expiry type: %d", expiryType);
  }

  m_period = PeriodUnits(period, units);
  m_units = units;
  m_repetitions = repetitions;
  m_expiryType = expiryType;

  // Must come before the new proxy is made, since it would otherwise take that one off the root,
  // and before the assignments, which expect unset members.
  ReleaseCallback();
  const RefArray* source = argumentsAreArray ? arguments->pRefArray : nullptr;
  const bool copyArguments = source && source->m_pElements && source->m_length > 0;
  // Any collected value the source keeps (a method, or a struct or array
  // given by mistake, and the argument copy) is marked through the proxy.
  const uint32_t callbackKind = RValue_GetKind(callback);
  // A callback given as a number or script reference, without an argument array, holds nothing the
  // collector has to be told about, so it gets no proxy.
  if (callbackKind == VALUE_OBJECT || callbackKind == VALUE_ARRAY || argumentsAreArray) {
    m_pProxy = new TSCallback_GCProxy(this);
    // The proxy stays pushed while the callback and the argument copy are stored in the source.
    // The pop further down is tied to the same pointer, so pushes and pops stay balanced when no
    // proxy was made.
    GC_PushContainer(m_pProxy);
  }
  RValue_Assign(&m_callback, callback);
  if (argumentsAreArray) {
    // The copy holds its own references: later changes to the script's array
    // do not reach the callback.
    RefArray* copy = RValue_InitArray(&m_arguments);
    // If the copy cannot be resized, the pointer list stays empty and the callback is later called
    // without arguments.
    if (copyArguments && copy->Resize(source->m_length)) {
      for (int32_t i = 0; i < source->m_length; ++i) {
        RValue_Assign(copy->ElementAt(i), &source->m_pElements[i]);
      }
      // The pointers are taken once the copy has its final size; resizing it later could move the
      // elements and leave the list dangling.
      for (int32_t i = 0; i < copy->m_length; ++i) m_argumentPointers.push_back(copy->ElementAt(i));
    }
  }
  if (m_pProxy) GC_PopContainers(1);

  // Configuring does not start anything: the source and its descendants wait for a Start, even if
  // they were active before.
  ForSubtreeStates(this, [](CStatefulTimeSource* s) { s->m_state = TIMESOURCE_STATE_INITIAL; });
  m_elapsed = 0;
  m_repetitionsRemaining = repetitions;
  m_repetitionsCompleted = 0;
}

// ===========================================================================
// Delivery and firing

void CConfigurableTimeSource::AddTime(int64_t delta) {
  // Assigned, not added as in a root: the value is the length of the latest delivery, which Tick
  // needs to judge whether this update or the next is nearer to the expiry.
  m_pendingTime = delta;
  // A frame source counts one per delivery, whatever the delta, even a delta of 0. Sources that
  // are not active keep their elapsed time.
  if (m_state == TIMESOURCE_STATE_ACTIVE) m_elapsed += m_units == TIMESOURCE_UNITS_SECONDS ? delta : 1;
  // Children receive the time regardless of this source's state; each decides by its own state
  // whether to count it.
  for (CTimeSource* child : m_children) child->AddTime(delta);
}

void CConfigurableTimeSource::FinishLastRepetition() {
  m_state = TIMESOURCE_STATE_STOPPED;
  // Makes the remaining time of a finished source read 0, and Start replaces the value when it
  // reloads the repetitions.
  m_elapsed = m_period;
}

void CConfigurableTimeSource::Fire() {
  // All bookkeeping is done before the call, so that the callback sees the new counts and whatever
  // it does to its own source, such as stopping or reconfiguring it, is not overwritten
  // afterwards.
  ++m_repetitionsCompleted;
  // An endless source holds -1, which is left alone and so does not reach 0.
  if (m_repetitionsRemaining > 0) --m_repetitionsRemaining;
  // With a period of 1000000, an early firing at 995000 leaves -5000, so the next period needs
  // 1005000 and the average rate is kept. A late firing at 2300000 leaves 300000: the second whole
  // period is lost, the rest counts on.
  if (m_repetitionsRemaining == 0) {
    FinishLastRepetition();
  } else if (m_elapsed < m_period) {
    // An early firing carries its debt into the next period.
    m_elapsed -= m_period;
  } else {
    // At most one firing per tick: further whole periods are dropped.
    m_elapsed %= m_period;
  }

  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  // The call may free what the source holds (a reconfiguration from the
  // callback): it works on its own references.
  RValue callee;
  RValue_InitCopy(&callee, &m_callback);
  RValue arguments;
  RValue_InitCopy(&arguments, &m_arguments);
  // The list is copied because a reconfiguration inside the callback clears the member; the local
  // `arguments` keeps the array behind the pointers alive until the call is over.
  std::vector<RValue*> argv = m_argumentPointers;
  auto* global = reinterpret_cast<CInstance*>(g_GlobalObject);
  // While this is set, FindRunning reports the source, and destroying it or an ancestor only marks
  // it. Without it the callback could delete the object whose method is still executing.
  m_running = true;
  try {
    Method_CallDynamic(global, global, &result, static_cast<int32_t>(argv.size()), &callee, argv.data());
  } catch (...) {
    // The flag must be lowered on this way out too, or later attempts to destroy the source would
    // merely mark it. The exception then leaves Tick, so the remaining siblings are not visited in
    // this update.
    m_running = false;
    RValue_Free(&result);
    RValue_Free(&callee);
    RValue_Free(&arguments);
    throw;
  }
  m_running = false;
  RValue_Free(&result);
  RValue_Free(&callee);
  RValue_Free(&arguments);
}

void CTimeSource::Tick() {
  if (m_children.empty()) return;
  // Sources that a callback adds are not in the copy and are first considered at the next tick.
  const std::vector<CTimeSource*> copy = m_children;
  // Where the next child of the copy is expected in the live array; a
  // callback that removed or added siblings only costs one search.
  size_t hint = 0;
  for (CTimeSource* child : copy) {
    // The pointer is only compared until the child is found in the live array, since it may
    // already be freed. With children A, B, C, if A's callback destroys B, the live array is A, C:
    // B is searched for in vain and skipped, then C matches at position 1 without a search.
    if (hint >= m_children.size() || m_children[hint] != child) {
      auto it = std::find(m_children.begin(), m_children.end(), child);
      if (it == m_children.end()) continue;  // removed by a callback
      hint = static_cast<size_t>(it - m_children.begin());
    }
    // Taken and cleared before any firing, so the delivery is used for one decision only.
    const int64_t received = child->m_pendingTime;
    child->m_pendingTime = 0;
    if (child->IsConfigurable()) {
      auto* source = static_cast<CConfigurableTimeSource*>(child);
      // The mark may have been set while another source's callback was running. Such a source goes
      // without firing, and its subtree goes with it.
      if (source->m_markedForDestruction) {
        RemoveChild(child);
        continue;
      }
      if (source->m_state == TIMESOURCE_STATE_ACTIVE) {
        const int64_t remaining = source->m_period - source->m_elapsed;
        // Besides a full period, a seconds source of the nearest type is due when less than half
        // of the last delivery is missing. With a period of 1000000 and a delivery of 16667, an
        // elapsed 995000 leaves 5000, less than 11667, so it fires now; 990000 leaves 10000, not
        // less than 6667, so it waits.
        const bool due = source->m_elapsed >= source->m_period ||
                         (source->m_expiryType == TIMESOURCE_EXPIRY_NEAREST &&
                          source->m_units == TIMESOURCE_UNITS_SECONDS && remaining < received - remaining);
        if (due) source->Fire();
      }
      // Comes after the firing, so a parent's callback runs before those of its children. The
      // children are ticked even when this source is paused or stopped.
      child->Tick();
      // Asked again because the source's own callback, a descendant's, or the last repetition of a
      // call_later source may have set the mark. The hint is not advanced, as the next sibling
      // moves into the freed place.
      if (source->m_markedForDestruction) {
        RemoveChild(child);
        continue;
      }
    } else {
      child->Tick();
    }
    ++hint;
  }
}

// ===========================================================================
// The roots and the registry

// Made in this order at static initialisation: ids 0, 1, 2.
CTimeSource g_TimeSourceRealTime(TIMESOURCE_TYPE_ROOT, 0);
CStatefulTimeSource g_TimeSourceGameTime(TIMESOURCE_TYPE_STATEFUL, 1);
CTimeSource g_TimeSourceCallLater(TIMESOURCE_TYPE_ROOT, 2);

namespace {

std::unordered_map<int32_t, CTimeSource*>& Registry() {
  // Built on first use, so it does not depend on initialisation order. Root 2 is left out on
  // purpose of lookups: a script that names id 2 gets the index message.
  static std::unordered_map<int32_t, CTimeSource*> registry{{0, &g_TimeSourceRealTime}, {1, &g_TimeSourceGameTime}};
  return registry;
}

bool IsBuiltinRoot(const CTimeSource* source) {
  return source == &g_TimeSourceRealTime || source == &g_TimeSourceGameTime || source == &g_TimeSourceCallLater;
}

// Hands a root's gathered time to its children.
void DeliverRootTime(CTimeSource* root) {
  // The children get a delivery even when nothing has gathered, which is what makes frame sources
  // count every update. The root's own state is not consulted: pausing root 1 works by pausing its
  // active descendants.
  const int64_t pending = root->m_pendingTime;
  root->m_pendingTime = 0;
  for (CTimeSource* child : root->m_children) child->AddTime(pending);
}

}  // namespace

CTimeSource* TimeSource_Find(int32_t id) {
  auto& registry = Registry();
  auto it = registry.find(id);
  return it == registry.end() ? nullptr : it->second;
}

void TimeSource_Register(CTimeSource* source) { Registry()[source->m_id] = source; }

void TimeSource_Unregister(CTimeSource* source) {
  auto& registry = Registry();
  // Reads the ids from the live tree, so it must run before the deletion. When deletion is put off
  // by a running callback, the ids still stop being valid at once.
  ForEachDescendant(source, [&](CTimeSource* s) { registry.erase(s->m_id); });
  registry.erase(source->m_id);
}

void TimeSource_AddRootTime(int64_t elapsedMicroseconds) {
  // Just gathers, so several passes may precede one update: three passes of 5000 are delivered as
  // one 15000, and a frame source counts one, not three.
  g_TimeSourceRealTime.AddTime(elapsedMicroseconds);
  g_TimeSourceCallLater.AddTime(elapsedMicroseconds);
}

void TimeSource_TickAll(int64_t gameDeltaMicroseconds) {
  // All three roots hand down their time before the first callback runs. A source created or
  // started by a callback therefore counts none of this update's time.
  DeliverRootTime(&g_TimeSourceRealTime);
  DeliverRootTime(&g_TimeSourceCallLater);
  g_TimeSourceGameTime.AddTime(gameDeltaMicroseconds);
  DeliverRootTime(&g_TimeSourceGameTime);
  g_TimeSourceRealTime.Tick();
  g_TimeSourceCallLater.Tick();
  g_TimeSourceGameTime.Tick();
}

void TimeSource_FreeAll() {
  CTimeSource* const roots[] = {&g_TimeSourceRealTime, &g_TimeSourceGameTime, &g_TimeSourceCallLater};
  for (CTimeSource* root : roots) {
    // Deletes without asking FindRunning, so this must not be called from inside a source's
    // callback.
    root->RemoveChild(root);
    root->m_pendingTime = 0;
  }
  // A script may have paused the game-time root, and the root outlives the game's sources. The id
  // counter is not set back.
  g_TimeSourceGameTime.m_state = TIMESOURCE_STATE_ACTIVE;
  auto& registry = Registry();
  registry.clear();
  registry[0] = &g_TimeSourceRealTime;
  registry[1] = &g_TimeSourceGameTime;
}

// ===========================================================================
// Operations

namespace {

// The registered source, or null after the index message.
CTimeSource* FindReported(int32_t id) {
  CTimeSource* source = TimeSource_Find(id);
  if (!source) g_pDebugConsole->Output(kIndexMessage, id);
  return source;
}

CConfigurableTimeSource* AsConfigurable(CTimeSource* source) {
  // The type number stands in for a run-time type check, so a new class must use a type that fits
  // these casts.
  return source && source->IsConfigurable() ? static_cast<CConfigurableTimeSource*>(source) : nullptr;
}

CStatefulTimeSource* AsStateful(CTimeSource* source) {
  return source && source->IsStateful() ? static_cast<CStatefulTimeSource*>(source) : nullptr;
}

// A registered configurable source; null (after the message) otherwise.
CConfigurableTimeSource* FindConfigurable(int32_t id, const char* builtinMessage) {
  CTimeSource* source = FindReported(id);
  // Null covers both an unknown id and a built-in root; the message has been printed by then,
  // except for a root when no builtinMessage was given.
  if (!source) return nullptr;
  CConfigurableTimeSource* c = AsConfigurable(source);
  if (!c && builtinMessage) g_pDebugConsole->Output("%s", builtinMessage);
  return c;
}

CStatefulTimeSource* FindStateful(int32_t id) {
  CTimeSource* source = FindReported(id);
  if (!source) return nullptr;
  CStatefulTimeSource* s = AsStateful(source);
  if (!s) g_pDebugConsole->Output(kStatelessMessage);
  return s;
}

// Deletes a script source now, or marks it when a callback of its subtree is
// running (the tick removes it afterwards).
void DeleteOrMark(CConfigurableTimeSource* source) {
  // The whole subtree is asked, because deleting a parent would also delete a child whose callback
  // is on the stack. After the immediate path the caller's pointer is dead.
  if (source->FindRunning()) {
    source->MarkForDestroy(true);
  } else {
    source->GetParent()->RemoveChild(source);
  }
}

// The configurable source behind a getter, or null.
CConfigurableTimeSource* GetterSource(int32_t id) { return AsConfigurable(FindReported(id)); }

}  // namespace

int32_t TimeSource_Create(int32_t parentId, double period, int32_t units, const RValue* callback,
                          const RValue* arguments, int64_t repetitions, int32_t expiryType) {
  CTimeSource* parent = FindReported(parentId);
  if (!parent) return -1;
  auto* source = new (std::nothrow) CConfigurableTimeSource(parent);
  if (!source) {
    g_pDebugConsole->Output("Error: Failed to create the time source\n");
    return -1;
  }
  // The constructor stores the parent but does not join its array; without this step the source
  // would receive no time and nobody would own it.
  parent->m_children.push_back(source);
  TimeSource_Register(source);
  source->Configure(period, units, callback, arguments, repetitions, expiryType);
  return source->m_id;
}

void TimeSource_Destroy(int32_t id) {
  CConfigurableTimeSource* source = FindConfigurable(id, kBuiltinDestroyMessage);
  if (!source) return;
  // Children are refused here instead of being deleted along; TimeSource_DestroyTree is the
  // operation that takes them too.
  if (!source->m_children.empty()) {
    g_pDebugConsole->Output(
        "Error: Cannot destroy the time source (index %d) until its children have been destroyed\n", id);
    return;
  }
  // Unregistering reads the source, so it has to precede a call that may delete it.
  TimeSource_Unregister(source);
  DeleteOrMark(source);
}

void TimeSource_DestroyTree(int32_t id) {
  CTimeSource* source = FindReported(id);
  if (!source) return;
  if (IsBuiltinRoot(source)) {
    // A root stays, registered: its subtree goes (or is marked when a
    // callback in it runs).
    ForEachDescendant(source, [](CTimeSource* s) { Registry().erase(s->m_id); });
    if (source->FindRunning()) {
      // Marks every descendant, not just the running one; the following visits of the tick remove
      // them.
      source->MarkForDestroy(true);
    } else {
      source->RemoveChild(source);
    }
    return;
  }
  TimeSource_Unregister(source);
  // Roots have been dealt with above, and the registry otherwise receives what TimeSource_Create
  // makes, so the source is configurable.
  DeleteOrMark(static_cast<CConfigurableTimeSource*>(source));
}

void TimeSource_Start(int32_t id) {
  // The call is virtual: a script source may reload its repetitions, while the game-time root
  // merely changes states.
  if (CStatefulTimeSource* s = FindStateful(id)) s->Start();
}

void TimeSource_Stop(int32_t id) {
  if (CConfigurableTimeSource* c = FindConfigurable(id, "Error: Cannot stop a built-in time source\n")) c->Stop();
}

void TimeSource_Pause(int32_t id) {
  if (CStatefulTimeSource* s = FindStateful(id)) s->Pause();
}

void TimeSource_Resume(int32_t id) {
  if (CStatefulTimeSource* s = FindStateful(id)) s->Resume();
}

void TimeSource_Reset(int32_t id) {
  if (CConfigurableTimeSource* c = FindConfigurable(id, "Error: Cannot reset a built-in time source\n")) c->Reset();
}

void TimeSource_Reconfigure(int32_t id, double period, int32_t units, const RValue* callback,
                            const RValue* arguments, int64_t repetitions, int32_t expiryType) {
  if (CConfigurableTimeSource* c = FindConfigurable(id, "Error: Cannot reset a built-in time source\n")) {
    // Also works from the source's own callback, since Fire calls through its own references. The
    // source is then in state initial and needs a Start to run again.
    c->Configure(period, units, callback, arguments, repetitions, expiryType);
  }
}

namespace {

double InUnits(const CConfigurableTimeSource* c, int64_t amount) {
  // Undoes the scaling of PeriodUnits: 1500000 microseconds read as 1.5, while 90 frames read as
  // 90.
  return c->m_units == TIMESOURCE_UNITS_SECONDS ? static_cast<double>(amount) / 1e6 : static_cast<double>(amount);
}

}  // namespace

double TimeSource_GetPeriod(int32_t id) {
  const CConfigurableTimeSource* c = GetterSource(id);
  return c ? InUnits(c, c->m_period) : -1.0;
}

int64_t TimeSource_GetRepsCompleted(int32_t id) {
  const CConfigurableTimeSource* c = GetterSource(id);
  return c ? c->m_repetitionsCompleted : -1;
}

int64_t TimeSource_GetRepsRemaining(int32_t id) {
  const CConfigurableTimeSource* c = GetterSource(id);
  return c ? c->m_repetitionsRemaining : -1;
}

int32_t TimeSource_GetUnits(int32_t id) {
  const CConfigurableTimeSource* c = GetterSource(id);
  return c ? c->m_units : -1;
}

double TimeSource_GetTimeRemaining(int32_t id) {
  const CConfigurableTimeSource* c = GetterSource(id);
  // Elapsed time can exceed the period between delivery and firing, hence the floor at 0. After an
  // early firing it is negative, so -5000 with a 1 second period reads as 1.005.
  return c ? InUnits(c, std::max<int64_t>(c->m_period - c->m_elapsed, 0)) : -1.0;
}

int32_t TimeSource_GetState(int32_t id) {
  // Root 1 has a state to report, unlike the other getters' values; root 0 answers -1.
  const CStatefulTimeSource* s = AsStateful(FindReported(id));
  return s ? s->m_state : -1;
}

int32_t TimeSource_GetParent(int32_t id) {
  CConfigurableTimeSource* c = GetterSource(id);
  return c ? c->GetParent()->m_id : -1;
}

bool TimeSource_GetChildren(int32_t id, std::vector<int32_t>* out) {
  CTimeSource* source = FindReported(id);
  if (!source) return false;
  out->clear();
  // Direct children only, in creation order. One that is marked and awaiting removal is still
  // listed, although its id is no longer registered.
  for (const CTimeSource* child : source->m_children) out->push_back(child->m_id);
  return true;
}

bool TimeSource_Exists(int32_t id) { return TimeSource_Find(id) != nullptr; }

int32_t TimeSource_CallLater(double period, int32_t units, const RValue* callback, bool loop) {
  auto* source = new (std::nothrow) CSelfDestructingTimeSource(&g_TimeSourceCallLater);
  if (!source) {
    g_pDebugConsole->Output("Error: Failed to create the time source\n");
    return -1;
  }
  g_TimeSourceCallLater.m_children.push_back(source);
  // One repetition makes the last firing the first one: it marks the source, and the tick deletes
  // it after the callback. A loop gets -1 and lives until it is cancelled or everything is freed.
  source->Configure(period, units, callback, nullptr, loop ? -1 : 1, TIMESOURCE_EXPIRY_AFTER);
  source->Start();
  return source->m_id;
}

void TimeSource_CallCancel(int32_t id) {
  // These sources are not registered, so the tree under root 2 is searched instead. Once a
  // one-shot source has fired and been removed, its id is reported as unknown.
  CTimeSource* source = g_TimeSourceCallLater.FindById(id);
  if (!source) {
    g_pDebugConsole->Output(kIndexMessage, id);
    return;
  }
  // FindById tests the root itself first, so id 2 is found and has to be turned away before the
  // cast below.
  if (source == &g_TimeSourceCallLater) {
    g_pDebugConsole->Output(kBuiltinDestroyMessage);
    return;
  }
  DeleteOrMark(static_cast<CConfigurableTimeSource*>(source));
}

double Time_SecondsToBpm(double seconds) {
  // The comparison also sends NaN to infinity. Half a second gives 120 beats per minute.
  return seconds > 0.0 ? 60.0 / seconds : std::numeric_limits<double>::infinity();
}

double Time_BpmToSeconds(double bpm) { return bpm > 0.0 ? 60.0 / bpm : std::numeric_limits<double>::infinity(); }

int32_t TimeSource_CountExisting() {
  // The 2 taken off are roots 0 and 1, which stay in the registry. A call_later source that is
  // marked counts until the tick removes it.
  return static_cast<int32_t>(g_TimeSourceCallLater.m_children.size() + Registry().size()) - 2;
}
