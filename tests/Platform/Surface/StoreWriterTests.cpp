// What the page hears of a write to the store: written, failed with the
// store's words, or not finished within the bound.

#include "ActivityKit/ActivityStore.h"
#include "Surface/StoreWriter.h"

#include "tests/Support/TemporaryFolder.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>

namespace {

namespace asio = boost::asio;
using platform::ActivityStore;
using platform::surface::StoreWriter;
using Kind = StoreWriter::Outcome::Kind;

// Runs one write through `writer` and gives its outcome.
StoreWriter::Outcome outcomeOf(asio::io_context& context, StoreWriter& writer,
    std::function<void(ActivityStore&)> write, std::chrono::milliseconds bound)
{
    context.restart();
    std::optional<StoreWriter::Outcome> outcome;
    asio::co_spawn(
        context,
        [&]() -> asio::awaitable<void> {
            outcome = co_await writer.run(context.get_executor(), std::move(write), bound);
        },
        asio::detached);
    context.run();
    EXPECT_TRUE(outcome.has_value());
    return outcome.value_or(StoreWriter::Outcome {Kind::unfinished, "never resumed"});
}

TEST(StoreWriter, TellsWrittenFailedAndUnfinishedApart)
{
    test_support::TemporaryFolder temp;
    // The writer goes first, so that its thread has finished with the
    // context before the context goes.
    asio::io_context context;
    StoreWriter writer(temp / "live-activities");
    const auto bound = std::chrono::seconds(30);

    auto written = outcomeOf(
        context, writer, [](ActivityStore& store) { store.setEnabled(true); }, bound);
    EXPECT_EQ(written.kind, Kind::written) << written.error;

    auto failed = outcomeOf(
        context, writer, [](ActivityStore&) { throw std::runtime_error("the disk is full"); }, bound);
    EXPECT_EQ(failed.kind, Kind::failed);
    EXPECT_EQ(failed.error, "the disk is full");

    // A failure the store describes with nothing is a failure all the same.
    auto silent = outcomeOf(
        context, writer, [](ActivityStore&) { throw std::runtime_error(""); }, bound);
    EXPECT_EQ(silent.kind, Kind::failed);

    // A write held up (another process holding the store's lock) past the
    // bound: the caller goes on, and the write lands once let go.
    std::promise<void> release;
    std::promise<void> landed;
    auto held = outcomeOf(
        context, writer,
        [wait = release.get_future().share(), &landed](ActivityStore&) {
            wait.wait();
            landed.set_value();
        },
        std::chrono::milliseconds(20));
    EXPECT_EQ(held.kind, Kind::unfinished);
    release.set_value();
    EXPECT_EQ(landed.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

} // namespace
