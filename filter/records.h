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

/* Result codes. */
#define RESULT_OK 1
#define RESULT_CORRUPT_ROW 0
#define RESULT_NO_MEMORY (-1)
#define RESULT_WRITE_FAILED (-5)
#define RESULT_READ_FAILED (-7)
#define RESULT_BAD_FORMAT (-9)
#define RESULT_OPEN_FAILED (-10)
#define RESULT_CREATE_FAILED (-14)
#define RESULT_BAD_BITS (-27)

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
  int32_t formatCode;   /* IMG_FORMAT_CODE for this format */
  int32_t width;        /* pixels per row */
  int32_t height;       /* rows */
  int32_t bitsPerPixel; /* the file's plane count: 1 or 4 */
  int32_t imageSize;    /* bytes uncompressed, each row padded to 4 bytes */
  char compressionName[16]; /* "Run Length" */
} ImageFileInfo;

/* Argument of fltInfo. The host opened fileHandle and closes it. */
typedef struct ProbeRequest {
  void *reserved;
  int32_t fileHandle;
  ImageFileInfo *info;
} ProbeRequest;

/* The host's description of an image in memory. */
typedef struct BitmapRecord {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  int32_t flags;      /* BITMAP_FLAG_SET_UP */
  int32_t colorCount; /* palette entries */
  PaletteHandle palette;
  int32_t rowOrder;   /* ROW_ORDER_TOP_DOWN or ROW_ORDER_BOTTOM_UP */
  int32_t orderMode;  /* the host's; the loader keeps 0 and 1, makes others 1 */
} BitmapRecord;

/* Describes fileName from its name alone, as fltInfo would; returns 1 when
 * info describes the file. */
typedef int32_t (*InfoServiceFn)(const char *fileName, ImageFileInfo *info,
                                 intptr_t reserved1, intptr_t reserved2);

/* Receives one decoded row: (width + 7) / 8 bytes for one plane, two 4-bit
 * pixels a byte for four planes. The host may use the whole row buffer during
 * the call. Returns 1 to go on; any other value ends the load with it. */
typedef int32_t (*RowSinkFn)(intptr_t sinkUserData, BitmapRecord *bitmap,
                             uint8_t *row, int32_t flags, int32_t index,
                             int32_t lineCount, intptr_t sinkParam);

/* Argument of fltLoad. */
typedef struct LoadRequest {
  const char *fileName;
  BitmapRecord *bitmap;
  RowSinkFn rowSink;
  intptr_t sinkParam;
  InfoServiceFn infoService;
  int32_t readBufferSize; /* input buffer and read size; at least 19 */
  intptr_t sinkUserData;
} LoadRequest;

/* Sets up the conversion of bitmap to one bit per pixel: stores a context,
 * a row buffer of at least (width + 7) / 8 bytes and a ColorRecord. Returns
 * 1 or more when ready; below 1 is a failure that ends the save with it. */
typedef int32_t (*PrepareConvertFn)(BitmapRecord *bitmap, ConvertContext *context,
                                    int32_t bitsPerPixel, int32_t *convertOption,
                                    uint8_t **rowBuffer, int32_t lineCount,
                                    intptr_t convertParamA, intptr_t convertParamB,
                                    ColorRecord **colorRecord);

/* Fills rowBuffer with row index, one bit per pixel, first pixel in the most
 * significant bit. Returns 1 on success; any other value ends the save. */
typedef int32_t (*FetchRowFn)(BitmapRecord *bitmap, ConvertContext context,
                              uint8_t *rowBuffer, int32_t index, int32_t lineCount,
                              int32_t convertOption, intptr_t convertParamA,
                              intptr_t convertParamB, ColorRecord *colorRecord);

/* Releases what PrepareConvertFn set up. Called exactly once, and last, on
 * every path of a save that called PrepareConvertFn. Its result is ignored. */
typedef int32_t (*FinishConvertFn)(BitmapRecord *bitmap, ConvertContext *context,
                                   int32_t *convertOption, uint8_t **rowBuffer,
                                   ColorRecord **colorRecord);

/* Argument of fltSave. */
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

/* Identifies the file open on request->fileHandle. On success fills
 * request->info and returns RESULT_OK; on failure leaves it untouched and
 * returns RESULT_READ_FAILED or RESULT_BAD_FORMAT. Never closes the handle. */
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
