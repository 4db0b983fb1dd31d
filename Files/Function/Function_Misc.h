// The miscellaneous family of built-ins (events, native calls, debugging,
// reflection, the collector, dates, game speed, extensions), registered in one
// fixed order.
#pragma once

// Registers the members of the family that are built, in the family's order.
void Misc_RegisterFunctions();
