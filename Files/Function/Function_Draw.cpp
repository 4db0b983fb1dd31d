// The drawing built-ins over the renderer's draw state and the sprite layer:
// the draw switches, colour state and colour arithmetic, pixel read-back, the
// shapes and clears, circle precision and user primitives, the sprite draws
// with their direct-call fast paths.
//
// Sections: draw switches; colours; pixel read-back; shapes; primitives;
// sprites (shared checks, built-ins, fast paths); registration.
//
// Coordinates, sizes, scales, angles and alphas are read in single precision
// (Arg_GetFloat), colours as 32-bit integers (Arg_GetInt32) and passed on
// unmasked unless a built-in says otherwise: the renderer replaces a script
// colour's top byte with the draw alpha.
#include <cmath>
#include <cstdint>

#include "Base/Base_Console.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Operators.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Draw.h"
#include "Function/Function_Graphics.h"
#include "Draw/Draw_Colour.h"
#include "Draw/Draw_Primitive.h"
#include "Graphics/Graphics_Window.h"
#include "Renderer/Renderer_ReadBack.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Instance.h"
#include "Path/Path_Main.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Sprite/Sprite_Class.h"

// Named, not anonymous: the engine's sources share compile batches.
namespace function_draw {

// The argument readers, with the plain number read inline: the sprite draws
// run thousands of times a frame. Every other kind goes to the shared getter.
[[gnu::always_inline]] inline float FloatArg(const RValue* args, int32_t i) {
  // The kind is tested before val is used, since val holds a plain double only for VALUE_REAL.
  // Narrowing to float rounds to the nearest single-precision number, the precision the drawing
  // calls work in.
  return RValue_GetKind(&args[i]) == VALUE_REAL ? float(args[i].val) : Arg_GetFloat(args, i);
}
[[gnu::always_inline]] inline int32_t IntArg(const RValue* args, int32_t i) {
  // Copied out before the kind is known, but used as a number only once the test below has
  // confirmed VALUE_REAL.
  const double x = args[i].val;
  // The bounds lie one beyond the int32 range on each side and are themselves excluded, because
  // the cast drops the fraction: -2147483648.5 becomes -2147483648, which still fits. NaN fails
  // both comparisons, so it goes to the shared getter along with numbers that are too large,
  // instead of into an undefined cast.
  if (RValue_GetKind(&args[i]) == VALUE_REAL && x > -2147483649.0 && x < 2147483648.0) return int32_t(x);
  return Arg_GetInt32(args, i);
}
// The number passes through int32 first, so a negative one keeps its bit pattern: -1 becomes
// 0xFFFFFFFF.
uint32_t ColourArg(const RValue* args, int32_t i) { return static_cast<uint32_t>(IntArg(args, i)); }
uint8_t OutlineArg(const RValue* args, int32_t i) { return Arg_GetBool(args, i) ? 1 : 0; }
// The outline flags read as a number: on when above 0 (0.2 outlines).
uint8_t OutlineAboveZeroArg(const RValue* args, int32_t i) { return FloatArg(args, i) > 0.0f ? 1 : 0; }

// A float to int32 toward zero; NaN and values no int32 holds give 0 rather
// than an undefined conversion.
int32_t TruncateToInt(double x) {
  // Written as a negated range test so that NaN, for which both comparisons are false, is caught
  // as well. 2147483647.9 gives 2147483647, -3.7 gives -3 and 3000000000 gives 0.
  if (!(x > -2147483649.0 && x < 2147483648.0)) return 0;
  return static_cast<int32_t>(x);
}

// self may be null or something other than an instance. This has to hold before fields such as
// sprite_index are read through it.
bool IsInstance(CInstance* self) { return self && Instance_KindOf(self) == OBJECT_KIND_INSTANCE; }

// ---------------------------------------------------------------------------
// Draw switches

void F_DrawEnableDrawEvent(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Only sets the switch in the run state; nothing is drawn or cancelled by this call.
  g_RunState.drawEnabled = Arg_GetBool(args, 0);
}

void F_ShaderEnableCornerId(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  g_ShaderCornerIds = Arg_GetBool(args, 0);
}

void F_DrawEnableSwfAa(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  g_SwfAntiAlias = Arg_GetBool(args, 0);
}

void F_DrawSetSwfAaLevel(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Held to the range 0 to 1: 1.5 is stored as 1, -2 as 0 and 0.25 as it is. draw_get_swf_aa_level
  // can therefore answer a different number from the one a script passed.
  const float level = FloatArg(args, 0);
  // NaN counts as 0.
  g_SwfAntiAliasLevel = level > 1.0f ? 1.0f : (level > 0.0f ? level : 0.0f);
}

void F_DrawGetSwfAaLevel(BUILTIN_PARAMS) { RValue_SetReal(result, g_SwfAntiAliasLevel); }

void F_DrawEnableSkeletonBlendModes(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  g_SkeletonBlendModes = Arg_GetBool(args, 0);
  // The answer is -1 whichever way the switch was set; the state itself is read with
  // draw_get_enable_skeleton_blendmodes.
  RValue_SetReal(result, -1.0);
}

void F_DrawGetEnableSkeletonBlendModes(BUILTIN_PARAMS) { RValue_SetReal(result, g_SkeletonBlendModes ? 1.0 : 0.0); }

// ---------------------------------------------------------------------------
// Colours

void F_DrawSetColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  GR_Draw_Set_Colour(ColourArg(args, 0));
}

// The top byte is masked off, so the answer lies between 0 and 16777215 even when a script set a
// colour with higher bits. Converting from the unsigned value keeps it from turning negative.
void F_DrawGetColour(BUILTIN_PARAMS) { RValue_SetReal(result, double(g_DrawColour & 0xFFFFFFu)); }

void F_DrawSetAlpha(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  GR_Draw_Set_Alpha(FloatArg(args, 0));
}

// The stored alpha runs from 0 to 255 and is scaled back to 0 to 1. A stored 128 answers about
// 0.502, so a script should not expect to read back exactly the fraction it set.
void F_DrawGetAlpha(BUILTIN_PARAMS) { RValue_SetReal(result, double(float(g_DrawAlpha) / 255.0f)); }

void F_ColourGetRed(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Colour_GetRed(IntArg(args, 0)));
}

void F_ColourGetGreen(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Colour_GetGreen(IntArg(args, 0)));
}

void F_ColourGetBlue(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Colour_GetBlue(IntArg(args, 0)));
}

void F_ColourGetHue(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The whole colour is converted and a single component kept; the saturation and value built-ins
  // repeat the conversion for theirs.
  RValue_SetReal(result, ColourHSV_FromRGB(ColourArg(args, 0)).hue);
}

void F_ColourGetSaturation(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, ColourHSV_FromRGB(ColourArg(args, 0)).saturation);
}

void F_ColourGetValue(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, ColourHSV_FromRGB(ColourArg(args, 0)).value);
}

void F_MakeColourRGB(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const int32_t red = IntArg(args, 0);
  const int32_t green = IntArg(args, 1);
  const int32_t blue = IntArg(args, 2);
  // Components are not clamped to 0 .. 255 on the way; see Colour_MakeRGB_Fast for what larger
  // ones do.
  RValue_SetReal(result, Colour_MakeRGB_Fast(red, green, blue));
}

void F_MakeColourHSV(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const float hue = FloatArg(args, 0);
  const float saturation = FloatArg(args, 1);
  const float value = FloatArg(args, 2);
  RValue_SetReal(result, double(ColourHSV_ToRGB(ColourHSV_Set(hue, saturation, value))));
}

void F_MergeColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const uint32_t colour1 = ColourArg(args, 0);
  const uint32_t colour2 = ColourArg(args, 1);
  RValue_SetReal(result, double(Colour_Merge(colour1, colour2, FloatArg(args, 2))));
}

// ---------------------------------------------------------------------------
// Pixel read-back

// The screen target's pixel under the room point (x, y): through the current
// view's camera onto its port, or rounded when no usable view is current.
void ReadScreenPixel(RValue* result, const RValue* args) {
  // Read in single precision and then widened, so the point is rounded in the same way as the
  // coordinates given to the drawing built-ins.
  const double x = FloatArg(args, 0);
  const double y = FloatArg(args, 1);
  int32_t px = 0, py = 0;
  // Without a room there is no current view to ask for, and -1 is passed in its place. px and py
  // receive the pixel position.
  Window_RoomToWindow(Window_CurrentMapping(), Run_Room ? g_RunState.viewCurrent : -1, x, y, &px, &py);
  int32_t format = 0;
  // Asks for a block of one pixel. The call also fills in format, which Surface_DecodePixel needs
  // in order to read the block's bytes.
  void* block = GR_D3D_GrabScreenRect(px, py, 1, 1, &format);
  // No block means no pixel was obtained. The script then gets 0, and there is nothing to free.
  if (!block) {
    RValue_SetReal(result, 0.0);
    return;
  }
  Surface_DecodePixel(format, block, result);
  // The block belongs to this function once it is returned, and decoding reads from it, so it is
  // released only after the result has been set.
  MemoryManager_Free(block);
}

void F_DrawGetPixelExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  ReadScreenPixel(result, args);
}

void F_DrawGetPixel(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  ReadScreenPixel(result, args);
  // The only difference from draw_getpixel_ext: the pixel is read in the same way and its alpha is
  // removed from the result afterwards.
  Surface_DropPixelAlpha(result);
}

// ---------------------------------------------------------------------------
// Shapes

void F_DrawClear(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The clear is opaque whatever the script's top byte held: 0x000000FF becomes 0xFF0000FF.
  GR_Draw_Clear((ColourArg(args, 0) & 0xFFFFFFu) | 0xFF000000u);
}

void F_DrawClearAlpha(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // The top byte is cleared because the alpha travels separately, as argument 1.
  const uint32_t colour = ColourArg(args, 0) & 0xFFFFFFu;
  GR_Draw_ClearAlpha(colour, FloatArg(args, 1));
}

void F_DrawPoint(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // x goes into a local because C++ leaves open which argument of a call is evaluated first. With
  // a single reader left inside the call, the arguments are converted in script order. The draws
  // below follow the same pattern: every reader but the last is hoisted out.
  const float x = FloatArg(args, 0);
  GR_Draw_Point(x, FloatArg(args, 1));
}

void F_DrawPointColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const float x = FloatArg(args, 0);
  const float y = FloatArg(args, 1);
  GR_Draw_PointColour(x, y, ColourArg(args, 2));
}

// The four floats of a line or box, read in order.
struct Box {
  // Not always two corners. The textured vertices use the second pair for texture coordinates, the
  // stretched draws for a size and draw_sprite_tiled_ext for the scales.
  float x1, y1, x2, y2;
};
Box BoxArgs(const RValue* args) {
  const float x1 = FloatArg(args, 0);
  const float y1 = FloatArg(args, 1);
  const float x2 = FloatArg(args, 2);
  const float y2 = FloatArg(args, 3);
  return {x1, y1, x2, y2};
}

void F_DrawLine(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const Box b = BoxArgs(args);
  GR_Draw_Line(b.x1, b.y1, b.x2, b.y2);
}

void F_DrawLineColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  const Box b = BoxArgs(args);
  const uint32_t colour1 = ColourArg(args, 4);
  GR_Draw_LineColour(b.x1, b.y1, b.x2, b.y2, colour1, ColourArg(args, 5));
}

void F_DrawLineWidth(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  const Box b = BoxArgs(args);
  GR_Draw_LineWidth(b.x1, b.y1, b.x2, b.y2, FloatArg(args, 4));
}

void F_DrawLineWidthColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(7);
  const Box b = BoxArgs(args);
  const float width = FloatArg(args, 4);
  const uint32_t colour1 = ColourArg(args, 5);
  GR_Draw_LineWidthColour(b.x1, b.y1, b.x2, b.y2, width, colour1, ColourArg(args, 6));
}

void F_DrawRectangle(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  const Box b = BoxArgs(args);
  GR_Draw_Rectangle(b.x1, b.y1, b.x2, b.y2, OutlineArg(args, 4));
}

void F_DrawRectangleColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(9);
  const Box b = BoxArgs(args);
  // The four corner colours are read and passed on in script order, and the outline flag comes
  // last.
  const uint32_t c1 = ColourArg(args, 4);
  const uint32_t c2 = ColourArg(args, 5);
  const uint32_t c3 = ColourArg(args, 6);
  const uint32_t c4 = ColourArg(args, 7);
  GR_Draw_RectangleColour(b.x1, b.y1, b.x2, b.y2, c1, c2, c3, c4, OutlineArg(args, 8));
}

// The corner size of draw_roundrect and draw_roundrect_colour.
constexpr float kRoundRectCorner = 10.0f;

void F_DrawRoundRect(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  const Box b = BoxArgs(args);
  // One size serves both radii, so this draws the same shape as draw_roundrect_ext called with 10
  // and 10.
  GR_Draw_RoundRect(b.x1, b.y1, b.x2, b.y2, kRoundRectCorner, kRoundRectCorner, OutlineArg(args, 4));
}

void F_DrawRoundRectColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(7);
  const Box b = BoxArgs(args);
  const uint32_t centre = ColourArg(args, 4);
  const uint32_t edge = ColourArg(args, 5);
  GR_Draw_RoundRectColour(b.x1, b.y1, b.x2, b.y2, kRoundRectCorner, kRoundRectCorner, centre, edge,
                          OutlineArg(args, 6));
}

void F_DrawRoundRectExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(7);
  const Box b = BoxArgs(args);
  const float xrad = FloatArg(args, 4);
  const float yrad = FloatArg(args, 5);
  // The flag is read as a number here and in draw_triangle, while the colour forms of both read it
  // as a Boolean. The two readers treat fractions by their own rules, so swapping them could
  // change what existing scripts draw.
  GR_Draw_RoundRect(b.x1, b.y1, b.x2, b.y2, xrad, yrad, OutlineAboveZeroArg(args, 6));
}

void F_DrawRoundRectColourExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(9);
  const Box b = BoxArgs(args);
  const float xrad = FloatArg(args, 4);
  const float yrad = FloatArg(args, 5);
  const uint32_t centre = ColourArg(args, 6);
  const uint32_t edge = ColourArg(args, 7);
  GR_Draw_RoundRectColour(b.x1, b.y1, b.x2, b.y2, xrad, yrad, centre, edge, OutlineArg(args, 8));
}

void F_DrawCircle(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const float x = FloatArg(args, 0);
  const float y = FloatArg(args, 1);
  const float r = FloatArg(args, 2);
  GR_Draw_Circle(x, y, r, OutlineArg(args, 3));
}

void F_DrawCircleColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  const float x = FloatArg(args, 0);
  const float y = FloatArg(args, 1);
  const float r = FloatArg(args, 2);
  const uint32_t centre = ColourArg(args, 3);
  const uint32_t edge = ColourArg(args, 4);
  GR_Draw_CircleColour(x, y, r, centre, edge, OutlineArg(args, 5));
}

void F_DrawEllipse(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  // An ellipse is given by its surrounding box, unlike the circle, which takes a centre and a
  // radius.
  const Box b = BoxArgs(args);
  GR_Draw_Ellipse(b.x1, b.y1, b.x2, b.y2, OutlineArg(args, 4));
}

void F_DrawEllipseColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(7);
  const Box b = BoxArgs(args);
  const uint32_t centre = ColourArg(args, 4);
  const uint32_t edge = ColourArg(args, 5);
  GR_Draw_EllipseColour(b.x1, b.y1, b.x2, b.y2, centre, edge, OutlineArg(args, 6));
}

void F_DrawTriangle(BUILTIN_PARAMS) {
  BUILTIN_ARGS(7);
  // The box reader supplies the first two corners; the third follows in arguments 4 and 5.
  const Box b = BoxArgs(args);
  const float x3 = FloatArg(args, 4);
  const float y3 = FloatArg(args, 5);
  GR_Draw_Triangle(b.x1, b.y1, b.x2, b.y2, x3, y3, OutlineAboveZeroArg(args, 6));
}

void F_DrawTriangleColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(10);
  const Box b = BoxArgs(args);
  const float x3 = FloatArg(args, 4);
  const float y3 = FloatArg(args, 5);
  const uint32_t c1 = ColourArg(args, 6);
  const uint32_t c2 = ColourArg(args, 7);
  const uint32_t c3 = ColourArg(args, 8);
  GR_Draw_TriangleColour(b.x1, b.y1, b.x2, b.y2, x3, y3, c1, c2, c3, OutlineArg(args, 9));
}

void F_DrawArrow(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  const Box b = BoxArgs(args);
  GR_Draw_Arrow(b.x1, b.y1, b.x2, b.y2, FloatArg(args, 4));
}

void F_DrawButton(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  const Box b = BoxArgs(args);
  GR_Draw_Button(b.x1, b.y1, b.x2, b.y2, OutlineArg(args, 4));
}

void F_DrawHealthbar(BUILTIN_PARAMS) {
  BUILTIN_ARGS(11);
  const Box b = BoxArgs(args);
  const float amount = FloatArg(args, 4);
  const uint32_t back = ColourArg(args, 5);
  const uint32_t minColour = ColourArg(args, 6);
  const uint32_t maxColour = ColourArg(args, 7);
  const int32_t direction = IntArg(args, 8);
  const bool showBack = Arg_GetBool(args, 9);
  const bool showBorder = Arg_GetBool(args, 10);
  // The script gives two bar colours, but the renderer takes three. The middle one is mixed
  // halfway between the minimum and maximum colours and passed between them.
  GR_Draw_Healthbar(b.x1, b.y1, b.x2, b.y2, amount, back, minColour, Colour_Merge(minColour, maxColour, 0.5f),
                    maxColour, direction, showBack, showBorder);
}

// A missing path is reported; absolute draws it at its own coordinates, else
// moved to start at (x, y).
void F_DrawPath(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  // The lookup comes before the other arguments are read, so a missing path is reported without
  // converting them.
  const CPath* path = Path_Get(IntArg(args, 0));
  if (!path) {
    Runtime_Error("Trying to drawn non-existing path.");
    return;
  }
  // In the absolute case arguments 1 and 2 are not read at all, and zeros take their place.
  if (Arg_GetBool(args, 3)) {
    Path_Draw(path, 0, 0, true);
  } else {
    Path_Draw(path, FloatArg(args, 1), FloatArg(args, 2), false);
  }
}

// ---------------------------------------------------------------------------
// Circle precision and user primitives

void F_DrawSetCirclePrecision(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  GR_Draw_SetCirclePrecision(IntArg(args, 0));
}

void F_DrawGetCirclePrecision(BUILTIN_PARAMS) { RValue_SetReal(result, GR_Draw_GetCirclePrecision()); }

void F_DrawPrimitiveBegin(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The -1 stands for no texture; the textured form below passes its argument there instead.
  GR_Draw_PrimitiveBegin(IntArg(args, 0), -1);
}

// The texture is a slot or a live page entry's handle; any other number is
// refused there and never read as an address.
void F_DrawPrimitiveBeginTexture(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t kind = IntArg(args, 0);
  // Arg_GetPtrOrNumber is used rather than IntArg because a handle may be wider than the 32 bits
  // IntArg can carry.
  GR_Draw_PrimitiveBegin(kind, Arg_GetPtrOrNumber(args, 1));
}

void F_DrawVertex(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const float x = FloatArg(args, 0);
  GR_Draw_Vertex(x, FloatArg(args, 1));
}

void F_DrawVertexColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const float x = FloatArg(args, 0);
  const float y = FloatArg(args, 1);
  const uint32_t colour = ColourArg(args, 2);
  GR_Draw_VertexColour(x, y, colour, FloatArg(args, 3));
}

void F_DrawVertexTexture(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  // The first pair is the vertex position and the second its texture coordinates; the struct only
  // keeps the four reads in order.
  const Box b = BoxArgs(args);
  GR_Draw_VertexTexture(b.x1, b.y1, b.x2, b.y2);
}

void F_DrawVertexTextureColour(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  const Box b = BoxArgs(args);
  const uint32_t colour = ColourArg(args, 4);
  GR_Draw_VertexTextureColour(b.x1, b.y1, b.x2, b.y2, colour, FloatArg(args, 5));
}

// Closes what draw_primitive_begin or its textured form opened. The vertices given in between are
// held by the renderer, so scripts have to call begin, vertices and end in that order.
void F_DrawPrimitiveEnd(BUILTIN_PARAMS) { GR_Draw_PrimitiveEnd(); }

// ---------------------------------------------------------------------------
// Sprites: shared checks

constexpr int32_t kRefTypeSprite = REFTYPE_ASSET_BASE + 1;

// The sprite a draw names, after the existence check; null (reported) when
// there is none.
CSprite* ExistingSprite(int32_t index) {
  // The error call may return, so null has to be passed on and callers have to stop on it.
  CSprite* sprite = Sprite_Get(index);
  if (!sprite) Runtime_Error("Trying to draw non-existing sprite.");
  return sprite;
}

// Argument 0 of the draws that take a sprite reference.
CSprite* SpriteRefArg(const RValue* args) {
  // The reference is resolved against the sprite type and the current sprite count first, then
  // looked up. draw_sprite and draw_sprite_ext skip this step and read a plain integer instead.
  return ExistingSprite(Arg_GetRefInRange(args, 0, kRefTypeSprite, Sprite_Count(), nullptr, false, false));
}

// Subimage of draw_sprite and draw_sprite_ext: -1 within the math epsilon is
// self's image_index as it is.
float SubimageArg(CInstance* self, const RValue* args) {
  // The fraction of image_index survives here: at 2.7 the draw receives 2.7, where FrameArg would
  // give 2. Other negative numbers, such as -2, are passed on unchanged.
  const float subimage = FloatArg(args, 1);
  if (std::fabs(double(subimage) + 1.0) < g_MathEpsilon) return CInstance::GetImageIndex(self);
  return subimage;
}

// Subimage of the part, general, stretched and tiled draws: exactly -1 is
// self's image_index rounded down.
int32_t FrameArg(CInstance* self, const RValue* args) {
  // The test is made on the integer, after the fraction has been dropped, so a plain -1.5 also
  // counts as -1. Other negative frames are passed on as they are.
  const int32_t frame = IntArg(args, 1);
  if (frame != -1) return frame;
  // Floor and truncation differ below zero: an image_index of -0.5 gives -1 here, and 2.7 gives 2.
  // After the floor, TruncateToInt only guards the conversion, turning NaN and oversized values
  // into 0.
  return TruncateToInt(std::floor(double(CInstance::GetImageIndex(self))));
}

// The draws that take frames of bitmaps refuse skeleton sprites, and where
// asked vector ones, with a message under the draw's name.
enum class Refuse { Skeleton, VectorAndSkeleton };
bool RefusesKind(const CSprite* sprite, const char* name, Refuse refuse) {
  // Vector sprites are refused only on request. The stretched and tiled draws ask for
  // Refuse::Skeleton alone and so let them through, while the part, general and pos draws refuse
  // both kinds.
  if (refuse == Refuse::VectorAndSkeleton && sprite->m_type == SPRITE_TYPE_VECTOR) {
    Runtime_Error("%s: not supported for vector sprites", name);
    return true;
  }
  if (sprite->m_type == SPRITE_TYPE_SKELETON) {
    Runtime_Error("%s: not supported for skeleton based sprites", name);
    return true;
  }
  return false;
}

// The sprite reference (argument 0) and frame (argument 1) of those draws,
// or null after the missing sprite's or the refused kind's message.
CSprite* BitmapSpriteArgs(CInstance* self, const RValue* args, const char* name, Refuse refuse, int32_t* frame) {
  // The sprite is checked before the frame is read, so a missing one is reported first and *frame
  // stays untouched. That is why the callers start it at 0.
  CSprite* sprite = SpriteRefArg(args);
  if (!sprite) return nullptr;
  *frame = FrameArg(self, args);
  // *frame has been written by now even when the kind is refused; callers go by the returned
  // pointer alone.
  return RefusesKind(sprite, name, refuse) ? nullptr : sprite;
}

// Who a skeleton sprite is drawn for during draw_sprite_ext: self, when it
// draws its own sprite; put back afterwards, so nested draws keep theirs.
class SpriteDrawOwner {
 public:
  // The previous owner is saved in the initializer, before the body overwrites the global. The
  // order matters, since the old value is lost afterwards.
  SpriteDrawOwner(CInstance* self, int32_t sprite) : m_saved(g_SkeletonOwner) {
    // When self draws some other sprite, the owner becomes null rather than staying with the outer
    // draw's instance, whose skeleton would not belong to this sprite. IsInstance comes first
    // because sprite_index is read through self.
    g_SkeletonOwner = IsInstance(self) && self->sprite_index == sprite ? self : nullptr;
  }
  // Runs on every way out of the scope, an exception included, so an interrupted draw does not
  // leave its owner behind.
  ~SpriteDrawOwner() { g_SkeletonOwner = m_saved; }
  // Not copyable, because a second copy would restore the saved owner again at some later moment.
  SpriteDrawOwner(const SpriteDrawOwner&) = delete;
  SpriteDrawOwner& operator=(const SpriteDrawOwner&) = delete;

 private:
  CInstance* m_saved;
};

// ---------------------------------------------------------------------------
// Sprites: built-ins

void F_DrawSprite(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  const int32_t index = IntArg(args, 0);
  // The subimage is worked out before the sprite is looked up, so argument 1 is converted even
  // when the sprite turns out to be missing.
  const float subimage = SubimageArg(self, args);
  CSprite* sprite = ExistingSprite(index);
  if (!sprite) return;
  const float x = FloatArg(args, 2);
  SpriteDrawSimple(sprite, subimage, x, FloatArg(args, 3));
}

void F_DrawSpriteExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(9);
  const int32_t index = IntArg(args, 0);
  const float subimage = SubimageArg(self, args);
  CSprite* sprite = ExistingSprite(index);
  if (!sprite) return;
  // Created only once the sprite is known to exist, and alive until the function returns, so it
  // covers the SpriteDraw call below. It compares the index the script gave with self's
  // sprite_index.
  SpriteDrawOwner owner(self, index);
  const float x = FloatArg(args, 2);
  const float y = FloatArg(args, 3);
  const float xscale = FloatArg(args, 4);
  const float yscale = FloatArg(args, 5);
  const float angle = FloatArg(args, 6);
  const uint32_t colour = ColourArg(args, 7);
  SpriteDraw(sprite, subimage, x, y, xscale, yscale, angle, colour, FloatArg(args, 8));
}

void F_DrawSpriteGeneral(BUILTIN_PARAMS) {
  BUILTIN_ARGS(16);
  int32_t frame = 0;
  CSprite* sprite = BitmapSpriteArgs(self, args, "draw_sprite_general", Refuse::VectorAndSkeleton, &frame);
  if (!sprite) return;
  float f[9];
  // Arguments 2 to 10: the part's left, top, width and height, then x, y, both scales and the
  // angle. The loop keeps the reads in script order.
  for (int32_t i = 0; i < 9; ++i) f[i] = FloatArg(args, 2 + i);
  uint32_t c[4];
  // The corner colours are arguments 11 to 14, which leaves 15 for the alpha: 2 + 9 + 4 + 1 makes
  // the 16 arguments.
  for (int32_t i = 0; i < 4; ++i) c[i] = ColourArg(args, 11 + i);
  sprite->DrawGeneral(frame, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], c[0], c[1], c[2], c[3],
                      FloatArg(args, 15));
}

// The part rectangle (arguments 2 .. 5) and the place (6, 7).
struct PartArgs {
  int32_t left, top, width, height;
  float x, y;
};
PartArgs ReadPartArgs(const RValue* args) {
  PartArgs p{};
  // The rectangle is cut to whole pixels toward zero, so 3.9 gives 3 and -0.5 gives 0, and NaN
  // becomes 0 as well. The place in x and y keeps its fraction, so a part can still be drawn
  // between pixels.
  p.left = TruncateToInt(FloatArg(args, 2));
  p.top = TruncateToInt(FloatArg(args, 3));
  p.width = TruncateToInt(FloatArg(args, 4));
  p.height = TruncateToInt(FloatArg(args, 5));
  p.x = FloatArg(args, 6);
  p.y = FloatArg(args, 7);
  return p;
}

void F_DrawSpritePart(BUILTIN_PARAMS) {
  BUILTIN_ARGS(8);
  int32_t frame = 0;
  CSprite* sprite = BitmapSpriteArgs(self, args, "draw_sprite_part", Refuse::VectorAndSkeleton, &frame);
  if (!sprite) return;
  const PartArgs p = ReadPartArgs(args);
  // The short form is the extended one with scale 1, a white blend that leaves the colours as they
  // are, and the current draw alpha in place of an argument.
  sprite->DrawPart(frame, p.left, p.top, p.width, p.height, p.x, p.y, 1.0f, 1.0f, 0xFFFFFFu, GR_Draw_Get_Alpha());
}

void F_DrawSpritePartExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(12);
  int32_t frame = 0;
  CSprite* sprite = BitmapSpriteArgs(self, args, "draw_sprite_part_ext", Refuse::VectorAndSkeleton, &frame);
  if (!sprite) return;
  const PartArgs p = ReadPartArgs(args);
  const float xscale = FloatArg(args, 8);
  const float yscale = FloatArg(args, 9);
  const uint32_t colour = ColourArg(args, 10);
  sprite->DrawPart(frame, p.left, p.top, p.width, p.height, p.x, p.y, xscale, yscale, colour, FloatArg(args, 11));
}

void F_DrawSpritePos(BUILTIN_PARAMS) {
  BUILTIN_ARGS(11);
  const int32_t index = Arg_GetRefInRange(args, 0, kRefTypeSprite, Sprite_Count(), nullptr, false, false);
  // Read directly, not through FrameArg, so -1 does not stand for self's image_index in this draw.
  // This is also why BitmapSpriteArgs is not used here.
  const int32_t frame = IntArg(args, 1);
  CSprite* sprite = Sprite_Get(index);
  if (!sprite) {
    Runtime_Error("Trying to draw non-existing sprite.");
    return;
  }
  if (RefusesKind(sprite, "draw_sprite_pos", Refuse::VectorAndSkeleton)) return;
  float f[8];
  // Arguments 2 to 9 are the x and y of four corners in turn; the alpha follows as argument 10.
  for (int32_t i = 0; i < 8; ++i) f[i] = FloatArg(args, 2 + i);
  sprite->DrawPos(frame, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], 0xFFFFFFFFu, FloatArg(args, 10));
}

void F_DrawSpriteStretched(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  int32_t frame = 0;
  CSprite* sprite = BitmapSpriteArgs(self, args, "draw_sprite_stretched", Refuse::Skeleton, &frame);
  if (!sprite) return;
  // Here the box holds x, y, width and height. Initializers in braces are evaluated from left to
  // right, so these reads need no separate locals to stay in order.
  const Box b{FloatArg(args, 2), FloatArg(args, 3), FloatArg(args, 4), FloatArg(args, 5)};
  sprite->DrawStretched(frame, b.x1, b.y1, b.x2, b.y2, 0xFFFFFFu, GR_Draw_Get_Alpha());
}

void F_DrawSpriteStretchedExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(8);
  int32_t frame = 0;
  CSprite* sprite = BitmapSpriteArgs(self, args, "draw_sprite_stretched_ext", Refuse::Skeleton, &frame);
  if (!sprite) return;
  const Box b{FloatArg(args, 2), FloatArg(args, 3), FloatArg(args, 4), FloatArg(args, 5)};
  const uint32_t colour = ColourArg(args, 6);
  sprite->DrawStretched(frame, b.x1, b.y1, b.x2, b.y2, colour, FloatArg(args, 7));
}

// Tiled draws cover the current room; with no room they do nothing at all.
void F_DrawSpriteTiled(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  // Tested before the sprite, so without a room even a missing sprite goes unreported. The room's
  // size is read through this pointer further down.
  if (!Run_Room) return;
  int32_t frame = 0;
  CSprite* sprite = BitmapSpriteArgs(self, args, "draw_sprite_tiled", Refuse::Skeleton, &frame);
  if (!sprite) return;
  const float x = FloatArg(args, 2);
  const float y = FloatArg(args, 3);
  // Scale 1, white and the current draw alpha are the fixed values here; draw_sprite_tiled_ext
  // takes all of these from the script. The room's width and height set the area to cover.
  sprite->DrawTiled(frame, x, y, 1.0f, 1.0f, true, true, 0.0f, 0.0f, float(Run_Room->m_width),
                    float(Run_Room->m_height), 0xFFFFFFu, GR_Draw_Get_Alpha());
}

void F_DrawSpriteTiledExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(8);
  if (!Run_Room) return;
  int32_t frame = 0;
  CSprite* sprite = BitmapSpriteArgs(self, args, "draw_sprite_tiled_ext", Refuse::Skeleton, &frame);
  if (!sprite) return;
  // Here the box holds x, y and the two scales, not a second corner.
  const Box b{FloatArg(args, 2), FloatArg(args, 3), FloatArg(args, 4), FloatArg(args, 5)};
  const uint32_t colour = ColourArg(args, 6);
  sprite->DrawTiled(frame, b.x1, b.y1, b.x2, b.y2, true, true, 0.0f, 0.0f, float(Run_Room->m_width),
                    float(Run_Room->m_height), colour, FloatArg(args, 7));
}

// The built-in and the direct call share one path, so the frame advance that Draw_Self_Fast uses
// up is treated alike in both.
void F_DrawSelf(BUILTIN_PARAMS) { Draw_Self_Fast(self); }

// ---------------------------------------------------------------------------
// Sprites: fast-path helpers

// A negative subimage of the fast paths: self's image_index toward zero.
float FastSubimage(CInstance* self, float subimage) {
  // Every negative number selects self's frame, not just -1, and so does NaN, because it fails the
  // comparison. The built-ins' SubimageArg is narrower and accepts only values close to -1.
  if (subimage >= 0.0f) return subimage;
  // An image_index of 2.7 gives 2. SubimageArg would keep the 2.7, so the two readers cannot be
  // exchanged without changing the subimage that reaches the draw.
  return std::trunc(CInstance::GetImageIndex(self));
}

CSprite* FastSprite(int32_t index) {
  // Returns null after reporting, as ExistingSprite does, but the message names the index; callers
  // have to stop on null.
  CSprite* sprite = Sprite_Get(index);
  if (!sprite) Runtime_Error("Unable to render sprite %d\n", index);
  return sprite;
}

}  // namespace function_draw


// ---------------------------------------------------------------------------
// Direct calls

int32_t Colour_GetRed(int32_t colour) { return colour & 0xFF; }
// Red is the lowest byte, then green, then blue: 0x332211 has red 0x11, green 0x22 and blue 0x33.
// Masking after the shift keeps the answer within 0 .. 255 for negative colours too; -1 gives 255
// in each channel.
int32_t Colour_GetGreen(int32_t colour) { return (colour >> 8) & 0xFF; }
int32_t Colour_GetBlue(int32_t colour) { return (colour >> 16) & 0xFF; }
// Adds the parts without masking them, so a component above 255 carries into the next: a red of
// 300 alone gives 300, which reads back as green 1 and red 44.
int32_t Colour_MakeRGB_Fast(int32_t red, int32_t green, int32_t blue) {
  // Wraps like the 32-bit sum it is, rather than overflowing.
  return static_cast<int32_t>((uint32_t(blue) << 16) + uint32_t(green) * 256u + uint32_t(red));
}

void Draw_Sprite_Fast(CInstance* self, int32_t index, float subimage, float x, float y) {
  // The frame is settled before the sprite is looked up, in the same order as in the built-in.
  const float frame = function_draw::FastSubimage(self, subimage);
  CSprite* sprite = function_draw::FastSprite(index);
  if (!sprite) return;
  SpriteDrawSimple(sprite, frame, x, y);
}

void Draw_SpriteExt_Fast(CInstance* self, int32_t index, float subimage, float x, float y, float xscale,
                         float yscale, float angle, int32_t colour, float alpha) {
  const float frame = function_draw::FastSubimage(self, subimage);
  CSprite* sprite = function_draw::FastSprite(index);
  if (!sprite) return;
  // The same ownership rule as in draw_sprite_ext: self is named only while it draws its own
  // sprite, and the previous owner returns when the function ends.
  function_draw::SpriteDrawOwner owner(self, index);
  // The colour's top byte is cleared here, whereas the built-in passes its colour on with all 32
  // bits.
  SpriteDraw(sprite, frame, x, y, xscale, yscale, angle, uint32_t(colour) & 0xFFFFFFu, alpha);
}

void Draw_Self_Fast(CInstance* self) {
  // Anything that is not an instance is ignored without an error; the checks must precede the
  // field reads below.
  if (!function_draw::IsInstance(self)) return;
  CSprite* sprite = Sprite_Get(self->sprite_index);
  // Having no sprite is no error for draw_self, so Sprite_Get is used directly instead of
  // FastSprite, which would report it.
  if (!sprite) return;
  // The pending advance is added once and then cleared, before the draw. An image_index of 2 with
  // an advance of 0.5 draws at 2.5, and a second draw_self goes back to 2 unless a new advance was
  // stored in between.
  const float frame = CInstance::GetImageIndex(self) + self->m_skeletonFrameAdvance;
  self->m_skeletonFrameAdvance = 0;
  // Nobody is named afterwards, also when the draw raises an error.
  struct NameNobodyAfter {
    // Sets null rather than the earlier owner, unlike SpriteDrawOwner, so nothing is restored
    // after a draw_self.
    ~NameNobodyAfter() { g_SkeletonOwner = nullptr; }
  } nameNobodyAfter;
  // Set only after nameNobodyAfter exists, so there is no moment at which the owner is named
  // without its clean-up in place. No comparison with the sprite is needed, because self always
  // draws its own here.
  g_SkeletonOwner = self;
  SpriteDraw(sprite, frame, self->x, self->y, self->image_xscale, self->image_yscale, self->image_angle,
             self->image_blend, self->image_alpha);
}

// ---------------------------------------------------------------------------
// Registration (the families' places in Graphics_RegisterFunctions)

namespace function_draw {

// Each family has its own table, even one with a single row, because every family is registered by
// a separate function and can take its own place in the order.
const BuiltinFunctionEntry kDrawEventBuiltins[] = {
    {"draw_enable_drawevent", F_DrawEnableDrawEvent, 1},
};

const BuiltinFunctionEntry kGetPixelBuiltins[] = {
    {"draw_getpixel", F_DrawGetPixel, 2},
    {"draw_getpixel_ext", F_DrawGetPixelExt, 2},
};

// Scripts may use either spelling, so a function with colour in its name gets two rows. Both have
// to point to the same function and carry the same count.
const BuiltinFunctionEntry kColourBuiltins[] = {
    {"draw_set_colour", F_DrawSetColour, 1},
    {"draw_set_color", F_DrawSetColour, 1},
    {"draw_get_colour", F_DrawGetColour, 0},
    {"draw_get_color", F_DrawGetColour, 0},
    {"draw_set_alpha", F_DrawSetAlpha, 1},
    {"draw_get_alpha", F_DrawGetAlpha, 0},
    {"make_colour_rgb", F_MakeColourRGB, 3},
    {"make_color_rgb", F_MakeColourRGB, 3},
    {"make_colour_hsv", F_MakeColourHSV, 3},
    {"make_color_hsv", F_MakeColourHSV, 3},
    {"colour_get_red", F_ColourGetRed, 1},
    {"color_get_red", F_ColourGetRed, 1},
    {"colour_get_green", F_ColourGetGreen, 1},
    {"color_get_green", F_ColourGetGreen, 1},
    {"colour_get_blue", F_ColourGetBlue, 1},
    {"color_get_blue", F_ColourGetBlue, 1},
    {"colour_get_hue", F_ColourGetHue, 1},
    {"color_get_hue", F_ColourGetHue, 1},
    {"colour_get_saturation", F_ColourGetSaturation, 1},
    {"color_get_saturation", F_ColourGetSaturation, 1},
    {"colour_get_value", F_ColourGetValue, 1},
    {"color_get_value", F_ColourGetValue, 1},
    {"merge_colour", F_MergeColour, 3},
    {"merge_color", F_MergeColour, 3},
};

// The counts repeat the BUILTIN_ARGS number at the top of each function; a new parameter has to be
// added in both places, and in both spellings where there are two.
const BuiltinFunctionEntry kShapeBuiltins[] = {
    {"draw_clear", F_DrawClear, 1},
    {"draw_clear_alpha", F_DrawClearAlpha, 2},
    {"draw_point", F_DrawPoint, 2},
    {"draw_line", F_DrawLine, 4},
    {"draw_line_width", F_DrawLineWidth, 5},
    {"draw_rectangle", F_DrawRectangle, 5},
    {"draw_roundrect", F_DrawRoundRect, 5},
    {"draw_roundrect_ext", F_DrawRoundRectExt, 7},
    {"draw_triangle", F_DrawTriangle, 7},
    {"draw_circle", F_DrawCircle, 4},
    {"draw_ellipse", F_DrawEllipse, 5},
    {"draw_arrow", F_DrawArrow, 5},
    {"draw_button", F_DrawButton, 5},
    {"draw_healthbar", F_DrawHealthbar, 11},
    {"draw_path", F_DrawPath, 4},
    {"draw_point_colour", F_DrawPointColour, 3},
    {"draw_point_color", F_DrawPointColour, 3},
    {"draw_line_colour", F_DrawLineColour, 6},
    {"draw_line_color", F_DrawLineColour, 6},
    {"draw_line_width_colour", F_DrawLineWidthColour, 7},
    {"draw_line_width_color", F_DrawLineWidthColour, 7},
    {"draw_rectangle_colour", F_DrawRectangleColour, 9},
    {"draw_rectangle_color", F_DrawRectangleColour, 9},
    {"draw_roundrect_colour", F_DrawRoundRectColour, 7},
    {"draw_roundrect_color", F_DrawRoundRectColour, 7},
    {"draw_roundrect_colour_ext", F_DrawRoundRectColourExt, 9},
    {"draw_roundrect_color_ext", F_DrawRoundRectColourExt, 9},
    {"draw_triangle_colour", F_DrawTriangleColour, 10},
    {"draw_triangle_color", F_DrawTriangleColour, 10},
    {"draw_circle_colour", F_DrawCircleColour, 6},
    {"draw_circle_color", F_DrawCircleColour, 6},
    {"draw_ellipse_colour", F_DrawEllipseColour, 7},
    {"draw_ellipse_color", F_DrawEllipseColour, 7},
};

// The begin, vertex and end rows work on one primitive held by the renderer, while the precision
// pair sets and reads a value of its own.
const BuiltinFunctionEntry kPrimitiveBuiltins[] = {
    {"draw_set_circle_precision", F_DrawSetCirclePrecision, 1},
    {"draw_get_circle_precision", F_DrawGetCirclePrecision, 0},
    {"draw_primitive_begin", F_DrawPrimitiveBegin, 1},
    {"draw_primitive_begin_texture", F_DrawPrimitiveBeginTexture, 2},
    {"draw_primitive_end", F_DrawPrimitiveEnd, 0},
    {"draw_vertex", F_DrawVertex, 2},
    {"draw_vertex_colour", F_DrawVertexColour, 4},
    {"draw_vertex_color", F_DrawVertexColour, 4},
    {"draw_vertex_texture", F_DrawVertexTexture, 4},
    {"draw_vertex_texture_colour", F_DrawVertexTextureColour, 6},
    {"draw_vertex_texture_color", F_DrawVertexTextureColour, 6},
};

// draw_self takes no arguments and works from self alone; the other rows name their sprite in
// argument 0.
const BuiltinFunctionEntry kSpriteBuiltins[] = {
    {"draw_self", F_DrawSelf, 0},
    {"draw_sprite", F_DrawSprite, 4},
    {"draw_sprite_pos", F_DrawSpritePos, 11},
    {"draw_sprite_ext", F_DrawSpriteExt, 9},
    {"draw_sprite_stretched", F_DrawSpriteStretched, 6},
    {"draw_sprite_stretched_ext", F_DrawSpriteStretchedExt, 8},
    {"draw_sprite_part", F_DrawSpritePart, 8},
    {"draw_sprite_part_ext", F_DrawSpritePartExt, 12},
    {"draw_sprite_general", F_DrawSpriteGeneral, 16},
    {"draw_sprite_tiled", F_DrawSpriteTiled, 4},
    {"draw_sprite_tiled_ext", F_DrawSpriteTiledExt, 8},
};

const BuiltinFunctionEntry kCornerIdBuiltins[] = {
    {"shader_enable_corner_id", F_ShaderEnableCornerId, 1},
};

const BuiltinFunctionEntry kSkeletonBlendBuiltins[] = {
    {"draw_enable_skeleton_blendmodes", F_DrawEnableSkeletonBlendModes, 1},
    {"draw_get_enable_skeleton_blendmodes", F_DrawGetEnableSkeletonBlendModes, 0},
};

const BuiltinFunctionEntry kSwfAaBuiltins[] = {
    {"draw_enable_swf_aa", F_DrawEnableSwfAa, 1},
    {"draw_set_swf_aa_level", F_DrawSetSwfAaLevel, 1},
    {"draw_get_swf_aa_level", F_DrawGetSwfAaLevel, 0},
};

}  // namespace function_draw

// The tables live in function_draw, so these functions at global scope are what the rest of the
// engine calls to add them. Until its function has run, a family's names are not added from here.
void GraphicsDrawEvent_RegisterFunctions() { Function_AddTable(function_draw::kDrawEventBuiltins); }
void GraphicsGetPixel_RegisterFunctions() { Function_AddTable(function_draw::kGetPixelBuiltins); }
void GraphicsColour_RegisterFunctions() { Function_AddTable(function_draw::kColourBuiltins); }
void GraphicsShape_RegisterFunctions() { Function_AddTable(function_draw::kShapeBuiltins); }
void GraphicsPrimitive_RegisterFunctions() { Function_AddTable(function_draw::kPrimitiveBuiltins); }
void GraphicsSprite_RegisterFunctions() { Function_AddTable(function_draw::kSpriteBuiltins); }
void GraphicsCornerId_RegisterFunctions() { Function_AddTable(function_draw::kCornerIdBuiltins); }
void GraphicsSkeletonBlend_RegisterFunctions() { Function_AddTable(function_draw::kSkeletonBlendBuiltins); }
void GraphicsSwfAa_RegisterFunctions() { Function_AddTable(function_draw::kSwfAaBuiltins); }
