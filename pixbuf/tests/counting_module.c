// SPDX-License-Identifier: MIT
/* A filter module that counts: it forwards fltInfo, fltLoad and fltSave to
 * the real module, which it links, and appends one letter for each call
 * ('i', 'l', 's') to the file that PIXBUF_TEST_RUN_LOG names. Given to the
 * loader as GEMIMG_MODULE, it tells a test how often the module ran. */
#define _GNU_SOURCE  // NOLINT(bugprone-reserved-identifier): glibc asks for it by this name
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

#include "imgfilter/records.h"

#define EXPORTED __attribute__((visibility("default")))

/* The real module's entry point of that name: the next one after this
 * module's own, in the module this one links. */
static void *realEntry(const char *name) { return dlsym(RTLD_NEXT, name); }

static void count(char call) {
  const char *log = getenv("PIXBUF_TEST_RUN_LOG");
  FILE *file = log != NULL ? fopen(log, "a") : NULL;
  if (file == NULL) return;
  fputc(call, file);
  fclose(file);
}

EXPORTED int32_t fltInfo(ProbeRequest *request) {
  count('i');
  int32_t (*real)(ProbeRequest *) = (int32_t(*)(ProbeRequest *))realEntry("fltInfo");
  return real != NULL ? real(request) : RESULT_BAD_REQUEST;
}

EXPORTED int32_t fltLoad(LoadRequest *request) {
  count('l');
  int32_t (*real)(LoadRequest *) = (int32_t(*)(LoadRequest *))realEntry("fltLoad");
  return real != NULL ? real(request) : RESULT_BAD_REQUEST;
}

EXPORTED int32_t fltSave(SaveRequest *request) {
  count('s');
  int32_t (*real)(SaveRequest *) = (int32_t(*)(SaveRequest *))realEntry("fltSave");
  return real != NULL ? real(request) : RESULT_BAD_REQUEST;
}
