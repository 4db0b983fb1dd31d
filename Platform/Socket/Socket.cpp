/*
 * Picks the socket back end the process uses and supplies the pieces that do not depend on which
 * one it is. Socket_Shared walks the table on first need and keeps the result in s_backend, which
 * Socket_SetBackend replaces and Socket_Get reads. PolledWatch builds a readiness watch from
 * nothing but that back end's Poll. The remaining functions raise the descriptor limit and build,
 * test, parse and print IPv6 addresses, with IPv4 ones carried in mapped form.
 */
#include "Socket/Socket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/resource.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Backend.h"

namespace {

std::shared_ptr<ISocketBackend> s_backend;

// Both back ends always start, so the first one made is the one.
const BackendEntry<ISocketBackend> kSocketEntries[] = {
    {"posix", Socket_CreatePosix, false},
    {"null", Socket_CreateNull, false},
    {"recording", Socket_CreateRecording, true},
};
const BackendTable<ISocketBackend> kSocketTable = {"CORVID_SOCKET", "socket back end", kSocketEntries};
}  // namespace

namespace {

// The watch any back end has: a Poll over every handle watched.
class PolledWatch final : public ISocketWatch {
 public:
  int Set(SocketHandle handle, bool wantWrite) override {
    // A handle has at most one entry: setting it again only changes wantWrite, so Remove can stop
    // at its first match.
    for (SocketPollEntry& e : m_entries) {
      if (e.handle != handle) continue;
      e.wantWrite = wantWrite;
      return 0;
    }
    SocketPollEntry e;
    e.handle = handle;
    e.wantWrite = wantWrite;
    m_entries.push_back(e);
    return 0;
  }
  void Remove(SocketHandle handle) override {
    for (size_t i = 0; i < m_entries.size(); ++i) {
      if (m_entries[i].handle != handle) continue;
      // The last entry fills the gap, so removal shifts nothing but the order of entries is not
      // kept.
      m_entries[i] = m_entries.back();
      m_entries.pop_back();
      return;
    }
  }
  int Ready(std::vector<SocketPollEntry>* out) override {
    out->clear();
    if (m_entries.empty()) return 0;
    // The back end is looked up on each call, so a watch made before Socket_SetBackend polls the
    // new one afterwards. The entries persist between calls and are not reset here: Poll has to
    // rewrite their result flags.
    const int rc = Socket_Get().Poll(m_entries.data(), m_entries.size(), 0);
    if (rc < 0) return rc;
    for (const SocketPollEntry& e : m_entries)
      if (e.readable || e.writable || e.failed) out->push_back(e);
    return int(out->size());
  }

 private:
  std::vector<SocketPollEntry> m_entries;
};

}  // namespace

std::unique_ptr<ISocketWatch> ISocketBackend::OpenWatch() { return std::make_unique<PolledWatch>(); }

// The temporary share ends with this statement; the reference stays good because s_backend holds
// its own, until that is replaced.
ISocketBackend& Socket_Get() { return *Socket_Shared(); }

std::shared_ptr<ISocketBackend> Socket_Shared() {
  if (!s_backend) {
    const auto order = Backend_Order(kSocketTable);
    for (const auto* entry : order) {
      if (!entry->create) continue;
      s_backend = entry->create();
      if (s_backend) break;
    }
  }
  // Reached when no entry in the order gave a back end; it lets Socket_Get dereference the result.
  if (!s_backend) s_backend = Socket_CreateNull();
  return s_backend;
}

// Drops only the share held here: the old back end is destroyed once the last holder from
// Socket_Shared lets go.
void Socket_SetBackend(std::unique_ptr<ISocketBackend> backend) { s_backend = std::move(backend); }

long Socket_RaiseDescriptorLimit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0) return -1;
  if (files.rlim_cur < files.rlim_max) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max;
    // On failure `files` keeps the old values, so the result is the limit in force, not the one
    // asked for.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  // Unlimited is mapped to LONG_MAX because the plain cast could come out as -1, the failure
  // value.
  return files.rlim_cur == RLIM_INFINITY ? LONG_MAX : long(files.rlim_cur);
}

sockaddr_in6 Socket_MappedIPv4(uint32_t hostOrderAddress, uint16_t port) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_port = htons(port);
  a.sin6_addr.s6_addr[10] = 0xFF;
  a.sin6_addr.s6_addr[11] = 0xFF;
  // Network order puts the first octet first in memory: 0x7F000001 becomes 7F 00 00 01 in bytes 12
  // to 15, giving ::ffff:127.0.0.1.
  const uint32_t n = htonl(hostOrderAddress);
  std::memcpy(&a.sin6_addr.s6_addr[12], &n, 4);
  return a;
}

bool Socket_IsMappedIPv4(const in6_addr& address) {
  static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(address.s6_addr, kPrefix, 12) == 0;
}

bool Socket_IsLinkLocal(const in6_addr& address) {
  // The prefix is ten bits, so only the top two of the second byte count: fe80 to febf pass, fec0
  // does not.
  return address.s6_addr[0] == 0xFE && (address.s6_addr[1] & 0xC0) == 0x80;
}

in6_addr Socket_AllNodesGroup() {
  in6_addr group{};
  group.s6_addr[0] = 0xFF;
  group.s6_addr[1] = 0x02;
  group.s6_addr[15] = 0x01;
  return group;
}

bool Socket_NumericAddress(const char* host, sockaddr_in6* out, bool* fromIPv4) {
  if (!host) return false;
  in_addr v4{};
  if (inet_pton(AF_INET, host, &v4) == 1) {
    *out = Socket_MappedIPv4(ntohl(v4.s_addr), 0);
    *fromIPv4 = true;
    return true;
  }
  // IPv6, perhaps with a scope: the address is at most 45 characters.
  char text[INET6_ADDRSTRLEN];
  const char* scope = std::strchr(host, '%');
  const size_t length = scope ? size_t(scope - host) : std::strlen(host);
  // Leaves room for the terminator, and refuses text with nothing before the '%'. For "fe80::1%2"
  // the length is 7.
  if (length == 0 || length >= sizeof text) return false;
  std::memcpy(text, host, length);
  text[length] = 0;
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  if (inet_pton(AF_INET6, text, &v6.sin6_addr) != 1) return false;
  if (scope) {
    ++scope;
    char* end = nullptr;
    const unsigned long index = std::strtoul(scope, &end, 10);
    // The first-digit test is needed because strtoul also takes leading spaces and signs. "%2" is
    // index 2; "%2a" stops at the 'a' and is tried as an interface name.
    if (*scope >= '0' && *scope <= '9' && end && *end == 0 && index <= UINT32_MAX) {
      v6.sin6_scope_id = uint32_t(index);
    } else {
      const unsigned named = *scope ? if_nametoindex(scope) : 0;
      if (named == 0) return false;
      v6.sin6_scope_id = named;
    }
  }
  *out = v6;
  *fromIPv4 = Socket_IsMappedIPv4(v6.sin6_addr);
  return true;
}

bool Socket_AddressText(const sockaddr_in6& address, char* out, size_t size) {
  // Must come first, as even the failure paths write a terminator to out[0].
  if (size == 0) return false;
  out[0] = 0;
  if (address.sin6_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    if (!inet_ntop(AF_INET, &v4.sin_addr, out, socklen_t(size))) return out[0] = 0, false;
    return true;
  }
  if (address.sin6_family != AF_INET6) return false;
  if (Socket_IsMappedIPv4(address.sin6_addr)) {
    if (!inet_ntop(AF_INET, &address.sin6_addr.s6_addr[12], out, socklen_t(size))) return out[0] = 0, false;
    return true;
  }
  if (!inet_ntop(AF_INET6, &address.sin6_addr, out, socklen_t(size))) return out[0] = 0, false;
  // A link-local address gets its suffix even with scope 0, as in "fe80::1%0". The scope is
  // printed as a number, which Socket_NumericAddress reads back.
  if (Socket_IsLinkLocal(address.sin6_addr) || address.sin6_scope_id != 0) {
    const size_t used = std::strlen(out);
    std::snprintf(out + used, size - used, "%%%u", unsigned(address.sin6_scope_id));
  }
  return true;
}
