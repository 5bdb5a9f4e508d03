// The fixture of tests whose instances use the product's channel. The test
// programs run in a shared-memory namespace of their own (PrivateShm.h), so
// the channel is the program's: each test starts without one, whatever the
// tests before it left.
#pragma once

#include "PlugIdentity.h"
#include "PrivateShm.h"
#include "ProductBlock.h"
#include "TestChannel.h"

#include <gtest/gtest.h>

class ProductChannelTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(InPrivateShm()) << "the program's main enters its namespace first (PrivateShmGTestMain.cpp)";
    RemoveChannel(LOUDNESS_CHANNEL);
  }
};
