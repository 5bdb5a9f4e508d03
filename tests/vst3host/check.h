// A tiny check harness for the Windows test programs (run under wine).
//   TEST_CASE(name) { CHECK(cond); CHECK_EQ(a, b); REQUIRE(cond); }
//   int main() { return runTests(); }
// Prints each failure with file and line and ends with "N passed, M failed"; the exit code
// is non-zero when anything failed.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace check {

// The registry lives in a function-local static. TEST_CASE registrations that run during static
// initialisation in any file therefore find it already constructed.
struct Registry {
  struct Test {
    const char* name;
    std::function<void()> body;
  };
  std::vector<Test> tests;
  int passed = 0;
  int failed = 0;
  // runTests resets this flag before each test and report sets it. A test counts as one failure
  // however many of its checks fail.
  bool currentFailed = false;
  const char* currentName = "";
  static Registry& get() {
    static Registry r;
    return r;
  }
};

// Runs during static initialisation, so tests execute in the order they were registered.
struct Register {
  Register(const char* name, std::function<void()> body) { Registry::get().tests.push_back({name, std::move(body)}); }
};

// REQUIRE throws this to abandon the rest of a test. runTests catches it silently, because report
// has already printed the failure.
struct RequireFailed {};

inline bool report(bool ok, const char* expr, const char* file, int line, const std::string& detail = {}) {
  if (!ok) {
    Registry& r = Registry::get();
    r.currentFailed = true;
    std::printf("FAIL [%s] %s:%d: %s%s%s\n", r.currentName, file, line, expr, detail.empty() ? "" : " -- ",
                detail.c_str());
    // The flush keeps failures already printed if the program crashes later.
    std::fflush(stdout);
  }
  return ok;
}

template <class T>
std::string show(const T& v) {
  // The format is chosen at compile time. An integer shows both ways, for example 255 prints as
  // "255 (0xff)", and other types print as "?", so CHECK_EQ still compiles for them.
  if constexpr (std::is_pointer_v<T>) {
    char b[32];
    std::snprintf(b, sizeof b, "%p", static_cast<const void*>(v));
    return b;
  } else if constexpr (std::is_enum_v<T>) {
    return std::to_string(static_cast<long long>(v));
  } else if constexpr (std::is_integral_v<T>) {
    char b[48];
    std::snprintf(b, sizeof b, "%lld (0x%llx)", static_cast<long long>(v), static_cast<unsigned long long>(v));
    return b;
  } else if constexpr (std::is_floating_point_v<T>) {
    char b[48];
    std::snprintf(b, sizeof b, "%.17g", static_cast<double>(v));
    return b;
  } else if constexpr (std::is_convertible_v<T, std::string>) {
    return std::string("\"") + std::string(v) + "\"";
  } else {
    return "?";
  }
}

template <class A, class B>
bool reportEq(const A& a, const B& b, const char* expr, const char* file, int line) {
  const bool ok = a == b;
  return report(ok, expr, file, line, ok ? std::string() : show(a) + " vs " + show(b));
}

inline int runTests() {
  Registry& r = Registry::get();
  for (auto& t : r.tests) {
    r.currentName = t.name;
    r.currentFailed = false;
    try {
      t.body();
    } catch (const RequireFailed&) {
    } catch (...) {
      report(false, "unexpected exception", t.name, 0);
    }
    (r.currentFailed ? r.failed : r.passed)++;
  }
  std::printf("%d passed, %d failed\n", r.passed, r.failed);
  std::fflush(stdout);
  return r.failed == 0 ? 0 : 1;
}

}  // namespace check

#define CHECK_CAT2(a, b) a##b
#define CHECK_CAT(a, b) CHECK_CAT2(a, b)
// The names are built from __LINE__, so each TEST_CASE in a file must be on its own line. The
// macro declares the function, registers it, and its final line takes the user's braces as the
// body.
#define TEST_CASE(name)                                                              \
  static void CHECK_CAT(test_, __LINE__)();                                          \
  static check::Register CHECK_CAT(reg_, __LINE__)(name, &CHECK_CAT(test_, __LINE__)); \
  static void CHECK_CAT(test_, __LINE__)()
#define CHECK(cond) check::report(static_cast<bool>(cond), #cond, __FILE__, __LINE__)
#define CHECK_EQ(a, b) check::reportEq((a), (b), #a " == " #b, __FILE__, __LINE__)
// The do/while(0) wrapper makes REQUIRE a single statement, safe after an if without braces.
#define REQUIRE(cond)                                                         \
  do {                                                                        \
    if (!check::report(static_cast<bool>(cond), #cond, __FILE__, __LINE__)) throw check::RequireFailed{}; \
  } while (0)
