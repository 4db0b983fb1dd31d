// The runtime's table of services and its neutral entries.
#include "Code/Code_RuntimeServices.h"

#include "Base/Base_Console.h"

namespace Code_RuntimeServices {
namespace {

int32_t NoInstanceId(TGObjectBase*) { return -1; }
TGObjectBase* NoInstance(int32_t) { return nullptr; }
// Clearing the flag lets a caller tell a missing room from a room with no live instance; both
// return null.
TGObjectBase* NoActive(bool* hasRoom) {
  if (hasRoom) *hasRoom = false;
  return nullptr;
}
int32_t VisitNone(int32_t, bool, VariableTargetVisit, void*) { return 0; }
// Returns -1 where VisitNone returns 0, because here 0 would mean a current room with nothing to
// visit.
int32_t VisitNoRoom(VariableTargetVisit, void*) { return -1; }
int32_t NoIndex(TGObjectBase*) { return -1; }
const char* NoName(int32_t) { return nullptr; }
bool WriteAllowed(TGObjectBase*, int32_t, const RValue*) { return true; }
TGObjectBase* NoTarget(int32_t, CInstance*, CInstance*) { return nullptr; }
int32_t NoExtensionFunction(const char*) { return -1; }
bool NoExtensionCall(CInstance*, CInstance*, int32_t, int32_t, RValue*, RValue*) { return false; }
bool No() { return false; }
void NoPhysics(TGObjectBase*) {}
// The text is passed as an argument, so percent signs in it print literally; null prints an empty
// line.
void PrintMessage(const char* text) { g_pOutputConsole->Output("%s\n", text ? text : ""); }

// Entries are matched to the fields of RuntimeServices by position, so a new field needs its entry
// at the same place. Swapping two of the same signature would still compile.
constexpr RuntimeServices kNeutral{NoInstanceId, NoInstance,  NoInstance,          NoActive,        VisitNone,
                                   VisitNoRoom,  NoIndex,     NoIndex,             NoName,          WriteAllowed,
                                   NoTarget,     NoExtensionFunction, NoExtensionCall, No,            No,
                                   NoPhysics,    PrintMessage};

// Copied from a constant at compile time, so static constructors elsewhere can already use the
// table.
RuntimeServices g_services = kNeutral;


}  // namespace
}  // namespace Code_RuntimeServices

RuntimeServices Runtime_NeutralServices() { return Code_RuntimeServices::kNeutral; }

const RuntimeServices& Runtime_Services() { return Code_RuntimeServices::g_services; }

// Replaces the whole table without merging: a caller changing a few entries should start from
// Runtime_NeutralServices, or unset pointers stay null.
void Runtime_SetServices(const RuntimeServices* services) {
  Code_RuntimeServices::g_services = services ? *services : Code_RuntimeServices::kNeutral;
}
