// The distance-field text shaders (see SDFShaders.h).
#include "DataFile/SDFShaders.h"

namespace {

// The stage lists cv_Matrices only in the uniform table; buildShaderBlob declares its block ahead
// of this code, so declaring it here too would define it twice. The shader reads element 4, so the
// array needs at least five elements.
ShaderBlobFields TextVertexStage() {
  ShaderBlobFields b;
  b.inputs = {{"POSITION"}, {"COLOR"}, {"TEXCOORD"}};
  b.buffers = {{"Matrices", 0}};
  // Buffer 0, then 4 columns, 4 rows and 5 elements: 20 columns of 16 bytes, a 320-byte uniform.
  b.uniforms = {{"cv_Matrices", 0, kShaderFieldFloatMatrix, 4, 4, 5}};
  b.code =
      "in vec3 in_Position;\n"
      "in vec4 in_Colour;\n"
      "in vec2 in_TextureCoord;\n"
      "out vec4 v_colour;\n"
      "out vec2 v_texcoord;\n"
      "void main() {\n"
      "  gl_Position = cv_Matrices[4] * vec4(in_Position, 1.0);\n"
      "  v_colour = in_Colour;\n"
      "  v_texcoord = in_TextureCoord;\n"
      "}\n";
  return b;
}

// The field value and the width of one screen pixel in field units, so
// edges stay one pixel soft at every scale.
const char* const kFieldHelpers =
    "in vec4 v_colour;\n"
    "in vec2 v_texcoord;\n"
    "out vec4 o_colour;\n"
    "float Field() { return texture(cv_BaseTexture, v_texcoord).a; }\n"
    "float Edge(float threshold, float d, float w) { return smoothstep(threshold - w, threshold + w, d); }\n"
    "float Ramp(vec2 range, float d) {\n"
    "  float lo = min(range.x, range.y), hi = max(range.x, range.y);\n"
    "  return smoothstep(lo, max(hi, lo + 0.0001), d);\n"
    "}\n";

// The body supplies only main(): the helpers before it declare the stage's inputs, its output and
// the field functions. The input names and types must match the outputs of TextVertexStage or the
// program won't link.
ShaderBlobFields PixelStage(std::vector<ShaderUniformFields> uniforms, const std::string& body) {
  ShaderBlobFields b;
  // Uniforms default to buffer 0, which is this one. A shader without uniforms gets no buffer,
  // since an empty one would still be declared as a block with a filler member.
  if (!uniforms.empty()) b.buffers = {{"SDFSettings", 0}};
  b.uniforms = std::move(uniforms);
  b.samplers = {{"cv_BaseTexture", 0}};
  b.code = std::string(kFieldHelpers) + body;
  return b;
}

// The reference points into the entries vector, so the next add() may invalidate it. Callers
// therefore set the pixel stage in the same statement.
ShaderEntryFields& AddStages(ShaderChunkFields& fields, const char* name) {
  ShaderEntryFields& e = fields.add(name);
  e.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
  e.vertex = TextVertexStage();
  return e;
}

}  // namespace

// In the pixel code, Edge turns the field into coverage: with threshold 0.5 and w 0.02, alpha
// rises from 0 at 0.48 to 1 at 0.52. The 0.0001 floor on w keeps the two smoothstep edges apart
// where the field is flat, as equal edges are undefined in GLSL.
void addSDFShaders(ShaderChunkFields& fields) {
  AddStages(fields, "__tg_sdf_shader").pixel = PixelStage({},
      "void main() {\n"
      "  float d = Field();\n"
      "  float w = max(fwidth(d), 0.0001);\n"
      "  o_colour = vec4(v_colour.rgb, v_colour.a * Edge(0.5, d, w));\n"
      "}\n");

  // Table order fixes the std140 offsets: 0, 8, 16, 32, 36, 48, 64 and 80, in a 96-byte block. The
  // switches are floats tested against 0.5. The vertex colour tints only the core, while its alpha
  // fades the whole result.
  AddStages(fields, "__tg_sdf_effect_shader").pixel = PixelStage(
      {{"cv_SDF_DrawGlow"},
       {"cv_SDF_Glow_MinMax", 0, kShaderFieldFloat, 2},
       {"cv_SDF_Glow_Col", 0, kShaderFieldFloat, 4},
       {"cv_SDF_DrawOutline"},
       {"cv_SDF_Outline_Thresh"},
       {"cv_SDF_Outline_Col", 0, kShaderFieldFloat, 4},
       {"cv_SDF_Core_Thresh"},
       {"cv_SDF_Core_Col", 0, kShaderFieldFloat, 4}},
      // Glow under the outline under the core, each over the last.
      "void main() {\n"
      "  float d = Field();\n"
      "  float w = max(fwidth(d), 0.0001);\n"
      "  vec4 c = vec4(0.0);\n"
      "  if (cv_SDF_DrawGlow > 0.5) c = vec4(cv_SDF_Glow_Col.rgb, cv_SDF_Glow_Col.a * Ramp(cv_SDF_Glow_MinMax, d));\n"
      "  if (cv_SDF_DrawOutline > 0.5) c = mix(c, cv_SDF_Outline_Col, Edge(cv_SDF_Outline_Thresh, d, w));\n"
      "  vec4 core = vec4(cv_SDF_Core_Col.rgb * v_colour.rgb, cv_SDF_Core_Col.a);\n"
      "  c = mix(c, core, Edge(cv_SDF_Core_Thresh, d, w));\n"
      "  o_colour = vec4(c.rgb, c.a * v_colour.a);\n"
      "}\n");

  // Ramp sorts its two limits, so they may come in either order, and the softness comes from that
  // range instead of the pixel width. Only the alpha of the vertex colour counts here.
  AddStages(fields, "__tg_sdf_blur_shader").pixel = PixelStage(
      {{"cv_SDF_Blur_MinMax", 0, kShaderFieldFloat, 2}, {"cv_SDF_Blur_Col", 0, kShaderFieldFloat, 4}},
      "void main() {\n"
      "  float a = Ramp(cv_SDF_Blur_MinMax, Field());\n"
      "  o_colour = vec4(cv_SDF_Blur_Col.rgb, cv_SDF_Blur_Col.a * a * v_colour.a);\n"
      "}\n");
}
