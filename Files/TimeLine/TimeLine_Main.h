// Timelines as loading, PrepareGame, the frame update and shutdown reach them.
// Stand-ins (TimeLine_Stubs.cpp) until timelines land.
#pragma once

void Timeline_Step();
void TimeLine_ResetAll();
bool TimeLine_Prepare();
void TimeLine_FreeAll();
