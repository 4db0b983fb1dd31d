// Track evaluation: the nodes' values, their placement matrix, the colour
// conversions and the text-effect switches.
#include <cmath>
#include <limits>
#include <vector>

#include "Base/Base_Matrix.h"
#include "Sequence/Sequence_Eval.h"
#include "sequences/SequenceFixtures.h"

namespace sequence_eval_test {
namespace {

using sequencefixtures::SequenceTest;

// The array bound in the parameter is not checked by the language: m is a plain pointer, so the
// caller must pass at least sixteen floats. The copy lets EXPECT_EQ compare and print a whole
// matrix at once.
std::vector<float> Row(const float m[16]) { return std::vector<float>(m, m + 16); }

// ---------------------------------------------------------------------------
// Values

TEST(EvalValues, CreationValues) {
  TrackEvalValues v;
  // A new matrix is all zeros, not the identity, so it places nothing until RebuildMatrix has run.
  EXPECT_EQ(Row(v.matrix), std::vector<float>(16, 0.0f));
  EXPECT_EQ(v.fillTime, -1);
  EXPECT_EQ(v.overrideFlags, 0);
  EXPECT_EQ(v.paramsSet, 0u);
  EXPECT_EQ(v.scalex, 1);
  EXPECT_EQ(v.scaley, 1);
  EXPECT_EQ(std::vector<float>(v.colourMultiply, v.colourMultiply + 4), std::vector<float>(4, 1.0f));
  EXPECT_EQ(std::vector<float>(v.colourAdd, v.colourAdd + 4), std::vector<float>(4, 0.0f));
  EXPECT_EQ(v.gain, 1);
  EXPECT_EQ(v.pitch, 1);
  EXPECT_EQ(v.falloff, 0);
  EXPECT_EQ(v.imagespeed, 1);
  // A fatal assertion, since the next line dereferences the pointer.
  ASSERT_NE(v.textEffects, nullptr);
  const TextEffectValues& fx = *v.textEffects;
  EXPECT_FALSE(fx.effectsEnabled);
  EXPECT_EQ(fx.glowEnd, 32);
  EXPECT_EQ(fx.outlineDist, 1);
  EXPECT_EQ(fx.coreColour, 0xFFFFFFFFu);
  EXPECT_EQ(fx.shadowColour, 0xFF000000u);
  EXPECT_EQ(fx.shadowAlpha, 1);
}

// Each row holds the inputs and the sixteen expected elements. The translation is in elements 12
// and 13, the x and y scales in 0 and 5. In "origin then scale" element 12 is 3 - 1 * 2 = 1 and
// element 13 is 4 - 1 * 3 = 1.
struct MatrixCase {
  const char* name;
  float posx, posy, scalex, scaley, rotation, xorigin, yorigin;
  std::vector<float> want;
};

TEST(EvalValues, RebuildMatrix) {
  const MatrixCase cases[] = {
      {"scaled and moved", 10, 5, 2, 2, 0, 0, 0, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 10, 5, 0, 1}},
      {"origin only", 0, 0, 1, 1, 0, 16, 16, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -16, -16, 0, 1}},
      // The origin is scaled with the rest: it moves first.
      {"origin then scale", 3, 4, 2, 3, 0, 1, 1, {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 1, 1, 0, 1}},
      // A quarter turn: (1, 0) goes to (0, -1), then the position is added.
      {"turned", 7, 0, 1, 1, 90, 0, 0, {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 7, 0, 0, 1}},
  };
  for (const MatrixCase& c : cases) {
    SCOPED_TRACE(c.name);
    TrackEvalValues v;
    v.posx = c.posx, v.posy = c.posy, v.scalex = c.scalex, v.scaley = c.scaley;
    v.rotation = c.rotation, v.xorigin = c.xorigin, v.yorigin = c.yorigin;
    // Element 3 is 0 in every expected matrix, so a stale 99 carried into the result would fail
    // the comparison.
    v.matrix[3] = 99;  // rebuilt from the identity
    v.RebuildMatrix();
    // Compared with a tolerance because the sine and cosine of 90 degrees worked out in floating
    // point need not be exactly 1 and 0.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(v.matrix[i], c.want[size_t(i)], 1e-6) << "element " << i;
  }
}

// Checks that the two ways to a placement agree: RebuildMatrix from the fields, and the static
// BuildMatrix applied to an identity. The rows mix a mirrored x scale, a negative angle, an angle
// past two full turns and origins of either sign.
TEST(EvalValues, RebuildMatchesBuildMatrixOnTheIdentity) {
  const float cases[][7] = {
      // posx, posy, scalex, scaley, rotation, xorigin, yorigin
      {3, -4, 2, 0.5f, 30, 16, 8},
      {0, 0, -1, 1, -135, 0, 5},
      {100, 50, 1, 1, 720.5f, -3, 0},
  };
  for (const auto& c : cases) {
    TrackEvalValues v;
    v.posx = c[0], v.posy = c[1], v.scalex = c[2], v.scaley = c[3], v.rotation = c[4], v.xorigin = c[5],
    v.yorigin = c[6];
    v.RebuildMatrix();
    float want[16];
    Matrix_Identity(want);
    TrackEvalValues::BuildMatrix(want, c[0], c[1], c[2], c[3], c[4], c[5], c[6]);
    // The tolerance is wider than in RebuildMatrix's own test because elements here reach about
    // 100, where neighbouring floats are already some 0.000008 apart.
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(v.matrix[i], want[i], 1e-4) << "rotation " << c[4] << " element " << i;
  }
}

TEST(EvalValues, BuildMatrixMultipliesOnTheRight) {
  float m[16];
  Matrix_Identity(m);
  m[12] = 100;  // a translation already there stays before the new transform
  TrackEvalValues::BuildMatrix(m, 1, 2, 2, 2, 0, 0, 0);
  // The old translation goes through the new scale before the new position is added: 100 * 2 + 1 =
  // 201. Multiplied the other way round it would be 100 + 1 = 101.
  EXPECT_EQ(m[12], 201);
  EXPECT_EQ(m[13], 2);
}

// ---------------------------------------------------------------------------
// Colours

TEST(EvalColours, ScriptIntegersAreARGB) {
  // Bytes from the highest: 0x40, 0xFF, 0x80, 0x00.
  const int32_t c = 0x40FF8000;
  float colour[4];
  // The float form puts alpha last: 0xFF goes to element 0, 0x80 to 1, 0x00 to 2 and the top byte
  // 0x40, which is 64, to element 3.
  TrackEvalValues_ColourFromARGB(c, colour);
  EXPECT_FLOAT_EQ(colour[0], 1.0f);
  EXPECT_FLOAT_EQ(colour[1], 128.0f / 255.0f);
  EXPECT_FLOAT_EQ(colour[2], 0.0f);
  EXPECT_FLOAT_EQ(colour[3], 64.0f / 255.0f);

  uint32_t word = 0;
  float alpha = 0;
  // Text effects split the same integer in two: the word keeps only the three colour bytes, in
  // reversed order, and alpha goes to a float of its own. The top byte of the word stays 0.
  TextEffect_ColourFromARGB(c, &word, &alpha);
  EXPECT_EQ(word, 0x0080FFu);  // red in the low byte
  // Component indexes run alpha, red, green, blue, so index 0 comes from the float and 1 to 3 from
  // the word. The expected value is 64 / 255 rounded to a float and then widened, which is why it
  // differs from the exact quotient in the later digits.
  EXPECT_DOUBLE_EQ(double(TextEffect_ColourComponent(word, alpha, 0)), 0.250980406999588);
  EXPECT_EQ(TextEffect_ColourComponent(word, alpha, 1), 1.0f);
  EXPECT_DOUBLE_EQ(double(TextEffect_ColourComponent(word, alpha, 2)), 0.501960813999176);
  EXPECT_EQ(TextEffect_ColourComponent(word, alpha, 3), 0.0f);
}

TEST(EvalColours, ComponentWrites) {
  struct Case {
    int32_t index;
    double value;
    uint32_t wantWord;
    float wantAlpha;
  };
  // Colour bytes wrap and do not clamp. 1.5 * 255 is 382.5, cut to 382 or 0x17E, whose low byte is
  // 0x7E; -1 gives -255, whose low byte is 0x01. NaN becomes 0. Index 0 changes only the alpha
  // float and leaves the word as it was.
  const Case cases[] = {
      {2, 0.5, 0xFFFF7FFFu, 1},    // green: 127.5 truncated to 127
      {1, 1.5, 0xFFFFFF7Eu, 1},    // 382 cut to its low byte
      {3, -1, 0xFF01FFFFu, 1},     // -255 cut to its low byte
      {0, 0.25, 0xFFFFFFFFu, 0.25f},
      {1, std::numeric_limits<double>::quiet_NaN(), 0xFFFFFF00u, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    uint32_t word = 0xFFFFFFFFu;
    float alpha = 1;
    TextEffect_SetColourComponent(&word, &alpha, c.index, c.value);
    EXPECT_EQ(word, c.wantWord);
    EXPECT_EQ(alpha, c.wantAlpha);
  }
  uint32_t word = 0xFFFFFFFFu;
  float alpha = 1;
  TextEffect_SetColourComponent(&word, &alpha, 2, 0.5);
  // Writing and reading back is lossy: 0.5 is stored as byte 127, and 127 / 255 is about 0.498.
  EXPECT_DOUBLE_EQ(double(TextEffect_ColourComponent(word, alpha, 2)), 0.49803921580314636);
}

// ---------------------------------------------------------------------------
// Text-effect switches

TEST(EvalTextEffects, SwitchesFollowPresentValues) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*set)(TrackEvalValues*);
    bool effects, glow, outline, shadow;
  };
  const Case cases[] = {
      {"nothing present", [](TrackEvalValues*) {}, false, false, false, false},
      {"glow colour alone",
       [](TrackEvalValues* v) {
         // A glow colour turns nothing on by itself; the "glow end" row shows what does.
         v->TextEffects()->glowColour = 0xFF0000FFu;
         v->SetPresent(SEQ_PARAM_GLOW_COLOUR);
       },
       false, false, false, false},
      {"thickness",
       [](TrackEvalValues* v) {
         // Presence and value both count: the following row sets the same bit with the thickness
         // left at its default 0, and the effects stay off.
         v->TextEffects()->thickness = 2;
         v->SetPresent(SEQ_PARAM_THICKNESS);
       },
       true, false, false, false},
      {"thickness 0", [](TrackEvalValues* v) { v->SetPresent(SEQ_PARAM_THICKNESS); }, false, false, false, false},
      {"core colour opaque white", [](TrackEvalValues* v) { v->SetPresent(SEQ_PARAM_CORE_COLOUR); }, false, false,
       false, false},
      {"core colour translucent",
       [](TrackEvalValues* v) {
         // White at full alpha is the default and needs no effect, as the row before shows.
         // Lowering the alpha alone is enough to turn the effects on.
         v->TextEffects()->coreAlpha = 0.5f;
         v->SetPresent(SEQ_PARAM_CORE_COLOUR);
       },
       true, false, false, false},
      // Glow end is 32 by default: present, it turns the glow on.
      {"glow end", [](TrackEvalValues* v) { v->SetPresent(SEQ_PARAM_GLOW_END); }, true, true, false, false},
      {"outline NaN",
       [](TrackEvalValues* v) {
         // NaN is neither greater nor less than 0, so a comparison by sign would miss it. The row
         // expects it to count as a set distance.
         v->TextEffects()->outlineDist = std::nanf("");
         v->SetPresent(SEQ_PARAM_OUTLINE_DIST);
       },
       true, false, true, false},
      {"shadow offset y",
       [](TrackEvalValues* v) {
         // Only the y offset is changed, and to a negative value: one axis is enough, in either
         // direction.
         v->TextEffects()->shadowOffsetY = -1;
         v->SetPresent(SEQ_PARAM_SHADOW_OFFSET);
       },
       true, false, false, true},
      // Present but not effects: the text layout bits.
      {"frame size", [](TrackEvalValues* v) { v->SetPresent(SEQ_PARAM_FRAME_SIZE); }, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TrackEvalValues v;
    v.TextEffects()->effectsEnabled = true;  // cleared by every pass
    c.set(&v);
    v.UpdateTextEffectSwitches();
    EXPECT_EQ(v.textEffects->effectsEnabled, c.effects);
    EXPECT_EQ(v.textEffects->glowEnabled, c.glow);
    EXPECT_EQ(v.textEffects->outlineEnabled, c.outline);
    EXPECT_EQ(v.textEffects->dropShadowEnabled, c.shadow);
  }
}

TEST(EvalTextEffects, SwitchesWrittenByScriptLastUntilSomethingIsPresent) {
  TrackEvalValues v;
  v.TextEffects()->glowEnabled = true;
  v.UpdateTextEffectSwitches();  // nothing present: only effects enabled is cleared
  EXPECT_TRUE(v.textEffects->glowEnabled);
  // The thickness stays 0, so no effect is wanted, yet the presence bit is enough to make the next
  // pass work the glow switch out again and drop the script's value.
  v.SetPresent(SEQ_PARAM_THICKNESS);
  v.UpdateTextEffectSwitches();
  EXPECT_FALSE(v.textEffects->glowEnabled);
}

// ---------------------------------------------------------------------------
// Nodes

class EvalNodeTest : public SequenceTest {};

TEST_F(EvalNodeTest, NodeKeepsItsValuesAndTextRecord) {
  auto* node = new TrackEvalNode();
  EXPECT_EQ(node->m_kind, OBJECT_KIND_TRACK_EVAL_NODE);
  EXPECT_FALSE(node->IsOfKind(SEQ_TRACK_GRAPHIC));
  node->FreeTextEffects();
  EXPECT_EQ(node->m_values.textEffects, nullptr);
  // A changed gain and a freed text record together show that InitValues both resets the plain
  // fields and makes the missing record again.
  node->m_values.gain = 3;
  node->InitValues();
  EXPECT_EQ(node->m_values.gain, 1);
  ASSERT_NE(node->m_values.textEffects, nullptr);
  // A text record made again when missing has the creation values.
  node->FreeTextEffects();
  EXPECT_EQ(node->m_values.TextEffects()->glowEnd, 32);
  node->FreeNow();
}

}  // namespace
}  // namespace sequence_eval_test
