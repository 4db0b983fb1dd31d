// The texture group, effect and room groups of the resource family as
// start-up registers them: one contiguous run in that order, with their
// argument counts; and the four tileset lookups registered once, by the
// tilemap family.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "Base/Base_Console.h"
#include "Code/Code_Function.h"
#include "FamilyRegistry.h"
#include "Run/Run_StartUp.h"
#include "support/CaptureConsoles.h"

namespace resourceregistrytest {

using familyregistry::FamilyEntry;

// One table for three groups, so the joins between them are checked too: 13 texture rows, 14
// effect and layer rows, then 18 room rows. With the first at index n, fx_create must stand at n +
// 13 and room_add at n + 27. A count of -1 means a varying number of arguments.
const FamilyEntry kTextureEffectRoom[] = {
    {"texture_is_ready", 1},       {"texture_prefetch", 1},         {"texture_flush", 1},
    {"texture_debug_messages", 1}, {"texturegroup_get_names", 0},   {"texturegroup_get_textures", 1},
    {"texturegroup_get_sprites", 1}, {"texturegroup_get_fonts", 1}, {"texturegroup_get_tilesets", 1},
    {"texturegroup_load", -1},     {"texturegroup_unload", 1},      {"texturegroup_get_status", 1},
    {"texturegroup_set_mode", -1},
    {"fx_create", 1},              {"fx_get_name", 1},              {"fx_get_parameter_names", 1},
    {"fx_get_parameter", 2},       {"fx_get_parameters", 1},        {"fx_set_parameter", -1},
    {"fx_set_parameters", 2},      {"fx_get_single_layer", 1},      {"fx_set_single_layer", 2},
    {"layer_set_fx", 2},           {"layer_get_fx", 1},             {"layer_clear_fx", 1},
    {"layer_enable_fx", 2},        {"layer_fx_is_enabled", 1},
    {"room_add", 0},               {"room_duplicate", 1},           {"room_assign", 2},
    {"room_exists", 1},            {"room_get_name", 1},            {"room_get_info", -1},
    {"room_set_width", 2},         {"room_set_height", 2},          {"room_set_persistent", 2},
    {"room_set_background_colour", 3}, {"room_set_background_color", 3}, {"room_set_view_enabled", 2},
    {"room_set_viewport", 7},      {"room_get_viewport", 2},        {"room_set_camera", 3},
    {"room_get_camera", 2},        {"room_instance_add", 4},        {"room_instance_clear", 1},
};

using ResourceFamilyRegistry = familyregistry::StartUpRegistryTest;

TEST_F(ResourceFamilyRegistry, TextureEffectAndRoomGroupsAreContiguousInOrder) {
  familyregistry::ExpectFamilyContiguous(kTextureEffectRoom, std::size(kTextureEffectRoom));
}

// The two spellings are separate registry entries, so the test compares the function pointers
// behind them. Sharing one body keeps a change to one spelling from missing the other.
TEST_F(ResourceFamilyRegistry, BothBackgroundColourSpellingsShareOneBody) {
  int32_t colour = -1, color = -1;
  ASSERT_TRUE(Function_Find("room_set_background_colour", &colour));
  ASSERT_TRUE(Function_Find("room_set_background_color", &color));
  TBuiltinFunction a = nullptr, b = nullptr;
  // Null is passed for the outputs that are not wanted; only the body's pointer is filled in.
  Function_GetInfo(colour, nullptr, &a, nullptr);
  Function_GetInfo(color, nullptr, &b, nullptr);
  EXPECT_EQ(a, b);
}

TEST_F(ResourceFamilyRegistry, TilesetLookupsAreRegisteredOnceBesideTheTilemaps) {
  int32_t tileset = -1;
  // The anchor for the positions below: the four lookups must take the four indexes right after
  // this function.
  ASSERT_TRUE(Function_Find("tilemap_set_at_pixel", &tileset));
  const char* const names[] = {"tileset_get_texture", "tileset_get_uvs", "tileset_get_name", "tileset_get_info"};
  for (const char* name : names) {
    // Raised before use, so the first name is expected at the anchor plus 1 and the last at plus
    // 4.
    ++tileset;
    int32_t found = 0;
    // Walks the whole registry, because Function_Find returns a single index and would not reveal
    // a second entry of the same name.
    for (int32_t i = 0; i < Function_GetCount(); ++i) {
      const char* n = nullptr;
      Function_GetInfo(i, &n, nullptr, nullptr);
      if (n && std::string(n) == name) ++found;
    }
    EXPECT_EQ(found, 1) << name;
    const char* at = nullptr;
    Function_GetInfo(tileset, &at, nullptr, nullptr);
    // A null name becomes an empty string, so a wrong index fails the comparison instead of
    // building a string from null.
    EXPECT_EQ(std::string(at ? at : ""), name);
  }
}

}  // namespace resourceregistrytest
