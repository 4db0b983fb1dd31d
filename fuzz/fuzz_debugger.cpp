// Fuzz target: requests of the debugger link as a connected debugger would
// send them, through the whole dispatch (every command, batches, watch
// programs with their fix-ups, breakpoints, set-value), with a few ds
// containers and a buffer for the requests to name.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Breakpoints.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Debug/Debug_Main.h"
#include "Room/Room_Current.h"
#include "Support/Support_Data_Structures.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  g_RuntimeSuppressErrors = true;
  RValue v;
  v.flags = 0;
  const int32_t list = DsList_Create();
  const int32_t map = DsMap_Create();
  const int32_t stack = DsStack_Create();
  const int32_t queue = DsQueue_Create();
  const int32_t priority = DsPriority_Create();
  DsGrid_Create(3, 2);
  for (int i = 0; i < 4; ++i) {
    RValue_InitReal(&v, i);
    DsList_Get(list)->Add(&v);
    DsMap_Get(map)->Add(&v, &v);
    DsStack_Get(stack)->Push(&v);
    DsQueue_Get(queue)->Enqueue(&v);
    DsPriority_Get(priority)->Add(&v, &v);
  }
  RValue_InitString(&v, "text");
  DsList_Get(list)->Add(&v);
  RValue_Free(&v);
  BufferManager_CreateBuffer(1500, eBuffer_Grow, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  // The header the socket layer checked: magic, 44, then the fuzzer's length
  // word, command and arguments.
  std::vector<uint8_t> request(8 + size);
  const uint32_t magic = 0xBE11C0DEu, second = 44;
  std::memcpy(request.data(), &magic, 4);
  std::memcpy(request.data() + 4, &second, 4);
  if (size) std::memcpy(request.data() + 8, data, size);
  ProcessDebugPacket(nullptr, request.data(), request.size());
  // What a request may have changed for the next one.
  g_DebugPaused = false;
  g_DebugStep = DebugStepRequest{};
  g_DebuggerRestarting = false;
  g_BreakpointsHeld = false;
  New_Room = -1;
  return 0;
}
