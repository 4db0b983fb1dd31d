// The debug side file (see DataFile_DebugInfo.h).
#include "DataFile/DataFile_DebugInfo.h"

#include <cstring>

#include "Base/Base_Console.h"
#include "DataFile/DataFile_ChunkReader.h"

namespace {

// Loads the debug side file into one shared state and answers lookups from it. Loading walks the
// chunks, checks that each table it knows fits its chunk, and notes where the table starts.
// Lookups then follow those tables to a pointer into the image, which lasts only until the next
// load or free.
struct DebugInfo {
  GameImage image;
  bool loaded = false;
  uint32_t indexCount = 0;
  size_t indexTable = 0;   // file offset of the first index
  uint32_t offsetCount = 0;
  size_t offsetTable = 0;  // file offset of the first offset
  uint32_t scriptCount = 0;
  const uint8_t* scripts = nullptr;
  uint32_t instanceCount = 0;
  const uint8_t* instances = nullptr;
};
DebugInfo s_debug;

}  // namespace

std::string DebugInfo_PathFor(const std::string& gameFile) {
  const size_t slash = gameFile.find_last_of("/\\");
  const size_t dot = gameFile.rfind('.');
  // A dot before the last slash belongs to a directory: "a.b/game" becomes "a.b/game.tgdebug", not
  // "a.tgdebug".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return gameFile + ".tgdebug";
  return gameFile.substr(0, dot) + ".tgdebug";
}

bool DebugInfo_Load(const std::string& path, GameFileError* error) {
  DebugInfo_Free();
  DebugInfo& d = s_debug;
  if (!d.image.LoadFile(path, error)) return false;
  GameChunkWalker walker(d.image, true);
  GameChunk chunk;
  bool damaged = false;
  while (!damaged && walker.Next(&chunk)) {
    g_pQuietConsole->Output("Process Chunk: %s   %d\n", chunk.PrintableTag().c_str(), static_cast<int>(chunk.size));
    // An empty chunk has no count word, so reading one would mark the whole file as damaged.
    if (chunk.size == 0) continue;
    ChunkReader r(d.image, chunk, error);
    if (chunk.Is("DBGI")) {
      // The chunk holds a count, the indices, a second count and the offsets. With 3 indices the
      // second count is at chunk byte 16 and the offsets start at 20, so the first count must be
      // checked before it places the second.
      if (!r.Count(0, &d.indexCount, 4, "debug index table") ||
          !r.Count(4 + 4ull * d.indexCount, &d.offsetCount, 4, "debug offset table")) {
        damaged = true;
        break;
      }
      d.indexTable = chunk.dataOffset + 4;
      d.offsetTable = chunk.dataOffset + 4 + 4ull * d.indexCount + 4;
    } else if (chunk.Is("SCPT")) {
      if (!r.Count(0, &d.scriptCount, 4, "debug script table")) {
        damaged = true;
        break;
      }
      d.scripts = chunk.data + 4;
    } else if (chunk.Is("INST")) {
      if (!r.Count(0, &d.instanceCount, 4, "debug instance table")) {
        damaged = true;
        break;
      }
      d.instances = chunk.data + 4;
    }
  }
  if (damaged || walker.Failed()) {
    // A failed table check has already filled the error through the reader; a walker failure must
    // be copied out.
    if (walker.Failed() && error) *error = walker.Error();
    DebugInfo_Free();
    return false;
  }
  d.loaded = true;
  return true;
}

const uint8_t* DebugInfo_Get(int32_t codeIndex) {
  const DebugInfo& d = s_debug;
  if (!d.loaded || codeIndex < 0 || static_cast<uint32_t>(codeIndex) >= d.indexCount) return nullptr;
  // The entry is a signed slot in the offset table. With entries 0, -1 and 1, code index 2 takes
  // the second offset and code index 1 gives null.
  const int32_t entry = static_cast<int32_t>(d.image.U32(d.indexTable + 4 * static_cast<size_t>(codeIndex)));
  if (entry < 0 || static_cast<uint32_t>(entry) >= d.offsetCount) return nullptr;
  const uint32_t offset = d.image.U32(d.offsetTable + 4 * static_cast<size_t>(entry));
  if (offset == 0 || offset >= d.image.Size()) return nullptr;
  return d.image.Base() + offset;
}

bool DebugInfo_IsLoaded() { return s_debug.loaded; }

const uint8_t* DebugInfo_Bytes(size_t* size) {
  const DebugInfo& d = s_debug;
  *size = d.loaded ? d.image.Size() : 0;
  return d.loaded ? d.image.Base() : nullptr;
}

const char* DebugInfo_InstanceName(uint32_t k) {
  const DebugInfo& d = s_debug;
  const size_t size = d.image.Size();
  if (!d.loaded || !d.instances || k >= d.instanceCount) return "<null>";
  const size_t entry = size_t(d.instances - d.image.Base()) + 4ull * k;
  if (entry + 4 > size) return "<null>";
  const uint32_t first = d.image.U32(entry);
  // The sum is made in 64 bits so that an offset near the 32-bit limit cannot wrap and pass.
  if (first == 0 || uint64_t(first) + 4 > size) return "<null>";
  const uint32_t text = d.image.U32(first);
  if (text == 0 || text >= size) return "<null>";
  const char* name = reinterpret_cast<const char*>(d.image.Base() + text);
  // The search stops at the end of the file, so an unterminated text is refused.
  if (!std::memchr(name, 0, size - text)) return "<null>";
  return name;
}

void DebugInfo_Free() {
  s_debug.image.Free();
  s_debug.loaded = false;
  s_debug.indexCount = s_debug.offsetCount = s_debug.scriptCount = s_debug.instanceCount = 0;
  s_debug.indexTable = s_debug.offsetTable = 0;
  s_debug.scripts = s_debug.instances = nullptr;
}
