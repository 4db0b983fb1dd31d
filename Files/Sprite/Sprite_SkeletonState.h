// What a skeleton instance holds (CSkeletonInstance's state), shared by the
// files that implement it: posing and collisions (Sprite_SkeletonInstance.cpp)
// and skins and attachments (Sprite_SkeletonAttachments.cpp).
#pragma once

#include <memory>
#include <vector>

#include "Sprite/Sprite_Class.h"
#include "Sprite/Sprite_Skeleton.h"

struct CSkeletonInstance::State {
  const CSkeletonSprite* record = nullptr;
  std::unique_ptr<skeletal::Skeleton> skeleton;
  std::unique_ptr<skeletal::AnimationStateData> mixes;
  std::unique_ptr<skeletal::AnimationState> state;
  skeletal::SkeletonBounds bounds;
  const skeletal::Animation* current = nullptr;
  float lastFrame = 0;
  int32_t lastDirection = 0;
  bool dirty = false;
  float angle = 0;
  // The attached skin object, holding one reference, or null.
  CSkeletonSkin* skinObject = nullptr;
  // Custom attachments, each with its one-page atlas, pairwise in order.
  std::vector<std::unique_ptr<skeletal::Atlas>> customAtlases;
  std::vector<std::unique_ptr<skeletal::RegionAttachment>> customAttachments;
};

// Frees a custom attachment's atlas and the page record it carries (whose
// texture is borrowed, never freed here).
void SkeletonCustomAtlas_Free(std::unique_ptr<skeletal::Atlas>& atlas);
