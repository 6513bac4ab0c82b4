#include "framework/plugins/open_file.h"

#include <cerrno>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/plugins/write_all.h"

namespace lb::fw {
namespace {

// "failed to <what> "<path>": <the cause's text>", with the cause's errno.
Error file_error(const std::string& what, const std::string& path, const Error& cause) {
    return cause.led_by("failed to " + what + " \"" + path + "\": ");
}

Json time_ms(const struct timespec& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec / 1000000);
}

}  // namespace

void OwnedFd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

Result<OwnedFd> open_pinned(const PinnedFile& file, int flags, mode_t mode, const std::string& verb) {
    const std::string& path = file.path();
    const auto refused = [&](const std::string& why) { return make_error("failed to " + verb + " \"" + path + "\": " + why); };
    if (auto in_place = file.still_in_place(); !in_place)
        return in_place.error().led_by("failed to " + verb + " ");
    struct stat before {};
    const bool existed = ::fstatat(file.folder_fd(), file.name().c_str(), &before, AT_SYMLINK_NOFOLLOW) == 0;
    if (!existed && errno != ENOENT) return file_error(verb, path, system_error(errno));
    // Special files are refused before they are opened: opening some
    // devices does something by itself.
    if (existed)
        if (const char* kind = unusable_file_kind(before.st_mode)) return refused(std::string("it ") + kind);

    // O_NONBLOCK keeps a FIFO that slipped in after that look from stalling
    // the worker; it is cleared again for the regular file.
    OwnedFd fd(::openat(file.folder_fd(), file.name().c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
                        mode & 0777));
    if (fd.get() < 0) {
        if (errno == ELOOP) return refused(std::string("it ") + unusable_file_kind(S_IFLNK));
        return file_error(verb, path, system_error(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return file_error(verb, path, system_error(errno));
    if (const char* kind = unusable_file_kind(info.st_mode)) return refused(std::string("it ") + kind);
    if (auto in_place = file.still_in_place(); !in_place) {
        // The folder moved while the file was opened: take back a file made
        // just now, so that nothing is left in the moved folder.
        struct stat now {};
        if (!existed && ::fstatat(file.folder_fd(), file.name().c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_dev == info.st_dev && now.st_ino == info.st_ino)
            ::unlinkat(file.folder_fd(), file.name().c_str(), 0);
        return in_place.error().led_by("failed to " + verb + " ");
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return file_error(verb, path, system_error(errno));
    return fd;
}

Result<std::shared_ptr<OpenFile>> OpenFile::open(const PinnedFile& file, const OpenOptions& options) {
    const std::string& path = file.path();
    const bool writes = options.write || options.append;
    if (!options.read && !writes)
        return make_error("cannot open \"" + path + "\" for neither reading nor writing");
    if ((options.create || options.create_new || options.truncate) && !writes)
        return make_error("cannot create or truncate \"" + path + "\" without writing to it");
    if (options.truncate && options.append)
        return make_error("cannot both truncate and append to \"" + path + "\"");

    int flags = options.read && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (options.append) flags |= O_APPEND;
    if (options.truncate) flags |= O_TRUNC;
    if (options.create_new) flags |= O_CREAT | O_EXCL;
    else if (options.create) flags |= O_CREAT;
    // setuid, setgid and sticky bits are masked off, not refused.
    LB_TRY(OwnedFd fd, open_pinned(file, flags, options.mode.value_or(0666) & 0777, "open"));
    return std::shared_ptr<OpenFile>(new OpenFile(fd.release(), path));
}

OpenFile::~OpenFile() { ::close(fd_); }

Result<std::uint64_t> OpenFile::write(std::span<const std::uint8_t> data) {
    std::lock_guard guard(lock_);
    if (auto written = write_all(fd_, data); !written) return file_error("write", path_, written.error());
    return static_cast<std::uint64_t>(data.size());
}

Result<Bytes> OpenFile::read(std::uint64_t max) {
    std::lock_guard guard(lock_);
    Bytes data(static_cast<std::size_t>(max));
    for (;;) {
        const ssize_t n = ::read(fd_, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return file_error("read", path_, system_error(errno));
        data.resize(static_cast<std::size_t>(n));
        return data;
    }
}

Result<std::uint64_t> OpenFile::seek(std::int64_t offset, int whence) {
    std::lock_guard guard(lock_);
    const int how = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : whence == 2 ? SEEK_END : -1;
    if (how < 0) return make_error("cannot seek in \"" + path_ + "\": unknown origin " + std::to_string(whence));
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), how);
    if (at < 0) return file_error("seek in", path_, system_error(errno));
    return static_cast<std::uint64_t>(at);
}

Result<Json> OpenFile::stat() {
    std::lock_guard guard(lock_);
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return file_error("examine", path_, system_error(errno));
    Json birth = nullptr;
    struct statx extended {};
    if (::statx(fd_, "", AT_EMPTY_PATH, STATX_BTIME, &extended) == 0 && (extended.stx_mask & STATX_BTIME))
        birth = static_cast<double>(extended.stx_btime.tv_sec) * 1000.0 +
                static_cast<double>(extended.stx_btime.tv_nsec / 1000000);
    Json out = Json::object();
    out["isFile"] = S_ISREG(info.st_mode);
    out["isDirectory"] = S_ISDIR(info.st_mode);
    out["isSymlink"] = S_ISLNK(info.st_mode);
    out["size"] = static_cast<std::uint64_t>(info.st_size);
    out["mtime"] = time_ms(info.st_mtim);
    out["atime"] = time_ms(info.st_atim);
    out["birthtime"] = birth;
    out["readonly"] = (info.st_mode & 0222) == 0;
    out["fileAttributes"] = nullptr;
    out["dev"] = static_cast<std::uint64_t>(info.st_dev);
    out["ino"] = static_cast<std::uint64_t>(info.st_ino);
    out["mode"] = static_cast<std::uint64_t>(info.st_mode);
    out["nlink"] = static_cast<std::uint64_t>(info.st_nlink);
    out["uid"] = static_cast<std::uint64_t>(info.st_uid);
    out["gid"] = static_cast<std::uint64_t>(info.st_gid);
    out["rdev"] = static_cast<std::uint64_t>(info.st_rdev);
    out["blksize"] = static_cast<std::uint64_t>(info.st_blksize);
    out["blocks"] = static_cast<std::uint64_t>(info.st_blocks);
    return out;
}

Result<void> OpenFile::truncate(std::uint64_t length) {
    std::lock_guard guard(lock_);
    if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return file_error("truncate", path_, system_error(errno));
    return {};
}

}  // namespace lb::fw
