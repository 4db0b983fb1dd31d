// Test support: a sequence manager played by the test. It holds a table of
// sequences (with their lengths) and a table of sequence instances, answers
// the sequence services of the frame's service table while it lives (the
// table in force before comes back when it goes), and logs the instance
// events it receives. It also makes the particle systems of layer elements
// (system 40 + the element's resource index), counting them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Room/Room_Layer.h"
#include "Run/Run_Services.h"
#include "Sequence/Sequence_Instance.h"

namespace fakesequences {

class FakeSequences {
 public:
  struct Event {
    int32_t instance;  // index in the instance table
    int32_t type;      // kSequenceEvent_*
    bool operator==(const Event& other) const { return instance == other.instance && type == other.type; }
  };

  FakeSequences() : m_saved(Run_Services()), m_savedCurrent(s_current) {
    s_current = this;
    RunServices services = m_saved;
    services.SequenceManager_CreateInstance = &CreateInstance;
    services.SequenceManager_GetSequence = &GetSequence;
    services.SequenceManager_GetInstance = &GetInstance;
    services.SequenceManager_PerformInstanceEvent = &PerformInstanceEvent;
    services.SequenceManager_DestroyInstance = &DestroyInstance;
    services.CSequenceInstance_Pause = &Pause;
    services.CSequenceInstance_Play = &Play;
    services.ParticleSystem_CreateFromAsset = &CreateParticleSystem;
    Run_SetServices(&services);
  }
  // Puts back the table (and the fake) that was in force before.
  ~FakeSequences() {
    Run_SetServices(&m_saved);
    s_current = m_savedCurrent;
  }
  FakeSequences(const FakeSequences&) = delete;
  FakeSequences& operator=(const FakeSequences&) = delete;

  // A sequence of that length in the next slot; its index.
  int32_t AddSequence(float length) {
    auto sequence = std::make_unique<CSequence>();
    sequence->m_index = int32_t(m_sequences.size());
    sequence->m_length = length;
    m_sequences.push_back(std::move(sequence));
    return m_sequences.back()->m_index;
  }
  // Empties a sequence's slot (instances keep naming it).
  void RemoveSequence(int32_t index) { m_sequences.at(size_t(index)).reset(); }

  CSequenceInstance* Instance(int32_t index) const {
    return index >= 0 && size_t(index) < m_instances.size() ? m_instances[size_t(index)].get() : nullptr;
  }
  int32_t LiveInstanceCount() const {
    int32_t n = 0;
    for (const auto& instance : m_instances) n += instance ? 1 : 0;
    return n;
  }

  // Every event received, in order.
  std::vector<Event> events;
  // Events and releases in order, as text: "create 0", "destroy 0" (the
  // destroy event), "clean_up 0", and "free 0" when instance 0 is released.
  std::vector<std::string> log;
  int32_t particleSystemsMade = 0;
  // Called after an event is logged: a test's stand-in for the sequence's
  // event script.
  std::function<void(CSequenceInstance*, int32_t type)> onEvent;
  // When set, no instance can be made.
  bool refuseCreate = false;

 private:
  static CSequenceInstance* CreateInstance() {
    FakeSequences* self = s_current;
    if (self->refuseCreate) return nullptr;
    size_t slot = 0;
    while (slot < self->m_instances.size() && self->m_instances[slot]) ++slot;
    if (slot == self->m_instances.size()) self->m_instances.emplace_back();
    self->m_instances[slot] = std::make_unique<CSequenceInstance>();
    self->m_instances[slot]->m_index = int32_t(slot);
    return self->m_instances[slot].get();
  }
  static CSequence* GetSequence(int32_t index) {
    const auto& table = s_current->m_sequences;
    return index >= 0 && size_t(index) < table.size() ? table[size_t(index)].get() : nullptr;
  }
  static CSequenceInstance* GetInstance(int32_t index) { return s_current->Instance(index); }
  static void PerformInstanceEvent(CSequenceInstance* instance, int32_t type, int32_t) {
    FakeSequences* self = s_current;
    self->events.push_back({instance->m_index, type});
    const char* name = type == kSequenceEvent_Create    ? "create "
                       : type == kSequenceEvent_Destroy ? "destroy "
                       : type == kSequenceEvent_CleanUp ? "clean_up "
                                                        : "event ";
    self->log.push_back(name + std::to_string(instance->m_index));
    if (self->onEvent) self->onEvent(instance, type);
  }
  static void DestroyInstance(CSequenceInstance* instance) {
    s_current->log.push_back("free " + std::to_string(instance->m_index));
    s_current->m_instances.at(size_t(instance->m_index)).reset();
  }
  static void CreateParticleSystem(int32_t ps, CLayerParticleElement* element) {
    ++s_current->particleSystemsMade;
    element->systemID = 40 + ps;
  }
  static void Pause(CSequenceInstance* instance) { instance->m_paused = true; }
  static void Play(CSequenceInstance* instance) { instance->m_paused = false; }

  RunServices m_saved;
  FakeSequences* m_savedCurrent;
  std::vector<std::unique_ptr<CSequence>> m_sequences;
  std::vector<std::unique_ptr<CSequenceInstance>> m_instances;
  static inline FakeSequences* s_current = nullptr;
};

}  // namespace fakesequences
