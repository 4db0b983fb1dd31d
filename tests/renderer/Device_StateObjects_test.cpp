// The device state objects on the recording device: each dirty group becomes
// one call of the device layer, and the fixed-function constant buffers reach
// the device byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "DeviceFixture.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_StateObjects.h"

namespace {

using devicefixture::FloatBits;

// Feeds render states, sampler states, lights and matrices to StateManager and checks what the
// recording device received, as call counts, call texts or constant buffer bytes. Changes and
// MarkDirty leave dirty groups, which Apply turns into device calls; its argument says whether the
// built-in shaders draw. SetUp applies everything once and then clears the record, so a test
// counts its own calls only. ConstantFloats finds a buffer through the recorded bindings, so after
// that clear an Apply has to bind it again before its bytes can be read. The table of code
// conversions at the end needs no device.
class StateObjects : public devicefixture::Renderer {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Start(GPUBackendKind::Recording, 64, 32));
    StateManager::Apply(true);  // everything made and uploaded once
    recording->ClearRecording();
  }
};

TEST_F(StateObjects, VertexMaterialHoldsFlagsFogStartAndItsReciprocalRange) {
  struct Case {
    float start, end;
    float reciprocal;  // 1.0 when the range is empty or negative
  };
  // The reciprocal is 1 / (end - start): 10 to 110 gives 1 / 100 = 0.01. For 5 to 5 that would
  // divide by zero and for 10 to 5 it would be -0.2, so both fall back to 1.
  const Case cases[] = {{0.0f, 1.0f, 1.0f}, {10.0f, 110.0f, 0.01f}, {5.0f, 5.0f, 1.0f}, {10.0f, 5.0f, 1.0f}};
  for (const Case& c : cases) {
    StateManager::SetRenderState(13, 1);  // fog
    StateManager::SetRenderState(21, 0);  // no lighting
    // A render state is a 32-bit word, so the distances go in as their bit pattern. Converted to
    // the integer 10, a start of 10.0f would be read back as a float close to zero.
    StateManager::SetRenderState(17, FloatBits(c.start));
    StateManager::SetRenderState(18, FloatBits(c.end));
    StateManager::Apply(true);
    const std::vector<float> f = ConstantFloats(GPUShaderStage::Vertex, 1);
    ASSERT_EQ(f.size(), 4u);
    // The first two words of the buffer are integers, so their bits are copied out instead of
    // comparing them as floats.
    int32_t lighting, fog;
    std::memcpy(&lighting, &f[0], 4);
    std::memcpy(&fog, &f[1], 4);
    EXPECT_EQ(lighting, 0);
    EXPECT_EQ(fog, 1);
    // The start is passed through and must match exactly; the reciprocal is computed and may
    // differ in its last bits.
    EXPECT_EQ(f[2], c.start);
    EXPECT_FLOAT_EQ(f[3], c.reciprocal) << c.start << " .. " << c.end;
  }
}

TEST_F(StateObjects, PixelMaterialPutsTheFogColourAtBytes4To12AndTheReferenceOver255) {
  StateManager::SetRenderState(13, 1);
  StateManager::SetRenderState(15, 0x00FF8000u);  // red 0x00, green 0x80, blue 0xFF
  StateManager::SetRenderState(5, 1);
  StateManager::SetRenderState(10, 128);
  StateManager::Apply(true);
  const std::vector<float> f = ConstantFloats(GPUShaderStage::Pixel, 0);
  ASSERT_EQ(f.size(), 8u);
  int32_t fog, alphaTest;
  std::memcpy(&fog, &f[0], 4);
  std::memcpy(&alphaTest, &f[4], 4);
  EXPECT_EQ(fog, 1);
  // The colour is read from its lowest byte up, each byte over 255: 0x00 gives 0, 0x80 gives
  // 128/255 and 0xFF gives 1.
  EXPECT_EQ(f[1], 0.0f);
  EXPECT_EQ(f[2], 128.0f / 255.0f);
  EXPECT_EQ(f[3], 1.0f);
  EXPECT_EQ(alphaTest, 1);
  EXPECT_EQ(f[5], 128.0f / 255.0f);
}

TEST_F(StateObjects, LightsFillTheirKindsEntryAndTheNeutralValueElsewhere) {
  GRLightSet& lights = GR_GetLightSet();
  // The light set is the renderer's own, held by reference, so it is copied here and put back
  // below.
  const GRLightSet saved = lights;
  lights = GRLightSet{};
  lights.ambient[0] = 0.1f;
  lights.ambient[1] = 0.2f;
  lights.ambient[2] = 0.3f;
  lights.ambient[3] = 1.0f;
  // After the enable flag and the kind come eight floats, which reach the buffer in the same
  // order: slot 5 arrives as 1 2 3 50 0 1 0 1.
  lights.lights[2] = {true, 0, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.5f, 0.25f, 1.0f};   // directional
  lights.lights[5] = {true, 1, 1.0f, 2.0f, 3.0f, 50.0f, 0.0f, 1.0f, 0.0f, 1.0f};   // point
  lights.lights[6] = {false, 1, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f};  // off
  // The fields were written directly, so the group has to be marked by hand or Apply would upload
  // nothing.
  StateManager::MarkDirty(kDirty_Lights);
  StateManager::Apply(true);
  // Restored before the first assertion, since a failing ASSERT leaves the test at once. The
  // device already has its bytes.
  lights = saved;

  const std::vector<float> f = ConstantFloats(GPUShaderStage::Vertex, 2);
  // 4 floats of ambient light, then 8 directional and 8 point entries of 8 floats each: 4 + 64 +
  // 64 = 132.
  ASSERT_EQ(f.size(), 132u);
  EXPECT_EQ(std::vector<float>(f.begin(), f.begin() + 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 1.0f}));
  const std::vector<float> neutral = {0, 1, 0, 1, 0, 0, 0, 0};
  struct Case {
    bool point;
    int slot;
    std::vector<float> entry;
  };
  // Slots 2 and 5 are looked up in both halves, so a light that also lands among the other kind is
  // caught. The nines of slot 6, which is off, must not show up in either.
  const Case cases[] = {
      {false, 0, neutral},
      {true, 0, neutral},
      {false, 2, {0, 0, 1, 0, 1, 0.5f, 0.25f, 1}},
      {true, 2, neutral},
      {false, 5, neutral},
      {true, 5, {1, 2, 3, 50, 0, 1, 0, 1}},
      {false, 6, neutral},
      {true, 6, neutral},
      {true, 7, neutral},
  };
  for (const Case& c : cases) {
    // Directional slot 2 starts at 4 + 16 = 20 and point slot 5 at 4 + 64 + 40 = 108.
    const size_t at = 4 + (c.point ? 64 : 0) + static_cast<size_t>(c.slot) * 8;
    EXPECT_EQ(std::vector<float>(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + 8)), c.entry)
        << (c.point ? "point " : "directional ") << c.slot;
  }
}

TEST_F(StateObjects, TransformsAreWorldWorldViewAndWorldViewProjection) {
  StateManager::MarkDirty(kDirty_Transforms);
  StateManager::Apply(true);
  const std::vector<float> f = ConstantFloats(GPUShaderStage::Vertex, 0);
  ASSERT_EQ(f.size(), 48u);
  float world[16], view[16], projection[16];
  // The matrix numbers do not follow the buffer's order: 2 is world, 0 is view and 1 is
  // projection.
  GR_D3D_GetMatrix(2, world);
  GR_D3D_GetMatrix(0, view);
  GR_D3D_GetMatrix(1, projection);
  // world x view x projection of the current matrices, row vectors.
  float worldView[16] = {}, all[16] = {};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      for (int k = 0; k < 4; ++k) worldView[r * 4 + c] += world[r * 4 + k] * view[k * 4 + c];
    }
  }
  // Needs the finished worldView, so it cannot be folded into the loop above.
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      for (int k = 0; k < 4; ++k) all[r * 4 + c] += worldView[r * 4 + k] * projection[k * 4 + c];
    }
  }
  for (int i = 0; i < 16; ++i) {
    EXPECT_FLOAT_EQ(f[i], world[i]) << i;
    EXPECT_FLOAT_EQ(f[16 + i], worldView[i]) << i;
    EXPECT_FLOAT_EQ(f[32 + i], all[i]) << i;
  }
}

// A game shader reads none of the fixed-function constants: they wait, and
// all four go up as soon as the built-in shaders draw again.
TEST_F(StateObjects, AfterAGameShaderDrewTheBuiltinShadersUploadEveryConstantBufferAgain) {
  // Both kinds of group are made dirty, so that a single Apply(false) shows the one held back and
  // the other sent.
  StateManager::MarkDirty(kDirty_FixedFunction | kDirty_Blend);
  StateManager::Apply(false);
  EXPECT_EQ(CallCount(GPUCall::WriteConstantBuffer), 0u);
  EXPECT_EQ(CallCount(GPUCall::SetBlendState), 1u);
  EXPECT_EQ(StateManager::GetDirty(), kDirty_FixedFunction);

  StateManager::Apply(true);
  // One write for each buffer the tests above read: vertex slots 0, 1 and 2 and pixel slot 0.
  EXPECT_EQ(CallCount(GPUCall::WriteConstantBuffer), 4u);
  EXPECT_EQ(CallCount(GPUCall::SetConstantBuffer), 4u);
  // Counts run on from SetUp's clear, so this 1 is still the call made by Apply(false).
  EXPECT_EQ(CallCount(GPUCall::SetBlendState), 1u) << "blending was not dirty again";
  EXPECT_EQ(StateManager::GetDirty(), 0u);

  recording->ClearRecording();
  StateManager::Apply(true);
  EXPECT_TRUE(recording->Calls().empty()) << "nothing dirty, nothing sent";
}

TEST_F(StateObjects, EachDirtyGroupIsOneCallWhateverNumberOfFieldsChanged) {
  struct Change {
    uint32_t id, value;
  };
  struct Case {
    const char* what;
    std::vector<Change> changes;
    GPUCall call;  // the one call expected
  };
  const Case cases[] = {
      {"blend factors and mask", {{6, 2}, {7, 2}, {34, 3}, {35, 12}, {24, 8}, {12, 1}}, GPUCall::SetBlendState},
      {"depth and stencil", {{1, 1}, {9, 3}, {4, 0}, {25, 1}, {30, 7}, {29, 3}}, GPUCall::SetDepthStencilState},
      {"fill and cull", {{2, 1}, {8, 2}}, GPUCall::SetRasterState},
  };
  for (const Case& c : cases) {
    recording->ClearRecording();
    for (const Change& change : c.changes) StateManager::SetRenderState(change.id, change.value);
    StateManager::Apply(true);
    // The total is checked besides the expected call, so a stray call for another group fails too:
    // six blend changes must end in one SetBlendState.
    EXPECT_EQ(recording->Calls().size(), 1u) << c.what;
    EXPECT_EQ(CallCount(c.call), 1u) << c.what;
  }
  // The blend state as the device received it: alpha factors 3 and 12 are
  // not allowed for alpha and become source alpha and zero.
  recording->ClearRecording();
  // Only state 6 changes here; the rest of the expected text comes from the first row of the
  // table: state 7 gives the 2, alpha factors 3 and 12 became 5 and 1, and state 24 gives the mask
  // 8.
  StateManager::SetRenderState(6, 5);
  StateManager::Apply(true);
  ASSERT_EQ(CallCount(GPUCall::SetBlendState), 1u);
  EXPECT_EQ(recording->CallsOf(GPUCall::SetBlendState)[0]->text, "SetBlendState(on, 5 2 5 1, mask 8)");

  recording->ClearRecording();
  for (uint32_t id : {0u, 3u, 11u, 14u, 16u, 19u, 20u, 22u, 23u, 33u, 36u}) StateManager::SetRenderState(id, 99);
  StateManager::Apply(true);
  EXPECT_TRUE(recording->Calls().empty()) << "states without a device effect";
}

TEST_F(StateObjects, SamplersFollowTheirStageStates) {
  // Stage 3 has no texture: its sampler waits until one is bound there.
  StateManager::SetSamplerState(3, 4, 2);
  StateManager::SetSamplerState(3, 2, 0);
  StateManager::Apply(true);
  EXPECT_EQ(CallCount(GPUCall::SetSamplerState), 0u);

  // The sampler bits follow one another by stage, so a shift by 3 picks stage 3. ApplySamplers
  // sends the sampler even though no texture is bound there, which Apply did not.
  StateManager::MarkDirty(kDirty_Sampler0 << 3);
  // The result is not the number of calls: one sampler is sent and the answer is 4, one past its
  // stage.
  EXPECT_EQ(StateManager::ApplySamplers(), 4);
  ASSERT_EQ(CallCount(GPUCall::SetSamplerState), 1u);
  // Mip filter 2 is anisotropic whatever the other filters say; address 0 repeats, 1 clamps.
  EXPECT_EQ(recording->CallsOf(GPUCall::SetSamplerState)[0]->text, "SetSamplerState(3, mag 1, min 1, mip 2, u 0, v 1)");
  EXPECT_EQ(StateManager::ApplySamplers(), 0) << "nothing dirty";
}

TEST(StateManagerCodes, FactorsComparisonsAndStencilOperations) {
  struct Case {
    uint32_t code, blend, alphaBlend, compare, stencil;
  };
  // Codes outside a converter's range fall back to 1 for factors and stencil operations and to 8
  // for comparisons. The alpha column differs from the blend column in four rows: 3, 4, 9 and 10
  // become 5, 6, 7 and 8.
  const Case cases[] = {
      {0, 1, 1, 8, 1},   {1, 1, 1, 1, 1},   {2, 2, 2, 2, 2},     {3, 3, 5, 3, 3},    {4, 4, 6, 4, 4},
      {7, 7, 7, 7, 7},   {8, 8, 8, 8, 8},   {9, 9, 7, 8, 1},     {10, 10, 8, 8, 1},  {11, 11, 11, 8, 1},
      {12, 1, 1, 8, 1},  {13, 1, 1, 8, 1},  {14, 14, 14, 8, 1},  {15, 15, 15, 8, 1}, {16, 1, 1, 8, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StateManager_BlendFactor(c.code), c.blend) << c.code;
    EXPECT_EQ(StateManager_AlphaBlendFactor(c.code), c.alphaBlend) << c.code;
    EXPECT_EQ(StateManager_CompareFunc(c.code), c.compare) << c.code;
    EXPECT_EQ(StateManager_StencilOp(c.code), c.stencil) << c.code;
  }
}

}  // namespace
