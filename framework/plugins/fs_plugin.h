// The file-system plugin, registered as "fs". It writes only paths that the
// dialog plugin admitted into the path scope the two share in this run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "framework/core/plugin.h"
#include "framework/core/resource_table.h"
#include "framework/plugins/write_order.h"
#include "framework/plugins/path_scope.h"

namespace lb::fw {

struct WriteSeams;  // write_seams.h

class FileSystemPlugin final : public Plugin {
public:
    // `scope` holds the files the user chose (the dialog plugin admits them).
    explicit FileSystemPlugin(std::shared_ptr<PathScope> scope);
    // The same, its whole-file writes made with the hooks of write_seams.h.
    FileSystemPlugin(std::shared_ptr<PathScope> scope, WriteSeams seams);
    ~FileSystemPlugin() override;

    std::string_view name() const override { return "fs"; }
    Result<void> initialise(PluginHost& host) override;
    bool handle(CommandCall& call, Responder& respond) override;
    bool reads_body_itself(std::string_view command) const override;
    void window_closed(std::string_view label) override;

    // Reads answer at most this many bytes at a time, however many are asked.
    static constexpr std::uint64_t kMaxRead = 64ull << 20;

private:
    // Writes to one file run one after another, in the order their heads
    // arrived.
    void write_file(CommandCall& call, Responder respond);
    // "write" with its bytes as the raw body and the handle's id in the
    // "rid" header.
    void write_raw(CommandCall& call, Responder respond);
    // The commands on a handle, "open" among them, their JSON arguments read.
    void handle_command(const CommandCall& call, const Json& args, Responder& respond);
    void open(const CommandCall& call, const Json& args, Responder respond);
    // Runs `step` in the background on the open file that `call` names.
    void on_open_file(const CommandCall& call, const Json& args, Responder respond,
                      std::function<CommandReply(class OpenFile&, const Json&)> step);
    void in_background(Responder respond, std::function<CommandReply()> work);
    static std::function<void()> answered(Responder respond, std::function<CommandReply()> work);

    PluginHost* host_ = nullptr;
    std::shared_ptr<PathScope> scope_;
    std::shared_ptr<const WriteSeams> seams_;  // none in the program
    std::string temporary_prefix_;  // the program's, from the host's configuration
    std::unique_ptr<WriteOrder> write_order_;  // of "write_file" calls and writing handles
    std::mutex writers_lock_;
    std::map<std::string, std::vector<ResourceTable::Rid>, std::less<>> writers_;  // writing handles by window
};

}  // namespace lb::fw
