// HTTP GET requests over libcurl: one worker thread per running request, at
// most kHttpMaxThreads, the rest waiting in the request list; the reaper that
// the request pump calls finishes the records of ended workers (see
// Network_Main.h).
//
// Sections: the record and the job, the worker, starting and reaping.
#include <curl/curl.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Base_Console.h"
#include "Code/Code_RValue.h"
#include "MemoryManager/MemoryManager.h"
#include "Network/Network_Main.h"
#include "Support/Support_Data_Structures.h"

namespace {

constexpr int32_t kInitialBuffer = 0x20000;

// ---------------------------------------------------------------------------
// The record and the job

class HttpRecord final : public HTTP_REQ_CONTEXT {
 public:
  HttpRecord(const char* url, AsyncResultCallback result, AsyncCleanupCallback cleanup, void* payload)
      : HTTP_REQ_CONTEXT(url, kInitialBuffer, result, cleanup, payload, false) {}
  std::string m_errorText;
};

// What a worker fills; only its worker touches it until `done` is set.
struct HttpJob {
  HttpRecord* record = nullptr;
  int32_t recordId = -1;  // with the address: the same record, not a new one in its place
  std::string url;
  std::thread thread;
  std::atomic<bool> done{false};
  std::atomic<bool> abort{false};
  bool responded = false;
  long status = 0;
  int64_t contentLength = -1;
  std::vector<char> body;
  std::string headers;
  std::string error;
};

struct HttpThreads {
  std::vector<std::unique_ptr<HttpJob>> running;
  bool used = false;
  // At exit no worker may outlive the table: each is told to stop and joined.
  ~HttpThreads() {
    for (auto& job : running) job->abort = true;
    for (auto& job : running)
      if (job->thread.joinable()) job->thread.join();
  }
};
HttpThreads s_http;

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ---------------------------------------------------------------------------
// The worker

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* job = static_cast<HttpJob*>(user);
  const size_t n = size * count;
  if (int64_t(job->body.size()) + int64_t(n) > kHttpMaxBody) {
    job->error = "HttpGet: the body is larger than the limit of 256 MiB\n";
    return 0;  // ends the transfer
  }
  if (job->body.empty() && job->contentLength > 0 && job->contentLength < kHttpMaxBody)
    job->body.reserve(size_t(job->contentLength) + 1);
  job->body.insert(job->body.end(), data, data + n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* job = static_cast<HttpJob*>(user);
  const size_t n = size * count;
  // Redirects bring several header blocks: a status line starts a new one.
  if (n >= 5 && std::strncmp(data, "HTTP/", 5) == 0) job->headers.clear();
  job->headers.append(data, n);
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<HttpJob*>(user)->abort ? 1 : 0;
}

void RunGet(HttpJob* job) {
  char message[CURL_ERROR_SIZE] = {};
  CURL* curl = curl_easy_init();
  if (!curl) {
    job->error = "curl_easy_init: no handle\n";
    job->done = true;
    return;
  }
  curl_easy_setopt(curl, CURLOPT_URL, job->url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled transfer (under 1 byte a second for a minute) ends.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "Corvid HTTP");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, job);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, job);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, job);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0) {
    job->responded = true;
    job->status = status;
  } else if (!job->headers.empty()) {
    job->responded = true;  // a response whose status could not be read: 0
  }
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) job->contentLength = length;
  if (code != CURLE_OK && job->error.empty())
    job->error = std::string("curl_easy_perform: ") + (message[0] ? message : curl_easy_strerror(code)) + "\n";
  curl_easy_cleanup(curl);
  job->done = true;
}

// ---------------------------------------------------------------------------
// Starting and reaping

bool InList(const HTTP_REQ_CONTEXT* record, int32_t id) {
  const int32_t n = AsyncRequest_Count();
  for (int32_t i = 0; i < n; ++i)
    if (AsyncRequest_At(i) == record && record->m_id == id) return true;
  return false;
}

// Starts a worker for the record; false (nothing started) when all threads
// are busy or the thread cannot be made.
bool StartThread(HttpRecord* record) {
  if (int32_t(s_http.running.size()) >= kHttpMaxThreads) return false;
  auto job = std::make_unique<HttpJob>();
  job->record = record;
  job->recordId = record->m_id;
  job->url = record->m_pUrl ? record->m_pUrl : "";
  try {
    job->thread = std::thread(RunGet, job.get());
  } catch (const std::system_error& e) {
    g_pDebugConsole->Output("Create Http Thread: %s\n", e.what());
    return false;
  }
  record->m_state = kAsyncState_Created;
  s_http.running.push_back(std::move(job));
  return true;
}

// The response headers' "Key: Value" lines into the record's map; the first
// value of a repeated key is kept. The status line has no ": ".
void AddHeaders(HTTP_REQ_CONTEXT* record, const std::string& headers) {
  DsMutexGuard ds;
  CDS_Map* map = DsMap_Get(record->m_headerMap);
  if (!map) return;
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find_first_of("\r\n", at);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(at, end - at);
    at = end + 1;
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    map->AddKeyValue(line.substr(0, colon).c_str(), 0.0, line.substr(colon + 2).c_str());
  }
}

// Moves what the worker received into the record and finishes it.
void Finish(HttpJob* job) {
  HttpRecord* record = job->record;
  if (!InList(record, job->recordId)) return;  // removed while its worker ran
  if (job->responded) record->m_httpStatus = int32_t(job->status);
  record->m_contentLength = int32_t(job->contentLength > INT32_MAX ? INT32_MAX : job->contentLength);
  AddHeaders(record, job->headers);
  const size_t n = job->body.size();
  if (n + 1 > size_t(record->m_bufferSize)) {
    char* grown = static_cast<char*>(MemoryManager_Alloc(n + 1, __FILE__, __LINE__, false));
    if (grown) {
      MemoryManager_Free(record->m_pData);
      record->m_pData = grown;
      record->m_bufferSize = int32_t(n + 1);
    }
  }
  if (record->m_pData && n + 1 <= size_t(record->m_bufferSize)) {
    if (n) std::memcpy(record->m_pData, job->body.data(), n);
    record->m_pData[n] = 0;
    record->m_bytesReceived = int32_t(n);
  }
  record->m_errorText = job->error;
  if (!job->error.empty() && s_http.used) g_pDebugConsole->Output("HttpError:%s\n", job->error.c_str());
  record->m_state = kAsyncState_Finished;
}

// The oldest waiting GET: the last in list order, since requests are linked
// at the head.
HttpRecord* OldestWaiting() {
  HttpRecord* found = nullptr;
  const int32_t n = AsyncRequest_Count();
  for (int32_t i = 0; i < n; ++i) {
    HTTP_REQ_CONTEXT* r = AsyncRequest_At(i);
    if (r && r->m_state == kAsyncState_WaitingGet) {
      if (auto* http = dynamic_cast<HttpRecord*>(r)) found = http;
    }
  }
  return found;
}

}  // namespace

HTTP_REQ_CONTEXT* Http_StartGet(const char* url, AsyncResultCallback result, AsyncCleanupCallback cleanup,
                                void* payload) {
  InitCurlOnce();
  auto* record = new HttpRecord(url, result, cleanup, payload);
  if (!StartThread(record)) record->m_state = kAsyncState_WaitingGet;
  return record;
}

const char* Http_ErrorText(const HTTP_REQ_CONTEXT* record) {
  const auto* http = dynamic_cast<const HttpRecord*>(record);
  return http && !http->m_errorText.empty() ? http->m_errorText.c_str() : nullptr;
}

void Http_SetUsed() { s_http.used = true; }

int32_t Http_RunningCount() { return int32_t(s_http.running.size()); }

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
  while (int32_t(running.size()) < kHttpMaxThreads) {
    HttpRecord* waiting = OldestWaiting();
    if (!waiting || !StartThread(waiting)) break;
  }
}
