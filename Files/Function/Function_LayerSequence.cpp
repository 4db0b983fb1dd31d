// The sequence element built-ins: scripts place sequences on layers, move,
// turn and scale them, steer their playback and read it back.
//
// A sequence element holds where and how its sequence is shown; the playing
// state (head position and direction, speed scale, paused, finished) lives in
// the element's sequence instance, which the sequence manager owns and the
// element names by index. The manager is reached through the frame's service
// table (Run_Services), so tests can play it with a fake.
//
// Every built-in presets its result (-1; layer_sequence_exists 0,
// layer_sequence_get_headdir 1, sequence_instance_exists false), then checks
// its argument count (a wrong count is the run-time error
// "<name>() - wrong number of arguments"), then looks up the element in the
// target room. A missing element, one of another kind, or an element whose
// instance does not exist (not initialised yet, or in a room that is not
// playing) leaves the preset result; only the position, angle and scale
// setters say so on the debug console.
//
// A change that the sequence manager must show even while the instance is
// paused or finished sets a bit of the element's changed_flags; the manager's
// next evaluation clears the word.
#include "Base/Base_Console.h"
#include "Code/Code_Convert.h"
#include "Code/Code_Runtime.h"
#include "Code/Code_Builtin.h"
#include "Function/Function_Layer.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Room/Room_Current.h"
#include "Base/Base_EngineServices.h"
#include "Sequence/Sequence_Instance.h"
#include "Sequence/Sequence_Tables.h"

namespace {

// Presets the result and checks the argument count; false (after the
// run-time error) on a wrong count.
bool SeqBegin(RValue* result, double preset, int32_t argc, int32_t wanted, const char* name) {
  RValue_SetReal(result, preset);
  if (argc == wanted) return true;
  Runtime_Error("%s() - wrong number of arguments", name);
  return false;
}

CLayerSequenceElement* SeqElementArg(const RValue* arg) {
  return static_cast<CLayerSequenceElement*>(LayerArg_Element(Layer_GetTargetRoom(), arg, LAYER_ELEMENT_SEQUENCE));
}

// The element's sequence instance, null while it has none.
CSequenceInstance* SeqInstanceOf(const CLayerSequenceElement* element) {
  if (!element || element->instance_index < 0) return nullptr;
  return Run_Services().SequenceManager_GetInstance(element->instance_index);
}

CSequenceInstance* SeqInstanceArg(const RValue* arg) { return SeqInstanceOf(SeqElementArg(arg)); }

// The sequence the instance plays, null when it does not exist.
CSequence* SeqOf(const CSequenceInstance* instance) {
  return Run_Services().SequenceManager_GetSequence(instance->m_sequenceIndex);
}

// ---------------------------------------------------------------------------
// Element setters: x, y, angle and scales. An invalid element is reported on
// the debug console (the text carries no line break).

template <float CLayerSequenceElement::*Field, uint64_t Flag>
void SeqSetElementField(RValue* result, int32_t argc, RValue* args, const char* name) {
  if (!SeqBegin(result, -1, argc, 2, name)) return;
  CLayerSequenceElement* element = SeqElementArg(&args[0]);
  if (!element) {
    g_pDebugConsole->Output("%s() - invalid sequence element specified", name);
    return;
  }
  element->*Field = Arg_GetFloat(args, 1);
  element->changed_flags |= Flag;
}

template <float CLayerSequenceElement::*Field>
void SeqGetElementField(RValue* result, int32_t argc, RValue* args, const char* name) {
  if (!SeqBegin(result, -1, argc, 1, name)) return;
  if (CLayerSequenceElement* element = SeqElementArg(&args[0])) RValue_SetReal(result, element->*Field);
}

// The sequence resource a layer_sequence_create argument names: a struct
// holding a sequence, a sequence's name, or a sequence reference or number
// read as an index. A struct of another kind or an unknown name names none
// (null, the caller reports it). Any other kind, a reference of another type,
// and an index that names no loaded sequence are the argument reader's errors;
// *reported is then set so that no second error follows, and no kind is ever
// read as index 0.
CSequence* SeqResourceArg(const RValue* args, int32_t i, bool* reported) {
  static const int32_t kSequenceRef = RefType_FromName("sequence");
  const RValue* v = &args[i];
  const uint32_t kind = RValue_GetKind(v);
  *reported = false;
  if (kind == VALUE_OBJECT) {
    return v->pObj && v->pObj->m_kind == OBJECT_KIND_SEQUENCE ? static_cast<CSequence*>(v->pObj) : nullptr;
  }
  if (kind == VALUE_STRING) return SequenceManager_FindSequenceByName(Arg_GetString(args, i));
  *reported = true;
  const bool number = kind == VALUE_REAL || kind == VALUE_INT32 || kind == VALUE_INT64 || kind == VALUE_BOOL;
  const bool sequenceRef = kind == VALUE_REF && RValue_RefType(v) == kSequenceRef;
  if (!number && !sequenceRef) {
    Arg_GetRef(args, i, kSequenceRef, false);  // reports the kind
    return nullptr;
  }
  const auto known = [](int32_t index) { return Run_Services().SequenceManager_GetSequence(index) != nullptr; };
  const int32_t index = Arg_GetRefValidated(args, i, kSequenceRef, known, false, false);
  return Run_Services().SequenceManager_GetSequence(index);
}

}  // namespace

// ---------------------------------------------------------------------------
// Creation, destruction and the layer query.

void F_LayerSequenceCreate(BUILTIN_PARAMS) {
  if (!SeqBegin(result, -1, argc, 4, "layer_sequence_create")) return;
  CRoom* room = Layer_GetTargetRoom();
  CLayer* layer = LayerArg_Layer(room, &args[0]);
  if (!layer) {
    Runtime_Error("layer_sequence_create() - could not find specified layer in current room");
    return;
  }
  bool reported = false;
  CSequence* sequence = SeqResourceArg(args, 3, &reported);
  if (!sequence) {
    if (!reported) Runtime_Error("layer_sequence_create() - couldn't find specified sequence\n");
    return;
  }
  const float x = float(Arg_GetReal(args, 1));
  const float y = float(Arg_GetReal(args, 2));

  CLayerSequenceElement* element = Layer_NewSequenceElement();
  element->x = x;
  element->y = y;
  element->seq_id = sequence->m_index;
  element->id = g_NextElementID++;
  Layer_InsertElement(room, layer, element, false);
  // Only a playing room gets the sequence instance now; another room's
  // elements are initialised when it starts.
  if (room == g_CurrentRoom) Layer_InitElement(room, layer, element);
  RValue_SetReal(result, element->id);
}

// Fires the destroy event of a sequence element's instance, then removes the
// element with that id whatever its kind (an instance element's instance
// stays). The event's script may itself remove elements, this one included,
// so the element is looked up again by id rather than kept.
void F_LayerSequenceDestroy(BUILTIN_PARAMS) {
  if (!SeqBegin(result, -1, argc, 1, "layer_sequence_destroy")) return;
  const int32_t id = Arg_GetInt32(args, 0);
  CRoom* room = Layer_GetTargetRoom();
  CLayerElement* element = Layer_FindElement(room, id, nullptr);
  if (element && element->type == LAYER_ELEMENT_SEQUENCE) {
    if (CSequenceInstance* instance = SeqInstanceOf(static_cast<CLayerSequenceElement*>(element)))
      Run_Services().SequenceManager_PerformInstanceEvent(instance, kSequenceEvent_Destroy, 0);
  }
  Layer_DestroyElement(room, id, true, false);
}

// 1 when the layer's first element with that id is a sequence element.
void F_LayerSequenceExists(BUILTIN_PARAMS) {
  if (!SeqBegin(result, 0, argc, 2, "layer_sequence_exists")) return;
  CLayer* layer = LayerArg_Layer(Layer_GetTargetRoom(), &args[0]);
  if (!layer) return;
  const int32_t id = Arg_GetInt32(args, 1);
  for (CLayerElement* element = layer->elements.first; element; element = element->next) {
    if (element->id != id) continue;
    RValue_SetReal(result, element->type == LAYER_ELEMENT_SEQUENCE ? 1 : 0);
    return;
  }
}

// ---------------------------------------------------------------------------
// Position, angle and scale.

void F_LayerSequenceX(BUILTIN_PARAMS) {
  SeqSetElementField<&CLayerSequenceElement::x, kSequenceChanged_Position>(result, argc, args, "layer_sequence_x");
}
void F_LayerSequenceY(BUILTIN_PARAMS) {
  SeqSetElementField<&CLayerSequenceElement::y, kSequenceChanged_Position>(result, argc, args, "layer_sequence_y");
}
void F_LayerSequenceAngle(BUILTIN_PARAMS) {
  SeqSetElementField<&CLayerSequenceElement::image_angle, kSequenceChanged_Angle>(result, argc, args,
                                                                                  "layer_sequence_angle");
}
void F_LayerSequenceXScale(BUILTIN_PARAMS) {
  SeqSetElementField<&CLayerSequenceElement::image_xscale, kSequenceChanged_Scale>(result, argc, args,
                                                                                   "layer_sequence_xscale");
}
void F_LayerSequenceYScale(BUILTIN_PARAMS) {
  SeqSetElementField<&CLayerSequenceElement::image_yscale, kSequenceChanged_Scale>(result, argc, args,
                                                                                   "layer_sequence_yscale");
}

void F_LayerSequenceGetX(BUILTIN_PARAMS) {
  SeqGetElementField<&CLayerSequenceElement::x>(result, argc, args, "layer_sequence_get_x");
}
void F_LayerSequenceGetY(BUILTIN_PARAMS) {
  SeqGetElementField<&CLayerSequenceElement::y>(result, argc, args, "layer_sequence_get_y");
}
void F_LayerSequenceGetAngle(BUILTIN_PARAMS) {
  SeqGetElementField<&CLayerSequenceElement::image_angle>(result, argc, args, "layer_sequence_get_angle");
}
void F_LayerSequenceGetXScale(BUILTIN_PARAMS) {
  SeqGetElementField<&CLayerSequenceElement::image_xscale>(result, argc, args, "layer_sequence_get_xscale");
}
void F_LayerSequenceGetYScale(BUILTIN_PARAMS) {
  SeqGetElementField<&CLayerSequenceElement::image_yscale>(result, argc, args, "layer_sequence_get_yscale");
}

// ---------------------------------------------------------------------------
// Playback.

// Moves the head to the value clamped to [0, length] (NaN counts as 0). The
// previous head moves with it so that the jump crosses no moment or message
// keys; bit 48 makes the next evaluation show the new frame even while the
// instance is paused or finished. Setting the head where it already is
// changes nothing.
void F_LayerSequenceHeadPos(BUILTIN_PARAMS) {
  if (!SeqBegin(result, -1, argc, 2, "layer_sequence_headpos")) return;
  CLayerSequenceElement* element = SeqElementArg(&args[0]);
  CSequenceInstance* instance = SeqInstanceOf(element);
  if (!instance) return;
  float head = Arg_GetFloat(args, 1);
  if (!(head > 0)) head = 0;
  if (const CSequence* sequence = SeqOf(instance)) {
    if (!(sequence->m_length > head)) head = sequence->m_length;
  }
  if (instance->m_headPosition == head && instance->m_lastHeadPosition == head) return;
  instance->m_headPosition = head;
  instance->m_lastHeadPosition = head;
  element->changed_flags |= kSequenceChanged_HeadPosition;
}

// +1 for a positive value, -1 for a negative one; 0 and NaN keep the direction.
void F_LayerSequenceHeadDir(BUILTIN_PARAMS) {
  if (!SeqBegin(result, -1, argc, 2, "layer_sequence_headdir")) return;
  CSequenceInstance* instance = SeqInstanceArg(&args[0]);
  if (!instance) return;
  const float direction = Arg_GetFloat(args, 1);
  if (direction > 0) {
    instance->m_headDirection = 1;
  } else if (direction < 0) {
    instance->m_headDirection = -1;
  }
}

void F_LayerSequencePause(BUILTIN_PARAMS) {
  if (!SeqBegin(result, -1, argc, 1, "layer_sequence_pause")) return;
  if (CSequenceInstance* instance = SeqInstanceArg(&args[0])) Run_Services().CSequenceInstance_Pause(instance);
}

// Resumes a paused instance; a finished one starts again from its start, or
// from its last frame when it plays backwards.
void F_LayerSequencePlay(BUILTIN_PARAMS) {
  if (!SeqBegin(result, -1, argc, 1, "layer_sequence_play")) return;
  CSequenceInstance* instance = SeqInstanceArg(&args[0]);
  if (!instance) return;
  Run_Services().CSequenceInstance_Play(instance);
  if (!instance->m_finished) return;
  if (instance->m_headDirection < 0) {
    if (const CSequence* sequence = SeqOf(instance)) {
      instance->m_headPosition = sequence->m_length - 1;
      instance->m_lastHeadPosition = instance->m_headPosition;
    }
  } else {
    instance->m_headPosition = 0;
    instance->m_lastHeadPosition = 0;
  }
  instance->m_finished = false;
}

// Not clamped: a negative scale plays backwards.
void F_LayerSequenceSpeedScale(BUILTIN_PARAMS) {
  if (!SeqBegin(result, -1, argc, 2, "layer_sequence_speedscale")) return;
  if (CSequenceInstance* instance = SeqInstanceArg(&args[0])) instance->m_speedScale = Arg_GetFloat(args, 1);
}

void F_LayerSequenceGetHeadPos(BUILTIN_PARAMS) {
  if (!SeqBegin(result, -1, argc, 1, "layer_sequence_get_headpos")) return;
  if (CSequenceInstance* instance = SeqInstanceArg(&args[0])) RValue_SetReal(result, instance->m_headPosition);
}

void F_LayerSequenceGetHeadDir(BUILTIN_PARAMS) {
  if (!SeqBegin(result, 1, argc, 1, "layer_sequence_get_headdir")) return;
  if (CSequenceInstance* instance = SeqInstanceArg(&args[0])) RValue_SetReal(result, instance->m_headDirection);
}

void F_LayerSequenceGetSpeedScale(BUILTIN_PARAMS) {
  if (!SeqBegin(result, -1, argc, 1, "layer_sequence_get_speedscale")) return;
  if (CSequenceInstance* instance = SeqInstanceArg(&args[0])) RValue_SetReal(result, instance->m_speedScale);
}

// Numbers 1 or 0, not bools.
void F_LayerSequenceIsPaused(BUILTIN_PARAMS) {
  if (!SeqBegin(result, -1, argc, 1, "layer_sequence_is_paused")) return;
  if (CSequenceInstance* instance = SeqInstanceArg(&args[0])) RValue_SetReal(result, instance->m_paused ? 1 : 0);
}

void F_LayerSequenceIsFinished(BUILTIN_PARAMS) {
  if (!SeqBegin(result, -1, argc, 1, "layer_sequence_is_finished")) return;
  if (CSequenceInstance* instance = SeqInstanceArg(&args[0])) RValue_SetReal(result, instance->m_finished ? 1 : 0);
}

void F_LayerSequenceGetLength(BUILTIN_PARAMS) {
  if (!SeqBegin(result, -1, argc, 1, "layer_sequence_get_length")) return;
  CSequenceInstance* instance = SeqInstanceArg(&args[0]);
  if (!instance) return;
  if (const CSequence* sequence = SeqOf(instance)) RValue_SetReal(result, sequence->m_length);
}

// The sequence and the sequence instance are given to scripts as their
// struct objects. Neither is a script object yet (the sequence manager is not
// built), so both built-ins keep their preset -1 after the usual checks.
// The element's sequence and instance as struct values; -1 when either is
// missing.
void F_LayerSequenceGetSequence(BUILTIN_PARAMS) {
  if (!SeqBegin(result, -1, argc, 1, "layer_sequence_get_sequence")) return;
  if (CSequenceInstance* instance = SeqInstanceArg(&args[0])) {
    if (CSequence* sequence = SeqOf(instance)) {
      RValue_FreeChecked(result);
      RValue_InitObject(result, sequence);
    }
  }
}

void F_LayerSequenceGetInstance(BUILTIN_PARAMS) {
  if (!SeqBegin(result, -1, argc, 1, "layer_sequence_get_instance")) return;
  if (CSequenceInstance* instance = SeqInstanceArg(&args[0])) {
    RValue_FreeChecked(result);
    RValue_InitObject(result, instance);
  }
}

// True when an initialised sequence element of the target room plays the
// sequence (a sequence reference or its index).
void F_SequenceInstanceExists(BUILTIN_PARAMS) {
  RValue_SetBool(result, false);
  if (argc != 1) {
    Runtime_Error("sequence_instance_exists() - wrong number of arguments");
    return;
  }
  const int32_t sequence = Arg_GetInt32(args, 0);
  CRoom* room = Layer_GetTargetRoom();
  if (!room) return;
  for (const int32_t id : room->m_SeqElements) {
    const CLayerElement* element = Layer_FindElement(room, id, nullptr);
    if (!element || element->type != LAYER_ELEMENT_SEQUENCE) continue;
    if (static_cast<const CLayerSequenceElement*>(element)->seq_id == sequence) {
      RValue_SetBool(result, true);
      return;
    }
  }
}

namespace {

const BuiltinFunctionEntry kLayerSequenceBuiltins[] = {
    {"layer_sequence_create", F_LayerSequenceCreate, 4},
    {"layer_sequence_destroy", F_LayerSequenceDestroy, 1},
    {"layer_sequence_exists", F_LayerSequenceExists, 2},
    {"layer_sequence_x", F_LayerSequenceX, 2},
    {"layer_sequence_y", F_LayerSequenceY, 2},
    {"layer_sequence_angle", F_LayerSequenceAngle, 2},
    {"layer_sequence_xscale", F_LayerSequenceXScale, 2},
    {"layer_sequence_yscale", F_LayerSequenceYScale, 2},
    {"layer_sequence_headpos", F_LayerSequenceHeadPos, 2},
    {"layer_sequence_headdir", F_LayerSequenceHeadDir, 2},
    {"layer_sequence_pause", F_LayerSequencePause, 1},
    {"layer_sequence_play", F_LayerSequencePlay, 1},
    {"layer_sequence_speedscale", F_LayerSequenceSpeedScale, 2},
    {"layer_sequence_get_x", F_LayerSequenceGetX, 1},
    {"layer_sequence_get_y", F_LayerSequenceGetY, 1},
    {"layer_sequence_get_angle", F_LayerSequenceGetAngle, 1},
    {"layer_sequence_get_xscale", F_LayerSequenceGetXScale, 1},
    {"layer_sequence_get_yscale", F_LayerSequenceGetYScale, 1},
    {"layer_sequence_get_headpos", F_LayerSequenceGetHeadPos, 1},
    {"layer_sequence_get_headdir", F_LayerSequenceGetHeadDir, 1},
    {"layer_sequence_get_sequence", F_LayerSequenceGetSequence, 1},
    {"layer_sequence_get_instance", F_LayerSequenceGetInstance, 1},
    {"layer_sequence_is_paused", F_LayerSequenceIsPaused, 1},
    {"layer_sequence_is_finished", F_LayerSequenceIsFinished, 1},
    {"layer_sequence_get_speedscale", F_LayerSequenceGetSpeedScale, 1},
    {"layer_sequence_get_length", F_LayerSequenceGetLength, 1},
    {"sequence_instance_exists", F_SequenceInstanceExists, 1},
};

}  // namespace

void LayerSequence_RegisterFunctions() { Function_AddTable(kLayerSequenceBuiltins); }
