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

// What admission decided, kept while the body is read: the sender's labels
// as they were then, and the grants that matched.
struct RequestRouter::AdmittedCall {
    std::string window_label;
    std::string webview_label;
    std::shared_ptr<const GrantList> grants;
};

void RequestRouter::route(SchemeRequest head, BodyReaderPtr body, WindowState& window,
                          std::string_view webview_label, FinishRequest finish) {
    const HostNames& names = state_.context.config.names;
    // Other hosts of our scheme are nothing of ours.
    if (!on_page_origin(head.uri, names)) {
        finish(SchemeResponse::text(SchemeStatus::not_found, "nothing is served at " + head.uri));
        return;
    }

    if (head.method == "GET" || head.method == "HEAD") {
        auto served = serve_asset(*state_.context.assets, page_path(head.uri, names));
        if (!served) {
            finish(SchemeResponse::text(SchemeStatus::not_found, served.error().message));
            return;
        }
        finish(SchemeResponse{SchemeStatus::ok, std::move(served.value().content_type),
                              std::move(served.value().body)});
        return;
    }

    auto parsed = parse_bridge_head(head, state_.invoke_key, names);
    if (auto* refusal = std::get_if<Refusal>(&parsed)) {
        finish(SchemeResponse::text(refusal->status, refusal->message));
        return;
    }
    BridgeHead command = std::get<BridgeHead>(std::move(parsed));

    const Origin origin = request_origin(head.headers, names);
    auto admitted = admit_command(state_.authority_lock, state_.context.command_authority, window, webview_label,
                                  command.command, origin);
    if (!admitted) {
        finish(reply_to_response(CommandError{admitted.error().message}));
        return;
    }
    AdmittedCall call;
    {
        std::lock_guard guard(window.lock);
        call.window_label = window.label;
    }
    call.webview_label = std::string(webview_label);
    call.grants = std::make_shared<const GrantList>(std::move(admitted.value().grants));

    const std::optional<std::size_t> expected = command.length;
    const std::size_t limit = body_limit(command.form);
    body->read(expected, limit,
               [this, command = std::move(command), call = std::move(call),
                finish = std::move(finish)](Result<Bytes> bytes) mutable {
                   if (!bytes) {
                       finish(SchemeResponse::text(SchemeStatus::bad_request, bytes.error().message));
                       return;
                   }
                   auto request = parse_bridge_body(std::move(command), std::move(bytes).value());
                   if (auto* refusal = std::get_if<Refusal>(&request)) {
                       finish(SchemeResponse::text(refusal->status, refusal->message));
                       return;
                   }
                   auto respond = make_responder([finish = std::move(finish)](CommandReply reply) {
                       finish(reply_to_response(std::move(reply)));
                   });
                   dispatch(std::move(call), std::get<BridgeRequest>(std::move(request)), std::move(respond));
               });
}

void RequestRouter::dispatch(AdmittedCall admitted, BridgeRequest request, Responder respond) {
    CommandCall call;
    call.body = std::move(request.body);
    call.headers = std::move(request.headers);
    call.window_label = std::move(admitted.window_label);
    call.webview_label = std::move(admitted.webview_label);
    call.grants = std::move(admitted.grants);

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
