// HTTP requests over libcurl: one worker thread per running request, at most
// kHttpMaxThreads, the rest waiting in the request list; the reaper that the
// request pump calls finishes the records of ended workers (see
// Network_Main.h).
//
// Sections: the record and the job, the shared cookie store, the worker,
// starting and reaping, the interface.
#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "FileSystem/FileSystem.h"
#include "Code/Code_RValue.h"
#include "MemoryManager/MemoryManager.h"
#include "Network/Network_Main.h"
#include "Network/Network_Socket.h"
#include "Support/Support_Data_Structures.h"

namespace {

constexpr int32_t kInitialBuffer = 0x20000;

enum class HttpKind { Get, Post, Request };

struct HttpJob;

// ---------------------------------------------------------------------------
// The record and the job

class HttpRecord final : public HTTP_REQ_CONTEXT {
 public:
  HttpRecord(const char* url, AsyncResultCallback result, AsyncCleanupCallback cleanup, void* payload,
             HttpKind kind);
  ~HttpRecord() override {
    if (m_pPayload && m_releasePayload) m_releasePayload(m_pPayload);
    m_pPayload = nullptr;
  }
  HttpKind m_kind;
  int32_t m_bodyLength = 0;        // request body bytes at the start of the job's body
  std::string m_body;              // the request body, handed to the job
  std::string m_method;            // general requests
  std::string m_headerText;        // general requests: lines to send
  bool m_noCookies = false;
  std::string m_errorText;
  // Where the body's text ends (its first NUL, else its length); -1 until
  // the body is in.
  int64_t m_textLength = -1;
  // Downloads to a file: the path its worker writes a whole answer of
  // success to, and how that went (-1 not written, 0 written, else errno).
  std::string m_filePath;
  int m_fileResult = -1;
  HttpJob* m_job = nullptr;        // the running worker's job (main thread only)
  void (*m_releasePayload)(void*) = nullptr;
};

// What a worker fills; only its worker touches the plain fields until `done`
// is set. The atomics are what the main thread may read meanwhile.
struct HttpJob {
  HttpRecord* record = nullptr;
  int32_t recordId = -1;  // with the address: the same record, not a new one in its place
  HttpKind kind = HttpKind::Get;
  std::string url;
  std::string method;
  std::string headerText;
  std::string body;
  bool noCookies = false;
  std::string filePath;  // written by the worker when set (see HttpRecord)
  int fileResult = -1;
  std::thread thread;
  std::atomic<bool> done{false};
  std::atomic<bool> abort{false};
  // Published progress.
  std::atomic<int32_t> phase{kAsyncState_Created};
  std::atomic<int64_t> received{0};
  std::atomic<int64_t> announced{-1};
  // The worker's own.
  bool responded = false;
  long status = 0;
  long lastStatusLine = 0;
  int64_t contentLength = -1;
  char* data = nullptr;  // memory-manager block, handed to the record at the end
  int64_t capacity = 0;
  int64_t size = 0;
  int64_t textLength = -1;  // the body's first NUL, found as it arrives
  std::string headers;
  int64_t headerBytes = 0;
  std::string error;
  ~HttpJob() { MemoryManager_Free(data); }
};

// Copies the worker's published progress into the record (pump pass, main
// thread): the state it is in and, while receiving, the sizes.
void ServiceRecord(HTTP_REQ_CONTEXT* base) {
  auto* record = static_cast<HttpRecord*>(base);
  HttpJob* job = record->m_job;
  if (!job || record->m_state == kAsyncState_Finished) return;
  const int32_t phase = job->phase.load(std::memory_order_acquire);
  if (phase == kAsyncState_Receiving) {
    const int64_t announced = job->announced.load(std::memory_order_relaxed);
    const int64_t received = job->received.load(std::memory_order_relaxed);
    record->m_contentLength = int32_t(announced > INT32_MAX ? INT32_MAX : announced);
    record->m_bytesReceived = int32_t(received > INT32_MAX ? INT32_MAX : received);
  }
  record->m_state = phase;
}

HttpRecord::HttpRecord(const char* url, AsyncResultCallback result, AsyncCleanupCallback cleanup, void* payload,
                       HttpKind kind)
    : HTTP_REQ_CONTEXT(url, 0, result, cleanup, payload, false), m_kind(kind) {
  // The body's block is the worker's to make as the body comes (see
  // Reserve): a start costs the game's thread no block to fill.
  m_serviceCallback = ServiceRecord;
}

// The sockets of the workers' connections, opened and closed by libcurl
// through the two callbacks below, so that the game's end can cut them
// wherever a worker waits on its peer (a connect, a silent server). Made once
// and never destroyed: a worker still ending as the process ends closes its
// socket through it.
struct HttpSockets {
  std::mutex lock;
  std::vector<int> open;
  bool cut = false;  // the game's end: a socket opened now is cut at once
};
HttpSockets& Sockets() {
  static HttpSockets* const sockets = new HttpSockets;
  return *sockets;
}

curl_socket_t OpenHttpSocket(void*, curlsocktype, curl_sockaddr* address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (fd < 0) return CURL_SOCKET_BAD;
  HttpSockets& sockets = Sockets();
  std::lock_guard<std::mutex> hold(sockets.lock);
  sockets.open.push_back(fd);
  if (sockets.cut) ::shutdown(fd, SHUT_RDWR);
  return fd;
}

int CloseHttpSocket(void*, curl_socket_t fd) {
  HttpSockets& sockets = Sockets();
  std::lock_guard<std::mutex> hold(sockets.lock);
  auto& open = sockets.open;
  const auto at = std::find(open.begin(), open.end(), int(fd));
  if (at != open.end()) {
    *at = open.back();
    open.pop_back();
  }
  return ::close(fd);
}

struct HttpThreads {
  std::vector<std::unique_ptr<HttpJob>> running;
  // Requests made to wait (an upper bound: one removed while waiting stays
  // counted until a search finds none), so that passes with none skip the
  // search of the list.
  int32_t waiting = 0;
  int32_t leftRunning = 0;
  bool used = false;
  std::mutex caLock;
  std::string extraCA;
  // At exit no worker may outlive the table.
  ~HttpThreads() { Stop(std::chrono::steady_clock::now() + std::chrono::milliseconds(kNetworkEndMilliseconds)); }
  // Every transfer aborted and its connections cut, so that each worker ends
  // at once wherever it waited; the workers joined as they end, until
  // `until` or the cut's grace, whichever is later. One still running then
  // (a name being resolved, which nothing wakes) is left to end on its own
  // with its job.
  void Stop(std::chrono::steady_clock::time_point until) {
    for (auto& job : running) job->abort = true;
    {
      HttpSockets& sockets = Sockets();
      std::lock_guard<std::mutex> hold(sockets.lock);
      sockets.cut = true;
      for (int fd : sockets.open) ::shutdown(fd, SHUT_RDWR);
    }
    until = std::max(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(kNetworkCutGraceMilliseconds));
    for (;;) {
      bool all = true;
      for (auto& job : running) all = all && job->done;
      if (all || std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& job : running) {
      if (job->done) {
        job->thread.join();
      } else {
        job->thread.detach();
        (void)job.release();
        ++leftRunning;
      }
    }
    running.clear();
    std::lock_guard<std::mutex> hold(Sockets().lock);
    Sockets().cut = false;
  }
};
HttpThreads s_http;

// The body limit in force (kHttpMaxBody unless a test lowered it).
std::atomic<int64_t> s_bodyLimit{kHttpMaxBody};
// The time limits in force (the defaults unless a test changed them).
std::mutex s_limitsLock;
HttpTimeLimits s_limits;

// ---------------------------------------------------------------------------
// The shared cookie store: curl share handles whose data is guarded by one
// lock per kind. One shares cookies, DNS and connections; the other (for
// requests made without cookies) only DNS and connections.

struct CurlShares {
  std::mutex locks[CURL_LOCK_DATA_LAST];
  CURLSH* withCookies = nullptr;
  CURLSH* withoutCookies = nullptr;
};
CurlShares* s_shares = nullptr;

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<CurlShares*>(user)->locks[data].lock();
}
void UnlockShare(CURL*, curl_lock_data data, void* user) { static_cast<CurlShares*>(user)->locks[data].unlock(); }

CURLSH* MakeShare(CurlShares* shares, bool cookies) {
  CURLSH* share = curl_share_init();
  if (!share) return nullptr;
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, LockShare);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
  curl_share_setopt(share, CURLSHOPT_USERDATA, shares);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  if (cookies) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  return share;
}

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // Never freed: workers of a later run in the same process use it again.
    s_shares = new CurlShares;
    s_shares->withCookies = MakeShare(s_shares, true);
    s_shares->withoutCookies = MakeShare(s_shares, false);
  });
}

// ---------------------------------------------------------------------------
// The worker

// Room for n more bytes (and the NUL the record keeps after the body).
// The first block a body's bytes take is kInitialBuffer at least; the
// finished record's own (an empty body's NUL) only what it needs.
bool Reserve(HttpJob* job, int64_t want) {
  if (want <= job->capacity) return true;
  int64_t grown = job->capacity == 0 && !job->done ? kInitialBuffer : job->capacity * 3 / 2;
  if (grown < want) grown = want;
  if (grown > s_bodyLimit + 1) grown = s_bodyLimit + 1;
  // A new block and a copy of the bytes so far: a reallocation would also
  // clear the grown part, which the body overwrites anyway.
  char* block = static_cast<char*>(MemoryManager_Alloc(size_t(grown), __FILE__, __LINE__, false));
  if (!block) return false;
  if (job->size > 0) std::memcpy(block, job->data, size_t(job->size));
  MemoryManager_Free(job->data);
  job->data = block;
  job->capacity = grown;
  return true;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* job = static_cast<HttpJob*>(user);
  const size_t n = size * count;
  if (job->size + int64_t(n) > s_bodyLimit) {
    job->error = "HttpRequest: the body is larger than the limit of " + std::to_string(s_bodyLimit) + " bytes\n";
    return 0;  // ends the transfer
  }
  if (!Reserve(job, job->size + int64_t(n) + 1)) {
    job->error = "HttpRequest: out of memory for the body\n";
    return 0;
  }
  std::memcpy(job->data + job->size, data, n);
  if (job->textLength < 0) {
    if (const void* nul = std::memchr(data, 0, n)) job->textLength = job->size + (static_cast<const char*>(nul) - data);
  }
  job->size += int64_t(n);
  // Only the final answer's body comes here, so its length is the one to
  // show, also for a final answer whose header end looked like a redirect's
  // (a redirect status without a Location).
  job->announced.store(job->contentLength, std::memory_order_relaxed);
  job->received.store(job->size, std::memory_order_relaxed);
  job->phase.store(kAsyncState_Receiving, std::memory_order_release);
  return n;
}

bool StartsWithNoCase(const char* text, size_t length, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return length >= n && strncasecmp(text, prefix, n) == 0;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* job = static_cast<HttpJob*>(user);
  const size_t n = size * count;
  job->headerBytes += int64_t(n);
  if (job->headerBytes > kHttpMaxHeaderBlock) {
    job->error = "HttpRequest: the response headers are larger than the limit of 256 KiB\n";
    return 0;
  }
  // Redirects and interim answers bring several header blocks: a status line
  // starts a new one.
  if (n >= 5 && std::strncmp(data, "HTTP/", 5) == 0) {
    job->headers.clear();
    job->contentLength = -1;
    const char* space = static_cast<const char*>(std::memchr(data, ' ', n));
    job->lastStatusLine = space ? std::strtol(space + 1, nullptr, 10) : 0;
  } else if (StartsWithNoCase(data, n, "content-length:")) {
    const std::string value(data + 15, n - 15);
    char* end = nullptr;
    const long long length = std::strtoll(value.c_str(), &end, 10);
    if (end != value.c_str() && length >= 0) job->contentLength = length;
  } else if (n <= 2 && (data[0] == '\r' || data[0] == '\n')) {
    // The end of a block: the final one (not an interim or redirect answer)
    // starts the body.
    const long s = job->lastStatusLine;
    if (s >= 200 && !(s >= 300 && s < 400)) {
      job->announced.store(job->contentLength, std::memory_order_relaxed);
      // Pre-sized to the announced length only below the limit (a peer's
      // claim alone does not make the engine hold more), and never for a
      // HEAD request, whose answer announces a body it does not send.
      const bool head = job->kind == HttpKind::Request && job->method == "HEAD";
      if (!head && job->contentLength > 0 && job->contentLength < s_bodyLimit) Reserve(job, job->contentLength + 1);
      job->phase.store(kAsyncState_Receiving, std::memory_order_release);
    }
  }
  job->headers.append(data, n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<HttpJob*>(user)->abort ? 1 : 0;
}

// RFC 9110 token characters: a method made of anything else (a space, CR,
// LF) would change the request line.
bool IsToken(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 32 || c >= 127) return false;
    if (std::strchr("\"(),/:;<=>?@[\\]{}", c)) return false;
  }
  return true;
}

// The header text's lines as curl header entries: "Key: Value" lines whose
// key is not empty; anything else is left out.
curl_slist* HeaderList(const std::string& text, bool* hasContentType) {
  curl_slist* list = nullptr;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find_first_of("\r\n", at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos || line.find('\0') != std::string::npos) continue;
    if (StartsWithNoCase(line.c_str(), line.size(), "content-type:")) *hasContentType = true;
    list = curl_slist_append(list, line.c_str());
  }
  return list;
}

void RunRequest(HttpJob* job) {
  char message[CURL_ERROR_SIZE] = {};
  CURL* curl = curl_easy_init();
  if (!curl) {
    job->error = "curl_easy_init: no handle\n";
    job->done = true;
    return;
  }
  curl_slist* headers = nullptr;
  bool hasContentType = false;
  const bool cookies = !(job->kind == HttpKind::Request && job->noCookies);
  if (job->kind == HttpKind::Request && !IsToken(job->method)) {
    job->error = "HttpOpenRequest: the method is not a valid HTTP token\n";
    curl_easy_cleanup(curl);
    job->done = true;
    return;
  }
  const std::string url = Http_EffectiveUrl(job->url);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  {
    std::lock_guard<std::mutex> lock(s_http.caLock);
    if (!s_http.extraCA.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, s_http.extraCA.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // An aborted transfer whose host name is still being looked up ends at
  // once: libcurl's resolver thread is left to end on its own (it holds only
  // what it frees itself) instead of being waited for.
  curl_easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
  // A request ends with an error at its deadline, and sooner when the
  // transfer runs slower than the low-speed limit (a peer trickling an
  // endless body, or one that went silent).
  {
    const HttpTimeLimits limits = Http_TimeLimits();
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(limits.deadlineMs));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, long(limits.lowSpeedBytes));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(limits.lowSpeedSeconds));
  }
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Corvid HTTP");
  // Larger reads than libcurl's 16 KiB default: fewer calls into the body
  // writer for large downloads.
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, job);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, job);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, job);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, OpenHttpSocket);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, CloseHttpSocket);
  if (s_shares) {
    CURLSH* share = cookies ? s_shares->withCookies : s_shares->withoutCookies;
    if (share) curl_easy_setopt(curl, CURLOPT_SHARE, share);
  }
  // An empty cookie file name turns the cookie engine on in memory only.
  if (cookies) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");
  switch (job->kind) {
    case HttpKind::Get:
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      job->phase = kAsyncState_Sending;
      break;
    case HttpKind::Post:
      headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded");
      headers = curl_slist_append(headers, "Expect:");
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(job->body.size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, job->body.data());
      job->phase = kAsyncState_Sending;
      break;
    case HttpKind::Request: {
      headers = HeaderList(job->headerText, &hasContentType);
      // libcurl's own defaults that the request did not ask for.
      if (!hasContentType) headers = curl_slist_append(headers, "Content-Type:");
      headers = curl_slist_append(headers, "Expect:");
      const bool isGet = job->method == "GET", isPost = job->method == "POST";
      if (job->method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
      } else if (!job->body.empty() || isPost) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(job->body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, job->body.data());
        if (!isPost) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, job->method.c_str());
      } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        if (!isGet) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, job->method.c_str());
      }
      job->phase = isPost ? kAsyncState_SendingPost : isGet ? kAsyncState_Sending : kAsyncState_Created;
      break;
    }
  }
  if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0) {
    job->responded = true;
    job->status = status;
  } else if (!job->headers.empty()) {
    job->responded = true;  // a response whose status could not be read: 0
  }
  if (code != CURLE_OK && job->error.empty())
    job->error = std::string("curl_easy_perform: ") + (message[0] ? message : curl_easy_strerror(code)) + "\n";
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  // A download to a file is written here, and its body freed here: however
  // large, neither the write nor the free falls on a frame. Only a whole
  // answer of success replaces the file.
  if (!job->filePath.empty() && code == CURLE_OK && job->status >= 200 && job->status < 300) {
    File_CreatePathDirectories(job->filePath.c_str());
    job->fileResult = FileSystem_WriteFileAtomic(job->filePath.c_str(), job->data ? job->data : "", size_t(job->size));
    MemoryManager_Free(job->data);
    job->data = nullptr;
    job->capacity = 0;
  }
  job->done = true;
}

// ---------------------------------------------------------------------------
// Starting and reaping

bool InList(const HTTP_REQ_CONTEXT* record, int32_t id) { return AsyncRequest_Contains(record, id); }

// Starts a worker for the record; false (nothing started) when all threads
// are busy or the thread cannot be made. The record's data block becomes the
// worker's receive buffer until the reaper hands it back.
bool StartThread(HttpRecord* record) {
  if (int32_t(s_http.running.size()) >= kHttpMaxThreads) return false;
  auto job = std::make_unique<HttpJob>();
  job->record = record;
  job->recordId = record->m_id;
  job->kind = record->m_kind;
  job->url = record->m_pUrl ? record->m_pUrl : "";
  job->method = record->m_method;
  job->headerText = record->m_headerText;
  job->body = record->m_body;
  job->noCookies = record->m_noCookies;
  job->filePath = record->m_filePath;
  job->data = record->m_pData;
  job->capacity = record->m_bufferSize > 0 ? record->m_bufferSize : 0;
  record->m_pData = nullptr;
  record->m_bufferSize = 0;
  try {
    job->thread = std::thread(RunRequest, job.get());
  } catch (const std::system_error& e) {
    g_pDebugConsole->Output("Create Http Thread: %s\n", e.what());
    record->m_pData = job->data;
    record->m_bufferSize = int32_t(job->capacity);
    job->data = nullptr;
    return false;
  }
  record->m_state = kAsyncState_Created;
  record->m_job = job.get();
  s_http.running.push_back(std::move(job));
  return true;
}

// Moves what the worker received into the record and finishes it.
void Finish(HttpJob* job) {
  HttpRecord* record = job->record;
  if (!InList(record, job->recordId)) return;  // removed while its worker ran
  record->m_job = nullptr;
  if (job->responded) record->m_httpStatus = int32_t(job->status);
  record->m_contentLength = int32_t(job->contentLength > INT32_MAX ? INT32_MAX : job->contentLength);
  Http_ParseResponseHeaders(record, job->headers.data(), job->headers.size());
  record->m_fileResult = job->fileResult;
  // The body block (with room for its NUL) becomes the record's data; a
  // body its worker wrote to a file is gone, only its size is told.
  if (!job->filePath.empty() && job->fileResult >= 0) {
    MemoryManager_Free(record->m_pData);
    record->m_pData = nullptr;
    record->m_bufferSize = 0;
    record->m_bytesReceived = int32_t(job->size > INT32_MAX ? INT32_MAX : job->size);
  } else if (Reserve(job, job->size + 1)) {
    job->data[job->size] = 0;
    MemoryManager_Free(record->m_pData);
    record->m_pData = job->data;
    record->m_bufferSize = int32_t(job->capacity);
    record->m_bytesReceived = int32_t(job->size);
    record->m_textLength = job->textLength < 0 ? job->size : job->textLength;
    job->data = nullptr;
  } else {
    record->m_bytesReceived = 0;
  }
  record->m_errorText = job->error;
  if (!job->error.empty() && s_http.used) g_pDebugConsole->Output("HttpError:%s\n", job->error.c_str());
  record->m_state = kAsyncState_Finished;
}

bool IsWaitingHttp(const HTTP_REQ_CONTEXT* r) {
  return (r->m_state == kAsyncState_WaitingPost || r->m_state == kAsyncState_WaitingGet ||
          r->m_state == kAsyncState_WaitingRequest) &&
         dynamic_cast<const HttpRecord*>(r) != nullptr;
}

// The oldest waiting request: the last in list order, since requests are
// linked at the head.
HttpRecord* OldestWaiting() { return static_cast<HttpRecord*>(AsyncRequest_FindLast(IsWaitingHttp)); }

int32_t WaitingState(HttpKind kind) {
  switch (kind) {
    case HttpKind::Post:
      return kAsyncState_WaitingPost;
    case HttpKind::Request:
      return kAsyncState_WaitingRequest;
    case HttpKind::Get:
      break;
  }
  return kAsyncState_WaitingGet;
}

HTTP_REQ_CONTEXT* Start(HttpRecord* record) {
  if (!StartThread(record)) {
    record->m_state = WaitingState(record->m_kind);
    ++s_http.waiting;
  }
  return record;
}

}  // namespace

// ---------------------------------------------------------------------------
// The interface

HTTP_REQ_CONTEXT* Http_StartGet(const char* url, AsyncResultCallback result, AsyncCleanupCallback cleanup,
                                void* payload) {
  InitCurlOnce();
  return Start(new HttpRecord(url, result, cleanup, payload, HttpKind::Get));
}

HTTP_REQ_CONTEXT* Http_StartGetToFile(const char* url, const char* path, AsyncResultCallback result,
                                      AsyncCleanupCallback cleanup, void* payload) {
  InitCurlOnce();
  auto* record = new HttpRecord(url, result, cleanup, payload, HttpKind::Get);
  record->m_filePath = path ? path : "";
  return Start(record);
}

HTTP_REQ_CONTEXT* Http_StartPost(const char* url, const char* body, AsyncResultCallback result,
                                 AsyncCleanupCallback cleanup, void* payload) {
  InitCurlOnce();
  auto* record = new HttpRecord(url, result, cleanup, payload, HttpKind::Post);
  if (body) {
    record->m_body = body;
    record->m_bodyLength = int32_t(record->m_body.size());
  }
  return Start(record);
}

HTTP_REQ_CONTEXT* Http_StartRequest(const char* url, const char* method, const char* headers, const void* body,
                                    AsyncResultCallback result, AsyncCleanupCallback cleanup, void* payload,
                                    int32_t bodyLength, bool noCookies) {
  InitCurlOnce();
  auto* record = new HttpRecord(url, result, cleanup, payload, HttpKind::Request);
  if (body) {
    const size_t n = bodyLength < 0 ? std::strlen(static_cast<const char*>(body)) : size_t(bodyLength);
    record->m_body.assign(static_cast<const char*>(body), n);
    record->m_bodyLength = int32_t(n);
  }
  record->m_method = method ? method : "";
  record->m_headerText = headers ? headers : "";
  record->m_noCookies = noCookies;
  return Start(record);
}

void Http_ParseResponseHeaders(HTTP_REQ_CONTEXT* record, const char* text, size_t length) {
  DsMutexGuard ds;
  CDS_Map* map = record ? DsMap_Get(record->m_headerMap) : nullptr;
  if (!map || !text) return;
  const std::string headers(text, length);
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find_first_of("\r\n", at);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(at, end - at);
    at = end + 1;
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    // Keys and values are texts: a NUL a peer sent ends them.
    map->AddKeyValue(line.substr(0, colon).c_str(), 0.0, line.substr(colon + 2).c_str());
  }
}

std::string Http_EffectiveUrl(const std::string& url) {
  CURLU* parsed = curl_url();
  if (!parsed) return url;
  std::string out = url;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* port = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, 0) == CURLUE_OK && strcasecmp(scheme, "http") == 0 &&
        std::strcmp(port, "443") == 0) {
      char* full = nullptr;
      if (curl_url_set(parsed, CURLUPART_SCHEME, "https", 0) == CURLUE_OK &&
          curl_url_get(parsed, CURLUPART_URL, &full, 0) == CURLUE_OK)
        out = full;
      curl_free(full);
    }
    curl_free(scheme);
    curl_free(port);
  }
  curl_url_cleanup(parsed);
  return out;
}

void Http_SetPayloadRelease(HTTP_REQ_CONTEXT* record, void (*release)(void* payload)) {
  if (auto* http = dynamic_cast<HttpRecord*>(record)) http->m_releasePayload = release;
}

const char* Http_ErrorText(const HTTP_REQ_CONTEXT* record) {
  const auto* http = dynamic_cast<const HttpRecord*>(record);
  return http && !http->m_errorText.empty() ? http->m_errorText.c_str() : nullptr;
}

int64_t Http_TextLength(const HTTP_REQ_CONTEXT* record) {
  const auto* http = dynamic_cast<const HttpRecord*>(record);
  return http ? http->m_textLength : -1;
}

int Http_FileResult(const HTTP_REQ_CONTEXT* record) {
  const auto* http = dynamic_cast<const HttpRecord*>(record);
  return http ? http->m_fileResult : -1;
}

void Http_SetTimeLimits(const HttpTimeLimits& limits) {
  const HttpTimeLimits defaults;
  std::lock_guard<std::mutex> lock(s_limitsLock);
  s_limits.deadlineMs = limits.deadlineMs > 0 ? limits.deadlineMs : defaults.deadlineMs;
  s_limits.lowSpeedBytes = limits.lowSpeedBytes > 0 ? limits.lowSpeedBytes : defaults.lowSpeedBytes;
  s_limits.lowSpeedSeconds = limits.lowSpeedSeconds > 0 ? limits.lowSpeedSeconds : defaults.lowSpeedSeconds;
}

HttpTimeLimits Http_TimeLimits() {
  std::lock_guard<std::mutex> lock(s_limitsLock);
  return s_limits;
}

void Http_SetUsed() { s_http.used = true; }

int32_t Http_RunningCount() { return int32_t(s_http.running.size()); }
int32_t Http_LeftRunningCount() { return s_http.leftRunning; }

void Http_SetExtraTrustedCAFile(const char* path) {
  std::lock_guard<std::mutex> lock(s_http.caLock);
  s_http.extraCA = path ? path : "";
}

const char* Http_ExtraTrustedCAFile() {
  std::lock_guard<std::mutex> lock(s_http.caLock);
  return s_http.extraCA.empty() ? nullptr : s_http.extraCA.c_str();
}

void Http_SetBodyLimit(int64_t bytes) { s_bodyLimit = bytes > 0 ? bytes : kHttpMaxBody; }

void Http_ReapThreads() {
  auto& running = s_http.running;
  for (size_t i = 0; i < running.size();) {
    if (!running[i]->done) {
      ++i;
      continue;
    }
    std::unique_ptr<HttpJob> job = std::move(running[i]);
    running[i] = std::move(running.back());
    running.pop_back();
    job->thread.join();
    Finish(job.get());
  }
  while (int32_t(running.size()) < kHttpMaxThreads && s_http.waiting > 0) {
    HttpRecord* waiting = OldestWaiting();
    if (!waiting) {
      s_http.waiting = 0;
      break;
    }
    if (!StartThread(waiting)) break;
    --s_http.waiting;
  }
}

void Http_Shutdown() {
  Http_Shutdown(std::chrono::steady_clock::now() + std::chrono::milliseconds(kNetworkEndMilliseconds));
}

void Http_Shutdown(std::chrono::steady_clock::time_point until) {
  // Records still in the list forget their jobs before the jobs go.
  for (auto& job : s_http.running)
    if (InList(job->record, job->recordId)) job->record->m_job = nullptr;
  s_http.Stop(until);
}
