#pragma once
// How reports (assertions, debug dictionaries, log records) name the place that made them: the source unit, the
// source file's path relative to the repository without its extension (the build makes __FILE__ relative; a
// unit of the library is named from the library's own folder, as "feature/src/OverrideData"), and the
// function's qualified name ("zorvappsupport::feature::OverrideController::GetOverrideData").
//
// ZORV_SOURCE_UNIT is made at compile time (a text with static storage); QualifiedFunctionName runs when a
// report is made. Both are thread-safe.

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zorvcore::debug {

// The qualified name within a function signature as __PRETTY_FUNCTION__ spells it: the return type, the
// parameter lists, the qualifiers and the template bindings left out ("static int ns::{anonymous}::C::F(T)
// [with T = int]" gives "ns::`anonymous-namespace'::C::F"). A text without a parameter list (a name already)
// is kept as it is, but for "{anonymous}", which is always written "`anonymous-namespace'".
std::string QualifiedFunctionName(std::string_view signature);

namespace detail {

// A source path as a template argument.
template <std::size_t N>
struct SourcePath {
  consteval SourcePath(const char (&path)[N]) { std::copy_n(path, N, text); }
  char text[N]{};
};

// The length of a path without the extension of its last component.
consteval std::size_t UnitLength(std::string_view path) {
  const std::size_t name = path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1;
  const std::size_t dot = path.rfind('.');
  return dot != std::string_view::npos && dot > name ? dot : path.size();
}

// The unit of a path, terminated.
template <SourcePath kPath>
struct SourceUnitOf {
  static constexpr std::array<char, UnitLength(kPath.text) + 1> kText = [] {
    std::array<char, UnitLength(kPath.text) + 1> unit{};
    std::copy_n(kPath.text, UnitLength(kPath.text), unit.data());
    return unit;
  }();
};

}  // namespace detail
}  // namespace zorvcore::debug

// The source unit of the file this appears in ("feature/src/OverrideData"), as a const char*.
#define ZORV_SOURCE_UNIT (::zorvcore::debug::detail::SourceUnitOf<__FILE__>::kText.data())
