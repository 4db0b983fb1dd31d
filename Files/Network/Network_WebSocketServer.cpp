// A WebSocket server's client: reading its frames within the pass, control
// frames that never wait, the close this end begins, and sending messages
// (see Network_Socket.h).
#include "Network/Network_Socket.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Base/Base_Console.h"

#include "Network/Network_SocketInternal.h"

using namespace network_socket;

void tgSocket::ReadWebSocketFrames(tgServer* server, const uint8_t* bytes, size_t count, PassBudget* pass) {
  if (!m_wsReader) m_wsReader = std::make_unique<WebSocketReader>(true, s_sockmaxMessage);
  // What could not go out last time goes first.
  FlushControl();
  // The reader's unfinished and unread frames count against the cap of held
  // bytes.
  const auto account = [this] {
    const size_t held = m_wsReader->Held();
    if (held >= m_wsHeld)
      s_sockheld += held - m_wsHeld;
    else
      s_sockheld -= m_wsHeld - held;
    m_wsHeld = held;
  };
  // Each read answers one ping at most, the last one's payload: a pong may
  // answer only the newest ping (RFC 6455, 5.5.3).
  bool pinged = false;
  WebSocketBytes lastPing;
  // A frame the protocol forbids, a message past the maximum, or more held
  // than the cap allows: the connection is closed with the code that says
  // why.
  // During a flood of connections its server counts the going instead
  // (see tgServer::NoteChurn).
  const bool tell = !m_server || !m_server->InFlood();
  const auto closeWith = [&](uint16_t closeCode, const char* problem) {
    if (tell)
      g_pDebugConsole->Output("Socket(%d): WebSocket error (%s), closing with %d\n", int(m_id), problem,
                              int(closeCode));
    const uint8_t code[2] = {uint8_t(closeCode >> 8), uint8_t(closeCode)};
    m_pendingPong.clear();
    WebSocket_AppendFrame(&m_controlOut, kWebSocket_Close, true, nullptr, code, 2);
    FlushControl();
    // Only the peer's close is looked for from here (nothing is kept).
    m_wsReader->Discard();
    account();
    m_state = SocketState_Closed;
    m_closingUntil = sockNowUs() + kWebSocketCloseWait;
    NoteBusy();
  };
  std::vector<WebSocketReader::Event> events;
  // One frame at a time, so that a message's packets and the frames after
  // it keep the pass's count between them.
  do {
    events.clear();
    const size_t took = m_wsReader->Feed(bytes, count, &events, pass->work > 0 ? 1 : 0);
    bytes = nullptr;
    count = 0;
    pass->work -= int32_t(took);
    account();
    for (WebSocketReader::Event& e : events) {
      switch (e.kind) {
        case WebSocketReader::Event::kMessage:
          // An empty message of a raw client is still a message.
          if (e.data.empty() && m_raw) {
            if (server) server->ProcessData(this, e.data.data(), 0, e.text ? 2 : 1);
            break;
          }
          if (m_state != SocketState_Closed) TakePackets(server, e.data.data(), e.data.size(), e.text ? 2 : 1, pass);
          break;
        case WebSocketReader::Event::kPing:
          pinged = true;
          lastPing.swap(e.data);
          break;
        case WebSocketReader::Event::kPong:
          break;
        case WebSocketReader::Event::kClose: {
          if (tell && e.closeCode)
            g_pDebugConsole->Output("Socket(%d): Connection closed, error code %d.\n", int(m_id), int(e.closeCode));
          else if (tell)
            g_pDebugConsole->Output("Socket(%d): Connection closed, no error.\n", int(m_id));
          // Answered with a close carrying its code (none when it had
          // none), so that the peer's close completes cleanly; then the
          // socket goes as for a close this end began, with nothing more to
          // wait for from the peer.
          const uint8_t code[2] = {uint8_t(e.closeCode >> 8), uint8_t(e.closeCode)};
          m_pendingPong.clear();
          WebSocket_AppendFrame(&m_controlOut, kWebSocket_Close, true, nullptr, code, e.closeCode ? 2 : 0);
          FlushControl();
          account();
          m_state = SocketState_Closed;
          m_closingUntil = sockNowUs() + kWebSocketCloseWait;
          NoteBusy();
          return;
        }
        case WebSocketReader::Event::kError:
          return closeWith(e.closeCode, e.problem.c_str());
      }
    }
    if (m_state == SocketState_Closed || took == 0) break;
  } while (pass->work > 0);
  if (m_wsReader->HasBacklog()) m_backlog = true;
  if (m_wsHeld > 0 && s_sockheld.load() > s_sockmaxHeld)
    return closeWith(kWebSocketClose_TooBig, "unfinished frames past the cap of held bytes");
  if (pinged && m_state != SocketState_Closed) {
    // A newer answer replaces one that has not begun to go out.
    m_pendingPong.clear();
    WebSocket_AppendFrame(&m_pendingPong, kWebSocket_Pong, true, nullptr, lastPing.data(), lastPing.size());
    FlushControl();
  }
}

bool tgSocket::ContinueClosing(int64_t nowUs) {
  if (!FlushControl()) return true;
  // The close frame is out: nothing more is sent.
  if (!m_writeShut && !HasControlOut() && !HasOut()) {
    sockSys().ShutdownWrite(m_handle);
    m_writeShut = true;
  }
  // What the peer still sends is read and dropped (the pass's bytes at
  // most), looking for its close or the end of its stream.
  bool peerDone = m_wsReader && m_wsReader->PeerClosed();
  std::vector<WebSocketReader::Event> events;
  for (size_t left = s_sockpassBytes; left > 0 && !peerDone;) {
    if (m_receive.size() < kNetworkReadChunk) m_receive.resize(kNetworkReadChunk);
    const long n = Recv(m_receive.data(), std::min(left, m_receive.size()));
    if (n < 0) {
      const int error = sockSys().LastError();
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) break;
      return true;  // a failed connection has nothing more to hear
    }
    if (n == 0) {
      peerDone = true;
      break;
    }
    left -= size_t(n);
    if (m_wsReader) m_wsReader->Feed(m_receive.data(), size_t(n), &events);
    events.clear();
    peerDone = m_wsReader && m_wsReader->PeerClosed();
  }
  // Over once both closes have passed, or when the wait is spent.
  return (peerDone && m_writeShut) || nowUs >= m_closingUntil;
}

bool tgSocket::FlushControl() {
  if (!FlushOut()) {
    m_controlOut.clear();
    m_pendingPong.clear();
    return false;
  }
  // Control frames wait behind the frames queued before them.
  if (HasOut()) return true;
  for (;;) {
    if (m_controlOut.empty()) {
      if (m_pendingPong.empty()) return true;
      m_controlOut.swap(m_pendingPong);
    }
    const long n = Send(m_controlOut.data(), m_controlOut.size());
    if (n <= 0) {
      const int error = sockSys().LastError();
      if (n < 0 && m_handle != kNoSocket && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)) return true;
      // A failed connection: the read finds its end; nothing more goes.
      m_controlOut.clear();
      m_pendingPong.clear();
      return false;
    }
    m_controlOut.erase(m_controlOut.begin(), m_controlOut.begin() + n);
  }
}

long tgSocket::SendWebSocket(const void* bytes, size_t count, bool addPacketHeader, bool text) {
  // Nothing follows a close frame.
  if ((!m_server && !m_wsClient) || Closing()) return -1;
  if (m_server && HasOut()) {
    // A message the queue must refuse is refused before it is framed.
    const size_t payloadSize = count + (addPacketHeader ? kPacketHeaderSize : 0);
    const size_t frameSize = payloadSize + (payloadSize < 126 ? 2 : payloadSize < 65536 ? 4 : 10);
    if (!FlushOut()) return -1;
    if (HasOut() && RefuseQueued(ControlOutBytes() + frameSize)) return -1;
  }
  std::vector<uint8_t> payload;
  const void* data = bytes;
  size_t size = count;
  if (addPacketHeader) {
    payload.resize(count + kPacketHeaderSize);
    sockWriteU32(payload.data(), kPacketMagic);
    sockWriteU32(payload.data() + 4, uint32_t(kPacketHeaderSize));
    sockWriteU32(payload.data() + 8, uint32_t(count));
    if (count) std::memcpy(payload.data() + kPacketHeaderSize, bytes, count);
    data = payload.data();
    size = payload.size();
  }
  if (!m_server) return m_wsClient->Send(data, size, text) ? long(count) : -1;
  if (!FlushControl()) return -1;
  std::vector<uint8_t>& frame = sockStaging();
  frame.clear();
  WebSocket_AppendFrame(&frame, text ? kWebSocket_Text : kWebSocket_Binary, true, nullptr, data, size);
  // Control frames still waiting go first (a frame begun must end before
  // another starts): into the queue, this frame behind them, as the queue's
  // bound allows.
  const size_t control = ControlOutBytes();
  if (control == 0) return QueueSend(frame.data(), frame.size()) < 0 ? -1 : long(count);
  if (RefuseQueued(control + frame.size())) return -1;
  if (!HasOut()) m_outProgressAt = sockNowUs();
  if (!m_out.Append(m_controlOut.data(), m_controlOut.size()) ||
      !m_out.Append(m_pendingPong.data(), m_pendingPong.size()) || !m_out.Append(frame.data(), frame.size()))
    return FailQueue();
  m_controlOut.clear();
  m_pendingPong.clear();
  m_outPeak = std::max(m_outPeak, OutBytes());
  NoteBusy();
  return long(count);
}
