/*
 * Puts writes in arrival order per file, using one shared queue and a count of how many entries
 * name each key. enter() finds the target's keys (its folder plus name, and its inode), counts
 * them in `held`, and appends the entry. The entry starts at once only if no key was already
 * counted. A started entry gets a Held as its Turn; when the last copy is dropped, finish()
 * removes the entry, releases its keys and starts every entry that ready() now finds unblocked.
 */
#include "framework/plugins/write_order.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace lb::fw {

struct WriteOrder::State {
    // A folder and a name (`by_name`), or an inode.
    struct Key {
        dev_t dev;
        ino_t ino;
        bool by_name;
        std::string name;
        auto operator<=>(const Key&) const = default;
    };
    struct Entry {
        std::vector<Key> keys;
        std::function<void(Turn)> start;
        bool started = false;
    };

    std::mutex lock;
    std::list<Entry> entries;       // in the order they arrived
    std::map<Key, std::size_t> held;  // how many entries name each key

    static std::vector<Key> keys_of(const PinnedFile& file) {
        std::vector<Key> keys;
        struct stat info {};
        // The key uses the folder's device and inode plus the name, so two paths to the same
        // folder give the same key.
        if (::fstat(file.folder_fd(), &info) == 0) keys.push_back({info.st_dev, info.st_ino, true, file.name()});
        // Only an existing regular file, not a symlink, adds an inode key. A name that does not
        // exist yet keeps just the by-name key.
        if (::fstatat(file.folder_fd(), file.name().c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            keys.push_back({info.st_dev, info.st_ino, false, {}});
        return keys;
    }

    // Under `lock`: the waiting entries that nothing earlier holds back.
    std::vector<std::list<Entry>::iterator> ready() {
        std::vector<std::list<Entry>::iterator> out;
        // Keys are compared by value, so an equal key from a later entry matches one from an
        // earlier entry even though their addresses differ.
        const auto by_value = [](const Key* a, const Key* b) { return *a < *b; };
        std::set<const Key*, decltype(by_value)> ahead(by_value);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            bool can_start = !it->started;
            for (const Key& key : it->keys) can_start = can_start && !ahead.contains(&key);
            if (can_start) out.push_back(it);
            // An entry's keys join `ahead` even when it cannot start, so any later entry on the
            // same file keeps waiting behind it.
            for (const Key& key : it->keys) ahead.insert(&key);
        }
        return out;
    }

    // Hands the entry its turn; when the turn ends, the places it held
    // back start.
    static void start(const std::shared_ptr<State>& state, std::list<Entry>::iterator entry);

    static void finish(const std::shared_ptr<State>& state, std::list<Entry>::iterator entry) {
        std::vector<std::list<Entry>::iterator> next;
        {
            std::lock_guard guard(state->lock);
            for (const auto& key : entry->keys)
                if (--state->held[key] == 0) state->held.erase(key);
            state->entries.erase(entry);
            next = state->ready();
            // Entries are marked started under the lock, so a finish() on another thread cannot
            // pick the same entry before start() runs.
            for (auto& it : next) it->started = true;
        }
        // Entries start outside the lock, because a callback that drops its Turn at once re-enters
        // finish(), which takes the lock again.
        for (auto& it : next) start(state, it);
    }
};

// The end of a turn comes from a destructor, on any thread: nothing may
// leave it.
struct WriteOrder::Held {
    Held(std::shared_ptr<State> state, std::list<State::Entry>::iterator entry)
        : state(std::move(state)), entry(entry) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
        try {
            State::finish(state, entry);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "a write's turn did not end cleanly: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "a write's turn did not end cleanly\n");
        }
    }
    std::shared_ptr<State> state;
    std::list<State::Entry>::iterator entry;
};

void WriteOrder::State::start(const std::shared_ptr<State>& state, std::list<Entry>::iterator entry) {
    // The callback is moved out of the entry, so the waiting list keeps none of its captured state
    // while the turn runs.
    auto begin = std::move(entry->start);
    // One that fails has its turn dropped with it; the others still start.
    try {
        // If the callback throws after the Held exists, dropping the Held runs finish(), so the
        // entry's keys are still released.
        begin(std::make_shared<Held>(state, entry));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "a write could not start: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "a write could not start\n");
    }
}

WriteOrder::WriteOrder() : state_(std::make_shared<State>()) {}

void WriteOrder::enter(const PinnedFile& file, std::function<void(Turn)> start) {
    auto keys = State::keys_of(file);
    std::list<State::Entry>::iterator entry;
    {
        std::lock_guard guard(state_->lock);
        bool free = true;
        // `free` is decided before this entry's own keys are counted. A first write to a file
        // finds 0 and raises the count to 1; a second write finds 1, raises it to 2 and waits.
        for (const auto& key : keys) free = free && state_->held[key] == 0;
        for (const auto& key : keys) ++state_->held[key];
        // The entry's `started` flag is set to `free`, so ready() never returns an entry this call
        // starts itself.
        entry = state_->entries.insert(state_->entries.end(), State::Entry{std::move(keys), std::move(start), free});
        if (!free) return;
    }
    // The entry starts outside the lock, for the same re-entry reason as in finish().
    State::start(state_, entry);
}

}  // namespace lb::fw
