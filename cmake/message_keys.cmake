# Writes OUT, the C++ header of the message keys: one enumerator of
# quarlo::Msg per member of the English catalog EN, sorted by name, and the
# name of each; then touches STAMP. Fails the build when the Chinese catalog
# ZH does not hold the same keys, so the two cannot drift apart.
file(READ "${EN}" en_json)
file(READ "${ZH}" zh_json)
string(JSON count LENGTH "${en_json}")
string(JSON zh_count LENGTH "${zh_json}")
if(NOT count EQUAL zh_count)
  message(FATAL_ERROR "${EN} holds ${count} keys, ${ZH} holds ${zh_count}")
endif()
math(EXPR last "${count} - 1")
set(enumerators "")
set(names "")
foreach(i RANGE ${last})
  string(JSON key MEMBER "${en_json}" ${i})
  string(JSON zh_key MEMBER "${zh_json}" ${i})
  if(NOT key STREQUAL zh_key)
    message(FATAL_ERROR "the catalogs hold different keys: ${key} in ${EN}, ${zh_key} in ${ZH}")
  endif()
  if(NOT key MATCHES "^[A-Z][A-Z0-9_]*$")
    message(FATAL_ERROR "${key} in ${EN} is not a key name")
  endif()
  string(APPEND enumerators "  ${key},\n")
  string(APPEND names "    \"${key}\",\n")
endforeach()
set(text "// Generated from the English message catalog at build time; do not edit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarlo {

// The keys of the message catalogs, named as in the catalogs and sorted by
// name. A key that is not in the catalogs does not compile.
enum class Msg : std::uint16_t {
${enumerators}};

inline constexpr std::size_t kMsgCount = ${count};

// The catalog name of each key, indexed by the key's value (so sorted).
inline constexpr std::array<std::string_view, kMsgCount> kMsgNames{
${names}};

}  // namespace quarlo
")
# Written only when it changes, so an edit of a text rebuilds no key user.
set(old "")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${OUT}" "${text}")
endif()
file(TOUCH "${STAMP}")
