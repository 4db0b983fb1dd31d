// The debug overlay's text and rectangle calls, handed to the subsystems that
// draw a debug panel of their own (the sound system's sync groups, the
// texture groups) when the overlay draws them, so that they need not call up
// into the overlay.
#pragma once

#include <cstdint>

struct DebugTextPainter {
  void (*fillRect)(float x, float y, float width, float height, uint32_t colour);
  // One line of text with a one-pixel outline.
  void (*drawOutlined)(float x, float y, uint32_t outline, uint32_t colour, const char* text);
  // The width in pixels of at most `maxChars` characters of `text`.
  int32_t (*textWidth)(const char* text, int32_t maxChars);
  float lineHeight;
};
