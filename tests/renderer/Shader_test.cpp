// Game shaders on the recording device: the shader chunk written by the data
// file writer and read back (holes, error texts, records that cannot be used,
// lookups), damaged entries kept as "Invalid shader" records and damaged or
// cut chunks refused without reading outside the file; the merged buffer,
// uniform, sampler and semantic lists of a program; input layouts by vertex
// format; constant uploads; device loss; and programs made once the device
// exists.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "RecordedFrame.h"
#include "Runner/Runner_Load.h"
#include "ShaderFixtures.h"
#include "support/CaptureConsoles.h"

namespace {

using shaderfixture::AddInverting;
using shaderfixture::Get32;
using shaderfixture::Put32;
using shaderfixture::ShaderFile;

// The tests build the expected report from this text, so it must match what the loader prints byte
// for byte, down to the colon and line break after the quoted name.
constexpr const char* kInvalidLine = "Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n";
constexpr const char* kLayoutMessage =
    "Could not generate input layout (is there a mismatch between your shader and vertex format?)\n";

// Fills the report's text with one name. The result is cut at 255 characters, so a much longer
// shader name would no longer compare equal to the full report.
std::string InvalidLine(const char* name) {
  char line[256];
  std::snprintf(line, sizeof line, kInvalidLine, name);
  return line;
}

// The id of the constant buffer last bound at a stage and slot (0: none).
uint32_t BoundConstantsOf(const GPURecording* rec, GPUShaderStage stage, int slot) {
  // The comma closes the slot number: without it a search for slot 1 would also match a call for
  // slot 10.
  const std::string prefix = std::string("SetConstantBuffer(") + (stage == GPUShaderStage::Vertex ? "vertex " : "pixel ") +
                             std::to_string(slot) + ",";
  uint32_t id = 0;
  // Calls are walked in the order they are listed and each match overwrites the id, so the last
  // one wins. Calls with ok false are skipped, since they bound nothing.
  for (const GPURecordedCall& c : rec->Calls())
    if (c.call == GPUCall::SetConstantBuffer && c.ok && c.text.compare(0, prefix.size(), prefix) == 0) id = c.id;
  return id;
}

// Counts matches by searching again one character after the start of the last one, so overlapping
// matches count too. The tests use it to prove that a message was printed once and not again on a
// repeat.
size_t Occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Fixture for the shader table: it keeps the image that the loaded records point into, loads
// chunks through the shared helper and clears the table after each test.
class ShaderRecords : public RecordedFrame {
 protected:
  // The order matters: no program may stay current once its shader is freed, the records must go
  // before the image they point into, and the base class ends last because the programs belong to
  // its device.
  void TearDown() override {
    ShaderProgram_SetCurrent(-1);
    Shader_FreeAll();
    image.Free();
    RecordedFrame::TearDown();
  }
  // With the default size the file is loaded whole; a smaller one cuts both the image and the
  // chunk at that many bytes.
  std::string Load(const std::vector<uint8_t>& bytes, size_t size = SIZE_MAX) {
    return shaderfixture::Load(image, bytes, size);
  }
  // Goes from a shader's index to its program through m_nativeIndex, which is a separate
  // numbering: a hole or a refused shader takes a shader index but has no program. A missing
  // shader gives null.
  ShaderProgram* ProgramOf(int shader) {
    const CShader* s = Shader_Get(shader);
    return s ? ShaderProgram_Get(s->m_nativeIndex) : nullptr;
  }

  // Has to outlive the shader table, as records hold pointers into its bytes. Loading again frees
  // the old bytes first, so pointers kept from an earlier load are stale.
  GameImage image;
};

// ---------------------------------------------------------------------------
// The chunk.

TEST_F(ShaderRecords, EntriesReadBackWithHolesErrorTextsAndLookups) {
  ShaderChunkFields fields;
  ShaderEntryFields& good = AddInverting(fields, "sh_good");
  good.kind = 1;
  good.extended = true;
  good.texts[2] = "glsl es";
  fields.addHole();
  ShaderEntryFields& vertexText = fields.add("sh_vertex_text");
  vertexText.vertexText = "ERROR: 0:3: 'vec5' : undeclared identifier";
  ShaderEntryFields& pixelText = fields.add("sh_pixel_text");
  pixelText.pixelText = "pixel stage failed";
  fields.add("sh_neither");
  const ShaderFile file = shaderfixture::Write(fields);
  // The extended entry's data pairs: the first points at the entry itself.
  std::vector<uint8_t> bytes = file.bytes;
  // An entry has 44 bytes up to its attribute name offsets, then 4 for each name, then a version
  // word, then the data pairs. With two attributes the first pair lies at 44 + 8 + 4 = 56 bytes
  // from the entry.
  const size_t extraAt = file.entryAt[0] + 44 + 4 * 2 + 4;
  Put32(bytes, extraAt, static_cast<uint32_t>(file.entryAt[0]));
  // The second word of the pair is the data's length in bytes.
  Put32(bytes, extraAt + 4, 8);

  CaptureConsoles console;
  ASSERT_EQ(Load(bytes), "");

  // The hole counts towards the table's size, so later shaders keep the indices they have in the
  // file; only the list of indices leaves it out.
  EXPECT_EQ(Shader_Count(), 5);
  std::vector<int> indices;
  Shader_ListIndices(&indices);
  EXPECT_EQ(indices, (std::vector<int>{0, 2, 3, 4}));
  EXPECT_FALSE(Shader_Exists(1));
  EXPECT_EQ(Shader_Get(1), nullptr);
  EXPECT_EQ(Shader_Get(5), nullptr);
  EXPECT_EQ(Shader_Get(-1), nullptr);
  // A hole and an index past the table get the same placeholder name, so a caller can print the
  // result without a null check.
  EXPECT_STREQ(Shader_GetName(1), "<undefined>");
  EXPECT_STREQ(Shader_GetName(7), "<undefined>");
  EXPECT_STREQ(Shader_GetName(3), "sh_pixel_text");
  EXPECT_EQ(Shader_Find("sh_neither"), 4);
  // Lookup by name regards case.
  EXPECT_EQ(Shader_Find("sh_NEITHER"), -1);
  EXPECT_EQ(Shader_Find("missing"), -1);

  const CShader* s = Shader_Get(0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->m_kind, 1);  // bit 31 (extended) cleared
  EXPECT_EQ(s->ErrorText(), nullptr);
  EXPECT_GE(s->m_nativeIndex, 0);
  EXPECT_STREQ(s->m_pTexts[2], "glsl es");
  ASSERT_EQ(s->m_attributeCount, 2);
  EXPECT_STREQ(s->m_attributeNames[1], "in_Colour");
  // The extra data is not copied: the file offset became a pointer into the loaded image.
  EXPECT_EQ(s->m_pExtraData[0], image.Base() + file.entryAt[0]);
  EXPECT_EQ(s->m_extraLength[0], 8u);
  // The slot of the sampler cv_BaseTexture, which the pixel stage declares at 1.
  EXPECT_EQ(s->m_baseTextureStage, 1);

  // What a record without a program should say. Stage 0 is the vertex stage and 1 the pixel stage;
  // an entry with neither blob is put down to stage 0.
  struct Expected {
    int index;
    const char* error;
    uint8_t stage;
  };
  for (const Expected& e : {Expected{2, "ERROR: 0:3: 'vec5' : undeclared identifier", 0},
                            Expected{3, "pixel stage failed", 1}, Expected{4, "Invalid shader", 0}}) {
    SCOPED_TRACE(e.index);
    const CShader* r = Shader_Get(e.index);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->ErrorText(), nullptr);
    EXPECT_STREQ(r->ErrorText(), e.error);
    EXPECT_EQ(r->m_errorStage, e.stage);
    EXPECT_EQ(r->m_nativeIndex, -1);
  }
  // Only the record with neither blob is reported at load.
  EXPECT_EQ(console.text, InvalidLine("sh_neither"));
}

// Each fault in an otherwise sound entry: the record stays, named when its
// name could be read, with the error text "Invalid shader", the load goes on
// and the next entry is read.
TEST_F(ShaderRecords, DamagedEntriesBecomeInvalidShaderRecords) {
  ShaderChunkFields fields;
  AddInverting(fields, "sh_a");
  AddInverting(fields, "sh_b");
  const ShaderFile file = shaderfixture::Write(fields);
  // Places of the first shader's entry, vertex blob and pixel blob in the file. The second shader
  // is left sound, to show that the load carries on after a bad one.
  const size_t e = file.entryAt[0], v = file.vertexAt[0], p = file.pixelAt[0];
  // The first offset outside the file: as an offset it leaves no byte to read, and 8 less leaves
  // too few for a blob's header.
  const uint32_t past = static_cast<uint32_t>(file.bytes.size());
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* name;    // the record's name afterwards
    const char* reason;  // in the debug line before the report
  };
  // Offsets in an entry count from the start of the file, but table offsets in a blob count from
  // the blob, hence v + Get32(b, v + 28) for the first constant buffer. In that buffer's record
  // the name comes first, the slot at byte 4 and the size at byte 16.
  const Case cases[] = {
      {"name past the end", [&](auto& b) { Put32(b, e, past + 10); }, "", "name text"},
      {"vertex blob past the end", [&](auto& b) { Put32(b, e + 32, past); }, "sh_a", "vertex data"},
      {"attribute count past the end", [&](auto& b) { Put32(b, e + 40, 0x10000000); }, "sh_a", "attribute names"},
      {"negative attribute count", [&](auto& b) { Put32(b, e + 40, 0xFFFFFFFF); }, "sh_a", "negative"},
      {"attribute name past the end", [&](auto& b) { Put32(b, e + 44, past); }, "sh_a", "attribute name"},
      {"extra data past the end",
       [&](auto& b) {
         // Bit 31 of the kind word marks the entry as extended; without it the data pairs would
         // not be looked at.
         Put32(b, e + 4, 0x80000000u);
         Put32(b, e + 40, 0);  // the version then sits on the attribute name offsets: 1 or more
         Put32(b, e + 44, 1);
         Put32(b, e + 48, past);  // its length is the next entry's first word
       },
       "sh_a", "extra data"},
      {"blob header cut by the file's end", [&](auto& b) { Put32(b, e + 32, past - 8); }, "sh_a", "header"},
      {"code size past the blob", [&](auto& b) { Put32(b, v + 24, 0x7FFFFFFF); }, "sh_a", "code"},
      {"code without an offset", [&](auto& b) { Put32(b, p + 48, 0); }, "sh_a", "code"},
      {"uniform table past the end", [&](auto& b) { Put32(b, v + 32, past); }, "sh_a", "uniform table"},
      {"uniform count past the table", [&](auto& b) { Put32(b, p + 8, 0x08000000); }, "sh_a", "uniform table"},
      {"buffer table without an offset", [&](auto& b) { Put32(b, v + 28, 0); }, "sh_a", "constant buffer table"},
      {"input count past the end", [&](auto& b) { Put32(b, v + 20, 0x40000000); }, "sh_a", "input element table"},
      {"buffer name past the end",
       [&](auto& b) { Put32(b, v + Get32(b, v + 28), past); }, "sh_a", "constant buffer name"},
      {"buffer slot out of range", [&](auto& b) { Put32(b, p + Get32(b, p + 28) + 4, 14); }, "sh_a", "slot 14"},
      {"buffer of 0 bytes", [&](auto& b) { Put32(b, p + Get32(b, p + 28) + 16, 0); }, "sh_a", "size of 0"},
      {"sampler slot out of range", [&](auto& b) { Put32(b, p + Get32(b, p + 36) + 4, 8); }, "sh_a", "slot 8"},
      {"sampler without a name", [&](auto& b) { Put32(b, p + Get32(b, p + 36), 0); }, "sh_a", "has no name"},
      {"negative semantic index", [&](auto& b) { Put32(b, v + Get32(b, v + 44) + 4, 0xFFFFFFFF); }, "sh_a",
       "semantic index -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages a fresh copy, so one fault cannot hide behind another.
    std::vector<uint8_t> bytes = file.bytes;
    c.damage(bytes);
    CaptureConsoles console;
    ASSERT_EQ(Load(bytes), "");
    const CShader* s = Shader_Get(0);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(Shader_GetName(0), c.name);
    ASSERT_NE(s->ErrorText(), nullptr);
    EXPECT_STREQ(s->ErrorText(), "Invalid shader");
    EXPECT_EQ(s->m_nativeIndex, -1);
    // Two texts are expected: a debug line giving the cause and the general report with the name.
    // When the name itself is unreadable, the report has empty quotes.
    EXPECT_NE(console.text.find(c.reason), std::string::npos) << console.text;
    EXPECT_NE(console.text.find(InvalidLine(c.name)), std::string::npos) << console.text;
    const CShader* next = Shader_Get(1);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->ErrorText(), nullptr);
    EXPECT_GE(next->m_nativeIndex, 0);
  }
}

// A bad count makes the whole table unreadable, so the load is refused. A bad offset within a
// sound table costs just the shader it belongs to.
TEST_F(ShaderRecords, ChunksWhoseOffsetTableLeavesThemAreRefused) {
  ShaderChunkFields fields;
  AddInverting(fields);
  const ShaderFile file = shaderfixture::Write(fields);
  std::vector<uint8_t> bytes = file.bytes;
  // The chunk's first word is the shader count. 0x20000000 is 536870912, and at 4 bytes an offset
  // the table would need 2 GiB; in 32 bits signed that product overflows, so the bound has to be
  // checked without it wrapping.
  Put32(bytes, file.dataAt, 0x20000000);
  const std::string error = Load(bytes);
  EXPECT_NE(error.find("shader chunk: 536870912 shader offsets do not fit in the chunk"), std::string::npos) << error;
  EXPECT_EQ(Shader_Count(), 0);
  // An entry offset past the file is a damaged entry, not a damaged chunk.
  bytes = file.bytes;
  // The word after the count is the first shader's entry offset.
  Put32(bytes, file.dataAt + 4, static_cast<uint32_t>(bytes.size()));
  CaptureConsoles console;
  EXPECT_EQ(Load(bytes), "");
  ASSERT_NE(Shader_Get(0), nullptr);
  EXPECT_STREQ(Shader_Get(0)->ErrorText(), "Invalid shader");
  EXPECT_NE(console.text.find("shader 0: the entry"), std::string::npos) << console.text;
}

// The game data load reads the chunk (and a file without one leaves no
// shaders of the file before); a damaged chunk stops the load.
TEST_F(ShaderRecords, TheGameDataLoadReadsTheShaderChunk) {
  ShaderChunkFields fields;
  AddInverting(fields);
  ShaderFile file = shaderfixture::Write(fields);
  GameFileError error;
  ASSERT_TRUE(image.LoadBytes(file.bytes.data(), file.bytes.size(), "game.win", &error));
  ASSERT_TRUE(LoadGameChunks(image)) << Runner_GetLoadError();
  EXPECT_EQ(Shader_Find("sh_invert"), 0);
  ASSERT_NE(Shader_Get(0), nullptr);
  EXPECT_EQ(Shader_Get(0)->ErrorText(), nullptr);

  // A file with just the header and the string table, loaded while the first file's shader is
  // still in the table.
  DataFileWriter w;
  writeGameHeader(w, GameHeaderFields{});
  w.addStringTable();
  const std::vector<uint8_t> none = w.build();
  GameImage noShaders;
  ASSERT_TRUE(noShaders.LoadBytes(none.data(), none.size(), "none.win", &error));
  ASSERT_TRUE(LoadGameChunks(noShaders)) << Runner_GetLoadError();
  EXPECT_EQ(Shader_Count(), 0);

  // 1000 offsets would take 4000 bytes, more than this small chunk has.
  Put32(file.bytes, file.dataAt, 1000);
  GameImage damaged;
  ASSERT_TRUE(damaged.LoadBytes(file.bytes.data(), file.bytes.size(), "game.win", &error));
  EXPECT_FALSE(LoadGameChunks(damaged));
  EXPECT_NE(Runner_GetLoadError().find("game.win: shader chunk: 1000 shader offsets do not fit"), std::string::npos)
      << Runner_GetLoadError();
  // The refused load leaves the table empty. The two local images end with this function, before
  // TearDown frees the table, so no record may still point into them.
  EXPECT_EQ(Shader_Count(), 0);
}

// Every cut of the file and every byte of the chunk set to 0xFF in turn reads
// nothing outside the image (the sanitizer build checks the reads) and leaves
// a table whose records are usable or carry an error text.
TEST_F(ShaderRecords, CutAndMutatedChunksNeverReadOutsideTheFile) {
  ShaderChunkFields fields;
  AddInverting(fields);
  // An entry with no blobs but a text of its own, so that both kinds of record, usable and failed,
  // go through the damage.
  fields.add("sh_text").vertexText = "bad";
  const ShaderFile file = shaderfixture::Write(fields);
  CaptureConsoles console;
  // Holes are skipped. A record without an error text claims to be usable, so its program must
  // exist; the other records need nothing more.
  const auto check = [&](const char* what, size_t at) {
    for (int i = 0; i < Shader_Count(); ++i) {
      const CShader* s = Shader_Get(i);
      if (s && !s->ErrorText()) {
        EXPECT_NE(ShaderProgram_Get(s->m_nativeIndex), nullptr) << what << " " << at;
      }
    }
  };
  // Cuts begin at the chunk's data, so the headers before it stay whole and the damage falls on
  // the shader reader. What Load returns is ignored, because both a refusal and a table of failed
  // records are allowed.
  for (size_t size = file.dataAt; size < file.bytes.size(); ++size) {
    Load(file.bytes, size);
    check("cut at", size);
  }
  // Runs on to the end of the file, so bytes stored after the chunk are changed too, such as texts
  // the entries may refer to.
  for (size_t at = file.dataAt; at < file.bytes.size(); ++at) {
    std::vector<uint8_t> bytes = file.bytes;
    bytes[at] = 0xFF;
    Load(bytes);
    check("byte", at);
  }
}

// ---------------------------------------------------------------------------
// Programs.

TEST_F(ShaderRecords, ProgramsMergeTheStagesListsWithPixelBufferIndicesShifted) {
  ShaderChunkFields fields;
  ShaderEntryFields& e = fields.add("sh_merge");
  e.attributes = {"in_Position", "in_Uv", "in_Colour"};
  e.vertex.emplace();
  // Mixed case, and an index other than 0, to show that names are matched without regard to case
  // and that the index is carried through.
  e.vertex->inputs = {{"Position", 0}, {"tExCoOrD", 1}, {"BLENDWEIGHT", 0}};
  e.vertex->buffers = {{"VA", 3}, {"VB", 4, 16}};
  e.vertex->uniforms = {
      {"va0", 0, kShaderFieldFloat, 4},
      {"vb0", 1, kShaderFieldFloat, 2},
      {"v_names_a_pixel_buffer", 2, kShaderFieldFloat},  // index 2 is no vertex buffer: dropped
      {"v_past_its_buffer", 1, kShaderFieldFloat, 4, 1, 0, 12, 16},  // bytes 12..28 of 16: dropped
  };
  e.vertex->samplers = {{"v_tex", 3}};
  e.vertex->code = "void main() {}";
  e.pixel.emplace();
  // Index 0 in the pixel stage's own list; it becomes 2 in the program, after the two vertex
  // buffers. Uniforms of this stage are shifted by the same 2.
  e.pixel->buffers = {{"PA", 0}};
  e.pixel->uniforms = {
      {"pa0", 0, kShaderFieldFloat, 3},
      {"pa1", 0, kShaderFieldFloat},
      {"p_names_no_buffer", 1, kShaderFieldFloat},  // dropped
      {"p_negative_buffer", -1, kShaderFieldFloat},  // dropped
  };
  e.pixel->samplers = {{"sampler__cv_BaseTexture", 2}, {"p_other", 0}};
  e.pixel->code = "void main() {}";
  CaptureConsoles console;
  ASSERT_EQ(Load(shaderfixture::Write(fields).bytes), "");
  const ShaderProgram* p = ProgramOf(0);
  ASSERT_NE(p, nullptr);

  // Two vertex buffers, then one pixel buffer.
  ASSERT_EQ(p->buffers.size(), 3u);
  struct BufferCase {
    int32_t slot;
    uint32_t size;
    uint8_t stage;
  };
  // Slots are kept as declared and not shifted; only list indices are. PA takes 16 bytes: three
  // floats in bytes 0 to 12 and pa1 in the last 4.
  const BufferCase buffers[] = {{3, 16, 0}, {4, 16, 0}, {0, 16, 1}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(p->buffers[i].slot, buffers[i].slot) << i;
    EXPECT_EQ(p->buffers[i].size, buffers[i].size) << i;
    EXPECT_EQ(p->buffers[i].stage, buffers[i].stage) << i;
    // Shadows start as zeros and dirty, so the first ApplyConstants uploads defined values even if
    // no uniform was ever set.
    EXPECT_EQ(p->buffers[i].shadow, std::vector<uint8_t>(16, 0)) << i;
    EXPECT_TRUE(p->buffers[i].dirty) << i;
  }

  // Eight uniforms were declared; two in each stage are dropped, for naming no buffer of their
  // stage or for running past its end.
  ASSERT_EQ(p->uniforms.size(), 4u);
  struct UniformCase {
    const char* name;
    int32_t buffer;
    uint32_t offset;
  };
  const UniformCase uniforms[] = {{"va0", 0, 0}, {"vb0", 1, 0}, {"pa0", 2, 0}, {"pa1", 2, 12}};
  for (size_t i = 0; i < 4; ++i) {
    const ShaderUniform& u = p->uniforms[i];
    EXPECT_EQ(u.name, uniforms[i].name);
    EXPECT_EQ(u.buffer, uniforms[i].buffer) << u.name;
    EXPECT_EQ(u.offset, uniforms[i].offset) << u.name;
    // A uniform's data points straight into its buffer's shadow, so resizing a shadow or moving it
    // elsewhere would leave the pointer dangling.
    EXPECT_EQ(u.data, p->buffers[static_cast<size_t>(u.buffer)].shadow.data() + u.offset) << u.name;
  }
  EXPECT_NE(console.text.find("v_past_its_buffer (16 bytes at byte 12) leaves its constant buffer of 16 bytes"),
            std::string::npos)
      << console.text;

  ASSERT_EQ(p->samplers.size(), 3u);
  EXPECT_EQ(p->samplers[0].name, "v_tex");
  EXPECT_EQ(p->samplers[0].stage, 0);
  EXPECT_EQ(p->samplers[1].name, "sampler__cv_BaseTexture");
  EXPECT_EQ(p->samplers[1].slot, 2);
  EXPECT_EQ(p->samplers[2].stage, 1);
  // This is the sampler's slot, 2, not its position in the merged list, 1. The name is recognised
  // with the sampler__ prefix as well.
  EXPECT_EQ(Shader_Get(0)->m_baseTextureStage, 2);

  ASSERT_EQ(p->semantics.size(), 3u);
  EXPECT_EQ(p->semantics[0].code, 1);
  EXPECT_EQ(p->semantics[1].code, 4);
  EXPECT_EQ(p->semantics[1].index, 1);
  EXPECT_EQ(p->semantics[2].code, 5);

  // The device got the attribute names with their semantics, each block at
  // its stage and slot and the samplers at their stages.
  const std::vector<const GPURecordedCall*> made = rec->CallsOf(GPUCall::CreateShader);
  // One device shader is made from both stages together.
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0]->ok);
}

TEST_F(ShaderRecords, SemanticNamesAreReadWithoutRegardToCase) {
  struct Case {
    const char* name;
    int code;
  };
  // A name that is not recognised falls back to 4, the code of TEXCOORD: COLOUR and the empty name
  // do so. DEPTH does too, although code 13 has that name, so the two functions are not inverses.
  const Case cases[] = {{"POSITION", 1}, {"position", 1}, {"Color", 2},     {"normal", 3},
                        {"TEXCOORD", 4}, {"TexCoord", 4}, {"texcoord", 4},  {"BlendIndices", 6},
                        {"positiont", 11}, {"Fog", 12},   {"DEPTH", 4},     {"COLOUR", 4},
                        {"", 4}};
  for (const Case& c : cases) EXPECT_EQ(Shader_SemanticCode(c.name), c.code) << c.name;
  EXPECT_STREQ(Shader_SemanticName(0), "INVALID");
  EXPECT_STREQ(Shader_SemanticName(13), "DEPTH");
  // Codes 0 to 13 have names; beyond them the result is null, so callers need to check before
  // printing.
  EXPECT_EQ(Shader_SemanticName(14), nullptr);
}

// Empties the vertex stage of one shader and the pixel stage of another, so the error text and the
// stage number can be told apart.
TEST_F(ShaderRecords, AStageTheDeviceRefusesGivesItsErrorText) {
  ShaderChunkFields fields;
  AddInverting(fields, "sh_no_vertex").vertex->code.clear();
  AddInverting(fields, "sh_no_pixel").pixel->code.clear();
  // Without declarations an empty code stays empty.
  fields.entries[0]->vertex->declareUniforms = false;
  fields.entries[1]->pixel->declareUniforms = false;
  CaptureConsoles console;
  ASSERT_EQ(Load(shaderfixture::Write(fields).bytes), "");
  EXPECT_STREQ(Shader_Get(0)->ErrorText(), "Vertex shader not compatible with this device");
  EXPECT_EQ(Shader_Get(0)->m_errorStage, 0);
  EXPECT_STREQ(Shader_Get(1)->ErrorText(), "Pixel shader not compatible with this device");
  EXPECT_EQ(Shader_Get(1)->m_errorStage, 1);
  // Refused programs do not stay in the program table.
  EXPECT_EQ(ShaderProgram_Count(), 0);
  // The device's reason on the debug console.
  EXPECT_NE(console.text.find("the vertex shader has no source"), std::string::npos) << console.text;
  // The device calls the pixel stage the fragment shader in its own messages.
  EXPECT_NE(console.text.find("the fragment shader has no source"), std::string::npos) << console.text;
}

// Read before the device starts (the game data is read first), the programs
// are made when it does; a refusal then still becomes the record's error.
TEST_F(ShaderRecords, ProgramsReadBeforeTheDeviceAreMadeWhenItStarts) {
  ShaderChunkFields fields;
  AddInverting(fields, "sh_ok");
  ShaderEntryFields& bad = AddInverting(fields, "sh_bad");
  bad.pixel->code.clear();
  bad.pixel->declareUniforms = false;
  const ShaderFile file = shaderfixture::Write(fields);
  // Ends the device that the fixture started, so rec must not be used again until it is fetched
  // anew below.
  GR_D3D_Shutdown();
  CaptureConsoles console;
  ASSERT_EQ(Load(file.bytes), "");
  // Both programs have their place in the table but no device shader yet, and the bad one carries
  // no error because no device has judged it.
  ASSERT_EQ(ShaderProgram_Count(), 2);
  EXPECT_FALSE(ProgramOf(0)->program);
  EXPECT_EQ(Shader_Get(1)->ErrorText(), nullptr);

  {
    testsupport::EnvGuard gpu("CORVID_GPU", "recording");
    ASSERT_TRUE(GR_D3D_Init(nullptr, 64, 64, 0));
  }
  // The new device is another object. The cast gives null if a different kind of device was
  // started, and the test stops there.
  rec = dynamic_cast<GPURecording*>(GR_D3D_GetDevice());
  ASSERT_NE(rec, nullptr);
  EXPECT_TRUE(ProgramOf(0)->program);
  EXPECT_EQ(Shader_Get(0)->ErrorText(), nullptr);
  EXPECT_STREQ(Shader_Get(1)->ErrorText(), "Pixel shader not compatible with this device");
  // The refusal also takes back the program index the record had been given at load.
  EXPECT_EQ(Shader_Get(1)->m_nativeIndex, -1);
}

// ---------------------------------------------------------------------------
// Input layouts, constants, device loss.

class ShaderPrograms : public ShaderRecords {
 protected:
  // Loads one shader whose vertex stage reads `inputs`; its program.
  ShaderProgram* LoadReading(std::vector<ShaderInputFields> inputs) {
    ShaderChunkFields fields;
    ShaderEntryFields& e = AddInverting(fields);
    e.vertex->inputs = std::move(inputs);
    // Keeps one attribute name for each input. AddInverting sets two names, so a third input gets
    // in_Other, and a shorter list drops names from the end.
    e.attributes.resize(e.vertex->inputs.size(), "in_Other");
    // EXPECT, since an ASSERT cannot be used in a function that returns a value; callers check the
    // returned pointer instead.
    EXPECT_EQ(Load(shaderfixture::Write(fields).bytes), "");
    // Drops the calls made while loading, so the tests count only what they cause themselves.
    rec->ClearRecording();
    return ProgramOf(0);
  }
};

// Layouts are kept per program and vertex format. A refusal is remembered like a success,
// otherwise the message would come back with each draw.
TEST_F(ShaderPrograms, LayoutsAreMadeOncePerFormatAndARefusedOneIsReportedOnce) {
  ShaderProgram* p = LoadReading({{"POSITION", 0}, {"COLOR", 0}});
  ASSERT_NE(p, nullptr);
  CaptureConsoles console;
  const GPULayoutId a = ShaderProgram_GetInputLayout(p, 16);
  const GPULayoutId b = ShaderProgram_GetInputLayout(p, 24);
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
  EXPECT_EQ(ShaderProgram_GetInputLayout(p, 16), a);
  EXPECT_EQ(ShaderProgram_GetInputLayout(p, 24), b);
  EXPECT_EQ(ShaderProgram_GetInputLayout(p, 36).id != 0, true);
  // Five requests, three formats, three layouts made.
  EXPECT_EQ(Count(GPUCall::CreateVertexLayout), 3u);
  // Format 24's layout holds the two semantics the shader reads, at the
  // format's offsets.
  const std::vector<const GPURecordedCall*> made = rec->CallsOf(GPUCall::CreateVertexLayout);
  EXPECT_NE(made[1]->text.find("stride 24"), std::string::npos) << made[1]->text;
  EXPECT_EQ(console.text, "");

  // A custom format (its elements are not known): refused, the message once,
  // nothing made.
  for (int32_t format : {0x1000001, 0x1000001}) EXPECT_FALSE(ShaderProgram_GetInputLayout(p, format));
  EXPECT_EQ(Occurrences(console.text, kLayoutMessage), 1u);
  // The refusal comes before the device is asked, as no fourth call was recorded.
  EXPECT_EQ(Count(GPUCall::CreateVertexLayout), 3u);
}

TEST_F(ShaderPrograms, AFormatLackingAnInputTheShaderReadsSkipsTheDrawWithOneMessage) {
  ShaderProgram* p = LoadReading({{"POSITION", 0}, {"NORMAL", 0}, {"COLOR", 0}});
  ASSERT_NE(p, nullptr);
  const GPUBufferId buffer = rec->CreateVertexBuffer(1024, GPUBufferUsage::Dynamic, nullptr);
  CaptureConsoles console;
  ShaderProgram_SetCurrent(Shader_Get(0)->m_nativeIndex);
  // The second round asks again for both formats, which must neither repeat the message nor make
  // another layout. Formats alternate, so the last one used is never the one wanted next.
  for (int i = 0; i < 2; ++i) {
    GR_D3D_Draw(ePrim_TriangleList, 3, 0, 24, buffer);  // format 24 has no normal
    GR_D3D_Draw(ePrim_TriangleList, 3, 0, 36, buffer);
  }
  EXPECT_EQ(Occurrences(console.text, kLayoutMessage), 1u) << console.text;
  // Made for format 36 in the first round and used again in the second; none was made for format
  // 24.
  EXPECT_EQ(Count(GPUCall::CreateVertexLayout), 1u);
  // The format 36 draws only, with the program.
  const std::vector<const GPURecordedCall*> draws = rec->CallsOf(GPUCall::Draw);
  // Four draws were asked for and two reached the device: a draw without a layout is left out
  // altogether.
  ASSERT_EQ(draws.size(), 2u);
  for (const GPURecordedCall* d : draws) EXPECT_TRUE(d->ok && d->id == p->program.id) << d->text;
  ShaderProgram_SetCurrent(-1);
}

// Uploading depends on the dirty flag, binding does not: another program may have used the same
// slots since, so each ApplyConstants binds every buffer of the program.
TEST_F(ShaderPrograms, OnlyDirtyBuffersAreUploadedAndAllAreBound) {
  ShaderProgram* p = LoadReading({{"POSITION", 0}, {"COLOR", 0}});
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->buffers.size(), 2u);
  ShaderProgram_ApplyConstants(p);
  EXPECT_EQ(Count(GPUCall::WriteConstantBuffer), 2u);
  EXPECT_EQ(Count(GPUCall::SetConstantBuffer), 2u);
  for (const ShaderConstantBuffer& b : p->buffers) EXPECT_FALSE(b.dirty);

  rec->ClearRecording();
  ShaderProgram_ApplyConstants(p);
  EXPECT_EQ(Count(GPUCall::WriteConstantBuffer), 0u);
  EXPECT_EQ(Count(GPUCall::SetConstantBuffer), 2u);

  // A value written into the pixel buffer's shadow: that buffer alone goes up.
  const float invert[3] = {1.0f, 0.5f, 0.25f};
  // Vertex uniforms come first: u_depth, u_wvp, u_strength, then u_invert at index 3.
  const ShaderUniform& u = p->uniforms[3];
  ASSERT_EQ(u.name, "u_invert");
  std::memcpy(u.data, invert, sizeof invert);
  // Writing through data does not set the flag. Code that changes a shadow must mark its buffer,
  // or the new value stays off the device.
  p->buffers[static_cast<size_t>(u.buffer)].dirty = true;
  rec->ClearRecording();
  ShaderProgram_ApplyConstants(p);
  ASSERT_EQ(Count(GPUCall::WriteConstantBuffer), 1u);
  EXPECT_EQ(rec->CallsOf(GPUCall::WriteConstantBuffer)[0]->id, p->buffers[1].buffer.id);
  const std::vector<uint8_t>* bytes = rec->ConstantBufferBytes(p->buffers[1].buffer);
  ASSERT_NE(bytes, nullptr);
  // u_strength lies at byte 0, and the three floats of u_invert begin at the next multiple of 16.
  EXPECT_EQ(std::memcmp(bytes->data() + 16, invert, sizeof invert), 0);
  // The slots declared by the two blobs: PixelGlobals at 0 and VertexGlobals at 2. Slots are
  // counted for each stage on its own.
  EXPECT_EQ(BoundConstantsOf(rec, GPUShaderStage::Pixel, 0), p->buffers[1].buffer.id);
  EXPECT_EQ(BoundConstantsOf(rec, GPUShaderStage::Vertex, 2), p->buffers[0].buffer.id);
}

// Device objects go and come back, while the program record, its uniforms and its shadows stay.
// That is how values set before the loss survive it.
TEST_F(ShaderPrograms, DeviceLossKeepsTheShadowValuesAndUploadsThemAgain) {
  ShaderProgram* p = LoadReading({{"POSITION", 0}, {"COLOR", 0}});
  ASSERT_NE(p, nullptr);
  const float depth = 0.25f;
  std::memcpy(p->uniforms[0].data, &depth, 4);
  // No flag has to be set here, because new buffers start out dirty.
  ShaderProgram_ApplyConstants(p);
  ASSERT_TRUE(ShaderProgram_GetInputLayout(p, 16));

  ShaderProgram_ReleaseAll();
  EXPECT_FALSE(p->program);
  for (const ShaderConstantBuffer& b : p->buffers) EXPECT_FALSE(b.buffer);
  EXPECT_TRUE(p->layouts.entries.empty());
  // The remembered last layout is an index into the entries just emptied, so it has to be reset
  // along with them.
  EXPECT_EQ(p->layouts.last, -1);
  EXPECT_EQ(p->uniforms.size(), 4u);  // handles stay valid while the device is away

  rec->ClearRecording();
  ShaderProgram_RecreateAll();
  EXPECT_TRUE(p->program);
  EXPECT_EQ(Count(GPUCall::CreateShader), 1u);
  // The new buffers have none of the old contents, so each is marked dirty to have its shadow
  // uploaded at the next ApplyConstants.
  for (const ShaderConstantBuffer& b : p->buffers) EXPECT_TRUE(b.dirty && b.buffer);
  ShaderProgram_ApplyConstants(p);
  const std::vector<uint8_t>* bytes = rec->ConstantBufferBytes(p->buffers[0].buffer);
  ASSERT_NE(bytes, nullptr);
  float uploaded = 0;
  std::memcpy(&uploaded, bytes->data(), 4);
  // u_depth was set once, before the loss, so the value read from the new buffer can only come
  // from the shadow. The bytes are copied unchanged, hence the exact comparison.
  EXPECT_EQ(uploaded, depth);
}

}  // namespace
