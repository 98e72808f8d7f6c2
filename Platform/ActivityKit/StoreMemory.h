#pragma once
// What the store keeps in memory between uses, for a process that holds it
// open for hours and is idle most of that time (the helper).

#include <cstddef>

namespace platform {

// Call before this process first uses a store: SQLite then takes the pages
// it caches one at a time, instead of a block up front that it keeps until
// the connection closes, so that releaseStoreMemory can give them all back.
// A no-op once SQLite is in use.
void takeStorePagesOneByOne();

// For a quiet spell: writes the log of this thread's store connections back
// into the database (commits never do that themselves until the log is
// long), and gives back the pages that they keep cached; they are read
// again from the file when next needed. The bytes freed.
std::size_t releaseStoreMemory();

} // namespace platform
