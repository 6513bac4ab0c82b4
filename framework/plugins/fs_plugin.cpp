#include "framework/plugins/fs_plugin.h"

#include <exception>

#include <nlohmann/json.hpp>

#include "framework/core/config.h"
#include "framework/core/plugin_host.h"
#include "framework/plugins/fs_arguments.h"
#include "framework/plugins/write_seams.h"

namespace lb::fw {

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
        handle_command(call, *args, respond);
    } catch (const std::exception& e) {
        // Only reached before the responder was handed on.
        if (respond) respond(make_error("\"" + command + "\" failed: " + e.what()));
    }
    return true;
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
