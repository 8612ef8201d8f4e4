#pragma once
// The checks of the Windows test program (GoogleTest is not built for
// MinGW): each `test_<facility>` makes a `Check`, asks it `that` and
// `equal`, and returns `check.result()`: `kPassed` when every check held,
// `kSkipped` when none failed but part of the facility could not be shown
// here (a call Wine does not offer), else `kFailed`.

#include <cstdio>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace velko::wine {

inline constexpr int kPassed = 0;
inline constexpr int kFailed = 1;
inline constexpr int kSkipped = 2;

// Every skip of this run, "<facility>: <reason>", for the summary.
inline std::vector<std::string>& skipped_reasons() {
  static std::vector<std::string> reasons;
  return reasons;
}

class Check {
 public:
  // `silent` keeps the failures out of the output: for checks of the checks.
  enum class Output { printed, silent };
  explicit Check(std::string_view facility, Output output = Output::printed) : facility_(facility), output_(output) {}

  // Records a failure, with where and what, when `condition` is false.
  bool that(bool condition, std::string_view what, std::source_location where = std::source_location::current()) {
    ++checks_;
    if (!condition) fail(where, what, {});
    return condition;
  }

  // Records a failure, with both values where they can be printed, when
  // `actual` differs from `expected`.
  template <class Actual, class Expected>
  bool equal(const Actual& actual, const Expected& expected, std::string_view what,
             std::source_location where = std::source_location::current()) {
    ++checks_;
    if (actual == expected) return true;
    fail(where, what, fmt::format("expected {}, got {}", printable(expected), printable(actual)));
    return false;
  }

  // A call Wine does not offer: said in the output and counted apart, since
  // what it would have shown was not shown.
  void skip(std::string_view reason) {
    ++skips_;
    if (output_ == Output::silent) return;
    std::fprintf(stdout, "  skip %s: %.*s\n", facility_.c_str(), size(reason), reason.data());
    skipped_reasons().push_back(facility_ + ": " + std::string(reason));
  }

  int failures() const { return failures_; }
  int checks() const { return checks_; }
  int skips() const { return skips_; }
  int result() const {
    if (failures_ != 0) return kFailed;
    return skips_ == 0 ? kPassed : kSkipped;
  }

 private:
  static int size(std::string_view text) { return static_cast<int>(text.size()); }

  template <class Value>
  static std::string printable(const Value& value) {
    if constexpr (std::is_enum_v<Value>) {
      return fmt::format("{}", static_cast<std::underlying_type_t<Value>>(value));
    } else if constexpr (fmt::is_formattable<Value>::value) {
      return fmt::format("{}", value);
    } else {
      return "(a value that cannot be printed)";
    }
  }

  void fail(const std::source_location& where, std::string_view what, const std::string& detail) {
    ++failures_;
    if (output_ == Output::silent) return;
    std::fprintf(stderr, "  FAIL %s: %s:%u: %.*s%s%s\n", facility_.c_str(), where.file_name(),
                 static_cast<unsigned>(where.line()), size(what), what.data(), detail.empty() ? "" : ": ",
                 detail.c_str());
  }

  std::string facility_;
  Output output_;
  int checks_ = 0;
  int failures_ = 0;
  int skips_ = 0;
};

}  // namespace velko::wine
