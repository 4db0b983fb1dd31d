// The pending-input record the window code writes (see IO_Input.h).
#include "IO/IO_Input.h"

IO_PendingInputRecord* IO_GetPendingInput() {
  static IO_PendingInputRecord* record = [] {
    static IO_PendingInputRecord r{};
    for (IO_TouchRecord& t : r.touches) t.pointerId = -1;
    return &r;
  }();
  return record;
}

int32_t IO_GetMouseDeviceX(int32_t device) {
  return device >= 0 && device < kIO_MouseDeviceCount ? IO_GetPendingInput()->deviceX[device] : 0;
}

int32_t IO_GetMouseDeviceY(int32_t device) {
  return device >= 0 && device < kIO_MouseDeviceCount ? IO_GetPendingInput()->deviceY[device] : 0;
}

void IO_Update() {
  // Until the rest of the input layer exists, device 0 follows the window's mouse.
  IO_PendingInputRecord* p = IO_GetPendingInput();
  p->deviceX[0] = p->mouseX;
  p->deviceY[0] = p->mouseY;
}
