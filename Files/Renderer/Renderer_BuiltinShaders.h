// The built-in shader programs: the fixed-function pipeline (alpha test, fog,
// eight lights) written as GLSL 330 for the vertex formats of the vertex
// builder. Each program reads the four fixed-function constant buffers of
// Renderer_StateObjects.h at their slots and samples stage 0.
//
// Each kind is made in variants. The general program tests the alpha test and
// fog switches of its constant buffers in every pixel; the software
// rasteriser runs both sides of such a branch, and a shader that may discard
// loses its fast paths, so draws under the usual states (fog off) take a
// variant with those switches compiled in. A textured draw whose vertices are
// all opaque white (a sprite drawn as it is, the usual draw) takes a variant
// without the tint: the pixel is the texel, one multiply and one interpolated
// colour fewer, and a program the software rasteriser recognises as a plain
// copy of the texture. A draw that writes only alpha (a mask) takes a variant
// that leaves the colour out: red, green and blue are never interpolated,
// sampled or multiplied. Every variant reads the same buffers and gives the
// same pixels as the general program under the state it is chosen for.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "GPU/GPU.h"

enum class BuiltinShader : uint8_t {
  Untextured,  // format 16: position, colour
  Textured,    // format 24: texture coordinate, colour, position
  Unlit,       // format 36: position, normal, colour, texture coordinate
  Lit,         // format 36 with lighting
  Count,
};

enum class BuiltinVariant : uint8_t {
  General,    // alpha test and fog as their switches say
  Plain,      // neither alpha test nor fog
  AlphaTest,  // the alpha test always on, no fog
  PlainUntinted,  // neither alpha test nor fog, and the texel not tinted (textured kinds only)
  PlainAlphaOnly,  // neither alpha test nor fog, and only the alpha written (the colour channels masked)
  Count,
};

// Built-in vertex formats (named by their stride).
constexpr int kVertexFormat_Untextured = 16;
constexpr int kVertexFormat_Textured = 24;
constexpr int kVertexFormat_Normal = 36;

// Releases, then makes the four programs on the current device; failures go
// to the device report. True when all four were made.
bool BuiltinShaders_Create();
void BuiltinShaders_Release();
// The general program of a kind (0 before creation or when it failed).
GPUShaderId BuiltinShaders_Get(BuiltinShader kind);
// The variant for the alpha test and fog states: the general program while
// fog is on. `tinted` false: every vertex colour of the draw is opaque white;
// `writeMask`: the colour channels written (1 red, 2 green, 4 blue, 8 alpha).
BuiltinVariant BuiltinShaders_VariantFor(bool alphaTest, bool fog, bool tinted = true, uint32_t writeMask = 15);
// The program of a kind for those states, its variant made on first use; the
// general program when the variant cannot be made (0 when that is missing).
// The untinted variant is only taken by the textured and unlit kinds.
GPUShaderId BuiltinShaders_Select(BuiltinShader kind, bool alphaTest, bool fog, bool tinted = true,
                                  uint32_t writeMask = 15);
// The program for a built-in vertex format: 16 untextured, 24 textured, 36
// lit when lighting is on else unlit; any other format untextured.
BuiltinShader BuiltinShaders_ForFormat(int format, bool lighting);
// The same for a custom vertex format by its usage mask: 6 untextured, 22
// textured, 30 lit or unlit; anything else untextured.
BuiltinShader BuiltinShaders_ForUsage(uint32_t usageMask, bool lighting);

// Filled circles and ellipses drawn as one quad each (the vertex builder's
// circle quads): the textured program's vertex stage, whose texture
// coordinate carries the pixel's place relative to the centre in radii, and
// a pixel stage that keeps the pixel only inside the polygon the circle
// table's chords make (the same polygon as the fan of triangles a circle is
// otherwise drawn with), then colours it as the untextured program does. The
// polygon is symmetric about both axes, so the pixel is folded into the
// first quarter and tested against its precision / 4 chords there. `cos` and
// `sin` hold the table's entries 0 to precision / 4; the program of a
// precision is made from the first table it is given (a table is a function
// of its precision). Variants and fallbacks as BuiltinShaders_Select; 0 when
// the general program cannot be made.
GPUShaderId BuiltinShaders_SelectCircle(int precision, const float* cos, const float* sin, bool alphaTest, bool fog,
                                        uint32_t writeMask = 15);

// The general program's texts and bindings (for tests and for building input
// layouts; every variant has the same bindings).
const GPUShaderDesc& BuiltinShaders_Desc(BuiltinShader kind);
