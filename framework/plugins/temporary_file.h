// The new contents of a whole-file write while they are written.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "framework/plugins/open_file.h"
#include "framework/plugins/path_scope.h"
#include "framework/plugins/write_seams.h"

namespace lb::fw {

// Filesystems without hard links refuse linkat() so.
bool links_refused(int error_number);

// An unnamed file (O_TMPFILE) where the filesystem has them, else a file with
// a random name of ours, in the target's folder. From its creation it is
// locked, then marked; it keeps the mark until it has the target's name, so
// that a crash at any moment leaves nothing that clean-up cannot tell for
// ours, and it is removed unless it takes that name.
class TemporaryFile {
public:
    // Named with `prefix`, which must outlive it.
    TemporaryFile(const PinnedFile& file, std::string_view prefix, const WriteSeams& seams);
    ~TemporaryFile() { drop_name(true); }

    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // The error that stopped it carries its errno.
    Result<void> create(mode_t mode, bool named_only);

    int fd() const { return fd_.get(); }
    bool named() const { return !name_.empty(); }

    // A path that reads the contents, for the test hook.
    std::string readable_path() const;

    // Gives the file the target's name where none is; fails with EEXIST
    // when one is. Where a rename cannot refuse to replace, a named file is
    // linked and its own name removed; EOPNOTSUPP where that cannot be done
    // either.
    Result<void> take_new_name(const std::string& target);

    // Puts the file in place of `target`, replacing what is there.
    Result<void> replace(const std::string& target);

    // Once the file has the target's name: the mark must not stay with it.
    Result<void> clear_mark();

private:
    void lock_and_mark();
    // Gives the file the name `name`; fails with EEXIST when it is taken.
    Result<void> link_as(const std::string& name);
    void drop_name(bool remove);

    const PinnedFile& file_;
    std::string_view prefix_;
    std::string mark_;
    int refused_link_error_;
    OwnedFd fd_;
    std::string name_;
    bool marked_ = false;
};

}  // namespace lb::fw
