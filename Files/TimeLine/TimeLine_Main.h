// Timelines as loading, PrepareGame, the frame update and shutdown reach them.
#pragma once

void Timeline_Step();
void TimeLine_ResetAll();
bool TimeLine_Prepare();
void TimeLine_FreeAll();
