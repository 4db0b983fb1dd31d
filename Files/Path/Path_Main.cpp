// The path table (stable indices, empty slots for deleted paths), the "PATH"
// chunk reader and drawing a path as a line strip.
#include "Path/Path_Main.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Code/Code_Runtime.h"
#include "DataFile/DataFile_EntryReader.h"
#include "DataFile/DataFile_GameFile.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "MemoryManager/MemoryManager.h"
#include "Path/Path_Class.h"

namespace path_main {

// Two parallel arrays under one index. s_count includes the empty slots of deleted paths,
// s_capacity is what is allocated, and the table owns both the paths and the name copies.
CPath** s_paths = nullptr;
char** s_names = nullptr;
int32_t s_count = 0;
int32_t s_capacity = 0;

bool Valid(int32_t index) { return index >= 0 && index < s_count && s_paths[index] != nullptr; }

// Resizes both arrays to `capacity` slots; new slots are empty.
bool Resize(int32_t capacity) {
  // Each pointer is stored as soon as its own reallocation succeeds, since the old block is gone
  // by then. If the names fail after the paths have grown, s_capacity keeps the old value, which
  // both arrays still cover. For capacity 0 a null result is not a failure.
  auto* paths = static_cast<CPath**>(MemRealloc(s_paths, sizeof(CPath*) * static_cast<size_t>(capacity)));
  if (capacity > 0 && !paths) return false;
  s_paths = paths;
  auto* names = static_cast<char**>(MemRealloc(s_names, sizeof(char*) * static_cast<size_t>(capacity)));
  if (capacity > 0 && !names) return false;
  s_names = names;
  for (int32_t i = s_capacity; i < capacity; ++i) s_paths[i] = nullptr, s_names[i] = nullptr;
  s_capacity = capacity;
  return true;
}

void SetName(int32_t index, const char* name) {
  // The old name is released first and the new one duplicated, so callers may pass a temporary
  // buffer, as Append does. Null leaves the slot without a name.
  MemFree(s_names[index]);
  s_names[index] = name ? MemoryManager_StrDup(name) : nullptr;
}

// A new slot at the end holding `path`, named "__newpath<index>".
int32_t Append(CPath* path, bool exact) {
  // Takes ownership of the path: if the table can't grow, the path is deleted and -1 returned. An
  // index is always taken at the end, so empty slots are not reused here.
  const int32_t index = s_count;
  const int32_t needed = s_count + 1;
  if (s_capacity < needed) {
    // Exact growth adds a single slot. Otherwise the capacity grows by half, and where that is
    // still too small, to ten more than needed: 0 becomes 11, then 16, then 24.
    int32_t capacity = exact ? needed : s_capacity * 3 / 2;
    if (capacity < needed) capacity = needed + 10;
    if (!Resize(capacity)) {
      delete path;
      return -1;
    }
  }
  s_count = needed;
  s_paths[index] = path;
  char name[32];
  std::snprintf(name, sizeof name, "__newpath%d", index);
  SetName(index, name);
  return index;
}

}  // namespace path_main

using namespace path_main;

// ---------------------------------------------------------------------------
// The table

int32_t Path_Count() { return s_count; }

int32_t Path_CountExisting() {
  int32_t n = 0;
  for (int32_t i = 0; i < s_count; ++i) n += s_paths[i] != nullptr;
  return n;
}

bool Path_Exists(int32_t index) { return Valid(index); }

// A deleted path's slot answers null just like an index out of range.
CPath* Path_Get(int32_t index) { return index >= 0 && index < s_count ? s_paths[index] : nullptr; }

const char* Path_GetName(int32_t index) {
  // An index without a path and a path without a name answer differently: "<undefined>" against an
  // empty string.
  if (!Valid(index)) return "<undefined>";
  return s_names[index] ? s_names[index] : "";
}

int32_t Path_Find(const char* name) {
  if (!name) return -1;
  // The lowest matching index wins when names repeat; the comparison is case-sensitive.
  for (int32_t i = 0; i < s_count; ++i) {
    if (s_paths[i] && s_names[i] && std::strcmp(s_names[i], name) == 0) return i;
  }
  return -1;
}

void Path_ListIndices(std::vector<int32_t>* out) {
  for (int32_t i = 0; i < s_count; ++i)
    if (s_paths[i]) out->push_back(i);
}

int32_t Path_Add() { return Append(new CPath(), false); }

int32_t Path_Duplicate(int32_t index) {
  if (!Valid(index)) return -1;
  auto* copy = new CPath();
  // Copies the shape and settings only; the duplicate gets the generated name of its new slot, not
  // the source's name.
  copy->Assign(s_paths[index]);
  return Append(copy, true);
}

bool Path_Assign(int32_t target, int32_t source) {
  if (!Valid(source) || target < 0 || target >= s_count) return false;
  if (target == source) {
    Runtime_Error("ERROR: Can not assign a path to itself!");
    return false;
  }
  // The target may be the empty slot of a deleted path, which is filled again under its old index.
  // Its name was cleared on deletion and stays empty.
  if (!s_paths[target]) s_paths[target] = new CPath();
  s_paths[target]->Assign(s_paths[source]);
  return true;
}

bool Path_Delete(int32_t index) {
  if (!Valid(index)) return false;
  delete s_paths[index];
  // The slot stays in the table and s_count does not shrink, so the indices of the other paths
  // remain valid.
  s_paths[index] = nullptr;
  SetName(index, nullptr);
  return true;
}

void Path_FreeAll() {
  for (int32_t i = 0; i < s_count; ++i) {
    delete s_paths[i];
    MemFree(s_names[i]);
  }
  MemFree(s_paths);
  MemFree(s_names);
  s_paths = nullptr;
  s_names = nullptr;
  s_count = s_capacity = 0;
}

// The start-up reset. Forgetting the arrays while the count still named their
// slots would leave every lookup reading freed or null memory, so the reset
// empties the table as at game end.
void Path_ClearTable() { Path_FreeAll(); }

// ---------------------------------------------------------------------------
// The "PATH" chunk

bool Path_Load(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  // The previous table goes before anything is checked, so a refused chunk leaves an empty table
  // rather than the old paths.
  Path_FreeAll();
  GameEntryReader reader(image, error);
  if (chunk.size < 4) {
    return reader.Fail(chunk.offset, GameFile_Format("path chunk of %u bytes has no room for its count", chunk.size));
  }
  const uint32_t n = image.U32(chunk.dataOffset);
  // Computed in 64 bits, because a count of 0xFFFFFFFF plus one would wrap to 0 and pass. A chunk
  // of 12 bytes holds the count and 2 offsets. Passing this also keeps n below 2^30, so the cast
  // to int32_t below is exact.
  if ((static_cast<uint64_t>(n) + 1) * 4 > chunk.size) {
    return reader.Fail(chunk.dataOffset, GameFile_Format("path chunk lists %u paths but its %u bytes hold at most %u offsets",
                                                         n, chunk.size, chunk.size / 4 - 1));
  }
  const auto count = static_cast<int32_t>(n);
  if (!Resize(count)) return reader.Fail(chunk.dataOffset, GameFile_Format("no memory for %d paths", count));
  // Set before the entries are read, so that a refusal halfway frees the paths made so far; the
  // slots not yet reached are null from Resize.
  s_count = count;
  auto refuse = []() {
    Path_FreeAll();
    return false;
  };
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t at = image.U32(chunk.dataOffset + 4 + 4 * static_cast<size_t>(i));
    // A zero offset marks an index without a path. The slot stays empty, which keeps the following
    // paths at their own indices.
    if (at == 0) continue;
    GameEntryReader entry(image, error, GameFile_Format("path %d: ", i));
    // The fixed part is 20 bytes: name, kind, closed flag, precision and point count, 4 bytes
    // each. The points follow, 12 bytes each.
    if (!entry.Need(at, 20, "the path entry")) return refuse();
    const char* name = nullptr;
    if (!entry.OptionalName(at, &name)) return refuse();
    const uint32_t points = entry.U32(at + 16);
    // Checked before the vector is sized from the count, and in 64 bits because a large count
    // times 12 would overflow 32.
    if (!entry.Need(at + 20, static_cast<uint64_t>(points) * 12, "the control points")) return refuse();
    std::vector<PathPoint> control(points);
    for (uint32_t j = 0; j < points; ++j) {
      const uint64_t p = at + 20 + 12 * static_cast<uint64_t>(j);
      control[j] = {entry.F32(p), entry.F32(p + 4), entry.F32(p + 8)};
    }
    auto* path = new CPath();
    path->SetFromData(entry.S32(at + 4), entry.U32(at + 8) != 0, entry.S32(at + 12), control.data(),
                      static_cast<int32_t>(points));
    s_paths[i] = path;
    SetName(i, name);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Drawing

namespace path_main {

constexpr int32_t kMaxPathDrawVertices = 1 << 20;

struct PathVertex {
  float x, y, z;
  uint32_t colour;
};
// The builder's memory is filled by indexing it as PathVertex, so the struct must be exactly 16
// bytes with no padding.
static_assert(sizeof(PathVertex) == 16);

}  // namespace path_main

void Path_Draw(const CPath* path, float x, float y, bool absolute) {
  if (!path) return;
  float ox = x, oy = y;
  if (!absolute) {
    // In relative mode the path is shifted so that its start lands on (x, y): a start at (100, 50)
    // drawn at (10, 10) gives the offset (-90, -40).
    float sx, sy;
    path->GetPosition(0, &sx, &sy, nullptr);
    ox = x - sx;
    oy = y - sy;
  }
  // A vertex every 4 pixels, at most kMaxPathDrawVertices (a longer path is
  // drawn with wider spacing rather than flooding the frame).
  const double wanted = std::nearbyint(static_cast<double>(path->GetLength() * 0.25f));
  // Written as a negated comparison so that a NaN length is refused as well. Very short paths
  // round to 0 and draw nothing; a length of 400 wants 100 vertices.
  if (!(wanted >= 1.0)) return;
  int32_t count = wanted > kMaxPathDrawVertices ? kMaxPathDrawVertices : static_cast<int32_t>(wanted);
  if (path->GetClosed()) ++count;
  const float step = 1.0f / static_cast<float>(count);
  const float z = Graphics_GetDrawDepth();
  const uint32_t colour = Colour_SetAlpha(g_DrawColour, static_cast<uint8_t>(g_DrawAlpha));

  // A strip longer than the builder's run goes in pieces; each piece starts
  // at the last vertex of the one before, so the line stays unbroken.
  const int32_t run = VertexBuilder_MaxVerts() > 1 ? VertexBuilder_MaxVerts() : 2;
  float t = 0;
  int32_t done = 0;
  PathVertex carry{};
  while (done < count) {
    const bool continues = done > 0;
    // A continued piece gives one place to the carried vertex. As run is at least 2, every piece
    // still adds a new vertex and the loop ends. With 250 vertices and a run of 100, the pieces
    // add 100, 99 and 51.
    const int32_t fresh = std::min(count - done, run - (continues ? 1 : 0));
    auto* v = reinterpret_cast<PathVertex*>(VertexBuilder_AllocVerts(
        ePrim_LineStrip, GR_D3D_GetWhiteTexture(), eVertexFormat_Colour, fresh + (continues ? 1 : 0)));
    if (!v) return;
    // Stepping v past the carried vertex lets the loop below and the next carry index the new
    // vertices alone.
    if (continues) *v++ = carry;
    // t is not reset between pieces, so each one goes on along the path where the last stopped.
    for (int32_t k = 0; k < fresh; ++k, t += step) {
      float px, py;
      path->GetPosition(t, &px, &py, nullptr);
      v[k] = {px + ox, py + oy, z, colour};
    }
    carry = v[fresh - 1];
    done += fresh;
  }
}
