/* SPDX-License-Identifier: MIT */
/*
 * imgcopy: a complete imaging host in one file, to read beside
 * docs/embedding.md.
 *
 *   imgcopy IN.img OUT.pnm OUT.img
 *
 * loads IN.img through the filter module, writes its pixels as a PBM (one
 * plane) or PPM (sixteen colours) file, and saves the picture again as a
 * one-plane IMG file, dark colours as ink.
 *
 * What a host brings:
 *   - a kernel: the krn services that the module imports. This host links the
 *     reference kernel, libimgkernel, so the services are in the process
 *     before the module is loaded and the module binds to them;
 *   - the module itself, opened with dlopen and used through three symbols;
 *   - callbacks: infoService and rowSink for a load, prepareConvert,
 *     fetchRow and finishConvert for a save.
 *
 * Only the installed headers are used. Build it with the CMake package
 * (examples/CMakeLists.txt) or with pkg-config:
 *   cc imgcopy.c $(pkg-config --cflags --libs imgfilter) -ldl \
 *      -DIMGFILTER_MODULE_PATH="\"$(pkg-config --variable=module imgfilter)\""
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "imgfilter/kernel.h"
#include "imgfilter/probe.h"
#include "imgfilter/records.h"
#include "imgfilter/reference_kernel.h"

#ifndef IMGFILTER_MODULE_PATH
#error "define IMGFILTER_MODULE_PATH as the path of libimgfilter.so.0"
#endif

/* The three operations, looked up by name once the module is loaded. */
typedef int32_t (*LoadFn)(LoadRequest *);
typedef int32_t (*SaveFn)(SaveRequest *);
static ImgfilterInfoFn fltInfoFn;
static LoadFn fltLoadFn;
static SaveFn fltSaveFn;

/* The host's picture: one palette index per pixel, rows top first. */
typedef struct Picture {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel; /* the file's: 1 or 4 */
  uint8_t *pixels;      /* width * height indices */
  uint8_t rgb[16][3];   /* the palette the module made, as red, green, blue */
  int32_t colorCount;
} Picture;

/* ---- Loading ---------------------------------------------------------- */

/* The module asks the host to describe the file before it opens it. The
 * host here does what most hosts do: it opens the file with the kernel and
 * lets the module's own probe fill the description (imgfilterProbeFile,
 * from the support library, does that and closes the file again). The
 * reserved arguments are 0. Anything but 1 ends the load with
 * RESULT_BAD_FORMAT. */
static int32_t describe(const char *fileName, ImageFileInfo *info, intptr_t reserved1, intptr_t reserved2) {
  (void)reserved1;
  (void)reserved2;
  return imgfilterProbeFile(fltInfoFn, fileName, info, NULL, 0, NULL);
}

/* Called once per row, top row first. sinkUserData carries the Picture; row
 * is the module's buffer, valid only during the call, so the host copies
 * what it keeps. A one-plane row holds a bit a pixel (first pixel in the
 * most significant bit), a four-plane row a 4-bit index a pixel (first pixel
 * in the high half), whatever depth the host set in bitmap->bitsPerPixel.
 * Returning anything but 1 would stop the load with that value. */
static int32_t takeRow(intptr_t sinkUserData, BitmapRecord *bitmap, uint8_t *row, int32_t flags, int32_t index,
                       int32_t lineCount, intptr_t sinkParam) {
  (void)bitmap;
  (void)flags;
  (void)lineCount;
  (void)sinkParam;
  /* The boundary carries the host's pointer as an integer. */
  Picture *picture = (Picture *)sinkUserData; /* NOLINT(performance-no-int-to-ptr) */
  uint8_t *out = picture->pixels + (size_t)index * (size_t)picture->width;
  for (int32_t x = 0; x < picture->width; ++x) {
    if (picture->bitsPerPixel == 1) {
      out[x] = (uint8_t)((row[x / 8] >> (7 - x % 8)) & 1);
    } else {
      out[x] = (uint8_t)(x % 2 == 0 ? row[x / 2] >> 4 : row[x / 2] & 0x0F);
    }
  }
  return 1;
}

static int32_t loadPicture(const char *fileName, Picture *picture) {
  /* Describe the file first, so that the picture can be allocated before
   * the first row arrives. */
  ImageFileInfo info;
  memset(&info, 0, sizeof info);
  int32_t result = describe(fileName, &info, 0, 0);
  if (result != RESULT_OK) return result;
  picture->width = info.width;
  picture->height = info.height;
  picture->bitsPerPixel = info.bitsPerPixel;
  picture->pixels = malloc((size_t)info.width * (size_t)info.height + 1);
  if (picture->pixels == NULL) return RESULT_NO_MEMORY;

  /* The target: a depth that the host would hold the picture at (24 here;
   * the rows still arrive at the file's depth), flags 0 so that the module
   * sets the record up through krnInitBitmap. */
  BitmapRecord bitmap;
  memset(&bitmap, 0, sizeof bitmap);
  bitmap.bitsPerPixel = 24;

  LoadRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = fileName;
  request.bitmap = &bitmap;
  request.rowSink = takeRow;
  request.sinkUserData = (intptr_t)picture;
  request.infoService = describe;
  request.readBufferSize = 32768; /* the size of every read; at least 19 */
  result = fltLoadFn(&request);

  /* The palette handle that the load stored is the host's: read it, then
   * release it. It is there even when a later step of the load failed. */
  if (bitmap.palette != NULL) {
    const uint8_t *entries = krnPaletteEntries(bitmap.palette);
    picture->colorCount = krnPaletteCount(bitmap.palette);
    for (int32_t i = 0; i < picture->colorCount && i < 16; ++i) {
      picture->rgb[i][0] = entries[4 * i + 2]; /* entries are blue, green, red, 0 */
      picture->rgb[i][1] = entries[4 * i + 1];
      picture->rgb[i][2] = entries[4 * i + 0];
    }
    krnReleasePalette(bitmap.palette);
  }
  return result;
}

/* PBM for one plane (a set bit is black, as in the file), PPM otherwise. */
static int writePnm(const char *fileName, const Picture *picture) {
  FILE *file = fopen(fileName, "wb");
  if (file == NULL) return 0;
  const int onePlane = picture->bitsPerPixel == 1;
  fprintf(file, onePlane ? "P4\n%d %d\n" : "P6\n%d %d\n255\n", (int)picture->width, (int)picture->height);
  for (int32_t y = 0; y < picture->height; ++y) {
    const uint8_t *in = picture->pixels + (size_t)y * (size_t)picture->width;
    if (onePlane) {
      for (int32_t x = 0; x < picture->width; x += 8) {
        int byte = 0;
        for (int32_t bit = 0; bit < 8 && x + bit < picture->width; ++bit) byte |= in[x + bit] << (7 - bit);
        fputc(byte, file);
      }
    } else {
      for (int32_t x = 0; x < picture->width; ++x) fwrite(picture->rgb[in[x]], 1, 3, file);
    }
  }
  return fclose(file) == 0;
}

/* ---- Saving ----------------------------------------------------------- */

/* The conversion of the picture to one bit a pixel, which the module asks
 * for row by row. Its state lives in the host: the module only hands the
 * context, the row buffer and the ColorRecord back. */
typedef struct Conversion {
  const Picture *picture;
  uint8_t *row;            /* one packed row: (width + 7) / 8 bytes */
  uint8_t colorRecord[16]; /* the module reads byte 10: 0 = write rows as fetched */
} Conversion;

/* First call of a save. Stores a context, a row buffer and a ColorRecord
 * through the out-pointers; 1 or more means ready. convertParamA carries the
 * picture. finishConvert follows on every path, also when this fails. */
static int32_t prepare(BitmapRecord *bitmap, ConvertContext *context, int32_t bitsPerPixel, int32_t *convertOption,
                       uint8_t **rowBuffer, int32_t lineCount, intptr_t convertParamA, intptr_t convertParamB,
                       ColorRecord **colorRecord) {
  (void)bitsPerPixel; /* always 1 */
  (void)convertOption;
  (void)lineCount;
  (void)convertParamB;
  Conversion *conversion = calloc(1, sizeof *conversion);
  if (conversion == NULL) return RESULT_NO_MEMORY;
  conversion->picture = (const Picture *)convertParamA; /* NOLINT(performance-no-int-to-ptr) */
  conversion->row = calloc((size_t)(bitmap->width + 7) / 8 + 1, 1);
  *context = conversion; /* stored first, so that finishConvert frees it even on failure */
  if (conversion->row == NULL) return RESULT_NO_MEMORY;
  *rowBuffer = conversion->row;
  *colorRecord = (ColorRecord *)conversion->colorRecord;
  return 1;
}

/* Fills the row buffer with row index, one bit a pixel, first pixel in the
 * most significant bit; a set bit is ink. Rows are asked for top first,
 * since the bitmap's rowOrder is 0. */
static int32_t fetch(BitmapRecord *bitmap, ConvertContext context, uint8_t *rowBuffer, int32_t index, int32_t lineCount,
                     int32_t convertOption, intptr_t convertParamA, intptr_t convertParamB, ColorRecord *colorRecord) {
  (void)lineCount;
  (void)convertOption;
  (void)convertParamA;
  (void)convertParamB;
  (void)colorRecord;
  const Conversion *conversion = context;
  const Picture *picture = conversion->picture;
  const uint8_t *in = picture->pixels + (size_t)index * (size_t)picture->width;
  memset(rowBuffer, 0, (size_t)(bitmap->width + 7) / 8);
  for (int32_t x = 0; x < bitmap->width; ++x) {
    const uint8_t *rgb = picture->rgb[in[x]];
    if (rgb[0] + rgb[1] + rgb[2] < 3 * 128) rowBuffer[x / 8] |= (uint8_t)(0x80 >> (x % 8));
  }
  return 1;
}

/* Last call of every save that called prepare: releases what it set up. */
static int32_t finish(BitmapRecord *bitmap, ConvertContext *context, int32_t *convertOption, uint8_t **rowBuffer,
                      ColorRecord **colorRecord) {
  (void)bitmap;
  (void)convertOption;
  (void)colorRecord;
  Conversion *conversion = *context;
  if (conversion != NULL) free(conversion->row);
  free(conversion);
  *context = NULL;
  *rowBuffer = NULL;
  return 1;
}

static int32_t savePicture(const char *fileName, const Picture *picture) {
  BitmapRecord bitmap;
  memset(&bitmap, 0, sizeof bitmap);
  bitmap.width = picture->width;
  bitmap.height = picture->height;
  bitmap.bitsPerPixel = picture->bitsPerPixel;
  bitmap.rowOrder = ROW_ORDER_TOP_DOWN;

  SaveRequest request;
  memset(&request, 0, sizeof request);
  request.fileName = fileName;
  request.bitmap = &bitmap;
  request.bitsPerPixel = 1; /* the only depth the module writes */
  request.convertParamA = (intptr_t)picture;
  request.prepareConvert = prepare;
  request.fetchRow = fetch;
  request.finishConvert = finish;
  return fltSaveFn(&request);
}

/* ---- The host --------------------------------------------------------- */

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: imgcopy IN.img OUT.pnm OUT.img\n");
    return 2;
  }
  /* RTLD_NOW: every krn import of the module is bound here, to the
   * reference kernel this program links, or dlopen fails and says which. */
  void *module = dlopen(IMGFILTER_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "imgcopy: %s\n", dlerror());
    return 1;
  }
  /* A function pointer from dlsym goes through memcpy: C has no cast from
   * an object pointer to a function pointer. */
  void *symbol = dlsym(module, "fltInfo");
  if (symbol != NULL) memcpy(&fltInfoFn, &symbol, sizeof symbol);
  symbol = dlsym(module, "fltLoad");
  if (symbol != NULL) memcpy(&fltLoadFn, &symbol, sizeof symbol);
  symbol = dlsym(module, "fltSave");
  if (symbol != NULL) memcpy(&fltSaveFn, &symbol, sizeof symbol);
  if (fltInfoFn == NULL || fltLoadFn == NULL || fltSaveFn == NULL) {
    fprintf(stderr, "imgcopy: %s lacks an operation\n", IMGFILTER_MODULE_PATH);
    return 1;
  }

  Picture picture;
  memset(&picture, 0, sizeof picture);
  int status = 0;
  /* Every result but RESULT_OK (1) is a failure, RESULT_CORRUPT_ROW (0)
   * included. */
  int32_t result = loadPicture(argv[1], &picture);
  if (result != RESULT_OK) {
    fprintf(stderr, "imgcopy: loading %s gave %d\n", argv[1], (int)result);
    status = 1;
  } else if (!writePnm(argv[2], &picture)) {
    fprintf(stderr, "imgcopy: cannot write %s\n", argv[2]);
    status = 1;
  } else if ((result = savePicture(argv[3], &picture)) != RESULT_OK) {
    fprintf(stderr, "imgcopy: saving %s gave %d\n", argv[3], (int)result);
    status = 1;
  }
  free(picture.pixels);
  dlclose(module);
  return status;
}
