// The keyboard and mouse built-ins (keyboard_check, mouse_check_button,
// io_clear ...), part of the interaction family.
#pragma once

// Registers them; Interaction_RegisterFunctions calls it after the high scores.
void Input_RegisterKeyboardMouseFunctions();
