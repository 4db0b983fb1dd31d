// The surface built-ins: create, free, resize and query surfaces, make them
// the render target, draw them, copy one into another, read pixels back and
// save them as PNG files. The surface table, the target stack and the GPU work
// are the surface layer's (Draw_Surface.h) and the read-back's
// (Renderer_ReadBack.h); these bodies check the script's arguments, translate
// them, post the surface events on the debugger's message list (kind 4) and
// turn read-back pixels into script values.
#include <cstdint>
#include <cstring>

#include "Buffer/IBuffer.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Debug/Debug_Main.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Graphics.h"
#include "Draw/Draw_Colour.h"
#include "Graphics/Graphics_Draw.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_RenderState.h"
#include "Renderer/Renderer_Texture.h"
#include "Image/Image_PNGWriter.h"
#include "MemoryManager/MemoryManager.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Variable/Variable_Accessors.h"

namespace {

// Reads two bytes as a half float. HalfToFloat hands back the bit pattern of the float, not its
// value, so the bits are copied into f instead of assigned. For half 0x3C00 the pattern is
// 0x3F800000 and f is 1.0, where an assignment would give 1065353216.0. The copies through memcpy
// also mean p needs no alignment.
float HalfAt(const uint8_t* p) {
  uint16_t half = 0;
  std::memcpy(&half, p, 2);
  const uint32_t bits = HalfToFloat(half);
  float f = 0;
  std::memcpy(&f, &bits, 4);
  return f;
}

// Reads four bytes as a float through memcpy, so a channel may start at any byte offset within the
// pixel.
float FloatAt(const uint8_t* p) {
  float f = 0;
  std::memcpy(&f, p, 4);
  return f;
}

}  // namespace

// Turns one raw pixel into a script value: a single number for the integer formats, an array of
// four reals for the float ones. The pixel must hold all the bytes its format reads, up to 16 for
// RGBA32F. Returns 0 when decoded, or -1 with a result of 0.0 for a format without a case, so the
// result is set on every path.
int32_t Surface_DecodePixel(int32_t format, const void* pixel, RValue* result) {
  const auto* p = static_cast<const uint8_t*>(pixel);
  switch (format) {
    case eSurfaceFormat_RGBA8: {
      uint32_t v = 0;
      std::memcpy(&v, p, 4);
      // The value goes through an unsigned 32-bit integer, so an alpha of 128 or more does not
      // turn the number negative. A double holds each such value exactly.
      RValue_SetReal(result, static_cast<double>(v));
      return 0;
    }
    case eSurfaceFormat_R16F:
    case eSurfaceFormat_R32F: {
      // The one stored channel goes first and the other three are filled with zeros, so scripts
      // get four elements here just as from the four-channel float formats.
      const double values[4] = {format == eSurfaceFormat_R16F ? HalfAt(p) : FloatAt(p), 0, 0, 0};
      Array_CreateFromReals(result, 4, values);
      return 0;
    }
    case eSurfaceFormat_RGBA4: {
      uint16_t v = 0;
      std::memcpy(&v, p, 2);
      // Blue in bits 0-3 up to alpha in 12-15; each channel widened to a byte.
      auto widen = [](uint32_t n) {
        // Scales 0..15 to 0..255, dropping any fraction: 0 stays 0 and 15 becomes 255. The clamp
        // below keeps a channel from spilling into its neighbour when they are packed.
        const uint32_t b = static_cast<uint32_t>(static_cast<float>(n) / 15.0f * 255.0f);
        return b > 255 ? 255u : b;
      };
      const uint32_t blue = widen(v & 0xF), green = widen((v >> 4) & 0xF), red = widen((v >> 8) & 0xF),
                     alpha = widen((v >> 12) & 0xF);
      // Repacks with red lowest and alpha highest, the reverse of where red and blue sit in the
      // 16-bit word. For 0xF00F, blue and alpha are 15 and the others 0, which gives 0xFFFF0000.
      RValue_SetReal(result, static_cast<double>(red | (green << 8) | (blue << 16) | (alpha << 24)));
      return 0;
    }
    case eSurfaceFormat_R8:
      RValue_SetReal(result, p[0]);
      return 0;
    case eSurfaceFormat_RG8:
      // The first byte is the low one: bytes 0x10 and 0x02 give 16 + 512 = 528.
      RValue_SetReal(result, p[0] | (uint32_t{p[1]} << 8));
      return 0;
    case eSurfaceFormat_RGBA16F:
    case eSurfaceFormat_RGBA32F: {
      double values[4];
      // Channels are 2 bytes apart in the half format and 4 in the full one, so the third channel
      // is read at offset 4 or 8.
      for (int i = 0; i < 4; ++i) values[i] = format == eSurfaceFormat_RGBA16F ? HalfAt(p + 2 * i) : FloatAt(p + 4 * i);
      Array_CreateFromReals(result, 4, values);
      return 0;
    }
    default:
      RValue_SetReal(result, 0.0);
      return -1;
  }
}

// Works in place on what Surface_DecodePixel produced. A number keeps its low 24 bits, so
// 0xFF102030 becomes 0x102030, and one- and two-byte pixels do not change. An array of four loses
// its last element. A value of another kind, or a shorter array, is left as it is.
void Surface_DropPixelAlpha(RValue* pixel) {
  if (RValue_GetKind(pixel) == VALUE_REAL) {
    pixel->val = static_cast<double>(static_cast<uint32_t>(pixel->val) & 0xFFFFFFu);
  } else if (RValue_GetKind(pixel) == VALUE_ARRAY && pixel->pRefArray && pixel->pRefArray->Length() > 3) {
    // The decoded array is new and numbers only: the first three again.
    const double rgb[3] = {pixel->pRefArray->ElementAt(0)->val, pixel->pRefArray->ElementAt(1)->val,
                           pixel->pRefArray->ElementAt(2)->val};
    // The three values are already copied into rgb, which matters because this call overwrites the
    // same RValue they were read from.
    Array_CreateFromReals(pixel, 3, rgb);
  }
}

namespace {

constexpr const char* kNoSurface = "Trying to use non-existing surface.";

// Whether new surfaces get a depth buffer (surface_depth_disable).
bool s_depthEnabled = true;

// Tested before each debugger message, so quiet mode leaves out the surface events but none of the
// errors.
bool DebugQuiet() { return g_QuietMode; }

// Reads a surface reference without asking Surface_Exists. Callers that must stay silent about a
// missing surface, or report it in their own words, use this one; the rest go through
// ExistingSurfaceArg.
int32_t SurfaceArg(RValue* args, int32_t i) { return Arg_GetRefValidated(args, i, varaccess::kRefSurface, nullptr, false, false); }

// The surface argument when it names a live surface; otherwise reports and
// gives -1.
int32_t ExistingSurfaceArg(RValue* args, int32_t i) {
  // Callers must test for a negative id and leave at once, since the error has already been
  // reported by then.
  const int32_t id = SurfaceArg(args, i);
  if (!Surface_Exists(id)) {
    Runtime_Error("%s", kNoSurface);
    return -1;
  }
  return id;
}

void F_SurfaceCreate(BUILTIN_PARAMS) {
  // Two arguments are required and the format is an optional third, which is why the table
  // registers this function with a count of -1.
  BUILTIN_ARGS(2);
  const int32_t w = Arg_GetInt32(args, 0);
  const int32_t h = Arg_GetInt32(args, 1);
  // Zero and negative sizes are refused first, so the pixel count computed further down is always
  // positive.
  if (w <= 0 || h <= 0) {
    Runtime_Error("Can't create a surface with either a width or height with a value less than or equal to zero");
    RValue_SetReal(result, 0.0);
    return;
  }
  int32_t format = eSurfaceFormat_RGBA8;
  if (argc > 2) {
    format = Arg_GetInt32(args, 2);
    // Validity is tested before support, so the platform is asked only about formats that are
    // known, and each case gets its own message.
    if (!Surface_IsValidFormat(format)) {
      Runtime_Error("Surface can't be created with format %d\n", format);
      return;
    }
    if (!Surface_IsFormatSupported(format)) {
      Runtime_Error("Platform doesn't support surface created with format %d\n", format);
      return;
    }
  }
  // The pixels are one block: past what one block a script sizes may take
  // (16384 x 16384 of 4 bytes), refused before anything is made.
  if (!MemoryManager_FitsScriptBound(int64_t(w) * h, uint64_t(Surface_GetBytesPerPixel(format)))) {
    Runtime_Error("surface_create: a surface of %d x %d pixels of %s needs more memory than a surface may take", w, h,
                  Surface_GetFormatName(format));
    RValue_SetReal(result, -1.0);
    return;
  }
  const int32_t id = Surface_Create(w, h, -1, format);
  // The script receives a reference typed as a surface, not a plain number, matching the kind that
  // SurfaceArg asks for.
  RValue_InitRef(result, varaccess::kRefSurface, id);
  if (!DebugQuiet()) Debug_AddMessage(4, "Create %ix%i surface (id %i)", w, h, id);
}

void F_SurfaceCreateExt(BUILTIN_PARAMS) {
  // Registered so that the name resolves, but each call ends in this error and a result of -1.
  Runtime_Error("surface_create_ext() not supported");
  RValue_SetReal(result, -1.0);
}

void F_SurfaceFormatIsSupported(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t format = Arg_GetInt32(args, 0);
  // An unknown format answers 0 without an error, and the short circuit keeps it from reaching the
  // support query.
  RValue_SetReal(result, Surface_IsValidFormat(format) && Surface_IsFormatSupported(format) ? 1.0 : 0.0);
}

void F_SurfaceGetFormat(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t id = ExistingSurfaceArg(args, 0);
  if (id < 0) return;
  RValue_SetReal(result, Surface_GetFormat(id));
}

void F_SurfaceResize(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const int32_t id = SurfaceArg(args, 0);
  const int32_t w = Arg_GetInt32(args, 1);
  const int32_t h = Arg_GetInt32(args, 2);
  // Each side must lie in 1..8192: 8192 passes and 8193 is refused. This limit is per side, unlike
  // the total memory bound in surface_create, and it holds for the application surface too.
  if (w < 1 || h < 1 || w > 8192 || h > 8192) {
    Runtime_Error("Invalid surface dimensions");
    return;
  }
  // Handled before the existence test, so a request for the application surface is accepted
  // whether or not that surface exists at this moment.
  if (id == g_ApplicationSurface) {
    // The renderer applies the new size at its next frame.
    ApplicationSurfaceSettings& app = GR_GetApplicationSurfaceSettings();
    app.pendingWidth = w;
    app.pendingHeight = h;
    // Raised after both sizes are stored. The result of 1 means the request was recorded, not that
    // the size has changed. A second request before the renderer acts replaces the first, so 640 x
    // 360 followed by 1280 x 720 leaves only the latter.
    app.resizePending = true;
    RValue_SetReal(result, 1.0);
    return;
  }
  if (!Surface_Exists(id)) {
    Runtime_Error("Surface does not exist");
    return;
  }
  // When the resize fails, neither the result of 1 nor the debugger message is produced.
  if (!Surface_Resize(id, w, h)) return;
  RValue_SetReal(result, 1.0);
  if (!DebugQuiet()) Debug_AddMessage(4, "Resize surface to %ix%i (id %i)", w, h, id);
}

void F_SurfaceFree(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t id = SurfaceArg(args, 0);
  // Negative ids are ignored without an error from this body, as are surfaces that no longer
  // exist, so scripts may free a surface they have already freed.
  if (id < 0) return;
  // A surface on the target stack would be needed again when the stack unwinds, so the script has
  // to reset the target before freeing it.
  if (Surface_IsOnTargetStack(id)) {
    Runtime_Error(
        "Surface in use via surface_set_target(). It can not be freed until it has been removed from the surface "
        "stack.");
    return;
  }
  if (!Surface_Exists(id)) return;
  Surface_Free(id, false);
  if (!DebugQuiet()) Debug_AddMessage(4, "Free surface (id %i)", id);
}

void F_SurfaceExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // A missing surface is a normal answer here, not an error, so this bypasses ExistingSurfaceArg
  // and passes different flags from those in SurfaceArg.
  const int32_t id = Arg_GetRefValidated(args, 0, varaccess::kRefSurface, nullptr, true, true);
  RValue_SetReal(result, Surface_Exists(id) ? 1.0 : 0.0);
}

void F_SurfaceGetWidth(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t id = ExistingSurfaceArg(args, 0);
  if (id < 0) return;
  RValue_SetReal(result, Surface_GetWidth(id));
}

void F_SurfaceGetHeight(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t id = ExistingSurfaceArg(args, 0);
  if (id < 0) return;
  RValue_SetReal(result, Surface_GetHeight(id));
}

void F_SurfaceGetTexture(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t id = ExistingSurfaceArg(args, 0);
  if (id < 0) return;
  // Payload, flags and kind are written by hand to return the texture id as a 64-bit integer; all
  // three have to be set for the value to be complete.
  result->v64 = Surface_GetTexture(id);
  result->flags = 0;
  result->kind = VALUE_INT64;
}

void F_SurfaceGetTarget(BUILTIN_PARAMS) { RValue_SetReal(result, Surface_GetTarget()); }
void F_SurfaceGetTargetExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Surface_GetTargetExt(Arg_GetInt32(args, 0)));
}

void F_SurfaceSetTarget(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t id = ExistingSurfaceArg(args, 0);
  if (id < 0) return;
  // Slot 0 is the one set here; surface_set_target_ext lets the script name the slot. The surface
  // was checked above, so a missing one never reaches the target stack.
  RValue_SetReal(result, Surface_SetTarget(0, id, true) ? 1.0 : 0.0);
}

void F_SurfaceSetTargetExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t slot = Arg_GetInt32(args, 0);
  const int32_t id = ExistingSurfaceArg(args, 1);
  if (id < 0) return;
  RValue_SetReal(result, Surface_SetTarget(slot, id, true) ? 1.0 : 0.0);
}

// Undoes a surface_set_target call. The result is 0 when the surface layer reports that it reset
// nothing.
void F_SurfaceResetTarget(BUILTIN_PARAMS) { RValue_SetReal(result, Surface_ResetScriptTarget() ? 1.0 : 0.0); }

void F_SurfaceDepthDisable(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // The script passes "disable" while the flag stores "enabled", so the value is inverted here and
  // again in the getter. Passing true stores false, and surface_get_depth_disable then gives 1.
  s_depthEnabled = !Arg_GetBool(args, 0);
  // The texture layer is told as well, so the flag and that setting must change together; the flag
  // itself is read only by the getter.
  Texture_SetSurfaceDepthBuffers(s_depthEnabled);
}
void F_SurfaceGetDepthDisable(BUILTIN_PARAMS) { RValue_SetReal(result, s_depthEnabled ? 0.0 : 1.0); }

// ---------------------------------------------------------------------------
// Drawing surfaces.

void F_DrawSurface(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const int32_t id = ExistingSurfaceArg(args, 0);
  if (id < 0) return;
  Surface_Draw(id, Arg_GetFloat(args, 1), Arg_GetFloat(args, 2));
}

void F_DrawSurfaceExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(8);
  const int32_t id = ExistingSurfaceArg(args, 0);
  if (id < 0) return;
  // The third and fourth arguments scale the surface. In the stretched variants the same positions
  // hold the width and height to draw at.
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
  const float xs = Arg_GetFloat(args, 3), ys = Arg_GetFloat(args, 4), rot = Arg_GetFloat(args, 5);
  const uint32_t col = static_cast<uint32_t>(Arg_GetInt32(args, 6));
  const float alpha = Arg_GetFloat(args, 7);
  Surface_DrawExt(id, x, y, xs, ys, rot, col, alpha);
}

void F_DrawSurfaceStretched(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  const int32_t id = ExistingSurfaceArg(args, 0);
  if (id < 0) return;
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
  const float w = Arg_GetFloat(args, 3), h = Arg_GetFloat(args, 4);
  // White leaves the surface's colours untinted, and the opacity is the current draw alpha. The
  // ext variant takes both from the script instead.
  Surface_DrawStretched(id, x, y, w, h, 0xFFFFFF, GR_Draw_Get_Alpha());
}

void F_DrawSurfaceStretchedExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(7);
  const int32_t id = ExistingSurfaceArg(args, 0);
  if (id < 0) return;
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
  const float w = Arg_GetFloat(args, 3), h = Arg_GetFloat(args, 4);
  const uint32_t col = static_cast<uint32_t>(Arg_GetInt32(args, 5));
  const float alpha = Arg_GetFloat(args, 6);
  Surface_DrawStretched(id, x, y, w, h, col, alpha);
}

// Surface_DrawPart reports a missing surface itself.
void F_DrawSurfacePart(BUILTIN_PARAMS) {
  BUILTIN_ARGS(7);
  // Uses the unchecked read, because ExistingSurfaceArg would report a missing surface a second
  // time.
  const int32_t id = SurfaceArg(args, 0);
  float v[6];
  // Arguments 1 to 6 fill v[0] to v[5] in order. The scale is fixed at 1 in the call below, where
  // the ext variant reads it from arguments 7 and 8.
  for (int i = 0; i < 6; ++i) v[i] = Arg_GetFloat(args, i + 1);
  Surface_DrawPart(id, v[0], v[1], v[2], v[3], v[4], v[5], 1.0f, 1.0f, 0xFFFFFF, GR_Draw_Get_Alpha());
}

void F_DrawSurfacePartExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(11);
  const int32_t id = SurfaceArg(args, 0);
  float v[8];
  for (int i = 0; i < 8; ++i) v[i] = Arg_GetFloat(args, i + 1);
  const uint32_t col = static_cast<uint32_t>(Arg_GetInt32(args, 9));
  const float alpha = Arg_GetFloat(args, 10);
  Surface_DrawPart(id, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], col, alpha);
}

void F_DrawSurfaceGeneral(BUILTIN_PARAMS) {
  BUILTIN_ARGS(15);
  const int32_t id = ExistingSurfaceArg(args, 0);
  if (id < 0) return;
  float v[9];
  // The 15 arguments split into the surface, nine floats (1 to 9), four colours (10 to 13) and the
  // alpha (14). The offsets in both loops have to follow that layout.
  for (int i = 0; i < 9; ++i) v[i] = Arg_GetFloat(args, i + 1);
  uint32_t c[4];
  for (int i = 0; i < 4; ++i) c[i] = static_cast<uint32_t>(Arg_GetInt32(args, i + 10));
  const float alpha = Arg_GetFloat(args, 14);
  Surface_DrawGeneral(id, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], c[0], c[1], c[2], c[3], alpha);
}

// Tiles cover the room; without a room nothing is drawn.
void DrawTiled(int32_t id, float x, float y, float xs, float ys, uint32_t col, float alpha) {
  // The room's size is read just below, so this test also prevents a null dereference.
  if (!Run_Room) return;
  Surface_DrawTiled(id, x, y, xs, ys, true, true, 0, 0, static_cast<float>(Run_Room->m_width),
                    static_cast<float>(Run_Room->m_height), col, alpha);
}

void F_DrawSurfaceTiled(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const int32_t id = ExistingSurfaceArg(args, 0);
  if (id < 0) return;
  DrawTiled(id, Arg_GetFloat(args, 1), Arg_GetFloat(args, 2), 1.0f, 1.0f, 0xFFFFFF, GR_Draw_Get_Alpha());
}

void F_DrawSurfaceTiledExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(7);
  const int32_t id = ExistingSurfaceArg(args, 0);
  if (id < 0) return;
  const float x = Arg_GetFloat(args, 1), y = Arg_GetFloat(args, 2);
  const float xs = Arg_GetFloat(args, 3), ys = Arg_GetFloat(args, 4);
  const uint32_t col = static_cast<uint32_t>(Arg_GetInt32(args, 5));
  const float alpha = Arg_GetFloat(args, 6);
  DrawTiled(id, x, y, xs, ys, col, alpha);
}

// ---------------------------------------------------------------------------
// Read-back, saving and copying.

void F_SurfaceGetPixelExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  // Set before any check, so a missing surface or a failed read-back gives the script 0.
  RValue_SetReal(result, 0.0);
  const int32_t id = ExistingSurfaceArg(args, 0);
  if (id < 0) return;
  const int32_t x = Arg_GetInt32(args, 1);
  const int32_t y = Arg_GetInt32(args, 2);
  const int32_t texture = Surface_GetTexture(id);
  const int32_t format = GR_Texture_GetFormat(texture);
  // Reads a single pixel into a block that this function then owns. The format comes from the same
  // texture, so the decoder reads the bytes as they were stored.
  void* block = GR_Texture_ReadPixels(texture, x, y, 1, 1);
  if (!block) return;
  // On failure the decoder has already set the result to 0. The code reports the error and carries
  // on, so that the block is still freed.
  if (Surface_DecodePixel(format, block, result) != 0) {
    Runtime_Error("F_SurfaceGetPixelExt trying to get pixel from surface with unsupported format %s",
                  Surface_GetFormatName(format));
  }
  MemoryManager_Free(block);
}

void F_SurfaceGetPixel(BUILTIN_PARAMS) {
  // The full read does the argument checks and the error reports, so its messages name the ext
  // function. A result of 0 from a failed read stays 0 when the alpha is dropped.
  F_SurfaceGetPixelExt(result, self, other, argc, args);
  Surface_DropPixelAlpha(result);
}

// Shared by both save functions. With part set it reads arguments 2 to 5 as the rectangle, so the
// caller must have checked for six arguments; otherwise the rectangle is the whole surface.
void SaveSurface(RValue* args, bool part) {
  const int32_t id = ExistingSurfaceArg(args, 0);
  if (id < 0) return;
  const char* fileName = Arg_GetString(args, 1);
  int32_t x = 0, y = 0, w = Surface_GetWidth(id), h = Surface_GetHeight(id);
  if (part) {
    x = Arg_GetInt32(args, 2);
    y = Arg_GetInt32(args, 3);
    w = Arg_GetInt32(args, 4);
    h = Arg_GetInt32(args, 5);
  }
  const int32_t texture = Surface_GetTexture(id);
  const int32_t format = GR_Texture_GetFormat(texture);
  // The PNG writer receives only the pixels and their size, with no format, so other layouts are
  // refused before anything is read back.
  if (format != eSurfaceFormat_RGBA8) {
    Runtime_Error(part ? "F_SurfaceSavePart: surface format is %s but must be %s"
                       : "F_SurfaceSave: surface format is %s but must be %s",
                  Surface_GetFormatName(format), Surface_GetFormatName(eSurfaceFormat_RGBA8));
    return;
  }
  // A null name or an empty rectangle ends the save without an error and without a file.
  if (!fileName || w <= 0 || h <= 0) return;
  void* block = GR_Texture_ReadPixels(texture, x, y, w, h);
  if (!block) return;
  write_png_file(fileName, block, w, h);
  MemoryManager_Free(block);
}

void F_SurfaceSave(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  SaveSurface(args, false);
}
void F_SurfaceSavePart(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  SaveSurface(args, true);
}

// Draws part of src into dest with blending and depth testing off; the
// previous target and render states come back afterwards.
void CopySurface(int32_t dest, int32_t x, int32_t y, int32_t src, int32_t xs, int32_t ys, int32_t ws, int32_t hs) {
  D3DTexture* destination = Texture_GetNativeTexture(Surface_GetTexture(dest));
  D3DTexture* source = Texture_GetNativeTexture(Surface_GetTexture(src));
  // Nothing has been pushed yet at this point, so leaving here needs no cleanup.
  if (!Surface_SetTarget(0, dest)) return;
  // The states are saved after the target is set and restored before it is reset, so the two nest.
  // A new early return between here and the end would leave both stacks unbalanced.
  g_RenderStateManager.PushState();
  g_RenderStateManager.SetRenderState(eRS_AlphaBlendEnable, 0);
  g_RenderStateManager.SetRenderState(eRS_ZEnable, 0);
  // Only the copy is skipped when a native texture is missing; the restoring calls below must run
  // either way.
  if (destination && source) GR_Surface_CopyPart(destination, x, y, source, xs, ys, ws, hs);
  g_RenderStateManager.PopState(false);
  Surface_ResetTarget();
}

// surface_copy and surface_copy_part: the destination, the place and the
// source, each checked as it is read; then the source's part (arguments 4 to
// 7), or the whole source.
void CopySurfaceArgs(RValue* args, bool part) {
  // The destination is checked before the source, so when both are missing only one error is
  // reported.
  const int32_t dest = ExistingSurfaceArg(args, 0);
  if (dest < 0) return;
  const int32_t x = Arg_GetInt32(args, 1);
  const int32_t y = Arg_GetInt32(args, 2);
  const int32_t src = ExistingSurfaceArg(args, 3);
  if (src < 0) return;
  // Holds the left, top, width and height of the source part. For a whole source of 320 x 240 it
  // ends up as 0, 0, 320, 240.
  int32_t v[4] = {0, 0, 0, 0};
  if (part) {
    for (int i = 0; i < 4; ++i) v[i] = Arg_GetInt32(args, i + 4);
  } else {
    v[2] = Surface_GetWidth(src);
    v[3] = Surface_GetHeight(src);
  }
  CopySurface(dest, x, y, src, v[0], v[1], v[2], v[3]);
}

void F_SurfaceCopy(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  CopySurfaceArgs(args, false);
}
void F_SurfaceCopyPart(BUILTIN_PARAMS) {
  BUILTIN_ARGS(8);
  CopySurfaceArgs(args, true);
}

// Each row gives the script name, the body and the argument count, with -1 for the one function
// that takes an optional argument. A fixed count must agree with the body's BUILTIN_ARGS and with
// the highest argument index it reads.
const BuiltinFunctionEntry kSurfaceBuiltins[] = {
    {"surface_create", F_SurfaceCreate, -1},
    {"surface_create_ext", F_SurfaceCreateExt, 3},
    {"surface_format_is_supported", F_SurfaceFormatIsSupported, 1},
    {"surface_get_format", F_SurfaceGetFormat, 1},
    {"surface_resize", F_SurfaceResize, 3},
    {"surface_free", F_SurfaceFree, 1},
    {"surface_exists", F_SurfaceExists, 1},
    {"surface_get_width", F_SurfaceGetWidth, 1},
    {"surface_get_height", F_SurfaceGetHeight, 1},
    {"surface_get_texture", F_SurfaceGetTexture, 1},
    {"surface_get_target", F_SurfaceGetTarget, 0},
    {"surface_get_target_ext", F_SurfaceGetTargetExt, 1},
    {"surface_set_target", F_SurfaceSetTarget, 1},
    {"surface_set_target_ext", F_SurfaceSetTargetExt, 2},
    {"surface_reset_target", F_SurfaceResetTarget, 0},
    {"surface_depth_disable", F_SurfaceDepthDisable, 1},
    {"surface_get_depth_disable", F_SurfaceGetDepthDisable, 0},
    {"draw_surface", F_DrawSurface, 3},
    {"draw_surface_ext", F_DrawSurfaceExt, 8},
    {"draw_surface_stretched", F_DrawSurfaceStretched, 5},
    {"draw_surface_stretched_ext", F_DrawSurfaceStretchedExt, 7},
    {"draw_surface_part", F_DrawSurfacePart, 7},
    {"draw_surface_part_ext", F_DrawSurfacePartExt, 11},
    {"draw_surface_general", F_DrawSurfaceGeneral, 15},
    {"draw_surface_tiled", F_DrawSurfaceTiled, 3},
    {"draw_surface_tiled_ext", F_DrawSurfaceTiledExt, 7},
    {"surface_save", F_SurfaceSave, 2},
    {"surface_save_part", F_SurfaceSavePart, 6},
    {"surface_getpixel", F_SurfaceGetPixel, 3},
    {"surface_getpixel_ext", F_SurfaceGetPixelExt, 3},
    {"surface_copy", F_SurfaceCopy, 4},
    {"surface_copy_part", F_SurfaceCopyPart, 8},
};

}  // namespace

// The only entry point for registration: the bodies and the table have internal linkage, so
// scripts reach them through this table alone. The table has static storage and outlives the call.
void GraphicsSurface_RegisterFunctions() { Function_AddTable(kSurfaceBuiltins); }
