// What a skeleton instance shows: its skin (by name, or a script's skin
// object combining several skins), each slot's attachment, the custom
// attachments made at run time from sprite frames, and copies of a whole
// instance.
#include <algorithm>
#include <cstring>
#include <string>

#include "Base/Base_Console.h"
#include "Code/Code_GC.h"
#include "Code/Code_Runtime.h"
#include "Draw/Draw_Texture.h"
#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Skeleton.h"
#include "Sprite/Sprite_SkeletonState.h"

namespace sprite_skeleton_attachments {
namespace {

// The index of the custom attachment of that name, -1 when none.
int32_t FindCustom(const CSkeletonInstance::State& st, const char* name) {
  // A null name matches nothing, so callers may pass a script's name through unchecked.
  if (!name) return -1;
  // A linear scan that returns the first match; the index it gives is valid in both
  // customAttachments and customAtlases, since the two vectors are kept in step.
  for (size_t i = 0; i < st.customAttachments.size(); ++i) {
    if (st.customAttachments[i]->name == name) return int32_t(i);
  }
  return -1;
}

// Stops a null pointer from reaching a "%s" in the console messages or a std::string constructor.
const char* NameOrEmpty(const char* text) { return text ? text : ""; }

}  // namespace
}  // namespace sprite_skeleton_attachments

using namespace sprite_skeleton_attachments;

// ---------------------------------------------------------------------------
// Skin objects

CSkeletonSkin::CSkeletonSkin(skeletal::Skin* skin, const skeletal::SkeletonData* data)
    : TGObjectBase(0, VALUE_UNSET), skin(skin), data(data) {
  // From here the collector knows the object, but it is not in the root: until an instance
  // attaches, only other references keep it alive.
  RegisterWithCollector(OBJECT_KIND_SKELETON_SKIN);
}

// The skin goes first, while the object is still registered, and then its traces in the collector
// are removed: the queue, the remembered set and last the table slot. The m_slot test skips all of
// that for an object that holds no slot.
CSkeletonSkin::~CSkeletonSkin() {
  DisposeSkin();
  if (m_slot >= 0) {
    if (m_flags & OBJFLAG_QUEUED) GC_UnqueueObject(this);
    if (m_flags & OBJFLAG_REMEMBERED) GC_ForgetObject(this);
    GCObjectTable_FreeSlot(m_slot);
    m_slot = -1;
  }
}

// The base class does its part while the object still exists; the deletion then runs the
// destructor, which disposes the skin and gives the slot back. Nothing may touch the object after
// this call.
void CSkeletonSkin::FreeNow() {
  TGObjectBase::FreeNow();
  delete this;
}

void CSkeletonSkin::FreeDeferred(GCDeferredList* list) {
  TGObjectBase::FreeDeferred(list);
  delete this;
}

// The destructor calls DisposeSkin again later, which does no harm: by then the skin is null and
// the user list is empty.
void CSkeletonSkin::ClearWeakRefs() {
  TGObjectBase::ClearWeakRefs();
  DisposeSkin();
}

// refCount moves together with the length of m_users, and the root is touched only on the step
// from 0 to 1. With two instances attaching, the first adds the object to the root and the second
// only raises the count to 2.
void CSkeletonSkin::AttachTo(CSkeletonInstance* instance) {
  m_users.push_back(instance);
  if (++refCount == 1) GC_AddToRoot(this);
}

// An instance that is not listed changes nothing, so the count cannot drop twice for one user. The
// last user to leave takes the object out of the root, after which the collector may free it.
void CSkeletonSkin::DetachFrom(CSkeletonInstance* instance) {
  const auto it = std::find(m_users.begin(), m_users.end(), instance);
  if (it == m_users.end()) return;
  m_users.erase(it);
  if (--refCount == 0) GC_RemoveFromRoot(this);
}

void CSkeletonSkin::DisposeSkin() {
  // Instances still showing the skin (only when every object is freed at the
  // end, as the root keeps attached ones) let go of it first.
  std::vector<CSkeletonInstance*> users;
  // The list is emptied before the loop because ForgetSkinObject calls back into DetachFrom on
  // this object. That call then finds no entry and returns, instead of erasing from the vector
  // being walked.
  users.swap(m_users);
  for (CSkeletonInstance* user : users) user->ForgetSkinObject();
  refCount = 0;
  // Deleted only after the loop, since each user compares its skeleton's skin with this pointer
  // while letting go. A skin that is not owned is merely forgotten.
  if (ownsSkin) delete skin;
  skin = nullptr;
}

// ---------------------------------------------------------------------------
// Skins

bool CSkeletonInstance::SetSkin(const char* name) {
  // Shows a skin of the skeleton's data by name, null meaning the default skin. The slots return
  // to the setup pose only when the skin really changes; asking for the one already shown succeeds
  // and keeps the current attachments.
  State& st = *m_state;
  if (!st.skeleton) return false;
  // A script's skin is let go before the name is looked at. The skeleton's pointer is cleared
  // before DetachFrom, because losing its last user takes the object out of the root. It also
  // means the name test further down cannot match a script skin that happens to share the
  // requested name.
  if (st.skinObject) {
    st.skeleton->SetSkin(nullptr);
    CSkeletonSkin* object = st.skinObject;
    st.skinObject = nullptr;
    object->DetachFrom(this);
  }
  const skeletal::SkeletonData& data = *st.record->data;
  if (!name) {
    if (!data.defaultSkin) return false;
    name = data.defaultSkin->name.c_str();
  }
  const skeletal::Skin* current = st.skeleton->GetSkin();
  if (current && current->name == name) return true;
  if (!st.skeleton->SetSkin(std::string(name))) return false;
  SetSlotsToSetupPose();
  return true;
}

bool CSkeletonInstance::SetSkinObject(CSkeletonSkin* object) {
  State& st = *m_state;
  // A skin combined from another skeleton's skins names slots of that one.
  if (!st.skeleton || !object || !object->skin || object->data != st.record->data.get()) return false;
  // Returning here keeps the instance from being attached twice to one object, which would list it
  // twice among the users and raise the count for good.
  if (st.skeleton->GetSkin() == object->skin) return true;
  // Same order as in SetSkin: the skeleton stops using the old skin before its object loses this
  // user.
  if (st.skinObject) {
    st.skeleton->SetSkin(nullptr);
    CSkeletonSkin* previous = st.skinObject;
    st.skinObject = nullptr;
    previous->DetachFrom(this);
  }
  object->AttachTo(this);
  st.skinObject = object;
  st.skeleton->SetSkin(object->skin);
  SetSlotsToSetupPose();
  return true;
}

CSkeletonSkin* CSkeletonInstance::GetSkinObject() const { return m_state->skinObject; }

void CSkeletonInstance::ForgetSkinObject() {
  State& st = *m_state;
  CSkeletonSkin* object = st.skinObject;
  if (!object) return;
  // The skeleton's skin is cleared only if it is still this object's; a different skin set
  // meanwhile stays.
  if (st.skeleton && st.skeleton->GetSkin() == object->skin) st.skeleton->SetSkin(nullptr);
  st.skinObject = nullptr;
  // The object must not keep this instance among its users (nothing to do
  // when the object itself is going and has let go of them already).
  object->DetachFrom(this);
}

const char* CSkeletonInstance::GetSkinName() const {
  const skeletal::Skin* skin = m_state->skeleton ? m_state->skeleton->GetSkin() : nullptr;
  return skin ? skin->name.c_str() : "";
}

void CSkeletonInstance::SetSlotsToSetupPose() {
  State& st = *m_state;
  if (!st.skeleton) return;
  st.skeleton->SetSlotsToSetupPose();
  // The slots now differ from what was last posed, so the next update has to recompute.
  st.dirty = true;
}

// Builds a new skin from the named skins, added in the order given. Unknown names are logged and
// skipped, so the result may hold fewer parts than asked for, or none. The returned object has no
// users yet; it enters the root once SetSkinObject attaches it.
CSkeletonSkin* CSkeletonInstance::CreateSkin(const char* name, const std::vector<std::string>& skins) {
  State& st = *m_state;
  if (!st.skeleton) return nullptr;
  auto skin = std::make_unique<skeletal::Skin>(NameOrEmpty(name));
  for (const std::string& n : skins) {
    if (const skeletal::Skin* part = st.record->data->FindSkin(n)) {
      skin->AddSkin(*part);
    } else {
      g_pDebugConsole->Output("Skin %s not found in skeleton\n", n.c_str());
    }
  }
  // Ownership of the skin passes to the object. The data pointer goes with it so that
  // SetSkinObject can refuse it on an instance of another skeleton.
  return new CSkeletonSkin(skin.release(), st.record->data.get());
}

// ---------------------------------------------------------------------------
// Attachments

void CSkeletonInstance::SetAttachment(const char* slotName, const char* name, bool customOnly) {
  // Looks the name up in the current skin, then in the data's other skins, then among the custom
  // attachments, and takes the first hit. A custom attachment is thus hidden by a skin's
  // attachment of the same name on that slot unless customOnly is set. A null name empties the
  // slot, while an unknown name leaves it as it was.
  State& st = *m_state;
  if (!st.skeleton) {
    g_pDebugConsole->Output("Skeleton instance invalid - attempting to set attachment \"%s\" on slot \"%s\"\n",
                            NameOrEmpty(name), NameOrEmpty(slotName));
    return;
  }
  const skeletal::Skin* skin = st.skeleton->GetSkin();
  if (!skin) {
    g_pDebugConsole->Output("Skeleton instance has no skin set so cannot set attachment \"%s\" on slot \"%s\"\n",
                            NameOrEmpty(name), NameOrEmpty(slotName));
    return;
  }
  skeletal::Slot* slot = slotName ? st.skeleton->FindSlot(slotName) : nullptr;
  if (!slot) return;
  if (!name) {
    slot->SetAttachment(nullptr);
    return;
  }
  const int index = slot->data.index;
  if (!customOnly) {
    skeletal::Attachment* found = skin->GetAttachment(index, name);
    for (size_t i = 0; !found && i < st.record->data->skins.size(); ++i) {
      const skeletal::Skin* other = st.record->data->skins[i].get();
      // The current skin was searched above, so it is passed over. When a script's skin is
      // showing, it is not in this list and every skin of the data is tried.
      if (other != skin) found = other->GetAttachment(index, name);
    }
    if (found) {
      slot->SetAttachment(found);
      return;
    }
  }
  const int32_t custom = FindCustom(st, name);
  if (custom >= 0) slot->SetAttachment(st.customAttachments[size_t(custom)].get());
}

// Null means no skeleton, no such slot or an empty slot. Otherwise the text belongs to the
// attachment, so for a custom one it lasts only until that attachment is replaced or destroyed.
const char* CSkeletonInstance::GetAttachment(const char* slotName) const {
  const State& st = *m_state;
  const skeletal::Slot* slot = st.skeleton && slotName ? st.skeleton->FindSlot(slotName) : nullptr;
  const skeletal::Attachment* a = slot ? slot->GetAttachment() : nullptr;
  return a ? a->name.c_str() : nullptr;
}

// Works from the shared data alone, so unlike SetAttachment it needs no skin set and tries the
// skins in the data's order.
const char* CSkeletonInstance::FindAttachment(const char* slotName, const char* name, bool customOnly) const {
  const State& st = *m_state;
  if (!name || !st.record || !st.record->data) return nullptr;
  if (!customOnly) {
    const skeletal::SlotData* slot = slotName ? st.record->data->FindSlot(slotName) : nullptr;
    const int index = slot ? slot->index : -1;
    for (const auto& skin : st.record->data->skins) {
      // Returns the attachment's own name, which can differ from the key it was found under.
      if (const skeletal::Attachment* a = skin->GetAttachment(index, name)) return a->name.c_str();
    }
  }
  const int32_t custom = FindCustom(st, name);
  return custom >= 0 ? st.customAttachments[size_t(custom)]->name.c_str() : nullptr;
}

bool CSkeletonInstance::HasCustomAttachment(const char* name) const { return FindCustom(*m_state, name) >= 0; }

size_t CSkeletonInstance::CustomAttachmentCount() const { return m_state->customAttachments.size(); }

bool CSkeletonInstance::CreateAttachmentFromSprite(const char* name, CSprite* sprite, int32_t frame, float xOrigin,
                                                   float yOrigin, float xscale, float yscale, float rotation,
                                                   uint32_t colour, float alpha, bool replace) {
  if (!sprite) return false;
  const char* spriteName = NameOrEmpty(sprite->m_pName);
  const size_t count = sprite->m_ppTPE.size();
  // The sprite's frame count is trusted only when it is positive and no larger than the page-entry
  // list. A count of 8 with 5 entries gives 5.
  const int32_t frames = sprite->m_numb > 0 && size_t(sprite->m_numb) <= count ? sprite->m_numb : int32_t(count);
  const TexturePageEntry* e = nullptr;
  // Wraps any frame number into range, negative ones too. With 4 frames, -1 gives -1 + 4 = 3, and
  // 9 gives 1 + 4 = 5, then 1.
  if (frames > 0) e = sprite->m_ppTPE[size_t(((frame % frames) + frames) % frames)];
  // The frame's texture must exist too: a sprite whose page was never made
  // (or was freed) has nothing to show.
  CTexture* texture = e ? Texture_GetForDraw(e->texture) : nullptr;
  if (!texture) {
    g_pOutputConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", spriteName);
    return false;
  }
  const float iw = texture->invGpuWidth, ih = texture->invGpuHeight;
  // Texels become texture coordinates by the inverse texture size: an entry at x 64, 32 wide, on a
  // 256-wide texture runs from 0.25 to 0.375.
  const float uL = float(e->x) * iw, vT = float(e->y) * ih;
  const float uR = float(e->x + e->width) * iw, vB = float(e->y + e->height) * ih;
  // Only a warning: the attachment is still made, from the trimmed rectangle.
  if (e->width != e->untrimmedWidth || e->height != e->untrimmedHeight) {
    g_pDebugConsole->Output("WARNING: Sprite '%s' is cropped, sprites used by Spine must be uncropped\n", spriteName);
  }
  // The lowest byte of the colour is the first component, and the top byte is ignored because
  // alpha comes as its own argument. 0x0080FF gives 1.0, about 0.502 and 0.
  const skeletal::Color c{float(colour & 0xFF) / 255.0f, float((colour >> 8) & 0xFF) / 255.0f,
                float((colour >> 16) & 0xFF) / 255.0f, alpha};
  // The trim offset is taken off the origin: an origin of 10 with an offset of 3 passes 7.
  return AddCustomAttachment(name, spriteName, e->texture, e->width, e->height, uL, vT, uR, vB,
                             xOrigin - float(e->xOffset), yOrigin - float(e->yOffset), xscale, yscale, rotation, c,
                             replace);
}

bool CSkeletonInstance::AddCustomAttachment(const char* name, const char* pageName, int32_t texture, int32_t width,
                                            int32_t height, float uL, float vT, float uR, float vB, float x, float y,
                                            float xscale, float yscale, float rotation, const skeletal::Color& colour,
                                            bool replace) {
  // Wraps a rectangle of an existing texture in a one-page, one-region atlas and makes a region
  // attachment over it. Everything new is built before the lists are touched, so a failure leaves
  // an existing attachment of that name in place.
  State& st = *m_state;
  const CTexture* record = Texture_Get(texture);
  if (!record) {
    g_pOutputConsole->Output("ERROR: Sprite '%s' is not valid for use as an attachment\n", NameOrEmpty(pageName));
    return false;
  }
  const std::string attachmentName = NameOrEmpty(name);
  const int32_t existing = FindCustom(st, attachmentName.c_str());
  if (existing >= 0 && !replace) {
    Runtime_Error("Custom attachment with name '%s' already exists", attachmentName.c_str());
    return false;
  }
  std::unique_ptr<skeletal::Atlas> atlas(skeletal::Atlas::CreateEmpty(nullptr));
  skeletal::AtlasPage* page = atlas->AddPage(NameOrEmpty(pageName));
  page->width = record->width;
  page->height = record->height;
  // Marked as borrowed because the texture belongs to the sprite's page, not to this atlas. With
  // no page entry, the slot number stored here is what drawing uses.
  page->rendererObject = new SkeletonPageTexture{nullptr, texture, true};
  skeletal::AtlasRegion* region = atlas->AddRegion(attachmentName, 0);
  region->width = width;
  region->height = height;
  region->u = uL;
  region->v = vT;
  region->u2 = uR;
  region->v2 = vB;
  skeletal::AtlasAttachmentLoader loader(atlas.get());
  std::unique_ptr<skeletal::RegionAttachment> attachment(
      static_cast<skeletal::RegionAttachment*>(loader.NewAttachment(skeletal::AttachmentType::Region, attachmentName, attachmentName,
                                                          nullptr)));
  if (!attachment) {
    SkeletonCustomAtlas_Free(atlas);
    return false;
  }
  attachment->width = float(width);
  attachment->height = float(height);
  attachment->x = x;
  attachment->y = y;
  attachment->scaleX = xscale;
  attachment->scaleY = yscale;
  attachment->rotation = rotation;
  attachment->color = colour;
  // Has to follow the assignments above, as the offsets are worked out from the size, position,
  // scale and rotation.
  attachment->UpdateOffset();
  if (existing >= 0) {
    const size_t at = size_t(existing);
    // Slots showing the old attachment are moved to the new one before the old one is freed below;
    // otherwise they would keep a dangling pointer.
    ReplaceSlotAttachment(st.customAttachments[at].get(), attachment.get());
    SkeletonCustomAtlas_Free(st.customAtlases[at]);
    st.customAtlases[at] = std::move(atlas);
    st.customAttachments[at] = std::move(attachment);
  } else {
    // Atlas and attachment are pushed as a pair, so index i in one vector always belongs to index
    // i in the other.
    st.customAtlases.push_back(std::move(atlas));
    st.customAttachments.push_back(std::move(attachment));
  }
  st.dirty = true;
  return true;
}

bool CSkeletonInstance::DestroyAttachment(const char* name) {
  State& st = *m_state;
  const int32_t found = FindCustom(st, name);
  if (found < 0) return false;
  const size_t at = size_t(found);
  // Slots are emptied first, since the attachment they point to is about to be deleted.
  ReplaceSlotAttachment(st.customAttachments[at].get(), nullptr);
  SkeletonCustomAtlas_Free(st.customAtlases[at]);
  // Both lists lose the same index to stay paired: destroying number 1 of three moves number 2
  // down to 1 in each.
  st.customAtlases.erase(st.customAtlases.begin() + found);
  st.customAttachments.erase(st.customAttachments.begin() + found);
  return true;
}

// Compares by pointer, not by name, so a skin's attachment of the same name is left alone. A null
// replacement empties the slots.
void CSkeletonInstance::ReplaceSlotAttachment(const skeletal::Attachment* from, skeletal::Attachment* to) {
  State& st = *m_state;
  if (!st.skeleton || !from) return;
  for (auto& slot : st.skeleton->slots) {
    if (slot->GetAttachment() == from) slot->SetAttachment(to);
  }
}

void SkeletonCustomAtlas_Free(std::unique_ptr<skeletal::Atlas>& atlas) {
  if (!atlas) return;
  for (auto& page : atlas->pages) {
    // Deletes only the small record, not the texture it names. Clearing the pointer leaves nothing
    // stale for the atlas's own disposal that follows.
    delete static_cast<SkeletonPageTexture*>(page->rendererObject);
    page->rendererObject = nullptr;
  }
  atlas.reset();
}

// ---------------------------------------------------------------------------
// Copies

void CSkeletonInstance::CopyFrom(const CSkeletonInstance& source) {
  State& st = *m_state;
  const State& from = *source.m_state;
  // Both instances must use the same record, because skin and attachment pointers from its data
  // are shared directly below.
  if (!st.skeleton || !from.skeleton || st.record != from.record) return;
  const skeletal::SkeletonData& data = *st.record->data;

  // The source's track-0 animation, from its start.
  const skeletal::TrackEntry* track0 = from.state->GetCurrent(0);
  if (track0 && track0->animation && data.FindAnimation(track0->animation->name)) {
    SetAnimation(track0->animation->name.c_str(), true, nullptr);
  }

  // The skin: the same skin object, else the same skin by name.
  if (from.skinObject) {
    if (st.skeleton->GetSkin() != from.skinObject->skin) SetSkinObject(from.skinObject);
  } else {
    const skeletal::Skin* skin = from.skeleton->GetSkin();
    // A source without a skin gives the copy the default skin, if the data has one.
    if (!skin) skin = data.defaultSkin;
    if (skin && st.skeleton->GetSkin() != skin) {
      st.skeleton->SetSkin(const_cast<skeletal::Skin*>(skin));
      SetSlotsToSetupPose();
    }
  }

  // Custom attachments made again over the same textures.
  for (size_t i = 0; i < st.customAttachments.size(); ++i) {
    // Slots let go of each old attachment before the vectors are cleared, which is what deletes
    // the attachments.
    ReplaceSlotAttachment(st.customAttachments[i].get(), nullptr);
    SkeletonCustomAtlas_Free(st.customAtlases[i]);
  }
  st.customAtlases.clear();
  st.customAttachments.clear();
  for (const auto& a : from.customAttachments) {
    const skeletal::AtlasRegion* region = a->region;
    const skeletal::AtlasPage* page = region ? region->Page() : nullptr;
    const auto* pageRecord = page ? static_cast<const SkeletonPageTexture*>(page->rendererObject) : nullptr;
    if (!region || !pageRecord) continue;
    // Each copy gets its own atlas but borrows the same texture slot as the source. Replacing is
    // not needed: the list was just emptied, and names within the source's list are unique.
    AddCustomAttachment(a->name.c_str(), page->name.c_str(), pageRecord->texture, region->width, region->height,
                        region->u, region->v, region->u2, region->v2, a->x, a->y, a->scaleX, a->scaleY, a->rotation,
                        a->color, false);
  }

  // Each slot shows what the source's slot shows: a skin's attachment by the
  // key the skins hold it under (its own name may differ), a custom one by
  // its name.
  for (const auto& slot : from.skeleton->slots) {
    const skeletal::Attachment* shown = slot->GetAttachment();
    if (!shown) continue;
    const std::string* key = nullptr;
    // The shown skin is asked first, then the data's skins. If a skin holds an attachment named
    // "sword_01" under the key "weapon", SetAttachment must be given "weapon", as its lookup goes
    // by key. A custom attachment has no key and falls back to its name, already recreated above.
    if (const skeletal::Skin* skin = from.skeleton->GetSkin()) key = skin->KeyOf(slot->data.index, shown);
    for (size_t i = 0; !key && i < data.skins.size(); ++i) key = data.skins[i]->KeyOf(slot->data.index, shown);
    SetAttachment(slot->data.name.c_str(), key ? key->c_str() : shown->name.c_str(), false);
  }

  for (const auto& [pair, seconds] : from.mixes->Mixes()) st.mixes->SetMix(pair.first, pair.second, seconds);
  drawCollision = source.drawCollision;

  // The pose: the source's, recomputed (the skeleton carries position and
  // scales; a pending update makes sure it is posed again).
  const skeletal::Skeleton& sk = *from.skeleton;
  st.skeleton->x = -sk.x;
  st.dirty = true;
  Update(from.lastFrame, sk.x, sk.y, sk.scaleX, sk.scaleY, from.angle, nullptr, nullptr);
  st.lastDirection = 0;
  // Cleared only after Update, because the flag set before it is what asks for the pose to be
  // recomputed.
  st.dirty = false;
}
