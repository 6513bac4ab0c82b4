#include "framework/plugins/in_place_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "framework/plugins/write_all.h"

namespace lb::fw {
namespace {

// Reserves room for `size` bytes in the file. Where the filesystem cannot
// (FUSE, some network filesystems), a file that would grow needs that much
// free space on its disk instead: not proof against other writers meanwhile,
// but a disk that is full already is found before an old byte is overwritten.
Result<void> reserve_space(int fd, std::size_t size, const std::string& path, const WriteSeams& seams) {
    if (size == 0) return {};
    int failure = seams.refused_reserve_error;
    if (failure == 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) failure = errno;
    if (failure == 0) return {};
    if (failure != EOPNOTSUPP && failure != ENOSYS) return write_error(path, "reserving space", system_error(failure));
    struct stat info {};
    struct statvfs disk {};
    if (::fstat(fd, &info) != 0 || ::fstatvfs(fd, &disk) != 0)
        return write_error(path, "measuring free space", system_error(errno));
    const std::uint64_t block = disk.f_frsize != 0 ? disk.f_frsize : disk.f_bsize;
    const std::uint64_t needed = (size + block - 1) / block * block;
    const std::uint64_t held = static_cast<std::uint64_t>(info.st_blocks) * 512;
    const std::uint64_t available = (::geteuid() == 0 ? disk.f_bfree : disk.f_bavail) * block;
    if (needed > held && needed - held > available) return write_error(path, "too little free space", system_error(ENOSPC));
    return {};
}

}  // namespace

Result<void> write_in_place(const PinnedFile& file, OwnedFd fd, std::span<const std::uint8_t> data,
                            const WriteSeams& seams) {
    const std::string& path = file.path();
    // A filesystem without locks writes unlocked.
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    if (auto in_place = file.still_in_place(); !in_place) return in_place.error().led_by("failed to write ");
    if (auto reserved = reserve_space(fd.get(), data.size(), path, seams); !reserved) return reserved;
    if (auto written = write_all(fd.get(), data, 0); !written) return write_error(path, "writing", written.error());
    if (seams.in_place_written) seams.in_place_written();
    if (::ftruncate(fd.get(), static_cast<off_t>(data.size())) != 0)
        return write_error(path, "truncating", system_error(errno));
    if (::fsync(fd.get()) != 0) return write_error(path, "flushing", system_error(errno));
    if (::close(fd.release()) != 0) return write_error(path, "closing", system_error(errno));
    return {};
}

}  // namespace lb::fw
