// The interaction built-ins: the high-score table's (highscore_add,
// highscore_clear, highscore_name, highscore_value, draw_highscore), then the
// keyboard and mouse built-ins (Function_Input.h), then the dialog built-ins
// (Function_Dialog.h).
#pragma once

// Registers the family's built-ins with the built-in function registry.
void Interaction_RegisterFunctions();
