// SPDX-License-Identifier: MIT
/*
 * The boundary between an imaging host and the GEM IMG filter module.
 *
 * The host loads the module as a shared library and calls its three
 * operations by name, each with one request record that the host owns:
 *   fltInfo  identifies an already opened file and describes it;
 *   fltLoad  reads a file by name and hands every row to the host;
 *   fltSave  asks the host for one-bit rows and writes them as a file.
 * Every operation returns a signed 32-bit result code (RESULT_*). A value
 * with which a host callback stopped the work is passed back unchanged.
 *
 * The module keeps no state between calls and may be called from several
 * threads at once on different requests. All file access and memory go
 * through the kernel services declared in kernel.h, which the host provides.
 * The order of callbacks and kernel calls within each operation is set out
 * in docs/embedding.md.
 *
 * Usable from C and C++.
 */
#ifndef IMGFILTER_RECORDS_H
#define IMGFILTER_RECORDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The host's number for the GEM IMG format. */
#define IMG_FORMAT_CODE 52

/* Result codes: what every operation returns. RESULT_OK is 1; every other
 * value is a failure, 0 (RESULT_CORRUPT_ROW) included. Besides these codes an
 * operation returns, unchanged, the value with which a host callback stopped
 * it (RowSinkFn, PrepareConvertFn, FetchRowFn), so a host that needs to tell
 * its own values apart should stop with values outside this table. */
enum ResultCode {
  RESULT_OK = 1,              /* success; fltInfo, fltLoad, fltSave */
  RESULT_CORRUPT_ROW = 0,     /* a row's records overran the row, or the file ended
                                 inside a row; fltLoad */
  RESULT_NO_MEMORY = -1,      /* a buffer could not be allocated (fltLoad, fltSave), the
                                 load's readBufferSize is below 19 or its row buffer too
                                 large (fltLoad), or prepareConvert reported success
                                 without a row buffer or ColorRecord (fltSave) */
  RESULT_BAD_REQUEST = -22,   /* a null request, record pointer or required callback;
                                 nothing was called; fltInfo, fltLoad, fltSave */
  RESULT_WRITE_FAILED = -5,   /* the kernel wrote fewer bytes than asked; fltSave */
  RESULT_READ_FAILED = -7,    /* the header could not be read whole; fltInfo */
  RESULT_BAD_FORMAT = -9,     /* not an IMG file this module reads, infoService did not
                                 describe it as one, or the file ends inside its header
                                 (fltInfo, fltLoad); a bitmap wider or higher than 65535
                                 (fltSave) */
  RESULT_OPEN_FAILED = -10,   /* opening the file for reading failed; fltLoad */
  RESULT_CREATE_FAILED = -14, /* creating the file failed; fltSave */
  RESULT_BAD_BITS = -27       /* a bitsPerPixel the operation does not take: the load's
                                 target not 1, 4, 8, 16, 24 or 32, the save's request
                                 not 1; fltLoad, fltSave */
};

/* Row flags passed to RowSinkFn: BASE on every row, FIRST added on row 0,
 * LAST added on the last row (a one-row image gets 15). */
#define ROW_FLAG_BASE 3
#define ROW_FLAG_FIRST 4
#define ROW_FLAG_LAST 8

/* BitmapRecord.flags bit 0: the record is already set up, and the loader
 * leaves its dimensions alone. */
#define BITMAP_FLAG_SET_UP 1

/* BitmapRecord.rowOrder: 0 means row index 0 is the top row, 2 the bottom. */
#define ROW_ORDER_TOP_DOWN 0
#define ROW_ORDER_BOTTOM_UP 2

/* Byte offset within a ColorRecord of the byte that the saver reads: non-zero
 * means every byte of every row is written inverted. */
#define COLOR_RECORD_INVERT_OFFSET 10

typedef void *PaletteHandle;
typedef void *ConvertContext;
/* Opaque to the module, which reads only its byte COLOR_RECORD_INVERT_OFFSET. */
typedef struct ColorRecord ColorRecord;

/* A file description: filled by fltInfo (and by the host's infoService). */
typedef struct ImageFileInfo {
  int32_t formatCode;       /* IMG_FORMAT_CODE for this format */
  int32_t width;            /* pixels per row */
  int32_t height;           /* rows */
  int32_t bitsPerPixel;     /* the file's plane count: 1 or 4 */
  int32_t imageSize;        /* bytes uncompressed, each row padded to 4 bytes */
  char compressionName[16]; /* "Run Length" */
} ImageFileInfo;

/* Argument of fltInfo. The host opened fileHandle and closes it; info is
 * required (null is RESULT_BAD_REQUEST before any call). */
typedef struct ProbeRequest {
  void *reserved;
  int32_t fileHandle;
  ImageFileInfo *info;
} ProbeRequest;

/* The host's description of an image in memory. fltLoad fills it (through
 * krnInitBitmap unless BITMAP_FLAG_SET_UP is set, then colorCount, palette,
 * rowOrder and orderMode); fltSave reads width, height and rowOrder.
 *
 * bitsPerPixel, for a load, is the depth the host means to hold the image at:
 * 1, 4, 8, 16, 24 or 32 are taken, anything else is RESULT_BAD_BITS. It does
 * not change what is delivered: rows always arrive at the file's depth, one
 * bit a pixel for a one-plane file and four for a four-plane one (see
 * RowSinkFn), and widening them to the host's depth is the host's work.
 *
 * palette: the loader stores a handle from krnCreatePalette here, for 2
 * entries (entry 0 white, entry 1 black: a set bit is ink) or 16. The handle
 * is the host's from then on: the module never releases it, not even when
 * the load fails afterwards, and it overwrites whatever handle was there, so
 * a host that reuses a record releases the old palette first. */
typedef struct BitmapRecord {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel; /* load: the host's target depth; save: not read */
  int32_t flags;        /* BITMAP_FLAG_SET_UP */
  int32_t colorCount;   /* palette entries */
  PaletteHandle palette;
  int32_t rowOrder;  /* ROW_ORDER_TOP_DOWN or ROW_ORDER_BOTTOM_UP */
  int32_t orderMode; /* the host's; the loader keeps 0 and 1, makes others 1 */
} BitmapRecord;

/* Required by fltLoad, and its first call: describes fileName from its name
 * alone, as fltInfo would (a host usually opens the file and calls fltInfo),
 * and returns 1 when info describes the file. Called once, before the module
 * opens the file; the two reserved arguments are 0. From info the loader
 * takes formatCode (must be IMG_FORMAT_CODE), width, height (each 0..65535)
 * and bitsPerPixel (the plane count, 1 or 4): the rows are decoded with
 * these, not with the header's own width and height. Any result but 1, or
 * another format code, ends the load with RESULT_BAD_FORMAT. */
typedef int32_t (*InfoServiceFn)(const char *fileName, ImageFileInfo *info, intptr_t reserved1, intptr_t reserved2);

/* Required by fltLoad: receives one decoded row, once per row of the file, in
 * file order from index 0 (the top row; rowOrder is set to 0), with
 * lineCount 1 and sinkUserData and sinkParam as the request holds them.
 * The row holds (width + 7) / 8 bytes for one plane (the first pixel in the
 * most significant bit, a set bit selecting palette entry 1) or (width + 1) / 2
 * bytes of two 4-bit palette indices for four planes (the first pixel in the
 * high half). The buffer is the module's and holds max(bitmap width, file
 * width) * 4 + 16 bytes: the host may write all of it during the call (to
 * widen a row in place, say), but must copy what it keeps, since the buffer is
 * reused for the next row and freed before fltLoad returns. flags is
 * ROW_FLAG_BASE, plus ROW_FLAG_FIRST on index 0 and ROW_FLAG_LAST on the last.
 * Returns 1 to go on; any other value stops the load at once, and fltLoad
 * returns that value unchanged after releasing its buffers and the file. */
typedef int32_t (*RowSinkFn)(intptr_t sinkUserData, BitmapRecord *bitmap, uint8_t *row, int32_t flags, int32_t index,
                             int32_t lineCount, intptr_t sinkParam);

/* Argument of fltLoad. fileName, bitmap, rowSink and infoService are
 * required: a null one is RESULT_BAD_REQUEST before any call. */
typedef struct LoadRequest {
  const char *fileName;
  BitmapRecord *bitmap;
  RowSinkFn rowSink;
  intptr_t sinkParam;
  InfoServiceFn infoService;
  int32_t readBufferSize; /* input buffer and read size; at least 19 */
  intptr_t sinkUserData;
} LoadRequest;

/* Required by fltSave, and its first call: sets up the conversion of bitmap
 * to one bit per pixel. bitsPerPixel is 1 and lineCount 1; convertOption is
 * the address of the request's word, which the host may change. Stores, each
 * through its out-pointer (all three null on entry), a context of the host's,
 * a row buffer of at least (width + 7) / 8 bytes that stays the host's, and a
 * ColorRecord. Returns 1 or more when ready; below 1 is a failure that ends
 * the save with that value (after finishConvert). A success that leaves the
 * row buffer or the ColorRecord null ends it with RESULT_NO_MEMORY. */
typedef int32_t (*PrepareConvertFn)(BitmapRecord *bitmap, ConvertContext *context, int32_t bitsPerPixel,
                                    int32_t *convertOption, uint8_t **rowBuffer, int32_t lineCount,
                                    intptr_t convertParamA, intptr_t convertParamB, ColorRecord **colorRecord);

/* Required by fltSave: called once per row, from index 0 up, or from
 * height - 1 down when the bitmap's rowOrder is ROW_ORDER_BOTTOM_UP, so that
 * the file starts with the picture's top row. Fills the row buffer that
 * prepareConvert gave with row index, (width + 7) / 8 bytes, one bit per
 * pixel, first pixel in the most significant bit; the module reads exactly
 * those bytes. convertOption is the word's current value. Returns 1 on
 * success; any other value stops the save and becomes its result. */
typedef int32_t (*FetchRowFn)(BitmapRecord *bitmap, ConvertContext context, uint8_t *rowBuffer, int32_t index,
                              int32_t lineCount, int32_t convertOption, intptr_t convertParamA, intptr_t convertParamB,
                              ColorRecord *colorRecord);

/* Required by fltSave: releases what PrepareConvertFn set up. Called exactly
 * once on every path of a save that called PrepareConvertFn, its failure
 * included, and last: after the module has freed its block and closed the
 * file. Receives the addresses that prepareConvert stored through. Its
 * result is ignored. */
typedef int32_t (*FinishConvertFn)(BitmapRecord *bitmap, ConvertContext *context, int32_t *convertOption,
                                   uint8_t **rowBuffer, ColorRecord **colorRecord);

/* Argument of fltSave. fileName, bitmap, prepareConvert, fetchRow and
 * finishConvert are required: a null one is RESULT_BAD_REQUEST before any
 * call. */
typedef struct SaveRequest {
  const char *fileName;
  BitmapRecord *bitmap;
  int32_t bitsPerPixel; /* only 1 is accepted */
  int32_t convertOption;
  intptr_t convertParamA;
  intptr_t convertParamB;
  PrepareConvertFn prepareConvert;
  FinishConvertFn finishConvert;
  FetchRowFn fetchRow;
} SaveRequest;

#if defined(_WIN32)
#define IMGFILTER_EXPORT __declspec(dllexport)
#else
#define IMGFILTER_EXPORT __attribute__((visibility("default")))
#endif

/* Identifies the file open on request->fileHandle, reading its first bytes
 * from the start. On success fills request->info and returns RESULT_OK; on
 * failure leaves it untouched and returns RESULT_BAD_REQUEST,
 * RESULT_READ_FAILED or RESULT_BAD_FORMAT. Never closes the handle. */
IMGFILTER_EXPORT int32_t fltInfo(ProbeRequest *request);

/* Reads the file request->fileName, sets up request->bitmap and its palette,
 * and hands every row, top row first, to request->rowSink. Returns RESULT_OK,
 * a failure code, or the value with which rowSink stopped the load. Every
 * buffer and file it acquires is released before it returns. */
IMGFILTER_EXPORT int32_t fltLoad(LoadRequest *request);

/* Writes request->bitmap as a one-plane file request->fileName, fetching its
 * rows through the request's conversion callbacks. Returns RESULT_OK, a
 * failure code, or the value with which prepareConvert or fetchRow failed. */
IMGFILTER_EXPORT int32_t fltSave(SaveRequest *request);

/* The library's attach/detach entry point. Does nothing and returns 1. */
#if !defined(_WIN32)
IMGFILTER_EXPORT int32_t DllMain(void *module, uint32_t reason, void *reserved);
#endif

#ifdef __cplusplus
}
#endif

#endif /* IMGFILTER_RECORDS_H */
