// FreeType fonts and their glyph cache (see Font_FreeType.h).
//
// Sections: the library and its distance-field spread; finding the font file
// (save area, bundle, system font folders); the constructor (metrics and
// kerning of every character); the glyph cache (cells, re-layout, rendering
// one glyph); the SDF switches; the texture page size.
#include "Font/Font_FreeType.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_MODULE_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "Code/Code_Runtime.h"
#include "Font/Font_Internal.h"
#include "Font/Font_Main.h"
#include "Graphics/Graphics_Render.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "MemoryManager/MemoryManager.h"

namespace {

// 26.6 fixed point rounded up to whole pixels (the division rounds down, so
// negative values round towards minus infinity first: (v + 63) >> 6).
int32_t CeilPixels(FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); }

int16_t Clamp16(int64_t v) { return static_cast<int16_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

constexpr uint32_t kClearPixel = 0x00FFFFFFu;  // white, alpha 0
constexpr int32_t kCellMargin = 2;
constexpr int32_t kDefaultSpread = 8;
constexpr int64_t kLargestPageSide = kTextureAbsoluteMaxSize;

// ---------------------------------------------------------------------------
// The library

FT_Library s_library = nullptr;
int32_t s_liveFaces = 0;  // the library is closed only when no face is open
int32_t s_spread = kDefaultSpread;
bool s_addAntialias = true;
int32_t s_pageSize = 1024;
bool s_textureMissing = false;  // set by the constructor for Font_AddFreeType

FT_Library Library() {
  if (!s_library) Font_FreeTypeStart();
  return s_library;
}

}  // namespace

bool Font_FreeTypeStart() {
  if (s_library) return true;
  const FT_Error e = FT_Init_FreeType(&s_library);
  if (e != 0) {
    s_library = nullptr;
    g_pDebugConsole->Output("Error while initialising FreeType %d\n", e);
    return false;
  }
  FT_Int spread = 0;
  const FT_Error pe = FT_Property_Get(s_library, "bsdf", "spread", &spread);
  if (pe != 0) {
    g_pDebugConsole->Output("Couldn't get SDF spread value from FreeType %d\n", pe);
  } else if (spread > 0) {
    s_spread = spread;  // (some builds answer 0 until a spread is set: keep 8)
  }
  return true;
}

void Font_FreeTypeStop() {
  if (!s_library || s_liveFaces > 0) return;
  FT_Done_FreeType(s_library);
  s_library = nullptr;
}

int32_t Font_GetFreeTypeSpread() { return s_spread; }

bool Font_SetFreeTypeSpread(int32_t spread) {
  FT_Library library = Library();
  if (!library) return false;
  const FT_Int value = spread;
  if (FT_Property_Set(library, "bsdf", "spread", &value) != 0) return false;
  s_spread = spread;
  return true;
}

void Font_SetAddAntialias(bool on) { s_addAntialias = on; }
bool Font_GetAddAntialias() { return s_addAntialias; }

// ---------------------------------------------------------------------------
// System fonts

namespace {

bool SafeFontName(const char* name) {
  if (!name || !*name) return false;
  if (std::strchr(name, '/') || std::strchr(name, '\\')) return false;
  return std::strstr(name, "..") == nullptr;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// The folders fontconfig is configured with (each searched with the folders
// below it); the usual ones when fontconfig gives none.
std::vector<std::string> FontFolders() {
  std::vector<std::string> folders;
  if (FcConfig* config = FcInitLoadConfig()) {
    if (FcStrList* list = FcConfigGetFontDirs(config)) {
      while (FcChar8* dir = FcStrListNext(list)) folders.emplace_back(reinterpret_cast<const char*>(dir));
      FcStrListDone(list);
    }
    FcConfigDestroy(config);
  }
  if (folders.empty()) folders = {"/usr/share/fonts", "/usr/local/share/fonts"};
  return folders;
}

// The first file below the font folders whose base name equals `wanted`
// ignoring case; empty when none.
std::string SearchFolders(const std::vector<std::string>& folders, const std::string& wanted) {
  namespace fs = std::filesystem;
  for (const std::string& folder : folders) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file(ec)) continue;
      if (SameIgnoringCase(it->path().filename().string(), wanted)) return it->path().string();
    }
  }
  return {};
}

std::string SystemFontPath(const char* name) {
  if (!SafeFontName(name)) return {};
  const std::vector<std::string> folders = FontFolders();
  std::string path = SearchFolders(folders, name);
  if (path.empty()) path = SearchFolders(folders, std::string(name) + ".ttf");
  return path;
}

// Moves a whole-file block (MemoryManager) into `bytes`; false for none.
bool TakeBlock(void* block, int size, std::vector<uint8_t>* bytes) {
  if (!block) return false;
  const auto* p = static_cast<const uint8_t*>(block);
  bytes->assign(p, p + std::max(size, 0));
  MemoryManager_Free(block);
  return true;
}

// The font file's bytes from the first source that has it.
bool ReadFontFile(const char* name, std::vector<uint8_t>* bytes) {
  int size = 0;
  if (LoadSave_SaveFileExists(name)) {
    void* block = LoadSave_ReadSaveFile(name, &size);
    if (TakeBlock(block, size, bytes)) return true;
  }
  if (LoadSave_BundleFileExists(name)) {
    void* block = LoadSave_ReadBundleFile(name, &size);
    if (TakeBlock(block, size, bytes)) return true;
  }
  return Font_FindSystemFont(name) && Font_ReadSystemFont(name, bytes);
}

}  // namespace

bool Font_FindSystemFont(const char* name) { return !SystemFontPath(name).empty(); }

bool Font_ReadSystemFont(const char* name, std::vector<uint8_t>* bytes) {
  const std::string path = SystemFontPath(name);
  if (path.empty()) return false;
  int size = 0;
  void* block = LoadSave_ReadFile(path.c_str(), &size);
  return TakeBlock(block, size, bytes);
}

// ---------------------------------------------------------------------------
// The glyph cache

// Cells are kept in a vector and linked into a list by index: head = taken
// most recently, tail = least recently.
class FontGlyphCache {
 public:
  struct Cell {
    int32_t next = -1, previous = -1;
    int32_t glyph = -1;  // table position of the glyph held, -1 none
    int32_t x = 0, y = 0;
    // (The cell's stamp is its glyph's: m_stamps[glyph].)
  };

  FontGlyphCache(std::vector<uint8_t> bytes, FT_Face face) : m_bytes(std::move(bytes)), m_face(face) {}
  ~FontGlyphCache() {
    if (m_face) {
      FT_Done_Face(m_face);
      --s_liveFaces;
    }
  }

  // Drops every cached glyph and re-divides the texture for the cell size.
  void Layout();
  // Renders the glyph at table position `index` into a cell: the cell's
  // index, or -1 when there are no cells.
  int32_t RenderGlyph(int32_t index, int64_t frame);
  // Makes sure the glyph is cached and stamps it.
  void Use(int32_t index);

  std::vector<uint8_t> m_bytes;  // the face reads from them
  FT_Face m_face;
  std::vector<FontGlyph*> m_table;  // the font's glyph table, writable
  // Per table position: the frame number of the glyph's last lookup. A cell
  // is stamped with its glyph's, so the stamp lives with the glyph, where
  // the lookup's fast path (CFontCV::GetGlyph) writes it.
  std::vector<int64_t> m_stamps;
  std::vector<Cell> m_cells;
  int32_t m_head = -1, m_tail = -1;
  int32_t m_texture = -1;
  int32_t m_cellWidth = -1, m_cellHeight = -1;
  int32_t m_textureWidth = 0, m_textureHeight = 0;
  int32_t m_ascender = 0;  // 26.6
  bool m_sdf = false;
  int32_t m_spreadInUse = kDefaultSpread;
  bool m_antialias = true;

 private:
  void Unlink(int32_t c);
  void PushHead(int32_t c);
  uint32_t* Pixels() const;
};

void FontGlyphCache::Unlink(int32_t c) {
  Cell& cell = m_cells[static_cast<size_t>(c)];
  if (cell.previous >= 0) {
    m_cells[static_cast<size_t>(cell.previous)].next = cell.next;
  } else {
    m_head = cell.next;
  }
  if (cell.next >= 0) {
    m_cells[static_cast<size_t>(cell.next)].previous = cell.previous;
  } else {
    m_tail = cell.previous;
  }
  cell.next = cell.previous = -1;
}

void FontGlyphCache::PushHead(int32_t c) {
  Cell& cell = m_cells[static_cast<size_t>(c)];
  cell.previous = -1;
  cell.next = m_head;
  if (m_head >= 0) m_cells[static_cast<size_t>(m_head)].previous = c;
  m_head = c;
  if (m_tail < 0) m_tail = c;
}

uint32_t* FontGlyphCache::Pixels() const {
  const CTexture* t = Texture_Get(m_texture);
  if (!t || !t->texture || !t->texture->cpuBuffer) return nullptr;
  return reinterpret_cast<uint32_t*>(t->texture->cpuBuffer);
}

void FontGlyphCache::Layout() {
  // Pending quads must still see the old contents.
  VertexBuilder_Flush();
  for (const Cell& cell : m_cells) {
    if (cell.glyph < 0) continue;
    FontGlyph* g = m_table[static_cast<size_t>(cell.glyph)];
    g->x = g->y = -1;
  }
  m_cells.clear();
  m_head = m_tail = -1;
  if (m_cellWidth <= 0 || m_cellHeight <= 0) return;
  const int64_t across = m_textureWidth / (m_cellWidth + 2 * kCellMargin);
  const int64_t down = m_textureHeight / (m_cellHeight + 2 * kCellMargin);
  const int64_t count = std::max<int64_t>(1, across * down);
  m_cells.resize(static_cast<size_t>(count));
  int32_t x = kCellMargin, y = kCellMargin;
  for (int64_t i = 0; i < count; ++i) {
    Cell& cell = m_cells[static_cast<size_t>(i)];
    cell.x = x;
    cell.y = y;
    cell.previous = static_cast<int32_t>(i) - 1;
    cell.next = i + 1 < count ? static_cast<int32_t>(i) + 1 : -1;
    // The next cell's area, margins included, must end inside the row (a
    // test without the right margin would leave the last cell of some rows
    // sticking out, and every glyph given it would fail).
    x += m_cellWidth + 2 * kCellMargin;
    if (x + m_cellWidth + kCellMargin > m_textureWidth) {
      x = kCellMargin;
      y += m_cellHeight + 2 * kCellMargin;
    }
  }
  m_head = 0;
  m_tail = static_cast<int32_t>(count) - 1;
}

int32_t FontGlyphCache::RenderGlyph(int32_t index, int64_t frame) {
  FontGlyph* g = m_table[static_cast<size_t>(index)];
  const FT_UInt ftIndex = FT_Get_Char_Index(m_face, g->character);
  bool rendered = FT_Load_Glyph(m_face, ftIndex, FT_LOAD_DEFAULT) == 0 &&
                  FT_Render_Glyph(m_face->glyph, m_antialias ? FT_RENDER_MODE_NORMAL : FT_RENDER_MODE_MONO) == 0;
  if (rendered && m_sdf) FT_Render_Glyph(m_face->glyph, FT_RENDER_MODE_SDF);
  const FT_GlyphSlot slot = m_face->glyph;
  const FT_Bitmap& bitmap = slot->bitmap;
  int32_t top = 0;
  if (rendered) {
    top = std::max(0, CeilPixels(m_ascender - slot->metrics.horiBearingY));
    const auto neededWidth = static_cast<int32_t>(bitmap.width);
    const int32_t neededHeight = top + static_cast<int32_t>(bitmap.rows);
    if (m_cellWidth < neededWidth || m_cellHeight < neededHeight) {
      m_cellWidth = std::max(m_cellWidth, neededWidth);
      m_cellHeight = std::max(m_cellHeight, neededHeight);
      Layout();
    }
  }
  if (m_tail < 0) return -1;

  const int32_t c = m_tail;
  Unlink(c);
  PushHead(c);
  Cell& cell = m_cells[static_cast<size_t>(c)];
  if (cell.glyph >= 0) {
    // The old glyph may be in quads of this frame that are not drawn yet.
    if (m_stamps[static_cast<size_t>(cell.glyph)] == frame) VertexBuilder_Flush();
    FontGlyph* old = m_table[static_cast<size_t>(cell.glyph)];
    old->x = old->y = -1;
  }
  cell.glyph = index;
  g->x = Clamp16(cell.x);
  g->y = Clamp16(cell.y);

  const int32_t x0 = cell.x - kCellMargin, y0 = cell.y - kCellMargin;
  const int32_t w = m_cellWidth + 2 * kCellMargin, h = m_cellHeight + 2 * kCellMargin;
  if (x0 < 0 || x0 + w > m_textureWidth || y0 < 0 || y0 + h > m_textureHeight) {
    g_pDebugConsole->Output(
        "ERROR: Font cache too small for font glyph - cache size is %dx%d, glyph bounds are %d,%d to %d,%d\n",
        m_textureWidth, m_textureHeight, x0, y0, x0 + w, y0 + h);
    g->x = g->y = -1;
    return c;
  }
  uint32_t* pixels = Pixels();
  if (!pixels) {
    g->x = g->y = -1;
    return c;
  }
  const auto stride = static_cast<size_t>(m_textureWidth);
  for (int32_t row = 0; row < h; ++row)
    std::fill_n(pixels + static_cast<size_t>(y0 + row) * stride + static_cast<size_t>(x0), w, kClearPixel);
  if (rendered) {
    g->w = Clamp16(bitmap.width);
    g->shift = Clamp16(CeilPixels(slot->advance.x));
    g->offset = Clamp16(CeilPixels(slot->metrics.horiBearingX));
    g->h = Clamp16(int64_t{top} + bitmap.rows);
    const int32_t rows = std::min(static_cast<int32_t>(bitmap.rows), m_cellHeight - top);
    const int32_t columns = std::min(static_cast<int32_t>(bitmap.width), m_cellWidth);
    const unsigned char* first =
        bitmap.pitch < 0 ? bitmap.buffer + static_cast<ptrdiff_t>(bitmap.rows - 1) * -bitmap.pitch : bitmap.buffer;
    for (int32_t row = 0; row < rows && first; ++row) {
      const unsigned char* src = first + static_cast<ptrdiff_t>(row) * bitmap.pitch;
      uint32_t* dst = pixels + static_cast<size_t>(cell.y + top + row) * stride + static_cast<size_t>(cell.x);
      for (int32_t col = 0; col < columns; ++col) {
        uint32_t alpha = 0;
        switch (bitmap.pixel_mode) {
          case FT_PIXEL_MODE_MONO:
            alpha = (src[col >> 3] >> (7 - (col & 7))) & 1 ? 255 : 0;
            break;
          case FT_PIXEL_MODE_GRAY:
            alpha = src[col];
            break;
          case FT_PIXEL_MODE_GRAY2:
            alpha = ((src[col >> 2] >> (2 * (3 - (col & 3)))) & 3) * 255 / 3;
            break;
          case FT_PIXEL_MODE_GRAY4:
            alpha = ((src[col >> 1] >> (4 * (1 - (col & 1)))) & 15) * 255 / 15;
            break;
          default:
            break;
        }
        dst[col] = (alpha << 24) | 0xFFFFFFu;
      }
    }
  }
  if (const CTexture* t = Texture_Get(m_texture)) GR_Texture_UpdateRegion(t->texture, x0, y0, w, h);
  return c;
}

void FontGlyphCache::Use(int32_t index) {
  const int64_t frame = static_cast<int64_t>(VertexBuilder_FrameCounter());
  const FontGlyph* g = m_table[static_cast<size_t>(index)];
  if (g->x == -1 && g->y == -1) RenderGlyph(index, frame);
  m_stamps[static_cast<size_t>(index)] = frame;
}

void FontGlyphCache_Use(FontGlyphCache* cache, int32_t index) { cache->Use(index); }
void FontGlyphCache_Free(FontGlyphCache* cache) { delete cache; }

// ---------------------------------------------------------------------------
// The constructor

CFontCV::CFontCV(const FontFreeTypeRequest& request) {
  const char* file = request.file ? request.file : "";
  m_name = file;
  m_size = request.size;
  m_bold = request.bold;
  m_italic = request.italic;
  m_first = std::max(request.first, 0);
  m_last = std::min(request.last, 255);
  m_antialias = s_addAntialias ? 3 : 0;
  m_freeType = true;
  m_uvInset = 0;
  m_valid = false;

  std::vector<uint8_t> bytes;
  if (!ReadFontFile(file, &bytes)) {
    g_pDebugConsole->Output("FreeType :: unable to find font file %s\n", file);
    return;
  }
  FT_Library library = Library();
  if (!library) return;
  FT_Face face = nullptr;
  FT_Error e = FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face);
  if (e != 0) {
    g_pDebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to open font file %s\n", e, e, file);
    return;
  }
  ++s_liveFaces;
  // The cache owns the face (and the bytes it reads) from here on.
  auto* cache = new FontGlyphCache(std::move(bytes), face);
  m_cache = cache;
  m_sdfSpread = s_spread;
  const double height64 = static_cast<double>(m_size) * 64.0;
  // A script's size may be any float: NaN and huge values become sizes
  // FreeType refuses with its message.
  const auto charHeight = static_cast<FT_F26Dot6>(std::isfinite(height64) ? std::clamp(height64, -1e15, 1e15) : 0.0);
  if ((e = FT_Set_Char_Size(face, 0, charHeight, 96, 96)) != 0) {
    g_pDebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to set font pixel size\n", e, e);
    return;
  }
  if ((e = FT_Select_Charmap(face, FT_ENCODING_UNICODE)) != 0) {
    g_pDebugConsole->Output("FreeType :: error = %08x(%d) :: Unable to select unicode font character map\n", e, e);
    return;
  }

  // The codes of the map below 0x10000, ascending, and the total count.
  std::vector<uint16_t> codes;
  int64_t total = 1;
  FT_UInt ftIndex = 0;
  for (FT_ULong code = FT_Get_First_Char(face, &ftIndex); ftIndex != 0; code = FT_Get_Next_Char(face, code, &ftIndex)) {
    ++total;
    if (code < 0x10000) codes.push_back(static_cast<uint16_t>(code));
  }
  std::sort(codes.begin(), codes.end());

  const FT_Size_Metrics& metrics = face->size->metrics;
  cache->m_ascender = static_cast<int32_t>(metrics.ascender);
  const bool kerning = FT_HAS_KERNING(face);
  auto inKerningRange = [&](uint32_t c) { return static_cast<int32_t>(c) >= m_first && static_cast<int32_t>(c) <= m_last; };

  std::vector<uint16_t>& words = m_ownedRecords;
  std::vector<size_t> starts;
  auto addRecord = [&](const FontGlyph& g, const std::vector<FontKerning>& pairs) {
    starts.push_back(words.size());
    FontGlyph record = g;
    record.kerningCount = Clamp16(static_cast<int64_t>(pairs.size()));
    const auto* w = reinterpret_cast<const uint16_t*>(&record);
    words.insert(words.end(), w, w + 8);
    for (size_t i = 0; i < static_cast<size_t>(record.kerningCount); ++i) {
      const auto* p = reinterpret_cast<const uint16_t*>(&pairs[i]);
      words.insert(words.end(), p, p + 2);
    }
  };

  // Entry 0: a space with the advance of U+0020.
  int16_t spaceAdvance = 0;
  if (FT_Load_Glyph(face, FT_Get_Char_Index(face, 0x20), FT_LOAD_DEFAULT) == 0)
    spaceAdvance = Clamp16(CeilPixels(face->glyph->advance.x));
  addRecord(FontGlyph{32, 0, 0, 0, 0, spaceAdvance, 0, 0}, {});

  std::vector<FontKerning> pairs;
  pairs.reserve(128);
  for (uint16_t c : codes) {
    FontGlyph g{c, -1, -1, 0, 0, 0, 0, 0};
    const FT_UInt gi = FT_Get_Char_Index(face, c);
    if (FT_Load_Glyph(face, gi, FT_LOAD_DEFAULT) == 0) {
      const FT_Glyph_Metrics& m = face->glyph->metrics;
      g.w = Clamp16(CeilPixels(m.width));
      g.h = Clamp16(int64_t{CeilPixels(metrics.ascender)} + CeilPixels(m.height) - CeilPixels(m.horiBearingY));
      g.shift = Clamp16(CeilPixels(face->glyph->advance.x));
      g.offset = Clamp16(CeilPixels(m.horiBearingX));
    }
    pairs.clear();
    if (kerning && inKerningRange(c)) {
      for (uint16_t c2 : codes) {
        if (!inKerningRange(c2)) continue;
        FT_Vector k{};
        if (FT_Get_Kerning(face, FT_Get_Char_Index(face, c2), gi, FT_KERNING_DEFAULT, &k) == 0 && k.x != 0)
          pairs.push_back(FontKerning{static_cast<int16_t>(c2), Clamp16(CeilPixels(k.x))});
      }
    }
    addRecord(g, pairs);
  }
  for (size_t start : starts) cache->m_table.push_back(reinterpret_cast<FontGlyph*>(&words[start]));
  std::stable_sort(cache->m_table.begin(), cache->m_table.end(),
                   [](const FontGlyph* a, const FontGlyph* b) { return a->character < b->character; });
  for (const FontGlyph* g : cache->m_table) m_glyphs.push_back(g);
  IndexGlyphs();
  cache->m_stamps.assign(cache->m_table.size(), -1);
  m_glyphStamps = cache->m_stamps.data();
  m_lineHeight = CeilPixels(metrics.height);

  // The cache texture: halved while the cells would be many more than the
  // characters. The side is script-set, so it is checked here.
  int64_t side = s_pageSize;
  if (side < 1 || side > kLargestPageSide) {
    s_textureMissing = true;
    return;
  }
  const int64_t cellArea = (int64_t{CeilPixels(metrics.max_advance)} + 4) * (int64_t{m_lineHeight} + 4);
  if (cellArea > 0)
    while (side > 1 && side * side / cellArea > 4 * total) side /= 2;
  const auto s = static_cast<int32_t>(side);
  m_texture = Texture_Create(s, s, false, 0, eSurfaceFormat_RGBA8);
  const CTexture* t = Texture_Get(m_texture);
  if (!t || !t->texture || !t->texture->cpuBuffer || t->texture->width != s || t->texture->height != s ||
      !Texture_GetForDraw(m_texture, false, false, false, true)) {
    s_textureMissing = true;
    return;
  }
  std::fill_n(reinterpret_cast<uint32_t*>(t->texture->cpuBuffer), static_cast<size_t>(side * side), kClearPixel);
  m_textureWidth = m_textureHeight = s;
  cache->m_texture = m_texture;
  cache->m_textureWidth = cache->m_textureHeight = s;
  cache->m_spreadInUse = m_sdfSpread;
  cache->m_antialias = m_antialias != 0;
  m_valid = true;
}

int32_t Font_AddFreeType(const char* name, float size, bool bold, bool italic, int32_t first, int32_t last) {
  s_textureMissing = false;
  auto* font = new CFontCV(FontFreeTypeRequest{name, size, bold, italic, first, last});
  if (!font->IsValid() && s_textureMissing) {
    delete font;
    Runtime_Error("Couldn't initialise glyph cache due to missing texture");
    return -1;
  }
  return Font_AddFont(font);
}

// ---------------------------------------------------------------------------
// SDF switches

void CFontCV::SetSDF(bool on) {
  if (!m_cache) return;
  m_sdfEnabled = on;
  if (m_cache->m_sdf != on) {
    m_cache->m_sdf = on;
    m_cache->Layout();
  }
}

void CFontCV::SetSDFSpread(int32_t spread) {
  if (!m_cache) return;
  m_sdfSpread = spread;
  if (m_cache->m_spreadInUse != spread) {
    m_cache->m_spreadInUse = spread;
    if (m_cache->m_sdf) m_cache->Layout();
  }
}

// ---------------------------------------------------------------------------
// The texture page size (font_texture_page_size): kept as set; a font made
// with a side outside 1 .. 16384 fails.

int32_t Font_GetTexturePageSize() { return s_pageSize; }
void Font_SetTexturePageSize(int32_t size) { s_pageSize = size; }
