// Static structs of script functions and the shared method prototype.
#pragma once

class TGObjectBase;

// A new static struct for a function ("[[Method]]", the Object prototype,
// kept in the collector's root).
TGObjectBase* Script_NewStaticStruct(const char* className);
// Creates the shared method prototype once (again after the collector has
// freed everything): a plain struct with
// no prototype, class "[[Method]]", extensible, object kind 29, whose
// "toString" (flags 6) is a Function object around the method-to-text
// operation; it is kept in the collector's root.
void Script_CreateMethodPrototype();
// The shared method prototype (null before Script_CreateMethodPrototype).
TGObjectBase* Method_GetPrototype();
