#include "Helper/PageArena.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

namespace {

const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

// How many of the pages under [p, p + size) are resident.
std::size_t residentPages(const void* p, std::size_t size)
{
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = at & ~(page - 1);
    const std::size_t pages = (at + size - first + page - 1) / page;
    std::vector<unsigned char> in(pages);
    if (::mincore(reinterpret_cast<void*>(first), pages * page, in.data()) != 0)
        return 0;
    std::size_t n = 0;
    for (unsigned char c : in)
        n += c & 1;
    return n;
}

constexpr std::size_t blockSize = 4608; // as the store's pages take: not a multiple of a page

TEST(PageArena, HandsOutDistinctBlocksUntilFullAndReusesFreedOnes)
{
    PageArena arena(blockSize, 8);
    std::vector<void*> blocks;
    std::set<std::uintptr_t> starts;
    for (int i = 0; i < 8; ++i) {
        void* p = arena.allocate();
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(arena.owns(p));
        EXPECT_TRUE(arena.owns(static_cast<char*>(p) + blockSize - 1));
        std::memset(p, i + 1, blockSize); // each block is all its own
        blocks.push_back(p);
        starts.insert(reinterpret_cast<std::uintptr_t>(p));
    }
    EXPECT_EQ(starts.size(), 8u);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(static_cast<unsigned char*>(blocks[i])[blockSize - 1], i + 1);
    EXPECT_EQ(arena.allocate(), nullptr) << "full";
    int onTheHeap = 0;
    EXPECT_FALSE(arena.owns(&onTheHeap));

    arena.free(blocks[3]);
    EXPECT_EQ(arena.allocate(), blocks[3]);
}

TEST(PageArena, ReleaseGivesBackEveryPageNoBlockInUseTouches)
{
    PageArena arena(blockSize, 16);
    std::vector<void*> blocks;
    for (int i = 0; i < 16; ++i) {
        blocks.push_back(arena.allocate());
        std::memset(blocks.back(), 0x5a, blockSize);
    }
    const auto span = [&](int from, int to) { // the bytes of blocks [from, to)
        return std::make_pair(blocks[from], static_cast<std::size_t>(to - from) * blockSize);
    };
    const auto [all, allSize] = span(0, 16);
    ASSERT_EQ(residentPages(all, allSize), allSize / page);

    // Block 5 stays in use; everything else is freed.
    for (int i = 0; i < 16; ++i)
        if (i != 5)
            arena.free(blocks[i]);
    const std::size_t given = arena.release();
    EXPECT_GT(given, 0u);
    // Block 5 keeps its pages and its bytes (the two pages it shares with
    // blocks 4 and 6 among them); no other page is left.
    EXPECT_EQ(residentPages(blocks[5], blockSize), residentPages(all, allSize));
    EXPECT_EQ(given, allSize / page * page - residentPages(all, allSize) * page);
    for (std::size_t i = 0; i < blockSize; ++i)
        ASSERT_EQ(static_cast<unsigned char*>(blocks[5])[i], 0x5a) << i;

    // A freed block comes back as zeros, and nothing new to give back is no
    // work at all.
    EXPECT_EQ(arena.release(), 0u);
    void* again = arena.allocate();
    EXPECT_EQ(static_cast<unsigned char*>(again)[100], 0);

    // Once block 5 goes too, its pages follow.
    arena.free(again);
    arena.free(blocks[5]);
    EXPECT_GT(arena.release(), 0u);
    EXPECT_EQ(residentPages(all, allSize), 0u);
}

} // namespace
