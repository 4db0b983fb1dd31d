// Reliable datagrams over a UDP socket with its reliable flag on (see
// Network_ReliableUdp.cpp for the wire format and the rules). Every call is
// made with SocketMutex held.
#pragma once

#include <cstddef>
#include <cstdint>

extern int32_t g_ReliableUdpSequence;     // next sequence number (data and acknowledgements)
extern float g_ReliableUdpAckInterval;    // seconds between a peer's acknowledgements
extern float g_ReliableUdpResendTimeout;  // seconds before an unacknowledged datagram is resent
extern float g_ReliableUdpPeerIdle;       // seconds of silence after which a peer record goes

// Sends `size` bytes as one sequenced datagram and keeps it until it is
// acknowledged: the payload bytes sent (datagram minus its 12-byte header),
// -4 when the datagram went out short, or the send's negative code.
long ReliableUdp_Send(int32_t socketId, const char* host, int32_t port, const void* bytes, size_t size);
// Where the payload of a received datagram starts, or -1 when it is dropped
// (bad check, duplicate, acknowledgement, unknown type, too short).
long ReliableUdp_Receive(int32_t socketId, const uint8_t* datagram, size_t length, const char* sender,
                         int32_t port);
// Once per frame: due acknowledgements, resends, idle peers.
void ReliableUdp_Update();
// Drops the peers and pending datagrams of a socket that goes.
void ReliableUdp_ForgetSocket(int32_t socketId);
size_t ReliableUdp_PeerCount();
size_t ReliableUdp_PendingCount();
