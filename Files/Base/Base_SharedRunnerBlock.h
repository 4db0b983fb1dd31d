// The shared runner block: 136 bytes of live window state in a shared memory
// mapping (a close-on-exec memfd), handed to the process a game change
// starts so that its window appears where and as large as the old one.
//
// The first process creates the block; a process started by game_change
// finds the mapping's descriptor in "CORVID_RUNNER_BLOCK_HANDLE" (hexadecimal,
// "%llX"), maps it and takes its window from it, and counts its first
// presented frame at offset 88, which the parent waits for. Without a
// mapping the block is a static copy of the defaults (and nothing can be
// handed on). Main thread, except the presentation counter, which the parent
// reads while the child writes it.
#pragma once

#include <cstddef>
#include <cstdint>

struct SharedRunnerBlock {
  int32_t clientWidth;          // 0
  int32_t clientHeight;         // 4
  int32_t outerWidth;           // 8
  int32_t outerHeight;          // 12
  int32_t windowX;              // 16: game_change stores the client area's screen position
  int32_t windowY;              // 20
  int32_t savedWindowedWidth;   // 24
  int32_t savedWindowedHeight;  // 28
  uint32_t createStyle;         // 32
  uint32_t currentStyle;        // 36
  uint32_t borderlessStyle;     // 40
  uint32_t windowedStyle;       // 44
  int32_t minWidth;             // 48
  int32_t maxWidth;             // 52
  int32_t minHeight;            // 56
  int32_t maxHeight;            // 60
  uint8_t hasFocus;             // 64
  uint8_t fullscreen;           // 65
  uint8_t exclusiveActive;      // 66
  uint8_t borderlessFullscreen; // 67
  int32_t reserved68;           // 68
  uint64_t windowHandle;        // 72
  int32_t childThreadId;        // 80: the process game_change started
  int32_t reserved84;           // 84
  int32_t presentCount;         // 88: bumped by the first presentation of a process that inherited the block
  uint8_t placement[44];        // 92
};
static_assert(sizeof(SharedRunnerBlock) == 136, "the shared runner block is 136 bytes");
static_assert(offsetof(SharedRunnerBlock, windowHandle) == 72, "window handle at 72");
static_assert(offsetof(SharedRunnerBlock, presentCount) == 88, "presentation counter at 88");
static_assert(offsetof(SharedRunnerBlock, placement) == 92, "placement at 92");

constexpr const char* kSharedRunnerBlockVariable = "CORVID_RUNNER_BLOCK_HANDLE";

// Maps the inherited block (the variable set: a handle that cannot be mapped
// prints "Unable to map inherited SharedRunnerBlock (error %u)!\n" and ends
// the process with exit code 1), else creates one with the defaults.
void SharedRunnerBlock_Open();
// Unmaps and closes (tests, shutdown); the block is the static defaults again.
void SharedRunnerBlock_Close();
SharedRunnerBlock* SharedRunnerBlock_Get();
bool SharedRunnerBlock_IsInherited();  // this process was started by a game change
bool SharedRunnerBlock_IsMapped();     // a real mapping that a child can inherit
int SharedRunnerBlock_Descriptor();    // the mapping's descriptor, -1 without one
// The first presented frame of a process that inherited the block bumps the
// counter once (later calls do nothing).
void SharedRunnerBlock_NotePresented();
int32_t SharedRunnerBlock_PresentCount();  // read atomically
