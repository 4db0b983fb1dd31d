// Test support: skeleton sprite records built in memory, without texts to
// read: bones given by their setup values, atlas pages each with a page
// record of its own texture slot (or none), and a region per page for
// attachments to show.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "SkeletalAnimation/SkeletalAnimation.h"
#include "Sprite/Sprite_Skeleton.h"

namespace skeletonmemory {

struct BoneSpec {
  std::string name;
  std::string parent;  // "" for the root
  float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1;
};

// Page i is named "page<i>.png" and has the region "region<i>" over all of
// it; a texture of -1 leaves the page without page record.
struct PageSpec {
  int32_t texture = -1;
  int width = 32, height = 32;
};

inline std::unique_ptr<CSkeletonSprite> MakeRecord(const std::vector<BoneSpec>& bones,
                                                   const std::vector<PageSpec>& pages = {{}}) {
  SkeletonAtlas_InstallHooks();
  auto record = std::make_unique<CSkeletonSprite>();
  record->atlas.reset(skeletal::Atlas::CreateEmpty(nullptr));
  for (size_t i = 0; i < pages.size(); ++i) {
    skeletal::AtlasPage* page = record->atlas->AddPage("page" + std::to_string(i) + ".png");
    page->width = pages[i].width;
    page->height = pages[i].height;
    if (pages[i].texture >= 0) {
      auto* texture = new SkeletonPageTexture();  // freed with the atlas, with its texture
      texture->texture = pages[i].texture;
      page->rendererObject = texture;
    }
    skeletal::AtlasRegion* region = record->atlas->AddRegion("region" + std::to_string(i), int(i));
    region->width = pages[i].width;
    region->height = pages[i].height;
    region->u2 = region->v2 = 1;
  }
  record->json = std::make_unique<skeletal::SkeletonJson>(record->atlas.get());
  auto data = std::make_unique<skeletal::SkeletonData>();
  for (const BoneSpec& b : bones) {
    auto bone = std::make_unique<skeletal::BoneData>();
    bone->index = int(data->bones.size());
    bone->name = b.name;
    bone->parent = b.parent.empty() ? nullptr : data->FindBone(b.parent);
    bone->x = b.x;
    bone->y = b.y;
    bone->rotation = b.rotation;
    bone->scaleX = b.scaleX;
    bone->scaleY = b.scaleY;
    data->bones.push_back(std::move(bone));
  }
  record->data = std::move(data);
  return record;
}

}  // namespace skeletonmemory
