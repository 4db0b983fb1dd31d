// Virtual keys (see IO_VirtualKey.h).
//
// Sections: the table; the per-step pass; drawing; saved games; the view.
#include "IO/IO_VirtualKey.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "Base/Base_EngineServices.h"
#include "Buffer/Buffer_SavedStream.h"
#include "Buffer/IBuffer.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "IO/IO_Input.h"

namespace {

// Keeps a fixed table of on-screen rectangles and turns touches inside them into key and
// mouse-button state. VirtualKey_Update maps the touch snapshot into GUI coordinates, gathers hits
// as a bit mask and compares it with the previous step's mask, so that presses and releases fall
// on the steps where a hit begins or ends. VirtualKey_Draw goes the other way, from GUI to window
// coordinates, and both take their geometry from VirtualKey_GetView. The table must be created
// first: until then lookups give null and the passes return at once. Loading fills a separate
// array and copies it over the table only after every check has passed.
VirtualKey s_keys[kVirtualKey_Count];
bool s_tableExists = false;
uint32_t s_previousHits = 0;  // bit i: record i was hit in the last step

VirtualKey_ViewSource s_viewSource = nullptr;

bool KeyInRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }
bool KeyInUse(const VirtualKey& k) { return (k.flags & kVirtualKey_InUse) != 0; }

// The sum is taken in 64 bits and clamped, because a wrapped edge would turn the rectangle inside
// out. For example, x = 2147483600 with width 100 gives 2147483647 instead of a negative right
// edge that no point could lie left of.
int32_t KeySaturatedSum(int32_t a, int32_t b) {
  const int64_t sum = int64_t(a) + b;
  if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(sum);
}

// Truncation toward zero; NaN and values beyond int32 (a broken transform)
// land outside every key rather than being undefined.
int32_t KeyTruncate(float v) {
  // NaN has to be caught first: it fails both range comparisons below and would reach the cast,
  // which is undefined for it.
  if (std::isnan(v)) return std::numeric_limits<int32_t>::min();
  // The bound is 2^31 because a float cannot hold 2147483647 exactly; every float below it
  // converts without overflow.
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

}  // namespace

// ---------------------------------------------------------------------------
// The table.

void VirtualKey_CreateTable() {
  std::memset(s_keys, 0, sizeof s_keys);
  for (int i = 0; i < kVirtualKey_Count; ++i) s_keys[i].index = int16_t(i);
  s_previousHits = 0;
  s_tableExists = true;
}

void VirtualKey_FreeTable() {
  // The storage is static, so nothing is released. Clearing s_tableExists is what makes the other
  // functions treat the table as absent.
  std::memset(s_keys, 0, sizeof s_keys);
  s_previousHits = 0;
  s_tableExists = false;
}

bool VirtualKey_TableExists() { return s_tableExists; }

VirtualKey* VirtualKey_Get(int32_t index) {
  return s_tableExists && KeyInRange(index, 0, kVirtualKey_Count - 1) ? &s_keys[index] : nullptr;
}

VirtualKey* VirtualKey_FindFree() {
  if (!s_tableExists) return nullptr;
  for (VirtualKey& k : s_keys) {
    // Tests the whole flags word and not just the in-use bit, so a record counts as free only when
    // no flag at all is set.
    if (k.flags == 0) return &k;
  }
  return nullptr;
}

int32_t VirtualKey_Add(int32_t x, int32_t y, int32_t width, int32_t height, int32_t keyCode) {
  VirtualKey* k = VirtualKey_FindFree();
  if (!k) return -1;
  k->left = x;
  k->top = y;
  k->width = width;
  k->height = height;
  // The edges are stored beside the size because the hit test and the drawing read only the edges;
  // code that moves or resizes a key must update both.
  k->right = KeySaturatedSum(x, width);
  k->bottom = KeySaturatedSum(y, height);
  k->reserved[0] = k->reserved[1] = 0;
  k->keyCode = keyCode;
  k->mouseButton = 0;
  // Replaces the whole flags word, so a new key starts hidden until VirtualKey_SetVisible is
  // called.
  k->flags = kVirtualKey_InUse;
  return k->index + 1;
}

void VirtualKey_Delete(int32_t index) {
  // Clearing the flags is enough to free the record. Its index must survive, since VirtualKey_Add
  // builds the next handle from it, and the other fields are overwritten on reuse.
  if (VirtualKey* k = VirtualKey_Get(index)) k->flags = 0;
}

// A free record stays free: a visible bit alone would hide it from
// VirtualKey_FindFree and draw a rectangle that no longer acts.
void VirtualKey_SetVisible(int32_t index, bool visible) {
  VirtualKey* k = VirtualKey_Get(index);
  if (!k || !KeyInUse(*k)) return;
  k->flags = int16_t(visible ? (k->flags | kVirtualKey_Visible) : (k->flags & ~kVirtualKey_Visible));
}

void VirtualKey_ClearAll() {
  if (!s_tableExists) return;
  for (VirtualKey& k : s_keys) k.flags = 0;
}

// ---------------------------------------------------------------------------
// The per-step pass.

void VirtualKey_Update() {
  if (!s_tableExists) return;
  const VirtualKey_View view = VirtualKey_GetView();
  const float* m = view.windowToGui;

  uint32_t hits = 0;
  for (TouchRecord& t : g_TouchSnapshot) {
    if (!TouchRecord_IsActive(t)) continue;
    const float x = float(t.x), y = float(t.y);
    // With a scale m[0] of 0.5, m[4] of 0 and an offset m[12] of -10, a touch at x = 100 lands on
    // GUI x = 40.
    const int32_t gx = KeyTruncate(x * m[0] + y * m[4] + m[12]);
    const int32_t gy = KeyTruncate(x * m[1] + y * m[5] + m[13]);
    for (int i = 0; i < kVirtualKey_HitCount; ++i) {
      const VirtualKey& k = s_keys[i];
      // Left and top are inclusive, right and bottom exclusive: a key at 10 with width 20 takes 10
      // to 29, so keys that share an edge never both take the same point. The loop does not stop
      // at a match, so overlapping keys are all hit.
      if (KeyInUse(k) && k.left <= gx && gx < k.right && k.top <= gy && gy < k.bottom) hits |= 1u << i;
    }
    t.state = 0;  // each snapshot is used once
  }

  // A set bit marks a record whose hit state flipped. With previous hits 0011 and current hits
  // 0110 the result is 0101: record 0 was let go, record 1 is still held and record 2 is newly
  // hit.
  const uint32_t changedMask = hits ^ s_previousHits;
  IOState& s = g_IOState;
  for (int i = 0; i < kVirtualKey_HitCount; ++i) {
    const VirtualKey& k = s_keys[i];
    if (!KeyInUse(k)) continue;
    const bool hit = (hits >> i) & 1u;
    const bool changed = (changedMask >> i) & 1u;
    // The range check keeps a script-supplied code from indexing outside the key arrays. Code 0
    // fails it and falls through to the mouse button.
    if (KeyInRange(k.keyCode, 1, kIO_KeyCount - 1)) {
      const int32_t key = k.keyCode;
      if (hit) {
        s.keyDown[key] = 1;
        if (changed) s.keyPressed[key] = 1;
      } else if (changed) {
        s.keyDown[key] = 0;
        s.keyReleased[key] = 1;
      }
    } else if (k.keyCode == 0 && KeyInRange(k.mouseButton, 1, kIO_ButtonCount)) {
      // Device 0's entries; the mouse's own state replaces its down entry at
      // every step, so it is not cleared here.
      const int b = k.mouseButton - 1;
      if (hit && changed) {
        s.buttonPressed[b] = 1;
      } else if (hit) {
        s.buttonDown[b] = 1;
      } else if (changed) {
        s.buttonReleased[b] = 1;
      }
    }
    // Any other key code or button names nothing and acts on nothing.
  }
  s_previousHits = hits;
}

// ---------------------------------------------------------------------------
// Drawing.

namespace {

struct KeyVertex {  // the 24-byte built-in format
  float u, v;
  uint32_t colour;
  float x, y, z;
};
// The vertices are written through a pointer cast onto the builder's memory, so any padding would
// shift every vertex after the first.
static_assert(sizeof(KeyVertex) == 24);

}  // namespace

void VirtualKey_Draw() {
  if (!s_tableExists) return;
  // Counted beforehand because the vertices are allocated in one block of six per key. The drawing
  // loop must apply the same test, or it would write a different number than was allocated.
  int visible = 0;
  for (const VirtualKey& k : s_keys) {
    if (KeyInUse(k) && (k.flags & kVirtualKey_Visible)) ++visible;
  }
  if (visible == 0) return;

  const VirtualKey_View view = VirtualKey_GetView();
  // The GUI size is a divisor in the mapping below.
  if (view.guiWidth <= 0 || view.guiHeight <= 0) return;
  const float gw = float(view.guiWidth), gh = float(view.guiHeight);
  const float ox = float(view.surfaceLeft), oy = float(view.surfaceTop);
  // The same margin is taken off both sides. With a window 1920 wide, a surface left of 240 and a
  // GUI 960 wide, the span is 1440 and GUI x = 480 maps to 480 / 960 * 1440 + 240 = 960, the
  // window's centre.
  const float spanX = float(view.windowWidth) - 2.0f * ox;
  const float spanY = float(view.windowHeight) - 2.0f * oy;
  auto toWindowX = [&](int32_t x) { return float(x) / gw * spanX + ox; };
  auto toWindowY = [&](int32_t y) { return float(y) / gh * spanY + oy; };

  Run_Services().DebugOverlay_BeginScreenDraw();
  auto* v = reinterpret_cast<KeyVertex*>(
      VertexBuilder_AllocVerts(ePrim_TriangleList, nullptr, eVertexFormat_TexColour, visible * 6));
  for (const VirtualKey& k : s_keys) {
    if (!KeyInUse(k) || !(k.flags & kVirtualKey_Visible)) continue;
    const float l = toWindowX(k.left), r = toWindowX(k.right);
    const float t = toWindowY(k.top), b = toWindowY(k.bottom);
    // Two triangles that share the diagonal from top left to bottom right.
    const float corners[6][2] = {{l, t}, {r, t}, {r, b}, {r, b}, {l, b}, {l, t}};
    for (const auto& c : corners) *v++ = KeyVertex{0.0f, 0.0f, 0xFFFFFFFFu, c[0], c[1], 0.5f};
  }
  Run_Services().DebugOverlay_EndScreenDraw();
}

// ---------------------------------------------------------------------------
// Saved games.

namespace {

bool KeyWriteInt(IBuffer* buffer, int32_t type, int32_t n) {
  RValue v;
  v.flags = 0;
  RValue_InitReal(&v, n);
  return buffer->Write(type, &v) == eBufferStatus_Done;
}

// The ten 32-bit fields in saved order.
int32_t* KeyFields(VirtualKey& k, int i) {
  // Saving and reading both go through this order, so changing it would make existing saves load
  // into the wrong fields. The argument i must be 0 to 9.
  int32_t* fields[10] = {&k.left,        &k.top,         &k.right,   &k.bottom,     &k.width,
                         &k.height,      &k.reserved[0], &k.reserved[1], &k.keyCode, &k.mouseButton};
  return fields[i];
}

}  // namespace

bool VirtualKey_Save(IBuffer* buffer) {
  if (!buffer) return false;
  bool ok = KeyWriteInt(buffer, eBuffer_S32, kVirtualKey_SaveTag);
  // The write stands before "&& ok" so that it still runs after an earlier failure; the result
  // only remembers that one occurred.
  ok = KeyWriteInt(buffer, eBuffer_S32, s_tableExists ? kVirtualKey_Count : 0) && ok;
  if (!s_tableExists) return ok;
  for (VirtualKey& k : s_keys) {
    ok = KeyWriteInt(buffer, eBuffer_S16, k.flags) && ok;
    ok = KeyWriteInt(buffer, eBuffer_S16, k.index) && ok;
    for (int f = 0; f < 10; ++f) ok = KeyWriteInt(buffer, eBuffer_S32, *KeyFields(k, f)) && ok;
  }
  return ok;
}

bool VirtualKey_ReadSaved(SaveReader& r, VirtualKey* loaded) {
  if (!s_tableExists) return r.Refuse("virtual keys", "have no table to go into");
  // The r.ok test keeps the reader's own failure, such as data that ends early, from being
  // reported as a wrong tag.
  if (r.S32("virtual-key tag") != kVirtualKey_SaveTag && r.ok) return r.Refuse("virtual-key tag", "is not 852");
  if (r.S32("virtual-key count") != kVirtualKey_Count && r.ok) return r.Refuse("virtual-key count", "is not 128");
  static const char* const kFields[10] = {"virtual key left",      "virtual key top",      "virtual key right",
                                          "virtual key bottom",    "virtual key width",    "virtual key height",
                                          "virtual key state",     "virtual key state",    "virtual key code",
                                          "virtual key mouse button"};
  for (int i = 0; r.ok && i < kVirtualKey_Count; ++i) {
    VirtualKey& k = loaded[i];
    k.flags = int16_t(r.S16("virtual key flags"));
    k.index = int16_t(r.S16("virtual key index"));
    // VirtualKey_Get finds records by position while handles come from the stored index, so the
    // two have to agree.
    if (r.ok && k.index != i) return r.Refuse("virtual key index", "is not its place in the table");
    for (int f = 0; f < 10; ++f) *KeyFields(k, f) = r.S32(kFields[f]);
  }
  return r.ok;
}

void VirtualKey_ApplySaved(const VirtualKey* keys) {
  if (s_tableExists && keys) std::memcpy(s_keys, keys, sizeof s_keys);
}

bool VirtualKey_Load(IBuffer* buffer, const char** problem) {
  // Static so that the text handed out through problem outlives the local reader; the next failed
  // load overwrites it.
  static std::string s_problem;
  if (!buffer) {
    if (problem) *problem = "no saved data";
    return false;
  }
  // Read into a copy first: a short or broken save leaves the table as it was.
  VirtualKey loaded[kVirtualKey_Count];
  SaveReader r(buffer);
  if (!VirtualKey_ReadSaved(r, loaded)) {
    s_problem = r.problem;
    if (problem) *problem = s_problem.c_str();
    return false;
  }
  if (problem) *problem = nullptr;
  VirtualKey_ApplySaved(loaded);
  return true;
}

// ---------------------------------------------------------------------------
// The view.

void VirtualKey_SetViewSource(VirtualKey_ViewSource source) { s_viewSource = source; }

VirtualKey_View VirtualKey_GetView() {
  VirtualKey_View view{};
  // Steps of 5 visit elements 0, 5, 10 and 15, the diagonal of the 4x4 identity.
  for (int i = 0; i < 16; i += 5) view.windowToGui[i] = 1.0f;
  view.windowWidth = Run_Services().Window_GetClientWidth();
  view.windowHeight = Run_Services().Window_GetClientHeight();
  view.guiWidth = view.windowWidth;
  view.guiHeight = view.windowHeight;
  // Called after the defaults are in place, so a source that sets only some fields leaves the rest
  // at their window-only values.
  if (s_viewSource) s_viewSource(&view);
  return view;
}
