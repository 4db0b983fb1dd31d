// Fuzz target: what scripts do to a skeleton instance's looks. The input is
// a 32-bit atlas text length, a 32-bit skeleton JSON length, the two texts
// (read as a sprite chunk's skeleton block holds them), then a list of
// operations, each an opcode byte and its arguments, over a few instances of
// that skeleton and a few skin objects: skins set by name or object, skin
// objects combined from named skins, attachments shown per slot and looked
// up, custom attachments made from sprite frames and texture rectangles,
// replaced and destroyed, instances copied, posed, bounded, drawn and freed,
// collections run. Names are either fuzzed bytes or names the skeleton
// holds. At the end the instances and the collector's objects go in an order
// the input picks.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Code/Code_GC.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_ScriptRuntime.h"
#include "GPU/GPU.h"
#include "Draw/Draw_Depth.h"
#include "Draw/Draw_Texture.h"
#include "Renderer/Renderer_Device.h"
#include "Renderer/Renderer_Matrix.h"
#include "Renderer/Renderer_Texture.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Skeleton.h"
#include "fuzz/FuzzSupport.h"

namespace {

// The operations' argument stream; past its end every read gives 0.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  bool More() const { return m_at < m_size; }
  uint8_t U8() { return m_at < m_size ? m_data[m_at++] : 0; }
  // Little-endian, read in order.
  int32_t I16() {
    const uint16_t low = U8();
    return int16_t(uint16_t(low | uint16_t(U8()) << 8));
  }
  uint32_t U32() {
    uint32_t v = 0;
    for (int shift = 0; shift < 32; shift += 8) v |= uint32_t(U8()) << shift;
    return v;
  }
  // A float from 32 raw bits: NaN, infinities and huge values included.
  float F32() {
    const uint32_t bits = U32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  // Up to 15 fuzzed bytes, embedded zeros included.
  std::string Text() {
    std::string s;
    for (uint8_t n = U8() & 15; n > 0; --n) s.push_back(char(U8()));
    return s;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
  size_t m_at = 0;
};

// The texts' stored form: each byte plus a running key.
void Scramble(std::string& text) {
  uint8_t key = kSkeletonTextSeed;
  for (char& c : text) {
    c = char(uint8_t(c) + key);
    key = uint8_t(key * 5 + 0x3B);
  }
}

// Texture slots: two pages with images and one freed (a record without a
// texture); indices around them name no slot at all.
std::vector<int32_t> s_textures;

// A bitmap sprite of one frame whose page entry the input writes.
struct FrameSprite {
  TexturePageEntry entry{};
  CSprite sprite;
  FrameSprite() {
    sprite.m_pName = "spr_fuzz";
    sprite.m_numb = 1;
    sprite.m_ppTPE = {&entry};
  }
  ~FrameSprite() {
    sprite.m_ppTPE.clear();
    sprite.m_pName = nullptr;
  }
};

class Session {
 public:
  Session(CSkeletonSprite* record, CSkeletonSprite* other, Reader& in) : m_record(record), m_other(other), m_in(in) {
    const skeletal::SkeletonData& data = *record->data;
    for (const auto& skin : data.skins) {
      m_names.push_back(skin->name);
      for (const skeletal::Skin::Entry& e : skin->Entries()) m_names.push_back(e.name);
    }
    for (const auto& slot : data.slots) m_names.push_back(slot->name);
    for (const auto& animation : data.animations) m_names.push_back(animation->name);
    m_names.push_back("");
  }
  ~Session() {
    // The input's last byte picks whether the collector's objects go before
    // the instances (every instance still showing one lets go first) or after.
    if (m_in.U8() & 1) {
      GC_FreeAll();
      m_skins.clear();
    }
    for (CSkeletonInstance* i : m_instances) SkeletonInstance_Free(i);
  }

  void Run() {
    m_instances.push_back(new CSkeletonInstance(m_record));
    for (int steps = 0; m_in.More() && steps < 256; ++steps) Step(m_in.U8() % 20);
  }

 private:
  // A name: one the skeleton or a custom attachment holds, or fuzzed bytes.
  std::string Name() {
    const uint8_t pick = m_in.U8();
    if (pick & 0x80) return m_in.Text();
    return m_names[pick % m_names.size()];
  }
  // Null now and then, where the operation takes none.
  bool None() { return m_in.U8() % 8 == 0; }
  CSkeletonInstance* Instance() {
    return m_instances.empty() ? nullptr : m_instances[m_in.U8() % m_instances.size()];
  }
  CSkeletonSkin* SkinObject() { return m_skins.empty() ? nullptr : m_skins[m_in.U8() % m_skins.size()]; }
  int32_t Texture() {
    const uint8_t pick = m_in.U8();
    return pick < 0xF0 ? s_textures[pick % s_textures.size()] : int32_t(pick) - 0xF4;
  }

  void Step(uint8_t op) {
    CSkeletonInstance* inst = Instance();
    if (!inst && op != 0) return;
    volatile uintptr_t sink = 0;
    switch (op) {
      case 0:  // a new instance, of this skeleton or (rarely) of another one
        if (m_instances.size() < 4) m_instances.push_back(new CSkeletonInstance(m_in.U8() % 4 ? m_record : m_other));
        break;
      case 1: {  // a copy of an instance
        if (m_instances.size() < 4) m_instances.push_back(SkeletonInstance_Copy(inst));
        break;
      }
      case 2: {  // one instance takes after another (of another skeleton: nothing)
        CSkeletonInstance* from = Instance();
        if (from != inst) inst->CopyFrom(*from);
        break;
      }
      case 3: {  // an instance freed
        if (m_instances.size() <= 1) break;
        const size_t at = m_in.U8() % m_instances.size();
        SkeletonInstance_Free(m_instances[at]);
        m_instances.erase(m_instances.begin() + long(at));
        break;
      }
      case 4: {  // a skin by name, or the default
        const std::string name = Name();
        inst->SetSkin(None() ? nullptr : name.c_str());
        break;
      }
      case 5: {  // a skin object combining named skins (of the instance's skeleton)
        if (m_skins.size() >= 6) break;
        const std::string name = Name();
        std::vector<std::string> parts;
        for (uint8_t n = m_in.U8() % 4; n > 0; --n) parts.push_back(Name());
        if (CSkeletonSkin* skin = inst->CreateSkin(None() ? nullptr : name.c_str(), parts)) m_skins.push_back(skin);
        break;
      }
      case 6:  // a skin object shown
        inst->SetSkinObject(SkinObject());
        break;
      case 7: {  // a full collection: skin objects no instance shows go
        std::vector<CSkeletonSkin*> kept;
        for (CSkeletonSkin* s : m_skins)
          if (s->refCount > 0) kept.push_back(s);
        m_skins.swap(kept);
        GC_CollectAll();
        break;
      }
      case 8: {  // a slot shows an attachment (or nothing)
        const std::string slot = Name(), name = Name();
        const bool customOnly = m_in.U8() & 1;
        const bool noSlot = None(), noName = None();
        inst->SetAttachment(noSlot ? nullptr : slot.c_str(), noName ? nullptr : name.c_str(), customOnly);
        break;
      }
      case 9: {  // look-ups
        const std::string slot = Name(), name = Name();
        sink = sink + uintptr_t(inst->GetAttachment(slot.c_str())) +
               uintptr_t(inst->FindAttachment(slot.c_str(), name.c_str(), m_in.U8() & 1)) +
               uintptr_t(inst->HasCustomAttachment(name.c_str())) + inst->CustomAttachmentCount() +
               std::strlen(inst->GetSkinName()) + uintptr_t(inst->GetSkinObject());
        break;
      }
      case 10: {  // a custom attachment from a sprite frame
        FrameSprite frame;
        TexturePageEntry& e = frame.entry;
        e.x = int16_t(m_in.I16());
        e.y = int16_t(m_in.I16());
        e.width = int16_t(m_in.I16());
        e.height = int16_t(m_in.I16());
        e.xOffset = int16_t(m_in.I16());
        e.yOffset = int16_t(m_in.I16());
        e.untrimmedWidth = int16_t(m_in.I16());
        e.untrimmedHeight = int16_t(m_in.I16());
        e.texture = int16_t(Texture());
        frame.sprite.m_numb = int32_t(m_in.U8() % 4) - 1;
        if (None()) frame.sprite.m_ppTPE.clear();
        const std::string name = Name();
        const int32_t index = int32_t(m_in.U32());
        const float xo = m_in.F32(), yo = m_in.F32(), xs = m_in.F32(), ys = m_in.F32(), rot = m_in.F32();
        const uint32_t colour = m_in.U32();
        const float alpha = m_in.F32();
        const bool replace = m_in.U8() & 1;
        const bool noName = None(), noSprite = None();
        inst->CreateAttachmentFromSprite(noName ? nullptr : name.c_str(), noSprite ? nullptr : &frame.sprite, index,
                                         xo, yo, xs, ys, rot, colour, alpha, replace);
        break;
      }
      case 11: {  // a custom attachment over a texture rectangle
        const std::string name = Name(), page = Name();
        const int32_t texture = Texture();
        const int32_t width = m_in.I16();
        const int32_t height = m_in.I16();
        float f[9];
        for (float& v : f) v = m_in.F32();
        const skeletal::Color colour{m_in.F32(), m_in.F32(), m_in.F32(), m_in.F32()};
        const bool replace = m_in.U8() & 1;
        const bool noName = None(), noPage = None();
        inst->AddCustomAttachment(noName ? nullptr : name.c_str(), noPage ? nullptr : page.c_str(), texture, width,
                                  height, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], colour, replace);
        break;
      }
      case 12: {  // a custom attachment destroyed
        const std::string name = Name();
        inst->DestroyAttachment(None() ? nullptr : name.c_str());
        break;
      }
      case 13:
        inst->SetSlotsToSetupPose();
        break;
      case 14: {  // an animation on track 0
        const std::string name = Name();
        const bool first = None(), loop = m_in.U8() & 1;
        inst->SetAnimation(first ? nullptr : name.c_str(), loop, nullptr);
        break;
      }
      case 15: {  // posed at a frame, then its bounds
        const float frame = m_in.F32(), x = m_in.F32(), y = m_in.F32(), xs = m_in.F32(), ys = m_in.F32(),
                    angle = m_in.F32();
        inst->Update(frame, x, y, xs, ys, angle, nullptr, nullptr);
        inst->UpdateBounds();
        break;
      }
      case 16: {  // drawn
        skeletal::Skeleton* skeleton = inst->GetSkeleton();
        if (!skeleton) break;
        const uint32_t colour = m_in.U32();
        const float alpha = m_in.F32(), angle = m_in.F32(), cx = m_in.F32(), cy = m_in.F32();
        skeleton->UpdateWorldTransform();
        SkeletonDraw_Render(const_cast<CSkeletonSprite*>(inst->GetRecord()), *skeleton, colour, alpha, angle, cx,
                            cy);
        break;
      }
      case 17:  // the skin object's last user goes: the skin shown is forgotten
        inst->ForgetSkinObject();
        break;
      case 18: {  // a custom attachment's name becomes one to pick
        if (m_names.size() < 64) m_names.push_back(m_in.Text());
        break;
      }
      default:
        Step(m_in.U8() % 18);  // anything else: another pick
        break;
    }
  }

  CSkeletonSprite* m_record;
  CSkeletonSprite* m_other;
  Reader& m_in;
  std::vector<std::string> m_names;
  std::vector<CSkeletonInstance*> m_instances;
  std::vector<CSkeletonSkin*> m_skins;
};

bool LoadRecord(CSkeletonSprite* record, const std::string& atlas, const std::string& json) {
  std::string texts = json, stored = atlas;
  Scramble(texts);
  Scramble(stored);
  texts += stored;
  return record->LoadSinglePage(reinterpret_cast<const uint8_t*>(texts.data()), int32_t(json.size()),
                                int32_t(atlas.size()), 0, 64, 64) &&
         record->IsValid();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!std::getenv("CORVID_FUZZ_VERBOSE")) fuzzsupport::QuietConsoles();
  GR_D3D_SetDeviceKindForTests(GPUBackendKind::Null);
  if (!GR_D3D_Init(nullptr, 64, 64, 0)) std::abort();
  Graphics_SetDrawDepth(0);
  GR_D3D_SetView(0, 0, 64, 64, 0);
  SkeletonAtlas_InstallHooks();
  // A duplicate custom attachment name is a script error: noted, not raised.
  g_RuntimeSuppressErrors = true;
  std::vector<uint8_t> pixels(32 * 16 * 4, 0xC0);
  for (int32_t size : {32, 16, 8}) {
    const int32_t t = Texture_CreateFromPixels(size, 16, pixels.data(), uint32_t(size * 16 * 4), eSurfaceFormat_RGBA8);
    if (t < 0) std::abort();
    s_textures.push_back(t);
  }
  Texture_Free(s_textures.back());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint32_t atlasLength, jsonLength;
  std::memcpy(&atlasLength, data, 4);
  std::memcpy(&jsonLength, data + 4, 4);
  if (atlasLength > size - 8 || jsonLength > size - 8 - atlasLength) return 0;
  const std::string atlas(reinterpret_cast<const char*>(data + 8), atlasLength);
  const std::string json(reinterpret_cast<const char*>(data + 8 + atlasLength), jsonLength);
  fuzzsupport::RuntimeWorld world;
  {
    CSkeletonSprite record, other;
    if (!LoadRecord(&record, atlas, json) || !LoadRecord(&other, atlas, json)) return 0;
    const size_t used = 8 + size_t(atlasLength) + jsonLength;
    Reader in(data + used, size - used);
    Session session(&record, &other, in);
    session.Run();
  }
  g_RuntimePendingError = false;
  return 0;
}
