// The scene's view listeners of the drawing primitives (see Draw_View.h).
#include "Draw/Draw_View.h"

bool g_NoCulling = false;

namespace {

DrawViewListeners s_viewListeners;

}  // namespace

void Draw_SetViewListeners(const DrawViewListeners& listeners) { s_viewListeners = listeners; }

const DrawViewListeners& Draw_GetViewListeners() { return s_viewListeners; }
