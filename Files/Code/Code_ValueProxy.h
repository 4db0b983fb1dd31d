// A collector object standing for an engine record (a layer, a camera) whose
// script values may hold structs and methods. The record is no collector
// object itself: its proxy is rooted while the record lives, and marking the
// proxy marks the record's values. When the record goes it forgets its proxy
// (the subclass's record pointer cleared) and takes it off the root; the
// collector frees it later.
//
// Main thread only.
#pragma once

#include <cstdint>

#include "Code/Code_GC.h"
#include "Code/Code_Object.h"

class ScriptValuesProxy : public TGObjectBase {
 public:
  // Registers with the collector (kind 7) and roots itself.
  ScriptValuesProxy() : TGObjectBase(0, VALUE_UNSET) {
    RegisterWithCollector(OBJECT_KIND_CONTAINER);
    GC_AddToRoot(this);
  }
  // The base mark; when it marked the proxy, the record's values.
  bool Mark(uint32_t* bitmap, int32_t bitCount) override {
    if (!TGObjectBase::Mark(bitmap, bitCount)) return false;
    MarkValues();
    return true;
  }
  void FreeNow() override {
    FreeProps(nullptr);
    delete this;
  }
  void FreeDeferred(GCDeferredList* list) override {
    FreeProps(list);
    delete this;
  }

 protected:
  // Marks the record's values (GC_MarkValue with this proxy as the parent);
  // nothing once the record is gone.
  virtual void MarkValues() = 0;
};
