#include "framework/plugins/file_writes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "framework/plugins/open_file.h"
#include "framework/plugins/path_text.h"

namespace lb::fw {
namespace {

Error write_error(const std::string& path, const std::string& what, int error_number) {
    return make_error("failed to write " + quoted(path) + ": " + what + ": " +
                      std::strerror(error_number));
}

// From the file's offset, or from `at` onwards when one is given.
Result<void> write_all(int fd, std::span<const std::uint8_t> data, const std::string& path, off_t at = -1) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = at < 0 ? ::write(fd, data.data() + done, data.size() - done)
                                 : ::pwrite(fd, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return write_error(path, "writing", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

constexpr std::string_view temporary_suffix = ".tmp";
constexpr std::size_t random_digits = 16;

// The prefix + 16 lower-case hex digits + ".tmp", as random_temporary_name
// makes them: short enough beside any name.
bool is_temporary_name(std::string_view name, std::string_view temporary_prefix) {
    if (name.size() != temporary_prefix.size() + random_digits + temporary_suffix.size()) return false;
    if (name.substr(0, temporary_prefix.size()) != temporary_prefix) return false;
    if (name.substr(name.size() - temporary_suffix.size()) != temporary_suffix) return false;
    for (const char c : name.substr(temporary_prefix.size(), random_digits))
        if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
    return true;
}

std::string random_temporary_name(std::string_view temporary_prefix) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    char digits[random_digits + 1];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random()));
    return std::string(temporary_prefix) + digits + std::string(temporary_suffix);
}

// The extended attribute that marks a temporary file of ours while it is
// written; a file without it is never taken for a leftover. Named after the
// prefix, so that another program with another prefix has its own.
std::string mark_name(std::string_view temporary_prefix) {
    while (!temporary_prefix.empty() && temporary_prefix.front() == '.') temporary_prefix.remove_prefix(1);
    return "user." + std::string(temporary_prefix) + "partial";
}
constexpr char mark_value[] = "1";

bool is_marked(int fd, const std::string& mark) {
    char value[sizeof mark_value] = {};
    return ::fgetxattr(fd, mark.c_str(), value, sizeof value) == sizeof mark_value - 1 &&
           std::memcmp(value, mark_value, sizeof mark_value - 1) == 0;
}

// Names of the temporary files that writes of this process are making or
// writing: clean-up passes them by, also in the moment between creating
// one and locking it.
class LiveNames {
public:
    static LiveNames& of_process() {
        static LiveNames names;
        return names;
    }
    void add(const std::string& name) {
        std::lock_guard guard(lock_);
        names_.insert(name);
    }
    void remove(const std::string& name) {
        std::lock_guard guard(lock_);
        names_.erase(name);
    }
    bool has(const std::string& name) {
        std::lock_guard guard(lock_);
        return names_.contains(name);
    }

private:
    std::mutex lock_;
    std::set<std::string> names_;
};

// Filesystems without hard links refuse linkat() so.
bool links_refused(int error_number) { return error_number == EPERM || error_number == EOPNOTSUPP; }

// Makes a rename durable; a folder that cannot be synced is no reason to
// report a written file as failed.
void sync_folder(const PinnedFile& file) {
    OwnedFd folder(::openat(file.folder_fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
}

// Temporary files that a crashed write left in the folder. Only a file that
// is ours beyond doubt goes: a name as we make them (not the chosen file's),
// owned by us, no other hard link, our mark, and no lock, which a live write
// holds from before its mark is set. Everything else stays, whatever its name.
void remove_leftovers(const PinnedFile& file, std::string_view temporary_prefix) {
    const int folder_fd = ::openat(file.folder_fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return;
    DIR* folder = ::fdopendir(folder_fd);
    if (!folder) {
        ::close(folder_fd);
        return;
    }
    const std::string mark = mark_name(temporary_prefix);
    const auto ours = [](const struct stat& info) {
        return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && info.st_nlink == 1;
    };
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (!is_temporary_name(name, temporary_prefix) || name == file.name() || LiveNames::of_process().has(name))
            continue;
        struct stat named {}, held {};
        if (::fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !ours(named)) continue;
        constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        OwnedFd fd(::openat(folder_fd, name.c_str(), O_RDONLY | flags));
        if (fd.get() < 0) fd.reset(::openat(folder_fd, name.c_str(), O_WRONLY | flags));
        if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0 || !ours(held) || held.st_ino != named.st_ino) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !is_marked(fd.get(), mark)) continue;
        if (::fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlinkat(folder_fd, name.c_str(), 0);
    }
    ::closedir(folder);
}

// The new contents while they are written: an unnamed file (O_TMPFILE) where
// the filesystem has them, else a file with a random name of ours. From its
// creation it is locked, then marked, until it takes the target's name;
// removed unless it does.
class TemporaryFile {
public:
    TemporaryFile(const PinnedFile& file, const WriteSeams& seams)
        : file_(file), prefix_(seams.temporary_prefix), mark_(mark_name(prefix_)),
          refused_link_error_(seams.refused_link_error) {}
    ~TemporaryFile() { drop_name(true); }

    // 0 or the errno value that stopped it.
    int create(mode_t mode, bool named_only) {
        if (!named_only) {
            fd_.reset(::openat(file_.folder_fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
            if (fd_.get() >= 0) return lock_and_mark();
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
        }
        for (int attempt = 0; attempt < 16; ++attempt) {
            std::string candidate = random_temporary_name(prefix_);
            LiveNames::of_process().add(candidate);
            fd_.reset(::openat(file_.folder_fd(), candidate.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (fd_.get() >= 0) {
                name_ = std::move(candidate);
                return lock_and_mark();
            }
            const int failure = errno;
            LiveNames::of_process().remove(candidate);
            if (failure != EEXIST) return failure;
        }
        return EEXIST;
    }

    int fd() const { return fd_.get(); }
    bool named() const { return !name_.empty(); }

    // A path that reads the contents, for the test hook.
    std::string readable_path() const {
        return name_.empty() ? "/proc/self/fd/" + std::to_string(fd_.get())
                             : (file_.folder() == "/" ? "" : file_.folder()) + "/" + name_;
    }

    // Gives the file the target's name where none is; EEXIST when one is.
    // Without hard links a named file is renamed without replacing, where
    // the filesystem can; EOPNOTSUPP where it cannot.
    int take_new_name(const std::string& target) {
        unmark();
        int failure = link_as(target);
        if (failure == 0 || !named() || !links_refused(failure)) {
            if (failure != 0) mark();
            return failure;
        }
        if (::renameat2(file_.folder_fd(), name_.c_str(), file_.folder_fd(), target.c_str(), RENAME_NOREPLACE) == 0) {
            drop_name(false);
            return 0;
        }
        failure = errno == EINVAL || errno == ENOSYS ? EOPNOTSUPP : errno;
        mark();
        return failure;
    }

    // Puts the file in place of `target`, replacing what is there.
    int replace(const std::string& target) {
        if (name_.empty()) {
            // A name of ours for the moment between linking and renaming.
            for (int attempt = 0;; ++attempt) {
                std::string candidate = random_temporary_name(prefix_);
                LiveNames::of_process().add(candidate);
                const int failure = link_as(candidate);
                if (failure == 0) {
                    name_ = std::move(candidate);
                    break;
                }
                LiveNames::of_process().remove(candidate);
                if (failure != EEXIST || attempt == 15) return failure;
            }
        }
        unmark();
        if (::renameat(file_.folder_fd(), name_.c_str(), file_.folder_fd(), target.c_str()) != 0) {
            const int failure = errno;
            mark();
            return failure;
        }
        drop_name(false);
        return 0;
    }

private:
    // The lock comes first: clean-up that finds the file before its mark is
    // set cannot take it then, and finds no mark if it took the lock before.
    // A filesystem without locks or extended attributes only loses the mark,
    // and the file, left by a crash, stays.
    int lock_and_mark() {
        while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
        mark();
        return 0;
    }
    void mark() { (void)::fsetxattr(fd_.get(), mark_.c_str(), mark_value, sizeof mark_value - 1, 0); }
    // Before the file becomes the user's: the mark must not go with it.
    void unmark() { (void)::fremovexattr(fd_.get(), mark_.c_str()); }

    // Gives the file the name `name`; fails with EEXIST when it is taken.
    int link_as(const std::string& name) {
        if (refused_link_error_ != 0) return refused_link_error_;
        if (!name_.empty())
            return ::linkat(file_.folder_fd(), name_.c_str(), file_.folder_fd(), name.c_str(), 0) == 0 ? 0 : errno;
        const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
        if (::linkat(AT_FDCWD, self.c_str(), file_.folder_fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        const int failure = errno;
        if (failure != ENOENT || ::access(self.c_str(), F_OK) == 0) return failure;
        // No /proc: the direct way, which needs CAP_DAC_READ_SEARCH.
        return ::linkat(fd_.get(), "", file_.folder_fd(), name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
    }

    void drop_name(bool remove) {
        if (name_.empty()) return;
        if (remove) ::unlinkat(file_.folder_fd(), name_.c_str(), 0);
        LiveNames::of_process().remove(name_);
        name_.clear();
    }

    const PinnedFile& file_;
    std::string_view prefix_;
    std::string mark_;
    int refused_link_error_;
    OwnedFd fd_;
    std::string name_;
};

Result<void> append_to_file(const PinnedFile& file, std::span<const std::uint8_t> data, const WriteOptions& options) {
    int flags = O_WRONLY | O_APPEND;
    if (options.create || options.create_new) flags |= O_CREAT;
    if (options.create_new) flags |= O_EXCL;
    LB_TRY(OwnedFd fd, open_pinned(file, flags, options.mode.value_or(0666) & 0777, "write"));
    if (auto written = write_all(fd.get(), data, file.path()); !written) return written;
    if (::fsync(fd.get()) != 0) return write_error(file.path(), "flushing", errno);
    if (::close(fd.release()) != 0) return write_error(file.path(), "closing", errno);
    return {};
}

// Into the file itself, as for a file with other hard links. The space is
// reserved first, so a full disk is found before an old byte is overwritten;
// a later failure is reported, with the file partly new.
Result<void> write_in_place(const PinnedFile& file, OwnedFd fd, std::span<const std::uint8_t> data) {
    const std::string& path = file.path();
    if (auto in_place = file.still_in_place(); !in_place) return make_error("failed to write " + in_place.error().message);
    if (!data.empty() && ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(data.size())) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return write_error(path, "reserving space", errno);
    if (auto written = write_all(fd.get(), data, path, 0); !written) return written;
    if (::ftruncate(fd.get(), static_cast<off_t>(data.size())) != 0) return write_error(path, "truncating", errno);
    if (::fsync(fd.get()) != 0) return write_error(path, "flushing", errno);
    if (::close(fd.release()) != 0) return write_error(path, "closing", errno);
    return {};
}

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

Result<void> write_whole_file(const PinnedFile& file, std::span<const std::uint8_t> data,
                              const WriteOptions& options, const WriteSeams& seams) {
    const std::string& path = file.path();
    const char* name = file.name().c_str();
    if (auto in_place = file.still_in_place(); !in_place) return make_error("failed to write " + in_place.error().message);
    if (seams.temporary_prefix.empty())
        return make_error("failed to write " + quoted(path) + ": no prefix for temporary files");
    if (options.append) return append_to_file(file, data, options);
    remove_leftovers(file, seams.temporary_prefix);

    struct stat existing {};
    const bool exists = ::fstatat(file.folder_fd(), name, &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return write_error(path, "examining the file", errno);
    if (exists && options.create_new) return write_error(path, "the file exists", EEXIST);
    if (!exists && !options.create && !options.create_new) return write_error(path, "the file is missing", ENOENT);

    // An existing target is opened for writing first: what an in-place write
    // may not write is refused here too.
    OwnedFd target;
    if (exists) {
        LB_TRY(target, open_pinned(file, O_WRONLY, 0, "write"));
        if (::fstat(target.get(), &existing) != 0) return write_error(path, "examining the file", errno);
    }
    bool in_place = exists && existing.st_nlink > 1;

    TemporaryFile temp(file, seams);
    if (!in_place) {
        const mode_t mode = exists ? 0600 : (options.mode.value_or(0666) & 0777);
        if (const int failure = temp.create(mode, seams.named_temporary_only); failure != 0) {
            if (!exists || (failure != EACCES && failure != EPERM))
                return write_error(path, "creating a temporary file in " + quoted(file.folder()), failure);
            in_place = true;  // a folder we may not write into, a file we may
        }
    }
    if (!in_place && exists) {
        // Owner and group first: changing them clears setuid bits anyway.
        const bool other_owner = existing.st_uid != ::geteuid() || existing.st_gid != ::getegid();
        if (other_owner && ::fchown(temp.fd(), existing.st_uid, existing.st_gid) != 0) {
            in_place = true;  // not ours to give away: keep the file itself
        } else if (::fchmod(temp.fd(), existing.st_mode & 01777) != 0) {
            return write_error(path, "keeping the file's permissions", errno);
        }
    }
    if (in_place) return write_in_place(file, std::move(target), data);
    target.reset();

    if (auto written = write_all(temp.fd(), data, path); !written) return written;
    if (::fsync(temp.fd()) != 0) return write_error(path, "flushing", errno);
    if (seams.before_replace)
        if (auto ready = seams.before_replace(temp.readable_path()); !ready) return ready;
    if (auto in_place_now = file.still_in_place(); !in_place_now)
        return make_error("failed to write " + in_place_now.error().message);

    // Where hard links are refused, an unnamed file cannot be given a name.
    const auto unnamed_without_links = [&](int failure) { return !temp.named() && links_refused(failure); };
    int failure = EEXIST;
    if (!exists) {
        // A new name, not a replacing rename, so a file that appeared
        // meanwhile is not replaced when the page asked for a new one.
        failure = temp.take_new_name(file.name());
        const bool taken_or_unknown = failure == EEXIST || failure == EOPNOTSUPP;
        if (failure != 0 && !unnamed_without_links(failure) && (!taken_or_unknown || options.create_new))
            return write_error(path, "creating the file", failure);
    }
    if (failure != 0 && !unnamed_without_links(failure)) failure = temp.replace(file.name());
    if (unnamed_without_links(failure)) {
        // The bytes go to a named temporary file instead.
        WriteSeams named = seams;
        named.named_temporary_only = true;
        return write_whole_file(file, data, options, named);
    }
    if (failure != 0) return write_error(path, exists ? "replacing the file" : "creating the file", failure);
    sync_folder(file);
    return {};
}

Result<void> write_whole_file(const std::string& path, std::span<const std::uint8_t> data,
                              const WriteOptions& options, const WriteSeams& seams) {
    auto pinned = PinnedFile::pin(path);
    if (!pinned) return make_error("failed to write " + quoted(path) + ": " + pinned.error().message);
    return write_whole_file(*pinned.value(), data, options, seams);
}

}  // namespace lb::fw
