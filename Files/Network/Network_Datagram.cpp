// Datagrams: reading them within the pass and sending them, framed or raw
// (see Network_Socket.h).
#include "Network/Network_Socket.h"

#include <arpa/inet.h>

#include <cstring>

#include "Base/Base_Console.h"
#include "Network/Network_ReliableUdp.h"

#include "Network/Network_SocketInternal.h"

using namespace network_socket;

// Reads up to s_sockpassMessages datagrams into m_receive and hands each one that unpacks to
// DeliverData, with m_address and m_port already set to its sender. SendDatagram is the way out,
// building its packet in m_send.
void tgSocket::ReadDatagrams() {
  // As many datagrams as the pass takes; the rest wait in the kernel.
  m_lastPassWork = 0;
  // Being a reference, it keeps m_lastPassWork right at each early return; datagrams skipped by
  // continue count too.
  for (int32_t& taken = m_lastPassWork; taken < s_sockpassMessages; ++taken) {
    const long n = NextDatagramSize();
    if (n < 0) return;
    // Keeps the buffer larger than the datagram: 1000 bytes waiting for a 1000-byte buffer grow it
    // to 33768.
    if (n >= long(m_receive.size())) m_receive.resize(size_t(n) + 32768);
    sockaddr_in6 from{};
    const long got = sockSys().RecvFrom(m_handle, m_receive.data(), m_receive.size(), &from);
    if (got < 0) return;
    if (got == 0) continue;  // an empty datagram: read, nothing to hand on
    Socket_AddressText(from, m_address, sizeof m_address);
    m_port = ntohs(from.sin6_port);
    const uint8_t* cursor = m_receive.data();
    const uint8_t* end = cursor + got;
    if (m_reliable) {
      const long start = ReliableUdp_Receive(int32_t(m_id), cursor, size_t(got), m_address, m_port);
      if (start < 0) continue;
      cursor += start;
    }
    const uint8_t* message;
    size_t length;
    if (UnpackCVS(this, &cursor, &end, &message, &length))
      DeliverData(length, message, -1);
    else
      g_pDebugConsole->Output("Got a UDP packet, but UnpackCVS() didn't like it, dropping!\n");
  }
}

long tgSocket::SendDatagram(const char* host, int32_t port, const void* bytes, size_t size, bool framed) {
  const size_t total = framed ? size + kPacketHeaderSize : size;
  // Only grown here, so bytes of a longer earlier packet may follow this one; SendTo therefore
  // gets total, not m_send.size().
  if (m_send.size() < total) m_send.resize(total);
  uint8_t* payload = m_send.data();
  if (framed) {
    sockWriteU32(payload, kPacketMagic);
    sockWriteU32(payload + 4, uint32_t(kPacketHeaderSize));
    sockWriteU32(payload + 8, uint32_t(size));
    payload += kPacketHeaderSize;
  }
  if (size) std::memcpy(payload, bytes, size);
  const int rc = SendTo(host, port, m_send.data(), total);
  // Success counts the header: 100 framed bytes give 100 + kPacketHeaderSize.
  return rc < 0 ? rc : long(total);
}
