// A file the page opened through "open", held in the resource table.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <sys/types.h>

#include "framework/core/command.h"
#include "framework/core/result.h"
#include "framework/core/resource_table.h"

namespace lb::fw {

struct OpenOptions {
    bool read = false;
    bool write = false;
    bool append = false;
    bool truncate = false;
    bool create = false;
    bool create_new = false;
    std::optional<mode_t> mode;
};

// Open options as the page sends them; a missing or null member keeps its
// default, and with no access member at all the file opens for reading.
Result<OpenOptions> parse_open_options(const Json& value);

class OpenFile final : public HostResourceObject {
public:
    static Result<std::shared_ptr<OpenFile>> open(const std::string& path, const OpenOptions& options);
    ~OpenFile() override;

    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // Each call is one step on the file; calls on one file run one at a time.
    Result<std::uint64_t> write(std::span<const std::uint8_t> data);
    Result<Bytes> read(std::uint64_t max);   // the bytes read; empty at the end
    Result<std::uint64_t> seek(std::int64_t offset, int whence);
    Result<Json> stat();
    Result<void> truncate(std::uint64_t length);

    const std::string& path() const { return path_; }

private:
    OpenFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    std::mutex lock_;
    int fd_;
    std::string path_;
};

}  // namespace lb::fw
