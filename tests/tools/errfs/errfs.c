// errfs: a FUSE file system with one file "disk.img" mirroring BACKING; reads touching [BAD_START, BAD_END)
// fail with EIO. Attach it read-only to a loop device to get a block device with unreadable sectors.
#define FUSE_USE_VERSION 31
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
static int fd;
static off_t size, bad_s, bad_e;
static long eio_count;
static int g_getattr(const char* p, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  memset(st, 0, sizeof *st);
  if (!strcmp(p, "/")) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (!strcmp(p, "/disk.img")) {
    st->st_mode = S_IFREG | 0644;
    st->st_nlink = 1;
    st->st_size = size;
    return 0;
  }
  if (!strcmp(p, "/eio_count")) {
    st->st_mode = S_IFREG | 0444;
    st->st_nlink = 1;
    st->st_size = 32;
    return 0;
  }
  return -ENOENT;
}
static int g_readdir(const char* p, void* buf, fuse_fill_dir_t f, off_t o, struct fuse_file_info* fi,
                     enum fuse_readdir_flags fl) {
  (void)o;
  (void)fi;
  (void)fl;
  if (strcmp(p, "/")) return -ENOENT;
  f(buf, ".", NULL, 0, 0);
  f(buf, "..", NULL, 0, 0);
  f(buf, "disk.img", NULL, 0, 0);
  f(buf, "eio_count", NULL, 0, 0);
  return 0;
}
static int g_open(const char* p, struct fuse_file_info* fi) {
  if (strcmp(p, "/disk.img") && strcmp(p, "/eio_count")) return -ENOENT;
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  fi->direct_io = 1;
  return 0;
}
static int g_read(const char* p, char* buf, size_t n, off_t off, struct fuse_file_info* fi) {
  (void)fi;
  if (!strcmp(p, "/eio_count")) {
    char t[33];
    snprintf(t, sizeof t, "%31ld\n", eio_count);
    if (off >= 32) return 0;
    if (n > 32 - off) n = 32 - off;
    memcpy(buf, t + off, n);
    return n;
  }
  if (off >= size) return 0;
  if (off + (off_t)n > size) n = size - off;
  if (off < bad_e && off + (off_t)n > bad_s) {
    if (off >= bad_s) {
      eio_count++;
      return -EIO;
    }
    n = bad_s - off;  // short read up to the bad area
  }
  ssize_t r = pread(fd, buf, n, off);
  return r < 0 ? -errno : (int)r;
}
static const struct fuse_operations ops = {
    .getattr = g_getattr, .readdir = g_readdir, .open = g_open, .read = g_read};
int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "errfs BACKING BAD_START BAD_END MOUNTPOINT [fuse opts]\n");
    return 2;
  }
  fd = open(argv[1], O_RDONLY);
  if (fd < 0) {
    perror("open");
    return 1;
  }
  size = lseek(fd, 0, SEEK_END);
  bad_s = atoll(argv[2]);
  bad_e = atoll(argv[3]);
  char* fargv[16];
  int fargc = 0;
  fargv[fargc++] = argv[0];
  for (int i = 4; i < argc && fargc < 15; i++) fargv[fargc++] = argv[i];
  return fuse_main(fargc, fargv, &ops, NULL);
}
