// The object table in the runner's load and prepare steps.
#pragma once

// Before the chunk pass: a new empty object table.
void Object_ResetAll();
// In PrepareGame: reads the kept "OBJT" chunk (false, with the reason on the
// output console, for a damaged one) and logs "Preparing %d objects:".
bool Object_Prepare();
