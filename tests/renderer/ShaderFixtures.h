// Shader chunks from the data file writer, read by the runner's reader: a
// file with only a header and the shader chunk, loaded into an image that
// lives as long as the fixture (the shader records point into it).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DataFile/DataFileWriter.h"
#include "DataFile/DataFile_GameFile.h"
#include "DataFile/ShaderChunk.h"
#include "Renderer/Renderer_Shader.h"

namespace shaderfixture {

// A written file and where its chunk's entries and blobs landed (file offsets,
// 0 when absent).
struct ShaderFile {
  std::vector<uint8_t> bytes;
  size_t dataAt = 0;
  std::vector<size_t> entryAt, vertexAt, pixelAt;
};

inline ShaderFile Write(const ShaderChunkFields& fields) {
  DataFileWriter w;
  writeGameHeader(w, GameHeaderFields{});
  ShaderChunkLayout layout;
  writeShaderChunk(w, fields, &layout);
  w.addStringTable();
  ShaderFile f;
  f.dataAt = w.chunkDataOffset("SHDR");
  f.bytes = w.build();
  const auto file = [&](const std::vector<size_t>& at, std::vector<size_t>* out) {
    for (size_t a : at) out->push_back(a ? f.dataAt + a : 0);
  };
  file(layout.entryAt, &f.entryAt);
  file(layout.vertexAt, &f.vertexAt);
  file(layout.pixelAt, &f.pixelAt);
  return f;
}

inline void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes.at(at + i)) << (8 * i);
  return v;
}

// A vertex stage reading a position and a colour through in_Position and
// in_Colour, with a world-view-projection matrix after a float (so the
// matrix lies at byte 16 of its block).
inline ShaderBlobFields VertexStage() {
  ShaderBlobFields b;
  b.inputs = {{"POSITION", 0}, {"COLOR", 0}};
  b.buffers = {{"VertexGlobals", 2}};
  b.uniforms = {{"u_depth", 0, kShaderFieldFloat}, {"u_wvp", 0, kShaderFieldFloatMatrix, 4, 4}};
  b.code =
      "in vec3 in_Position;\n"
      "in vec4 in_Colour;\n"
      "out vec4 v_colour;\n"
      "void main() {\n"
      "  v_colour = in_Colour;\n"
      "  gl_Position = u_wvp * vec4(in_Position.xy, u_depth + in_Position.z, 1.0);\n"
      "}\n";
  return b;
}

// A pixel stage that inverts the colour it samples at cv_BaseTexture (stage
// 1) by u_invert (white: a photographic negative), times the vertex colour's
// alpha.
inline ShaderBlobFields PixelStage() {
  ShaderBlobFields b;
  b.buffers = {{"PixelGlobals", 0}};
  b.uniforms = {{"u_strength", 0, kShaderFieldFloat}, {"u_invert", 0, kShaderFieldFloat, 3}};
  b.samplers = {{"cv_BaseTexture", 1}};
  b.code =
      "in vec4 v_colour;\n"
      "out vec4 o_colour;\n"
      "void main() {\n"
      "  vec4 t = texture(cv_BaseTexture, vec2(0.5, 0.5));\n"
      "  o_colour = vec4(abs(u_invert - t.rgb * u_strength), t.a * v_colour.a);\n"
      "}\n";
  return b;
}

inline ShaderEntryFields& AddInverting(ShaderChunkFields& fields, const char* name = "sh_invert") {
  ShaderEntryFields& e = fields.add(name);
  e.attributes = {"in_Position", "in_Colour"};
  e.vertex = VertexStage();
  e.pixel = PixelStage();
  return e;
}

// Loads `bytes` (cut to `size`) into `image` and reads its shader chunk.
// Empty text on success, else the error.
inline std::string Load(GameImage& image, const std::vector<uint8_t>& bytes, size_t size = SIZE_MAX) {
  image.Free();
  GameFileError error;
  if (!image.LoadBytes(bytes.data(), std::min(size, bytes.size()), "shaders.win", &error)) {
    return "load: " + error.Text();
  }
  // The chunk is found in the whole file, then cut with the image.
  GameImage whole;
  if (!whole.LoadBytes(bytes.data(), bytes.size(), "whole.win", &error)) return "load: " + error.Text();
  GameChunkWalker walker(whole);
  GameChunk chunk;
  while (walker.Next(&chunk) && !chunk.Is("SHDR")) {
  }
  if (!chunk.Is("SHDR")) return "no SHDR chunk";
  if (size < bytes.size()) {
    const size_t end = std::max(size, chunk.dataOffset);
    chunk.size = static_cast<uint32_t>(std::min<size_t>(chunk.size, end - chunk.dataOffset));
  }
  chunk.data = image.Base() + std::min(chunk.dataOffset, image.Size());
  if (Shader_LoadChunk(image, chunk, &error)) return "";
  return error.Text().empty() ? "(empty error)" : error.Text();
}

}  // namespace shaderfixture
