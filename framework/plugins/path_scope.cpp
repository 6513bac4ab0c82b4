/*
 * Pins the files the user chose. resolve_target follows links at the end of a path until it
 * reaches a name in a canonical folder; pin opens that folder O_PATH and records its device and
 * inode, and still_in_place and reopen compare later opens of the folder against them.
 * PathScope::admit stores one Choice under every spelling of the file, and find looks a spelling
 * up. live_pin hands out a pin whose folder is open, reopening it from the closed pattern when
 * nothing keeps the last one alive, and keeps the newest kHeldOpen pins in recent_ so their
 * folders stay open.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "framework/plugins/path_scope.h"
#include "framework/plugins/path_text.h"

namespace lb::fw {
namespace {

Result<std::string> real_path(const std::string& path) {
    // realpath with a null buffer allocates its result; the unique_ptr frees it with std::free on
    // every way out.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return system_error(errno);
    return std::string(resolved.get());
}

std::string joined(const std::string& folder, const std::string& name) {
    // Avoids a double slash for files in the root: "/" and "a" give "/a", while "/tmp" and "a"
    // give "/tmp/a".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

struct Place {
    std::string folder;  // canonical
    std::string name;
};

Result<void> check_text(const std::string& path) {
    // Only absolute paths pass, and a NUL would cut short the C string the system calls see.
    if (path.empty() || path.front() != '/') return make_error("not an absolute path: " + quoted(path));
    if (path.find('\0') != std::string::npos)
        return make_error("path holds a NUL character: " + quoted(path));
    return {};
}

// The folder (resolved) and the name of `path`, without looking at the name.
Result<Place> place_of(const std::string& path, const std::string& as_given) {
    // Callers have already checked that the path starts with '/', so a slash is always found. For
    // "/a/b.txt" the slash is at 2, the name is "b.txt" and the folder "/a"; for "/b.txt" the
    // slash is at 0 and the folder is "/".
    const auto slash = path.rfind('/');
    const std::string name = path.substr(slash + 1);
    // A trailing slash or a dot name names no file in a folder.
    if (name.empty() || name == "." || name == "..") return make_error("not a file path: " + quoted(as_given));
    // Only the folder is resolved, so links inside it are followed while the last component stays
    // as spelled.
    auto folder = real_path(slash == 0 ? "/" : path.substr(0, slash));
    if (!folder) return folder.error().led_by("cannot resolve the folder of " + quoted(as_given) + ": ");
    return Place{std::move(folder).value(), name};
}

// Where a write to `path` lands: links at its end are followed, also one
// that names a file not made yet.
Result<Place> resolve_target(const std::string& path) {
    if (auto checked = check_text(path); !checked) return checked.error();
    std::string current = path;
    // Each round resolves the folder of the current path and looks at the name without following
    // it; after 40 rounds it fails with ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        LB_TRY(Place place, place_of(current, path));
        const std::string full = joined(place.folder, place.name);
        struct stat info {};
        if (::lstat(full.c_str(), &info) != 0) {
            // A name that does not exist yet is where a new file will be made.
            if (errno == ENOENT) return place;
            return system_error(errno).led_by("cannot resolve " + quoted(path) + ": ");
        }
        if (S_ISDIR(info.st_mode)) return make_error("not a file path: " + quoted(path) + " is a folder");
        if (!S_ISLNK(info.st_mode)) return place;
        std::string target(4096, '\0');
        const ssize_t length = ::readlink(full.c_str(), target.data(), target.size());
        if (length < 0) return system_error(errno).led_by("cannot resolve " + quoted(path) + ": ");
        target.resize(static_cast<std::size_t>(length));
        // A relative link target counts from the link's own folder: a link /a/x to "../y"
        // continues as "/a/../y", whose folder the next round resolves to "/".
        current = !target.empty() && target.front() == '/' ? target : joined(place.folder, target);
    }
    return system_error(ELOOP).led_by("cannot resolve " + quoted(path) + ": ");
}

}  // namespace

const char* unusable_file_kind(mode_t mode) {
    // Only a regular file yields null; every other kind yields the phrase that follows the quoted
    // path in errors.
    if (S_ISREG(mode)) return nullptr;
    if (S_ISDIR(mode)) return "is a folder";
    if (S_ISLNK(mode)) return "is a symbolic link, which is not followed";
    if (S_ISFIFO(mode)) return "is a named pipe (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    if (S_ISSOCK(mode)) return "is a socket";
    return "is not a regular file";
}

PinnedFile::PinnedFile(std::string folder, std::string name, int fd, dev_t dev, ino_t ino)
    : folder_(std::move(folder)), name_(std::move(name)), folder_fd_(fd), dev_(dev), ino_(ino) {
    path_ = joined(folder_, name_);
}

PinnedFile::~PinnedFile() {
    // Patterns are built with -1 and own no descriptor.
    if (folder_fd_ >= 0) ::close(folder_fd_);
}

std::shared_ptr<const PinnedFile> PinnedFile::reopen(const PinnedFile& like) {
    // The folder is opened again by its canonical path; the device and inode check turns away a
    // different folder now at that path, and the caller then falls back to the pattern.
    const int fd = ::open(like.folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_dev != like.dev_ || info.st_ino != like.ino_) {
        ::close(fd);
        return nullptr;
    }
    // The new pin keeps the identity recorded at admission, not the current stat.
    return Pinned(new PinnedFile(like.folder_, like.name_, fd, like.dev_, like.ino_));
}

Result<Pinned> PinnedFile::pin(const std::string& path) {
    LB_TRY(Place place, resolve_target(path));
    const int fd = ::open(place.folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return system_error(errno).led_by("cannot open the folder of " + quoted(path) + ": ");
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // The error is built before close, so close cannot change the errno it reports.
        Error failure = system_error(errno).led_by("cannot examine the folder of " + quoted(path) + ": ");
        ::close(fd);
        return failure;
    }
    return Pinned(new PinnedFile(std::move(place.folder), std::move(place.name), fd, info.st_dev, info.st_ino));
}

Result<void> PinnedFile::still_in_place() const {
    struct stat info {};
    // stat follows links, so a folder path that now leads through a link to another folder fails
    // the identity check below.
    if (::stat(folder_.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return make_error(quoted(path_) + ": its folder " + quoted(folder_) +
                              " is gone (moved or removed since the file was chosen)");
        return system_error(errno).led_by(quoted(path_) + ": its folder " + quoted(folder_) + " cannot be reached: ");
    }
    if (info.st_dev != dev_ || info.st_ino != ino_)
        return make_error(quoted(path_) + ": its folder " + quoted(folder_) +
                          " now leads to another folder than the one the file was chosen in");
    return {};
}

Pinned PathScope::live_pin(Choice& choice) const {
    // A live pin exists only while something holds it, such as recent_ or a running write.
    Pinned pin = choice.live.lock();
    if (!pin) {
        pin = PinnedFile::reopen(*choice.first);
        // A folder that is gone or replaced: the pattern, with no folder
        // open, lets the write say so.
        if (!pin) return choice.first;
        choice.live = pin;
    }
    // Moves the pin to the back of recent_; past kHeldOpen the oldest drops out, and its folder
    // closes once nothing else holds it.
    const auto it = std::find(recent_.begin(), recent_.end(), pin);
    if (it != recent_.end()) recent_.erase(it);
    recent_.push_back(pin);
    if (recent_.size() > kHeldOpen) recent_.pop_front();
    return pin;
}

Result<std::string> PathScope::admit(const std::string& path) {
    // Pinning first means a path that cannot be resolved is never admitted.
    LB_TRY(Pinned pinned, PinnedFile::pin(path));
    // Only the folder is resolved here, so for a link at the name this spelling differs from the
    // pin's canonical path, and both become keys.
    auto as_spelled = place_of(path, path);
    auto choice = std::make_shared<Choice>();
    // The pattern copies the identity without a descriptor and lives as long as the Choice.
    choice->first = Pinned(new PinnedFile(pinned->folder_, pinned->name_, -1, pinned->dev_, pinned->ino_));
    choice->live = pinned;
    std::lock_guard guard(lock_);
    // Earlier spellings of the same file follow the new pin.
    for (auto& [spelling, held] : admitted_)
        if (held->first->path() == pinned->path()) held = choice;
    admitted_[path] = choice;
    admitted_[pinned->path()] = choice;
    if (as_spelled) admitted_[joined(as_spelled.value().folder, as_spelled.value().name)] = choice;
    (void)live_pin(*choice);
    return pinned->path();
}

Result<Pinned> PathScope::find(const std::string& path) const {
    // Each lookup takes lock_ on its own, since live_pin must run under it.
    const auto lookup = [this](const std::string& key) -> Pinned {
        std::lock_guard guard(lock_);
        const auto it = admitted_.find(key);
        return it == admitted_.end() ? nullptr : live_pin(*it->second);
    };
    if (check_text(path)) {
        // The spelling the dialog returned stands for what it meant then,
        // even when its folder is gone now: the write says so.
        if (Pinned exact = lookup(path)) return exact;
        // Next comes the form with only the folder resolved, then the form with end links
        // followed, so another spelling of a chosen file also matches.
        if (auto place = place_of(path, path))
            if (Pinned found = lookup(joined(place.value().folder, place.value().name))) return found;
        if (auto place = resolve_target(path))
            if (Pinned found = lookup(joined(place.value().folder, place.value().name))) return found;
    }
    // A relative path, or one with no admitted key in any of its forms, ends here.
    return make_error("forbidden path: " + quoted(path) + " was not chosen in a save dialog in this run");
}

}  // namespace lb::fw
