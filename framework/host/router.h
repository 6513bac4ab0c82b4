// Answers every request of our scheme: page files for GET, host commands for
// POST. Each command passes admission before any handler sees it, then goes
// by name to a plugin, a built-in group or the application's handler.
#pragma once

#include <functional>
#include <string_view>
#include <variant>

#include "framework/core/window_state.h"
#include "framework/host/bridge_protocol.h"
#include "framework/host/host_state.h"

namespace lb::fw {

using FinishRequest = std::function<void(SchemeResponse)>;

// A responder that passes the first reply to `finish` and ignores any
// further one. If every copy is dropped unanswered, the page gets an error
// instead of waiting for ever.
Responder make_responder(std::function<void(CommandReply)> finish);

class RequestRouter {
public:
    explicit RequestRouter(HostState& state) : state_(state) {}

    // What the request line and headers decide, before anything reads the
    // body: the answer (a page file, a refusal), or a command whose body is
    // still to come. Main thread.
    std::variant<SchemeResponse, BridgeHead> begin(const SchemeRequest& head) const;

    // The command of `head` with its body. Main thread; `finish` is called
    // exactly once, now or later, from any thread.
    void complete(BridgeHead head, Bytes body, const Origin& origin, WindowState& window,
                  std::string_view webview_label, FinishRequest finish);

    // Admission, then dispatch by name.
    void dispatch(BridgeRequest request, const Origin& origin, WindowState& window,
                  std::string_view webview_label, Responder respond);

private:
    HostState& state_;
};

}  // namespace lb::fw
