// SPDX-License-Identifier: MIT
/* Why a header is refused, as a reason and the number it names: the one
 * reading of a file's first bytes behind imgfilterHeaderKind and
 * imgfilterRefusalText. */
#ifndef SUPPORT_REFUSAL_H
#define SUPPORT_REFUSAL_H

#include <stddef.h>
#include <stdint.h>

typedef enum RefusalReason {
  REFUSAL_NONE,         /* accepted */
  REFUSAL_EMPTY,        /* no bytes at all */
  REFUSAL_NOT_IMG,      /* not GEM IMG */
  REFUSAL_TOO_SHORT,    /* number: the bytes there are */
  REFUSAL_VERSION,      /* number: the version */
  REFUSAL_HEADER_WORDS, /* number: the header's words */
  REFUSAL_XIMG,         /* number: the planes */
  REFUSAL_XIMG_MODEL,   /* number: the colour model */
  REFUSAL_XIMG_PALETTE, /* number: the header's words, too few for the palette */
  REFUSAL_PLANES        /* number: the planes */
} RefusalReason;

typedef struct Refusal {
  RefusalReason reason;
  uint32_t number;
} Refusal;

Refusal refusalOf(const uint8_t *header, size_t size);

/* For the bytes of an XIMG header (isXimgHeader): why it is refused, or
 * REFUSAL_XIMG with its planes for one that a host reads itself. */
int isXimgHeader(const uint8_t *header, size_t size);
Refusal ximgRefusalOf(const uint8_t *header, size_t size);

#endif
