// The legacy joystick pass (see IO_Joystick.h).
#include "IO/IO_Joystick.h"

#include "Base/Base_CommandLine.h"
#include "Joystick/Joystick.h"
#include "Object/Object_Events.h"
#include "Object/Object_Lists.h"

namespace {

// Turns the axis positions and buttons of two joysticks into Mouse events, once for each call of
// HandleJoystick. That pass first settles whether anything listens, then fetches the back end,
// tests presence if the recheck bit is set, and last reads each joystick marked present. The back
// end, the presence word and the listener answer live in one static record behind JoystickPass().
// Joystick_Shutdown puts that record back to its start, so the next pass works everything out
// again.
constexpr int32_t kJoystickEventType = 6;  // Mouse events
constexpr int32_t kJoystick1Base = 16;
constexpr int32_t kJoystick2Base = 31;
// Axis positions past which the stick counts as pushed.
constexpr uint32_t kJoystickPushedLow = 20000;
// Both comparisons are strict: an axis at exactly 20000 or 44000, or anywhere between, fires
// nothing.
constexpr uint32_t kJoystickPushedHigh = 44000;
constexpr uint32_t kJoystickButtons = 8;

enum class JoystickListeners : uint8_t { Unknown, No, Yes };

struct JoystickPassState {
  std::unique_ptr<IJoystickBackend> backend;
  bool backendChosen = false;  // a failed choice is not tried again every step
  uint32_t presence = kJoystickPresence_Recheck;
  JoystickListeners anyEvents = JoystickListeners::Unknown;
};

JoystickPassState& JoystickPass() {
  static JoystickPassState s_state;
  return s_state;
}

IJoystickBackend* JoystickPassBackend() {
  JoystickPassState& s = JoystickPass();
  if (!s.backend && !s.backendChosen) {
    s.backendChosen = true;
    s.backend = Joystick_CreateBackend();
  }
  return s.backend.get();
}

// Whether any object listens for a joystick event of either joystick.
bool AnyJoystickEventListed() {
  for (int32_t base : {kJoystick1Base, kJoystick2Base}) {
    for (int32_t s = base; s <= base + 3; ++s) {
      if (ObjectLists_Count(kJoystickEventType, s) > 0) return true;
    }
    // base + 4 (20 and 35) is left out because FireJoystickEvents never fires it.
    for (int32_t s = base + 5; s <= base + 12; ++s) {
      if (ObjectLists_Count(kJoystickEventType, s) > 0) return true;
    }
  }
  return false;
}

bool JoystickAnswers(IJoystickBackend* backend, uint32_t id) {
  JoystickPos pos;
  return backend->GetPos(id, &pos) == JOYERR_NOERROR;
}

void TestJoystickPresence(IJoystickBackend* backend) {
  uint32_t& presence = JoystickPass().presence;
  // Both bits go first, so a null back end or a failed read leaves the joystick marked absent; the
  // recheck bit is untouched.
  presence &= ~(kJoystickPresence_First | kJoystickPresence_Second);
  if (!backend) return;
  if (JoystickAnswers(backend, 0)) presence |= kJoystickPresence_First;
  if (JoystickAnswers(backend, 1)) presence |= kJoystickPresence_Second;
}

void FireJoystickEvents(IJoystickBackend* backend, uint32_t id, int32_t base) {
  JoystickPosEx pos;
  pos.size = sizeof(JoystickPosEx);
  pos.flags = JOY_RETURNALL;
  if (backend->GetPosEx(id, &pos) != JOYERR_NOERROR) return;
  if (pos.x < kJoystickPushedLow) PerformMouseEvent(base);
  if (pos.x > kJoystickPushedHigh) PerformMouseEvent(base + 1);
  if (pos.y < kJoystickPushedLow) PerformMouseEvent(base + 2);
  if (pos.y > kJoystickPushedHigh) PerformMouseEvent(base + 3);
  for (uint32_t n = 1; n <= kJoystickButtons; ++n) {
    // Bit 0 is button 1: for base 16 it fires 16 + 4 + 1 = 21, and bit 7 fires 28.
    if (pos.buttons & (1u << (n - 1))) PerformMouseEvent(base + 4 + static_cast<int32_t>(n));
  }
}

}  // namespace

uint32_t Joystick_GetPresence() { return JoystickPass().presence; }

void HandleJoystick() {
  if (g_CommandLine.noDirectInput) return;
  JoystickPassState& s = JoystickPass();
  if (s.anyEvents == JoystickListeners::Unknown) s.anyEvents = AnyJoystickEventListed() ? JoystickListeners::Yes : JoystickListeners::No;
  if (s.anyEvents == JoystickListeners::No) return;
  IJoystickBackend* backend = JoystickPassBackend();
  if (s.presence & kJoystickPresence_Recheck) {
    // Cleared even when there is no back end, so that the test is not repeated every step.
    s.presence &= ~kJoystickPresence_Recheck;
    TestJoystickPresence(backend);
  }
  if (!backend) return;
  if (s.presence & kJoystickPresence_First) FireJoystickEvents(backend, 0, kJoystick1Base);
  if (s.presence & kJoystickPresence_Second) FireJoystickEvents(backend, 1, kJoystick2Base);
}

void Joystick_HandleEvents() { HandleJoystick(); }

void Joystick_Detect() {
  // Before the first pass the answer is still Unknown and nothing is done here; that pass tests
  // presence itself, as the recheck bit starts set.
  if (JoystickPass().anyEvents == JoystickListeners::Yes) TestJoystickPresence(JoystickPassBackend());
}

void Joystick_Refresh() { Joystick_Detect(); }

void Joystick_SetBackend(std::unique_ptr<IJoystickBackend> backend) {
  JoystickPassState& s = JoystickPass();
  s.backend = std::move(backend);
  // A null back end counts as chosen too, so the pass creates none in its place.
  s.backendChosen = true;
}

IJoystickBackend* Joystick_GetBackend() { return JoystickPass().backend.get(); }

void Joystick_Shutdown() {
  JoystickPassState& s = JoystickPass();
  s.backend.reset();
  s.backendChosen = false;
  s.presence = kJoystickPresence_Recheck;
  s.anyEvents = JoystickListeners::Unknown;
}
