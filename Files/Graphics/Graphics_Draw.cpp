// The room's frame (see Graphics_Draw.h).
#include "Graphics/Graphics_Draw.h"

#include "Graphics_API/DirectX11/D3D_Device.h"
#include "Room/Room_Class.h"
#include "Run/Run_Room.h"

// Until the renderer draws rooms, a frame shows the running room's background
// colour when the room draws it.
void DrawRoom() {
  const CRoom* room = g_CurrentRoom;
  if (!room || !room->m_showColour) return;
  const uint32_t bgr = room->m_colour;  // 0x00BBGGRR
  GR_Draw_Clear(0xFF000000u | (bgr & 0xFF) << 16 | (bgr & 0xFF00) | (bgr >> 16 & 0xFF));
}
