// Preloaded into a process to stop it at one chosen call of the C library,
// as a crash or a failing disk would: LB_STOP_AT=<function>:<n> ends the
// process by SIGKILL at the n-th call of <function>, before the call is
// made; with LB_STOP_ERRNO=<number> that call fails with this errno value
// instead, and the file named by LB_STOP_SEEN is made to tell that it did.
// LB_REFUSE=<function>:<errno> makes every call of <function> fail so, as on
// a filesystem that lacks what it does.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

static atomic_long calls;

// 0 to make the call; else the errno value it fails with.
static int stop_here(const char* function) {
    const size_t length = strlen(function);
    const char* refused = getenv("LB_REFUSE");
    if (refused && strncmp(refused, function, length) == 0 && refused[length] == ':') return atoi(refused + length + 1);
    const char* chosen = getenv("LB_STOP_AT");
    if (!chosen || strncmp(chosen, function, length) != 0 || chosen[length] != ':') return 0;
    if (atomic_fetch_add(&calls, 1) + 1 != atol(chosen + length + 1)) return 0;
    const char* error_number = getenv("LB_STOP_ERRNO");
    if (!error_number) raise(SIGKILL);
    const char* seen = getenv("LB_STOP_SEEN");
    if (seen) {
        const int fd = ((int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat"))(
            AT_FDCWD, seen, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) close(fd);
    }
    return atoi(error_number);
}

#define NEXT(function) ((__typeof__(&function))dlsym(RTLD_NEXT, #function))
#define STOP_OR_FAIL(function, failed)        \
    do {                                      \
        const int stop = stop_here(#function); \
        if (stop != 0) {                      \
            errno = stop;                     \
            return failed;                    \
        }                                     \
    } while (0)

int openat(int folder, const char* name, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | __O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    STOP_OR_FAIL(openat, -1);
    return NEXT(openat)(folder, name, flags, mode);
}

int flock(int fd, int operation) {
    STOP_OR_FAIL(flock, -1);
    return NEXT(flock)(fd, operation);
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
    STOP_OR_FAIL(fsetxattr, -1);
    return NEXT(fsetxattr)(fd, name, value, size, flags);
}

int fremovexattr(int fd, const char* name) {
    STOP_OR_FAIL(fremovexattr, -1);
    return NEXT(fremovexattr)(fd, name);
}

int fchown(int fd, uid_t owner, gid_t group) {
    STOP_OR_FAIL(fchown, -1);
    return NEXT(fchown)(fd, owner, group);
}

int fchmod(int fd, mode_t mode) {
    STOP_OR_FAIL(fchmod, -1);
    return NEXT(fchmod)(fd, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
    STOP_OR_FAIL(write, -1);
    return NEXT(write)(fd, data, size);
}

int fsync(int fd) {
    STOP_OR_FAIL(fsync, -1);
    return NEXT(fsync)(fd);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
    STOP_OR_FAIL(linkat, -1);
    return NEXT(linkat)(from_folder, from, to_folder, to, flags);
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
    STOP_OR_FAIL(renameat, -1);
    return NEXT(renameat)(from_folder, from, to_folder, to);
}

int renameat2(int from_folder, const char* from, int to_folder, const char* to, unsigned int flags) {
    STOP_OR_FAIL(renameat2, -1);
    return NEXT(renameat2)(from_folder, from, to_folder, to, flags);
}

int unlinkat(int folder, const char* name, int flags) {
    STOP_OR_FAIL(unlinkat, -1);
    return NEXT(unlinkat)(folder, name, flags);
}
