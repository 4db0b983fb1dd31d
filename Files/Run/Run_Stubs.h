// Stand-ins for the calls start-up, loading and shutdown make into subsystems
// that are not built yet. Each keeps the owner's name and signature and does
// nothing (or the least that keeps the run going, said beside it), so that the
// start-up sequence is complete and in order today; the owner replaces the
// definition in Run_Stubs.cpp with the real one when it lands.
//
// Grouped by owner. Nothing here reads the game data: chunks whose readers
// belong to a later subsystem are kept by the loader (Runner_GetKeptChunk).
#pragma once

#include <cstddef>
#include <cstdint>
#include "Code/Code_GC.h"
#include "Buffer/Buffer_CRC32.h"

class IniFile;
class IWindowBackend;
class IGPUDevice;
struct WindowEvent;

// ---------------------------------------------------------------------------
// Subsystem initialisation (before the window).
void EmbeddedImage_InitTable();      // platform built-ins
void SharedRunnerBlock_Open();       // game change: open or create the shared runner block
void GR_BuildUnitCircle();           // drawing: the 24-segment unit-circle table
void Platform_InitState();           // platform built-ins' state
void Display_Reset();                // window and display built-ins
void Particle_Init();                // particle system tables
void Path_ResetAll();                // paths

// ---------------------------------------------------------------------------
// Live wallpaper.
void MainLoop_StartTimer();              // live-wallpaper frame timer

// ---------------------------------------------------------------------------
// Renderer. The stand-ins keep one graphics device on the game window.
bool GR_D3D_Init(IWindowBackend* window, int width, int height, uint32_t flags);
void GR_D3D_Shutdown();
IGPUDevice* GR_D3D_GetDevice();
bool Start_Frame();
bool End_Frame(bool present);
void GR_D3D_SetLinearFiltering(bool on);
bool GR_D3D_GetLinearFiltering();
void GR_Draw_Clear(uint32_t colour);
void VertexBuilder_Flush();
void VertexBuffer_FreeAll();
void RenderState_Push();
void GR_D3D_SetOrthoProjection(float width, float height);
// Makes a texture from image bytes; 0 when the bytes cannot be decoded.
uint32_t GR_Texture_CreateFromImage(const void* bytes, int size, int* width, int* height);
void GR_Texture_Free(uint32_t texture);
void GR_DrawTexturedQuad(uint32_t texture, float x0, float y0, float x1, float y1);
void Background_InitTextures();
void Sprite_InitTextures();

// ---------------------------------------------------------------------------
// Start-up steps after the window.
void ErrorForm_Create();                 // runtime error dialog
void TextureLoadManager_Start();         // sprites and textures
void IO_Init();                          // input
void Particle_CreateShapeTextures();     // particles
void Wallpaper_StartNetwork();           // live-wallpaper companion link
// Skeletal-animation load errors recorded by the sprite loader.
int32_t Sprite_GetSpineErrorCount();
const char* Sprite_GetSpineLastError();

// ---------------------------------------------------------------------------
// Loading (chunk pass).
void Sprite_ResetAll();
void Background_ResetAll();
void Font_ResetAll();
void TimeLine_ResetAll();
void Object_ResetAll();
void Room_ResetAll();
void Camera_ResetAll();
// Collector: number the generations and put new objects in generation 4
// while loading (`loading` true), back to generation 0 afterwards.
void GC_SetLoadGeneration(bool loading);
// The global object: the method prototype, the global struct with `slots`
// slots, its "@@ObjectContainer@@" and, with the collector on, its root
// entry and the collector thread.
void Variable_Global_CreateObject(int32_t slots);
void Texture_FindFallback();
void Font_BindSDFUniforms();
// A texture slot from image bytes (null: a 1 x 1 placeholder loaded later).
int32_t Texture_CreateSlot(const uint8_t* bytes, uint32_t length, uint32_t flag);
void TextureGroup_Setup();
void Instance_SetLastId(int32_t lastId);
void Tile_SetLastId(int32_t lastId);
void Room_LoadOrder(const int32_t* rooms, int32_t count);
// The interpreter's operand size of a bytecode type (its low nibble).
uint32_t VM_OperandSize(uint32_t type);
// Native libraries: the first library of `libraries` that loads has `entry`
// called with one text argument.
void DLL_CallFirstExisting(const char* libraries, const char* entry, const char* argument);
void Draw_SetDefaultColour(uint32_t colour);
// Asset name by index and kind (resources); null when there is none.
const char* Asset_GetName(int32_t index, int32_t kind);

// ---------------------------------------------------------------------------
// PrepareGame.
void Audio_Init();
bool TimeLine_Prepare();
bool Object_Prepare();
bool Sequence_Prepare();

// ---------------------------------------------------------------------------
// Run_Start and the end of a run.
void Audio_PostStatusEvent();
void Profiler_Init(const char* dumpFile, int frames);
void IO_Shutdown();
void Profiler_EndRun();
// Game change: decides whether another game follows in this process (sets
// the restart flag through Runner_RequestRestart).
void Runner_Relaunch();

// ---------------------------------------------------------------------------
// Shutdown, in Runner_Shutdown's order.
void Gesture_FreeAll();
void Network_FreeAll();
void AnimCurve_FreeAll();
void MotionGrid_FreeAll();
void Room_FreeAll();
void Instance_FreeIdMap();
void ObjectLists_Free();
void Object_FreeAll();
void ParticleSystem_FreeAll();
void Sprite_FreeAll();
void Background_FreeAll();
void TextureGroup_FreeAll();
void Font_FreeAll();
void Draw_FreeFontState();
void File_CloseAll();
void TimeLine_FreeAll();
void Path_FreeAll();
void Profiler_Shutdown();
void Audio_Shutdown();
void Platform_ShutdownHook();
void BufferManager_FreeAll();
void Run_FreeObjectPools();

// ---------------------------------------------------------------------------
// Start states of the engine's globals (Runner_StaticInit), by owner. Each
// returns nothing and registers no release of its own: the static
// initialisation table pairs it with the release below it.
void GC_StaticInit();              // generations, object table and its free-slot stack
void GC_StaticRelease();
void RoomChange_StaticInit();      // the four pending instance lists, carry lists
void RoomChange_StaticRelease();
void DLL_StaticInit();             // native function table, machine-type name
void DLL_StaticRelease();
void Instances_StaticInit();       // instance id table, time-source roots and map, collision pairs
void Instances_StaticRelease();
void Rooms_StaticInit();           // camera manager, room table and pools
void Rooms_StaticRelease();
void Sprites_StaticInit();         // sprite-name map, surface table
void Sprites_StaticRelease();
void Renderer_StaticInit();        // render-state defaults, cameras, frustum, vertex formats, effects
void Renderer_StaticRelease();
void CoreBuiltins_StaticInit();    // method binding map, clone visited map, sort work list
void CoreBuiltins_StaticRelease();
void Input_StaticInit();           // recorder and player idle, gesture lists
void Input_StaticRelease();
void Audio_StaticInit();           // audio containers, mutexes, next sound-instance id 400001
void Audio_StaticRelease();
void Sequences_StaticInit();       // track map, sequence manager, particle shape slots
void Sequences_StaticRelease();
void Physics_StaticInit();         // fixture and joint tables
void Physics_StaticRelease();
void Rollback_StaticInit();        // session state, state names, bit widths
void Rollback_StaticRelease();
void Debug_StaticInit();           // bytecode buffer registry, "g_ImGuiTextMutex"
void Debug_StaticRelease();
