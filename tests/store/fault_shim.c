// Faults put under a real program with LD_PRELOAD, for the store's tests: one system call on
// one file fails with a chosen errno, a number of times or for good, or the program is killed
// at it; the free space of a disk can be made small; and the calls that change files can be
// traced, so that a test can put a fault at each of them in turn. Set in the environment:
//   LODE_FAULT_CALL   "getlk" (fcntl F_GETLK), "read" (read, pread), "open", "write" (write,
//                     pwrite), "fsync" (fsync, fdatasync), "rename", "link", "unlink"
//   LODE_FAULT_PATH   the end of the file's path the fault is for; a path is matched with
//                     what follows ".tmp." in its name cut off, as temporary names vary
//   LODE_FAULT_ERRNO  the errno the call fails with
//   LODE_FAULT_SKIP   how many matching calls pass before the first that fails; absent: none
//   LODE_FAULT_TIMES  how many calls fail before the fault passes; absent or -1: every call
//   LODE_FAULT_AT     for "read": only a read at this byte offset fails
//   LODE_FAULT_KILL   "1": the program is killed (SIGKILL) at the call instead, before it runs
//   LODE_FAULT_FREE   bytes statvfs reports free, on every disk
//   LODE_FAULT_TRACE  a file each write, fsync, rename, link and unlink under
//                     LODE_FAULT_UNDER (a folder) is appended to as "call path", one a line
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
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

static atomic_int failed;
static atomic_int passed;

static int fault_is(const char* call) {
  const char* c = getenv("LODE_FAULT_CALL");
  return c && strcmp(c, call) == 0;
}

// The path with what follows ".tmp." in its last part cut off.
static void class_of(const char* path, char* out, size_t size) {
  snprintf(out, size, "%s", path);
  char* base = strrchr(out, '/');
  char* tmp = strstr(base ? base : out, ".tmp.");
  if (tmp) tmp[5] = '\0';
}

static int path_matches(const char* path) {
  const char* end = getenv("LODE_FAULT_PATH");
  if (!end || !path) return 0;
  char cls[PATH_MAX];
  class_of(path, cls, sizeof cls);
  size_t n = strlen(cls), m = strlen(end);
  return n >= m && strcmp(cls + n - m, end) == 0;
}

static int fd_path(int fd, char* path, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, size - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return 1;
}

static int fd_matches(int fd) {
  char path[PATH_MAX];
  return fd_path(fd, path, sizeof path) && path_matches(path);
}

// Appends "call path" to the trace when the path is under the traced folder.
static void trace(const char* call, const char* path) {
  const char* file = getenv("LODE_FAULT_TRACE");
  const char* under = getenv("LODE_FAULT_UNDER");
  if (!file || !under || !path || strncmp(path, under, strlen(under)) != 0) return;
  char cls[PATH_MAX], line[PATH_MAX + 32];
  class_of(path, cls, sizeof cls);
  int n = snprintf(line, sizeof line, "%s %s\n", call, cls);
  int fd = ((__typeof__(&open))dlsym(RTLD_NEXT, "open"))(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (((__typeof__(&write))dlsym(RTLD_NEXT, "write"))(fd, line, (size_t)n) < 0) {
  }
  close(fd);
}

static void trace_fd(const char* call, int fd) {
  char path[PATH_MAX];
  if (getenv("LODE_FAULT_TRACE") && fd_path(fd, path, sizeof path)) trace(call, path);
}

// Whether this call fails: passes LODE_FAULT_SKIP calls first, counts it against
// LODE_FAULT_TIMES and sets errno; or kills the program here.
static int fail_now(void) {
  const char* s = getenv("LODE_FAULT_SKIP");
  if (s && atomic_fetch_add(&passed, 1) < atoi(s)) return 0;
  const char* k = getenv("LODE_FAULT_KILL");
  if (k && strcmp(k, "1") == 0) kill(getpid(), SIGKILL);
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

static int read_fails(int fd, off_t at) {
  if (!fault_is("read") || !fd_matches(fd)) return 0;
  const char* where = getenv("LODE_FAULT_AT");
  if (where && (at < 0 || strtoll(where, NULL, 10) != (long long)at)) return 0;
  return fail_now();
}

ssize_t read(int fd, void* buf, size_t n) {
  if (read_fails(fd, -1)) return -1;
  return NEXT(read)(fd, buf, n);
}

ssize_t pread(int fd, void* buf, size_t n, off_t at) {
  if (read_fails(fd, at)) return -1;
  return NEXT(pread)(fd, buf, n, at);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t at) {
  if (read_fails(fd, at)) return -1;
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

// ---- the calls that change files ----------------------------------------------------------

static int fd_call_fails(const char* call, int fd) {
  trace_fd(call, fd);
  return fault_is(call) && fd_matches(fd) && fail_now();
}

static int path_call_fails(const char* call, const char* path) {
  trace(call, path);
  return fault_is(call) && path_matches(path) && fail_now();
}

ssize_t write(int fd, const void* buf, size_t n) {
  if (fd_call_fails("write", fd)) return -1;
  return NEXT(write)(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  if (fd_call_fails("write", fd)) return -1;
  return NEXT(pwrite)(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  if (fd_call_fails("write", fd)) return -1;
  return NEXT(pwrite64)(fd, buf, n, at);
}

int fsync(int fd) {
  if (fd_call_fails("fsync", fd)) return -1;
  return NEXT(fsync)(fd);
}

int fdatasync(int fd) {
  if (fd_call_fails("fsync", fd)) return -1;
  return NEXT(fdatasync)(fd);
}

int rename(const char* from, const char* to) {
  // Named by where the file goes: the step is the name it takes.
  if (path_call_fails("rename", to)) return -1;
  return NEXT(rename)(from, to);
}

int link(const char* from, const char* to) {
  if (path_call_fails("link", to)) return -1;
  return NEXT(link)(from, to);
}

int unlink(const char* path) {
  if (path_call_fails("unlink", path)) return -1;
  return NEXT(unlink)(path);
}
