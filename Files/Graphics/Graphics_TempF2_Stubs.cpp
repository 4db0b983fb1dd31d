// Temporary: the FreeType calls text drawing reaches, until the FreeType
// fonts land (no default font, no FreeType spread changes, SDF switches of
// FreeType fonts ignored).
#include "Font/Font_FreeType.h"
#include "Font/Font_Main.h"

const FontBuiltinDescription& Font_DefaultDescription() {
  static const FontBuiltinDescription none{};
  return none;
}
int32_t Font_GetFreeTypeSpread() { return 8; }
bool Font_SetFreeTypeSpread(int32_t) { return false; }
void CFontCV::SetSDF(bool) {}
void CFontCV::SetSDFSpread(int32_t) {}
