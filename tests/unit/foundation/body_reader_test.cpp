// Reading a body against its announced length: what arrives is what is
// held, and a body that is not the announced one is refused without being
// read past the announcement.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "framework/host/body_reader.h"
#include "framework/host/bridge_protocol.h"
#include "tests/support/memory_body.h"

namespace lb::fw {
namespace {

struct Read {
    Result<Bytes> result;
    fakes::BodyRequests seen;
};

Read collect(std::size_t sent, std::optional<std::size_t> announced, std::size_t limit = kMaxByteBody) {
    Bytes body(sent, 7);
    Read read{Bytes{}, {}};
    fakes::MemorySource source(body, &read.seen);
    read.result = collect_body(source, announced, limit);
    return read;
}

TEST(CollectBody, TakesABodyExactlyAsLongAsAnnouncedWhateverItsSize) {
    for (std::size_t size : {std::size_t(0), std::size_t(1), kFirstBodyChunk - 1, kFirstBodyChunk,
                             kFirstBodyChunk + 1, kInlineBodyLimit, kInlineBodyLimit + 1, std::size_t(5) << 20}) {
        auto read = collect(size, size);
        ASSERT_TRUE(read.result) << size << ": " << read.result.error().message;
        EXPECT_EQ(read.result.value(), Bytes(size, 7)) << size;
        // The byte that shows a longer body is looked for apart: a body as
        // long as announced is never moved to a larger buffer to learn that
        // it ended.
        EXPECT_EQ(read.result.value().capacity(), size) << size;
    }
}

TEST(CollectBody, RefusesABodyThatIsNotTheAnnouncedOneNamingBothLengths) {
    struct Row {
        std::size_t sent;
        std::size_t announced;
        const char* text;
    };
    const Row rows[] = {
        {16, 1 << 20, "the request body is 16 bytes, shorter than the 1048576 bytes announced"},
        {0, 1, "the request body is 0 bytes, shorter than the 1 byte announced"},
        {kFirstBodyChunk, kFirstBodyChunk + 1, "the request body is 65536 bytes, shorter than the 65537 bytes announced"},
        {2, 1, "the request body is longer than the 1 byte announced: 2 bytes had arrived when the read stopped"},
        {32 << 20, 16, "the request body is longer than the 16 bytes announced: 17 bytes had arrived when the read stopped"},
        {kFirstBodyChunk + 1, kFirstBodyChunk,
         "the request body is longer than the 65536 bytes announced: 65537 bytes had arrived when the read stopped"},
    };
    for (const auto& row : rows) {
        auto read = collect(row.sent, row.announced);
        ASSERT_FALSE(read.result) << row.sent << " for " << row.announced;
        EXPECT_EQ(read.result.error().message, row.text);
        // Nothing past the first byte too many is read.
        EXPECT_LE(read.seen.handed_over, row.announced + 1) << row.sent << " for " << row.announced;
    }
}

// The announcement alone never costs memory: a 1-byte body is asked for in
// one first chunk however much was announced, and the buffer is filled only
// as fast as bytes arrive.
TEST(CollectBody, GrowsItsBufferWithWhatArrivesNotWithTheAnnouncement) {
    auto tiny = collect(1, kMaxByteBody);
    EXPECT_FALSE(tiny.result);
    EXPECT_LE(tiny.seen.largest_ask, kFirstBodyChunk);

    auto honest = collect(std::size_t(40) << 20, std::size_t(40) << 20);
    ASSERT_TRUE(honest.result);
    EXPECT_LE(honest.seen.largest_ask, kLargestBodyStep);

    // Without an announcement: up to the limit and one byte more, no further.
    auto unannounced = collect(3 << 20, std::nullopt, 1 << 20);
    ASSERT_TRUE(unannounced.result);
    EXPECT_EQ(unannounced.result.value().size(), (1u << 20) + 1);
    EXPECT_EQ(unannounced.seen.handed_over, (1u << 20) + 1);
}

// The process's resident memory, in bytes.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Hands over `sent` bytes and notes the most the process has held beyond
// what it held before the read, while the reader still has its buffer.
class MeasuringSource final : public BodySource {
public:
    explicit MeasuringSource(std::size_t sent) : body_(sent, 5), memory_(body_), before_(resident_bytes()) {}

    Result<std::size_t> read(std::span<std::uint8_t> into) override {
        auto got = memory_.read(into);
        const std::size_t now = resident_bytes();
        held = std::max(held, now - std::min(before_, now));
        return got;
    }

    std::size_t held = 0;

private:
    Bytes body_;
    fakes::MemorySource memory_;
    std::size_t before_;
};

// What the process holds while a body is short of the largest announcement
// follows what arrived: at most one step ahead of it.
TEST(CollectBody, HoldsMemoryForWhatArrivedNotForWhatWasAnnounced) {
    for (std::size_t sent : {std::size_t(1), std::size_t(8) << 20}) {
        MeasuringSource source(sent);
        auto read = collect_body(source, kMaxByteBody, kMaxByteBody);
        ASSERT_FALSE(read);
        EXPECT_LE(source.held, 2 * std::max(sent, kFirstBodyChunk) + (std::size_t(4) << 20)) << sent;
    }
}

class FailingSource final : public BodySource {
public:
    Result<std::size_t> read(std::span<std::uint8_t> into) override {
        if (given_ > 0) return make_error("the web process went away");
        given_ = into.size();
        return into.size();
    }

private:
    std::size_t given_ = 0;
};

TEST(CollectBody, RefusesABodyWhoseSenderWentAwayBeforeItsEnd) {
    FailingSource source;
    auto read = collect_body(source, std::size_t(1) << 20, kMaxByteBody);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "cannot read the request body: the web process went away");
}

TEST(CollectBody, TakesARequestWithoutABodyAsAnEmptyOne) {
    auto unannounced = collect_body_guarded(nullptr, std::nullopt, kMaxByteBody);
    ASSERT_TRUE(unannounced) << unannounced.error().message;
    EXPECT_TRUE(unannounced.value().empty());
    auto none = collect_body_guarded(nullptr, 0, kMaxByteBody);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_TRUE(none.value().empty());
    auto announced = collect_body_guarded(nullptr, 3, kMaxByteBody);
    ASSERT_FALSE(announced);
    EXPECT_EQ(announced.error().message, "the request body is 0 bytes, shorter than the 3 bytes announced");
}

// Only a body announced within the inline limit is read on the main thread.
TEST(ReadBody, ReadsOnTheMainThreadOnlyWhatIsAnnouncedSmall) {
    struct Row {
        std::optional<std::size_t> announced;
        bool on_main_thread;
    };
    const Row rows[] = {{0, true}, {kInlineBodyLimit, true}, {kInlineBodyLimit + 1, false}, {std::nullopt, false}};
    for (const auto& row : rows) {
        auto seen = std::make_shared<fakes::BodyRequests>();
        fakes::MemoryBody body(Bytes(row.announced.value_or(10), 1), seen);
        bool done = false;
        read_body<bool>(
            body, row.announced, kMaxJsonBody, [](Result<Bytes> bytes) { return bytes.ok(); },
            [&](bool ok) { done = ok; });
        EXPECT_TRUE(done);
        EXPECT_EQ(seen->on_main_thread, row.on_main_thread) << row.announced.value_or(0);
    }
}

}  // namespace
}  // namespace lb::fw
