// Saves by another process: the program save_card, stopped at a chosen call
// by the preloaded library stop_at_call when asked.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace lb::fw::testing {

struct Outcome {
    bool stopped = false;  // the chosen call was reached
    bool killed = false;
    bool saved = false;
};

struct RunningSave {
    pid_t pid = -1;
    std::string seen;  // made by the library when it stopped the save
};

// Starts one save of `size` bytes ('n') by the program save_card, the saving
// code in a process of its own; stopped at `stop_at` ("<function>:<n>", none
// when empty), by a kill or, with `error_number`, by that call failing.
// With `refuse` ("<function>:<errno>"), every call of that function fails so.
inline RunningSave start_save(const std::string& target, std::size_t size, bool named, const std::string& stop_at = "",
                              int error_number = 0, const std::string& refuse = "") {
    RunningSave save{-1, target + ".stopped"};
    std::vector<std::string> texts{"LB_STOP_AT=" + stop_at, "LB_STOP_SEEN=" + save.seen, "LB_REFUSE=" + refuse};
    if (!stop_at.empty() || !refuse.empty()) texts.push_back("LD_PRELOAD=" LB_STOP_AT_CALL);
    if (error_number != 0) texts.push_back("LB_STOP_ERRNO=" + std::to_string(error_number));
    // A build with AddressSanitizer wants its runtime loaded before any other.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    texts.push_back(std::string("ASAN_OPTIONS=") + (sanitizer ? sanitizer + std::string(":") : "") +
                    "verify_asan_link_order=0");
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view text = *variable;
        if (text.rfind("LD_PRELOAD=", 0) != 0 && text.rfind("ASAN_OPTIONS=", 0) != 0) texts.push_back(*variable);
    }
    std::vector<char*> environment;
    for (auto& text : texts) environment.push_back(text.data());
    environment.push_back(nullptr);
    std::string program = LB_SAVE_CARD, path = target, bytes = std::to_string(size);
    std::string road = named ? "named" : "unnamed";
    char* arguments[] = {program.data(), path.data(), bytes.data(), road.data(), nullptr};
    if (::posix_spawn(&save.pid, program.c_str(), nullptr, nullptr, arguments, environment.data()) != 0) save.pid = -1;
    return save;
}

inline Outcome finish_save(const RunningSave& save) {
    if (save.pid < 0) return {};
    int status = 0;
    ::waitpid(save.pid, &status, 0);
    Outcome outcome;
    outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    outcome.saved = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.stopped = outcome.killed || ::unlink(save.seen.c_str()) == 0;
    return outcome;
}

}  // namespace lb::fw::testing
