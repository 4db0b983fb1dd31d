// The built-in shader programs (see Renderer_BuiltinShaders.h).
//
// Matrices arrive as the engine stores them (row-major, p x M); a std140 mat4
// reads them column by column, so `M * p` in these shaders is the engine's
// p x M, and mat3(M) * n is n times the upper 3 x 3.
#include "Renderer/Renderer_BuiltinShaders.h"

#include <cstdio>
#include <string>

#include "Base/Base_Console.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_StateObjects.h"

namespace {

// The vertex stage's constant buffers. Instance names keep the members of
// the vertex and pixel blocks apart (both have a `fogenable`).
#define CORVID_VS_BLOCKS                                                                   \
  "layout(std140) uniform ModelViewProjectionConstantBuffer {\n"                           \
  "  mat4 worldmat;\n"                                                                     \
  "  mat4 worldviewmat;\n"                                                                 \
  "  mat4 worldviewprojmat;\n"                                                             \
  "} mvp;\n"                                                                               \
  "layout(std140) uniform VertexMaterialConstantBuffer {\n"                                \
  "  int lightingenable;\n"                                                                \
  "  int fogenable;\n"                                                                     \
  "  float fogstart;\n"                                                                    \
  "  float rcpfogrange;\n"                                                                 \
  "} vmat;\n"                                                                              \
  "out vec4 v_colour;\n"                                                                   \
  "out vec2 v_texcoord;\n"                                                                 \
  "out float v_fog;\n"                                                                     \
  "in vec3 in_Position;\n"                                                                 \
  "in vec4 in_Colour;\n"                                                                   \
  "void Transform() {\n"                                                                   \
  "  vec4 p = vec4(in_Position, 1.0);\n"                                                   \
  "  gl_Position = mvp.worldviewprojmat * p;\n"                                            \
  "#if CORVID_FOG\n"                                                                        \
  "  v_fog = vmat.fogenable != 0 ? ((mvp.worldviewmat * p).z - vmat.fogstart) * vmat.rcpfogrange : 0.0;\n" \
  "#else\n"                                                                                 \
  "  v_fog = 0.0;\n"                                                                         \
  "#endif\n"                                                                                \
  "}\n"

const char* const kUntexturedVS =
    CORVID_VS_BLOCKS
    "void main() {\n"
    "  Transform();\n"
    "  v_colour = in_Colour;\n"
    "  v_texcoord = vec2(0.0);\n"
    "}\n";

const char* const kTexturedVS =
    CORVID_VS_BLOCKS
    "in vec2 in_TexCoord;\n"
    "void main() {\n"
    "  Transform();\n"
    "  v_colour = in_Colour;\n"
    "  v_texcoord = in_TexCoord;\n"
    "}\n";

const char* const kUnlitVS = kTexturedVS;  // the normal is not read

// Eight directional and eight point lights. A light entry is two vec4s:
// direction (or position and range), then colour. A point light exactly at
// the lit position gives no light (its direction is undefined).
const char* const kLitVS =
    CORVID_VS_BLOCKS
    "layout(std140) uniform LightingConstantBuffer {\n"
    "  vec4 ambientcol;\n"
    "  vec4 m_dirlights[16];\n"
    "  vec4 m_pointlights[16];\n"
    "} lights;\n"
    "in vec2 in_TexCoord;\n"
    "in vec3 in_Normal;\n"
    "vec4 Lit(vec4 colour) {\n"
    "  if (vmat.lightingenable == 0) return colour;\n"
    "  vec3 n = normalize(mat3(mvp.worldmat) * in_Normal);\n"
    "  vec3 p = (mvp.worldmat * vec4(in_Position, 1.0)).xyz;\n"
    "  vec3 sum = vec3(0.0);\n"
    "  for (int i = 0; i < 8; ++i) {\n"
    "    sum += max(0.0, dot(-n, lights.m_dirlights[2 * i].xyz)) * lights.m_dirlights[2 * i + 1].rgb;\n"
    "    vec3 d = p - lights.m_pointlights[2 * i].xyz;\n"
    "    float distance = length(d);\n"
    "    if (distance > 0.0 && distance < lights.m_pointlights[2 * i].w) {\n"
    "      sum += max(0.0, dot(-n, d / distance)) * lights.m_pointlights[2 * i + 1].rgb;\n"
    "    }\n"
    "  }\n"
    "  return vec4(min(sum * colour.rgb + lights.ambientcol.rgb, vec3(1.0)), colour.a);\n"
    "}\n"
    "void main() {\n"
    "  Transform();\n"
    "  v_colour = Lit(in_Colour);\n"
    "  v_texcoord = in_TexCoord;\n"
    "}\n";

#undef CORVID_VS_BLOCKS

// The pixel stage: alpha test (discard when the reference is not below the
// alpha), then fog towards the fog colour; alpha is never fogged. The fog
// colour is three loose floats at bytes 4, 8 and 12 of the block. The
// variant's switches: CORVID_ALPHA_TEST 2 tests as the block says, 1 always,
// 0 never; CORVID_FOG 1 fogs as the block says (in both stages), 0 never;
// CORVID_TINT 1 multiplies the texel by the vertex colour, 0 (chosen only
// when every vertex colour is opaque white, whose product is the texel
// itself) takes the texel as it is; CORVID_ALPHA_ONLY 1 (chosen only when
// the colour channels are masked) gives them 0, so that nothing is computed
// for them.
#define CORVID_PS_COMMON                                                   \
  "layout(std140) uniform PixelMaterialConstantBuffer {\n"                 \
  "  int fogenable;\n"                                                     \
  "  float fogcol_r, fogcol_g, fogcol_b;\n"                                \
  "  int alphatestenable;\n"                                               \
  "  float alpharef;\n"                                                    \
  "  vec2 pad;\n"                                                          \
  "} pmat;\n"                                                              \
  "in vec4 v_colour;\n"                                                    \
  "in vec2 v_texcoord;\n"                                                  \
  "in float v_fog;\n"                                                      \
  "out vec4 out_colour;\n"                                                 \
  "vec4 Finish(vec4 c) {\n"                                                \
  "#if CORVID_ALPHA_TEST == 2\n"                                           \
  "  if (pmat.alphatestenable != 0 && pmat.alpharef >= c.a) discard;\n"    \
  "#elif CORVID_ALPHA_TEST == 1\n"                                         \
  "  if (pmat.alpharef >= c.a) discard;\n"                                 \
  "#endif\n"                                                               \
  "#if CORVID_FOG\n"                                                       \
  "  if (pmat.fogenable != 0) {\n"                                         \
  "    vec3 fog = vec3(pmat.fogcol_r, pmat.fogcol_g, pmat.fogcol_b);\n"    \
  "    c.rgb = c.rgb + clamp(v_fog, 0.0, 1.0) * (fog - c.rgb);\n"          \
  "  }\n"                                                                  \
  "#endif\n"                                                               \
  "#if CORVID_ALPHA_ONLY\n"                                                \
  "  c.rgb = vec3(0.0);\n"                                                 \
  "#endif\n"                                                               \
  "  return c;\n"                                                          \
  "}\n"

// Colours are clamped to 1, which they never pass: llvmpipe's 8-bit fast
// path (taken on BGRA targets by programs made only of moves, products and
// plain texture reads) rounds interpolated and tinted colours differently
// from its full path, and the clamp keeps these programs on the full path
// and their pixels as they were.
const char* const kUntexturedPS =
    CORVID_PS_COMMON
    "void main() { out_colour = Finish(min(v_colour, vec4(1.0))); }\n";

const char* const kTexturedPS =
    CORVID_PS_COMMON
    "uniform sampler2D simpleTexture;\n"
    "void main() {\n"
    "#if CORVID_TINT\n"
    "  out_colour = Finish(min(texture(simpleTexture, v_texcoord) * v_colour, vec4(1.0)));\n"
    "#else\n"
    "  out_colour = Finish(texture(simpleTexture, v_texcoord));\n"
    "#endif\n"
    "}\n";

// Circle quads: the gauge function Gauge (generated for each precision, see
// CircleGauge) is at most 1 inside the polygon; the fold into the first
// quarter is exact as the polygon is symmetric about both axes.
const char* const kCirclePS =
    CORVID_PS_COMMON
    "void main() {\n"
    "  if (Gauge(abs(v_texcoord)) > 1.0) discard;\n"
    "  out_colour = Finish(v_colour);\n"
    "}\n";

#undef CORVID_PS_COMMON

const GPUAttributeBinding kAttributes[] = {
    {"in_Position", GPUSemantic::Position, 0},
    {"in_Colour", GPUSemantic::Colour, 0},
    {"in_TexCoord", GPUSemantic::TexCoord, 0},
    {"in_Normal", GPUSemantic::Normal, 0},
};
const GPUBlockBinding kBlocks[] = {
    {"ModelViewProjectionConstantBuffer", GPUShaderStage::Vertex, kCB_ModelViewProjection},
    {"VertexMaterialConstantBuffer", GPUShaderStage::Vertex, kCB_VertexMaterial},
    {"LightingConstantBuffer", GPUShaderStage::Vertex, kCB_Lighting},
    {"PixelMaterialConstantBuffer", GPUShaderStage::Pixel, kCB_PixelMaterial},
};
const GPUSamplerBinding kSamplers[] = {{"simpleTexture", 0}};

// The texts a variant compiles: its switches before the shared bodies.
const char* VariantHeader(BuiltinVariant variant) {
  switch (variant) {
    case BuiltinVariant::Plain:
      return "#version 330 core\n#define CORVID_ALPHA_TEST 0\n#define CORVID_FOG 0\n#define CORVID_TINT 1\n"
             "#define CORVID_ALPHA_ONLY 0\n";
    case BuiltinVariant::AlphaTest:
      return "#version 330 core\n#define CORVID_ALPHA_TEST 1\n#define CORVID_FOG 0\n#define CORVID_TINT 1\n"
             "#define CORVID_ALPHA_ONLY 0\n";
    case BuiltinVariant::PlainUntinted:
      return "#version 330 core\n#define CORVID_ALPHA_TEST 0\n#define CORVID_FOG 0\n#define CORVID_TINT 0\n"
             "#define CORVID_ALPHA_ONLY 0\n";
    case BuiltinVariant::PlainAlphaOnly:
      return "#version 330 core\n#define CORVID_ALPHA_TEST 0\n#define CORVID_FOG 0\n#define CORVID_TINT 1\n"
             "#define CORVID_ALPHA_ONLY 1\n";
    default:
      return "#version 330 core\n#define CORVID_ALPHA_TEST 2\n#define CORVID_FOG 1\n#define CORVID_TINT 1\n"
             "#define CORVID_ALPHA_ONLY 0\n";
  }
}

struct Sources {
  const char* vs;
  const char* ps;
  bool textured;
};
const Sources kSources[] = {
    {kUntexturedVS, kUntexturedPS, false},
    {kTexturedVS, kTexturedPS, true},
    {kUnlitVS, kTexturedPS, true},
    {kLitVS, kTexturedPS, true},
};
constexpr const char* kNames[] = {"untextured", "textured", "unlit", "lit"};
constexpr const char* kVariantNames[] = {"", " (no alpha test or fog)", " (alpha test, no fog)",
                                         " (no alpha test, fog or tint)", " (no alpha test or fog, alpha only)"};

constexpr int kKinds = static_cast<int>(BuiltinShader::Count);
constexpr int kVariants = static_cast<int>(BuiltinVariant::Count);

struct Program {
  std::string vs, ps;
  GPUShaderDesc desc;
};

// Every kind's texts and description in every variant, made once.
const Program& ProgramOf(int kind, int variant) {
  static const auto* const programs = [] {
    auto* all = new Program[kKinds * kVariants];
    for (int k = 0; k < kKinds; ++k) {
      for (int v = 0; v < kVariants; ++v) {
        Program& p = all[k * kVariants + v];
        const char* header = VariantHeader(static_cast<BuiltinVariant>(v));
        p.vs = std::string(header) + kSources[k].vs;
        p.ps = std::string(header) + kSources[k].ps;
        GPUShaderDesc& d = p.desc;
        d.vertexSource = p.vs.c_str();
        d.fragmentSource = p.ps.c_str();
        d.attributes = kAttributes;
        d.attributeCount = 4;
        d.blocks = kBlocks;
        d.blockCount = 4;
        d.samplers = kSources[k].textured ? kSamplers : nullptr;
        d.samplerCount = kSources[k].textured ? 1 : 0;
      }
    }
    return all;
  }();
  return programs[kind * kVariants + variant];
}

// The programs made on the device; a variant other than the general one is
// made when it is first drawn with (`s_failed` once it could not be).
GPUShaderId s_shaders[kKinds][kVariants];
bool s_failed[kKinds][kVariants];

GPUShaderId Make(IGPUDevice* device, int kind, int variant) {
  std::string error;
  const GPUShaderId shader = device->CreateShader(ProgramOf(kind, variant).desc, &error);
  if (!shader) {
    s_failed[kind][variant] = true;
    g_pDebugConsole->Output("The %s built-in shader%s cannot be made: %s\n", kNames[kind], kVariantNames[variant],
                            error.c_str());
    GR_D3D_CheckResult(kGR_Fail, "", "", 0);
  }
  return shader;
}

// Circle quads' programs by precision / 4 - 1 and variant.
constexpr int kCirclePrograms = 16;
GPUShaderId s_circleShaders[kCirclePrograms][kVariants];
bool s_circleFailed[kCirclePrograms][kVariants];

// The polygon's gauge function over its first quarter: with chord k from
// point k to point k + 1 (k = 0 to precision / 4 - 1), m_k its outward normal
// divided by the chord's distance from the centre, a point u (in radii) lies
// on the chord's line where m_k . u = 1, and inside the polygon where the
// greatest m_k . u is at most 1. (That greatest value is also the share of the
// way from the centre to the edge, in the triangle of the fan that holds u.)
std::string CircleGauge(int precision, const float* cos, const float* sin) {
  std::string text = "float Gauge(vec2 u) {\n  float g = 0.0;\n";
  char line[128];
  for (int k = 0; k < precision / 4; ++k) {
    const double nx = double(sin[k + 1]) - double(sin[k]), ny = double(cos[k]) - double(cos[k + 1]);
    const double d = nx * double(cos[k]) + ny * double(sin[k]);
    std::snprintf(line, sizeof line, "  g = max(g, dot(vec2(%.9e, %.9e), u));\n", float(nx / d), float(ny / d));
    text += line;
  }
  return text + "  return g;\n}\n";
}

GPUShaderId MakeCircle(IGPUDevice* device, int precision, const float* cos, const float* sin, int variant) {
  const std::string header = VariantHeader(static_cast<BuiltinVariant>(variant));
  const std::string vs = header + kTexturedVS;
  const std::string ps = header + CircleGauge(precision, cos, sin) + kCirclePS;
  GPUShaderDesc d;
  d.vertexSource = vs.c_str();
  d.fragmentSource = ps.c_str();
  d.attributes = kAttributes;
  d.attributeCount = 4;
  d.blocks = kBlocks;
  d.blockCount = 4;
  std::string error;
  const GPUShaderId shader = device->CreateShader(d, &error);
  if (!shader) {
    s_circleFailed[precision / 4 - 1][variant] = true;
    g_pDebugConsole->Output("The circle built-in shader%s cannot be made: %s\n", kVariantNames[variant], error.c_str());
  }
  return shader;
}

}  // namespace

GPUShaderId BuiltinShaders_SelectCircle(int precision, const float* cos, const float* sin, bool alphaTest, bool fog,
                                        uint32_t writeMask) {
  IGPUDevice* device = GR_D3D_GetDevice();
  const int p = precision / 4 - 1;
  if (!device || p < 0 || p >= kCirclePrograms || precision % 4 != 0) return GPUShaderId{};
  GPUShaderId* programs = s_circleShaders[p];
  bool* failed = s_circleFailed[p];
  const int v = static_cast<int>(BuiltinShaders_VariantFor(alphaTest, fog, true, writeMask));
  for (int variant : {0, v}) {
    if (!programs[variant] && !failed[variant]) programs[variant] = MakeCircle(device, precision, cos, sin, variant);
  }
  return programs[v] ? programs[v] : programs[0];
}

const GPUShaderDesc& BuiltinShaders_Desc(BuiltinShader kind) {
  const int i = static_cast<int>(kind);
  return ProgramOf(i >= 0 && i < kKinds ? i : 0, 0).desc;
}

bool BuiltinShaders_Create() {
  BuiltinShaders_Release();
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!device) return false;
  bool all = true;
  for (int i = 0; i < kKinds; ++i) {
    s_shaders[i][0] = Make(device, i, 0);
    all = all && s_shaders[i][0];
  }
  return all;
}

void BuiltinShaders_Release() {
  IGPUDevice* device = GR_D3D_GetDevice();
  for (int i = 0; i < kKinds; ++i) {
    for (int v = 0; v < kVariants; ++v) {
      if (s_shaders[i][v] && device) device->DestroyShader(s_shaders[i][v]);
      s_shaders[i][v] = {};
      s_failed[i][v] = false;
    }
  }
  for (int p = 0; p < kCirclePrograms; ++p) {
    for (int v = 0; v < kVariants; ++v) {
      if (s_circleShaders[p][v] && device) device->DestroyShader(s_circleShaders[p][v]);
      s_circleShaders[p][v] = {};
      s_circleFailed[p][v] = false;
    }
  }
}

GPUShaderId BuiltinShaders_Get(BuiltinShader kind) {
  const int i = static_cast<int>(kind);
  return i >= 0 && i < kKinds ? s_shaders[i][0] : GPUShaderId{};
}

BuiltinVariant BuiltinShaders_VariantFor(bool alphaTest, bool fog, bool tinted, uint32_t writeMask) {
  if (fog) return BuiltinVariant::General;
  if (alphaTest) return BuiltinVariant::AlphaTest;
  if ((writeMask & 15) == 8) return BuiltinVariant::PlainAlphaOnly;
  return tinted ? BuiltinVariant::Plain : BuiltinVariant::PlainUntinted;
}

GPUShaderId BuiltinShaders_Select(BuiltinShader kind, bool alphaTest, bool fog, bool tinted, uint32_t writeMask) {
  const int i = static_cast<int>(kind);
  if (i < 0 || i >= kKinds || !s_shaders[i][0]) return GPUShaderId{};
  // The lit kind's colour is the light's, the untextured kind's the vertex's.
  const bool untintable = kind == BuiltinShader::Textured || kind == BuiltinShader::Unlit;
  const int v = static_cast<int>(BuiltinShaders_VariantFor(alphaTest, fog, tinted || !untintable, writeMask));
  if (!s_shaders[i][v] && !s_failed[i][v]) {
    if (IGPUDevice* device = GR_D3D_GetDevice()) s_shaders[i][v] = Make(device, i, v);
  }
  // A variant that cannot be made leaves the general program to do its work.
  return s_shaders[i][v] ? s_shaders[i][v] : s_shaders[i][0];
}

BuiltinShader BuiltinShaders_ForFormat(int format, bool lighting) {
  switch (format) {
    case kVertexFormat_Untextured: return BuiltinShader::Untextured;
    case kVertexFormat_Textured: return BuiltinShader::Textured;
    case kVertexFormat_Normal: return lighting ? BuiltinShader::Lit : BuiltinShader::Unlit;
    default: return BuiltinShader::Untextured;
  }
}

BuiltinShader BuiltinShaders_ForUsage(uint32_t usageMask, bool lighting) {
  switch (usageMask) {
    case 6: return BuiltinShader::Untextured;
    case 22: return BuiltinShader::Textured;
    case 30: return lighting ? BuiltinShader::Lit : BuiltinShader::Unlit;
    default: return BuiltinShader::Untextured;
  }
}
