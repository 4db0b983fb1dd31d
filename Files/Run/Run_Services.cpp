// The subsystems' own functions for the engine's services table.
#include "Run/Run_Services.h"

#include "Debug/Debug_Main.h"
#include "Debug/Debug_Overlay.h"
#include "Extension/Extension_Main.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Render.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_VertexBuffer.h"
#include "Graphics/Graphics_Window.h"
#include "IO/IO_Input.h"
#include "Network/Network_Main.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Particle/Particle_Main.h"
#include "Physics/Physics_World.h"
#include "Draw/Draw_EmbeddedImage.h"
#include "Function/Function_Platform.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Driver.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Main.h"
#include "Run/Run_Main.h"
#include "Time/Time_Frame.h"
#include "Run/Run_MainLoop.h"
#include "Run/Run_Room.h"
#include "Runner/Runner_GameChange.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Main.h"
#include "Sound/Sound_Main.h"
#include "Sprite/Sprite_Class.h"
#include "Time/Time_Source.h"
#include "TimeLine/TimeLine_Main.h"

namespace {

// Game time advances by the frame's delta_time.
void TickTimeSources() { TimeSource_TickAll(Run_GetDeltaTime()); }

// Writes the field that the error report's endGame handler sets to 1, so the later of the two
// writes stands.
void SetExitCode(int32_t code) { g_Runner.exitCode = code; }
int32_t GetExitCode() { return g_Runner.exitCode; }
// Replaces the whole flag word: a caller that wants to keep bits already set has to pass them
// again.
void SetOverlayFlags(uint32_t flags) { g_DebugOverlayFlags = flags; }
float InstanceImageIndex(CInstance* instance) { return CInstance::GetImageIndex(instance); }
// A non-static member function does not convert to the plain function pointer the table holds,
// hence this wrapper. The instance is dereferenced, so it must not be null.
CSkeletonInstance* InstanceSkeleton(CInstance* instance) { return instance->GetSkeletonInstance(); }

}  // namespace

// Builds the table by value and installs nothing. The empty braces set every pointer to null
// first, so a field added to the struct stays null, and must not be called, until it gets an
// assignment here. The order of the assignments does not matter.
RunServices Run_DefaultServices() {
  RunServices s{};
  s.HandleStep = HandleStep;
  s.HandleAlarm = HandleAlarm;
  s.Keyboard_HandleEvents = HandleKeyboard;
  s.HandleMouse = HandleMouse;
  s.HandleOther = HandleOther;
  s.HandleCollision = HandleCollision;
  s.Timeline_Step = HandleTimeLines;
  // The field takes no argument, so the wrapper reads the delta time at each call, not when the
  // table is built.
  s.TimeSource_TickAll = TickTimeSources;
  // The room change driver sends room end, game end, game start and room start through this entry.
  // Run_EndRoom sets New_Room to -1 around its calls, because events run only while no change is
  // pending.
  s.PerformEventAll = PerformEventAll;
  s.HandleAsyncEvent = HandleAsyncEvent;
  s.Instance_SavePreviousAndAnimateAll = Instance_SavePreviousAndAnimateAll;
  s.Instance_MoveAll = HandleInstanceMovement;
  s.CInstance_ApplyObjectChange = CInstance_ApplyObjectChange;
  s.Instance_GetImageIndex = InstanceImageIndex;
  s.Instance_GetSkeletonInstance = InstanceSkeleton;
  // Run_StartGame calls this before it builds the object lists and initializes the extensions.
  s.EffectsManager_Init = EffectsManager_Init;
  s.EffectsManager_Step = EffectsManager_Step;
  s.Layer_CopyRoomLayers = Layer_CopyRoomLayers;
  s.Layer_UpdateInstanceDepth = Layer_UpdateInstanceDepth;
  s.CRoom_UpdateLayers = CRoom_UpdateLayers;
  s.Camera_UpdateIfDirty = Camera_UpdateIfDirty;
  s.Camera_GetViewProjMat = Camera_GetViewProjMat;
  s.Camera_GetInvViewProjMat = Camera_GetInvViewProjMat;
  s.CCameraManager_CreateFromRoomView = CCameraManager_CreateFromRoomView;
  s.CCameraManager_CloneCamera = CCameraManager_CloneCamera;
  s.CCameraManager_RoomsRead = CCameraManager_RoomsRead;
  s.CCameraManager_AdoptDefinitionCameras = CCameraManager_AdoptDefinitionCameras;
  s.FX_IsEffectInstance = FX_IsEffectInstance;
  s.DrawRoom = DrawRoom;
  s.VirtualKey_Draw = VirtualKey_Draw;
  // OverlayScope calls this entry in its constructor and the next one in its destructor, looking
  // the table up each time. Swapping tables while a scope is open would end it through a different
  // table than the one that began it.
  s.DebugOverlay_BeginScope = DebugOverlay_BeginScope;
  s.DebugOverlay_EndScope = DebugOverlay_EndScope;
  s.DebugOverlay_SetFlags = SetOverlayFlags;
  s.DebugOverlay_BeginScreenDraw = DebugOverlay_BeginScreenDraw;
  s.DebugOverlay_EndScreenDraw = DebugOverlay_EndScreenDraw;
  s.DebugOverlay_OnChar = DebugOverlay_OnChar;
  s.IO_OnKeyDown = IO_OnKeyDown;
  s.IO_OnKeyUp = IO_OnKeyUp;
  s.IO_OnWheelUp = IO_OnWheelUp;
  s.IO_OnWheelDown = IO_OnWheelDown;
  s.IO_ResetKeyboard = IO_ResetKeyboard;
  // The clock and the interpreter get this same function directly from Run_InstallReportHandlers,
  // so a table with another pump here does not change theirs.
  s.ProcessMessages = ProcessMessages;
  s.Joystick_HandleEvents = Joystick_HandleEvents;
  s.Window_HasFocus = Window_HasFocus;
  s.Window_GetClientWidth = Window_GetClientWidth;
  s.Window_GetClientHeight = Window_GetClientHeight;
  s.Window_GetMouseLocked = Window_GetMouseLocked;
  s.Window_SetMousePos = Window_SetMousePos;
  s.Mouse_GetRoomX = Mouse_GetRoomX;
  s.Mouse_GetRoomY = Mouse_GetRoomY;
  s.SequenceManager_PerformRoomEvent = SequenceManager_PerformRoomEvent;
  s.SequenceManager_UpdateAll = SequenceManager_UpdateAll;
  s.Sprite_DispatchMessageEvents = Sprite_DispatchMessageEvents;
  s.Sprite_ResetMessageQueue = Sprite_ClearMessageQueue;
  s.ParticleSystem_UpdateAll = ParticleSystem_UpdateAll;
  s.ParticleSystem_Relayer = ParticleSystem_Relayer;
  s.SequenceManager_CreateInstance = SequenceManager_CreateInstance;
  s.SequenceManager_GetSequence = SequenceManager_GetSequence;
  s.SequenceManager_GetInstance = SequenceManager_GetInstance;
  s.SequenceManager_PerformInstanceEvent = SequenceManager_PerformInstanceEvent;
  s.SequenceManager_DestroyInstance = SequenceManager_DestroyInstance;
  s.CSequenceInstance_Pause = CSequenceInstance_Pause;
  s.CSequenceInstance_Play = CSequenceInstance_Play;
  s.ParticleSystem_CreateFromAsset = ParticleSystem_CreateForElement;
  s.SequenceManager_AddRoomSequenceLayer = SequenceManager_AddRoomSequenceLayer;
  s.Sequence_AnimateSpriteElement = Sequence_AnimateSpriteElement;
  s.PhysicsWorldUpdate = PhysicsWorldUpdate;
  s.Network_Update = Network_Update;
  s.AsyncRequest_Pump = AsyncRequest_Pump;
  // A false result makes Run_StartGame return at once, before it chooses or starts a first room.
  s.Extension_Initialize = Extension_Initialize;
  s.Pause_Register = Pause_Register;
  s.Surface_Exists = Surface_Exists;
  s.Surface_GetTexture = Surface_GetTexture;
  s.Surface_GetWidth = Surface_GetWidth;
  s.Surface_GetHeight = Surface_GetHeight;
  s.Surface_GetBytesPerPixel = Surface_GetBytesPerPixel;
  s.GR_Texture_HasNative = GR_Texture_HasNative;
  s.GR_Texture_GetFormat = GR_Texture_GetFormat;
  s.GR_Texture_ReadPixels = GR_Texture_ReadPixels;
  s.GR_Texture_WritePixels = GR_Texture_WritePixels;
  s.VertexBuffer_Get = VertexBuffer_Get;
  s.Runner_SetExitCode = SetExitCode;
  s.Runner_GetExitCode = GetExitCode;
  s.Runner_GameChange = Runner_GameChange;
  s.Run_WasQuitReceived = Run_WasQuitReceived;
  s.Timer_SetSchedulerResolution = Timer_SetSchedulerResolution;
  s.Timer_GetSchedulerResolution = Timer_GetSchedulerResolution;
  s.Run_SetFrameHook = Run_SetFrameHook;
  s.Step_Begin = Step_Begin;
  s.Step_PollInput = Step_PollInput;
  s.Run_RollbackUpdate = Run_RollbackUpdate;
  s.Step_Draw = Step_Draw;
  s.Step_CollectGarbage = Step_CollectGarbage;
  // The result is true only when the game ends: with New_Room at -100 it clears the running flag
  // and returns true, while an existing room 3 is switched to and gives false.
  s.Run_ProcessRoomChange = Run_ProcessRoomChange;
  // Run_ProcessRoomChange and Run_StartGame call Run_SwitchRoom by name, so replacing this entry
  // affects only callers that go through the table.
  s.Run_SwitchRoom = Run_SwitchRoom;
  return s;
}

// Replaces the whole table, including one a test has set. Run_InstallReportHandlers calls this, so
// a test world's own table has to be installed after it.
void Run_InstallServices() {
  const RunServices services = Run_DefaultServices();
  // The local table may go out of scope here because Run_SetServices keeps a copy.
  Run_SetServices(&services);
}
