// Leaves the product's channel as a test found it: removed afterwards when it
// did not exist before. Tests that use it run under the ctest resource lock
// vadrik_product_channel.
#pragma once

#include "TestChannel.h"

#include <gtest/gtest.h>

class ProductChannelTest : public ::testing::Test
{
protected:
  ~ProductChannelTest() override
  {
    if (!existed) RemoveChannel("VadrikNUBA");
  }
  bool existed = ChannelExists("VadrikNUBA");
};
