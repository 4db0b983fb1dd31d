// The pending-input record the window code writes (see IO_Input.h).
#include "IO/IO_Input.h"

#include "Graphics/Graphics_Window.h"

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

namespace {

IO_InputReads& CurrentReads() {
  static IO_InputReads s_reads = IO_DefaultReads();
  return s_reads;
}

}  // namespace

IO_InputReads IO_DefaultReads() {
  IO_InputReads r{};
  r.KeyDown = IO_Key_Down;
  r.KeyPressed = IO_Key_Pressed;
  r.KeyReleased = IO_Key_Released;
  r.AnyDownRecorded = IO_Key_AnyDownRecorded;
  r.AnyPressedRecorded = IO_Key_AnyPressedRecorded;
  r.AnyReleasedRecorded = IO_Key_AnyReleasedRecorded;
  r.ButtonDown = IO_Button_Down;
  r.ButtonPressed = IO_Button_Pressed;
  r.ButtonReleased = IO_Button_Released;
  r.WheelUp = IO_Wheel_Up;
  r.WheelDown = IO_Wheel_Down;
  r.MouseRoomX = Mouse_GetRoomX;
  r.MouseRoomY = Mouse_GetRoomY;
  return r;
}

const IO_InputReads& IO_Reads() { return CurrentReads(); }

void IO_SetTestReads(const IO_InputReads* reads) { CurrentReads() = reads ? *reads : IO_DefaultReads(); }
