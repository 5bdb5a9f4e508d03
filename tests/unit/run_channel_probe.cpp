// Makes one plug-in as a test program does and prints the name of the
// channel it publishes into.
#include "TestPlug.h"

#include <cstdio>

int main()
{
  TestPlug plug;
  std::printf("%s\n", ShmemName(plug.Sender()->Channel()));
  return 0;
}
