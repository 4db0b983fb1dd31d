// Benchmark set-up: the collector's roots as the loader makes them.
#pragma once

#include "Code/Code_GC.h"
#include "Code/Code_Object.h"

// A global object and a root container in the oldest generation; new
// objects go to generation 0 (callers that start afresh free everything the
// collector holds first, with GC_FreeAll).
inline void Bench_MakeCollectorRoots() {
  GC_SetNewObjectGeneration(kGCOldestGeneration);
  g_GlobalObject = TGObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT, false);
  g_GCRootContainer = new GCObjectContainer();
  g_GlobalObject->SetPropObject("@@ObjectContainer@@", g_GCRootContainer, 0);
  GC_RememberRoot(g_GlobalObject);
  GC_SetNewObjectGeneration(0);
}
