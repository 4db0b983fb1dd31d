// Temporary definitions of layer operations that other changes bring; each
// goes when its real definition reaches this branch.
#include "Code/Code_Convert.h"
#include "Function/Function_Layer.h"
#include "Room/Room_Class.h"
#include "Room/Room_Layer.h"
#include "Run/Run_Services.h"
#include "Sequence/Sequence_Instance.h"

// Layer and element arguments.
CLayer* LayerArg_Layer(CRoom* room, const RValue* arg) {
  if (!room) return nullptr;
  if (RValue_GetKind(arg) == VALUE_STRING) return Layer_FindByName(room, RValue_GetCString(arg));
  return Layer_FindByID(room, Arg_GetInt32(arg, 0));
}

CLayerElement* LayerArg_Element(CRoom* room, const RValue* arg, uint32_t kind) {
  if (!room) return nullptr;
  CLayerElement* element = Layer_FindElement(room, Arg_GetInt32(arg, 0), nullptr);
  if (!element || (kind != 0 && element->type != kind)) return nullptr;
  return element;
}
