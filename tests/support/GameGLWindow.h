// A game's hidden SDL window with its OpenGL context made current, for tests
// that check a box or dialog leaves that context current. Open() asserts; the
// window, its context and SDL's video go with the object.
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>

namespace testgl {

struct GameGLWindow {
  SDL_Window* window = nullptr;
  SDL_GLContext context = nullptr;

  void Open() {
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window = SDL_CreateWindow("game", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    context = SDL_GL_CreateContext(window);
    ASSERT_NE(context, nullptr) << SDL_GetError();
    ASSERT_EQ(SDL_GL_MakeCurrent(window, context), 0);
  }
  ~GameGLWindow() {
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
  }
};

}  // namespace testgl
