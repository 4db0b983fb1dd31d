// Sprites: the sprite record (CSprite) with its frames, masks and boxes, the
// sprite table with its name map, and skeleton poses as the instance code
// sees them.
//
//   Sprite_Class.cpp      the record's life cycle, frame accessors, boxes and masks
//   Sprite_Load.cpp       the "SPRT" chunk reader
//   Sprite_Table.cpp      the table, the name map and the start-up/shutdown passes
//   Sprite_Frames.cpp     textures and page entries made from frame bitmaps
//   Sprite_Bitmaps.cpp    frame bitmaps seen as pixel blocks (Sprite_Internal.h)
//   Sprite_Files.cpp      sprites from image files and decoded pixels
//   Sprite_Edit.cpp       frames read back, added, merged, masked and copied
//   Sprite_Runtime.cpp    sprites added, replaced and deleted by scripts
//                         (Sprite_Runtime.h), and their asynchronous loads
//   Sprite_Draw.cpp       the draws: frame choice, culling, hand-over to the
//                         textured quads
//   Sprite_NineSlice.cpp  nine-slice settings (Sprite_NineSlice.h) and their
//                         layout: the stretch path and cached tiled geometry
//
// Skeleton sprites: Sprite_Skeleton.cpp (the record, loading, rendering) and
// Sprite_SkeletonInstance.cpp (poses, animation, collisions).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CInstance;
namespace skeletal {
class AnimationState;
class Attachment;
struct Color;
class Skeleton;
class SkeletonBounds;
}  // namespace skeletal
class CSkeletonInstance;
class CSkeletonSkin;
class CSkeletonSprite;
class CSprite;
struct VectorFrames;
struct VectorShapes;
class CBitmap32;
class IBitmap;
class CSequence;
class CNineSliceData;
class Sprite_GCProxy;
class GameImage;
struct GameChunk;
struct GameFileError;
struct TexturePageEntry;
struct SpriteLoadRequest;

// Sprite types (SpriteType).
constexpr int32_t SPRITE_TYPE_BITMAP = 0;
constexpr int32_t SPRITE_TYPE_VECTOR = 1;
constexpr int32_t SPRITE_TYPE_SKELETON = 2;

// Collision kinds (CollisionKind).
constexpr int32_t SPRITE_COLLISION_BOX = 0;
constexpr int32_t SPRITE_COLLISION_PRECISE = 1;
constexpr int32_t SPRITE_COLLISION_ROTATED_BOX = 2;
constexpr int32_t SPRITE_COLLISION_SKELETON = 3;

// Bounding-box modes (BBoxMode).
constexpr int32_t SPRITE_BBOX_AUTOMATIC = 0;
constexpr int32_t SPRITE_BBOX_FULL = 1;
constexpr int32_t SPRITE_BBOX_MANUAL = 2;

// Mask kinds of SetCollisionMask.
constexpr int32_t SPRITE_MASK_PRECISE = 0;
constexpr int32_t SPRITE_MASK_RECTANGLE = 1;
constexpr int32_t SPRITE_MASK_ELLIPSE = 2;
constexpr int32_t SPRITE_MASK_DIAMOND = 3;

// Frame count of a skeleton sprite (its frames come from the animation).
constexpr int32_t SPRITE_SKELETON_FRAMES = 0x7fffffff;

// The eleven values of a texture-page entry (the 22-byte record: x, y, width,
// height on the page, x and y offset and crop size of the trimmed image in the
// untrimmed one, untrimmed size, texture number). Records are read and
// written bytewise: entries in the data file need not be aligned.
struct SpritePageEntryValues {
  int16_t x = 0, y = 0, width = 0, height = 0;
  int16_t xOffset = 0, yOffset = 0, cropWidth = 0, cropHeight = 0;
  int16_t untrimmedWidth = 0, untrimmedHeight = 0;
  int16_t texture = 0;
};
constexpr size_t SPRITE_PAGE_ENTRY_SIZE = 22;
SpritePageEntryValues SpritePageEntry_Read(const TexturePageEntry* entry);
void SpritePageEntry_Write(TexturePageEntry* entry, const SpritePageEntryValues& values);

// A page-entry record a sprite made itself (22 bytes).
struct SpriteOwnPageEntry {
  std::array<uint8_t, SPRITE_PAGE_ENTRY_SIZE> bytes{};
  TexturePageEntry* Get() { return reinterpret_cast<TexturePageEntry*>(bytes.data()); }
};

// One keyframe of a sprite's frames track: its start and length in frames.
struct SpriteFrameKey {
  float position = 0;
  float length = 0;
};

// A box relative to the sprite's origin (GetBoundingBox), or a rectangle in
// frame pixels (GetFrameTrimRect).
struct SpriteBox {
  float left;
  float top;
  float right;
  float bottom;
};

// The sprite resource. A default-constructed record is a bare fixture (one
// frame, no data); sprites of the table start from Sprite_NewRecord's state.
// Every filling operation starts with Free, so a sprite can be refilled in
// place. A copy carries the frames' data (bitmaps, own masks and page entries)
// but no texture slots: a slot has one owner.
class CSprite {
 public:
  CSprite() = default;
  CSprite(const CSprite& other);
  CSprite& operator=(const CSprite& other);
  virtual ~CSprite();

  // -------------------------------------------------------------------------
  // Life cycle
  // Releases everything the sprite holds and returns it to the empty state
  // (width and height 1, no frames, collision kind precise, transparent,
  // preloaded). Playback speed and kind, the from-game-data and the
  // separate-masks flags keep their values.
  void Free();
  // Free, then the state of a new table sprite: speed 30 frames per second,
  // separate masks, not from game data.
  void ResetToNew();

  // Fills the sprite from its "SPRT" entry at file offset `entry`. Every
  // offset, count and size is checked against the image: a damaged entry
  // fills `error` ("sprite N: ... (at byte offset X)") and gives false, with
  // the sprite freed.
  bool LoadFromChunk(const GameImage& image, uint32_t entry, int32_t index, GameFileError* error);

  // -------------------------------------------------------------------------
  // Frames
  // The frame index wrapped into 0 .. frame count - 1 (0 without frames).
  int32_t WrapFrame(int32_t frame) const;
  // The frame's page entry, or null (no list, no frames, or a null entry).
  const TexturePageEntry* GetFramePageEntry(int32_t frame) const;
  // The frame's own texture slot (-1 when none, or when page entries exist).
  int32_t GetFrameTextureSlot(int32_t frame) const;
  // The frame's texture as scripts hold it: the handle of its page entry, or
  // its own texture slot; -1 for vector sprites, sprites without frames and,
  // for skeleton sprites (whose frames are the atlas pages), pages past the
  // list.
  int64_t GetFrameTexture(int32_t frame) const;
  // The frame's trimmed rectangle inside the untrimmed frame: the page
  // entry's (x offset, y offset, + width, + height), the bitmap's opaque
  // bounds, or all zero for a frame out of range.
  SpriteBox GetFrameTrimRect(int32_t frame) const;
  // Largest distance from the origin to a frame corner, rounded up.
  void ComputeCullRadius();

  // -------------------------------------------------------------------------
  // Collision masks and boxes
  // The collision mask of a frame: own masks first, then the chunk masks;
  // with separate masks (and one mask per frame) the mask of the wrapped
  // frame, else the first; null without masks. A mask is m_height rows of
  // (m_width + 7) / 8 bytes, most significant bit leftmost, set = solid.
  const uint8_t* GetFrameMask(int32_t frame) const;
  // The sprite box scaled, mirrored for negative scales and normalised,
  // relative to the origin; an enabled nine-slice maps its edges through the
  // layout. Right and bottom are exclusive edges, or inclusive (one less)
  // under the integer-box option.
  SpriteBox GetBoundingBox(float xscale, float yscale) const;
  // Recomputes the box from the bbox mode (and the cull radius first).
  void ComputeBoundingBox();
  // Manual mode only: stores the box as given.
  void SetBoundingBox(float left, float top, float right, float bottom);
  // Modes 0, 1 and 2 only; a change recomputes the box.
  void SetBoundingBoxMode(int32_t mode);
  // sprite_collision_mask: box by mode (manual boxes clamped to the frame),
  // then masks of the kind; `tolerance` is compared with the pixel's alpha
  // byte kept in place (alpha << 24). Sprites from the game data keep their
  // box and masks; vector sprites are left alone.
  void SetCollisionMask(bool separate, int32_t bboxMode, const SpriteBox& box, int32_t maskKind,
                        uint32_t tolerance);
  // Own masks from the bitmaps when the sprite asks for precise collision.
  void BuildPreciseMasks();
  // Fills one mask of kind `kind` from the frame's pixels (row-major,
  // `pixelCount` 32-bit values with alpha in the top byte), then ORs `also`
  // into it when given. `mask` holds `maskSize` bytes.
  void BuildFrameMask(const uint8_t* also, uint8_t* mask, size_t maskSize, const uint32_t* pixels,
                      size_t pixelCount, int32_t kind) const;
  void FreeMasks();

  // -------------------------------------------------------------------------
  // Frame textures and page entries (from the bitmaps)
  void CreateTextures(bool storedImage);
  void BuildPageEntries();
  void FreeTextures();
  // One frame of width x height over a texture slot made from a stored image
  // (a copy of the bytes) and a page entry covering it; false, with no
  // texture and no entry, when the texture table refuses the image.
  bool CreateTextureFromImage(const void* image, size_t size, int32_t width, int32_t height);

  // -------------------------------------------------------------------------
  // Drawing (Sprite_Draw.cpp). Each refuses a sprite without frames (and a
  // negative frame of a sprite animated by its own sequence), chooses the
  // frame (wrapped into the frame count) and hands it to the primitive of the
  // sprite's kind: the textured quads of its page entry or texture slot, the
  // nine-slice layout, the vector or the skeleton draw. Colour is the 24-bit
  // blend colour 0xBBGGRR (all bits set: white), alpha 0 to 1, angles in
  // degrees. A quad that cannot be drawn (texture missing) prints one line on
  // the debug console naming the sprite; the part, general, four-corner and
  // tiled draws of a sprite with nine-slice drawing enabled raise a run-time
  // error.
  //
  // False when a circle of `radius` about (x, y) at the current draw depth,
  // scaled by the world matrix's largest axis scale, lies wholly outside one
  // plane of the view volume.
  bool IsVisible(float x, float y, float radius) const;
  // The instance's own sprite at its place, scale, angle, blend and alpha,
  // culled against the view.
  void DrawInstance(CInstance* instance);
  // As DrawInstance for an instance of scale 1, angle 0, white and opaque.
  void DrawInstanceSimple(CInstance* instance);
  // A frame stretched over (x, y, width, height); the origin is not used.
  void DrawStretched(int32_t frame, float x, float y, float width, float height, uint32_t colour, float alpha);
  // The part (left, top, width, height) of a frame at (x, y), scaled; the
  // origin is not used. Frames of bitmaps only.
  void DrawPart(int32_t frame, int32_t left, int32_t top, int32_t width, int32_t height, float x, float y,
                float xscale, float yscale, uint32_t colour, float alpha);
  // The part of a frame scaled and turned about (x, y), one colour per corner
  // (top-left, top-right, bottom-right, bottom-left); culled as the circle
  // around the drawn part. Frames of bitmaps only.
  void DrawGeneral(int32_t frame, float left, float top, float width, float height, float x, float y, float xscale,
                   float yscale, float angle, uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4, float alpha);
  // A frame's page entry mapped onto four points (its top-left, top-right,
  // bottom-right and bottom-left corners). Sprites without page entries draw
  // nothing: a raw slot has no four-point quad.
  void DrawPos(int32_t frame, float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4,
               uint32_t colour, float alpha);
  // A frame at (x, y) scaled, repeated across and/or down to fill the area
  // (left, top, width, height).
  void DrawTiled(int32_t frame, float x, float y, float xscale, float yscale, bool tileX, bool tileY, float left,
                 float top, float width, float height, uint32_t colour, float alpha);
  // The vector frame tiled like DrawTiled (frame already wrapped); an untiled
  // axis keeps the given coordinate, as the raw tiled quad does.
  void DrawVectorTiled(int32_t frame, float x, float y, float xscale, float yscale, bool tileX, bool tileY,
                       float left, float top, float width, float height, uint32_t colour, float alpha);
  // One vector frame (wrapped into the frame count) with its origin
  // (xorigin, yorigin) at (x, y), scaled, turned by `angle` degrees, its
  // colours multiplied by `colour` and `alpha`. Sprite_VectorDraw.cpp.
  void DrawVector(int32_t frame, float xorigin, float yorigin, float x, float y, float xscale, float yscale,
                  float angle, uint32_t colour, float alpha);
  // A frame through the nine-slice layout at size (width, height) (negative:
  // mirrored); unless `stretched`, the origin scaled to that size lands on
  // (x, y). Sprite_NineSlice.cpp.
  void DrawNineSlice(float x, float y, float width, float height, float angle, uint32_t colour, float alpha,
                     int32_t frame, bool stretched);
  // The sprite is animated by a sequence of its own.
  bool HasInternalSequence() const { return m_pSequence != nullptr || m_pSequenceRecord != nullptr; }

  // -------------------------------------------------------------------------
  // Nine-slice (Sprite_NineSlice.cpp)
  // Attaches a nine-slice object (null detaches). With the collector off the
  // old object is deleted; with it on, a rooted proxy keeps the attached
  // object alive and is unrooted when the sprite lets go.
  void SetNineSlice(CNineSliceData* nineSlice);
  // The sprite draws through its nine-slice layout.
  bool IsNineSliceEnabled() const;

  // -------------------------------------------------------------------------
  // Sprites from images and files
  bool LoadFromFile(const char* name, int32_t frames, int32_t collisionKind, bool transparent, bool smooth,
                    bool unused, int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
  bool LoadFromPixels(const uint32_t* pixels, int32_t width, int32_t height, int32_t frames, int32_t collisionKind,
                      bool transparent, bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
  bool LoadFromJPEGData(const void* data, size_t size, int32_t frames, int32_t collisionKind, bool transparent,
                        bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
  bool LoadFromGIFData(const void* data, size_t size, int32_t frames, int32_t collisionKind, bool transparent,
                       bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
  bool LoadFromPNGData(const void* data, size_t size, int32_t frames, int32_t collisionKind, bool transparent,
                       bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
  // An ASTC image: one frame whose texture samples the blocks (or their
  // decode on a device without ASTC textures), box (0, 0, 0, 0), no bitmaps
  // and no masks. False, with the fault on the debug console and the sprite
  // unchanged, when the header or any block is refused.
  bool LoadFromASTCData(const void* data, size_t size, int32_t collisionKind, int32_t xOrigin, int32_t yOrigin);
  bool LoadVectorFile(const char* name, int32_t xOrigin, int32_t yOrigin);
  // A ".json" skeleton with its ".atlas" beside it, read at once; false (the
  // sprite unchanged) when either is missing or refused.
  bool LoadSkeletonFile(const char* name, int32_t xOrigin, int32_t yOrigin);
  // Makes the sprite a skeleton sprite of the record (taken), sized by its
  // setup pose.
  void AdoptSkeleton(CSkeletonSprite* record, int32_t xOrigin, int32_t yOrigin);

  // -------------------------------------------------------------------------
  // Vector data (Sprite_Vector.cpp): the layout is described in
  // Sprite_Vector.h. Reads the items, frames and masks, makes the gradient
  // and embedded bitmap textures and sets the size, box, origin, frame count
  // and collision kind. False, with the sprite as it was and the reason in
  // Sprite_VectorLoadError, for data that is missing or breaks the format.
  bool LoadVectorData(const uint8_t* data, size_t size, int32_t xOrigin, int32_t yOrigin);
  // Frees the items, frames and their textures.
  void FreeVectorData();
  bool LoadFromFileAsync(const char* name, int32_t frames, int32_t xOrigin, int32_t yOrigin, bool prefetch,
                         bool fromBundle);
  bool CompleteAsyncLoad(SpriteLoadRequest* request);

  // -------------------------------------------------------------------------
  // Frame editing (Sprite_Edit.cpp). Run-time sprites keep a bitmap per
  // frame and are rebuilt from them: a texture slot per frame and a page
  // entry covering it, then box and masks. Each operation that cannot read a
  // frame it needs back from its texture changes nothing and gives false.
  //
  // A frame of a page-entry sprite read back from its page into a new bitmap
  // of the untrimmed size (the crop rectangle resampled when it is scaled);
  // null when the frame cannot be read (no entry, frame out of range,
  // texture missing or lent, not rgba8: that one also a run-time error).
  CBitmap32* GenerateBitmapDataForFrame(int32_t frame) const;
  // Every frame read back into the bitmap list; false (bitmaps unchanged)
  // when the sprite is not of bitmap frames or any frame cannot be read.
  bool GenerateBitmaps();
  // The sprite becomes the one frame of `image` (name and index kept);
  // false, with nothing changed, for an image that gives no bitmap.
  bool CreateFromBitmap(IBitmap* image, int32_t collisionKind, bool transparent, bool smooth, bool preload,
                        int32_t xOrigin, int32_t yOrigin, bool keepAlpha);
  // Appends `image`, resampled to the sprite's size, as a new frame (a
  // sprite without frames takes the image's size). False for sprites that
  // are not bitmap sprites with a bitmap per frame.
  bool AddFrameFromBitmap(IBitmap* image, bool transparent, bool smooth, bool keepAlpha);
  // Appends the source's frames (sprite_merge). A destination from the game
  // data raises a run-time error. Destinations with bitmaps take the
  // source's frames as bitmaps resampled to their size; destinations of page
  // entries take copies of the source's textures and scaled entries.
  bool AddFromSprite(const CSprite* source);
  // Makes the sprite a copy of a bitmap-frame source (sprite_assign,
  // sprite_duplicate); name and index are left to the table. False (nothing
  // changed) for other sources.
  bool Assign(const CSprite* source);
  // Each frame's alpha limited by the mean colour of the source's frame
  // (frame i takes source frame i mod its count); textures and entries are
  // rebuilt, box and masks kept. Frames without bitmaps are read back from
  // their textures first. Both sprites must own their entries (run-time
  // error otherwise).
  bool SetAlphaFromSprite(const CSprite* source);

  // -------------------------------------------------------------------------
  // The record, in its order.
  std::vector<std::vector<uint8_t>> m_ownMasks;  // one per frame, or one
  std::vector<CBitmap32*> m_bitmaps;             // owned; run-time sprites only
  std::vector<int32_t> m_textures;               // own texture slot per frame, -1 none
  std::vector<TexturePageEntry*> m_ppTPE;        // page entry per frame (null entries allowed)
  const void* m_pSkeletonData = nullptr;         // skeleton sprites: the CSkeletonSprite record (owned)
  // Chunk masks: m_maskCount pointers to masks (in the game data, not owned).
  const uint8_t* const* m_ppMasks = nullptr;
  const char* m_pName = nullptr;                 // owned by the sprite table
  VectorShapes* m_pVectorShapes = nullptr;       // vector sprites: the item list (owned)
  VectorFrames* m_pVectorBounds = nullptr;       // vector sprites: frames and bounds (owned)
  CSequence* m_pSequence = nullptr;              // its own sequence (rooted; in no table)
  CNineSliceData* m_pNineSliceData = nullptr;    // nine-slice settings, or null
  Sprite_GCProxy* m_pProxy = nullptr;            // keeps them alive under the collector
  int32_t m_vectorShapeCount = 0;
  int32_t m_bboxMode = SPRITE_BBOX_AUTOMATIC;
  // The box in frame pixels from the top-left, right and bottom inclusive
  // (the last column and row covered).
  float m_bboxLeft = 0;
  float m_bboxTop = 0;
  float m_bboxRight = 0;
  float m_bboxBottom = 0;
  int32_t m_numb = 1;  // frame count
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_xOrigin = 0;
  int32_t m_yOrigin = 0;
  int32_t m_cullRadius = 0;
  int32_t m_ownEntryCount = 0;
  int32_t m_index = -1;
  int32_t m_maskCount = 0;  // chunk masks
  // Playback: m_playbackSpeed frames per game frame (kind 1) or per second
  // (kind 0).
  float m_playbackSpeed = 1;
  int32_t m_playbackSpeedType = 0;
  int32_t m_type = SPRITE_TYPE_BITMAP;
  bool m_fromGameData = false;
  int32_t m_collisionKind = SPRITE_COLLISION_BOX;
  bool m_ownMasksPresent = false;
  bool m_transparent = true;
  bool m_smooth = false;
  bool m_preload = true;
  bool m_separateMasks = true;
  bool m_ownsPageEntries = false;

  // Kept from the chunk for later subsystems.
  const uint8_t* m_pSequenceRecord = nullptr;    // internal sequence record in the game data
  // The sprite's own frame sequence has a frames track with a first keyframe
  // starting at m_firstFrameKeyStart.
  bool m_hasFrameTrack = false;
  float m_firstFrameKeyStart = 0;
  // The keyframes of that frames track when it heads the sequence's track
  // list (empty otherwise): where each key starts and how long it lasts, in
  // frames of the sequence. Setting a layer sprite's frame moves its head
  // into them.
  std::vector<SpriteFrameKey> m_frameKeys;
  const uint8_t* m_pVectorData = nullptr;        // vector data in the game data
  size_t m_vectorDataSize = 0;                   // bytes up to the chunk's end
  int32_t m_vectorVersion = 0;
  const uint8_t* m_pSkeletonBlock = nullptr;     // skeleton block in the game data
  size_t m_skeletonBlockSize = 0;
  uint32_t m_skeletonVersion = 0;

 private:
  void CopyFrom(const CSprite& other);
  void FreeOwnPageEntries();
  // Points m_ppTPE at the own records and registers them as live entries.
  void AdoptOwnEntries();
  // The own entries replaced by records of these values.
  void SetOwnEntries(const std::vector<SpritePageEntryValues>& values);
  std::vector<const uint8_t*> m_chunkMaskPointers;  // storage behind m_ppMasks
  std::vector<SpriteOwnPageEntry> m_ownEntries;     // storage behind owned m_ppTPE
  friend class SpriteFrameBuilder;
};

// ---------------------------------------------------------------------------
// Skeleton poses

// The pose of a skeleton-kind collision mask: frame, position, scales and
// angle.
struct SkeletonPose {
  float frame;
  float x;
  float y;
  float xscale;
  float yscale;
  float angle;
};

// Bounds of a posed skeleton (min x, min y, max x, max y).
struct SkeletonBounds {
  float left;
  float top;
  float right;
  float bottom;
};

// The pose state of a skeletal sprite (Sprite_SkeletonInstance.cpp): its
// skeleton, animation state and bounds. Its collision operations pose the
// skeleton and test its bounding-box attachments.
class CSkeletonInstance {
 public:
  // A pose state of the record's skeleton: the first animation looping on
  // track 0, the default skin.
  explicit CSkeletonInstance(const CSkeletonSprite* record);
  ~CSkeletonInstance();
  CSkeletonInstance(const CSkeletonInstance&) = delete;
  CSkeletonInstance& operator=(const CSkeletonInstance&) = delete;
  // Track 0's animation (null: the first). True when the state will mix into
  // it, false when it starts at once (frame and dirty reset) or is unknown.
  bool SetAnimation(const char* name, bool loop, CInstance* instance);
  // The skin of that name (null: the data's default skin), after letting go
  // of an attached skin object; nothing when the skeleton shows that skin
  // already; false for an unknown name or no default skin. Slots return to
  // their setup attachments when the skin changes.
  bool SetSkin(const char* name);
  // Attaches a skin object (one more reference) and shows its skin; nothing
  // when its skin is shown already. A skin combined from another skeleton's
  // data is refused (false).
  bool SetSkinObject(CSkeletonSkin* skin);
  CSkeletonSkin* GetSkinObject() const;
  // Lets go of the attached skin object (it is going away, or the instance
  // stops showing it): the skeleton shows no skin.
  void ForgetSkinObject();
  // The current skin's name, "" for none.
  const char* GetSkinName() const;
  // Draw order, slot colours and setup attachments from the data.
  void SetSlotsToSetupPose();
  // A new skin object (not attached) combining the named skins of the data;
  // each missing one prints "Skin %s not found in skeleton\n". Null without
  // a skeleton.
  CSkeletonSkin* CreateSkin(const char* name, const std::vector<std::string>& skins);

  // Attachments. Custom attachments are region attachments made at run time
  // over a texture (a sprite frame's); they belong to this instance.
  // Shows the named attachment in the slot (null: nothing): the current
  // skin's, else the first other skin's of the data, else a custom one
  // (custom only: custom ones alone); unknown names leave the slot as it is.
  void SetAttachment(const char* slot, const char* name, bool customOnly);
  // The slot's attachment name, null when it shows none or does not exist.
  const char* GetAttachment(const char* slot) const;
  // The name when a skin of the data (unless custom only) has that
  // attachment for the slot, or a custom attachment has the name; else null.
  const char* FindAttachment(const char* slot, const char* name, bool customOnly) const;
  bool HasCustomAttachment(const char* name) const;
  // A custom attachment from a sprite frame (colour as 0xBBGGRR); false
  // (printed on the output console) when the sprite has no page entries or
  // its texture is missing.
  bool CreateAttachmentFromSprite(const char* name, CSprite* sprite, int32_t frame, float xOrigin, float yOrigin,
                                  float xscale, float yscale, float rotation, uint32_t colour, float alpha,
                                  bool replace);
  // A custom attachment over a texture rectangle (u, v from 0 to 1). An
  // existing name without replace is a script error; with replace the new
  // attachment takes the old one's place in the list and in every slot.
  bool AddCustomAttachment(const char* name, const char* pageName, int32_t texture, int32_t width, int32_t height,
                           float uL, float vT, float uR, float vB, float x, float y, float xscale, float yscale,
                           float rotation, const skeletal::Color& colour, bool replace);
  // False when no custom attachment has the name.
  bool DestroyAttachment(const char* name);
  // Every slot showing `from` shows `to`.
  void ReplaceSlotAttachment(const skeletal::Attachment* from, skeletal::Attachment* to);
  size_t CustomAttachmentCount() const;
  // This instance as a copy of another of the same skeleton data: its
  // track-0 animation from the start, skin or skin object, custom
  // attachments, the slots' attachments, mixes, the collision switch and
  // the pose.
  void CopyFrom(const CSkeletonInstance& source);
  // Poses the skeleton for frame `frame` of track 0's animation at (x, y)
  // with scales and angle; true when the pose was recomputed.
  bool Update(float frame, float x, float y, float xscale, float yscale, float angle, CInstance* instance,
              CSprite* sprite);
  // World transform and bounding polygons (turned by the angle) of the pose.
  void UpdateBounds();
  // Track 0's (or `track`'s) animation length in frames of the sprite's rate.
  float GetAnimationFrameCount(CSprite* sprite, int32_t track);
  void ScaleFrame(float ratio);
  skeletal::Skeleton* GetSkeleton() const;
  skeletal::SkeletonBounds* GetBounds() const;
  skeletal::AnimationState* GetState() const;
  // The frame of the last pose update and the direction of its step.
  float GetLastFrame() const;
  int32_t GetLastDirection() const;
  const CSkeletonSprite* GetRecord() const;
  // Forces the next Update to pose again (a frame or bone set from outside).
  void MarkDirty();
  bool drawCollision = false;

  // True when the pose was recomputed (frame, position, scales or angle
  // changed, or a forced update was pending).
  bool UpdatePose(const SkeletonPose& pose, CInstance* instance, CSprite* sprite);
  // Poses the skeleton; true with the bounds of its bounding-box
  // attachments, false when it has none.
  bool GetPoseBounds(SkeletonBounds* out, const SkeletonPose& pose);
  bool CollisionPoint(const SkeletonPose& pose, float px, float py);
  bool CollisionLine(const SkeletonPose& pose, float x1, float y1, float x2, float y2);
  bool CollisionRectangle(const SkeletonPose& pose, float x1, float y1, float x2, float y2);
  bool CollisionEllipse(const SkeletonPose& pose, float left, float top, float right, float bottom);
  bool CollisionSkeleton(const SkeletonPose& pose, CSkeletonInstance* other, const SkeletonPose& otherPose);
  bool CollisionSprite(const SkeletonPose& pose, CSprite* sprite, const SpriteBox& box, int32_t frame,
                       const SkeletonPose& spritePose);
  // The skeleton data the instance was built from.
  const void* GetSkeletonData() const;

  // What the instance holds (Sprite_SkeletonState.h).
  struct State;

 private:
  std::unique_ptr<State> m_state;
};

// While a box is computed from an instance's own skeleton: the instance whose
// sprite the posing uses (normally null).
extern CInstance* g_SkeletonPoseInstance;
// Set from the options chunk before any instance exists: whole-number boxes
// with inclusive right and bottom edges, for sprites and instances
// (Object/Object_BoundingBox.h) alike.
extern bool g_IntegerBBoxes;

// Skeleton instances (pose state of a skeletal sprite).
// A new pose state for a skeleton sprite, null when none can be made.
CSkeletonInstance* SkeletonInstance_Create(CSprite* sprite);
// Releases a pose state and frees its record.
void SkeletonInstance_Free(CSkeletonInstance* skeleton);
// A copy of a pose state.
CSkeletonInstance* SkeletonInstance_Copy(const CSkeletonInstance* skeleton);
// Frame count of the animation on track 0.
float SkeletonInstance_GetAnimationFrameCount(CSkeletonInstance* skeleton, CSprite* sprite);
// Scales the pose state's own frame by the ratio.
void SkeletonInstance_ScaleFrame(CSkeletonInstance* skeleton, float ratio);

// ---------------------------------------------------------------------------
// The sprite table (Sprite_Table.cpp). Slots never renumber: a deleted
// sprite leaves its slot empty.

// Test seam: slot `index` holds `sprite` (null empties it; the table does not
// own it); and emptying the whole table.
void Sprite_SetSlot(int32_t index, CSprite* sprite);
void Sprite_ClearSlots();

// True when the index is inside the sprite table and its slot holds a sprite.
bool Sprite_Exists(int32_t index);
// The sprite, or null.
CSprite* Sprite_Get(int32_t index);
// Number of slots, used or not.
int32_t Sprite_Count();
// Index of the sprite with that name, or -1.
int32_t Sprite_Find(const char* name);
// The name, or "<undefined>" for an index outside the table or an empty slot.
const char* Sprite_GetName(int32_t index);
// Number of slots holding a sprite; every used index appended to `ids`.
int32_t Sprite_CountUsed();
void Sprite_ListIds(std::vector<int32_t>* ids);
// A new table record in the state of a new sprite.
CSprite* Sprite_NewRecord();

// Empties the table and the name map (before the game data is read).
void Sprite_ResetTable();
// Fills the table from the "SPRT" chunk; false (error filled, table emptied)
// when the chunk or an entry is damaged.
bool Sprite_LoadChunk(const GameImage& image, const GameChunk& chunk, GameFileError* error);
// Graphics start: every sprite's textures and page entries from its bitmaps.
void Sprite_InitTextures();
// Shutdown: every sprite, name and texture released; the table is empty.
void Sprite_FreeAll();
// Lets go of a sprite's own sequence (Sprite_LoadSequence made it).
void Sprite_FreeSequence(CSprite* sprite);

// ---------------------------------------------------------------------------
// Sprite drawing (Sprite_Draw.cpp); culled against the view unless the
// renderer's no-culling flag is set (skeleton sprites never are).

// The transformed draw of one frame (floored, then wrapped) at (x, y) with
// scales, angle in degrees, colour and alpha.
void SpriteDraw(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                uint32_t colour, float alpha);
// The untransformed draw of one frame (truncated, then wrapped) with its
// origin at (x, y), white at the current draw alpha.
void SpriteDrawSimple(CSprite* sprite, float frame, float x, float y);

// The instance on whose behalf a skeleton sprite is drawn (its skeleton pose
// and animation events); null outside such a draw.
extern CInstance* g_SkeletonOwner;
// Switches of the vector and skeleton draws that scripts set: anti-aliased
// vector sprites (off) at a level of 0 .. 1 (1), and the skeleton's own
// blend modes (off).
extern bool g_SwfAntiAlias;
extern float g_SwfAntiAliasLevel;
extern bool g_SkeletonBlendModes;
// A skeleton sprite's frame `frame` (unrounded) with its origin at (x, y).
// A skeleton sprite's pose at frame, drawn at (x, y) (Sprite_SkeletonInstance.cpp).
void SkeletonSprite_Draw(CSprite* sprite, float frame, float x, float y, float xscale, float yscale, float angle,
                         uint32_t colour, float alpha);

// ---------------------------------------------------------------------------
// Skeletal-animation load errors (Sprite_Skeleton.cpp), the sprite messages
// and the start state of the sprite tables.
int32_t Sprite_GetSpineErrorCount();
const char* Sprite_GetSpineLastError();
// The sprite messages queued this step (Sequence_Update.cpp): delivered as
// Broadcast Messages, then the queue emptied.
void Sprite_DispatchMessageEvents();
void Sprite_ClearMessageQueue();
void Sprites_StaticInit();         // sprite-name map, surface table
