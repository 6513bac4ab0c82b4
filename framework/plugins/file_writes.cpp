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
    if (auto written = write_all(fd.get(), data); !written) return write_error(file.path(), "writing", written.error());
    if (::fsync(fd.get()) != 0) return write_error(file.path(), "flushing", system_error(errno));
    if (::close(fd.release()) != 0) return write_error(file.path(), "closing", system_error(errno));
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
    if (auto in_place = file.still_in_place(); !in_place) return in_place.error().led_by("failed to write ");
    if (temporary_prefix.empty())
        return make_error("failed to write " + quoted(path) + ": no prefix for temporary files");
    if (options.append) return append_to_file(file, data, options);
    remove_leftovers(file, temporary_prefix);

    struct stat existing {};
    const bool exists = ::fstatat(file.folder_fd(), name, &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return write_error(path, "examining the file", system_error(errno));
    if (exists && options.create_new) return write_error(path, "the file exists", system_error(EEXIST));
    if (!exists && !options.create && !options.create_new)
        return write_error(path, "the file is missing", system_error(ENOENT));

    // An existing target is opened for writing first: what an in-place write
    // may not write is refused here too.
    OwnedFd target;
    if (exists) {
        LB_TRY(target, open_pinned(file, O_WRONLY, 0, "write"));
        if (::fstat(target.get(), &existing) != 0) return write_error(path, "examining the file", system_error(errno));
    }
    bool in_place = exists && existing.st_nlink > 1;

    TemporaryFile temp(file, temporary_prefix, seams);
    if (!in_place) {
        const mode_t mode = exists ? 0600 : (options.mode.value_or(0666) & 0777);
        if (auto created = temp.create(mode, seams.named_temporary_only); !created) {
            const int failure = created.error().error_number;
            if (!exists || (failure != EACCES && failure != EPERM))
                return write_error(path, "creating a temporary file in " + quoted(file.folder()), created.error());
            in_place = true;  // a folder we may not write into, a file we may
        }
    }
    if (!in_place && exists) {
        // Owner and group first: changing them clears setuid bits anyway.
        const bool other_owner = existing.st_uid != ::geteuid() || existing.st_gid != ::getegid();
        if (other_owner && ::fchown(temp.fd(), existing.st_uid, existing.st_gid) != 0) {
            in_place = true;  // not ours to give away: keep the file itself
        } else if (::fchmod(temp.fd(), existing.st_mode & 01777) != 0) {
            return write_error(path, "keeping the file's permissions", system_error(errno));
        }
    }
    if (in_place) return write_in_place(file, std::move(target), data, seams);
    target.reset();

    if (auto written = write_all(temp.fd(), data); !written) return write_error(path, "writing", written.error());
    if (::fsync(temp.fd()) != 0) return write_error(path, "flushing", system_error(errno));
    if (seams.before_replace)
        if (auto ready = seams.before_replace(temp.readable_path()); !ready) return ready;
    if (auto in_place_now = file.still_in_place(); !in_place_now)
        return in_place_now.error().led_by("failed to write ");

    // Where hard links are refused, an unnamed file cannot be given a name.
    const auto unnamed_without_links = [&](const Result<void>& step) {
        return !step && !temp.named() && links_refused(step.error().error_number);
    };
    Result<void> placed;
    bool replace = exists;
    if (!exists) {
        // A new name, not a replacing rename, so a file that appeared
        // meanwhile is not replaced when the page asked for a new one.
        placed = temp.take_new_name(file.name());
        if (!placed && !unnamed_without_links(placed)) {
            const int failure = placed.error().error_number;
            const bool taken_or_unknown = failure == EEXIST || failure == EOPNOTSUPP;
            if (!taken_or_unknown || options.create_new) return write_error(path, "creating the file", placed.error());
            replace = true;
        }
    }
    if (replace) placed = temp.replace(file.name());
    if (unnamed_without_links(placed)) {
        // The bytes go to a named temporary file instead.
        WriteSeams named = seams;
        named.named_temporary_only = true;
        return write_whole_file(file, data, options, temporary_prefix, named);
    }
    if (!placed) return write_error(path, exists ? "replacing the file" : "creating the file", placed.error());
    // The mark goes before the folder is synced, which commits it with the
    // rename on a journaling filesystem.
    if (auto unmarked = temp.clear_mark(); !unmarked)
        return write_error(path, "removing the mark of a temporary file from the new file", unmarked.error());
    sync_folder(file);
    return {};
}

}  // namespace lb::fw
