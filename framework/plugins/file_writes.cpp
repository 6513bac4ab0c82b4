#include "framework/plugins/file_writes.h"

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lb::fw {
namespace {

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

Error write_error(const std::string& path, const std::string& what, int error_number) {
    return make_error("failed to write " + quoted(path) + ": " + what + ": " +
                      std::strerror(error_number));
}

Result<void> write_all(int fd, std::span<const std::uint8_t> data, const std::string& path) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return write_error(path, "writing", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::string folder_of(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Makes a rename durable; a folder that cannot be synced is no reason to
// report a written file as failed.
void sync_folder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

Result<void> append_to_file(const std::string& path, std::span<const std::uint8_t> data,
                            const WriteOptions& options) {
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC;
    if (options.create || options.create_new) flags |= O_CREAT;
    if (options.create_new) flags |= O_EXCL;
    const int fd = ::open(path.c_str(), flags, options.mode.value_or(0666));
    if (fd < 0) return write_error(path, "opening", errno);
    auto written = write_all(fd, data, path);
    if (written && ::fsync(fd) != 0) written = write_error(path, "flushing", errno);
    if (::close(fd) != 0 && written) written = write_error(path, "closing", errno);
    return written;
}

class TemporaryFile {
public:
    ~TemporaryFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // A new file beside `target`, named after it so a stray one is recognisable.
    Result<void> create(const std::string& target, mode_t mode) {
        std::random_device seed;
        std::mt19937_64 random(seed());
        const std::string stem = folder_of(target) + "/." + name_of(target) + ".";
        for (int attempt = 0; attempt < 16; ++attempt) {
            char suffix[17];
            std::snprintf(suffix, sizeof suffix, "%016llx",
                          static_cast<unsigned long long>(random()));
            std::string candidate = stem + suffix + ".tmp";
            fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ >= 0) {
                path_ = std::move(candidate);
                return {};
            }
            if (errno != EEXIST)
                return write_error(target, "creating a temporary file in " +
                                               quoted(folder_of(target)), errno);
        }
        return write_error(target, "creating a temporary file in " + quoted(folder_of(target)),
                           EEXIST);
    }

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    Result<void> close(const std::string& target) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) return write_error(target, "closing the temporary file", errno);
        return {};
    }

    // The file now lives under another name: nothing to remove.
    void release() { path_.clear(); }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace

WriteOptions parse_write_options(std::string_view text) {
    const WriteOptions none;
    const Json parsed = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object()) return none;

    WriteOptions options;
    const auto flag = [&](const char* key, bool& into) {
        const auto it = parsed.find(key);
        if (it == parsed.end() || it->is_null()) return true;
        if (!it->is_boolean()) return false;
        into = it->get<bool>();
        return true;
    };
    if (!flag("append", options.append) || !flag("create", options.create) ||
        !flag("createNew", options.create_new))
        return none;
    if (const auto mode = parsed.find("mode"); mode != parsed.end() && !mode->is_null()) {
        if (!mode->is_number_integer() || mode->get<std::int64_t>() < 0 || mode->get<std::int64_t>() > 07777) return none;
        options.mode = static_cast<mode_t>(mode->get<std::int64_t>());
    }
    return options;
}

Result<void> write_whole_file(const std::string& path, std::span<const std::uint8_t> data,
                              const WriteOptions& options, const BeforeReplace& before_replace) {
    if (options.append) return append_to_file(path, data, options);

    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (!exists && errno != ENOENT) return write_error(path, "examining the file", errno);
    if (exists && options.create_new) return write_error(path, "the file exists", EEXIST);
    if (!exists && !options.create && !options.create_new)
        return write_error(path, "the file is missing", ENOENT);
    if (exists && !S_ISREG(existing.st_mode))
        return make_error("failed to write " + quoted(path) + ": not a regular file");

    TemporaryFile temp;
    if (auto created = temp.create(path, options.mode.value_or(0666)); !created) return created;
    if (exists) {
        // The replacement keeps the replaced file's permissions and, when we
        // may set it, its owner.
        if (::fchmod(temp.fd(), existing.st_mode & 07777) != 0)
            return write_error(path, "keeping the file's permissions", errno);
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())
            (void)::fchown(temp.fd(), existing.st_uid, existing.st_gid);
    }
    if (auto written = write_all(temp.fd(), data, path); !written) return written;
    if (::fsync(temp.fd()) != 0) return write_error(path, "flushing", errno);
    if (auto closed = temp.close(path); !closed) return closed;
    if (before_replace) {
        if (auto ready = before_replace(temp.path()); !ready) return ready;
    }

    if (options.create_new) {
        // link() refuses an existing name, so a file that appeared meanwhile
        // is not replaced.
        if (::link(temp.path().c_str(), path.c_str()) != 0)
            return write_error(path, "creating the file", errno);
    } else if (::rename(temp.path().c_str(), path.c_str()) != 0) {
        return write_error(path, "replacing the file", errno);
    } else {
        temp.release();
    }
    sync_folder(folder_of(path));
    return {};
}

}  // namespace lb::fw
