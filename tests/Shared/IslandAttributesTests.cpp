#include "IslandAttributes.h"
#include <gtest/gtest.h>
TEST(Model, Placeholder) { EXPECT_TRUE(textEquals("a", "a")); }
