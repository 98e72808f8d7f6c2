// A second process for the store's tests: makes COUNT activities of TYPE in
// the store at FOLDER, ending each at once, then requests one that it keeps
// and prints its id. With "hold" it then waits to be killed.
//
//   store_writer FOLDER TYPE COUNT [hold]

#include "ActivityKit/ActivityStore.h"
#include "App/Application.h"

#include <boost/asio/co_spawn.hpp>

#include <unistd.h>

#include <cstdio>
#include <string>

using namespace platform;

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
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
