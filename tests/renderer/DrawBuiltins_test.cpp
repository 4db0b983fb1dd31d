// The drawing built-ins called by name on the recording device: which frame
// the sprite draws pick from their subimage argument (and the fast paths),
// the refusals that draw nothing, the tiled draws without a room, who a
// skeleton is drawn for during and after a draw, draw_self's frame advance;
// then the shape built-ins' own arguments (outline flags read as a number,
// the health bar's middle colour, clears) and the vertex list, with forged
// texture handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Code/Code_Function.h"
#include "Function/Function_Draw.h"
#include "Function/Function_Graphics.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Primitive.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Matrix.h"
#include "RecordedFrame.h"
#include "Sprite/Sprite_Class.h"
#include "functions/BuiltinFixture.h"
#include "objects/InstanceFixtures.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace draw_builtins_test {

using builtintest::Value;

// Each family once per program (another file of the folder may have
// registered it).
void RegisterDrawBuiltins() {
  const struct {
    const char* name;
    void (*registerFamily)();
  } families[] = {{"draw_set_colour", GraphicsColour_RegisterFunctions},
                  {"draw_clear", GraphicsShape_RegisterFunctions},
                  {"draw_primitive_begin", GraphicsPrimitive_RegisterFunctions},
                  {"draw_sprite", GraphicsSprite_RegisterFunctions}};
  for (const auto& f : families) {
    int32_t id = -1;
    if (!Function_Find(f.name, &id)) f.registerFamily();
  }
}

// Calls built-in `name` for self as compiled code does.
Value CallAs(CInstance* self, const char* name, std::vector<Value> args) {
  Value result;
  int32_t id = -1;
  if (!Function_Find(name, &id) || id < 0) {
    ADD_FAILURE() << "no built-in named " << name;
    return result;
  }
  std::vector<RValue*> argv;
  for (Value& v : args) argv.push_back(v.Raw());
  Function_CallByIndex(self, self, result.Raw(), int32_t(argv.size()), id, argv.data());
  return result;
}

// ---------------------------------------------------------------------------
// Sprites

constexpr int32_t kFrames = 4;
constexpr int16_t kFrameSize = 16;
constexpr int32_t kSprite = 3;      // a 4-frame bitmap sprite, frames side by side on one page
constexpr int32_t kBroken = 4;      // its page entries name no texture: every draw prints a line
constexpr int32_t kMissing = 5;     // an empty slot

class SpriteBuiltins : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    RegisterDrawBuiltins();
    rec = StartRecordedRenderer();
    ASSERT_NE(rec, nullptr);
    std::vector<uint8_t> pixels(64 * 16 * 4, 0xFF);
    page = Texture_CreateFromPixels(64, 16, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    ASSERT_GE(page, 0);
    for (int16_t i = 0; i < kFrames; ++i) {
      entries[size_t(i)] = TexturePageEntry{int16_t(i * kFrameSize), 0, kFrameSize, kFrameSize, 0, 0, kFrameSize,
                                            kFrameSize, kFrameSize, kFrameSize, int16_t(page)};
      brokenEntries[size_t(i)] = entries[size_t(i)];
      brokenEntries[size_t(i)].texture = -1;
      sprite.m_ppTPE.push_back(&entries[size_t(i)]);
      broken.m_ppTPE.push_back(&brokenEntries[size_t(i)]);
    }
    for (CSprite* s : {&sprite, &broken}) {
      s->m_numb = kFrames;
      s->m_width = s->m_height = kFrameSize;
      s->m_cullRadius = 10;
    }
    sprite.m_pName = "spr_test";
    broken.m_pName = "spr_broken";
    Sprite_SetSlot(kSprite, &sprite);
    Sprite_SetSlot(kBroken, &broken);
    Sprite_SetSlot(kMissing + 1, nullptr);
    Graphics_SetDrawDepth(0);
    GR_D3D_SetView(0, 0, 640, 480, 0);
    self = Make(-1, 100, 100);
    rec->ClearRecording();
    m_debug.Clear();
    m_errors.Clear();
  }
  void TearDown() override {
    Run_Room = &room;  // the instances leave the room's lists as they are freed
    g_SkeletonOwner = nullptr;
    Sprite_ClearSlots();
    sprite.m_ppTPE.clear();
    broken.m_ppTPE.clear();
    sprite.m_pName = broken.m_pName = nullptr;
    if (page >= 0) Texture_Free(page);
    StopRecordedRenderer();
    InstanceTest::TearDown();
  }

  // The frame the quads drawn since the last call show (-1: nothing drawn).
  int32_t DrawnFrame() {
    const std::vector<RecordedTexVertex> v = RecordedTexturedVertices(rec);
    rec->ClearRecording();
    if (v.empty()) return -1;
    float u = v[0].u;
    for (const RecordedTexVertex& p : v) u = std::min(u, p.u);
    return int32_t(u * 64.0f / kFrameSize + 0.5f);
  }

  GPURecording* rec = nullptr;
  int32_t page = -1;
  TexturePageEntry entries[kFrames] = {};
  TexturePageEntry brokenEntries[kFrames] = {};
  CSprite sprite;
  CSprite broken;
  CInstance* self = nullptr;
};

// The first form takes -1 within the math epsilon as self's image_index as
// it is; the second takes exactly -1 as its floor; draw_sprite_pos and every
// other negative pass on as they are (and wrap). The fast paths take any
// negative as image_index truncated.
TEST_F(SpriteBuiltins, SubimageArgumentsPickTheirFrame) {
  struct Case {
    const char* name;
    float imageIndex;
    std::function<void()> draw;
    int32_t frame;
  };
  const auto draw = [&](const char* name, std::vector<Value> args) {
    return [this, name, args] { CallAs(self, name, args); };
  };
  const Case cases[] = {
      {"draw_sprite -1", 1.5f, draw("draw_sprite", {kSprite, -1, 100, 100}), 1},
      {"draw_sprite -1.000001", 1.5f, draw("draw_sprite", {kSprite, -1.000001, 100, 100}), 1},
      {"draw_sprite -2", 1.5f, draw("draw_sprite", {kSprite, -2, 100, 100}), 2},
      {"draw_sprite -1.5", 1.5f, draw("draw_sprite", {kSprite, -1.5, 100, 100}), 3},
      {"draw_sprite_ext -1", 2.7f, draw("draw_sprite_ext", {kSprite, -1, 100, 100, 1, 1, 0, 0xFFFFFF, 1}), 2},
      {"draw_sprite_ext 5.9", 0, draw("draw_sprite_ext", {kSprite, 5.9, 100, 100, 1, 1, 0, 0xFFFFFF, 1}), 1},
      {"draw_sprite_part -1", 2.7f, draw("draw_sprite_part", {kSprite, -1, 0, 0, 16, 16, 100, 100}), 2},
      {"draw_sprite_part -2", 2.7f, draw("draw_sprite_part", {kSprite, -2, 0, 0, 16, 16, 100, 100}), 2},
      {"draw_sprite_stretched -1", 1.2f, draw("draw_sprite_stretched", {kSprite, -1, 100, 100, 32, 32}), 1},
      {"draw_sprite_general -1", 3.9f,
       draw("draw_sprite_general", {kSprite, -1, 0, 0, 16, 16, 100, 100, 1, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1}), 3},
      {"draw_sprite_pos -1", 1.5f,
       draw("draw_sprite_pos", {kSprite, -1, 100, 100, 116, 100, 116, 116, 100, 116, 1}), 3},
      {"Draw_Sprite_Fast -0.5", 2.7f, [this] { Draw_Sprite_Fast(self, kSprite, -0.5f, 100, 100); }, 2},
      {"Draw_Sprite_Fast 1.9", 2.7f, [this] { Draw_Sprite_Fast(self, kSprite, 1.9f, 100, 100); }, 1},
      {"Draw_SpriteExt_Fast -3", 2.7f,
       [this] { Draw_SpriteExt_Fast(self, kSprite, -3, 100, 100, 1, 1, 0, 0xFFFFFF, 1); }, 2},
  };
  for (const Case& c : cases) {
    self->image_index = c.imageIndex;
    c.draw();
    EXPECT_EQ(DrawnFrame(), c.frame) << c.name;
  }
  EXPECT_EQ(m_errors.Text(), "");
}

// Each refusal prints its message and nothing reaches the device.
TEST_F(SpriteBuiltins, RefusalsReportAndDrawNothing) {
  struct Case {
    const char* name;
    int32_t type;
    std::vector<Value> args;
    const char* message;
  };
  const std::vector<Value> general{kSprite, 0, 0, 0, 16, 16, 100, 100, 1, 1, 0, 1, 1, 1, 1, 1};
  const std::vector<Value> part{kSprite, 0, 0, 0, 16, 16, 100, 100};
  const std::vector<Value> partExt{kSprite, 0, 0, 0, 16, 16, 100, 100, 1, 1, 0xFFFFFF, 1};
  const std::vector<Value> pos{kSprite, 0, 100, 100, 116, 100, 116, 116, 100, 116, 1};
  const Case cases[] = {
      {"draw_sprite_general", SPRITE_TYPE_VECTOR, general, "draw_sprite_general: not supported for vector sprites"},
      {"draw_sprite_general", SPRITE_TYPE_SKELETON, general,
       "draw_sprite_general: not supported for skeleton based sprites"},
      {"draw_sprite_part", SPRITE_TYPE_VECTOR, part, "draw_sprite_part: not supported for vector sprites"},
      {"draw_sprite_part", SPRITE_TYPE_SKELETON, part, "draw_sprite_part: not supported for skeleton based sprites"},
      {"draw_sprite_part_ext", SPRITE_TYPE_VECTOR, partExt, "draw_sprite_part_ext: not supported for vector sprites"},
      {"draw_sprite_part_ext", SPRITE_TYPE_SKELETON, partExt,
       "draw_sprite_part_ext: not supported for skeleton based sprites"},
      {"draw_sprite_pos", SPRITE_TYPE_VECTOR, pos, "draw_sprite_pos: not supported for vector sprites"},
      {"draw_sprite_pos", SPRITE_TYPE_SKELETON, pos, "draw_sprite_pos: not supported for skeleton based sprites"},
      {"draw_sprite_stretched", SPRITE_TYPE_SKELETON, {kSprite, 0, 100, 100, 32, 32},
       "draw_sprite_stretched: not supported for skeleton based sprites"},
      {"draw_sprite_stretched_ext", SPRITE_TYPE_SKELETON, {kSprite, 0, 100, 100, 32, 32, 0xFFFFFF, 1},
       "draw_sprite_stretched_ext: not supported for skeleton based sprites"},
      {"draw_sprite_tiled", SPRITE_TYPE_SKELETON, {kSprite, 0, 0, 0},
       "draw_sprite_tiled: not supported for skeleton based sprites"},
      {"draw_sprite_tiled_ext", SPRITE_TYPE_SKELETON, {kSprite, 0, 0, 0, 1, 1, 0xFFFFFF, 1},
       "draw_sprite_tiled_ext: not supported for skeleton based sprites"},
      {"draw_sprite", SPRITE_TYPE_BITMAP, {kMissing, 0, 100, 100}, "Trying to draw non-existing sprite."},
      {"draw_sprite_ext", SPRITE_TYPE_BITMAP, {kMissing, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1},
       "Trying to draw non-existing sprite."},
      {"draw_sprite_stretched", SPRITE_TYPE_BITMAP, {kMissing, 0, 100, 100, 32, 32},
       "Trying to draw non-existing sprite."},
      {"draw_sprite_pos", SPRITE_TYPE_BITMAP, {kMissing, 0, 100, 100, 116, 100, 116, 116, 100, 116, 1},
       "Trying to draw non-existing sprite."},
  };
  for (const Case& c : cases) {
    sprite.m_type = c.type;
    m_errors.Clear();
    CallAs(self, c.name, c.args);
    EXPECT_NE(m_errors.Text().find(c.message), std::string::npos) << c.name << ": " << m_errors.Text();
    EXPECT_EQ(DrawnFrame(), -1) << c.name;
  }
  // A sprite index past the table is refused by the reference check first.
  m_errors.Clear();
  CallAs(self, "draw_sprite_part", {99, 0, 0, 0, 16, 16, 100, 100});
  EXPECT_NE(m_errors.Text().find("invalid reference to (sprite) - requested 99"), std::string::npos)
      << m_errors.Text();
  EXPECT_EQ(DrawnFrame(), -1);
  // The fast path skips the existence check and says it cannot render.
  m_errors.Clear();
  Draw_Sprite_Fast(self, kMissing, 0, 100, 100);
  EXPECT_NE(m_errors.Text().find("Unable to render sprite 5"), std::string::npos) << m_errors.Text();
  // A vector sprite is stretched without a message.
  sprite.m_type = SPRITE_TYPE_VECTOR;
  m_errors.Clear();
  CallAs(self, "draw_sprite_stretched", {kSprite, 0, 100, 100, 32, 32});
  EXPECT_EQ(m_errors.Text(), "");
}

// The tiled draws need a room: without one they do nothing at all, not even
// refuse a skeleton sprite.
TEST_F(SpriteBuiltins, TiledDrawsNeedARoom) {
  CallAs(self, "draw_sprite_tiled", {kSprite, 1, 0, 0});
  EXPECT_EQ(DrawnFrame(), 1);
  CallAs(self, "draw_sprite_tiled_ext", {kSprite, -1, 0, 0, 2, 2, 0xFFFFFF, 1});
  EXPECT_EQ(DrawnFrame(), 0);
  Run_Room = nullptr;
  CallAs(self, "draw_sprite_tiled", {kSprite, 1, 0, 0});
  CallAs(self, "draw_sprite_tiled_ext", {kSprite, 1, 0, 0, 1, 1, 0xFFFFFF, 1});
  sprite.m_type = SPRITE_TYPE_SKELETON;
  CallAs(self, "draw_sprite_tiled", {kSprite, 1, 0, 0});
  EXPECT_EQ(DrawnFrame(), -1);
  EXPECT_EQ(m_errors.Text(), "");
}

// A debug console that notes who a skeleton would be drawn for at each line
// the broken sprite's draws print.
class OwnerAtDraw : public TextConsole {
 public:
  std::vector<CInstance*> owners;

 protected:
  void Add(const char* line) override {
    TextConsole::Add(line);
    owners.push_back(g_SkeletonOwner);
  }
};

// draw_sprite_ext names self while it draws its own sprite and nobody while it
// draws another, then puts back who was named before; draw_self names self
// and leaves nobody named; draw_sprite leaves the name alone.
TEST_F(SpriteBuiltins, SkeletonOwnerDuringAndAfterEachDraw) {
  CInstance* outer = Make(-1, 0, 0);
  struct Case {
    const char* name;
    int32_t selfSprite;
    std::function<void()> draw;
    CInstance* during;
    CInstance* after;
  };
  const Case cases[] = {
      {"ext, own sprite", kBroken,
       [&] { CallAs(self, "draw_sprite_ext", {kBroken, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1}); }, self, outer},
      {"ext, other sprite", kSprite,
       [&] { CallAs(self, "draw_sprite_ext", {kBroken, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1}); }, nullptr, outer},
      {"ext fast, own sprite", kBroken,
       [&] { Draw_SpriteExt_Fast(self, kBroken, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1); }, self, outer},
      {"ext fast, other sprite", kSprite,
       [&] { Draw_SpriteExt_Fast(self, kBroken, 0, 100, 100, 1, 1, 0, 0xFFFFFF, 1); }, nullptr, outer},
      {"draw_self", kBroken, [&] { CallAs(self, "draw_self", {}); }, self, nullptr},
      {"Draw_Self_Fast", kBroken, [&] { Draw_Self_Fast(self); }, self, nullptr},
      {"draw_sprite", kBroken, [&] { CallAs(self, "draw_sprite", {kBroken, 0, 100, 100}); }, outer, outer},
  };
  OwnerAtDraw console;
  tagIConsole* saved = g_pDebugConsole;
  g_pDebugConsole = &console;
  for (const Case& c : cases) {
    self->sprite_index = c.selfSprite;
    g_SkeletonOwner = outer;
    console.owners.clear();
    c.draw();
    ASSERT_EQ(console.owners.size(), 1u) << c.name << ": " << console.text;
    EXPECT_EQ(console.owners[0], c.during) << c.name;
    EXPECT_EQ(g_SkeletonOwner, c.after) << c.name;
  }
  g_pDebugConsole = saved;
  EXPECT_NE(console.text.find("spr_broken"), std::string::npos) << console.text;
}

// draw_self adds the instance's pending frame advance and uses it up; a self
// without a sprite draws nothing, says nothing and leaves nobody named.
TEST_F(SpriteBuiltins, DrawSelfUsesUpTheFrameAdvance) {
  self->sprite_index = kSprite;
  self->image_index = 1;
  self->m_skeletonFrameAdvance = 6;  // 1 + 6 wraps to frame 3
  CallAs(self, "draw_self", {});
  EXPECT_EQ(DrawnFrame(), 3);
  EXPECT_EQ(self->m_skeletonFrameAdvance, 0.0f);
  CallAs(self, "draw_self", {});
  EXPECT_EQ(DrawnFrame(), 1);
  self->sprite_index = -1;
  g_SkeletonOwner = self;
  CallAs(self, "draw_self", {});
  EXPECT_EQ(DrawnFrame(), -1);
  EXPECT_EQ(g_SkeletonOwner, self) << "an instance without a sprite returns before naming anyone";
  EXPECT_EQ(m_errors.Text(), "");
}

// ---------------------------------------------------------------------------
// Shapes and the vertex list

// A recorded vertex of the untextured format.
struct ShapeVertex {
  float x, y, z;
  uint32_t colour;
};

// One draw: its kind and vertices (textured ones as their position and colour).
struct ShapeDraw {
  int kind;
  GPUTextureId texture;
  std::vector<ShapeVertex> verts;
};

class ShapeBuiltins : public RecordedFrame {
 protected:
  void SetUp() override {
    RecordedFrame::SetUp();
    RegisterDrawBuiltins();
    m_saved = g_pOutputConsole;
    g_pOutputConsole = &m_errors;
    Graphics_SetDrawDepth(0);
    GR_Draw_Set_Alpha(1);
    GR_Draw_Set_Colour(0x123456);
    GR_Draw_InitCircleTable();
  }
  void TearDown() override {
    g_pOutputConsole = m_saved;
    GR_Draw_Set_Colour(0xFFFFFF);
    GR_Draw_InitCircleTable();
    RecordedFrame::TearDown();
  }

  std::vector<ShapeDraw> Take() {
    VertexBuilder_Flush();
    std::vector<ShapeDraw> out;
    for (const GPURecordedDraw& d : rec->Draws()) {
      ShapeDraw drawn{int(d.primitive), d.textures[0], {}};
      for (uint32_t i = 0; i < d.count; ++i) {
        const uint8_t* p = d.vertices.data() + size_t(i) * size_t(d.stride);
        ShapeVertex v{};
        if (d.stride == 16) {
          std::memcpy(&v, p, 16);
        } else {
          std::memcpy(&v.colour, p + 8, 4);
          std::memcpy(&v.x, p + 12, 12);
        }
        drawn.verts.push_back(v);
      }
      out.push_back(std::move(drawn));
    }
    rec->ClearRecording();
    return out;
  }
  // The draws as "kind:count" pairs.
  std::string Shape(const char* name, std::vector<Value> args) {
    CallAs(nullptr, name, std::move(args));
    std::string text;
    for (const ShapeDraw& d : Take()) {
      text += (text.empty() ? "" : " ") + std::to_string(d.kind) + ":" + std::to_string(d.verts.size());
    }
    return text;
  }

  TextConsole m_errors;

 private:
  tagIConsole* m_saved = nullptr;
};

// Outline flags: the bool ones outline for true, the ones read as a number
// outline for anything above 0. A filled triangle is one triangle list, an
// outlined one a line strip.
TEST_F(ShapeBuiltins, OutlineFlagsReadAsBoolOrAsNumberAboveZero) {
  const struct {
    const char* name;
    std::vector<Value> args;
    const char* drawn;
  } cases[] = {
      {"draw_triangle", {0, 0, 10, 0, 0, 10, 0.2}, "3:4"},
      {"draw_triangle", {0, 0, 10, 0, 0, 10, 0}, "4:3"},
      {"draw_triangle", {0, 0, 10, 0, 0, 10, -1}, "4:3"},
      {"draw_triangle_colour", {0, 0, 10, 0, 0, 10, 1, 2, 3, 0.2}, "4:3"},  // a bool: 0.2 is false
      {"draw_triangle_color", {0, 0, 10, 0, 0, 10, 1, 2, 3, 1}, "3:4"},
      {"draw_rectangle", {0, 0, 10, 10, Value::Bool(true)}, "3:5 1:4"},
      {"draw_rectangle", {0, 0, 10, 10, 0.2}, "4:6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Shape(c.name, c.args), c.drawn) << c.name;
  }
  // Rounded rectangles: the same outline for 0.2 as for true, a fill for 0.
  const std::string outlined = Shape("draw_roundrect_ext", {0, 0, 40, 40, 10, 10, 0.2});
  const std::string filled = Shape("draw_roundrect_ext", {0, 0, 40, 40, 10, 10, 0});
  EXPECT_NE(outlined, filled);
  EXPECT_EQ(outlined, Shape("draw_roundrect_ext", {0, 0, 40, 40, 10, 10, 1}));
  // draw_roundrect is draw_roundrect_ext with corners of 10.
  EXPECT_EQ(Shape("draw_roundrect", {0, 0, 40, 40, 0}), filled);
  EXPECT_EQ(m_errors.text, "");
}

// The arrow's head at the second point, size capped by the length; nothing
// for a zero-length arrow. The button's bevel follows its up flag.
TEST_F(ShapeBuiltins, ArrowHeadsAndButtonBevels) {
  CallAs(nullptr, "draw_arrow", {0, 0, 30, 0, 9});
  std::vector<ShapeDraw> d = Take();
  ASSERT_EQ(d.size(), 2u);
  ASSERT_EQ(d[1].verts.size(), 3u);
  // (x2 - 9, y2 + 3), (x2, y2), (x2 - 9, y2 - 3), with the shapes' (1, 1) offset.
  EXPECT_FLOAT_EQ(d[1].verts[0].x, 22);
  EXPECT_FLOAT_EQ(d[1].verts[0].y, 4);
  EXPECT_FLOAT_EQ(d[1].verts[1].x, 31);
  EXPECT_FLOAT_EQ(d[1].verts[2].y, -2);
  CallAs(nullptr, "draw_arrow", {0, 0, 6, 0, 50});  // the head is as long as the line
  d = Take();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_FLOAT_EQ(d[1].verts[0].x, 1);
  EXPECT_EQ(Shape("draw_arrow", {5, 5, 5, 5, 10}), "");
  for (const bool up : {true, false}) {
    CallAs(nullptr, "draw_button", {0, 0, 20, 10, Value::Bool(up)});
    d = Take();
    ASSERT_EQ(d.size(), 1u);
    ASSERT_EQ(d[0].verts.size(), 12u);
    EXPECT_EQ(d[0].verts[0].colour, up ? 0xFFFFFFFFu : 0xFF808080u) << up;
    EXPECT_EQ(d[0].verts[3].colour, up ? 0xFF808080u : 0xFFFFFFFFu) << up;
    EXPECT_EQ(d[0].verts[6].colour, 0xFF123456u) << up;
  }
}

// The bar's colour runs from min through the merge of min and max to max.
TEST_F(ShapeBuiltins, HealthBarsTakeTheirMiddleColourFromMinAndMax) {
  constexpr int32_t kMin = 0x0000FF, kMax = 0x00FF00;
  const uint32_t mid = Colour_Merge(kMin, kMax, 0.5f);
  const struct {
    double amount;
    int32_t direction;
    const char* drawn;
    uint32_t colour;
    float top, bottom;
  } cases[] = {
      {0, 0, "4:6 3:5 1:4", 0x333333, 0, 11.01f},  // back and its border only
      {50, 0, "4:6 3:5 1:4 4:6 3:5 1:4", mid, 0, 11.01f},
      {150, 0, "4:6 3:5 1:4 4:6 3:5 1:4", kMax, 0, 11.01f},
      {50, 3, "4:6 3:5 1:4 4:6 3:5 1:4", mid, 5, 11.01f},  // from the bottom edge
  };
  for (const auto& c : cases) {
    CallAs(nullptr, "draw_healthbar",
           {0, 0, 100, 10, c.amount, 0x333333, kMin, kMax, c.direction, Value::Bool(true), Value::Bool(true)});
    const std::vector<ShapeDraw> d = Take();
    std::string drawn;
    for (const ShapeDraw& one : d) drawn += (drawn.empty() ? "" : " ") + std::to_string(one.kind) + ":" + std::to_string(one.verts.size());
    EXPECT_EQ(drawn, c.drawn) << c.amount;
    const ShapeDraw& bar = d.size() > 3 ? d[3] : d[0];
    ASSERT_FALSE(bar.verts.empty());
    EXPECT_EQ(bar.verts[0].colour, 0xFF000000u | c.colour) << c.amount;
    EXPECT_FLOAT_EQ(bar.verts[0].y, c.top) << c.amount;
    EXPECT_FLOAT_EQ(bar.verts[2].y, c.bottom) << c.amount;
  }
}

// draw_clear always clears opaque; draw_clear_alpha clamps its alpha; neither
// lets the colour's own top byte through.
TEST_F(ShapeBuiltins, ClearsSendTheirAlpha) {
  const struct {
    const char* name;
    std::vector<Value> args;
    uint32_t colour;
  } cases[] = {
      {"draw_clear", {0x7F102030}, 0xFF102030u},
      {"draw_clear_alpha", {0x102030, 2}, 0xFF102030u},
      {"draw_clear_alpha", {0x102030, 0.5}, 0x7F102030u},
      {"draw_clear_alpha", {-1, -3}, 0x00FFFFFFu},
  };
  for (const auto& c : cases) {
    rec->ClearRecording();
    CallAs(nullptr, c.name, c.args);
    const std::vector<GPURecordedClear>& clears = rec->Clears();
    ASSERT_EQ(clears.size(), 1u) << c.name;
    for (int k = 0; k < 4; ++k) {
      const uint32_t byte = (c.colour >> (8 * k)) & 0xFFu;
      EXPECT_FLOAT_EQ(clears[0].rgba[k], float(byte) / 255.0f) << c.name << " channel " << k;
    }
  }
}

// At most 1,001 vertices; an end draws whole primitives only. Texture
// handles are slots or live page entries: forged numbers are refused and
// never read.
TEST_F(ShapeBuiltins, VertexListsAndForgedTextures) {
  CallAs(nullptr, "draw_primitive_begin", {1});
  for (int i = 0; i < 1002; ++i) CallAs(nullptr, "draw_vertex", {i % 100, i / 100});
  EXPECT_EQ(GR_Draw_PrimitiveCount(), kPrimitiveListMax);
  EXPECT_EQ(Shape("draw_primitive_end", {}), "1:1001");
  CallAs(nullptr, "draw_primitive_begin", {4});
  CallAs(nullptr, "draw_vertex_colour", {0, 0, 0xFF, 0.5});
  CallAs(nullptr, "draw_vertex_color", {10, 0, 0xFF, 0.5});
  EXPECT_EQ(Shape("draw_primitive_end", {}), "");
  CallAs(nullptr, "draw_vertex", {0, 10});
  CallAs(nullptr, "draw_primitive_end", {});
  const std::vector<ShapeDraw> d = Take();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].verts[0].colour, 0x7F0000FFu);
  EXPECT_EQ(d[0].verts[2].colour, 0xFF123456u);

  const Value forged[] = {Value(100), Value(16384), Value(123456789.0), Value::Int64(0x7FFF00001000LL),
                          Value(-5)};
  for (const Value& texture : forged) {
    m_errors.text.clear();
    CallAs(nullptr, "draw_primitive_begin_texture", {4, texture});
    EXPECT_NE(m_errors.text.find("Illegal texture supplied."), std::string::npos) << texture.Number();
  }
  m_errors.text.clear();
  CallAs(nullptr, "draw_primitive_begin_texture", {4, -1});
  EXPECT_EQ(m_errors.text, "");
}

}  // namespace draw_builtins_test
