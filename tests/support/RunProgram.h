// Runs a program with the given arguments, its output going where ours goes,
// and answers its exit status (-1 when it could not be started).
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

inline int RunProgram(const std::vector<std::string>& argv)
{
  std::string line;
  for (const std::string& a : argv)
  {
    // The program itself as a build path that wine shows on its Z: drive;
    // its arguments go as they are, as when wine starts it.
    const bool program = line.empty();
    const std::string arg = program && !a.empty() && a[0] == '/' ? "Z:" + a : a;
    line += (program ? "\"" : " \"") + arg + "\"";
  }
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return -1;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return (int)status;
}
#else
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

inline int RunProgram(const std::vector<std::string>& argv)
{
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    ;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
#endif
