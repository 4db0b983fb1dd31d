// Virtual keys: screen rectangles that act as a keyboard key (or a mouse
// button) while a touch point or the mouse's left-button touch lies inside
// them. Scripts add and remove them (virtual_key_*); once per step the pass
// turns hits into game-side key and button state (IO_Update); once per frame
// the visible ones are drawn as white rectangles over the whole window.
//
// The table has 128 records and exists from IO_Init to IO_Shutdown; it is
// fixed-size and global, so the pass allocates nothing.
#pragma once

#include <cstdint>

class IBuffer;
struct SaveReader;

constexpr int kVirtualKey_Count = 128;
constexpr int16_t kVirtualKey_InUse = 1;
constexpr int16_t kVirtualKey_Visible = 2;
// Only records 0..31 can be hit: the pass keeps last step's hits as 32 bits.
constexpr int kVirtualKey_HitCount = 32;
// First value of the table in a saved game.
constexpr int32_t kVirtualKey_SaveTag = 852;

struct VirtualKey {
  int16_t flags;  // kVirtualKey_InUse | kVirtualKey_Visible; 0: free
  int16_t index;  // position in the table; the script handle is index + 1
  int32_t left, top, right, bottom;  // GUI coordinates; right and bottom exclusive
  int32_t width, height;
  int32_t reserved[2];  // cleared on add; only saved and restored
  int32_t keyCode;      // 1..255: acts as that key; 0: acts as mouseButton
  int32_t mouseButton;  // 1..5 of device 0 when keyCode is 0
};

// Creates the table (all records free, each knowing its index) / frees it.
void VirtualKey_CreateTable();
void VirtualKey_FreeTable();
bool VirtualKey_TableExists();
// Record index (0..127), or null outside the table or while it does not exist.
VirtualKey* VirtualKey_Get(int32_t index);

// The first free record, or null.
VirtualKey* VirtualKey_FindFree();
// Takes the first free record for a hidden key with that rectangle; its
// handle (index + 1), or -1 when all 128 are in use.
int32_t VirtualKey_Add(int32_t x, int32_t y, int32_t width, int32_t height, int32_t keyCode);
// Frees record index (0..127).
void VirtualKey_Delete(int32_t index);
// Sets or clears the visible bit of a record in use (a hidden key still acts).
void VirtualKey_SetVisible(int32_t index, bool visible);
// Frees every record (room end).
void VirtualKey_ClearAll();

// The per-step pass over the touch snapshot (called by IO_Update), which it
// consumes: every active snapshot record is used once.
void VirtualKey_Update();
// Draws the visible keys (the main loop, after the frame step).
void VirtualKey_Draw();

// Saved games: 852, the record count, then per record flags and index as
// 16-bit values and the ten other fields as 32-bit values.
bool VirtualKey_Save(IBuffer* buffer);
// Refuses (false, the table unchanged, *problem says why until the next
// load) a tag other than 852, a count other than 128, a record whose index is
// not its position, data that ends early, or a missing table.
bool VirtualKey_Load(IBuffer* buffer, const char** problem = nullptr);
// The same in two steps: ReadSaved checks and reads the section into `out`
// (kVirtualKey_Count records) without touching the table (false: the reader
// failed, naming the field); ApplySaved copies them into it.
bool VirtualKey_ReadSaved(SaveReader& in, VirtualKey* out);
void VirtualKey_ApplySaved(const VirtualKey* keys);

// Where the GUI lies in the window. The renderer keeps the window-to-GUI
// transform and the GUI size; until it offers them, the GUI is the window:
// identity transform, GUI size = window size, surface at (0, 0).
struct VirtualKey_View {
  float windowToGui[16];   // row-major 4x4: gx = x*m[0] + y*m[4] + m[12], gy = x*m[1] + y*m[5] + m[13]
  int32_t guiWidth, guiHeight;        // the GUI size set by script, or the window size while unset
  int32_t windowWidth, windowHeight;
  int32_t surfaceLeft, surfaceTop;    // top-left of the application surface in the window
};
using VirtualKey_ViewSource = void (*)(VirtualKey_View* view);
// Installs the renderer's source; null puts the window-only default back.
void VirtualKey_SetViewSource(VirtualKey_ViewSource source);
VirtualKey_View VirtualKey_GetView();
