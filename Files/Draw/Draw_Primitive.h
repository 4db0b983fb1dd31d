// Untextured 2D shapes, clears and the free-form vertex list of
// draw_primitive_begin ... draw_primitive_end.
//
// Every shape is immediate: its vertices go straight into the vertex
// builder's pending batch (white texture, z = the draw depth), so consecutive
// shapes of the same kind and format join one draw call. Nothing is kept
// between calls but the circle table and the open vertex list.
//
// Conventions:
// - Colours are packed 0xAABBGGRR. Colours passed in are script colours: their
//   alpha byte is replaced by the current draw alpha. Shapes without colour
//   arguments use the current draw colour (Draw_Colour.h).
// - The shapes add a fixed offset of (1, 1) to their coordinates (so that
//   pixel edges land as the game's art expects); each operation says where.
//   The free-form vertex list is not offset.
// - `outline` draws an outline only when it is exactly 1.
//
// Main thread only.
#pragma once

#include <cstdint>

// The offset the shapes add to coordinates.
constexpr float kPrimitiveOffset = 1.0f;

// Points and lines.
void GR_Draw_Point(float x, float y);
void GR_Draw_PointColour(float x, float y, uint32_t colour);
void GR_Draw_Line(float x1, float y1, float x2, float y2);
void GR_Draw_LineColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2);
// Two triangles `width` wide; a zero-length line draws nothing.
void GR_Draw_LineWidth(float x1, float y1, float x2, float y2, float width);
void GR_Draw_LineWidthColour(float x1, float y1, float x2, float y2, float width, uint32_t colour1,
                             uint32_t colour2);
// A line with a filled head at (x2, y2), min(length, size) long.
void GR_Draw_Arrow(float x1, float y1, float x2, float y2, float size);

// Rectangles: the offset goes to the corner passed second, then the corners
// are ordered; a whole-numbered right or bottom edge gets 0.01. Colours 1..4
// are top-left, top-right, bottom-right, bottom-left.
void GR_Draw_Rectangle(float x1, float y1, float x2, float y2, uint8_t outline);
void GR_Draw_RectangleColour(float x1, float y1, float x2, float y2, uint32_t colour1, uint32_t colour2,
                             uint32_t colour3, uint32_t colour4, uint8_t outline);
// Rounded rectangles: `cornerX` and `cornerY` are the size of the rounded
// corner (each arc's radius is half of it).
void GR_Draw_RoundRect(float x1, float y1, float x2, float y2, float cornerX, float cornerY, uint8_t outline);
void GR_Draw_RoundRectColour(float x1, float y1, float x2, float y2, float cornerX, float cornerY,
                             uint32_t centreColour, uint32_t edgeColour, uint8_t outline);
// Shared by the above; its colours already carry their alpha byte.
void GR_Draw_RoundRectTwoColour(float x1, float y1, float x2, float y2, float cornerX, float cornerY,
                                uint32_t centreColour, uint32_t edgeColour, uint8_t outline);

// Circles and ellipses, from the circle table.
void GR_Draw_Circle(float x, float y, float radius, uint8_t outline);
void GR_Draw_CircleColour(float x, float y, float radius, uint32_t centreColour, uint32_t edgeColour,
                          uint8_t outline);
void GR_Draw_Ellipse(float x1, float y1, float x2, float y2, uint8_t outline);
void GR_Draw_EllipseColour(float x1, float y1, float x2, float y2, uint32_t centreColour, uint32_t edgeColour,
                           uint8_t outline);
// Shared by the above; its colours already carry their alpha byte.
void GR_Draw_EllipseTwoColour(float x1, float y1, float x2, float y2, uint32_t centreColour,
                              uint32_t edgeColour, uint8_t outline);

void GR_Draw_Triangle(float x1, float y1, float x2, float y2, float x3, float y3, uint8_t outline);
void GR_Draw_TriangleColour(float x1, float y1, float x2, float y2, float x3, float y3, uint32_t colour1,
                            uint32_t colour2, uint32_t colour3, uint8_t outline);

// A bevelled button: light top-left, dark bottom-right (swapped unless `up`
// is exactly 1), the face in the current colour.
void GR_Draw_Button(float x1, float y1, float x2, float y2, uint8_t up);
// A bar filled to amount (0 .. 100) from the side `direction` names (0 left,
// 1 right, 2 top, 3 bottom; others as 0), coloured between min, mid and max.
void GR_Draw_Healthbar(float x1, float y1, float x2, float y2, float amount, uint32_t backColour,
                       uint32_t minColour, uint32_t midColour, uint32_t maxColour, int32_t direction,
                       bool showBack, bool showBorder);

// The circle table: precision segments (a multiple of 4 in 4 .. 64; 24 at
// start). Setting raises below 4 to 4, caps above 64 at 64 and rounds down to
// a multiple of 4 otherwise.
void GR_Draw_SetCirclePrecision(int32_t precision);
int32_t GR_Draw_GetCirclePrecision();
// Precision 24 and its table (start-up).
void GR_Draw_InitCircleTable();
// Entry k (0 .. precision) of the table: cos and sin of 2k pi / precision in
// single precision.
float GR_Draw_CircleCos(int32_t k);
float GR_Draw_CircleSin(int32_t k);

// Flushes the batch, then clears the bound targets to colour (0xAABBGGRR,
// alpha included), depth to 1 and stencil to 0.
void GR_Draw_Clear(uint32_t colour);
// As GR_Draw_Clear with the alpha byte of `alpha` or-ed into colour.
void GR_Draw_ClearAlpha(uint32_t colour, float alpha);

// The free-form vertex list (at most kPrimitiveListMax vertices; further
// ones are dropped). `texture` is -1 (none), a texture slot or a live page
// entry handle; anything else is the run-time error "Illegal texture
// supplied." and leaves the list untextured. Vertices added without a begin
// join the last list; the end draws the list and keeps it.
constexpr int32_t kPrimitiveListMax = 1001;
void GR_Draw_PrimitiveBegin(int32_t kind, int64_t texture);
void GR_Draw_Vertex(float x, float y);
void GR_Draw_VertexColour(float x, float y, uint32_t colour, float alpha);
// u, v in the page entry's image (0 .. 1) when the list has one, else in the
// texture.
void GR_Draw_VertexTexture(float x, float y, float u, float v);
void GR_Draw_VertexTextureColour(float x, float y, float u, float v, uint32_t colour, float alpha);
void GR_Draw_PrimitiveEnd();
// Vertices in the open list (for tests).
int32_t GR_Draw_PrimitiveCount();
