// A file the page opened through "open", held in the resource table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <sys/types.h>

#include "framework/core/command.h"
#include "framework/core/result.h"
#include "framework/core/resource_table.h"
#include "framework/plugins/file_options.h"
#include "framework/plugins/path_scope.h"

namespace lb::fw {

// A descriptor that closes itself.
class OwnedFd {
public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    ~OwnedFd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Opens `file` by its name in its pinned folder with `flags` and, for a new
// file, the permission bits of `mode` (0777 at most). A link at the name, a
// special file (FIFO, device, socket, folder) or a folder that is no longer
// where it was is refused, and nothing waits on a special file. Errors read
// "failed to <verb> "<path>": ...".
Result<OwnedFd> open_pinned(const PinnedFile& file, int flags, mode_t mode, const std::string& verb);

class OpenFile final : public HostResourceObject {
public:
    // Opens the pinned file by its name in its pinned folder. A link at the
    // name, a special file (FIFO, device, socket, folder) or a folder that is
    // no longer where it was is refused, and nothing waits on a special file.
    static Result<std::shared_ptr<OpenFile>> open(const PinnedFile& file, const OpenOptions& options);
    // The most open files the page may hold at once.
    static constexpr std::size_t kMaxOpen = 256;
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
