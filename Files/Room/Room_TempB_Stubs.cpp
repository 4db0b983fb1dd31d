// Temporary definition of LayerEffectInfo::Free for the layer section reader,
// until the effect descriptions' owner lands: the record was made with new,
// its texts and arrays with the engine's memory manager.
#include "MemoryManager/MemoryManager.h"
#include "Room/Room_Layer.h"

void LayerEffectInfo::Free(LayerEffectInfo* info) {
  if (!info) return;
  for (int32_t k = 0; k < info->paramCount; ++k) {
    LayerEffectParam& p = info->params[k];
    if (p.type == 4) {
      for (int32_t v = 0; v < p.count; ++v) MemFree(static_cast<char**>(p.values)[v]);
    }
    MemFree(p.values);
    MemFree(p.name);
  }
  MemFree(info->params);
  MemFree(info->typeName);
  delete info;
}
