#include "framework/plugins/temporary_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "framework/plugins/temporary_mark.h"
#include "framework/plugins/temporary_names.h"

namespace lb::fw {

bool links_refused(int error_number) { return error_number == EPERM || error_number == EOPNOTSUPP; }

TemporaryFile::TemporaryFile(const PinnedFile& file, std::string_view prefix, const WriteSeams& seams)
    : file_(file), prefix_(prefix), mark_(mark_name(prefix_)),
      refused_link_error_(seams.refused_link_error) {}

Result<void> TemporaryFile::create(mode_t mode, bool named_only) {
    if (!named_only) {
        fd_.reset(::openat(file_.folder_fd(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
        if (fd_.get() >= 0) {
            lock_and_mark();
            return {};
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return system_error(errno);
    }
    return with_random_name(prefix_, [&](std::string candidate) -> Result<void> {
        fd_.reset(::openat(file_.folder_fd(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           mode));
        if (fd_.get() < 0) return system_error(errno);
        // Another write's clean-up may take the file, still empty and
        // unmarked, before it is locked: then it has no name any more.
        lock_and_mark();
        struct stat info {};
        if (::fstat(fd_.get(), &info) == 0 && info.st_nlink == 0) return system_error(EEXIST);
        name_ = std::move(candidate);
        return {};
    });
}

std::string TemporaryFile::readable_path() const {
    return name_.empty() ? "/proc/self/fd/" + std::to_string(fd_.get())
                         : (file_.folder() == "/" ? "" : file_.folder()) + "/" + name_;
}

Result<void> TemporaryFile::take_new_name(const std::string& target) {
    if (!named()) return link_as(target);
    if (::renameat2(file_.folder_fd(), name_.c_str(), file_.folder_fd(), target.c_str(), RENAME_NOREPLACE) == 0) {
        name_.clear();
        return {};
    }
    if (errno != EINVAL && errno != ENOSYS) return system_error(errno);
    if (auto linked = link_as(target); !linked)
        return links_refused(linked.error().error_number) ? system_error(EOPNOTSUPP) : linked;
    // Two names of the new file would make every later save of it go in place.
    if (::unlinkat(file_.folder_fd(), name_.c_str(), 0) != 0) return system_error(errno);
    name_.clear();
    return {};
}

Result<void> TemporaryFile::replace(const std::string& target) {
    if (name_.empty()) {
        // A name of ours for the moment between linking and renaming.
        auto named = with_random_name(prefix_, [&](std::string candidate) {
            auto linked = link_as(candidate);
            if (linked) name_ = std::move(candidate);
            return linked;
        });
        if (!named) return named;
    }
    if (::renameat(file_.folder_fd(), name_.c_str(), file_.folder_fd(), target.c_str()) != 0) return system_error(errno);
    name_.clear();
    return {};
}

Result<void> TemporaryFile::clear_mark() {
    if (!marked_) return {};
    if (::fremovexattr(fd_.get(), mark_.c_str()) != 0 && errno != ENODATA) return system_error(errno);
    marked_ = false;
    return {};
}

// The lock comes first: clean-up that finds the file before its mark is set
// cannot take it then, and finds it empty if it took the lock before. A
// filesystem without locks or extended attributes only loses the mark, and a
// file with bytes in it, left by a crash, stays.
void TemporaryFile::lock_and_mark() {
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    marked_ = set_mark(fd_.get(), mark_);
}

Result<void> TemporaryFile::link_as(const std::string& name) {
    if (refused_link_error_ != 0) return system_error(refused_link_error_);
    if (!name_.empty()) {
        if (::linkat(file_.folder_fd(), name_.c_str(), file_.folder_fd(), name.c_str(), 0) != 0) return system_error(errno);
        return {};
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    if (::linkat(AT_FDCWD, self.c_str(), file_.folder_fd(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) return {};
    const int failure = errno;
    if (failure != ENOENT || ::access(self.c_str(), F_OK) == 0) return system_error(failure);
    // No /proc: the direct way, which needs CAP_DAC_READ_SEARCH.
    if (::linkat(fd_.get(), "", file_.folder_fd(), name.c_str(), AT_EMPTY_PATH) != 0) return system_error(errno);
    return {};
}

void TemporaryFile::drop_name(bool remove) {
    if (name_.empty()) return;
    if (remove) ::unlinkat(file_.folder_fd(), name_.c_str(), 0);
    name_.clear();
}

}  // namespace lb::fw
