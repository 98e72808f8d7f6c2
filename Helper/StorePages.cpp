#include "Helper/StorePages.h"

#include "Helper/PageArena.h"

#include <sqlite3.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

// A cached page of the store's 4 KiB pages is the page and SQLite's own
// records of it, a few hundred bytes more. Its scratch buffers of exactly a
// page live as long as the connection and take less room in the heap; they,
// and larger and smaller requests, go to the heap.
constexpr int smallestPage = 4097;
constexpr std::size_t block = 4608;
// The store keeps 256 KiB of cache a connection, about 56 pages; past the
// arena's room a page is taken from the heap as before.
constexpr std::size_t blocks = 96;

PageArena& arena()
{
    static auto* pages = new PageArena(block, blocks); // never destroyed: SQLite may free at exit
    return *pages;
}

bool pageSized(int n)
{
    return n >= smallestPage && static_cast<std::size_t>(n) <= block;
}

void* allocate(int n)
{
    if (pageSized(n))
        if (void* p = arena().allocate())
            return p;
    return std::malloc(static_cast<std::size_t>(n));
}

void release(void* p)
{
    if (arena().owns(p))
        arena().free(p);
    else
        std::free(p);
}

void* resize(void* p, int n)
{
    if (!arena().owns(p))
        return std::realloc(p, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) <= block)
        return p;
    void* moved = std::malloc(static_cast<std::size_t>(n));
    if (!moved)
        return nullptr;
    std::memcpy(moved, p, block);
    arena().free(p);
    return moved;
}

int sizeOf(void* p)
{
    if (arena().owns(p))
        return static_cast<int>(block);
    // The heap's own figure: what SQLite may use of the allocation, at
    // least what it asked for, with no header of our own to keep it in.
    return p ? static_cast<int>(::malloc_usable_size(p)) : 0;
}

int roundUp(int n)
{
    return (n + 7) & ~7;
}

int start(void*)
{
    return SQLITE_OK;
}

void stop(void*) { }

} // namespace

void keepStorePagesApart()
{
    static const sqlite3_mem_methods methods {allocate, release, resize, sizeOf, roundUp, start, stop, nullptr};
    // Refused once SQLite is in use, which leaves it on the heap alone.
    sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
}

std::size_t releaseStorePages()
{
    return arena().release();
}
