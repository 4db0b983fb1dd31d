/*
 * Answers socket calls from memory, with results that come from queues filled by a test or else
 * are plain success. Option-like calls, including listen, connect and group changes, pass through
 * Record and share one queue; the two interface calls share another, and Send and SendTo a third.
 * A queue gives up one result per call in call order, so a test must push results in the order its
 * calls will come. m_error is set by a negative result and not cleared by later successes.
 */
#include "Socket/recording/Socket_Recording.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

SocketHandle RecordingSockets::Open(bool stream) {
  // Handles count up from 100 and are not reused after Close, so a number in the log stands for
  // one socket.
  const SocketHandle h = m_next++;
  log.push_back(std::to_string(h) + (stream ? " open stream" : " open datagram"));
  return h;
}

void RecordingSockets::Close(SocketHandle h) { log.push_back(std::to_string(h) + " close"); }

// Logs before it takes the result, so a call scripted to fail still shows. SetNoDelay(100, true)
// adds "100 nodelay on".
int RecordingSockets::Record(SocketHandle h, const std::string& what) {
  log.push_back(std::to_string(h) + " " + what);
  return Scripted(&scriptedOptionResults);
}

// A queued 0 is an ordinary success that holds a place: with 0, -1 queued, the first call succeeds
// and the second fails.
int RecordingSockets::Scripted(std::deque<int>* results) {
  if (results->empty()) return 0;
  const int rc = results->front();
  results->pop_front();
  if (rc < 0) m_error = EIO;
  return rc;
}

namespace socket_recording {
namespace {
std::string recGroupText(const in6_addr& group, uint32_t interfaceIndex) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = group;
  // The interface index travels as the scope id, so the address formatter can take group and
  // interface together.
  a.sin6_scope_id = interfaceIndex;
  char text[64];
  Socket_AddressText(a, text, sizeof text);
  return text;
}
}  // namespace
}  // namespace socket_recording

int RecordingSockets::JoinGroup(SocketHandle h, const in6_addr& group, uint32_t interfaceIndex) {
  return Record(h, "join " + socket_recording::recGroupText(group, interfaceIndex));
}

int RecordingSockets::LeaveGroup(SocketHandle h, const in6_addr& group, uint32_t interfaceIndex) {
  return Record(h, "leave " + socket_recording::recGroupText(group, interfaceIndex));
}

int RecordingSockets::LinkLocalInterfaces(std::vector<uint32_t>* out) {
  log.push_back("- interfaces");
  // Any non-zero result returns here with out untouched; on success the list replaces what out
  // held.
  if (const int rc = Scripted(&scriptedInterfaceResults)) return rc;
  *out = interfaces;
  return 0;
}

int RecordingSockets::WatchInterfaces() {
  log.push_back("- watch interfaces");
  return Scripted(&scriptedInterfaceResults);
}

// Reading clears the flag, so several reports made before one check count as a single change.
bool RecordingSockets::InterfacesChanged() {
  const bool changed = m_changed;
  m_changed = false;
  return changed;
}

int RecordingSockets::Bind(SocketHandle h, const sockaddr_in6& address) {
  char text[64];
  Socket_AddressText(address, text, sizeof text);
  log.push_back(std::to_string(h) + " bind " + text + ":" + std::to_string(ntohs(address.sin6_port)));
  return 0;
}

long RecordingSockets::Send(SocketHandle h, const void* bytes, size_t count) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  // Copies the bytes, as the caller may reuse its buffer. The whole of count is kept even if the
  // scripted result is short or a failure.
  sent.push_back({h, "", std::vector<uint8_t>(p, p + count)});
  log.push_back(std::to_string(h) + " send " + std::to_string(count));
  if (scriptedSendResults.empty()) return long(count);
  const long rc = scriptedSendResults.front();
  scriptedSendResults.pop_front();
  if (rc < 0) m_error = EIO;
  return rc;
}

long RecordingSockets::SendTo(SocketHandle h, const void* bytes, size_t count, const sockaddr_in6& to) {
  char text[64];
  Socket_AddressText(to, text, sizeof text);
  // The port is stored in network order, so it is converted to read as the usual number.
  const std::string where = std::string(text) + ":" + std::to_string(ntohs(to.sin6_port));
  const auto* p = static_cast<const uint8_t*>(bytes);
  sent.push_back({h, where, std::vector<uint8_t>(p, p + count)});
  log.push_back(std::to_string(h) + " sendto " + where + " " + std::to_string(count));
  if (scriptedSendResults.empty()) return long(count);
  const long rc = scriptedSendResults.front();
  scriptedSendResults.pop_front();
  if (rc < 0) m_error = EIO;
  return rc;
}

int RecordingSockets::Poll(SocketPollEntry* entries, size_t count, int) {
  // Always writable, never readable: sends go, nothing arrives.
  for (size_t i = 0; i < count; ++i) {
    entries[i].readable = entries[i].failed = false;
    entries[i].writable = entries[i].wantWrite;
  }
  return 0;
}

// The same loopback address and port for every handle, whatever Bind was given.
int RecordingSockets::LocalAddress(SocketHandle, sockaddr_in6* address) {
  *address = Socket_MappedIPv4(INADDR_LOOPBACK, 40000);
  return 0;
}

int RecordingSockets::Resolve(const char* host, std::vector<Resolved>* out) {
  in_addr v4{};
  if (inet_pton(AF_INET, host, &v4) != 1) return -2;  // EAI_NONAME: only dotted addresses here
  out->push_back({Socket_MappedIPv4(ntohl(v4.s_addr), 0), true});
  return 0;
}

std::unique_ptr<ISocketBackend> Socket_CreateRecording() { return std::make_unique<RecordingSockets>(); }
