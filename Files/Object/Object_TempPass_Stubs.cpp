// Temporary stand-ins for the bounding boxes and the collision tree that the
// collision pass calls, until their own code lands: unrotated box masks
// only, and a tree entry moved on every box update. Each goes when the real
// definition lands.
#include "Object/Object_BoundingBox.h"
#include "Object/Object_Class.h"
#include "Object/Object_Collision.h"
#include "Object/Object_Instance.h"
#include "Object/Object_RTree.h"
#include "Rollback/Rollback_Main.h"
#include "Sprite/Sprite_Class.h"

CollisionRTree* Run_CollisionTree = nullptr;

CSprite* Instance_GetMaskSprite(const CInstance* instance) {
  return Sprite_Get(instance->mask_index >= 0 ? instance->mask_index : instance->sprite_index);
}

// The unrotated box of the mask sprite; a point box without one.
void Compute_BoundingBox(CInstance* instance, bool updateTree) {
  const CollisionBox old{instance->bbox_left, instance->bbox_top, instance->bbox_right, instance->bbox_bottom};
  instance->m_instFlags &= ~(INSTANCE_BBOX_DIRTY | INSTANCE_PRECISE);
  const CSprite* sprite = Instance_GetMaskSprite(instance);
  if (!sprite) {
    instance->bbox_left = instance->bbox_right = instance->x;
    instance->bbox_top = instance->bbox_bottom = instance->y;
    return;
  }
  instance->bbox_left = (sprite->m_bboxLeft - static_cast<float>(sprite->m_xOrigin)) * instance->image_xscale + instance->x;
  instance->bbox_right = instance->image_xscale * (sprite->m_bboxRight - sprite->m_bboxLeft + 1) + instance->bbox_left;
  instance->bbox_top = (sprite->m_bboxTop - static_cast<float>(sprite->m_yOrigin)) * instance->image_yscale + instance->y;
  instance->bbox_bottom = instance->image_yscale * (sprite->m_bboxBottom - sprite->m_bboxTop + 1) + instance->bbox_top;
  if (sprite->m_collisionKind == SPRITE_COLLISION_PRECISE) instance->m_instFlags |= INSTANCE_PRECISE;
  if (updateTree) CollisionTree_UpdateInstance(instance, old);
}

// Boxes only: they must share a pixel centre.
bool Collision_Instance(CInstance* a, CInstance* b, bool refresh) {
  if (a == b || ((a->m_instFlags | b->m_instFlags) & (INSTANCE_DESTROYED | INSTANCE_PENDING_DESTROY))) return false;
  if (refresh) {
    if (b->m_instFlags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(b, true);
    if (a->m_instFlags & INSTANCE_BBOX_DIRTY) Compute_BoundingBox(a, true);
  }
  if (b->bbox_left >= a->bbox_right || a->bbox_left >= b->bbox_right || b->bbox_top >= a->bbox_bottom ||
      a->bbox_top >= b->bbox_bottom) {
    return false;
  }
  if (!Instance_GetMaskSprite(a) || !Instance_GetMaskSprite(b)) return false;
  const float l = a->bbox_left > b->bbox_left ? a->bbox_left : b->bbox_left;
  const float r = a->bbox_right < b->bbox_right ? a->bbox_right : b->bbox_right;
  const float t = a->bbox_top > b->bbox_top ? a->bbox_top : b->bbox_top;
  const float btm = a->bbox_bottom < b->bbox_bottom ? a->bbox_bottom : b->bbox_bottom;
  return __builtin_floorf(l + 0.49999f) != __builtin_floorf(r + 0.5f) &&
         __builtin_floorf(t + 0.49999f) != __builtin_floorf(btm + 0.5f);
}

// Membership: an object with collision events or targets, or a solid
// instance; no managed instance while a rollback game runs.
void CollisionTree_UpdateInstance(CInstance* instance, const CollisionBox& old) {
  CObject* object = instance->m_pObject;
  if (!object || !((object->m_flags & (OBJECT_COLLISION_EVENTS | OBJECT_COLLISION_TARGET)) ||
                   (instance->m_instFlags & INSTANCE_SOLID))) {
    return;
  }
  if (g_RollbackActive && (instance->m_instFlags & INSTANCE_MANAGED)) return;
  if (!Run_CollisionTree) Run_CollisionTree = new CollisionRTree(kCollisionTreeNodesPerBlock);
  const CollisionRTree::Rect rect{{instance->bbox_left, instance->bbox_top}, {instance->bbox_right, instance->bbox_bottom}};
  if (instance->m_instFlags & INSTANCE_IN_COLLISION_TREE) {
    const CollisionRTree::Rect was{{old.left, old.top}, {old.right, old.bottom}};
    const bool notFound = Run_CollisionTree->RemoveRect(was, instance);
    if (notFound) Run_CollisionTree->RemoveRect(Run_CollisionTree->RootCover(), instance);
  }
  Run_CollisionTree->InsertRect(rect, instance);
  instance->m_instFlags |= INSTANCE_IN_COLLISION_TREE;
}
