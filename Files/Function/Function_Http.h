// The http built-ins (registered with the file family, File_RegisterFunctions)
// and the result callbacks that turn a finished request into its event map
// (Other event 62): http_get, http_get_file, http_post_string, http_request,
// http_get_request_crossorigin and http_set_request_crossorigin.
//
// Each request built-in returns the id of the request it made (the id its
// asynchronous event carries), or -1 when it made none. Header maps are sent
// as "Key: Value" lines; an entry that would change the request's framing (a
// CR, LF or NUL in its key or value, an empty key, or ':' in the key) is left
// out with a line on the debug console.
#pragma once

#include <cstdint>
#include <string>

struct RValue;
struct HTTP_REQ_CONTEXT;
class CInstance;

// The header lines of ds_map `map` ("" when it names no map), one
// "Key: Value\r\n" per acceptable entry in the map's order. With `bodyLength`
// (in: the bytes the body holds, or -1): a "Content-Length" entry (any case)
// lowers it to the entry's leading number, and the line sent carries the
// resulting length under the entry's own key, so that what is announced is
// what is sent. With `noCookies`: set when the map has a "Cookie" entry (any
// case); the request then runs without the shared cookie store.
std::string Http_BuildRequestHeaders(int32_t map, int32_t* bodyLength, bool* noCookies);

// Result callbacks (record, payload, out map index) -> 62.
// {"id", "url", "result" (the body as text), "http_status",
//  "response_headers", "status" (0 when a body arrived, else -1)}.
int32_t Http_ResultText(HTTP_REQ_CONTEXT* record, void* payload, int32_t* map);
// The body written to the payload's save-area file, only when the transfer
// succeeded with a 2xx status (a failure leaves the old file as it was);
// "result" is the path; "status" 0 when written, else -1.
int32_t Http_ResultFile(HTTP_REQ_CONTEXT* record, void* payload, int32_t* map);
// The body copied into the payload buffer at its position; "result" the
// position after it; "contentLength" and "sizeDownloaded" the bytes received.
int32_t Http_ResultBuffer(HTTP_REQ_CONTEXT* record, void* payload, int32_t* map);

void F_HttpGet(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_HttpGetFile(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_HttpPostString(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_HttpRequest(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_HttpGetRequestCrossOrigin(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
void F_HttpSetRequestCrossOrigin(RValue* result, CInstance* self, CInstance* other, int32_t argc, RValue* args);
