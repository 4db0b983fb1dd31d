// GIF decoding over giflib: the first frame, placed on the logical screen.
//
// Only the records up to the first image are read (its graphics control
// blocks give the transparent index), so a frame's size is checked before
// anything is decoded. The frame lands at its offset on the screen, clipped
// to it; screen pixels outside the frame, and pixels whose index lies past the
// colour map, are transparent black; pixels of the transparent index keep
// their map colour with alpha 0. The frame's own colour map wins over the
// global one, as GIF viewers do.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "Base/Base_Console.h"
#include "Image/Image_Decode.h"
#include "Image/Image_Internal.h"
#include "MemoryManager/MemoryManager.h"

namespace {

struct GifSource {
  const uint8_t* data;
  size_t length;
  size_t position;
};

int GifRead(GifFileType* gif, GifByteType* out, int count) {
  GifSource* source = static_cast<GifSource*>(gif->UserData);
  if (count <= 0) return 0;
  const size_t n = std::min(static_cast<size_t>(count), source->length - source->position);
  std::memcpy(out, source->data + source->position, n);
  source->position += n;
  return static_cast<int>(n);
}

struct GifFile {
  GifSource source;
  GifFileType* gif = nullptr;
  GifFile(const void* image, int32_t length)
      : source{static_cast<const uint8_t*>(image), length > 0 ? static_cast<size_t>(length) : 0, 0} {
    if (image != nullptr && length > 0) {
      int error = 0;
      gif = DGifOpen(&source, GifRead, &error);
    }
  }
  ~GifFile() {
    if (gif != nullptr) {
      int error = 0;
      DGifCloseFile(gif, &error);
    }
  }
  GifFile(const GifFile&) = delete;
  GifFile& operator=(const GifFile&) = delete;
};

bool ScreenSizeFits(const GifFileType* gif) {
  return gif->SWidth >= 1 && gif->SHeight >= 1 && gif->SWidth <= kImageMaxDimension &&
         gif->SHeight <= kImageMaxDimension;
}

// Every transparent pixel takes the integer average colour of the opaque
// pixels of its 3 x 3 neighbourhood (when there is one); alpha stays 0.
// Pixels filled earlier in the pass are still transparent, so they never
// serve as sources. Only the rectangle [x0, x1) x [y0, y1) can hold opaque
// pixels, so only it and a one-pixel border around it are visited.
void Bleed(uint8_t* pixels, int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  for (int32_t y = std::max(0, y0 - 1); y < std::min(height, y1 + 1); ++y) {
    for (int32_t x = std::max(0, x0 - 1); x < std::min(width, x1 + 1); ++x) {
      uint8_t* p = pixels + (static_cast<size_t>(y) * width + x) * 4;
      if (p[3] != 0) continue;
      int sum[3] = {0, 0, 0}, count = 0;
      for (int32_t ny = std::max(0, y - 1); ny <= std::min(height - 1, y + 1); ++ny) {
        for (int32_t nx = std::max(0, x - 1); nx <= std::min(width - 1, x + 1); ++nx) {
          const uint8_t* q = pixels + (static_cast<size_t>(ny) * width + nx) * 4;
          if (q[3] == 0) continue;
          sum[0] += q[0];
          sum[1] += q[1];
          sum[2] += q[2];
          ++count;
        }
      }
      if (count == 0) continue;
      p[0] = static_cast<uint8_t>(sum[0] / count);
      p[1] = static_cast<uint8_t>(sum[1] / count);
      p[2] = static_cast<uint8_t>(sum[2] / count);
    }
  }
}

// Reads records up to the first image's descriptor; the transparent index of
// its graphics control blocks (-1 for none; the last one wins).
bool ReadToFirstImage(GifFileType* gif, int* transparent) {
  *transparent = -1;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return false;
    if (type == IMAGE_DESC_RECORD_TYPE) return DGifGetImageDesc(gif) == GIF_OK;
    if (type == TERMINATE_RECORD_TYPE) return false;
    if (type != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] == 4 && (block[1] & 1) != 0)
      *transparent = block[4];
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
    }
  }
}

}  // namespace

bool GIF_ReadSize(const void* image, int32_t length, int32_t* width, int32_t* height) {
  GifFile file(image, length);
  if (file.gif == nullptr || !ScreenSizeFits(file.gif)) {
    *width = *height = -1;
    return false;
  }
  *width = file.gif->SWidth;
  *height = file.gif->SHeight;
  return true;
}

uint8_t* ReadGIF(const void* image, int32_t length, int32_t* width, int32_t* height, bool bleed) {
  GifFile file(image, length);
  GifFileType* gif = file.gif;
  if (gif == nullptr) return nullptr;
  int transparent = -1;
  if (!ScreenSizeFits(gif) || !ReadToFirstImage(gif, &transparent)) {
    g_pDebugConsole->Output("ReadGIF :: a GIF error occured\n");
    return nullptr;
  }
  const int32_t w = gif->SWidth, h = gif->SHeight;
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
  uint8_t* pixels = Image_AllocPixels(w, h, __FILE__, __LINE__);
  if (pixels == nullptr) return nullptr;

  if (map != nullptr && frame.Width > 0 && frame.Height > 0) {
    // Rows in file order: four passes for an interlaced frame, else top down.
    static const int kPassStart[4] = {0, 4, 2, 1};
    static const int kPassStep[4] = {8, 8, 4, 2};
    std::vector<GifPixelType> row(static_cast<size_t>(frame.Width));
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      const int start = frame.Interlace ? kPassStart[pass] : 0;
      const int step = frame.Interlace ? kPassStep[pass] : 1;
      for (int fy = start; fy < frame.Height; fy += step) {
        if (DGifGetLine(gif, row.data(), frame.Width) != GIF_OK) {
          g_pDebugConsole->Output("ReadGIF :: a GIF error occured\n");
          MemoryManager_Free(pixels);
          return nullptr;
        }
        const int32_t sy = frame.Top + fy;
        if (sy < 0 || sy >= h) continue;
        for (int fx = 0; fx < frame.Width; ++fx) {
          const int32_t sx = frame.Left + fx;
          if (sx < 0 || sx >= w) continue;
          const int index = row[static_cast<size_t>(fx)];
          if (index >= map->ColorCount) continue;
          uint8_t* p = pixels + (static_cast<size_t>(sy) * w + sx) * 4;
          p[0] = map->Colors[index].Red;
          p[1] = map->Colors[index].Green;
          p[2] = map->Colors[index].Blue;
          p[3] = index == transparent ? 0 : 255;
        }
      }
    }
  }
  if (bleed && map != nullptr) {
    const int64_t x0 = std::max<int64_t>(0, frame.Left), y0 = std::max<int64_t>(0, frame.Top);
    const int64_t x1 = std::min<int64_t>(w, static_cast<int64_t>(frame.Left) + frame.Width);
    const int64_t y1 = std::min<int64_t>(h, static_cast<int64_t>(frame.Top) + frame.Height);
    if (x0 < x1 && y0 < y1)
      Bleed(pixels, w, h, static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1),
            static_cast<int32_t>(y1));
  }
  *width = w;
  *height = h;
  return pixels;
}

void ReadGIF_FreeImage(void* pixels) { MemoryManager_Free(pixels); }

namespace {
uint8_t* GIFJobDecode(const uint8_t* image, int32_t length, int32_t* width, int32_t* height, bool) {
  return ReadGIF(image, length, width, height, true);
}
}  // namespace

bool GIF_DecodeAsync(const void* image, int32_t length, ImageDecodeCallback callback, void* userData,
                     int32_t taskToken, bool applyGlobalScale) {
  return Image_QueueDecodeJob(GIFJobDecode, image, length, callback, userData, taskToken, applyGlobalScale);
}
