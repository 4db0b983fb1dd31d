// A character skeleton in the kit's formats for the tests, the benchmark and
// the fuzz seeds: 33 bones (a spine, two arms and two legs, hair, a tail and
// an eye), weighted meshes for the body, arms and legs, IK legs, a transform
// constraint on the eye and one swaying the hair, a path the tail follows,
// three skins ("default", "armoured" with a linked mesh over the body,
// "cloaked" with a cape on a skin-required bone) and four animations:
//
// - "idle" (1 s): breathing, hair and tail sway, a blink;
// - "walk" (1 s): IK feet stepping, arms swinging, "footstep" events at 0.25
//   and 0.75 s;
// - "attack" (0.8 s): the right arm striking, the body's mesh deformed and
//   flashing, the arm drawn in front, a "hit" event at 0.4 s;
// - "jump" (1.2 s): up and down with the legs loosened from IK, the sword
//   hidden while in the air, a "land" event at 1.2 s.
//
// One 256 x 256 page, "character.png", holds every region (one turned, one
// stripped).
#pragma once

#include <vector>

#include "DataFile/SkeletonText.h"

SkeletonTextSpec makeCharacterSkeleton();
std::vector<AtlasPageSpec> makeCharacterAtlas();
