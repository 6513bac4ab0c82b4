#include "framework/plugins/file_writes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "framework/plugins/in_place_write.h"
#include "framework/plugins/leftovers.h"
#include "framework/plugins/open_file.h"
#include "framework/plugins/path_text.h"
#include "framework/plugins/temporary_file.h"
#include "framework/plugins/write_all.h"
#include "framework/plugins/write_seams.h"

namespace lb::fw {
namespace {

// Makes a rename durable; a folder that cannot be synced is no reason to
// report a written file as failed.
void sync_folder(const PinnedFile& file) {
    OwnedFd folder(::openat(file.folder_fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0) ::fsync(folder.get());
}

Result<void> append_to_file(const PinnedFile& file, std::span<const std::uint8_t> data, const WriteOptions& options) {
    int flags = O_WRONLY | O_APPEND;
    if (options.create || options.create_new) flags |= O_CREAT;
    if (options.create_new) flags |= O_EXCL;
    LB_TRY(OwnedFd fd, open_pinned(file, flags, options.mode.value_or(0666) & 0777, "write"));
    if (const int failure = write_all(fd.get(), data); failure != 0) return write_error(file.path(), "writing", failure);
    if (::fsync(fd.get()) != 0) return write_error(file.path(), "flushing", errno);
    if (::close(fd.release()) != 0) return write_error(file.path(), "closing", errno);
    return {};
}

}  // namespace

Result<void> write_whole_file(const PinnedFile& file, std::span<const std::uint8_t> data,
                              const WriteOptions& options, std::string_view temporary_prefix) {
    return write_whole_file(file, data, options, temporary_prefix, WriteSeams{});
}

Result<void> write_whole_file(const PinnedFile& file, std::span<const std::uint8_t> data,
                              const WriteOptions& options, std::string_view temporary_prefix,
                              const WriteSeams& seams) {
    const std::string& path = file.path();
    const char* name = file.name().c_str();
    if (auto in_place = file.still_in_place(); !in_place) return make_error("failed to write " + in_place.error().message);
    if (temporary_prefix.empty())
        return make_error("failed to write " + quoted(path) + ": no prefix for temporary files");
    if (options.append) return append_to_file(file, data, options);
    remove_leftovers(file, temporary_prefix);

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

    TemporaryFile temp(file, temporary_prefix, seams);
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
    if (in_place) return write_in_place(file, std::move(target), data, seams);
    target.reset();

    if (const int failure = write_all(temp.fd(), data); failure != 0) return write_error(path, "writing", failure);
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
        return write_whole_file(file, data, options, temporary_prefix, named);
    }
    if (failure != 0) return write_error(path, exists ? "replacing the file" : "creating the file", failure);
    // The mark goes before the folder is synced, which commits it with the
    // rename on a journaling filesystem.
    if (const int unmarked = temp.clear_mark(); unmarked != 0)
        return write_error(path, "removing the mark of a temporary file from the new file", unmarked);
    sync_folder(file);
    return {};
}

}  // namespace lb::fw
