#include "framework/host/router.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>

#include "framework/acl/admission.h"
#include "framework/assets/asset_serving.h"
#include "framework/host/command_target.h"

namespace lb::fw {
namespace {

class PendingReply {
public:
    explicit PendingReply(std::function<void(CommandReply)> finish) : finish_(std::move(finish)) {}
    ~PendingReply() {
        if (!answered_.exchange(true))
            finish_(CommandError{"the host dropped the command without answering"});
    }
    void answer(CommandReply reply) {
        if (!answered_.exchange(true)) finish_(std::move(reply));
    }

private:
    std::atomic<bool> answered_{false};
    std::function<void(CommandReply)> finish_;
};

}  // namespace

Responder make_responder(std::function<void(CommandReply)> finish) {
    auto pending = std::make_shared<PendingReply>(std::move(finish));
    return [pending](CommandReply reply) { pending->answer(std::move(reply)); };
}

std::variant<SchemeResponse, BridgeHead> RequestRouter::begin(const SchemeRequest& head) const {
    // Other hosts of our scheme are nothing of ours.
    if (!on_page_origin(head.uri, state_.context.config.names))
        return SchemeResponse::text(SchemeStatus::not_found, "nothing is served at " + head.uri);

    if (head.method == "GET" || head.method == "HEAD") {
        auto served = serve_asset(*state_.context.assets, page_path(head.uri, state_.context.config.names));
        if (!served) return SchemeResponse::text(SchemeStatus::not_found, served.error().message);
        return SchemeResponse{SchemeStatus::ok, std::move(served.value().content_type),
                              std::move(served.value().body)};
    }

    auto parsed = parse_bridge_head(head, state_.invoke_key, state_.context.config.names);
    if (auto* refusal = std::get_if<Refusal>(&parsed)) return SchemeResponse::text(refusal->status, refusal->message);
    return std::get<BridgeHead>(std::move(parsed));
}

void RequestRouter::complete(BridgeHead head, Bytes body, const Origin& origin, WindowState& window,
                             std::string_view webview_label, FinishRequest finish) {
    auto parsed = parse_bridge_body(std::move(head), std::move(body));
    if (auto* refusal = std::get_if<Refusal>(&parsed)) {
        finish(SchemeResponse::text(refusal->status, refusal->message));
        return;
    }
    auto respond = make_responder(
        [finish = std::move(finish)](CommandReply reply) { finish(reply_to_response(std::move(reply))); });
    dispatch(std::get<BridgeRequest>(std::move(parsed)), origin, window, webview_label, std::move(respond));
}

void RequestRouter::dispatch(BridgeRequest request, const Origin& origin, WindowState& window,
                             std::string_view webview_label, Responder respond) {
    auto admitted = admit_command(state_.authority_lock, state_.context.command_authority, window, webview_label, request.command, origin);
    if (!admitted) {
        respond(CommandError{admitted.error().message});
        return;
    }
    Admission& admission = admitted.value();

    CommandCall call;
    call.body = std::move(request.body);
    call.headers = std::move(request.headers);
    {
        std::lock_guard guard(window.lock);
        call.window_label = window.label;
    }
    call.webview_label = std::string(webview_label);
    call.grants = std::make_shared<const GrantList>(std::move(admission.grants));

    const CommandTarget routed = command_target(request.command);
    bool taken = false;
    try {
        if (auto* target = std::get_if<PluginCommandTarget>(&routed)) {
            if (Plugin* plugin = state_.plugins.find(target->plugin)) {
                call.command = target->command;
                taken = plugin->handle(call, respond);
            }
        } else {
            call.command = request.command;
            taken = state_.app_handler(call, respond);
        }
    } catch (const std::exception& e) {
        if (respond) respond(CommandError{"command " + request.command + " failed: " + e.what()});
        return;
    } catch (...) {
        if (respond) respond(CommandError{"command " + request.command + " failed"});
        return;
    }
    if (!taken && respond) respond(CommandError{command_not_found_text(routed, request.command)});
}

}  // namespace lb::fw
