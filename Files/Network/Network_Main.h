// Networking and asynchronous requests as the frame update reaches them.
#pragma once

void Network_Update();
void AsyncRequest_Pump();
void Network_FreeAll();
