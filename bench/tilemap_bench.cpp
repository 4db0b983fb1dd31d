// Tilemaps: drawing and the cell built-ins.
//
// - BM_DrawTilemap: DrawTilemapElement of a full map of 16-pixel tiles
//   through a 1280 x 720 view on the null device, the batch submitted each
//   time: 1,000 x 1,000 cells beside the baseline 80 x 45, the map that
//   exactly fills the view. Culling keeps the cost independent of the cells
//   outside the view, so the two should be within a few per cent. Items are
//   the quads drawn.
// - BM_DrawTilemapFrame_GL: the same 80 x 45 screen of tiles as whole frames
//   on OpenGL (llvmpipe when headless): cleared, drawn, and waited for, so
//   the time is the frame's. Target 60 frames per second; counters give the
//   frames per second and the device's draw calls per frame, which must stay
//   at or below one per 2,730 quads (at most 2 for the 3,600 tiles).
// - BM_TilemapGet / BM_TilemapSet: tilemap_get and tilemap_set per call
//   through the built-ins' bodies on a 100 x 100 map of a room's layer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "BenchDevice.h"
#include "Background/Background_Main.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Function/Function_Layer.h"
#include "Draw/Draw_Texture.h"
#include "Graphics/Graphics_Tilemap.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Stages.h"
#include "Renderer/Renderer_Texture.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Current.h"
#include "Run/Run_Room.h"

namespace tilemap_bench {
namespace {

constexpr int kWidth = 1280, kHeight = 720;

// The null device with a 256 x 256 page holding a tileset of 4 x 4 tiles of
// 16 pixels, one frame each, in slot 0 of the background table.
class TilemapRenderer {
 public:
  bool Start(const char* device = "null") {
    if (!BenchDevice_Start(device, kWidth, kHeight)) return false;
    std::vector<uint8_t> pixels(256 * 256 * 4, 0x80);
    m_page = Texture_CreateFromPixels(256, 256, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    if (m_page < 0) return false;
    m_entry = TexturePageEntry{0, 0, 64, 64, 0, 0, 64, 64, 64, 64, int16_t(m_page)};
    for (uint32_t t = 0; t < 16; ++t) m_frames[t] = t;
    m_tileset.m_width = 64;
    m_tileset.m_height = 64;
    m_tileset.m_pTPE = &m_entry;
    m_tileset.m_tileWidth = 16;
    m_tileset.m_tileHeight = 16;
    m_tileset.m_tileColumns = 4;
    m_tileset.m_frameCount = 1;
    m_tileset.m_tileCount = 16;
    m_tileset.m_pFrames = m_frames;
    Background_SetSlot(0, &m_tileset);
    return true;
  }
  ~TilemapRenderer() {
    Background_SetSlot(0, nullptr);
    VertexBuilder_Flush();
    if (m_page >= 0) Texture_Free(m_page);
    VertexBuilder_ReleaseAll();
    GR_Texture_FreeBuiltins();
    GR_D3D_Shutdown();
  }

 private:
  int32_t m_page = -1;
  TexturePageEntry m_entry{};
  uint32_t m_frames[16] = {};
  CBackground m_tileset;
};

void BM_DrawTilemap(benchmark::State& state) {
  TilemapRenderer renderer;
  if (!renderer.Start()) {
    state.SkipWithError("the null device does not start");
    return;
  }
  const int32_t width = int32_t(state.range(0)), height = int32_t(state.range(1));
  std::vector<uint32_t> cells(size_t(width) * size_t(height));
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = 1 + uint32_t(i % 15);
  CLayerTilemapElement map;
  map.tileset_index = 0;
  map.width = width;
  map.height = height;
  map.tiles = cells.data();
  // The view sits in the middle of the big map; the small one fills it.
  const float x = width > 80 ? -16.0f * float(width / 2) : 0.0f;
  const float y = height > 45 ? -16.0f * float(height / 2) : 0.0f;
  const CullRect view{0, 0, float(kWidth), float(kHeight)};
  for (auto _ : state) {
    DrawTilemapElement(view, nullptr, &map, x, y, 0);
    VertexBuilder_Flush();
  }
  state.SetItemsProcessed(state.iterations() * 80 * 45);
}
BENCHMARK(BM_DrawTilemap)->Args({1000, 1000})->Args({80, 45});

void BM_DrawTilemapFrame_GL(benchmark::State& state) {
  if (!GPU_GLCanStart()) {
    state.SkipWithError("no headless OpenGL context");
    return;
  }
  TilemapRenderer renderer;
  if (!renderer.Start("gl")) {
    state.SkipWithError("the OpenGL device does not start");
    return;
  }
  IGPUDevice* device = GR_D3D_GetDevice();
  GR_D3D_SetView(0, 0, kWidth, kHeight, 0);
  constexpr int32_t kColumns = kWidth / 16, kRows = kHeight / 16;
  std::vector<uint32_t> cells(size_t(kColumns) * kRows);
  for (size_t i = 0; i < cells.size(); ++i) cells[i] = 1 + uint32_t(i % 15);
  CLayerTilemapElement map;
  map.tileset_index = 0;
  map.width = kColumns;
  map.height = kRows;
  map.tiles = cells.data();
  const CullRect view{0, 0, float(kWidth), float(kHeight)};
  const auto frame = [&] {
    GR_D3D_Clear(0xFF000000u, 1.0f, 1);
    DrawTilemapElement(view, nullptr, &map, 0, 0, 0);
    VertexBuilder_Flush();
    uint8_t pixel[4];
    device->ReadPixels({}, 0, 0, 1, 1, pixel, 4);  // waits for the frame
    benchmark::DoNotOptimize(pixel);
    VertexBuilder_EndFrame();
  };
  for (int i = 0; i < 3; ++i) frame();  // buffers grow, the driver compiles its variants
  const uint64_t before = device->GetStats().draws;
  for (auto _ : state) frame();
  // The clear is a direct clear, not a draw: every draw counted is tiles.
  const double draws = double(device->GetStats().draws - before) / double(state.iterations());
  state.counters["draws/frame"] = draws;
  state.counters["quads/frame"] = double(kColumns * kRows);
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
  state.SetItemsProcessed(state.iterations() * kColumns * kRows);
}
// The rasteriser works on threads of its own: wall-clock time.
BENCHMARK(BM_DrawTilemapFrame_GL)->Unit(benchmark::kMillisecond)->UseRealTime();

// A room with a 100 x 100 tilemap on a layer, and the built-ins' bodies.
class TilemapRoom {
 public:
  TilemapRoom() {
    int32_t id = -1;
    if (!Function_Find("tilemap_get", &id)) LayerTilemap_RegisterFunctions();
    m_saved = g_CurrentRoom;
    g_CurrentRoom = &m_room;
    g_LayerTargetRoom = -1;
    m_layer = Layer_Create(&m_room, 0, "Tiles");
    m_tileset.m_tileWidth = 16;
    m_tileset.m_tileHeight = 16;
    m_tileset.m_tileCount = 16;
    Background_SetSlot(0, &m_tileset);
    // layer, x, y, tileset, width, height
    const double values[6] = {double(m_layer->id), 0, 0, 0, 100, 100};
    RValue args[6], result;
    for (int i = 0; i < 6; ++i) RValue_InitReal(&args[i], values[i]);
    RValue* argv[6] = {&args[0], &args[1], &args[2], &args[3], &args[4], &args[5]};
    Function_CallByIndex(nullptr, nullptr, &result, 6, Find("layer_tilemap_create"), argv);
    m_tilemap = RValue_RefIndex(&result);
    RValue_Free(&result);
  }
  ~TilemapRoom() {
    while (m_room.m_Layers.first) Layer_Destroy(&m_room, m_room.m_Layers.first->id);
    g_CurrentRoom = m_saved;
    Background_SetSlot(0, nullptr);
  }
  static TBuiltinFunction Body(const char* name) {
    const char* n = nullptr;
    TBuiltinFunction fn = nullptr;
    int32_t argc = 0;
    Function_GetInfo(Find(name), &n, &fn, &argc);
    return fn;
  }
  int32_t Tilemap() const { return m_tilemap; }

 private:
  static int32_t Find(const char* name) {
    int32_t id = -1;
    Function_Find(name, &id);
    return id;
  }
  CRoom m_room;
  CRoom* m_saved = nullptr;
  CLayer* m_layer = nullptr;
  CBackground m_tileset;
  int32_t m_tilemap = -1;
};

void BM_TilemapGet(benchmark::State& state) {
  TilemapRoom room;
  const TBuiltinFunction get = TilemapRoom::Body("tilemap_get");
  RValue args[3], result;
  RValue_InitReal(&args[0], room.Tilemap());
  int32_t k = 0;
  for (auto _ : state) {
    RValue_InitReal(&args[1], k % 100);
    RValue_InitReal(&args[2], (k / 100) % 100);
    get(&result, nullptr, nullptr, 3, args);
    benchmark::DoNotOptimize(result);
    ++k;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TilemapGet);

void BM_TilemapSet(benchmark::State& state) {
  TilemapRoom room;
  const TBuiltinFunction set = TilemapRoom::Body("tilemap_set");
  RValue args[4], result;
  RValue_InitReal(&args[0], room.Tilemap());
  int32_t k = 0;
  for (auto _ : state) {
    RValue_InitReal(&args[1], 1 + k % 15);
    RValue_InitReal(&args[2], k % 100);
    RValue_InitReal(&args[3], (k / 100) % 100);
    set(&result, nullptr, nullptr, 4, args);
    benchmark::DoNotOptimize(result);
    ++k;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TilemapSet);

}  // namespace

}  // namespace tilemap_bench
