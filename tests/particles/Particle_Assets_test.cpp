// Particle-system assets: the "PSEM" and "PSYS" chunks written with the
// tools' writers and read back field by field, broken chunks refused with an
// error naming them, live systems made from assets, and what room changes do
// to live systems.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/ParticleChunks.h"
#include "Particle/Particle_Main.h"
#include "particles/ParticleFixture.h"

namespace particle_assets_test {
namespace {

using particlefixture::ParticleRoom;

// A file of the two chunks (in the order asked) and the string table, read
// with the runner's readers.
struct LoadedParticles {
  // Filled in by whichever step of Load refuses the file, so a test can print it or search it
  // after a false return.
  GameImage image;
  GameFileError error;
  // Stops at the first step that fails and returns false with the reason in `error`. Chunks are
  // read in the order they stand in the file, so a file built with systemsFirst has its "PSYS"
  // chunk read before any emitter definition exists.
  bool Load(const std::vector<uint8_t>& bytes) {
    if (!image.LoadBytes(bytes.data(), bytes.size(), "particles.win", &error)) return false;
    GameChunkWalker walker(image);
    GameChunk chunk;
    while (walker.Next(&chunk)) {
      if (chunk.Is("PSEM") && !ParticleEmitter_LoadChunk(image, chunk, &error)) return false;
      if (chunk.Is("PSYS") && !ParticleSystem_LoadChunk(image, chunk, &error)) return false;
    }
    // The emitter indexes of the systems are checked after the walk, because either chunk may come
    // first and the number of definitions is known for sure once both have been read.
    return ParticleSystemAsset_CheckDefinitions(image, &error);
  }
};

// The last two arguments are optional outputs for tests that damage the file afterwards: where the
// writer put each emitter record, and where the data of the "PSEM" chunk starts in the built
// bytes.
std::vector<uint8_t> BuildFile(const ParticleEmitterChunkFields& emitters, const ParticleSystemChunkFields& systems,
                               bool systemsFirst = false, ParticleChunkLayout* emitterLayout = nullptr,
                               size_t* emitterData = nullptr) {
  DataFileWriter w;
  if (systemsFirst) writeParticleSystemChunk(w, systems);
  writeParticleEmitterChunk(w, emitters, emitterLayout);
  if (!systemsFirst) writeParticleSystemChunk(w, systems);
  // The string table is added after both chunks, in either order, so that it can hold the names
  // that they refer to.
  w.addStringTable();
  if (emitterData) *emitterData = w.chunkDataOffset("PSEM");
  return w.build();
}

// Eight plain definitions named e0 .. e7 that burst at once.
ParticleEmitterChunkFields EightDefinitions() {
  // The burst count equals the index, so a particle count tells which definition an emitter came
  // from: e4 makes 4 particles, e7 makes 7, and e0 makes none.
  ParticleEmitterChunkFields f;
  for (int i = 0; i < 8; ++i) {
    ParticleEmitterFields& e = f.add("e" + std::to_string(i));
    e.mode = 1;
    e.number = float(i);
  }
  return f;
}

class ParticleAssets : public ParticleRoom {};

// Sets the second definition to values that mostly differ from each other, so two fields read in
// the wrong order show up. em_a stands before it so that the index under test is 1 and cannot be
// mistaken for a zero default.
TEST_F(ParticleAssets, EveryEmitterFieldLands) {
  ParticleEmitterChunkFields emitters;
  emitters.add("em_a");
  ParticleEmitterFields& e = emitters.add("em_b");
  e.enabled = false;
  e.mode = 1;
  e.number = 2.5f;
  e.relative = true;
  e.delayMin = 1.5f;
  e.delayMax = 4;
  e.delayUnit = 0;
  e.intervalMin = 2;
  e.intervalMax = 3;
  e.intervalUnit = 0;
  e.distribution = 2;
  e.regionShape = 3;
  // The region is written as a centre and a size, while the live emitter holds edges: 100 with
  // width 40 becomes 80 to 120, and 50 with height 10 becomes 45 to 55.
  e.regionX = 100;
  e.regionY = 50;
  e.regionWidth = 40;
  e.regionHeight = 10;
  e.sprite = 4;
  e.shape = 9;
  // A fraction on purpose: the type holds whole frames, and 3.9 must be cut to 3, not rounded to
  // 4.
  e.frame = 3.9f;
  e.animate = false;
  e.stretch = true;
  e.randomFrame = true;
  // The top byte of each colour is the alpha that the type keeps separately as a fraction: 0x80
  // gives 128 / 255, 0xFF gives 1 and 0x00 gives 0.
  e.colour1 = 0x80FF0000;
  e.colour2 = 0xFF00FF00;
  e.colour3 = 0x000000FF;
  e.additive = true;
  // Also cut toward zero when it becomes a whole number of life: 12.7 is expected back as 12.
  e.lifeMin = 12.7f;
  e.lifeMax = 30;
  e.xscale = 2;
  e.yscale = 3;
  e.sizeXMin = 0.1f;
  e.sizeXMax = 0.2f;
  e.sizeYMin = 0.3f;
  e.sizeYMax = 0.4f;
  e.sizeXIncr = 0.01f;
  e.sizeYIncr = 0.02f;
  e.sizeXWiggle = 0.03f;
  e.sizeYWiggle = 0.04f;
  e.speedMin = 1;
  e.speedMax = 2;
  e.speedIncr = 0.5f;
  e.speedWiggle = 0.25f;
  e.gravityAmount = 0.2f;
  e.gravityDirection = 90;
  e.dirMin = 10;
  e.dirMax = 20;
  e.dirIncr = 1;
  e.dirWiggle = 2;
  e.angMin = 30;
  e.angMax = 40;
  e.angIncr = 3;
  e.angWiggle = 4;
  e.angRelative = true;
  e.deathType = 0;
  e.deathNumber = 5;
  e.stepType = 1;
  e.stepNumber = -2;
  ParticleSystemChunkFields systems;
  systems.add("ps").emitters = {1};
  LoadedParticles loaded;
  ASSERT_TRUE(loaded.Load(BuildFile(emitters, systems))) << loaded.error.Text();
  ASSERT_EQ(g_ParticleEmitterDefCount, 2);
  // Definition i emits type i.
  EXPECT_EQ(g_ParticleEmitterDefs[0]->parttype, 0);
  const ParticleEmitter* d = g_ParticleEmitterDefs[1];
  EXPECT_EQ(d->parttype, 1);
  EXPECT_STREQ(d->name, "em_b");
  EXPECT_FALSE(d->enabled);
  EXPECT_EQ(d->mode, 1);
  EXPECT_EQ(d->number, 2.5f);
  EXPECT_TRUE(d->relative);
  EXPECT_EQ(d->delay_min, 1.5);
  EXPECT_EQ(d->delay_max, 4.0);
  EXPECT_EQ(d->delay_unit, 0);
  EXPECT_EQ(d->interval_min, 2.0);
  EXPECT_EQ(d->interval_unit, 0);
  EXPECT_EQ(d->distribution, 2);
  EXPECT_EQ(d->shape, 3);
  // Half the width and half the height on each side of the centre: 100 - 40 / 2 = 80 and 50 - 10 /
  // 2 = 45.
  EXPECT_EQ(d->xmin, 80.0f);
  EXPECT_EQ(d->xmax, 120.0f);
  EXPECT_EQ(d->ymin, 45.0f);
  EXPECT_EQ(d->ymax, 55.0f);
  const ParticleType* t = ParticleType_Get(1);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->sprite, 4);
  EXPECT_EQ(t->shape, 9);
  EXPECT_EQ(t->frame, 3);
  EXPECT_FALSE(t->animate);
  EXPECT_TRUE(t->stretch);
  EXPECT_TRUE(t->random);
  // No field written above carries this mode, so the value comes from the loader itself.
  EXPECT_EQ(t->color_mode, 2);
  EXPECT_EQ(t->color1, 0x80FF0000u);  // kept whole
  EXPECT_EQ(t->alpha1, 128.0f / 255.0f);
  EXPECT_EQ(t->alpha2, 1.0f);
  EXPECT_EQ(t->alpha3, 0.0f);
  EXPECT_TRUE(t->additive);
  EXPECT_EQ(t->life_min, 12);
  EXPECT_EQ(t->life_max, 30);
  // `want` and `got` are parallel lists. The loop takes its length from `want`, so an entry added
  // to one must be added to the other at the same place, and the "field" number in a failure is
  // the position in both. Exact comparison works because the values pass through as floats without
  // arithmetic.
  const float want[] = {2, 3, 0.1f, 0.2f, 0.3f, 0.4f, 0.01f, 0.02f, 0.03f, 0.04f, 1, 2, 0.5f, 0.25f, 0.2f, 90,
                        10, 20, 1, 2, 30, 40, 3, 4};
  const float got[] = {t->xscale,     t->yscale,     t->size_xmin,    t->size_xmax,    t->size_ymin,
                       t->size_ymax,  t->size_xincr, t->size_yincr,   t->size_xwiggle, t->size_ywiggle,
                       t->speed_min,  t->speed_max,  t->speed_incr,   t->speed_wiggle, t->grav_amount,
                       t->grav_dir,   t->dir_min,    t->dir_max,      t->dir_incr,     t->dir_wiggle,
                       t->ang_min,    t->ang_max,    t->ang_incr,     t->ang_wiggle};
  for (size_t i = 0; i < sizeof want / sizeof want[0]; ++i) EXPECT_EQ(got[i], want[i]) << "field " << i;
  EXPECT_TRUE(t->ang_relative);
  EXPECT_EQ(t->death_number, 5);
  EXPECT_EQ(t->step_type, 1);
  EXPECT_EQ(t->step_number, -2);
  ASSERT_EQ(g_ParticleSystemAssetCount, 1);
  EXPECT_STREQ(ParticleSystemAsset_GetName(0), "ps");
  EXPECT_EQ(ParticleSystemAsset_FindByName("ps"), 0);
  // Asset names are matched with their case, unlike the layer names further down.
  EXPECT_EQ(ParticleSystemAsset_FindByName("PS"), -1);
}

// The list {4, 7} is walked from its end, so emitter 0 comes from definition 7 and emitter 1 from
// definition 4. The order matters to code that addresses the emitters of a live system by index.
TEST_F(ParticleAssets, EmittersAreMadeFromTheLastListedDefinitionFirst) {
  ParticleSystemChunkFields systems;
  ParticleSystemFields& ps = systems.add("ps");
  ps.emitters = {4, 7};
  ps.drawOrder = 1;
  ps.globalSpace = true;
  LoadedParticles loaded;
  ASSERT_TRUE(loaded.Load(BuildFile(EightDefinitions(), systems))) << loaded.error.Text();
  const int32_t id = ParticleSystem_CreateFromAsset(0, -1, true, nullptr);
  const ParticleSystem* s = ParticleSystem_Get(id);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->emitter_count, 2);
  EXPECT_STREQ(s->emitters[0]->name, "e7");
  EXPECT_STREQ(s->emitters[1]->name, "e4");
  // The type is the definition's index in the chunk, not its place in the system's list.
  EXPECT_EQ(s->emitters[0]->parttype, 7);
  // The flag has the opposite sense to the stored value: a drawOrder of 1 gives oldtonew false.
  EXPECT_FALSE(s->oldtonew);
  EXPECT_TRUE(s->global_space);
  EXPECT_EQ(s->asset, 0);
  // Burst definitions with no delay emit while the system is made.
  EXPECT_EQ(s->emitters[0]->particle_count, 7);
  // No update has run yet, so these particles can only come from the creation itself.
  EXPECT_EQ(s->emitters[1]->particle_count, 4);
  // One asset was loaded, so index 5 is out of range; the caller gets -1 instead of a system id.
  EXPECT_EQ(ParticleSystem_CreateFromAsset(5, -1, true, nullptr), -1);
}

TEST_F(ParticleAssets, ABurstWithADelayEmitsWhenItRunsOut) {
  ParticleEmitterChunkFields emitters;
  ParticleEmitterFields& e = emitters.add("later");
  e.mode = 1;
  e.number = 3;
  // With equal limits the delay has one possible value, so the step on which the burst comes can
  // be tested exactly.
  e.delayMin = e.delayMax = 10;
  ParticleSystemChunkFields systems;
  systems.add("ps").emitters = {0};
  LoadedParticles loaded;
  ASSERT_TRUE(loaded.Load(BuildFile(emitters, systems))) << loaded.error.Text();
  const int32_t id = ParticleSystem_CreateFromAsset(0, -1, true, nullptr);
  int32_t firstUpdate = -1;
  // Ends at the first update that leaves particles. The bound of 12 goes a little past the
  // expected step, so a burst that never comes leaves firstUpdate at -1 and fails the test instead
  // of looping forever.
  for (int32_t step = 1; step <= 12 && firstUpdate < 0; ++step) {
    ParticleSystem_Update(id);
    if (ParticleSystem_CountParticles(id) > 0) firstUpdate = step;
  }
  EXPECT_EQ(firstUpdate, 10);
  // The loop ended right after the burst, so the count is that of a single emission.
  EXPECT_EQ(ParticleSystem_CountParticles(id), 3);
}

TEST_F(ParticleAssets, AnIndexNamingNoDefinitionIsRefusedInEitherOrder) {
  ParticleSystemChunkFields systems;
  // Eight definitions have the indexes 0 to 7. This record uses both ends of that range and must
  // pass, so the error has to name record 1, whose 8 is the first index past the end.
  systems.add("ok").emitters = {0, 7};
  systems.add("broken").emitters = {2, 8};
  // With the systems first, the indexes cannot be judged while "PSYS" is being read; the refusal
  // must carry the same record and definition either way.
  for (bool systemsFirst : {false, true}) {
    LoadedParticles loaded;
    EXPECT_FALSE(loaded.Load(BuildFile(EightDefinitions(), systems, systemsFirst)));
    EXPECT_NE(loaded.error.what.find("\"PSYS\" record 1 (\"broken\")"), std::string::npos) << loaded.error.what;
    EXPECT_NE(loaded.error.what.find("definition 8"), std::string::npos) << loaded.error.what;
  }
}

TEST_F(ParticleAssets, BrokenChunksAreLoadErrorsNamingThem) {
  ParticleChunkLayout layout;
  size_t data = 0;
  // One sound file is built and every case damages its own copy, with `layout` and `data` telling
  // where the bytes to change are.
  const std::vector<uint8_t> good = BuildFile(EightDefinitions(), {}, false, &layout, &data);
  // Takes the bytes by value, so `good` stays whole for the next case. The value is written lowest
  // byte first: 100000 is 0x000186A0 and goes in as A0 86 01 00.
  auto patch = [](std::vector<uint8_t> bytes, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[at + size_t(k)] = uint8_t(v >> (8 * k));
    return bytes;
  };
  // The patched places follow the chunk's layout: the record count is at data + 4, and a table of
  // 4-byte record offsets starts at data + 8, so the entry of record 3 is at data + 20. The first
  // word of a record is its name offset, and recordAt counts from the start of the chunk's data.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* expect;
  } cases[] = {
      {"count past the chunk", patch(good, data + 4, 100000), "lists 100000 records"},
      {"record outside the file", patch(good, data + 8 + 4 * 3, 0x7FFFFFF0), "record 3: "},
      {"record offset 0", patch(good, data + 8, 0), "record 0: its offset is 0"},
      {"name outside the file", patch(good, data + layout.recordAt[5], 0xFFFFFF00), "name offset"},
  };
  for (const Case& c : cases) {
    LoadedParticles loaded;
    EXPECT_FALSE(loaded.Load(c.bytes)) << c.what;
    EXPECT_NE(loaded.error.what.find("\"PSEM\""), std::string::npos) << c.what << ": " << loaded.error.what;
    EXPECT_NE(loaded.error.what.find(c.expect), std::string::npos) << c.what << ": " << loaded.error.what;
    // The cases run without a reset between them, so types left behind by one refused chunk would
    // also upset the cases after it.
    EXPECT_EQ(ParticleType_GetCount(), 0) << c.what;  // nothing made from a refused chunk
  }
  // A "PSYS" record whose emitter list runs past the file.
  ParticleSystemChunkFields systems;
  systems.add("ps").emitters = {0};
  DataFileWriter w;
  writeParticleSystemChunk(w, systems);
  w.addStringTable();
  std::vector<uint8_t> bytes = w.build();
  // The record of a one-system chunk starts after 8 bytes of header and a table holding a single
  // 4-byte offset, hence 12.
  const size_t record = w.chunkDataOffset("PSYS") + 12;
  bytes = patch(bytes, record + 20, 0x10000000);
  LoadedParticles loaded;
  EXPECT_FALSE(loaded.Load(bytes));
  EXPECT_NE(loaded.error.what.find("\"PSYS\" record 0"), std::string::npos) << loaded.error.what;
}

// ---------------------------------------------------------------------------
// Room changes

class ParticleRoomChange : public ParticleRoom {
 protected:
  // Ends the room in play and starts `next` as the current room.
  void ChangeTo(CRoom* next) {
    // The end and start calls take no room, so the order matters: the end runs while g_CurrentRoom
    // still names the room being left, and the start runs once it names the next one. Persistent
    // systems are taken off their old layers and given layers in the new room along the way.
    ParticleSystem_RoomEnd();
    g_CurrentRoom = next;
    Effect_Clear();
    ParticleSystem_RoomStart();
  }
  // Particle state is reset before the second room is cleared, and g_CurrentRoom goes back to the
  // base fixture's room before the base teardown runs. Otherwise it could be left pointing at
  // `second`, which dies with this fixture.
  void TearDown() override {
    Particle_Reset();
    Layer_ClearRoom(&second);
    g_CurrentRoom = &room;
    ParticleRoom::TearDown();
  }
  CRoom second;
};

TEST_F(ParticleRoomChange, APersistentSystemFindsItsLayerByNameInTheNextRoom) {
  CLayer* effects = Layer_Create(&room, 100, "Effects");
  // The second argument makes the system persistent, which is what lets it live through the room
  // change.
  const int32_t id = ParticleSystem_CreateOnLayer(effects->id, true);
  // The next room has the layer under another case: the system lands there.
  CLayer* there = Layer_Create(&second, 5, "effects");
  // The layers have different depths, 100 and 5, so landing on `there` shows that the name decided
  // and not the depth.
  ChangeTo(&second);
  EXPECT_EQ(effects->elements.count, 0);
  CLayer* layer = nullptr;
  // The lookup finds the element by its id in the second room and hands back the layer that holds
  // it through the last argument.
  ASSERT_NE(Layer_FindElement(&second, ParticleSystem_Get(id)->element, &layer), nullptr);
  EXPECT_EQ(layer, there);
  // Back again: the name remembered is the second room's "effects", which
  // finds the first room's "Effects".
  ChangeTo(&room);
  EXPECT_EQ(LayerOf(id), effects);
  EXPECT_EQ(there->elements.count, 0);
}

TEST_F(ParticleRoomChange, APersistentSystemMakesItsNamedLayerWhenMissing) {
  CLayer* effects = Layer_Create(&room, 100, "Effects");
  const int32_t id = ParticleSystem_CreateOnLayer(effects->id, true);
  // The second room has no layers at this point, so the name finds nothing and a layer is made
  // from what was remembered of the old one, its depth of 100 included.
  ChangeTo(&second);
  CLayer* layer = nullptr;
  ASSERT_NE(Layer_FindElement(&second, ParticleSystem_Get(id)->element, &layer), nullptr);
  EXPECT_STREQ(layer->name, "Effects");
  EXPECT_EQ(layer->depth, 100);
  // A layer made for a remembered name counts as an ordinary one, unlike the layer made for a bare
  // depth in the next test.
  EXPECT_FALSE(layer->autoCreated);
}

TEST_F(ParticleRoomChange, OnADepthLayerNoNameIsRememberedAndNonPersistentSystemsDie) {
  const int32_t kept = ParticleSystem_CreateOnLayer(-1, true);
  ParticleSystem_SetDepth(kept, 30);
  UpdateActiveLists();
  CLayer* own = Layer_Create(&room, 0, "Own");
  const int32_t dies = ParticleSystem_CreateOnLayer(own->id, false);
  // The element id is copied now because the system that holds it no longer exists after the
  // change.
  const int32_t element = ParticleSystem_Get(dies)->element;
  ChangeTo(&second);
  EXPECT_FALSE(ParticleSystem_Exists(dies));
  // The room's own element stays on its layer, linked to no system.
  CLayerElement* left = Layer_FindElement(&room, element, nullptr);
  ASSERT_NE(left, nullptr);
  // The cast relies on the element having been made for a particle system; the lookup itself
  // returns the base type.
  EXPECT_EQ(static_cast<CLayerParticleElement*>(left)->systemID, -1);
  CLayer* layer = nullptr;
  ASSERT_NE(Layer_FindElement(&second, ParticleSystem_Get(kept)->element, &layer), nullptr);
  EXPECT_TRUE(layer->autoCreated);
  EXPECT_EQ(layer->depth, 30);
  // `kept` sat on a layer made for its depth, so it is carried over by its depth of 30 and leaves
  // no entry in the table of names.
  EXPECT_EQ(g_ParticleLayerNames.Length(), 0u);
}

TEST_F(ParticleRoomChange, EffectsSurviveTheChangeButTheirParticlesDoNot) {
  Effect_EnsureSystems();
  Effect_Create(g_EffectSystemBelow, 0, 10, 10, 1, 0xFFFFFF);
  // Makes sure there is something to lose; without it the count of 0 after the change would prove
  // nothing.
  ASSERT_GT(ParticleSystem_CountParticles(g_EffectSystemBelow), 0);
  const int32_t below = g_EffectSystemBelow;
  UpdateActiveLists();
  ChangeTo(&second);
  // The id itself must survive, not merely some system in its place, since the global is compared
  // with the copy taken before the change.
  EXPECT_EQ(g_EffectSystemBelow, below);
  EXPECT_TRUE(ParticleSystem_Exists(below));
  EXPECT_EQ(ParticleSystem_CountParticles(below), 0);
  CLayer* layer = nullptr;
  ASSERT_NE(Layer_FindElement(&second, ParticleSystem_Get(below)->element, &layer), nullptr);
  EXPECT_EQ(layer->depth, 50);
}

}  // namespace
}  // namespace particle_assets_test
