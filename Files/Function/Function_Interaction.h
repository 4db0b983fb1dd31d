// The interaction built-ins: the high-score table's (highscore_add,
// highscore_clear, highscore_name, highscore_value, draw_highscore), then the
// keyboard and mouse built-ins (Function_Input.h). The dialog built-ins join
// this family when they land.
#pragma once

// Registers the family's built-ins with the built-in function registry.
void Interaction_RegisterFunctions();
