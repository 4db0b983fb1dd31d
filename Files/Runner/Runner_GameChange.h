// A game change: the shared runner block and the relaunch decision.
// Stand-ins (Runner_Stubs.cpp) until game changes land.
#pragma once

void SharedRunnerBlock_Open();       // game change: open or create the shared runner block

// Game change: decides whether another game follows in this process (sets
// the restart flag through Runner_RequestRestart).
void Runner_Relaunch();
