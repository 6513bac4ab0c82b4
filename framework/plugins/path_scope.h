// The paths the file-system plugin may touch in this run: exactly those the
// user picked in a save dialog. Each is pinned when it is admitted: its
// folder is opened then and every later operation works relative to that
// folder, so a link or a swapped folder that appears afterwards cannot lead a
// write anywhere else.
#pragma once

#include <sys/types.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "framework/core/result.h"

namespace lb::fw {

// What keeps a file of type `mode` from being opened or written as a file
// ("is a folder", "is a named pipe (FIFO)", ...); null for a regular file.
const char* unusable_file_kind(mode_t mode);

// A chosen file as it was when admitted: its folder, held open while the
// pin lives, and its name in that folder.
class PinnedFile {
public:
    // Pins the file at `path`, following a link at its end to what it names.
    static Result<std::shared_ptr<const PinnedFile>> pin(const std::string& path);
    ~PinnedFile();

    PinnedFile(const PinnedFile&) = delete;
    PinnedFile& operator=(const PinnedFile&) = delete;

    const std::string& path() const { return path_; }      // canonical, for messages
    const std::string& folder() const { return folder_; }  // canonical
    const std::string& name() const { return name_; }
    // O_PATH, for the *at calls; -1 when the folder could not be opened again
    // as the one chosen (still_in_place() says why).
    int folder_fd() const { return folder_fd_; }

    // Succeeds while the folder's path still leads to the pinned folder; else
    // an error that names `path()` and says the folder is gone or replaced.
    Result<void> still_in_place() const;

private:
    friend class PathScope;
    PinnedFile(std::string folder, std::string name, int fd, dev_t dev, ino_t ino);
    // The folder opened again by its path, when it is still the one pinned;
    // else null.
    static std::shared_ptr<const PinnedFile> reopen(const PinnedFile& like);

    std::string folder_;
    std::string name_;
    std::string path_;
    int folder_fd_;
    dev_t dev_;
    ino_t ino_;
};

using Pinned = std::shared_ptr<const PinnedFile>;

class PathScope {
public:
    // Admits the file at `path`; answers its canonical form. Admitting a path
    // again pins it afresh.
    Result<std::string> admit(const std::string& path);

    // The pinned file that `path` (the chosen spelling or another one of the
    // same file) stands for, else an error that names the path.
    Result<Pinned> find(const std::string& path) const;

    // How many chosen files keep their folder open when no write holds them.
    static constexpr std::size_t kHeldOpen = 32;

private:
    // A chosen file: the pin it had when admitted, and the pin in use, if
    // any, with its folder open.
    struct Choice {
        std::shared_ptr<const PinnedFile> first;  // a pattern only; its folder is closed
        std::weak_ptr<const PinnedFile> live;
    };
    Pinned live_pin(Choice& choice) const;  // under lock_

    mutable std::mutex lock_;
    // By the spelling the dialog returned and by the canonical path.
    std::map<std::string, std::shared_ptr<Choice>> admitted_;
    // The most recently used pins, newest last.
    mutable std::deque<Pinned> recent_;
};

}  // namespace lb::fw
