// Decoding the run-length coded tile data of tilemap layers.
#include "Room/Room_Tiles.h"

#include <algorithm>
#include <cstring>

#include "Base/Base_Console.h"

namespace {

// Builds the word from single bytes, lowest first, so neither the alignment of the data nor the
// machine's byte order matters: 01 02 00 00 gives 0x201.
uint32_t WordAt(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

uint32_t g_TileGlobalMask = 0x7FFFFFFF;

int64_t Layer_DecodeTileData(const uint8_t* data, size_t size, int32_t width, int32_t height, uint32_t* out) {
  // Widened before the multiplication, so that large sizes don't overflow 32 bits.
  const int64_t cells = width > 0 && height > 0 ? static_cast<int64_t>(width) * height : 0;
  if (out && cells > 0) std::memset(out, 0, static_cast<size_t>(cells) * sizeof(uint32_t));
  int64_t remaining = cells;
  int64_t written = 0;  // words the runs stand for
  size_t p = 0;
  while (remaining > 0 && data && p < size) {
    const uint8_t control = data[p++];
    if (control & 0x80) {
      if (size - p < 4) break;
      const uint32_t word = WordAt(data + p);
      p += 4;
      // Control 0x83 stands for 4 cells. The full run is counted in `written` even when only part
      // of it is stored, so an overlong run shows up as a mismatch below.
      const int64_t n = (control & 0x7F) + 1;
      const int64_t stored = std::min(n, remaining);
      if (out) std::fill(out + (cells - remaining), out + (cells - remaining) + stored, word);
      written += n;
      remaining -= n;
    } else {
      const int64_t n = control;
      for (int64_t k = 0; k < n; ++k) {
        if (size - p < 4) {
          // The break leaves only the inner loop; moving p to the end stops the outer one too.
          p = size;
          break;
        }
        // Past the last cell the words are still read and counted, but not stored.
        if (remaining > 0 && out) out[cells - remaining] = WordAt(data + p);
        p += 4;
        ++written;
        --remaining;
      }
    }
  }
  if (written != cells) {
    g_pOutputConsole->Output("size mismatch got %d expected %d - sz=%d\n", static_cast<int32_t>(written),
                             static_cast<int32_t>(cells), static_cast<int32_t>(remaining));
  }
  return written;
}
