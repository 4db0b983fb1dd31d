// Hand-made image streams for the decoder tests: PNGs of any colour type and
// depth, GIFs with chosen frames and extension blocks, JPEGs of 1, 3 or 4
// components, and "fioq" streams from raw op bytes.
#pragma once

#include <gif_lib.h>
#include <png.h>

#include <cstdio>
#include <cstring>
#include <jpeglib.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "Image/Image_Decode.h"
#include "ImageEncode.h"

namespace image_test {

using Bytes = std::vector<uint8_t>;

// A "fioq" header for width x height followed by the op bytes.
inline Bytes Fioq(uint16_t width, uint16_t height, std::initializer_list<uint8_t> ops) {
  // The header is 12 bytes: the magic, width and height with the low byte first, then four bytes
  // that stay zero however many ops follow. A width of 300 (0x012C) is stored as 0x2C, 0x01.
  Bytes out = {'f', 'i', 'o', 'q', static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8),
               static_cast<uint8_t>(height), static_cast<uint8_t>(height >> 8), 0, 0, 0, 0};
  out.insert(out.end(), ops);
  return out;
}

// RGBA bytes of one pixel, for comparisons.
struct Rgba {
  // Equality covers all four channels, so two fully transparent pixels with different colours
  // compare unequal.
  uint8_t r, g, b, a;
  bool operator==(const Rgba&) const = default;
};
// No bounds are checked, so x and y must lie inside the image. In an image 3 pixels wide, (1, 1)
// starts at byte (1 * 3 + 1) * 4 = 16.
inline Rgba PixelAt(const uint8_t* pixels, int32_t width, int32_t x, int32_t y) {
  const uint8_t* p = pixels + (static_cast<size_t>(y) * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}
inline std::string ToString(const Rgba& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
         std::to_string(c.a) + ")";
}

// Deterministic page-like pixels: flat areas, gradients and noise.
inline Bytes TestPattern(int32_t width, int32_t height, uint32_t seed = 1) {
  Bytes out(static_cast<size_t>(width) * height * 4);
  uint32_t s = seed;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &out[(static_cast<size_t>(y) * width + x) * 4];
      // The state advances at every pixel, even where the zone ignores it, so the noise depends on
      // the seed and the pixel's index in the image alone.
      s = s * 1664525u + 1013904223u;
      // Zones are blocks of 37 x 23 numbered along diagonals: (40, 24) gives 1 + 1 = 2. An image
      // of at most 37 x 23 lies wholly in zone 0 and is all zero bytes; the seed changes nothing
      // until zone 3 appears, at x = 111 in the top row.
      const int zone = ((x / 37) + (y / 23)) % 5;
      if (zone == 0) {
        p[0] = 0; p[1] = 0; p[2] = 0; p[3] = 0;
      } else if (zone == 1) {
        p[0] = static_cast<uint8_t>(x); p[1] = static_cast<uint8_t>(y); p[2] = 128; p[3] = 255;
      } else if (zone == 2) {
        // Alpha runs from 255 down to 248 and starts again every eight columns.
        p[0] = 200; p[1] = 40; p[2] = 40; p[3] = static_cast<uint8_t>(255 - (x & 7));
      } else if (zone == 4) {
        // Gentle gradients: neighbours differ by a few steps per channel.
        p[0] = static_cast<uint8_t>(x * 3); p[1] = static_cast<uint8_t>(y * 5); p[2] = static_cast<uint8_t>(x + y * 2);
        p[3] = 255;
      } else {
        // The noise leaves out the lowest bits of the state, which repeat after short periods in
        // this kind of generator.
        p[0] = static_cast<uint8_t>(s >> 24); p[1] = static_cast<uint8_t>(s >> 16);
        p[2] = static_cast<uint8_t>(s >> 8); p[3] = static_cast<uint8_t>(s >> 5);
      }
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// PNG

struct PngSpec {
  int32_t width = 1, height = 1;
  int bitDepth = 8;
  int colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  int interlace = PNG_INTERLACE_NONE;
  Bytes rows;                     // packed rows exactly as stored (height x rowbytes)
  std::vector<png_color> palette;
  Bytes trnsAlpha;                // palette images: alpha per entry
  // Selects the single-colour form of tRNS, for RGB images as well as grey ones.
  bool greyTrns = false;
  png_color_16 trnsColour{};      // grey/RGB images with greyTrns
};

inline void PngAppend(png_structp png, png_bytep data, size_t length) {
  Bytes* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Given a null flush function, libpng would use its own, which treats the io pointer as a FILE.
inline void PngNoFlush(png_structp) {}

inline Bytes EncodePng(const PngSpec& spec) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, so a failure in a later png_ call frees both
  // structs and reaches the test as an exception.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("test PNG could not be written");
  }
  png_set_write_fn(png, &out, PngAppend, PngNoFlush);
  png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colourType, spec.interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
  if (!spec.trnsAlpha.empty())
    png_set_tRNS(png, info, spec.trnsAlpha.data(), static_cast<int>(spec.trnsAlpha.size()), nullptr);
  if (spec.greyTrns) png_set_tRNS(png, info, nullptr, 0, &spec.trnsColour);
  // This writes the chunks that precede the pixels, so the palette and transparency must be set
  // before it.
  png_write_info(png, info);
  // The row length is derived from the data, so rows must hold height equal rows and height must
  // not be zero. A 40 x 24 RGBA image gives 3840 / 24 = 160 bytes.
  const size_t rowBytes = spec.rows.size() / spec.height;
  std::vector<png_bytep> rows(spec.height);
  for (int32_t y = 0; y < spec.height; ++y) rows[y] = const_cast<png_bytep>(&spec.rows[y * rowBytes]);
  // An interlaced image is written in seven passes over the rows, which is why pointers to all of
  // them are needed at once.
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

inline Bytes EncodeRgbaPng(const Bytes& pixels, int32_t width, int32_t height) {
  PngSpec spec;
  spec.width = width;
  spec.height = height;
  spec.rows = pixels;
  return EncodePng(spec);
}

// ---------------------------------------------------------------------------
// GIF

struct GifFrame {
  int left = 0, top = 0, width = 1, height = 1;
  bool interlace = false;
  Bytes indices;                       // width x height
  std::vector<GifColorType> localMap;  // empty: none
  int transparentIndex = -1;           // graphics control block before the frame
};

inline int GifAppend(GifFileType* gif, const GifByteType* data, int length) {
  Bytes* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  // giflib takes a count other than length as a failed write.
  return length;
}

// Colour maps must hold a power of two of entries; shorter lists are padded.
inline ColorMapObject* MakeMap(std::vector<GifColorType> colours) {
  // Four colours keep a size of 4, five grow to 8, and a single one still gets a map of 2. The
  // padding entries are black.
  int size = 2;
  while (size < static_cast<int>(colours.size())) size *= 2;
  colours.resize(size, GifColorType{0, 0, 0});
  // The map object holds its own copy of the colours. The caller owns it and must release it with
  // GifFreeMapObject.
  return GifMakeMapObject(size, colours.data());
}

inline Bytes EncodeGif(int screenWidth, int screenHeight, const std::vector<GifColorType>& globalMap,
                       const std::vector<GifFrame>& frames) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifAppend, &error);
  if (gif == nullptr) throw std::runtime_error("test GIF could not be opened");
  // The version goes out with the screen descriptor, so it has to be chosen first. Graphics
  // control blocks belong to GIF89a.
  EGifSetGifVersion(gif, true);
  ColorMapObject* global = globalMap.empty() ? nullptr : MakeMap(globalMap);
  EGifPutScreenDesc(gif, screenWidth, screenHeight, 8, 0, global);
  for (const GifFrame& f : frames) {
    if (f.transparentIndex >= 0) {
      // The flag byte 1 says that a transparent index is present; the next two bytes are a zero
      // delay. The block applies to the image that follows it, so it is written before the image
      // descriptor.
      GifByteType gce[4] = {1, 0, 0, static_cast<GifByteType>(f.transparentIndex)};
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce);
    }
    ColorMapObject* local = f.localMap.empty() ? nullptr : MakeMap(f.localMap);
    EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, f.interlace, local);
    // EGifPutLine takes rows in file order; for an interlaced frame that is
    // the four passes.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    // An interlaced frame 8 rows high is written as row 0, then 4, then 2 and 6, then 1, 3, 5 and
    // 7.
    const int passes = f.interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      for (int y = f.interlace ? kStart[pass] : 0; y < f.height; y += f.interlace ? kStep[pass] : 1)
        EGifPutLine(gif, const_cast<GifPixelType*>(&f.indices[static_cast<size_t>(y) * f.width]), f.width);
    }
    if (local != nullptr) GifFreeMapObject(local);
  }
  // Closing writes the trailer byte through GifAppend, so it must happen before out is returned.
  EGifCloseFile(gif, &error);
  if (global != nullptr) GifFreeMapObject(global);
  return out;
}

// ---------------------------------------------------------------------------
// JPEG

inline Bytes EncodeJpeg(const Bytes& samples, int width, int height, int components, J_COLOR_SPACE space,
                        int quality = 100) {
  // The size of samples is not passed on, so the caller must supply enough: 40 x 24 with 3
  // components takes 2880 bytes.
  return ImageEncode_Jpeg(samples.data(), width, height, components, space, quality);
}

}  // namespace image_test
