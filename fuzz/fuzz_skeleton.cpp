// Fuzz target: a skeleton's two texts as the skeletal-animation layer reads
// them. The input is a 32-bit atlas text length, the atlas text and then the
// skeleton JSON. A page file's own size, which a reader of the files gives
// from its image header, is "#<width>x<height>" in its name when the name
// holds one. What loads is then posed and animated: every skin set, every
// animation played on two tracks with a mix, events fired, bounds updated
// and tested, and every clipping attachment cutting each mesh.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "SkeletalAnimation/SkeletalAnimation.h"
#include "fuzz/FuzzSupport.h"

using namespace skeletal;

namespace {

bool PageFileSize(const AtlasPage& page, const char*, int* width, int* height) {
  const size_t mark = page.name.find('#');
  if (mark == std::string::npos) return false;
  char* end = nullptr;
  const long long w = std::strtoll(page.name.c_str() + mark + 1, &end, 10);
  if (*end != 'x') return false;
  const long long h = std::strtoll(end + 1, &end, 10);
  if (w < INT_MIN || w > INT_MAX || h < INT_MIN || h > INT_MAX) return false;
  *width = int(w);
  *height = int(h);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::QuietConsoles();
  Atlas_SetPageHooks(nullptr, nullptr, PageFileSize);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  uint32_t atlasLength;
  std::memcpy(&atlasLength, data, 4);
  if (atlasLength > size - 4) return 0;
  const char* atlasText = reinterpret_cast<const char*>(data + 4);
  const char* json = atlasText + atlasLength;
  const size_t jsonLength = size - 4 - atlasLength;
  std::string error;
  std::unique_ptr<Atlas> atlas(Atlas::CreateFromText(atlasText, atlasLength, "fuzz", nullptr, &error));
  if (!atlas) return 0;
  SkeletonJson reader(atlas.get());
  std::unique_ptr<SkeletonData> skeletonData(reader.ReadSkeletonData(json, jsonLength));
  if (!skeletonData) return 0;

  Skeleton skeleton(*skeletonData);
  AnimationStateData mixes(*skeletonData);
  mixes.defaultMix = 0.1f;
  AnimationState state(mixes);
  volatile uint32_t sink = 0;
  state.listener = [&](AnimationState&, EventType, TrackEntry* e, const Event* ev) {
    sink = sink + uint32_t(e->trackIndex) + uint32_t(ev->intValue) + uint32_t(ev->stringValue.size());
  };
  for (const auto& skin : skeletonData->skins) {
    skeleton.SetSkin(skin.get());
    skeleton.SetSlotsToSetupPose();
  }
  SkeletonBounds bounds;
  SkeletonClipping clipper;
  for (int yDown = 0; yDown < 2; ++yDown) {
    Bone::SetYDown(yDown != 0);
    for (const auto& animation : skeletonData->animations) {
      state.SetAnimation(0, animation.get(), yDown != 0);
      state.SetAnimation(1, skeletonData->animations.front().get(), true);
      for (float step : {0.0f, 0.05f, 0.5f, 1.7f}) {
        state.Update(step);
        state.Apply(skeleton);
        skeleton.UpdateWorldTransform();
        bounds.Update(skeleton, true);
        sink = sink + (bounds.ContainsPoint(1, 2) ? 1u : 0u) + (bounds.IntersectsSegment(-5, -5, 5, 5) ? 1u : 0u);
      }
    }
    for (const auto& slot : skeleton.slots) {
      const Attachment* a = slot->GetAttachment();
      if (!a) continue;
      if (a->type == AttachmentType::Clipping) {
        clipper.ClipStart(*slot, *static_cast<const ClippingAttachment*>(a));
      } else if (a->type == AttachmentType::Mesh && clipper.IsClipping()) {
        const auto* mesh = static_cast<const MeshAttachment*>(a);
        std::vector<float> world(mesh->WorldVerticesLength());
        mesh->ComputeWorldVertices(*slot, 0, world.size(), world.data(), 0, 2);
        clipper.ClipTriangles(world.data(), world.size(), mesh->triangles.data(), mesh->triangles.size() / 3,
                              mesh->uvs.data());
        sink = sink + uint32_t(clipper.clippedTriangles.size());
      } else if (a->type == AttachmentType::Region) {
        float corners[8];
        static_cast<const RegionAttachment*>(a)->ComputeWorldVertices(slot->bone, corners, 0, 2);
      }
      clipper.ClipEnd(*slot);
    }
    clipper.ClipEnd();
  }
  Bone::SetYDown(false);
  return 0;
}
