// Skeleton sprites on the null device: one frame of a 30-bone, 20-slot
// skeleton. Items are region attachments drawn.
//
// - BM_SkeletonQuadsAsSprites: the baseline, the same 20 quads drawn as
//   sprite frames would be (Texture_DrawExt, turned and scaled).
// - BM_SkeletonUpdateAndRender: the animation state moved by a frame, the
//   pose applied (30 bones keyed), world transforms, bounds, and the 20
//   region attachments rendered.
//
// The test character (tools/DataFile/SkeletonCharacter.h: 33 bones, weighted
// meshes, IK, transform and path constraints), 100 instances walking, a frame
// each. Items are vertices drawn.
//
// - BM_CharacterVerticesAsSprites: the baseline, as many quads drawn as
//   sprite frames (Texture_DrawExt) as give the 100 characters' vertices.
// - BM_CharacterUpdateAndDraw: each instance's frame step (state, pose,
//   constraints, bounds) and its draw (meshes and regions).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchDevice.h"
#include "DataFile/SkeletonCharacter.h"
#include "DataFile/SkeletonText.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Quad.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Matrix.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Skeleton.h"

namespace skeleton_bench {
namespace {

// The four benchmarks come in two pairs, each setting drawn skeletons against plain sprite quads
// on the same texture page. Each run builds its own Renderer first, then any skeleton data, so
// locals are destroyed in reverse and the device goes last. Set-up stays outside the timed loops,
// and each timed pass ends in a VertexBuilder_Flush, so no vertices carry over into the next one.
constexpr int kBones = 30, kSlots = 20;

class Renderer {
 public:
  // Returns false if either the device or the page texture cannot be made. The destructor runs
  // after a failed Start too, since callers return with the object still in scope.
  bool Start() {
    if (!BenchDevice_Start("null", 1280, 720)) return false;
    Graphics_SetDrawDepth(0);
    GR_D3D_SetView(0, 0, 1280, 720, 0);
    // 64 x 64 RGBA8 pixels take 16384 bytes; 0xFF throughout makes the page opaque white.
    std::vector<uint8_t> pixels(64 * 64 * 4, 0xFF);
    page = Texture_CreateFromPixels(64, 64, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    return page >= 0;
  }
  ~Renderer() {
    // Pending vertices are flushed and the builder and built-in textures released while the device
    // still exists; the shutdown must stay last.
    VertexBuilder_Flush();
    VertexBuilder_ReleaseAll();
    GR_Texture_FreeBuiltins();
    GR_D3D_Shutdown();
  }
  int32_t page = -1;
};

void BM_SkeletonQuadsAsSprites(benchmark::State& state) {
  Renderer r;
  if (!r.Start()) return state.SkipWithError("the null device does not start");
  for (auto _ : state) {
    for (int i = 0; i < kSlots; ++i)
      Texture_DrawExt(r.page, 8, 8, float(100 + i * 20), float(200 + i), 1.0f, 1.0f, float(i * 7), 0xFFFFFF, 1.0f);
    VertexBuilder_Flush();
  }
  state.SetItemsProcessed(state.iterations() * kSlots);
}
BENCHMARK(BM_SkeletonQuadsAsSprites);

void BM_SkeletonUpdateAndRender(benchmark::State& state) {
  Renderer r;
  if (!r.Start()) return state.SkipWithError("the null device does not start");
  SkeletonTextSpec s;
  s.bones.push_back({"b0"});
  // Each bone hangs from the one before, a single chain 30 deep, so a world transform depends on
  // all those above it. b0 goes in first because it has no parent.
  for (int i = 1; i < kBones; ++i) s.bones.push_back({"b" + std::to_string(i), "b" + std::to_string(i - 1), 12, 0, 5});
  SkeletonAnimationSpec wave{"wave", 1.0f, {}};
  // A rotate timeline for every bone, so applying the pose touches all 30.
  for (int i = 0; i < kBones; ++i) wave.timelines.push_back({"b" + std::to_string(i), "rotate", {{0, 0}, {1, 20}}});
  // Slots sit on b0 to b19; the last ten bones carry no attachment but are still keyed.
  for (int i = 0; i < kSlots; ++i) {
    const std::string name = "s" + std::to_string(i);
    s.slots.push_back({name, "b" + std::to_string(i), "quad"});
    s.attachments.push_back({"default", name, "quad", "region", "", 0, 0, 0, 16, 16});
  }
  s.animations = {wave};
  const std::string json = makeSkeletonJson(s);
  const std::string atlas = makeAtlasText({{"page.png", 64, 64, {{"quad", 0, 0, 16, 16}}}});
  CSkeletonSprite record;
  std::string j = json, a = atlas;
  // The record's reader takes scrambled texts: write them so.
  const auto scramble = [](std::string& t) {
    // The key starts from the seed for each text and steps modulo 256 whatever the characters are:
    // a key of 0 would be followed by 59, then 98. The two texts are therefore scrambled
    // separately, before they are joined.
    uint8_t key = kSkeletonTextSeed;
    for (char& c : t) {
      c = char(uint8_t(uint8_t(c) + key));
      key = uint8_t(key * 5 + 0x3B);
    }
  };
  scramble(j);
  scramble(a);
  std::string texts = j + a;
  // Scrambling keeps lengths, so the two sizes still mark where the JSON ends and the atlas
  // begins.
  if (!record.LoadSinglePage(reinterpret_cast<const uint8_t*>(texts.data()), int32_t(j.size()), int32_t(a.size()),
                             0, 64, 64))
    return state.SkipWithError("skeleton refused");
  // Puts the atlas page on the Renderer's texture, the one the baseline draws. The Renderer owns
  // it and outlives the record.
  static_cast<SkeletonPageTexture*>(record.atlas->pages[0]->rendererObject)->texture = r.page;
  static_cast<SkeletonPageTexture*>(record.atlas->pages[0]->rendererObject)->borrowed = true;
  CSkeletonInstance skeleton(&record);
  float frame = 0;
  for (auto _ : state) {
    frame += 1;
    // Frames run 1 to 29, then 0, a cycle of 30.
    if (frame >= 30) frame = 0;
    skeleton.Update(frame, 300, 300, 1, 1, 10, nullptr, nullptr);
    SkeletonDraw_Render(&record, *skeleton.GetSkeleton(), 0xFFFFFF, 1, 10, 300, 300);
    VertexBuilder_Flush();
  }
  // An untimed check: the last pass left nothing pending, so one more render must count exactly 20
  // quads of 6 vertices, 120 in all.
  g_VertexBuilderStats.vertices = 0;
  SkeletonDraw_Render(&record, *skeleton.GetSkeleton(), 0xFFFFFF, 1, 10, 300, 300);
  VertexBuilder_Flush();
  if (g_VertexBuilderStats.vertices != kSlots * 6) state.SkipWithError("the quads were not all drawn");
  state.SetItemsProcessed(state.iterations() * kSlots);
}
BENCHMARK(BM_SkeletonUpdateAndRender);

constexpr int kCharacters = 100;

// The record's reader takes scrambled texts.
bool LoadScrambled(CSkeletonSprite& record, std::string json, std::string atlas, int pageSide) {
  // Must stay in step with the same key sequence in BM_SkeletonUpdateAndRender.
  const auto scramble = [](std::string& t) {
    uint8_t key = kSkeletonTextSeed;
    for (char& c : t) {
      c = char(uint8_t(uint8_t(c) + key));
      key = uint8_t(key * 5 + 0x3B);
    }
  };
  scramble(json);
  scramble(atlas);
  const std::string texts = json + atlas;
  return record.LoadSinglePage(reinterpret_cast<const uint8_t*>(texts.data()), int32_t(json.size()),
                               int32_t(atlas.size()), 0, pageSide, pageSide);
}

// The character's record with its page on the renderer's texture, and the
// vertices one drawn character gives.
struct Character {
  CSkeletonSprite record;
  size_t vertices = 0;
  // Loads the record, attaches the page, then measures by drawing one temporary instance. The page
  // is touched only after a successful load, as it does not exist before.
  bool Load(int32_t page) {
    if (!LoadScrambled(record, makeSkeletonJson(makeCharacterSkeleton()), makeAtlasText(makeCharacterAtlas()), 256))
      return false;
    auto* texture = static_cast<SkeletonPageTexture*>(record.atlas->pages[0]->rendererObject);
    texture->texture = page;
    texture->borrowed = true;
    CSkeletonInstance one(&record);
    one.SetAnimation("walk", true, nullptr);
    one.Update(1, 300, 300, 1, 1, 0, nullptr, nullptr);
    // Flushing before the reset keeps earlier vertices out of the count; flushing after the render
    // brings in all of this character's.
    VertexBuilder_Flush();
    g_VertexBuilderStats.vertices = 0;
    SkeletonDraw_Render(&record, *one.GetSkeleton(), 0xFFFFFF, 1, 0, 300, 300);
    VertexBuilder_Flush();
    vertices = size_t(g_VertexBuilderStats.vertices);
    // A character that draws nothing counts as a failure, since the baseline would then have no
    // quads to draw.
    return vertices > 0;
  }
};

void BM_CharacterVerticesAsSprites(benchmark::State& state) {
  Renderer r;
  if (!r.Start()) return state.SkipWithError("the null device does not start");
  Character c;
  if (!c.Load(r.page)) return state.SkipWithError("the character does not load");
  // Rounds up to whole quads: 100 vertices a character would give 10005 / 6 = 1667 quads, or 10002
  // vertices. The item count uses quads * 6, what is really drawn.
  const size_t quads = (c.vertices * kCharacters + 5) / 6;
  for (auto _ : state) {
    for (size_t i = 0; i < quads; ++i)
      Texture_DrawExt(r.page, 8, 8, float(100 + (i % 50) * 20), float(200 + i % 7), 1.0f, 1.0f, float(i % 90), 0xFFFFFF,
                      1.0f);
    VertexBuilder_Flush();
  }
  state.SetItemsProcessed(state.iterations() * int64_t(quads * 6));
  state.counters["vertices_per_character"] = double(c.vertices);
}
BENCHMARK(BM_CharacterVerticesAsSprites);

void BM_CharacterUpdateAndDraw(benchmark::State& state) {
  Renderer r;
  if (!r.Start()) return state.SkipWithError("the null device does not start");
  Character c;
  if (!c.Load(r.page)) return state.SkipWithError("the character does not load");
  // Declared after the character, so the instances are destroyed before the record they were built
  // on.
  std::vector<std::unique_ptr<CSkeletonInstance>> instances;
  std::vector<float> frames;
  for (int i = 0; i < kCharacters; ++i) {
    instances.push_back(std::make_unique<CSkeletonInstance>(&c.record));
    // Every third instance idles: 34 idle and 66 walk.
    instances.back()->SetAnimation(i % 3 == 0 ? "idle" : "walk", true, nullptr);
    // Staggered starting frames keep the instances from all sharing one pose.
    frames.push_back(float(i % 30));
  }
  for (auto _ : state) {
    for (int i = 0; i < kCharacters; ++i) {
      frames[size_t(i)] = frames[size_t(i)] + 1 >= 30 ? 0 : frames[size_t(i)] + 1;
      // A grid of ten columns that fits the 1280 x 720 view: instance 37 stands at x = 800, y =
      // 300.
      const float x = float(100 + (i % 10) * 100), y = float(150 + (i / 10) * 50);
      instances[size_t(i)]->Update(frames[size_t(i)], x, y, 1, 1, 0, nullptr, nullptr);
      SkeletonDraw_Render(&c.record, *instances[size_t(i)]->GetSkeleton(), 0xFFFFFF, 1, 0, x, y);
    }
    // One flush for all 100 characters, as the baseline has one for all its quads.
    VertexBuilder_Flush();
  }
  // Uses the vertex count Load measured on one walking pose for every instance, without counting
  // again.
  state.SetItemsProcessed(state.iterations() * int64_t(c.vertices * kCharacters));
}
BENCHMARK(BM_CharacterUpdateAndDraw);

}  // namespace
}  // namespace skeleton_bench
