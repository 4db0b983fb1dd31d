// Static structs of script functions and the shared method prototype: the
// pieces of script preparation that need script objects.
#pragma once

class TGObjectBase;

// A new static struct for a function (class name = the function's name), or
// null while script objects are not available.
TGObjectBase* Script_NewStaticStruct(const char* className);
// Creates the shared method prototype once per process ("[[Method]]" with a
// "toString" property); nothing while script objects are not available.
void Script_CreateMethodPrototype();
