// The end-to-end tests' "now", fixed once per test program, and a time zone
// in which that moment is about noon. A test that gives the program this zone
// can make sessions hours before now, or a day before, and they fall on the
// calendar day it expects whenever it runs, midnight included.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace quarlo::e2e {

inline std::time_t fixed_now() {
  static const std::time_t t =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  return t;
}

// Hours east of UTC of the noon zone: -11 .. 12.
inline int noon_offset_hours() { return 12 - static_cast<int>(fixed_now() % 86400 / 3600); }

// The noon zone as a TZ value (POSIX offsets count west, hence the sign).
inline std::string noon_zone() {
  const int h = noon_offset_hours();
  return std::string("QRL") + (h > 0 ? "-" : "+") + std::to_string(h > 0 ? h : -h);
}

}  // namespace quarlo::e2e
