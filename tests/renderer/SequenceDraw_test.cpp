// Sequence elements drawn on the recording device, with sequences and
// evaluation nodes made in memory: the image a graphic track shows, its
// colour and alpha, nested sequences at their local heads (and one that holds
// itself drawn once), invisible and disabled tracks and the nodes they take,
// texts clipped through the stencil only when they spill out of their box,
// particle tracks owning their systems, and clip masks handing back the
// states they changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/ParticleChunks.h"
#include "Font/Font_Main.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_SequenceDraw.h"
#include "Graphics/Graphics_Text.h"
#include "Draw/Draw_Texture.h"
#include "Particle/Particle_Main.h"
#include "RecordedFrame.h"
#include "Renderer/Renderer_Matrix.h"
#include "Sequence/Sequence_Main.h"
#include "SequenceBuild.h"
#include "Sprite/Sprite_Class.h"
#include "objects/InstanceFixtures.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace sequence_draw_test {

using namespace sequencebuild;

constexpr int32_t kFrames = 4;
constexpr int16_t kFrameSize = 16;

// A 4-frame sprite (slot 0) of 16 x 16 frames side by side on a 64 x 16
// page, origin (8, 8), and a one-frame sprite (slot 1) on the same page; the
// frame a quad shows is read off its texture coordinates.
class SequenceDrawing : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    Sequences_StaticInit();
    rec = StartRecordedRenderer();
    ASSERT_NE(rec, nullptr);
    std::vector<uint8_t> pixels(64 * 16 * 4, 0xFF);
    page = Texture_CreateFromPixels(64, 16, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    ASSERT_GE(page, 0);
    for (int16_t i = 0; i < kFrames; ++i) {
      entries[size_t(i)] = TexturePageEntry{int16_t(i * kFrameSize), 0, kFrameSize, kFrameSize, 0, 0, kFrameSize,
                                            kFrameSize, kFrameSize, kFrameSize, int16_t(page)};
      sprite.m_ppTPE.push_back(&entries[size_t(i)]);
    }
    sprite.m_numb = kFrames;
    sprite.m_width = sprite.m_height = kFrameSize;
    sprite.m_xOrigin = sprite.m_yOrigin = 8;
    sprite.m_playbackSpeed = 1;
    sprite.m_playbackSpeedType = 1;  // one image per frame
    sprite.m_pName = "spr_four";
    sprite.ComputeCullRadius();
    single.m_ppTPE.push_back(&entries[1]);
    single.m_numb = 1;
    single.m_width = single.m_height = kFrameSize;
    single.m_pName = "spr_one";
    single.ComputeCullRadius();
    Sprite_SetSlot(0, &sprite);
    Sprite_SetSlot(1, &single);
    Graphics_SetDrawDepth(0);
    GR_D3D_SetView(0, 0, 640, 480, 0);
    rec->ClearRecording();
  }
  void TearDown() override {
    EXPECT_EQ(g_SequenceDrawStack.count, 0);
    EXPECT_EQ(g_StencilClipLevel, 0);
    Particle_Reset();
    ParticleSystemAsset_FreeAll();
    Sequence_FreeTables();
    Sprite_SetSlot(0, nullptr);
    Sprite_SetSlot(1, nullptr);
    sprite.m_ppTPE.clear();
    single.m_ppTPE.clear();
    sprite.m_pName = single.m_pName = nullptr;
    if (page >= 0) Texture_Free(page);
    StopRecordedRenderer();
    InstanceTest::TearDown();
  }

  // The frames of the quads drawn since the last call, in draw order.
  std::vector<int32_t> DrawnFrames() {
    const std::vector<RecordedTexVertex> v = RecordedTexturedVertices(rec);
    rec->ClearRecording();
    std::vector<int32_t> frames;
    for (size_t q = 0; q + 6 <= v.size(); q += 6) {
      float u = v[q].u;
      for (size_t i = q; i < q + 6; ++i) u = std::min(u, v[i].u);
      frames.push_back(int32_t(u * 64.0f / kFrameSize + 0.5f));
    }
    return frames;
  }

  void Draw() {
    const CullRect rect{0, 0, 640, 480};
    DrawSequenceElement(rect, nullptr, &element);
  }

  GPURecording* rec = nullptr;
  int32_t page = -1;
  TexturePageEntry entries[kFrames] = {};
  CSprite sprite, single;
  CLayerSequenceElement element;
};

// ---------------------------------------------------------------------------
// The image a graphic track shows

TEST_F(SequenceDrawing, AGraphicTrackPicksItsImageFromTheLocalTime) {
  CSequence* q = MakeSequence(60);
  auto* track = AppendTrack<CSequenceGraphicTrack>(q);
  AddKey<CGraphicTrackKey>(track, 2, 10)->m_spriteIndex = 0;
  struct Case {
    const char* name;
    float spriteSpeed;
    int32_t speedType;
    float head;
    uint8_t overrides;
    float imageIndex;
    float imageSpeedPosition;
    int32_t expected;
  };
  const Case cases[] = {
      {"one image per frame, local time 6", 1, 1, 8, 0, 0, 0, 2},
      {"before the key: local time 0", 1, 1, 1, 0, 0, 0, 0},
      {"beyond the key's length: held at its end", 1, 1, 40, 0, 0, 0, 2},
      {"30 per second in a sequence of 30 per second", 30, 0, 8, 0, 0, 0, 2},
      {"60 per second: twice as fast", 60, 0, 8, 0, 0, 0, 0},
      {"speed 0 counts as 1", 0, 0, 7, 0, 0, 0, 1},
      {"negative position -5 wraps to 3", -1, 1, 7, 0, 0, 0, 3},
      {"negative position -4 wraps to 0", -1, 1, 6, 0, 0, 0, 0},
      {"image index given: truncated", 1, 1, 8, EVAL_OVERRIDE_IMAGE_INDEX, 2.9f, 0, 2},
      {"image index below 0: the first", 1, 1, 8, EVAL_OVERRIDE_IMAGE_INDEX, -3, 0, 0},
      {"image index past the end: the last", 1, 1, 8, EVAL_OVERRIDE_IMAGE_INDEX, 9, 0, 3},
      {"image speed position given", 1, 1, 8, EVAL_OVERRIDE_IMAGE_SPEED, 0, 5, 1},
      {"image speed without a position: the local time", 1, 1, 8, EVAL_OVERRIDE_IMAGE_SPEED, 0, -1, 2},
  };
  TrackEvalNode* node = MakeNode(track);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sprite.m_playbackSpeed = c.spriteSpeed;
    sprite.m_playbackSpeedType = c.speedType;
    node->m_values.overrideFlags = c.overrides;
    node->m_values.imageindex = c.imageIndex;
    node->m_values.imageSpeedPosition = c.imageSpeedPosition;
    EXPECT_EQ(SequenceDraw_GraphicImage(&sprite, node, track, 0, c.head, c.head, q, 60), c.expected);
  }
  // A sprite of one image shows it whatever the time says.
  EXPECT_EQ(SequenceDraw_GraphicImage(&single, node, track, 0, 8, 8, q, 60), 0);
}

// A sprite with a sequence of its own reads its frame keys at the wrapped
// position, scaled by the two sequences' speeds.
TEST_F(SequenceDrawing, ASpriteWithItsOwnSequenceReadsItsFrameKeys) {
  CSequence* q = MakeSequence(60);
  auto* track = AppendTrack<CSequenceGraphicTrack>(q);
  AddKey<CGraphicTrackKey>(track, 0, 60)->m_spriteIndex = 0;
  auto* own = new CSequence();
  own->m_length = 4;
  own->m_loopMode = 1;
  own->m_playbackSpeed = 15;  // half the drawn sequence's speed
  auto* frames = new CSequenceSpriteFramesTrack();
  own->PushFrontTrack(frames);
  for (int32_t i = 0; i < 4; ++i) AddKey<CSpriteFramesTrackKey>(frames, float(i), 1)->m_imageIndex = 3 - i;
  sprite.m_pSequence = own;
  TrackEvalNode* node = MakeNode(track);
  // Local time 6 at half speed is position 3 (image 0); 12 wraps to 2 (image 1).
  EXPECT_EQ(SequenceDraw_GraphicImage(&sprite, node, track, 0, 6, 6, q, 60), 0);
  EXPECT_EQ(SequenceDraw_GraphicImage(&sprite, node, track, 0, 12, 12, q, 60), 1);
  // Per game frame: 15 x 60 / 30 = 30 images per frame of the drawn one.
  own->m_playbackSpeedType = 1;
  EXPECT_EQ(SequenceDraw_GraphicImage(&sprite, node, track, 0, 1.0f / 30.0f * 2.0f, 0, q, 60), 1);
  sprite.m_pSequence = nullptr;
}

// ---------------------------------------------------------------------------
// The walk

TEST_F(SequenceDrawing, AGraphicTrackDrawsItsFrameInItsColour) {
  CSequence* q = MakeSequence(60);
  auto* track = AppendTrack<CSequenceGraphicTrack>(q);
  AddKey<CGraphicTrackKey>(track, 0, 60)->m_spriteIndex = 0;
  TrackEvalNode* node = MakeNode(track);
  // Red at 0.25 + 0.25, green over-driven, blue taken below 0; alpha factors
  // 0.5 + 0.25 of an element alpha of 0.8.
  const float multiply[4] = {0.25f, 3, -1, 0.5f};
  const float add[4] = {0.25f, 0, 0, 0.25f};
  std::memcpy(node->m_values.colourMultiply, multiply, sizeof multiply);
  std::memcpy(node->m_values.colourAdd, add, sizeof add);
  element.image_blend = 0x404080;
  element.image_alpha = 0.8f;
  ASSERT_NE(Play(q, node, &element, 6), nullptr);
  Draw();
  const std::vector<RecordedTexVertex> v = RecordedTexturedVertices(rec);
  ASSERT_EQ(v.size(), 6u);
  const uint32_t alphaByte = uint32_t(0.75f * 0.8f * 255.0f);
  EXPECT_EQ(v[0].colour, alphaByte << 24 | 0x00C040u);
  EXPECT_EQ(DrawnFrames(), std::vector<int32_t>{2});
  // The world matrix is left as it was.
  float world[16], identity[16];
  GR_D3D_GetMatrix(eMatrix_World, world);
  Matrix_Identity(identity);
  EXPECT_EQ(std::memcmp(world, identity, sizeof world), 0);
}

// Disabled and parameter tracks take no node; an invisible track takes its
// node and draws nothing; a track without a node draws nothing.
TEST_F(SequenceDrawing, TracksTakeTheirNodesInOrder) {
  CSequence* q = MakeSequence(60);
  auto* hidden = AppendTrack<CSequenceGraphicTrack>(q);
  auto* disabled = AppendTrack<CSequenceGraphicTrack>(q);
  AppendTrack<CSequenceRealTrack>(q);
  auto* shown = AppendTrack<CSequenceGraphicTrack>(q);
  auto* unnoded = AppendTrack<CSequenceGraphicTrack>(q);
  for (auto* t : {hidden, disabled, shown, unnoded}) AddKey<CGraphicTrackKey>(t, 0, 60)->m_spriteIndex = 0;
  hidden->SetTag(new TagInvisible());
  disabled->SetTag(new TagDisable());
  TrackEvalNode* first = MakeNode(hidden);
  TrackEvalNode* second = Then(first, MakeNode(shown));
  second->m_values.overrideFlags = EVAL_OVERRIDE_IMAGE_INDEX;
  second->m_values.imageindex = 3;
  first->m_values.overrideFlags = EVAL_OVERRIDE_IMAGE_INDEX;
  first->m_values.imageindex = 1;
  ASSERT_NE(Play(q, first, &element, 0), nullptr);
  Draw();
  EXPECT_EQ(DrawnFrames(), std::vector<int32_t>{3});
}

// The deepest tree the script writes and the data file allow (64 levels of
// group tracks below the top one, a graphic track at the bottom) draws its
// one image.
TEST_F(SequenceDrawing, ATreeAsDeepAsAllowedDraws) {
  CSequence* q = MakeSequence(60);
  CSequenceBaseTrack* parent = AppendTrack<CSequenceGroupTrack>(q);
  TrackEvalNode* root = MakeNode(parent);
  TrackEvalNode* node = root;
  for (int32_t level = 1; level < kSequenceMaxTrackDepth; ++level) {
    parent = AppendSubTrack<CSequenceGroupTrack>(parent);
    node = Child(node, MakeNode(parent));
  }
  auto* leaf = AppendSubTrack<CSequenceGraphicTrack>(parent);
  AddKey<CGraphicTrackKey>(leaf, 0, 60)->m_spriteIndex = 0;
  Child(node, MakeNode(leaf))->m_values.overrideFlags = EVAL_OVERRIDE_IMAGE_INDEX;
  ASSERT_NE(Play(q, root, &element, 0), nullptr);
  Draw();
  EXPECT_EQ(DrawnFrames(), std::vector<int32_t>{0});
}

// A nested sequence draws at its local head: the head less the key's frame,
// held inside the key, scaled by the two speeds.
TEST_F(SequenceDrawing, ANestedSequenceDrawsAtItsLocalHead) {
  CSequence* outer = MakeSequence(60);
  CSequence* inner = MakeSequence(60);
  auto* nested = AppendTrack<CSequenceSequenceTrack>(outer);
  AddKey<CSequenceTrackKey>(nested, 10, 20)->m_sequenceIndex = inner->m_index;
  auto* graphic = AppendTrack<CSequenceGraphicTrack>(inner);
  AddKey<CGraphicTrackKey>(graphic, 0, 60)->m_spriteIndex = 0;
  TrackEvalNode* root = MakeNode(nested);
  Child(root, MakeNode(graphic));
  CSequenceInstance* instance = Play(outer, root, &element, 16);
  ASSERT_NE(instance, nullptr);
  struct Case {
    const char* name;
    float head;
    float innerSpeed;
    float nodeSpeed;  // 0: the node gives none
    std::vector<int32_t> frames;
  };
  const Case cases[] = {
      {"local head 6", 16, 30, 0, {2}},
      {"local head 6 at twice the speed: 12", 16, 60, 0, {0}},
      {"local head 6 at the node's speed 1.5: 9", 16, 30, 1.5f, {1}},
      {"before the key: nothing", 9, 30, 0, {}},
      {"after the key: nothing", 30, 30, 0, {}},
      {"last frame of the key: 19", 29.5f, 30, 0, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    inner->m_playbackSpeed = c.innerSpeed;
    root->m_values.overrideFlags = c.nodeSpeed != 0 ? EVAL_OVERRIDE_IMAGE_SPEED : 0;
    root->m_values.imagespeed = c.nodeSpeed;
    instance->m_headPosition = instance->m_lastHeadPosition = c.head;
    Draw();
    EXPECT_EQ(DrawnFrames(), c.frames);
  }
}

// A sequence holding itself (here through a second one) is not entered
// again: its sprite draws once and the draw returns.
TEST_F(SequenceDrawing, ASequenceThatHoldsItselfDrawsOnce) {
  CSequence* a = MakeSequence(60);
  CSequence* b = MakeSequence(60);
  auto* graphic = AppendTrack<CSequenceGraphicTrack>(a);
  AddKey<CGraphicTrackKey>(graphic, 0, 60)->m_spriteIndex = 0;
  auto* toB = AppendTrack<CSequenceSequenceTrack>(a);
  AddKey<CSequenceTrackKey>(toB, 0, 60)->m_sequenceIndex = b->m_index;
  auto* toA = AppendTrack<CSequenceSequenceTrack>(b);
  AddKey<CSequenceTrackKey>(toA, 0, 60)->m_sequenceIndex = a->m_index;
  // Nodes as deep as a walk without the check would go: a, b, a again.
  TrackEvalNode* root = MakeNode(graphic);
  TrackEvalNode* nodeB = Then(root, MakeNode(toB));
  TrackEvalNode* nodeA = Child(nodeB, MakeNode(toA));
  TrackEvalNode* again = Child(nodeA, MakeNode(graphic));
  Then(again, MakeNode(toB));
  ASSERT_NE(Play(a, root, &element, 5), nullptr);
  Draw();
  EXPECT_EQ(DrawnFrames(), std::vector<int32_t>{1});
}

// ---------------------------------------------------------------------------
// Instance tracks

// The instance a key drives is found by the path down to the key, and drawn
// (by its sprite here: its object has no Draw event) only while it is
// visible, alive and left to the sequence to draw.
TEST_F(SequenceDrawing, AnInstanceTrackDrawsTheInstancesItsKeysDrive) {
  CSequence* q = MakeSequence(60);
  auto* track = AppendTrack<CSequenceInstanceTrack>(q);
  auto* key = AddKey<CInstanceTrackKey>(track, 0, 30);
  AddKey<CInstanceTrackKey>(track, 30, 30);
  CSequenceInstance* playing = Play(q, MakeNode(track), &element, 5);
  ASSERT_NE(playing, nullptr);
  CInstance* driven = Make(-1, 100, 100);
  driven->sprite_index = 0;
  driven->image_index = 2;
  SequencePathStack stack;
  for (void* item : {static_cast<void*>(q), static_cast<void*>(track),
                     static_cast<void*>(track->m_pKeyframeStore->At(0)), static_cast<void*>(key)})
    stack.Push(item);
  SequencePath path;
  stack.Copy(&path);
  stack.Free();
  SequenceInstanceRecord record;
  record.key = key;
  record.instanceId = driven->id;
  ASSERT_TRUE(playing->m_instanceTable.InsertPath(&path, record));

  const uint32_t base = driven->m_instFlags | INSTANCE_VISIBLE | INSTANCE_DRAWN_BY_SEQUENCE;
  struct Case {
    const char* name;
    uint32_t flags;
    float head;
    std::vector<int32_t> frames;
  };
  const Case cases[] = {
      {"visible and drawn by the sequence", base, 5, {2}},
      {"under the other key: not this path", base, 40, {}},
      {"not drawn by the sequence", base & ~INSTANCE_DRAWN_BY_SEQUENCE, 5, {}},
      {"invisible", base & ~INSTANCE_VISIBLE, 5, {}},
      {"deactivated", base | INSTANCE_DEACTIVATED, 5, {}},
      {"waiting to be destroyed", base | INSTANCE_PENDING_DESTROY, 5, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    driven->m_instFlags = c.flags;
    playing->m_headPosition = c.head;
    Draw();
    EXPECT_EQ(DrawnFrames(), c.frames);
  }
  driven->m_instFlags = base;
}

// ---------------------------------------------------------------------------
// Text tracks

class SequenceTextDrawing : public SequenceDrawing {
 protected:
  void SetUp() override {
    SequenceDrawing::SetUp();
    Font_InitSystem();
  }
  void TearDown() override {
    VertexBuilder_Flush();
    GR_Text_ResetState();
    Font_Shutdown();
    SequenceDrawing::TearDown();
  }
};

TEST_F(SequenceTextDrawing, ATextIsClippedOnlyWhenItSpillsOutOfItsBox) {
  const char* text = "Wrapped\nwords";
  TStringList list;
  float width = 0, height = 0;
  GR_Text_LayoutBlock(text, &list, 200, 100, 0, true, 0, 0, 0, &width, &height);
  ASSERT_GT(width, 4.0f);
  ASSERT_GT(height, 4.0f);

  CSequence* q = MakeSequence(60);
  auto* track = AppendTrack<CSequenceTextTrack>(q);
  auto* key = AddKey<CTextTrackKey>(track, 0, 60);
  key->m_pText = Sequence_CopyText(text);
  key->m_wrap = true;
  TrackEvalNode* node = MakeNode(track);
  node->m_values.SetPresent(SEQ_PARAM_FRAME_SIZE);
  ASSERT_NE(Play(q, node, &element, 1), nullptr);
  uint32_t before[RenderStateManager::kRenderStates];
  for (int i = 0; i < RenderStateManager::kRenderStates; ++i) before[i] = g_RenderStateManager.GetRenderState(i);
  const int32_t fontBefore = GR_Text_GetFont();
  const uint32_t colourBefore = GR_Draw_Get_Colour();

  struct Case {
    const char* name;
    float boxWidth, boxHeight;
    bool wrap;
    bool clipped;
  };
  const Case cases[] = {
      {"the box it needs", width, height, true, false},
      {"2 pixels less each way", width - 2, height - 2, true, false},
      {"3 pixels narrower", width - 3, height, true, true},
      {"3 pixels lower", width, height - 3, true, true},
      {"unwrapped text is never clipped", 4, 4, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The frame the block is laid out for grows with the box; the width
    // measured for the box it needs is the one it takes in any wider one.
    node->m_values.frameSizeX = c.boxWidth;
    node->m_values.frameSizeY = c.boxHeight;
    key->m_wrap = c.wrap;
    Draw();
    VertexBuilder_Flush();
    int32_t glyphDraws = 0, stencilDraws = 0;
    for (const GPURecordedDraw& d : rec->Draws()) {
      if (d.stride == 24) ++glyphDraws;
      if (d.depthStencil.stencil) ++stencilDraws;
    }
    EXPECT_GT(glyphDraws, 0);
    if (c.clipped) {
      // The box marks, the glyphs inside the marks, the box again.
      ASSERT_GE(rec->Draws().size(), 3u);
      const GPURecordedDraw& mark = rec->Draws().front();
      EXPECT_EQ(mark.stride, 16);
      EXPECT_TRUE(mark.depthStencil.stencil);
      EXPECT_EQ(mark.depthStencil.stencilPass, GPUStencilOp::Replace);
      EXPECT_EQ(mark.blend.writeMask, 0);
      const GPURecordedDraw& unmark = rec->Draws().back();
      EXPECT_EQ(unmark.stride, 16);
      EXPECT_EQ(unmark.depthStencil.stencilPass, GPUStencilOp::Zero);
      for (const GPURecordedDraw& d : rec->Draws()) {
        if (d.stride != 24) continue;
        EXPECT_TRUE(d.depthStencil.stencil);
        EXPECT_EQ(d.depthStencil.stencilFunc, GPUCompare::LessEqual);
        EXPECT_EQ(d.depthStencil.stencilRef, 1);
        EXPECT_NE(d.blend.writeMask, 0);
      }
    } else {
      EXPECT_EQ(stencilDraws, 0);
    }
    rec->ClearRecording();
    EXPECT_EQ(SequenceDraw_TextClipDepth(), 0);
    for (int i = 0; i < RenderStateManager::kRenderStates; ++i)
      EXPECT_EQ(g_RenderStateManager.GetRenderState(i), before[i]) << "render state " << i;
    EXPECT_EQ(GR_Text_GetFont(), fontBefore);
    EXPECT_EQ(GR_Draw_Get_Colour(), colourBefore);
  }
}

// ---------------------------------------------------------------------------
// Particle tracks

TEST_F(SequenceDrawing, AParticleTrackOwnsOneSystemPerAsset) {
  ParticleEmitterChunkFields emitters;
  ParticleSystemChunkFields systems;
  systems.add("ps_first");
  systems.add("ps_second");
  DataFileWriter w;
  writeParticleEmitterChunk(w, emitters, nullptr);
  writeParticleSystemChunk(w, systems);
  w.addStringTable();
  const std::vector<uint8_t> bytes = w.build();
  GameImage image;
  GameFileError error;
  ASSERT_TRUE(image.LoadBytes(bytes.data(), bytes.size(), "particles.win", &error)) << error.Text();
  GameChunkWalker walker(image);
  GameChunk chunk;
  while (walker.Next(&chunk)) {
    if (chunk.Is("PSEM")) {
      ASSERT_TRUE(ParticleEmitter_LoadChunk(image, chunk, &error)) << error.Text();
    }
    if (chunk.Is("PSYS")) {
      ASSERT_TRUE(ParticleSystem_LoadChunk(image, chunk, &error)) << error.Text();
    }
  }

  CSequence* q = MakeSequence(60);
  auto* track = AppendTrack<CSequenceParticleTrack>(q);
  AddKey<CParticleTrackKey>(track, 0, 10)->m_particleSystemIndex = 0;
  AddKey<CParticleTrackKey>(track, 10, 10)->m_particleSystemIndex = 1;
  AddKey<CParticleTrackKey>(track, 20, 10)->m_particleSystemIndex = 7;  // no such asset
  CSequenceInstance* instance = Play(q, MakeNode(track), &element, 1);
  ASSERT_NE(instance, nullptr);
  const auto systemOf = [&] {
    const auto* e = instance->m_particleTable.FindEntry(track->m_trackId);
    return e ? e->value : -1;
  };

  Draw();
  const int32_t first = systemOf();
  ASSERT_TRUE(ParticleSystem_Exists(first));
  EXPECT_EQ(ParticleSystem_Get(first)->asset, 0);
  EXPECT_FALSE(ParticleSystem_GetAutomaticDraw(first));
  EXPECT_LT(ParticleSystem_Get(first)->element, 0);  // on no layer
  instance->m_headPosition = 5;
  Draw();
  EXPECT_EQ(systemOf(), first);  // the same key keeps its system

  // The key changes asset: the old system goes, a new one comes.
  instance->m_headPosition = 12;
  Draw();
  const int32_t second = systemOf();
  EXPECT_FALSE(ParticleSystem_Exists(first) && ParticleSystem_Get(first)->asset == 0);
  ASSERT_TRUE(ParticleSystem_Exists(second));
  EXPECT_EQ(ParticleSystem_Get(second)->asset, 1);

  // An asset that cannot be made and a head past every key leave no system.
  for (float head : {25.0f, 45.0f}) {
    instance->m_headPosition = head;
    Draw();
    EXPECT_EQ(systemOf(), -1) << head;
  }
  EXPECT_FALSE(ParticleSystem_Exists(second) && ParticleSystem_Get(second)->asset == 1);
}

// ---------------------------------------------------------------------------
// Clip masks

TEST_F(SequenceDrawing, AClipMaskDrawsMaskSubjectMaskAndRestoresItsStates) {
  CSequence* q = MakeSequence(60);
  auto* clip = AppendTrack<CSequenceClipMaskTrack>(q);
  auto* mask = AppendSubTrack<CSequenceClipMask_MaskTrack>(clip);
  auto* subject = AppendSubTrack<CSequenceClipMask_SubjectTrack>(clip);
  auto* maskSprite = AppendSubTrack<CSequenceGraphicTrack>(mask);
  auto* subjectSprite = AppendSubTrack<CSequenceGraphicTrack>(subject);
  AddKey<CGraphicTrackKey>(maskSprite, 0, 60)->m_spriteIndex = 1;
  AddKey<CGraphicTrackKey>(subjectSprite, 0, 60)->m_spriteIndex = 0;
  TrackEvalNode* root = MakeNode(clip);
  TrackEvalNode* maskNode = Child(root, MakeNode(mask));
  TrackEvalNode* subjectNode = Then(maskNode, MakeNode(subject));
  Child(maskNode, MakeNode(maskSprite));
  Child(subjectNode, MakeNode(subjectSprite));
  ASSERT_NE(Play(q, root, &element, 0), nullptr);
  uint32_t before[RenderStateManager::kRenderStates];
  for (int i = 0; i < RenderStateManager::kRenderStates; ++i) before[i] = g_RenderStateManager.GetRenderState(i);
  const int depth = g_RenderStateManager.StackDepth();
  Draw();
  VertexBuilder_Flush();
  const std::vector<GPURecordedDraw>& draws = rec->Draws();
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].depthStencil.stencilPass, GPUStencilOp::Incr);
  EXPECT_EQ(draws[0].depthStencil.stencilRef, 0);
  EXPECT_EQ(draws[0].blend.writeMask, 0);
  EXPECT_EQ(draws[1].depthStencil.stencilPass, GPUStencilOp::Keep);
  EXPECT_EQ(draws[1].depthStencil.stencilFunc, GPUCompare::Equal);
  EXPECT_EQ(draws[1].depthStencil.stencilRef, 1);
  EXPECT_NE(draws[1].blend.writeMask, 0);
  EXPECT_EQ(draws[2].depthStencil.stencilPass, GPUStencilOp::Decr);
  EXPECT_EQ(draws[2].depthStencil.stencilRef, 1);
  EXPECT_EQ(draws[2].blend.writeMask, 0);
  for (const GPURecordedDraw& d : draws) EXPECT_TRUE(d.depthStencil.stencil);
  EXPECT_EQ(g_RenderStateManager.StackDepth(), depth);
  for (int i = 0; i < RenderStateManager::kRenderStates; ++i)
    EXPECT_EQ(g_RenderStateManager.GetRenderState(i), before[i]) << "render state " << i;
}

// A clip mask in another one's subject marks inside the outer marks and
// gives the outer subject its states back.
TEST_F(SequenceDrawing, AClipMaskInsideASubjectWorksOneLevelUp) {
  CSequence* q = MakeSequence(60);
  auto* outer = AppendTrack<CSequenceClipMaskTrack>(q);
  auto* outerMask = AppendSubTrack<CSequenceClipMask_MaskTrack>(outer);
  auto* outerSubject = AppendSubTrack<CSequenceClipMask_SubjectTrack>(outer);
  auto* outerMaskSprite = AppendSubTrack<CSequenceGraphicTrack>(outerMask);
  auto* inner = AppendSubTrack<CSequenceClipMaskTrack>(outerSubject);
  auto* after = AppendSubTrack<CSequenceGraphicTrack>(outerSubject);
  auto* innerMask = AppendSubTrack<CSequenceClipMask_MaskTrack>(inner);
  auto* innerSubject = AppendSubTrack<CSequenceClipMask_SubjectTrack>(inner);
  auto* innerMaskSprite = AppendSubTrack<CSequenceGraphicTrack>(innerMask);
  auto* innerSubjectSprite = AppendSubTrack<CSequenceGraphicTrack>(innerSubject);
  for (auto* t : {outerMaskSprite, after, innerMaskSprite, innerSubjectSprite})
    AddKey<CGraphicTrackKey>(t, 0, 60)->m_spriteIndex = 0;
  TrackEvalNode* root = MakeNode(outer);
  TrackEvalNode* om = Child(root, MakeNode(outerMask));
  TrackEvalNode* os = Then(om, MakeNode(outerSubject));
  Child(om, MakeNode(outerMaskSprite));
  TrackEvalNode* in = Child(os, MakeNode(inner));
  Then(in, MakeNode(after));
  TrackEvalNode* im = Child(in, MakeNode(innerMask));
  TrackEvalNode* is = Then(im, MakeNode(innerSubject));
  Child(im, MakeNode(innerMaskSprite));
  Child(is, MakeNode(innerSubjectSprite));
  ASSERT_NE(Play(q, root, &element, 0), nullptr);
  Draw();
  VertexBuilder_Flush();
  // outer mask; inner mask, inner subject, inner unmask; the sprite after
  // the inner clip; outer unmask.
  const std::vector<GPURecordedDraw>& d = rec->Draws();
  ASSERT_EQ(d.size(), 6u);
  const struct {
    GPUStencilOp pass;
    int ref;
    bool colour;
  } expected[] = {{GPUStencilOp::Incr, 0, false}, {GPUStencilOp::Incr, 1, false},
                  {GPUStencilOp::Keep, 2, true},       {GPUStencilOp::Decr, 2, false},
                  {GPUStencilOp::Keep, 1, true},       {GPUStencilOp::Decr, 1, false}};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(d[i].depthStencil.stencilPass, expected[i].pass);
    EXPECT_EQ(d[i].depthStencil.stencilRef, expected[i].ref);
    EXPECT_EQ(d[i].blend.writeMask != 0, expected[i].colour);
  }
}

}  // namespace sequence_draw_test
