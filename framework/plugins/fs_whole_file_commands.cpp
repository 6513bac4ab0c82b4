// The file-system plugin's whole-file command, "write_file".
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "framework/core/plugin_host.h"
#include "framework/core/text_encoding.h"
#include "framework/plugins/file_options.h"
#include "framework/plugins/file_writes.h"
#include "framework/plugins/fs_plugin.h"
#include "framework/plugins/path_text.h"
#include "framework/plugins/write_seams.h"

namespace lb::fw {
namespace {

// A write between its admission and its writing: it needs both its body and
// its turn at the file, which come in either order, each on its own thread.
struct PendingWrite {
    std::function<void(Result<Bytes>, WriteOrder::Turn)> write;

    void take_body(Result<Bytes> bytes) {
        std::unique_lock guard(lock);
        body.emplace(std::move(bytes));
        if (turn) run(guard);
    }
    void take_turn(WriteOrder::Turn given) {
        std::unique_lock guard(lock);
        turn = std::move(given);
        if (body) run(guard);
    }

private:
    void run(std::unique_lock<std::mutex>& guard) {
        auto bytes = std::move(*body);
        auto held = std::move(turn);
        auto go = std::move(write);
        guard.unlock();
        if (go) go(std::move(bytes), std::move(held));
    }

    std::mutex lock;
    std::optional<Result<Bytes>> body;
    WriteOrder::Turn turn;
};

}  // namespace

void FileSystemPlugin::write_file(CommandCall& call, Responder respond) {
    const auto header = call.headers.find("path");
    if (header == call.headers.end()) {
        respond(make_error("write_file: missing the \"path\" header"));
        return;
    }
    auto decoded = percent_decode(header->second);
    if (!decoded || !is_valid_utf8(decoded.value()) || decoded.value().find('\0') != std::string::npos) {
        respond(make_error("write_file: the \"path\" header \"" + header->second +
                        "\" does not decode to UTF-8 text"));
        return;
    }
    auto path = local_path_from_text(decoded.value());
    if (!path) {
        respond(path.error().led_by("write_file: "));
        return;
    }
    if (std::holds_alternative<JsonBox>(call.body)) {
        respond(make_error("write_file: the body for \"" + path.value() + "\" is not raw bytes"));
        return;
    }
    // Parsed by the worker that writes: a header of many keys is no stall of
    // the main thread.
    std::optional<std::string> options_text;
    if (auto options_header = call.headers.find("options"); options_header != call.headers.end())
        options_text = std::move(options_header->second);

    // The file as the dialog pinned it; the worker writes only there.
    auto target = scope_->find(path.value());
    if (!target) {
        respond(target.error());
        return;
    }
    // The write takes its place in the file's line now, as its head arrives,
    // so that the file ends as the last write the page sent, and its body is
    // read meanwhile. The program does not end before it is written.
    const Pinned& file = target.value();
    auto pending = std::make_shared<PendingWrite>();
    pending->write = [this, file, options_text = std::move(options_text), respond = std::move(respond),
                      hold = host_->hold_exit()](
                         Result<Bytes> body, WriteOrder::Turn turn) mutable {
        if (!body) {
            // Its place is given up unwritten; the page has heard why.
            respond(body.error().led_by("write_file: the body for \"" + file->path() + "\" "));
            return;
        }
        host_->run_in_background(answered(
            std::move(respond), [file, data = std::move(body).value(), options_text = std::move(options_text),
                                 turn = std::move(turn), hold, prefix = temporary_prefix_,
                                 seams = seams_]() -> CommandReply {
                auto options = options_text ? parse_write_options(*options_text) : Result<WriteOptions>(WriteOptions{});
                if (!options) return options.error().led_by("write_file: ");
                auto written = seams ? write_whole_file(*file, data, options.value(), prefix, *seams)
                                     : write_whole_file(*file, data, options.value(), prefix);
                if (!written) return written.error();
                return Json(nullptr);
            }));
    };
    write_order_->enter(*file, [pending](WriteOrder::Turn turn) { pending->take_turn(std::move(turn)); });
    take_bytes(call.body, [pending](Result<Bytes> body) { pending->take_body(std::move(body)); });
}

}  // namespace lb::fw
