#include "framework/host/router.h"

#include <atomic>
#include <exception>
#include <memory>

#include <nlohmann/json.hpp>

#include "framework/acl/admission.h"
#include "framework/assets/asset_serving.h"
#include "framework/host/command_target.h"

namespace lb::fw {
namespace {

// The one answer of a request: the first wins, later ones are dropped, and
// one never given answers the page with an error when the last holder goes.
template <class Answer>
class PendingAnswer {
public:
    using Finish = std::function<void(Answer)>;
    PendingAnswer(Finish finish, Answer dropped) : finish_(std::move(finish)), dropped_(std::move(dropped)) {}
    ~PendingAnswer() {
        try {
            answer(std::move(dropped_));
        } catch (...) {
            // Nothing can be answered any more; a destructor must not throw.
        }
    }
    void answer(Answer reply) {
        if (!answered_.exchange(true)) finish_(std::move(reply));
    }

private:
    std::atomic<bool> answered_{false};
    Finish finish_;
    Answer dropped_;
};

constexpr const char* kDropped = "the host dropped the command without answering";

using PendingResponse = PendingAnswer<SchemeResponse>;

SchemeResponse request_failed(std::string_view what) {
    return SchemeResponse::text(SchemeStatus::bad_request, "the request failed: " + std::string(what));
}

// A body as read, checked and parsed for its command: JSON arguments are
// parsed here, on the thread that read them.
using ParsedBody = Result<BridgeRequest>;

ParsedBody parse_read_body(BridgeHead head, Result<Bytes> bytes) {
    const std::string name = head.command;
    try {
        if (!bytes) {
            // A body that cannot be read, or is not the one announced, is the
            // sender's fault.
            Error unread = bytes.error();
            unread.kind = ErrorKind::bad_request;
            return unread;
        }
        return parse_bridge_body(std::move(head), std::move(bytes).value());
    } catch (const std::exception& e) {
        return make_error(ErrorKind::bad_request, "cannot take the arguments of " + name + ": " + e.what());
    } catch (...) {
        return make_error(ErrorKind::bad_request, "cannot take the arguments of " + name);
    }
}

Responder responder_of(std::shared_ptr<PendingResponse> pending) {
    return [pending = std::move(pending)](CommandReply reply) { pending->answer(reply_to_response(std::move(reply))); };
}

// A byte body handed to its command unread. A body that fails is answered
// at once, before the command learns of it, so that the page hears why.
class RoutedBody final : public UnreadBody {
public:
    RoutedBody(BodyReaderPtr reader, BridgeHead head, std::shared_ptr<PendingResponse> pending)
        : reader_(std::move(reader)), head_(std::move(head)), pending_(std::move(pending)) {}

    void read(std::function<void(Result<Bytes>)> done) override {
        if (!reader_) {
            done(make_error("the request body was read already"));
            return;
        }
        auto reader = std::move(reader_);
        const auto announced = head_.length;
        // What the command does with its body must not escape into the
        // platform's callback: the page hears of it instead.
        auto guarded = [pending = pending_, name = head_.command, done = std::move(done)](Result<Bytes> bytes) {
            try {
                done(std::move(bytes));
            } catch (const std::exception& e) {
                pending->answer(SchemeResponse::failure(make_error("command " + name + " failed: " + e.what())));
            } catch (...) {
                pending->answer(SchemeResponse::failure(make_error("command " + name + " failed")));
            }
        };
        // The same checks as for a body read before dispatch. The command
        // gets its body where it was read: a large one goes on to its write
        // without waiting for the main thread.
        head_.headers.clear();
        read_body<bool>(
            *reader, announced, body_limit(head_.form),
            [head = std::move(head_), pending = pending_, done = std::move(guarded)](Result<Bytes> bytes) mutable {
                auto request = parse_read_body(std::move(head), std::move(bytes));
                if (!request) {
                    pending->answer(SchemeResponse::failure(request.error()));
                    done(request.error());
                } else {
                    done(std::get<Bytes>(std::move(request).value().body));
                }
                return true;
            },
            [](bool) {});
    }

private:
    BodyReaderPtr reader_;
    BridgeHead head_;
    std::shared_ptr<PendingResponse> pending_;
};

}  // namespace

// What admission decided on, kept while the body is read: the sender's labels.
struct RequestRouter::AdmittedSender {
    std::string window_label;
    std::string webview_label;
};

class RequestRouter::PendingRequest final : public PendingResponse {
public:
    using PendingResponse::PendingAnswer;
};

bool RequestRouter::reads_body_itself(const BridgeHead& command) const {
    if (command.form != BodyForm::bytes) return false;
    const CommandTarget routed = command_target(command.command);
    const auto* target = std::get_if<PluginCommandTarget>(&routed);
    const Plugin* plugin = target ? built_.plugins.find(target->plugin) : nullptr;
    return plugin && plugin->reads_body_itself(target->command);
}

void RequestRouter::route(SchemeRequest head, BodyReaderPtr body, std::optional<RequestSender> sender,
                          FinishRequest finish) {
    // Held to the end, so that whatever routing throws still has the request
    // to answer, and only once.
    const auto pending =
        std::make_shared<PendingRequest>(std::move(finish), SchemeResponse::failure(make_error(kDropped)));
    try {
        answer_request(std::move(head), std::move(body), sender, pending);
    } catch (const std::exception& e) {
        pending->answer(request_failed(e.what()));
    } catch (...) {
        pending->answer(request_failed("an unknown error"));
    }
}

void RequestRouter::answer_request(SchemeRequest head, BodyReaderPtr body, const std::optional<RequestSender>& sender,
                                   const std::shared_ptr<PendingRequest>& pending) {
    const auto finish = [&pending](SchemeResponse response) { pending->answer(std::move(response)); };
    if (!sender) {
        finish(SchemeResponse::text(SchemeStatus::forbidden, "the request comes from no window of ours"));
        return;
    }
    const HostNames& names = built_.context.config.names;
    // Other hosts of our scheme are nothing of ours.
    if (!on_page_origin(head.uri, names)) {
        finish(SchemeResponse::failure(make_error(ErrorKind::not_found, "nothing is served at " + head.uri)));
        return;
    }

    if (head.method == "GET" || head.method == "HEAD") {
        auto served = serve_asset(*built_.context.assets, page_path(head.uri, names));
        if (!served) {
            finish(SchemeResponse::failure(served.error()));
            return;
        }
        finish(SchemeResponse{SchemeStatus::ok, std::move(served.value().content_type),
                              std::move(served.value().body)});
        return;
    }

    auto parsed = parse_bridge_head(head, built_.invoke_key, names);
    if (!parsed) {
        finish(SchemeResponse::failure(parsed.error()));
        return;
    }
    BridgeHead command = std::move(parsed).value();

    const Origin origin = request_origin(head.headers, names);
    auto admitted = admit_command(built_.context.command_authority, sender->window_label, sender->webview_label,
                                  command.command, origin);
    if (!admitted) {
        finish(SchemeResponse::failure(admitted.error()));
        return;
    }
    AdmittedSender call{std::string(sender->window_label), std::string(sender->webview_label)};

    // Such a command takes its place now and reads its body when it wants.
    if (reads_body_itself(command)) {
        BridgeRequest request;
        request.command = command.command;
        request.headers = std::move(command.headers);
        request.body = std::shared_ptr<UnreadBody>(std::make_shared<RoutedBody>(std::move(body), std::move(command), pending));
        (void)dispatch(std::move(call), std::move(request), responder_of(pending));
        return;
    }

    const std::optional<std::size_t> announced = command.length;
    const std::size_t limit = body_limit(command.form);
    // Parsed arguments read off the main thread are freed off it too: a
    // large value's free costs as much as its parse.
    const bool free_elsewhere = !read_inline(announced);
    read_body<ParsedBody>(
        *body, announced, limit,
        [command = std::move(command)](Result<Bytes> bytes) mutable { return parse_read_body(std::move(command), std::move(bytes)); },
        [this, call = std::move(call), pending, free_elsewhere](ParsedBody request) mutable {
            if (!request) {
                pending->answer(SchemeResponse::failure(request.error()));
                return;
            }
            CommandBody left = dispatch(std::move(call), std::move(request).value(), responder_of(pending));
            if (free_elsewhere && free_ && std::holds_alternative<JsonBox>(left)) free_(std::move(left));
        });
}

CommandBody RequestRouter::dispatch(AdmittedSender admitted, BridgeRequest request, Responder respond) {
    CommandCall call;
    call.body = std::move(request.body);
    call.headers = std::move(request.headers);
    call.window_label = std::move(admitted.window_label);
    call.webview_label = std::move(admitted.webview_label);

    const CommandTarget routed = command_target(request.command);
    bool taken = false;
    try {
        if (auto* target = std::get_if<PluginCommandTarget>(&routed)) {
            if (Plugin* plugin = built_.plugins.find(target->plugin)) {
                call.command = target->command;
                taken = plugin->handle(call, respond);
            }
        } else {
            call.command = request.command;
            taken = built_.app_handler(call, respond);
        }
    } catch (const std::exception& e) {
        if (respond) respond(make_error("command " + request.command + " failed: " + e.what()));
        return std::move(call.body);
    } catch (...) {
        if (respond) respond(make_error("command " + request.command + " failed"));
        return std::move(call.body);
    }
    if (!taken && respond) respond(make_error(command_not_found_text(routed, request.command)));
    return std::move(call.body);
}

}  // namespace lb::fw
