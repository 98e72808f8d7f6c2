#include "ActivityKit/StoreMemory.h"

#include "ActivityKit/Sqlite.h"

namespace platform {

void takeStorePagesOneByOne()
{
    // No buffer and no pages: each connection's cache without its up-front
    // block. SQLite refuses this once it is initialised, which is harmless.
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
}

std::size_t releaseStoreMemory()
{
    // Work has settled: the log goes back into the database now rather than
    // inside some later commit.
    sqlite::checkpointLogs();
    return sqlite::releaseCachedPages();
}

} // namespace platform
