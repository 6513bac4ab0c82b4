#include "framework/plugins/fs_plugin.h"

#include <charconv>
#include <exception>
#include <mutex>
#include <optional>
#include <limits>

#include <nlohmann/json.hpp>

#include "framework/core/config.h"
#include "framework/core/plugin_host.h"
#include "framework/plugins/file_writes.h"
#include "framework/plugins/open_file.h"
#include "framework/plugins/path_scope.h"
#include "framework/plugins/path_text.h"
#include "framework/plugins/write_seams.h"
#include "framework/core/resource_table.h"

namespace lb::fw {
namespace {

const Json* json_args(const CommandCall& call) {
    const auto* args = json_arguments(call.body);
    return args && args->is_object() ? args : nullptr;
}

Result<std::uint64_t> unsigned_arg(const Json& args, const char* key,
                                   std::optional<std::uint64_t> fallback = std::nullopt) {
    const auto it = args.find(key);
    if (it == args.end() || it->is_null()) {
        if (fallback) return *fallback;
        return make_error(std::string("missing argument \"") + key + "\"");
    }
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(it->get<std::int64_t>());
    if (it->is_number_float()) {
        // JavaScript numbers may arrive as whole-valued doubles.
        const double value = it->get<double>();
        if (value >= 0 && value <= 9007199254740992.0 && value == static_cast<double>(static_cast<std::uint64_t>(value)))
            return static_cast<std::uint64_t>(value);
    }
    return make_error(std::string("argument \"") + key + "\" must be a whole number of at least 0");
}

Result<std::int64_t> signed_arg(const Json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end() || it->is_null()) return make_error(std::string("missing argument \"") + key + "\"");
    if (it->is_number_integer()) {
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return make_error(std::string("argument \"") + key + "\" is too large");
        return it->get<std::int64_t>();
    }
    return make_error(std::string("argument \"") + key + "\" must be a whole number");
}

Result<std::string> path_arg(const Json& args) {
    const auto it = args.find("path");
    if (it == args.end() || !it->is_string()) return make_error("missing argument \"path\" (a text)");
    return local_path_from_text(it->get<std::string>());
}

// Bytes sent inside JSON: an array of numbers, or the object that
// JSON.stringify makes of a typed array ({"0": 1, "1": 2, ...}).
Result<Bytes> bytes_arg(const Json& args, const char* key) {
    const auto it = args.find(key);
    if (it == args.end()) return make_error(std::string("missing argument \"") + key + "\"");
    Bytes out;
    const auto take = [&](const Json& item) {
        if (!item.is_number_integer() || item.get<std::int64_t>() < 0 || item.get<std::int64_t>() > 255)
            return false;
        out.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
        return true;
    };
    const auto bad = [&] { return make_error(std::string("argument \"") + key + "\" must be bytes (numbers 0 to 255)"); };
    if (it->is_array()) {
        out.reserve(it->size());
        for (const auto& item : *it)
            if (!take(item)) return bad();
        return out;
    }
    if (it->is_object()) {
        out.reserve(it->size());
        std::size_t index = 0;
        for (const auto& [name, item] : it->items()) {
            if (name != std::to_string(index++) || !take(item)) return bad();
        }
        return out;
    }
    return bad();
}

// The open file a command names by its "rid": the header's text for a
// handle's write with a raw body, the JSON argument otherwise. An id that is
// missing, malformed, negative or beyond any id, and one of nothing open, is
// refused, naming what was sent.
Result<std::shared_ptr<OpenFile>> open_file_named(ResourceTable& table, const CommandCall& call) {
    std::uint64_t rid = 0;
    std::string sent;
    if (const Json* args = json_args(call)) {
        LB_TRY(rid, unsigned_arg(*args, "rid"));
        if (rid > std::numeric_limits<ResourceTable::Rid>::max()) return make_error("argument \"rid\" is out of range");
        sent = std::to_string(rid);
    } else {
        const auto header = call.headers.find("rid");
        if (header == call.headers.end()) return make_error("write: missing the \"rid\" header");
        sent = header->second;
        const auto [end, error] = std::from_chars(sent.data(), sent.data() + sent.size(), rid);
        if (error != std::errc{} || end != sent.data() + sent.size() || sent.empty() ||
            rid > std::numeric_limits<ResourceTable::Rid>::max())
            return make_error("write: the \"rid\" header \"" + sent + "\" is not a resource id");
    }
    auto file = table.get_as<OpenFile>(static_cast<ResourceTable::Rid>(rid));
    if (!file) return make_error("no open file with resource id " + sent);
    return file;
}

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

// Both roads of a handle's write answer the count written.
CommandReply write_to(OpenFile& file, std::span<const std::uint8_t> data) {
    auto written = file.write(data);
    if (!written) return written.error();
    return Json(written.value());
}

}  // namespace

FileSystemPlugin::FileSystemPlugin(std::shared_ptr<PathScope> scope) : scope_(std::move(scope)) {}

FileSystemPlugin::FileSystemPlugin(std::shared_ptr<PathScope> scope, WriteSeams seams)
    : scope_(std::move(scope)), seams_(std::make_shared<const WriteSeams>(std::move(seams))) {}

FileSystemPlugin::~FileSystemPlugin() = default;

Result<void> FileSystemPlugin::initialise(PluginHost& host) {
    temporary_prefix_ = host.config().names.temporary_prefix;
    if (temporary_prefix_.empty()) return make_error("the file-system plugin needs a prefix for its temporary files");
    host_ = &host;
    write_order_ = std::make_unique<WriteOrder>();
    return {};
}

bool FileSystemPlugin::reads_body_itself(std::string_view command) const {
    return command == "write_file" || command == "write";
}

bool FileSystemPlugin::handle(CommandCall& call, Responder& respond) {
    const std::string& command = call.command;
    const bool known = command == "write_file" || command == "open" || command == "write" ||
                       command == "read" || command == "seek" || command == "fstat" ||
                       command == "ftruncate";
    if (!known) return false;
    if (!host_) {
        respond(make_error("the file-system plugin is not initialised"));
        return true;
    }
    try {
        if (command == "write_file") {
            write_file(call, std::move(respond));
            return true;
        }
        if (command == "write" && !std::holds_alternative<JsonBox>(call.body)) {
            write_raw(call, std::move(respond));
            return true;
        }
        const Json* args = json_args(call);
        if (!args) {
            respond(make_error("\"" + command + "\" needs its arguments as a JSON object"));
            return true;
        }
        if (command == "open") {
            open(call, *args, std::move(respond));
        } else if (command == "write") {
            on_open_file(call, *args, std::move(respond), [hold = host_->hold_exit()](OpenFile& file, const Json& a) -> CommandReply {
                auto data = bytes_arg(a, "data");
                if (!data) return data.error().led_by("failed to write \"" + file.path() + "\": ");
                return write_to(file, data.value());
            });
        } else if (command == "read") {
            on_open_file(call, *args, std::move(respond), [](OpenFile& file, const Json& a) -> CommandReply {
                auto len = unsigned_arg(a, "len");
                if (!len) return len.error().led_by("failed to read \"" + file.path() + "\": ");
                auto data = file.read(std::min(len.value(), kMaxRead));
                if (!data) return data.error();
                // The bytes, then their count as 8 big-endian bytes.
                Bytes answer = std::move(data).value();
                const std::uint64_t count = answer.size();
                for (int shift = 56; shift >= 0; shift -= 8)
                    answer.push_back(static_cast<std::uint8_t>(count >> shift));
                return answer;
            });
        } else if (command == "seek") {
            on_open_file(call, *args, std::move(respond), [](OpenFile& file, const Json& a) -> CommandReply {
                auto offset = signed_arg(a, "offset");
                if (!offset) return offset.error().led_by("cannot seek in \"" + file.path() + "\": ");
                auto whence = unsigned_arg(a, "whence");
                if (!whence) return whence.error().led_by("cannot seek in \"" + file.path() + "\": ");
                auto at = file.seek(offset.value(), whence.value() > 2 ? 3 : static_cast<int>(whence.value()));
                if (!at) return at.error();
                return Json(at.value());
            });
        } else if (command == "fstat") {
            on_open_file(call, *args, std::move(respond), [](OpenFile& file, const Json&) -> CommandReply {
                auto info = file.stat();
                if (!info) return info.error();
                return std::move(info).value();
            });
        } else {
            on_open_file(call, *args, std::move(respond), [](OpenFile& file, const Json& a) -> CommandReply {
                auto len = unsigned_arg(a, "len", 0);
                if (!len) return len.error().led_by("failed to truncate \"" + file.path() + "\": ");
                auto done = file.truncate(len.value());
                if (!done) return done.error();
                return Json(nullptr);
            });
        }
    } catch (const std::exception& e) {
        // Only reached before the responder was handed on.
        if (respond) respond(make_error("\"" + command + "\" failed: " + e.what()));
    }
    return true;
}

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

void FileSystemPlugin::write_raw(CommandCall& call, Responder respond) {
    auto found = open_file_named(host_->resources(), call);
    if (!found) {
        respond(found.error());
        return;
    }
    // The program does not end before the bytes are written.
    take_bytes(call.body, [this, file = std::move(found).value(), respond = std::move(respond),
                           hold = host_->hold_exit()](Result<Bytes> body) mutable {
        if (!body) {
            respond(body.error().led_by("failed to write \"" + file->path() + "\": "));
            return;
        }
        in_background(std::move(respond), [file, data = std::move(body).value(), hold]() -> CommandReply {
            return write_to(*file, data);
        });
    });
}

void FileSystemPlugin::window_closed(std::string_view label) {
    std::vector<ResourceTable::Rid> closing;
    {
        std::lock_guard guard(writers_lock_);
        auto it = writers_.find(label);
        if (it == writers_.end()) return;
        closing = std::move(it->second);
        writers_.erase(it);
    }
    for (auto rid : closing) host_->resources().close(rid);
}

void FileSystemPlugin::open(const CommandCall& call, const Json& args, Responder respond) {
    auto path = path_arg(args);
    if (!path) {
        respond(path.error().led_by("open: "));
        return;
    }
    static const Json none;
    const auto options_it = args.find("options");
    // By reference: a copy of a deeply nested value would recurse.
    auto options = parse_open_options(options_it == args.end() ? none : *options_it);
    if (!options) {
        respond(options.error().led_by("failed to open \"" + path.value() + "\": "));
        return;
    }
    auto target = scope_->find(path.value());
    if (!target) {
        respond(target.error());
        return;
    }
    const auto too_many = [](const std::string& path) {
        return make_error("failed to open \"" + path + "\": " + std::to_string(OpenFile::kMaxOpen) +
                       " files are open already, the most that may be open at once; close one first");
    };
    // Checked before anything is opened, and again when the file is added.
    if (host_->resources().count<OpenFile>() >= OpenFile::kMaxOpen) {
        respond(too_many(target.value()->path()));
        return;
    }
    // A handle that writes takes its file's place in the write order at its
    // open and keeps it until it is closed, as one write would.
    const Pinned pinned = target.value();
    auto opening = [this, target = pinned, options = options.value(), too_many,
                    window = call.window_label, respond = std::move(respond)](WriteOrder::Turn turn) mutable {
        in_background(std::move(respond), [this, target, options, too_many, window,
                                           turn = std::move(turn)]() -> CommandReply {
            auto file = OpenFile::open(*target, options);
            if (!file) return file.error();
            std::shared_ptr<OpenFile> opened = std::move(file).value();
            if (turn) {
                // The turn ends with the handle, once no command holds it.
                OpenFile* raw = opened.get();
                opened = std::shared_ptr<OpenFile>(raw, [opened, turn](OpenFile*) mutable noexcept {
                    opened.reset();
                    turn.reset();
                });
            }
            const auto rid = host_->resources().add_within<OpenFile>(std::move(opened), OpenFile::kMaxOpen);
            if (!rid) return too_many(target->path());
            if (turn) {
                std::lock_guard guard(writers_lock_);
                writers_[window].push_back(*rid);
            }
            return Json(*rid);
        });
    };
    if (options.value().write || options.value().append) {
        write_order_->enter(*pinned, std::move(opening));
    } else {
        opening(nullptr);
    }
}

void FileSystemPlugin::on_open_file(const CommandCall& call, const Json& args, Responder respond,
                                    std::function<CommandReply(OpenFile&, const Json&)> step) {
    auto found = open_file_named(host_->resources(), call);
    if (!found) {
        respond(found.error());
        return;
    }
    in_background(std::move(respond), [file = std::move(found).value(), args, step = std::move(step)]() {
        return step(*file, args);
    });
}

std::function<void()> FileSystemPlugin::answered(Responder respond, std::function<CommandReply()> work) {
    return [respond = std::move(respond), work = std::move(work)]() mutable {
        CommandReply reply;
        try {
            reply = work();
        } catch (const std::exception& e) {
            reply = make_error(std::string("file operation failed: ") + e.what());
        } catch (...) {
            reply = make_error("file operation failed");
        }
        respond(std::move(reply));
    };
}

void FileSystemPlugin::in_background(Responder respond, std::function<CommandReply()> work) {
    host_->run_in_background(answered(std::move(respond), std::move(work)));
}

}  // namespace lb::fw
