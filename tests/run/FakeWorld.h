// A stand-in for the subsystems around the main loop: the services the shell
// calls (Run/Run_Services.h) are played here, except the frame's event passes
// (Step, alarms, keyboard, mouse), which are the real ones reaching the probe
// object's logging events, installed by ResetWorld in
// place of the subsystems' own, and write what happened into one log; a few
// knobs let a test play the part of scripts (a room change requested in some
// event) and of the room definitions. The collector's timed scope ("Garbage Collector": the
// frame's collector marker at its start and the collector step at its end)
// is logged as "GC".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "IO/IO_Input.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Driver.h"
#include "Room/Room_Main.h"

struct FakeWorld {
  std::vector<std::string> log;
  // Room definitions, read through the real room reader when the game starts
  // (the extensions' start): names by index, persistence, the first room of
  // the order. Each room is 1280 x 720 and holds one instance of the probe
  // object, whose Create event logs "Create <room>" and whose Clean Up logs
  // "Free <room>"; the room's creation code logs "Creation Code <room>"; a
  // live room built from a definition logs "Build <room>". Each step the
  // probe's events log "Begin Step", "Alarms", "Keyboard", "Mouse", "Step"
  // and "End Step" through the real passes.
  std::vector<std::string> roomNames{"rm_title", "rm_select", "rm_game"};
  std::vector<bool> persistent{false, false, false};
  int32_t firstRoom = 0;
  // Called with the log entry of every logged service, before it returns
  // (scripts requesting room changes, carrying instances, ...).
  std::function<void(const std::string&)> onEvent;
  // The first room also holds two persistent keepers (kKeeperId on the layer
  // "Instances", kKeeperId + 1 on none), whose Create logs "Create keeper <id>".
  bool keepers = false;
  bool anyTimelineRunning = false;
  bool physicsWorld = false;
  bool extensionsOk = true;
  // Background 0's x offset when the room was last drawn.
  float drawnBackgroundX = -1;
  // End_Frame calls: whether each one presented.
  std::vector<bool> presents;
  // Keys reported to the input layer: (virtual key, modifiers, repeat / 0 for up).
  struct Key {
    bool down;
    int32_t vk;
    uint32_t modifiers;
    bool repeat;
  };
  std::vector<Key> keys;
  int32_t wheelUp = 0, wheelDown = 0;
  int32_t pauseEventsRegistered = 0;
  int32_t keyboardResets = 0;
  // Inverse and forward camera matrices by camera id 0 (null: no camera).
  const float* cameraInverse = nullptr;
  const float* cameraForward = nullptr;

  // Log entries from `from` on, joined by ", ".
  std::string Since(size_t from) const;
  std::string All() const { return Since(0); }
};

FakeWorld& World();
// Fresh world with its services installed, and the shell's own state back to
// the start: no rooms, no
// game, not running, new-room value -1, no window; this thread is the main
// thread.
void ResetWorld();
constexpr int32_t kKeeperId = 200001;
// The id of the probe instance placed in room `index`.
int32_t ProbeId(int32_t index);
CInstance* FakeInstance(int n);
