/*
 * Runs this same test program again as a child process in a named role, and lets processes signal
 * each other through a named semaphore. The child is started as "--child ROLE ARGS...", and
 * RunChildIfAsked sends it to RunChildRole. The parent's ChildProcess collects the exit code once,
 * on Wait or on destruction.
 */
#include "TestProcess.h"

#include <windows.h>

int RunChildIfAsked(int argc, char** argv)
{
  // Returns -1 when not started as a child, so the caller carries on as the parent. For example,
  // "prog --child writer a" gives role "writer" and args {"a"}.
  if (argc < 3 || std::string(argv[1]) != "--child") return -1;
  return RunChildRole(argv[2], ChildArgs(argv + 3, argv + argc));
}

ChildProcess::ChildProcess(const std::string& role, const ChildArgs& args)
{
  char self[MAX_PATH];
  if (!GetModuleFileNameA(nullptr, self, MAX_PATH)) return;
  std::string cmd = "\"" + std::string(self) + "\" --child " + role;
  for (const std::string& a : args) cmd += " \"" + a + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // CreateProcessA may write into its command line, so it gets a writable, null-terminated copy of
  // the string.
  std::vector<char> line(cmd.begin(), cmd.end());
  line.push_back(0);
  // On failure mHandle keeps its initial value, so Wait returns mCode at once.
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return;
  CloseHandle(pi.hThread);
  mHandle = (intptr_t)pi.hProcess;
  mId = pi.dwProcessId;
}

ChildProcess::~ChildProcess() { Wait(); }

int ChildProcess::Wait()
{
  if (mCollected || !mHandle) return mCode;
  mCollected = true;
  HANDLE process = (HANDLE)mHandle;
  DWORD code = 0;
  // Waits at most 60 s. On a timeout mCode keeps its earlier value, but the handle is still closed
  // and the process is never waited for again.
  if (WaitForSingleObject(process, 60000) == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code)) mCode = (int)code;
  CloseHandle(process);
  return mCode;
}

ProcessSignal::ProcessSignal(const std::string& name, Mode mode) : mName("Local\\" + name), mMode(mode)
{
  // kMake starts the count at 0, so Take blocks until the first Post. Any other mode only opens an
  // existing semaphore and is left with a null handle when the semaphore has not been made yet.
  HANDLE h = mode == kMake ? CreateSemaphoreA(nullptr, 0, 0x7fffffff, mName.c_str())
                           : OpenSemaphoreA(SEMAPHORE_MODIFY_STATE | SYNCHRONIZE, FALSE, mName.c_str());
  mHandle = (intptr_t)h;
}

// The semaphore vanishes with its last handle.
ProcessSignal::~ProcessSignal()
{
  if (mHandle) CloseHandle((HANDLE)mHandle);
}

void ProcessSignal::Post(int count)
{
  if (mHandle && count > 0) ReleaseSemaphore((HANDLE)mHandle, count, nullptr);
}

// False on a null handle or after 60 s without a post.
bool ProcessSignal::Take() { return mHandle && WaitForSingleObject((HANDLE)mHandle, 60000) == WAIT_OBJECT_0; }
