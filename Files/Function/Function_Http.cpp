// The http built-ins and their event maps (see Function_Http.h).
#include "Function/Function_Http.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Base/Base_CommandLine.h"
#include "Base/Base_Console.h"
#include "Base/Base_SaveArea.h"
#include "Buffer/Buffer_Manager.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Convert.h"
#include "Code/Code_RValue.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Network/Network_Main.h"
#include "Support/Support_Data_Structures.h"

namespace function_http {
namespace {

// Path buffers of http_get_file: a longer resolved path is refused.
constexpr size_t kHttpPathSize = 1024;

// Scripts may not start requests from a live wallpaper.
bool RefusedInWallpaper(const char* name) {
  // Outside a wallpaper this returns false without a message; callers return at once on true,
  // before they touch their result.
  if (!g_CommandLine.wallpaper) return false;
  Runtime_Error("Error :: %s invalid in a Live Wallpaper\n", name);
  return true;
}

bool IsHttpUrl(const char* url) {
  return url && (std::strncmp(url, "http://", 7) == 0 || std::strncmp(url, "https://", 8) == 0);
}

// A null record, meaning no request was made, becomes the id -1.
void SetId(RValue* result, const HTTP_REQ_CONTEXT* record) { RValue_SetReal(result, record ? record->m_id : -1); }

// A key or value that would add a header or end the block.
bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }

bool ContentLengthKey(const char* key) { return strcasecmp(key, "Content-Length") == 0; }

// The file of http_get_file: the path the script's name resolved to in the
// save area (the request's worker writes it; the event's "result").
struct FileTarget {
  // Absolute or resolved form as LoadSave_ResolveSavePath gave it, kept here because the event
  // needs it after the built-in has returned.
  std::string path;
};
// Frees a target through the record's payload release; Http_ResultFile deletes the target itself
// and clears the payload pointer.
void ReleaseFileTarget(void* payload) { delete static_cast<FileTarget*>(payload); }

// Gives back the reference F_HttpRequest took on a buffer that waits for an answer.
void ReleaseBuffer(void* payload) { BufferManager_Release(static_cast<IBuffer*>(payload)); }

// Validity test that Arg_GetRefValidated applies to a script's buffer reference.
bool BufferExists(int32_t index) { return BufferManager_Get(index) != nullptr; }

// Each entry is a key, a number and a text; a null text selects the number, and where a text is
// given the 0.0 is only a filler. The leading 6 must match the number of such triples, so a new
// entry means raising it too.
int32_t ResultMap(HTTP_REQ_CONTEXT* record, const char* resultText, int32_t status) {
  return DsMap_CreateWithValues(6, "id", double(record->m_id), static_cast<const char*>(nullptr), "url", 0.0,
                                record->m_pUrl ? record->m_pUrl : "", "result", 0.0, resultText, "http_status",
                                double(record->m_httpStatus), static_cast<const char*>(nullptr), "response_headers",
                                double(record->m_headerMap), static_cast<const char*>(nullptr), "status",
                                double(status), static_cast<const char*>(nullptr));
}

// A request counts as failed exactly when Http_ErrorText has a text for it.
bool Failed(const HTTP_REQ_CONTEXT* record) { return Http_ErrorText(record) != nullptr; }

}  // namespace
}  // namespace function_http

using namespace function_http;

std::string Http_BuildRequestHeaders(int32_t mapIndex, int32_t* bodyLength, bool* noCookies) {
  // Held until the return, because the loop walks pointers into the map's own entries.
  DsMutexGuard ds;
  const CDS_Map* map = DsMap_Get(mapIndex);
  if (!map) return "";
  struct Line {
    std::string key, value;
  };
  // Lines are collected first and written in a second pass, since a later "Content-Length" entry
  // can still lower the length that an earlier one must announce.
  std::vector<Line> lines;
  for (const RValue* key = map->FindFirst(); key; key = map->FindNext(key)) {
    const DsMapEntry* entry = map->Find(key);
    if (!entry) continue;
    const std::string k = Arg_GetString(&entry->m_key, 0);
    const std::string v = Arg_GetString(&entry->m_value, 0);
    if (k.empty() || k.find(':') != std::string::npos || HasLineBreak(k.c_str()) || HasLineBreak(v.c_str())) {
      g_pDebugConsole->Output("http_request: header \"%s\" left out: a header may not hold CR, LF, NUL or a ':' in "
                              "its name, nor have an empty name\n",
                              k.c_str());
      continue;
    }
    if (bodyLength && ContentLengthKey(k.c_str())) {
      // With a 10-byte body, "4" lowers the length to 4 and "50" leaves it at 10; text without a
      // leading number reads as 0. Negative values are ignored, and with several entries the
      // smallest wins. A starting -1 takes the first valid number, cut to INT32_MAX.
      const long long n = std::strtoll(v.c_str(), nullptr, 10);
      if (n >= 0 && (*bodyLength < 0 || n < *bodyLength)) *bodyLength = int32_t(n > INT32_MAX ? INT32_MAX : n);
    }
    if (noCookies && strcasecmp(k.c_str(), "Cookie") == 0) *noCookies = true;
    lines.push_back({k, v});
  }
  std::string out;
  for (const Line& line : lines) {
    out += line.key;
    out += ": ";
    // The entry's own text is replaced by the final length here; without bodyLength the line goes
    // out as the script wrote it.
    if (bodyLength && ContentLengthKey(line.key.c_str()))
      out += std::to_string(*bodyLength < 0 ? 0 : *bodyLength);
    else
      out += line.value;
    out += "\r\n";
  }
  return out;
}

int32_t Http_ResultText(HTTP_REQ_CONTEXT* record, void*, int32_t* map) {
  const int32_t n = record->m_pData ? record->m_bytesReceived : 0;
  // Success needs at least one byte as well as no error, so an empty answer reports -1 whatever
  // its http_status is.
  const int32_t status = n > 0 && !Failed(record) ? 0 : -1;
  // The body's block becomes the text of "result" as it is (the worker
  // found where the text ends): however large the body, the frame that
  // delivers it copies and scans none of it.
  const int64_t textLength = Http_TextLength(record);
  // Adoption is tried only when the text end lies within the received bytes, 0 to n. Otherwise
  // adopted stays null and the copying path below delivers the body.
  RefString* adopted = n > 0 && textLength >= 0 && textLength <= n ? RefString::Adopt(record->m_pData, int32_t(textLength))
                                                                    : nullptr;
  if (!adopted) {
    // The length is given explicitly, so the copy does not depend on a terminator in the block; a
    // null block gives an empty text.
    const std::string text(record->m_pData ? record->m_pData : "", size_t(n > 0 ? n : 0));
    *map = ResultMap(record, text.c_str(), status);
    return kAsyncEvent_Http;
  }
  // The string owns the block from here on, so the record must forget it or the same memory would
  // have two owners.
  record->m_pData = nullptr;
  record->m_bufferSize = 0;
  *map = ResultMap(record, "", status);
  // The map was made with an empty "result" as a placeholder; the adopted string now takes its
  // place without passing through a copy of the text.
  RValue key, value;
  RValue_InitString(&key, "result");
  value.pRefString = adopted;
  value.kind = VALUE_STRING;
  {
    // The lock covers both the lookup and the replacement, and the map is looked up again by index
    // because only its index was returned.
    DsMutexGuard ds;
    if (CDS_Map* m = DsMap_Get(*map)) m->Replace(&key, &value);
  }
  RValue_Free(&key);
  RValue_Free(&value);
  return kAsyncEvent_Http;
}

// Reports the outcome of a file download and ends the life of its target.
int32_t Http_ResultFile(HTTP_REQ_CONTEXT* record, void* payload, int32_t* map) {
  auto* target = static_cast<FileTarget*>(payload);
  // The request's worker wrote the file (only a whole answer of success).
  const int written = Http_FileResult(record);
  // A positive result is an errno value and gets a console line; any other non-zero result only
  // shows as status -1.
  if (written > 0 && target)
    g_pDebugConsole->Output("Error! unable to write file '%s' (%s)\n", target->path.c_str(), std::strerror(written));
  const bool ok = target && written == 0;
  *map = ResultMap(record, target ? target->path.c_str() : "", ok ? 0 : -1);
  // The path has to be read into the map before this delete, and the pointer is cleared after it
  // so the record does not keep a dangling payload.
  delete target;
  record->m_pPayload = nullptr;
  return kAsyncEvent_Http;
}

// Runs for a request started with an empty buffer. The buffer may be null, in which case "result"
// is 0 and the rest of the map is still filled.
int32_t Http_ResultBuffer(HTTP_REQ_CONTEXT* record, void* payload, int32_t* map) {
  auto* buffer = static_cast<IBuffer*>(payload);
  const int32_t n = record->m_pData ? record->m_bytesReceived : 0;
  int32_t position = 0;
  if (buffer) {
    position = buffer->GetPosition();
    // With no bytes received the buffer is left alone and "result" is the position it already had.
    if (n > 0) {
      const int32_t end = IBuffer_CopyFromMemory(buffer, record->m_pData, n, 0, -1, position, true, false, false);
      // The seek moves the buffer's cursor behind the new data, so a script can go on writing
      // there; a negative end means the copy failed and keeps the old position.
      if (end >= 0) position = buffer->Seek(eBufferSeek_Start, end);
    }
  }
  *map = DsMap_CreateWithValues(
      8, "id", double(record->m_id), static_cast<const char*>(nullptr), "url", 0.0,
      record->m_pUrl ? record->m_pUrl : "", "result", double(position), static_cast<const char*>(nullptr),
      "http_status", double(record->m_httpStatus), static_cast<const char*>(nullptr), "response_headers",
      double(record->m_headerMap), static_cast<const char*>(nullptr), "contentLength", double(n),
      static_cast<const char*>(nullptr), "sizeDownloaded", double(n), static_cast<const char*>(nullptr), "status",
      double(n > 0 && !Failed(record) ? 0 : -1), static_cast<const char*>(nullptr));
  if (buffer) {
    // This only reports a count that is already used up; the release below happens either way.
    if (buffer->m_RefCount.load() <= 0) g_pDebugConsole->Output("Decrementing buffer ref count to less than zero\n");
    BufferManager_Release(buffer);
  }
  // The reference is gone, so the payload is cleared to keep it from being released a second time.
  record->m_pPayload = nullptr;
  return kAsyncEvent_Http;
}

// ---------------------------------------------------------------------------
// The built-ins

void F_HttpGet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  if (RefusedInWallpaper("http_get")) return;
  Http_SetUsed();
  const char* url = Arg_GetString(args, 0);
  // The answer is preset to -1 so that an early return for a bad url already leaves the right
  // value.
  RValue_SetReal(result, -1.0);
  if (!IsHttpUrl(url)) return;
  SetId(result, Http_StartGet(url, Http_ResultText, nullptr, nullptr));
}

void F_HttpGetFile(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (RefusedInWallpaper("http_get_file")) return;
  Http_SetUsed();
  const std::string url = Arg_GetString(args, 0);
  const std::string name = Arg_GetString(args, 1);
  RValue_SetReal(result, -1.0);
  if (!IsHttpUrl(url.c_str())) return;
  // A name the sandbox refuses, or one whose path does not fit, starts
  // nothing and makes no folder.
  char path[kHttpPathSize] = {};
  // The path must resolve, fit the buffer and be non-empty; this comes after the url check, so a
  // bad url resolves nothing.
  if (LoadSave_ResolveSavePath(path, sizeof path, name.c_str()) != 0 || path[0] == 0) return;
  const std::string full = path;
  const size_t slash = full.find_last_of('/');
  // For "/save/a/b.txt" this creates "/save/a". A slash at index 0 is skipped, as the folder part
  // would be empty.
  if (slash != std::string::npos && slash > 0) File_CreateDirectory(full.substr(0, slash).c_str());
  // The request carries the target as its payload, so this function must not delete it.
  auto* target = new FileTarget{full};
  HTTP_REQ_CONTEXT* record = Http_StartGetToFile(url.c_str(), full.c_str(), Http_ResultFile, nullptr, target);
  Http_SetPayloadRelease(record, ReleaseFileTarget);
  SetId(result, record);
}

void F_HttpPostString(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  if (RefusedInWallpaper("http_post_string")) return;
  Http_SetUsed();
  const std::string url = Arg_GetString(args, 0);
  const std::string body = Arg_GetString(args, 1);
  RValue_SetReal(result, -1.0);
  if (!IsHttpUrl(url.c_str())) return;
  SetId(result, Http_StartPost(url.c_str(), body.c_str(), Http_ResultText, nullptr, nullptr));
}

// Picks one of four requests by the body argument: a text, a filled buffer, an empty buffer to
// receive the answer, or no body when the argument names no buffer.
void F_HttpRequest(BUILTIN_PARAMS) {
  BUILTIN_ARGS(4);
  if (RefusedInWallpaper("http_request")) return;
  Http_SetUsed();
  const std::string url = Arg_GetString(args, 0);
  const std::string method = Arg_GetString(args, 1);
  const int32_t headerMap = Arg_GetInt32(args, 2);
  RValue_SetReal(result, -1.0);
  // The body: a text, or a buffer (sent from its start, its used bytes; an
  // empty one receives the answer instead).
  const bool textBody = RValue_GetKind(&args[3]) == VALUE_STRING;
  std::string text;
  IBuffer* buffer = nullptr;
  int32_t available = 0;
  if (textBody) {
    text = Arg_GetString(args, 3);
    available = int32_t(text.size());
  } else {
    buffer = BufferManager_Get(Arg_GetRefValidated(args, 3, REFTYPE_BUFFER, BufferExists, false, false));
    if (buffer) available = buffer->GetUsedSize();
  }
  // Starting from the whole body, the header entries can only shorten it: 10 bytes with
  // "Content-Length" 4 send 4 bytes.
  int32_t bodyLength = available;
  bool noCookies = false;
  // This runs before the url check, so left-out headers are reported on the console even when no
  // request is made.
  const std::string headers = Http_BuildRequestHeaders(headerMap, &bodyLength, &noCookies);
  if (!IsHttpUrl(url.c_str())) return;
  // Keeps the length within the bytes that exist, so the send cannot read past the text or buffer.
  if (bodyLength < 0 || bodyLength > available) bodyLength = available;
  HTTP_REQ_CONTEXT* record = nullptr;
  if (textBody) {
    record = Http_StartRequest(url.c_str(), method.c_str(), headers.c_str(), text.data(), Http_ResultText, nullptr,
                               nullptr, bodyLength, noCookies);
  } else if (buffer && available > 0) {
    record = Http_StartRequest(url.c_str(), method.c_str(), headers.c_str(), buffer->GetData(), Http_ResultText,
                               nullptr, nullptr, bodyLength, noCookies);
  } else if (buffer) {
    // The buffer stays alive until the event has filled it.
    BufferManager_AddRef(buffer);
    record = Http_StartRequest(url.c_str(), method.c_str(), headers.c_str(), nullptr, Http_ResultBuffer, nullptr,
                               buffer, -1, noCookies);
    Http_SetPayloadRelease(record, ReleaseBuffer);
  } else {
    // Neither a text nor an existing buffer: the request goes out without a body, and the answer
    // comes back as text.
    record = Http_StartRequest(url.c_str(), method.c_str(), headers.c_str(), nullptr, Http_ResultText, nullptr,
                               nullptr, -1, noCookies);
  }
  SetId(result, record);
}

void F_HttpGetRequestCrossOrigin(BUILTIN_PARAMS) {
  if (RefusedInWallpaper("http_get_request_crossorigin")) return;
  RValue_SetString(result, "");
}

// Outside a wallpaper this does nothing, and the argument is not read.
void F_HttpSetRequestCrossOrigin(BUILTIN_PARAMS) { RefusedInWallpaper("http_set_request_crossorigin"); }
