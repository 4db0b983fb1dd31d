// Fuzz target: the texture chunks of a data file through their readers, in
// the loader's order: page entries (TPAG), embedded images (EMBI), texture
// groups (TGIN) and texture pages (TXTR, rewriting the entries' texture
// numbers), then what drawing and scripts do with the result: every slot
// fetched for drawing, every entry's handle sized, every group's status.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "DataFile/DataFile_GameFile.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Runner/Runner_Load.h"
#include "fuzz/FuzzSupport.h"

namespace {
bool s_verbose = false;
TextureLoadManager* s_manager = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  s_verbose = std::getenv("CORVID_FUZZ_VERBOSE") != nullptr;
  if (!s_verbose) fuzzsupport::QuietConsoles();
  s_manager = new TextureLoadManager;
  s_manager->Init();
  // Explicit mode: drawing a missing page asks for no file.
  s_manager->m_implicit = 0;
  g_pTextureLoadManager = s_manager;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GameImage image;
  GameFileError error;
  const char* reached = "image";
  if (image.LoadBytes(data, size, "fuzz.win", &error)) {
    WAD_SetImage(&image);
    reached = nullptr;
    GameChunkWalker walker(image);
    GameChunk chunk, tpag;
    const GameChunk* pages = nullptr;
    bool ok = true;
    while (ok && walker.Next(&chunk)) {
      if (chunk.Is("TPAG")) {
        ok = TPAG_Load(image, chunk, &error);
        tpag = chunk;
        pages = &tpag;
      } else if (chunk.Is("EMBI")) {
        ok = EmbeddedImages_Load(image, chunk, &error) || error.what.empty();
      } else if (chunk.Is("TGIN")) {
        ok = TextureGroups_Load(image, chunk, &error);
      } else if (chunk.Is("TXTR")) {
        ok = TXTR_Load(image, chunk, pages, &error);
      }
    }
    if (!ok) reached = "a reader";
    Texture_FindFallback();
    for (int32_t i = 0; i < g_TextureCount; ++i) {
      Texture_GetForDraw(i);
      Texture_GetUVWidth(i);
    }
    for (const EmbeddedImage& e : g_EmbeddedImages) Texture_GetUVHeight(TextureEntry_HandleOf(e.entry));
    for (size_t g = 0; g < g_TextureGroups.size(); ++g) TextureGroup_GetStatus(static_cast<int32_t>(g));
  }
  if (s_verbose) {
    std::fprintf(stderr, "%s %s (%d slots, %zu groups, %zu embedded)\n", reached ? "stopped at" : "read",
                 reached ? error.Text().c_str() : "", g_TextureCount, g_TextureGroups.size(), g_EmbeddedImages.size());
  }
  s_manager->Update();
  Texture_FreeAll();
  TextureGroup_FreeAll();
  EmbeddedImages_Free();
  TextureEntry_ClearRegistry();
  g_PageTextures.clear();
  WAD_SetImage(nullptr);
  return 0;
}
