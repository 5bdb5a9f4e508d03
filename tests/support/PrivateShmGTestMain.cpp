// The main of the test programs that run the shipped modules: every test runs
// in the program's own shared-memory namespace (PrivateShm.h), or the program
// runs none and says why, as a skip that ctest counts (it lists its tests
// all the same).
#include "PrivateShm.h"

#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv)
{
  const char* refusal = EnterPrivateShm();  // before any thread
  ::testing::InitGoogleTest(&argc, argv);
  if (refusal && !GTEST_FLAG_GET(list_tests))
  {
    std::printf("[  SKIPPED ] every test: %s\n", refusal);
    return 0;
  }
  return RUN_ALL_TESTS();
}
