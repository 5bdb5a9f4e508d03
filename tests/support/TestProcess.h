// Other processes for tests, written once for every platform: a child runs
// one of the roles its program registered, with text arguments, and tells
// its result by its exit code (0-255). POSIX: a forked copy of the test
// process. Windows: the test program started again as
// "<program> --child <role> <arguments...>", whose main hands its arguments
// to RunChildIfAsked first.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using ChildArgs = std::vector<std::string>;
using ChildRun = int (*)(const ChildArgs& args);

// The roles by name.
inline std::map<std::string, ChildRun>& ChildRoles()
{
  static std::map<std::string, ChildRun> roles;
  return roles;
}

// Registers a role under its name, at static initialisation.
struct ChildRole
{
  ChildRole(const char* name, ChildRun run) { ChildRoles()[name] = run; }
};

// Runs the role of that name; 127 when there is none.
inline int RunChildRole(const std::string& role, const ChildArgs& args)
{
  auto it = ChildRoles().find(role);
  return it == ChildRoles().end() ? 127 : it->second(args);
}

// When argv asks for a child role, runs it and returns its exit code; else
// -1, and the program goes on as the tests.
int RunChildIfAsked(int argc, char** argv);

// A child process running a role; the destructor collects it if nobody did.
class ChildProcess
{
public:
  ChildProcess(const std::string& role, const ChildArgs& args);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return mId > 0; }
  int64_t Id() const { return mId; }
  // Waits for the child's end and returns its exit code, or -1 when it
  // cannot be had (Windows gives up after a minute, a guard against a hang).
  int Wait();

private:
  int64_t mId = -1;
  intptr_t mHandle = 0;  // Windows: the process handle
  int mCode = -1;
  bool mCollected = false;
};

// A counting semaphore that processes share by its name: the test makes it
// (and removes the name at its end), children open it by the same name.
class ProcessSignal
{
public:
  enum Mode
  {
    kMake,
    kOpen
  };
  ProcessSignal(const std::string& name, Mode mode);
  ~ProcessSignal();
  ProcessSignal(const ProcessSignal&) = delete;
  ProcessSignal& operator=(const ProcessSignal&) = delete;

  bool Valid() const { return mHandle != 0; }
  void Post(int count = 1);
  // Takes one count, waiting for it a minute at most (a guard against a
  // hang, not a timing); false when none came.
  bool Take();

private:
  std::string mName;
  Mode mMode;
  intptr_t mHandle = 0;
};
