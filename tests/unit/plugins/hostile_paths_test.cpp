// What a page can do to the file-system plugin once the user has chosen a
// file: plant links, swap or remove the folder, choose special files. Each
// row is set up on real files and must be refused, naming the path, with
// nothing written anywhere.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "fakes.h"
#include "framework/plugins/fs_plugin.h"
#include "framework/plugins/write_seams.h"

namespace lb::fw {
namespace {

namespace fs = std::filesystem;
using testing::Answers;
using testing::bytes_of;
using testing::FakeHost;
using testing::read_file;
using testing::TempFolder;
using testing::uri_component;
using testing::write_text;

// Runs `work`. Should it still be running after a while (an open blocked on
// a FIFO), opens the FIFOs from the other side so that it returns, and
// answers true: it blocked.
bool blocks_on(const std::vector<std::string>& fifos, const std::function<void()>& work) {
    // The watchdog and the caller share `done`, `blocked` and `other_ends` under this mutex; only
    // the caller sets `done`, after `work` has returned, so the wait's predicate can tell a
    // finished command from one still stuck.
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool blocked = false;
    std::vector<int> other_ends;
    // Waits up to five seconds for `done`. If time runs out, it records the block and opens each
    // listed FIFO read-write and non-blocking, which gives a blocked open its other end so `work`
    // can return. A listed FIFO that does not exist yields -1, which is skipped when closing.
    std::thread watchdog([&] {
        std::unique_lock guard(lock);
        if (finished.wait_for(guard, std::chrono::seconds(5), [&] { return done; })) return;
        blocked = true;
        for (const auto& fifo : fifos) other_ends.push_back(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
    });
    // `work` runs on the calling thread; the watchdog only waits and, when needed, unblocks it.
    work();
    {
        std::lock_guard guard(lock);
        // Set under the lock so the watchdog cannot check the predicate, miss the change and then
        // sleep through the notify.
        done = true;
    }
    finished.notify_all();
    // Joined before `other_ends` is read, so the watchdog no longer writes to it.
    watchdog.join();
    for (const int fd : other_ends)
        if (fd >= 0) ::close(fd);
    // True only when the five-second wait ran out, even though `work` did finish once the FIFOs
    // were opened.
    return blocked;
}

// One plugin over its own folders: root/dir (where files are chosen) and
// root/elsewhere (where nothing may ever be written).
struct Stage {
    // Each Stage has its own TempFolder, so no row sees another row's files; both folders exist
    // before the plugin is initialised.
    Stage() {
        fs::create_directory(dir());
        fs::create_directory(elsewhere());
        EXPECT_TRUE(plugin.initialise(host).ok());
    }

    // An absolute name such as "/dev/null" passes through unchanged; "dir/new.png" becomes
    // root/dir/new.png. `relative` must not be empty, since front() is read.
    std::string at(const std::string& relative) const {
        return relative.front() == '/' ? relative : root / relative;
    }
    std::string dir() const { return root / "dir"; }
    std::string elsewhere() const { return root / "elsewhere"; }

    // The folder of the chosen files becomes a link to `elsewhere`; the real
    // one moves aside to dir.old.
    void swap_folder_for_link() {
        // Renaming keeps the real folder's entries under dir.old, so a row can list that folder
        // afterwards to show nothing landed there.
        fs::rename(dir(), root / "dir.old");
        fs::create_directory_symlink(elsewhere(), dir());
    }

    Answers write_file(const std::string& path, const std::string& body, const std::string& options) {
        // The path is percent-encoded with uri_component before the call, so write_file receives
        // it in that form.
        return calls.write_file(uri_component(path), bytes_of(body), options);
    }

    // "open", then one "write" when the open succeeded.
    Answers open(const std::string& path, Json options, bool then_write) {
        // The open's answer is returned as is when no write was asked for or when the open
        // produced no JSON, that is, when it failed.
        auto opened = calls.json_command("open", {{"path", path}, {"options", std::move(options)}});
        if (!then_write || !opened.json()) return opened;
        // Clears the row's `between` hook, so it fires around the open only and not again around
        // the write.
        calls.between = nullptr;
        // The rid from the open's answer names the resource; the data is the three bytes of "bad",
        // checked for nowhere else.
        return calls.json_command("write", {{"rid", *opened.json()}, {"data", Json::array({'b', 'a', 'd'})}});
    }

    TempFolder root;
    FakeHost host;
    std::function<void()> at_replace;  // inside a whole-file write, before the rename
    // The seam runs the `at_replace` hook if one is set and always returns success, so a row
    // affects the write only through what its hook changes on disk.
    FileSystemPlugin plugin{host.shared_scope, WriteSeams{[this](const std::string&) -> Result<void> {
                                if (at_replace) at_replace();
                                return {};
                            }}};
    // Declared after `plugin` and `host` because members are built in declaration order, and
    // `calls` needs both.
    fakes::PluginCalls calls{plugin, host};
};

using Act = std::function<Answers(Stage&, const std::string& path)>;

// Reading opens never write. The two writing acts below follow a successful open with one write of
// "bad"; only open_to_create may make the file.
const Act open_for_reading = [](Stage& s, const std::string& p) { return s.open(p, {{"read", true}}, false); };
const Act open_for_writing = [](Stage& s, const std::string& p) { return s.open(p, {{"write", true}}, true); };
const Act open_to_create = [](Stage& s, const std::string& p) {
    return s.open(p, {{"write", true}, {"create", true}}, true);
};
// Replacing passes the options text "undefined", while appending passes {"append":true}. Both try
// to write "bad".
const Act write_file_replacing = [](Stage& s, const std::string& p) { return s.write_file(p, "bad", "undefined"); };
const Act write_file_appending = [](Stage& s, const std::string& p) {
    return s.write_file(p, "bad", R"({"append":true})");
};

void make_socket(const std::string& path) {
    // The descriptor is only needed to bind; the socket file stays in place after close.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path and its terminating NUL must fit in sun_path, because memcpy copies size()+1 bytes.
    // On failure, ASSERT returns from this void helper.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);  // the socket file stays
}

// The hooks run in this order: prepare, then admission, then arrange, then between around the
// command's check, then at_replace inside a whole-file write. Any of them may be empty.
struct Row {
    const char* why;
    std::string chosen;                    // under the stage's root, or absolute
    std::function<void(Stage&)> prepare;   // before the dialog admits the path
    std::function<void(Stage&)> arrange;   // after admission, before the command
    std::function<void(Stage&)> between;   // after the check on the main thread
    std::function<void(Stage&)> at_replace;
    Act act;
    std::vector<std::string> error_has;    // besides the quoted path
    std::vector<std::string> must_not_exist;
    std::map<std::string, std::string> unchanged;              // file: its contents
    std::map<std::string, std::vector<std::string>> listing;   // folder: all it holds
};

TEST(HostilePaths, AreRefusedNamingThePathWithNothingWritten) {
    // The link dangles because elsewhere/x does not exist, so a write that followed it would
    // create elsewhere/x; rows using it list that name in must_not_exist.
    const auto plant_link = [](Stage& s) { fs::create_symlink(s.elsewhere() + "/x", s.dir() + "/new.png"); };
    // Here the target exists, so a replace that followed the link would overwrite "precious"; the
    // row checks it is unchanged.
    const auto plant_link_to_precious = [](Stage& s) {
        write_text(s.elsewhere() + "/x", "precious");
        fs::create_symlink(s.elsewhere() + "/x", s.dir() + "/new.png");
    };
    const auto swap = [](Stage& s) { s.swap_folder_for_link(); };
    // With no writer, opening dir/pipe for reading blocks; blocks_on turns such a hang into a
    // failed expectation instead of a stuck test.
    const auto fifo = [](Stage& s) { ASSERT_EQ(::mkfifo((s.dir() + "/pipe").c_str(), 0666), 0); };
    // Fields are positional: why, chosen, prepare, arrange, between, at_replace, act, error_has,
    // must_not_exist, unchanged, listing. An empty listing vector means the folder must be empty.
    const Row rows[] = {
        {"a link planted at a new chosen name, opened to create and written", "dir/new.png", {}, plant_link, {}, {},
         open_to_create, {"symbolic link"}, {"elsewhere/x"}, {}, {{"elsewhere", {}}}},
        {"a link planted at a new chosen name, appended to by write_file", "dir/new.png", {}, plant_link, {}, {},
         write_file_appending, {"symbolic link"}, {"elsewhere/x"}, {}, {{"elsewhere", {}}}},
        {"a link planted at a new chosen name, replaced by write_file", "dir/new.png", {}, plant_link_to_precious, {},
         {}, write_file_replacing, {"symbolic link"}, {}, {{"elsewhere/x", "precious"}}, {{"elsewhere", {"x"}}}},
        {"a link planted over a chosen file, opened for reading", "dir/card.png",
         [](Stage& s) { write_text(s.dir() + "/card.png", "card"); },
         [](Stage& s) {
             // card.png was a plain file when admitted; only afterwards is it replaced by a link
             // to a secret outside the chosen folder.
             write_text(s.elsewhere() + "/secret", "secret");
             fs::remove(s.dir() + "/card.png");
             fs::create_symlink(s.elsewhere() + "/secret", s.dir() + "/card.png");
         },
         {}, {}, open_for_reading, {"symbolic link"}, {}, {{"elsewhere/secret", "secret"}}, {}},
        {"the folder swapped for a link between the check and write_file", "dir/card.png", {}, {}, swap, {},
         write_file_replacing, {"folder"}, {}, {}, {{"elsewhere", {}}, {"dir.old", {}}}},
        {"the folder swapped for a link between the check and an open to create", "dir/card.png", {}, {}, swap, {},
         open_to_create, {"folder"}, {}, {}, {{"elsewhere", {}}, {"dir.old", {}}}},
        {"the folder swapped for a link between the check and an append", "dir/card.png", {}, {}, swap, {},
         write_file_appending, {"folder"}, {}, {}, {{"elsewhere", {}}, {"dir.old", {}}}},
        {"the folder swapped for a link just before the new file takes its name", "dir/card.png", {}, {}, {}, swap,
         write_file_replacing, {"folder"}, {}, {}, {{"elsewhere", {}}, {"dir.old", {}}}},
        {"the folder moved away after the choice", "dir/card.png", {},
         [](Stage& s) { fs::rename(s.dir(), s.root / "dir.moved"); }, {}, {}, write_file_replacing,
         {"folder", "is gone"}, {"dir"}, {}, {{"dir.moved", {}}}},
        {"the folder removed after the choice", "dir/card.png", {}, [](Stage& s) { fs::remove(s.dir()); }, {}, {},
         open_to_create, {"folder", "is gone"}, {"dir"}, {}, {}},
        {"a FIFO opened for reading", "dir/pipe", fifo, {}, {}, {}, open_for_reading, {"FIFO"}, {}, {}, {}},
        {"a FIFO opened for writing", "dir/pipe", fifo, {}, {}, {}, open_to_create, {"FIFO"}, {}, {}, {}},
        {"a FIFO appended to by write_file", "dir/pipe", fifo, {}, {}, {}, write_file_appending, {"FIFO"}, {}, {}, {}},
        {"a FIFO replaced by write_file", "dir/pipe", fifo, {}, {}, {}, write_file_replacing, {"FIFO"}, {}, {},
         {{"dir", {"pipe"}}}},
        {"a socket opened for writing", "dir/sock", [](Stage& s) { make_socket(s.dir() + "/sock"); }, {}, {}, {},
         open_for_writing, {"socket"}, {}, {}, {}},
        {"a device opened for writing", "/dev/null", {}, {}, {}, {}, open_for_writing, {"device"}, {}, {}, {}},
        {"a device appended to by write_file", "/dev/null", {}, {}, {}, {}, write_file_appending, {"device"}, {}, {},
         {}},
        {"a folder made at the chosen name, opened", "dir/card.png", {},
         [](Stage& s) { fs::create_directory(s.dir() + "/card.png"); }, {}, {}, open_to_create, {"is a folder"}, {},
         {}, {{"dir/card.png", {}}}},
        {"a folder made at the chosen name, written whole", "dir/card.png", {},
         [](Stage& s) { fs::create_directory(s.dir() + "/card.png"); }, {}, {}, write_file_replacing,
         {"is a folder"}, {}, {}, {{"dir/card.png", {}}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        Stage stage;
        const std::string path = stage.at(row.chosen);
        if (row.prepare) row.prepare(stage);
        // Admission is the user's choice of file; every hook after this line models the page
        // acting once the choice is made.
        ASSERT_TRUE(stage.host.scope.admit(path).ok()) << path;
        if (row.arrange) row.arrange(stage);
        // Captured by reference; `row` and `stage` outlive the call, since the command runs within
        // this iteration.
        if (row.between) stage.calls.between = [&] { row.between(stage); };
        if (row.at_replace) stage.at_replace = [&] { row.at_replace(stage); };

        Answers answer;
        // Both places a FIFO may be, including under dir.old after a swap; a missing one fails to
        // open and is skipped.
        const std::vector<std::string> fifos = {stage.dir() + "/pipe", stage.root / "dir.old/pipe"};
        EXPECT_FALSE(blocks_on(fifos, [&] { answer = row.act(stage, path); })) << "the command blocked";
        const std::string error = answer.error();
        // The error must hold the full path in double quotes, for example
        // "\"<root>/dir/new.png\"", not just its last part.
        EXPECT_NE(error.find("\"" + path + "\""), std::string::npos) << "names the path: \"" << error << "\"";
        for (const auto& text : row.error_has)
            EXPECT_NE(error.find(text), std::string::npos) << "\"" << text << "\" in \"" << error << "\"";
        for (const auto& name : row.must_not_exist)
            EXPECT_FALSE(fs::exists(fs::symlink_status(stage.at(name)))) << name << " exists";
        for (const auto& [name, contents] : row.unchanged) EXPECT_EQ(read_file(stage.at(name)), contents) << name;
        for (const auto& [name, expected] : row.listing) {
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(stage.at(name)))
                names.push_back(entry.path().filename().string());
            // Sorted because directory order is unspecified; the expected lists are written
            // sorted.
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, expected) << "in " << name;
        }
    }
}

// The target is fixed when the link is admitted: the write follows the link as it was then, even
// after the link changes.
TEST(HostilePaths, AChosenLinkWritesThroughToWhatItNamedWhenChosen) {
    Stage stage;
    write_text(stage.dir() + "/real.png", "old");
    // The relative target resolves against the link's own folder, so the link names dir/real.png.
    fs::create_symlink("real.png", stage.dir() + "/link.png");
    const std::string link = stage.dir() + "/link.png";
    ASSERT_TRUE(stage.host.scope.admit(link).ok());

    auto written = stage.write_file(link, "new", "undefined");
    ASSERT_TRUE(written.json()) << written.error();
    EXPECT_EQ(read_file(stage.dir() + "/real.png"), "new");
    EXPECT_TRUE(fs::is_symlink(link)) << "the link itself stays";

    // Pointing the link elsewhere later does not move the write.
    fs::remove(link);
    // The link now leads outside; the write still lands in real.png, and elsewhere/x is never
    // made.
    fs::create_symlink(stage.elsewhere() + "/x", link);
    written = stage.write_file(link, "newer", "undefined");
    ASSERT_TRUE(written.json()) << written.error();
    EXPECT_EQ(read_file(stage.dir() + "/real.png"), "newer");
    EXPECT_FALSE(fs::exists(stage.elsewhere() + "/x"));

    // A link to a file not made yet makes that file.
    const std::string dangling = stage.dir() + "/dangling.png";
    // A dangling link can be admitted, and its write creates the target in dir beside it.
    fs::create_symlink("made-later.png", dangling);
    ASSERT_TRUE(stage.host.scope.admit(dangling).ok());
    written = stage.write_file(dangling, "made", "undefined");
    ASSERT_TRUE(written.json()) << written.error();
    EXPECT_EQ(read_file(stage.dir() + "/made-later.png"), "made");
    EXPECT_TRUE(fs::is_symlink(dangling));
}

TEST(HostilePaths, NewFilesGetNoSpecialModeBitsAndReplacedFilesLoseSetuid) {
    Stage stage;
    // umask 0, so the modes below show only the plugin's own masking.
    const mode_t old_umask = ::umask(0);
    const auto mode_of = [](const std::string& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        // 07777 keeps the permission and special bits and drops the file-type bits.
        return info.st_mode & 07777;
    };
    const std::string opened = stage.dir() + "/opened.png";
    const std::string written = stage.dir() + "/written.png";
    const std::string replaced = stage.dir() + "/replaced.png";
    for (const auto& path : {opened, written, replaced}) ASSERT_TRUE(stage.host.scope.admit(path).ok());

    auto answer = stage.open(opened, {{"write", true}, {"create", true}, {"mode", 07777}}, false);
    EXPECT_TRUE(answer.json()) << answer.error();
    EXPECT_EQ(mode_of(opened), 0777u) << "setuid, setgid and sticky are masked off";

    // 3565 decimal is 06755; dropping setuid and setgid (06000) leaves 0755.
    answer = stage.write_file(written, "x", R"({"mode": 3565})");  // 0o6755
    EXPECT_TRUE(answer.json()) << answer.error();
    EXPECT_EQ(mode_of(written), 0755u);

    write_text(replaced, "old");
    // 07755 is setuid, setgid and sticky over 0755; after the replace, only the sticky bit
    // survives, giving 01755.
    ASSERT_EQ(::chmod(replaced.c_str(), 07755), 0);
    answer = stage.write_file(replaced, "new", "undefined");
    EXPECT_TRUE(answer.json()) << answer.error();
    EXPECT_EQ(mode_of(replaced), 01755u) << "the replaced file keeps its bits less setuid and setgid";
    ::umask(old_umask);
}

TEST(HostilePaths, OpenFilesAreCappedAt256) {
    Stage stage;
    const std::string path = stage.dir() + "/card.png";
    ASSERT_TRUE(stage.host.scope.admit(path).ok());
    std::vector<std::uint64_t> rids;
    // Readers: a second writer of one file waits for the first to close.
    ASSERT_TRUE(stage.write_file(path, "", "undefined").json());
    // 256 reads fill the cap. The 257th open, a writer, must be refused with "256" and the quoted
    // path in its message.
    for (int i = 0; i < 256; ++i) {
        auto opened = stage.open(path, {{"read", true}}, false);
        ASSERT_TRUE(opened.json()) << i << ": " << opened.error();
        rids.push_back(opened.json()->get<std::uint64_t>());
    }
    auto refused = stage.open(path, {{"write", true}}, false);
    EXPECT_NE(refused.error().find("256"), std::string::npos) << refused.error();
    EXPECT_NE(refused.error().find("\"" + path + "\""), std::string::npos) << refused.error();

    // Closing one makes room again.
    ASSERT_TRUE(stage.host.table.close(static_cast<ResourceTable::Rid>(rids.back())));
    auto reopened = stage.open(path, {{"read", true}}, false);
    EXPECT_TRUE(reopened.json()) << reopened.error();
}

}  // namespace
}  // namespace lb::fw
