#include "Helper/PageArena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace {

std::size_t pageSize()
{
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t reservedBytes(std::size_t blockSize, std::size_t blocks)
{
    const std::size_t page = pageSize();
    return (blockSize * blocks + page - 1) / page * page;
}

} // namespace

PageArena::PageArena(std::size_t blockSize, std::size_t blocks)
    : blockSize_(blockSize)
    , blocks_(blocks)
    , used_(blocks, false)
    , touched_(blocks, false)
{
    if (blockSize == 0 || blocks == 0)
        return;
    // Address space only: nothing is charged or resident until written.
    void* region = ::mmap(nullptr, reservedBytes(blockSize, blocks), PROT_READ | PROT_WRITE,
        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (region != MAP_FAILED)
        base_ = reinterpret_cast<std::uintptr_t>(region);
}

PageArena::~PageArena()
{
    if (base_ != 0)
        ::munmap(reinterpret_cast<void*>(base_), reservedBytes(blockSize_, blocks_));
}

void* PageArena::allocate()
{
    if (base_ == 0)
        return nullptr;
    std::lock_guard lock(mutex_);
    // The lowest free block, so that what is in use stays on few pages.
    const auto free = std::find(used_.begin(), used_.end(), false);
    if (free == used_.end())
        return nullptr;
    const auto index = static_cast<std::size_t>(free - used_.begin());
    used_[index] = true;
    touched_[index] = true;
    return reinterpret_cast<void*>(base_ + index * blockSize_);
}

void PageArena::free(void* p)
{
    if (!owns(p))
        return;
    std::lock_guard lock(mutex_);
    used_[(reinterpret_cast<std::uintptr_t>(p) - base_) / blockSize_] = false;
}

std::size_t PageArena::release()
{
    if (base_ == 0)
        return 0;
    std::lock_guard lock(mutex_);
    const std::size_t page = pageSize();
    const std::size_t pages = reservedBytes(blockSize_, blocks_) / page;
    // A page can go when every block on it is free and one of them was
    // written since the last release (the others read as zeros already).
    auto canGo = [&](std::size_t p) {
        const std::size_t first = p * page / blockSize_;
        const std::size_t last = std::min(blocks_ - 1, ((p + 1) * page - 1) / blockSize_);
        bool written = false;
        for (std::size_t b = first; b <= last; ++b) {
            if (used_[b])
                return false;
            written = written || touched_[b];
        }
        return written;
    };
    std::size_t given = 0;
    for (std::size_t p = 0; p < pages;) {
        if (!canGo(p)) {
            ++p;
            continue;
        }
        std::size_t end = p + 1;
        while (end < pages && canGo(end))
            ++end;
        if (::madvise(reinterpret_cast<void*>(base_ + p * page), (end - p) * page, MADV_DONTNEED) == 0)
            given += (end - p) * page;
        p = end;
    }
    // A free block's pages went, but for one shared with a block in use,
    // which is marked written itself and brings that page back into the
    // count once it is freed.
    for (std::size_t b = 0; b < blocks_; ++b)
        if (!used_[b])
            touched_[b] = false;
    return given;
}
