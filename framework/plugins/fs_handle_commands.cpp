// The file-system plugin's handle commands: "open", then "write", "read",
// "seek", "fstat" and "ftruncate" on the handle's resource id.
#include <charconv>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "framework/core/plugin_host.h"
#include "framework/core/resource_table.h"
#include "framework/plugins/file_options.h"
#include "framework/plugins/fs_arguments.h"
#include "framework/plugins/fs_plugin.h"
#include "framework/plugins/open_file.h"

namespace lb::fw {
namespace {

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

// Both roads of a handle's write answer the count written.
CommandReply write_to(OpenFile& file, std::span<const std::uint8_t> data) {
    auto written = file.write(data);
    if (!written) return written.error();
    return Json(written.value());
}

}  // namespace

void FileSystemPlugin::handle_command(const CommandCall& call, const Json& args, Responder& respond) {
    const std::string& command = call.command;
    if (command == "open") {
        open(call, args, std::move(respond));
    } else if (command == "write") {
        on_open_file(call, args, std::move(respond), [hold = host_->hold_exit()](OpenFile& file, const Json& a) -> CommandReply {
            auto data = bytes_arg(a, "data");
            if (!data) return data.error().led_by("failed to write \"" + file.path() + "\": ");
            return write_to(file, data.value());
        });
    } else if (command == "read") {
        on_open_file(call, args, std::move(respond), [](OpenFile& file, const Json& a) -> CommandReply {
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
        on_open_file(call, args, std::move(respond), [](OpenFile& file, const Json& a) -> CommandReply {
            auto offset = signed_arg(a, "offset");
            if (!offset) return offset.error().led_by("cannot seek in \"" + file.path() + "\": ");
            auto whence = unsigned_arg(a, "whence");
            if (!whence) return whence.error().led_by("cannot seek in \"" + file.path() + "\": ");
            auto at = file.seek(offset.value(), whence.value() > 2 ? 3 : static_cast<int>(whence.value()));
            if (!at) return at.error();
            return Json(at.value());
        });
    } else if (command == "fstat") {
        on_open_file(call, args, std::move(respond), [](OpenFile& file, const Json&) -> CommandReply {
            auto info = file.stat();
            if (!info) return info.error();
            return std::move(info).value();
        });
    } else {
        on_open_file(call, args, std::move(respond), [](OpenFile& file, const Json& a) -> CommandReply {
            auto len = unsigned_arg(a, "len", 0);
            if (!len) return len.error().led_by("failed to truncate \"" + file.path() + "\": ");
            auto done = file.truncate(len.value());
            if (!done) return done.error();
            return Json(nullptr);
        });
    }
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

}  // namespace lb::fw
