/*
 * Turns pixel arrays into encoded images held in byte vectors. The fioq encoder walks the pixels
 * once, comparing each with the pixel before it and with a 64-entry table that it updates as it
 * goes. The 2zoq encoder runs that encoder first and compresses its whole output behind a second
 * 12-byte header, while the raw and JPEG encoders stand apart from both. The op counts are kept
 * per thread and cleared by every fioq encode, including the one inside 2zoq, so they must be read
 * before the next such call.
 */
#include "ImageEncode.h"

#include <bzlib.h>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>
#include <jpeglib.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

thread_local FioqOpCounts t_counts;

void CheckSize(const uint8_t* pixels, int32_t width, int32_t height, int32_t limit) {
  if (pixels == nullptr) throw std::invalid_argument("no pixels to encode");
  if (width < 1 || height < 1 || width > limit || height > limit)
    throw std::invalid_argument("image size " + std::to_string(width) + " x " + std::to_string(height) +
                                " cannot be encoded");
}

void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
void Patch32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Pixel {
  uint8_t c[4];
  bool operator==(const Pixel& o) const { return c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2] && c[3] == o.c[3]; }
  // The result is a table slot, 0 to 63; opaque black gives 255 & 63 = 63.
  int Hash() const { return (c[0] ^ c[1] ^ c[2] ^ c[3]) & 63; }
};

// Range of a two's complement field: 2 bits hold -2 to 1, 5 bits hold -16 to 15. Field then keeps
// just those low bits, so -1 in 2 bits becomes 3.
bool Fits(int value, int bits) { return value >= -(1 << (bits - 1)) && value < (1 << (bits - 1)); }
uint32_t Field(int value, int bits) { return static_cast<uint32_t>(value) & ((1u << bits) - 1); }

// Runs of 1 to 32 take one byte. Longer ones store run - 33 in 13 bits, so one op reaches 8191 +
// 33 = 8224 and the loop splits the rest: 8230 becomes 0x7F 0xFF, then 0x45 for the last 6. A run
// of 0 writes nothing, which the encoder relies on.
void EmitRun(std::vector<uint8_t>& out, size_t run) {
  while (run > 0) {
    if (run >= 33) {
      const size_t n = run > 8224 ? 8224 : run;
      const uint32_t v = static_cast<uint32_t>(n - 33);
      out.push_back(static_cast<uint8_t>(0x60 | (v >> 8)));
      out.push_back(static_cast<uint8_t>(v & 0xFF));
      ++t_counts.longRun;
      run -= n;
    } else {
      out.push_back(static_cast<uint8_t>(0x40 | (run - 1)));
      ++t_counts.run;
      run = 0;
    }
  }
}

}  // namespace

std::vector<uint8_t> ImageEncode_Fioq(const uint8_t* pixels, int32_t width, int32_t height) {
  CheckSize(pixels, width, height, 16384);
  t_counts = FioqOpCounts{};
  std::vector<uint8_t> out;
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  out.reserve(12 + count / 2);
  out.insert(out.end(), {'f', 'i', 'o', 'q'});
  Put16(out, static_cast<uint32_t>(width));
  Put16(out, static_cast<uint32_t>(height));
  Put32(out, 0);  // the byte size, patched at the end

  Pixel table[64] = {};
  Pixel current{{0, 0, 0, 255}};
  size_t i = 0;
  while (i < count) {
    Pixel p;
    for (int k = 0; k < 4; ++k) p.c[k] = pixels[i * 4 + k];
    if (p == current) {
      size_t run = 1;
      while (i + run < count && std::equal(pixels + (i + run) * 4, pixels + (i + run) * 4 + 4, current.c)) ++run;
      // True only for opaque black at the very start of the image, since every other path leaves
      // the current pixel in its slot. Ten such pixels become 0xF0 and then a run of 9.
      if (!(table[current.Hash()] == current)) {
        // Store the pixel for later index ops while outputting it once.
        out.push_back(0xF0);
        ++t_counts.explicitNone;
        table[current.Hash()] = current;
        EmitRun(out, run - 1);
      } else {
        EmitRun(out, run);
      }
      i += run;
      continue;
    }
    ++i;
    const int h = p.Hash();
    if (table[h] == p) {
      out.push_back(static_cast<uint8_t>(h));
      ++t_counts.index;
      current = p;
      continue;
    }
    int d[4];
    // Differences wrap modulo 256: going from 250 to 2 counts as +8, which still fits 5 bits.
    for (int k = 0; k < 4; ++k) d[k] = static_cast<int8_t>(static_cast<uint8_t>(p.c[k] - current.c[k]));
    if (d[3] == 0 && Fits(d[0], 2) && Fits(d[1], 2) && Fits(d[2], 2)) {
      out.push_back(static_cast<uint8_t>(0x80 | (Field(d[0], 2) << 4) | (Field(d[1], 2) << 2) | Field(d[2], 2)));
      ++t_counts.small;
    } else if (d[3] == 0 && Fits(d[0], 5) && Fits(d[1], 4) && Fits(d[2], 4)) {
      out.push_back(static_cast<uint8_t>(0xC0 | Field(d[0], 5)));
      out.push_back(static_cast<uint8_t>((Field(d[1], 4) << 4) | Field(d[2], 4)));
      ++t_counts.medium;
    } else if (Fits(d[0], 5) && Fits(d[1], 5) && Fits(d[2], 5) && Fits(d[3], 5)) {
      // Four 5-bit fields make 20 bits, the top four of which share the first byte. That byte ends
      // at 0xEF, leaving 0xF0 and up to the explicit ops.
      const uint32_t bits = (Field(d[0], 5) << 15) | (Field(d[1], 5) << 10) | (Field(d[2], 5) << 5) | Field(d[3], 5);
      out.push_back(static_cast<uint8_t>(0xE0 | (bits >> 16)));
      out.push_back(static_cast<uint8_t>(bits >> 8));
      out.push_back(static_cast<uint8_t>(bits));
      ++t_counts.large;
    } else {
      // The low four bits flag red, green, blue and alpha from high to low, and flagged channels
      // follow as plain values, not differences. Alpha alone going from 255 to 100 gives 0xF1,
      // 100. The pixel differs from the current one, so at least one flag is set and a bare 0xF0
      // keeps its separate meaning.
      uint8_t op = 0xF0;
      for (int k = 0; k < 4; ++k)
        if (d[k] != 0) op |= static_cast<uint8_t>(0x8 >> k);
      out.push_back(op);
      for (int k = 0; k < 4; ++k)
        if (d[k] != 0) out.push_back(p.c[k]);
      ++t_counts.explicitOps;
    }
    current = p;
    table[h] = p;
  }
  Patch32(out, 8, static_cast<uint32_t>(out.size()));
  return out;
}

FioqOpCounts ImageEncode_LastFioqCounts() { return t_counts; }

std::vector<uint8_t> ImageEncode_2zoq(const uint8_t* pixels, int32_t width, int32_t height) {
  std::vector<uint8_t> inner = ImageEncode_Fioq(pixels, width, height);
  // bzip2's documented worst case: 1% larger plus 600 bytes.
  unsigned int packedLength = static_cast<unsigned int>(inner.size() + inner.size() / 100 + 600);
  std::vector<uint8_t> out(12 + packedLength);
  std::copy(inner.begin() + 4, inner.begin() + 8, out.begin() + 4);
  out[0] = '2';
  out[1] = 'z';
  out[2] = 'o';
  out[3] = 'q';
  // The size field holds the uncompressed fioq length, its own 12 header bytes included.
  Patch32(out, 8, static_cast<uint32_t>(inner.size()));
  // packedLength goes in as the room available and comes back as the bytes written, which the
  // resize below uses to cut the tail.
  const int status = BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data() + 12), &packedLength,
                                              reinterpret_cast<char*>(inner.data()),
                                              static_cast<unsigned int>(inner.size()), 9, 0, 0);
  if (status != BZ_OK) throw std::runtime_error("bzip2 compression failed (" + std::to_string(status) + ")");
  out.resize(12 + packedLength);
  return out;
}

std::vector<uint8_t> ImageEncode_Raw(const uint8_t* pixels, int32_t width, int32_t height, uint32_t pixelFormat) {
  CheckSize(pixels, width, height, 16384);
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<uint8_t> out;
  out.reserve(16 + count * 4);
  out.insert(out.end(), {'R', 'A', 'W', ' '});
  Put32(out, static_cast<uint32_t>(width));
  Put32(out, static_cast<uint32_t>(height));
  Put32(out, pixelFormat);
  if (pixelFormat != 1) {
    out.insert(out.end(), pixels, pixels + count * 4);
    return out;
  }
  for (size_t i = 0; i < count; ++i) {
    // Rounds to the nearest of 16 levels that lie 17 apart: 8 gives 0, 9 gives 1 and 255 gives 15.
    auto q = [&](int k) { return static_cast<uint32_t>((pixels[i * 4 + k] + 8) / 17); };
    Put16(out, q(2) | (q(1) << 4) | (q(0) << 8) | (q(3) << 12));
  }
  return out;
}

std::vector<uint8_t> ImageEncode_Jpeg(const uint8_t* samples, int width, int height, int components, int colourSpace,
                                      int quality, bool progressive) {
  if (!samples || width < 1 || height < 1 || components < 1 || components > 4)
    throw std::invalid_argument("ImageEncode_Jpeg: bad size or component count");
  jpeg_compress_struct cinfo;
  jpeg_error_mgr error;
  cinfo.err = jpeg_std_error(&error);
  jpeg_create_compress(&cinfo);
  // Starting from null makes libjpeg allocate the output itself and enlarge it as needed, so it is
  // released with free after the copy.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = components;
  cinfo.in_color_space = static_cast<J_COLOR_SPACE>(colourSpace);
  // Reads in_color_space to choose the file's colour space, so that field is set first; the
  // quality and progression calls follow because this one would reset them.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(&samples[static_cast<size_t>(cinfo.next_scanline) * width * components]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}
