// Sprites from image files and decoded pixels: recognising the file by its
// first bytes, cutting a strip into frames, and taking over the result of an
// asynchronous load that the texture load manager prepared.
//
// Vector (".tgs") files hold the vector data whole; skeleton (".json") files
// are read with the ".atlas" and page images beside them, at once or through
// the texture load manager. ASTC files keep their blocks: the texture is made
// from them (Image_ASTC.cpp checks every block first).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "Draw/Draw_Bitmap.h"
#include "Draw/Draw_Texture.h"
#include "Draw/Draw_TextureGroup.h"
#include "Image/Image_Decode.h"
#include "MemoryManager/MemoryManager.h"
#include "Mutex/Mutex.h"
#include "Sprite/Sprite_Skeleton.h"
#include "Sprite/Sprite_Vector.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Internal.h"
#include "Sprite/Sprite_Runtime.h"

namespace {

// A whole file's bytes (a memory-manager block), freed whichever way the
// load is left: a decoder may raise a script error that unwinds through it.
struct FileBytesFree {
  void operator()(uint8_t* bytes) const { MemoryManager_Free(bytes); }
};
using FileBytes = std::unique_ptr<uint8_t[], FileBytesFree>;

// A whole file: the name as a path, else in the save area, else in the
// program's bundle. Null when none has it.
FileBytes ReadSpriteFile(const char* name, int* size) {
  *size = 0;
  // The three places are tried in turn and the first that has the name is the one read, so a file
  // in the save area hides one of the same name in the bundle. When none has it, data stays null
  // and size stays 0.
  void* data = nullptr;
  if (LoadSave_FileExists(name)) {
    data = LoadSave_ReadFile(name, size);
  } else if (LoadSave_SaveFileExists(name)) {
    data = LoadSave_ReadSaveFile(name, size);
  } else if (LoadSave_BundleFileExists(name)) {
    data = LoadSave_ReadBundleFile(name, size);
  }
  return FileBytes(static_cast<uint8_t*>(data));
}

}  // namespace

// Compares the last characters of the name with the extension. Only the name is folded to lower
// case, and only its ASCII letters, so callers must pass the extension in lower case with its dot.
// For "Hero.JSON" and ".json" the lengths are 9 and 5, and the comparison starts at index 4.
bool Sprite_NameHasExtension(const char* name, const char* extension) {
  if (!name) return false;
  const size_t n = std::strlen(name);
  const size_t e = std::strlen(extension);
  if (n < e) return false;
  for (size_t i = 0; i < e; ++i) {
    char c = name[n - e + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != extension[i]) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Strips and pixels

void Sprite_LoadStrip(CSprite* sprite, const uint32_t* pixels, int32_t width, int32_t height, bool transparent,
                      bool smooth, int32_t frames, bool keepAlpha) {
  // The old frames go before the new pixels are looked at, so the pixels passed in must not belong
  // to this sprite. If no bitmap can be made below, the sprite is left without frame bitmaps.
  sprite->Free();
  sprite->m_transparent = transparent;
  sprite->m_smooth = smooth;
  sprite->m_numb = Sprite_StripFrameCount(frames, width);
  CBitmap32* whole = nullptr;
  if (pixels && width > 0 && height > 0) {
    if (keepAlpha) {
      // 32-bit pixels with their alpha, nothing removed: a plain copy.
      whole = SpriteBitmap_FromPixels(pixels, width, height);
    } else if (BitmapLoader* loader = BitmapLoader_Create(pixels, width, height)) {
      // The intermediate image is deleted once the CBitmap32 has been built from it, and the
      // loader that made it goes last.
      if (IBitmap* image = loader->CreateBitmap(0)) {
        whole = new CBitmap32(image, transparent, smooth, false);
        delete image;
      }
      delete loader;
    }
  }
  SpriteFramePixels all;
  if (!whole || !SpriteBitmap_Pixels(whole, &all)) {
    delete whole;
    g_pDebugConsole->Output("CSprite::LoadStrip :: Unable to load sprite data\n");
    return;
  }
  // The count is worked out again from the width of the bitmap actually made, because that width
  // is the one divided here. The division needs a count of at least 1. It also rounds down: a
  // strip 100 wide with 3 frames gives frames of 33, and the last column belongs to none of them.
  sprite->m_numb = Sprite_StripFrameCount(sprite->m_numb, all.width);
  sprite->m_width = all.width / sprite->m_numb;
  sprite->m_height = all.height;
  const int32_t fw = sprite->m_width;
  // One scratch buffer is refilled for each frame in turn, which relies on SpriteBitmap_FromPixels
  // taking a copy of what it is given.
  std::vector<uint32_t> frame(static_cast<size_t>(std::max(fw, 0)) * static_cast<size_t>(all.height));
  for (int32_t i = 0; i < sprite->m_numb; ++i) {
    for (int32_t y = 0; y < all.height && fw > 0; ++y) {
      // A source row starts at y times the strip's width plus i times the frame's width. In a
      // strip 96 wide with 3 frames of 32, row 1 of frame 2 starts at pixel 96 + 64 = 160.
      std::memcpy(frame.data() + static_cast<size_t>(y) * static_cast<size_t>(fw),
                  all.pixels + static_cast<size_t>(y) * static_cast<size_t>(all.width) + static_cast<size_t>(i) * static_cast<size_t>(fw),
                  static_cast<size_t>(fw) * 4);
    }
    sprite->m_bitmaps.push_back(SpriteBitmap_FromPixels(frame.data(), fw, all.height));
  }
  // The loop above still reads the strip through all.pixels, so the whole bitmap can only go after
  // the last frame is cut.
  delete whole;
}

bool CSprite::LoadFromPixels(const uint32_t* pixels, int32_t width, int32_t height, int32_t frames,
                             int32_t collisionKind, bool transparent, bool smooth, int32_t xOrigin, int32_t yOrigin,
                             bool keepAlpha) {
  // This call frees the sprite first, so the settings below are written after it. The textures,
  // box and masks in turn need the frame bitmaps it leaves behind.
  Sprite_LoadStrip(this, pixels, width, height, transparent, smooth, frames, keepAlpha);
  m_bboxMode = SPRITE_BBOX_AUTOMATIC;
  m_preload = true;
  m_collisionKind = collisionKind;
  m_xOrigin = xOrigin;
  m_yOrigin = yOrigin;
  CreateTextures(false);
  BuildPageEntries();
  ComputeBoundingBox();
  BuildPreciseMasks();
  return true;
}

namespace {
using Decoder = uint8_t* (*)(const void*, int32_t, int32_t*, int32_t*);
// These two wrappers fix the decoders' extra last argument so that both fit the Decoder signature.
// JPEG_DecodeImage has that signature already and is passed as it is.
uint8_t* DecodePNG(const void* d, int32_t n, int32_t* w, int32_t* h) { return PNG_DecodeImage(d, n, w, h, false); }
uint8_t* DecodeGIF(const void* d, int32_t n, int32_t* w, int32_t* h) { return ReadGIF(d, n, w, h, false); }

// The decoders' pixels are memory-manager blocks (freed by ImagePixels), held
// so that nothing leaks when the copy below cannot be made.
bool LoadDecoded(CSprite* s, Decoder decode, const void* data, size_t size, int32_t frames, int32_t collisionKind,
                 bool transparent, bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepAlpha) {
  // The decoders take a 32-bit signed length, so a larger size is refused before the cast could
  // turn it negative.
  if (!data || size == 0 || size > 0x7fffffff) return false;
  int32_t w = 0, h = 0;
  ImagePixels pixels(decode(data, static_cast<int32_t>(size), &w, &h));
  // The sprite has not been touched up to here, so data that does not decode leaves it as it was.
  // Only LoadFromPixels, below, frees the old frames.
  if (!pixels) return false;
  std::vector<uint32_t> words(static_cast<size_t>(w) * static_cast<size_t>(h));
  std::memcpy(words.data(), pixels.get(), words.size() * 4);
  // The decoder's block is released before the frames are made, so that it is not held in memory
  // beside the copy and the new bitmaps. For an image of 1024 x 1024 that is 4 MB.
  pixels.reset();
  return s->LoadFromPixels(words.data(), w, h, frames, collisionKind, transparent, smooth, xOrigin, yOrigin,
                           keepAlpha);
}
}  // namespace

bool CSprite::LoadFromPNGData(const void* data, size_t size, int32_t frames, int32_t collisionKind, bool transparent,
                              bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepAlpha) {
  return LoadDecoded(this, DecodePNG, data, size, frames, collisionKind, transparent, smooth, xOrigin, yOrigin,
                     keepAlpha);
}

bool CSprite::LoadFromJPEGData(const void* data, size_t size, int32_t frames, int32_t collisionKind,
                               bool transparent, bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepAlpha) {
  return LoadDecoded(this, JPEG_DecodeImage, data, size, frames, collisionKind, transparent, smooth, xOrigin,
                     yOrigin, keepAlpha);
}

bool CSprite::LoadFromGIFData(const void* data, size_t size, int32_t frames, int32_t collisionKind, bool transparent,
                              bool smooth, int32_t xOrigin, int32_t yOrigin, bool keepAlpha) {
  return LoadDecoded(this, DecodeGIF, data, size, frames, collisionKind, transparent, smooth, xOrigin, yOrigin,
                     keepAlpha);
}

// ---------------------------------------------------------------------------
// Files

bool CSprite::LoadFromFile(const char* name, int32_t frames, int32_t collisionKind, bool transparent, bool smooth,
                           bool /*unused*/, int32_t xOrigin, int32_t yOrigin, bool keepAlpha) {
  if (!name) return false;
  // Skeletons are the one kind chosen by name, before any bytes are read, and they use only the
  // two origins of the arguments. Everything else is chosen by content, so a PNG named ".jpg"
  // still loads as a PNG.
  if (Sprite_NameHasExtension(name, ".json")) return LoadSkeletonFile(name, xOrigin, yOrigin);
  int size = 0;
  const FileBytes data = ReadSpriteFile(name, &size);
  if (!data) return false;
  const auto bytes = static_cast<size_t>(size);
  // A damaged JPEG raises the decoder's script error from here; the bytes go
  // with `data` on that path too.
  switch (Image_DetectFormat(data.get(), bytes)) {
    case ImageFormat::JPEG:
      return LoadFromJPEGData(data.get(), bytes, frames, collisionKind, transparent, smooth, xOrigin, yOrigin,
                              keepAlpha);
    case ImageFormat::GIF:
      return LoadFromGIFData(data.get(), bytes, frames, collisionKind, transparent, smooth, xOrigin, yOrigin,
                             keepAlpha);
    case ImageFormat::PNG:
      return LoadFromPNGData(data.get(), bytes, frames, collisionKind, transparent, smooth, xOrigin, yOrigin,
                             keepAlpha);
    case ImageFormat::ASTC:
      // An ASTC image becomes a single frame, so the frame count, the transparent and smooth flags
      // and keepAlpha play no part.
      return LoadFromASTCData(data.get(), bytes, collisionKind, xOrigin, yOrigin);
    default:
      return false;  // not a sprite image
  }
}

bool CSprite::LoadFromASTCData(const void* data, size_t size, int32_t collisionKind, int32_t xOrigin,
                               int32_t yOrigin) {
  ASTCImageView view;
  std::string error;
  // The check comes before Free, so a file that fails it leaves the sprite unchanged. The error
  // text is still empty when the data is null or too large, because ASTC_Check is not reached
  // then.
  if (!data || size > 0x7fffffff || !ASTC_Check(data, static_cast<int32_t>(size), &view, &error)) {
    g_pDebugConsole->Output("%s\n", error.empty() ? "ASTC image: no data" : error.c_str());
    return false;
  }
  // Unlike the pixel roads this one keeps no bitmaps, so the old frames,
  // bitmaps and masks go first (sprite_replace) or they would outlive the
  // new frame; the two flags are kept as they were.
  const bool transparent = m_transparent, smooth = m_smooth;
  Free();
  m_transparent = transparent;
  m_smooth = smooth;
  m_numb = 1;
  m_width = view.width;
  m_height = view.height;
  m_bboxMode = SPRITE_BBOX_AUTOMATIC;
  m_preload = true;
  m_collisionKind = collisionKind;
  m_xOrigin = xOrigin;
  m_yOrigin = yOrigin;
  // The old frames are already gone at this point, so a failure here does not bring the earlier
  // sprite back.
  if (!CreateTextureFromImage(data, size, view.width, view.height)) {
    g_pDebugConsole->Output("ASTC image: no texture could be made\n");
    return false;
  }
  // No pixels are read from the blocks: no box and no masks.
  ComputeCullRadius();
  m_bboxLeft = m_bboxTop = m_bboxRight = m_bboxBottom = 0;
  return true;
}

bool CSprite::LoadSkeletonFile(const char* name, int32_t xOrigin, int32_t yOrigin) {
  auto record = std::make_unique<CSkeletonSprite>();
  // The record is complete and valid before the sprite is changed, and a failed load deletes it on
  // return.
  if (!record->LoadFromFile(name) || !record->IsValid()) return false;
  AdoptSkeleton(record.release(), xOrigin, yOrigin);
  return true;
}

// Takes ownership of the record at once: it is deleted if anything below throws, until it is
// released into m_pSkeletonData.
void CSprite::AdoptSkeleton(CSkeletonSprite* taken, int32_t xOrigin, int32_t yOrigin) {
  std::unique_ptr<CSkeletonSprite> record(taken);
  // The size is that of the setup pose's region and mesh attachments with
  // the skeleton at the origin.
  CSkeletonInstance pose(record.get());
  float minX = 0, minY = 0, maxX = 0, maxY = 0;
  bool any = false;
  if (skeletal::Skeleton* skeleton = pose.GetSkeleton()) {
    // The y direction is set on the Bone class as a whole, not on this skeleton. It must be set
    // before the world transforms are computed, and those must be computed before any vertices are
    // asked for.
    skeletal::Bone::SetYDown(true);
    skeleton->UpdateWorldTransform();
    std::vector<float> world;
    for (const auto& slot : skeleton->slots) {
      const skeletal::Attachment* a = slot->GetAttachment();
      if (!a) continue;
      if (a->type == skeletal::AttachmentType::Region) {
        // A region has four corners, each an x and y pair, which makes 8 floats. The buffer is
        // shared by all slots and resized for each one, since the loop below measures everything
        // in it.
        world.resize(8);
        static_cast<const skeletal::RegionAttachment*>(a)->ComputeWorldVertices(slot->bone, world.data(), 0, 2);
      } else if (a->type == skeletal::AttachmentType::Mesh) {
        const auto* m = static_cast<const skeletal::MeshAttachment*>(a);
        world.resize(m->WorldVerticesLength());
        m->ComputeWorldVertices(*slot, 0, world.size(), world.data(), 0, 2);
      } else {
        // Other attachment kinds skip the measuring loop, which would otherwise go over the
        // previous slot's vertices again.
        continue;
      }
      for (size_t i = 0; i + 1 < world.size(); i += 2) {
        // The first vertex sets both ends of the range, so the starting zeros do not count as a
        // point. Vertices from x = 50 to x = 80 give a width of 30, not 80.
        if (!any) {
          minX = maxX = world[i];
          minY = maxY = world[i + 1];
          any = true;
        }
        minX = std::min(minX, world[i]);
        maxX = std::max(maxX, world[i]);
        minY = std::min(minY, world[i + 1]);
        maxY = std::max(maxY, world[i + 1]);
      }
    }
  }
  FreeVectorData();
  delete static_cast<const CSkeletonSprite*>(m_pSkeletonData);
  m_pSkeletonData = record.release();
  m_type = SPRITE_TYPE_SKELETON;
  m_numb = SPRITE_SKELETON_FRAMES;
  // Sizes of absurd skeletons saturate rather than overflow.
  const auto side = [](float extent) { return extent > 0.0f ? int32_t(std::min(std::ceil(extent), 1.0e8f)) : 0; };
  m_width = any ? side(maxX - minX) : 0;
  m_height = any ? side(maxY - minY) : 0;
  m_xOrigin = xOrigin;
  m_yOrigin = yOrigin;
  m_bboxLeft = 0;
  m_bboxTop = 0;
  // The box's right and bottom edges are the last pixels inside it: a width of 31 gives 30. An
  // empty skeleton gives 0 rather than -1.
  m_bboxRight = float(std::max(m_width - 1, 0));
  m_bboxBottom = float(std::max(m_height - 1, 0));
  ComputeCullRadius();
}

bool CSprite::LoadVectorFile(const char* name, int32_t xOrigin, int32_t yOrigin) {
  if (!name) return false;
  int length = 0;
  void* file = nullptr;
  // Unlike ReadSpriteFile, this does not try the name as a plain path: only the save area and then
  // the bundle are searched.
  if (LoadSave_SaveFileExists(name)) {
    file = LoadSave_ReadSaveFile(name, &length);
  } else if (LoadSave_BundleFileExists(name)) {
    file = LoadSave_ReadBundleFile(name, &length);
  }
  if (!file) return false;
  // A negative length is raised to 0, because converting it to size_t would make it enormous. The
  // file's block is freed straight after this call, whether or not it succeeded.
  const bool ok = LoadVectorData(static_cast<const uint8_t*>(file), size_t(std::max(length, 0)), xOrigin, yOrigin);
  MemoryManager_Free(file);
  if (!ok) {
    g_pDebugConsole->Output("sprite_add: %s is not a vector sprite: %s\n", name, Sprite_VectorLoadError().c_str());
    return false;
  }
  m_type = SPRITE_TYPE_VECTOR;
  return true;
}

// Starts a load that CompleteAsyncLoad later finishes. True means that a request was queued, not
// that the file was found or could be decoded; false means that there was no manager or no name.
bool CSprite::LoadFromFileAsync(const char* name, int32_t frames, int32_t xOrigin, int32_t yOrigin, bool prefetch,
                                bool fromBundle) {
  TextureLoadManager* manager = g_pTextureLoadManager;
  if (!manager || !name) return false;
  char path[1024];
  if (fromBundle) {
    LoadSave_ResolveBundlePath(path, sizeof path, name);
  } else {
    LoadSave_ResolveSavePath(path, sizeof path, name);
  }
  SpriteLoadRequest* request = manager->NewSpriteRequest();
  request->spriteIndex = m_index;
  request->frameCount = std::max(frames, 1);
  request->xOrigin = xOrigin;
  request->yOrigin = yOrigin;
  request->prefetch = prefetch ? 1 : 0;
  request->fileName = String_DuplicateForSprite(name);
  // The id is copied before the request is handed over. From then on the request is reached
  // through its id, not through this pointer.
  const int32_t id = request->id;
  const bool skeleton = Sprite_NameHasExtension(name, ".json");
  if (skeleton) {
    // The skeleton data is attached before the request is queued, and its presence is what makes
    // CompleteAsyncLoad take the skeleton path.
    auto* load = new SkeletonLoadData();
    load->record = std::make_unique<CSkeletonSprite>();
    request->skeleton = load;
  }
  manager->AddSpriteRequest(request);
  if (skeleton) {
    // The ".atlas" and ".json" beside each other; a path without folder
    // fails as a missing file does.
    if (!CSkeletonSprite::LoadFilesAsync(id, name)) {
      // The request is looked up again under the manager's lock, and may no longer be there.
      MutexGuard lock(manager->GetLock());
      if (SpriteLoadRequest* r = manager->FindSpriteRequest(id)) r->state = 13;
    }
    return true;
  }
  if (fromBundle) {
    // The callback's argument is the id itself stored in a pointer, not an address, so there is
    // nothing to free and nothing that can dangle.
    if (!LoadSave_ReadBundleFileAsync(name, SpriteLoadRequest_OnBundleRead,
                                      reinterpret_cast<void*>(static_cast<intptr_t>(id)))) {
      // A read that could not be started is reported as a finished one without data, so the
      // request does not wait for a callback that will not come.
      SpriteLoadRequest_OnFileRead(nullptr, 0, id);
    }
    return true;
  }
  int size = 0;
  // The save-area file is read here, before the function returns; only the bundle read is
  // asynchronous. An empty path counts as a file that could not be read.
  void* data = path[0] ? LoadSave_ReadFile(path, &size) : nullptr;
  SpriteLoadRequest_OnFileRead(data, size, id);
  return true;
}

bool CSprite::CompleteAsyncLoad(SpriteLoadRequest* request) {
  if (request && request->skeleton) {
    auto* load = static_cast<SkeletonLoadData*>(request->skeleton);
    // Everything that can fail is done before Free, so a bad skeleton leaves the sprite as it was.
    // The record is released further down, so completing the same request again would stop at the
    // null test.
    if (!load->record || !load->record->IsValid() || !load->record->BindLoadedPages(*load)) return false;
    Free();
    AdoptSkeleton(load->record.release(), request->xOrigin, request->yOrigin);
    return true;
  }
  // On the image path the sprite is emptied even when there is no request.
  Free();
  if (!request) return false;
  m_transparent = false;
  m_smooth = false;
  m_numb = Sprite_StripFrameCount(request->frameCount, request->width);
  m_width = request->width / m_numb;
  m_height = request->height;
  m_bboxMode = SPRITE_BBOX_AUTOMATIC;
  m_preload = true;
  m_collisionKind = SPRITE_COLLISION_BOX;
  m_xOrigin = request->xOrigin;
  m_yOrigin = request->yOrigin;
  // All the frames share this one texture, each through its own page entry, where LoadFromPixels
  // makes a texture per frame. Without data, or when creation fails, the slot is -1 and the
  // entries carry that number.
  const int32_t slot = request->data ? Texture_CreateFromImage(request->data, request->size) : -1;
  m_textures.assign(1, slot);
  // The exchange leaves null in the request as it takes the pointer, so the pixels cannot be freed
  // a second time through it.
  if (uint8_t* pixels = request->pixels.exchange(nullptr)) Image_FreePixels(pixels);
  // The prepared entries become the sprite's own, on the new slot.
  m_ownEntries.assign(static_cast<size_t>(m_numb), SpriteOwnPageEntry{});
  for (int32_t i = 0; i < m_numb; ++i) {
    SpritePageEntryValues v;
    // The frame count worked out above may differ from the one requested, so the index is checked
    // against the request's own count before its entries are read. A frame without a prepared
    // entry gets default values.
    if (request->frameEntries && i < request->frameCount && request->frameEntries[i])
      v = SpritePageEntry_Read(request->frameEntries[i]);
    // The entry holds the slot in 16 bits. Slot 40000 is stored as -25536, which has the same
    // bits, and -1 stays -1.
    v.texture = static_cast<int16_t>(static_cast<uint16_t>(slot));
    SpritePageEntry_Write(m_ownEntries[static_cast<size_t>(i)].Get(), v);
  }
  AdoptOwnEntries();
  ComputeCullRadius();
  // The box comes ready-made with the request, because this sprite keeps no bitmaps to compute one
  // from. No precise masks are built either, which suits the box collision kind set above.
  m_bboxLeft = static_cast<float>(request->boxLeft);
  m_bboxRight = static_cast<float>(request->boxRight);
  m_bboxTop = static_cast<float>(request->boxTop);
  m_bboxBottom = static_cast<float>(request->boxBottom);
  return true;
}
