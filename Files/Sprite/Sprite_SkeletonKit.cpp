// The kit the skeleton built-ins use: the sprite layer's, or a test's.
#include "Sprite/Sprite_SkeletonKit.h"

namespace {
ISkeletonKit* g_installedKit = nullptr;
}  // namespace

ISkeletonKit& SkeletonKit_Get() { return g_installedKit ? *g_installedKit : SkeletonKit_SpriteLayer(); }
void SkeletonKit_Install(ISkeletonKit* kit) { g_installedKit = kit; }
