// A filesystem of its own over a test folder, seen only by this process and
// its children.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace lb::fw::testing {

// Mounts a filesystem of `type` over `folder` where only this process and
// its children see it: in a mount namespace of its own, with the folder made
// a private mount point first, since in a chroot the root is no mount point
// and cannot be made private. The mounts go with the namespace.
inline std::string mount_privately(const std::string& folder, const char* type, const char* options) {
    const auto failed = [&](const char* what) { return std::string(what) + ": " + std::strerror(errno); };
    if (::unshare(CLONE_NEWNS) != 0) return failed("could not make a mount namespace");
    // Where the root is a mount point, nothing done below reaches the
    // namespace this one was copied from; in a chroot it is not, and the bind
    // below is taken back explicitly (unmount_privately).
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 && errno != EINVAL)
        return failed("could not make the mounts private");
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return failed("could not bind the folder onto itself");
    if (::mount(nullptr, folder.c_str(), nullptr, MS_PRIVATE, nullptr) != 0)
        return failed("could not make the folder a private mount");
    if (::mount(type, folder.c_str(), type, 0, options) != 0) return failed("could not mount the filesystem");
    return "";
}

// Takes back what mount_privately mounted.
inline void unmount_privately(const std::string& folder) {
    ::umount2(folder.c_str(), MNT_DETACH);
    ::umount2(folder.c_str(), MNT_DETACH);
}

}  // namespace lb::fw::testing
