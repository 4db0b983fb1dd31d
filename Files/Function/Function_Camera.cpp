// The camera and view built-ins: scripts make, move, aim and query cameras by
// id, and read and set the current room's eight views.
//
// Sections:
//   Arguments and results   the camera argument, counts, matrix arrays
//   Cameras                 creation, destruction, apply, copy, active/default
//   Matrices and scripts    the matrix and script setters and getters
//   View rectangle          position, size, speed, border, angle, target
//   Views                   thin forms of the view_* array variables
//   Registration            Camera_RegisterFunctions, in the family's order
//
// A camera built-in presets its result (mostly -1), checks its argument count
// (a wrong count is a run-time error and nothing else happens), then looks
// the camera up by argument 0; an unknown id leaves the preset result without
// a message.
#include <cstring>
#include <iterator>

#include "Code/Code_Array.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Function.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Families.h"
#include "Graphics/Graphics_Camera.h"
#include "Variable/Variable_BuiltIn.h"

namespace {

// ===========================================================================
// Arguments and results

// True (after raising "<name>() - wrong number of arguments") when argc is
// not `expected`.
bool WrongCount(int32_t argc, int32_t expected, const char* name) {
  if (argc == expected) return false;
  Runtime_Error("%s() - wrong number of arguments", name);
  return true;
}

CCamera* CameraArg(const RValue* args, int32_t i = 0) { return g_CameraManager.GetCamera(Arg_GetInt32(args, i)); }

// The camera of argument 0 once the count is right; null (nothing to do)
// otherwise. The result is preset to -1 first.
CCamera* CameraCall(RValue* result, int32_t argc, const RValue* args, int32_t expected, const char* name) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, expected, name)) return nullptr;
  return CameraArg(args);
}

// A new array of the 16 matrix elements, row-major, as numbers.
void SetMatrixResult(RValue* result, const float m[16]) {
  double values[16];
  for (int k = 0; k < 16; ++k) values[k] = m[k];
  Array_CreateFromReals(result, 16, values);
}

// The 16 numbers of a matrix argument into out; false (after the message)
// when the value is not an array with storage or not of 16 entries.
bool ReadMatrixArg(const RValue* value, const char* name, float out[16]) {
  const RefArray* array = RValue_GetKind(value) == VALUE_ARRAY ? value->pRefArray : nullptr;
  if (!array) {
    Runtime_Error("%s() - array invalid (has it been created properly?)", name);
    return false;
  }
  if (array->Length() != 16 || !array->m_pElements) {
    Runtime_Error("%s() - must be 16 entries in array", name);
    return false;
  }
  // Read in full before anything is stored: a bad element raises an error
  // that may leave the built-in, and the camera must stay as it was.
  for (int32_t k = 0; k < 16; ++k) out[k] = Arg_GetFloat(array->m_pElements, k);
  return true;
}

// ===========================================================================
// Cameras

void F_CameraCreate(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (argc != 0) {
    Runtime_Error("camera_create() - doesn't take any arguments");
    return;
  }
  if (CCamera* camera = g_CameraManager.CreateCamera()) RValue_SetReal(result, camera->GetID());
}

// x, y, width, height [, angle = 0] [, target = -1] [, speed x = -1]
// [, speed y = -1] [, border x = 0] [, border y = 0]; arguments past the
// tenth are not read.
void F_CameraCreateView(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (argc < 4) {
    Runtime_Error("camera_create_view() - must have at least 4 arguments");
    return;
  }
  CCamera* camera = g_CameraManager.CreateCamera();
  if (!camera) return;
  RValue_SetReal(result, camera->GetID());
  camera->SetViewX(Arg_GetFloat(args, 0));
  camera->SetViewY(Arg_GetFloat(args, 1));
  camera->SetViewWidth(Arg_GetFloat(args, 2));
  camera->SetViewHeight(Arg_GetFloat(args, 3));
  camera->SetViewAngle(argc > 4 ? Arg_GetFloat(args, 4) : 0.0f);
  camera->SetTarget(argc > 5 ? Arg_GetInt32(args, 5) : -1);
  const float speedX = argc > 6 ? Arg_GetFloat(args, 6) : -1.0f;
  const float speedY = argc > 7 ? Arg_GetFloat(args, 7) : -1.0f;
  camera->SetSpeed(speedX, speedY);
  const float borderX = argc > 8 ? Arg_GetFloat(args, 8) : 0.0f;
  const float borderY = argc > 9 ? Arg_GetFloat(args, 9) : 0.0f;
  camera->SetBorder(borderX, borderY);
  // A new camera's projection is the identity, so this is the orthographic
  // build around the rectangle's centre.
  camera->RebuildMatrices();
}

void F_CameraDestroy(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 1, "camera_destroy")) return;
  // The manager also forgets the camera as the active one.
  g_CameraManager.DestroyCamera(Arg_GetInt32(args, 0));
}

void F_CameraApply(BUILTIN_PARAMS) {
  if (CCamera* camera = CameraCall(result, argc, args, 1, "camera_apply")) camera->Apply();
}

void F_CameraCopyTransforms(BUILTIN_PARAMS) {
  RValue_SetReal(result, -1);
  if (WrongCount(argc, 2, "camera_copy_transforms")) return;
  CCamera* to = CameraArg(args, 0);
  if (!to) {
    Runtime_Error("camera_copy_transforms() - camera to copy to doesn't exist");
    return;
  }
  CCamera* from = CameraArg(args, 1);
  if (!from) {
    Runtime_Error("camera_copy_transforms() - camera to copy from doesn't exist");
    return;
  }
  if (to == from) {
    Runtime_Error("camera_copy_transforms() - source and destination cameras are the same");
    return;
  }
  to->SetViewX(from->GetViewX());
  to->SetViewY(from->GetViewY());
  to->SetViewWidth(from->GetViewWidth());
  to->SetViewHeight(from->GetViewHeight());
  to->SetSpeed(from->GetSpeedX(), from->GetSpeedY());
  to->SetBorder(from->GetBorderX(), from->GetBorderY());
  to->SetViewAngle(from->GetViewAngle());
  // Through the getters, so a source moved since its last build gives the
  // matrices of the rectangle just copied.
  float m[16];
  from->GetViewMat(m);
  to->SetViewMat(m);
  from->GetProjMat(m);
  to->SetProjMat(m);
}

void F_CameraGetActive(BUILTIN_PARAMS) {
  const CCamera* active = g_CameraManager.GetActiveCamera();
  RValue_SetReal(result, active ? active->GetID() : -1);
}

void F_CameraGetDefault(BUILTIN_PARAMS) {
  RValue_SetReal(result, g_CameraManager.GetCamera(g_DefaultCameraId) ? g_DefaultCameraId : -1);
}

// No count check; a call without the id reads it as undefined (refused).
void F_CameraSetDefault(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t id = Arg_GetInt32(args, 0);
  if (g_CameraManager.GetCamera(id)) g_DefaultCameraId = id;
}

// ===========================================================================
// Matrices and scripts

template <void (CCamera::*Set)(const float*)>
void SetMatrix(RValue* result, int32_t argc, RValue* args, const char* name) {
  CCamera* camera = CameraCall(result, argc, args, 2, name);
  if (!camera) return;
  float m[16];
  if (!ReadMatrixArg(&args[1], name, m)) return;
  // A pending rebuild first, or it would overwrite the matrix stored now.
  if (camera->IsDirty()) camera->RebuildMatrices();
  (camera->*Set)(m);
}

void F_CameraSetViewMat(BUILTIN_PARAMS) { SetMatrix<&CCamera::SetViewMat>(result, argc, args, "camera_set_view_mat"); }
void F_CameraSetProjMat(BUILTIN_PARAMS) { SetMatrix<&CCamera::SetProjMat>(result, argc, args, "camera_set_proj_mat"); }

void F_CameraGetViewMat(BUILTIN_PARAMS) {
  CCamera* camera = CameraCall(result, argc, args, 1, "camera_get_view_mat");
  if (!camera) return;
  float m[16];
  camera->GetViewMat(m);
  SetMatrixResult(result, m);
}

// The projection as the renderer gets it: unless the renderer's y sign is
// -1, the stored one times diag(1, -1, 1, 1).
void F_CameraGetProjMat(BUILTIN_PARAMS) {
  CCamera* camera = CameraCall(result, argc, args, 1, "camera_get_proj_mat");
  if (!camera) return;
  float m[16];
  camera->GetProjMat(m);
  if (kProjYSign != -1.0f) {
    for (int r = 0; r < 4; ++r) m[4 * r + 1] = -m[4 * r + 1];
  }
  SetMatrixResult(result, m);
}

// The setter validates the value and raises "<setter> :: invalid script
// reference" itself.
template <bool (CCamera::*Set)(const RValue&)>
void SetScript(RValue* result, int32_t argc, RValue* args, const char* name) {
  if (CCamera* camera = CameraCall(result, argc, args, 2, name)) (camera->*Set)(args[1]);
}

// A copy of the stored value: a method comes back as the same method.
template <const RValue& (CCamera::*Get)() const>
void GetScript(RValue* result, int32_t argc, RValue* args, const char* name) {
  if (CCamera* camera = CameraCall(result, argc, args, 1, name)) RValue_Assign(result, &(camera->*Get)());
}

void F_CameraSetUpdateScript(BUILTIN_PARAMS) {
  SetScript<&CCamera::SetUpdateScript>(result, argc, args, "camera_set_update_script");
}
void F_CameraSetBeginScript(BUILTIN_PARAMS) {
  SetScript<&CCamera::SetBeginScript>(result, argc, args, "camera_set_begin_script");
}
void F_CameraSetEndScript(BUILTIN_PARAMS) {
  SetScript<&CCamera::SetEndScript>(result, argc, args, "camera_set_end_script");
}
void F_CameraGetUpdateScript(BUILTIN_PARAMS) {
  GetScript<&CCamera::GetUpdateScript>(result, argc, args, "camera_get_update_script");
}
void F_CameraGetBeginScript(BUILTIN_PARAMS) {
  GetScript<&CCamera::GetBeginScript>(result, argc, args, "camera_get_begin_script");
}
void F_CameraGetEndScript(BUILTIN_PARAMS) {
  GetScript<&CCamera::GetEndScript>(result, argc, args, "camera_get_end_script");
}

// ===========================================================================
// View rectangle

// The pair setters: (camera, a, b) as floats; `dirty` when the rectangle or
// its matrices change.
template <bool Dirty>
void SetPair(RValue* result, int32_t argc, RValue* args, const char* name, void (*store)(CCamera*, float, float)) {
  CCamera* camera = CameraCall(result, argc, args, 3, name);
  if (!camera) return;
  const float a = Arg_GetFloat(args, 1);
  const float b = Arg_GetFloat(args, 2);
  store(camera, a, b);
  if (Dirty) camera->SetDirty(true);
}

void F_CameraSetViewPos(BUILTIN_PARAMS) {
  SetPair<true>(result, argc, args, "camera_set_view_pos", [](CCamera* c, float x, float y) {
    c->SetViewX(x);
    c->SetViewY(y);
  });
}
void F_CameraSetViewSize(BUILTIN_PARAMS) {
  SetPair<true>(result, argc, args, "camera_set_view_size", [](CCamera* c, float w, float h) {
    c->SetViewWidth(w);
    c->SetViewHeight(h);
  });
}
void F_CameraSetViewSpeed(BUILTIN_PARAMS) {
  SetPair<false>(result, argc, args, "camera_set_view_speed", [](CCamera* c, float x, float y) { c->SetSpeed(x, y); });
}
void F_CameraSetViewBorder(BUILTIN_PARAMS) {
  SetPair<false>(result, argc, args, "camera_set_view_border",
                 [](CCamera* c, float x, float y) { c->SetBorder(x, y); });
}

void F_CameraSetViewAngle(BUILTIN_PARAMS) {
  CCamera* camera = CameraCall(result, argc, args, 2, "camera_set_view_angle");
  if (!camera) return;
  camera->SetViewAngle(Arg_GetFloat(args, 1));
  camera->SetDirty(true);
}

// An instance reference gives its id (Arg_GetInt32 reads a reference's index).
void F_CameraSetViewTarget(BUILTIN_PARAMS) {
  if (CCamera* camera = CameraCall(result, argc, args, 2, "camera_set_view_target")) {
    camera->SetTarget(Arg_GetInt32(args, 1));
  }
}

template <float (CCamera::*Get)() const>
void GetField(RValue* result, int32_t argc, RValue* args, const char* name) {
  if (CCamera* camera = CameraCall(result, argc, args, 1, name)) RValue_SetReal(result, (camera->*Get)());
}

void F_CameraGetViewX(BUILTIN_PARAMS) { GetField<&CCamera::GetViewX>(result, argc, args, "camera_get_view_x"); }
void F_CameraGetViewY(BUILTIN_PARAMS) { GetField<&CCamera::GetViewY>(result, argc, args, "camera_get_view_y"); }
void F_CameraGetViewWidth(BUILTIN_PARAMS) {
  GetField<&CCamera::GetViewWidth>(result, argc, args, "camera_get_view_width");
}
void F_CameraGetViewHeight(BUILTIN_PARAMS) {
  GetField<&CCamera::GetViewHeight>(result, argc, args, "camera_get_view_height");
}
void F_CameraGetViewSpeedX(BUILTIN_PARAMS) {
  GetField<&CCamera::GetSpeedX>(result, argc, args, "camera_get_view_speed_x");
}
void F_CameraGetViewSpeedY(BUILTIN_PARAMS) {
  GetField<&CCamera::GetSpeedY>(result, argc, args, "camera_get_view_speed_y");
}
void F_CameraGetViewBorderX(BUILTIN_PARAMS) {
  GetField<&CCamera::GetBorderX>(result, argc, args, "camera_get_view_border_x");
}
void F_CameraGetViewBorderY(BUILTIN_PARAMS) {
  GetField<&CCamera::GetBorderY>(result, argc, args, "camera_get_view_border_y");
}
void F_CameraGetViewAngle(BUILTIN_PARAMS) {
  GetField<&CCamera::GetViewAngle>(result, argc, args, "camera_get_view_angle");
}

// A target of 0 or more as an instance reference (object indices too), a
// negative one as a number.
void F_CameraGetViewTarget(BUILTIN_PARAMS) {
  CCamera* camera = CameraCall(result, argc, args, 1, "camera_get_view_target");
  if (!camera) return;
  const int32_t target = camera->GetTarget();
  if (target < 0) {
    RValue_SetReal(result, target);
  } else {
    RValue_Free(result);
    RValue_InitRef(result, REFTYPE_INSTANCE, target);
  }
}

// ===========================================================================
// Views: argument 0 is the element index of the array variable (an index
// outside 0..7 addresses view 0), argument 1 a setter's value, which the
// variable's setter converts. The variables also answer without a current
// room (getters their no-room result, setters nothing).

enum ViewVariable { kViewCamera, kViewVisible, kViewXport, kViewYport, kViewWport, kViewHport, kViewSurfaceId };

const char* const kViewVariableNames[] = {"view_camera", "view_visible",   "view_xport",     "view_yport",
                                          "view_wport",  "view_hport",     "view_surface_id"};

// The variable's position in the built-in table, looked up on first use and
// again only when the table no longer holds it there; -1 when not registered.
int32_t ViewVariableIndex(ViewVariable which) {
  static int32_t cached[std::size(kViewVariableNames)] = {-1, -1, -1, -1, -1, -1, -1};
  const char* name = kViewVariableNames[which];
  int32_t& index = cached[which];
  if (index < 0 || std::strcmp(Variable_BuiltIn_GetName(index), name) != 0) index = Variable_BuiltIn_Find(name);
  return index;
}

template <ViewVariable Which>
void F_ViewGet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(1);
  const int32_t view = Arg_GetInt32(args, 0);
  Variable_BuiltIn_Get(self, ViewVariableIndex(Which), view, result);
}

template <ViewVariable Which>
void F_ViewSet(BUILTIN_PARAMS) {
  BUILTIN_ARGS(2);
  const int32_t view = Arg_GetInt32(args, 0);
  Variable_BuiltIn_Set(self, ViewVariableIndex(Which), view, &args[1]);
}

// ===========================================================================
// Registration

const BuiltinFunctionEntry kCameraBuiltins[] = {
    {"camera_create", F_CameraCreate, 0},
    {"camera_create_view", F_CameraCreateView, 4},
    {"camera_destroy", F_CameraDestroy, 1},
    {"camera_apply", F_CameraApply, 1},
    {"camera_copy_transforms", F_CameraCopyTransforms, 2},
    {"camera_get_active", F_CameraGetActive, 0},
    {"camera_get_default", F_CameraGetDefault, 0},
    {"camera_set_default", F_CameraSetDefault, 1},
    {"camera_set_view_mat", F_CameraSetViewMat, 2},
    {"camera_set_proj_mat", F_CameraSetProjMat, 2},
    {"camera_set_update_script", F_CameraSetUpdateScript, 2},
    {"camera_set_begin_script", F_CameraSetBeginScript, 2},
    {"camera_set_end_script", F_CameraSetEndScript, 2},
    {"camera_set_view_pos", F_CameraSetViewPos, 3},
    {"camera_set_view_size", F_CameraSetViewSize, 3},
    {"camera_set_view_speed", F_CameraSetViewSpeed, 3},
    {"camera_set_view_border", F_CameraSetViewBorder, 3},
    {"camera_set_view_angle", F_CameraSetViewAngle, 2},
    {"camera_set_view_target", F_CameraSetViewTarget, 2},
    {"camera_get_view_mat", F_CameraGetViewMat, 1},
    {"camera_get_proj_mat", F_CameraGetProjMat, 1},
    {"camera_get_update_script", F_CameraGetUpdateScript, 1},
    {"camera_get_begin_script", F_CameraGetBeginScript, 1},
    {"camera_get_end_script", F_CameraGetEndScript, 1},
    {"camera_get_view_x", F_CameraGetViewX, 1},
    {"camera_get_view_y", F_CameraGetViewY, 1},
    {"camera_get_view_width", F_CameraGetViewWidth, 1},
    {"camera_get_view_height", F_CameraGetViewHeight, 1},
    {"camera_get_view_speed_x", F_CameraGetViewSpeedX, 1},
    {"camera_get_view_speed_y", F_CameraGetViewSpeedY, 1},
    {"camera_get_view_border_x", F_CameraGetViewBorderX, 1},
    {"camera_get_view_border_y", F_CameraGetViewBorderY, 1},
    {"camera_get_view_angle", F_CameraGetViewAngle, 1},
    {"camera_get_view_target", F_CameraGetViewTarget, 1},
    {"view_get_camera", F_ViewGet<kViewCamera>, 1},
    {"view_get_visible", F_ViewGet<kViewVisible>, 1},
    {"view_get_xport", F_ViewGet<kViewXport>, 1},
    {"view_get_yport", F_ViewGet<kViewYport>, 1},
    {"view_get_wport", F_ViewGet<kViewWport>, 1},
    {"view_get_hport", F_ViewGet<kViewHport>, 1},
    {"view_get_surface_id", F_ViewGet<kViewSurfaceId>, 1},
    {"view_set_camera", F_ViewSet<kViewCamera>, 2},
    {"view_set_visible", F_ViewSet<kViewVisible>, 2},
    {"view_set_xport", F_ViewSet<kViewXport>, 2},
    {"view_set_yport", F_ViewSet<kViewYport>, 2},
    {"view_set_wport", F_ViewSet<kViewWport>, 2},
    {"view_set_hport", F_ViewSet<kViewHport>, 2},
    {"view_set_surface_id", F_ViewSet<kViewSurfaceId>, 2},
};
static_assert(std::size(kCameraBuiltins) == 48);

}  // namespace

void Camera_RegisterFunctions() { Function_AddTable(kCameraBuiltins); }
