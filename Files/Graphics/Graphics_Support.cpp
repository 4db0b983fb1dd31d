// Cameras: matrices, the 2D test, following a target, scripts and the
// collector proxy that keeps method-valued scripts alive.
#include "Graphics/Graphics_Support.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/Base_Matrix.h"
#include "Code/Code_Convert.h"
#include "Code/Code_GC.h"
#include "Code/Code_Runtime.h"
#include "Graphics_API/DirectX11/D3D_Matrix.h"
#include "Object/Object_Class.h"
#include "Object/Object_Events.h"
#include "Object/Object_Instance.h"
#include "Room/Room_Camera.h"
#include "Room/Room_Class.h"
#include "Run/Run_GameState.h"
#include "Script/Script_Main.h"

// Keeps a camera's view rectangle, angle and matrices in step and runs its scripts. Update runs
// the update script or, when there is none, moves the rectangle after the target and rebuilds;
// Apply hands the matrices to the renderer. Writes to the rectangle reach the matrices only at a
// rebuild, which the dirty flag triggers in the getters, Update and Apply. Script calls go through
// RunScript under a ScriptScope, so a camera destroyed by its own script outlives the call.
CInstance* g_CameraScriptInstance = nullptr;

namespace {

// Tells a method, which is called as a value and needs the proxy, from a value that is turned into
// a script index.
bool IsMethodValue(const RValue& value) {
  const TGObjectBase* object = RValue_GetObject(&value);
  return RValue_GetKind(&value) == VALUE_OBJECT && object && object->m_kind == OBJECT_KIND_SCRIPTREF;
}

// A copy inverted in place; a singular matrix leaves the copy as it was.
void InvertInto(float out[16], const float m[16]) {
  std::memcpy(out, m, 16 * sizeof(float));
  Matrix_Invert(out);
}

// Moves the view just enough to keep the target a border away from both edges: view 0, size 100,
// border 20, target 90 gives 90 + 20 - 100 = 10. When the borders meet or overlap, the target is
// centred instead.
float FollowAxis(float view, float size, float border, float target) {
  if (size <= 2.0f * border) return target - size / 2.0f;
  if (view > target - border) return target - border;
  if (target + border > view + size) return target + border - size;
  return view;
}

// The far edge is applied last and wins: a view of 400 in a room of 300 ends at -100, not 0. A
// negative room size skips that limit, but the lower bound of 0 stays.
float ClampAxis(float pos, float size, int32_t roomSize) {
  pos = std::max(0.0f, pos);
  if (roomSize >= 0 && pos + size > static_cast<float>(roomSize)) pos = static_cast<float>(roomSize) - size;
  return pos;
}

// A negative speed means no limit, and 0 holds the view still. From 10 towards 50 at speed 4 gives
// 14; a shorter distance lands exactly on the goal.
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

// The camera may be gone after this, so a holder must not touch it once its scope has ended.
CCamera::ScriptScope::~ScriptScope() {
  if (--m_camera->m_scriptDepth == 0 && m_camera->m_destroyPending) delete m_camera;
}

// ===========================================================================
// Life

CCamera::CCamera() {
  // The dirty flag starts at 0, so the getters can return these before any build; identity also
  // agrees with the initial 2D flag of 1.
  Matrix_Identity(m_proj);
  Matrix_Identity(m_view);
  Matrix_Identity(m_viewProj);
  Matrix_Identity(m_invProj);
  Matrix_Identity(m_invView);
  Matrix_Identity(m_invViewProj);
  m_beginScript.flags = 0;
  m_endScript.flags = 0;
  m_updateScript.flags = 0;
  RValue_InitReal(&m_beginScript, -1.0);
  RValue_InitReal(&m_endScript, -1.0);
  RValue_InitReal(&m_updateScript, -1.0);
}

CCamera::~CCamera() {
  // The proxy is detached rather than deleted: once off the root it belongs to the collector, and
  // a mark that still reaches it finds a null camera.
  if (m_proxy) {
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
  // Deleting now would free members that RunScript and Update still use further up the stack.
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
  // Row vectors meet the view first, hence view times projection. The product must be ready before
  // its inverse is taken.
  Matrix_Multiply(m_viewProj, m_view, m_proj);
  InvertInto(m_invViewProj, m_viewProj);
  const float* p = m_proj;
  const float* v = m_view;
  // 2D means that x and y neither mix in the projection nor depend on depth, and that view depth
  // does not depend on x or y. A turn about z still passes, since v[1] and v[4] are not tested; a
  // perspective projection fails on p[11].
  m_is2D = (p[1] == 0.0f && p[2] == 0.0f && p[4] == 0.0f && p[6] == 0.0f && p[8] == 0.0f && p[9] == 0.0f &&
            p[11] == 0.0f && v[2] == 0.0f && v[6] == 0.0f)
               ? 1
               : 0;
}

// The dirty flag stays as it is: if set, the next getter rebuilds and replaces this matrix.
void CCamera::SetViewMat(const float m[16]) {
  std::memmove(m_view, m, sizeof m_view);
  RecomputeDerived();
}

void CCamera::SetProjMat(const float m[16]) {
  std::memmove(m_proj, m, sizeof m_proj);
  RecomputeDerived();
}

namespace {

// Eye and target share x and y, so the camera looks straight along z and only the up vector turns
// the picture: angle 0 gives (0, 1), angle 90 gives (-1, 0).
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
  BuildLookAtFrom(view, centreX, centreY, -16000.0f, m_angle);
  Matrix_BuildOrtho(proj, m_viewWidth, m_viewHeight, 0.0f, 32000.0f);
  SetViewMat(view);
  // After SetViewMat the products still hold the old projection; this second call completes them.
  SetProjMat(proj);
  m_dirty = 0;
}

void CCamera::BuildPerspectiveMatrices(float centreX, float centreY) {
  float view[16], proj[16];
  // With a near plane 1 wide at distance 1, an eye 640 away from z = 0 sees 640 units across; a
  // height of 360 gives 0.5625 * 640 = 360. The width divides, so it must not be 0.
  BuildLookAtFrom(view, centreX, centreY, -m_viewWidth, m_angle);
  Matrix_BuildPerspective(proj, 1.0f, -(m_viewHeight / m_viewWidth), 1.0f, 32000.0f);
  SetViewMat(view);
  SetProjMat(proj);
  m_dirty = 0;
}

void CCamera::RebuildMatrices() {
  const float cx = m_viewX + m_viewWidth / 2.0f;
  const float cy = m_viewY + m_viewHeight / 2.0f;
  // The projection itself is the only record of the camera's kind, so a matrix given to SetProjMat
  // also decides which build later rebuilds use.
  if (m_proj[11] == 0.0f) {
    BuildOrthoMatrices(cx, cy);
  } else {
    BuildPerspectiveMatrices(cx, cy);
  }
}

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
  // InverseView and InverseProj have no such check and return what is stored, even while dirty.
  if (m_dirty) RebuildMatrices();
  std::memcpy(out, m_invViewProj, sizeof m_invViewProj);
}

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
  GR_SetCullRectFromMatrices(m_view, m_proj, m_invView, m_invViewProj);
  float sent[16];
  // The flip is made on a copy, so the stored projection and its inverses keep the camera's own
  // orientation.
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
  // Ids from 100000 up name one instance; smaller ones name an object, whose first living instance
  // is followed.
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
  const float tx = std::floor(targetX);
  const float ty = std::floor(targetY);
  float nx = FollowAxis(m_viewX, m_viewWidth, m_borderX, tx);
  float ny = FollowAxis(m_viewY, m_viewHeight, m_borderY, ty);
  nx = ClampAxis(nx, m_viewWidth, roomWidth);
  ny = ClampAxis(ny, m_viewHeight, roomHeight);
  // Speed comes last, so it limits the whole move, including the room clamp: view 0, width 100,
  // border 20, target 130 asks for 50, and speed 5 yields 5. A view outside the room therefore
  // returns in steps.
  nx = LimitSpeed(m_viewX, nx, m_speedX);
  ny = LimitSpeed(m_viewY, ny, m_speedY);
  m_viewX = nx;
  m_viewY = ny;
  RebuildMatrices();
}

void CCamera::Update() {
  if (m_destroyPending) return;
  // Held past RunScript's own scope, so the members read below still exist if the script destroys
  // the camera.
  ScriptScope scope(this);
  if (!RunScript(m_updateScript)) {
    if (CInstance* target = FindTarget()) {
      if (target->m_instFlags & INSTANCE_BBOX_DIRTY) target->RefreshBoundingBox(true);
      const CRoom* room = Run_Room;
      // Without a room, -1 turns off the far limit in ClampAxis.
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
  // Declared after the scope, so it is destroyed first: the event object is restored and both
  // values are freed before the scope may delete the camera.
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
    // The one case reported as not run; it lets Update fall back to following.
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
  // Made for the first method and kept until the camera dies, even if numbers replace the scripts
  // later.
  if (IsMethodValue(source) && !m_proxy) m_proxy = new Camera_GCProxy(this);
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
  // Reads the fields at mark time, so a replaced script is no longer kept alive from here.
  GC_MarkValue(&m_pCamera->m_beginScript, this);
  GC_MarkValue(&m_pCamera->m_endScript, this);
  GC_MarkValue(&m_pCamera->m_updateScript, this);
}
