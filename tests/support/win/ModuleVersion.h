// Reading a module file's version resource as Windows does for Explorer and
// for hosts (GetFileVersionInfo), without loading the module.
#pragma once

#include <string>

struct ModuleVersion
{
  bool found = false;  // the file has a version resource with a string table
  unsigned fileVersion[4] = {};
  unsigned productVersion[4] = {};
  std::string companyName, fileDescription, fileVersionText, productName, productVersionText, originalFilename;
};

ModuleVersion ReadModuleVersion(const std::wstring& path);
