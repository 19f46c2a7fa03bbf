// SPDX-License-Identifier: MIT
/*
 * Probing a file as every host of the filter module does, and telling what
 * kind of file its first bytes begin.
 *
 * Part of libimgfilter_support (imgfilter::support). Usable from C and C++.
 */
#ifndef IMGFILTER_PROBE_H
#define IMGFILTER_PROBE_H

#include <stddef.h>
#include <stdint.h>

#include "imgfilter/records.h"
#include "imgfilter/ximg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The bytes of a file's start that imgfilterHeaderKind and
 * imgfilterRefusalText (imgfilter/text.h) look at: the longest XIMG header
 * that hosts read (imgfilter/ximg.h), whose colour model and palette
 * length the words name. */
#define IMGFILTER_HEADER_PROBE_BYTES IMGFILTER_XIMG_HEADER_BYTES

/* What the first bytes of a file are to the module. */
typedef enum ImgfilterHeaderKind {
  IMGFILTER_HEADER_ACCEPTED = 0, /* a header the module reads */
  IMGFILTER_HEADER_NOT_IMG,      /* not a GEM IMG file at all (or empty) */
  IMGFILTER_HEADER_TRUNCATED,    /* a GEM IMG header that the file ends inside */
  IMGFILTER_HEADER_UNREAD        /* a GEM IMG file of a kind the module does not
                                    read: another version, an extended header
                                    (XIMG's among them), another plane count */
} ImgfilterHeaderKind;

/* The kind of file that begins with these size bytes
 * (IMGFILTER_HEADER_PROBE_BYTES of them, or the whole of a shorter file). */
ImgfilterHeaderKind imgfilterHeaderKind(const uint8_t *header, size_t size);

/* The planes of an XIMG file's header, 0 when these bytes do not begin one:
 * version 1, more than 9 header words, "XIMG" in bytes 16-19. */
int32_t imgfilterXimgPlanes(const uint8_t *header, size_t size);

/* The module's fltInfo, as a host finds it with dlsym or links it. */
typedef int32_t (*ImgfilterInfoFn)(ProbeRequest *request);

/* Probes the file fileName through the kernel and the module: krnOpen (for
 * reading, untranslated), probe (the module's fltInfo) on the handle, then
 * krnClose. Fills *info when probe succeeds. With header not NULL, also
 * reads up to headerCapacity of the file's first bytes through the same
 * handle into header, and their count into *headerSize (0 when none could
 * be read): the bytes imgfilterRefusalText explains, and where the pixel
 * size is. Returns probe's result, or RESULT_OPEN_FAILED when krnOpen
 * fails (krnLastError then says why). Needs the krn services in the
 * process. */
int32_t imgfilterProbeFile(ImgfilterInfoFn probe, const char *fileName, ImageFileInfo *info, uint8_t *header,
                           size_t headerCapacity, size_t *headerSize);

#ifdef __cplusplus
}
#endif

#endif
