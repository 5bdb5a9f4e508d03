// Leaves the product's channel as a test found it: puts back the enable flags
// it found and removes the channel afterwards when it did not exist before.
// Tests that use it run under the ctest resource lock vadrik_product_channel.
#pragma once

#include "ProductBlock.h"

#include <gtest/gtest.h>

class ProductChannelTest : public ::testing::Test
{
protected:
  ProductBlockGuard guard;
};
