// The file-system plugin, registered as "fs". It writes only paths that the
// dialog plugin admitted into the host's path scope in this run.
#pragma once

#include <functional>
#include <string>

#include "framework/core/plugin.h"
#include "framework/plugins/file_writes.h"

namespace lb::fw {

class FileSystemPlugin final : public Plugin {
public:
    FileSystemPlugin() = default;
    // `before_replace` runs inside every whole-file write just before the
    // rename; it lets a test stop a write at that point.
    explicit FileSystemPlugin(BeforeReplace before_replace) : before_replace_(std::move(before_replace)) {}

    std::string_view name() const override { return "fs"; }
    Result<void> initialise(PluginHost& host) override;
    bool handle(CommandCall& call, Responder& respond) override;

    // Reads answer at most this many bytes at a time, however many are asked.
    static constexpr std::uint64_t max_read = 64ull << 20;

private:
    void write_file(CommandCall& call, Responder respond);
    void open(const Json& args, Responder respond);
    void on_open_file(const Json& args, Responder respond,
                      std::function<CommandReply(class OpenFile&, const Json&)> step);
    void in_background(Responder respond, std::function<CommandReply()> work);

    PluginHost* host_ = nullptr;
    BeforeReplace before_replace_;
    std::string temporary_prefix_;  // the program's, from the host's configuration
};

}  // namespace lb::fw
