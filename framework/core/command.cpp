/*
 * Reads a command body: json_arguments exposes a JSON body, and take_bytes hands a byte body to
 * done.
 */
#include "framework/core/command.h"

namespace lb::fw {

const Json* json_arguments(const CommandBody& body) {
    const auto* box = std::get_if<JsonBox>(&body);
    return box ? &**box : nullptr;
}

void take_bytes(CommandBody& body, std::function<void(Result<Bytes>)> done) {
    if (auto* unread = std::get_if<std::shared_ptr<UnreadBody>>(&body)) {
        auto reader = std::move(*unread);
        // Leaving empty bytes behind ensures the unread body is read only once.
        body = Bytes{};
        reader->read(std::move(done));
    } else if (auto* bytes = std::get_if<Bytes>(&body)) {
        done(std::move(*bytes));
    } else {
        done(make_error("the body is JSON, not raw bytes"));
    }
}

}  // namespace lb::fw
