/*
 * Writes a whole buffer with repeated write or pwrite calls, retrying on EINTR, and prefixes write
 * errors with the quoted path.
 */
#include "framework/plugins/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "framework/plugins/path_text.h"

namespace lb::fw {

Result<void> write_all(int fd, std::span<const std::uint8_t> data, off_t at) {
    std::size_t done = 0;
    while (done < data.size()) {
        // A negative `at` writes at the file's own offset. Otherwise each pwrite goes to `at` plus
        // the bytes already done: with `at` 100 and 30 bytes written, the next call writes from
        // 130.
        const ssize_t n = at < 0 ? ::write(fd, data.data() + done, data.size() - done)
                                 : ::pwrite(fd, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return system_error(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Error write_error(const std::string& path, const std::string& what, const Error& cause) {
    return cause.led_by("failed to write " + quoted(path) + ": " + what + ": ");
}

}  // namespace lb::fw
