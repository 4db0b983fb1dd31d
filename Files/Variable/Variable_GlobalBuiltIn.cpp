// The built-in global variables: the entries after the instance built-ins
// (ids 91 to 210), then the platform, rollback and live-wallpaper variables
// their families register. Script arguments, constants, the current room
// with its backgrounds and views, score, lives and health, input, time, event
// and error information and a few engine handles. The getters ignore self.
//
// Sections: arguments; constants; rooms and game state; backgrounds and
// views; input; time, events and errors; engine handles; the registration
// list; directory strings and the kept texts.
#include <cmath>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

#include "Background/Background_Main.h"
#include "Base/Base_Console.h"
#include "Base/Base_System.h"
#include "Base/Base_ErrorReport.h"
#include "Code/Code_Exception.h"
#include "Base/Base_SaveArea.h"
#include "Base/Base_UTF8.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ScriptRuntime.h"
#include "DataFile/DataFile_Loaded.h"
#include "Time/Time_Date.h"
#include "Draw/Draw_Surface.h"
#include "Graphics/Graphics_Draw.h"
#include "Graphics/Graphics_Render.h"
#include "Graphics/Graphics_Window.h"
#include "IO/IO_Input.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Class.h"
#include "Object/Object_Commands.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Rollback/Rollback_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Room/Room_Main.h"
#include "Sound/Sound_Main.h"
#include "Time/Time_Frame.h"
#include "Timing/FrameTimer.h"
#include "Timing/Timing.h"
#include "Variable/Variable_Accessors.h"
#include "Variable/Variable_BuiltIn.h"
#include "Wallpaper/Wallpaper_Main.h"

using namespace varaccess;

namespace {

// The texts the caption and error setters keep, by reference.
RefString* g_captions[3] = {nullptr, nullptr, nullptr};
// The values index g_captions and match the `which` numbers of Variable_BuiltIn_GetCaption and
// Variable_BuiltIn_SetCaption, so renumbering them would make scripts and those two functions
// disagree about which caption is which.
enum Caption { kCaptionScore = 0, kCaptionLives = 1, kCaptionHealth = 2 };

// The game file's folder with its final separator, set once per game file.
std::string g_workingDirectory;
// Kept apart from the text because a game path without any separator gives an empty folder that
// still counts as set; testing the string for emptiness would let a later call replace it.
bool g_workingDirectorySet = false;

// A getter that makes a string or copies a value first releases what the
// result held.
void Release(RValue* out) { RValue_FreeChecked(out); }

// ---------------------------------------------------------------------------
// Arguments (of the running script)

constexpr const char* kIllegalArgument = "illegal access of argument, argument is not provided to script";

// Slot `n` of the running script's arguments for a write; null, with the
// report, when the script was given fewer arguments: its argument block has
// no slot there.
RValue* WritableArgument(int32_t n) {
  // An index equal to the count is already out of range: with two arguments given, slots 0 and 1
  // can be written and slot 2 is reported.
  if (n < 0 || n >= g_CurrentArgCount || !g_pCurrentArgs) {
    Runtime_Error("%s", kIllegalArgument);
    return nullptr;
  }
  // The pointer leads into the running script's own block, so the setters change the argument in
  // place and later reads of it see the new value.
  return &g_pCurrentArgs[n];
}

// The array form, argument[index]. An index outside the count is an error here, whereas
// GetArgumentN gives undefined for an argument that was not passed.
bool GetArgument(CInstance*, int32_t index, RValue* out) {
  if (index < 0 || index >= g_CurrentArgCount || !g_pCurrentArgs) {
    Runtime_Error("%s", kIllegalArgument);
    return false;
  }
  // Released only after the bounds test, so a refused read leaves the old content of out as it
  // was.
  Release(out);
  RValue_InitCopy(out, &g_pCurrentArgs[index]);
  return true;
}

// Element takes an index past the sixteen as 0 before the count is checked, so a write to
// argument[20] goes to slot 0, while GetArgument tests the index as given.
bool SetArgument(CInstance*, int32_t index, RValue* value) {
  RValue* slot = WritableArgument(Element(index, 16));
  if (!slot) return false;
  RValue_Assign(slot, value);
  return true;
}

// One instance serves each of argument0 to argument15. The result starts as undefined, so a script
// called with too few arguments reads undefined without an error: with two arguments, argument1
// passes the test (2 > 1) and argument2 does not (2 > 2).
template <int N>
bool GetArgumentN(CInstance* self, int32_t index, RValue* out) {
  Release(out);
  Undefined(out);
  if (g_CurrentArgCount > N && g_pCurrentArgs) {
    // Here the index selects an element within argument N, not one of the arguments as in
    // GetArgument, and the outcome of the array read becomes the getter's own.
    return Array_GetElement(out, &g_pCurrentArgs[N], self, index, false, false);
  }
  return true;
}

// Unlike the getter, a write to an argument that was not passed fails with the report, since no
// slot exists to hold the value. N needs no folding because the registration list fixes it between
// 0 and 15.
template <int N>
bool SetArgumentN(CInstance* self, int32_t index, RValue* value) {
  RValue* slot = WritableArgument(N);
  if (!slot) return false;
  Array_SetElement(slot, value, self, index);
  return true;
}

bool GetArgumentCount(CInstance*, int32_t, RValue* out) {
  Release(out);
  // The count is given as it stands, not capped at the sixteen named arguments; it is the same
  // bound GetArgument checks its index against.
  Real(out, g_CurrentArgCount);
  return true;
}

bool GetArgumentRelative(CInstance*, int32_t, RValue* out) {
  Real(out, g_ArgumentRelative ? 1.0 : 0.0);
  return true;
}

// ---------------------------------------------------------------------------
// Constants

bool GetDebugMode(CInstance*, int32_t, RValue* out) {
  Release(out);
  // Bit 0 of the quiet field, inverted: a field of 0 or 2 reads as 1, a field of 1 or 3 reads as
  // 0.
  Real(out, (g_GameHeader.quiet & 1) == 0 ? 1.0 : 0.0);
  return true;
}
bool GetPointerInvalid(CInstance*, int32_t, RValue* out) {
  // The payload and kind are written by hand below, so whatever out held has to be released first;
  // overwriting a string directly would lose its reference.
  Release(out);
  // All 64 bits set, which keeps this value distinct from pointer_null, whose payload is 0 under
  // the same kind.
  out->v64 = -1;
  out->kind = VALUE_PTR;
  return true;
}
bool GetPointerNull(CInstance*, int32_t, RValue* out) {
  Release(out);
  out->v64 = 0;
  out->kind = VALUE_PTR;
  return true;
}
bool GetUndefined(CInstance*, int32_t, RValue* out) {
  Release(out);
  Undefined(out);
  return true;
}
bool GetNaN(CInstance*, int32_t, RValue* out) {
  Release(out);
  Real(out, std::numeric_limits<double>::quiet_NaN());
  return true;
}
bool GetInfinity(CInstance*, int32_t, RValue* out) {
  Release(out);
  Real(out, std::numeric_limits<double>::infinity());
  return true;
}

// ---------------------------------------------------------------------------
// Rooms and game state

bool GetRoom(CInstance*, int32_t, RValue* out) {
  Ref(out, kRefRoom, Run_RoomIndex);
  return true;
}
bool SetRoom(CInstance*, int32_t, RValue* value) {
  // Assigning room is a request passed to Command_RoomGoto, not a write to Run_RoomIndex, which is
  // the value GetRoom reads.
  Command_RoomGoto(Arg_GetInt32(value, 0));
  return true;
}
bool GetRoomFirst(CInstance*, int32_t, RValue* out) {
  Ref(out, kRefRoom, Room_First());
  return true;
}
bool GetRoomLast(CInstance*, int32_t, RValue* out) {
  Ref(out, kRefRoom, Room_Last());
  return true;
}

bool GetTransitionKind(CInstance*, int32_t, RValue* out) {
  Real(out, transition_kind);
  return true;
}
// Room transitions are not drawn: every kind falls back to 0.
bool SetTransitionKind(CInstance*, int32_t, RValue* value) {
  // This value lasts only until the reset below, so a later read gives 0 whatever was assigned;
  // the message is printed on every assignment, 0 included.
  transition_kind = Rounded(value);
  g_pDebugConsole->Output(
      "BUG: Room transitions don't function well - setting to 0 - look at Variable_BuiltIn SV_TransitionKind() .\n");
  transition_kind = 0;
  return true;
}
// Paired with SetNothing for transition_steps: the name stays registered and can be assigned, but
// reads give 0 and writes are accepted and dropped.
bool GetZero(CInstance*, int32_t, RValue* out) {
  Real(out, 0.0);
  return true;
}
bool SetNothing(CInstance*, int32_t, RValue*) { return true; }

bool GetScore(CInstance*, int32_t, RValue* out) {
  Real(out, g_RunState.score);
  return true;
}
bool SetScore(CInstance*, int32_t, RValue* value) {
  // Score and lives are rounded on the way in, whereas SetHealth keeps the fraction.
  g_RunState.score = Rounded(value);
  return true;
}

// Event numbers under EVENT_OTHER, performed for all by SetLives and SetHealth when their value
// runs out.
constexpr int32_t kOther_NoMoreLives = 6;
constexpr int32_t kOther_NoMoreHealth = 9;

bool GetLives(CInstance*, int32_t, RValue* out) {
  Real(out, g_RunState.lives);
  return true;
}
// The event marks the crossing from above 0 to 0 or below. Going from 1 to 0 performs it and going
// from 0 to -1 does not, so a game that keeps subtracting gets it once until lives rise above 0
// again.
bool SetLives(CInstance*, int32_t, RValue* value) {
  const double was = g_RunState.lives;
  // Stored before the event is performed, so a handler reading lives sees the new value, and a
  // handler that sets lives again has the last word because nothing is written afterwards.
  g_RunState.lives = Rounded(value);
  if (was > 0 && g_RunState.lives <= 0) PerformEventAll(EVENT_OTHER, kOther_NoMoreLives);
  return true;
}
bool GetHealth(CInstance*, int32_t, RValue* out) {
  Real(out, g_RunState.health);
  return true;
}
// Follows the crossing rule of SetLives, but on the unrounded number: 0.5 to 0.25 performs
// nothing, since health is still above 0, and 0.25 to 0 performs the event.
bool SetHealth(CInstance*, int32_t, RValue* value) {
  const double was = g_RunState.health;
  g_RunState.health = Number(value);
  if (was > 0 && g_RunState.health <= 0) PerformEventAll(EVENT_OTHER, kOther_NoMoreHealth);
  return true;
}

bool GetGameId(CInstance*, int32_t, RValue* out) {
  Real(out, g_GameHeader.gameId);
  return true;
}
bool GetGameDisplayName(CInstance*, int32_t, RValue* out) {
  // An empty name counts as missing, so both null and "" give the fallback text; game_project_name
  // instead turns a null name into "".
  const char* name = g_GameHeader.displayName;
  RValue_SetString(out, name && *name ? name : "Corvid");
  return true;
}
bool GetGameProjectName(CInstance*, int32_t, RValue* out) {
  RValue_SetString(out, g_GameHeader.gameName ? g_GameHeader.gameName : "");
  return true;
}

bool GetGameSaveId(CInstance*, int32_t, RValue* out) {
  RValue_SetDirectoryString(out, GetSavePrePend());
  return true;
}
bool GetWorkingDirectory(CInstance*, int32_t, RValue* out) {
  RValue_SetDirectoryString(out, g_workingDirectory.c_str());
  return true;
}
bool GetProgramDirectory(CInstance*, int32_t, RValue* out) {
  const std::string& exe = Platform_GetExecutablePath();
  // Whichever separator comes last decides, and it is kept: "/opt/game/run" gives "/opt/game/". A
  // path without a separator gives the empty string.
  const size_t cut = exe.find_last_of("/\\");
  // The temporary made by substr lives until this whole statement ends, so its c_str pointer stays
  // valid during the call; storing that pointer in a variable first would leave it dangling.
  RValue_SetDirectoryString(out, cut == std::string::npos ? "" : exe.substr(0, cut + 1).c_str());
  return true;
}
// The folder as the save area gives it, or undefined when there is none.
bool FolderOrUndefined(const char* folder, RValue* out) {
  Release(out);
  if (folder) {
    RValue_InitString(out, folder);
  } else {
    Undefined(out);
  }
  return true;
}
bool GetTempDirectory(CInstance*, int32_t, RValue* out) { return FolderOrUndefined(File_GetTempDirectory(), out); }
bool GetCacheDirectory(CInstance*, int32_t, RValue* out) { return FolderOrUndefined(File_GetCacheDirectory(), out); }

bool GetInstanceCount(CInstance*, int32_t, RValue* out) {
  // The -1 tells the lack of a room apart from a room without active instances, which reads 0.
  Real(out, Run_Room ? Run_Room->m_Active.m_count : -1);
  return true;
}
// Walks the active list from its head, so index 2 takes two steps to reach the third instance and
// a script loop over all of them costs quadratic time. The initial -4 remains the answer without a
// room or for an index outside the list.
bool GetInstanceId(CInstance*, int32_t index, RValue* out) {
  double id = -4;
  if (Run_Room && index >= 0 && index < Run_Room->m_Active.m_count) {
    CInstance* inst = Run_Room->m_Active.m_pFirst;
    // The test of inst ends the walk if the links run out before m_count says they should; id then
    // stays at -4 and no null link is followed.
    for (int32_t k = 0; inst && k < index; ++k) inst = inst->m_pNext;
    if (inst) id = inst->id;
  }
  Real(out, id);
  return true;
}

// Room fields: nothing is written without a room, and the getters read 0
// (the caption "").
bool GetRoomWidth(CInstance*, int32_t, RValue* out) {
  Real(out, Run_Room ? Run_Room->m_width : 0);
  return true;
}
bool SetRoomWidth(CInstance*, int32_t, RValue* value) {
  if (Run_Room) Run_Room->m_width = Rounded(value);
  return true;
}
bool GetRoomHeight(CInstance*, int32_t, RValue* out) {
  Real(out, Run_Room ? Run_Room->m_height : 0);
  return true;
}
bool SetRoomHeight(CInstance*, int32_t, RValue* value) {
  if (Run_Room) Run_Room->m_height = Rounded(value);
  return true;
}
bool GetRoomCaption(CInstance*, int32_t, RValue* out) {
  RValue_SetString(out, Run_Room && Run_Room->m_pCaption ? Run_Room->m_pCaption : "");
  return true;
}
// The room holds its caption as a heap block of its own, allocated here and freed when the caption
// is replaced. Without a room the assignment succeeds and does nothing.
bool SetRoomCaption(CInstance*, int32_t, RValue* value) {
  CRoom* room = Run_Room;
  if (!room) return true;
  char* copy = nullptr;
  // Only a string value that has text yields a copy. A number, or a string without a record,
  // leaves copy null, which clears the caption and makes the getter read "" again.
  if (RValue_GetKind(value) == VALUE_STRING && value->pRefString && value->pRefString->Text()) {
    const char* text = value->pRefString->Text();
    // The extra byte is the terminating zero, which the memcpy carries over with the text.
    const size_t n = std::strlen(text) + 1;
    copy = static_cast<char*>(MemAllocNoClear(n));
    std::memcpy(copy, text, n);
  }
  // The old block is freed only after the copy is complete, so the new text would still be read
  // intact if it came from the old caption.
  if (room->m_pCaption) MemFree(room->m_pCaption);
  room->m_pCaption = copy;
  return true;
}

bool GetRoomSpeed(CInstance*, int32_t, RValue* out) {
  // The speed lives in FrameTimer, not in the room record, so room_speed can be read and set
  // without a current room, unlike room_width and its neighbours.
  Real(out, FrameTimer::GetFPS());
  return true;
}
bool SetRoomSpeed(CInstance*, int32_t, RValue* value) {
  const double speed = Number(value);
  // The test uses the rounded number but the timer gets the unrounded one: 59.94 is set as 59.94,
  // while 0.2 rounds to 0 and is refused. A refused value leaves the frame rate unchanged.
  if (RoundDouble(speed) <= 0) {
    Runtime_Error("Trying to set the room speed to a value <= 0.");
    return false;
  }
  FrameTimer::SetFPS(speed);
  return true;
}

bool GetRoomPersistent(CInstance*, int32_t, RValue* out) {
  Real(out, Run_Room && Run_Room->m_persistent ? 1.0 : 0.0);
  return true;
}
bool SetRoomPersistent(CInstance*, int32_t, RValue* value) {
  if (Run_Room) Run_Room->m_persistent = RoundedBool(value);
  return true;
}
bool GetBackgroundColour(CInstance*, int32_t, RValue* out) {
  // The unsigned colour is read as a signed 32-bit number, so one with its top bit set comes back
  // negative: 0xFF000000 reads as -16777216. The setter's cast back to unsigned restores the same
  // bits.
  Real(out, Run_Room ? static_cast<int32_t>(Run_Room->m_colour) : 0);
  return true;
}
bool SetBackgroundColour(CInstance*, int32_t, RValue* value) {
  if (Run_Room) Run_Room->m_colour = static_cast<uint32_t>(Rounded(value));
  return true;
}
bool GetBackgroundShowColour(CInstance*, int32_t, RValue* out) {
  Real(out, Run_Room && Run_Room->m_showColour ? 1.0 : 0.0);
  return true;
}
bool SetBackgroundShowColour(CInstance*, int32_t, RValue* value) {
  if (Run_Room) Run_Room->m_showColour = RoundedBool(value);
  return true;
}
bool GetViewEnabled(CInstance*, int32_t, RValue* out) {
  Real(out, Run_Room && Run_Room->m_enableViews ? 1.0 : 0.0);
  return true;
}
bool SetViewEnabled(CInstance*, int32_t, RValue* value) {
  if (Run_Room) Run_Room->m_enableViews = RoundedBool(value);
  return true;
}
bool GetViewCurrent(CInstance*, int32_t, RValue* out) {
  Real(out, Run_Room ? g_RunState.viewCurrent : -1);
  return true;
}

// ---------------------------------------------------------------------------
// Backgrounds and views: slot or view i of the current room (i past the
// eight taken as 0). Without a room the getters read -1 and the setters do
// nothing.

RoomBackground* Slot(int32_t index) {
  return Run_Room ? Run_Room->m_pBackgrounds[Element(index, kRoomBackgroundCount)] : nullptr;
}
// Like Slot, this is passed as the Find argument of the templates below, so its signature has to
// stay a pointer to the record from an int32_t.
RoomView* View(int32_t index) { return Run_Room ? Run_Room->m_pViews[Element(index, kRoomViews)] : nullptr; }

// Record type, lookup function and field are all template arguments, so each variable gets a plain
// function of its own that fits the getter column of the table without carrying data. With a room
// the result is 0 or 1, which leaves -1 to mean that there is none.
template <class Record, Record* (*Find)(int32_t), bool Record::*Field>
bool GetRecordBool(CInstance*, int32_t index, RValue* out) {
  Record* r = Find(index);
  Real(out, r ? (r->*Field ? 1.0 : 0.0) : -1.0);
  return true;
}
template <class Record, Record* (*Find)(int32_t), bool Record::*Field>
bool SetRecordBool(CInstance*, int32_t index, RValue* value) {
  if (Record* r = Find(index)) r->*Field = RoundedBool(value);
  return true;
}
template <class Record, Record* (*Find)(int32_t), float Record::*Field>
bool GetRecordFloat(CInstance*, int32_t index, RValue* out) {
  Record* r = Find(index);
  Real(out, r ? r->*Field : -1.0);
  return true;
}
// The field is a float while scripts read doubles, so a written value can come back slightly
// changed: 0.1 reads as about 0.1000000015.
template <class Record, Record* (*Find)(int32_t), float Record::*Field>
bool SetRecordFloat(CInstance*, int32_t index, RValue* value) {
  if (Record* r = Find(index)) r->*Field = Float(value);
  return true;
}
// Int is a parameter of its own because a member pointer must match the field's type exactly, and
// the records mix int32_t and uint32_t fields. It has to precede Field, whose type is built from
// it.
template <class Record, Record* (*Find)(int32_t), class Int, Int Record::*Field>
bool GetRecordInt(CInstance*, int32_t index, RValue* out) {
  Record* r = Find(index);
  Real(out, r ? static_cast<int32_t>(r->*Field) : -1);
  return true;
}
template <class Record, Record* (*Find)(int32_t), class Int, Int Record::*Field>
bool SetRecordInt(CInstance*, int32_t index, RValue* value) {
  if (Record* r = Find(index)) r->*Field = static_cast<Int>(Rounded(value));
  return true;
}

// Each of these macros expands to a getter and its setter with a comma between them, filling both
// function columns of a table row. A field set up this way can therefore be both read and written.
#define BG_BOOL(f) GetRecordBool<RoomBackground, Slot, &RoomBackground::f>, SetRecordBool<RoomBackground, Slot, &RoomBackground::f>
#define BG_FLOAT(f) \
  GetRecordFloat<RoomBackground, Slot, &RoomBackground::f>, SetRecordFloat<RoomBackground, Slot, &RoomBackground::f>
// Takes the field's type because background_index is an int32_t and background_blend a uint32_t.
#define BG_INT(T, f) \
  GetRecordInt<RoomBackground, Slot, T, &RoomBackground::f>, SetRecordInt<RoomBackground, Slot, T, &RoomBackground::f>
// The views are worked out again from these records at every draw, so a
// write needs no mark of its own.
#define VIEW_FLOAT(f) GetRecordFloat<RoomView, View, &RoomView::f>, SetRecordFloat<RoomView, View, &RoomView::f>
// Needs no type argument, since every view field used through it is an int32_t; a field of another
// type would fail to compile here.
#define VIEW_INT(f) \
  GetRecordInt<RoomView, View, int32_t, &RoomView::f>, SetRecordInt<RoomView, View, int32_t, &RoomView::f>

// The size of the slot's background; 0 without a room or a background.
bool GetBackgroundWidth(CInstance*, int32_t index, RValue* out) {
  // The index can be set by scripts through background_index and may name no background, so its
  // existence is checked before the size is asked for.
  RoomBackground* b = Slot(index);
  Real(out, b && Background_Exists(b->index) ? Background_GetWidth(b->index) : 0);
  return true;
}
bool GetBackgroundHeight(CInstance*, int32_t index, RValue* out) {
  RoomBackground* b = Slot(index);
  Real(out, b && Background_Exists(b->index) ? Background_GetHeight(b->index) : 0);
  return true;
}

bool GetViewSurfaceId(CInstance*, int32_t index, RValue* out) {
  RoomView* v = View(index);
  Ref(out, kRefSurface, v ? v->surfaceId : -1);
  return true;
}
bool SetViewSurfaceId(CInstance*, int32_t index, RValue* value) {
  // Not done through SetRecordInt because the value is taken as a surface reference, the same kind
  // the getter hands out. It is converted even when there is no view to store it in.
  const int32_t surface = Arg_GetRef(value, 0, kRefSurface, false);
  if (RoomView* v = View(index)) v->surfaceId = surface;
  return true;
}
// Separate from GetRecordInt because it reads 0 without a room, not -1. The setter has no such
// case, so the table uses the template for it.
bool GetViewCamera(CInstance*, int32_t index, RValue* out) {
  RoomView* v = View(index);
  Real(out, v ? v->cameraID : 0);
  return true;
}

// ---------------------------------------------------------------------------
// Input

bool GetMouseX(CInstance*, int32_t, RValue* out) {
  Real(out, Mouse_GetRoomX(0));
  return true;
}
bool GetMouseY(CInstance*, int32_t, RValue* out) {
  Real(out, Mouse_GetRoomY(0));
  return true;
}
bool GetMouseButton(CInstance*, int32_t, RValue* out) {
  Real(out, IO_GetMouseButton(0));
  return true;
}
bool SetMouseButton(CInstance*, int32_t, RValue* value) {
  IO_SetMouseButton(0, Rounded(value));
  return true;
}
bool GetMouseLastButton(CInstance*, int32_t, RValue* out) {
  Real(out, IO_GetMouseLastButton(0));
  return true;
}
bool SetMouseLastButton(CInstance*, int32_t, RValue* value) {
  IO_SetMouseLastButton(0, Rounded(value));
  return true;
}
bool GetKeyboardKey(CInstance*, int32_t, RValue* out) {
  Real(out, IO_GetKeyboardKey());
  return true;
}
bool SetKeyboardKey(CInstance*, int32_t, RValue* value) {
  IO_SetKeyboardKey(Rounded(value));
  return true;
}
bool GetKeyboardLastKey(CInstance*, int32_t, RValue* out) {
  Real(out, IO_GetKeyboardLastKey());
  return true;
}
bool SetKeyboardLastKey(CInstance*, int32_t, RValue* value) {
  IO_SetKeyboardLastKey(Rounded(value));
  return true;
}
bool GetKeyboardLastChar(CInstance*, int32_t, RValue* out) {
  RValue_SetString(out, IO_GetKeyboardLastChar());
  return true;
}
bool SetKeyboardLastChar(CInstance*, int32_t, RValue* value) {
  // A value that is not a string is ignored and the last character stays as it was. Of a string
  // only the first character counts: "abc" stores 97, the code point of a, and a string value
  // without text stores 0.
  if (RValue_GetKind(value) == VALUE_STRING) {
    const char* text = RValue_GetCString(value);
    // The first character, decoded: the getter hands the value back as a code point.
    IO_SetKeyboardLastChar(text ? UTF8_PeekChar(text) : 0u);
  }
  return true;
}
bool GetKeyboardString(CInstance*, int32_t, RValue* out) {
  RValue_SetString(out, IO_GetKeyboardString());
  return true;
}
bool SetKeyboardString(CInstance*, int32_t, RValue* value) {
  // A value that is not a string clears the typed text instead of being converted, so assigning 5
  // leaves "". The second test, on the next line, covers a string value whose text is null.
  const char* text = RValue_GetKind(value) == VALUE_STRING ? RValue_GetCString(value) : "";
  IO_SetKeyboardString(text ? text : "");
  return true;
}

bool GetCursorSprite(CInstance*, int32_t, RValue* out) {
  Real(out, g_RunState.cursorSprite);
  return true;
}
bool SetCursorSprite(CInstance*, int32_t, RValue* value) {
  g_RunState.cursorSprite = Rounded(value);
  return true;
}

bool GetShowScore(CInstance*, int32_t, RValue* out) {
  Real(out, g_RunState.showScore ? 1.0 : 0.0);
  return true;
}
bool SetShowScore(CInstance*, int32_t, RValue* value) {
  g_RunState.showScore = RoundedBool(value);
  // Set on every assignment, whatever the value, so a score display switched off by a script can
  // be told from one never assigned. The lives and health flags keep no such mark.
  g_RunState.showScoreSet = true;
  return true;
}
bool GetShowLives(CInstance*, int32_t, RValue* out) {
  Real(out, g_RunState.showLives ? 1.0 : 0.0);
  return true;
}
bool SetShowLives(CInstance*, int32_t, RValue* value) {
  g_RunState.showLives = RoundedBool(value);
  return true;
}
bool GetShowHealth(CInstance*, int32_t, RValue* out) {
  Real(out, g_RunState.showHealth ? 1.0 : 0.0);
  return true;
}
bool SetShowHealth(CInstance*, int32_t, RValue* value) {
  g_RunState.showHealth = RoundedBool(value);
  return true;
}

// The record of a string value, with a reference for the keeper; any other
// kind is kept as its text.
RefString* KeptRecordOf(RValue* value) {
  // Both ways out give the caller one reference to own: either the value's record, shared and
  // counted once more, or a fresh copy of the converted text. The caller must pass it to Keep or
  // release it. A string value without a record gives null.
  if (RValue_GetKind(value) == VALUE_STRING) {
    if (value->pRefString) value->pRefString->IncRef();
    return value->pRefString;
  }
  return RefString::CreateCopy(Arg_GetString(value, 0));
}

// Replaces a kept record, releasing the one held before.
void Keep(RefString** slot, RefString* record) {
  // The old record is released last. KeptRecordOf has already counted the new one, so assigning a
  // caption its own record takes the count from 1 to 2 and back to 1; releasing first could
  // destroy the record about to be stored.
  RefString* old = *slot;
  *slot = record;
  if (old) RefString::DecRef(old);
}

template <Caption C>
bool GetCaption(CInstance*, int32_t, RValue* out) {
  RValue_SetStringFromRecord(out, g_captions[C]);
  return true;
}
// Any kind of value is accepted, as KeptRecordOf turns what is not a string into text. Keep then
// takes over the reference, so nothing is released here.
template <Caption C>
bool SetCaption(CInstance*, int32_t, RValue* value) {
  Keep(&g_captions[C], KeptRecordOf(value));
  return true;
}

// ---------------------------------------------------------------------------
// Time, events and errors

bool GetFps(CInstance*, int32_t, RValue* out) {
  Real(out, Run_GetFPS());
  return true;
}
bool GetFpsReal(CInstance*, int32_t, RValue* out) {
  Real(out, GR_GetMeasuredFrameRate());
  return true;
}
bool GetCurrentTime(CInstance*, int32_t, RValue* out) {
  // Microseconds divided by 1000 give milliseconds: 2,500,000 reads as 2500.
  Real(out, static_cast<double>(Clock_GetMicroseconds() / 1000));
  return true;
}

// Used as a template argument, so the seven current_ variables for date and time share one getter
// body, with the field chosen at compile time.
enum class DateField { Year, Month, Day, Weekday, Hour, Minute, Second };
template <DateField F>
bool GetDate(CInstance*, int32_t, RValue* out) {
  const struct tm* t = Date_GetCurrentTime();
  int32_t v = 0;
  // When no time is available the field reads 0, which for the year, month and day cannot be
  // mistaken for a real date.
  if (t) {
    switch (F) {
      // The C library counts years from 1900 and, on the next line, months from 0: tm_year 124
      // with tm_mon 0 reads as year 2024, month 1. The other fields are passed on as they are.
      case DateField::Year: v = t->tm_year + 1900; break;
      case DateField::Month: v = t->tm_mon + 1; break;
      case DateField::Day: v = t->tm_mday; break;
      // Counted from Sunday as 0 to Saturday as 6, as struct tm defines it.
      case DateField::Weekday: v = t->tm_wday; break;
      case DateField::Hour: v = t->tm_hour; break;
      case DateField::Minute: v = t->tm_min; break;
      case DateField::Second: v = t->tm_sec; break;
    }
  }
  Real(out, v);
  return true;
}

bool GetEventType(CInstance*, int32_t, RValue* out) {
  Real(out, Event_CurrentType);
  return true;
}
bool GetEventNumber(CInstance*, int32_t, RValue* out) {
  Real(out, Event_CurrentNumber);
  return true;
}
bool GetEventObject(CInstance*, int32_t, RValue* out) {
  Real(out, Event_CurrentObject);
  return true;
}
// Compiled event code has no separate actions: the running action is the first.
bool GetEventAction(CInstance*, int32_t, RValue* out) {
  Real(out, 0.0);
  return true;
}

bool GetErrorOccurred(CInstance*, int32_t, RValue* out) {
  Real(out, g_ErrorOccurred ? 1.0 : 0.0);
  return true;
}
bool SetErrorOccurred(CInstance*, int32_t, RValue* value) {
  // Compared with one half directly, not rounded: 0.5 sets the flag and 0.4 clears it.
  g_ErrorOccurred = Number(value) >= 0.5;
  return true;
}
bool GetErrorLast(CInstance*, int32_t, RValue* out) {
  Release(out);
  Error_GetLast(out);
  return true;
}
// Error_SetLast takes a value, not a record, so the text is wrapped in a local string value whose
// fields are all filled by hand. Non-string values are kept as their text, as with the captions.
bool SetErrorLast(CInstance*, int32_t, RValue* value) {
  RValue text;
  text.flags = 0;
  text.kind = VALUE_STRING;
  text.pRefString = KeptRecordOf(value);
  Error_SetLast(&text);
  // Gives back the reference KeptRecordOf took for this local; without it each assignment would
  // leave the record counted once too often and never freed.
  RValue_FreeManaged(&text);
  return true;
}

// ---------------------------------------------------------------------------
// Engine handles

bool GetApplicationSurface(CInstance*, int32_t, RValue* out) {
  Ref(out, kRefSurface, g_ApplicationSurface);
  return true;
}
bool GetFontTexturePageSize(CInstance*, int32_t, RValue* out) {
  // Stored as a 64-bit integer with its own kind, not through Real like the other numbers, so
  // scripts receive an integer value.
  out->v64 = Font_GetTexturePageSize();
  out->kind = VALUE_INT64;
  return true;
}
bool SetFontTexturePageSize(CInstance*, int32_t, RValue* value) {
  Font_SetTexturePageSize(Arg_GetInt32(value, 0));
  return true;
}
bool GetAudioBusMain(CInstance*, int32_t, RValue* out) {
  // Without a main bus the variable reads as undefined, which a script can test for, instead of an
  // object value holding null.
  if (TGObjectBase* bus = Audio_GetMainBus()) {
    RValue_InitObject(out, bus);
  } else {
    Undefined(out);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The registration list: the row order fixes the ids from 91.

struct GlobalVariable {
  const char* name;
  TBuiltinGetter getter;
  // Null for a variable that scripts can read but not assign, such as argument_count or fps.
  TBuiltinSetter setter;
};

// Rows are registered in order, so row k gets id 91 + k: argument_relative is 91, argument 92,
// argument0 93 and audio_bus_main, the last, 210. Inserting, removing or moving a row shifts the
// ids after it. The color and colour spellings share their functions but take separate rows and
// ids.
const GlobalVariable kGlobalVariables[] = {
    {"argument_relative", GetArgumentRelative, nullptr},
    {"argument", GetArgument, SetArgument},
    {"argument0", GetArgumentN<0>, SetArgumentN<0>},
    {"argument1", GetArgumentN<1>, SetArgumentN<1>},
    {"argument2", GetArgumentN<2>, SetArgumentN<2>},
    {"argument3", GetArgumentN<3>, SetArgumentN<3>},
    {"argument4", GetArgumentN<4>, SetArgumentN<4>},
    {"argument5", GetArgumentN<5>, SetArgumentN<5>},
    {"argument6", GetArgumentN<6>, SetArgumentN<6>},
    {"argument7", GetArgumentN<7>, SetArgumentN<7>},
    {"argument8", GetArgumentN<8>, SetArgumentN<8>},
    {"argument9", GetArgumentN<9>, SetArgumentN<9>},
    {"argument10", GetArgumentN<10>, SetArgumentN<10>},
    {"argument11", GetArgumentN<11>, SetArgumentN<11>},
    {"argument12", GetArgumentN<12>, SetArgumentN<12>},
    {"argument13", GetArgumentN<13>, SetArgumentN<13>},
    {"argument14", GetArgumentN<14>, SetArgumentN<14>},
    {"argument15", GetArgumentN<15>, SetArgumentN<15>},
    {"argument_count", GetArgumentCount, nullptr},
    {"debug_mode", GetDebugMode, nullptr},
    {"pointer_invalid", GetPointerInvalid, nullptr},
    {"pointer_null", GetPointerNull, nullptr},
    {"undefined", GetUndefined, nullptr},
    {"NaN", GetNaN, nullptr},
    {"infinity", GetInfinity, nullptr},
    {"room", GetRoom, SetRoom},
    {"room_first", GetRoomFirst, nullptr},
    {"room_last", GetRoomLast, nullptr},
    {"transition_kind", GetTransitionKind, SetTransitionKind},
    {"transition_steps", GetZero, SetNothing},
    {"score", GetScore, SetScore},
    {"lives", GetLives, SetLives},
    {"health", GetHealth, SetHealth},
    {"game_id", GetGameId, nullptr},
    {"game_display_name", GetGameDisplayName, nullptr},
    {"game_project_name", GetGameProjectName, nullptr},
    {"game_save_id", GetGameSaveId, nullptr},
    {"working_directory", GetWorkingDirectory, nullptr},
    {"temp_directory", GetTempDirectory, nullptr},
    {"cache_directory", GetCacheDirectory, nullptr},
    {"program_directory", GetProgramDirectory, nullptr},
    {"instance_count", GetInstanceCount, nullptr},
    {"instance_id", GetInstanceId, nullptr},
    {"room_width", GetRoomWidth, SetRoomWidth},
    {"room_height", GetRoomHeight, SetRoomHeight},
    {"room_caption", GetRoomCaption, SetRoomCaption},
    {"room_speed", GetRoomSpeed, SetRoomSpeed},
    {"room_persistent", GetRoomPersistent, SetRoomPersistent},
    {"background_color", GetBackgroundColour, SetBackgroundColour},
    {"background_showcolor", GetBackgroundShowColour, SetBackgroundShowColour},
    {"background_colour", GetBackgroundColour, SetBackgroundColour},
    {"background_showcolour", GetBackgroundShowColour, SetBackgroundShowColour},
    {"background_visible", BG_BOOL(visible)},
    {"background_foreground", BG_BOOL(foreground)},
    {"background_index", BG_INT(int32_t, index)},
    {"background_x", BG_FLOAT(x)},
    {"background_y", BG_FLOAT(y)},
    {"background_width", GetBackgroundWidth, nullptr},
    {"background_height", GetBackgroundHeight, nullptr},
    {"background_htiled", BG_BOOL(htiled)},
    {"background_vtiled", BG_BOOL(vtiled)},
    {"background_xscale", BG_FLOAT(xscale)},
    {"background_yscale", BG_FLOAT(yscale)},
    {"background_hspeed", BG_FLOAT(hspeed)},
    {"background_vspeed", BG_FLOAT(vspeed)},
    {"background_blend", BG_INT(uint32_t, blend)},
    {"background_alpha", BG_FLOAT(alpha)},
    {"view_enabled", GetViewEnabled, SetViewEnabled},
    {"view_current", GetViewCurrent, nullptr},
    {"view_visible", GetRecordBool<RoomView, View, &RoomView::visible>,
     SetRecordBool<RoomView, View, &RoomView::visible>},
    {"view_xview", VIEW_FLOAT(xview)},
    {"view_yview", VIEW_FLOAT(yview)},
    {"view_wview", VIEW_FLOAT(wview)},
    {"view_hview", VIEW_FLOAT(hview)},
    {"view_xport", VIEW_INT(xport)},
    {"view_yport", VIEW_INT(yport)},
    {"view_wport", VIEW_INT(wport)},
    {"view_hport", VIEW_INT(hport)},
    {"view_angle", VIEW_FLOAT(angle)},
    {"view_hborder", VIEW_INT(hborder)},
    {"view_vborder", VIEW_INT(vborder)},
    {"view_hspeed", VIEW_INT(hspeed)},
    {"view_vspeed", VIEW_INT(vspeed)},
    {"view_object", VIEW_INT(object)},
    {"view_surface_id", GetViewSurfaceId, SetViewSurfaceId},
    {"view_camera", GetViewCamera, SetRecordInt<RoomView, View, int32_t, &RoomView::cameraID>},
    {"mouse_x", GetMouseX, nullptr},
    {"mouse_y", GetMouseY, nullptr},
    {"mouse_button", GetMouseButton, SetMouseButton},
    {"mouse_lastbutton", GetMouseLastButton, SetMouseLastButton},
    {"keyboard_key", GetKeyboardKey, SetKeyboardKey},
    {"keyboard_lastkey", GetKeyboardLastKey, SetKeyboardLastKey},
    {"keyboard_lastchar", GetKeyboardLastChar, SetKeyboardLastChar},
    {"keyboard_string", GetKeyboardString, SetKeyboardString},
    {"cursor_sprite", GetCursorSprite, SetCursorSprite},
    {"show_score", GetShowScore, SetShowScore},
    {"show_lives", GetShowLives, SetShowLives},
    {"show_health", GetShowHealth, SetShowHealth},
    {"caption_score", GetCaption<kCaptionScore>, SetCaption<kCaptionScore>},
    {"caption_lives", GetCaption<kCaptionLives>, SetCaption<kCaptionLives>},
    {"caption_health", GetCaption<kCaptionHealth>, SetCaption<kCaptionHealth>},
    {"fps", GetFps, nullptr},
    {"fps_real", GetFpsReal, nullptr},
    {"current_time", GetCurrentTime, nullptr},
    {"current_year", GetDate<DateField::Year>, nullptr},
    {"current_month", GetDate<DateField::Month>, nullptr},
    {"current_day", GetDate<DateField::Day>, nullptr},
    {"current_weekday", GetDate<DateField::Weekday>, nullptr},
    {"current_hour", GetDate<DateField::Hour>, nullptr},
    {"current_minute", GetDate<DateField::Minute>, nullptr},
    {"current_second", GetDate<DateField::Second>, nullptr},
    {"event_type", GetEventType, nullptr},
    {"event_number", GetEventNumber, nullptr},
    {"event_object", GetEventObject, nullptr},
    {"event_action", GetEventAction, nullptr},
    {"error_occurred", GetErrorOccurred, SetErrorOccurred},
    {"error_last", GetErrorLast, SetErrorLast},
    {"application_surface", GetApplicationSurface, nullptr},
    {"font_texture_page_size", GetFontTexturePageSize, SetFontTexturePageSize},
    {"audio_bus_main", GetAudioBusMain, nullptr},
};
// 91 + 120 - 1 = 210. This catches an added or lost row when compiling, but not two rows that have
// changed places.
static_assert(sizeof(kGlobalVariables) / sizeof(kGlobalVariables[0]) == 120, "ids 91 to 210");

#undef BG_BOOL
#undef BG_FLOAT
#undef BG_INT
#undef VIEW_FLOAT
#undef VIEW_INT

}  // namespace

void Variable_BuiltIn_AddGlobalVars() {
  // Has to run before the first row is added: it records how many instance variables there are,
  // and a global registered earlier would be counted among them.
  Variable_BuiltIn_BeginGlobals();
  // Every run starts afresh: the working directory waits for this run's game
  // file, and the captions start as the game expects them: score and lives
  // without a text, health with its label.
  Variable_BuiltIn_FreeGlobalState();
  // The slots were emptied just above, so a plain assignment overwrites no held record and Keep is
  // not needed.
  g_captions[kCaptionHealth] = RefString::CreateCopy("Health: ");
  for (const GlobalVariable& v : kGlobalVariables) Variable_BuiltIn_Add(v.name, v.getter, v.setter, 0);
  // The families register after the table, so its rows keep their ids whatever number of variables
  // each family adds.
  Platform_RegisterVariables();
  Rollback_RegisterVariables();
  Wallpaper_RegisterVariables();
}

// Runs both when the table is freed and at the start of each registration, so it must be
// repeatable: Keep with null releases a held record and leaves the slot null, and a second call
// finds nothing to release. Clearing the flag lets Variable_BuiltIn_InitWorkingDirectory set the
// folder again.
void Variable_BuiltIn_FreeGlobalState() {
  for (RefString*& caption : g_captions) Keep(&caption, nullptr);
  g_workingDirectory.clear();
  g_workingDirectorySet = false;
}

// The record is lent without a new reference, so it is good only until the caption is replaced or
// freed; a caller that keeps it longer must count it. A number outside 0 to 2 gives null, just
// like a caption without text.
RefString* Variable_BuiltIn_GetCaption(int32_t which) {
  return which >= 0 && which < 3 ? g_captions[which] : nullptr;
}

void Variable_BuiltIn_SetCaption(int32_t which, const char* text) {
  // The range is tested before the record is created, so a wrong number leaks nothing. Null text
  // is stored as an empty record, not as a null slot, and Keep takes over the new record's
  // reference.
  if (which >= 0 && which < 3) Keep(&g_captions[which], RefString::CreateCopy(text ? text : ""));
}

// ---------------------------------------------------------------------------
// Directory strings

void RValue_SetDirectoryString(RValue* out, const char* path) {
  // The path is copied before out is written, so it may point into the text that out still holds.
  // With the rule below, "saves" becomes "saves/" while "saves/" and "saves\" stay unchanged.
  std::string text = path ? path : "";
  // A folder always ends in its separator; an empty path names no folder and
  // stays empty rather than becoming the root.
  if (!text.empty() && text.back() != '/' && text.back() != '\\') text += '/';
  RValue_SetString(out, text.c_str());
}

void Variable_BuiltIn_InitWorkingDirectory(const char* gameFilePath) {
  if (g_workingDirectorySet) return;
  const std::string path = gameFilePath ? gameFilePath : "";
  // A forward slash wins even when a backslash comes later: "a/b\c.win" gives "a/". Only a path
  // without any forward slash is cut at its last backslash, unlike GetProgramDirectory, which cuts
  // at whichever separator is last.
  size_t cut = path.rfind('/');
  if (cut == std::string::npos) cut = path.rfind('\\');
  // Cutting at cut + 1 keeps the separator: "/games/demo/data.win" gives "/games/demo/", and a
  // bare "data.win" gives an empty folder.
  g_workingDirectory = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  g_workingDirectorySet = true;
  const std::string rule(73, '#');
  g_pQuietConsole->Output("%s\n", rule.c_str());
  // The folder is passed as an argument and not as the format, so a percent sign in a path is
  // printed as it is.
  g_pQuietConsole->Output("####!!!!$$$$$$ pwd - %s\n", g_workingDirectory.c_str());
  g_pQuietConsole->Output("%s\n", rule.c_str());
}
