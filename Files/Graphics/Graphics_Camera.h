// A camera: how a part of the room is seen. A view rectangle in room
// coordinates and an angle, the view and projection matrices with their
// products and inverses, an optional followed target and three optional
// scripts (begin, end, update).
//
// Matrices are 16 floats, row-major, points as row vectors (Base_Matrix.h).
// The orthographic build looks from z -16000 at the view centre through a
// projection of the view size, near 0, far 32000; the perspective build looks
// from z -(view width) through a projection of width 1 and height
// -(height / width), near 1, far 32000, so the plane z = 0 shows the view
// rectangle. A rebuild keeps the kind: perspective when projection [2][3] is
// not 0.
//
// Script values: the number -1 means none; numbers, int32, int64, bools and
// script references are script indices; methods are called. A method value
// gets the camera a Camera_GCProxy, a rooted collector object whose mark
// marks the camera's three script values.
//
// A camera destroyed while one of its own scripts runs (CCamera::Destroy from
// inside the script) is freed only when the outermost script call returns;
// until then the caller's work on it stops.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Code/Code_Object.h"
#include "Code/Code_ValueProxy.h"
#include "Code/Code_RValue.h"

class CCamera;
class CInstance;
class IBuffer;
struct SaveReader;

// One camera record of a saved game as read, before anything is changed.
struct CameraSavedRecord {
  int32_t id;
  float matrices[6][16];
  float fields[9];
  int32_t target;
  int32_t scripts[3];
  bool is2D, dirty;
};

// The renderer's y direction: 1 here, so the projection a camera sends (and
// camera_get_proj_mat gives) is the stored one with its y column negated.
constexpr float kProjYSign = 1.0f;

class Camera_GCProxy : public ScriptValuesProxy {
 public:
  explicit Camera_GCProxy(CCamera* camera) : m_pCamera(camera) {}

  CCamera* m_pCamera;  // null once the camera is destroyed

 protected:
  // The camera's begin, end and update scripts while it is there.
  void MarkValues() override;
};

// The instance camera scripts run on as self and other (the camera manager's);
// with none, script indices run nothing (the call still counts as run).
extern CInstance* g_CameraScriptInstance;

class CCamera {
 public:
  CCamera();
  ~CCamera();
  CCamera(const CCamera&) = delete;
  CCamera& operator=(const CCamera&) = delete;

  // Deletes the camera, or, while one of its scripts runs, marks it to be
  // deleted when that script returns. Null is ignored.
  static void Destroy(CCamera* camera);
  bool IsDestroyPending() const { return m_destroyPending; }

  // Rebuilds when dirty, sets the renderer's cull rectangle, view and
  // projection (y flipped unless the renderer's y sign is -1).
  void Apply();
  // Update script, or following the target; then a rebuild when still dirty.
  void Update();
  // False when the value is the script index -1 (nothing ran).
  bool RunScript(const RValue& script);
  bool RunBeginScript();
  bool RunEndScript();

  void RebuildMatrices();
  void BuildOrthoMatrices(float centreX, float centreY);
  void BuildPerspectiveMatrices(float centreX, float centreY);
  // Store, then recompute the inverses, the products and the 2D flag.
  void SetViewMat(const float m[16]);
  void SetProjMat(const float m[16]);
  // Copies, rebuilt first when dirty.
  void GetViewMat(float out[16]);
  void GetProjMat(float out[16]);
  void GetViewProjMat(float out[16]);
  void GetInvViewProjMat(float out[16]);
  // The stored matrices as they are (no rebuild).
  const float* View() const { return m_view; }
  const float* Projection() const { return m_proj; }
  const float* InverseView() const { return m_invView; }
  const float* InverseProj() const { return m_invProj; }

  // The follow step for a target at (targetX, targetY): borders, the room
  // clamp (roomWidth / roomHeight below 0: no room), speeds; stores the new
  // corner and rebuilds around it.
  void Follow(float targetX, float targetY, int32_t roomWidth, int32_t roomHeight);

  int32_t GetID() const { return m_id; }
  void SetID(int32_t id) { m_id = id; }
  float GetViewX() const { return m_viewX; }
  float GetViewY() const { return m_viewY; }
  float GetViewWidth() const { return m_viewWidth; }
  float GetViewHeight() const { return m_viewHeight; }
  float GetViewAngle() const { return m_angle; }
  bool Is2D() const { return m_is2D != 0; }
  bool IsDirty() const { return m_dirty != 0; }
  void SetDirty(bool dirty) { m_dirty = dirty ? 1 : 0; }
  // Plain writes: the dirty flag is left alone.
  void SetViewX(float v) { m_viewX = v; }
  void SetViewY(float v) { m_viewY = v; }
  void SetViewWidth(float v) { m_viewWidth = v; }
  void SetViewHeight(float v) { m_viewHeight = v; }
  void SetViewAngle(float v) { m_angle = v; }

  float GetSpeedX() const { return m_speedX; }
  float GetSpeedY() const { return m_speedY; }
  float GetBorderX() const { return m_borderX; }
  float GetBorderY() const { return m_borderY; }
  int32_t GetTarget() const { return m_target; }
  void SetSpeed(float x, float y) {
    m_speedX = x;
    m_speedY = y;
  }
  void SetBorder(float x, float y) {
    m_borderX = x;
    m_borderY = y;
  }
  void SetTarget(int32_t target) { m_target = target; }

  // The six matrices, the view rectangle and the angle.
  void CopyFrom(const CCamera& other);

  // Validate (run-time error and false when invalid) and store.
  bool SetBeginScript(const RValue& value);
  bool SetEndScript(const RValue& value);
  bool SetUpdateScript(const RValue& value);
  const RValue& GetBeginScript() const { return m_beginScript; }
  const RValue& GetEndScript() const { return m_endScript; }
  const RValue& GetUpdateScript() const { return m_updateScript; }
  Camera_GCProxy* GetProxy() const { return m_proxy; }

  // One record of the saved-game camera section (see CCameraManager).
  void WriteSaved(IBuffer* buffer);
  void LoadSaved(const CameraSavedRecord& record);

  bool m_roomOwned = false;
  bool m_kept = false;

  // Held by whoever uses the camera across a script call (the renderer's
  // begin script, apply, drawing, end script): a Destroy meanwhile frees the
  // camera when the outermost scope ends. Every script call holds one.
  class ScriptScope {
   public:
    explicit ScriptScope(CCamera* camera);
    ~ScriptScope();
    ScriptScope(const ScriptScope&) = delete;
    ScriptScope& operator=(const ScriptScope&) = delete;

   private:
    CCamera* m_camera;
  };

 private:
  friend class Camera_GCProxy;
  bool SetScript(RValue* field, const RValue& value, const char* name);
  void RecomputeDerived();
  CInstance* FindTarget() const;

  Camera_GCProxy* m_proxy = nullptr;
  float m_proj[16];
  float m_view[16];
  float m_viewProj[16];
  float m_invProj[16];
  float m_invView[16];
  float m_invViewProj[16];
  float m_viewX = 0, m_viewY = 0, m_viewWidth = 0, m_viewHeight = 0;
  float m_speedX = 0, m_speedY = 0;
  float m_borderX = 0, m_borderY = 0;
  float m_angle = 0;
  int32_t m_target = -1;
  int32_t m_id = -1;
  RValue m_beginScript;
  RValue m_endScript;
  RValue m_updateScript;
  uint8_t m_is2D = 1;
  uint8_t m_dirty = 0;
  int32_t m_scriptDepth = 0;
  bool m_destroyPending = false;
};

// ===========================================================================
// The camera manager: every camera lives in one of its slots, and a camera's
// id is its slot. Lookups go through the last hit, then the nine quick
// cameras (the default camera and the current room's eight view cameras),
// then a scan. New cameras take the first empty slot at or after the search
// start; with none free the slot array doubles. The search start is fixed
// after the room definitions are read, so script cameras never take a slot
// below the definitions' cameras.
//
// g_CameraManager is constant-initialised; the start table's room step
// (Camera_StaticInit / Camera_StaticRelease) sets it up and frees it.
//
// Saved-game section (typed buffer writes, s32 and f32, aligned as the
// buffer asks): slot count, then per slot a present flag and, when present,
// the 112-item camera record: id, the six matrices (projection, view,
// view-projection and their inverses), view x, y, width, height, speed x, y,
// border x, y, angle, target, the three scripts as numbers (-1 for methods),
// the 2D and dirty flags.
struct RoomView;

constexpr int32_t kCameraQuickCount = 9;  // [0] default camera, [1..8] views 0..7
constexpr int32_t kCameraSavedRecordItems = 112;

class CCameraManager {
 public:
  constexpr CCameraManager() = default;
  CCameraManager(const CCameraManager&) = delete;
  CCameraManager& operator=(const CCameraManager&) = delete;

  // Start state: no cameras, capacity 1, search start 0 (frees what there is).
  void StaticInit();
  // Destroys every camera and frees the slot array.
  void StaticRelease();

  // A new camera with defaults in the first empty slot at or after the search
  // start (the array doubles when none is free); id and last hit = its slot.
  CCamera* CreateCamera();
  // Places a camera at id (-1: as CreateCamera). Past the capacity the array
  // grows to twice the capacity, or to id + 16 when id is at or past twice
  // the capacity; ids below -1 are ignored (the camera is then deleted, as
  // nothing owns it). A camera already at id is destroyed first.
  void AddCamera(CCamera* camera, int32_t id);
  // Last hit, the quick cameras, then a scan that sets the last hit; null for
  // -1 and unknown ids.
  CCamera* GetCamera(int32_t id);
  int32_t FindSlot(int32_t id);

  CCamera* GetActiveCamera() const { return m_active; }
  // The camera of id (null for unknown ids and -1) becomes the active one.
  CCamera* SetActiveCamera(int32_t id);
  // The fallback camera, made on first use.
  CCamera* GetDefaultCamera();

  // A camera for a view entry of a room definition: rectangle, borders,
  // speeds and target from the entry, angle 0, orthographic matrices.
  CCamera* CreateFromRoomView(const RoomView& view);
  // A room-owned copy of camera id (scripts through the setters, matrices
  // through SetViewMat / SetProjMat, the kept flag copied); null when none.
  CCamera* CloneCamera(int32_t id);
  // Nothing for -1 or unknown ids. Clears the active and fallback pointers
  // when they are this camera, tells the render-target stack, frees the
  // camera (deferred while one of its scripts runs), empties the slot,
  // forgets the last hit and rebuilds the quick cameras.
  void DestroyCamera(int32_t id);
  // Quick camera 0 = camera g_DefaultCameraId, 1..8 = the current room's view
  // cameras; nothing without a current room.
  void RebuildQuickCameras();
  // Room start: makes the script instance (internal object, id 0, in no
  // list) when missing, then rebuilds the quick cameras.
  void EnsureScriptInstance();
  // Room end: drops the script instance, destroys the room-owned cameras not
  // kept (slots from the search start on), clears the quick cameras.
  void EndRoom();
  // Data load: destroys every camera; active, fallback and script instance
  // become null; capacity and search start stay.
  void Reset();
  // After the room definitions: search start = last hit.
  void FixSearchStart();

  // The saved-game section. ReadSavedSection reads and checks the whole
  // section into records without changing anything: false (the reader
  // failed, naming the field) when the slot count is negative, the records
  // do not fit in the bytes left or a record's id is not its slot.
  // ApplySaved destroys every camera and places the records' cameras at
  // their ids. ReadSaved does both (false, nothing changed, with the
  // position back, for a refused section).
  void WriteSaved(IBuffer* buffer);
  bool ReadSaved(IBuffer* buffer);
  static bool ReadSavedSection(SaveReader& in, std::vector<CameraSavedRecord>* out);
  void ApplySaved(const std::vector<CameraSavedRecord>& records);

  int32_t GetCapacity() const { return m_capacity; }
  int32_t GetSearchStart() const { return m_searchStart; }
  int32_t GetLastHit() const { return m_lastHit; }
  CInstance* GetScriptInstance() const { return g_CameraScriptInstance; }
  CCamera* GetQuickCamera(int32_t k) const { return m_quick[k]; }
  // Cameras in use (a test and debugging count).
  int32_t CountCameras() const;

 private:
  // The first empty slot at or after the search start, doubling the array
  // when none is free.
  int32_t TakeSlot();
  void DestroyAll();
  void Grow(int32_t capacity);
  void Place(CCamera* camera, int32_t slot);
  void FreeSlot(int32_t slot);

  CCamera* m_active = nullptr;
  CCamera** m_slots = nullptr;  // m_capacity entries once allocated
  CCamera* m_quick[kCameraQuickCount] = {};
  int32_t m_capacity = 1;
  int32_t m_searchStart = 0;
  int32_t m_lastHit = -1;
  CCamera* m_fallback = nullptr;
};

extern CCameraManager g_CameraManager;
// The default camera's id (camera_get_default / camera_set_default); -1 none.
extern int32_t g_DefaultCameraId;
