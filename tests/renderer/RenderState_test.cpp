// The render-state manager: the dirty rule (a change undone before the next
// flush leaves nothing to apply), the flush, the 32-entry state stack with its
// overflow and underflow messages, forgetting freed textures, and the engine
// calls over it (blend modes, lighting, linear filtering).
#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "support/CaptureConsoles.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Texture.h"

namespace {

// A manager of its own, with every default applied (nothing pending).
RenderStateManager RSAppliedDefaults() {
  RenderStateManager m;
  // SetDefaults marks every state dirty, so it is the Flush after it that brings the masks to
  // zero. Without it the dirty checks in the tests below would start from all ones.
  m.SetDefaults();
  m.Flush();
  return m;
}

TEST(RenderStateDirtyRule, OnlyARealChangeLeavesWorkPending) {
  struct Case {
    const char* what;
    int id;
    std::vector<uint32_t> values;  // requested one after the other
    bool dirty;                    // render dirty bit of `id` afterwards
  };
  // Each case runs on a fresh manager. The "5 ->" in a name is the default already applied, and
  // `values` holds only the requests made after it.
  const Case cases[] = {
      {"blending on when already on", eRS_AlphaBlendEnable, {1}, false},
      {"source blend 5 -> 2", eRS_SrcBlend, {2}, true},
      {"source blend 5 -> 2 -> 5", eRS_SrcBlend, {2, 5}, false},
      {"source blend 5 -> 2 -> 3", eRS_SrcBlend, {2, 3}, true},
      {"fog end 1.0 -> 2.0 -> 1.0 (float bits)", eRS_FogEnd,
       {std::bit_cast<uint32_t>(2.0f), std::bit_cast<uint32_t>(1.0f)}, false},
      {"stencil read mask all ones -> 0xFF", eRS_StencilMask, {0xFF}, true},
      {"highest id", eRS_DestBlendAlpha, {1}, true},
  };
  for (const Case& c : cases) {
    RenderStateManager m = RSAppliedDefaults();
    // No flush happens between requests, so each one is compared with the applied value and not
    // with the request before it: 5 -> 2 -> 5 clears the bit again, while 5 -> 2 -> 3 keeps it.
    for (uint32_t v : c.values) m.SetRenderState(c.id, v);
    EXPECT_EQ((m.RenderDirtyMask() >> c.id) & 1, c.dirty ? 1u : 0u) << c.what;
    EXPECT_EQ(m.AnyDirty() != 0, c.dirty) << c.what;
    // The one is widened to 64 bits because state ids go past 31 (sepalphaenable is 33), where a
    // 32-bit shift would be undefined.
    EXPECT_EQ(m.RenderDirtyMask() & ~(uint64_t{1} << c.id), 0u) << c.what << ": no other bit";
    EXPECT_EQ(m.GetRenderState(c.id), c.values.back()) << c.what;
  }
}

TEST(RenderStateDirtyRule, SamplerIndexIsStageTimesTenPlusId) {
  RenderStateManager m = RSAppliedDefaults();
  m.SetSamplerState(4, eSS_MagFilter, 0);  // index 40
  EXPECT_EQ(m.SamplerDirtyWord(0), uint64_t{1} << 40);
  EXPECT_EQ(m.SamplerDirtyWord(1), 0u);
  EXPECT_EQ(m.AnyDirty(), 1u);  // the render mask is clear, the sampler bit shows as 1
  // 1 is the applied default, so this request takes the bit away without a flush.
  m.SetSamplerState(4, eSS_MagFilter, 1);
  EXPECT_EQ(m.SamplerDirtyWord(0), 0u);
  EXPECT_EQ(m.AnyDirty(), 0u);

  m.SetSamplerState(7, eSS_MipEnable, 0);  // index 79: bit 15 of the second word
  EXPECT_EQ(m.SamplerDirtyWord(0), 0u);
  EXPECT_EQ(m.SamplerDirtyWord(1), uint64_t{1} << 15);

  // Out of range: ignored and read as 0.
  m.SetSamplerState(8, 0, 5);
  // By the stage * 10 + id rule this would land on index 10, the magnification filter of stage 1.
  // The id therefore needs a bound of its own, as a check of the final index alone would let it
  // through.
  m.SetSamplerState(0, 10, 5);
  EXPECT_EQ(m.GetSamplerState(8, 0), 0u);
  EXPECT_EQ(m.GetSamplerState(0, 10), 0u);
  EXPECT_EQ(m.GetRenderState(36), 0u);
  EXPECT_EQ(m.GetRenderState(-1), 0u);
}

TEST(RenderStateDefaults, BothCopiesTakeTheTablesAndEverythingIsDirty) {
  RenderStateManager m;
  // A request that differs from the table, so the source blend of 5 checked below shows that
  // SetDefaults replaces pending requests too.
  m.SetRenderState(eRS_SrcBlend, 1);
  m.SetDefaults();
  // The requested and applied copies are equal at this point, so these bits do not come from
  // comparing them. They are set wholesale, which makes the next flush send the full state.
  EXPECT_EQ(m.AnyDirty(), ~uint64_t{0});
  const struct {
    int id;
    uint32_t value;
  } renderDefaults[] = {{eRS_FillMode, 3},  {eRS_ZWriteEnable, 1},  {eRS_SrcBlend, 5},          {eRS_DestBlend, 6},
                        {eRS_ZFunc, 4},     {eRS_AlphaFunc, 5},     {eRS_AlphaBlendEnable, 1},   {eRS_FogEnd, 0x3F800000u},
                        {eRS_ColourWriteEnable, 15}, {eRS_StencilFunc, 8}, {eRS_StencilMask, 0xFFFFFFFFu},
                        {eRS_SrcBlendAlpha, 5}, {eRS_DestBlendAlpha, 6}, {eRS_ZEnable, 0}};
  for (const auto& d : renderDefaults) EXPECT_EQ(m.GetRenderState(d.id), d.value) << "render state " << d.id;
  for (int stage = 0; stage < 8; ++stage) {
    // The mip limit is held as the bits of a float, while the anisotropy below it is the plain
    // integer 16. Both travel in the same uint32_t slots.
    EXPECT_EQ(m.GetSamplerState(stage, eSS_MaxMip), std::bit_cast<uint32_t>(16.0f));
    EXPECT_EQ(m.GetSamplerState(stage, eSS_MaxAniso), 16u);
    EXPECT_EQ(m.GetSamplerState(stage, eSS_MipEnable), 2u);
    EXPECT_EQ(m.GetAppliedSamplerState(stage, eSS_AddressU), 1u);
  }
}

TEST(RenderStateFlush, AppliesEachDirtyStateOnceAndLeavesNothingPending) {
  RenderStateManager m = RSAppliedDefaults();
  m.SetRenderState(eRS_CullMode, 2);
  m.SetSamplerState(3, eSS_MipEnable, 1);
  // A request leaves the applied copy alone until the flush: 1 is requested here while 2 is still
  // applied.
  EXPECT_EQ(m.GetAppliedSamplerState(3, eSS_MipEnable), 2u);
  m.Flush();
  EXPECT_EQ(m.AnyDirty(), 0u);
  EXPECT_EQ(m.RenderDirtyMask(), 0u);
  EXPECT_EQ(m.GetAppliedSamplerState(3, eSS_MipEnable), 1u);
  // Once applied, asking for the old value again is a change.
  m.SetRenderState(eRS_CullMode, 0);
  EXPECT_NE(m.AnyDirty(), 0u);
}

TEST(RenderStateStack, ThirtyOnePushesFitAndTheThirtySecondOverwritesTheTop) {
  CaptureConsoles console;
  RenderStateManager m = RSAppliedDefaults();
  for (int i = 0; i < 31; ++i) {
    // A different value for each push, so the alpha reference read back later tells which entry it
    // came from.
    m.SetRenderState(eRS_AlphaRef, uint32_t(i));
    m.PushState();
  }
  EXPECT_EQ(m.StackDepth(), 31);
  EXPECT_EQ(console.text, "");
  m.SetRenderState(eRS_AlphaRef, 99);
  // The depth stays at 31 on this push, so there is no separate level for it. The pop below goes
  // to depth 30 and requests the 30 saved by the last push that fitted; the 99 does not come back.
  m.PushState();
  EXPECT_EQ(m.StackDepth(), 31);
  EXPECT_EQ(console.text, "GPU state stack has run out of space\n");
  EXPECT_EQ(m.PeekPrevState(eRS_AlphaRef), 30u);  // entry 30, the last one pushed in range
  m.PopState(false);
  EXPECT_EQ(m.StackDepth(), 30);
  EXPECT_EQ(m.GetRenderState(eRS_AlphaRef), 30u);
}

TEST(RenderStateStack, PopRequestsTheSavedValuesThroughTheDirtyRule) {
  RenderStateManager m = RSAppliedDefaults();
  m.PushState();  // saves the defaults
  m.SetRenderState(eRS_SrcBlend, 2);
  m.SetSamplerState(1, eSS_AddressV, 0);
  // Neither change was flushed, so requesting the saved 5 and 1 matches the applied copy and
  // clears both dirty bits. Had a flush come in between, the same pop would leave them pending.
  m.PopState(false);
  EXPECT_EQ(m.StackDepth(), 0);
  EXPECT_EQ(m.GetRenderState(eRS_SrcBlend), 5u);
  EXPECT_EQ(m.GetSamplerState(1, eSS_AddressV), 1u);
  // The device still has the defaults, so nothing is left to send.
  EXPECT_EQ(m.AnyDirty(), 0u);
}

TEST(RenderStateStack, PopAtTheBottomSaysSoAndReusesEntryZero) {
  CaptureConsoles console;
  RenderStateManager m = RSAppliedDefaults();
  m.SetRenderState(eRS_ZEnable, 1);
  m.PushState();
  m.PopState(false);
  m.SetRenderState(eRS_ZEnable, 0);
  // The depth is already 0, so this pop reports the underflow and reads entry 0 again. That entry
  // still holds the 1 from the earlier push, which replaces the 0 just requested.
  m.PopState(false);
  EXPECT_EQ(console.text, "Attempting to drop below bottom of GPU state stack\n");
  EXPECT_EQ(m.StackDepth(), 0);
  EXPECT_EQ(m.GetRenderState(eRS_ZEnable), 1u);

  console.text.clear();
  // The 0 is the answer for an empty stack, not the state's value, which is 1 at this point.
  EXPECT_EQ(m.PeekPrevState(eRS_ZEnable), 0u);
  EXPECT_EQ(console.text, "RenderStateManager::PeekPrevState() - state stack is empty so nothing to read\n");
  m.PushState();
  EXPECT_EQ(m.PeekPrevState(eRS_ZEnable), 1u);
  EXPECT_EQ(m.PeekPrevState(36), 0u);
}

// Game start pops before anything was pushed: the bottom entry holds the
// defaults, so blending, depth writes and the depth comparison stay usable.
TEST(RenderStateStack, APopWithNothingEverPushedRequestsTheDefaults) {
  CaptureConsoles console;
  RenderStateManager m;
  // Read straight after construction, with no call to SetDefaults: the constructor alone has to
  // supply usable values.
  const uint32_t defaults[] = {m.GetRenderState(eRS_AlphaBlendEnable), m.GetRenderState(eRS_ZWriteEnable),
                               m.GetRenderState(eRS_ZFunc)};
  // The states are set to 0 next, so a default of 0 could not show whether the pop restored
  // anything.
  ASSERT_NE(defaults[0], 0u);
  ASSERT_NE(defaults[2], 0u);
  for (int id : {eRS_AlphaBlendEnable, eRS_ZWriteEnable, eRS_ZFunc}) m.SetRenderState(id, 0);
  m.PopState(false);
  EXPECT_EQ(m.GetRenderState(eRS_AlphaBlendEnable), defaults[0]);
  EXPECT_EQ(m.GetRenderState(eRS_ZWriteEnable), defaults[1]);
  EXPECT_EQ(m.GetRenderState(eRS_ZFunc), defaults[2]);
  EXPECT_EQ(m.StackDepth(), 0);
}

TEST(RenderStateStack, AFreedTextureIsForgottenInTheStagesAndEverySavedEntry) {
  RenderStateManager m = RSAppliedDefaults();
  D3DTexture freed, kept;
  m.SetTexture(2, &freed);
  m.SetTexture(3, &kept);
  m.PushState();
  m.PushState();
  // Set after both pushes, so stage 5 holds the texture only in the current state, while stage 2
  // holds it in the current state and in both saved entries. ForgetTexture has to search all of
  // them, or a later pop would bring back a dangling pointer.
  m.SetTexture(5, &freed);
  m.ForgetTexture(&freed);
  for (int stage = 0; stage < 8; ++stage) EXPECT_NE(m.GetTexture(stage), &freed) << stage;
  EXPECT_EQ(m.GetTexture(3), &kept);
  // Neither saved entry brings it back.
  for (int i = 0; i < 2; ++i) {
    m.PopState(false);
    for (int stage = 0; stage < 8; ++stage) EXPECT_NE(m.GetTexture(stage), &freed);
  }
  m.ForgetTexture(nullptr);  // nothing to do
  m.SetTexture(8, &kept);    // stages above 7 ignored
  EXPECT_EQ(m.GetTexture(8), nullptr);
}

TEST(RenderStateWrite, StatesOneToThirtyFiveAsFourBytesEach) {
  RenderStateManager m = RSAppliedDefaults();
  m.SetRenderState(1, 0x11223344u);
  m.SetRenderState(35, 7);
  std::vector<uint8_t> b = {0xEE};  // appended after what is there
  m.WriteStates(&b);
  // State 0 is not written, so state n starts at byte (n - 1) * 4 once the leading byte is
  // removed: state 35 is at 136, and the block is 140 bytes long. The low byte comes first, so
  // 0x11223344 begins with 0x44.
  ASSERT_EQ(b.size(), 1u + 35 * 4);
  b.erase(b.begin());
  EXPECT_EQ(b[0], 0x44);
  EXPECT_EQ(b[3], 0x11);
  EXPECT_EQ(b[4], 3);  // state 2, fill mode
  EXPECT_EQ(b[34 * 4], 7);
}

TEST(RenderStateCalls, BlendModesSetTheColourAndAlphaPairs) {
  struct Case {
    int kind;
    uint32_t src, dest;
  };
  // The kinds 7 and -1 have no pair of their own and give the same 5 and 6 as kind 0.
  for (const Case c : {Case{0, 5, 6}, Case{1, 5, 2}, Case{2, 5, 4}, Case{3, 1, 4}, Case{7, 5, 6}, Case{-1, 5, 6}}) {
    g_RenderStateManager.SetDefaults();
    GR_SetBlendMode(c.kind);
    EXPECT_EQ(g_RenderStateManager.GetRenderState(eRS_SrcBlend), c.src) << c.kind;
    EXPECT_EQ(g_RenderStateManager.GetRenderState(eRS_SrcBlendAlpha), c.src) << c.kind;
    EXPECT_EQ(g_RenderStateManager.GetRenderState(eRS_DestBlend), c.dest) << c.kind;
    EXPECT_EQ(g_RenderStateManager.GetRenderState(eRS_DestBlendAlpha), c.dest) << c.kind;
  }
  // The argument is reduced to 0 or 1 before it is stored, so 0x101 reads back as 1.
  GR_SetLighting(0x101);
  EXPECT_EQ(g_RenderStateManager.GetRenderState(eRS_Lighting), 1u);
  // These tests work on the global manager, so the defaults are put back for whatever runs next.
  g_RenderStateManager.SetDefaults();
}

TEST(RenderStateCalls, LinearFilteringSetsBothFiltersOfEveryStageAndNothingElse) {
  g_RenderStateManager.SetDefaults();
  // A mip filter other than the default 1, so a call that also wrote the mip filters would show at
  // stage 6.
  g_RenderStateManager.SetSamplerState(6, eSS_MipFilter, 2);
  GR_D3D_SetLinearFiltering(false);
  EXPECT_FALSE(GR_D3D_GetLinearFiltering());
  for (int stage = 0; stage < 8; ++stage) {
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, eSS_MagFilter), 0u) << stage;
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, eSS_MinFilter), 0u) << stage;
    EXPECT_EQ(g_RenderStateManager.GetSamplerState(stage, eSS_MipFilter), stage == 6 ? 2u : 1u) << stage;
  }
  GR_D3D_SetLinearFiltering(true);
  EXPECT_TRUE(GR_D3D_GetLinearFiltering());
  g_RenderStateManager.SetDefaults();
}

TEST(RenderStateNames, TheKeyTablesNameTheStatesTheirIdsSay) {
  struct Case {
    const char* name;
    int id;
    bool isFloat;
  };
  const Case render[] = {{"blendenable", 12, false}, {"fogstart", 17, true}, {"fogend", 18, true},
                         {"sepalphaenable", 33, false}, {"alphatestfunc", 11, false}};
  for (const Case& c : render) {
    bool found = false;
    // The render table is searched by name, so its order is not fixed by this test. The sampler
    // table is checked by position below: entry 9 is the same mipenable id that gives index 79 for
    // stage 7.
    for (const RenderStateName& n : g_RenderStateNames)
      if (std::string(n.name) == c.name) {
        found = true;
        EXPECT_EQ(n.id, c.id) << c.name;
        EXPECT_EQ(n.isFloat, c.isFloat) << c.name;
      }
    EXPECT_TRUE(found) << c.name;
  }
  int floats = 0;
  // isFloat adds as 0 or 1, so the sum is the number of sampler states marked as floats.
  for (const RenderStateName& n : g_SamplerStateNames) floats += n.isFloat;
  EXPECT_EQ(floats, 3);
  EXPECT_STREQ(g_SamplerStateNames[9].name, "mipenable");
}

}  // namespace
