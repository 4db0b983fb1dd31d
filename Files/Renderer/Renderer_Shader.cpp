// Game shaders (see Renderer_Shader.h).
//
// Sections: the shader table; the chunk reader; blobs; programs (creation,
// device objects, release and re-creation); input layouts; constants and
// drawing.
#include "Renderer/Renderer_Shader.h"

#include <algorithm>
#include <cstring>
#include <strings.h>
#include <utility>

#include "Base/Base_Console.h"
#include "DataFile/DataFile_EntryReader.h"
#include "DataFile/DataFile_GameFile.h"
#include "Renderer/Renderer_VertexFormat.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Uniforms.h"
#include "Renderer/Renderer_VertexBuilder.h"

namespace {

// Turns the shader chunk of a game file into drawable programs and keeps them working while device
// objects come and go. Shader_LoadChunk fills this table; Shader_Create parses each record's two
// blobs into reflections, from which a program with merged buffers, samplers and uniforms is
// built. Records refer to programs by index, so both lists are emptied together in Shader_FreeAll.
// Uniform values live in shadow copies in memory, and ShaderProgram_Bind uploads the changed ones
// before a draw. Device objects can be released and made again without touching those copies or
// the indices.
std::vector<std::unique_ptr<CShader>> s_shaderTable;

// A program, with what the device made of it.
struct ShProgramSlot {
  ShaderProgram program;
  bool made = false;     // the device objects were made at least once
  int failure = 0;       // the first making: 0 made or not tried yet, -1 vertex refused, -2 pixel refused
};
// Slots are held by pointer so that a ShaderProgram keeps its address when the list grows. A
// position here is the program index stored in m_nativeIndex, so slots are not erased singly; the
// list is only emptied as a whole.
std::vector<std::unique_ptr<ShProgramSlot>> s_shaderPrograms;
int s_shaderCurrentProgram = -1;

// The position of a name is its semantic code, and ShSemanticOf casts codes 1 to 13 straight to
// GPUSemantic. Reordering this table would therefore change what the vertex inputs bind to.
constexpr const char* kShSemanticNames[14] = {
    "INVALID",      "POSITION", "COLOR",   "NORMAL",     "TEXCOORD",  "BLENDWEIGHT", "BLENDINDICES",
    "PSIZE",        "TANGENT",  "BINORMAL", "TESSFACTOR", "POSITIONT", "FOG",         "DEPTH",
};

// Used where objects are created. The release functions ask GR_D3D_GetDevice directly instead, so
// that handles can still be given back while the device is not ready.
IGPUDevice* ShReadyDevice() {
  IGPUDevice* device = GR_D3D_GetDevice();
  return device && device->IsReady() ? device : nullptr;
}

// Rounds up to a multiple of 16: 20 gives 35 & ~15 = 32, and 16 stays 16. The sum cannot wrap for
// buffer sizes, which ShaderBlob_Parse has already limited.
uint32_t ShRoundUp16(uint32_t size) { return (size + 15u) & ~15u; }

}  // namespace

// ---------------------------------------------------------------------------
// The shader table.

CShader* Shader_Get(int index) {
  // Indices come from callers unchecked, so out of range gives null here. An index in range can
  // give null too, because a chunk may leave table positions empty.
  if (index < 0 || index >= static_cast<int>(s_shaderTable.size())) return nullptr;
  return s_shaderTable[static_cast<size_t>(index)].get();
}

bool Shader_Exists(int index) { return Shader_Get(index) != nullptr; }

// The match is exact and case-sensitive, and the lowest index wins when names repeat. The returned
// m_id equals the table position, as Shader_LoadChunk sets it.
int Shader_Find(const char* name) {
  if (!name) return -1;
  for (const auto& shader : s_shaderTable) {
    if (shader && shader->m_pName && std::strcmp(shader->m_pName, name) == 0) return shader->m_id;
  }
  return -1;
}

const char* Shader_GetName(int index) {
  const CShader* shader = Shader_Get(index);
  if (!shader) return "<undefined>";
  return shader->m_pName ? shader->m_pName : "";
}

// Appends to the list without clearing it, and skips empty positions, so the indices may have
// gaps.
void Shader_ListIndices(std::vector<int>* out) {
  if (!out) return;
  for (const auto& shader : s_shaderTable)
    if (shader) out->push_back(shader->m_id);
}

// Counts table positions, empty ones included, so it is a bound for indices and not the number of
// usable shaders.
int Shader_Count() { return static_cast<int>(s_shaderTable.size()); }

void Shader_FreeAll() {
  // Nothing may go on drawing with, or asking for, a record about to go.
  Shader_ResetUse();
  // Records hold only an index into the program list, so no record may outlive the programs freed
  // next; otherwise its index could name a program of a later load.
  s_shaderTable.clear();
  ShaderProgram_FreeAll();
}

// Ignores case and tries codes 1 to 12 only. Anything else, including null, "INVALID" and "DEPTH"
// (code 13), comes back as 4, TEXCOORD.
int Shader_SemanticCode(const char* name) {
  if (name) {
    for (int code = 1; code <= 12; ++code)
      if (strcasecmp(name, kShSemanticNames[code]) == 0) return code;
  }
  return 4;
}

// Covers all 14 codes, so it is not an exact inverse of Shader_SemanticCode: 13 gives "DEPTH", but
// "DEPTH" gives 4.
const char* Shader_SemanticName(int code) { return code >= 0 && code <= 13 ? kShSemanticNames[code] : nullptr; }

namespace {

// The first uniform called `name` or "_" + name, -1: none.
int ShFindBuiltinUniform(const ShaderProgram& program, const char* name) {
  const std::string prefixed = std::string("_") + name;
  // The result is a position in the merged list, where vertex uniforms come before pixel ones. A
  // name used by both stages therefore resolves to the vertex uniform.
  for (size_t i = 0; i < program.uniforms.size(); ++i) {
    const std::string& n = program.uniforms[i].name;
    if (n == name || n == prefixed) return static_cast<int>(i);
  }
  return -1;
}

// The slot of the first sampler called `name` or "sampler__" + name, -1: none.
int ShFindBuiltinSampler(const ShaderProgram& program, const char* name) {
  const std::string prefixed = std::string("sampler__") + name;
  for (const ShaderSampler& s : program.samplers)
    if (s.name == name || s.name == prefixed) return s.slot;
  return -1;
}

// One lookup per record is enough, because re-creating the device objects leaves the program's
// uniform and sampler lists alone. An entry of -1 means the shader does not use that built-in.
void ShLookUpBuiltins(CShader* shader, const ShaderProgram& program) {
  shader->m_baseTextureStage = ShFindBuiltinSampler(program, "cv_BaseTexture");
  shader->m_matricesIndex = ShFindBuiltinUniform(program, "cv_Matrices");
  shader->m_lightsDirectionIndex = ShFindBuiltinUniform(program, "cv_Lights_Direction");
  shader->m_lightsPosRangeIndex = ShFindBuiltinUniform(program, "cv_Lights_PosRange");
  shader->m_lightsColourIndex = ShFindBuiltinUniform(program, "cv_Lights_Colour");
  shader->m_ambientColourIndex = ShFindBuiltinUniform(program, "cv_AmbientColour");
  shader->m_lightingEnabledIndex = ShFindBuiltinUniform(program, "cv_LightingEnabled");
}

// Clearing m_nativeIndex detaches the record from its program. A program already in the list stays
// there until ShaderProgram_FreeAll, so the other indices do not shift.
void ShSetError(CShader* shader, const char* text, uint8_t stage) {
  shader->m_hasError = true;
  shader->m_errorText = text ? text : "";
  shader->m_errorStage = stage;
  shader->m_nativeIndex = -1;
}

// The text an error field holds: a terminator must follow before `end`.
const char* ShTextBefore(const uint8_t* p, const uint8_t* end) {
  if (!p || !end || p >= end) return nullptr;
  // The search stops at `end`, so text without a terminator gives null rather than a pointer whose
  // reader would run past the file.
  return std::memchr(p, 0, static_cast<size_t>(end - p)) ? reinterpret_cast<const char*>(p) : nullptr;
}

int ShCreateFromReflections(ShaderReflection vertex, ShaderReflection pixel, std::vector<std::string> attributeNames,
                          std::string* error);

}  // namespace

// The two data fields decide the case. With both set they are blobs to build a program from; with
// just one set, that field holds error text instead of a blob. A false result without m_hasError,
// as for a damaged blob or two empty fields, leaves it to Shader_LoadChunk to mark the record as
// invalid.
bool Shader_Create(CShader* shader, const uint8_t* blobEnd) {
  if (!shader) return false;
  shader->m_nativeIndex = -1;
  const char* name = shader->m_pName ? shader->m_pName : "";
  if (shader->m_pVertexData && shader->m_pPixelData) {
    ShaderReflection vertex, pixel;
    std::string problem;
    const char* stage = "vertex";
    bool parsed = ShaderBlob_Parse(shader->m_pVertexData, blobEnd, &vertex, &problem);
    if (parsed) {
      stage = "pixel";
      parsed = ShaderBlob_Parse(shader->m_pPixelData, blobEnd, &pixel, &problem);
    }
    if (!parsed) {
      g_pDebugConsole->Output("Shader \"%s\": the %s blob is damaged: %s\n", name, stage, problem.c_str());
      return false;
    }
    std::vector<std::string> names;
    // Null names become empty strings rather than being left out, because names are paired with
    // the vertex inputs by position.
    for (const char* a : shader->m_attributeNames) names.emplace_back(a ? a : "");
    // No error string is asked for: ShMakeDeviceObjects already prints the device's reason to the
    // console, and the record gets a fixed text chosen by the -1 or -2 that comes back.
    const int index = ShCreateFromReflections(std::move(vertex), std::move(pixel), std::move(names), nullptr);
    if (index == -1) {
      ShSetError(shader, "Vertex shader not compatible with this device", 0);
      return false;
    }
    if (index < 0) {
      ShSetError(shader, "Pixel shader not compatible with this device", 1);
      return false;
    }
    // The index is valid even when no device was ready. The program then has its lists but no
    // device objects, which is enough for the lookup below; Shader_CreateDeviceObjects makes the
    // objects later.
    shader->m_nativeIndex = index;
    ShLookUpBuiltins(shader, *ShaderProgram_Get(index));
    return true;
  }
  if (shader->m_pVertexData || shader->m_pPixelData) {
    const bool vertex = shader->m_pVertexData != nullptr;
    const char* text = ShTextBefore(vertex ? shader->m_pVertexData : shader->m_pPixelData, blobEnd);
    if (!text) {
      g_pDebugConsole->Output("Shader \"%s\": the %s field's error text has no end inside the file\n", name,
                              vertex ? "vertex" : "pixel");
      return false;
    }
    ShSetError(shader, text, vertex ? 0 : 1);
    return false;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The chunk reader.

namespace {

// The fixed part is the name (4 bytes), the kind (4), six texts (24), two data offsets (8) and the
// attribute count (4), which makes 44.
constexpr uint64_t kShEntryFixedSize = 44;

// Reads one entry into `shader`; false with `error` set when a field leaves
// the file.
bool ShReadEntry(const GameImage& image, uint32_t at, CShader* shader, GameFileError* error) {
  GameEntryReader r(image, error, GameFile_Format("shader %d: ", shader->m_id));
  // This covers the fixed fields up to the attribute count. The parts of variable length that
  // follow get their own check before they are read.
  if (!r.Need(at, kShEntryFixedSize, "the entry")) return false;
  const auto text = [&](uint64_t field, const char* what, const char** out) {
    const uint32_t offset = r.U32(field);
    *out = nullptr;
    // Offset 0 means that the text is absent, which is no error; the pointer stays null.
    if (offset == 0) return true;
    *out = image.StringAt(offset);
    if (!*out) return r.Fail(field, GameFile_Format("the %s text at offset %u lies outside the file", what, offset));
    return true;
  };
  const auto data = [&](uint64_t field, const char* what, const uint8_t** out) {
    const uint32_t offset = r.U32(field);
    *out = nullptr;
    if (offset == 0) return true;
    // Only the first byte can be checked, since the entry stores no length. ShaderBlob_Parse and
    // ShTextBefore check the rest against the end of the image. The pointer leads into the image
    // itself, so the image must stay in memory for as long as it is used.
    if (!image.Has(offset, 1)) {
      return r.Fail(field, GameFile_Format("the %s at offset %u lies outside the file", what, offset));
    }
    *out = image.Base() + offset;
    return true;
  };
  if (!text(at, "name", &shader->m_pName)) return false;
  const uint32_t kind = r.U32(at + 4);
  // The top bit is not part of the kind: it says that extended data follows the attribute names,
  // and is tested further down.
  shader->m_kind = static_cast<int32_t>(kind & 0x7FFFFFFFu);
  for (int i = 0; i < 6; ++i)
    if (!text(at + 8 + 4 * i, "entry", &shader->m_pTexts[i])) return false;
  if (!data(at + 32, "vertex data", &shader->m_pVertexData)) return false;
  if (!data(at + 36, "pixel data", &shader->m_pPixelData)) return false;
  const int32_t count = r.S32(at + 40);
  // The sign has to be checked before the count is widened to unsigned, where -1 would become a
  // huge number.
  if (count < 0) return r.Fail(at + 40, GameFile_Format("the attribute count %d is negative", count));
  // Multiplying in 64 bits keeps a large count from wrapping to a small size that would pass the
  // check. The check also comes before the assign below, so a false count cannot cause a huge
  // allocation.
  if (!r.Need(at + kShEntryFixedSize, 4ull * static_cast<uint64_t>(count), "the attribute names")) return false;
  shader->m_attributeCount = count;
  shader->m_attributeNames.assign(static_cast<size_t>(count), nullptr);
  for (int32_t i = 0; i < count; ++i) {
    if (!text(at + kShEntryFixedSize + 4ull * i, "attribute name", &shader->m_attributeNames[static_cast<size_t>(i)]))
      return false;
  }
  if (!(kind & 0x80000000u)) return true;
  // The version follows the last name offset. With two attributes the names are at byte 44 and 48
  // of the entry, and the version is at byte 52.
  const uint64_t versionAt = at + kShEntryFixedSize + 4ull * static_cast<uint64_t>(count);
  if (!r.Need(versionAt, 4, "the extended entry's version")) return false;
  // Versions below 1 carry no extra data that is read here, and the entry still counts as
  // complete.
  if (r.S32(versionAt) < 1) return true;
  if (!r.Need(versionAt + 4, 32, "the extended entry's data")) return false;
  // Four pairs of offset and length fill the 32 bytes checked above. A pair with offset 0 is
  // skipped, so the position of the others in m_pExtraData is kept.
  for (int i = 0; i < 4; ++i) {
    const uint32_t offset = r.U32(versionAt + 4 + 8 * i);
    const uint32_t length = r.U32(versionAt + 8 + 8 * i);
    if (offset == 0) continue;
    if (!r.Need(offset, length, "extra data")) return false;
    shader->m_pExtraData[i] = image.Base() + offset;
    shader->m_extraLength[i] = length;
  }
  return true;
}

void ShReportInvalid(CShader* shader) {
  g_pDebugConsole->Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n",
                          shader->m_pName ? shader->m_pName : "");
  ShSetError(shader, "Invalid shader", 0);
}

}  // namespace

// Fails only when the chunk's own count or offset list does not fit. A damaged entry is reported
// and kept as a record with an error, so one bad shader does not stop the load or shift the
// indices of the rest.
bool Shader_LoadChunk(const GameImage& image, const GameChunk& chunk, GameFileError* error) {
  // The programs of the records replaced go with them.
  Shader_FreeAll();
  GameEntryReader r(image, error, "shader chunk: ");
  if (chunk.size == 0) return true;
  if (chunk.size < 4) return r.Fail(chunk.dataOffset, "the chunk is too short for its shader count");
  const uint32_t count = r.U32(chunk.dataOffset);
  // Computed in 64 bits so that no count can wrap. A chunk of 12 bytes holds at most two offsets:
  // 4 + 8 fits, while three would need 16.
  if (4ull + 4ull * count > chunk.size) {
    return r.Fail(chunk.dataOffset, GameFile_Format("%u shader offsets do not fit in the chunk of %u bytes", count,
                                                    chunk.size));
  }
  s_shaderTable.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = r.U32(chunk.dataOffset + 4 + 4ull * i);
    // Offset 0 marks an unused index. Its position stays null, so later shaders keep the numbers
    // that the file gives them.
    if (at == 0) continue;
    auto shader = std::make_unique<CShader>();
    shader->m_id = static_cast<int32_t>(i);
    GameFileError fault;
    if (!ShReadEntry(image, at, shader.get(), &fault)) {
      g_pDebugConsole->Output("%s\n", fault.Text().c_str());
      // Nothing of a damaged entry but its name is trusted.
      const char* name = shader->m_pName;
      *shader = CShader{};
      // The reset also wiped the id, which has to match the table position again. The name is null
      // if reading failed before or at the name field.
      shader->m_id = static_cast<int32_t>(i);
      shader->m_pName = name;
      ShReportInvalid(shader.get());
    } else if (!Shader_Create(shader.get(), image.End()) && !shader->m_hasError) {
      ShReportInvalid(shader.get());
    }
    s_shaderTable[i] = std::move(shader);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Blobs.

bool ShaderBlob_Parse(const uint8_t* blob, const uint8_t* end, ShaderReflection* out, std::string* error) {
  // Everything is gathered in this local and moved to `out` only at the very end. On failure `out`
  // is emptied, so a caller never sees a half-filled reflection.
  ShaderReflection r;
  std::string problem;
  const auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    if (out) ShaderBlob_Free(out);
    return false;
  };
  if (!blob || !end || blob >= end) return fail("the blob lies outside the file");
  // This is the distance to the end of the file, not the blob's own length, which the header
  // fields read here do not supply. All offsets in the blob count from its first byte.
  const uint64_t size = static_cast<uint64_t>(end - blob);
  if (size < kShaderBlobHeaderSize) {
    return fail("the blob's header needs " + std::to_string(kShaderBlobHeaderSize) + " bytes, " +
                std::to_string(size) + " are left in the file");
  }
  const auto u32 = [&](uint64_t at) { return GameFile_ReadU32(blob + at); };
  const auto s32 = [&](uint64_t at) { return static_cast<int32_t>(u32(at)); };
  r.kind = u32(0);
  r.bufferCount = u32(4);
  r.uniformCount = u32(8);
  r.samplerCount = u32(12);
  r.inputCount = u32(20);
  const uint32_t codeSize = u32(24);
  // A table of `count` entries at the offset in header field `field`.
  const auto table = [&](uint32_t count, uint64_t field, uint64_t entrySize, const char* what, uint64_t* at) {
    *at = u32(field);
    if (count == 0) return true;
    // The entry size is 64 bits wide, so the product cannot wrap. An empty table is accepted
    // whatever its offset, but one with entries may not start at 0, where the header is.
    if (*at == 0 || *at + entrySize * count > size) {
      problem = std::string("the ") + what + " table (" + std::to_string(count) + " entries of " +
                std::to_string(entrySize) + " bytes at byte " + std::to_string(*at) + ") leaves the blob";
      return false;
    }
    return true;
  };
  // The name at the offset in the field at `at` ("" for 0).
  const auto name = [&](uint64_t at, const char* what, std::string* outName) {
    const uint32_t offset = u32(at);
    outName->clear();
    if (offset == 0) return true;
    const void* nul = offset < size ? std::memchr(blob + offset, 0, static_cast<size_t>(size - offset)) : nullptr;
    if (!nul) {
      problem = std::string("a ") + what + " name at byte " + std::to_string(offset) + " has no end inside the file";
      return false;
    }
    outName->assign(reinterpret_cast<const char*>(blob + offset));
    return true;
  };
  // Shared by the four tables: each call to `table` sets it to that table's start, and each loop
  // then steps it by one entry.
  uint64_t at = 0;
  if (!table(r.bufferCount, 28, kShaderBlobBufferEntry, "constant buffer", &at)) return fail(problem);
  for (uint32_t i = 0; i < r.bufferCount; ++i, at += kShaderBlobBufferEntry) {
    ShaderBlobBuffer b;
    if (!name(at, "constant buffer", &b.name)) return fail(problem);
    b.slot = s32(at + 4);
    b.size = u32(at + 16);
    if (b.name.empty()) return fail("constant buffer " + std::to_string(i) + " has no name");
    if (b.slot < 0 || b.slot >= GPU_MAX_CONSTANT_SLOTS) {
      return fail("constant buffer " + b.name + " has slot " + std::to_string(b.slot));
    }
    // Later code relies on this range: it sizes the shadow copy, and rounding it up to 16 must not
    // overflow.
    if (b.size == 0 || b.size > GPU_MAX_CONSTANT_BUFFER_SIZE) {
      return fail("constant buffer " + b.name + " has a size of " + std::to_string(b.size) + " bytes");
    }
    r.buffers.push_back(std::move(b));
  }
  if (!table(r.uniformCount, 32, kShaderBlobUniformEntry, "uniform", &at)) return fail(problem);
  for (uint32_t i = 0; i < r.uniformCount; ++i, at += kShaderBlobUniformEntry) {
    ShaderBlobUniform u;
    if (!name(at, "uniform", &u.name)) return fail(problem);
    // The buffer number and the range are stored unchecked. ShBuildLists compares them with the
    // buffers of the stage and drops uniforms that do not fit.
    u.buffer = s32(at + 4);
    u.offset = u32(at + 8);
    u.size = u32(at + 12);
    u.type = s32(at + 16);
    u.columns = s32(at + 20);
    u.rows = s32(at + 24);
    u.elements = s32(at + 28);
    r.uniforms.push_back(std::move(u));
  }
  if (!table(r.samplerCount, 36, kShaderBlobSamplerEntry, "sampler", &at)) return fail(problem);
  for (uint32_t i = 0; i < r.samplerCount; ++i, at += kShaderBlobSamplerEntry) {
    ShaderBlobSampler s;
    if (!name(at, "sampler", &s.name)) return fail(problem);
    s.slot = s32(at + 4);
    if (s.name.empty()) return fail("sampler " + std::to_string(i) + " has no name");
    if (s.slot < 0 || s.slot >= GPU_MAX_STAGES) return fail("sampler " + s.name + " has slot " + std::to_string(s.slot));
    r.samplers.push_back(std::move(s));
  }
  if (!table(r.inputCount, 44, kShaderBlobInputEntry, "input element", &at)) return fail(problem);
  for (uint32_t i = 0; i < r.inputCount; ++i, at += kShaderBlobInputEntry) {
    ShaderBlobInput e;
    // An empty semantic is accepted here, unlike an empty buffer or sampler name;
    // Shader_SemanticCode later turns it into TEXCOORD.
    if (!name(at, "semantic", &e.semantic)) return fail(problem);
    e.semanticIndex = s32(at + 4);
    // The limit lets the index be cast to uint8_t for attribute bindings and layout elements
    // without losing bits.
    if (e.semanticIndex < 0 || e.semanticIndex > 255) {
      return fail("input element " + std::to_string(i) + " has semantic index " + std::to_string(e.semanticIndex));
    }
    r.inputs.push_back(std::move(e));
  }
  const uint64_t codeAt = u32(48);
  if (codeSize > 0 && (codeAt == 0 || codeAt + codeSize > size)) {
    return fail("the code (" + std::to_string(codeSize) + " bytes at byte " + std::to_string(codeAt) +
                ") leaves the blob");
  }
  if (codeSize > 0) {
    const char* code = reinterpret_cast<const char*>(blob + codeAt);
    // Copying ends at the first zero byte or after codeSize bytes, whichever comes first, so the
    // source may be stored with or without a terminator.
    r.code.assign(code, strnlen(code, codeSize));
  }
  if (out) *out = std::move(r);
  return true;
}

void ShaderBlob_Free(ShaderReflection* reflection) {
  if (reflection) *reflection = ShaderReflection{};
}

// ---------------------------------------------------------------------------
// Programs.

namespace {

// The merged lists of a program from its two reflections: buffers with zeroed
// shadow copies, samplers, the uniforms that lie inside a buffer of their own
// stage, and the vertex semantics.
void ShBuildLists(ShaderProgram* p) {
  p->buffers.clear();
  p->samplers.clear();
  p->uniforms.clear();
  p->semantics.clear();
  const ShaderReflection* stages[2] = {&p->vertex, &p->pixel};
  for (uint8_t stage = 0; stage < 2; ++stage) {
    for (const ShaderBlobBuffer& b : stages[stage]->buffers) {
      ShaderConstantBuffer buffer;
      buffer.slot = b.slot;
      buffer.size = b.size;
      buffer.stage = stage;
      // The shadow must keep its size from here on, because each uniform's data pointer leads into
      // it.
      buffer.shadow.assign(b.size, 0);
      p->buffers.push_back(std::move(buffer));
    }
  }
  for (uint8_t stage = 0; stage < 2; ++stage) {
    for (const ShaderBlobSampler& s : stages[stage]->samplers) p->samplers.push_back({s.name, s.slot, stage});
  }
  const int vertexBuffers = static_cast<int>(p->vertex.buffers.size());
  for (uint8_t stage = 0; stage < 2; ++stage) {
    // Buffer numbers in a blob count within one stage, while the merged list puts vertex buffers
    // first. With two vertex buffers, a pixel uniform that names buffer 0 gets merged index 2.
    const int first = stage == 0 ? 0 : vertexBuffers;
    const int count = static_cast<int>(stages[stage]->buffers.size());
    for (const ShaderBlobUniform& u : stages[stage]->uniforms) {
      // A uniform names a buffer of its own stage; one that names none is
      // dropped, and so is one that would write past its buffer's end.
      if (u.buffer < 0 || u.buffer >= count) continue;
      ShaderConstantBuffer& buffer = p->buffers[static_cast<size_t>(first + u.buffer)];
      // Added in 64 bits so that a huge offset cannot wrap. A uniform of 64 bytes at byte 48 ends
      // at 112, so it is dropped from a buffer of 96.
      if (static_cast<uint64_t>(u.offset) + u.size > buffer.size) {
        g_pDebugConsole->Output("Shader uniform %s (%u bytes at byte %u) leaves its constant buffer of %u bytes\n",
                                u.name.c_str(), u.size, u.offset, buffer.size);
        continue;
      }
      ShaderUniform uniform;
      uniform.name = u.name;
      uniform.buffer = first + u.buffer;
      uniform.data = buffer.shadow.data() + u.offset;
      uniform.offset = u.offset;
      uniform.size = u.size;
      uniform.type = u.type;
      uniform.columns = u.columns;
      uniform.rows = u.rows;
      uniform.elements = u.elements;
      p->uniforms.push_back(std::move(uniform));
    }
  }
  // Exactly one semantic is added for each vertex input, in the same order. ShMakeDeviceObjects
  // uses one index for both lists.
  for (const ShaderBlobInput& e : p->vertex.inputs) {
    p->semantics.push_back({Shader_SemanticCode(e.semantic.c_str()), e.semanticIndex});
  }
}

GPUSemantic ShSemanticOf(int code) {
  return code >= 1 && code <= 13 ? static_cast<GPUSemantic>(code) : GPUSemantic::TexCoord;
}

// Makes the device objects of a program: 0, or -1 / -2 when the device
// refuses the vertex / pixel stage (the device's reason in `error` and on the
// debug console). Without a device nothing is made and 0 comes back.
int ShMakeDeviceObjects(ShaderProgram* p, std::string* error) {
  IGPUDevice* device = ShReadyDevice();
  // Returning 0 with no program lets the caller keep the slot; ShaderProgram_RecreateAll tries
  // again once a device is ready.
  if (!device) return 0;
  std::vector<GPUAttributeBinding> attributes;
  // Input i takes attribute name i, up to the end of the shorter list. An empty name skips its
  // input without moving the later pairs.
  for (size_t i = 0; i < p->vertex.inputs.size() && i < p->attributeNames.size(); ++i) {
    if (p->attributeNames[i].empty()) continue;
    attributes.push_back({p->attributeNames[i].c_str(), ShSemanticOf(p->semantics[i].code),
                          static_cast<uint8_t>(p->semantics[i].index)});
  }
  std::vector<GPUBlockBinding> blocks;
  const ShaderReflection* stages[2] = {&p->vertex, &p->pixel};
  for (int stage = 0; stage < 2; ++stage) {
    for (const ShaderBlobBuffer& b : stages[stage]->buffers) {
      // The declared block size is rounded exactly as the buffer created below, so the two agree.
      blocks.push_back({b.name.c_str(), stage ? GPUShaderStage::Pixel : GPUShaderStage::Vertex, b.slot,
                        ShRoundUp16(b.size)});
    }
  }
  std::vector<GPUSamplerBinding> samplers;
  for (const ShaderSampler& s : p->samplers) samplers.push_back({s.name.c_str(), s.slot});
  std::vector<GPUBlockMember> members;
  const int vertexBuffers = static_cast<int>(p->vertex.buffers.size());
  for (const ShaderUniform& u : p->uniforms) {
    const bool pixel = u.buffer >= vertexBuffers;
    // Undoes the merged numbering to find the block's name: with two vertex buffers, merged index
    // 2 is pixel buffer 0.
    const ShaderBlobBuffer& b = stages[pixel]->buffers[static_cast<size_t>(u.buffer - (pixel ? vertexBuffers : 0))];
    if (!u.name.empty()) members.push_back({b.name.c_str(), u.name.c_str(), u.offset});
  }
  GPUShaderDesc desc;
  // The description only borrows pointers into the program's strings and the local lists, so none
  // of them may change before CreateShader returns.
  desc.vertexSource = p->vertex.code.c_str();
  desc.fragmentSource = p->pixel.code.c_str();
  desc.attributes = attributes.data();
  desc.attributeCount = static_cast<int>(attributes.size());
  desc.blocks = blocks.data();
  desc.blockCount = static_cast<int>(blocks.size());
  desc.samplers = samplers.data();
  desc.samplerCount = static_cast<int>(samplers.size());
  desc.members = members.data();
  desc.memberCount = static_cast<int>(members.size());
  std::string problem;
  p->program = device->CreateShader(desc, &problem);
  if (!p->program) {
    g_pDebugConsole->Output("%s\n", problem.c_str());
    if (error) *error = problem;
    // Only the problem text tells which stage was refused; whatever is not recognised as the
    // vertex stage counts as pixel. No constant buffers exist yet at this point, so there is
    // nothing to undo.
    return GPU_ShaderProblemStage(problem) == GPUShaderStage::Vertex ? -1 : -2;
  }
  for (ShaderConstantBuffer& b : p->buffers) {
    b.buffer = device->CreateConstantBuffer(ShRoundUp16(b.size));
    GR_D3D_CHECK(b.buffer, "GR_D3D_Device->CreateBuffer");
    // A new device buffer does not have the shadow's values yet, so it is marked for upload at the
    // next bind.
    b.dirty = true;
  }
  return 0;
}

// The handles are cleared even without a device, since an empty program handle is what makes
// ShaderProgram_RecreateAll build it again. The reflections, lists and shadow copies stay, and the
// layouts are dropped along with the other device objects.
void ShReleaseDeviceObjects(ShaderProgram* p) {
  IGPUDevice* device = GR_D3D_GetDevice();
  if (device) {
    if (p->program) device->DestroyShader(p->program);
    for (ShaderConstantBuffer& b : p->buffers)
      if (b.buffer) device->DestroyConstantBuffer(b.buffer);
  }
  p->program = {};
  for (ShaderConstantBuffer& b : p->buffers) b.buffer = {};
  InputLayout_ReleaseCache(&p->layouts);
}

// A refused program gets no slot and its negative code is passed on. Without a ready device the
// slot is added with `made` false, and its first real attempt happens in
// ShaderProgram_RecreateAll.
int ShCreateFromReflections(ShaderReflection vertex, ShaderReflection pixel, std::vector<std::string> attributeNames,
                          std::string* error) {
  auto slot = std::make_unique<ShProgramSlot>();
  ShaderProgram* p = &slot->program;
  p->vertex = std::move(vertex);
  p->pixel = std::move(pixel);
  p->attributeNames = std::move(attributeNames);
  ShBuildLists(p);
  const int result = ShMakeDeviceObjects(p, error);
  if (result < 0) return result;
  slot->made = static_cast<bool>(p->program);
  s_shaderPrograms.push_back(std::move(slot));
  return static_cast<int>(s_shaderPrograms.size()) - 1;
}

}  // namespace

// The codes -1 and -2 name the vertex and pixel stage for a damaged blob as well as for a refusal
// by the device; only the error text tells them apart.
int ShaderProgram_Create(const uint8_t* vertexBlob, const uint8_t* pixelBlob, const uint8_t* blobEnd,
                         const std::vector<std::string>& attributeNames, std::string* error) {
  ShaderReflection vertex, pixel;
  if (!ShaderBlob_Parse(vertexBlob, blobEnd, &vertex, error)) return -1;
  if (!ShaderBlob_Parse(pixelBlob, blobEnd, &pixel, error)) return -2;
  return ShCreateFromReflections(std::move(vertex), std::move(pixel), attributeNames, error);
}

ShaderProgram* ShaderProgram_Get(int index) {
  if (index < 0 || index >= static_cast<int>(s_shaderPrograms.size())) return nullptr;
  return &s_shaderPrograms[static_cast<size_t>(index)]->program;
}

int ShaderProgram_Count() { return static_cast<int>(s_shaderPrograms.size()); }

// The slots themselves remain, so program indices held elsewhere are still good after re-creation.
void ShaderProgram_ReleaseAll() {
  for (auto& slot : s_shaderPrograms) ShReleaseDeviceObjects(&slot->program);
}

void ShaderProgram_RecreateAll() {
  if (!ShReadyDevice()) return;
  for (auto& slot : s_shaderPrograms) {
    ShaderProgram* p = &slot->program;
    // Skips programs that still have their objects and those refused at their first attempt, so a
    // repeated call does no extra work for them.
    if (p->program || slot->failure < 0) continue;
    // The lists and shadow copies were kept: values written by scripts
    // survive and are uploaded at the next draw.
    const int result = ShMakeDeviceObjects(p, nullptr);
    // Only a refusal at the first making is final. A program that worked before and fails now is
    // tried again at the next call.
    if (result < 0 && !slot->made) slot->failure = result;
    if (p->program) slot->made = true;
  }
}

void Shader_CreateDeviceObjects() {
  ShaderProgram_RecreateAll();
  // Records whose program the device refused at its first making.
  for (auto& shader : s_shaderTable) {
    if (!shader || shader->m_nativeIndex < 0) continue;
    // The index needs no range check because records and programs are freed together. ShSetError
    // sets it to -1, so a refused record is skipped on later calls.
    const ShProgramSlot& slot = *s_shaderPrograms[static_cast<size_t>(shader->m_nativeIndex)];
    if (slot.failure == -1) ShSetError(shader.get(), "Vertex shader not compatible with this device", 0);
    if (slot.failure == -2) ShSetError(shader.get(), "Pixel shader not compatible with this device", 1);
  }
}

void ShaderProgram_FreeAll() {
  // Handles go back to the device while the slots still hold them. The current index is reset
  // afterwards, because numbering starts again at 0 and an old value could pick a program of the
  // next load.
  ShaderProgram_ReleaseAll();
  s_shaderPrograms.clear();
  s_shaderCurrentProgram = -1;
}

// The index is stored as given. ShaderProgram_Current does the range check, so -1 or a stale
// number yields null there.
void ShaderProgram_SetCurrent(int index) { s_shaderCurrentProgram = index; }

ShaderProgram* ShaderProgram_Current() {
  ShaderProgram* p = ShaderProgram_Get(s_shaderCurrentProgram);
  return p;
}

// ---------------------------------------------------------------------------
// Input layouts.

namespace {

// The code uses the numbering of kShSemanticNames, and the offset is in bytes from the start of a
// vertex.
struct ShFormatElement {
  int code;
  GPUElementType type;
  uint16_t offset;
};

constexpr ShFormatElement kShFormat16[] = {
    {1, GPUElementType::Float3, 0},
    {2, GPUElementType::Colour, 12},
};
// The offsets follow from the element sizes: 8 bytes of texture coordinates, 4 of colour and 12 of
// position make 24. The position comes last here, unlike in the other two tables.
constexpr ShFormatElement kShFormat24[] = {
    {4, GPUElementType::Float2, 0},
    {2, GPUElementType::Colour, 8},
    {1, GPUElementType::Float3, 12},
};
constexpr ShFormatElement kShFormat36[] = {
    {1, GPUElementType::Float3, 0},
    {3, GPUElementType::Float3, 12},
    {2, GPUElementType::Colour, 24},
    {4, GPUElementType::Float2, 28},
};

}  // namespace

// The cache is searched by format alone, so one cache must always be used with the same semantics
// list; each program therefore owns its own.
GPULayoutId InputLayout_Get(int32_t format, InputLayoutCache* cache, const ShaderSemantic* semantics, int count) {
  if (!cache) return {};
  const int last = cache->last;
  // Successive draws often share a format, so the entry used last is tried before the search.
  if (last >= 0 && last < static_cast<int>(cache->entries.size()) && cache->entries[static_cast<size_t>(last)].format == format) {
    return cache->entries[static_cast<size_t>(last)].layout;
  }
  for (size_t i = 0; i < cache->entries.size(); ++i) {
    if (cache->entries[i].format == format) {
      cache->last = static_cast<int>(i);
      return cache->entries[i].layout;
    }
  }
  // A new entry. The built-in formats feed the semantics they carry; a user
  // format feeds, for each semantic, its first element of that usage and
  // semantic index.
  const ShFormatElement* table = nullptr;
  std::vector<ShFormatElement> user;
  std::vector<int> userIndex;
  if (format & eVertexFormat_CustomBit) {
    if (const VertexFormatRecord* record = VertexFormat_Find(format)) {
      for (size_t e = 0; e < record->m_Elements.size() && e < record->m_InputDescs.size(); ++e) {
        const uint32_t type = record->m_Elements[e].type;
        // The cast below maps the type number directly to GPUElementType, so types outside this
        // range are left out. A shader that reads such an element is then reported as a mismatch.
        if (type < eVertexType_Float1 || type > eVertexType_UByte4) continue;
        user.push_back({int(record->m_InputDescs[e].usage), static_cast<GPUElementType>(type),
                        static_cast<uint16_t>(record->m_Elements[e].offset)});
        // Filled in step with `user`: the same position in both lists describes one element, since
        // ShFormatElement has no field for the semantic index.
        userIndex.push_back(int(record->m_InputDescs[e].semanticIndex));
      }
    }
  }
  size_t tableSize = 0;
  if (format == eVertexFormat_Colour) {
    table = kShFormat16;
    tableSize = std::size(kShFormat16);
  } else if (format == eVertexFormat_TexColour) {
    table = kShFormat24;
    tableSize = std::size(kShFormat24);
  } else if (format == eVertexFormat_NormalTexColour) {
    table = kShFormat36;
    tableSize = std::size(kShFormat36);
  }
  std::vector<GPUVertexElement> elements;
  bool missing = false;
  // Goes through what the shader reads, not what the format offers, so unused vertex data is
  // ignored. For the 36-byte format, a shader reading POSITION0 and COLOR0 gets a Float3 at 0 and
  // a colour at 24. One reading TEXCOORD1 finds nothing, as index 1 is not carried.
  for (int i = 0; i < count; ++i) {
    const ShaderSemantic& s = semantics[i];
    const ShFormatElement* found = nullptr;
    // The built-in formats carry semantic index 0 only.
    for (size_t e = 0; e < tableSize && !found && s.index == 0; ++e)
      if (table[e].code == s.code) found = &table[e];
    for (size_t e = 0; e < user.size() && !found; ++e)
      if (user[e].code == s.code && userIndex[e] == s.index) found = &user[e];
    if (!found) {
      missing = true;
      continue;
    }
    elements.push_back({ShSemanticOf(s.code), static_cast<uint8_t>(s.index), found->type, found->offset});
  }
  GPULayoutId layout;
  IGPUDevice* device = GR_D3D_GetDevice();
  if (missing) {
    // The shader reads an input the format does not feed: refused, as a
    // device refuses such a layout.
    g_pDebugConsole->Output(
        "Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
  } else if (!elements.empty() && device) {
    layout = device->CreateVertexLayout(
        {elements.data(), static_cast<int>(elements.size()), static_cast<int>(VertexBuilder_FormatStride(format))});
    if (!layout) {
      g_pDebugConsole->Output(
          "Could not generate input layout (is there a mismatch between your shader and vertex format?)\n");
    }
  }
  // An empty layout is stored as well, so a mismatch is reported once per format and program
  // rather than at each draw. It stays until the cache is released.
  cache->entries.push_back({format, layout});
  cache->last = static_cast<int>(cache->entries.size()) - 1;
  return layout;
}

void InputLayout_ReleaseCache(InputLayoutCache* cache) {
  if (!cache) return;
  IGPUDevice* device = GR_D3D_GetDevice();
  // Entries without a layout have nothing to destroy. The list is cleared even when there is no
  // device, so no old handle is returned afterwards.
  for (const InputLayoutEntry& e : cache->entries)
    if (e.layout && device) device->DestroyVertexLayout(e.layout);
  cache->entries.clear();
  cache->last = -1;
}

GPULayoutId ShaderProgram_GetInputLayout(ShaderProgram* program, int32_t format) {
  if (!program) return {};
  return InputLayout_Get(format, &program->layouts, program->semantics.data(),
                         static_cast<int>(program->semantics.size()));
}

// ---------------------------------------------------------------------------
// Constants and drawing.

void ShaderProgram_ApplyConstants(ShaderProgram* program) {
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!program || !device) return;
  for (ShaderConstantBuffer& b : program->buffers) {
    // Changes to a shadow copy reach the device only if `dirty` is set. The write covers b.size
    // bytes, the shadow's full length; the device buffer may be up to 15 bytes longer.
    if (b.dirty && b.buffer) {
      GR_D3D_CHECK(device->WriteConstantBuffer(b.buffer, 0, b.shadow.data(), b.size),
                   "GR_D3D_Context->UpdateSubresource");
      b.dirty = false;
    }
    // Done for each buffer, changed or not, because another program may have used the slot since
    // the last draw.
    device->SetConstantBuffer(b.stage ? GPUShaderStage::Pixel : GPUShaderStage::Vertex, b.slot, b.buffer);
  }
}

bool ShaderProgram_Bind(ShaderProgram* program, int32_t format, GPUBufferId buffer, uint32_t offset) {
  IGPUDevice* device = GR_D3D_GetDevice();
  if (!program || !program->program || !device) return false;
  // The layout is fetched before any device state is set, so a format mismatch returns false with
  // the previous binding untouched. The caller should not draw in that case.
  const GPULayoutId layout = ShaderProgram_GetInputLayout(program, format);
  if (!layout) return false;
  device->SetVertexBuffer(buffer, layout, offset);
  device->SetShader(program->program);
  ShaderProgram_ApplyConstants(program);
  return true;
}
