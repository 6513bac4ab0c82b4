#include "framework/host/body_reader.h"

#include <algorithm>
#include <exception>
#include <string>

namespace lb::fw {
namespace {

std::string bytes_text(std::size_t count) { return std::to_string(count) + (count == 1 ? " byte" : " bytes"); }

class EmptySource final : public BodySource {
public:
    Result<std::size_t> read(std::span<std::uint8_t>) override { return std::size_t{0}; }
};

}  // namespace

Result<Bytes> collect_body(BodySource& source, std::optional<std::size_t> announced, std::size_t limit) {
    const std::size_t most = std::min(announced.value_or(limit), limit);
    Bytes bytes;
    // An announced body's buffer is sized once, as address space only: its
    // pages are touched as bytes fill them, and it is never moved.
    if (announced) bytes.reserve(most);
    std::size_t size = 0;
    bool ended = false;
    while (size < most) {
        if (size == bytes.size()) {
            const std::size_t step = std::clamp(size, kFirstBodyChunk, kLargestBodyStep);
            const std::size_t grown = std::min(most, size + step);
            bytes.reserve(grown);  // unannounced, exactly: resize alone may double the capacity
            bytes.resize(grown);
        }
        auto got = source.read(std::span(bytes).subspan(size));
        if (!got) return make_error("cannot read the request body: " + got.error().message);
        size += got.value();
        if (size < bytes.size()) {
            ended = true;
            break;
        }
    }
    bytes.resize(size);
    // One byte past the end shows that the body is longer. It is read apart:
    // moving a whole body to a larger buffer only to learn that it ended
    // costs more than the read (fresh pages, in a process of many threads).
    std::size_t past = 0;
    if (!ended) {
        std::uint8_t probe = 0;
        auto got = source.read(std::span(&probe, 1));
        if (!got) return make_error("cannot read the request body: " + got.error().message);
        past = got.value();
        if (past && !announced) bytes.push_back(probe);
    }
    if (announced && size + past > *announced)
        return make_error("the request body is longer than the " + bytes_text(*announced) + " announced: " +
                          bytes_text(size + past) + " had arrived when the read stopped");
    if (announced && size < *announced)
        return make_error("the request body is " + bytes_text(size) + ", shorter than the " +
                          bytes_text(*announced) + " announced");
    return bytes;
}

Result<Bytes> collect_body_guarded(BodySource* source, std::optional<std::size_t> announced, std::size_t limit) {
    try {
        EmptySource empty;
        return collect_body(source ? *source : empty, announced, limit);
    } catch (const std::exception& e) {
        return make_error(std::string("cannot read the request body: ") + e.what());
    } catch (...) {
        return make_error("cannot read the request body");
    }
}

}  // namespace lb::fw
