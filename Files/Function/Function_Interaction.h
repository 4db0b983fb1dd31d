// The interaction built-ins: for now the high-score table's (highscore_add,
// highscore_clear, highscore_name, highscore_value, draw_highscore). The
// mouse, keyboard and dialog built-ins join this family when the input
// layer lands.
#pragma once

// Registers the family's built-ins with the built-in function registry.
void Interaction_RegisterFunctions();
