// Stand-ins for the runtime services of Code_RuntimeServices.h until their
// subsystems are built. Every definition is weak: the owning subsystem's
// definition replaces it at link time.
#include "Code/Code_GC.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_RuntimeServices.h"

#define CORVID_WEAK __attribute__((weak))

CORVID_WEAK bool Run_IsGameRunning() { return true; }

CORVID_WEAK void Runtime_OnCollectorShutdown() {}

CORVID_WEAK void PhysicsObject_DestroyForInstance(TGObjectBase*) {}

CORVID_WEAK int32_t Instance_GetId(TGObjectBase*) { return -1; }
