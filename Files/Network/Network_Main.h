// Networking and asynchronous requests as the frame update reaches them.
// Stand-ins (Network_Stubs.cpp) until networking lands.
#pragma once

void Network_Update();
void AsyncRequest_Pump();
void Network_FreeAll();
