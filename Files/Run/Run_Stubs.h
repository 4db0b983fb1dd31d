// The built-in families that InitCSLFunctions registers. Families whose owner
// is not built yet register nothing (Run_Stubs.cpp).
#pragma once

#include <cstdint>

// ---------------------------------------------------------------------------
// Built-in families registered by InitCSLFunctions, in its order.
void Game_RegisterFunctions();          // "Game.."      (instances, rooms, motion)
void Math_RegisterFunctions();          // "Math.."      (core built-ins)
void Graphics_RegisterFunctions();      // "Graphic.."   (display, window, drawing)
void File_RegisterFunctions();          // "File.."      (files, ini, parameters)
void Resource_RegisterFunctions();      // "Resource.."  (resources, assets, tags)
void Interaction_RegisterFunctions();   // "Interaction.." (mouse, keyboard, dialogs)
void GPU_RegisterFunctions();           // "3D.."        (matrices, gpu state)
void VertexFormat_RegisterFunctions();  // "3D.."
void Particle_RegisterFunctions();      // "Particle.."
// "Misc..": external_define, external_call and external_free are left out
// when `noExternalCalls` is set ("-steam" or header info flag 0x1000).
void Misc_RegisterFunctions(bool noExternalCalls);
void Time_RegisterFunctions();            // "Time.."
void DataStructures_RegisterFunctions();  // "DS.."
void Sound_RegisterFunctions();           // "Sound.."
void Physics_RegisterFunctions();         // "Physics.."
void Gamepad_RegisterFunctions();         // "Gamepad.."
void Buffer_RegisterFunctions();          // "Buffers.."
void VertexBuffer_RegisterFunctions();    // "Buffers.."
void Network_RegisterFunctions();         // "Networking.."
void Shader_RegisterFunctions();          // "Shaders.."
// "Tanager..": platform built-ins, then the script-support helpers of the
// function registry.
void Platform_RegisterFunctions();
void Win8_RegisterFunctions();           // "Tanager.."
void Layer_RegisterFunctions();          // "Tanager.."
void Rollback_RegisterFunctions();       // "Multiplayer.."
void Wallpaper_RegisterFunctions();      // "Multiplayer.."
void Camera_RegisterFunctions();         // subsystem initialisation (rooms and cameras)
