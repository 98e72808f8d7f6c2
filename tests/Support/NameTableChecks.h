#pragma once
// The checks every name table (Foundation/Names.h) must pass: each name
// and each value once, each row found again by name and by value, the rows
// in the order the type declares its values (so that a value added to the
// type without a row shows as a short table or a gap), and names matched
// exactly.

#include "Foundation/Names.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace test_support {

// `ordinal` gives a value's place in its type's declaration; the table
// must hold `expectedRows` rows.
template<class T>
void expectNameTable(
    std::span<const platform::Named<T>> table, std::function<int(T)> ordinal, int expectedRows)
{
    ASSERT_EQ(static_cast<int>(table.size()), expectedRows);
    std::set<std::string_view> names;
    for (int i = 0; i < static_cast<int>(table.size()); ++i) {
        const auto& row = table[i];
        SCOPED_TRACE(std::string(row.name));
        EXPECT_TRUE(names.insert(row.name).second) << "named twice";
        EXPECT_EQ(ordinal(row.value), i) << "out of declaration order, or a value listed twice";
        EXPECT_EQ(platform::nameOf(row.value), row.name);
        EXPECT_EQ(platform::valueNamed<T>(row.name), row.value);
        std::string shouted(row.name);
        shouted[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shouted[0])));
        EXPECT_FALSE(platform::valueNamed<T>(shouted).has_value());
        EXPECT_FALSE(platform::valueNamed<T>(std::string(row.name) + " ").has_value());
    }
    EXPECT_FALSE(platform::valueNamed<T>("").has_value());
}

template<class E> int enumOrdinal(E e)
{
    return static_cast<int>(e);
}

} // namespace test_support
