// Date tests run with TZ set to a zone (UTC unless the test picks another)
// and the date setting at local time; both are put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "Function/Function_Date.h"

class DateZoneFixture : public ::testing::Test {
 protected:
  static void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    m_hadTz = tz != nullptr;
    if (tz) m_tz = tz;
    m_local = Date_TimezoneLocal;
    UseZone("UTC");
    Date_TimezoneLocal = true;
  }
  void TearDown() override {
    if (m_hadTz) {
      setenv("TZ", m_tz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
    Date_TimezoneLocal = m_local;
  }

 private:
  bool m_hadTz = false;
  std::string m_tz;
  bool m_local = true;
};
