// Temporary definitions of the layer calls that the element built-ins make
// and whose owners have not landed on main yet: the layer and element
// argument lookups. Deleted at merge.
#include "Code/Code_Convert.h"
#include "Function/Function_Layer.h"
#include "Room/Room_Layer.h"

CLayer* LayerArg_Layer(CRoom* room, const RValue* arg) {
  if (RValue_GetKind(arg) == VALUE_STRING) return Layer_FindByName(room, Arg_GetString(arg, 0));
  return Layer_FindByID(room, Arg_GetInt32(arg, 0));
}

CLayerElement* LayerArg_Element(CRoom* room, const RValue* arg, uint32_t kind) {
  CLayerElement* element = Layer_FindElement(room, Arg_GetInt32(arg, 0), nullptr);
  return element && (kind == 0 || element->type == kind) ? element : nullptr;
}
