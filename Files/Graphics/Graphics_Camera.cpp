// Cameras: matrices, the 2D test, following a target, scripts and the
// collector proxy that keeps method-valued scripts alive.
#include "Graphics/Graphics_Camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Base/Base_Matrix.h"
#include "Buffer/Buffer_SavedStream.h"
#include "Buffer/IBuffer.h"
#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "Code/Code_Runtime.h"
#include "Draw/Draw_Surface.h"
#include "Renderer/Renderer_Matrix.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Class.h"
#include "Room/Room_Current.h"
#include "Script/Script_Main.h"

// Keeps view and projection matrices for cameras, moves them after a target or through a script,
// and hands them to the renderer. A manager stores cameras in a slot array in which a camera's id
// is its slot, and small caches speed up the lookup by id. Position changes mark a camera dirty;
// the matrices are rebuilt when something next asks for them. Scripts may destroy the camera they
// run on, so deletion waits for the outermost script scope. Room start and end create and drop the
// script instance and room-owned cameras, and a saved-game section stores and restores all slots.
CInstance* g_CameraScriptInstance = nullptr;

namespace {

bool IsMethodValue(const RValue& value) {
  const TGObjectBase* object = RValue_GetObject(&value);
  return RValue_GetKind(&value) == VALUE_OBJECT && object && object->m_kind == OBJECT_KIND_SCRIPTREF;
}

// A copy inverted in place; a singular matrix leaves the copy as it was.
void InvertInto(float out[16], const float m[16]) {
  std::memcpy(out, m, 16 * sizeof(float));
  Matrix_Invert(out);
}

// Moves the view just enough to keep the target at least `border` inside it. With view 0, size 100
// and border 20, a target at 90 gives 90 + 20 - 100 = 10, and a target at 50 changes nothing.
// Borders that fill the whole view leave no free zone, so the target is centred.
float FollowAxis(float view, float size, float border, float target) {
  if (size <= 2.0f * border) return target - size / 2.0f;
  if (view > target - border) return target - border;
  if (target + border > view + size) return target + border - size;
  return view;
}

// A negative roomSize means no room, and the far edge is then not limited. The far edge is applied
// last and wins: a view of 1000 in a room of 800 ends at -200.
float ClampAxis(float pos, float size, int32_t roomSize) {
  pos = std::max(0.0f, pos);
  if (roomSize >= 0 && pos + size > static_cast<float>(roomSize)) pos = static_cast<float>(roomSize) - size;
  return pos;
}

// A negative speed means no limit. Otherwise the step is cut to `speed`: from 0 to 100 at speed 5
// gives 5, and a shorter distance is covered in full.
float LimitSpeed(float from, float to, float speed) {
  if (speed < 0.0f) return to;
  if (from > to && from - to > speed) return from - speed;
  if (from < to && to - from > speed) return from + speed;
  return to;
}

}  // namespace

// Counts the camera's running scripts; the outermost one's end deletes a
// camera that was destroyed meanwhile.
CCamera::ScriptScope::ScriptScope(CCamera* camera) : m_camera(camera) { ++camera->m_scriptDepth; }

// May delete the camera, so code that lets the outermost scope end must not touch the camera
// afterwards.
CCamera::ScriptScope::~ScriptScope() {
  if (--m_camera->m_scriptDepth == 0 && m_camera->m_destroyPending) delete m_camera;
}

// ===========================================================================
// Life

CCamera::CCamera() {
  Matrix_Identity(m_proj);
  Matrix_Identity(m_view);
  Matrix_Identity(m_viewProj);
  Matrix_Identity(m_invProj);
  Matrix_Identity(m_invView);
  Matrix_Identity(m_invViewProj);
  // flags is cleared before the init calls because the members hold no valid value yet. The -1
  // stored next is what RunScript reads as "no script".
  m_beginScript.flags = 0;
  m_endScript.flags = 0;
  m_updateScript.flags = 0;
  RValue_InitReal(&m_beginScript, -1.0);
  RValue_InitReal(&m_endScript, -1.0);
  RValue_InitReal(&m_updateScript, -1.0);
}

CCamera::~CCamera() {
  if (m_proxy) {
    // The collector may keep the proxy for a while after the camera is gone. With the back pointer
    // cleared, MarkValues returns at once instead of reading freed scripts.
    m_proxy->m_pCamera = nullptr;
    GC_RemoveFromRoot(m_proxy);
    m_proxy = nullptr;
  }
  RValue_Free(&m_beginScript);
  RValue_Free(&m_endScript);
  RValue_Free(&m_updateScript);
}

void CCamera::Destroy(CCamera* camera) {
  if (!camera) return;
  // One of the camera's own scripts is still running, so deletion is left to the outermost
  // ScriptScope. The manager has already emptied the slot, and the id no longer finds the camera.
  if (camera->m_scriptDepth > 0) {
    camera->m_destroyPending = true;
    return;
  }
  delete camera;
}

// ===========================================================================
// Matrices

void CCamera::RecomputeDerived() {
  InvertInto(m_invView, m_view);
  InvertInto(m_invProj, m_proj);
  Matrix_Multiply(m_viewProj, m_view, m_proj);
  InvertInto(m_invViewProj, m_viewProj);
  const float* p = m_proj;
  const float* v = m_view;
  // The camera counts as 2D when the projection neither mixes axes nor divides by depth (p[11] is
  // 0) and the view doesn't let z shift x or y on the screen. A turn about the z axis still
  // passes.
  m_is2D = (p[1] == 0.0f && p[2] == 0.0f && p[4] == 0.0f && p[6] == 0.0f && p[8] == 0.0f && p[9] == 0.0f &&
            p[11] == 0.0f && v[2] == 0.0f && v[6] == 0.0f)
               ? 1
               : 0;
}

void CCamera::SetViewMat(const float m[16]) {
  // memmove allows m to be the camera's own matrix.
  std::memmove(m_view, m, sizeof m_view);
  RecomputeDerived();
}

void CCamera::SetProjMat(const float m[16]) {
  std::memmove(m_proj, m, sizeof m_proj);
  RecomputeDerived();
}

namespace {

// Eye and target share x and y, so the camera looks straight along z and the angle turns only the
// up vector. Angle 0 gives up (0, 1, 0), and 90 degrees gives (-1, 0, 0).
void BuildLookAtFrom(float out[16], float centreX, float centreY, float eyeZ, float angle) {
  const float turn = -angle * kMatrixDegToRad;
  const float eye[3] = {centreX, centreY, eyeZ};
  const float at[3] = {centreX, centreY, 0.0f};
  const float up[3] = {std::sin(turn), std::cos(turn), 0.0f};
  Matrix_BuildLookAt(out, eye, at, up);
}

}  // namespace

void CCamera::BuildOrthoMatrices(float centreX, float centreY) {
  float view[16], proj[16];
  // With the eye at z -16000 and a depth range of 0 to 32000, things at depths from -16000 to
  // 16000 are visible.
  BuildLookAtFrom(view, centreX, centreY, -16000.0f, m_angle);
  Matrix_BuildOrtho(proj, m_viewWidth, m_viewHeight, 0.0f, 32000.0f);
  SetViewMat(view);
  SetProjMat(proj);
  m_dirty = 0;
}

void CCamera::BuildPerspectiveMatrices(float centreX, float centreY) {
  float view[16], proj[16];
  // The eye stands one view width away from the z = 0 plane, so the distance grows with the view.
  // The height passed on is relative to a width of 1: a 1024 by 768 view gives -0.75.
  BuildLookAtFrom(view, centreX, centreY, -m_viewWidth, m_angle);
  Matrix_BuildPerspective(proj, 1.0f, -(m_viewHeight / m_viewWidth), 1.0f, 32000.0f);
  SetViewMat(view);
  SetProjMat(proj);
  m_dirty = 0;
}

void CCamera::RebuildMatrices() {
  const float cx = m_viewX + m_viewWidth / 2.0f;
  const float cy = m_viewY + m_viewHeight / 2.0f;
  // The current projection decides which kind is built: element 11 is 0 for an orthographic matrix
  // and non-zero for a perspective one. A custom matrix keeps its kind, but its other values are
  // replaced by ones computed from position, size and angle.
  if (m_proj[11] == 0.0f) {
    BuildOrthoMatrices(cx, cy);
  } else {
    BuildPerspectiveMatrices(cx, cy);
  }
}

// The getters bring stale matrices up to date first, so a caller sees the effect of position
// changes without calling Update.
void CCamera::GetViewMat(float out[16]) {
  if (m_dirty) RebuildMatrices();
  std::memcpy(out, m_view, sizeof m_view);
}
void CCamera::GetProjMat(float out[16]) {
  if (m_dirty) RebuildMatrices();
  std::memcpy(out, m_proj, sizeof m_proj);
}
void CCamera::GetViewProjMat(float out[16]) {
  if (m_dirty) RebuildMatrices();
  std::memcpy(out, m_viewProj, sizeof m_viewProj);
}
void CCamera::GetInvViewProjMat(float out[16]) {
  if (m_dirty) RebuildMatrices();
  std::memcpy(out, m_invViewProj, sizeof m_invViewProj);
}

// Copies how the camera looks, not what it is: id, scripts, target, speed and border stay this
// camera's own.
void CCamera::CopyFrom(const CCamera& other) {
  if (&other == this) return;
  std::memcpy(m_proj, other.m_proj, sizeof m_proj);
  std::memcpy(m_view, other.m_view, sizeof m_view);
  std::memcpy(m_viewProj, other.m_viewProj, sizeof m_viewProj);
  std::memcpy(m_invProj, other.m_invProj, sizeof m_invProj);
  std::memcpy(m_invView, other.m_invView, sizeof m_invView);
  std::memcpy(m_invViewProj, other.m_invViewProj, sizeof m_invViewProj);
  m_viewX = other.m_viewX;
  m_viewY = other.m_viewY;
  m_viewWidth = other.m_viewWidth;
  m_viewHeight = other.m_viewHeight;
  m_angle = other.m_angle;
}

void CCamera::Apply() {
  if (m_dirty) RebuildMatrices();
  float roomWidth, roomHeight;
  Room_GetCurrentSize(&roomWidth, &roomHeight);
  GR_SetCullRectFromMatrices(m_view, m_proj, m_invView, m_invViewProj, roomWidth, roomHeight);
  float sent[16];
  // The sign change is made on a copy, so m_proj and the matrices derived from it keep one
  // convention whatever the renderer needs.
  std::memcpy(sent, m_proj, sizeof sent);
  if (kProjYSign != -1.0f) {
    // x diag(1, -1, 1, 1): the y column negated.
    for (int r = 0; r < 4; ++r) sent[4 * r + 1] = -sent[4 * r + 1];
  }
  GR_D3D_SetMatrices(nullptr, m_view, sent);
}

// ===========================================================================
// Following

CInstance* CCamera::FindTarget() const {
  if (m_target < 0) return nullptr;
  // Values from 100000 up are instance ids and smaller ones are object indices. For an object, the
  // first living instance in its list is followed.
  if (m_target >= 100000) {
    CInstance* instance = Instance_FindById(m_target);
    return instance && instance->IsAlive() ? instance : nullptr;
  }
  CObject* object = Object_Get(m_target);
  if (!object) return nullptr;
  for (auto* node = object->m_allInstances.m_pHead; node && node->m_pValue; node = node->m_pNext) {
    if (node->m_pValue->IsAlive()) return node->m_pValue;
  }
  return nullptr;
}

void CCamera::Follow(float targetX, float targetY, int32_t roomWidth, int32_t roomHeight) {
  // Rounding the target down keeps fractional movement of the instance from shifting the view by
  // parts of a pixel.
  const float tx = std::floor(targetX);
  const float ty = std::floor(targetY);
  float nx = FollowAxis(m_viewX, m_viewWidth, m_borderX, tx);
  float ny = FollowAxis(m_viewY, m_viewHeight, m_borderY, ty);
  nx = ClampAxis(nx, m_viewWidth, roomWidth);
  ny = ClampAxis(ny, m_viewHeight, roomHeight);
  // The speed limit comes after the room clamp and so has the last word: a view outside the room
  // moves back in at its set speed instead of jumping.
  nx = LimitSpeed(m_viewX, nx, m_speedX);
  ny = LimitSpeed(m_viewY, ny, m_speedY);
  m_viewX = nx;
  m_viewY = ny;
  RebuildMatrices();
}

void CCamera::Update() {
  if (m_destroyPending) return;
  // This outer scope keeps the camera alive after RunScript returns, even if the script destroyed
  // it. The members read below would otherwise be freed memory.
  ScriptScope scope(this);
  // An update script replaces following altogether: the target is looked at only when no script is
  // set.
  if (!RunScript(m_updateScript)) {
    if (CInstance* target = FindTarget()) {
      if (target->m_instFlags & INSTANCE_BBOX_DIRTY) target->RefreshBoundingBox(true);
      const CRoom* room = Run_Room;
      // With no current room the size is passed as -1, which turns off the far-edge limit in
      // ClampAxis.
      Follow(target->x, target->y, room ? room->m_width : -1, room ? room->m_height : -1);
    }
  }
  if (!m_destroyPending && m_dirty) RebuildMatrices();
}

// ===========================================================================
// Scripts

bool CCamera::RunScript(const RValue& script) {
  if (m_destroyPending) return false;
  ScriptScope scope(this);
  const int32_t savedObject = Event_CurrentObject;
  // Event_CurrentObject carries the camera's id while the script runs; Restore puts the old value
  // back.
  Event_CurrentObject = m_id;
  // The value is copied: the script may replace or release the camera's own.
  RValue callee;
  callee.flags = 0;
  RValue_InitUndefined(&callee);
  RValue_Assign(&callee, &script);
  RValue result;
  result.flags = 0;
  RValue_InitUndefined(&result);
  bool ran = true;
  // Declared after `scope` and therefore destroyed before it: the values are freed and the event
  // object restored before the camera itself may be deleted.
  struct Restore {
    int32_t saved;
    RValue* values[2];
    ~Restore() {
      Event_CurrentObject = saved;
      RValue_Free(values[0]);
      RValue_Free(values[1]);
    }
  } restore{savedObject, {&callee, &result}};
  if (IsMethodValue(callee)) {
    Method_CallValue(g_CameraScriptInstance, g_CameraScriptInstance, &result, &callee, 0, nullptr);
  } else {
    const int32_t index = RValue_ToInt32(&callee);
    // Reporting false for -1 is what lets Update fall back to following a target.
    if (index == -1) {
      ran = false;
    } else if (g_CameraScriptInstance) {
      Script_Run(index, g_CameraScriptInstance, g_CameraScriptInstance, 0, &result, ScriptArgList{0, nullptr});
    }
  }
  return ran;
}

bool CCamera::RunBeginScript() { return RunScript(m_beginScript); }
bool CCamera::RunEndScript() { return RunScript(m_endScript); }

bool CCamera::SetScript(RValue* field, const RValue& value, const char* name) {
  if (!Camera_ValidateScript(&value, name)) return false;
  const RValue source = value;
  // The proxy is made for the first method value and then kept. Plain script indices need no
  // marking, so most cameras get by without one.
  if (IsMethodValue(source) && !m_proxy) m_proxy = new Camera_GCProxy(this);
  // The assignment runs with the proxy as the current container, because the collector sees the
  // camera's values through it. Push and pop have to stay paired.
  GC_PushContainer(m_proxy);
  RValue_Assign(field, &source);
  GC_PopContainers(1);
  return true;
}

bool CCamera::SetBeginScript(const RValue& value) {
  return SetScript(&m_beginScript, value, "camera_set_begin_script");
}
bool CCamera::SetEndScript(const RValue& value) { return SetScript(&m_endScript, value, "camera_set_end_script"); }
bool CCamera::SetUpdateScript(const RValue& value) {
  return SetScript(&m_updateScript, value, "camera_set_update_script");
}

// ===========================================================================
// The collector proxy

void Camera_GCProxy::MarkValues() {
  if (!m_pCamera) return;
  GC_MarkValue(&m_pCamera->m_beginScript, this);
  GC_MarkValue(&m_pCamera->m_endScript, this);
  GC_MarkValue(&m_pCamera->m_updateScript, this);
}

// ===========================================================================
// The camera manager

CCameraManager g_CameraManager;
// Id of the camera used when no view names one; -1 until Camera_ResetAll creates it.
int32_t g_DefaultCameraId = -1;

namespace {

// Offers the script instance to the collector as a root. Returns how many entries were written,
// which is 0 while there is no instance or no room in `out`.
int32_t CameraCollectorRoots(TGObjectBase** out, int32_t max) {
  if (!g_CameraScriptInstance || max < 1) return 0;
  out[0] = g_CameraScriptInstance;
  return 1;
}

}  // namespace

void CCameraManager::StaticInit() {
  StaticRelease();
  m_capacity = 1;
  m_searchStart = 0;
}

void CCameraManager::StaticRelease() {
  // Reset walks m_slots to destroy the cameras, so it must run before the array is deleted.
  Reset();
  delete[] m_slots;
  m_slots = nullptr;
  m_capacity = 1;
  m_searchStart = 0;
}

// Also makes the first allocation: after StaticInit there is a capacity of 1 but no array, and
// Grow(m_capacity) creates it. The trailing () zeroes the new slots, which marks them free.
void CCameraManager::Grow(int32_t capacity) {
  if (m_slots && capacity <= m_capacity) return;
  capacity = std::max(capacity, m_capacity);
  auto** slots = new CCamera*[static_cast<size_t>(capacity)]();
  if (m_slots) std::copy(m_slots, m_slots + m_capacity, slots);
  delete[] m_slots;
  m_slots = slots;
  m_capacity = capacity;
}

// Keeps the rule that id equals slot, which DestroyAll and the saved-game section depend on.
void CCameraManager::Place(CCamera* camera, int32_t slot) {
  m_slots[slot] = camera;
  camera->SetID(slot);
  m_lastHit = slot;
}

int32_t CCameraManager::TakeSlot() {
  Grow(m_capacity);
  for (int32_t i = std::max(0, m_searchStart); i < m_capacity; ++i)
    if (!m_slots[i]) return i;
  // All searched slots are taken. Doubling from 4 to 8 makes slot 4, the old capacity, the first
  // new free one. Slots below m_searchStart are not reused.
  const int32_t slot = m_capacity;
  Grow(m_capacity * 2);
  return slot;
}

CCamera* CCameraManager::CreateCamera() {
  auto* camera = new CCamera();
  Place(camera, TakeSlot());
  return camera;
}

// Takes ownership in each case: the camera is placed or, if its id can't be used, deleted.
void CCameraManager::AddCamera(CCamera* camera, int32_t id) {
  if (!camera) return;
  if (id == -1) {
    Place(camera, TakeSlot());
    return;
  }
  // Ids below -1 (a damaged saved game) name no slot: the camera is dropped.
  if (id < -1) {
    delete camera;
    return;
  }
  Grow(m_capacity);
  if (id >= m_capacity) {
    const int64_t twice = 2 * static_cast<int64_t>(m_capacity);
    // Growth at least doubles. With capacity 4, id 5 gives 8 slots and id 20 gives 36. The sum is
    // done in 64 bits so that a huge id can't overflow before the INT32_MAX check.
    const int64_t wanted = id >= twice ? static_cast<int64_t>(id) + 16 : twice;
    if (wanted > INT32_MAX) {
      delete camera;
      return;
    }
    Grow(static_cast<int32_t>(wanted));
  }
  // A camera already in the slot is destroyed first, because overwriting the pointer would leak it
  // and leave the caches pointing at it.
  if (m_slots[id]) DestroyCamera(id);
  Place(camera, id);
}

// Tries the last slot used, then the cached default and view cameras, and only then searches the
// slots. FreeSlot clears a camera from the caches, so they hold no deleted pointers.
CCamera* CCameraManager::GetCamera(int32_t id) {
  if (m_slots && m_lastHit >= 0 && m_lastHit < m_capacity) {
    CCamera* hit = m_slots[m_lastHit];
    if (hit && hit->GetID() == id) return hit;
  }
  for (CCamera* quick : m_quick)
    if (quick && quick->GetID() == id) return quick;
  if (id == -1) return nullptr;
  const int32_t slot = FindSlot(id);
  return slot >= 0 ? m_slots[slot] : nullptr;
}

int32_t CCameraManager::FindSlot(int32_t id) {
  if (!m_slots) return -1;
  if (m_lastHit >= 0 && m_lastHit < m_capacity && m_slots[m_lastHit] && m_slots[m_lastHit]->GetID() == id)
    return m_lastHit;
  for (int32_t i = 0; i < m_capacity; ++i) {
    if (m_slots[i] && m_slots[i]->GetID() == id) {
      m_lastHit = i;
      return i;
    }
  }
  return -1;
}

CCamera* CCameraManager::SetActiveCamera(int32_t id) {
  m_active = GetCamera(id);
  return m_active;
}

// Created on first use and again after it was destroyed, since FreeSlot clears m_fallback. This
// camera is separate from the one g_DefaultCameraId names.
CCamera* CCameraManager::GetDefaultCamera() {
  if (!m_fallback) m_fallback = CreateCamera();
  return m_fallback;
}

CCamera* CCameraManager::CreateFromRoomView(const RoomView& view) {
  CCamera* camera = CreateCamera();
  camera->SetViewX(view.xview);
  camera->SetViewY(view.yview);
  camera->SetViewWidth(view.wview);
  camera->SetViewHeight(view.hview);
  camera->SetBorder(static_cast<float>(view.hborder), static_cast<float>(view.vborder));
  camera->SetSpeed(static_cast<float>(view.hspeed), static_cast<float>(view.vspeed));
  camera->SetViewAngle(0.0f);
  camera->SetTarget(view.object);
  // Built directly with both centres, for example x 0 and width 640 give 320, so the new camera
  // starts out orthographic with valid matrices.
  camera->BuildOrthoMatrices(view.xview + view.wview / 2.0f, view.yview + view.hview / 2.0f);
  return camera;
}

CCamera* CCameraManager::CloneCamera(int32_t id) {
  CCamera* source = GetCamera(id);
  if (!source) return nullptr;
  CCamera* clone = CreateCamera();
  clone->SetViewX(source->GetViewX());
  clone->SetViewY(source->GetViewY());
  clone->SetViewWidth(source->GetViewWidth());
  clone->SetViewHeight(source->GetViewHeight());
  clone->SetSpeed(source->GetSpeedX(), source->GetSpeedY());
  clone->SetBorder(source->GetBorderX(), source->GetBorderY());
  clone->SetViewAngle(source->GetViewAngle());
  clone->SetTarget(source->GetTarget());
  clone->SetBeginScript(source->GetBeginScript());
  clone->SetEndScript(source->GetEndScript());
  clone->SetUpdateScript(source->GetUpdateScript());
  // The matrices are copied last, so a custom view or projection set on the source carries over to
  // the clone.
  float m[16];
  std::memcpy(m, source->View(), sizeof m);
  clone->SetViewMat(m);
  std::memcpy(m, source->Projection(), sizeof m);
  clone->SetProjMat(m);
  clone->m_roomOwned = true;
  clone->m_kept = source->m_kept;
  return clone;
}

void CCameraManager::FreeSlot(int32_t slot) {
  CCamera* camera = m_slots[slot];
  // The slot and all cached pointers are cleared before Destroy, so nothing can reach the camera
  // even when its deletion is put off until a script ends.
  m_slots[slot] = nullptr;
  if (camera == m_active) m_active = nullptr;
  if (camera == m_fallback) m_fallback = nullptr;
  for (CCamera*& quick : m_quick)
    if (quick == camera) quick = nullptr;
  CCamera::Destroy(camera);
}

void CCameraManager::DestroyCamera(int32_t id) {
  if (id == -1) return;
  const int32_t slot = FindSlot(id);
  if (slot < 0) return;
  Surface_ForgetCamera(id);
  FreeSlot(slot);
  // The slot found is now empty, so the cached hit is dropped before the rebuild searches again.
  m_lastHit = -1;
  RebuildQuickCameras();
}

void CCameraManager::RebuildQuickCameras() {
  const CRoom* room = Run_Room;
  if (!room) return;
  // Entry 0 is the default camera and entry i + 1 belongs to view i. Without a current room the
  // function returns before this, and the old entries stay.
  m_quick[0] = nullptr;
  if (g_DefaultCameraId != -1) {
    const int32_t slot = FindSlot(g_DefaultCameraId);
    m_quick[0] = slot >= 0 ? m_slots[slot] : nullptr;
  }
  for (int32_t i = 0; i < kRoomViews; ++i) {
    const int32_t id = room->m_pViews[i]->cameraID;
    const int32_t slot = id == -1 ? -1 : FindSlot(id);
    m_quick[i + 1] = slot >= 0 ? m_slots[slot] : nullptr;
  }
}

void CCameraManager::EnsureScriptInstance() {
  if (!g_CameraScriptInstance) {
    // In no id table, object list or room list; nothing but this pointer
    // holds it, so the collector asks for it as an engine root.
    g_CameraScriptInstance = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
    GC_AddEngineRootsProvider(CameraCollectorRoots);
  }
  RebuildQuickCameras();
}

void CCameraManager::EndRoom() {
  if (g_CameraScriptInstance) {
    CInstance* instance = g_CameraScriptInstance;
    // Cleared before the delete, so neither the root provider nor RunScript can find an instance
    // that is being destroyed. With the collector active the instance is left for it to free.
    g_CameraScriptInstance = nullptr;
    if (!g_GCActive) delete instance;
  }
  if (m_slots) {
    // Starts at m_searchStart, which spares cameras in lower slots. Above it, those that are
    // room-owned and not kept are destroyed.
    for (int32_t i = std::max(0, m_searchStart); i < m_capacity; ++i) {
      CCamera* camera = m_slots[i];
      if (camera && camera->m_roomOwned && !camera->m_kept) DestroyCamera(camera->GetID());
    }
  }
  for (CCamera*& quick : m_quick) quick = nullptr;
}

void CCameraManager::DestroyAll() {
  if (m_slots) {
    for (int32_t i = 0; i < m_capacity; ++i)
      if (m_slots[i]) {
        Surface_ForgetCamera(i);
        FreeSlot(i);
      }
  }
  // The slots are empty now but the array stays, so ids can be handed out again without a new
  // allocation.
  m_lastHit = -1;
}

void CCameraManager::Reset() {
  DestroyAll();
  m_active = nullptr;
  m_fallback = nullptr;
  if (g_CameraScriptInstance) {
    CInstance* instance = g_CameraScriptInstance;
    g_CameraScriptInstance = nullptr;
    if (!g_GCActive) delete instance;
  }
  m_lastHit = -1;
  for (CCamera*& quick : m_quick) quick = nullptr;
}

// m_lastHit is the slot placed or found last. After the rooms are read, this moves the start of
// TakeSlot's search and EndRoom's sweep up to it.
void CCameraManager::FixSearchStart() { m_searchStart = std::max(0, m_lastHit); }

int32_t CCameraManager::CountCameras() const {
  int32_t count = 0;
  if (m_slots)
    for (int32_t i = 0; i < m_capacity; ++i) count += m_slots[i] ? 1 : 0;
  return count;
}

// ---------------------------------------------------------------------------
// The saved-game section

namespace {

void WriteS32(IBuffer* buffer, int32_t v) {
  RValue value;
  value.flags = 0;
  RValue_InitReal(&value, v);
  buffer->Write(eBuffer_S32, &value);
}

void WriteF32(IBuffer* buffer, float v) {
  RValue value;
  value.flags = 0;
  RValue_InitReal(&value, v);
  buffer->Write(eBuffer_F32, &value);
}

// A method value can't be stored as an index. It is written as -1, so the camera has no such
// script after loading.
int32_t SavedScript(const RValue& script) { return IsMethodValue(script) ? -1 : RValue_ToInt32(&script); }

}  // namespace

namespace {

// The record of slot `slot`: a camera's id is its slot (any other id would
// put two cameras in one slot).
bool ReadRecord(SaveReader& r, int32_t slot, CameraSavedRecord* out) {
  out->id = r.S32("camera id");
  if (r.ok && out->id != slot) return r.Refuse("camera id", "is not its slot");
  for (auto& matrix : out->matrices)
    for (float& element : matrix) element = r.F32("camera matrix element");
  static const char* const kFields[9] = {"camera view x",  "camera view y",  "camera view width",
                                         "camera view height", "camera speed x", "camera speed y",
                                         "camera border x", "camera border y", "camera angle"};
  for (int k = 0; k < 9; ++k) out->fields[k] = r.F32(kFields[k]);
  out->target = r.S32("camera target");
  for (int32_t& script : out->scripts) script = r.S32("camera script");
  out->is2D = r.S32("camera 2D flag") != 0;
  out->dirty = r.S32("camera dirty flag") != 0;
  return r.ok;
}

}  // namespace

void CCamera::WriteSaved(IBuffer* buffer) {
  WriteS32(buffer, m_id);
  for (const float* matrix : {m_proj, m_view, m_viewProj, m_invProj, m_invView, m_invViewProj})
    for (int k = 0; k < 16; ++k) WriteF32(buffer, matrix[k]);
  for (float field : {m_viewX, m_viewY, m_viewWidth, m_viewHeight, m_speedX, m_speedY, m_borderX, m_borderY, m_angle})
    WriteF32(buffer, field);
  WriteS32(buffer, m_target);
  WriteS32(buffer, SavedScript(m_beginScript));
  WriteS32(buffer, SavedScript(m_endScript));
  WriteS32(buffer, SavedScript(m_updateScript));
  WriteS32(buffer, m_is2D ? 1 : 0);
  WriteS32(buffer, m_dirty ? 1 : 0);
}

void CCamera::LoadSaved(const CameraSavedRecord& record) {
  m_id = record.id;
  float* matrices[6] = {m_proj, m_view, m_viewProj, m_invProj, m_invView, m_invViewProj};
  for (int m = 0; m < 6; ++m) std::memcpy(matrices[m], record.matrices[m], sizeof record.matrices[m]);
  float* fields[9] = {&m_viewX, &m_viewY, &m_viewWidth, &m_viewHeight, &m_speedX, &m_speedY,
                      &m_borderX, &m_borderY, &m_angle};
  for (int k = 0; k < 9; ++k) *fields[k] = record.fields[k];
  m_target = record.target;
  RValue* scripts[3] = {&m_beginScript, &m_endScript, &m_updateScript};
  for (int k = 0; k < 3; ++k) {
    // The old value is released first, since initialising over a method value would lose its
    // reference.
    RValue_Free(scripts[k]);
    RValue_InitReal(scripts[k], record.scripts[k]);
  }
  m_is2D = record.is2D ? 1 : 0;
  m_dirty = record.dirty ? 1 : 0;
}

void CCameraManager::WriteSaved(IBuffer* buffer) {
  WriteS32(buffer, m_capacity);
  // A flag is written for empty slots too, so a camera's position in the stream gives its slot,
  // which ReadRecord checks the id against.
  for (int32_t i = 0; i < m_capacity; ++i) {
    CCamera* camera = m_slots ? m_slots[i] : nullptr;
    WriteS32(buffer, camera ? 1 : 0);
    if (camera) camera->WriteSaved(buffer);
  }
}

bool CCameraManager::ReadSavedSection(SaveReader& r, std::vector<CameraSavedRecord>* records) {
  // Every slot takes at least its 4-byte present flag.
  const int32_t count = r.Count("camera slot count", 4);
  for (int32_t i = 0; r.ok && i < count; ++i) {
    if (r.S32("camera present flag") <= 0) continue;
    CameraSavedRecord record;
    if (!ReadRecord(r, i, &record)) break;
    records->push_back(record);
  }
  return r.ok;
}

void CCameraManager::ApplySaved(const std::vector<CameraSavedRecord>& records) {
  DestroyAll();
  for (const CameraSavedRecord& record : records) {
    auto* camera = new CCamera();
    camera->LoadSaved(record);
    // AddCamera owns the camera from here on and may already have deleted it, so it isn't used
    // again.
    AddCamera(camera, record.id);
  }
}

bool CCameraManager::ReadSaved(IBuffer* buffer) {
  if (!buffer) return false;
  // Everything is read before any camera goes, so a damaged section changes
  // nothing.
  const int32_t start = buffer->GetPosition();
  SaveReader r(buffer);
  std::vector<CameraSavedRecord> records;
  if (!ReadSavedSection(r, &records)) {
    // The position is put back as well, so the caller finds the buffer just as it was before the
    // failed read.
    buffer->Seek(eBufferSeek_Start, start);
    return false;
  }
  ApplySaved(records);
  return true;
}

// ---------------------------------------------------------------------------
// Rooms, the window and the frame update reach cameras by id.

int32_t CCameraManager_CreateFromRoomView(const RoomView& view) {
  return g_CameraManager.CreateFromRoomView(view)->GetID();
}

int32_t CCameraManager_CloneCamera(int32_t cameraId) {
  CCamera* clone = g_CameraManager.CloneCamera(cameraId);
  return clone ? clone->GetID() : -1;
}

void CCameraManager_RoomStart(CRoom*) { g_CameraManager.EnsureScriptInstance(); }

void CCameraManager_RoomEnd(CRoom* room) {
  if (!room) return;
  for (int32_t i = 0; i < kRoomViews; ++i) {
    // Has to come before EndRoom, which spares cameras marked as kept: those of a persistent room
    // survive until the room is entered again. A view with camera id -1 finds no camera and is
    // skipped.
    if (CCamera* camera = g_CameraManager.GetCamera(room->m_pViews[i]->cameraID)) camera->m_kept = room->m_persistent;
  }
  g_CameraManager.EndRoom();
}

void CCameraManager_RoomsRead() { g_CameraManager.FixSearchStart(); }

// Clears the ownership mark on the cameras of a room definition, so EndRoom doesn't destroy them
// when a room ends.
void CCameraManager_AdoptDefinitionCameras(CRoom* room) {
  if (!room) return;
  for (int32_t i = 0; i < kRoomViews; ++i) {
    if (CCamera* camera = g_CameraManager.GetCamera(room->m_pViews[i]->cameraID)) {
      camera->m_roomOwned = false;
      camera->m_kept = false;
    }
  }
}

void Camera_UpdateIfDirty(int32_t cameraId) {
  CCamera* camera = g_CameraManager.GetCamera(cameraId);
  // Update may run a script that destroys the camera, so the pointer must not be used after this
  // call.
  if (camera && camera->IsDirty()) camera->Update();
}

bool Camera_GetViewProjMat(int32_t cameraId, float out[16]) {
  CCamera* camera = g_CameraManager.GetCamera(cameraId);
  // When no camera has this id, `out` is left unwritten and the caller must check the result.
  if (!camera) return false;
  camera->GetViewProjMat(out);
  return true;
}

bool Camera_GetInvViewProjMat(int32_t cameraId, float out[16]) {
  CCamera* camera = g_CameraManager.GetCamera(cameraId);
  if (!camera) return false;
  camera->GetInvViewProjMat(out);
  return true;
}

void Camera_ResetAll() {
  g_CameraManager.Reset();
  // Reset destroyed the old default camera, so its id is stale until this line replaces it. Code
  // that draws afterwards relies on this id naming a live camera.
  g_DefaultCameraId = g_CameraManager.CreateCamera()->GetID();
}

void Camera_StaticInit() {
  g_CameraManager.StaticInit();
  g_DefaultCameraId = -1;
}

void Camera_StaticRelease() {
  g_CameraManager.StaticRelease();
  g_DefaultCameraId = -1;
}
