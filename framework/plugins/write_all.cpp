#include "framework/plugins/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/plugins/path_text.h"

namespace lb::fw {

int write_all(int fd, std::span<const std::uint8_t> data, off_t at) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = at < 0 ? ::write(fd, data.data() + done, data.size() - done)
                                 : ::pwrite(fd, data.data() + done, data.size() - done, at + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

Error write_error(const std::string& path, const std::string& what, int error_number) {
    return make_error("failed to write " + quoted(path) + ": " + what + ": " + std::strerror(error_number));
}

}  // namespace lb::fw
