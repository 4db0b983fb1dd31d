// The layer passes on the recording device, in a room built in memory with
// objects from the writer: the order layers are visited in, the order of the
// steps around each layer, the forced depth, tilemaps culled to the view,
// which instances are drawn and how, where the element walk stops, the event
// passes' shortcut, the background colour fill, the Pre-Draw clear, layer
// scripts, and passes whose code destroys what they walk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Background/Background_Main.h"
#include "Base/Base_Matrix.h"
#include "Draw/Draw_Depth.h"
#include "Graphics/Graphics_Layers.h"
#include "Draw/Draw_Texture.h"
#include "Graphics/Graphics_Window.h"
#include "Renderer/Renderer_Matrix.h"
#include "Object/Object_Lists.h"
#include "RecordedFrame.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Tiles.h"
#include "Sprite/Sprite_NineSlice.h"
#include "objects/InstanceFixtures.h"

// Named, not anonymous: the folder's sources share compile batches.
namespace layers_draw_test {

using objtest::Ev;

constexpr int32_t kDrawBegin = 72, kDrawEnd = 73, kGUI = 64, kGUIBegin = 74, kGUIEnd = 75, kPreDraw = 76,
                  kPostDraw = 77;

// What the fakes and handlers saw, in order.
std::vector<std::string>& Log() {
  static std::vector<std::string> s_log;
  return s_log;
}
std::string Joined() {
  std::string out;
  for (const std::string& l : Log()) out += (out.empty() ? "" : ", ") + l;
  return out;
}

// Layers are named after their depth in the log; the current room decides.
std::string LayerName(int32_t id) {
  const CLayer* layer = Layer_FindByID(Run_Room, id);
  return layer && layer->name ? layer->name : "?";
}
std::string Depth() { return std::to_string(static_cast<int>(Graphics_GetDrawDepth())); }
std::string Running() {
  return LayerName(Event_CurrentObject) + " " + std::to_string(Event_CurrentType) + "/" +
         std::to_string(Event_CurrentNumber);
}

void EffectCall(const RValue&, const char* name, int32_t layerId) {
  // The running-event globals name the layer while the method runs.
  EXPECT_EQ(Event_CurrentObject, layerId);
  Log().push_back(std::string(name) + " " + Running() + " z" + Depth());
}
void ShaderSet(int32_t shader) { Log().push_back("shader_set " + std::to_string(shader)); }
void ShaderReset() { Log().push_back("shader_reset"); }

RValue* BeginScript(CInstance*, CInstance*, RValue* result, int32_t, RValue**) {
  Log().push_back("begin " + Running());
  return result;
}
RValue* EndScript(CInstance*, CInstance*, RValue* result, int32_t, RValue**) {
  Log().push_back("end " + Running());
  return result;
}

class LayersDraw : public objtest::InstanceTest {
 protected:
  void SetUp() override {
    InstanceTest::SetUp();
    rec = StartRecordedRenderer();
    ASSERT_NE(rec, nullptr);
    Log().clear();
    savedCalls = Layer_SetFrameCalls(LayerFrameCalls{EffectCall, ShaderSet, ShaderReset});
    g_LayerTargetRoom = -1;
    Graphics_SetDrawDepth(0);
  }
  void TearDown() override {
    Layer_SetFrameCalls(savedCalls);
    Layer_ClearRoom(&room);
    Background_SetSlot(0, nullptr);
    if (page >= 0) Texture_Free(page);
    g_ForceDrawDepth = false;
    g_ForcedDrawDepth = 0;
    g_LayerScriptInstance = nullptr;
    g_pDrawInstance = nullptr;
    StopRecordedRenderer();
    InstanceTest::TearDown();
  }

  CLayer* AddLayer(int32_t depth, const char* name) { return Layer_Create(&room, depth, name); }

  // An instance of the object on the layer.
  CInstance* Place(int32_t objectIndex, CLayer* layer) {
    CInstance* instance = Make(objectIndex);
    instance->m_instFlags |= INSTANCE_VISIBLE;
    Layer_AddInstance(&room, layer, instance);
    return instance;
  }

  // Handler `code` logs `what` with the instance's layer.
  void Logs(int code, const std::string& what) {
    On(code, [what](CInstance* self, CInstance*) { Log().push_back(what + " " + LayerName(self->layer)); });
  }

  // The layer's element of the instance.
  static CLayerElement* ElementOf(CLayer* layer, const CInstance* instance) {
    for (CLayerElement* e = layer->elements.first; e; e = e->next) {
      if (e->type == LAYER_ELEMENT_INSTANCE && static_cast<CLayerInstanceElement*>(e)->instance == instance) return e;
    }
    return nullptr;
  }
  // Puts the layer's elements in this order.
  static void Arrange(CLayer* layer, std::initializer_list<CLayerElement*> order) {
    for (CLayerElement* e : order) {
      layer->elements.Unlink(e);
      layer->elements.Append(e);
    }
  }

  static RValue Method(CompiledScriptFunction fn) {
    RValue v;
    v.flags = 0;
    RValue_MakeMethod(&v, fn, nullptr);
    return v;
  }

  // A 256 x 256 page holding a 4 x 4 tileset of 16-pixel tiles at (0, 0);
  // every tile shows itself.
  void MakeTileset() {
    std::vector<uint8_t> pixels(256 * 256 * 4, 0xFF);
    page = Texture_CreateFromPixels(256, 256, pixels.data(), uint32_t(pixels.size()), eSurfaceFormat_RGBA8);
    ASSERT_GE(page, 0);
    entry = TexturePageEntry{0, 0, 64, 64, 0, 0, 64, 64, 64, 64, int16_t(page)};
    for (uint32_t t = 0; t < 16; ++t) frames[t] = t;
    tileset.m_width = tileset.m_height = 64;
    tileset.m_pTPE = &entry;
    tileset.m_tileWidth = tileset.m_tileHeight = 16;
    tileset.m_tileColumns = 4;
    tileset.m_frameCount = 1;
    tileset.m_tileCount = 16;
    tileset.m_pFrames = frames;
    Background_SetSlot(0, &tileset);
  }
  // A 10 x 10 tilemap of tile 1 at (0, 0) on the layer.
  void AddTilemap(CLayer* layer) {
    auto* map = Layer_Take<CLayerTilemapElement>();
    map->tileset_index = 0;
    map->Resize(10, 10);
    for (int32_t i = 0; i < 100; ++i) map->tiles[i] = 1;
    ASSERT_GE(Layer_AddElement(&room, layer, map, false), 0);
  }

  using TexVertex = RecordedTexVertex;
  std::vector<TexVertex> TexturedVertices() { return RecordedTexturedVertices(rec); }

  GPURecording* rec = nullptr;
  LayerFrameCalls savedCalls{};
  int32_t page = -1;
  TexturePageEntry entry{};
  uint32_t frames[16] = {};
  CBackground tileset;
};

// The passes as the table cases name them.
struct Pass {
  const char* name;
  void (*run)();
};
const LayerViewRect kView{0, 0, 640, 480};
const Pass kDrawPass{"Draw", [] { DrawLayers(kView); }};
const Pass kDrawEndPass{"Draw End", [] { HandleDrawEvent(kView, EVENT_DRAW, kDrawEnd); }};
const Pass kPreDrawPass{"Pre-Draw", [] { HandlePreDrawEvent(kView, EVENT_DRAW, kPreDraw, false); }};

// ---------------------------------------------------------------------------
// The layer frame

// Every pass goes from the greatest depth to the least; of two layers of one
// depth the one made later (later in the list) comes first.
TEST_F(LayersDraw, EveryPassVisitsLayersFromTheGreatestDepth) {
  ObjectChunkFields f;
  f.add("o_draws").events = {Ev(EVENT_DRAW, 0, 0), Ev(EVENT_DRAW, kDrawEnd, 0), Ev(EVENT_DRAW, kPreDraw, 0)};
  LoadObjects(f);
  Logs(0, "event");
  for (auto [depth, name] : {std::pair{0, "0a"}, {-100, "-100"}, {100, "100"}, {0, "0b"}}) {
    Place(0, AddLayer(depth, name));
  }
  for (const Pass& pass : {kDrawPass, kDrawEndPass, kPreDrawPass}) {
    SCOPED_TRACE(pass.name);
    Log().clear();
    pass.run();
    EXPECT_EQ(Joined(), "event 100, event 0b, event 0a, event -100");
  }
}

// Around a layer with an effect, a shader and both scripts: the Draw pass sets
// the depth first, the Draw End pass just before the instances, Pre-Draw not
// at all. The running-event globals name the layer and the pass's event
// while scripts and effect methods run, and are restored after.
TEST_F(LayersDraw, EachPassOrdersTheStepsAroundALayer) {
  ObjectChunkFields f;
  f.add("o_draws").events = {Ev(EVENT_DRAW, 0, 0), Ev(EVENT_DRAW, kDrawEnd, 0), Ev(EVENT_DRAW, kPreDraw, 0)};
  LoadObjects(f);
  On(0, [](CInstance*, CInstance*) { Log().push_back("event z" + Depth()); });
  CLayer* layer = AddLayer(5, "L");
  Place(0, layer);
  layer->shaderID = 3;
  ASSERT_TRUE(layer->SetBeginScript(Method(BeginScript)));
  ASSERT_TRUE(layer->SetEndScript(Method(EndScript)));
  Layer_EnsureScriptInstance();
  RValue effect{};
  RValue_InitReal(&effect, 1);
  Layer_SetFX(layer, effect);

  struct Case {
    Pass pass;
    std::string expected;
  };
  const Case cases[] = {
      {kDrawPass,
       "layer_begin L 8/0 z5, shader_set 3, begin L 8/0, event z5, end L 8/0, shader_reset, layer_end L 8/0 z5"},
      {kDrawEndPass,
       "layer_begin L 8/73 z-7, shader_set 3, begin L 8/73, event z5, end L 8/73, shader_reset, layer_end L 8/73 z5"},
      {kPreDrawPass, "layer_begin L 8/76 z-7, shader_set 3, begin L 8/76, event z-7, end L 8/76, shader_reset, "
                     "layer_end L 8/76 z-7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pass.name);
    Log().clear();
    Graphics_SetDrawDepth(-7);
    Event_CurrentObject = -1;
    Event_CurrentType = 3;
    Event_CurrentNumber = 1;
    c.pass.run();
    EXPECT_EQ(Joined(), c.expected);
    EXPECT_EQ(Event_CurrentObject, -1);
    EXPECT_EQ(Event_CurrentType, 3);
    EXPECT_EQ(Event_CurrentNumber, 1);
  }

  // An effect switched off is not called; nor is one that is undefined.
  layer->effectEnabled = false;
  Log().clear();
  DrawLayers(kView);
  EXPECT_EQ(Log().front(), "shader_set 3");
  Event_CurrentType = 0;
  Event_CurrentNumber = 0;
}

// With the depth forced, every layer, and the tilemaps on them, draw at it.
TEST_F(LayersDraw, AForcedDepthHoldsForEveryLayerAndTilemap) {
  ObjectChunkFields f;
  f.add("o_draws").events = {Ev(EVENT_DRAW, 0, 0), Ev(EVENT_DRAW, kDrawEnd, 0)};
  LoadObjects(f);
  On(0, [](CInstance* self, CInstance*) { Log().push_back(LayerName(self->layer) + " z" + Depth()); });
  MakeTileset();
  CLayer* top = AddLayer(-100, "-100");
  CLayer* bottom = AddLayer(100, "100");
  Place(0, top);
  Place(0, bottom);
  AddTilemap(top);
  AddTilemap(bottom);
  g_ForceDrawDepth = true;
  g_ForcedDrawDepth = -40;
  for (const Pass& pass : {kDrawPass, kDrawEndPass}) {
    SCOPED_TRACE(pass.name);
    Log().clear();
    rec->ClearRecording();
    pass.run();
    EXPECT_EQ(Joined(), "100 z-40, -100 z-40");
  }
  DrawLayers(kView);
  const std::vector<TexVertex> v = TexturedVertices();
  ASSERT_EQ(v.size(), 2u * 100u * 6u);
  for (const TexVertex& p : v) ASSERT_EQ(p.z, -40.0f);
}

// The Draw pass culls a tilemap to the view it is given: of a 10 x 10 map of
// 16-pixel tiles, (20, 20, 60, 60) keeps columns and rows 1 to 3.
TEST_F(LayersDraw, ATilemapIsCulledToTheView) {
  MakeTileset();
  CLayer* layer = AddLayer(0, "0");
  AddTilemap(layer);
  DrawLayers(LayerViewRect{20, 20, 60, 60});
  const std::vector<TexVertex> v = TexturedVertices();
  ASSERT_EQ(v.size(), 9u * 6u);
  float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
  for (const TexVertex& p : v) {
    minX = std::min(minX, p.x), minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x), maxY = std::max(maxY, p.y);
  }
  EXPECT_EQ(minX, 16.0f);
  EXPECT_EQ(minY, 16.0f);
  EXPECT_EQ(maxX, 64.0f);
  EXPECT_EQ(maxY, 64.0f);
}

// ---------------------------------------------------------------------------
// Instances

TEST_F(LayersDraw, AnInstanceIsDrawnByItsOwnDrawEventOrElseByItsSprite) {
  ObjectChunkFields f;
  f.add("o_draws").events = {Ev(EVENT_DRAW, 0, 0)};
  f.add("o_sprite").sprite = 0;
  f.add("o_other_event").events = {Ev(EVENT_DRAW, kDrawEnd, 1)};
  LoadObjects(f);
  CSprite sprite;
  Sprite_SetSlot(0, &sprite);
  CLayer* layer = AddLayer(0, "0");

  struct Case {
    const char* name;
    int32_t object;
    uint32_t set, clear;
    LayerInstanceDraw expected;
  };
  const Case cases[] = {
      {"own Draw event", 0, 0, 0, LayerInstanceDraw::Event},
      {"sprite, no Draw event", 1, 0, 0, LayerInstanceDraw::Sprite},
      {"sprite, simple draw", 1, INSTANCE_SIMPLE_DRAW, 0, LayerInstanceDraw::SpriteSimple},
      {"another draw event only", 2, 0, 0, LayerInstanceDraw::Skip},  // no sprite either
      {"invisible", 0, 0, INSTANCE_VISIBLE, LayerInstanceDraw::Skip},
      {"destroyed", 1, INSTANCE_DESTROYED, 0, LayerInstanceDraw::Skip},
      {"waiting to be destroyed", 1, INSTANCE_PENDING_DESTROY, 0, LayerInstanceDraw::Skip},
      {"deactivated", 1, INSTANCE_DEACTIVATED, 0, LayerInstanceDraw::Stop},
      {"deactivated and invisible", 1, INSTANCE_DEACTIVATED, INSTANCE_VISIBLE, LayerInstanceDraw::Stop},
      {"driven and drawn by a sequence", 0, INSTANCE_SEQUENCE_DRIVEN | INSTANCE_DRAWN_BY_SEQUENCE, 0,
       LayerInstanceDraw::Skip},
      {"driven by a sequence it does not draw", 0, INSTANCE_SEQUENCE_DRIVEN, INSTANCE_DRAWN_BY_SEQUENCE,
       LayerInstanceDraw::Event},
  };
  for (const Case& c : cases) {
    CInstance* instance = Place(c.object, layer);
    instance->m_instFlags = (instance->m_instFlags | c.set) & ~c.clear;
    EXPECT_EQ(Layer_InstanceDrawKind(instance), c.expected) << c.name;
    instance->m_instFlags |= INSTANCE_DESTROYED;  // out of the way of the pass below
  }
  Sprite_SetSlot(0, nullptr);
  EXPECT_EQ(Layer_InstanceDrawKind(Place(1, layer)), LayerInstanceDraw::Skip) << "sprite gone";

  // The Draw pass runs the event with the instance as the one being drawn.
  CInstance* own = Place(0, layer);
  On(0, [own](CInstance* self, CInstance* other) {
    EXPECT_EQ(self, own);
    EXPECT_EQ(other, own);
    Log().push_back(g_pDrawInstance == own ? "drawing itself" : "drawing another");
  });
  DrawLayers(kView);
  EXPECT_EQ(Joined(), "drawing itself");
  EXPECT_EQ(g_pDrawInstance, nullptr);
}

// A deactivated instance ends a layer's element walk; the event passes also
// stop at the first element that is no instance, the Draw pass goes on.
TEST_F(LayersDraw, TheElementWalkStopsAtADeactivatedInstance) {
  ObjectChunkFields f;
  f.add("o_draws").events = {Ev(EVENT_DRAW, 0, 0), Ev(EVENT_DRAW, kDrawEnd, 0)};
  LoadObjects(f);
  On(0, [](CInstance* self, CInstance*) { Log().push_back("#" + std::to_string(self->id - 100000)); });
  CLayer* stops = AddLayer(10, "stops");
  CInstance* i0 = Place(0, stops);
  CInstance* i1 = Place(0, stops);
  CInstance* i2 = Place(0, stops);
  i1->m_instFlags |= INSTANCE_DEACTIVATED;
  Arrange(stops, {ElementOf(stops, i0), ElementOf(stops, i1), ElementOf(stops, i2)});
  CLayer* mixed = AddLayer(0, "mixed");
  CInstance* i3 = Place(0, mixed);
  CInstance* i4 = Place(0, mixed);
  auto* sprite = Layer_Take<CLayerSpriteElement>();
  ASSERT_GE(Layer_AddElement(&room, mixed, sprite, false), 0);
  Arrange(mixed, {ElementOf(mixed, i3), sprite, ElementOf(mixed, i4)});

  struct Case {
    Pass pass;
    std::string expected;
  };
  for (const Case& c : {Case{kDrawPass, "#0, #3, #4"}, Case{kDrawEndPass, "#0, #3"}}) {
    SCOPED_TRACE(c.pass.name);
    Log().clear();
    c.pass.run();
    EXPECT_EQ(Joined(), c.expected);
  }
}

// Without layer scripts an event pass first asks which objects have the event:
// nobody, no layer is visited (no effect method runs); one object with one
// live instance, only that instance's layer; anything else, every layer.
TEST_F(LayersDraw, EventPassesVisitOnlyTheLayersTheyNeed) {
  ObjectChunkFields f;
  f.add("o_plain");
  f.add("o_destroyed").events = {Ev(EVENT_DRAW, kDrawEnd, 0)};
  f.add("o_one").events = {Ev(EVENT_DRAW, kDrawBegin, 0)};
  f.add("o_two").events = {Ev(EVENT_DRAW, kGUIBegin, 0)};
  f.add("o_dead_first").events = {Ev(EVENT_DRAW, kGUIEnd, 0)};
  f.add("o_pair_a").events = {Ev(EVENT_DRAW, kPostDraw, 0)};
  f.add("o_pair_b").events = {Ev(EVENT_DRAW, kPostDraw, 0)};
  LoadObjects(f);
  Logs(0, "event");
  CLayer* near = AddLayer(10, "near");
  CLayer* far = AddLayer(20, "far");
  for (CLayer* layer : {near, far}) {
    RValue effect{};
    RValue_InitReal(&effect, 1);
    Layer_SetFX(layer, effect);
  }
  Place(0, near);
  Place(0, far);
  Place(1, near)->m_instFlags |= INSTANCE_PENDING_DESTROY;
  Place(2, near);
  Place(3, near);
  Place(3, far);
  Place(4, far)->m_instFlags |= INSTANCE_DESTROYED;
  Place(4, near);
  Place(5, near);
  Place(6, near);

  g_ForceDrawDepth = true;  // every z in the log is 0
  auto visit = [](const char* name, int32_t subtype, const char* events) {
    const std::string running = std::string(name) + " 8/" + std::to_string(subtype) + " z0";
    return "layer_begin " + running + ", " + events + "layer_end " + running;
  };
  struct Case {
    const char* name;
    int32_t subtype;
    std::string expected;
  };
  const Case cases[] = {
      {"no object has the event", kGUI, ""},
      {"its only instance is being destroyed", kDrawEnd, ""},
      {"one live instance", kDrawBegin, visit("near", kDrawBegin, "event near, ")},
      {"one object, two instances", kGUIBegin,
       visit("far", kGUIBegin, "event far, ") + ", " + visit("near", kGUIBegin, "event near, ")},
      // A destroyed instance at the head of the list hides nothing behind it.
      {"a destroyed instance first", kGUIEnd, visit("far", kGUIEnd, "") + ", " + visit("near", kGUIEnd, "event near, ")},
      {"two objects", kPostDraw,
       visit("far", kPostDraw, "") + ", " + visit("near", kPostDraw, "event near, event near, ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Log().clear();
    HandleDrawEvent(kView, EVENT_DRAW, c.subtype);
    EXPECT_EQ(Joined(), c.expected);
  }
}

// Pre-Draw clears the target to the window colour, alpha 0, once, just before
// the first event it runs, and says whether it did.
TEST_F(LayersDraw, PreDrawClearsOnceBeforeTheFirstEvent) {
  ObjectChunkFields f;
  f.add("o_pre").events = {Ev(EVENT_DRAW, kPreDraw, 0)};
  LoadObjects(f);
  On(0, [this](CInstance*, CInstance*) { Log().push_back("event after " + std::to_string(rec->Clears().size())); });
  CLayer* layer = AddLayer(0, "0");
  const uint32_t savedColour = Window_GetColour();
  Window_SetColour(0x3366CC);  // 0xBBGGRR

  EXPECT_FALSE(HandlePreDrawEvent(kView, EVENT_DRAW, kPreDraw, true)) << "nobody has the event";
  EXPECT_EQ(rec->Clears().size(), 0u);

  Place(0, layer);
  Place(0, layer);
  EXPECT_FALSE(HandlePreDrawEvent(kView, EVENT_DRAW, kPreDraw, false));
  EXPECT_EQ(rec->Clears().size(), 0u);
  Log().clear();
  EXPECT_TRUE(HandlePreDrawEvent(kView, EVENT_DRAW, kPreDraw, true));
  EXPECT_EQ(Joined(), "event after 1, event after 1");
  ASSERT_EQ(rec->Clears().size(), 1u);
  const GPURecordedClear& clear = rec->Clears()[0];
  EXPECT_FLOAT_EQ(clear.rgba[0], 0xCC / 255.0f);
  EXPECT_FLOAT_EQ(clear.rgba[1], 0x66 / 255.0f);
  EXPECT_FLOAT_EQ(clear.rgba[2], 0x33 / 255.0f);
  EXPECT_EQ(clear.rgba[3], 0.0f);
  Window_SetColour(savedColour);
}

// ---------------------------------------------------------------------------
// Layer scripts

TEST_F(LayersDraw, LayerScriptsRunOnlyWhatTheyHold) {
  CLayer* layer = AddLayer(0, "L");
  RValue none{}, undefined{}, missing{};
  RValue_InitReal(&none, -1);
  RValue_InitUndefined(&undefined);
  RValue_InitReal(&missing, 12345);

  Layer_RunScript(layer->id, none, EVENT_DRAW, 0);
  Layer_RunScript(layer->id, undefined, EVENT_DRAW, 0);
  EXPECT_EQ(g_LayerScriptInstance, nullptr) << "nothing to run needs no instance";

  // A script index runs on the layer script instance, made for it; the
  // instance is on the layer only while the script runs.
  Layer_RunScript(layer->id, missing, EVENT_DRAW, 0);
  ASSERT_NE(g_LayerScriptInstance, nullptr);
  EXPECT_EQ(g_LayerScriptInstance->m_instFlags & INSTANCE_ON_LAYER, 0u);
  EXPECT_EQ(g_LayerScriptInstance->layer, -1);

  RValue method = Method(BeginScript);
  Layer_RunScript(layer->id, method, EVENT_DRAW, kGUI);
  EXPECT_EQ(Joined(), "begin L 8/64");
  RValue_Free(&method);
}

// Code run by a pass may destroy layers and elements the pass has yet to
// reach, or the one it is on: the pass goes on with what is left.
TEST_F(LayersDraw, APassSurvivesCodeThatDestroysWhatItWalks) {
  ObjectChunkFields f;
  f.add("o_draws").events = {Ev(EVENT_DRAW, 0, 0), Ev(EVENT_DRAW, kDrawEnd, 0)};
  LoadObjects(f);
  CInstance* destroyer = nullptr;
  int32_t firstId = -1, secondId = -1;
  On(0, [&](CInstance* self, CInstance*) {
    Log().push_back("event " + LayerName(self->layer));
    if (self != destroyer) return;
    Layer_Destroy(&room, secondId);  // a layer still to come
    Layer_Destroy(&room, firstId);   // its own, with the rest of its elements
  });
  for (const Pass& pass : {kDrawPass, kDrawEndPass}) {
    SCOPED_TRACE(pass.name);
    Layer_ClearRoom(&room);
    CLayer* first = AddLayer(100, "100");
    CLayer* second = AddLayer(0, "0");
    destroyer = Place(0, first);
    CInstance* after = Place(0, first);
    Arrange(first, {ElementOf(first, destroyer), ElementOf(first, after)});
    Place(0, second);
    Place(0, AddLayer(-100, "-100"));
    firstId = first->id;
    secondId = second->id;
    Log().clear();
    pass.run();
    EXPECT_EQ(Joined(), "event 100, event -100");
  }
}

// ---------------------------------------------------------------------------
// Backgrounds and tiles

// A background without a sprite fills the whole target whatever the view: one
// strip of 4 untextured vertices over clip space at z = 1, coloured with the
// blend colour and the alpha as its top byte; the matrices are kept.
TEST_F(LayersDraw, ABackgroundWithoutASpriteFillsTheTarget) {
  CLayerBackgroundProps props;
  props.visible = true;
  props.sprite_index = 7;  // no such sprite
  props.blendColour = 0x0000FF;
  CLayerBackgroundElement element;
  element.props = &props;
  float view[16];
  Matrix_Identity(view);
  view[12] = 33;
  GR_D3D_SetMatrix(eMatrix_View, view);

  struct Case {
    float alpha;
    uint32_t colour;
  };
  for (const Case& c : {Case{0.5f, 0x7F0000FFu}, Case{1.0f, 0xFF0000FFu}, Case{1.5f, 0xFF0000FFu},
                        Case{-0.25f, 0x000000FFu}}) {
    SCOPED_TRACE(c.alpha);
    rec->ClearRecording();
    props.blendAlpha = c.alpha;
    DrawBackgroundElement(LayerViewRect{500, 500, 510, 510}, nullptr, &element);
    ASSERT_EQ(rec->Draws().size(), 1u);
    const GPURecordedDraw& d = rec->Draws()[0];
    EXPECT_EQ(d.primitive, GPUPrimitive::TriangleStrip);
    ASSERT_EQ(d.count, 4u);
    ASSERT_EQ(d.stride, 16);
    struct Vertex {
      float x, y, z;
      uint32_t colour;
    } v[4];
    std::memcpy(v, d.vertices.data(), sizeof v);
    for (const Vertex& p : v) {
      EXPECT_EQ(std::abs(p.x), 1.0f);
      EXPECT_EQ(std::abs(p.y), 1.0f);
      EXPECT_EQ(p.z, 1.0f);
      EXPECT_EQ(p.colour, c.colour);
    }
    EXPECT_EQ(v[0].x + v[1].x + v[2].x + v[3].x, 0.0f);
    EXPECT_EQ(v[0].y + v[1].y + v[2].y + v[3].y, 0.0f);
  }
  EXPECT_EQ(GR_D3D_GetMatrixPtr(eMatrix_View)[12], 33.0f);
  EXPECT_EQ(g_RenderStateManager.StackDepth(), 0);

  rec->ClearRecording();
  props.visible = false;
  DrawBackgroundElement(kView, nullptr, &element);
  VertexBuilder_Flush();
  EXPECT_EQ(rec->Draws().size(), 0u);
}

// A background sprite with nine-slice drawing reports the error and keeps its
// origin.
TEST_F(LayersDraw, ANineSliceBackgroundSpriteIsReported) {
  CSprite sprite;
  sprite.m_width = sprite.m_height = 8;
  sprite.m_xOrigin = 4;
  sprite.m_yOrigin = 3;
  sprite.SetNineSlice(new CNineSliceData(0, 0, 0, 0, true, nullptr));
  Sprite_SetSlot(0, &sprite);
  CLayerBackgroundProps props;
  props.visible = true;
  props.sprite_index = 0;
  CLayerBackgroundElement element;
  element.props = &props;
  DrawBackgroundElement(kView, AddLayer(0, "0"), &element);
  EXPECT_TRUE(m_errors.Contains("Background can't draw sprites that have nine-slice drawing enabled")) << m_errors.Text();
  EXPECT_EQ(sprite.m_xOrigin, 4);
  EXPECT_EQ(sprite.m_yOrigin, 3);
  Sprite_SetSlot(0, nullptr);
}

// Tiles are culled by their box, whichever way a negative scale turns it.
TEST(LayerTileCull, ATileMeetsTheViewByItsBox) {
  const LayerViewRect view{100, 100, 200, 200};
  struct Case {
    const char* name;
    float x, y, w, h;
    bool meets;
  };
  const Case cases[] = {
      {"inside", 120, 120, 16, 16, true},
      {"touching the left edge", 84, 120, 16, 16, true},
      {"left of the view", 83, 120, 16, 16, false},
      {"touching the bottom edge", 120, 200, 16, 16, true},
      {"below the view", 120, 201, 16, 16, false},
      {"mirrored back into the view", 110, 120, -16, 16, true},
      {"mirrored out of the view", 99, 120, -16, 16, false},
      {"flipped into the view from below", 120, 210, 16, -16, true},
  };
  for (const Case& c : cases) EXPECT_EQ(Layer_TileMeetsRect(view, c.x, c.y, c.w, c.h), c.meets) << c.name;
}

}  // namespace layers_draw_test
