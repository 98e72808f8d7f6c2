// A second process for the store's tests: makes COUNT activities of TYPE in
// the store at FOLDER, ending each at once, then requests one that it keeps
// and prints its id. With "hold" it then waits to be killed.
//
//   store_writer FOLDER TYPE COUNT [hold]
//
// Or it holds the store's write lock for SECONDS, as a long write of another
// program does, writing into the log meanwhile (more than its cache holds,
// so pages go to the log before any commit), prints "locked" once it holds
// it, and lets go without committing.
//
//   store_writer FOLDER lock SECONDS

#include "ActivityKit/ActivityStore.h"
#include "App/Application.h"

#include <boost/asio/co_spawn.hpp>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using namespace platform;

namespace {

int holdTheLock(const std::string& folder, int seconds)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((folder + "/" + ActivityStore::fileName).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK)
        return 1;
    sqlite3_busy_timeout(db, 10000);
    const char* steps[] = {"PRAGMA cache_size = 8", "BEGIN IMMEDIATE", "CREATE TABLE ballast (x)",
        "INSERT INTO ballast VALUES (zeroblob(1000000))"};
    for (const char* step : steps)
        if (sqlite3_exec(db, step, nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "store_writer: %s\n", sqlite3_errmsg(db));
            return 1;
        }
    std::printf("locked\n");
    std::fflush(stdout);
    ::sleep(static_cast<unsigned>(seconds));
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    if (std::string(argv[2]) == "lock")
        return holdTheLock(argv[1], std::stoi(argv[3]));
    std::string type = argv[2];
    int count = std::stoi(argv[3]);
    bool hold = argc > 4 && std::string(argv[4]) == "hold";
    auto store = std::make_shared<ActivityStore>(argv[1]);

    int status = 1;
    boost::asio::co_spawn(
        mainExecutor(),
        [&]() -> boost::asio::awaitable<void> {
            for (int i = 0; i < count; ++i) {
                auto text = "{\"text\":\"" + type + "-" + std::to_string(i) + "\"}";
                auto record = store->request(type, R"({"name":"writer"})", text, std::nullopt, 0);
                co_await store->end(record.id, std::nullopt, ActivityUIDismissalPolicy::immediate());
            }
            auto kept = store->request(
                type, R"({"name":"writer"})", "{\"text\":\"" + type + "-kept\"}", std::nullopt, 0);
            std::printf("%s\n", kept.id.c_str());
            std::fflush(stdout);
            status = 0;
        },
        [&](std::exception_ptr e) {
            if (e) {
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& x) {
                    std::fprintf(stderr, "store_writer: %s\n", x.what());
                }
            }
        });
    mainRunLoop().run();
    if (hold && status == 0)
        for (;;)
            ::pause();
    return status;
}
