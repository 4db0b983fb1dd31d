// Game shaders: the shader table read from the data file's "SHDR" chunk, the
// two blobs of each shader (vertex and pixel stage) and the native programs
// made from them, the input layouts a program is drawn with, and the upload of
// its constant buffers before a draw.
//
// A blob keeps its binary layout (header counts, then the constant-buffer,
// uniform, sampler and input-element tables, then the code), but the code is
// GLSL 330 text: the vertex blob's is the vertex stage, the pixel blob's the
// fragment stage. The program is made on the GPU layer from both texts with:
// - each constant buffer as a std140 uniform block of the buffer's name, bound
//   at the buffer's slot of its stage;
// - each uniform as a member of its buffer's block at the table's byte offset
//   (std140; the device checks the offsets against the linked program and
//   refuses the program when one differs);
// - each sampler bound to the texture stage of its slot;
// - input element i read through the entry's attribute name i, fed from the
//   vertex element of the element's semantic and semantic index.
// A program keeps a CPU shadow copy of every constant buffer: uniform writes
// only touch the shadow and mark its buffer dirty; dirty buffers are uploaded
// whole before the next draw with the program.
//
// Every count, offset, name and code size of the chunk and of the blobs is
// checked against the data file; an entry that fails becomes a record with
// the error text "Invalid shader".
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "GPU/GPU.h"

class GameImage;
struct GameChunk;
struct GameFileError;

// ---------------------------------------------------------------------------
// The shader table.

class CShader {
 public:
  int32_t m_id = 0;                  // index in the shader table
  const char* m_pName = nullptr;     // in the game data
  int32_t m_kind = 0;                // the entry's kind, bit 31 cleared (1: matrices written transposed)
  const char* m_pTexts[6] = {};      // further texts of the entry (kept, not used)
  const uint8_t* m_pVertexData = nullptr;  // vertex blob, or the error text when alone
  const uint8_t* m_pPixelData = nullptr;   // pixel blob, or the error text when alone
  const uint8_t* m_pExtraData[4] = {};     // extended entries (version >= 1): kept, not used
  uint32_t m_extraLength[4] = {};
  std::string m_errorText;           // empty: usable
  bool m_hasError = false;
  uint8_t m_errorStage = 0;          // 0 vertex, 1 pixel
  int32_t m_attributeCount = 0;
  std::vector<const char*> m_attributeNames;  // in the game data
  int32_t m_nativeIndex = -1;        // native program, -1: none
  int32_t m_baseTextureStage = -1;   // sampler slot of cv_BaseTexture, -1: none
  // Handles of the built-in uniforms in the program's uniform list (-1: absent).
  int32_t m_matricesIndex = -1;      // cv_Matrices
  int32_t m_lightsDirectionIndex = -1;  // cv_Lights_Direction
  int32_t m_lightsPosRangeIndex = -1;   // cv_Lights_PosRange
  int32_t m_lightsColourIndex = -1;     // cv_Lights_Colour
  int32_t m_ambientColourIndex = -1;    // cv_AmbientColour
  int32_t m_lightingEnabledIndex = -1;  // cv_LightingEnabled

  // The error text, or null when the shader is usable.
  const char* ErrorText() const { return m_hasError ? m_errorText.c_str() : nullptr; }
};

// Reads the shader chunk: the table is replaced by the chunk's shaders and
// their programs are made. A chunk whose entry list leaves the file fails with
// the error filled; a damaged entry becomes an "Invalid shader" record.
bool Shader_LoadChunk(const GameImage& image, const GameChunk& chunk, GameFileError* error);
// Drops every record and every program.
void Shader_FreeAll();
// Makes the device objects of the programs that lack them (programs read
// before the device existed, or after a device loss); a record whose program
// the device refuses at its first making gets the refusal as its error text.
// Called when the device's objects are made.
void Shader_CreateDeviceObjects();
// Checks the blobs, makes the program and finds the built-in uniforms; false
// with the record's error text set when the shader cannot be used. `blobEnd`
// is the end of the memory the blobs may lie in (the end of the data file).
bool Shader_Create(CShader* shader, const uint8_t* blobEnd);

CShader* Shader_Get(int index);          // null outside the table or for an empty slot
bool Shader_Exists(int index);
int Shader_Find(const char* name);       // first exact match, -1: none
const char* Shader_GetName(int index);   // "<undefined>" outside the table or for an empty slot
void Shader_ListIndices(std::vector<int>* out);
int Shader_Count();                      // slots of the table

// Uniform type codes of the blob's uniform table.
constexpr int32_t kShaderType_Bool = 1;
constexpr int32_t kShaderType_Int = 2;
constexpr int32_t kShaderType_Float = 3;
constexpr int32_t kShaderType_FloatMatrix = 5;  // columns x rows floats per element

// Semantic codes: "POSITION" 1 ... "FOG" 12, case-insensitive; any other name 4.
int Shader_SemanticCode(const char* name);
// The semantic name of a code (0 "INVALID", 13 "DEPTH"; null outside 0..13).
const char* Shader_SemanticName(int code);

// ---------------------------------------------------------------------------
// Blobs.

// Blob header, all 32-bit little-endian; table offsets count from the blob's
// start (0: no table).
constexpr uint32_t kShaderBlobHeaderSize = 52;
constexpr uint32_t kShaderBlobBufferEntry = 20;   // name, slot, two unused, byte size
constexpr uint32_t kShaderBlobUniformEntry = 32;  // name, buffer, offset, size, type, columns, rows, elements
constexpr uint32_t kShaderBlobSamplerEntry = 12;  // name, slot, unused
constexpr uint32_t kShaderBlobInputEntry = 20;    // semantic name, semantic index, three unused

struct ShaderBlobBuffer {
  std::string name;
  int32_t slot = 0;
  uint32_t size = 0;
};
struct ShaderBlobUniform {
  std::string name;
  int32_t buffer = 0;  // index into the blob's constant buffers
  uint32_t offset = 0;
  uint32_t size = 0;
  int32_t type = 0;
  int32_t columns = 0;
  int32_t rows = 0;
  int32_t elements = 0;
};
struct ShaderBlobSampler {
  std::string name;
  int32_t slot = 0;
};
struct ShaderBlobInput {
  std::string semantic;
  int32_t semanticIndex = 0;
};

// One parsed blob.
struct ShaderReflection {
  uint32_t kind = 0;
  uint32_t bufferCount = 0, uniformCount = 0, samplerCount = 0, inputCount = 0;
  std::vector<ShaderBlobBuffer> buffers;
  std::vector<ShaderBlobUniform> uniforms;
  std::vector<ShaderBlobSampler> samplers;
  std::vector<ShaderBlobInput> inputs;
  std::string code;  // the stage's GLSL text
};

// Parses the blob at `blob`, which may extend to `end` at most. False with a
// description in `error` when a count, table, name or the code leaves that
// memory (the reflection is then empty).
bool ShaderBlob_Parse(const uint8_t* blob, const uint8_t* end, ShaderReflection* out, std::string* error);
void ShaderBlob_Free(ShaderReflection* reflection);

// ---------------------------------------------------------------------------
// Native programs.

struct ShaderConstantBuffer {
  int32_t slot = 0;
  uint32_t size = 0;  // bytes of the shadow copy
  uint8_t stage = 0;  // 0 vertex, 1 pixel
  std::vector<uint8_t> shadow;
  GPUConstantBufferId buffer;
  bool dirty = true;
};
struct ShaderSampler {
  std::string name;
  int32_t slot = 0;  // texture stage
  uint8_t stage = 0;
};
struct ShaderUniform {
  std::string name;
  uint8_t* data = nullptr;  // into the buffer's shadow copy, at offset
  int32_t buffer = 0;       // index into the program's merged buffer list
  uint32_t offset = 0;
  uint32_t size = 0;
  int32_t type = 0;
  int32_t columns = 0;
  int32_t rows = 0;
  int32_t elements = 0;
};
struct ShaderSemantic {
  int32_t code = 0;
  int32_t index = 0;
};

// Input layouts made for one shader, by vertex format (a null layout is kept
// too, so a refused format is reported once).
struct InputLayoutEntry {
  int32_t format = 0;
  GPULayoutId layout;
};
struct InputLayoutCache {
  std::vector<InputLayoutEntry> entries;
  int last = -1;
};

struct ShaderProgram {
  GPUShaderId program;  // both stages linked; 0 after a release or a refused re-creation
  ShaderReflection vertex, pixel;
  std::vector<std::string> attributeNames;  // input element i reads attribute name i
  std::vector<ShaderConstantBuffer> buffers;  // vertex stage's, then pixel stage's
  std::vector<ShaderSampler> samplers;        // vertex stage's, then pixel stage's
  std::vector<ShaderUniform> uniforms;        // vertex stage's, then pixel stage's
  std::vector<ShaderSemantic> semantics;      // the vertex stage's inputs
  InputLayoutCache layouts;
};

// Makes a program from two blobs (the attribute names of the entry beside
// them): its index, -1 when the device refuses the vertex stage, -2 the pixel
// stage (a blob that does not parse is refused as its stage). The device's
// reason goes to `error` and, for the refused stage, to the debug console.
int ShaderProgram_Create(const uint8_t* vertexBlob, const uint8_t* pixelBlob, const uint8_t* blobEnd,
                         const std::vector<std::string>& attributeNames, std::string* error = nullptr);
ShaderProgram* ShaderProgram_Get(int index);  // null outside the table
int ShaderProgram_Count();
// The program's layout for a vertex format, made on first use (null when the
// format lacks an input the program reads; reported once per format).
GPULayoutId ShaderProgram_GetInputLayout(ShaderProgram* program, int32_t format);
// The cache lookup and creation, shared with the built-in shaders.
GPULayoutId InputLayout_Get(int32_t format, InputLayoutCache* cache, const ShaderSemantic* semantics, int count);
// Destroys the cache's layouts and empties it.
void InputLayout_ReleaseCache(InputLayoutCache* cache);
// Uploads the dirty constant buffers and binds every buffer at its slot.
void ShaderProgram_ApplyConstants(ShaderProgram* program);
// Makes the program current for a draw of `format`: layout, shader and
// constants. False (nothing bound, the draw is to be skipped) when the
// program has no device program or no layout for the format.
bool ShaderProgram_Bind(ShaderProgram* program, int32_t format, GPUBufferId buffer, uint32_t offset);
// The program the vertex builder draws with (-1 or an index without a
// program: the built-in shaders). The uniform code sets it when it makes a
// shader current.
void ShaderProgram_SetCurrent(int index);
ShaderProgram* ShaderProgram_Current();
// Device loss: the device objects go, the shadow copies stay.
void ShaderProgram_ReleaseAll();
// Makes the device objects again (buffers dirty, so kept values are uploaded).
void ShaderProgram_RecreateAll();
// Frees every program (shutdown, tests).
void ShaderProgram_FreeAll();
