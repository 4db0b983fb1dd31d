// The vertex builder on the recording device: which requests share a draw,
// how fans and strips are submitted, how the CPU buffer grows, how the ring of
// device buffers is used within and across frames, the formats it cannot
// draw, and clears.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Renderer/Renderer_Display.h"
#include "Renderer/Renderer_Matrix.h"
#include "RecordedFrame.h"
#include "support/CaptureConsoles.h"

namespace {

struct BatchTexVertex {  // format 24
  float u, v;
  uint32_t colour;
  float x, y, z;
};
static_assert(sizeof(BatchTexVertex) == 24);

struct BatchColourVertex {  // format 16
  float x, y, z;
  uint32_t colour;
};
static_assert(sizeof(BatchColourVertex) == 16);

// A quad as two triangles of format 24 at x = first .. first + 5.
void BatchQueueQuad(D3DTexture* texture, float first = 0.0f) {
  auto* v = reinterpret_cast<BatchTexVertex*>(VertexBuilder_AllocVerts(ePrim_TriangleList, texture, 24, 6));
  for (int i = 0; i < 6; ++i) v[i] = BatchTexVertex{0, 0, 0xFFFFFFFFu, first + float(i), 0, 0};
}

// `n` vertices of format 16 numbered by their x.
void BatchQueueNumbered(int type, int n, float first = 0.0f) {
  auto* v = reinterpret_cast<BatchColourVertex*>(VertexBuilder_AllocVerts(type, nullptr, 16, n));
  for (int i = 0; i < n; ++i) v[i] = BatchColourVertex{first + float(i), 0, 0, 0xFF0000FFu};
}

class BuilderBatches : public RecordedFrame {
 protected:
  D3DTexture* Texture() { return Track(GR_Texture_CreateRecord(4, 4, 0, 0, eSurfaceFormat_RGBA8)); }
};

TEST_F(BuilderBatches, CompatibleRequestsShareOneDrawAndAnythingElseSplitsIt) {
  struct Case {
    const char* between;
    void (*change)(D3DTexture* other);
    size_t draws;
  };
  const Case cases[] = {
      {"nothing", [](D3DTexture*) {}, 1},
      {"a blend-mode change", [](D3DTexture*) { GR_SetBlendMode(1); }, 2},
      {"a blend change undone (5 -> 2 -> 5)",
       [](D3DTexture*) {
         g_RenderStateManager.SetRenderState(eRS_SrcBlend, 2);
         g_RenderStateManager.SetRenderState(eRS_SrcBlend, 5);
       },
       1},
      {"blending set to what it is", [](D3DTexture*) { g_RenderStateManager.SetRenderState(eRS_AlphaBlendEnable, 1); },
       1},
      {"a quad of another texture", [](D3DTexture* other) { BatchQueueQuad(other, 100); }, 3},
      {"an explicit flush", [](D3DTexture*) { VertexBuilder_Flush(); }, 2},
  };
  D3DTexture* a = Texture();
  D3DTexture* b = Texture();
  for (const Case& c : cases) {
    g_RenderStateManager.SetDefaults();
    g_RenderStateManager.Flush();
    rec->ClearRecording();
    BatchQueueQuad(a, 0);
    c.change(b);
    BatchQueueQuad(a, 10);
    VertexBuilder_Flush();
    ASSERT_EQ(rec->Draws().size(), c.draws) << c.between;
    uint32_t vertices = 0;
    for (const GPURecordedDraw& d : rec->Draws()) vertices += d.count;
    EXPECT_EQ(vertices, c.draws == 3 ? 18u : 12u) << c.between;
    // Each draw samples its own texture at stage 0.
    EXPECT_EQ(rec->Draws().front().textures[0], a->gpu->texture) << c.between;
  }
  g_RenderStateManager.SetDefaults();
}

// Requests written as letters: 'i' 72 vertices well inside, 'c' 72 that may
// reach outside the clip volume, 'b' a blend-mode change, '|' a flush.
TEST_F(BuilderBatches, ShapesThatMayClipShareOnlyBatchesOfTheirOwnOfAtMost1024Vertices) {
  struct Case {
    const char* requests;
    const char* draws;  // vertices of each draw
  };
  const Case cases[] = {
      {"iii", "216"},
      {"ici", "72 72 72"},
      {"icci", "72 144 72"},
      {"cccccccccccccci", "1008 72"},
      {"ccccccccccccccc", "1008 72"},
      {"cbc", "72 72"},
      {"ibi", "72 72"},
      {"c|c", "72 72"},
  };
  for (const Case& c : cases) {
    g_RenderStateManager.SetDefaults();
    g_RenderStateManager.Flush();
    rec->ClearRecording();
    float x = 0;
    for (const char* r = c.requests; *r; ++r) {
      if (*r == 'b') {
        GR_SetBlendMode(x > 100 ? 0 : 1);
      } else if (*r == '|') {
        VertexBuilder_Flush();
      } else {
        auto* v = reinterpret_cast<BatchColourVertex*>(
            VertexBuilder_AllocVerts(ePrim_TriangleList, nullptr, 16, 72, *r == 'c'));
        for (int i = 0; i < 72; ++i) v[i] = BatchColourVertex{x++, 0, 0, 0xFF0000FFu};
      }
    }
    VertexBuilder_Flush();
    std::string draws;
    float next = 0;
    for (const GPURecordedDraw& d : rec->Draws()) {
      draws += (draws.empty() ? "" : " ") + std::to_string(d.count);
      // The vertices keep their order across the draws.
      float first[4];
      ASSERT_TRUE(d.ReadElement(0, GPUSemantic::Position, 0, first)) << c.requests;
      EXPECT_EQ(first[0], next) << c.requests;
      next += float(d.count);
    }
    EXPECT_EQ(draws, c.draws) << c.requests;
  }
  g_RenderStateManager.SetDefaults();
}

TEST_F(BuilderBatches, ABoxMayClipWhenACornerLeavesTheViewOrTheDepthRange) {
  struct Case {
    const char* what;
    float angle;
    float x1, y1, x2, y2, z;
    bool mayClip;
  };
  const Case cases[] = {
      {"inside", 0, 10, 10, 30, 30, 0, false},
      {"up to one pixel from the edges", 0, 1, 1, 639, 479, 0, false},
      {"across the left edge", 0, -1, 10, 9, 20, 0, true},
      {"across the right edge", 0, 630, 10, 641, 20, 0, true},
      {"across the top edge", 0, 10, -5, 20, 5, 0, true},
      {"across the bottom edge", 0, 10, 475, 20, 485, 0, true},
      {"wholly outside", 0, 700, 10, 720, 30, 0, true},
      {"beyond the far plane", 0, 10, 10, 30, 30, 20000, true},
      {"before the near plane", 0, 10, 10, 30, 30, -16000, true},
      {"in the middle of a turned view", 30, 310, 230, 330, 250, 0, false},
      {"in a corner of a turned view", 30, 0, 0, 20, 20, 0, true},
  };
  for (const Case& c : cases) {
    GR_D3D_SetView(0, 0, 640, 480, c.angle);
    EXPECT_EQ(VertexBuilder_MayClip(c.x1, c.y1, c.x2, c.y2, c.z), c.mayClip) << c.what;
  }
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  GR_D3D_SetMatrices(identity, identity, identity);
}

TEST_F(BuilderBatches, TheSecondDrawOfAStateChangeRunsUnderTheNewState) {
  D3DTexture* t = Texture();
  BatchQueueQuad(t, 0);
  GR_SetBlendMode(1);
  EXPECT_EQ(g_RenderStateManager.RenderDirtyMask() >> eRS_DestBlend & 1, 1u);
  BatchQueueQuad(t, 10);
  // The request flushed the first quad and then applied the new states.
  EXPECT_EQ(rec->Draws().size(), 1u);
  EXPECT_EQ(g_RenderStateManager.AnyDirty(), 0u);
  VertexBuilder_Flush();
  ASSERT_EQ(rec->Draws().size(), 2u);
  EXPECT_EQ(rec->Draws()[0].blend.dstColour, GPUBlend::InvSrcAlpha);
  EXPECT_EQ(rec->Draws()[1].blend.dstColour, GPUBlend::One);
  EXPECT_EQ(rec->Draws()[1].blend.dstAlpha, GPUBlend::One);
  float x[4];
  ASSERT_TRUE(rec->Draws()[1].ReadElement(0, GPUSemantic::Position, 0, x));
  EXPECT_EQ(x[0], 10.0f);
}

TEST_F(BuilderBatches, SamplerAndDepthRequestsReachTheNextDraw) {
  D3DTexture* t = Texture();
  BatchQueueQuad(t, 0);
  VertexBuilder_Flush();
  GR_D3D_SetLinearFiltering(false);
  g_RenderStateManager.SetRenderState(eRS_ZEnable, 1);
  BatchQueueQuad(t, 10);
  VertexBuilder_Flush();
  ASSERT_EQ(rec->Draws().size(), 2u);
  EXPECT_EQ(rec->Draws()[0].samplers[0].magFilter, GPUFilter::Linear);
  EXPECT_FALSE(rec->Draws()[0].depthStencil.depthTest);
  EXPECT_EQ(rec->Draws()[1].samplers[0].magFilter, GPUFilter::Point);
  EXPECT_EQ(rec->Draws()[1].samplers[0].minFilter, GPUFilter::Point);
  EXPECT_TRUE(rec->Draws()[1].depthStencil.depthTest);
  g_RenderStateManager.SetDefaults();
}

TEST_F(BuilderBatches, FansBecomeTriangleListsAndStripsNeverContinue) {
  struct Case {
    const char* what;
    int type;
    std::vector<int> requests;  // vertex counts, one request each
    std::vector<uint32_t> draws;  // vertex counts of the draws
    GPUPrimitive primitive;
  };
  const Case cases[] = {
      {"fan of 5", ePrim_TriangleFan, {5}, {9}, GPUPrimitive::TriangleList},
      {"fan of 3", ePrim_TriangleFan, {3}, {3}, GPUPrimitive::TriangleList},
      {"fan of 2", ePrim_TriangleFan, {2}, {}, GPUPrimitive::TriangleList},
      {"fan of 1", ePrim_TriangleFan, {1}, {}, GPUPrimitive::TriangleList},
      {"two fans of 4", ePrim_TriangleFan, {4, 4}, {6, 6}, GPUPrimitive::TriangleList},
      {"two line strips", ePrim_LineStrip, {3, 3}, {3, 3}, GPUPrimitive::LineStrip},
      {"two triangle strips", ePrim_TriangleStrip, {4, 4}, {4, 4}, GPUPrimitive::TriangleStrip},
      {"two line lists", ePrim_LineList, {2, 4}, {6}, GPUPrimitive::LineList},
      {"two point lists", ePrim_PointList, {1, 1}, {2}, GPUPrimitive::PointList},
  };
  for (const Case& c : cases) {
    rec->ClearRecording();
    for (int n : c.requests) BatchQueueNumbered(c.type, n);
    VertexBuilder_Flush();
    ASSERT_EQ(rec->Draws().size(), c.draws.size()) << c.what;
    for (size_t i = 0; i < c.draws.size(); ++i) {
      EXPECT_EQ(rec->Draws()[i].count, c.draws[i]) << c.what;
      EXPECT_EQ(rec->Draws()[i].primitive, c.primitive) << c.what;
    }
  }
}

TEST_F(BuilderBatches, AFanSharesItsFirstVertexAmongItsTriangles) {
  BatchQueueNumbered(ePrim_TriangleFan, 5);
  VertexBuilder_Flush();
  ASSERT_EQ(rec->Draws().size(), 1u);
  const GPURecordedDraw& d = rec->Draws()[0];
  const float expected[9] = {0, 1, 2, 0, 2, 3, 0, 3, 4};
  for (uint32_t i = 0; i < 9; ++i) {
    float p[4];
    ASSERT_TRUE(d.ReadElement(i, GPUSemantic::Position, 0, p));
    EXPECT_EQ(p[0], expected[i]) << "vertex " << i;
  }
}

TEST_F(BuilderBatches, TheCpuBufferGrowsToHoldTheBatchThatOverflowedIt) {
  struct Case {
    const char* what;
    int first, second;  // two requests of format 24 for the same batch
    uint32_t sizeAfterFirst, sizeAfterSecond;
  };
  const Case cases[] = {
      // The first buffer is 64 KB (2730 vertices of 24 bytes); 4000 x 24 =
      // 96000 -> 131072.
      {"small batch overflows", 2000, 2000, 65536, 131072},
      // Both fit in what the first made: no growth.
      {"second fits", 2000, 500, 65536, 65536},
      // 10000 + 10000 is above 16384 vertices: only the request counts.
      {"over the vertex limit", 10000, 10000, 262144, 262144},
      // 10000 + 5000 <= 16384: 15000 x 24 = 360000 -> 524288.
      {"under the vertex limit", 10000, 5000, 262144, 524288},
  };
  D3DTexture* t = Texture();
  for (const Case& c : cases) {
    MemoryManager_Free(g_VertexBatch.buffer);
    g_VertexBatch = VertexBatch{};
    VertexBuilder_AllocVerts(ePrim_TriangleList, t, 24, c.first);
    EXPECT_EQ(g_VertexBatch.size, c.sizeAfterFirst) << c.what;
    VertexBuilder_AllocVerts(ePrim_TriangleList, t, 24, c.second);
    EXPECT_EQ(g_VertexBatch.size, c.sizeAfterSecond) << c.what;
    EXPECT_EQ(g_VertexBatch.capacity, c.sizeAfterSecond / 24) << c.what;
    VertexBuilder_UnallocVerts(c.first + c.second);
    VertexBuilder_Flush();
  }
}

TEST_F(BuilderBatches, GivenBackVerticesAreNotDrawn) {
  BatchQueueNumbered(ePrim_TriangleList, 6);
  VertexBuilder_UnallocVerts(3);
  VertexBuilder_Flush();
  ASSERT_EQ(rec->Draws().size(), 1u);
  EXPECT_EQ(rec->Draws()[0].count, 3u);
  // Giving back more than there is empties the batch: nothing is drawn.
  BatchQueueNumbered(ePrim_TriangleList, 3);
  VertexBuilder_UnallocVerts(10);
  VertexBuilder_Flush();
  EXPECT_EQ(rec->Draws().size(), 1u);
}

TEST_F(BuilderBatches, ABatchLargerThanTheSmallestRingBufferGetsOneOfItsExactSize) {
  // 20000 vertices of 36 bytes: 720000 bytes, above 0x90000 (589824).
  uint8_t* p = VertexBuilder_AllocVerts(ePrim_TriangleList, nullptr, 36, 19998);
  std::memset(p, 0, size_t(19998) * 36);
  VertexBuilder_Flush();
  bool found = false;
  for (const GPURecordedCall* call : rec->CallsOf(GPUCall::CreateVertexBuffer))
    found |= call->text == "CreateVertexBuffer(719928 bytes, dynamic)";
  EXPECT_TRUE(found);
  ASSERT_EQ(rec->Draws().size(), 1u);
  EXPECT_EQ(rec->Draws()[0].count, 19998u);
}

// The ring within a frame is only appended to; a buffer is restarted (with
// discard) only when it was last written in an earlier frame.
TEST_F(BuilderBatches, AFullRingGrowsAndNeverDiscardsABufferUsedThisFrame) {
  // 16384 vertices of 16 bytes = 262144 bytes: two fit in a 0x90000 buffer.
  auto batch = [] {
    uint8_t* p = VertexBuilder_AllocVerts(ePrim_TriangleList, nullptr, 16, 16383);
    std::memset(p, 0, size_t(16383) * 16);
    VertexBuilder_Flush();
  };
  struct Write {
    uint32_t buffer;
    bool discard;
  };
  auto writes = [this] {
    std::vector<Write> out;
    for (const GPURecordedCall* call : rec->CallsOf(GPUCall::WriteVertexBuffer))
      out.push_back({call->id, call->text.find("discard") != std::string::npos});
    return out;
  };
  for (int frame = 0; frame < 3; ++frame) {
    rec->ClearRecording();
    for (int i = 0; i < 5; ++i) batch();
    std::set<uint32_t> written;
    for (const Write& w : writes()) {
      if (w.discard) {
        EXPECT_EQ(written.count(w.buffer), 0u) << "frame " << frame << ": buffer " << w.buffer;
      }
      written.insert(w.buffer);
    }
    EXPECT_EQ(rec->Draws().size(), 5u);
    VertexBuilder_EndFrame();
  }
  // Three buffers hold five batches a frame; later frames reuse them.
  int records = 0;
  for (const GPUVertexBuffer* r = VertexBuilder_RingHead(); r; r = r->next) {
    ++records;
    EXPECT_EQ(r->size, 0x90000u - 0x90000u % 16);
  }
  EXPECT_EQ(records, 3);
}

TEST_F(BuilderBatches, FormatsItCannotDrawSayWhy) {
  CaptureConsoles console;
  // A custom format id that names no format: stride 1.
  uint8_t* p = VertexBuilder_AllocVerts(ePrim_TriangleList, nullptr, 0x1000005, 3);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(g_VertexBatch.stride, 1u);
  std::memset(p, 0, 3);
  VertexBuilder_Flush();
  EXPECT_NE(console.text.find("Invalid vertex format: 0x1000005\n"), std::string::npos);
  EXPECT_NE(console.text.find("Draw failed due to invalid input layout\n"), std::string::npos);
  EXPECT_TRUE(rec->Draws().empty());
}

TEST_F(BuilderBatches, ClearsCoverTheViewportOnly) {
  int w = 0, h = 0;
  rec->GetBackBufferSize(&w, &h);
  // The whole target: a clear of the device, colour 0xAABBGGRR read R, G, B, A.
  g_DeviceViewport = GRRect{0, 0, w, h};
  GR_D3D_Clear(0x80FF0000u, 1.0f, 1);
  ASSERT_EQ(rec->Clears().size(), 1u);
  EXPECT_EQ(rec->Clears()[0].rgba[0], 0.0f);
  EXPECT_EQ(rec->Clears()[0].rgba[2], 1.0f);
  EXPECT_FLOAT_EQ(rec->Clears()[0].rgba[3], 128.0f / 255.0f);
  EXPECT_EQ(rec->Clears()[0].flags, uint32_t(GPU_CLEAR_COLOUR));
  EXPECT_TRUE(rec->Draws().empty());

  // A smaller viewport: a strip over clip space in the clear colour, with the
  // matrices as they were afterwards.
  float view[16];
  GR_D3D_GetMatrix(eMatrix_View, view);
  g_DeviceViewport = GRRect{10, 10, 100, 100};
  GR_D3D_Clear(0x80FF0000u, 1.0f, 3);
  EXPECT_EQ(rec->Clears().size(), 1u);
  ASSERT_EQ(rec->Draws().size(), 1u);
  const GPURecordedDraw& d = rec->Draws()[0];
  EXPECT_EQ(d.primitive, GPUPrimitive::TriangleStrip);
  EXPECT_EQ(d.count, 4u);
  float p[4], c[4];
  ASSERT_TRUE(d.ReadElement(3, GPUSemantic::Position, 0, p));
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_EQ(p[1], 1.0f);
  EXPECT_EQ(p[2], 1.0f);
  ASSERT_TRUE(d.ReadElement(0, GPUSemantic::Colour, 0, c));
  EXPECT_EQ(c[2], 1.0f);
  float after[16];
  GR_D3D_GetMatrix(eMatrix_View, after);
  EXPECT_EQ(std::memcmp(view, after, sizeof view), 0);

  // Flags without colour or depth do nothing.
  rec->ClearRecording();
  GR_D3D_Clear(0, 1.0f, 4);
  EXPECT_TRUE(rec->Calls().empty());
}

}  // namespace
