// Animated GIF recording: the recorder table, the fixed palette, the NeuQuant
// quantizer and the four gif_* built-ins.
//
// Frames are built straight inside giflib's encoder record (GifMakeSavedImage
// with no source) so that giflib owns every block from the start: its copying
// form shares the extension bytes between the copy and the source, and
// freeing the source would leave the record pointing at freed memory.
#include "Graphics/Graphics_Gif.h"

#include <gif_lib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "Base/Base_Console.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Draw/Draw_Surface.h"
#include "MemoryManager/MemoryManager.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_Texture.h"
#include "Variable/Variable_Accessors.h"

// Indexed by the number scripts hold for a recording; a null entry is a free slot. The table comes
// from realloc, and each encoder in it stays owned here until Gif_Finish or Gif_FreeAll takes it
// out.
GifFileType** g_GifRecorders = nullptr;
// The table's capacity, not the number of open recordings.
int32_t g_GifRecorderCount = 0;

namespace graphics_gif {
namespace {

// GIF stores a picture's sides as 16-bit numbers.
constexpr int32_t kMaxSide = 65535;
constexpr int32_t kBufferStart = 16384;

// The engine buffer of a recording travels as giflib's user pointer.
int32_t BufferOf(const GifFileType* gif) { return int32_t(reinterpret_cast<intptr_t>(gif->UserData)); }

// Null for an index outside the table as well as for a slot whose recording has ended, so callers
// need one test for both.
GifFileType* Recorder(int32_t gif) {
  if (gif < 0 || gif >= g_GifRecorderCount) return nullptr;
  return g_GifRecorders[gif];
}

// A free slot, growing the table (doubling, 1 from empty); -1 when it cannot.
int32_t FreeSlot() {
  // The slot found is not reserved: it counts as free until Gif_Open stores an encoder in it, so a
  // failed open has nothing to give back. With 4 slots all taken the table grows to 8 and slot 4
  // is returned.
  for (int32_t i = 0; i < g_GifRecorderCount; ++i) {
    if (!g_GifRecorders[i]) return i;
  }
  const int32_t grown = g_GifRecorderCount == 0 ? 1 : g_GifRecorderCount * 2;
  auto** table = static_cast<GifFileType**>(std::realloc(g_GifRecorders, sizeof(GifFileType*) * size_t(grown)));
  // A failed realloc leaves the old block in place, and the globals still describe it because they
  // change only after success.
  if (!table) return -1;
  for (int32_t i = g_GifRecorderCount; i < grown; ++i) table[i] = nullptr;
  const int32_t slot = g_GifRecorderCount;
  g_GifRecorders = table;
  g_GifRecorderCount = grown;
  return slot;
}

// giflib copies the colours into the map it returns, so the local array may go. It makes maps only
// for power-of-two counts.
ColorMapObject* FixedPaletteMap() {
  GifColorType colours[256];
  for (int32_t i = 0; i < 256; ++i) {
    const uint32_t c = Gif_FixedPaletteColour(i);
    colours[i].Red = GifByteType(c & 0xFF);
    colours[i].Green = GifByteType((c >> 8) & 0xFF);
    colours[i].Blue = GifByteType((c >> 16) & 0xFF);
  }
  return GifMakeMapObject(256, colours);
}

// The looping application block, its sub-block and the frame's delay, in
// that order.
bool AddFrameExtensions(int* count, ExtensionBlock** blocks, int32_t delay) {
  static const GifByteType kNetscape[11] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  // Sub-block 1 followed by a 16-bit loop count, low byte first; a count of 0 repeats forever.
  GifByteType loop[3] = {1, 0, 0};
  // Flags 0 mean no transparency and no disposal method, so the 0xFF transparent index has no
  // effect. The delay is in hundredths of a second, low byte first, and keeps 16 bits: 300 becomes
  // 0x2C, 0x01.
  GifByteType control[4] = {0, GifByteType(delay & 0xFF), GifByteType((delay >> 8) & 0xFF), 0xFF};
  // Stops at the first block that cannot be added; those already added stay in the caller's list
  // for it to free.
  return GifAddExtensionBlock(count, blocks, APPLICATION_EXT_FUNC_CODE, 11,
                              const_cast<GifByteType*>(kNetscape)) == GIF_OK &&
         GifAddExtensionBlock(count, blocks, CONTINUE_EXT_FUNC_CODE, 3, loop) == GIF_OK &&
         GifAddExtensionBlock(count, blocks, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
}

// giflib's encoder close frees the screen's colour map but not the saved
// frames: they are freed here, from a record that holds only them.
void FreeFrames(SavedImage* images, int count) {
  // A recording without frames passes null here, which giflib accepts.
  GifFileType holder{};
  holder.SavedImages = images;
  holder.ImageCount = count;
  GifFreeSavedImages(&holder);
}

// Closes the encoder without writing its frames (giflib still appends the
// trailer byte to the buffer, which the caller deletes).
void DiscardEncoder(GifFileType* gif) {
  // The frames are taken out before the close, because the close frees the encoder record and with
  // it the only pointer to them.
  SavedImage* images = gif->SavedImages;
  const int count = gif->ImageCount;
  gif->SavedImages = nullptr;
  gif->ImageCount = 0;
  int error = 0;
  EGifCloseFile(gif, &error);
  FreeFrames(images, count);
}

}  // namespace
}  // namespace graphics_gif

using namespace graphics_gif;

// ---------------------------------------------------------------------------
// Fixed palette

int32_t Gif_FixedPaletteIndex(uint8_t red, uint8_t green, uint8_t blue) {
  // Three bits of red, three of green, two of blue. For (200, 100, 50) the steps are 6, 3 and 0,
  // giving 6 * 32 + 3 * 4 + 0 = 204.
  return (red * 8 / 256) * 32 + (green * 8 / 256) * 4 + blue * 4 / 256;
}

// The reverse of Gif_FixedPaletteIndex, giving the middle of each step, with red in the low byte.
// Index 204 has steps 6, 3 and 0 and becomes (207, 111, 31). Pure black and white are not in the
// palette: index 0 is (15, 15, 31) and index 255 is (239, 239, 223).
uint32_t Gif_FixedPaletteColour(int32_t index) {
  const int32_t r = (index >> 5) & 7;
  const int32_t g = (index >> 2) & 7;
  const int32_t b = index & 3;
  const auto channel = [](int32_t step, int32_t steps) { return uint32_t(std::floor((step + 0.5) * 255.0 / steps)); };
  return channel(r, 8) | (channel(g, 8) << 8) | (channel(b, 4) << 16);
}

// ---------------------------------------------------------------------------
// GifQuantizer

namespace graphics_gif {
namespace {
constexpr double kGamma = 1024.0;
constexpr double kBeta = 1.0 / 1024.0;
// Works out to exactly 1: the bias a neuron loses for each contest in which it is nearest.
constexpr double kBetaGamma = kBeta * kGamma;
constexpr int32_t kInitAlpha = 1024;
constexpr int32_t kRadiusBiasShift = 6;
// Radii carry 6 fraction bits so that they can shrink by small amounts; this one is 32 neurons,
// stored as 2048.
constexpr int32_t kInitRadius = 32 << kRadiusBiasShift;
constexpr int32_t kRadiusDecrease = 30;
constexpr int32_t kPrimes[4] = {499, 491, 487, 503};

// A radius of 1 reaches no neighbour in MoveNeighbours, so it is reported as 0 and Learn skips the
// call. Stored values below 128 therefore move the winner alone.
int32_t RadiusOf(int32_t radius) {
  const int32_t rad = radius >> kRadiusBiasShift;
  return rad <= 1 ? 0 : rad;
}
}  // namespace
}  // namespace graphics_gif

// Keeps the caller's pointer, so the picture must live until Learn has run. The order of use is
// InitNetwork, Learn, BuildPalette, BuildIndex, and then Colour and Search.
GifQuantizer::GifQuantizer(const uint32_t* picture, int32_t pixelCount) : m_picture(picture), m_pixelCount(pixelCount) {
  std::memset(m_network, 0, sizeof(m_network));
  std::memset(m_palette, 0, sizeof(m_palette));
  std::memset(m_greenIndex, 0, sizeof(m_greenIndex));
  for (int32_t i = 0; i < kNetSize; ++i) {
    m_freq[i] = 1.0 / kNetSize;
    m_bias[i] = 0.0;
  }
}

// Neurons 0 and 1 are fixed at black and white, and neuron 2 waits for the first pixel, which
// Learn puts there. The rest start as an even grey ramp from 0 to 255. Components are in the order
// blue, green, red.
void GifQuantizer::InitNetwork() {
  for (int32_t c = 0; c < 3; ++c) {
    m_network[0][c] = 0.0;
    m_network[1][c] = 255.0;
    m_network[2][c] = 0.0;
  }
  for (int32_t i = kReserved; i < kNetSize; ++i) {
    const double v = double((i - kReserved) * 255 / (kNetSize - 1 - kReserved));
    for (int32_t c = 0; c < 3; ++c) m_network[i][c] = v;
  }
  for (int32_t i = 0; i < kNetSize; ++i) {
    m_freq[i] = 1.0 / kNetSize;
    m_bias[i] = 0.0;
  }
}

// The stride through the picture is a prime that does not divide the pixel count, so the walk
// reaches every pixel before it repeats one. With 4990 pixels 499 divides the count and 491 is
// used. The last prime needs no test: a count divisible by all four would not fit in 32 bits.
int32_t GifQuantizer::Step() const {
  for (int32_t i = 0; i < 3; ++i) {
    if (m_pixelCount % kPrimes[i] != 0) return kPrimes[i];
  }
  return kPrimes[3];
}

int32_t GifQuantizer::Interval() const {
  // Under 3000 pixels the samples per cycle round down to 0; every sample
  // then shrinks the rates, rather than dividing by zero.
  return std::max(1, m_pixelCount / kSamplingFactor / kCycles);
}

// Finds two winners by summed channel distance: the nearest neuron, whose frequency rises and
// whose bias falls, and the nearest after subtracting the bias, which is returned to be moved.
// Neurons that seldom win gather bias until they are chosen, which spreads the palette over the
// picture's colours. Reserved neurons take no part.
int32_t GifQuantizer::Contest(double b, double g, double r) {
  double bestd = DBL_MAX;
  double bestBiasd = DBL_MAX;
  int32_t best = -1;
  int32_t bestBiased = -1;
  for (int32_t i = kReserved; i < kNetSize; ++i) {
    const double* n = m_network[i];
    const double d = std::fabs(n[0] - b) + std::fabs(n[1] - g) + std::fabs(n[2] - r);
    if (d < bestd) {
      bestd = d;
      best = i;
    }
    const double biased = d - m_bias[i];
    if (biased < bestBiasd) {
      bestBiasd = biased;
      bestBiased = i;
    }
    // Runs for each competing neuron after its distances are compared, so this contest is judged
    // on the old bias. The frequency decays by 1/1024 and what is left is added to the bias.
    m_freq[i] -= kBeta * m_freq[i];
    m_bias[i] += kBetaGamma * m_freq[i];
  }
  m_freq[best] += kBeta;
  m_bias[best] -= kBetaGamma;
  return bestBiased;
}

void GifQuantizer::MoveNeuron(int32_t j, double a, double b, double g, double r) {
  double* n = m_network[j];
  n[0] -= a * (n[0] - b);
  n[1] -= a * (n[1] - g);
  n[2] -= a * (n[2] - r);
}

void GifQuantizer::MoveNeighbours(int32_t rad, int32_t j, double a, double b, double g, double r) {
  // Both bounds are exclusive. The lower one stops short of the reserved neurons, which must keep
  // their exact colours.
  const int32_t lo = std::max(j - rad, kReserved - 1);
  const int32_t hi = std::min(j + rad, kNetSize);
  int32_t up = j + 1;
  int32_t down = j - 1;
  const double rad2 = double(rad) * rad;
  for (int32_t q = 0; up < hi || down > lo; ++q) {
    // The pull fades with the square of the distance. With rad 4 the neighbours at 1, 2 and 3
    // places move by a, 15/16 a and 12/16 a. rad must not be 0 here, as it is the divisor.
    const double aq = a * (rad2 - double(q) * q) / rad2;
    if (up < hi) MoveNeuron(up++, aq, b, g, r);
    if (down > lo) MoveNeuron(down--, aq, b, g, r);
  }
}

void GifQuantizer::Learn() {
  // Rates shrink by integer division, so they level off above zero: alpha stops falling once it is
  // below alphaDec, and radius once it is below 30.
  const int32_t alphaDec = 30 + (kSamplingFactor - 1) / 3;
  const int32_t samples = m_pixelCount / kSamplingFactor;
  const int32_t delta = Interval();
  int32_t alpha = kInitAlpha;
  int32_t radius = kInitRadius;
  int32_t rad = RadiusOf(radius);
  const int32_t step = Step();
  int64_t pos = 0;
  for (int32_t i = 0; i < samples;) {
    const uint32_t p = m_picture[pos];
    const double b = double((p >> 16) & 0xFF);
    const double g = double((p >> 8) & 0xFF);
    const double r = double(p & 0xFF);
    // The first pixel's colour becomes reserved neuron 2 and is kept exactly. The test below then
    // finds it there, or at black or white, so this sample holds no contest.
    if (i == 0) {
      m_network[2][0] = b;
      m_network[2][1] = g;
      m_network[2][2] = r;
    }
    int32_t j = -1;
    // A pixel that equals a reserved colour is already represented, so it teaches nothing and
    // leaves the other neurons free for other colours.
    for (int32_t k = 0; k < kReserved && j < 0; ++k) {
      if (m_network[k][0] == b && m_network[k][1] == g && m_network[k][2] == r) j = k;
    }
    if (j < 0) j = Contest(b, g, r);
    if (j >= kReserved) {
      // Runs from 1 downwards: the early samples move their winner the whole way to the pixel's
      // colour, later ones only refine it.
      const double a = double(alpha) / kInitAlpha;
      MoveNeuron(j, a, b, g, r);
      if (rad > 0) MoveNeighbours(rad, j, a, b, g, r);
    }
    // The stride can be larger than a small picture, so wrapping may take more than one
    // subtraction.
    pos += step;
    while (pos >= m_pixelCount) pos -= m_pixelCount;
    ++i;
    if (i % delta == 0) {
      alpha -= alpha / alphaDec;
      radius -= radius / kRadiusDecrease;
      rad = RadiusOf(radius);
    }
  }
}

// Rounds the trained neurons to bytes. Entries still stand in neuron order here; BuildIndex
// reorders them.
void GifQuantizer::BuildPalette() {
  for (int32_t i = 0; i < kNetSize; ++i) {
    for (int32_t c = 0; c < 3; ++c) {
      const int32_t v = int32_t(m_network[i][c] + 0.5);
      m_palette[i][c] = std::clamp(v, 0, 255);
    }
    m_palette[i][3] = i;
  }
}

// Sorts the palette by green, then notes for each green value where Search should begin. It moves
// whole entries, so positions read through Colour before this call would not match those Search
// returns after it.
void GifQuantizer::BuildIndex() {
  int32_t previous = 0;
  int32_t start = 0;
  for (int32_t i = 0; i < kNetSize; ++i) {
    int32_t smallest = i;
    int32_t smallGreen = m_palette[i][1];
    for (int32_t j = i + 1; j < kNetSize; ++j) {
      if (m_palette[j][1] < smallGreen) {
        smallest = j;
        smallGreen = m_palette[j][1];
      }
    }
    if (smallest != i) {
      for (int32_t c = 0; c < 4; ++c) std::swap(m_palette[i][c], m_palette[smallest][c]);
    }
    if (smallGreen != previous) {
      // A green that occurs points at the middle of its run; the missing greens after it point at
      // the next run's first entry. If the sorted greens begin 0, 0, 10, then at i = 2 green 0
      // gets (0 + 2) >> 1 = 1 and greens 1 to 9 get 2.
      m_greenIndex[previous] = (start + i) >> 1;
      for (int32_t j = previous + 1; j < smallGreen; ++j) m_greenIndex[j] = i;
      previous = smallGreen;
      start = i;
    }
  }
  // Closes the last run, which no later green ends, and sends greater greens to the last entry.
  m_greenIndex[previous] = (start + kNetSize - 1) >> 1;
  for (int32_t j = previous + 1; j < 256; ++j) m_greenIndex[j] = kNetSize - 1;
}

// Returns the sorted position of the palette entry nearest by summed channel differences, walking
// up and down from the green index in turn. On a tie the entry found first stays.
int32_t GifQuantizer::Search(int32_t b, int32_t g, int32_t r) const {
  // Above the largest possible distance, 3 * 255 = 765, so the first entry looked at is always
  // taken and the result is never -1.
  int32_t bestd = 1000;
  int32_t best = -1;
  int32_t up = m_greenIndex[g & 0xFF];
  int32_t down = up - 1;
  while (up < kNetSize || down >= 0) {
    if (up < kNetSize) {
      const int32_t* p = m_palette[up];
      int32_t d = p[1] - g;
      // Green rises along the sorted palette, so once the green difference alone reaches the best
      // distance nothing further up can win. For green 100 and a best distance of 12, this side
      // ends at green 112. The downward walk ends likewise.
      if (d >= bestd) {
        up = kNetSize;
      } else {
        d = std::abs(d) + std::abs(p[0] - b);
        if (d < bestd) {
          d += std::abs(p[2] - r);
          if (d < bestd) {
            bestd = d;
            best = up;
          }
        }
        ++up;
      }
    }
    if (down >= 0) {
      const int32_t* p = m_palette[down];
      int32_t d = g - p[1];
      if (d >= bestd) {
        down = -1;
      } else {
        d = std::abs(d) + std::abs(p[0] - b);
        if (d < bestd) {
          d += std::abs(p[2] - r);
          if (d < bestd) {
            bestd = d;
            best = down;
          }
        }
        --down;
      }
    }
  }
  return best;
}

// Converts the stored blue, green, red order back to pixel order, red in the low byte. k is a
// position in the sorted palette, as Search returns it.
uint32_t GifQuantizer::Colour(int32_t k) const {
  const int32_t* p = m_palette[k & 0xFF];
  return uint32_t(p[2]) | (uint32_t(p[1]) << 8) | (uint32_t(p[0]) << 16);
}

// ---------------------------------------------------------------------------
// Recordings

namespace graphics_gif {
namespace {

// The fixed palette's index, floor(r × 8 / 256) × 32 + floor(g × 8 / 256) × 4
// + floor(b × 4 / 256), is the top 3, 3 and 2 bits of the channels.
inline uint32_t FixedIndexBits(uint32_t c) { return (c & 0xE0) | ((c >> 11) & 0x1C) | ((c >> 22) & 0x03); }

// A row of pixels to fixed-palette indices, sixteen at a time where SSE2 is
// there (a recording maps every pixel of every frame).
void FixedPaletteRow(const uint32_t* in, GifByteType* out, int64_t n) {
  int64_t i = 0;
#if defined(__SSE2__)
  // Shifting right by 11 brings green's top three bits to bits 2 to 4, and shifting by 22 brings
  // blue's top two to bits 0 and 1; red's top three are already in place. This must agree with
  // FixedIndexBits, which handles the rest of the row.
  const __m128i red = _mm_set1_epi32(0xE0), green = _mm_set1_epi32(0x1C), blue = _mm_set1_epi32(0x03);
  const auto bits = [&](const uint32_t* p) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(c, red), _mm_and_si128(_mm_srli_epi32(c, 11), green)),
                        _mm_and_si128(_mm_srli_epi32(c, 22), blue));
  };
  for (; i + 16 <= n; i += 16) {
    // Each value is at most 255, so the saturating packs from 32 to 16 to 8 bits change none of
    // them and keep the pixel order.
    const __m128i lo = _mm_packs_epi32(bits(in + i), bits(in + i + 4));
    const __m128i hi = _mm_packs_epi32(bits(in + i + 8), bits(in + i + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; i < n; ++i) out[i] = GifByteType(FixedIndexBits(in[i]));
}

}  // namespace
}  // namespace graphics_gif

// giflib's output callback. Any result other than count is taken as a failed write, which makes
// EGifSpew fail and Gif_Finish discard the recording.
int Gif_WriteToBuffer(GifFileType* encoder, const uint8_t* bytes, int count) {
  if (!encoder || count <= 0) return 0;
  // Looked up quietly: a script may have deleted the buffer by its index, and
  // giflib only needs to hear that the write failed.
  IBuffer* buffer = BufferManager_Get(BufferOf(encoder));
  if (!buffer) return 0;
  return buffer->WriteBlock(eBuffer_U8, bytes, count) == eBufferStatus_Done ? count : 0;
}

// Five bytes per pixel: a 640 x 480 frame counts as 1536000. Sides that are not positive give 0,
// so callers must refuse those themselves.
int64_t Gif_FrameBufferBytes(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0) return 0;
  // The frame's raster (a byte per pixel) and, in adaptive mode, the
  // quantizer's copy of the picture (four bytes per pixel).
  // Two sides near the top of the range: past what any bound allows, held
  // there rather than overflowing.
  const int64_t pixels = int64_t(width) * int64_t(height);
  return pixels > INT64_MAX / 5 ? INT64_MAX : pixels * 5;
}

// Returns the recording's index, or -1 with nothing left allocated but perhaps a larger table. The
// header fields can be set after EGifOpen because giflib writes the screen descriptor only in
// EGifSpew.
int32_t Gif_Open(int32_t width, int32_t height, int64_t background) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return -1;
  if (Gif_FrameBufferBytes(width, height) > kGifMaxFrameBufferBytes) return -1;
  const int32_t slot = FreeSlot();
  if (slot < 0) return -1;
  const int32_t buffer = BufferManager_CreateBuffer(kBufferStart, eBuffer_Grow, 1);
  if (buffer < 0) return -1;
  int error = 0;
  GifFileType* gif = EGifOpen(reinterpret_cast<void*>(intptr_t(buffer)), Gif_WriteToBuffer, &error);
  ColorMapObject* palette = gif ? FixedPaletteMap() : nullptr;
  // The buffer goes last, since closing the encoder still writes to it.
  if (!palette) {
    if (gif) DiscardEncoder(gif);
    BufferManager_Delete(buffer);
    return -1;
  }
  gif->SWidth = width;
  gif->SHeight = height;
  gif->SColorResolution = 8;
  gif->SBackGroundColor = 0;
  // From here the encoder owns the palette and closing it frees the map.
  gif->SColorMap = palette;
  gif->ImageCount = 0;
  gif->SavedImages = nullptr;
  gif->ExtensionBlockCount = 0;
  gif->ExtensionBlocks = nullptr;
  // A negative background means none was given and index 0 stays. White, 0xFFFFFF, becomes index
  // 255.
  if (background >= 0) {
    const uint32_t c = uint32_t(background);
    gif->SBackGroundColor = Gif_FixedPaletteIndex(uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16));
  }
  // Stored once nothing can fail any more, so no half-made recording is ever visible in the table.
  g_GifRecorders[slot] = gif;
  return slot;
}

// Appends one full-size frame whose pixel (i, j) comes from surface pixel (x + i, y + j). Returns
// 0, or -1 with the recording unchanged. The pixels are copied or mapped before it returns, so the
// caller may free them.
int32_t Gif_AddFrame(int32_t index, const uint32_t* pixels, int32_t surfaceWidth, int32_t surfaceHeight, int32_t x,
                     int32_t y, int32_t delay, int32_t level) {
  GifFileType* gif = Recorder(index);
  if (!gif || !pixels || surfaceWidth <= 0 || surfaceHeight <= 0) return -1;
  const int32_t w = gif->SWidth;
  const int32_t h = gif->SHeight;
  const size_t count = size_t(w) * size_t(h);
  const bool adaptive = level != 0;
  if (adaptive && count < size_t(GifQuantizer::kMinPixels)) {
    Runtime_Error("Gif too small");
    return -1;
  }

  // The frame's window of the surface: columns [i0, i1) and rows [j0, j1)
  // of the frame have surface pixels; the rest is outside.
  const int64_t i0 = std::clamp<int64_t>(-int64_t(x), 0, w), i1 = std::clamp<int64_t>(int64_t(surfaceWidth) - x, 0, w);
  const int64_t j0 = std::clamp<int64_t>(-int64_t(y), 0, h), j1 = std::clamp<int64_t>(int64_t(surfaceHeight) - y, 0, h);
  const auto row = [&](int64_t j) { return pixels + size_t(int64_t(y) + j) * size_t(surfaceWidth) + size_t(int64_t(x) + i0); };

  // Must come from malloc, because giflib releases a frame's raster with free.
  auto* raster = static_cast<GifByteType*>(std::malloc(count));
  ColorMapObject* map = nullptr;
  // Each frame gets a map of its own, even a copy of the fixed palette, since freeing the frame
  // frees its map.
  if (raster) map = adaptive ? GifMakeMapObject(256, nullptr) : GifMakeMapObject(256, gif->SColorMap->Colors);
  if (!raster || !map) {
    std::free(raster);
    GifFreeMapObject(map);
    return -1;
  }
  // Fixed-palette frames keep this background index wherever the surface does not reach.
  std::memset(raster, gif->SBackGroundColor, count);

  if (!adaptive) {
    for (int64_t j = j0; j < j1; ++j) {
      const uint32_t* in = row(j);
      GifByteType* out = raster + size_t(j) * size_t(w) + size_t(i0);
      FixedPaletteRow(in, out, i1 - i0);
    }
  } else {
    std::vector<uint32_t> picture;
    try {
      // Pixels outside the surface stay 0 and reach the quantizer as black, so they take part in
      // the learning too.
      picture.assign(count, 0u);
    } catch (const std::bad_alloc&) {
      std::free(raster);
      GifFreeMapObject(map);
      return -1;
    }
    for (int64_t j = j0; j < j1; ++j) {
      if (i1 > i0) std::memcpy(picture.data() + size_t(j) * size_t(w) + size_t(i0), row(j), size_t(i1 - i0) * 4);
    }
    auto quantizer = std::make_unique<GifQuantizer>(picture.data(), int32_t(count));
    quantizer->InitNetwork();
    quantizer->Learn();
    quantizer->BuildPalette();
    quantizer->BuildIndex();
    // Read after BuildIndex, so that the map's order is the sorted one whose positions Search
    // returns into the raster.
    for (int32_t k = 0; k < 256; ++k) {
      const uint32_t c = quantizer->Colour(k);
      map->Colors[k].Red = GifByteType(c);
      map->Colors[k].Green = GifByteType(c >> 8);
      map->Colors[k].Blue = GifByteType(c >> 16);
    }
    // Frames repeat their colours (flat areas, runs along a row): each
    // search is remembered in a small direct-mapped table keyed by colour.
    constexpr int kCacheBits = 14;
    // A slot holds the colour in its upper half and the palette index in its low byte. Bit 24 is
    // set in the stored colour, so an empty slot of 0 is not mistaken for black. Colours that
    // share a slot replace one another.
    std::vector<uint64_t> cache(size_t(1) << kCacheBits, 0);
    // No 24-bit colour can equal this, so the first pixel is always looked up.
    uint32_t last = 0xFFFFFFFFu;
    GifByteType lastIndex = 0;
    for (size_t p = 0; p < count; ++p) {
      const uint32_t c = picture[p] & 0xFFFFFFu;
      if (c != last) {
        uint64_t& slot = cache[(c * 2654435761u) >> (32 - kCacheBits)];
        if ((slot >> 32) == (uint64_t(c) | 0x1000000u)) {
          lastIndex = GifByteType(slot & 0xFF);
        } else {
          lastIndex = GifByteType(quantizer->Search(int32_t((c >> 16) & 0xFF), int32_t((c >> 8) & 0xFF), int32_t(c & 0xFF)));
          slot = ((uint64_t(c) | 0x1000000u) << 32) | lastIndex;
        }
        last = c;
      }
      raster[p] = lastIndex;
    }
  }

  int blockCount = 0;
  ExtensionBlock* blocks = nullptr;
  // The extensions are built before the frame is appended: once it is in giflib's record no step
  // can fail, so no incomplete frame needs taking out again.
  SavedImage* frame = AddFrameExtensions(&blockCount, &blocks, delay) ? GifMakeSavedImage(gif, nullptr) : nullptr;
  if (!frame) {
    GifFreeExtensions(&blockCount, &blocks);
    std::free(raster);
    GifFreeMapObject(map);
    return -1;
  }
  frame->ImageDesc.Left = 0;
  frame->ImageDesc.Top = 0;
  frame->ImageDesc.Width = w;
  frame->ImageDesc.Height = h;
  frame->ImageDesc.Interlace = false;
  // The map, raster and extension blocks pass to the frame here; until now the failure paths had
  // to free them.
  frame->ImageDesc.ColorMap = map;
  frame->RasterBits = raster;
  frame->ExtensionBlockCount = blockCount;
  frame->ExtensionBlocks = blocks;
  return 0;
}

// Ends the recording whether or not writing succeeds: its index is freed at once. On success the
// caller owns the returned buffer and must delete it or pass it on.
int32_t Gif_Finish(int32_t index) {
  GifFileType* gif = Recorder(index);
  if (!gif) return -1;
  g_GifRecorders[index] = nullptr;
  const int32_t buffer = BufferOf(gif);
  // EGifSpew closes (and frees) the encoder only when every write succeeded;
  // the frames are freed here either way.
  // giflib 5's screen descriptor writer replaces the screen colour map by a
  // copy of it without freeing it: the original is freed here once the copy
  // has been made.
  static_assert(GIFLIB_MAJOR == 5, "the colour map hand-over below is giflib 5's");
  // Copied out now because a successful EGifSpew frees the encoder record.
  SavedImage* images = gif->SavedImages;
  const int count = gif->ImageCount;
  ColorMapObject* screenMap = gif->SColorMap;
  if (EGifSpew(gif) != GIF_OK) {
    // Equal pointers mean the write failed before the map was replaced; the encoder then still
    // owns the original and DiscardEncoder frees it, so freeing it here would do so twice.
    if (gif->SColorMap != screenMap) GifFreeMapObject(screenMap);
    DiscardEncoder(gif);
    BufferManager_Delete(buffer);
    return -1;
  }
  GifFreeMapObject(screenMap);
  FreeFrames(images, count);
  return buffer;
}

// Drops all unfinished recordings with their buffers. The table is left null with count 0, so a
// later Gif_Open can start it afresh.
void Gif_FreeAll() {
  for (int32_t i = 0; i < g_GifRecorderCount; ++i) {
    GifFileType* gif = g_GifRecorders[i];
    if (!gif) continue;
    g_GifRecorders[i] = nullptr;
    // Read before DiscardEncoder, which frees the record holding the number.
    const int32_t buffer = BufferOf(gif);
    DiscardEncoder(gif);
    BufferManager_Delete(buffer);
  }
  std::free(g_GifRecorders);
  g_GifRecorders = nullptr;
  g_GifRecorderCount = 0;
}

// ---------------------------------------------------------------------------
// Built-ins

namespace graphics_gif {
namespace {

// The quantization mode's level: 0 the fixed palette, else adaptive.
int32_t LevelOfMode(int32_t argc, RValue* args) {
  // The mode is the sixth argument. When it is absent, or has a value not listed, the adaptive
  // level 10 applies.
  if (argc < 6) return 10;
  switch (Arg_GetInt32(args, 5)) {
    case 0: return 0;
    case 1: return 30;
    case 3: return 1;
    default: return 10;
  }
}

}  // namespace
}  // namespace graphics_gif

void F_GifOpen(BUILTIN_PARAMS) {
  // Set first so that each early return reports failure.
  RValue_SetReal(result, -1.0);
  if (argc < 2) {
    Runtime_Error("gif_open: must specify dimensions for gif");
    return;
  }
  const int32_t width = Arg_GetInt32(args, 0);
  const int32_t height = Arg_GetInt32(args, 1);
  const int64_t bytes = Gif_FrameBufferBytes(width, height);
  // Gif_Open makes the same test but answers only -1; here the script gets a message. The needed
  // size is rounded up, so one byte over 1 MiB is shown as 2. Sides of zero or less pass this test
  // and are refused by Gif_Open.
  if (bytes > kGifMaxFrameBufferBytes) {
    // Refused before anything is allocated: each frame added would need
    // buffers of this size.
    Runtime_Error("gif_open: a %d x %d recording needs %lld MiB for each frame, more than the %lld MiB allowed",
                  width, height, static_cast<long long>((bytes >> 20) + ((bytes & ((1 << 20) - 1)) != 0)),
                  static_cast<long long>(kGifMaxFrameBufferBytes >> 20));
    return;
  }
  // The mask keeps a given colour non-negative, which leaves -1 free to mean no background.
  const int64_t background = argc >= 3 ? int64_t(Arg_GetUInt32(args, 2) & 0xFFFFFFu) : -1;
  RValue_SetReal(result, Gif_Open(width, height, background));
}

void F_GifAddSurface(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  RValue_SetReal(result, -1.0);
  const int32_t level = LevelOfMode(argc, args);
  const int32_t gif = Arg_GetInt32(args, 0);
  const int32_t surface = Arg_GetRefValidated(args, 1, varaccess::kRefSurface, nullptr, false, false);
  const int32_t delay = Arg_GetInt32(args, 2);
  // The offsets count only as a pair: with four arguments x is ignored and both are 0.
  const int32_t x = argc >= 5 ? Arg_GetInt32(args, 3) : 0;
  const int32_t y = argc >= 5 ? Arg_GetInt32(args, 4) : 0;
  if (!Recorder(gif) || !Surface_Exists(surface)) return;
  const int32_t texture = Surface_GetTexture(surface);
  const int32_t format = GR_Texture_GetFormat(texture);
  // Gif_AddFrame reads the block as 32-bit pixels with red in the low byte, so other formats are
  // refused.
  if (format != eSurfaceFormat_RGBA8) {
    g_pDebugConsole->Output("gif_add_surface - can't add surface with format %s, must be %s\n",
                            Surface_GetFormatName(format), Surface_GetFormatName(eSurfaceFormat_RGBA8));
    return;
  }
  const int32_t w = Surface_GetWidth(surface);
  const int32_t h = Surface_GetHeight(surface);
  GifFileType* recording = Recorder(gif);
  // Gif_AddFrame tests this too; testing before the read-back raises the error while no pixel
  // block is held.
  if (level != 0 && int64_t(recording->SWidth) * recording->SHeight < GifQuantizer::kMinPixels) {
    Runtime_Error("Gif too small");
    return;
  }
  void* block = GR_Texture_ReadPixels(texture, 0, 0, w, h);
  // Pixels that cannot be read back add no frame, yet the call succeeds.
  if (!block) {
    RValue_SetReal(result, 0.0);
    return;
  }
  const int32_t added = Gif_AddFrame(gif, static_cast<const uint32_t*>(block), w, h, x, y, delay, level);
  MemoryManager_Free(block);
  RValue_SetReal(result, added);
}

void F_GifSave(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  RValue_SetReal(result, -1.0);
  const int32_t gif = Arg_GetInt32(args, 0);
  if (!Recorder(gif)) return;
  const char* name = Arg_GetString(args, 1);
  // From here the recording is gone, even if saving the file then fails, so a script cannot retry
  // with the same index.
  const int32_t buffer = Gif_Finish(gif);
  if (buffer < 0) return;
  IBuffer* file = BufferManager_Get(buffer);
  const bool saved = file && file->Save(name, 0, -1);
  BufferManager_Delete(buffer);
  if (saved) RValue_SetReal(result, 0.0);
}

void F_GifSaveBuffer(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, -1.0);
  // The finished buffer is handed to the script, which becomes responsible for deleting it; -1 if
  // there was no such recording or writing failed.
  RValue_SetReal(result, Gif_Finish(Arg_GetInt32(args, 0)));
}

void Gif_RegisterFunctions() {
  // The counts for the first three match those their handlers give to BUILTIN_ARGS, so change them
  // together. gif_open tests argc itself.
  static const BuiltinFunctionEntry kGifBuiltins[] = {
      {"gif_add_surface", F_GifAddSurface, 3},
      {"gif_save", F_GifSave, 2},
      {"gif_save_buffer", F_GifSaveBuffer, 1},
      {"gif_open", F_GifOpen, -1},
  };
  Function_AddTable(kGifBuiltins);
}
