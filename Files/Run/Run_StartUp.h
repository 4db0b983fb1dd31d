// Start-up: everything from the job manager to the first room, the graphics
// start, the game's preparation, the start of the game, the registration of
// every built-in family and the splash picture.
//
// Every step prints a one-line message on a log console; the texts and their
// order are part of the behaviour.
#pragma once

#include <cstdint>

// The start-up sequence. On a game that cannot be loaded or started it says
// why, sets the runner's exit code and returns; the run then ends as usual.
void Runner_StartUp();
// Graphics device and the textures of backgrounds and sprites.
bool Runner_InitGraphics();
// Audio and the game's scripts, timelines, objects, rooms and sequences.
bool PrepareGame();
// Starts the game and resets the frame clocks; prints "Entering main loop.".
void Run_Start();
// Registers every family of built-in functions, each after its label.
void InitCSLFunctions();

// The splash picture: "splash.png" in the game's folder.
bool Splash_IsAvailable();
// Frame i >= 0 draws it fitted into the window's client area as it is now
// (the header's size when there is no window); -1 frees it.
void Splash_DrawFrame(int32_t frame);
// The rectangle (x0, y0, x1, y1) in which a picture of the given size is drawn
// in a window of the given size: the whole height with side margins when the
// window is wider, the whole width with margins above and below when it is
// taller. A zero height gives the whole window.
void Splash_FitRect(float windowWidth, float windowHeight, float pictureWidth, float pictureHeight, float out[4]);
// Number of splash frames shown at start-up.
constexpr int32_t kSplashFrames = 5;
