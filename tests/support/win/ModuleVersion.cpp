/*
 * Reads a module file's version resource into a ModuleVersion. The numeric file and product
 * versions come from the fixed-info block, then six strings come from the string table of the
 * first listed translation, converted from UTF-16 to UTF-8. found is set once a translation is
 * listed, even when some of the strings are missing.
 */
#include "ModuleVersion.h"

#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

std::string Utf8(const wchar_t* text)
{
  // With no output buffer and a length of -1, the call returns the bytes needed including the
  // terminator.
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // 0 means the conversion failed and 1 means there is only the terminator; both give an empty
  // string.
  if (n <= 1) return std::string();
  std::string out((size_t)n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
  out.resize((size_t)n - 1);
  return out;
}

}  // namespace

ModuleVersion ReadModuleVersion(const std::wstring& path)
{
  ModuleVersion v;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  // A size of 0 means the file has no version resource or could not be read, so found stays false.
  if (!size) return v;
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return v;

  void* p = nullptr;
  UINT len = 0;
  // The root query "\\" yields the VS_FIXEDFILEINFO block, and the length check rejects a block
  // that is too short.
  if (VerQueryValueW(data.data(), L"\\", &p, &len) && len >= sizeof(VS_FIXEDFILEINFO))
  {
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(p);
    const DWORD parts[4] = {fixed->dwFileVersionMS, fixed->dwFileVersionLS, fixed->dwProductVersionMS,
                            fixed->dwProductVersionLS};
    for (int i = 0; i < 2; ++i)
    {
      // Each DWORD holds two 16-bit parts, high part first. For example, MS 0x00020005 and LS
      // 0x00010000 give 2.5.1.0.
      v.fileVersion[2 * i] = HIWORD(parts[i]);
      v.fileVersion[2 * i + 1] = LOWORD(parts[i]);
      v.productVersion[2 * i] = HIWORD(parts[2 + i]);
      v.productVersion[2 * i + 1] = LOWORD(parts[2 + i]);
    }
  }
  // The string table of the first translation the resource lists.
  if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &p, &len) || len < 4) return v;
  const WORD* translation = static_cast<const WORD*>(p);
  auto text = [&](const wchar_t* name) {
    wchar_t key[128];
    // translation[0] is the language and translation[1] the code page, written as eight hex
    // digits. For example, 0x0409 and 0x04b0 give "040904b0".
    std::swprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation[0], translation[1], name);
    void* value = nullptr;
    UINT chars = 0;
    // chars counts the characters of the value; zero or a failed query gives an empty string.
    return VerQueryValueW(data.data(), key, &value, &chars) && chars ? Utf8(static_cast<const wchar_t*>(value))
                                                                      : std::string();
  };
  v.companyName = text(L"CompanyName");
  v.fileDescription = text(L"FileDescription");
  v.fileVersionText = text(L"FileVersion");
  v.productName = text(L"ProductName");
  v.productVersionText = text(L"ProductVersion");
  v.originalFilename = text(L"OriginalFilename");
  v.found = true;
  return v;
}
