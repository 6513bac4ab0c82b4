// The body of one scheme request, read only once the host has decided from
// the request's head that it wants it: the platform's request may not allow
// some bodies to be touched at all (WebKit's Blob-backed ones). The platform
// hands over the bytes as they come; the host decides how much to hold and
// whether they are the body the head announced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "framework/core/bytes.h"
#include "framework/core/result.h"

namespace lb::fw {

// The bytes of one body as they arrive.
class BodySource {
public:
    virtual ~BodySource() = default;

    // Fills `into` as far as the body goes and answers how many bytes came:
    // fewer than asked only once the body has ended. An error when the rest
    // cannot be read (the sender went away before the end). One call at a time.
    virtual Result<std::size_t> read(std::span<std::uint8_t> into) = 0;
};

class BodyReader {
public:
    virtual ~BodyReader() = default;

    // Runs `work` on the body's source (null when the request carries no
    // body at all), at once on the main thread when `on_main_thread`,
    // otherwise on a worker thread, then `done` on the main thread, now or
    // later, even when `work` threw. Called at most once, on the main
    // thread; the reader may be destroyed as soon as it returns.
    virtual void read(bool on_main_thread, std::function<void(BodySource*)> work, std::function<void()> done) = 0;
};

using BodyReaderPtr = std::unique_ptr<BodyReader>;

// A body announced at most this long is read on the main thread (every
// JSON command the page sends), and no more than this is ever read there:
// a thread hop would cost more than the copy.
inline constexpr std::size_t kInlineBodyLimit = 256 * 1024;

// The buffer is filled (its pages touched) at most this far whatever was
// announced, then doubles as bytes arrive, by at most kLargestBodyStep at a
// time.
inline constexpr std::size_t kFirstBodyChunk = 64 * 1024;
inline constexpr std::size_t kLargestBodyStep = std::size_t(256) << 20;

// Reads a whole body into a buffer that grows with what arrives, never
// beyond `announced` (when given) or `limit`, then reads one byte more apart.
// An announced body's buffer is reserved at its announced size and never
// moved; only an unannounced one is moved as it grows. A body that
// ends before its announced length, or passes it, is refused with a text
// that names both lengths; the read stops at the first byte too many. A body
// without an announcement comes back as read, at most `limit` + 1 bytes.
Result<Bytes> collect_body(BodySource& source, std::optional<std::size_t> announced, std::size_t limit);

// Whether a body so announced is read on the main thread.
constexpr bool read_inline(std::optional<std::size_t> announced) {
    return announced && *announced <= kInlineBodyLimit;
}

// collect_body, without throwing: what it throws becomes the read's error.
// A request without a body (no source) reads as an empty one.
Result<Bytes> collect_body_guarded(BodySource* source, std::optional<std::size_t> announced, std::size_t limit);

// collect_body through `reader`, on the main thread only when read_inline.
// `use` turns the bytes into what `done` takes, on the thread that read
// them, so that the cost of it stays off the main thread with the read;
// `done` gets it on the main thread. `use` must not throw: if it does,
// `done` is not called.
template <class Value>
void read_body(BodyReader& reader, std::optional<std::size_t> announced, std::size_t limit,
               std::function<Value(Result<Bytes>)> use, std::function<void(Value)> done) {
    auto made = std::make_shared<std::optional<Value>>();
    reader.read(
        read_inline(announced),
        [made, announced, limit, use = std::move(use)](BodySource* source) {
            made->emplace(use(collect_body_guarded(source, announced, limit)));
        },
        [made, done = std::move(done)] {
            if (*made) done(std::move(**made));
        });
}

}  // namespace lb::fw
