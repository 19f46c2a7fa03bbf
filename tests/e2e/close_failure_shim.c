// SPDX-License-Identifier: MIT
// Preloaded into gemimg by the tests: the first close of a hidden file in
// the directory that GEMIMG_TEST_FAILING_CLOSE names fails with EDQUOT,
// after closing it, as a network or quota file system reports a write it
// could not complete only at the close (and not again at a later one).
#define _GNU_SOURCE  // NOLINT(bugprone-reserved-identifier): glibc asks for it by this name
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static atomic_int failedOnce;

static int isHiddenFileOfTheDirectory(int descriptor) {
  const char *directory = getenv("GEMIMG_TEST_FAILING_CLOSE");
  if (directory == NULL) return 0;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  char path[4096];
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return 0;
  path[length] = '\0';
  const size_t prefix = strlen(directory);
  return strncmp(path, directory, prefix) == 0 && path[prefix] == '/' && path[prefix + 1] == '.';
}

static int failThisOne(int descriptor) {
  int expected = 0;
  return isHiddenFileOfTheDirectory(descriptor) && atomic_compare_exchange_strong(&failedOnce, &expected, 1);
}

int close(int descriptor) {
  int (*realClose)(int) = (int (*)(int))dlsym(RTLD_NEXT, "close");
  const int fail = failThisOne(descriptor);
  const int result = realClose(descriptor);
  if (fail && result == 0) {
    errno = EDQUOT;
    return -1;
  }
  return result;
}

int fclose(FILE *stream) {
  int (*realFclose)(FILE *) = (int (*)(FILE *))dlsym(RTLD_NEXT, "fclose");
  const int fail = failThisOne(fileno(stream));
  const int result = realFclose(stream);
  if (fail && result == 0) {
    errno = EDQUOT;
    return EOF;
  }
  return result;
}
