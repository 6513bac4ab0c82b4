// Work in a child process, as another user when asked, for the tests that
// change users or mounts.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace lb::fw::testing {

constexpr uid_t nobody = 65534;

// What a child process reports: problems found (empty when none) and the
// signal that ended it, if one did.
struct ChildReport {
    std::string problems;
    int signal = 0;
};

// Runs `work` in a child process, as `user` when given (its own group, no
// others); the text it answers comes back.
inline ChildReport in_child(const std::function<std::string()>& work, std::optional<uid_t> user = std::nullopt) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {"pipe failed"};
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
    ChildReport report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) report.problems.append(buffer, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) report.signal = WTERMSIG(status);
    return report;
}

}  // namespace lb::fw::testing
