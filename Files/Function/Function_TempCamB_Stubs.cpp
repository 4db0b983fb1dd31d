// Temporary: the camera manager members the camera built-ins call, until the
// manager's own bodies land in Graphics_Support.cpp. Delete with that change.
#include <cstring>

#include "Graphics/Graphics_Support.h"
#include "MemoryManager/MemoryManager.h"

// Keeps cameras in an array of owned pointers where a camera's id is its slot index. StaticInit
// sets the capacity that CreateCamera uses for its first allocation, so it has to run before the
// first camera is made. GetCamera gives null for an empty slot or an id outside the array, and
// destroying and activating go through it.
CCameraManager g_CameraManager;
int32_t g_DefaultCameraId = -1;

void CCameraManager::StaticInit() {
  StaticRelease();
  m_capacity = 1;
  m_searchStart = 0;
}

void CCameraManager::StaticRelease() {
  for (int32_t i = 0; m_slots && i < m_capacity; ++i) DestroyCamera(i);
  delete[] m_slots;
  m_slots = nullptr;
  m_active = nullptr;
  m_lastHit = -1;
}

CCamera* CCameraManager::CreateCamera() {
  if (!m_slots) {
    m_slots = new CCamera*[m_capacity]();
  }
  int32_t slot = -1;
  for (int32_t i = m_searchStart; i < m_capacity; ++i) {
    if (!m_slots[i]) {
      slot = i;
      break;
    }
  }
  // With capacity 1 and slot 0 taken, the array grows to 2 and the new camera gets id 1.
  if (slot < 0) {
    CCamera** grown = new CCamera*[m_capacity * 2]();
    std::memcpy(grown, m_slots, sizeof(CCamera*) * m_capacity);
    delete[] m_slots;
    m_slots = grown;
    slot = m_capacity;
    m_capacity *= 2;
  }
  CCamera* camera = new CCamera();
  camera->SetID(slot);
  m_slots[slot] = camera;
  m_lastHit = slot;
  return camera;
}

CCamera* CCameraManager::GetCamera(int32_t id) {
  if (!m_slots || id < 0 || id >= m_capacity) return nullptr;
  return m_slots[id];
}

void CCameraManager::DestroyCamera(int32_t id) {
  CCamera* camera = GetCamera(id);
  if (!camera) return;
  if (m_active == camera) m_active = nullptr;
  // The slot and m_active are cleared before the camera goes, so neither is left pointing at it.
  m_slots[id] = nullptr;
  m_lastHit = -1;
  CCamera::Destroy(camera);
}

CCamera* CCameraManager::SetActiveCamera(int32_t id) {
  m_active = GetCamera(id);
  return m_active;
}
