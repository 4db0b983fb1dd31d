// A sequence element of 100 graphic tracks drawn on the null device
// (DrawSequenceElement: the track walk, each track's key at the head, image,
// colour and world matrix), beside its peer: 100 SpriteDraw calls of the same
// sprite, frames, colours and world matrices, each matrix set before its draw
// (target: the element within 1.5 times the peer).
//
//   build/bench/corvid_bench --benchmark_filter='BM_(SequenceElement100|SpriteDraw100)'
//
// Instructions per draw, steadier than times on a shared machine (one
// command line):
//   valgrind --tool=callgrind --toggle-collect='DrawSequenceElement*'
//     --toggle-collect='*DrawPeerSprites*' build/bench/corvid_bench
//     --benchmark_filter='BM_(SequenceElement100|SpriteDraw100)' --benchmark_min_time=0.01
// then callgrind_annotate --inclusive=yes --tree=calling: the inclusive
// count of each function over its number of calls. Measured: 291,026 per
// element, 219,340 per 100 peer draws (1.33 times).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchDevice.h"
#include "Base/Base_Matrix.h"
#include "Code/Code_GC.h"
#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Draw.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Room/Room_Layer.h"
#include "Sequence/Sequence_Class.h"
#include "Sequence/Sequence_Eval.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"
#include "Sequence/Sequence_Tables.h"
#include "Sprite/Sprite_Class.h"

namespace sequence_draw_bench {
namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr int kTracks = 100;

// A 4-frame 32 x 32 sprite on one page, and a sequence of kTracks graphic
// tracks showing it, each with a node placing it somewhere in the view,
// turned and tinted.
class SequenceWorld {
 public:
  bool Start() {
    if (!BenchDevice_Start("null", kWidth, kHeight)) return false;
    m_savedGC = g_GCActive;
    g_GCActive = false;
    Sequences_StaticInit();
    std::vector<uint8_t> pixels(128 * 32 * 4, 0x80);
    m_page = Texture_CreateFromPixels(128, 32, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    if (m_page < 0) return false;
    for (int16_t i = 0; i < 4; ++i) {
      m_entries[i] = TexturePageEntry{int16_t(32 * i), 0, 32, 32, 0, 0, 32, 32, 32, 32, int16_t(m_page)};
      m_sprite.m_ppTPE.push_back(&m_entries[i]);
    }
    m_sprite.m_numb = 4;
    m_sprite.m_width = m_sprite.m_height = 32;
    m_sprite.m_xOrigin = m_sprite.m_yOrigin = 16;
    m_sprite.m_playbackSpeed = 1;
    m_sprite.m_playbackSpeedType = 1;
    m_sprite.ComputeCullRadius();
    Sprite_SetSlot(0, &m_sprite);
    Graphics_SetDrawDepth(0);
    GR_D3D_SetView(0, 0, kWidth, kHeight, 0);

    CSequence* q = SequenceManager_CreateSequence();
    q->m_length = 60;
    q->m_playbackSpeed = 60;
    TrackEvalNode* previous = nullptr;
    TrackEvalNode* first = nullptr;
    std::vector<CSequenceBaseTrack*> tracks;
    for (int i = 0; i < kTracks; ++i) {
      auto* track = new CSequenceGraphicTrack();
      auto* channels = new ChannelMap(1);
      auto* key = new CGraphicTrackKey();
      key->m_channel = 0;
      key->m_spriteIndex = 0;
      channels->Insert(0, key);
      track->m_pKeyframeStore->AddKeyframe(float(i % 8), 60, false, false, channels);
      tracks.push_back(track);
      auto* node = new TrackEvalNode();
      node->m_pTrack = track;
      TrackEvalValues& v = node->m_values;
      v.posx = float((i * 137) % kWidth);
      v.posy = float((i * 71) % kHeight);
      v.rotation = float((i * 29) % 360);
      v.colourMultiply[0] = 0.5f;
      v.RebuildMatrix();
      if (previous)
        previous->m_pNext = node;
      else
        first = node;
      previous = node;
    }
    // The list is built from the front.
    for (auto it = tracks.rbegin(); it != tracks.rend(); ++it) q->PushFrontTrack(*it);
    CSequenceInstance* instance = SequenceManager_CreateInstance();
    instance->m_sequenceIndex = q->m_index;
    instance->m_pActiveTracks = first;
    instance->m_headPosition = instance->m_lastHeadPosition = 10;
    m_element.instance_index = instance->m_index;
    m_element.seq_id = q->m_index;
    for (TrackEvalNode* n = first; n; n = n->m_pNext) {
      // What each track draws: its frame at local time 10 - key frame, its
      // tint, its matrix.
      const int32_t frame = int32_t(10 - float(((n->m_pTrack->m_trackId - tracks[0]->m_trackId) % 8))) % 4;
      m_peer.push_back(Peer{frame, n->m_values.matrix});
    }
    return true;
  }
  ~SequenceWorld() {
    VertexBuilder_Flush();
    Sequence_FreeTables();
    Sprite_SetSlot(0, nullptr);
    m_sprite.m_ppTPE.clear();
    if (m_page >= 0) Texture_Free(m_page);
    g_GCActive = m_savedGC;
    VertexBuilder_ReleaseAll();
    GR_Texture_FreeBuiltins();
    GR_D3D_Shutdown();
  }

  struct Peer {
    int32_t frame;
    const float* matrix;
  };
  CSprite m_sprite;
  TexturePageEntry m_entries[4] = {};
  CLayerSequenceElement m_element;
  std::vector<Peer> m_peer;

 private:
  int32_t m_page = -1;
  bool m_savedGC = false;
};

void BM_SequenceElement100(benchmark::State& state) {
  SequenceWorld world;
  if (!world.Start()) {
    state.SkipWithError("the null device does not start");
    return;
  }
  const CullRect rect{0, 0, float(kWidth), float(kHeight)};
  for (auto _ : state) {
    DrawSequenceElement(rect, nullptr, &world.m_element);
    VertexBuilder_Flush();
  }
  state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_SequenceElement100);

// The peer's draws, a function of their own for instruction counts.
[[gnu::noinline]] void DrawPeerSprites(SequenceWorld& world, const float identity[16]) {
  for (const SequenceWorld::Peer& p : world.m_peer) {
    GR_D3D_SetMatrix(eMatrix_World, p.matrix);
    SpriteDraw(&world.m_sprite, float(p.frame), 16, 16, 1, 1, 0, 0x00FF80, 1);
  }
  GR_D3D_SetMatrix(eMatrix_World, identity);
}

void BM_SpriteDraw100(benchmark::State& state) {
  SequenceWorld world;
  if (!world.Start()) {
    state.SkipWithError("the null device does not start");
    return;
  }
  float identity[16];
  Matrix_Identity(identity);
  for (auto _ : state) {
    DrawPeerSprites(world, identity);
    VertexBuilder_Flush();
  }
  state.SetItemsProcessed(state.iterations() * kTracks);
}
BENCHMARK(BM_SpriteDraw100);

}  // namespace
}  // namespace sequence_draw_bench
