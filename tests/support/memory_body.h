// Request bodies for the router's tests and benchmarks: a body already in
// memory, handed over when the router asks for it, that records whether and
// how it was asked; and a request whose body is sent through it, routed on
// the same path as the program's requests.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "framework/host/body_reader.h"
#include "framework/host/router.h"

namespace lb::fw::fakes {

// What the router asked of a body: nothing, or one read with its size hint
// and limit.
struct BodyRequests {
    int reads = 0;
    std::optional<std::size_t> expected;
    std::size_t limit = 0;
};

class MemoryBody final : public BodyReader {
public:
    explicit MemoryBody(Bytes bytes, std::shared_ptr<BodyRequests> seen = nullptr)
        : bytes_(std::move(bytes)), seen_(std::move(seen)) {}

    // Hands over at most `limit` + 1 bytes, as the platform's readers do.
    void read(std::optional<std::size_t> expected, std::size_t limit,
              std::function<void(Result<Bytes>)> done) override {
        if (seen_) {
            ++seen_->reads;
            seen_->expected = expected;
            seen_->limit = limit;
        }
        if (bytes_.size() > limit) bytes_.resize(limit + 1);
        done(std::move(bytes_));
    }

private:
    Bytes bytes_;
    std::shared_ptr<BodyRequests> seen_;
};

// A request with its body, as the platform hands both to the router.
inline void route_with_body(RequestRouter& router, SchemeRequest head, Bytes body, WindowState& window,
                            std::string_view webview_label, FinishRequest finish,
                            std::shared_ptr<BodyRequests> seen = nullptr) {
    router.route(std::move(head), std::make_unique<MemoryBody>(std::move(body), std::move(seen)), window,
                 webview_label, std::move(finish));
}

}  // namespace lb::fw::fakes
