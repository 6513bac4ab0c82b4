// Answers every request of our scheme: page files for GET, host commands for
// POST. Each command passes admission on its head, before its body is read,
// then goes by name to a plugin, a built-in group or the application's
// handler.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "framework/host/body_reader.h"
#include "framework/host/bridge_protocol.h"
#include "framework/host/built_application.h"

namespace lb::fw {

using FinishRequest = std::function<void(SchemeResponse)>;

// The window and the web view that a request came from, by label.
struct RequestSender {
    std::string_view window_label;
    std::string_view webview_label;
};

class RequestRouter {
public:
    // Hands a parsed value to be freed off the main thread; without it, such
    // values are freed where they are dropped.
    using FreeElsewhere = std::function<void(CommandBody)>;

    explicit RequestRouter(BuiltApplication& state, FreeElsewhere free = {}) : built_(state), free_(std::move(free)) {}

    // One request from `sender`, or from a web view that is no window's
    // when none, which is refused: decided from its head (key, method, name,
    // content type, announced size, then admission of the command by name,
    // window and origin) before `body` is asked for anything, so that a
    // refused request is answered with its body unread. Only then is the body read,
    // up to its form's limit and no further than its announced length, and
    // the command dispatched; a command whose plugin reads bodies itself is
    // dispatched at once with its body unread. Main thread; `finish` is
    // called exactly once, now or later, from any thread, also when routing
    // throws (bad request, "the request failed: " and what failed).
    void route(SchemeRequest head, BodyReaderPtr body, std::optional<RequestSender> sender, FinishRequest finish);

private:
    struct AdmittedSender;
    class PendingRequest;  // the request's one answer
    // route's work; what it throws, route answers.
    void answer_request(SchemeRequest head, BodyReaderPtr body, const std::optional<RequestSender>& sender,
                        const std::shared_ptr<PendingRequest>& pending);
    bool reads_body_itself(const BridgeHead& command) const;
    // Answers what is left of the call's body once its handler returned.
    CommandBody dispatch(AdmittedSender call, BridgeRequest request, Responder respond);

    BuiltApplication& built_;
    FreeElsewhere free_;
};

}  // namespace lb::fw
