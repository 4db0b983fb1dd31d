// The texture, sprite-information and screen-save built-ins: texture
// coordinates of sprite frames and page entries, texture handles and sizes,
// loading hints, a sprite described as a struct, and the screen saved as a
// PNG file.
//
// Texture handles are slot indices or handles of the registry of live page
// entries (Draw_Texture.h). A number that is neither names nothing: it is
// never read as an address, and each built-in gives its own answer for it
// (the default UV array, a size of 1, no preload).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Background/Background_Main.h"
#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Object.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Graphics.h"
#include "Draw/Draw_Surface.h"
#include "Draw/Draw_Texture.h"
#include "Graphics/Graphics_Window.h"
#include "Renderer/Renderer_ReadBack.h"
#include "Renderer/Renderer_Texture.h"
#include "Image/Image_Decode.h"
#include "Image/Image_PNGWriter.h"
#include "MemoryManager/MemoryManager.h"
#include "Object/Object_Instance.h"
#include "Sprite/Sprite_Class.h"
#include "Sequence/Sequence_Class.h"
#include "Sprite/Sprite_Skeleton.h"
#include "Variable/Variable_Accessors.h"

// Answers script questions about sprites, textures and tilesets, and writes parts of the screen to
// image files. The UV built-ins find a page entry from a sprite frame, a handle or a tileset and
// go through EntryTexture and Texture_UVArray, so they share one array layout. sprite_get_info
// builds a struct from the sprite's fields, collecting nested values in local vectors before
// attaching them as arrays. Both screen saves work out a rectangle and leave reading, checking and
// writing to SaveScreenRect. The two tileset handlers have external linkage and are in no table
// here; the other handlers reach scripts through four tables.
void F_TilesetGetTexture(BUILTIN_PARAMS);
void F_TilesetGetUvs(BUILTIN_PARAMS);

namespace {

// The UV array of an entry on its page; the default array without either.
void Texture_UVArray(RValue* result, const TexturePageEntry* entry, const CTexture* texture) {
  if (!entry || !texture) {
    // The default reads as a whole texture: corners 0,0 and 1,1, no trim offset and full size
    // ratios.
    const double defaults[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    Array_CreateFromReals(result, 8, defaults);
    return;
  }
  // An entry at x 256, 128 wide, on a page with invGpuWidth 1/1024 gives left 0.25 and right
  // 0.375. The products are formed in float and then widened, so a script sees float precision.
  const float iw = texture->invGpuWidth, ih = texture->invGpuHeight;
  // The order is left, top, right, bottom, the two offsets in pixels, then the share of the
  // untrimmed size that was kept. A crop width of 48 from 64 gives 0.75; an untrimmed size of 0
  // gives 1 and avoids the division by zero.
  const double values[8] = {
      static_cast<float>(entry->x) * iw,
      static_cast<float>(entry->y) * ih,
      static_cast<float>(entry->x + entry->width) * iw,
      static_cast<float>(entry->y + entry->height) * ih,
      static_cast<double>(entry->xOffset),
      static_cast<double>(entry->yOffset),
      entry->untrimmedWidth != 0 ? static_cast<double>(entry->cropWidth) / entry->untrimmedWidth : 1.0,
      entry->untrimmedHeight != 0 ? static_cast<double>(entry->cropHeight) / entry->untrimmedHeight : 1.0,
  };
  Array_CreateFromReals(result, 8, values);
}

// The page an entry lies on, ready for drawing, or null.
const CTexture* EntryTexture(const TexturePageEntry* entry) {
  return entry ? Texture_GetForDraw(entry->texture) : nullptr;
}

int32_t SpriteArg(RValue* args, int32_t i) {
  return Arg_GetRefInRange(args, i, varaccess::kRefSprite, Sprite_Count(), nullptr, false, false);
}

void SetHandle(RValue* result, int64_t handle) {
  // The handle is stored as a 64-bit VALUE_PTR and not as a real, since a double holds integers
  // exactly only up to 2^53. The fields are overwritten directly, so result must not own a value
  // that needs freeing.
  result->v64 = handle;
  result->flags = 0;
  result->kind = VALUE_PTR;
}

// ---------------------------------------------------------------------------
// Sprites.

void F_SpriteGetUvs(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t index = SpriteArg(args, 0);
  // NaN and numbers outside the integer range truncate to the most negative
  // integer, as the script's integer conversion gives them.
  int32_t frame = Double_TruncToInt32(Arg_GetFloat(args, 1));
  // A negative frame means the calling instance's current frame, rounded down: image index 2.7
  // gives 2. Without an instance it is frame 0. NaN arrives here as the most negative integer and
  // takes the same path, while -0.5 has already been truncated to 0 and does not.
  if (frame < 0) frame = self ? Double_TruncToInt32(std::floor(CInstance::GetImageIndex(self))) : 0;
  CSprite* sprite = Sprite_Get(index);
  if (!sprite) {
    Runtime_Error("Trying to get texture from non-existing sprite.");
    return;
  }
  if (sprite->m_type != SPRITE_TYPE_BITMAP) {
    Runtime_Error("sprite_get_uvs: not supported for vector sprites");
    return;
  }
  const TexturePageEntry* entry = sprite->GetFramePageEntry(sprite->WrapFrame(frame));
  Texture_UVArray(result, entry, EntryTexture(entry));
}

void F_SpriteGetTexture(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t index = SpriteArg(args, 0);
  const int32_t frame = Arg_GetInt32(args, 1);
  CSprite* sprite = Sprite_Get(index);
  if (!sprite) {
    Runtime_Error("Trying to get texture from non-existing sprite.");
    return;
  }
  // Both refused types leave -1 in result, while the missing sprite above leaves result untouched.
  if (sprite->m_type == SPRITE_TYPE_VECTOR || sprite->m_type == SPRITE_TYPE_SKELETON) {
    Runtime_Error(sprite->m_type == SPRITE_TYPE_VECTOR ? "sprite_get_texture: not supported for vector sprites"
                                                       : "sprite_get_texture: not supported for skeleton based sprites");
    RValue_SetReal(result, -1.0);
    return;
  }
  SetHandle(result, sprite->GetFrameTexture(frame));
}

// Also used for texts and reals, whatever its name says. The elements are assigned from the
// caller's vector, and the caller still has to free what its own values hold; an empty vector
// still sets the member, with nothing in the array.
void SetArrayOfStructs(TGObjectBase* out, const char* name, const std::vector<RValue>& structs) {
  RValue array;
  array.flags = 0;
  RValue_InitUndefined(&array);
  RValue_InitArray(&array);
  for (size_t i = 0; i < structs.size(); ++i) {
    if (RValue* element = Array_GetWritableElement(&array, static_cast<int32_t>(i))) {
      RValue_Assign(element, &structs[i]);
    }
  }
  out->SetProp(name, &array, 0);
  RValue_Free(&array);
}

// Sets the member rather than leaving it out, so a script reading the name finds undefined instead
// of a missing variable. An undefined value owns nothing, so there is nothing to free.
void SetUndefined(TGObjectBase* out, const char* name) {
  RValue undefined;
  undefined.flags = 0;
  RValue_InitUndefined(&undefined);
  out->SetProp(name, &undefined, 0);
}

// One frame's page entry as a struct of its eleven values.
void FrameStruct(RValue* value, const TexturePageEntry* e) {
  TGObjectBase* f = RValue_InitStruct(value);
  f->SetPropReal("x", e->x, 0);
  f->SetPropReal("y", e->y, 0);
  f->SetPropReal("w", e->width, 0);
  f->SetPropReal("h", e->height, 0);
  f->SetPropReal("x_offset", e->xOffset, 0);
  f->SetPropReal("y_offset", e->yOffset, 0);
  f->SetPropReal("crop_width", e->cropWidth, 0);
  f->SetPropReal("crop_height", e->cropHeight, 0);
  f->SetPropReal("original_width", e->untrimmedWidth, 0);
  f->SetPropReal("original_height", e->untrimmedHeight, 0);
  // This is the page's slot number, the same one EntryTexture passes to Texture_GetForDraw, not a
  // handle of the entry.
  f->SetPropReal("texture", e->texture, 0);
}

// An array value of texts.
void SetArrayOfTexts(TGObjectBase* out, const char* name, const std::vector<std::string>& texts) {
  std::vector<RValue> values(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    values[i].flags = 0;
    RValue_InitUndefined(&values[i]);
    RValue_SetString(&values[i], texts[i].c_str());
  }
  SetArrayOfStructs(out, name, values);
  for (RValue& v : values) RValue_Free(&v);
}

// A skeleton sprite's animations, skins, bones and slots (each slot with the
// attachments its skins give it, in skin order, each name once).
void SkeletonDataMembers(TGObjectBase* out, const skeletal::SkeletonData& data) {
  std::vector<std::string> names;
  for (const auto& a : data.animations) names.push_back(a->name);
  SetArrayOfTexts(out, "animation_names", names);
  names.clear();
  for (const auto& skin : data.skins) names.push_back(skin->name);
  SetArrayOfTexts(out, "skin_names", names);

  std::vector<RValue> structs;
  // Returns the struct object and not the address of the vector's element, because a later
  // emplace_back may move the elements.
  const auto add = [&structs]() {
    structs.emplace_back();
    structs.back().flags = 0;
    RValue_InitUndefined(&structs.back());
    return RValue_InitStruct(&structs.back());
  };
  for (const auto& bone : data.bones) {
    TGObjectBase* b = add();
    if (bone->parent) {
      b->SetPropString("parent", bone->parent->name.c_str(), 0);
    } else {
      SetUndefined(b, "parent");
    }
    b->SetPropString("name", bone->name.c_str(), 0);
    b->SetPropReal("index", bone->index, 0);
    b->SetPropReal("length", bone->length, 0);
    b->SetPropReal("x", bone->x, 0);
    b->SetPropReal("y", bone->y, 0);
    b->SetPropReal("rotation", bone->rotation, 0);
    b->SetPropReal("scale_x", bone->scaleX, 0);
    b->SetPropReal("scale_y", bone->scaleY, 0);
    b->SetPropReal("shear_x", bone->shearX, 0);
    b->SetPropReal("shear_y", bone->shearY, 0);
    b->SetPropReal("transform_mode", static_cast<double>(bone->transformMode), 0);
  }
  SetArrayOfStructs(out, "bones", structs);
  for (RValue& v : structs) RValue_Free(&v);
  // The vector is reused for the slots; without the clear, the freed bone values would land in the
  // slots array as well.
  structs.clear();

  for (const auto& slot : data.slots) {
    TGObjectBase* s = add();
    s->SetPropString("name", slot->name.c_str(), 0);
    s->SetPropReal("index", slot->index, 0);
    s->SetPropString("bone", slot->boneData ? slot->boneData->name.c_str() : "(none)", 0);
    s->SetPropString("attachment", slot->attachmentName.c_str(), 0);
    s->SetPropReal("red", slot->color.r, 0);
    s->SetPropReal("green", slot->color.g, 0);
    s->SetPropReal("blue", slot->color.b, 0);
    s->SetPropReal("alpha", slot->color.a, 0);
    s->SetPropReal("blend_mode", static_cast<double>(slot->blendMode), 0);
    // The dark_ members exist just for slots with a dark colour, so a script has to test for them
    // before reading.
    if (slot->hasDarkColor) {
      s->SetPropReal("dark_red", slot->darkColor.r, 0);
      s->SetPropReal("dark_green", slot->darkColor.g, 0);
      s->SetPropReal("dark_blue", slot->darkColor.b, 0);
      s->SetPropReal("dark_alpha", slot->darkColor.a, 0);
    }
    names.clear();
    for (const auto& skin : data.skins) {
      for (const skeletal::Skin::Entry& e : skin->Entries()) {
        // Entries are picked by slot index. If one skin gives this slot head and hat and the next
        // gives head again, the list is head, hat.
        if (e.slotIndex != slot->index) continue;
        if (std::find(names.begin(), names.end(), e.name) == names.end()) names.push_back(e.name);
      }
    }
    SetArrayOfTexts(s, "attachments", names);
  }
  SetArrayOfStructs(out, "slots", structs);
  for (RValue& v : structs) RValue_Free(&v);
}

void F_SpriteGetInfo(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t index = Arg_GetRefValidated(args, 0, varaccess::kRefSprite, nullptr, true, true);
  CSprite* sprite = Sprite_Get(index);
  // An index with no sprite leaves result as it was; the struct is created after this test.
  if (!sprite) return;
  TGObjectBase* out = RValue_InitStruct(result);
  out->SetPropReal("width", sprite->m_width, 0);
  out->SetPropReal("height", sprite->m_height, 0);
  out->SetPropReal("xoffset", sprite->m_xOrigin, 0);
  out->SetPropReal("yoffset", sprite->m_yOrigin, 0);
  out->SetPropBool("transparent", sprite->m_transparent, 0);
  out->SetPropBool("smooth", sprite->m_smooth, 0);
  out->SetPropBool("preload", sprite->m_preload, 0);
  out->SetPropReal("type", sprite->m_type, 0);
  out->SetPropReal("bbox_left", sprite->m_bboxLeft, 0);
  out->SetPropReal("bbox_top", sprite->m_bboxTop, 0);
  out->SetPropReal("bbox_right", sprite->m_bboxRight, 0);
  out->SetPropReal("bbox_bottom", sprite->m_bboxBottom, 0);
  out->SetPropString("name", sprite->m_pName ? sprite->m_pName : "", 0);
  const bool bitmap = sprite->m_type == SPRITE_TYPE_BITMAP;
  int32_t frames = sprite->m_numb;
  // A bitmap sprite whose first frame has no page entry counts as having no frames, which also
  // keeps the frames loop below from running. Skeleton sprites report 0 too; other types keep
  // m_numb.
  if (bitmap && !sprite->GetFramePageEntry(0)) frames = 0;
  if (sprite->m_type == SPRITE_TYPE_SKELETON) frames = 0;
  out->SetPropReal("num_subimages", frames, 0);
  const bool sequence = sprite->HasInternalSequence();
  const CSequence* own = sprite->m_pSequence;
  // An own sequence decides speed and type first; without one the sprite's values are used if it
  // has an internal sequence, and otherwise 1.0 with type -1.
  out->SetPropReal("frame_speed", own ? own->m_playbackSpeed : (sequence ? sprite->m_playbackSpeed : 1.0), 0);
  out->SetPropReal("frame_type", own ? own->m_playbackSpeedType : (sequence ? sprite->m_playbackSpeedType : -1), 0);
  out->SetPropBool("use_mask", sprite->m_collisionKind == SPRITE_COLLISION_PRECISE, 0);
  out->SetPropBool("rotated_bounds", sprite->m_collisionKind == SPRITE_COLLISION_ROTATED_BOX, 0);
  out->SetPropReal("num_masks",
                   sprite->m_ownMasksPresent ? static_cast<double>(sprite->m_ownMasks.size()) : sprite->m_maskCount, 0);
  if (bitmap) {
    std::vector<RValue> structs;
    for (int32_t i = 0; i < frames; ++i) {
      const TexturePageEntry* e = sprite->GetFramePageEntry(i);
      // Frames without an entry are skipped, so the frames array can be shorter than
      // num_subimages, and its positions then do not match the frame numbers.
      if (!e) continue;
      RValue f;
      f.flags = 0;
      RValue_InitUndefined(&f);
      FrameStruct(&f, e);
      // f is not freed here: the element in the vector carries the struct on, and the loop after
      // SetArrayOfStructs frees it. Freeing both would release it twice.
      structs.push_back(f);
    }
    SetArrayOfStructs(out, "frames", structs);
    for (RValue& f : structs) RValue_Free(&f);
  } else if (sprite->m_type == SPRITE_TYPE_SKELETON) {
    // The atlas pages and their texture numbers (none for a sprite whose
    // skeleton did not load).
    const auto* record = static_cast<const CSkeletonSprite*>(sprite->m_pSkeletonData);
    // Without a record there are zero pages, so the loop does not run on the null pointer and
    // atlas_textures becomes an empty array.
    const int32_t pages = record ? record->GetAtlasPageCount() : 0;
    std::vector<RValue> textures(static_cast<size_t>(pages));
    for (int32_t i = 0; i < pages; ++i) {
      textures[static_cast<size_t>(i)].flags = 0;
      // Reals own no memory, which is why this vector, unlike the others, is not freed.
      RValue_InitReal(&textures[static_cast<size_t>(i)], record->GetAtlasPageTexture(i));
    }
    out->SetPropReal("num_atlas", pages, 0);
    SetArrayOfStructs(out, "atlas_textures", textures);
    out->SetPropBool("premultiplied", record && record->IsPremultiplied(), 0);
    if (record && record->data) SkeletonDataMembers(out, *record->data);
  }
  SetUndefined(out, "nineslice");
  if (sequence) {
    // One {frame, message} per message of each message keyframe.
    const CKeyFrameStoreBase* store = own ? own->m_pMessageEventKeyframes : nullptr;
    // No own sequence, no store or no keyframes gives undefined; keyframes that carry no events
    // give an empty array.
    if (store && store->m_count > 0) {
      std::vector<RValue> messages;
      for (int32_t i = 0; i < store->m_count; ++i) {
        const CKeyframeBase* keyframe = store->At(i);
        for (const ChannelMap::Entry& e : *keyframe->m_pChannels) {
          const auto* key = static_cast<const CMessageEventKey*>(e.value);
          // Channels without a value are passed over by the key test. A keyframe at frame 5 with
          // two events adds two entries, both with frame 5.
          for (int32_t m = 0; key && m < key->m_eventCount; ++m) {
            RValue v;
            v.flags = 0;
            RValue_InitUndefined(&v);
            TGObjectBase* entry = RValue_InitStruct(&v);
            entry->SetPropReal("frame", keyframe->m_frame, 0);
            entry->SetPropString("message", key->m_ppEvents[m] ? key->m_ppEvents[m] : "", 0);
            messages.push_back(v);
          }
        }
      }
      SetArrayOfStructs(out, "messages", messages);
      for (RValue& v : messages) RValue_Free(&v);
    } else {
      SetUndefined(out, "messages");
    }
    if (sprite->m_hasFrameTrack) {
      std::vector<RValue> keys;
      for (size_t i = 0; i < sprite->m_frameKeys.size(); ++i) {
        RValue k;
        k.flags = 0;
        RValue_InitUndefined(&k);
        TGObjectBase* key = RValue_InitStruct(&k);
        key->SetPropReal("frame", sprite->m_frameKeys[i].position, 0);
        key->SetPropReal("duration", sprite->m_frameKeys[i].length, 0);
        // The image index is the position of the key in the list, so the third key shows image 2.
        key->SetPropReal("image_index", static_cast<double>(i), 0);
        keys.push_back(k);
      }
      SetArrayOfStructs(out, "frame_info", keys);
      for (RValue& k : keys) RValue_Free(&k);
    } else {
      SetUndefined(out, "frame_info");
    }
  } else {
    // frame_info and messages are set on every path through here, so a script can compare them
    // with undefined directly.
    SetUndefined(out, "frame_info");
    SetUndefined(out, "messages");
  }
}

// ---------------------------------------------------------------------------
// Textures.

void F_TextureGetUvs(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const TexturePageEntry* entry = TextureEntry_FromHandle(Arg_GetPtrOrNumber(args, 0));
  Texture_UVArray(result, entry, EntryTexture(entry));
}

void F_TextureGetWidth(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Texture_GetUVWidth(Arg_GetPtrOrNumber(args, 0)));
}

void F_TextureGetHeight(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  RValue_SetReal(result, Texture_GetUVHeight(Arg_GetPtrOrNumber(args, 0)));
}

void F_TexturePreload(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t slot = Texture_SlotOfHandle(Arg_GetPtrOrNumber(args, 0));
  if (slot >= 0) Texture_Preload(slot);
}

// The priority setting of GPU textures does nothing here; the fetch still
// queues the load of a texture that is not resident.
void F_TextureSetPriority(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t slot = Texture_SlotOfHandle(Arg_GetPtrOrNumber(args, 0));
  Arg_GetInt32(args, 1);
  if (slot >= 0) Texture_GetForDraw(slot);
}

void F_TextureGlobalScale(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t scale = Arg_GetInt32(args, 0);
  // A power of 2 shares no bit with the number below it: 8 & 7 is 0, but 6 & 5 is 4. The sign test
  // is needed because 0 & -1 is 0 and would pass.
  if (scale <= 0 || (scale & (scale - 1)) != 0) {
    Runtime_Error("texture global scale needs to be a positive power of 2 integer (i.e. 1, 2, 4, 8....)");
    return;
  }
  Image_SetGlobalTextureScale(scale);
}

// ---------------------------------------------------------------------------
// Screen saves.

// Writes the rectangle of the screen as an opaque PNG; a failed read-back
// writes nothing.
void SaveScreenRect(const char* fileName, int32_t x, int32_t y, int32_t w, int32_t h, const char* message) {
  int32_t format = eSurfaceFormat_None;
  auto* block = static_cast<uint8_t*>(GR_D3D_GrabScreenRect(x, y, w, h, &format));
  // From here on block belongs to this function, and both format paths reach the free at the end;
  // a return added between would leak it.
  if (!block) return;
  if (format == eSurfaceFormat_RGBA8) {
    // The count is formed in 64 bits so that a large w * h cannot overflow.
    const int64_t count = int64_t{w} * h;
    // Byte 3 of a pixel is its alpha. What drawing left there could otherwise make parts of the
    // saved image transparent.
    for (int64_t i = 0; i < count; ++i) block[i * 4 + 3] = 0xFF;
    if (fileName) write_png_file(fileName, block, w, h);
  } else {
    // message has to contain exactly one %s, filled with the format name.
    Runtime_Error(message, Surface_GetFormatName(format));
  }
  MemoryManager_Free(block);
}

void F_ScreenSave(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const char* fileName = Arg_GetString(args, 0);
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  Window_GetAppSurfaceRect(Window_GetLetterboxSettings(), &left, &top, &right, &bottom);
  // An empty or reversed rectangle writes no file and raises no error.
  if (right <= left || bottom <= top) return;
  SaveScreenRect(fileName, left, top, right - left, bottom - top,
                 "screen_save() trying to save screen from surface with unsupported format %s");
}

void F_ScreenSavePart(BUILTIN_PARAMS) {
  BUILTIN_ARGS(5);
  const char* fileName = Arg_GetString(args, 0);
  int64_t x = Arg_GetInt32(args, 1);
  int64_t y = Arg_GetInt32(args, 2);
  int64_t w = Arg_GetInt32(args, 3);
  int64_t h = Arg_GetInt32(args, 4);
  // Wide arithmetic: the cuts below cannot overflow whatever the script passes.
  if (x < 0) {
    // Cuts off what lies left of the screen: x -10 with w 100 becomes x 0 with w 90.
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  // With a client width of 1280, x 1200 and w 200 leave 80. An x of 1300 makes w -20, and the test
  // below then returns.
  if (w > Window_GetClientWidth() - x) w = Window_GetClientWidth() - x;
  if (h > Window_GetClientHeight() - y) h = Window_GetClientHeight() - y;
  if (w <= 0 || h <= 0) return;
  // Here x and y are at least 0 and both sizes lie within the client area, so the casts back to 32
  // bits lose nothing.
  SaveScreenRect(fileName, static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                 static_cast<int32_t>(h), "screen_save_part() trying to save screen from surface with unsupported format %s");
}

const BuiltinFunctionEntry kScreenSaveBuiltins[] = {
    {"screen_save", F_ScreenSave, 1},
    {"screen_save_part", F_ScreenSavePart, 5},
};

const BuiltinFunctionEntry kSpriteUvsBuiltins[] = {
    {"sprite_get_uvs", F_SpriteGetUvs, 2},
};

const BuiltinFunctionEntry kSpriteInfoBuiltins[] = {
    {"sprite_get_texture", F_SpriteGetTexture, 2},
    {"sprite_get_info", F_SpriteGetInfo, 1},
};

const BuiltinFunctionEntry kTextureBuiltins[] = {
    {"texture_get_uvs", F_TextureGetUvs, 1},
    {"texture_get_width", F_TextureGetWidth, 1},
    {"texture_get_height", F_TextureGetHeight, 1},
    {"texture_preload", F_TexturePreload, 1},
    {"texture_set_priority", F_TextureSetPriority, 2},
    {"texture_global_scale", F_TextureGlobalScale, 1},
};

}  // namespace

void GraphicsScreenSave_RegisterFunctions() { Function_AddTable(kScreenSaveBuiltins); }
void GraphicsSpriteUvs_RegisterFunctions() { Function_AddTable(kSpriteUvsBuiltins); }
void GraphicsSpriteInfo_RegisterFunctions() { Function_AddTable(kSpriteInfoBuiltins); }
void GraphicsTexture_RegisterFunctions() { Function_AddTable(kTextureBuiltins); }

// ---------------------------------------------------------------------------
// Tilesets (registered by the tilemap family): the tileset's page entry as a
// handle, and its UV array (the default one for a tileset on a raw texture).

void F_TilesetGetTexture(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t index = Arg_GetInt32(args, 0);
  if (!Background_Exists(index)) {
    Runtime_Error("Trying to get texture from non-existing background.");
    return;
  }
  // Background_Exists was tested above, so the pointer is used without a null check.
  SetHandle(result, Background_Get(index)->GetTexture());
}

void F_TilesetGetUvs(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t index = Arg_GetInt32(args, 0);
  if (!Background_Exists(index)) {
    Runtime_Error("Trying to get texture from non-existing background.");
    return;
  }
  const TexturePageEntry* entry = Background_Get(index)->m_pTPE;
  // result is released before the array is created in it. The entry was fetched first, and a null
  // one gives the default array.
  RValue_Free(result);
  Texture_UVArray(result, entry, EntryTexture(entry));
}
