// Networking and asynchronous requests as the frame update reaches them, and
// the queue of deferred script callbacks that the asynchronous request pump
// drains. The pump and the queue are real (Network_Async.cpp); connections
// and request records stand in (Network_Stubs.cpp) until networking lands.
//
// Main thread only, except the request lock, which guards the queue.
#pragma once

#include <mutex>

struct RValue;
struct TGCSLException;

void Network_Update();
void Network_FreeAll();

// Once per step, under the request lock: every queued deferred callback,
// oldest first, with the global object as self and other and its argument as
// its one argument (result released, node freed; the queue is then empty);
// then the asynchronous events of the finished requests. A script exception
// leaving a callback or an asynchronous event is reported as for any other
// event (the unhandled-exception report), with the lock released first.
void AsyncRequest_Pump();
// Reports a script exception that left an asynchronous event or a deferred
// callback (the unhandled-exception report, which ends the program), after
// releasing the request lock when the pump holds it.
[[noreturn]] void AsyncEvent_ReportException(const TGCSLException& exception);
// The request lock.
std::mutex& AsyncRequest_Lock();

// Appends a copy of `callback` to the deferred-callback queue. Its argument is
// `jsonText` parsed as JSON (the text is a Mem_Alloc block, freed here) or the
// number 0 when the text is null. The debug overlay's buttons use it so that
// their callbacks run inside the update, not inside the overlay's drawing.
void Run_QueueDeferredCallback(const RValue* callback, char* jsonText);
// Number of callbacks waiting.
int Run_DeferredCallbackCount();
// Empties the queue without calling anything (game end).
void Run_ClearDeferredCallbacks();
