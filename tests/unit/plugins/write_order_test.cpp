// A file's write order: writes to one file, by any of its names, wait their
// turn; a place holds the file from the moment its turn comes until the last
// copy of the turn is dropped, on whatever thread.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <thread>

#include "fakes.h"
#include "framework/plugins/write_order.h"

namespace lb::fw {
namespace {

using testing::TempFolder;
using testing::write_text;

TEST(WriteOrderTurns, APlaceHoldsItsFileUntilItsTurnIsDroppedAndTheNextStartsThen) {
    TempFolder folder;
    write_text(folder / "card.png", "old");
    const Pinned card = PinnedFile::pin(folder / "card.png").value();
    const Pinned other = PinnedFile::pin(folder / "other.png").value();
    WriteOrder order;

    std::vector<std::string> started;
    WriteOrder::Turn first, second;
    order.enter(*card, [&](WriteOrder::Turn turn) { started.push_back("first"), first = std::move(turn); });
    order.enter(*card, [&](WriteOrder::Turn turn) { started.push_back("second"), second = std::move(turn); });
    order.enter(*other, [&](WriteOrder::Turn) { started.push_back("other"); });  // dropped at once
    bool written = false;
    order.enter(*card, [&](WriteOrder::Turn) { written = true; });
    EXPECT_EQ(started, (std::vector<std::string>{"first", "other"}));

    // A copy keeps the place held; the last one lets the next place start,
    // here on another thread.
    WriteOrder::Turn copy = first;
    first.reset();
    EXPECT_EQ(started.size(), 2u);
    std::thread([&] { copy.reset(); }).join();
    EXPECT_EQ(started, (std::vector<std::string>{"first", "other", "second"}));
    EXPECT_FALSE(written);
    second.reset();
    EXPECT_TRUE(written);
}

// A place whose start throws gives its turn up; the places after it still
// get theirs.
TEST(WriteOrderTurns, AStartThatThrowsGivesItsPlaceUp) {
    TempFolder folder;
    const Pinned card = PinnedFile::pin(folder / "card.png").value();
    WriteOrder order;
    WriteOrder::Turn held;
    order.enter(*card, [&](WriteOrder::Turn turn) { held = std::move(turn); });
    order.enter(*card, [](WriteOrder::Turn) { throw 42; });
    bool last = false;
    order.enter(*card, [&](WriteOrder::Turn) { last = true; });
    held.reset();
    EXPECT_TRUE(last);
}

TEST(WriteOrder, HoldsBackOnlyWritesToTheSameFileByAnyOfItsNames) {
    TempFolder folder;
    write_text(folder / "card.png", "old");
    ASSERT_EQ(::link((folder / "card.png").c_str(), (folder / "link.png").c_str()), 0);
    const auto pin = [&](const std::string& name) { return PinnedFile::pin(folder / name).value(); };
    const Pinned card = pin("card.png"), link = pin("link.png"), other = pin("other.png"), again = pin("card.png");

    // Each write that gets its turn waits here, holding it, until it runs.
    std::deque<std::function<void()>> posted;
    WriteOrder order;
    std::vector<std::string> ran;
    const auto write = [&](const PinnedFile& file, std::string what) {
        order.enter(file, [&posted, &ran, what](WriteOrder::Turn turn) {
            posted.push_back([&ran, what, turn] { ran.push_back(what); });
        });
    };
    write(*card, "card 1");
    write(*link, "link");      // the same inode
    write(*again, "card 2");   // the same name, pinned afresh
    write(*other, "other");    // another file: not held back
    ASSERT_EQ(posted.size(), 2u);
    const auto run_first = [&] {
        auto next = std::move(posted.front());
        posted.pop_front();
        next();
    };
    run_first();
    run_first();
    EXPECT_EQ(ran, (std::vector<std::string>{"card 1", "other"}));
    while (!posted.empty()) run_first();
    EXPECT_EQ(ran, (std::vector<std::string>{"card 1", "other", "link", "card 2"}));
}
}  // namespace
}  // namespace lb::fw
