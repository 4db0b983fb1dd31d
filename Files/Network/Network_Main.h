// Networking and asynchronous requests as the frame update reaches them, the
// queue of deferred script callbacks and the request list that the
// asynchronous request pump drains. The pump, the queue and the request
// records are real (Network_Async.cpp), and so are HTTP requests on their
// worker threads (Network_Http.cpp) and the WebSocket client and frames
// (Network_WebSocketClient.h, Network_WebSocketFrame.h), and the sockets
// and servers over them (Network_Socket.h, Network_Server.cpp).
//
// Request records: every piece of work that finishes outside the current
// frame, and every result some part of the engine hands to the scripts as an
// asynchronous event, is one HTTP_REQ_CONTEXT in one singly linked list. The
// pump delivers each finished record (state 7) once: its result callback
// names a ds_map and an event kind, the asynchronous event of that kind fires
// with async_load naming the map, the pump destroys the map, runs the cleanup
// callback and deletes the record. Requests of their own (HTTP, dialogs,
// asynchronous save and load) are linked at the head; posted events at the
// tail, so posted events fire in the order they were posted. The list keeps
// its tail, so a burst of events is posted in time linear in its length.
//
// Threads: any thread may construct a record or post an event. The request
// lock ("HttpMutex") guards the list and the deferred-callback queue; it is
// re-entrant for the thread that holds it, so scripts running inside the pump
// may post events and queue callbacks. Lock order: the request lock, then
// DsMutex; the pump holds both for its whole pass.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

struct RValue;
struct TGCSLException;

// Once per frame after the Begin Step events: connects, handshakes, servers
// and sockets advance and read (Network_Socket.h).
void Network_Update();
// The longest the game's end waits for its connections (sockets and HTTP
// transfers) to close, all of them together: what still closes then is cut.
// A thread whose connection was cut ends at once (it was woken by the cut),
// and is given kNetworkCutGraceMilliseconds for it; one still running after
// that is left to end on its own.
constexpr int kNetworkEndMilliseconds = 1000;
constexpr int kNetworkCutGraceMilliseconds = 100;
// Releases every socket and server (shutdown), giving the connections until
// `until` (kNetworkEndMilliseconds from now without one) to close, all
// together (Network_Socket.h).
void Network_CloseAll();
void Network_CloseAll(std::chrono::steady_clock::time_point until);

// Once per step: reaps the HTTP threads; then, under the request lock and
// DsMutex, every queued deferred callback, oldest first, with the global
// object as self and other and its argument as its one argument (result
// released, node freed; the queue is then empty); then the request list from
// its head: a record in state 3 fires a progress event (kind 62) and stays, a
// record in state 7 is delivered and deleted and the walk starts again from
// the head (handlers may add or remove records; an event posted by a handler
// is delivered in the same pass). A script exception leaving a callback or an
// asynchronous event is reported as for any other event (the
// unhandled-exception report), with the request lock released first.
void AsyncRequest_Pump();
// Reports a script exception that left an asynchronous event or a deferred
// callback (the unhandled-exception report, which ends the program), after
// releasing the request lock when the pump holds it.
[[noreturn]] void AsyncEvent_ReportException(const TGCSLException& exception);
// The request lock ("HttpMutex") itself. The engine's own code takes it
// through a scope that makes it re-entrant for the holding thread; locking it
// directly is for tests that check it is free.
std::mutex& AsyncRequest_Lock();

// Appends a copy of `callback` to the deferred-callback queue. Its argument is
// `jsonText` parsed as JSON (the text is a Mem_Alloc block, freed here) or the
// number 0 when the text is null. The debug overlay's buttons use it so that
// their callbacks run inside the update, not inside the overlay's drawing.
void Run_QueueDeferredCallback(const RValue* callback, char* jsonText);
// Number of callbacks waiting.
int Run_DeferredCallbackCount();
// Empties the queue without calling anything, and deletes the request
// records still in the list without delivering them (shutdown).
void Run_ClearDeferredCallbacks();

// ---------------------------------------------------------------------------
// Request records.

struct HTTP_REQ_CONTEXT;

// Turns a finished record into an event: writes the index of the event's
// ds_map (-1 none) and returns the event kind (the Other-event subtype; below
// 60 nothing fires). The map then belongs to the pump, which destroys it
// right after the event.
using AsyncResultCallback = int32_t (*)(HTTP_REQ_CONTEXT* record, void* payload, int32_t* mapIndex);
// Runs after the event, just before the record is deleted.
using AsyncCleanupCallback = void (*)(HTTP_REQ_CONTEXT* record);
// Runs on every pump pass before the record's state is looked at.
using AsyncServiceCallback = void (*)(HTTP_REQ_CONTEXT* record);

// Record states.
enum : int32_t {
  kAsyncState_Created = 1,       // HTTP: worker thread started
  kAsyncState_Receiving = 3,     // HTTP: receiving the body; progress events fire
  kAsyncState_Sending = 5,       // HTTP: request opened and being sent
  kAsyncState_SendingPost = 6,   // HTTP: general request with method "POST" being sent
  kAsyncState_Finished = 7,      // the next pump delivers and deletes it
  kAsyncState_WaitingPost = 8,   // POST waiting for a free HTTP thread
  kAsyncState_WaitingGet = 9,    // GET waiting for a free HTTP thread
  kAsyncState_WaitingRequest = 10,
};

// The event kind of HTTP progress and results.
constexpr int32_t kAsyncEvent_Http = 62;
// Kinds below this fire no event.
constexpr int32_t kAsyncEvent_First = 60;

struct HTTP_REQ_CONTEXT {
  // Under the request lock: data is a block of bufferSize bytes filled with
  // 0xFF (null for a size of 0 or less); url a copy of the text (null stays
  // null); state 1, active, HTTP status 200, content length -1; a fresh
  // ds_map for the response headers; the next request id. Linked at the tail
  // when atTail is set and the list is not empty, else at the head.
  HTTP_REQ_CONTEXT(const char* url, int32_t bufferSize, AsyncResultCallback result, AsyncCleanupCallback cleanup,
                   void* payload, bool atTail);
  // The same without the header map (-1): a posted event whose map is made
  // when it is delivered (AsyncEvent_PostDeferred) holds no ds_map slot while
  // it waits.
  struct NoHeaderMap {};
  HTTP_REQ_CONTEXT(NoHeaderMap, AsyncResultCallback result, AsyncCleanupCallback cleanup, void* payload);
  // Frees data and url and destroys the header map. It does not unlink the
  // record: callers unlink first.
  virtual ~HTTP_REQ_CONTEXT();
  HTTP_REQ_CONTEXT(const HTTP_REQ_CONTEXT&) = delete;
  HTTP_REQ_CONTEXT& operator=(const HTTP_REQ_CONTEXT&) = delete;

  HTTP_REQ_CONTEXT* m_pNext = nullptr;
  char* m_pData = nullptr;           // memory-manager block, owned
  void* m_pPayload = nullptr;        // handed to the result callback
  char* m_pUrl = nullptr;            // owned copy
  AsyncResultCallback m_resultCallback = nullptr;    // null: no event fires
  AsyncCleanupCallback m_cleanupCallback = nullptr;
  AsyncServiceCallback m_serviceCallback = nullptr;
  uint8_t m_active = 1;              // 0: the pump skips the record
  int32_t m_state = kAsyncState_Created;
  int32_t m_id = 0;
  int32_t m_httpStatus = 200;
  int32_t m_headerMap = -1;          // ds_map index, -1 none
  int32_t m_tag = 0;                 // 1: an asynchronous dialog
  int32_t m_bufferSize = 0;          // allocated bytes of m_pData
  int32_t m_bytesReceived = 0;       // valid bytes of m_pData
  int32_t m_contentLength = -1;      // announced body length, -1 none
  int32_t m_progressTold = -1;       // m_bytesReceived at the last progress event, -1 none yet
};

// The request id counter: the id the next record takes (0 at start, never
// reset). Its address is handed to native extensions.
extern int32_t g_AsyncRequestIdCounter;

// Unlinks the record and deletes it; nothing when it is not in the list.
void AsyncRequest_Remove(HTTP_REQ_CONTEXT* record);
// A finished record that delivers ds_map `mapIndex` as asynchronous event
// `kind` at the next pump, after the events posted before it. The record owns
// the map until the pump hands it to the event (a record deleted before then
// destroys it). Returned for information only.
HTTP_REQ_CONTEXT* CreateAsyncEventWithDSMap(int32_t mapIndex, int32_t kind);
// The same with a buffer that is deleted after the event.
HTTP_REQ_CONTEXT* CreateAsyncEventWithDSMapAndBuffer(int32_t mapIndex, int32_t bufferIndex, int32_t kind);
// An event whose ds_map (and buffer) are made only when the pump delivers
// it: a burst of events waits as the poster's own small records, holding no
// ds_map or buffer slot (whose tables are searched for a free slot at every
// creation) and little memory beyond what each carries.
class DeferredAsyncEvent {
 public:
  virtual ~DeferredAsyncEvent() = default;
  // Makes the event's map (into *map) and any buffer to delete after the
  // event (into *buffer, -1 for none); returns the event kind.
  virtual int32_t Build(int32_t* map, int32_t* buffer) = 0;
};
// Posted at the tail like CreateAsyncEventWithDSMap; the record owns the
// event, deleted after delivery (or with the record).
void AsyncEvent_PostDeferred(DeferredAsyncEvent* event);
// The first record with this id becomes finished with the given status and
// `text` (a memory-manager block the record takes over) as its data; nothing
// (and the text freed) when no record has the id.
void AsyncRequest_SetResultText(int32_t id, int32_t status, char* text);
// The first record with this id becomes finished with `block` (a
// memory-manager block of at least length + 1 bytes, taken over) as its data
// and length valid bytes; a NUL is written at block[length] and the status is
// length + 1 (0 for an empty result). Nothing (and the block freed) when no
// record has the id.
void AsyncRequest_SetResultData(int32_t id, int32_t length, char* block);
// True when this record (with this id: not a new one made at its address)
// is in the list.
bool AsyncRequest_Contains(const HTTP_REQ_CONTEXT* record, int32_t id);
// The last record in list order that `match` accepts, or null (one walk under
// the lock).
HTTP_REQ_CONTEXT* AsyncRequest_FindLast(bool (*match)(const HTTP_REQ_CONTEXT* record));
// The records in list order, for tests and the debugger (under the lock).
int32_t AsyncRequest_Count();
HTTP_REQ_CONTEXT* AsyncRequest_At(int32_t n);

// ---------------------------------------------------------------------------
// HTTP requests (Network_Http.cpp, over libcurl).
//
// Each request is a record of the list that runs on a worker thread of its
// own; at most kHttpMaxThreads run at once and the others wait in the list
// (state 8 POST, 9 GET, 10 general request) and start oldest first as
// threads end. The worker only touches a job of its own: it publishes its
// phase (sending, receiving), the bytes received and the announced length
// through atomics, which the record's service callback copies into the
// record on every pump pass (state 5 or 6 while sending, 3 while receiving,
// so that the pump fires progress events); the body itself stays in the job.
// The reaper, on the main thread, moves what the worker received (the status,
// the response headers into the record's header map, the body, the error
// text) into the record and finishes it (state 7), so the pump fires its event
// in the same pass.
//
// Every request has a deadline (kHttpDeadlineMs, ten minutes from its start)
// and a low-speed limit (under kHttpLowSpeedBytes a second over
// kHttpLowSpeedSeconds): past either it ends with an error, so a peer that
// trickles a body, or an endless one, cannot hold a worker for ever. The
// body's block is handed to the record when the worker ends, and the worker
// notes where its text ends (its first NUL), so that the result can become
// the event's text without a copy or a scan on the main thread.
//
// TLS peers and host names are always verified; redirects (http and https,
// at most 10) are followed; an http URL on port 443 goes over TLS. Limits on
// what a peer can make the engine hold: a response header block over
// kHttpMaxHeaderBlock or a body over kHttpMaxBody ends the request with an
// error. The body is pre-sized to an announced length + 1 only when that is
// below the body limit, else it grows by half as it arrives. Cookies live in
// one store in memory shared by every request (never written to disk); a
// general request made with noCookies neither sends nor keeps them. A request
// that fails before any response keeps the status 200 its record was made
// with (a response without a readable status gets 0), and its event fires
// with what arrived.

constexpr int32_t kHttpMaxThreads = 8;
constexpr int64_t kHttpMaxBody = int64_t(256) << 20;
constexpr int64_t kHttpMaxHeaderBlock = int64_t(256) << 10;
constexpr int64_t kHttpDeadlineMs = 10 * 60 * 1000;
constexpr int32_t kHttpLowSpeedBytes = 512;
constexpr int32_t kHttpLowSpeedSeconds = 60;

struct HttpTimeLimits {
  int64_t deadlineMs = kHttpDeadlineMs;
  int32_t lowSpeedBytes = kHttpLowSpeedBytes;
  int32_t lowSpeedSeconds = kHttpLowSpeedSeconds;
};
// The time limits of requests started from now on (tests shorten them); a
// member of 0 or less puts back its default.
void Http_SetTimeLimits(const HttpTimeLimits& limits);
HttpTimeLimits Http_TimeLimits();

// Starts a GET of `url` (a record linked at the head; its worker makes the
// body's block, 128 KiB at first, as the body comes); the
// result callback makes its event when it has finished. Main thread.
HTTP_REQ_CONTEXT* Http_StartGet(const char* url, AsyncResultCallback result, AsyncCleanupCallback cleanup,
                                void* payload);
// A GET whose body its worker thread writes to the file at `path` (replaced
// atomically, and only by a whole answer of success) and then frees, so that
// no frame writes or frees it; see Http_FileResult.
HTTP_REQ_CONTEXT* Http_StartGetToFile(const char* url, const char* path, AsyncResultCallback result,
                                      AsyncCleanupCallback cleanup, void* payload);
// A POST of `body` (a text, sent without its NUL; null sends nothing) with
// "Content-Type: application/x-www-form-urlencoded".
HTTP_REQ_CONTEXT* Http_StartPost(const char* url, const char* body, AsyncResultCallback result,
                                 AsyncCleanupCallback cleanup, void* payload);
// A request of any method with `headers` ("Key: Value" lines, each ended by
// CR LF; null for none) and `bodyLength` bytes of `body` (a negative length:
// a NUL-terminated text, all of it; a null body sends none). Header lines
// that are not of that form are left out. A method that is not an HTTP token
// fails the request (its event fires with the error). `noCookies`: the
// cookie store is neither read nor written.
HTTP_REQ_CONTEXT* Http_StartRequest(const char* url, const char* method, const char* headers, const void* body,
                                    AsyncResultCallback result, AsyncCleanupCallback cleanup, void* payload,
                                    int32_t bodyLength, bool noCookies);
// The "Key: Value" lines of a raw response header block into the record's
// header map (lines split at CR and LF; lines without ": ", such as the status
// line, are skipped; a repeated key keeps its first value; keys keep the
// server's spelling). Takes DsMutex.
void Http_ParseResponseHeaders(HTTP_REQ_CONTEXT* record, const char* text, size_t length);
// The URL a request goes to: an http URL whose port is 443 goes over TLS
// (https); any other is left as it is.
std::string Http_EffectiveUrl(const std::string& url);
// Runs `release` on the record's payload when the record is deleted while
// it still holds one (a result callback that consumed it clears
// m_pPayload). For payloads that must not leak when a request is dropped
// undelivered (shutdown, AsyncRequest_Remove).
void Http_SetPayloadRelease(HTTP_REQ_CONTEXT* record, void (*release)(void* payload));
// The last error of an HTTP request's record ("<call>: <message>\n"), or
// null when there was none or the record is not an HTTP request.
const char* Http_ErrorText(const HTTP_REQ_CONTEXT* record);
// Where a finished HTTP request's body text ends (its first NUL, else the
// body's length), or -1 (not an HTTP request, or no body block).
int64_t Http_TextLength(const HTTP_REQ_CONTEXT* record);
// A finished download to a file (Http_StartGetToFile): 0 when the file was
// written, an errno value when writing it failed, -1 when it was not written
// (the request failed or its status was not 2xx; not such a download).
int Http_FileResult(const HTTP_REQ_CONTEXT* record);
// Once set (by sprite loading from a URL and the HTTP built-ins), the reaper
// prints "HttpError:%s\n" on the debug console for every failed request.
void Http_SetUsed();
// Number of worker threads running (tests).
int32_t Http_RunningCount();
// Workers left to end on their own by shutdowns so far (tests).
int32_t Http_LeftRunningCount();
// The most body bytes a request keeps (tests lower it); 0 puts back
// kHttpMaxBody.
void Http_SetBodyLimit(int64_t bytes);
// Tests only: TLS peers are also trusted when signed by the certificates of
// this PEM file (null goes back to the system's store alone). Verification
// itself stays on.
void Http_SetExtraTrustedCAFile(const char* path);
// The file the line above set, or null (the WebSocket client uses it too).
const char* Http_ExtraTrustedCAFile();

// Once per pump pass, on the main thread: every ended worker is joined and
// its record finished, then waiting requests start while threads are free.
void Http_ReapThreads();
// Shutdown: every transfer is aborted and its connections cut, and its
// worker joined as it ends, until `until` (kNetworkEndMilliseconds from now
// without one) or kNetworkCutGraceMilliseconds from the cut, whichever is
// later: none waits on its peer. The records stay in the list (dropped with
// it) and never finish.
void Http_Shutdown();
void Http_Shutdown(std::chrono::steady_clock::time_point until);
