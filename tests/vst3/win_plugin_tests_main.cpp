// The core's tests on Windows: the editor finds its bitmaps and font among
// this program's own resources, as the modules find them among theirs.
#include "Editor.h"

#include <gtest/gtest.h>

#include <windows.h>

int main(int argc, char** argv)
{
  PluginModuleHandle = GetModuleHandleW(nullptr);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
