// The "SHDR" chunk writer, mirroring the runner's shader reader
// (Files/Renderer/Renderer_Shader.cpp), and the shader blobs it
// points at.
//
//   ShaderChunkFields shaders;
//   ShaderEntryFields& s = shaders.add("sh_invert");
//   s.attributes = {"in_Position", "in_Colour", "in_TextureCoord"};
//   s.vertex.emplace();                      // the vertex blob
//   s.vertex->inputs = {{"POSITION"}, {"COLOR"}, {"TEXCOORD"}};
//   s.vertex->buffers = {{"Matrices", 0}};
//   s.vertex->uniforms = {{"cv_Matrices", 0, kShaderType_FloatMatrix, 4, 4, 5}};
//   s.vertex->code = "in vec3 in_Position; ... void main() { ... }";
//   s.pixel.emplace(); ...
//   writeShaderChunk(writer, shaders);
//
// A blob's uniform table gets the std140 offsets and sizes of its uniforms
// (in table order within each buffer; a uniform's size leaves out the padding
// after its last element, as the runner's packing rules expect) and each
// buffer the std140 size of its block; the code is preceded by the matching
// GLSL block and sampler declarations unless told otherwise. Any field can be
// overridden to make broken fixtures.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DataFile/DataFileWriter.h"

// Uniform type codes (as the runner reads them).
constexpr int32_t kShaderFieldBool = 1;
constexpr int32_t kShaderFieldInt = 2;
constexpr int32_t kShaderFieldFloat = 3;
constexpr int32_t kShaderFieldFloatMatrix = 5;

// (Constructors, so tables of them can leave the trailing fields out.)
struct ShaderBufferFields {
  ShaderBufferFields() = default;
  ShaderBufferFields(std::string n, int32_t s = 0, std::optional<uint32_t> bytes = std::nullopt)
      : name(std::move(n)), slot(s), size(bytes) {}
  std::string name;  // the GLSL block name
  int32_t slot = 0;
  std::optional<uint32_t> size;  // none: the std140 size of its uniforms
};
struct ShaderUniformFields {
  ShaderUniformFields() = default;
  ShaderUniformFields(std::string n, int32_t b = 0, int32_t t = kShaderFieldFloat, int32_t c = 1, int32_t r = 1,
                      int32_t e = 0, std::optional<uint32_t> at = std::nullopt,
                      std::optional<uint32_t> bytes = std::nullopt)
      : name(std::move(n)), buffer(b), type(t), columns(c), rows(r), elements(e), offset(at), size(bytes) {}
  std::string name;
  int32_t buffer = 0;  // index into the blob's buffers (one outside is written as given, undeclared)
  int32_t type = kShaderFieldFloat;
  int32_t columns = 1;
  int32_t rows = 1;
  int32_t elements = 0;  // 0: not an array
  std::optional<uint32_t> offset;  // none: the std140 offset
  std::optional<uint32_t> size;    // none: the std140 size
};
struct ShaderSamplerFields {
  ShaderSamplerFields() = default;
  ShaderSamplerFields(std::string n, int32_t s = 0) : name(std::move(n)), slot(s) {}
  std::string name;
  int32_t slot = 0;
};
struct ShaderInputFields {
  ShaderInputFields() = default;
  ShaderInputFields(std::string s, int32_t index = 0) : semantic(std::move(s)), semanticIndex(index) {}
  std::string semantic;
  int32_t semanticIndex = 0;
};
struct ShaderBlobFields {
  uint32_t kind = 0;
  std::vector<ShaderBufferFields> buffers;
  std::vector<ShaderUniformFields> uniforms;
  std::vector<ShaderSamplerFields> samplers;
  std::vector<ShaderInputFields> inputs;
  std::string code;            // GLSL 330 text of the stage
  bool declareUniforms = true;  // prepend the blocks and the sampler uniforms
};

// The std140 placement of each uniform and the size of each buffer.
struct ShaderBlobLayout {
  std::vector<uint32_t> uniformOffset, uniformSize;
  std::vector<uint32_t> bufferSize;
};
ShaderBlobLayout shaderBlobLayout(const ShaderBlobFields& blob);
// "layout(std140) uniform <buffer> { ... };" for every buffer and
// "uniform sampler2D <name>;" for every sampler.
std::string shaderUniformDeclarations(const ShaderBlobFields& blob);
// The whole blob; code size and table offsets count from its first byte.
std::vector<uint8_t> buildShaderBlob(const ShaderBlobFields& blob);

struct ShaderEntryFields {
  std::optional<std::string> name;  // none: offset 0
  int32_t kind = 0;
  bool extended = false;            // bit 31 of the kind; the version (and the extra data) follow the attributes
  int32_t version = 1;
  std::array<uint32_t, 8> extra{};  // four (data offset, length) pairs, written as given
  std::array<std::optional<std::string>, 6> texts;
  std::optional<ShaderBlobFields> vertex, pixel;
  // Written in place of a blob (a compile error kept in the file).
  std::optional<std::string> vertexText, pixelText;
  std::vector<std::string> attributes;
};

struct ShaderChunkFields {
  // Index i of the chunk; none leaves a hole (offset 0).
  std::vector<std::optional<ShaderEntryFields>> entries;

  ShaderEntryFields& add(std::string name) {
    entries.emplace_back(ShaderEntryFields{});
    entries.back()->name = std::move(name);
    return *entries.back();
  }
  void addHole() { entries.emplace_back(std::nullopt); }
};

// Chunk-relative offsets of each entry and of its vertex and pixel data (0
// when absent), for tests that break a chunk on purpose.
struct ShaderChunkLayout {
  std::vector<size_t> entryAt, vertexAt, pixelAt;
};

// Appends the "SHDR" chunk.
ChunkBuilder& writeShaderChunk(DataFileWriter& writer, const ShaderChunkFields& fields,
                               ShaderChunkLayout* layout = nullptr);
