// Stand-in for the bounding-box computation until its owner lands (then this
// file goes): the unrotated box of the mask sprite, without nine-slices,
// skeletons or whole-number boxes.
#include "Object/Object_BoundingBox.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Instance.h"
#include "Sprite/Sprite_Class.h"

void Compute_BoundingBox(CInstance* instance, bool updateTree) {
  // Taken before the box is overwritten, because the collision tree looks up the instance's entry
  // by its former rectangle.
  const CollisionBox old{instance->bbox_left, instance->bbox_top, instance->bbox_right, instance->bbox_bottom};
  const CSprite* sprite = Sprite_Get(instance->mask_index >= 0 ? instance->mask_index : instance->sprite_index);
  if (!sprite) {
    instance->bbox_left = instance->bbox_right = instance->x;
    instance->bbox_top = instance->bbox_bottom = instance->y;
    instance->m_instFlags &= ~(INSTANCE_BBOX_DIRTY | INSTANCE_PRECISE);
    return;
  }
  float left = (sprite->m_bboxLeft - static_cast<float>(sprite->m_xOrigin)) * instance->image_xscale + instance->x;
  // The last column counts as inside, hence the 1: columns 2 to 9, origin 4, scale 2 and x 50 give
  // 46 to 62.
  float right = instance->image_xscale * (sprite->m_bboxRight - sprite->m_bboxLeft + 1.0f) + left;
  float top = (sprite->m_bboxTop - static_cast<float>(sprite->m_yOrigin)) * instance->image_yscale + instance->y;
  float bottom = instance->image_yscale * (sprite->m_bboxBottom - sprite->m_bboxTop + 1.0f) + top;
  // With scale -2 the same sprite gives left 54 and right 38, stored as 38 to 54, so the edges
  // stay in order.
  instance->bbox_left = left > right ? right : left;
  instance->bbox_right = left > right ? left : right;
  instance->bbox_top = top > bottom ? bottom : top;
  instance->bbox_bottom = top > bottom ? top : bottom;
  // Set or cleared on each run, so a change to a sprite of another collision kind leaves no stale
  // flag.
  instance->m_instFlags = sprite->m_collisionKind == SPRITE_COLLISION_PRECISE ? (instance->m_instFlags | INSTANCE_PRECISE)
                                                                              : (instance->m_instFlags & ~INSTANCE_PRECISE);
  instance->m_instFlags &= ~INSTANCE_BBOX_DIRTY;
  // Comes last because the tree reads the new box from the instance itself.
  if (updateTree) CollisionTree_UpdateInstance(instance, old);
}
