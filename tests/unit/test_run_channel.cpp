// Plug-ins made by test programs publish into a channel of their own run,
// never into the product's, and the channel goes when the program ends.
#include "PlugIdentity.h"
#include "TestChannel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(RunChannel, ATestProgramsPlugInUsesAChannelOfItsOwnRunThatEndsWithIt)
{
  FILE* p = popen(RUN_CHANNEL_PROBE, "r");
  ASSERT_NE(p, nullptr);
  char line[256] = {};
  const bool read = std::fgets(line, sizeof line, p) != nullptr;
  ASSERT_EQ(pclose(p), 0);
  ASSERT_TRUE(read);
  std::string name = line;
  if (!name.empty() && name.back() == '\n') name.pop_back();
  ASSERT_FALSE(name.empty()) << "the probe's plug-in has a channel";
  EXPECT_NE(name, LOUDNESS_CHANNEL);
  EXPECT_NE(name, LoudnessChannelName()) << "each run has its own";
  EXPECT_FALSE(ChannelExists(name)) << name << " outlived its program";
}
