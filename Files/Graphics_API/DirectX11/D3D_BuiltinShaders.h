// The built-in shader programs: the fixed-function pipeline (alpha test, fog,
// eight lights) written as GLSL 330 for the vertex formats of the vertex
// builder. Each program reads the four fixed-function constant buffers of
// D3D_StateObjects.h at their slots and samples stage 0.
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

// Built-in vertex formats (named by their stride).
constexpr int kVertexFormat_Untextured = 16;
constexpr int kVertexFormat_Textured = 24;
constexpr int kVertexFormat_Normal = 36;

// Releases, then makes the four programs on the current device; failures go
// to the device report. True when all four were made.
bool BuiltinShaders_Create();
void BuiltinShaders_Release();
// The program of a kind (0 before creation or when it failed).
GPUShaderId BuiltinShaders_Get(BuiltinShader kind);
// The program for a built-in vertex format: 16 untextured, 24 textured, 36
// lit when lighting is on else unlit; any other format untextured.
BuiltinShader BuiltinShaders_ForFormat(int format, bool lighting);
// The same for a custom vertex format by its usage mask: 6 untextured, 22
// textured, 30 lit or unlit; anything else untextured.
BuiltinShader BuiltinShaders_ForUsage(uint32_t usageMask, bool lighting);

// The shader texts and bindings (for tests and for building input layouts).
const GPUShaderDesc& BuiltinShaders_Desc(BuiltinShader kind);
