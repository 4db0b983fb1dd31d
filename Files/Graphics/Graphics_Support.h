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

#include "Code/Code_Object.h"
#include "Code/Code_ValueProxy.h"
#include "Code/Code_RValue.h"

class CCamera;
class CInstance;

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
