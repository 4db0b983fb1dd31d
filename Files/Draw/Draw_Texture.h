// Textures: the table of texture slots every drawable image lives in, the
// game data's texture pages and page entries, embedded images, the handles
// scripts hold for page entries, and the fetch that draws go through.
//
// - A slot (CTexture) holds the GPU texture record of the renderer's texture
//   layer (D3DTexture, Renderer/Renderer_Texture.h) with the sizes
//   and reciprocal sizes drawing needs. Slots are reused but never
//   renumbered: an index a record holds stays valid for the table's life.
// - Pages of the data file are slots whose page number is the index of their
//   "TXTR" record; those slots are never freed, only made resident again.
// - A page entry (TexturePageEntry) is a rectangle on a page; the data file's
//   entries are used in place, run-time records copy them.
// - Texture_GetForDraw is the one fetch of draw code: it starts the load of a
//   missing page and meanwhile lends the slot a fallback's GPU texture.
//   Freeing a lender's GPU texture clears every borrower, so no slot keeps a
//   reference to a freed record.
// - Handles (TextureHandle) are what scripts hold: a slot index, or an opaque
//   entry handle from the registry of live page entries. Anything else means
//   "no texture"; a handle is never read as an address.
//
// Main thread only, except where a function says otherwise.
#pragma once

#include <cstdint>
#include <vector>

class CBitmap32;
struct D3DTexture;
struct GameChunk;
struct GameFileError;
class GameImage;

// ---------------------------------------------------------------------------
// Page entries

// A rectangle on a texture page: eleven signed 16-bit values, 22 bytes, the
// layout of a "TPAG" entry in the data file. The source rectangle (x, y,
// width, height) on the page maps onto the target rectangle (xOffset,
// yOffset, cropWidth, cropHeight) of the untrimmed image.
struct TexturePageEntry {
  int16_t x;
  int16_t y;
  int16_t width;
  int16_t height;
  int16_t xOffset;
  int16_t yOffset;
  int16_t cropWidth;
  int16_t cropHeight;
  int16_t untrimmedWidth;
  int16_t untrimmedHeight;
  // In the file: the page number (index of the "TXTR" record); after loading
  // the texture slot index; -1 in run-time records before a slot is known.
  int16_t texture;
};
static_assert(sizeof(TexturePageEntry) == 22, "a page entry is 22 bytes as stored");

// The page entry at a file offset of the loaded image: null when the 22
// bytes do not lie inside the image or the offset is odd (entries are read
// in place as 16-bit values).
const TexturePageEntry* TexturePageEntry_At(const GameImage& image, uint32_t fileOffset);
// True when the image's page-entry chunk ("TPAG") lists that offset. Only a
// listed entry is one a resource may name: the page loader gives exactly
// those their texture slot, and their offsets are checked to be even.
bool TexturePageEntry_IsListed(const GameImage& image, uint32_t fileOffset);

// ---------------------------------------------------------------------------
// Handles

// A texture as scripts hold it: -1 no texture; 0 .. slot count - 1 a slot
// index; kTextureEntryHandleBase and above an entry of the registry.
using TextureHandle = int64_t;
constexpr TextureHandle kNoTexture = -1;
// Above any slot index (slots are 32-bit) and above 16384, and exact in a
// double, so a script value carries it unchanged.
constexpr TextureHandle kTextureEntryHandleBase = TextureHandle{1} << 32;

// The registry of live page entries. The page-entry reader registers the
// data file's entries; sprite, font and tileset records register the entries
// they build and unregister them before the memory goes. Handles are never
// reused, so a stale handle finds nothing.
// Registering an entry already registered returns its handle.
TextureHandle TextureEntry_Register(const TexturePageEntry* entry);
void TextureEntry_Unregister(const TexturePageEntry* entry);
// Every entry lying in [begin, end) (a record's array of entries, the data file).
void TextureEntry_UnregisterRange(const void* begin, const void* end);
// The live entry of a handle, else null (slot indices, -1 and forged values
// give null).
const TexturePageEntry* TextureEntry_FromHandle(TextureHandle handle);
// The handle of a registered entry, else kNoTexture.
TextureHandle TextureEntry_HandleOf(const TexturePageEntry* entry);
int32_t TextureEntry_RegisteredCount();
void TextureEntry_ClearRegistry();
// The slot a handle names: the slot index itself, the entry's texture number,
// else -1.
int32_t Texture_SlotOfHandle(TextureHandle handle);

// ---------------------------------------------------------------------------
// Slots

// One texture slot.
struct CTexture {
  D3DTexture* texture;     // the GPU texture record; not owned while borrowed
  int16_t width, height;   // the image held (a page not yet loaded: its record's size)
  float invGpuWidth;       // 1 / the GPU texture's actual size: a texture
  float invGpuHeight;      //   coordinate is a pixel position times these
  int16_t gpuWidth, gpuHeight;
  int32_t mipLevels;       // from the page record; 0 for run-time slots
  int32_t pageNumber;      // index of the "TXTR" record; -1 for run-time slots
  int32_t groupFileNumber; // number of the page inside its texture group
  int32_t groupIndex;      // index into the texture group table; -1 none
  int32_t loadError;       // 0, or -1 once the page's file was missing or unreadable
  uint8_t inUse;
  uint8_t borrowed;        // texture belongs to another slot (a lent fallback)
  uint8_t internalGroup;   // the page's group name begins with "__TG__"
  uint8_t dynamicGroup;    // the page belongs to a group loaded on demand
  // texture && !borrowed && !dynamicGroup, kept by the table's functions (call
  // Texture_Refresh after changing those fields by hand): the draws' one test.
  uint8_t drawReady;
};

// The table: g_Textures[i] for i < g_TextureCount (records stay where they are).
extern CTexture** g_Textures;
extern int32_t g_TextureCount;

// Page table: each "TXTR" record as read and the slot made for it, in
// record order.
struct TexturePageRecord {
  uint32_t flags;           // bit 0: apply the global texture scale
  uint32_t mipLevels;
  uint32_t length;          // of the stored page image
  uint16_t width, height;
  uint32_t groupFileNumber;
  uint32_t dataOffset;      // of the stored image in the file, 0 when not inside it
  int32_t slot;             // the texture slot made for it
};
extern std::vector<TexturePageRecord> g_PageTextures;

// The lowest free slot, zeroed with page number and group index -1, or a new
// one appended. Its in-use byte is still clear: the creator sets it.
int32_t Texture_AllocSlot();
// A slot for a page record: with an image, a GPU texture made from the
// stored page image; without (stored outside the data file) 1 x 1 and no GPU
// texture. Page number -1 until the page loader sets it.
int32_t Texture_CreateFromPageImage(const uint8_t* image, uint32_t size, bool applyGlobalScale);
// A slot for a pixel buffer of `format` (surface format codes); a size that
// is not width x height x bytes per pixel is taken as an encoded image.
// -1 when no GPU texture could be made.
int32_t Texture_CreateFromPixels(int32_t width, int32_t height, const void* pixels, uint32_t size, int32_t format);
// White pixels with one alpha byte each (glyphs); -1 when it cannot be made.
int32_t Texture_CreateFromAlpha(int32_t width, int32_t height, const uint8_t* alphas);
// The pixels of a bitmap as rgba8; -1 for no bitmap.
int32_t Texture_CreateFromBitmap(const CBitmap32* bitmap);
// An empty texture: with renderTarget a render target without a CPU copy
// (with a depth buffer unless surface depth buffers are off), else one with a
// CPU copy; extraFlags x 8 is added to the creation flags. -1 when it cannot
// be made.
int32_t Texture_CreateRenderTarget(int32_t width, int32_t height, bool renderTarget, uint32_t extraFlags,
                                   int32_t format);
// Whether render targets get their own depth buffer (on at start).
void Texture_SetSurfaceDepthBuffers(bool on);
// An encoded image in memory (any page image format); -1 when undecodable.
int32_t Texture_CreateFromImage(const void* image, uint32_t size);
// An empty texture of that size and format that keeps a CPU copy of its
// pixels (the glyph cache); -1 when it cannot be made.
int32_t Texture_Create(int32_t width, int32_t height, bool mipmaps, uint32_t flags, int32_t format);
// Releases the GPU texture (unless borrowed; slots that borrowed it lose it),
// clears the group's loaded status; frees run-time slots, keeps page slots.
void Texture_Free(int32_t index);
// Texture_Free of every slot, then the records and the table.
void Texture_FreeAll();
// Releases the GPU objects of every GPU texture (the records, their pixels
// and images stay, so the next use rebuilds them); without force the records
// marked to be kept are spared. draw_texture_flush, device re-creation and
// graphics shutdown.
void Texture_FlushAll(bool force);
// Forgets the table without touching GPU textures (graphics start).
void Texture_ResetTable();
// Counts the resets of the table: what was taken from an older table (a
// record a request remembers) is gone.
uint32_t Texture_TableGeneration();
// The slot record when the index is in the table and in use, else null.
CTexture* Texture_Get(int32_t index);
// Recomputes a slot's drawReady byte from its fields.
inline void Texture_Refresh(CTexture* t) { t->drawReady = t->texture && !t->borrowed && !t->dynamicGroup; }
// Gives a slot its own GPU texture (a page made resident), replacing a lent
// one; sizes and reciprocals follow the texture.
void Texture_SetOwnTexture(int32_t index, D3DTexture* texture);
// Clears every slot that borrowed `texture` (about to be freed).
void Texture_ForgetBorrowers(const D3DTexture* texture);
// The renderer frees the record (its listener): no slot may keep it, neither
// one that borrowed it nor its own slot when it is freed without the table
// (a built-in, a record of the start-up screens).
void Texture_ForgetNative(const D3DTexture* texture);
// Recomputes the loaded status of the slot's texture group. The GPU texture
// layer calls it whenever a record gains or loses its GPU objects.
void Texture_UpdateGroupStatus(int32_t index);

// ---------------------------------------------------------------------------
// Drawing fetch

// Whether the slot is ready for drawing (with acceptPending: or a load is
// on its way); starts a load when needed. False for bad indices.
bool Texture_EnsureLoaded(int32_t index, bool acceptPending, bool force, bool synchronous, bool viaGroup);
// The slot ready for drawing, with a lent fallback while its page is
// missing, or null. Draw code calls it with (index, false, false, false, true).
CTexture* Texture_GetForDraw(int32_t index, bool acceptPending, bool force, bool synchronous, bool viaGroup);
// The draws' form. A resident page outside the groups loaded on demand is an
// index check and three tests; anything else takes the full fetch.
inline CTexture* Texture_GetForDraw(int32_t index) {
  if (static_cast<uint32_t>(index) < static_cast<uint32_t>(g_TextureCount)) {
    CTexture* t = g_Textures[index];
    if (t->drawReady) return t;
  }
  return Texture_GetForDraw(index, false, false, false, true);
}
// The slot's own GPU texture for drawing; null when missing or only lent.
D3DTexture* Texture_GetNativeTexture(int32_t index);
void Texture_Preload(int32_t index);
CTexture* Texture_Touch(int32_t index);
// width x inverse GPU width (height x ...): the part of the GPU texture the
// image covers; 1.0 for -1, unknown handles and slots not loaded.
float Texture_GetUVWidth(TextureHandle handle);
float Texture_GetUVHeight(TextureHandle handle);

// ---------------------------------------------------------------------------
// Embedded images ("EMBI")

struct EmbeddedImage {
  const char* name;               // in the data file
  const TexturePageEntry* entry;  // in the data file
};
extern std::vector<EmbeddedImage> g_EmbeddedImages;
// Reads "EMBI": version 1 only (another version: rejected, nothing read);
// offsets are checked, a damaged chunk fills the error.
bool EmbeddedImages_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error);
// The image named `name` (exact), or with substring the first whose name
// contains it; null for no name or no match.
const EmbeddedImage* Texture_FindEmbedded(const char* name, bool substring);
// Remembers the first embedded image whose name contains "fallbacktexture".
void Texture_FindFallback();
const EmbeddedImage* Texture_GetFallbackImage();
void EmbeddedImages_Free();

// Script texture values (texture_set_stage, texture_get_texel_width and
// _height): a value is -1 (no texture), a slot index of the texture table, or
// the handle of a live page entry (above). Anything else, above
// all a number that is neither a slot nor a live entry, names nothing and is
// never read as an address.
// True with *texture the GPU record to sample (null: no texture, that is -1, a
// negative value, or a slot that cannot be loaded); false when the value cannot
// be resolved (not a slot and not a live entry, or an entry whose page cannot
// be made resident): the caller leaves its stage as it is. *slot, when given,
// receives the slot the value names (-1 for none).
bool GR_Texture_ResolveScriptValue(int64_t value, D3DTexture** texture, int32_t* slot = nullptr);
// 1 / the GPU width (height) of the texture a script value names; 1 for -1 and
// for values that cannot be resolved.
float GR_Texture_GetTexelWidth(int64_t value);
float GR_Texture_GetTexelHeight(int64_t value);
