// A host command as it reaches the framework from a web view, and its answer.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "framework/core/bytes.h"
#include "framework/core/json.h"
#include "framework/core/result.h"

namespace lb::fw {

// Where a request came from. Local only for the application's own page as the
// host serves it; anything else is remote and carries the sending page's URL.
struct LocalOrigin {};
struct RemoteOrigin {
    std::string url;
};
using Origin = std::variant<LocalOrigin, RemoteOrigin>;

// A byte body still unread, for a command that takes its place (in a file's
// write order, say) before it holds the bytes.
class UnreadBody {
public:
    virtual ~UnreadBody() = default;

    // Reads the body and calls `done` once, now or later, on the thread that
    // read it: the main thread for a small body, a worker for a large one.
    // A body that cannot be read, or is not the one its head announced,
    // fails, and the page has been answered why already. Called at most
    // once, on the main thread.
    virtual void read(std::function<void(Result<Bytes>)> done) = 0;
};

// Arguments arrive as parsed JSON or as a raw byte body, read already or,
// for a command whose plugin reads bodies itself, still unread.
using CommandBody = std::variant<JsonBox, Bytes, std::shared_ptr<UnreadBody>>;

// The JSON arguments of a body; null for a byte body.
const Json* json_arguments(const CommandBody& body);

// The bytes of a byte body, read first when still unread; an error for JSON
// arguments. `done` runs once: at once, or where UnreadBody::read says.
void take_bytes(CommandBody& body, std::function<void(Result<Bytes>)> done);

// One admitted command, handed to a plugin or built-in group.
struct CommandCall {
    std::string command;                        // the part after "|" ("write_file")
    CommandBody body;                           // JSON arguments or raw bytes
    std::map<std::string, std::string> headers; // request headers, names lower-case
    std::string window_label;
    std::string webview_label;
};

// The answer: a JSON value, raw bytes, or an error whose message the page's
// promise rejects with.
using CommandReply = std::variant<Json, Bytes, Error>;

// Called exactly once per call, from any thread.
using Responder = std::function<void(CommandReply)>;

}  // namespace lb::fw
