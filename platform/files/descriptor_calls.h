// Calls by host path that go straight to the descriptor when the path is one of this process's
// own descriptor paths ("/proc/self/fd/N", DescriptorPath): the same file, without looking the
// path up again in /proc. A path descriptor (O_PATH), which the descriptor calls cannot use,
// and any other path get the path call. Each returns what the host call returns, with errno;
// the final link of a path is followed, as the path calls follow it. Any thread.
#pragma once

#include <sys/types.h>

#include <string>

struct stat;
struct statx;
struct timespec;

// N for "/proc/self/fd/N", -1 for any other path.
int OwnDescriptorOf(const std::string& path);

int DescriptorStat(const std::string& path, struct stat* st);
int DescriptorStatx(const std::string& path, unsigned mask, struct statx* sx);
ssize_t DescriptorGetXattr(const std::string& path, const char* name, void* value, size_t size);
int DescriptorSetXattr(const std::string& path, const char* name, const void* value, size_t size, int flags);
int DescriptorRemoveXattr(const std::string& path, const char* name);
int DescriptorChmod(const std::string& path, mode_t mode);
int DescriptorChown(const std::string& path, uid_t owner, gid_t group);
// Access and modification times (times[0], times[1]; UTIME_OMIT leaves one).
int DescriptorSetTimes(const std::string& path, const struct timespec times[2]);
