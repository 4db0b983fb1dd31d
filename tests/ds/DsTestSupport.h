// Fixture for the container tests: a fresh collector (so arrays and structs
// can be stored and proxies made), every container destroyed before the
// collector is torn down, the ds epsilon restored.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemoryManager/MemoryManager.h"
#include "Support/Support_Data_Structures.h"
#include "core/RuntimeTestSupport.h"
#include "core/ValueTestSupport.h"

using valuetest::Value;

class DsTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    Ds_SetPrecision(1e-08);
  }
  void TearDown() override {
    Ds_FreeAll();
    // Fresh tables for the next test, so that indexes and table growth do not
    // depend on the order the tests run in.
    ResetTable(g_DsListTable);
    ResetTable(g_DsMapTable);
    ResetTable(g_DsGridTable);
    ResetTable(g_DsQueueTable);
    ResetTable(g_DsStackTable);
    ResetTable(g_DsPriorityTable);
    Ds_SetPrecision(1e-08);
    g_DsGridMixedWarning = true;
    RuntimeTest::TearDown();
  }

  template <typename T>
  static void ResetTable(DsSlotTable<T>& table) {
    MemoryManager_Free(table.m_pSlots);
    table = {0, 0, nullptr, 0};
  }

 public:
  // A value of the number n marked as a nested map or list.
  static Value Marked(double n, uint32_t mark) {
    Value v = valuetest::Num(n);
    v.v.kind |= mark;
    return v;
  }

  // The text a container writes, as a std::string (the block freed).
  template <typename C>
  static std::string TextOf(const C& c) {
    char* t = c.WriteText();
    std::string s = t ? t : "";
    MemFree(t);
    return s;
  }

  // The number held by a value (numbers, bools, int32) for compact checks;
  // strings give their text, undefined "u".
  static std::string Show(const RValue* v) {
    if (!v) return "null";
    switch (RValue_GetKind(v)) {
      case VALUE_REAL: {
        char b[64];
        std::snprintf(b, sizeof b, "%g", v->val);
        return b;
      }
      case VALUE_STRING: return std::string("\"") + RValue_GetCString(v) + "\"";
      case VALUE_UNDEFINED: return "u";
      case VALUE_INT32: return "i" + std::to_string(v->v32);
      case VALUE_INT64: return "l" + std::to_string(v->v64);
      case VALUE_BOOL: return v->val != 0 ? "true" : "false";
      case VALUE_ARRAY: {
        std::string s = "[";
        const RefArray* a = v->pRefArray;
        for (int32_t i = 0; a && i < a->m_length; ++i) s += (i ? "," : "") + Show(&a->m_pElements[i]);
        return s + "]";
      }
      default: return "k" + std::to_string(RValue_GetKind(v));
    }
  }

  static std::string ShowList(const CDS_List& l) {
    std::string s;
    for (int32_t i = 0; i < l.Size(); ++i) s += (i ? " " : "") + Show(l.GetItem(i));
    return s;
  }
};
