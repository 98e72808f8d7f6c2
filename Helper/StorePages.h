#pragma once
// Where the store's cached pages live in the helper: in a PageArena of their
// own rather than in the heap, so that once the store has let go of them
// after a long quiet spell their memory goes back to the system in full.

#include <cstddef>

// Call before the process first uses the store; later it changes nothing.
void keepStorePagesApart();

// After the store has let go of its cached pages: gives back the memory of
// every one of them. The bytes given back.
std::size_t releaseStorePages();
