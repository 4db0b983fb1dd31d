// The 3D built-ins on the recording device: matrix building, products and
// the scripts' matrix stack; the gpu_* setters and getters over the
// render-state manager with their argument errors; the whole state as a
// ds_map; the flushes; the lights' two copies.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_Matrix.h"
#include "Debug/Debug_Main.h"
#include "Function/Function_Families.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Primitive.h"
#include "Renderer/Renderer_Lights.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_StateObjects.h"
#include "RecordedFrame.h"
#include "Support/Support_Data_Structures.h"
#include "functions/BuiltinFixture.h"

namespace {

using builtintest::CallOutcome;
using builtintest::CallWithConsoles;
using builtintest::Value;

// Turns plain doubles into one script array. The tests use it for matrices and for the form of the
// setters that takes all its parameters in a single array.
Value GpuNumbers(const std::vector<double>& values) {
  std::vector<Value> elements(values.begin(), values.end());
  return Value::Array(elements);
}

// A number result as one value, an array result as its elements.
std::vector<double> GpuResult(const Value& v) {
  // Kinds other than a real or a filled array, such as a bool or undefined, come out as an empty
  // list. Comparing with {1} therefore also checks that the built-in returned a real. Boolean
  // results need RValue_ToBool instead.
  if (v.Kind() == VALUE_REAL) return {v.Number()};
  std::vector<double> out;
  if (v.Kind() != VALUE_ARRAY || !v.Raw()->pRefArray) return out;
  RefArray* array = v.Raw()->pRefArray;
  for (int32_t i = 0; i < array->Length(); ++i) out.push_back(RValue_ToReal(array->ElementAt(i)));
  return out;
}

// The ASSERT leaves only this helper, not the test that called it. It is here to keep the loop
// from indexing a result that is shorter than the wanted list.
void GpuExpectNear(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << what << " element " << i;
}

// Copies the bits instead of converting the value, because the manager keeps fractional states as
// raw float bits in its 32-bit slots. 4.5f, for example, is held as 0x40900000, not as 4.
uint32_t GpuFloatBitsOf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

// Every requested render and sampler value, to show a refused call changed
// nothing.
std::vector<uint32_t> GpuSnapshot() {
  // The order matters to the map test: all render states come first, then the sampler states stage
  // by stage, so a sampler value sits at kRenderStates + stage * kSamplerStates + id.
  std::vector<uint32_t> out;
  for (int id = 0; id < RenderStateManager::kRenderStates; ++id) out.push_back(g_RenderStateManager.GetRenderState(id));
  for (int stage = 0; stage < RenderStateManager::kStages; ++stage) {
    for (int id = 0; id < RenderStateManager::kSamplerStates; ++id) {
      out.push_back(g_RenderStateManager.GetSamplerState(stage, id));
    }
  }
  return out;
}

// One built-in call kept as data, so that tables can list calls and loops can run them. The name
// is only pointed to, which suits the string literals used here.
struct GpuCall {
  const char* name;
  std::vector<Value> args;
};

class GpuBuiltins : public RecordedFrame {
 protected:
  void SetUp() override {
    RecordedFrame::SetUp();
    // SetUp runs before each test, but a function-local static is initialised once per process, so
    // the built-ins are registered a single time however many tests run.
    static const bool registered = [] {
      GPU_RegisterFunctions();
      return true;
    }();
    (void)registered;
    // The matrix stack, the lights and the draw depth are globals outside the render-state
    // manager. SetDefaults on the manager isn't relied on for them; they are reset here and again
    // in TearDown.
    MatrixStack_Clear();
    Lights_Reset();
    Graphics_SetDrawDepth(0);
  }
  void TearDown() override {
    float identity[16];
    Matrix_Identity(identity);
    // One identity serves for all three matrices, since the tests set the view, the projection and
    // the world and would otherwise leave them to whatever runs next.
    GR_D3D_SetMatrices(identity, identity, identity);
    MatrixStack_Clear();
    Lights_Reset();
    Graphics_SetDrawDepth(0);
    RecordedFrame::TearDown();
  }

  // Calls a built-in that is expected to succeed. An unexpected error is recorded with EXPECT,
  // which doesn't leave the function, so the result is still returned and the caller's own
  // comparison also reports.
  static std::vector<double> Get(const char* name, const std::vector<Value>& args = {}) {
    const CallOutcome out = CallWithConsoles(name, args);
    EXPECT_EQ(out.errors, "") << name;
    return GpuResult(out.result);
  }
  // The counterpart of Get for calls made for their effect: errors are checked and the result is
  // dropped.
  static void Run(const GpuCall& call) {
    EXPECT_EQ(CallWithConsoles(call.name, call.args).errors, "") << call.name;
  }
};

// ---------------------------------------------------------------------------
// Matrices.

TEST_F(GpuBuiltins, MatrixBuildRotatesThenScalesAlongTheResultsAxes) {
  // The arguments are position, the three rotations in degrees, then the three scales. The wanted
  // matrix is listed row by row with the translation in elements 12 to 14. Scales multiply
  // columns: with z at 90 the first row is (0, -1, 0), and scales 2, 3, 1 make it (0, -3, 0),
  // while the second row (1, 0, 0) becomes (2, 0, 0).
  const struct {
    std::vector<Value> args;
    std::vector<double> want;
  } cases[] = {
      {{10, 20, 30, 0, 0, 0, 1, 1, 1}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 10, 20, 30, 1}},
      {{0, 0, 0, 0, 0, 90, 1, 1, 1}, {0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      // The y scale lands on the rotated x axis.
      {{0, 0, 0, 0, 0, 90, 2, 3, 1}, {0, -3, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {{0, 0, 0, 90, 0, 0, 1, 1, 1}, {1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}},
      {{0, 0, 0, 0, 90, 0, 1, 1, 5}, {0, 0, 5, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 0, 1}},
  };
  // Compared with a tolerance because the sine and cosine of a right angle in floating point are
  // not exactly 1 and 0. The label carries only the z angle, so several rows share one.
  for (const auto& c : cases) {
    GpuExpectNear(Get("matrix_build", c.args), c.want, "matrix_build " + std::to_string(c.args[5].Number()));
  }
  // A point through the z rotation.
  const Value rotation = CallWithConsoles("matrix_build", {0, 0, 0, 0, 0, 90, 1, 1, 1}).result;
  // The point is a row vector on the left of the matrix, so (1, 0, 0) picks out the first row, (0,
  // -1, 0). Three coordinates give three back; passing w as a fourth gives four.
  GpuExpectNear(Get("matrix_transform_vertex", {rotation, 1, 0, 0}), {0, -1, 0}, "transform");
  GpuExpectNear(Get("matrix_transform_vertex", {rotation, 1, 0, 0, 0}), {0, -1, 0, 0}, "transform with w");
}

TEST_F(GpuBuiltins, MatrixMultiplyAppliesTheLeftMatrixFirst) {
  // With zero angles and whole-number scales the products are exact, which is why this test can
  // compare with equality where the rotation test needs a tolerance.
  const Value t = CallWithConsoles("matrix_build", {5, 6, 7, 0, 0, 0, 1, 1, 1}).result;
  const Value s = CallWithConsoles("matrix_build", {0, 0, 0, 0, 0, 0, 2, 3, 4}).result;
  const Value identity = CallWithConsoles("matrix_build_identity", {}).result;
  EXPECT_EQ(Get("matrix_multiply", {t, identity}), GpuResult(t));
  // Translating first means the offset is scaled as well: 5 * 2, 6 * 3 and 7 * 4 give 10, 18 and
  // 28.
  EXPECT_EQ(Get("matrix_multiply", {t, s}), (std::vector<double>{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 18, 28, 1}));
  // In the other order the scale is done before the move, so the offset stays 5, 6, 7. The pair of
  // lines fixes the operand order, which a single product with the identity could not.
  EXPECT_EQ(Get("matrix_multiply", {s, t}), (std::vector<double>{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 5, 6, 7, 1}));
}

TEST_F(GpuBuiltins, MatrixSetAndGetReachTheRenderer) {
  const std::vector<double> world = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1, 0, 3, 4, 0, 1};
  // Matrix type 2 is the world matrix; below, 1 is the projection and 0 the view.
  Run({"matrix_set", {2, GpuNumbers(world)}});
  EXPECT_EQ(Get("matrix_get", {2}), world);
  // Reads the renderer's own pointer as well as the getter, so a built-in that merely kept a
  // script-side copy would fail. Element 12 is the x translation.
  EXPECT_EQ(GR_D3D_GetMatrixPtr(eMatrix_World)[12], 3.0f);

  // A view looking at (500, 300) under a 640 x 480 projection: the culling
  // rectangle follows it.
  Run({"matrix_set", {1, CallWithConsoles("matrix_build_projection_ortho", {640, 480, 1, 32000}).result}});
  Run({"matrix_set", {0, CallWithConsoles("matrix_build_lookat", {500, 300, -100, 500, 300, 0, 0, 1, 0}).result}});
  // The view is centred on the target, so the sides lie half the projection size away: 500 - 320 =
  // 180 and 500 + 320 = 820 across, 300 - 240 = 60 and 300 + 240 = 540 down.
  EXPECT_NEAR(g_CullRect.left, 180, 1.0);
  EXPECT_NEAR(g_CullRect.right, 820, 1.0);
  EXPECT_NEAR(g_CullRect.top, 60, 1.0);
  EXPECT_NEAR(g_CullRect.bottom, 540, 1.0);
}

TEST_F(GpuBuiltins, MatrixBuiltinsRefuseBadArguments) {
  // m15 and m4 are arrays of the wrong length, while m16 is acceptable. In a row that mixes them,
  // only one argument is at fault, so the message can be tied to it.
  const Value m15 = GpuNumbers(std::vector<double>(15, 1.0));
  const Value m16 = GpuNumbers(std::vector<double>(16, 1.0));
  const Value m4 = GpuNumbers({1, 2, 3, 4});
  const struct {
    GpuCall call;
    const char* error;
  } cases[] = {
      {{"matrix_build", {0, 0, 0, 0, 0, 0, 1, 1}}, "Illegal argument count or type"},
      {{"matrix_get", {3}}, "Illegal matrix type"},
      {{"matrix_get", {-1}}, "Illegal matrix type"},
      {{"matrix_set", {3, m16}}, "Illegal matrix type"},
      {{"matrix_set", {2, 5}}, "Illegal argument type, expecting matrix"},
      {{"matrix_set", {2, m15}}, "Illegal matrix"},
      {{"matrix_multiply", {m16}}, "Illegal argument count expected 2 got 1"},
      {{"matrix_multiply", {m16, 1}}, "Illegal argument type expected array"},
      {{"matrix_multiply", {m16, m15}}, "Illegal matrix expected array with 16 elements"},
      {{"matrix_transform_vertex", {1, 0, 0, 0}}, "Illegal argument type"},
      // Shorter than a matrix: refused rather than read past its end.
      {{"matrix_transform_vertex", {m4, 1, 0, 0}}, "Illegal matrix expected array with 16 elements"},
      {{"matrix_build_projection_perspective", {0, 480, 1, 100}},
       "matrix_build_projection_perspective() - can't have width or height of zero"},
      {{"matrix_build_projection_perspective_fov", {60, 0, 1, 100}},
       "matrix_build_projection_perspective_fov() - can't have fov or aspect of zero"},
  };
  // The world matrix is read before and after each call, because some rows aim matrix_set at it
  // with a bad value. The message is searched for inside the captured text, which may hold more
  // than the message, and a refused call must not hand back an array that a script could take for
  // a matrix.
  for (const auto& c : cases) {
    const std::vector<double> world = Get("matrix_get", {2});
    const CallOutcome out = CallWithConsoles(c.call.name, c.call.args);
    EXPECT_NE(out.errors.find(c.error), std::string::npos) << c.call.name << ": " << out.errors;
    EXPECT_NE(out.result.Kind(), VALUE_ARRAY) << c.call.name;
    EXPECT_EQ(Get("matrix_get", {2}), world) << c.call.name;
  }
}

TEST_F(GpuBuiltins, MatrixStackHoldsFiftyPushesAndResetsAtTheBottom) {
  const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(Get("matrix_stack_top"), identity);
  // The kind is checked directly because GpuResult turns a bool into an empty list.
  EXPECT_EQ(CallWithConsoles("matrix_stack_is_empty", {}).result.Kind(), VALUE_BOOL);
  EXPECT_TRUE(RValue_ToBool(CallWithConsoles("matrix_stack_is_empty", {}).result.Raw()));

  // Pushing M makes M x top: a translation pushed over a scale is scaled.
  const Value t = CallWithConsoles("matrix_build", {5, 6, 7, 0, 0, 0, 1, 1, 1}).result;
  const Value s = CallWithConsoles("matrix_build", {0, 0, 0, 0, 0, 0, 2, 3, 4}).result;
  Run({"matrix_stack_push", {s}});
  Run({"matrix_stack_push", {t}});
  // The same product as matrix_multiply of t and s: the offset 5, 6, 7 has become 10, 18, 28. Had
  // the stack multiplied the other way round, it would have stayed 5, 6, 7.
  EXPECT_EQ(Get("matrix_stack_top"), (std::vector<double>{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 10, 18, 28, 1}));
  EXPECT_FALSE(RValue_ToBool(CallWithConsoles("matrix_stack_is_empty", {}).result.Raw()));
  Run({"matrix_stack_pop", {}});
  EXPECT_EQ(Get("matrix_stack_top"), GpuResult(s));

  // Bad pushes and sets change nothing.
  const struct {
    GpuCall call;
    const char* error;
  } refused[] = {
      {{"matrix_stack_push", {1}}, "matrix_stack_push() - argument must be matrix"},
      {{"matrix_stack_push", {GpuNumbers({1, 2})}}, "matrix_stack_push() - matrix not valid"},
      {{"matrix_stack_set", {}}, "matrix_stack_set() - expects matrix"},
      {{"matrix_stack_set", {3}}, "matrix_stack_set() - expects matrix"},
      {{"matrix_stack_set", {GpuNumbers({1, 2})}}, "matrix_stack_set() - Illegal matrix"},
  };
  // One push is left on the stack at this point, so depth 1 with s on top is the state that each
  // refusal must preserve. At depth 0 a wrongly cleared stack would be harder to tell from an
  // untouched one.
  for (const auto& c : refused) {
    EXPECT_NE(CallWithConsoles(c.call.name, c.call.args).errors.find(c.error), std::string::npos) << c.call.name;
    EXPECT_EQ(MatrixStack_Depth(), 1) << c.call.name;
    EXPECT_EQ(Get("matrix_stack_top"), GpuResult(s)) << c.call.name;
  }
  // Setting replaces the top and does not multiply: over s the result is t itself, not t x s.
  Run({"matrix_stack_set", {t}});
  EXPECT_EQ(Get("matrix_stack_top"), GpuResult(t));

  // Fifty pushes fill it; the fifty-first is refused.
  Run({"matrix_stack_clear", {}});
  // The depth counts pushes, not slots. Slot 0 lies below the first push, so depth 50 means fifty
  // matrices above the bottom one.
  for (int i = 0; i < kMatrixStackMaxDepth; ++i) Run({"matrix_stack_push", {}});
  EXPECT_EQ(MatrixStack_Depth(), 50);
  EXPECT_NE(CallWithConsoles("matrix_stack_push", {}).errors.find("matrix_stack_push() - stack is full"),
            std::string::npos);
  EXPECT_EQ(MatrixStack_Depth(), 50);

  // Popping past the bottom leaves the identity in slot 0; popping from
  // depth 1 keeps slot 0 as it was.
  Run({"matrix_stack_clear", {}});
  // At depth 0 the set writes slot 0 itself, so the bottom of the stack is now s and no longer the
  // identity. That makes the two pops distinguishable: the first goes from depth 1 to 0 and shows
  // s, the second finds depth 0 and resets the slot.
  Run({"matrix_stack_set", {s}});
  Run({"matrix_stack_push", {}});
  Run({"matrix_stack_pop", {}});
  EXPECT_EQ(Get("matrix_stack_top"), GpuResult(s));
  Run({"matrix_stack_pop", {}});
  EXPECT_EQ(MatrixStack_Depth(), 0);
  EXPECT_EQ(Get("matrix_stack_top"), identity);
}

// ---------------------------------------------------------------------------
// State setters and getters.

TEST_F(GpuBuiltins, SettersAreReadBackByTheirGetters) {
  // Real script booleans, mixed in the table with plain numbers, since the setters take either.
  const Value on = Value::Bool(true), off = Value::Bool(false);
  // Some rows pin a conversion. Flags are reduced to 0 or 1, so 5 and 7 read back as 1. Explicit
  // blend factors make the simple mode read -1. An array longer than needed is accepted by
  // gpu_set_blendmode_ext, so {7, 8, 9} uses 7 and 8 for both colour and alpha. A fog colour of
  // 0x123456 gains a full top byte and reads back as the positive number 4279383126. The plain
  // sampler getters report stage 0.
  const struct {
    // Run in order before the getter. An empty list checks the value that SetDefaults leaves.
    std::vector<GpuCall> set;
    GpuCall get;
    std::vector<double> want;
  } cases[] = {
      // Start values.
      {{}, {"gpu_get_blendmode", {}}, {0}},
      {{}, {"gpu_get_tex_min_mip", {}}, {0}},
      {{}, {"gpu_get_tex_max_mip", {}}, {16}},
      {{}, {"gpu_get_tex_mip_enable", {}}, {2}},
      {{}, {"gpu_get_tex_max_aniso_ext", {7}}, {16}},
      {{}, {"gpu_get_fog", {}}, {0, 0, 0, 1}},
      // Blend modes: an unknown mode is mode 0.
      {{{"gpu_set_blendmode", {7}}}, {"gpu_get_blendmode_ext_sepalpha", {}}, {5, 6, 5, 6}},
      {{{"gpu_set_blendmode", {1}}}, {"gpu_get_blendmode_ext_sepalpha", {}}, {5, 2, 5, 2}},
      {{{"gpu_set_blendmode", {3}}}, {"gpu_get_blendmode", {}}, {3}},
      {{{"gpu_set_blendmode_ext_sepalpha", {5, 6, 2, 2}}}, {"gpu_get_blendmode", {}}, {-1}},
      {{{"gpu_set_blendmode_ext_sepalpha", {5, 6, 2, 2}}}, {"gpu_get_blendmode_ext", {}}, {5, 6}},
      {{{"gpu_set_blendmode_ext_sepalpha", {GpuNumbers({7, 8, 9, 10})}}}, {"gpu_get_blendmode_destalpha", {}}, {10}},
      {{{"gpu_set_blendmode_ext", {GpuNumbers({7, 8, 9})}}}, {"gpu_get_blendmode_ext_sepalpha", {}}, {7, 8, 7, 8}},
      {{{"gpu_set_blendmode_ext", {2, 4}}}, {"gpu_get_blendmode_src", {}}, {2}},
      {{{"gpu_set_blendenable", {0}}}, {"gpu_get_blendenable", {}}, {0}},
      {{{"gpu_set_colourwriteenable", {on, off, on, off}}}, {"gpu_get_colourwriteenable", {}}, {1, 0, 1, 0}},
      {{{"gpu_set_colorwriteenable", {GpuNumbers({0, 0, 0, 7})}}}, {"gpu_get_colorwriteenable", {}}, {0, 0, 0, 1}},
      // Fog: its colour and range only change with it on.
      {{{"gpu_set_fog", {off, 0x0000FF, 10, 100}}}, {"gpu_get_fog", {}}, {0, 0, 0, 1}},
      {{{"gpu_set_fog", {on, 0x123456, 0, 50}}}, {"gpu_get_fog", {}}, {1, double(0xFF123456u), 0, 50}},
      {{{"gpu_set_fog", {GpuNumbers({1, 0xFF, 2.5, 9})}}}, {"gpu_get_fog", {}}, {1, double(0xFF0000FFu), 2.5, 9}},
      {{{"gpu_set_fog", {on, double(0xFF654321u), 0, 1}}}, {"gpu_get_fog", {}}, {1, double(0xFF654321u), 0, 1}},
      {{{"gpu_set_alphatestenable", {on}}}, {"gpu_get_alphatestenable", {}}, {1}},
      {{{"gpu_set_alphatestref", {84}}}, {"gpu_get_alphatestref", {}}, {84}},
      {{{"gpu_set_ztestenable", {5}}}, {"gpu_get_ztestenable", {}}, {1}},
      {{{"gpu_set_zwriteenable", {off}}}, {"gpu_get_zwriteenable", {}}, {0}},
      {{{"gpu_set_zfunc", {3}}}, {"gpu_get_zfunc", {}}, {3}},
      {{{"gpu_set_cullmode", {2}}}, {"gpu_get_cullmode", {}}, {2}},
      // The depth is not clamped to the draw-depth range.
      {{{"gpu_set_depth", {20000.5}}}, {"gpu_get_depth", {}}, {20000.5}},
      // Samplers: the plain form sets every stage, _ext one stage.
      {{{"gpu_set_texfilter", {off}}}, {"gpu_get_tex_filter_ext", {6}}, {0}},
      {{{"gpu_set_tex_filter_ext", {3, off}}}, {"gpu_get_texfilter_ext", {2}}, {1}},
      {{{"gpu_set_tex_filter_ext", {3, off}}}, {"gpu_get_texfilter_ext", {3}}, {0}},
      {{{"gpu_set_texrepeat", {on}}}, {"gpu_get_tex_repeat_ext", {7}}, {1}},
      {{{"gpu_set_tex_repeat_ext", {1, on}}}, {"gpu_get_texrepeat", {}}, {0}},
      {{{"gpu_set_tex_mip_filter", {2}}}, {"gpu_get_tex_mip_filter_ext", {5}}, {2}},
      {{{"gpu_set_tex_mip_bias_ext", {2, 0.5}}}, {"gpu_get_tex_mip_bias_ext", {2}}, {0.5}},
      {{{"gpu_set_tex_mip_bias_ext", {2, 0.5}}}, {"gpu_get_tex_mip_bias", {}}, {0}},
      {{{"gpu_set_tex_min_mip", {1.5}}}, {"gpu_get_tex_min_mip_ext", {4}}, {1.5}},
      {{{"gpu_set_tex_max_mip_ext", {0, 3}}}, {"gpu_get_tex_max_mip", {}}, {3}},
      {{{"gpu_set_tex_max_aniso", {4}}}, {"gpu_get_tex_max_aniso_ext", {1}}, {4}},
      {{{"gpu_set_tex_max_aniso_ext", {9, 4}}}, {"gpu_get_tex_max_aniso", {}}, {16}},
      {{{"gpu_set_tex_mip_enable_ext", {6, 1}}}, {"gpu_get_tex_mip_enable_ext", {6}}, {1}},
      // A stage outside 0..7 reads 0.
      {{}, {"gpu_get_tex_max_mip_ext", {8}}, {0}},
  };
  for (const auto& c : cases) {
    // Each row starts from the defaults, so its result doesn't depend on the rows above and rows
    // can be added or moved freely.
    g_RenderStateManager.SetDefaults();
    for (const GpuCall& s : c.set) Run(s);
    EXPECT_EQ(Get(c.get.name, c.get.args), c.want) << (c.set.empty() ? "start" : c.set[0].name) << ", " << c.get.name;
  }
}

TEST_F(GpuBuiltins, WrongArgumentsRaiseTheirMessagesAndChangeNothing) {
  const Value m3 = GpuNumbers({1, 2, 3});
  const struct {
    GpuCall call;
    // Searched for within the captured text. In the two true/false messages the literal is split
    // after \x0c because a hex escape takes in every hex digit that follows, and the "a" of "alse"
    // would be read as part of the code. Several messages name another spelling than the one
    // called, such as gpu_set_texfilter for gpu_set_tex_filter; scripts see that text, so it is
    // pinned as it is.
    const char* error;
    // What the script receives after the error. Setters give -1, but the getters differ among
    // themselves, some giving -1 and others 0, so each row states its own.
    double result;
  } cases[] = {
      // "true\false" holds a form feed where "\f" stands: "true", code 12, "alse".
      {{"gpu_set_blendenable", {}},
       "gpu_set_blendenable() - wrong number of parameters (takes a single true\x0c" "alse parameter)", -1},
      {{"gpu_set_zwriteenable", {1, 1}},
       "gpu_set_zwriteenable() - wrong number of parameters (takes a single true\x0c" "alse parameter)", -1},
      {{"gpu_set_alphatestref", {}},
       "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)", -1},
      {{"gpu_set_blendmode", {1, 2}}, "gpu_set_blendmode() - should be passed a single parameter", -1},
      {{"gpu_set_blendmode_ext", {1, 2, 3}}, "gpu_set_blendmode_ext() - should be passed two parameters", -1},
      {{"gpu_set_blendmode_ext", {5}}, "gpu_set_blendmode_ext() - invalid array (must be 2 values)", -1},
      {{"gpu_set_blendmode_ext", {GpuNumbers({5})}}, "gpu_set_blendmode_ext() - invalid array (must be 2 values)", -1},
      {{"gpu_set_blendmode_ext_sepalpha", {m3}},
       "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)", -1},
      {{"gpu_set_blendmode_ext_sepalpha", {GpuNumbers({1, 2, 3, 4, 5})}},
       "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)", -1},
      {{"gpu_set_blendmode_ext_sepalpha", {1, 2}}, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
       -1},
      {{"gpu_set_colorwriteenable", {1, 1}}, "gpu_set_colourwriteenable() - should be passed four parameters", -1},
      {{"gpu_set_colourwriteenable", {m3}}, "gpu_set_colourwriteenable() - invalid array (must be 4 values)", -1},
      {{"gpu_set_fog", {1, 2}},
       "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))", -1},
      {{"gpu_set_fog", {m3}}, "gpu_set_fog() - invalid array (must be 4 values)", -1},
      {{"gpu_set_depth", {}}, "gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)", -1},
      {{"gpu_set_tex_filter", {}}, "gpu_set_texfilter() - should be passed a single parameter", -1},
      {{"gpu_set_texrepeat_ext", {1}},
       "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)", -1},
      {{"gpu_set_tex_max_aniso_ext", {1}},
       "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)", -1},
      {{"gpu_get_blendmode", {1}}, "gpu_get_blendmode() - shouldn't take any arguments", -1},
      {{"gpu_get_blendmode_ext", {1}}, "gpu_get_blendmode_ext() - shouldn't take any arguments", -1},
      {{"gpu_get_blendmode_dest", {1}}, "gpu_get_blendmode_dest() - shouldn't take any arguments", 0},
      {{"gpu_get_colourwriteenable", {1}}, "gpu_get_colorwriteenable_r() - shouldn't take any arguments", 0},
      {{"gpu_get_depth", {1}}, "gpu_get_depth() - shouldn't take any arguments", 0},
      {{"gpu_get_tex_mip_bias", {1}}, "gpu_get_texmipbias() - shouldn't take any parameters", 0},
      {{"gpu_get_tex_filter_ext", {}}, "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index",
       0},
      {{"gpu_get_tex_max_mip_ext", {1, 2}}, "gpu_get_texmaxmip_ext() - should take stage index", 0},
      {{"gpu_set_state", {}}, "gpu_set_state() - wrong number of arguments - should take ds_map", -1},
      {{"gpu_set_state", {12345}}, "gpu_set_state() - ds_map index is invalid", -1},
  };
  for (const auto& c : cases) {
    g_RenderStateManager.SetDefaults();
    // Taken after the reset and before the call, so the comparison below covers every render and
    // sampler slot, not only the one the call names.
    const std::vector<uint32_t> before = GpuSnapshot();
    const CallOutcome out = CallWithConsoles(c.call.name, c.call.args);
    EXPECT_NE(out.errors.find(c.error), std::string::npos) << c.call.name << ": " << out.errors;
    EXPECT_EQ(GpuResult(out.result), std::vector<double>{c.result}) << c.call.name;
    EXPECT_EQ(GpuSnapshot(), before) << c.call.name;
  }
  // The draw depth is not part of the snapshot, so the refused gpu_set_depth call needs this check
  // of its own. SetUp put it at 0.
  EXPECT_EQ(Graphics_GetDrawDepth(), 0.0f);

  // An anisotropy outside 1..16 is only logged, on the debug console.
  for (const GpuCall& call : {GpuCall{"gpu_set_tex_max_aniso", {0}}, GpuCall{"gpu_set_tex_max_aniso_ext", {2, 17}}}) {
    const std::vector<uint32_t> before = GpuSnapshot();
    const CallOutcome out = CallWithConsoles(call.name, call.args);
    EXPECT_EQ(out.errors, "") << call.name;
    // Compared whole, so nothing else may be printed. The _ext form logs the same text, under the
    // plain function's name.
    EXPECT_EQ(out.console, "gpu_set_tex_max_aniso() - value must be between 1 and 16") << call.name;
    EXPECT_EQ(GpuSnapshot(), before) << call.name;
  }
}

// ---------------------------------------------------------------------------
// The whole state.

TEST_F(GpuBuiltins, StateMapHoldsEveryNamedStateAndRoundTrips) {
  // The four changes cover different kinds of slot: blend factors, a colour with fractional
  // distances, a whole-number sampler state and a fractional one. A round trip that mishandled one
  // kind would show in the snapshot.
  Run({"gpu_set_blendmode_ext_sepalpha", {7, 8, 2, 1}});
  Run({"gpu_set_fog", {Value::Bool(true), 0x123456, 2.5, 40}});
  Run({"gpu_set_tex_repeat_ext", {3, Value::Bool(true)}});
  Run({"gpu_set_tex_mip_bias_ext", {5, -0.75}});
  const std::vector<uint32_t> changed = GpuSnapshot();

  // The built-in returns the index of a map that the caller then owns, which is why the test
  // destroys it at the end.
  const int32_t index = int32_t(Get("gpu_get_state")[0]);
  const CDS_Map* map = DsMap_Get(index);
  ASSERT_NE(map, nullptr);
  // Pins the number of keys, so a state that is added to the map or dropped from it shows up here
  // even if no line below names it.
  EXPECT_EQ(map->Size(), 98);
  // A missing key gives -999, which no check expects. Without such a marker a key that is absent
  // could pass for one whose value is 0, like addressu3 below. The Value lives until the lookup is
  // over because Find is given a pointer into it.
  const auto value = [&](const char* key) {
    Value k(key);
    const DsMapEntry* e = map->Find(k.Raw());
    return e ? RValue_ToReal(&e->m_value) : -999.0;
  };
  EXPECT_EQ(value("blendenable"), 1);
  EXPECT_EQ(value("fogcolor"), double(0xFF123456u));
  // Fractional states appear in the map as ordinary numbers, not as the float bits the manager
  // holds, so scripts can read them directly.
  EXPECT_EQ(value("fogstart"), 2.5);
  EXPECT_EQ(value("alphatestfunc"), 5);
  EXPECT_EQ(value("magfilter0"), 1);
  // Repeat was switched on for stage 3, and that is address mode 0, so the 0 here is the changed
  // value.
  EXPECT_EQ(value("addressu3"), 0);
  EXPECT_EQ(value("mipbias5"), -0.75);
  EXPECT_EQ(value("mipenable7"), 2);

  // Fed back unchanged it changes nothing; over the defaults it restores all.
  Run({"gpu_set_state", {index}});
  EXPECT_EQ(GpuSnapshot(), changed);
  g_RenderStateManager.SetDefaults();
  Run({"gpu_set_state", {index}});
  EXPECT_EQ(GpuSnapshot(), changed);
  DsMap_Destroy(index);
}

TEST_F(GpuBuiltins, StateMapKeysPickTheirStageAndUnknownKeysAreSkipped) {
  // Six entries, each a key, a number and a null string, so the leading count must match the
  // triples. The stage is read from the end of the key, and a space before it is allowed. Stage 12
  // does not exist, "zfuncs" must not pass for "zfunc", and "nothing" names no state.
  const int32_t index = DsMap_CreateWithValues(6, "addressu3", 0.0, nullptr, "maxmip 6", 4.5, nullptr, "mipenable12",
                                               0.0, nullptr, "zfunc", 7.0, nullptr, "zfuncs", 2.0, nullptr, "nothing",
                                               1.0, nullptr);
  ASSERT_GE(index, 0);
  g_RenderStateManager.SetDefaults();
  // Starts as the defaults and is patched in just three slots. The whole snapshot is then
  // compared, so a skipped key that wrote into another slot would be caught.
  std::vector<uint32_t> want = GpuSnapshot();
  // Index of a sampler value in the snapshot, following the order GpuSnapshot writes: ten states a
  // stage, so stage 3 begins 30 places after the render states.
  const auto sampler = [](int stage, int id) { return size_t(RenderStateManager::kRenderStates + stage * 10 + id); };
  want[sampler(3, eSS_AddressU)] = 0;
  want[sampler(6, eSS_MaxMip)] = GpuFloatBitsOf(4.5f);
  want[eRS_ZFunc] = 7;
  Run({"gpu_set_state", {index}});
  EXPECT_EQ(GpuSnapshot(), want);
  // Address mode 0 along u alone is enough for the getter to report repeat, since the map left the
  // other direction as it was.
  EXPECT_EQ(Get("gpu_get_texrepeat_ext", {3}), std::vector<double>{1});
  DsMap_Destroy(index);
}

TEST_F(GpuBuiltins, PushAndPopKeepTheWholeState) {
  const std::vector<uint32_t> start = GpuSnapshot();
  Run({"gpu_push_state", {}});
  // Changes one render state and then one sampler state, so a pop that restored only one of the
  // two groups would fail.
  Run({"gpu_set_blendmode", {1}});
  Run({"gpu_set_texfilter", {Value::Bool(false)}});
  Run({"gpu_pop_state", {}});
  EXPECT_EQ(GpuSnapshot(), start);
  EXPECT_EQ(g_RenderStateManager.StackDepth(), 0);
}

TEST_F(GpuBuiltins, FlushesSubmitTheBatch) {
  uint8_t* v = VertexBuilder_AllocVerts(ePrim_TriangleList, nullptr, eVertexFormat_Colour, 3);
  // The allocation hands back room for three vertices of 16 bytes. They are zeroed because the
  // test looks only at how many draws are submitted, not at what they show.
  std::memset(v, 0, 3 * 16);
  EXPECT_EQ(Get("draw_flush"), std::vector<double>{0});
  EXPECT_EQ(rec->Draws().size(), 1u);
  EXPECT_EQ(g_VertexBatch.count, 0u);

  // Emptied first so that the message found below can only come from the texture flush.
  Debug_ClearQueuedMessages();
  // A fresh batch, because draw_flush has just emptied the last one. It lets the second draw show
  // that the texture flush submits pending vertices too.
  v = VertexBuilder_AllocVerts(ePrim_TriangleList, nullptr, eVertexFormat_Colour, 3);
  std::memset(v, 0, 3 * 16);
  EXPECT_EQ(Get("draw_texture_flush"), std::vector<double>{0});
  EXPECT_EQ(rec->Draws().size(), 2u);
  EXPECT_NE(std::string(Debug_GetQueuedMessages()).find("4:Flushed all textures"), std::string::npos);
  Debug_ClearQueuedMessages();
}

// The stage's mask pass: blending off and alpha alone written while the
// circles set the mask, one draw-alpha change per damage circle. The alpha
// rides in the vertex colours, so the changes break no batch: ten circles
// take one draw after the rectangle's, and a thousand take only what the
// batch size needs, as many as a thousand circles at one alpha.
TEST_F(GpuBuiltins, MaskPassAlphaChangesBreakNoBatch) {
  // The circles lie inside the view: those across its edges are batched
  // apart (see the vertex builder).
  const auto maskPassDraws = [this](int circles, bool alphaPerCircle) {
    // The recording adds up over calls, so it is cleared to make the count belong to this pass
    // alone.
    rec->ClearRecording();
    Run({"gpu_set_blendenable", {0}});
    Run({"gpu_set_colourwriteenable", {0, 0, 0, 1}});
    GR_Draw_Set_Alpha(0.0f);
    GR_Draw_Rectangle(0, 0, 639, 479, 0);
    GR_Draw_Set_Alpha(0.33f);
    // Half of the circles are drawn here with radius 8 and the other half below with radius 4 on
    // the same centres. With alphaPerCircle the alpha alternates between 0.5 and 0.33, so it
    // differs from the circle before.
    for (int i = 0; i < circles / 2; ++i) {
      if (alphaPerCircle) GR_Draw_Set_Alpha(i % 2 ? 0.33f : 0.5f);
      // Sixty circles a row, 10 apart. The rightmost centre is 16 + 59 * 10 = 606, and with radius
      // 8 it ends at 614, inside the 640-wide view. The first begins at 16 - 8 = 8.
      GR_Draw_Circle(16 + float(i % 60) * 10, 16 + float(i / 60) * 10, 8, 0);
    }
    GR_Draw_Set_Alpha(1.0f);
    for (int i = 0; i < circles / 2; ++i) GR_Draw_Circle(16 + float(i % 60) * 10, 16 + float(i / 60) * 10, 4, 0);
    Run({"gpu_set_blendenable", {1}});
    Run({"gpu_set_colourwriteenable", {1, 1, 1, 1}});
    // Vertices still waiting in the batch are not recorded as a draw until they are submitted, so
    // counting without this flush would miss the last one.
    VertexBuilder_Flush();
    return rec->Draws().size();
  };
  EXPECT_EQ(maskPassDraws(10, true), 2u);
  // The batch's buffer grows over the first large passes; compare once it
  // holds one.
  for (int pass = 0; pass < 3; ++pass) maskPassDraws(1000, false);
  const size_t oneAlpha = maskPassDraws(1000, false);
  EXPECT_EQ(maskPassDraws(1000, true), oneAlpha);
  // The division is in whole numbers: 72000 / 8000 = 9, plus one draw for the rectangle, allows
  // ten in all.
  EXPECT_LE(maskPassDraws(1000, true), 1u + (1000 * 72) / 8000);
  GR_Draw_Set_Alpha(1.0f);
}

// ---------------------------------------------------------------------------
// Lights.

TEST_F(GpuBuiltins, LightsReadBackAsDefined) {
  // 0xFFFFFFFF as a positive number. Colours with a full top byte lie above the signed 32-bit
  // range and must not read back negative.
  const double white = 4294967295.0;
  EXPECT_EQ(Get("draw_light_get_ambient"), std::vector<double>{white});
  Run({"draw_light_define_direction", {0, 0, 0, 10, 0xFFFFFF}});
  const std::vector<double> dir = Get("draw_light_get", {0});
  // The list holds the enabled flag, the kind (0 directional, 1 point), three coordinates, the
  // range and the colour. A direction is read back normalised and negated, so (0, 0, 10) gives -1
  // in z, and 1 stands in the range's place.
  EXPECT_EQ(dir, (std::vector<double>{0, 0, 0, 0, -1, 1, white}));
  // Stops the test here if the list is short, since the next line indexes into it.
  ASSERT_EQ(dir.size(), 7u);
  // Equality cannot show this, because 0.0 and -0.0 compare equal; only the sign bit tells them
  // apart.
  EXPECT_TRUE(std::signbit(dir[2]) && std::signbit(dir[3])) << "the negated zeros keep their sign";
  Run({"draw_light_enable", {0, Value::Bool(true)}});
  EXPECT_EQ(Get("draw_light_get", {0})[0], 1);

  Run({"draw_light_define_point", {1, 10, 20, 30, 100, 0x0000FF}});
  EXPECT_EQ(Get("draw_light_get", {1}), (std::vector<double>{0, 1, 10, 20, 30, 100, 4278190335.0}));

  // Redefining a point light as directional keeps it enabled and reads back
  // its direction.
  Run({"draw_light_enable", {1, Value::Bool(true)}});
  Run({"draw_light_define_direction", {1, 3, 0, 4, 0x00FF00}});
  // (3, 0, 4) has length 5, so it normalises to (0.6, 0, 0.8) and is read back negated. The
  // leading 1 is the enabled flag that survived the change of kind.
  GpuExpectNear(Get("draw_light_get", {1}), {1, 0, -0.6, 0, -0.8, 1, double(0xFF00FF00u)}, "redefined light");

  // A zero direction lights nothing rather than carrying NaNs.
  Run({"draw_light_define_direction", {2, 0, 0, 0, 0xFFFFFF}});
  // Normalising a zero vector the plain way would divide by its length of 0.
  for (double x : Get("draw_light_get", {2})) EXPECT_TRUE(std::isfinite(x));

  Run({"draw_light_define_ambient", {0xFFFFFF}});
  // The ambient colour is returned just as given, 0xFFFFFF, while the lights above had a full top
  // byte added to theirs.
  EXPECT_EQ(Get("draw_light_get_ambient"), std::vector<double>{16777215});
  // Colours above 2^31 are taken as they read back.
  Run({"draw_light_define_ambient", {white}});
  EXPECT_EQ(Get("draw_light_get_ambient"), std::vector<double>{white});
  Run({"draw_light_define_point", {5, 0, 0, 0, 1, double(0xFF0000FFu)}});
  EXPECT_EQ(Get("draw_light_get", {5})[6], double(0xFF0000FFu));
}

TEST_F(GpuBuiltins, LightsReachTheLitShadersBufferAsItsOwnCopy) {
  // Red is the lowest byte of a colour: 0xFF gives 1.0, 0x80 gives 128 / 255 and 0x40 gives 64 /
  // 255, in that order in the buffer.
  Run({"draw_light_define_ambient", {0x4080FF}});
  // Defined as a point light first so that its range of 100 is there to be left behind when the
  // next line makes the same light directional.
  Run({"draw_light_define_point", {2, 1, 2, 3, 100, 0xFFFFFF}});
  Run({"draw_light_define_direction", {2, 0, 0, -5, 0x0000FF}});
  Run({"draw_light_enable", {2, Value::Bool(true)}});
  Run({"draw_light_define_point", {4, 7, 8, 9, 50, 0x00FF00}});  // defined, not enabled
  StateManager::Apply(true);
  const LightingConstantBuffer& b = StateManager::GetLightingConstants();
  EXPECT_EQ(std::vector<float>(b.ambientcol, b.ambientcol + 4),
            (std::vector<float>{1.0f, 128 / 255.0f, 64 / 255.0f, 1.0f}));
  // The direction as given (normalised), with the range a point light left.
  const LightEntry& d = b.m_dirlights[2];
  // Here the direction keeps its sign, (0, 0, -5) becoming (0, 0, -1), whereas draw_light_get
  // would report it negated. The two copies of a light therefore must not be exchanged for each
  // other.
  EXPECT_EQ((std::vector<float>{d.x, d.y, d.z, d.w, d.r, d.g, d.b, d.a}),
            (std::vector<float>{0, 0, -1, 100, 1, 0, 0, 1}));
  const LightEntry& p = b.m_pointlights[4];
  // A light that is not enabled does not reach the shader with its own values: the slot holds a
  // filler position and range with no colour, and neither 7, 8, 9 nor 50 appears.
  EXPECT_EQ((std::vector<float>{p.x, p.y, p.z, p.w, p.r, p.g, p.b, p.a}), (std::vector<float>{0, 1, 0, 1, 0, 0, 0, 0}));
}

TEST_F(GpuBuiltins, LightingFlagAndRenderStateGoTheirOwnWays) {
  EXPECT_EQ(Get("draw_get_lighting"), std::vector<double>{0});
  // Pushed while lighting is still off, so the pop further down has an off state to bring back.
  Run({"gpu_push_state", {}});
  Run({"draw_set_lighting", {Value::Bool(true)}});
  EXPECT_EQ(Get("draw_get_lighting"), std::vector<double>{1});
  EXPECT_EQ(g_RenderStateManager.GetRenderState(eRS_Lighting), 1u);
  // The pop restores the render state, not the flag.
  Run({"gpu_pop_state", {}});
  EXPECT_EQ(g_RenderStateManager.GetRenderState(eRS_Lighting), 0u);
  EXPECT_EQ(Get("draw_get_lighting"), std::vector<double>{1});
}

TEST_F(GpuBuiltins, LightBuiltinsRefuseBadIndices) {
  const char* range = "Light index out of range - must be between 0 and 7 (inclusive)";
  const struct {
    GpuCall call;
    const char* error;
  } cases[] = {
      {{"draw_light_enable", {8, Value::Bool(true)}}, range},
      {{"draw_light_define_direction", {-1, 0, 0, 1, 0xFFFFFF}}, range},
      {{"draw_light_define_point", {8, 0, 0, 0, 10, 0xFFFFFF}}, range},
      {{"draw_light_get", {}}, "draw_light_get() - wrong number of arguments - should take light index"},
      {{"draw_light_get", {8}}, "draw_light_get() - light index out of range"},
  };
  for (const auto& c : cases) {
    const CallOutcome out = CallWithConsoles(c.call.name, c.call.args);
    EXPECT_NE(out.errors.find(c.error), std::string::npos) << c.call.name << ": " << out.errors;
  }
  // The refused indices 8 and -1 must not have landed in a neighbouring light. After the reset in
  // SetUp each light reads as zeros, and this checks that all of them still do.
  for (int i = 0; i < kLightCount; ++i) {
    EXPECT_EQ(Get("draw_light_get", {i}), (std::vector<double>{0, 0, 0, 0, 0, 0, 0})) << "light " << i;
  }
}

}  // namespace
