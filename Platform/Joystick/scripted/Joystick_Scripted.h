// The scripted joystick back end, for tests (chosen only when named): the
// test attaches joysticks under ids 0 and 1, sets their state and detaches
// them; the queries read what was set. It counts the reads it answers.
#pragma once

#include "Joystick/Joystick.h"

class JoystickScripted final : public IJoystickBackend {
 public:
  // Attaches a joystick under `id` with the given state (a centred one by
  // default), or replaces the state of the one attached; ids outside 0..1 are
  // ignored.
  void Attach(uint32_t id, const JoystickState& state = JoystickState());
  void Detach(uint32_t id);
  bool IsAttached(uint32_t id) const { return id < kJoystickCount && m_attached[id]; }
  // Reads of each id so far, attached or not.
  int ReadCount(uint32_t id) const { return id < kJoystickCount ? m_reads[id] : 0; }

  const char* Name() const override { return "scripted"; }
  const char* LastError() const override { return ""; }
  bool Start() override { return true; }
  bool Read(uint32_t id, JoystickState* state) override;

 private:
  bool m_attached[kJoystickCount] = {};
  JoystickState m_state[kJoystickCount];
  int m_reads[kJoystickCount] = {};
};
