// The sprite_* built-ins of the resource family: queries and changes of a
// sprite's geometry, playback and nine-slice settings, sprites made from
// files, URLs and surfaces, copies and merges, PNG saves of frames, and the
// prefetch and flush of a sprite's texture pages.
//
// The sprite argument is read strictly unless a built-in says otherwise: a
// wrong type, an index outside the table or an empty slot is a script error.
// Range-free reading raises only the type error and looks the index up
// safely; lenient reading raises nothing. Whatever follows an error (the
// missing-sprite answers and console lines) is what the built-in gives when
// the error report returns.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Asset/Asset_Main.h"
#include "Base/Base_Console.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Resource.h"
#include "Draw/Draw_Bitmap.h"
#include "Graphics/Graphics_Render.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Renderer/Renderer_Texture.h"
#include "Image/Image_PNGWriter.h"
#include "Sprite/Sprite_Class.h"
#include "Sequence/Sequence_Class.h"
#include "Sprite/Sprite_NineSlice.h"
#include "Sprite/Sprite_Runtime.h"
#include "Sprite/Sprite_Skeleton.h"

namespace {

// Script calls enter through the table at the end, which pairs built-in names with functions. A
// typical function turns its sprite argument into an index and a pointer through one of the
// readers below, reads the other arguments, then works on the CSprite directly or passes the index
// to the Sprite_* runtime. Error reports may return, so the pointer is tested for null before use.
// Saves go through FrameBitmap to the PNG writer, while prefetch and flush turn frames or atlas
// pages into texture slots and share one path chosen by a flag.
constexpr int32_t kSpriteRef = kAssetRefBase + kAsset_Sprite;
constexpr int32_t kSurfaceRef = 0x8000004;

// ---------------------------------------------------------------------------
// Reading sprites

// Strict: the reference checks of Arg_GetRefInRange, and an empty slot
// inside the table is the same invalid-reference error.
int32_t StrictSpriteIndex(const RValue* args, int32_t i) {
  // An index that failed this check still comes back, so callers get a number they can print as
  // well as a null sprite.
  const int32_t index = Arg_GetRefInRange(args, i, kSpriteRef, Sprite_Count(), nullptr, false, false);
  // The range test keeps this second error to slots inside the table, since an index outside it
  // has already been reported by the call above. With a table of 10, index 12 fails above, while
  // index 4 with an empty slot fails here with "requested 4 max is 10".
  if (index >= 0 && index < Sprite_Count() && !Sprite_Exists(index))
    Runtime_Error("%s argument %d invalid reference to (%s) - requested %d max is %d", Arg_CurrentFunctionName(),
                  i + 1, RefType_GetName(kSpriteRef), index, Sprite_Count());
  return index;
}
CSprite* StrictSprite(const RValue* args, int32_t i, int32_t* indexOut = nullptr) {
  const int32_t index = StrictSpriteIndex(args, i);
  // Written before the lookup and also for a missing sprite, because the "Sprite id %d not found"
  // lines need the number that was asked for.
  if (indexOut) *indexOut = index;
  return Sprite_Get(index);
}
// Range-free: only the type is checked; Sprite_Get bounds-checks the index.
CSprite* RangeFreeSprite(const RValue* args, int32_t i, int32_t* indexOut = nullptr) {
  const int32_t index = Arg_GetRef(args, i, kSpriteRef, false);
  if (indexOut) *indexOut = index;
  return Sprite_Get(index);
}

// Both type tests dereference the sprite, so the null check has to come first in every caller.
bool IsVector(const CSprite* s) { return s->m_type == SPRITE_TYPE_VECTOR; }
bool IsSkeleton(const CSprite* s) { return s->m_type == SPRITE_TYPE_SKELETON; }

// ---------------------------------------------------------------------------
// Queries

void F_SpriteExists(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Lenient reading suits a question about existence: a value of the wrong type raises no error
  // here, and the answer rests on Sprite_Exists alone.
  RValue_SetReal(result, Sprite_Exists(Arg_GetRef(args, 0, kSpriteRef, true)) ? 1.0 : 0.0);
}

void F_SpriteGetName(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  int32_t index = -1;
  // Called only for the type check and the index; the returned pointer is dropped, and a missing
  // sprite is left for Sprite_GetName to handle.
  RangeFreeSprite(args, 0, &index);
  RValue_InitString(result, Sprite_GetName(index));
}

void F_SpriteGetNumber(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const CSprite* s = RangeFreeSprite(args, 0);
  RValue_SetReal(result, s ? s->m_numb : -1);
}

void F_SpriteGetWidth(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  // Read range-free, unlike the height, which goes through F_SpriteGetField. An index outside the
  // table therefore gives -1 here without a range error, while sprite_get_height raises one first.
  const CSprite* s = RangeFreeSprite(args, 0);
  RValue_SetReal(result, s ? s->m_width : -1);
}

// One number of a strictly read sprite; -1 when it is missing.
template <typename T, T CSprite::*Field>
void F_SpriteGetField(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const CSprite* s = StrictSprite(args, 0);
  // The field is a template argument, so each entry in the table gets its own plain function with
  // the common built-in signature. The cast to double lets int and float fields share this body:
  // an m_bboxLeft of 2.5 is answered as 2.5, an m_height of 64 as 64.
  RValue_SetReal(result, s ? double(s->*Field) : -1.0);
}

// The playback speed or its type ("Sprite id %d not found" when missing). A
// sprite's own sequence would take precedence; none is built yet, so the
// sprite's own values answer.
template <bool Type>
void F_SpriteGetSpeed(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  int32_t index = -1;
  const CSprite* s = StrictSprite(args, 0, &index);
  if (!s) {
    g_pDebugConsole->Output("Sprite id %d not found\n", index);
    RValue_SetReal(result, -1.0);
    return;
  }
  // F_SpriteSetSpeed writes both places when a sequence is present, so a speed set from script
  // reads back the same through either branch.
  if (const CSequence* q = s->m_pSequence) {
    RValue_SetReal(result, Type ? double(q->m_playbackSpeedType) : double(q->m_playbackSpeed));
    return;
  }
  RValue_SetReal(result, Type ? double(s->m_playbackSpeedType) : double(s->m_playbackSpeed));
}

void F_SpriteGetNineslice(BUILTIN_PARAMS) {
  // The count is tested by hand so that the error carries this built-in's own wording; on failure
  // the function leaves before it touches the result.
  if (argc != 1) {
    Runtime_Error("Invalid number of arguments to sprite_get_nineslice() - should be 1 argument");
    return;
  }
  int32_t index = -1;
  CSprite* s = StrictSprite(args, 0, &index);
  if (!s) {
    g_pDebugConsole->Output("Sprite id %d not found\n", index);
    RValue_SetReal(result, -1.0);
    return;
  }
  // A sprite without settings gets default ones, so that the answer is always
  // the attached object.
  if (!s->m_pNineSliceData) s->SetNineSlice(new CNineSliceData());
  // This query can change the sprite: after it, m_pNineSliceData is set. A second call finds the
  // object attached by the first instead of creating another one.
  RValue_InitObject(result, s->m_pNineSliceData);
}

void F_SpriteGetTpe(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  // Read only for the errors it can raise; the answer does not depend on the sprite.
  StrictSprite(args, 0);
  // Set before the type check below, so the result is 0 even when that error is reported and
  // returns.
  RValue_SetReal(result, 0.0);
  if (RValue_GetKind(&args[1]) != VALUE_REAL) Runtime_Error("%s argument %d should be a Real!", "sprite_get_tpe", 1);
}

// ---------------------------------------------------------------------------
// Changes

void F_SpriteSetOffset(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  int32_t index = -1;
  CSprite* s = StrictSprite(args, 0, &index);
  // The numbers are read before the null test, so their own type errors are raised even if the
  // sprite is missing. The other setters that take numbers keep the same order.
  const int32_t x = Arg_GetInt32(args, 1), y = Arg_GetInt32(args, 2);
  if (!s) return;
  s->m_xOrigin = x;
  s->m_yOrigin = y;
  // ComputeCullRadius takes no arguments and can see the new origin only through the fields, so
  // both must be written first. The instance boxes are refreshed last, once the sprite is in its
  // final state.
  s->ComputeCullRadius();
  Sprite_RefreshInstanceBBoxes(index);
}

void F_SpriteSetBBoxMode(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  int32_t index = -1;
  CSprite* s = StrictSprite(args, 0, &index);
  const int32_t mode = Arg_GetInt32(args, 1);
  if (!s) return;
  // A mode outside the automatic to manual range, or equal to the current one, is ignored without
  // an error. The instance boxes are refreshed in either case.
  if (mode >= SPRITE_BBOX_AUTOMATIC && mode <= SPRITE_BBOX_MANUAL && mode != s->m_bboxMode)
    s->SetBoundingBoxMode(mode);
  Sprite_RefreshInstanceBBoxes(index);
}

void F_SpriteSetBBox(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  int32_t index = -1;
  CSprite* s = StrictSprite(args, 0, &index);
  const float left = Arg_GetFloat(args, 1), top = Arg_GetFloat(args, 2);
  const float right = Arg_GetFloat(args, 3), bottom = Arg_GetFloat(args, 4);
  if (!s) return;
  // The four edges take effect only in manual mode, so a script has to call sprite_set_bbox_mode
  // first. In the other modes they are read, with their type errors, and then dropped.
  if (s->m_bboxMode == SPRITE_BBOX_MANUAL) s->SetBoundingBox(left, top, right, bottom);
  Sprite_RefreshInstanceBBoxes(index);
}

void F_SpriteSetSpeed(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  int32_t index = -1;
  CSprite* s = StrictSprite(args, 0, &index);
  const float speed = Arg_GetFloat(args, 1);
  const int32_t type = Arg_GetInt32(args, 2);
  if (!s) {
    g_pDebugConsole->Output("Sprite id %d not found\n", index);
    return;
  }
  // The sprite's own values are written even when a sequence overrides them, so the two copies
  // stay equal.
  s->m_playbackSpeed = speed;
  s->m_playbackSpeedType = type;
  // A sprite with its own sequence plays at the sequence's speed.
  if (s->m_pSequence) {
    s->m_pSequence->m_playbackSpeed = speed;
    s->m_pSequence->m_playbackSpeedType = type;
  }
}

void F_SpriteSetNineslice(BUILTIN_PARAMS) {
  if (argc != 2) {
    Runtime_Error("Invalid number of arguments passed to sprite_set_nineslice() - should be 2 arguments");
    return;
  }
  int32_t index = -1;
  CSprite* s = StrictSprite(args, 0, &index);
  if (!s) {
    g_pDebugConsole->Output("Sprite id %d not found\n", index);
    return;
  }
  // There are three outcomes. A nine-slice object is attached, a value equal to -1 detaches the
  // current settings, and anything else prints the line below and leaves the sprite as it was. The
  // kind test ahead of the conversion keeps an object value that yields no object from being taken
  // for a number.
  TGObjectBase* object = RValue_GetObject(&args[1]);
  if (object && object->m_kind == OBJECT_KIND_NINESLICE) {
    s->SetNineSlice(static_cast<CNineSliceData*>(object));
  } else if (!object && RValue_GetKind(&args[1]) != VALUE_OBJECT && RValue_ToReal(&args[1]) == -1.0) {
    s->SetNineSlice(nullptr);
  } else {
    g_pDebugConsole->Output("Invalid second argument passed to sprite_set_nineslice() - should be a nineslice object\n");
  }
}

// The new object belongs to no sprite yet; it takes effect once a script passes it to
// sprite_set_nineslice.
void F_SpriteNinesliceCreate(BUILTIN_PARAMS) { RValue_InitObject(result, new CNineSliceData()); }

void F_SpriteSetAlphaFromSprite(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  CSprite* dst = StrictSprite(args, 0);
  CSprite* src = StrictSprite(args, 1);
  // Tested only after both reads, so two bad arguments each get their own error.
  if (!dst || !src) return;
  if (IsVector(dst)) {
    Runtime_Error("sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to change is a vector sprite");
    return;
  }
  if (IsVector(src)) {
    Runtime_Error(
        "sprite_set_alpha_from_sprite: not supported with vector sprites - sprite to derive transparency from is a "
        "vector sprite");
    return;
  }
  dst->SetAlphaFromSprite(src);
}

// Serves both sprite_set_cache_size and sprite_set_cache_size_ext, which differ only in the
// argument count given in the table. The arguments are ignored and the answer is 0.
void F_SpriteSetCacheSize(BUILTIN_PARAMS) { RValue_SetReal(result, 0.0); }

void F_SpriteCollisionMask(BUILTIN_PARAMS) {
  BUILTIN_ARGS(9);
  CSprite* s = StrictSprite(args, 0);
  const bool separate = Arg_GetInt32(args, 1) > 0;
  const int32_t bboxMode = Arg_GetInt32(args, 2);
  const SpriteBox box{Arg_GetFloat(args, 3), Arg_GetFloat(args, 4), Arg_GetFloat(args, 5), Arg_GetFloat(args, 6)};
  const int32_t kind = Arg_GetInt32(args, 7);
  const int32_t tolerance = Arg_GetInt32(args, 8);
  // A sprite without frames has nothing to build a mask from and returns quietly. This comes
  // before the vector test, so a vector sprite with no frames raises no error either.
  if (!s || s->m_numb <= 0) return;
  if (IsVector(s)) {
    Runtime_Error("sprite_collision_mask: not supported for vector sprites");
    return;
  }
  // Only the rectangle kind collides as a box; every other value of kind, known or not, selects
  // precise collision.
  s->m_collisionKind = kind == SPRITE_MASK_RECTANGLE ? SPRITE_COLLISION_BOX : SPRITE_COLLISION_PRECISE;
  // The shift lines the tolerance up with the alpha byte at the top of a 32-bit pixel: 128 becomes
  // 0x80000000 and 255 becomes 0xFF000000. Only the low eight bits survive, so 256 gives 0. The
  // cast to unsigned comes first to avoid shifting into the sign bit of an int.
  s->SetCollisionMask(separate, bboxMode, box, kind, uint32_t(tolerance) << 24);
}

void F_SpriteAdd(BUILTIN_PARAMS) {
  BUILTIN_ARGS(6);
  const char* name = Arg_GetString(args, 0);
  const int32_t frames = Arg_GetInt32(args, 1);
  // Flags given as numbers count as set only above zero, so -1 means off. The same rule holds for
  // the remove-back and smooth flags of the other built-ins here.
  const bool removeBack = Arg_GetInt32(args, 2) > 0, smooth = Arg_GetInt32(args, 3) > 0;
  const int32_t x = Arg_GetInt32(args, 4), y = Arg_GetInt32(args, 5);
  const int32_t index = Sprite_Add(name, frames, 0, removeBack, smooth, false, x, y);
  // Answers a typed sprite reference, whereas sprite_create_from_surface and sprite_duplicate
  // answer the index as a plain number.
  Asset_SetRef(result, index, kAsset_Sprite);
}

void F_SpriteAddExt(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  const char* name = Arg_GetString(args, 0);
  const int32_t frames = Arg_GetInt32(args, 1);
  const int32_t x = Arg_GetInt32(args, 2), y = Arg_GetInt32(args, 3);
  const bool prefetch = Arg_GetBool(args, 4);
  // A frame count of 0 means one frame; other values, negative ones included, are passed on
  // unchanged.
  const int32_t index = Sprite_AddExt(name, frames == 0 ? 1 : frames, x, y, prefetch);
  Asset_SetRef(result, index, kAsset_Sprite);
}

void F_SpriteReplace(BUILTIN_PARAMS) {
  BUILTIN_ARGS(7);
  int32_t index = -1;
  const CSprite* s = StrictSprite(args, 0, &index);
  const char* name = Arg_GetString(args, 1);
  const int32_t frames = Arg_GetInt32(args, 2);
  const bool removeBack = Arg_GetInt32(args, 3) > 0, smooth = Arg_GetInt32(args, 4) > 0;
  const int32_t x = Arg_GetInt32(args, 5), y = Arg_GetInt32(args, 6);
  if (!s) {
    RValue_SetReal(result, -1.0);
    return;
  }
  // The pointer served only to prove that the sprite exists; the replacement works by index. The
  // answers are 1 for success, 0 for a failed replacement and -1 for a missing sprite.
  RValue_SetReal(result, Sprite_Replace(index, name, frames, 0, removeBack, smooth, false, x, y) ? 1.0 : 0.0);
}

// The rectangle of a surface named by argument i as a new bitmap, or null.
std::unique_ptr<TBitmap> SurfaceRect(const RValue* args, int32_t i) {
  // Uses five consecutive arguments: surface, x, y, width and height. Callers must continue at i +
  // 5, which is argument 5 in sprite_create_from_surface (i = 0) and argument 6 in
  // sprite_add_from_surface (i = 1).
  const int32_t surface = Arg_GetRefValidated(args, i, kSurfaceRef, Surface_Exists, false, false);
  const int32_t x = Arg_GetInt32(args, i + 1), y = Arg_GetInt32(args, i + 2);
  const int32_t w = Arg_GetInt32(args, i + 3), h = Arg_GetInt32(args, i + 4);
  return GR_Surface_Screenshot_Part(surface, x, y, w, h);
}

void F_SpriteCreateFromSurface(BUILTIN_PARAMS) {
  BUILTIN_ARGS(9);
  // The empty sprite comes first and stays, with its index the answer, when
  // the surface cannot be read.
  const int32_t index = Sprite_AddEmpty();
  RValue_SetReal(result, index);
  std::unique_ptr<TBitmap> bitmap = SurfaceRect(args, 0);
  const int32_t removeBack = Arg_GetInt32(args, 5), smooth = Arg_GetInt32(args, 6);
  const int32_t x = Arg_GetInt32(args, 7), y = Arg_GetInt32(args, 8);
  CSprite* s = Sprite_Get(index);
  if (!bitmap || !s) return;
  // The bitmap is only lent here, as the unique_ptr frees it when the function returns. The last
  // flag is the exact opposite of the remove-back flag, so one of the two is set and never both.
  s->CreateFromBitmap(bitmap.get(), SPRITE_COLLISION_BOX, removeBack > 0, smooth > 0, true, x, y, removeBack <= 0);
}

void F_SpriteAddFromSurface(BUILTIN_PARAMS) {
  BUILTIN_ARGS(8);
  CSprite* s = StrictSprite(args, 0);
  if (!s) return;
  if (IsVector(s)) {
    Runtime_Error("sprite_add_from_surface: not supported with vector sprites");
    return;
  }
  // A new frame joins frames held as bitmaps, so the sprite must already have at least one. The
  // test comes before SurfaceRect so that no surface is read for a sprite that cannot take the
  // frame.
  if (s->m_bitmaps.empty()) {
    Runtime_Error("sprite_add_from_surface() requires the destination sprite to have been duplicated");
    return;
  }
  std::unique_ptr<TBitmap> bitmap = SurfaceRect(args, 1);
  const int32_t removeBack = Arg_GetInt32(args, 6), smooth = Arg_GetInt32(args, 7);
  // If the surface gives no bitmap, the sprite keeps its frames unchanged and no line is printed
  // here.
  if (bitmap) s->AddFrameFromBitmap(bitmap.get(), removeBack > 0, smooth > 0, removeBack <= 0);
}

void F_SpriteDuplicate(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  int32_t index = -1;
  const CSprite* s = StrictSprite(args, 0, &index);
  // The type tests are guarded because a missing sprite has to get past them to reach the -1
  // answer at the end.
  if (s && IsVector(s)) {
    Runtime_Error("sprite_duplicate: not supported for vector sprites");
    return;
  }
  if (s && IsSkeleton(s)) {
    Runtime_Error("sprite_duplicate: not supported for skeleton based sprites");
    return;
  }
  RValue_SetReal(result, s ? Sprite_Duplicate(index) : -1);
}

// The checks sprite_assign and sprite_merge share, in order; false after the
// first failure's error.
bool CopyChecks(const char* verb, const char* op, const CSprite* dst, const CSprite* src) {
  // Must stay ahead of the table below: its initialisers call IsVector and IsSkeleton on both
  // pointers at once, before the loop looks at any result.
  if (!dst || !src) {
    Runtime_Error("Cannot %s to or from non-existing sprite", verb);
    return false;
  }
  const struct {
    bool failed;
    const char* text;
  } checks[] = {
      {IsVector(dst), "not supported for vector sprites - destination sprite is a vector sprite"},
      {IsVector(src), "not supported for vector sprites - source sprite is a vector sprite"},
      {IsSkeleton(dst), "not supported for skeleton based sprites - destination sprite is a skeleton sprite"},
      {IsSkeleton(src), "not supported for skeleton based sprites - source sprite is a skeleton sprite"},
  };
  // Only the first failed entry is reported, so the order of the table decides the message. If
  // both sprites are vector sprites, the script is told about the destination.
  for (const auto& c : checks) {
    if (c.failed) {
      Runtime_Error("%s: %s", op, c.text);
      return false;
    }
  }
  return true;
}

void F_SpriteAssign(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  int32_t dstIndex = -1, srcIndex = -1;
  // Range-free reading leaves a missing sprite to CopyChecks, so an index outside the table ends
  // in the single "Cannot assign to or from non-existing sprite" error and no range error comes
  // before it.
  const CSprite* dst = RangeFreeSprite(args, 0, &dstIndex);
  const CSprite* src = RangeFreeSprite(args, 1, &srcIndex);
  if (!CopyChecks("assign", "sprite_assign", dst, src)) return;
  if (!Sprite_Assign(dstIndex, srcIndex)) Runtime_Error("Error assigning a sprite.");
}

void F_SpriteMerge(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  CSprite* dst = RangeFreeSprite(args, 0);
  const CSprite* src = RangeFreeSprite(args, 1);
  if (!CopyChecks("merge", "sprite_merge", dst, src)) return;
  // The source is const and stays as it is; only the destination changes.
  dst->AddFromSprite(src);
}

void F_SpriteDelete(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  int32_t index = -1;
  const CSprite* s = StrictSprite(args, 0, &index);
  // Three answers: 1 when deleted, 0 when Sprite_Delete refuses, -1 when there was no such sprite.
  RValue_SetReal(result, s ? (Sprite_Delete(index) ? 1.0 : 0.0) : -1.0);
}

// A frame's bitmap of a run-time sprite, or null.
const CBitmap32* FrameBitmap(const CSprite* s, int32_t frame) {
  // The frame count and the bitmap list are tested separately because a sprite can have frames
  // without bitmaps: with m_numb 4 and an empty list, frame 0 passes the first limit and fails the
  // second. The negative test must come before the cast to size_t, which would turn -1 into a huge
  // number.
  if (frame < 0 || frame >= s->m_numb || size_t(frame) >= s->m_bitmaps.size()) return nullptr;
  const CBitmap32* b = s->m_bitmaps[size_t(frame)];
  // Callers may read the pixels of a non-null answer without further tests; an empty entry, an
  // invalid bitmap and one without pixels all come back as null.
  return b && b->IsValid() && b->GetPixels() ? b : nullptr;
}

// write_png_file writes beside the target and renames over it, so a failed
// write leaves the old file; it prints its own line then.
void F_SpriteSave(BUILTIN_PARAMS) {
  BUILTIN_ARGS(3);
  const int32_t frame = Arg_GetInt32(args, 1);
  const char* fileName = Arg_GetString(args, 2);
  const CSprite* s = StrictSprite(args, 0);
  if (!s) return;
  if (IsVector(s)) {
    Runtime_Error("sprite_save: not supported for vector sprites");
    return;
  }
  const CBitmap32* bitmap = FrameBitmap(s, frame);
  if (!bitmap) {
    g_pDebugConsole->Output("sprite_save() failed - no bitmap data available\n");
    return;
  }
  // The bitmap's own size: a frame never reads past its pixels.
  write_png_file(fileName, bitmap->GetPixels(), bitmap->GetWidth(), bitmap->GetHeight());
}

void F_SpriteSaveStrip(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const CSprite* s = StrictSprite(args, 0);
  const char* fileName = Arg_GetString(args, 1);
  if (!s || !fileName || !*fileName || s->m_numb <= 0) return;
  if (IsVector(s)) {
    Runtime_Error("sprite_save_strip: not supported for vector sprites");
    return;
  }
  // Multiplied in 64 bits because the product can pass the int32_t limit: 60000 frames of width
  // 40000 make 2400000000, above 2147483647.
  const int64_t width = int64_t(s->m_width) * s->m_numb, height = s->m_height;
  // The clamp comes before the narrowing cast, so an oversized width reaches SizeFits as INT32_MAX
  // and not as a wrapped, possibly negative number.
  bool complete = width > 0 && height > 0 && CBitmap32::SizeFits(int32_t(std::min<int64_t>(width, INT32_MAX)),
                                                                   int32_t(height));
  // Every frame is checked before anything is allocated, and the first gap ends the loop. The copy
  // loop below relies on this when it uses FrameBitmap's answer without a null test.
  for (int32_t i = 0; complete && i < s->m_numb; ++i) complete = FrameBitmap(s, i) != nullptr;
  if (!complete) {
    g_pDebugConsole->Output("sprite_save_strip() failed - Missing bitmap data\n");
    return;
  }
  std::vector<uint32_t> strip(size_t(width) * size_t(height), 0xFF000000u);  // opaque black
  for (int32_t i = 0; i < s->m_numb; ++i) {
    const CBitmap32* b = FrameBitmap(s, i);
    // A frame's bitmap may differ in size from the sprite. Copying the smaller extent keeps a
    // large bitmap out of its neighbour's cell and leaves the rest of a small one's cell opaque
    // black: a bitmap 20 wide in a 32-wide sprite leaves 12 black columns at its right.
    const int32_t rows = std::min(b->GetHeight(), s->m_height);
    const int32_t cols = std::min(b->GetWidth(), s->m_width);
    // Target rows step by the strip's width and source rows by the bitmap's own. With three frames
    // of 32 by 16 the strip is 96 wide, so row 5 of frame 2 starts at 5 * 96 + 2 * 32 = 544. The
    // length is in bytes, four to a pixel.
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(&strip[size_t(y) * size_t(width) + size_t(i) * size_t(s->m_width)],
                  b->GetPixels() + size_t(y) * size_t(b->GetWidth()), size_t(cols) * 4);
  }
  write_png_file(fileName, strip.data(), int32_t(width), int32_t(height));
}

// ---------------------------------------------------------------------------
// Prefetch and flush

// The texture slot of a frame: its page entry's page, or its own slot.
int32_t FrameTextureSlot(const CSprite* s, int32_t frame) {
  // The page entry wins when the frame has one. The result can be negative, which the caller takes
  // as a frame without a texture.
  if (const TexturePageEntry* entry = s->GetFramePageEntry(frame)) return SpritePageEntry_Read(entry).texture;
  return s->GetFrameTextureSlot(frame);
}

// A texture slot made resident (prefetch: fetched as draws fetch it) or
// released; a borrowed fallback is left alone. True when it was, with the
// texture group it belongs to (-1 none).
bool PrefetchOrFlushSlot(int32_t slot, bool prefetch, int32_t* group) {
  CTexture* t = prefetch ? Texture_GetForDraw(slot, false, false, false, true) : Texture_Get(slot);
  // On false *group is not written, so callers set it to -1 beforehand.
  if (!t || t->borrowed || !t->texture) return false;
  if (prefetch) {
    GR_Texture_Prefetch(t->texture);
  } else {
    GR_Texture_Flush(t->texture);
  }
  *group = t->groupIndex;
  return true;
}

// A skeleton sprite's atlas pages. Answers 0 when every page had a texture;
// -1 (*stop set) without skeleton or with a page that has none.
int32_t PrefetchOrFlushSkeleton(const CSprite* s, int32_t index, const char* prefix, bool prefetch, bool* stop) {
  // The cast is valid only for skeleton sprites; PrefetchOrFlush tests the type before it calls
  // this.
  const auto* record = static_cast<const CSkeletonSprite*>(s->m_pSkeletonData);
  if (!record || !record->IsValid()) {
    g_pDebugConsole->Output("%s: spine sprite does not have skeleton (sprite id %d)\n", prefix, index);
    *stop = true;
    return -1;
  }
  bool complete = true;
  // A page without a texture does not end the loop. With three pages of which page 1 has none,
  // pages 0 and 2 are still handled, and then the answer is -1 with *stop set.
  for (int32_t page = 0; page < record->GetAtlasPageCount(); ++page) {
    const int32_t slot = SkeletonPage_Texture(record->atlas->pages[size_t(page)].get());
    if (slot < 0) {
      g_pDebugConsole->Output("%s: spine sprite atlas texture not valid (sprite id %d)\n", prefix, index);
      complete = false;
      continue;
    }
    int32_t group = -1;
    // The group status is updated page by page here, and only for a prefetch; a flush leaves it
    // alone.
    if (PrefetchOrFlushSlot(slot, prefetch, &group) && prefetch && group >= 0)
      TextureGroup_UpdateStatus(TextureGroup_Get(group));
  }
  if (!complete) *stop = true;
  return complete ? 0 : -1;
}

// One sprite's pages made resident (prefetch) or released (flush). Answers
// 0 when done, -1 for vector sprites and skeleton sprites that could not be
// done (and *stop set: a walk over several sprites ends there), 0 with a
// line for a missing sprite.
int32_t PrefetchOrFlush(CSprite* s, int32_t index, const char* prefix, bool prefetch, bool* stop) {
  // A missing sprite leaves *stop untouched, so a walk over an array goes on to the next element,
  // whereas a vector sprite ends it.
  if (!s) {
    g_pDebugConsole->Output("%s: Sprite id %d not found\n", prefix, index);
    return 0;
  }
  if (IsVector(s)) {
    g_pDebugConsole->Output("%s: not supported for vector sprites (sprite id %d)\n", prefix, index);
    *stop = true;
    return -1;
  }
  if (IsSkeleton(s)) return PrefetchOrFlushSkeleton(s, index, prefix, prefetch, stop);
  int32_t lastGroup = -1;
  for (int32_t frame = 0; frame < s->m_numb; ++frame) {
    const int32_t slot = FrameTextureSlot(s, frame);
    // Frames without a texture are passed over and do not change the answer of 0.
    if (slot < 0) continue;
    int32_t group = -1;
    if (PrefetchOrFlushSlot(slot, prefetch, &group)) lastGroup = group;
  }
  // Each handled slot overwrites lastGroup, so this one update after the loop goes to the group of
  // the last slot handled.
  if (prefetch && lastGroup >= 0) TextureGroup_UpdateStatus(TextureGroup_Get(lastGroup));
  return 0;
}

template <bool Prefetch>
void F_SpritePrefetch(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  int32_t index = -1;
  CSprite* s = StrictSprite(args, 0, &index);
  // Keep this ahead of the call below: vertices still pending in the builder may need the very
  // pages that are about to be released.
  if (!Prefetch) VertexBuilder_Flush();
  // Needed only to satisfy the parameter; with a single sprite there is no walk to end, and the
  // answer already carries the outcome.
  bool stop = false;
  RValue_SetReal(result, PrefetchOrFlush(s, index, Prefetch ? "sprite_prefetch" : "sprite_flush", Prefetch, &stop));
}

template <bool Prefetch>
void F_SpritePrefetchMulti(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const char* prefix = Prefetch ? "sprite_prefetch_multi" : "sprite_flush_multi";
  // Set first so that every early return answers -1. Only a walk that ends with stop still false
  // changes it to 0, which includes an empty array.
  RValue_SetReal(result, -1.0);
  if (RValue_GetKind(&args[0]) != VALUE_ARRAY) {
    g_pDebugConsole->Output("%s: parameter should be array of sprite indices\n", prefix);
    return;
  }
  RefArray* array = args[0].pRefArray;
  if (!array || !array->m_pElements) {
    g_pDebugConsole->Output("%s: array parameter invalid\n", prefix);
    return;
  }
  if (!Prefetch) VertexBuilder_Flush();
  bool stop = false;
  for (int32_t n = 0; n < array->Length() && !stop; ++n) {
    int32_t index = -1;
    // The elements are read as if they were an argument list, so an error names the position in
    // the array: element 2 is reported as argument 3.
    CSprite* s = StrictSprite(array->m_pElements, n, &index);
    // The answer is dropped because stop carries what matters. For an array of a missing sprite, a
    // vector sprite and a normal one, the first prints a line, the second sets stop, the third is
    // never reached and the result stays -1.
    PrefetchOrFlush(s, index, prefix, Prefetch, &stop);
  }
  if (!stop) RValue_SetReal(result, 0.0);
}

// The third value is the argument count and has to agree with the count the function itself
// checks. Functions that serve several names appear once per name, the templates with different
// arguments.
const BuiltinFunctionEntry kSpriteBuiltins[] = {
    {"sprite_exists", F_SpriteExists, 1},
    {"sprite_get_name", F_SpriteGetName, 1},
    {"sprite_get_number", F_SpriteGetNumber, 1},
    {"sprite_get_width", F_SpriteGetWidth, 1},
    {"sprite_get_height", F_SpriteGetField<int32_t, &CSprite::m_height>, 1},
    {"sprite_get_xoffset", F_SpriteGetField<int32_t, &CSprite::m_xOrigin>, 1},
    {"sprite_get_yoffset", F_SpriteGetField<int32_t, &CSprite::m_yOrigin>, 1},
    {"sprite_get_bbox_mode", F_SpriteGetField<int32_t, &CSprite::m_bboxMode>, 1},
    {"sprite_get_bbox_left", F_SpriteGetField<float, &CSprite::m_bboxLeft>, 1},
    {"sprite_get_bbox_right", F_SpriteGetField<float, &CSprite::m_bboxRight>, 1},
    {"sprite_get_bbox_top", F_SpriteGetField<float, &CSprite::m_bboxTop>, 1},
    {"sprite_get_bbox_bottom", F_SpriteGetField<float, &CSprite::m_bboxBottom>, 1},
    {"sprite_get_speed", F_SpriteGetSpeed<false>, 1},
    {"sprite_get_speed_type", F_SpriteGetSpeed<true>, 1},
    {"sprite_get_nineslice", F_SpriteGetNineslice, 1},
    {"sprite_get_tpe", F_SpriteGetTpe, 2},
    {"sprite_set_offset", F_SpriteSetOffset, 3},
    {"sprite_set_bbox_mode", F_SpriteSetBBoxMode, 2},
    {"sprite_set_bbox", F_SpriteSetBBox, 5},
    {"sprite_set_speed", F_SpriteSetSpeed, 3},
    {"sprite_set_nineslice", F_SpriteSetNineslice, 2},
    {"sprite_nineslice_create", F_SpriteNinesliceCreate, 0},
    {"sprite_set_alpha_from_sprite", F_SpriteSetAlphaFromSprite, 2},
    {"sprite_set_cache_size", F_SpriteSetCacheSize, 2},
    {"sprite_set_cache_size_ext", F_SpriteSetCacheSize, 3},
    {"sprite_collision_mask", F_SpriteCollisionMask, 9},
    {"sprite_add", F_SpriteAdd, 6},
    {"sprite_add_ext", F_SpriteAddExt, 5},
    {"sprite_replace", F_SpriteReplace, 7},
    {"sprite_create_from_surface", F_SpriteCreateFromSurface, 9},
    {"sprite_add_from_surface", F_SpriteAddFromSurface, 8},
    {"sprite_duplicate", F_SpriteDuplicate, 1},
    {"sprite_assign", F_SpriteAssign, 2},
    {"sprite_merge", F_SpriteMerge, 2},
    {"sprite_delete", F_SpriteDelete, 1},
    {"sprite_save", F_SpriteSave, 3},
    {"sprite_save_strip", F_SpriteSaveStrip, 2},
    {"sprite_prefetch", F_SpritePrefetch<true>, 1},
    {"sprite_prefetch_multi", F_SpritePrefetchMulti<true>, 1},
    {"sprite_flush", F_SpritePrefetch<false>, 1},
    {"sprite_flush_multi", F_SpritePrefetchMulti<false>, 1},
};

}  // namespace

// The only function here visible outside the file, since the rest sits in an unnamed namespace.
// The built-ins become known to scripts through this call, and the table has static storage, so it
// stays valid afterwards.
void ResourceSprite_RegisterFunctions() { Function_AddTable(kSpriteBuiltins); }
