// Work in a child process, as another user when asked, for the tests that
// change users or mounts.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "whole_write.h"

namespace lb::fw::testing {

constexpr uid_t nobody = 65534;

// What a child process reports: problems found (empty when none) and the
// signal that ended it, if one did.
struct ChildReport {
    std::string problems;
    int signal = 0;
};

// A child process started by start_child, with the pipe its report comes on.
struct RunningChild {
    pid_t pid = -1;
    int report_fd = -1;
    std::string failure;  // why it could not be started
};

// Starts `work` in a child process, as `user` when given (its own group, no
// others); finish_child waits for it and gives the text it answered.
inline RunningChild start_child(const std::function<std::string()>& work, std::optional<uid_t> user = std::nullopt) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {-1, -1, "pipe failed"};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string text;
        if (user) {
            const gid_t group = *user;  // nobody's group has its number here too
            if (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0 ||
                ::setresuid(*user, *user, *user) != 0)
                text = "could not become user " + std::to_string(*user);
        }
        if (text.empty()) text = work();
        (void)!::write(pipe_fds[1], text.data(), text.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    if (pid < 0) {
        ::close(pipe_fds[0]);
        return {-1, -1, "fork failed"};
    }
    return {pid, pipe_fds[0], ""};
}

inline ChildReport finish_child(const RunningChild& child) {
    if (child.pid < 0) return {child.failure};
    ChildReport report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(child.report_fd, buffer, sizeof buffer)) > 0;) report.problems.append(buffer, n);
    ::close(child.report_fd);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    if (WIFSIGNALED(status)) report.signal = WTERMSIG(status);
    return report;
}

// Runs `work` in a child process and waits for its report.
inline ChildReport in_child(const std::function<std::string()>& work, std::optional<uid_t> user = std::nullopt) {
    return finish_child(start_child(work, user));
}

// Writes `target` anew on the named road, with temporary files named with
// `prefix`, and kills the write before its file takes the name: the name of
// what the crash left in the folder.
inline std::string leave_leftover(const std::string& target, const std::string& prefix) {
    const std::filesystem::path folder = std::filesystem::path(target).parent_path();
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) out.push_back(entry.path().filename());
        return out;
    };
    const auto before = names();
    in_child([&] {
        TestWrite crash;
        crash.named_temporary_only = true;
        crash.temporary_prefix = prefix;
        crash.before_replace = [](const std::string&) -> Result<void> {
            ::raise(SIGKILL);
            return {};
        };
        const std::string crashed = "crashed";
        (void)write_whole_file(target, std::span(reinterpret_cast<const std::uint8_t*>(crashed.data()), crashed.size()),
                               {}, crash);
        return std::string("not killed");
    });
    for (const auto& name : names())
        if (std::find(before.begin(), before.end(), name) == before.end()) return name;
    return "no leftover";
}

}  // namespace lb::fw::testing
