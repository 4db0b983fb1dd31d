// Host names looked up without holding up the game: the system's resolver
// may wait as long as its name servers let it (one that does not answer:
// its time-out times its attempts and servers, 10 to 30 s and more), so a
// name is looked up on a worker of the resolver's own, and whoever asks (the
// game's thread: a connect, a datagram's send, network_resolve) waits for the
// answer a few milliseconds at most, then goes on without it; the lookup
// goes on, and its answer is kept for a while for the next ask.
//
// - Numeric addresses (dotted IPv4, IPv6 with an optional scope) and
//   "localhost" (127.0.0.1) are read at once, by no worker.
// - One lookup holds those who wait for it kNetworkLookupHold in all,
//   however many calls ask for it while it goes on: a game sending a
//   datagram to a name every frame waits for it once, not every frame.
// - Only a lookup a worker is on may be waited for, and none while a lookup
//   that has spent its hold is still running (the name server is slow): a
//   name queued behind busy workers is given back at once, as pending, and
//   a burst of names costs the game's thread one hold, not one each. Between
//   two networking passes (Network_LookupPass) the waits come to one hold
//   in all, however many lookups answer within theirs.
// - At most kLookupWorkers lookups run at once, each on a thread of its
//   own that ends when no lookup waits; the others wait in turn. A slow
//   name server answers that many together: 200 names against one that
//   answers after 3 s are all in after 4 of its answers (12 s), 1,000 after
//   16. The threads are made as names come (none while none is looked up):
//   the game's thread makes four a pass at most, and each worker as it
//   begins a lookup starts another while names wait; their stacks are
//   kLookupWorkerStack: at most 64 threads and 16 MiB of
//   address space, of which the system's lookup touches about 20 KiB each
//   (glibc's own asynchronous lookups run on stacks of about 80 KiB). A name
//   asked for stays until its answer has been given at least once (so that
//   a crowd of names asked again and again is answered, every one), at most
//   kLookupNamesMost of them (a name past that is pending, and begun when
//   there is room); of the answers already given, kLookupEntries are kept,
//   those asked for longest ago going first. An answer given is kept
//   kLookupKeep, a failure kLookupKeepFailed.
// - A worker in the system's resolver cannot be stopped: nothing waits for
//   one, the game's end neither, and what a worker touches (the resolver's
//   state, never freed, and the socket back end it shares) outlives it.
//
// Any thread; the game's thread is the one that asks.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

// The longest those who ask for one lookup wait for it, in all
// (microseconds).
constexpr int64_t kNetworkLookupHold = 5000;
constexpr int32_t kLookupWorkers = 64;
constexpr size_t kLookupWorkerStack = 256 * 1024;
// The workers the game's thread starts between two networking passes (a
// thread costs 0.1 to 0.7 ms to make on a loaded machine; a step that
// connects to a few names gives each its worker at once): the workers start
// the others a crowd of names needs, each as it begins.
constexpr int32_t kLookupStartsPerPass = 4;
constexpr size_t kLookupEntries = 128;
constexpr size_t kLookupNamesMost = 4096;
// A longer name fails at once (no name the system looks up is that long).
constexpr size_t kLookupNameMost = 1024;
constexpr int64_t kLookupKeepMilliseconds = 30000;
constexpr int64_t kLookupKeepFailedMilliseconds = 5000;

struct HostLookup {
  enum State { kFound, kFailed, kPending };
  State state = kFailed;
  // kFailed: the resolver's code (getaddrinfo's); kPending: EAI_AGAIN.
  int code = 0;
  // kFound: the address (port 0), IPv4 preferred: the last IPv4 address the
  // resolver gave, else its last IPv6 one.
  sockaddr_in6 address{};
};

// Looks `host` up, waiting for the answer until `waitUntil` at most (and
// within the lookup's hold, above).
HostLookup Network_LookupHost(const char* host, std::chrono::steady_clock::time_point waitUntil);
// A networking pass begins: the waits' hold between passes starts again.
void Network_LookupPass();

// What the resolver has done, for tests.
struct LookupCounts {
  uint64_t begun = 0;      // lookups handed to the socket back end
  uint64_t fromKept = 0;   // asks answered from an answer kept
  uint64_t waits = 0;      // asks that waited for a lookup
  int64_t waitAskedUs = 0; // the waits they asked for, summed
  int64_t waitHeldUs = 0;  // what they held: until the answer (at most what was
                           // asked), or all they asked
  int32_t workers = 0;     // workers running now
  int32_t workersMost = 0; // the most that ran at once
  uint64_t askerStarts = 0; // workers the asking thread started (not workers)
  size_t entries = 0;      // names kept (waiting, running or answered)
  size_t given = 0;        // of them, answers given at least once
  size_t queued = 0;       // of them, waiting for a worker
};
LookupCounts Network_LookupCounts();
// Tests: forgets every name not being looked up and the counts (the workers
// running now and the lookups they run stay); sets how long answers and
// failures are kept (0: the defaults).
void Network_ForgetLookups();
void Network_SetLookupKeep(int64_t answeredMs, int64_t failedMs);
