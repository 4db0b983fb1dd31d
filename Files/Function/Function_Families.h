// The built-in families InitCSLFunctions registers, in its order. Each family
// registers its built-ins from one table (Function_AddTable).
#pragma once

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
// Installs the checked bodies of the vertex writers, vertex_submit,
// vertex_submit_ext and vertex_freeze, or their unchecked release-mode ones,
// under the registered names (the release-mode switch calls it).
void VertexBuffer_SelectAccessors(bool checked);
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
