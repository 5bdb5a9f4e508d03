// The folder of the bundle the editor tests run from: on macOS-style
// builds <bundle> of <bundle>/Contents/MacOS/<exe>, on Windows the test
// program's own folder, which holds Contents/Resources like a bundle.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <climits>
#include <unistd.h>
#endif

inline std::string TestBundleFolder()
{
#ifdef _WIN32
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, sizeof path);
  std::string folder = path;
  folder.erase(folder.find_last_of("\\/"));
  return folder;
#else
  char exe[PATH_MAX] = {};
  if (readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0) return "";
  std::string dir = exe;
  for (int i = 0; i < 3; ++i) dir.erase(dir.rfind('/'));
  return dir;
#endif
}
