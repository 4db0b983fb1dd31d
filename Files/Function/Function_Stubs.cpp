// Stand-ins for the Function calls whose owners are not built yet. Each goes
// when its owner's real definition lands, in the same change.
#include "Function/Function_Builtin.h"
#include "Function/Function_Families.h"

// The built-in families not built yet: each registers nothing until its
// owner's table lands (the platform family will end with the registry's
// script-support helpers, Function_RegisterRuntimeHelpers).
void Graphics_RegisterFunctions() {}
void Resource_RegisterFunctions() {}
void GPU_RegisterFunctions() {}
void VertexFormat_RegisterFunctions() {}
void Particle_RegisterFunctions() {}
void Time_RegisterFunctions() {}
void DataStructures_RegisterFunctions() {}
void Sound_RegisterFunctions() {}
void Physics_RegisterFunctions() {}
void Gamepad_RegisterFunctions() {}
void VertexBuffer_RegisterFunctions() {}
void Network_RegisterFunctions() {}
void Shader_RegisterFunctions() {}
void Platform_RegisterFunctions() {}
void Win8_RegisterFunctions() {}
void Layer_RegisterFunctions() {}
void Rollback_RegisterFunctions() {}
void Wallpaper_RegisterFunctions() {}
void Camera_RegisterFunctions() {}

// Nothing to set up.
void CoreBuiltins_StaticInit() {}
void CoreBuiltins_StaticRelease() {}
