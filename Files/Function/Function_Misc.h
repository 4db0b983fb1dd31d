// The miscellaneous family of built-ins (events, native calls, debugging,
// reflection, the collector, dates, game speed, extensions), registered in one
// fixed order.
#pragma once

// Registers the members of the family that are built, in the family's order;
// external_define, external_call and external_free are left out when
// noExternalCalls is set ("-steam" or the game header's flag 0x1000).
void Misc_RegisterFunctions(bool noExternalCalls);
