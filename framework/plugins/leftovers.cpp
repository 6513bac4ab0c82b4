#include "framework/plugins/leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "framework/plugins/open_file.h"
#include "framework/plugins/temporary_mark.h"
#include "framework/plugins/temporary_names.h"

namespace lb::fw {

void remove_leftovers(const PinnedFile& file, std::string_view temporary_prefix) {
    const int folder_fd = ::openat(file.folder_fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd < 0) return;
    DIR* folder = ::fdopendir(folder_fd);
    if (!folder) {
        ::close(folder_fd);
        return;
    }
    const std::string mark = mark_name(temporary_prefix);
    // A crash between linking a new file as the chosen one and removing its
    // temporary name leaves it with that second name.
    struct stat chosen {};
    const bool chosen_exists = ::fstatat(folder_fd, file.name().c_str(), &chosen, AT_SYMLINK_NOFOLLOW) == 0;
    const auto second_name_of_chosen = [&](const struct stat& info) {
        return chosen_exists && info.st_nlink == 2 && info.st_dev == chosen.st_dev && info.st_ino == chosen.st_ino;
    };
    const auto ours = [&](const struct stat& info) {
        return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_nlink == 1 || second_name_of_chosen(info));
    };
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (!is_temporary_name(name, temporary_prefix) || name == file.name()) continue;
        struct stat named {}, held {};
        if (::fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !ours(named)) continue;
        constexpr int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
        OwnedFd fd(::openat(folder_fd, name.c_str(), O_RDONLY | flags));
        if (fd.get() < 0) fd.reset(::openat(folder_fd, name.c_str(), O_WRONLY | flags));
        if (fd.get() < 0 || ::fstat(fd.get(), &held) != 0 || !ours(held) || held.st_ino != named.st_ino) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::fstat(fd.get(), &held) != 0 || !ours(held)) continue;
        const bool empty = held.st_size == 0 && held.st_nlink == 1;
        if (!empty && !is_marked(fd.get(), mark)) continue;
        if (::fstatat(folder_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlinkat(folder_fd, name.c_str(), 0);
    }
    ::closedir(folder);
}

}  // namespace lb::fw
