// The "SHDR" chunk writer (see ShaderChunk.h).
#include "DataFile/ShaderChunk.h"

#include <algorithm>
#include <cstring>

#include "DataFile/OffsetTable.h"

namespace {

// Rounds up to a multiple of a, which must not be zero: 20 aligned to 16 gives 32.
uint32_t AlignUp(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }

// A uniform's std140 placement: its alignment, the size the table gives and
// the bytes it occupies before the next member may start.
struct Std140 {
  // size goes into the uniform table, while advance moves the cursor; they differ where padding
  // follows the last column or element.
  uint32_t align, size, advance;
};

// Shapes are clamped to 1 .. 4 for the arithmetic only; the blob's table still records the values
// as given. A single 3x3 matrix has size 16 * 2 + 12 = 44 and advance 48.
Std140 PlaceStd140(const ShaderUniformFields& u) {
  const uint32_t columns = static_cast<uint32_t>(std::clamp(u.columns, 1, 4));
  const uint32_t rows = static_cast<uint32_t>(std::clamp(u.rows, 1, 4));
  const uint32_t count = static_cast<uint32_t>(std::max(u.elements, 1));
  if (u.type == kShaderFieldFloatMatrix) {
    // Column-major: each column a vector of `rows` in its own 16 bytes.
    return {16, 16 * (columns * count - 1) + rows * 4, 16 * columns * count};
  }
  // Array elements each take 16 bytes, whatever their type: float[3] has size 36 and advance 48.
  if (u.elements > 0) return {16, 16 * (count - 1) + columns * 4, 16 * count};
  const uint32_t size = columns * 4;
  // Three components align to 16 but occupy 12, so a float after a vec3 at offset 0 lands at
  // offset 12.
  return {columns == 1 ? 4u : columns == 2 ? 8u : 16u, size, size};
}

std::string GlslType(const ShaderUniformFields& u) {
  const int columns = std::clamp(u.columns, 1, 4);
  const int rows = std::clamp(u.rows, 1, 4);
  if (u.type == kShaderFieldFloatMatrix) {
    // GLSL names the columns first, so 4 columns of 3 rows is "mat4x3".
    return columns == rows ? "mat" + std::to_string(columns)
                           : "mat" + std::to_string(columns) + "x" + std::to_string(rows);
  }
  const char* scalar = u.type == kShaderFieldInt ? "int" : u.type == kShaderFieldBool ? "bool" : "float";
  const char* vector = u.type == kShaderFieldInt ? "ivec" : u.type == kShaderFieldBool ? "bvec" : "vec";
  return columns == 1 ? scalar : vector + std::to_string(columns);
}

bool InBuffer(const ShaderBlobFields& blob, const ShaderUniformFields& u) {
  return u.buffer >= 0 && u.buffer < static_cast<int32_t>(blob.buffers.size());
}

}  // namespace

ShaderBlobLayout shaderBlobLayout(const ShaderBlobFields& blob) {
  ShaderBlobLayout l;
  // Each buffer has its own cursor, so uniforms of different buffers may be interleaved in the
  // table without affecting each other's offsets.
  std::vector<uint32_t> cursor(blob.buffers.size(), 0);
  for (const ShaderUniformFields& u : blob.uniforms) {
    const Std140 p = PlaceStd140(u);
    uint32_t offset = 0;
    if (InBuffer(blob, u)) {
      uint32_t& c = cursor[static_cast<size_t>(u.buffer)];
      offset = AlignUp(c, p.align);
      c = offset + p.advance;
    }
    // An override replaces only the recorded value. The cursor has already moved by the std140
    // placement, so later uniforms and the buffer size stay as they were.
    l.uniformOffset.push_back(u.offset.value_or(offset));
    l.uniformSize.push_back(u.size.value_or(p.size));
  }
  for (size_t b = 0; b < blob.buffers.size(); ++b) {
    // The 16-byte minimum matches the filler vec4 that shaderUniformDeclarations puts into a block
    // without members.
    l.bufferSize.push_back(blob.buffers[b].size.value_or(std::max<uint32_t>(16, AlignUp(cursor[b], 16))));
  }
  return l;
}

// Members are declared in table order, the same order in which shaderBlobLayout places them. The
// two must agree, or the recorded offsets would no longer match the block.
std::string shaderUniformDeclarations(const ShaderBlobFields& blob) {
  std::string text;
  for (size_t b = 0; b < blob.buffers.size(); ++b) {
    text += "layout(std140) uniform " + blob.buffers[b].name + " {\n";
    bool any = false;
    for (const ShaderUniformFields& u : blob.uniforms) {
      if (u.buffer != static_cast<int32_t>(b)) continue;
      text += "  " + GlslType(u) + " " + u.name;
      if (u.elements > 0) text += "[" + std::to_string(u.elements) + "]";
      text += ";\n";
      any = true;
    }
    // A block needs a member; this one is never read.
    if (!any) text += "  vec4 " + blob.buffers[b].name + "_unused;\n";
    text += "};\n";
  }
  for (const ShaderSamplerFields& s : blob.samplers) text += "uniform sampler2D " + s.name + ";\n";
  return text;
}

// Lays out a 52-byte header, the buffer, uniform, sampler and input tables, the names, then the
// code. Integers are little-endian on any host, and offsets not yet known are written as 0 and
// patched later.
std::vector<uint8_t> buildShaderBlob(const ShaderBlobFields& blob) {
  std::vector<uint8_t> out;
  const auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  const auto patch = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  std::string code = blob.code;
  if (blob.declareUniforms) {
    const std::string declarations = shaderUniformDeclarations(blob);
    size_t at = 0;
    // GLSL wants #version ahead of the declarations, so they go in after that line. The test looks
    // only at the very first character onwards, so a leading space or comment puts them at the
    // front.
    if (code.rfind("#version", 0) == 0) {
      at = code.find('\n');
      at = at == std::string::npos ? code.size() : at + 1;
    }
    code.insert(at, declarations);
  }
  const ShaderBlobLayout l = shaderBlobLayout(blob);

  // Header; the table offsets are patched below.
  u32(blob.kind);
  u32(static_cast<uint32_t>(blob.buffers.size()));
  u32(static_cast<uint32_t>(blob.uniforms.size()));
  u32(static_cast<uint32_t>(blob.samplers.size()));
  u32(0);
  u32(static_cast<uint32_t>(blob.inputs.size()));
  // The size includes the inserted declarations, so the code must be complete before the header is
  // written.
  u32(static_cast<uint32_t>(code.size()));
  // These six words fill bytes 28 to 51. The patches below use fixed positions in them: 28, 32, 36
  // and 44 for the tables and 48 for the code. Adding a header word means moving them all.
  for (int i = 0; i < 6; ++i) u32(0);

  // Names go after the tables: each entry's name offset is patched when it is written.
  std::vector<std::pair<size_t, std::string>> names;
  // Must be called just before the table's first record, as it takes the current end of the blob
  // as the offset. An empty table keeps offset 0.
  const auto table = [&](size_t field, size_t count) {
    if (count > 0) patch(field, static_cast<uint32_t>(out.size()));
  };
  table(28, blob.buffers.size());
  for (size_t b = 0; b < blob.buffers.size(); ++b) {
    // The name offset is the first word of each record, so its position is noted before that word
    // is written.
    names.emplace_back(out.size(), blob.buffers[b].name);
    u32(0);
    u32(static_cast<uint32_t>(blob.buffers[b].slot));
    u32(0);
    u32(0);
    u32(l.bufferSize[b]);
  }
  table(32, blob.uniforms.size());
  for (size_t i = 0; i < blob.uniforms.size(); ++i) {
    const ShaderUniformFields& u = blob.uniforms[i];
    names.emplace_back(out.size(), u.name);
    u32(0);
    u32(static_cast<uint32_t>(u.buffer));
    u32(l.uniformOffset[i]);
    u32(l.uniformSize[i]);
    u32(static_cast<uint32_t>(u.type));
    u32(static_cast<uint32_t>(u.columns));
    u32(static_cast<uint32_t>(u.rows));
    u32(static_cast<uint32_t>(u.elements));
  }
  table(36, blob.samplers.size());
  for (const ShaderSamplerFields& s : blob.samplers) {
    names.emplace_back(out.size(), s.name);
    u32(0);
    u32(static_cast<uint32_t>(s.slot));
    u32(0);
  }
  table(44, blob.inputs.size());
  for (const ShaderInputFields& e : blob.inputs) {
    names.emplace_back(out.size(), e.semantic);
    u32(0);
    u32(static_cast<uint32_t>(e.semanticIndex));
    u32(0);
    u32(0);
    u32(0);
  }
  for (const auto& [at, name] : names) {
    // An empty name keeps offset 0 and takes no bytes.
    if (name.empty()) continue;
    patch(at, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
  }
  if (!code.empty()) {
    while (out.size() % 4) out.push_back(0);
    patch(48, static_cast<uint32_t>(out.size()));
    out.insert(out.end(), code.begin(), code.end());
  }
  // The code is not terminated in the blob: its size says where it ends.
  while (out.size() % 4) out.push_back(0);
  return out;
}

// Works in two passes: first every entry record, with labels standing in for its shader data, then
// the data itself in the same order. Each label made in the first pass is bound in the second.
ChunkBuilder& writeShaderChunk(DataFileWriter& writer, const ShaderChunkFields& fields, ShaderChunkLayout* layout) {
  ChunkBuilder& c = writer.addChunk("SHDR");
  const size_t n = fields.entries.size();
  const std::vector<DataFileLabel> at = writeOffsetTable(writer, c, fields.entries);
  if (layout) {
    layout->entryAt.assign(n, 0);
    layout->vertexAt.assign(n, 0);
    layout->pixelAt.assign(n, 0);
  }
  struct Pending {
    size_t entry;
    bool vertex;
    DataFileLabel label;
  };
  std::vector<Pending> data;
  for (size_t i = 0; i < n; ++i) {
    if (!fields.entries[i]) continue;
    const ShaderEntryFields& e = *fields.entries[i];
    c.align(4);
    if (layout) layout->entryAt[i] = c.size();
    c.bind(at[i]);
    c.stringRefOrNull(e.name);
    // Bit 31 marks an extended entry, and the same flag decides below whether the version word
    // follows the attributes.
    c.u32(static_cast<uint32_t>(e.kind) | (e.extended ? 0x80000000u : 0u));
    for (const auto& text : e.texts) c.stringRefOrNull(text);
    // Vertex comes before pixel, and an absent stage still takes a zero word, so the fields after
    // it keep their places.
    for (bool vertex : {true, false}) {
      const bool present = vertex ? (e.vertex || e.vertexText) : (e.pixel || e.pixelText);
      if (!present) {
        c.u32(0);
        continue;
      }
      data.push_back({i, vertex, writer.newLabel()});
      c.ref(data.back().label);
    }
    c.u32(static_cast<uint32_t>(e.attributes.size()));
    for (const std::string& a : e.attributes) c.stringRef(a);
    if (e.extended) {
      c.i32(e.version);
      // Version 0 ends the record right after the version word; from version 1 on, the eight extra
      // words follow.
      if (e.version >= 1)
        for (uint32_t v : e.extra) c.u32(v);
    }
  }
  for (const Pending& p : data) {
    const ShaderEntryFields& e = *fields.entries[p.entry];
    c.align(4);
    if (layout) (p.vertex ? layout->vertexAt : layout->pixelAt)[p.entry] = c.size();
    c.bind(p.label);
    // A blob wins if both it and the replacement text are set. The text can be dereferenced below
    // because a label exists only for a stage that has one of the two.
    const std::optional<ShaderBlobFields>& blob = p.vertex ? e.vertex : e.pixel;
    if (blob) {
      const std::vector<uint8_t> bytes = buildShaderBlob(*blob);
      c.bytes(bytes.data(), bytes.size());
    } else {
      const std::string& text = p.vertex ? *e.vertexText : *e.pixelText;
      // Unlike the code in a blob, this text has no stored size, so a zero byte ends it.
      c.bytes(text).u8(0);
    }
  }
  return c;
}
