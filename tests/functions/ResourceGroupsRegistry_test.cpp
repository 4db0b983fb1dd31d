// The asset, sprite, object and script groups of the resource family as
// start-up registers them: each group contiguous, in its order, with its
// registered argument counts.
#include <gtest/gtest.h>

#include <iterator>

#include "Base/Base_Console.h"
#include "Code/Code_Function.h"
#include "FamilyRegistry.h"
#include "Run/Run_StartUp.h"
#include "support/CaptureConsoles.h"

namespace resourcegroupsregistrytest {

using familyregistry::FamilyEntry;

// The order of the rows is part of the expectation, because a function's place in the registry is
// its index. The number beside a name is its registered argument count.
const FamilyEntry kAssetGroup[] = {
    {"asset_get_index", 1}, {"asset_get_type", 1},    {"asset_get_ids", 1},    {"asset_add_tags", 2},
    {"asset_remove_tags", 2}, {"asset_has_tags", 2}, {"asset_has_any_tag", 2}, {"asset_clear_tags", 1},
    {"asset_get_tags", 1},  {"tag_get_assets", 1},    {"tag_get_asset_ids", 2},
};

// These 41 rows also fix where the object group starts, so a function added to the registry needs
// its row here at the same place.
const FamilyEntry kSpriteGroup[] = {
    {"sprite_exists", 1}, {"sprite_get_name", 1}, {"sprite_get_number", 1}, {"sprite_get_width", 1},
    {"sprite_get_height", 1}, {"sprite_get_xoffset", 1}, {"sprite_get_yoffset", 1}, {"sprite_get_bbox_mode", 1},
    {"sprite_get_bbox_left", 1}, {"sprite_get_bbox_right", 1}, {"sprite_get_bbox_top", 1},
    {"sprite_get_bbox_bottom", 1}, {"sprite_get_speed", 1}, {"sprite_get_speed_type", 1},
    {"sprite_get_nineslice", 1}, {"sprite_get_tpe", 2}, {"sprite_set_offset", 3}, {"sprite_set_bbox_mode", 2},
    {"sprite_set_bbox", 5}, {"sprite_set_speed", 3}, {"sprite_set_nineslice", 2}, {"sprite_nineslice_create", 0},
    {"sprite_set_alpha_from_sprite", 2}, {"sprite_set_cache_size", 2}, {"sprite_set_cache_size_ext", 3},
    {"sprite_collision_mask", 9}, {"sprite_add", 6}, {"sprite_add_ext", 5}, {"sprite_replace", 7},
    {"sprite_create_from_surface", 9}, {"sprite_add_from_surface", 8}, {"sprite_duplicate", 1},
    {"sprite_assign", 2}, {"sprite_merge", 2}, {"sprite_delete", 1}, {"sprite_save", 3}, {"sprite_save_strip", 2},
    {"sprite_prefetch", 1}, {"sprite_prefetch_multi", 1}, {"sprite_flush", 1}, {"sprite_flush_multi", 1},
};

const FamilyEntry kObjectGroup[] = {
    {"object_exists", 1}, {"object_get_name", 1}, {"object_get_sprite", 1}, {"object_get_mask", 1},
    {"object_get_parent", 1}, {"object_get_solid", 1}, {"object_get_visible", 1}, {"object_get_persistent", 1},
    {"object_get_physics", 1}, {"object_is_ancestor", 2}, {"object_set_sprite", 2}, {"object_set_mask", 2},
    {"object_set_solid", 2}, {"object_set_visible", 2}, {"object_set_persistent", 2},
};

// A count of -1 marks a function that takes a varying number of arguments.
const FamilyEntry kScriptGroup[] = {
    {"script_exists", 1}, {"script_get_name", 1}, {"script_execute", -1}, {"script_execute_ext", -1},
};

// Runs the real start-up registration for the test. The members are constructed before SetUp, so
// m_registry and the console capture are already in place when the registration begins.
class ResourceGroupsRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    m_quiet = g_pQuietConsole;
    // Redirected before the registration, so that text written to the quiet console meanwhile
    // lands in m_labels.
    g_pQuietConsole = &m_labels;
    InitCSLFunctions();
  }
  // The old console must come back here, because m_labels dies with the fixture and the global
  // would otherwise point at a destroyed object.
  void TearDown() override { g_pQuietConsole = m_quiet; }

 private:
  CaptureConsoles m_consoles;
  TextConsole m_labels;
  familyregistry::SavedRegistry m_registry;
  tagIConsole* m_quiet = nullptr;
};

TEST_F(ResourceGroupsRegistry, GroupsStandContiguousInOrderWithTheirCounts) {
  familyregistry::ExpectFamilyContiguous(kAssetGroup, std::size(kAssetGroup));
  familyregistry::ExpectFamilyContiguous(kSpriteGroup, std::size(kSpriteGroup));
  familyregistry::ExpectFamilyContiguous(kObjectGroup, std::size(kObjectGroup));
  familyregistry::ExpectFamilyContiguous(kScriptGroup, std::size(kScriptGroup));
  // The groups follow one another in the family's order.
  int32_t asset = -1, sprite = -1, object = -1, script = -1;
  // Fatal, since a name that was not found would leave -1 in the sums below and make their
  // failures misleading.
  ASSERT_TRUE(Function_Find("asset_get_index", &asset) && Function_Find("sprite_exists", &sprite) &&
              Function_Find("object_exists", &object) && Function_Find("script_exists", &script));
  // Adjacency follows from the table sizes. If asset_get_index stood at 100, its 11 rows would put
  // sprite_exists at 111, and the 41 sprite rows would put object_exists at 152.
  EXPECT_EQ(sprite, asset + int32_t(std::size(kAssetGroup)));
  EXPECT_EQ(object, sprite + int32_t(std::size(kSpriteGroup)));
  // Only the order is required here, so other functions may stand between the object and script
  // groups.
  EXPECT_LT(object, script);
}

}  // namespace resourcegroupsregistrytest
