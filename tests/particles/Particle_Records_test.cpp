// Particle records: the slot tables of types and systems, the type defaults
// and setters, systems on layers (creation, clearing, depth changes, layer
// moves), emitter records and their reuse after draining.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Particle/Particle_Main.h"
#include "Room/Room_Layer.h"
#include "Run/Run_Update.h"
#include "particles/ParticleFixture.h"

namespace particle_records_test {
namespace {

using particlefixture::ParticleRoom;

using ParticleTables = ParticleRoom;

// Calls the record functions directly and checks what they stored through the Get functions,
// LayerOf and the counts. The three suite names are aliases of one fixture, ParticleRoom, and the
// tests rely on starting with empty tables, since they expect ids from 0 and exact counts. A
// system is tied to its layer by an element, so the layer tests check both the system's record and
// the layer's element count. Some effects are delayed: a depth change waits for UpdateActiveLists,
// and a destroyed emitter's slot waits until ParticleSystem_Update has aged its particles away.
TEST_F(ParticleTables, IdsAreTheLowestFreeSlotAndTablesGrowByOne) {
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(ParticleType_Create(), i);
  ParticleType_Destroy(2);
  EXPECT_FALSE(ParticleType_Exists(2));
  // Slot 2 is the only gap, so it is refilled and the count stays at 5; the next creation finds no
  // gap and extends the table to 6.
  EXPECT_EQ(ParticleType_Create(), 2);
  EXPECT_EQ(ParticleType_GetCount(), 5);
  EXPECT_EQ(ParticleType_Create(), 5);
  EXPECT_EQ(ParticleType_GetCount(), 6);

  const int32_t a = ParticleSystem_CreateOnLayer(-1, true);
  const int32_t b = ParticleSystem_CreateOnLayer(-1, true);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  ParticleSystem_Destroy(a);
  // Systems reuse slots the same way, so an id kept after a destroy can come to name a different
  // system.
  EXPECT_EQ(ParticleSystem_CreateOnLayer(-1, true), a);
  EXPECT_EQ(ParticleSystem_GetCount(), 2);

  int32_t last = 0, allocated = 0;
  ParticleType_Destroy(5);
  // Slots 0 to 4 are live and slot 5 is empty: five live, highest live index 4, and still six
  // allocated, because destroying does not shrink the table.
  EXPECT_EQ(ParticleType_CountLive(&last, &allocated), 5);
  EXPECT_EQ(last, 4);
  EXPECT_EQ(allocated, 6);
}

TEST_F(ParticleTables, CountsOfEmptyTables) {
  // Both start at 7 so that the checks fail if the call leaves them unwritten.
  int32_t last = 7, allocated = 7;
  EXPECT_EQ(ParticleSystem_CountLive(&last, &allocated), 0);
  EXPECT_EQ(last, -1);
  EXPECT_EQ(allocated, 0);
}

TEST_F(ParticleTables, ANewTypeHoldsTheDefaults) {
  const ParticleType* t = ParticleType_Get(ParticleType_Create());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->sprite, -1);
  EXPECT_TRUE(t->animate);
  EXPECT_EQ(t->shape, 0);
  EXPECT_EQ(t->size_xmin, 1.0f);
  EXPECT_EQ(t->size_ymax, 1.0f);
  EXPECT_EQ(t->xscale, 1.0f);
  EXPECT_EQ(t->life_min, 100);
  EXPECT_EQ(t->life_max, 100);
  EXPECT_EQ(t->grav_dir, 270.0f);
  EXPECT_EQ(t->color_mode, 0);
  EXPECT_EQ(t->color1, 0xFFFFFFu);
  EXPECT_EQ(t->color3, 0xFFFFFFu);
  // Only the first three colour words start white; this one starts at zero.
  EXPECT_EQ(t->color4, 0u);
  EXPECT_EQ(t->alpha2, 1.0f);
  EXPECT_FALSE(t->additive);
}

TEST_F(ParticleTables, ClearKeepsAdditiveAndTheUpperColourWords) {
  const int32_t id = ParticleType_Create();
  ParticleType_SetBlend(id, true);
  // Fills the six colour words with 1 to 6, so each word shows whether the clear touched it.
  ParticleType_SetColourRGB(id, 1, 2, 3, 4, 5, 6);
  ParticleType_SetSpeed(id, 3, 4, 0, 0);
  ParticleType_Clear(id);
  const ParticleType* t = ParticleType_Get(id);
  EXPECT_TRUE(t->additive);
  EXPECT_EQ(t->color_mode, 0);
  EXPECT_EQ(t->color1, 0xFFFFFFu);
  EXPECT_EQ(t->color2, 0xFFFFFFu);
  // A cleared type is therefore not the same as a new one: this word keeps 4, where a new type has
  // 0.
  EXPECT_EQ(t->color4, 4u);
  EXPECT_EQ(t->color6, 6u);
  EXPECT_EQ(t->speed_max, 0.0f);
}

TEST_F(ParticleTables, SettersStoreWhatTheyAreGiven) {
  const int32_t id = ParticleType_Create();
  ParticleType* t = ParticleType_Get(id);
  ParticleType_SetAlpha2(id, 0, 1);
  EXPECT_EQ(t->alpha1, 0.0f);
  // The two-value setter also fills the middle alpha with the midpoint, (0 + 1) / 2 = 0.5.
  EXPECT_EQ(t->alpha2, 0.5f);
  EXPECT_EQ(t->alpha3, 1.0f);
  // Ranges are not reordered, lives not clamped.
  ParticleType_SetSize(id, 3, 1, -1, 0.5f);
  // One range serves both axes: the minimum 3 is read back from x and the maximum 1 from y,
  // although the minimum is the larger.
  EXPECT_EQ(t->size_xmin, 3.0f);
  EXPECT_EQ(t->size_ymax, 1.0f);
  EXPECT_EQ(t->size_yincr, -1.0f);
  ParticleType_SetLife(id, -5, -9);
  EXPECT_EQ(t->life_min, -5);
  // A shape after a sprite draws the shape; a sprite after a shape keeps it.
  ParticleType_SetSprite(id, 3, false, true, true);
  ParticleType_SetShape(id, 7);
  // Setting a shape resets the sprite to -1, while setting a sprite leaves the shape at 7, so the
  // order of the two calls matters.
  EXPECT_EQ(t->sprite, -1);
  ParticleType_SetSprite(id, 3, false, true, true);
  EXPECT_EQ(t->shape, 7);
  EXPECT_EQ(t->sprite, 3);
  // A mode's setter writes only its words.
  ParticleType_SetColourHSV(id, 1, 2, 3, 4, 5, 6);
  ParticleType_SetColour2(id, 0x10, 0x20);
  EXPECT_EQ(t->color_mode, 1);
  // The 3 is left from the HSV call; the two-colour setter changed the mode but not this word.
  EXPECT_EQ(t->color3, 3u);
  // Operations on an id that names nothing do nothing.
  ParticleType_SetShape(99, 1);
  ParticleType_SetShape(-1, 1);
  // The count is still 1, so a setter given an unknown id does not create the type.
  EXPECT_EQ(ParticleType_GetCount(), 1);
}

using ParticleSystemLayers = ParticleRoom;

TEST_F(ParticleSystemLayers, ASystemWithoutLayerLandsAtDepthZero) {
  const int32_t id = ParticleSystem_CreateOnLayer(-1, true);
  ASSERT_GE(id, 0);
  CLayer* layer = LayerOf(id);
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->depth, 0);
  EXPECT_TRUE(layer->autoCreated);
  EXPECT_EQ(ParticleSystem_Get(id)->depth, 0.0f);
  // The second creation argument is the reverse of this field: true here gives false, and false in
  // the next test gives true.
  EXPECT_FALSE(ParticleSystem_Get(id)->destroy_at_room_end);
  EXPECT_EQ(ParticleSystem_GetLayer(id), layer->id);
}

TEST_F(ParticleSystemLayers, ASystemOnALayerTakesItsDepth) {
  CLayer* named = Layer_Create(&room, 300, "Effects");
  const int32_t id = ParticleSystem_CreateOnLayer(named->id, false);
  EXPECT_EQ(LayerOf(id), named);
  EXPECT_EQ(ParticleSystem_Get(id)->depth, 300.0f);
  EXPECT_TRUE(ParticleSystem_Get(id)->destroy_at_room_end);
  // An unknown layer id makes the creation fail, unlike -1, which asks for an automatic layer at
  // depth 0.
  EXPECT_EQ(ParticleSystem_CreateOnLayer(12345, false), -1);  // no such layer
  // Destroying removes its element from the layer.
  ParticleSystem_Destroy(id);
  EXPECT_EQ(named->elements.count, 0);
  EXPECT_FALSE(ParticleSystem_Exists(id));
}

TEST_F(ParticleSystemLayers, ClearMovesTheElementToDepthZeroUnlessItIsThere) {
  const int32_t atZero = ParticleSystem_CreateOnLayer(-1, true);
  // The element id is kept to tell an element left in place from one removed and made again.
  const int32_t element = ParticleSystem_Get(atZero)->element;
  ParticleSystem_Clear(atZero, true);
  EXPECT_EQ(ParticleSystem_Get(atZero)->element, element);

  CLayer* deep = Layer_Create(&room, 200, "Deep");
  const int32_t elsewhere = ParticleSystem_CreateOnLayer(deep->id, true);
  ParticleSystem_SetPosition(elsewhere, 5, 6);
  // Gives the clear an emitter to remove, so that both the system's own count and the global count
  // can be seen to return to 0.
  ParticleEmitter_Create(elsewhere);
  ParticleSystem_Clear(elsewhere, true);
  const ParticleSystem* s = ParticleSystem_Get(elsewhere);
  EXPECT_EQ(LayerOf(elsewhere)->depth, 0);
  EXPECT_EQ(deep->elements.count, 0);
  EXPECT_EQ(s->xorigin, 0.0f);
  EXPECT_EQ(s->emitter_count, 0);
  EXPECT_EQ(g_ParticleEmitterCount, 0);
}

TEST_F(ParticleSystemLayers, DepthSetTwiceQueuesOnceAndRelayersAtTheLast) {
  const int32_t id = ParticleSystem_CreateOnLayer(-1, true);
  ParticleSystem_SetDepth(id, 40);
  ParticleSystem_SetDepth(id, 70.75f);
  // The second call replaces the waiting depth instead of adding another entry.
  EXPECT_EQ(Run_GetPendingDepthChangeCount(), 1);
  EXPECT_EQ(LayerOf(id)->depth, 0);  // nothing moves before the pass
  UpdateActiveLists();
  EXPECT_EQ(Run_GetPendingDepthChangeCount(), 0);
  // The layer's depth is a whole number, and 70.75 is cut to 70, not rounded to 71.
  EXPECT_EQ(LayerOf(id)->depth, 70);
  EXPECT_TRUE(LayerOf(id)->autoCreated);
}

TEST_F(ParticleSystemLayers, MovingToALayer) {
  CLayer* a = Layer_Create(&room, 10, "A");
  const int32_t id = ParticleSystem_CreateOnLayer(a->id, true);
  const int32_t before = ParticleSystem_Get(id)->element;
  // Onto the layer it is on: a new element there.
  ParticleSystem_SetLayer(id, a->id);
  EXPECT_EQ(LayerOf(id), a);
  // Element ids do not survive a layer move, even onto the same layer, so a stored id must be read
  // again afterwards.
  EXPECT_NE(ParticleSystem_Get(id)->element, before);
  // The count of 1 shows that the old element was removed and not left beside the new one.
  EXPECT_EQ(a->elements.count, 1);
  CLayer* b = Layer_Create(&room, -20, "B");
  ParticleSystem_SetLayer(id, b->id);
  EXPECT_EQ(LayerOf(id), b);
  EXPECT_EQ(ParticleSystem_Get(id)->depth, -20.0f);
  EXPECT_EQ(a->elements.count, 0);
  // A layer that does not exist: the old element goes and the system lands on
  // an auto-created layer at its depth.
  ParticleSystem_SetLayer(id, 9999);
  EXPECT_EQ(b->elements.count, 0);
  ASSERT_NE(LayerOf(id), nullptr);
  // The depth -20 was taken from layer B and outlives the failed move.
  EXPECT_EQ(LayerOf(id)->depth, -20);
  EXPECT_TRUE(LayerOf(id)->autoCreated);
}

using ParticleEmitters = ParticleRoom;

TEST_F(ParticleEmitters, ADrainingEmitterIsReusedOnlyOnceItsParticlesAreGone) {
  const int32_t s = ParticleSystem_CreateOnLayer(-1, true);
  const int32_t type = ParticleType_Create();
  // A life of exactly 2 keeps the particles through the first update and ends them in the second.
  ParticleType_SetLife(type, 2, 2);
  const int32_t e = ParticleEmitter_Create(s);
  EXPECT_EQ(g_ParticleEmitterCount, 1);
  Particle_Create(s, e, 0, 0, type, 3, false, 0);
  ParticleEmitter_Destroy(s, e);
  // The global count drops at the destroy, although the emitter's three particles are still alive.
  EXPECT_EQ(g_ParticleEmitterCount, 0);
  EXPECT_FALSE(ParticleEmitter_Exists(s, e));
  EXPECT_EQ(ParticleEmitter_Create(s), e + 1);  // still draining
  // Frees the second slot too, so the last creation chooses between two free slots and must take
  // the lower one.
  ParticleEmitter_Destroy(s, e + 1);
  ParticleSystem_Update(s);
  EXPECT_EQ(ParticleSystem_CountParticles(s), 3);
  ParticleSystem_Update(s);
  EXPECT_EQ(ParticleSystem_CountParticles(s), 0);
  EXPECT_EQ(ParticleEmitter_Create(s), e);
  const ParticleEmitter* reused = ParticleEmitter_Get(s, e);
  // A reused slot must come back with default settings and carry nothing over from its earlier
  // use.
  EXPECT_EQ(reused->mode, -1);
  EXPECT_EQ(reused->delay_unit, 1);
  EXPECT_TRUE(reused->enabled);
}

TEST_F(ParticleEmitters, SettersActOnlyOnInUseEmitters) {
  const int32_t s = ParticleSystem_CreateOnLayer(-1, true);
  const int32_t e = ParticleEmitter_Create(s);
  ParticleEmitter_SetRegion(s, e, 1, 2, 3, 4, 1, 2);
  // The pointer is kept across the destroy on purpose: the record stays in its slot, so later
  // writes to it can be seen.
  const ParticleEmitter* r = ParticleEmitter_Get(s, e);
  EXPECT_EQ(r->xmax, 2.0f);
  EXPECT_EQ(r->shape, 1);
  ParticleEmitter_Destroy(s, e);
  ParticleEmitter_SetEnabled(s, e, false);
  ParticleEmitter_SetRegion(s, e, 9, 9, 9, 9, 0, 0);
  // The values from before the destroy are still there, so both setters skipped the emitter.
  EXPECT_TRUE(r->enabled);
  EXPECT_EQ(r->xmin, 1.0f);
  // The stream setter does not look at in_use.
  ParticleEmitter_Stream(s, e, 4, 2.5f);
  // Type 4 is stored although this test creates no types, so the setter does not check the type id
  // either.
  EXPECT_EQ(r->parttype, 4);
  EXPECT_EQ(ParticleEmitter_Create(99), -1);
}

}  // namespace
}  // namespace particle_records_test
