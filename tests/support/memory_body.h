// Request bodies for the router's tests and benchmarks: a body already in
// memory, handed over as the router reads it, that records whether and how
// it was read; and a request whose body is sent through it, routed on the
// same path as the program's requests.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "framework/host/body_reader.h"
#include "framework/host/router.h"

namespace lb::fw::fakes {

// What the router asked of a body: how many reads, where, and how many bytes
// the body handed over.
struct BodyRequests {
    int reads = 0;
    std::optional<bool> on_main_thread;
    std::size_t handed_over = 0;
    std::size_t largest_ask = 0;            // the largest span asked for at once
    const std::uint8_t* buffer = nullptr;   // where the buffer of the last read that brought bytes began
};

// Bytes in memory as a body's source.
class MemorySource final : public BodySource {
public:
    explicit MemorySource(const Bytes& bytes, BodyRequests* seen = nullptr) : bytes_(bytes), seen_(seen) {}

    Result<std::size_t> read(std::span<std::uint8_t> into) override {
        const std::size_t n = std::min(into.size(), bytes_.size() - at_);
        if (n) std::memcpy(into.data(), bytes_.data() + at_, n);
        if (seen_) {
            if (n) seen_->buffer = into.data() - at_;
            seen_->handed_over += n;
            seen_->largest_ask = std::max(seen_->largest_ask, into.size());
        }
        at_ += n;
        return n;
    }

private:
    const Bytes& bytes_;
    BodyRequests* seen_;
    std::size_t at_ = 0;
};

class MemoryBody final : public BodyReader {
public:
    explicit MemoryBody(Bytes bytes, std::shared_ptr<BodyRequests> seen = nullptr)
        : bytes_(std::move(bytes)), seen_(std::move(seen)) {}

    // Off the main thread the work runs on a thread of its own, as the
    // platform's would, and `done` follows once it has ended.
    void read(bool on_main_thread, std::function<void(BodySource*)> work, std::function<void()> done) override {
        if (seen_) {
            ++seen_->reads;
            seen_->on_main_thread = on_main_thread;
        }
        MemorySource source(bytes_, seen_.get());
        if (on_main_thread) {
            work(&source);
        } else {
            std::thread([&] { work(&source); }).join();
        }
        done();
    }

private:
    Bytes bytes_;
    std::shared_ptr<BodyRequests> seen_;
};

// A request with its body, as the platform hands both to the router.
inline void route_with_body(RequestRouter& router, SchemeRequest head, Bytes body, std::string_view window_label,
                            std::string_view webview_label, FinishRequest finish,
                            std::shared_ptr<BodyRequests> seen = nullptr) {
    router.route(std::move(head), std::make_unique<MemoryBody>(std::move(body), std::move(seen)),
                 RequestSender{window_label, webview_label}, std::move(finish));
}

}  // namespace lb::fw::fakes
