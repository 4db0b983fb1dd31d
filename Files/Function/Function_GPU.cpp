// The 3D built-ins: matrices and the scripts' matrix stack, the gpu_* state
// built-ins over the render-state manager, the batch and texture flushes,
// and the lights.
//
// Sections: shared readers; matrices; the matrix stack; render-state setters;
// texture-sampler setters; getters; the whole state; lights; registration.
//
// The gpu_* built-ins only request states (RenderStateManager); the next draw
// applies what changed. Every setter returns -1; a getter refused for its
// argument count returns 0 (the blend-mode getters -1). A refused call
// raises its message and changes nothing.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Base/Base_Console.h"
#include "Base/Base_Matrix.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Debug/Debug_Main.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Families.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Lights.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_VertexBuilder.h"
#include "Room/Room_Current.h"
#include "Support/Support_Data_Structures.h"

namespace {

// ---------------------------------------------------------------------------
// Shared readers.

constexpr int32_t kDebugMessage_Textures = 4;

bool GpuIsArray(const RValue* v) { return RValue_GetKind(v) == VALUE_ARRAY; }

// Gives 0 for a value that is not an array and for an array without storage, so a caller that
// compares the length never follows a null pointer.
int32_t GpuArrayLength(const RValue* v) { return GpuIsArray(v) && v->pRefArray ? v->pRefArray->m_length : 0; }

// Element i of an array value known to hold more than i elements.
const RValue* GpuArrayElement(const RValue* v, int32_t i) { return &v->pRefArray->m_pElements[i]; }

// The first 16 elements of an array value as floats (the caller checked the
// length).
void GpuReadMatrix(const RValue* v, float out[16]) {
  // The elements are taken row after row, so element 4 * row + column of the script's array is the
  // same element of the matrix. Each one is narrowed from double to float.
  for (int32_t i = 0; i < 16; ++i) out[i] = float(RValue_ToReal(GpuArrayElement(v, i)));
}

void GpuSetMatrixResult(RValue* result, const float m[16]) {
  // Script arrays are made from doubles, so the floats are widened first; that loses nothing.
  double values[16];
  for (int i = 0; i < 16; ++i) values[i] = m[i];
  Array_CreateFromReals(result, 16, values);
}

uint32_t GpuFloatBits(float f) {
  uint32_t bits;
  // Render and sampler states are kept as 32-bit words, so a float state travels as its bits: 1.0
  // becomes 0x3F800000. Copying the bytes is the legal way to do this, where a pointer cast would
  // break the aliasing rules.
  std::memcpy(&bits, &f, sizeof(bits));
  return bits;
}

float GpuBitsFloat(uint32_t bits) {
  float f;
  // The exact inverse of GpuFloatBits, so a float state read back is the same float that was set.
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

// A 32-bit state value of a script number: values above 2^31 (colours with
// their alpha byte, masks) keep their bits.
uint32_t GpuStateWord(const RValue* v) { return uint32_t(RValue_ToInt64(v)); }

// The setters and getters below share this one manager, so a getter sees a requested state even
// before a draw has applied it.
RenderStateManager& Gpu() { return g_RenderStateManager; }

// ---------------------------------------------------------------------------
// Matrices.

void F_MatrixGet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t type = Arg_GetInt32(args, 0);
  // The unsigned comparison refuses negative types as well: -1 turns into 4294967295, far above
  // the last type.
  if (uint32_t(type) > uint32_t(eMatrix_World)) {
    Runtime_ErrorText("Illegal matrix type");
    return;
  }
  float m[16];
  GR_D3D_GetMatrix(type, m);
  GpuSetMatrixResult(result, m);
}

// The body of matrix_set: a new view or projection also moves the
// rectangle that drawing culls against. The projections the camera code
// hands the renderer are flipped in y, so the view's rectangle is computed
// with the current projection flipped the same way.
void Matrix_SetFromArray(int32_t type, const RValue* value) {
  // The three checks run from type to kind to length, and no matrix is set until all have passed.
  // The length may be read only after the value is known to be an array.
  if (uint32_t(type) > uint32_t(eMatrix_World)) {
    Runtime_ErrorText("Illegal matrix type");
    return;
  }
  if (!GpuIsArray(value)) {
    Runtime_ErrorText("Illegal argument type, expecting matrix");
    return;
  }
  if (GpuArrayLength(value) != 16) {
    Runtime_ErrorText("Illegal matrix");
    return;
  }
  float m[16];
  GpuReadMatrix(value, m);
  // The world matrix leaves the cull rectangle alone; it depends only on the view and the
  // projection.
  if (type == eMatrix_World) {
    GR_D3D_SetMatrix(eMatrix_World, m);
  } else if (type == eMatrix_Projection) {
    float view[16];
    // The current view is fetched to pair with the new projection, which goes to the cull
    // computation just as the script gave it, without a flip.
    GR_D3D_GetMatrix(eMatrix_View, view);
    GR_D3D_SetMatrix(eMatrix_Projection, m);
    float roomWidth, roomHeight;
    Room_GetCurrentSize(&roomWidth, &roomHeight);
    GR_SetCullRectFromMatrices(view, m, nullptr, nullptr, roomWidth, roomHeight);
  } else {
    float projection[16];
    GR_D3D_GetMatrix(eMatrix_Projection, projection);
    GR_D3D_SetMatrix(eMatrix_View, m);
    // Negates the second column, elements 1, 5, 9 and 13, which reverses y after projection. Only
    // the local copy changes; the renderer keeps its own projection as it was.
    for (int row = 0; row < 4; ++row) projection[4 * row + 1] = -projection[4 * row + 1];  // P x diag(1, -1, 1, 1)
    float roomWidth, roomHeight;
    Room_GetCurrentSize(&roomWidth, &roomHeight);
    GR_SetCullRectFromMatrices(m, projection, nullptr, nullptr, roomWidth, roomHeight);
  }
}

void F_MatrixSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // The second argument is handed over unread, because Matrix_SetFromArray does the checks on its
  // kind and length.
  Matrix_SetFromArray(Arg_GetInt32(args, 0), &args[1]);
}

void F_MatrixBuildIdentity(BUILTIN_PARAMS) {
  float m[16];
  Matrix_Identity(m);
  GpuSetMatrixResult(result, m);
}

// Rotations about x, y and z, then each column scaled by its axis' scale (so
// the scales act along the result's axes), then the translation.
void F_MatrixBuild(BUILTIN_PARAMS) {
  if (argc != 9) {
    Runtime_ErrorText("Illegal argument count or type");
    return;
  }
  float a[9];
  for (int32_t i = 0; i < 9; ++i) a[i] = Arg_GetFloat(args, i);
  // The nine numbers are a position (0 to 2), angles in degrees (3 to 5) and scales (6 to 8). The
  // sine and cosine need radians.
  const float rx = a[3] * kMatrixDegToRad, ry = a[4] * kMatrixDegToRad, rz = a[5] * kMatrixDegToRad;
  const float sX = std::sin(rx), cX = std::cos(rx);
  const float sY = std::sin(ry), cY = std::cos(ry);
  const float sZ = std::sin(rz), cZ = std::cos(rz);
  const float Sx = a[6], Sy = a[7], Sz = a[8];
  // Points are row vectors here, as in matrix_transform_vertex, so the translation sits in the
  // last row and is not scaled. The product turns a point about y first, then x, then z. With only
  // a z angle of 90 degrees, (1, 0, 0) goes to (0, -1, 0); with only an x scale of 2 and an x
  // position of 10, it goes to (12, 0, 0).
  const float m[16] = {
      (cZ * cY + sX * sY * sZ) * Sx, (sX * sY * cZ - sZ * cY) * Sy, cX * sY * Sz, 0.0f,  //
      sZ * cX * Sx,                  cZ * cX * Sy,                  -sX * Sz,     0.0f,  //
      (sX * sZ * cY - cZ * sY) * Sx, (sZ * sY + sX * cZ * cY) * Sy, cY * cX * Sz, 0.0f,  //
      a[0],                          a[1],                          a[2],         1.0f,
  };
  GpuSetMatrixResult(result, m);
}

void F_MatrixBuildLookAt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(9);
  float a[9];
  for (int32_t i = 0; i < 9; ++i) a[i] = Arg_GetFloat(args, i);
  float m[16];
  // The nine arguments are three vectors in a row, so the second starts at a + 3 and the third at
  // a + 6.
  Matrix_BuildLookAt(m, a, a + 3, a + 6);
  GpuSetMatrixResult(result, m);
}

void F_MatrixBuildProjectionOrtho(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const float w = Arg_GetFloat(args, 0), h = Arg_GetFloat(args, 1);
  const float znear = Arg_GetFloat(args, 2), zfar = Arg_GetFloat(args, 3);
  float m[16];
  Matrix_BuildOrtho(m, w, h, znear, zfar);
  GpuSetMatrixResult(result, m);
}

void F_MatrixBuildProjectionPerspective(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const float w = Arg_GetFloat(args, 0), h = Arg_GetFloat(args, 1);
  const float znear = Arg_GetFloat(args, 2), zfar = Arg_GetFloat(args, 3);
  // A perspective projection divides by both sizes, so zero is refused before the matrix is built.
  // Only exact zero is caught; a negative size goes through.
  if (w == 0.0f || h == 0.0f) {
    Runtime_ErrorText("matrix_build_projection_perspective() - can't have width or height of zero");
    return;
  }
  float m[16];
  Matrix_BuildPerspective(m, w, h, znear, zfar);
  GpuSetMatrixResult(result, m);
}

void F_MatrixBuildProjectionPerspectiveFov(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const float fov = Arg_GetFloat(args, 0), aspect = Arg_GetFloat(args, 1);
  const float znear = Arg_GetFloat(args, 2), zfar = Arg_GetFloat(args, 3);
  if (fov == 0.0f || aspect == 0.0f) {
    Runtime_ErrorText("matrix_build_projection_perspective_fov() - can't have fov or aspect of zero");
    return;
  }
  float m[16];
  // The script gives the angle in degrees and the builder takes radians; a field of 90 is passed
  // on as about 1.5708.
  Matrix_BuildPerspectiveFov(m, fov * kMatrixDegToRad, aspect, znear, zfar);
  GpuSetMatrixResult(result, m);
}

constexpr const char* kMatrixSizeMessage = "Illegal matrix expected array with 16 elements";

void F_MatrixMultiply(BUILTIN_PARAMS) {
  if (argc != 2) {
    Runtime_Error("Illegal argument count expected 2 got %d", argc);
    return;
  }
  // Kind and length are tested for both arguments before either is read, so GpuReadMatrix never
  // meets an array shorter than the 16 elements it copies.
  if (!GpuIsArray(&args[0]) || !GpuIsArray(&args[1])) {
    Runtime_ErrorText("Illegal argument type expected array");
    return;
  }
  if (GpuArrayLength(&args[0]) != 16 || GpuArrayLength(&args[1]) != 16) {
    Runtime_ErrorText(kMatrixSizeMessage);
    return;
  }
  // The product gets its own array, so neither operand is overwritten while it is still being
  // read.
  float a[16], b[16], m[16];
  GpuReadMatrix(&args[0], a);
  GpuReadMatrix(&args[1], b);
  Matrix_Multiply(m, a, b);
  GpuSetMatrixResult(result, m);
}

// (x, y, z, 1) x M without its fourth column, or (x, y, z, w) x M with a
// fifth argument. An array shorter than a matrix is refused rather than read
// past its end.
void F_MatrixTransformVertex(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  if (!GpuIsArray(&args[0])) {
    Runtime_ErrorText("Illegal argument type");
    return;
  }
  // Unlike the other matrix readers this one accepts an array longer than 16 and ignores what
  // follows.
  if (GpuArrayLength(&args[0]) < 16) {
    Runtime_ErrorText(kMatrixSizeMessage);
    return;
  }
  float m[16];
  GpuReadMatrix(&args[0], m);
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2), z = Arg_GetFloat(args, 3);
  // The check above asks for four arguments and the fifth is optional. Its presence, not its
  // value, decides whether the result has three numbers or four.
  const bool withW = argc >= 5;
  const float w = withW ? Arg_GetFloat(args, 4) : 1.0f;
  double out[4];
  // Each output is the vertex times one column. With an identity matrix whose element 12 is 10,
  // the vertex (1, 2, 3) gives (11, 2, 3), while a w of 0 drops the translation and leaves (1, 2,
  // 3).
  for (int c = 0; c < 4; ++c) out[c] = x * m[c] + y * m[4 + c] + z * m[8 + c] + w * m[12 + c];
  Array_CreateFromReals(result, withW ? 4 : 3, out);
}

// ---------------------------------------------------------------------------
// The matrix stack.

void F_MatrixStackPush(BUILTIN_PARAMS) {
  // The depth is tested before the argument, so on a full stack this is the message raised even
  // when the argument is wrong too.
  if (MatrixStack_Depth() >= kMatrixStackMaxDepth) {
    Runtime_ErrorText("matrix_stack_push() - stack is full");
    return;
  }
  // A call without an argument is valid: the null leaves it to MatrixStack_Push what goes on the
  // stack. The argument checks below are only for a call that brings a matrix.
  if (argc < 1) {
    MatrixStack_Push(nullptr);
    return;
  }
  if (!GpuIsArray(&args[0])) {
    Runtime_ErrorText("matrix_stack_push() - argument must be matrix");
    return;
  }
  if (GpuArrayLength(&args[0]) != 16) {
    Runtime_ErrorText("matrix_stack_push() - matrix not valid");
    return;
  }
  float m[16];
  GpuReadMatrix(&args[0], m);
  MatrixStack_Push(m);
}

void F_MatrixStackPop(BUILTIN_PARAMS) { MatrixStack_Pop(); }

void F_MatrixStackSet(BUILTIN_PARAMS) {
  // The count is tested first, so args[0] is not touched when no argument was given.
  if (argc != 1 || !GpuIsArray(&args[0])) {
    Runtime_ErrorText("matrix_stack_set() - expects matrix");
    return;
  }
  if (GpuArrayLength(&args[0]) != 16) {
    Runtime_ErrorText("matrix_stack_set() - Illegal matrix");
    return;
  }
  float m[16];
  GpuReadMatrix(&args[0], m);
  MatrixStack_SetTop(m);
}

void F_MatrixStackClear(BUILTIN_PARAMS) { MatrixStack_Clear(); }

void F_MatrixStackTop(BUILTIN_PARAMS) { GpuSetMatrixResult(result, MatrixStack_Top()); }

void F_MatrixStackIsEmpty(BUILTIN_PARAMS) { RValue_SetBool(result, MatrixStack_Depth() == 0); }

// ---------------------------------------------------------------------------
// Render-state setters.

enum class GpuArg { Int, Bool };

// The setters of one render state from one argument.
struct GpuRenderSetter {
  const char* message;  // for a wrong argument count
  int id;
  // Chooses how the argument is read: as a whole number that is passed on, or as a truth value
  // reduced to 0 or 1.
  GpuArg read;
};
// The rows are found by position through the enum below, so a new row needs its enum name at the
// same place; otherwise a built-in would set another state.
constexpr GpuRenderSetter kRenderSetters[] = {
    {"gpu_set_blendenable() - wrong number of parameters (takes a single true\false parameter)", eRS_AlphaBlendEnable,
     GpuArg::Int},
    {"gpu_set_ztestenable() - wrong number of parameters (takes a single true\false parameter)", eRS_ZEnable,
     GpuArg::Int},
    {"gpu_set_zfunc() - should be passed a single parameter", eRS_ZFunc, GpuArg::Int},
    {"gpu_set_zwriteenable() - wrong number of parameters (takes a single true\false parameter)", eRS_ZWriteEnable,
     GpuArg::Bool},
    {"gpu_set_cullmode() - should be passed a single parameter", eRS_CullMode, GpuArg::Int},
    {"gpu_set_alphatestenable() - wrong number of parameters (takes a single true\false parameter)",
     eRS_AlphaTestEnable, GpuArg::Bool},
    {"gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)", eRS_AlphaRef,
     GpuArg::Int},
};
enum { kSetBlendEnable, kSetZTestEnable, kSetZFunc, kSetZWriteEnable, kSetCullMode, kSetAlphaTestEnable, kSetAlphaRef };

// The row is a template parameter, so each state gets a plain function of its own that the
// registration table can point to.
template <int I>
void F_GpuSetRender(BUILTIN_PARAMS) {
  const GpuRenderSetter& s = kRenderSetters[I];
  // The -1 is written before the count is checked, so a refused call returns the same value as one
  // that worked.
  RValue_SetReal(result, -1);
  if (argc != 1) {
    Runtime_ErrorText(s.message);
    return;
  }
  // A Bool row can only request 0 or 1. An Int row passes its number on, so 5 stays 5, and a
  // negative number becomes a large unsigned word.
  const uint32_t value = s.read == GpuArg::Bool ? uint32_t(Arg_GetBool(args, 0)) : uint32_t(Arg_GetInt32(args, 0));
  Gpu().SetRenderState(s.id, value);
}

void F_GpuSetDepth(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (argc != 1) {
    Runtime_ErrorText("gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)");
    return;
  }
  // The depth is not one of the manager's states; it goes to the drawing depth, and gpu_get_depth
  // reads it from there.
  Graphics_SetDrawDepthUnclamped(float(Arg_GetReal(args, 0)));
}

// The colour and alpha factors together; separate alpha off.
void GpuSetBlendFactors(uint32_t src, uint32_t dest) {
  // The alpha pair gets the same factors as the colour pair, although separate alpha is off,
  // because gpu_get_blendmode answers a mode only when the two pairs agree.
  Gpu().SetRenderState(eRS_SrcBlend, src);
  Gpu().SetRenderState(eRS_DestBlend, dest);
  Gpu().SetRenderState(eRS_SrcBlendAlpha, src);
  Gpu().SetRenderState(eRS_DestBlendAlpha, dest);
  Gpu().SetRenderState(eRS_SeparateAlphaBlendEnable, 0);
}

void F_GpuSetBlendMode(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (argc != 1) {
    Runtime_ErrorText("gpu_set_blendmode() - should be passed a single parameter");
    return;
  }
  GR_SetBlendMode(Arg_GetInt32(args, 0));
  // A preceding gpu_set_blendmode_ext_sepalpha may have turned separate alpha on, and a plain
  // blend mode must end that.
  Gpu().SetRenderState(eRS_SeparateAlphaBlendEnable, 0);
}

// The values of a setter that takes `n` numbers or one array of them: the
// arguments are read with the argument getters, an array's elements with the
// value conversions.
class GpuValues {
 public:
  // False after `countMessage` for another argument count, or after
  // `arrayMessage` for a single argument that is not an array of `n` (or,
  // with `atLeast`, of at least `n`) values.
  bool Read(int32_t argc, const RValue* args, int32_t n, bool atLeast, const char* countMessage,
            const char* arrayMessage) {
    // Both pointers are borrowed from the running call, so the object must not outlive it. m_array
    // is cleared so that a matching argument count reads the arguments themselves.
    m_args = args;
    m_array = nullptr;
    // The matching count is accepted first. As the callers ask for 2 or 4 values, a count of 1 can
    // then only mean a single array.
    if (argc == n) return true;
    if (argc != 1) {
      Runtime_ErrorText(countMessage);
      return false;
    }
    const int32_t length = GpuArrayLength(&args[0]);
    // An array of the exact length passes in both modes; a longer one passes only with atLeast. A
    // value that is no array has length 0 and is refused as well.
    if (!GpuIsArray(&args[0]) || length < n || (!atLeast && length != n)) {
      Runtime_ErrorText(arrayMessage);
      return false;
    }
    // Taking the first element is valid because the length was just found to be at least n, which
    // is above zero for the callers in this file.
    m_array = GpuArrayElement(&args[0], 0);
    return true;
  }
  int32_t Int(int32_t i) const { return m_array ? RValue_ToInt32(&m_array[i]) : Arg_GetInt32(m_args, i); }
  // Read as a word and not as a signed number, so that a colour with its alpha byte set, such as
  // 0xFF0000FF, keeps its top bit in both forms.
  uint32_t Colour(int32_t i) const { return m_array ? GpuStateWord(&m_array[i]) : Arg_GetUInt32(m_args, i); }
  float Float(int32_t i) const { return m_array ? float(RValue_ToReal(&m_array[i])) : Arg_GetFloat(m_args, i); }

 private:
  const RValue* m_args = nullptr;
  // Null means the values are separate arguments; otherwise it points to the first element of the
  // single array argument.
  const RValue* m_array = nullptr;
};

void F_GpuSetBlendModeExt(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  GpuValues v;
  if (!v.Read(argc, args, 2, true, "gpu_set_blendmode_ext() - should be passed two parameters",
              "gpu_set_blendmode_ext() - invalid array (must be 2 values)")) {
    return;
  }
  // The first factor is read in a statement of its own because C++ does not fix the order in which
  // the arguments of one call are evaluated.
  const uint32_t src = uint32_t(v.Int(0));
  GpuSetBlendFactors(src, uint32_t(v.Int(1)));
}

void F_GpuSetBlendModeExtSepAlpha(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  GpuValues v;
  if (!v.Read(argc, args, 4, false, "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
              "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)")) {
    return;
  }
  // The four values are converted before the first state is requested, so the reading is over by
  // the time anything changes.
  uint32_t values[4];
  for (int i = 0; i < 4; ++i) values[i] = uint32_t(v.Int(i));
  const int ids[4] = {eRS_SrcBlend, eRS_DestBlend, eRS_SrcBlendAlpha, eRS_DestBlendAlpha};
  for (int i = 0; i < 4; ++i) Gpu().SetRenderState(ids[i], values[i]);
  // Without this switch the alpha factors requested above would not count apart from the colour
  // factors. The other blend setters turn it off again.
  Gpu().SetRenderState(eRS_SeparateAlphaBlendEnable, 1);
}

void F_GpuSetColourWriteEnable(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  GpuValues v;
  if (!v.Read(argc, args, 4, false, "gpu_set_colourwriteenable() - should be passed four parameters",
              "gpu_set_colourwriteenable() - invalid array (must be 4 values)")) {
    return;
  }
  uint32_t mask = 0;
  // Value i becomes bit i, and any number but 0 counts as on: (1, 1, 1, 0) gives 1 + 2 + 4 = 7.
  // gpu_get_colourwriteenable unpacks the bits in the same order.
  for (int i = 0; i < 4; ++i) mask |= (v.Int(i) != 0 ? 1u : 0u) << i;
  Gpu().SetRenderState(eRS_ColourWriteEnable, mask);
}

// Fog on or off; its colour (made opaque) and range only change with it on.
void F_GpuSetFog(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  GpuValues v;
  if (!v.Read(argc, args, 4, false,
              "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, start, end))",
              "gpu_set_fog() - invalid array (must be 4 values)")) {
    return;
  }
  // The four values are read even when fog is being turned off, so a script has to pass all of
  // them in either case.
  const int32_t enable = v.Int(0);
  const uint32_t colour = v.Colour(1);
  const float start = v.Float(2), end = v.Float(3);
  Gpu().SetRenderState(eRS_FogEnable, uint32_t(enable));
  if (enable == 0) return;
  // The script's alpha byte is dropped and replaced by 255, so the colour 255 is stored as
  // 0xFF0000FF.
  Gpu().SetRenderState(eRS_FogColour, (colour & 0xFFFFFFu) | 0xFF000000u);
  // Start and end are float states and must be stored as their bits; a plain cast to an integer
  // would cut the fraction and be misread later.
  Gpu().SetRenderState(eRS_FogStart, GpuFloatBits(start));
  Gpu().SetRenderState(eRS_FogEnd, GpuFloatBits(end));
}

// ---------------------------------------------------------------------------
// Texture-sampler setters. The plain form sets all eight stages; the _ext
// form takes a stage first and does nothing for one outside 0..7.

enum class GpuTex { Filter, Repeat, Int, Float, Aniso };

// One row describes a sampler state for both the plain and the _ext built-in. The getters use the
// same type with their own messages.
struct GpuTexState {
  const char* message;     // the plain form's wrong-count message
  const char* extMessage;  // the _ext form's
  int id;                  // the sampler state (filter: 0 and 1; repeat: 2 and 3)
  GpuTex kind;
};
// The position of a row is its number in the enum below, and that number is the template argument
// of the setters.
constexpr GpuTexState kTexSetters[] = {
    {"gpu_set_texfilter() - should be passed a single parameter",
     "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)", eSS_MagFilter, GpuTex::Filter},
    {"gpu_set_texrepeat() - should be passed a single parameter",
     "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)", eSS_AddressU, GpuTex::Repeat},
    {"gpu_set_texmipfilter() - should be passed a single parameter",
     "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)", eSS_MipFilter,
     GpuTex::Int},
    {"gpu_set_texmipbias() - should be passed a single parameter",
     "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)", eSS_MipBias, GpuTex::Float},
    {"gpu_set_texminmip() - should be passed a single parameter",
     "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)", eSS_MinMip, GpuTex::Float},
    {"gpu_set_texmaxmip() - should be passed a single parameter",
     "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)", eSS_MaxMip, GpuTex::Float},
    {"gpu_set_texmaxaniso() - should be passed a single parameter",
     "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)", eSS_MaxAniso,
     GpuTex::Aniso},
    {"gpu_set_texmipenable() - should be passed a single parameter",
     "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)", eSS_MipEnable,
     GpuTex::Int},
};
// These numbers index the setter table and the getter table alike, so the two must list their
// states in the same order.
enum { kTexFilter, kTexRepeat, kTexMipFilter, kTexMipBias, kTexMinMip, kTexMaxMip, kTexMaxAniso, kTexMipEnable };

// Reads the value argument and requests it at the stages first..last; an
// anisotropy outside 1..16 is only logged.
void GpuSetTexState(const GpuTexState& s, const RValue* args, int32_t i, int first, int last) {
  // Here i is the position of the value among the arguments: 0 in the plain form, 1 in the _ext
  // form, where the stage comes first.
  uint32_t value = 0;
  switch (s.kind) {
    case GpuTex::Filter: value = Arg_GetBool(args, i) ? 1u : 0u; break;
    // The sense is reversed: repeat is stored as 0 and no repeat as 1. GpuTexValue turns it back
    // when the state is read.
    case GpuTex::Repeat: value = Arg_GetBool(args, i) ? 0u : 1u; break;
    case GpuTex::Int: value = uint32_t(Arg_GetInt32(args, i)); break;
    case GpuTex::Float: value = GpuFloatBits(Arg_GetFloat(args, i)); break;
    case GpuTex::Aniso: {
      const int32_t n = Arg_GetInt32(args, i);
      // The return skips the loop below, so a refused anisotropy leaves every stage as it was, and
      // the script still gets -1 without an error.
      if (n < 1 || n > 16) {
        g_pDebugConsole->Output("gpu_set_tex_max_aniso() - value must be between 1 and 16");
        return;
      }
      value = uint32_t(n);
      break;
    }
  }
  for (int stage = first; stage <= last; ++stage) {
    Gpu().SetSamplerState(stage, s.id, value);
    // Filter and repeat are each a pair of neighbouring states, so the value goes to the next id
    // too. Turning repeat on at stage 3 requests 0 for states 2 and 3 of that stage. The two ids
    // of a pair must stay next to each other.
    if (s.kind == GpuTex::Filter || s.kind == GpuTex::Repeat) Gpu().SetSamplerState(stage, s.id + 1, value);
  }
}

template <int I>
void F_GpuSetTex(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (argc != 1) {
    Runtime_ErrorText(kTexSetters[I].message);
    return;
  }
  // The plain form reads its single argument once and applies it from stage 0 to the last stage.
  GpuSetTexState(kTexSetters[I], args, 0, 0, RenderStateManager::kStages - 1);
}

template <int I>
void F_GpuSetTexExt(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (argc != 2) {
    Runtime_ErrorText(kTexSetters[I].extMessage);
    return;
  }
  const int32_t stage = Arg_GetInt32(args, 0);
  // The unsigned comparison also catches negative stages. The value argument has not been read at
  // this point, so a wrong value next to a wrong stage goes unnoticed.
  if (uint32_t(stage) >= uint32_t(RenderStateManager::kStages)) return;
  GpuSetTexState(kTexSetters[I], args, 1, stage, stage);
}

// ---------------------------------------------------------------------------
// Getters.

enum class GpuGet { Flag, Word };

struct GpuRenderGetter {
  const char* message;  // when arguments are given
  int id;
  // A Flag is answered as 0 or 1 whatever word is stored; a Word is answered as the number itself.
  GpuGet kind;
  double refused;  // the result of a refused call
};
// Like the setter table, this is indexed by the enum that follows it, and the order of the two
// must match.
constexpr GpuRenderGetter kRenderGetters[] = {
    {"gpu_get_blendenable() - shouldn't take any arguments", eRS_AlphaBlendEnable, GpuGet::Flag, 0},
    {"gpu_get_ztestenable() - shouldn't take any arguments", eRS_ZEnable, GpuGet::Flag, 0},
    {"gpu_get_zfunc() - shouldn't take any arguments", eRS_ZFunc, GpuGet::Word, 0},
    {"gpu_get_zwriteenable() - shouldn't take any arguments", eRS_ZWriteEnable, GpuGet::Flag, 0},
    {"gpu_get_cullmode() - shouldn't take any arguments", eRS_CullMode, GpuGet::Word, 0},
    {"gpu_get_blendmode_src() - shouldn't take any arguments", eRS_SrcBlend, GpuGet::Word, 0},
    {"gpu_get_blendmode_dest() - shouldn't take any arguments", eRS_DestBlend, GpuGet::Word, 0},
    {"gpu_get_blendmode_srcalpha() - shouldn't take any arguments", eRS_SrcBlendAlpha, GpuGet::Word, 0},
    {"gpu_get_blendmode_destalpha() - shouldn't take any arguments", eRS_DestBlendAlpha, GpuGet::Word, 0},
    {"gpu_get_alphatestenable() - shouldn't take any arguments", eRS_AlphaTestEnable, GpuGet::Flag, 0},
    {"gpu_get_alphatestref() - shouldn't take any arguments", eRS_AlphaRef, GpuGet::Word, 0},
};
enum {
  kGetBlendEnable,
  kGetZTestEnable,
  kGetZFunc,
  kGetZWriteEnable,
  kGetCullMode,
  kGetBlendSrc,
  kGetBlendDest,
  kGetBlendSrcAlpha,
  kGetBlendDestAlpha,
  kGetAlphaTestEnable,
  kGetAlphaRef,
};

template <int I>
void F_GpuGetRender(BUILTIN_PARAMS) {
  const GpuRenderGetter& g = kRenderGetters[I];
  if (argc != 0) {
    // A refused getter still gives the script a number, set before the message is raised.
    RValue_SetReal(result, g.refused);
    Runtime_ErrorText(g.message);
    return;
  }
  const uint32_t value = Gpu().GetRenderState(g.id);
  // A 32-bit word fits a double exactly, so a Word comes back without rounding. A Flag that was
  // stored as 5 reads as 1.
  RValue_SetReal(result, g.kind == GpuGet::Flag ? (value != 0 ? 1.0 : 0.0) : double(value));
}

// The argument-count check of the getters without arguments; sets the
// refused result.
bool GpuNoArguments(int32_t argc, RValue* result, const char* message, double refused = 0) {
  // On false the result and the message are already dealt with, so the callers only have to
  // return.
  if (argc == 0) return true;
  RValue_SetReal(result, refused);
  Runtime_ErrorText(message);
  return false;
}

void F_GpuGetDepth(BUILTIN_PARAMS) {
  if (!GpuNoArguments(argc, result, "gpu_get_depth() - shouldn't take any arguments")) return;
  RValue_SetReal(result, Graphics_GetDrawDepth());
}

// [enabled, colour, start, end]; takes whatever it is given.
void F_GpuGetFog(BUILTIN_PARAMS) {
  // The colour comes back with the opaque alpha byte that gpu_set_fog gave it: a fog colour set as
  // 255 reads as 4278190335. Start and end are turned back from bits to floats.
  const double values[4] = {
      Gpu().GetRenderState(eRS_FogEnable) != 0 ? 1.0 : 0.0,
      double(Gpu().GetRenderState(eRS_FogColour)),
      Gpu().GetRenderStateFloat(eRS_FogStart),
      Gpu().GetRenderStateFloat(eRS_FogEnd),
  };
  Array_CreateFromReals(result, 4, values);
}

void F_GpuGetBlendMode(BUILTIN_PARAMS) {
  if (!GpuNoArguments(argc, result, "gpu_get_blendmode() - shouldn't take any arguments", -1)) return;
  const uint32_t src = Gpu().GetRenderState(eRS_SrcBlend), dest = Gpu().GetRenderState(eRS_DestBlend);
  int mode = -1;
  // A mode has one pair of factors for colour and alpha alike. When the pairs differ, no mode
  // describes the state and the answer stays -1.
  if (src == Gpu().GetRenderState(eRS_SrcBlendAlpha) && dest == Gpu().GetRenderState(eRS_DestBlendAlpha)) {
    // The place of a pair in this list is the mode number, so source 5 with destination 6 answers
    // 0 and source 1 with destination 4 answers 3.
    static constexpr uint32_t kModes[4][2] = {{5, 6}, {5, 2}, {5, 4}, {1, 4}};
    for (int m = 0; m < 4; ++m) {
      // The four pairs all differ, so at most one matches and the loop needs no early end.
      if (kModes[m][0] == src && kModes[m][1] == dest) mode = m;
    }
  }
  RValue_SetReal(result, mode);
}

void GpuSetRenderStatesResult(RValue* result, const int* ids, int n) {
  // There is room for four values, so n must not go above 4; the callers pass 2 and 4.
  double values[4];
  for (int i = 0; i < n; ++i) values[i] = Gpu().GetRenderState(ids[i]);
  Array_CreateFromReals(result, n, values);
}

void F_GpuGetBlendModeExt(BUILTIN_PARAMS) {
  if (!GpuNoArguments(argc, result, "gpu_get_blendmode_ext() - shouldn't take any arguments", -1)) return;
  const int ids[2] = {eRS_SrcBlend, eRS_DestBlend};
  GpuSetRenderStatesResult(result, ids, 2);
}

void F_GpuGetBlendModeExtSepAlpha(BUILTIN_PARAMS) {
  if (!GpuNoArguments(argc, result, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments", -1)) return;
  const int ids[4] = {eRS_SrcBlend, eRS_DestBlend, eRS_SrcBlendAlpha, eRS_DestBlendAlpha};
  GpuSetRenderStatesResult(result, ids, 4);
}

void F_GpuGetColourWriteEnable(BUILTIN_PARAMS) {
  if (!GpuNoArguments(argc, result, "gpu_get_colorwriteenable_r() - shouldn't take any arguments")) return;
  const uint32_t mask = Gpu().GetRenderState(eRS_ColourWriteEnable);
  double values[4];
  // Undoes the packing of the setter: a mask of 7 gives [1, 1, 1, 0].
  for (int i = 0; i < 4; ++i) values[i] = (mask >> i) & 1u;
  Array_CreateFromReals(result, 4, values);
}

// The order follows the enum shared with the setters. Anisotropy is a plain Int here because its
// range check matters only when it is set.
constexpr GpuTexState kTexGetters[] = {
    {"gpu_get_texfilter() - shouldn't take any arguments",
     "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index", eSS_MagFilter, GpuTex::Filter},
    {"gpu_get_texrepeat() - shouldn't take any arguments",
     "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index", eSS_AddressU, GpuTex::Repeat},
    {"gpu_get_texmipfilter() - shouldn't take any arguments",
     "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index", eSS_MipFilter,
     GpuTex::Int},
    {"gpu_get_texmipbias() - shouldn't take any parameters",
     "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index", eSS_MipBias, GpuTex::Float},
    {"gpu_get_texminmip() - shouldn't take any parameters",
     "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index", eSS_MinMip, GpuTex::Float},
    {"gpu_get_texmaxmip() - shouldn't take any parameters", "gpu_get_texmaxmip_ext() - should take stage index",
     eSS_MaxMip, GpuTex::Float},
    {"gpu_get_texmaxaniso() - shouldn't take any parameters", "gpu_get_texmaxaniso_ext() - should take stage index",
     eSS_MaxAniso, GpuTex::Int},
    {"gpu_get_texmipenable() - shouldn't take any parameters", "gpu_get_texmipenable_ext() - should take stage index",
     eSS_MipEnable, GpuTex::Int},
};

double GpuTexValue(const GpuTexState& g, int stage) {
  // For filter and repeat only the first state of the pair is looked at. The setters above write
  // both alike, so one is enough after them.
  const uint32_t value = Gpu().GetSamplerState(stage, g.id);
  switch (g.kind) {
    case GpuTex::Filter: return value == 1 ? 1.0 : 0.0;
    // Repeat is stored as 0, so the answer is turned round to give back what the script passed to
    // the setter.
    case GpuTex::Repeat: return value == 0 ? 1.0 : 0.0;
    case GpuTex::Float: return GpuBitsFloat(value);
    default: return double(value);
  }
}

template <int I>
void F_GpuGetTex(BUILTIN_PARAMS) {
  if (!GpuNoArguments(argc, result, kTexGetters[I].message)) return;
  // The plain getter speaks for stage 0 only. After an _ext call has changed stage 3 alone, it
  // still answers the value of stage 0.
  RValue_SetReal(result, GpuTexValue(kTexGetters[I], 0));
}

template <int I>
void F_GpuGetTexExt(BUILTIN_PARAMS) {
  // The 0 stands for both a wrong count and a stage outside the range; only the wrong count raises
  // a message.
  RValue_SetReal(result, 0);
  if (argc != 1) {
    Runtime_ErrorText(kTexGetters[I].extMessage);
    return;
  }
  const int32_t stage = Arg_GetInt32(args, 0);
  if (uint32_t(stage) >= uint32_t(RenderStateManager::kStages)) return;
  RValue_SetReal(result, GpuTexValue(kTexGetters[I], stage));
}

// ---------------------------------------------------------------------------
// The whole state.

void F_GpuPushState(BUILTIN_PARAMS) { Gpu().PushState(); }

void F_GpuPopState(BUILTIN_PARAMS) { Gpu().PopState(false); }

// A float state goes into the map as the number it means and not as its bits: a stored 0xBF000000
// reads as -0.5.
double GpuStateNumber(uint32_t value, bool isFloat) { return isFloat ? double(GpuBitsFloat(value)) : double(value); }

uint32_t GpuStateValue(const RValue* value, bool isFloat) {
  // The inverse of GpuStateNumber, so a map made by gpu_get_state gives the same words when
  // gpu_set_state applies it.
  return isFloat ? GpuFloatBits(float(RValue_ToReal(value))) : GpuStateWord(value);
}

// A new ds_map of every named state: the 18 render keys, then each sampler
// key with its stage number appended (magfilter0 .. mipenable7).
void F_GpuGetState(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  // The guard is held from the creation of the map until the return, so the pointer taken below
  // stays valid while the map is being filled.
  DsMutexGuard lock;
  const int32_t index = DsMap_CreateWithValues(0);
  CDS_Map* map = DsMap_Get(index);
  if (!map) return;
  for (const RenderStateName& s : g_RenderStateNames) {
    map->AddKeyValue(s.name, GpuStateNumber(Gpu().GetRenderState(s.id), s.isFloat), nullptr);
  }
  for (const RenderStateName& s : g_SamplerStateNames) {
    for (int stage = 0; stage < RenderStateManager::kStages; ++stage) {
      // The key is the state name directly followed by the stage, with no separator;
      // GpuApplyStateEntry splits it again at the length of the name.
      const std::string key = s.name + std::to_string(stage);
      map->AddKeyValue(key.c_str(), GpuStateNumber(Gpu().GetSamplerState(stage, s.id), s.isFloat), nullptr);
    }
  }
  // Only now is the -1 replaced by the index. Nothing here destroys the map, so that is left to
  // the script that asked for it.
  RValue_SetReal(result, index);
}

// One entry of a state map: a render key exactly, else the first sampler key
// that begins the text, followed by its stage. Keys that are not strings or
// match nothing are skipped.
void GpuApplyStateEntry(const DsMapEntry* entry) {
  if (RValue_GetKind(&entry->m_key) != VALUE_STRING) return;
  const char* key = RValue_GetCString(&entry->m_key);
  if (!key) return;
  for (const RenderStateName& s : g_RenderStateNames) {
    // Render names must match as a whole and are tried first, so a sampler name that begins like
    // one of them cannot be mistaken for it.
    if (std::strcmp(key, s.name) == 0) {
      Gpu().SetRenderState(s.id, GpuStateValue(&entry->m_value, s.isFloat));
      return;
    }
  }
  for (const RenderStateName& s : g_SamplerStateNames) {
    const size_t n = std::strlen(s.name);
    if (std::strncmp(key, s.name, n) != 0) continue;
    // The text after the name is read as a decimal number: in "magfilter3" the name is 9
    // characters long and the rest gives stage 3. A key that ends with the name reads as stage 0.
    const long stage = std::strtol(key + n, nullptr, 10);
    if (stage >= 0 && stage < RenderStateManager::kStages) {
      Gpu().SetSamplerState(int(stage), s.id, GpuStateValue(&entry->m_value, s.isFloat));
    }
    // The first name that begins the key settles it, even when its stage was out of range; later
    // names are not tried.
    return;
  }
}

void F_GpuSetState(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (argc != 1) {
    Runtime_ErrorText("gpu_set_state() - wrong number of arguments - should take ds_map");
    return;
  }
  // The lock covers both the lookup and the walk, so the map cannot be destroyed or changed by
  // another holder of the lock while its entries are applied.
  DsMutexGuard lock;
  const CDS_Map* map = DsMap_Get(Arg_GetInt32(args, 0));
  if (!map) {
    Runtime_ErrorText("gpu_set_state() - ds_map index is invalid");
    return;
  }
  // Each entry requests its own state, so a map with only a few keys changes just those and leaves
  // the other states as they are.
  map->ForEach(GpuApplyStateEntry);
}

void F_DrawFlush(BUILTIN_PARAMS) {
  // Sends off the vertices gathered so far without waiting for the next state change or the end of
  // the frame.
  VertexBuilder_Flush();
  RValue_SetReal(result, 0);
}

void F_DrawTextureFlush(BUILTIN_PARAMS) {
  // The gathered vertices go out first, because they may still need the textures that the next
  // call flushes.
  VertexBuilder_Flush();
  Texture_FlushAll(false);
  if (!g_QuietMode) Debug_AddMessage(kDebugMessage_Textures, "Flushed all textures");
  RValue_SetReal(result, 0);
}

// ---------------------------------------------------------------------------
// Lights.

// Colours are read as unsigned 32-bit numbers: a colour read back with its
// alpha byte (draw_light_get_ambient gives 4294967295 at start) is taken as
// it reads, where a signed read would turn it into 0x80000000.
constexpr const char* kLightIndexMessage = "Light index out of range - must be between 0 and 7 (inclusive)";

void F_DrawLightDefineDirection(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  const int32_t index = Arg_GetInt32(args, 0);
  const float dx = Arg_GetFloat(args, 1), dy = Arg_GetFloat(args, 2), dz = Arg_GetFloat(args, 3);
  const uint32_t colour = Arg_GetUInt32(args, 4);
  // The index is judged by Lights_DefineDirection after all the arguments have been read, and a
  // false answer is turned into the shared range message.
  if (!Lights_DefineDirection(index, dx, dy, dz, colour)) Runtime_ErrorText(kLightIndexMessage);
}

void F_DrawLightDefinePoint(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  const int32_t index = Arg_GetInt32(args, 0);
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2), z = Arg_GetFloat(args, 3);
  // The range is a single number after the position; draw_light_get gives it back as the last of
  // its four values.
  const float range = Arg_GetFloat(args, 4);
  const uint32_t colour = Arg_GetUInt32(args, 5);
  if (!Lights_DefinePoint(index, x, y, z, range, colour)) Runtime_ErrorText(kLightIndexMessage);
}

void F_DrawLightEnable(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t index = Arg_GetInt32(args, 0);
  const bool on = Arg_GetBool(args, 1);
  // Turns an existing slot on or off without touching its definition, and reports a bad index in
  // the same way as the two definers.
  if (!Lights_Enable(index, on)) Runtime_ErrorText(kLightIndexMessage);
}

void F_DrawLightDefineAmbient(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Lights_DefineAmbient(Arg_GetUInt32(args, 0));
}

// The answer comes from the script's copy of the lights. As an unsigned number it can be handed
// straight back to draw_light_define_ambient.
void F_DrawLightGetAmbient(BUILTIN_PARAMS) { RValue_SetReal(result, Lights_GetScriptCopy().ambient); }

// [enabled, kind, four values, colour]: the negated direction and 1 of a
// directional light, the position and range of a point light.
void F_DrawLightGet(BUILTIN_PARAMS) {
  if (argc != 1) {
    Runtime_ErrorText("draw_light_get() - wrong number of arguments - should take light index");
    return;
  }
  const int32_t index = Arg_GetInt32(args, 0);
  // The index is checked here because it is used on the lights array directly; the unsigned
  // comparison covers negative numbers too.
  if (uint32_t(index) >= uint32_t(kLightCount)) {
    Runtime_ErrorText("draw_light_get() - light index out of range");
    return;
  }
  const ScriptLight& light = Lights_GetScriptCopy().lights[index];
  // Kind 1 is a point light and answers its position and range; any other kind answers the
  // direction. Both fields hold four floats, so the reads of v[0] to v[3] below fit either.
  const float* v = light.kind == 1 ? light.posRange : light.direction;
  const double values[7] = {light.enabled, double(light.kind), v[0], v[1], v[2], v[3],
                            double(Lights_GetPackedColour(index))};
  Array_CreateFromReals(result, 7, values);
}

void F_DrawSetLighting(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  Lights_SetLighting(Arg_GetBool(args, 0));
}

// Reads the script's copy, as the other light getters do, and answers 1 or 0.
void F_DrawGetLighting(BUILTIN_PARAMS) { RValue_SetReal(result, Lights_GetScriptCopy().lighting ? 1 : 0); }

// ---------------------------------------------------------------------------
// Registration, in the family's order.

const BuiltinFunctionEntry kMatrixBuiltins[] = {
    {"matrix_get", F_MatrixGet, 1},
    {"matrix_set", F_MatrixSet, 2},
    {"matrix_build_identity", F_MatrixBuildIdentity, 0},
    {"matrix_build", F_MatrixBuild, 9},
    {"matrix_build_lookat", F_MatrixBuildLookAt, 9},
    {"matrix_build_projection_ortho", F_MatrixBuildProjectionOrtho, 4},
    {"matrix_build_projection_perspective", F_MatrixBuildProjectionPerspective, 4},
    {"matrix_build_projection_perspective_fov", F_MatrixBuildProjectionPerspectiveFov, 4},
    {"matrix_multiply", F_MatrixMultiply, 2},
    {"matrix_transform_vertex", F_MatrixTransformVertex, 4},
    {"draw_texture_flush", F_DrawTextureFlush, 0},
    {"draw_flush", F_DrawFlush, 0},
};

// The number in each row is the argument count, and -1 marks the setters that take either separate
// numbers or one array and check the count themselves. Some functions appear under two names, such
// as the color and colour spellings or texfilter and tex_filter, so a change to one shows under
// both.
const BuiltinFunctionEntry kGpuBuiltins[] = {
    {"matrix_stack_push", F_MatrixStackPush, 0},
    {"matrix_stack_pop", F_MatrixStackPop, 0},
    {"matrix_stack_set", F_MatrixStackSet, 1},
    {"matrix_stack_clear", F_MatrixStackClear, 0},
    {"matrix_stack_top", F_MatrixStackTop, 0},
    {"matrix_stack_is_empty", F_MatrixStackIsEmpty, 0},

    {"gpu_set_blendenable", F_GpuSetRender<kSetBlendEnable>, 1},
    {"gpu_set_depth", F_GpuSetDepth, 1},
    {"gpu_set_ztestenable", F_GpuSetRender<kSetZTestEnable>, 1},
    {"gpu_set_zfunc", F_GpuSetRender<kSetZFunc>, 1},
    {"gpu_set_zwriteenable", F_GpuSetRender<kSetZWriteEnable>, 1},
    {"gpu_set_fog", F_GpuSetFog, -1},
    {"gpu_set_cullmode", F_GpuSetRender<kSetCullMode>, 1},
    {"gpu_set_blendmode", F_GpuSetBlendMode, 1},
    {"gpu_set_blendmode_ext", F_GpuSetBlendModeExt, -1},
    {"gpu_set_blendmode_ext_sepalpha", F_GpuSetBlendModeExtSepAlpha, -1},
    {"gpu_set_colorwriteenable", F_GpuSetColourWriteEnable, -1},
    {"gpu_set_colourwriteenable", F_GpuSetColourWriteEnable, -1},
    {"gpu_set_alphatestenable", F_GpuSetRender<kSetAlphaTestEnable>, 1},
    {"gpu_set_alphatestref", F_GpuSetRender<kSetAlphaRef>, 1},
    {"gpu_set_texfilter", F_GpuSetTex<kTexFilter>, 1},
    {"gpu_set_texfilter_ext", F_GpuSetTexExt<kTexFilter>, 2},
    {"gpu_set_texrepeat", F_GpuSetTex<kTexRepeat>, 1},
    {"gpu_set_texrepeat_ext", F_GpuSetTexExt<kTexRepeat>, 2},
    {"gpu_set_tex_filter", F_GpuSetTex<kTexFilter>, 1},
    {"gpu_set_tex_filter_ext", F_GpuSetTexExt<kTexFilter>, 2},
    {"gpu_set_tex_repeat", F_GpuSetTex<kTexRepeat>, 1},
    {"gpu_set_tex_repeat_ext", F_GpuSetTexExt<kTexRepeat>, 2},
    {"gpu_set_tex_mip_filter", F_GpuSetTex<kTexMipFilter>, 1},
    {"gpu_set_tex_mip_filter_ext", F_GpuSetTexExt<kTexMipFilter>, 2},
    {"gpu_set_tex_mip_bias", F_GpuSetTex<kTexMipBias>, 1},
    {"gpu_set_tex_mip_bias_ext", F_GpuSetTexExt<kTexMipBias>, 2},
    {"gpu_set_tex_min_mip", F_GpuSetTex<kTexMinMip>, 1},
    {"gpu_set_tex_min_mip_ext", F_GpuSetTexExt<kTexMinMip>, 2},
    {"gpu_set_tex_max_mip", F_GpuSetTex<kTexMaxMip>, 1},
    {"gpu_set_tex_max_mip_ext", F_GpuSetTexExt<kTexMaxMip>, 2},
    {"gpu_set_tex_max_aniso", F_GpuSetTex<kTexMaxAniso>, 1},
    {"gpu_set_tex_max_aniso_ext", F_GpuSetTexExt<kTexMaxAniso>, 2},
    {"gpu_set_tex_mip_enable", F_GpuSetTex<kTexMipEnable>, 1},
    {"gpu_set_tex_mip_enable_ext", F_GpuSetTexExt<kTexMipEnable>, 2},

    {"gpu_get_blendenable", F_GpuGetRender<kGetBlendEnable>, 0},
    {"gpu_get_depth", F_GpuGetDepth, 0},
    {"gpu_get_ztestenable", F_GpuGetRender<kGetZTestEnable>, 0},
    {"gpu_get_zfunc", F_GpuGetRender<kGetZFunc>, 0},
    {"gpu_get_zwriteenable", F_GpuGetRender<kGetZWriteEnable>, 0},
    {"gpu_get_fog", F_GpuGetFog, 0},
    {"gpu_get_cullmode", F_GpuGetRender<kGetCullMode>, 0},
    {"gpu_get_blendmode", F_GpuGetBlendMode, 0},
    {"gpu_get_blendmode_ext", F_GpuGetBlendModeExt, 0},
    {"gpu_get_blendmode_ext_sepalpha", F_GpuGetBlendModeExtSepAlpha, 0},
    {"gpu_get_blendmode_src", F_GpuGetRender<kGetBlendSrc>, 0},
    {"gpu_get_blendmode_dest", F_GpuGetRender<kGetBlendDest>, 0},
    {"gpu_get_blendmode_srcalpha", F_GpuGetRender<kGetBlendSrcAlpha>, 0},
    {"gpu_get_blendmode_destalpha", F_GpuGetRender<kGetBlendDestAlpha>, 0},
    {"gpu_get_colorwriteenable", F_GpuGetColourWriteEnable, 0},
    {"gpu_get_colourwriteenable", F_GpuGetColourWriteEnable, 0},
    {"gpu_get_alphatestenable", F_GpuGetRender<kGetAlphaTestEnable>, 0},
    {"gpu_get_alphatestref", F_GpuGetRender<kGetAlphaRef>, 0},
    {"gpu_get_texfilter", F_GpuGetTex<kTexFilter>, 0},
    {"gpu_get_texfilter_ext", F_GpuGetTexExt<kTexFilter>, 1},
    {"gpu_get_texrepeat", F_GpuGetTex<kTexRepeat>, 0},
    {"gpu_get_texrepeat_ext", F_GpuGetTexExt<kTexRepeat>, 1},
    {"gpu_get_tex_filter", F_GpuGetTex<kTexFilter>, 0},
    {"gpu_get_tex_filter_ext", F_GpuGetTexExt<kTexFilter>, 1},
    {"gpu_get_tex_repeat", F_GpuGetTex<kTexRepeat>, 0},
    {"gpu_get_tex_repeat_ext", F_GpuGetTexExt<kTexRepeat>, 1},
    {"gpu_get_tex_mip_filter", F_GpuGetTex<kTexMipFilter>, 0},
    {"gpu_get_tex_mip_filter_ext", F_GpuGetTexExt<kTexMipFilter>, 1},
    {"gpu_get_tex_mip_bias", F_GpuGetTex<kTexMipBias>, 0},
    {"gpu_get_tex_mip_bias_ext", F_GpuGetTexExt<kTexMipBias>, 1},
    {"gpu_get_tex_min_mip", F_GpuGetTex<kTexMinMip>, 0},
    {"gpu_get_tex_min_mip_ext", F_GpuGetTexExt<kTexMinMip>, 1},
    {"gpu_get_tex_max_mip", F_GpuGetTex<kTexMaxMip>, 0},
    {"gpu_get_tex_max_mip_ext", F_GpuGetTexExt<kTexMaxMip>, 1},
    {"gpu_get_tex_max_aniso", F_GpuGetTex<kTexMaxAniso>, 0},
    {"gpu_get_tex_max_aniso_ext", F_GpuGetTexExt<kTexMaxAniso>, 1},
    {"gpu_get_tex_mip_enable", F_GpuGetTex<kTexMipEnable>, 0},
    {"gpu_get_tex_mip_enable_ext", F_GpuGetTexExt<kTexMipEnable>, 1},

    {"gpu_push_state", F_GpuPushState, 0},
    {"gpu_pop_state", F_GpuPopState, 0},
    {"gpu_get_state", F_GpuGetState, 0},
    {"gpu_set_state", F_GpuSetState, 1},

    {"draw_light_define_ambient", F_DrawLightDefineAmbient, 1},
    {"draw_light_define_direction", F_DrawLightDefineDirection, 5},
    {"draw_light_define_point", F_DrawLightDefinePoint, 6},
    {"draw_light_enable", F_DrawLightEnable, 2},
    {"draw_set_lighting", F_DrawSetLighting, 1},
    {"draw_light_get_ambient", F_DrawLightGetAmbient, 0},
    {"draw_light_get", F_DrawLightGet, 1},
    {"draw_get_lighting", F_DrawGetLighting, 0},
};

}  // namespace

void GPU_RegisterFunctions() {
  Function_AddTable(kMatrixBuiltins);
  // Registration also starts the draw colour at opaque white, all four bytes 255, so drawing has a
  // defined colour before a script sets one.
  g_DrawColour = 0xFFFFFFFFu;
  Function_AddTable(kGpuBuiltins);
}
