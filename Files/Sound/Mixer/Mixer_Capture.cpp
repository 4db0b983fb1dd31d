// Capture: the device list the recording built-ins see, capture devices over
// Platform/AudioIn, and the ring their samples wait in until the main thread
// reads them.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "AudioIn/AudioIn.h"
#include "Sound/Bus/Bus_Manager.h"
#include "Sound/Mixer/Mixer_Device.h"

namespace mixer {

// ---------------------------------------------------------------------------
// CaptureRingBuffer

CaptureRingBuffer::CaptureRingBuffer(int32_t samples) : m_size(std::max(samples, 2)) {
  // One slot always stays empty, so that equal read and write positions mean an empty ring and not
  // a full one; hence the minimum of 2.
  m_data = static_cast<int16_t*>(Audio_AlignedAlloc(static_cast<size_t>(m_size) * sizeof(int16_t), 16));
  // A size of 0 marks the failed allocation; the other methods test it before they take a
  // remainder by it.
  if (!m_data) m_size = 0;
}

CaptureRingBuffer::~CaptureRingBuffer() { Audio_AlignedFree(m_data); }

int32_t CaptureRingBuffer::Write(const int16_t* data, int32_t count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_size == 0 || count <= 0) return 0;
  // With size 8, read at 2 and write at 6, the space is (8 + 2 - 6 - 1) % 8 = 3. Samples beyond
  // the space are dropped, and waiting ones are not overwritten.
  const int32_t space = (m_size + m_read - m_write - 1) % m_size;
  const int32_t n = std::min(space, count);
  // The copy splits at the end of the memory: in that example 2 samples go to slots 6 and 7 and
  // the third to slot 0, leaving write at 1, just behind read.
  const int32_t first = std::min(n, m_size - m_write);
  std::memcpy(m_data + m_write, data, static_cast<size_t>(first) * sizeof(int16_t));
  std::memcpy(m_data, data + first, static_cast<size_t>(n - first) * sizeof(int16_t));
  m_write = (m_write + n) % m_size;
  return n;
}

int32_t CaptureRingBuffer::Read(int16_t* data, int32_t count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_size == 0 || count <= 0) return 0;
  // With size 8, read at 2 and write at 1, this gives 7, the most such a ring can hold.
  const int32_t waiting = (m_size + m_write - m_read) % m_size;
  const int32_t n = std::min(waiting, count);
  const int32_t first = std::min(n, m_size - m_read);
  std::memcpy(data, m_data + m_read, static_cast<size_t>(first) * sizeof(int16_t));
  std::memcpy(data + first, m_data, static_cast<size_t>(n - first) * sizeof(int16_t));
  m_read = (m_read + n) % m_size;
  return n;
}

int32_t CaptureRingBuffer::Available() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_size == 0 ? 0 : (m_size + m_write - m_read) % m_size;
}

// ---------------------------------------------------------------------------
// ALCdevice_capture

ALCdevice_capture::ALCdevice_capture(const char* name) : m_name(name ? name : "") {
  format = AL_FORMAT_MONO16;
  frequency = 16000;
}

ALCdevice_capture::~ALCdevice_capture() { CaptureClose(); }

// Static so that it can be handed to the input as a plain callback; CaptureOpen passes the device
// as self.
void ALCdevice_capture::Captured(void* self, const int16_t* samples, int32_t count) {
  auto* device = static_cast<ALCdevice_capture*>(self);
  if (device->m_ring) device->m_ring->Write(samples, count);
}

void ALCdevice_capture::CaptureOpen(int32_t rate, int32_t bytes) {
  CaptureClose();
  std::string error;
  m_in = AudioIn_Create(nullptr, &error);
  if (!m_in) {
    std::printf("No audio capture back end: %s\n", error.c_str());
    return;
  }
  // Twice the bytes asked for (2 s of 16-bit mono at 16 kHz for 32000).
  m_ring = std::make_unique<CaptureRingBuffer>(std::max(bytes, 1));
  // The ring exists before the input is given the callback, which writes into it. On failure both
  // are dropped and m_open stays false, which Capture_OpenByName checks.
  if (!m_in->Open(m_name.c_str(), rate, &ALCdevice_capture::Captured, this)) {
    std::printf("Unable to open capture device '%s': %s\n", m_name.c_str(), m_in->LastError());
    m_in.reset();
    m_ring.reset();
    return;
  }
  frequency = rate;
  m_open = true;
  std::printf("Using audio input with stream format: %d Hz - %d channel(s) - %d bits/sample\n", rate, 1, 16);
}

void ALCdevice_capture::CaptureClose() {
  if (m_in) {
    // The input is stopped, closed and destroyed before the ring, because Captured writes to the
    // ring through this device.
    m_in->Stop();
    m_in->Close();
    m_in.reset();
  }
  m_ring.reset();
  m_open = false;
}

void ALCdevice_capture::CaptureStart() {
  if (m_in) m_in->Start();
}

void ALCdevice_capture::CaptureStop() {
  if (m_in) m_in->Stop();
}

void ALCdevice_capture::CaptureSamples(void* buffer, int32_t samples) {
  if (!m_ring || !buffer || samples <= 0) return;
  // If fewer samples wait than were asked for, the rest of the caller's buffer is left as it was;
  // AvailableSamples tells how many are waiting.
  m_ring->Read(static_cast<int16_t*>(buffer), samples);
}

int32_t ALCdevice_capture::AvailableSamples() { return m_ring ? m_ring->Available() : 0; }

// ---------------------------------------------------------------------------
// The device list

namespace {

constexpr size_t kCaptureListBytes = 1024;
char s_captureList[kCaptureListBytes];

}  // namespace

const char* Capture_ListDevices() {
  // Clearing the whole array supplies the empty name that ends the list, and an empty list when
  // there is no input. The result is shared static memory, rewritten by the next call.
  std::memset(s_captureList, 0, sizeof s_captureList);
  std::unique_ptr<IAudioIn> in = AudioIn_Create();
  if (!in) return s_captureList;
  size_t used = 0;
  const std::vector<std::string> names = in->ListDevices();
  for (size_t i = 0; i < names.size(); ++i) {
    // The name, its NUL and the list's closing empty name must fit.
    if (used + names[i].size() + 2 > kCaptureListBytes) {
      std::printf("out of space for device string %d\n", static_cast<int>(i));
      break;
    }
    std::memcpy(s_captureList + used, names[i].c_str(), names[i].size() + 1);
    used += names[i].size() + 1;
  }
  return s_captureList;
}

ALCdevice_struct* Capture_OpenByName(const char* name) {
  if (!name) return nullptr;
  auto* device = new ALCdevice_capture(name);
  device->CaptureOpen(16000, 32000);
  // CaptureOpen returns nothing, so IsOpen is how a failure shows; on success the caller receives
  // the new device.
  if (!device->IsOpen()) {
    delete device;
    return nullptr;
  }
  return device;
}

}  // namespace mixer
