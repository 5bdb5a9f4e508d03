// A tiny check harness for the AAX test host's own program. Each failed
// check prints its place and values; Finish()
// prints "N passed, N failed" and gives the exit code.
#pragma once

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace aaxhost {
namespace check {

struct Tally {
  int passed = 0;
  int failed = 0;
  std::string section;
};

inline Tally& State() {
  static Tally tally;
  return tally;
}

// Names the group of checks that follows, for failure messages.
inline void Section(const std::string& name) { State().section = name; }

inline bool Record(bool ok, const char* expression, const std::string& detail, const char* file,
                   int line) {
  Tally& tally = State();
  if (ok) {
    ++tally.passed;
  } else {
    ++tally.failed;
    std::printf("FAIL [%s] %s:%d: %s%s%s\n", tally.section.c_str(), file, line, expression,
                detail.empty() ? "" : "  ", detail.c_str());
    std::fflush(stdout);
  }
  return ok;
}

template <typename T>
std::string Show(const T& value) {
  std::ostringstream text;
  text << value;
  return text.str();
}
inline std::string Show(const std::string& value) { return "\"" + value + "\""; }
inline std::string Show(const char* value) { return value ? "\"" + std::string(value) + "\"" : "null"; }
inline std::string Show(unsigned char value) { return std::to_string(unsigned(value)); }
inline std::string Show(signed char value) { return std::to_string(int(value)); }
template <typename T>
std::string Show(const std::vector<T>& values) {
  std::string text = "[";
  for (size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + Show(values[i]);
  return text + "]";
}

template <typename A, typename B>
bool Equal(const A& actual, const B& expected, const char* expression, const char* file, int line) {
  const bool ok = actual == expected;
  return Record(ok, expression, ok ? std::string() : "got " + Show(actual) + ", expected " + Show(expected),
                file, line);
}

// Prints the closing line; the exit code is 0 only when nothing failed.
inline int Finish() {
  const Tally& tally = State();
  std::printf("%d passed, %d failed\n", tally.passed, tally.failed);
  std::fflush(stdout);
  return tally.failed == 0 && tally.passed > 0 ? 0 : 1;
}

}  // namespace check
}  // namespace aaxhost

#define CHECK(condition) ::aaxhost::check::Record(bool(condition), #condition, std::string(), __FILE__, __LINE__)
#define CHECK_EQ(actual, expected) \
  ::aaxhost::check::Equal((actual), (expected), #actual " == " #expected, __FILE__, __LINE__)
