// Faults put under a real program with LD_PRELOAD, for the store's tests: one system call on
// one file fails with a chosen errno, a number of times or for good, and the free space of
// a disk can be made small. Set in the program's environment:
//   LODE_FAULT_CALL   "getlk" (fcntl F_GETLK), "read" (read, pread), "open"
//   LODE_FAULT_PATH   the end of the file's path the fault is for
//   LODE_FAULT_ERRNO  the errno the call fails with
//   LODE_FAULT_TIMES  how many calls fail before the fault passes; absent or -1: every call
//   LODE_FAULT_FREE   bytes statvfs reports free, on every disk
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

static atomic_int failed;

static int fault_is(const char* call) {
  const char* c = getenv("LODE_FAULT_CALL");
  return c && strcmp(c, call) == 0;
}

static int path_matches(const char* path) {
  const char* end = getenv("LODE_FAULT_PATH");
  if (!end || !path) return 0;
  size_t n = strlen(path), m = strlen(end);
  return n >= m && strcmp(path + n - m, end) == 0;
}

static int fd_matches(int fd) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return path_matches(path);
}

// Whether this call fails: counts it against LODE_FAULT_TIMES and sets errno.
static int fail_now(void) {
  const char* t = getenv("LODE_FAULT_TIMES");
  const int times = t ? atoi(t) : -1;
  if (times >= 0 && atomic_fetch_add(&failed, 1) >= times) return 0;
  const char* e = getenv("LODE_FAULT_ERRNO");
  errno = e ? atoi(e) : EIO;
  return 1;
}

#define NEXT(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  if ((cmd == F_GETLK || cmd == F_OFD_GETLK) && fault_is("getlk") && fd_matches(fd) && fail_now()) return -1;
  return NEXT(fcntl)(fd, cmd, arg);
}

int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return fcntl(fd, cmd, arg);
}

ssize_t read(int fd, void* buf, size_t n) {
  if (fault_is("read") && fd_matches(fd) && fail_now()) return -1;
  return NEXT(read)(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  if (fault_is("read") && fd_matches(fd) && fail_now()) return -1;
  return NEXT(pread)(fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
  if (fault_is("read") && fd_matches(fd) && fail_now()) return -1;
  return NEXT(pread64)(fd, buf, n, at);
}

static mode_t mode_of(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_of(flags, ap);
  va_end(ap);
  if (fault_is("open") && path_matches(path) && fail_now()) return -1;
  return NEXT(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  mode_t mode = mode_of(flags, ap);
  va_end(ap);
  if (fault_is("open") && path_matches(path) && fail_now()) return -1;
  return NEXT(open64)(path, flags, mode);
}

static void shrink(struct statvfs* s) {
  const char* f = getenv("LODE_FAULT_FREE");
  if (!f || s->f_frsize == 0) return;
  const unsigned long long blocks = strtoull(f, NULL, 10) / s->f_frsize;
  s->f_bavail = blocks < s->f_bavail ? blocks : s->f_bavail;
  s->f_bfree = blocks < s->f_bfree ? blocks : s->f_bfree;
}

int statvfs(const char* path, struct statvfs* s) {
  int r = NEXT(statvfs)(path, s);
  if (r == 0) shrink(s);
  return r;
}

int fstatvfs(int fd, struct statvfs* s) {
  int r = NEXT(fstatvfs)(fd, s);
  if (r == 0) shrink(s);
  return r;
}
