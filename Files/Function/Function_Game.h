// The game and room built-ins of scripts: room changes and the end or restart
// of the game. They only post requests (Object/Object_Commands.h); the shell
// applies them at the end of the frame.
#pragma once

// Registers the family's built-ins with the built-in function table.
void Game_RegisterFunctions();
