// The order in which writes to one file run.
#pragma once

#include <functional>
#include <memory>

#include "framework/plugins/path_scope.h"

namespace lb::fw {

// Runs writes to one file one after another, in the order they arrived, so
// that the file ends as exactly one whole input, the last; writes to other
// files do not wait for them. One file is one name in one folder, and also
// one inode: another hard link of an existing file is the same file.
class WriteOrder {
public:
    WriteOrder();

    // A place's turn at its file: while any copy is held, later places of
    // the same file wait; dropping the last lets the next one start.
    using Turn = std::shared_ptr<const void>;

    // Takes a place in the file's line now, as a write or an open for
    // writing arrives; `start` gets the turn once every earlier place of the
    // same file has ended: inside this call, or on the thread that ended the
    // last of them.
    void enter(const PinnedFile& file, std::function<void(Turn)> start);

private:
    struct State;
    struct Held;
    std::shared_ptr<State> state_;
};

}  // namespace lb::fw
