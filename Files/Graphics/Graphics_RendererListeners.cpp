// Graphics' listeners of the renderer: what the engine above the renderer
// does when the device loses its objects, a texture record is freed, the
// window is placed for a display mode, or the renderer has a message.
#include "Debug/Debug_Overlay.h"
#include "Draw/Draw_View.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Render.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_VertexBuffer.h"
#include "Graphics/Graphics_Window.h"
#include "Renderer/Renderer_Device.h"

void Graphics_InstallRendererListeners() {
  RendererListeners listeners;
  listeners.targetsLost = Surface_FreeAll;
  listeners.deviceLost = VertexBuffer_ReleaseDeviceBuffers;
  listeners.textureFreed = Texture_ForgetNative;
  listeners.windowPlaced = Window_KeepOnScreen;
  listeners.frameStarting = DebugOverlay_BeginFrame;
  listeners.frameEnding = DebugOverlay_Frame;
  listeners.showMessage = [](const char* text) { ShowMessageBox(text); };
  Renderer_SetListeners(listeners);
  Draw_SetViewListeners(GR_DrawViewListeners());
}
