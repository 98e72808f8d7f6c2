#pragma once
// Blocks of one size, a little over a page, kept apart from the general
// heap: for a cache that a long-lived process fills while it works and
// empties once it goes quiet.
//
// In the heap such blocks end up between small allocations that live on
// (prepared statements, the connection's own records, whatever was freed
// into the allocator's per-thread caches), and once they are freed the heap
// can give back none of the pages that those neighbours share. Here a block
// has no header and no neighbour of another kind, the bookkeeping lives
// outside the blocks, and `release` gives back every page that no block in
// use touches.
//
// The address space is reserved once; pages become memory only when a
// block is first written. Safe to use from any thread.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class PageArena {
public:
    // Room for `blocks` blocks of `blockSize` bytes. When the address space
    // cannot be reserved the arena holds nothing and every allocate fails.
    PageArena(std::size_t blockSize, std::size_t blocks);
    ~PageArena();
    PageArena(const PageArena&) = delete;
    PageArena& operator=(const PageArena&) = delete;

    // A free block, or nullptr when all are in use.
    void* allocate();
    // Whether `p` is a block of this arena (any address inside one counts).
    bool owns(const void* p) const
    {
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        return base_ != 0 && at >= base_ && at < base_ + blockSize_ * blocks_;
    }
    // `p` as allocate gave it.
    void free(void* p);
    std::size_t blockSize() const { return blockSize_; }

    // Gives back to the system every page that only free blocks touched
    // since the last release: they read as zeros when next used. The bytes
    // given back.
    std::size_t release();

private:
    std::size_t blockSize_;
    std::size_t blocks_;
    std::uintptr_t base_ = 0;
    std::mutex mutex_;
    std::vector<bool> used_;
    // Allocated since the last release: its pages may hold memory.
    std::vector<bool> touched_;
};
