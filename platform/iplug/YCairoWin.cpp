// The Windows builds' font lookup: a resource of the module whose handle is
// the resource location, read in place from the module's memory.
#include "YCairo.h"

#include <windows.h>

bool YCairoOpenFont(ycairo_resource_location location, int id, int type, const char* name, FT_Library* library,
                    FT_Face* face)
{
  (void)name;
  *library = nullptr;
  *face = nullptr;
  HMODULE module = (HMODULE)location;
  if (!module) return false;  // not the host's executable: no module recorded yet
  HRSRC res = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(type));
  if (!res) return false;
  const DWORD size = SizeofResource(module, res);
  HGLOBAL handle = size ? LoadResource(module, res) : nullptr;
  const void* data = handle ? LockResource(handle) : nullptr;
  if (!data) return false;

  // The module's resources stay mapped as long as the module, which outlives
  // every editor it made.
  FT_Library lib = nullptr;
  if (FT_Init_FreeType(&lib) != 0) return false;
  FT_Face f = nullptr;
  if (FT_New_Memory_Face(lib, (const FT_Byte*)data, (FT_Long)size, 0, &f) != 0)
  {
    FT_Done_FreeType(lib);
    return false;
  }
  *library = lib;
  *face = f;
  return true;
}
