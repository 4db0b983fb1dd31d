// Shared pieces of the audio interface's tests: the audio built-ins
// registered once, and the asynchronous events the interface posts, taken out
// of the event list before delivery with their maps' contents.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Code/Code_Convert.h"
#include "Code/Code_RValue.h"
#include "Function/Function_Families.h"
#include "Network/Network_Main.h"
#include "Support/Support_Data_Structures.h"

namespace audiotest {

// The audio family in the registry (once per program).
inline void RegisterAudioOnce() {
  static const bool registered = [] {
    Sound_RegisterFunctions();
    return true;
  }();
  (void)registered;
}

using MapText = std::map<std::string, std::string>;

// The keys and values of a ds_map, numbers printed as %g.
inline MapText MapContents(int32_t index) {
  MapText out;
  CDS_Map* map = DsMap_Get(index);
  if (!map) return out;
  map->ForEach([&out](DsMapEntry* e) {
    std::string value;
    if (RValue_GetKind(&e->m_value) == VALUE_STRING) {
      value = RValue_GetCString(&e->m_value);
    } else {
      char number[64];
      std::snprintf(number, sizeof number, "%g", RValue_ToReal(&e->m_value));
      value = number;
    }
    out[RValue_GetCString(&e->m_key)] = value;
  });
  return out;
}

struct PostedEvent {
  int32_t kind;
  MapText map;
};

// Every event waiting for delivery, in order, removed from the list (their
// maps destroyed).
inline std::vector<PostedEvent> TakePostedEvents() {
  std::vector<PostedEvent> events;
  // The first record each time (counting them walks the list: thousands of
  // events took seconds).
  while (HTTP_REQ_CONTEXT* record = AsyncRequest_At(0)) {
    int32_t map = -1;
    const int32_t kind = record->m_resultCallback ? record->m_resultCallback(record, record->m_pPayload, &map) : -1;
    events.push_back({kind, MapContents(map)});
    if (map >= 0) DsMap_Destroy(map);
    AsyncRequest_Remove(record);
  }
  return events;
}

}  // namespace audiotest
