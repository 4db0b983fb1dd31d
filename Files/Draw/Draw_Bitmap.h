// CPU bitmaps: CBitmap32 (the 32-bit pixels of sprite frames made, merged,
// saved or masked at run time) and TBitmap (a device-independent-bitmap
// container behind IBitmap), with BitmapLoader, which makes TBitmaps from a
// block of 32-bit pixels.
//
// CBitmap32 pixels are 32-bit words, rows top to bottom without padding; bits
// 24-31 are alpha and the three low bytes keep the source's channel order
// (R, G, B in bytes 0, 1, 2 for read-back textures; a DIB's own order for
// bitmaps made from a TBitmap). byteSize is always width x height x 4.
// Operations on an invalid bitmap change nothing. Sizes are capped so that
// width x height x 4 fits an int32; a larger request gives an invalid bitmap.
//
// TBitmap block layout: 12 bytes of file header without the two-byte "BM"
// (pixel data offset at offset 8, counted from the block's start), then a
// 40-byte BITMAPINFOHEADER (width 16, height 20, planes 24, bits per pixel 26,
// compression 28), then the pixels at the stored offset (52 for blocks made
// here). Rows are top to bottom and not padded. attach, lock and assign all
// take the stored offset as counted from the block's start.
//
// No locking: one thread at a time (the main thread in the sprite code).
#pragma once

#include <cstdint>

// Pixel format codes of IBitmap.
enum : int32_t {
  kBitmapFormat1Bit = 1,
  kBitmapFormat4Bit = 2,
  kBitmapFormat8Bit = 3,
  kBitmapFormat15Bit = 4,
  kBitmapFormat16Bit = 5,
  kBitmapFormat24Bit = 6,
  kBitmapFormat32Bit = 7,
};

// Bytes of the header in front of the pixels of blocks made here.
constexpr int32_t kBitmapHeaderSize = 52;

class IBitmap {
 public:
  virtual ~IBitmap() = default;
  virtual void SetWidth(int32_t width) = 0;
  virtual int32_t GetWidth() = 0;
  virtual void SetHeight(int32_t height) = 0;
  virtual int32_t GetHeight() = 0;
  virtual void SetPixelFormat(int32_t format) = 0;
  virtual int32_t GetPixelFormat() = 0;
  // The pixels of row `firstRow` and the row pitch; null (pitch 0) when the
  // row lies outside the bitmap or no block can be made.
  virtual uint8_t* Lock(int32_t firstRow, int32_t* pitch) = 0;
  virtual void Unlock() = 0;
  virtual void Assign(IBitmap* other) = 0;
  virtual void FreePixelData() = 0;
  virtual void* GetPalette() = 0;
  // Takes ownership of a block made with MemoryManager_Alloc. False (and the
  // block freed) when its header is shorter than 52 bytes or its pixels do not
  // fit the block.
  virtual bool Attach(uint8_t* block, int32_t blockSize) = 0;

  // The block, for assign between bitmaps (null when there is none).
  virtual const uint8_t* GetBlock(int32_t* blockSize) = 0;
};

class TBitmap final : public IBitmap {
 public:
  TBitmap();
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  void SetWidth(int32_t width) override;
  int32_t GetWidth() override { return m_width; }
  void SetHeight(int32_t height) override;
  int32_t GetHeight() override { return m_height; }
  void SetPixelFormat(int32_t format) override;
  int32_t GetPixelFormat() override { return m_pixelFormat; }
  uint8_t* Lock(int32_t firstRow, int32_t* pitch) override;
  void Unlock() override {}
  void Assign(IBitmap* other) override;
  void FreePixelData() override;
  void* GetPalette() override { return m_palette; }
  bool Attach(uint8_t* block, int32_t blockSize) override;
  const uint8_t* GetBlock(int32_t* blockSize) override;

  int32_t GetPitch() const { return m_pitch; }
  int32_t GetChangeCount() const { return m_changeCount; }

  // Bytes per row for a format and width (no padding).
  static int32_t PitchFor(int32_t format, int32_t width);

 private:
  void Recompute();

  uint8_t* m_block = nullptr;
  void* m_palette = nullptr;
  uint8_t* m_pixels = nullptr;
  int32_t m_blockSize = 0;
  int32_t m_pixelFormat = kBitmapFormat32Bit;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_pitch = 0;
  int32_t m_changeCount = -1;
};

TBitmap* TBitmap_Create();

class IBitmapLoader {
 public:
  virtual ~IBitmapLoader() = default;
  virtual bool Query() = 0;
  virtual int32_t GetImageCount() = 0;
  // A new TBitmap on a copy of image i's block, or null.
  virtual IBitmap* CreateBitmap(int32_t index) = 0;
};

class BitmapLoader final : public IBitmapLoader {
 public:
  BitmapLoader() = default;
  ~BitmapLoader() override;
  BitmapLoader(const BitmapLoader&) = delete;
  BitmapLoader& operator=(const BitmapLoader&) = delete;

  // Builds the block from width x height 32-bit pixels; false for null pixels
  // or sizes below 1 or too large.
  bool Load(const void* pixels, int32_t width, int32_t height);
  bool Query() override { return false; }
  int32_t GetImageCount() override { return m_imageCount; }
  IBitmap* CreateBitmap(int32_t index) override;

 private:
  uint8_t* m_block = nullptr;
  int32_t m_blockSize = 0;
  int32_t m_imageCount = 0;
};

// A loader owning a copy of the pixels (null when they cannot be loaded).
BitmapLoader* BitmapLoader_Create(const void* pixels, int32_t width, int32_t height);

// The opaque bounds of a CBitmap32, in pixels (inclusive).
struct BitmapBounds {
  float left;
  float top;
  float right;
  float bottom;
};

class CBitmap32 {
 public:
  // Invalid, 0 x 0.
  CBitmap32() = default;
  // Filled: sizes below 1 become 1; each pixel 0xFF000000 | byte0 << 16 |
  // byte1 << 8 | byte2 of `colour` (bytes 0 and 2 exchanged, alpha 255).
  CBitmap32(int32_t width, int32_t height, uint32_t colour);
  // From an IBitmap: 24- or 32-bit sources read with alpha 255, or with
  // keepAlpha only 32-bit sources with their alpha; removeBackground makes
  // the bottom-left pixel's colour transparent and bleeds neighbours' colours
  // into the transparent pixels; smoothEdges (with it) lowers the alpha next
  // to transparent pixels.
  CBitmap32(IBitmap* source, bool removeBackground, bool smoothEdges, bool keepAlpha);
  CBitmap32(const CBitmap32& other);
  // The rectangle (x, y, w, h) of `source`: invalid when the source is, or
  // when the rectangle does not lie inside it.
  CBitmap32(const CBitmap32& source, int32_t x, int32_t y, int32_t w, int32_t h);
  CBitmap32& operator=(const CBitmap32& other);
  virtual ~CBitmap32();

  void Assign(const CBitmap32& other);
  // Replaces the pixels with a copy of width x height 32-bit pixels; false
  // (and invalid) for null pixels or a bad size.
  bool CopyFrom(const void* pixels, int32_t width, int32_t height);
  // A new record (caller deletes): (0, 0, 0, 0) when invalid or empty, else
  // the smallest rectangle holding every pixel with non-zero alpha, or
  // (width - 1, height - 1, 0, 0) when there is none.
  BitmapBounds* GetOpaqueBounds() const;
  // A new 32-bit TBitmap with the same pixels; null when invalid.
  TBitmap* ToTBitmap() const;
  // alpha = min(alpha, mean of the mask pixel's three low bytes) over the
  // common area; nothing for an invalid bitmap or a null mask.
  void ApplyAlphaMask(const CBitmap32* mask);
  // Nearest-neighbour resize; nothing when invalid, the size is the same or
  // the new size is below 1 or too large.
  void Resize(int32_t width, int32_t height);

  bool IsValid() const { return m_valid != 0; }
  int32_t GetWidth() const { return m_width; }
  int32_t GetHeight() const { return m_height; }
  // byteSize and the pixels.
  uint32_t* GetPixels(int32_t* byteSize) const;
  uint32_t* GetPixels() const { return m_pixels; }

  // Largest width x height a bitmap may hold (width x height x 4 fits an int32).
  static bool SizeFits(int32_t width, int32_t height);

 private:
  bool Allocate(int32_t width, int32_t height);  // zeroed; false leaves it invalid
  void Release();
  void RemoveBackground(bool smoothEdges);

  uint8_t m_valid = 0;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_byteSize = 0;
  uint32_t* m_pixels = nullptr;
};
