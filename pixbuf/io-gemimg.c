// SPDX-License-Identifier: MIT
/*
 * The gdk-pixbuf loader for GEM IMG pictures, built on the filter module.
 *
 * Loading is incremental: the bytes gdk-pixbuf hands over collect in one
 * buffer, which the plugins' memory kernel serves to the module as a file.
 * The module's load runs to completion on what it is given, so the loader
 * runs it again whenever the bytes have doubled, and once more at the end:
 * every row that was complete in a run is final, and only rows beyond those
 * already in the pixbuf are painted and announced. Since the bytes double
 * between runs, the runs together cost a small multiple of one load, and
 * the rows appear as the bytes come.
 *
 * The buffer never holds more than the rows decoded so far and the next one
 * can need (heldBound); past that no row can come, and the load fails at
 * once instead of waiting for more.
 *
 * Signals come in gdk-pixbuf's order: size-prepared once the header is known,
 * area-prepared when the first row is decoded (so that a header promising a
 * huge picture costs nothing until data backs it), area-updated for each
 * batch of new rows. A size asked for in size-prepared that is smaller than
 * the picture is made as the rows come (plugin/row_scaler.h), so that a
 * thumbnail costs a thumbnail's memory. A pixbuf over the loader's budget
 * (GEMIMG_PIXBUF_BUDGET) is refused when the first row comes, before it is
 * made. A load that fails reports a GError
 * in gemimg's words and never succeeds with a partial picture.
 *
 * An XIMG file of one or four planes and RGB colours is shown to the module
 * as its records behind a standard header (imgfilter/ximg.h), spliced by
 * the memory kernel, and painted in the file's own palette.
 *
 * Saving converts the pixbuf to one bit a pixel by the rule gemimg encode
 * uses (support/one_plane.h), at the threshold the "threshold" option gives,
 * and writes it through fltSave,
 * whose blocks go straight to gdk-pixbuf's save callback. The pixel size
 * goes into the header as the "x-dpi" and "y-dpi" options give it, else as
 * the pixbuf's own options (a loader's) give it; the kernel puts it in place
 * of the module's 85 x 85 micrometres on the way out.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "img/format.h"
#include "imgfilter/kernel.h"
#include "imgfilter/pixel_size.h"
#include "imgfilter/probe.h"
#include "imgfilter/text.h"
#include "imgfilter/ximg.h"
#include "plugin/input_bound.h"
#include "plugin/memory_kernel.h"
#include "plugin/module_binding.h"
#include "plugin/row_scaler.h"
#include "support/one_plane.h"

/* The value with which a callback stops the module because the loader
 * failed; its GError is kept in the context. Not one of the module's codes. */
#define LOADER_STOPPED (-1000)
/* The module's input buffer and read size. */
#define READ_BUFFER_SIZE (64 * 1024)
/* The most bytes the pixbuf the loader makes may take, checked before it is
 * made: the hosts' default budget. gdk-pixbuf has no setting of its own for
 * this, so it is set when the loader is built (-DGEMIMG_PIXBUF_BUDGET=BYTES). */
#ifndef GEMIMG_PIXBUF_BUDGET
#define GEMIMG_PIXBUF_BUDGET IMGFILTER_DEFAULT_MEMORY_BUDGET
#endif
/* What gdk-pixbuf's own loaders show where a cut file delivered no rows. */
#define UNRECEIVED_FILL 0x979899ffu

/* ---- Words for results, the same in every host (imgfilter/text.h) ----- */

static void setLoadFailure(GError **error, int32_t result, int32_t rowsDone, int32_t height) {
  GdkPixbufError code = GDK_PIXBUF_ERROR_FAILED;
  switch (result) {
    case RESULT_CORRUPT_ROW:
    case RESULT_BAD_FORMAT: code = GDK_PIXBUF_ERROR_CORRUPT_IMAGE; break;
    case RESULT_NO_MEMORY: code = GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY; break;
    case RESULT_OPEN_FAILED:
      /* The memory kernel opens the loader's own bytes; it fails only when
       * it has no memory for another open file. */
      g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                          "out of memory for another open file");
      return;
    default: break;
  }
  const char *words = imgfilterLoadFailureText(result, rowsDone, height);
  if (words != NULL) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, words);
  } else {
    g_set_error(error, GDK_PIXBUF_ERROR, code, "the filter module failed with result %d", result);
  }
}

/* Where the module and the memory kernel are: beside the loader in the build
 * tree, else in the library directory of the installed tree. */
static const char *const kSearchDirectories[] = {".", GEMIMG_PIXBUF_LIBDIR_FROM_LOADERDIR, NULL};

/* Null when the module can be used; else sets error. */
static const ModuleBinding *usableBinding(GError **error) {
  const ModuleBinding *binding = moduleBinding(kSearchDirectories);
  if (binding->failure == NULL) return binding;
  g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, binding->failure);
  return NULL;
}

/* ---- Loading ------------------------------------------------------------ */

/* The header fields the loader itself reads: the probe gives the picture's
 * size and planes, these give its bounds and its pixel size. */
typedef struct HeaderFacts {
  uint32_t headerBytes; /* 16 or 18 */
  uint32_t pixelWidth;  /* micrometres; 0 when not given */
  uint32_t pixelHeight;
} HeaderFacts;

/* Called once the probe has accepted the header, so that its 8 or 9 words
 * are there; for an XIMG file its records start at ximgRecordOffset, for
 * any other it is 0. */
static HeaderFacts headerFacts(const uint8_t *bytes, uint32_t ximgRecordOffset) {
  HeaderFacts facts;
  facts.headerBytes = ximgRecordOffset != 0 ? ximgRecordOffset : (uint32_t)imgHeaderBytes(bytes);
  facts.pixelWidth = imgHeaderWord(bytes, IMG_WORD_PIXEL_WIDTH);
  facts.pixelHeight = imgHeaderWord(bytes, IMG_WORD_PIXEL_HEIGHT);
  return facts;
}

typedef struct LoadContext {
  GdkPixbufModuleSizeFunc sizeFunc;
  GdkPixbufModulePreparedFunc preparedFunc;
  GdkPixbufModuleUpdatedFunc updatedFunc;
  gpointer userData;
  const ModuleBinding *binding;

  uint8_t *bytes; /* what gdk-pixbuf has handed over, as far as it is held */
  size_t held;
  size_t room;
  size_t bytesAtLastRun;
  gboolean described; /* the header is known and size-prepared was sent */
  ImageFileInfo info;
  HeaderFacts facts;
  int targetWidth; /* the size asked for in size-prepared, or the picture's */
  int targetHeight;
  RowScaler *scaler; /* when the target is smaller than the picture */
  GdkPixbuf *pixbuf; /* from the first decoded row on */
  int32_t rowsDone;  /* the picture's rows painted and final */
  int32_t targetRowsDone;
  int32_t rowsAnnounced; /* target rows announced in area-updated */
  gboolean complete;     /* every row is in the pixbuf */
  gboolean ximg;         /* an XIMG file, shown to the module through a splice */
  ImgfilterXimg ximgHeader;
  MemoryPalette ximgPalette; /* its colours, as the kernel's palettes hold them */
  GError *failure;           /* why a callback stopped the module */
  GError *loadFailure;       /* why the load failed; gdk-pixbuf may still ask again */
} LoadContext;

/* What the loader may hold with rowsDone rows decoded: twice what those
 * rows and the next one can need in the file (plugin/input_bound.h), and the
 * slack more; a file that sends more without the next row can never
 * complete it, and fails at once. */
static uint64_t heldBound(const LoadContext *context) {
  const uint64_t rows = (uint64_t)context->rowsDone + 1;
  const uint64_t need = imgpluginPictureBytes(context->facts.headerBytes, (uint32_t)context->info.width,
                                              (uint32_t)context->info.bitsPerPixel, rows);
  if (need > (UINT64_MAX - IMGPLUGIN_INPUT_SLACK) / 2) return UINT64_MAX;
  return 2 * need + IMGPLUGIN_INPUT_SLACK;
}

/* Paints one decoded row into the pixbuf: palette indices, one bit or four
 * bits a pixel, to RGB; an index past the palette is black. */
static void paintRow(GdkPixbuf *pixbuf, const MemoryPalette *palette, int32_t planes, const uint8_t *row,
                     int32_t index) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  guchar *pixel = gdk_pixbuf_get_pixels(pixbuf) + (gsize)index * (gsize)gdk_pixbuf_get_rowstride(pixbuf);
  const int32_t colours = palette->count;
  for (int x = 0; x < width; ++x, pixel += 3) {
    const int value = planes == 1 ? (row[x / 8] >> (7 - x % 8)) & 1 : (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF;
    if (value < colours) {
      const uint8_t *entry = palette->entries + (size_t)value * 4;
      pixel[0] = entry[2];
      pixel[1] = entry[1];
      pixel[2] = entry[0];
    } else {
      pixel[0] = pixel[1] = pixel[2] = 0;
    }
  }
}

static void setDensity(GdkPixbuf *pixbuf, const char *key, uint32_t micrometres) {
  const uint32_t dpi = imgfilterDotsPerInch(micrometres);
  if (dpi == 0) return;
  char text[16];
  snprintf(text, sizeof text, "%u", (unsigned)dpi);
  gdk_pixbuf_set_option(pixbuf, key, text);
}

/* Whether the pixbuf of the target size fits the loader's budget; else the
 * load fails in the shared words before the pixbuf is made. */
static gboolean withinBudget(const LoadContext *context, GError **error) {
  const uint64_t rowstride = ((uint64_t)context->targetWidth * 3 + 3) / 4 * 4;
  const uint64_t bytes = rowstride * (uint64_t)context->targetHeight;
  if (bytes <= GEMIMG_PIXBUF_BUDGET) return TRUE;
  g_set_error_literal(
      error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
      imgfilterOverBudgetText("a picture", (uint64_t)context->targetWidth, (uint64_t)context->targetHeight, bytes,
                              GEMIMG_PIXBUF_BUDGET, "the gdk-pixbuf loader's budget"));
  return FALSE;
}

/* The pixbuf at the size asked for, grey where no row has come yet, as
 * gdk-pixbuf's own loaders leave what a cut file never delivers. */
static gboolean preparePixbuf(LoadContext *context) {
  const int width = context->targetWidth;
  const int height = context->targetHeight;
  context->pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  const gboolean reduced = width != context->info.width || height != context->info.height;
  if (context->pixbuf != NULL && reduced) {
    context->scaler =
        rowScalerNew(context->info.width, context->info.height, context->info.bitsPerPixel, width, height);
  }
  if (context->pixbuf == NULL || (reduced && context->scaler == NULL)) {
    g_set_error(&context->failure, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                "not enough memory for a picture of %d x %d pixels", width, height);
    return FALSE;
  }
  gdk_pixbuf_fill(context->pixbuf, UNRECEIVED_FILL);
  setDensity(context->pixbuf, "x-dpi", context->facts.pixelWidth);
  setDensity(context->pixbuf, "y-dpi", context->facts.pixelHeight);
  if (context->preparedFunc != NULL) context->preparedFunc(context->pixbuf, NULL, context->userData);
  return TRUE;
}

static int32_t acceptRow(intptr_t sinkUserData, BitmapRecord *bitmap, uint8_t *row, int32_t flags, int32_t index,
                         int32_t lineCount, intptr_t sinkParam) {
  (void)flags;
  (void)lineCount;
  (void)sinkParam;
  /* The boundary carries the context as an integer. */
  LoadContext *context = (LoadContext *)sinkUserData; /* NOLINT(performance-no-int-to-ptr) */
  /* A row of an earlier run, already painted. */
  if (index < context->rowsDone) return RESULT_OK;
  if (index != context->rowsDone || index >= context->info.height) {
    g_set_error(&context->failure, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "%s",
                imgfilterRowOrderText(index, context->rowsDone));
    return LOADER_STOPPED;
  }
  if (bitmap->palette == NULL) {
    g_set_error_literal(&context->failure, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "out of memory for the palette");
    return LOADER_STOPPED;
  }
  if (context->pixbuf == NULL && (!withinBudget(context, &context->failure) || !preparePixbuf(context)))
    return LOADER_STOPPED;
  const MemoryPalette *palette = context->ximg ? &context->ximgPalette : bitmap->palette;
  if (context->scaler != NULL) {
    context->targetRowsDone =
        rowScalerAddRow(context->scaler, row, palette->entries, palette->count, gdk_pixbuf_get_pixels(context->pixbuf),
                        (size_t)gdk_pixbuf_get_rowstride(context->pixbuf));
  } else {
    paintRow(context->pixbuf, palette, context->info.bitsPerPixel, row, index);
    context->targetRowsDone = index + 1;
  }
  context->rowsDone = index + 1;
  return RESULT_OK;
}

static void announceRows(LoadContext *context) {
  if (context->targetRowsDone > context->rowsAnnounced && context->updatedFunc != NULL) {
    context->updatedFunc(context->pixbuf, 0, context->rowsAnnounced, context->targetWidth,
                         context->targetRowsDone - context->rowsAnnounced, context->userData);
  }
  context->rowsAnnounced = context->targetRowsDone;
}

/* The bytes that tell what the file is: the first that the words for a
 * refusal look at, and of an XIMG file as many of its records. */
static size_t headerNeed(const LoadContext *context) {
  return (context->ximg ? context->ximgHeader.recordOffset : 0) + IMGFILTER_HEADER_PROBE_BYTES;
}

/* The bytes so far as the module is to see them: for an XIMG file its
 * records behind a standard header. */
static MemoryFile heldFile(const LoadContext *context) {
  MemoryFile file = {context->bytes, context->held, NULL, NULL, NULL, 0, 0, 0};
  if (context->ximg) {
    file.splice = context->ximgHeader.standardHeader;
    file.spliceReplaced = context->ximgHeader.recordOffset;
    file.spliceCount = IMGFILTER_XIMG_STANDARD_HEADER_BYTES;
  }
  return file;
}

/* Takes an XIMG header of the bytes so far that hosts read: its palette
 * replaces the module's, entries of blue, green, red, 0. */
static void takeXimg(LoadContext *context, const ImgfilterXimg *ximg) {
  context->ximg = TRUE;
  context->ximgHeader = *ximg;
  context->ximgPalette.count = ximg->colourCount;
  for (int32_t i = 0; i < ximg->colourCount; ++i) {
    uint8_t *entry = context->ximgPalette.entries + (size_t)i * 4;
    entry[0] = ximg->palette[i][2];
    entry[1] = ximg->palette[i][1];
    entry[2] = ximg->palette[i][0];
    entry[3] = 0;
  }
}

/* The first bytes of an XIMG file as the module is shown them, into head
 * (IMGFILTER_HEADER_PROBE_BYTES); returns their count. */
static size_t shownHead(const LoadContext *context, uint8_t *head) {
  memcpy(head, context->ximgHeader.standardHeader, IMGFILTER_XIMG_STANDARD_HEADER_BYTES);
  const size_t offset = context->ximgHeader.recordOffset;
  const size_t records = context->held > offset ? context->held - offset : 0;
  const size_t taken = MIN(records, (size_t)(IMGFILTER_HEADER_PROBE_BYTES - IMGFILTER_XIMG_STANDARD_HEADER_BYTES));
  if (taken > 0) memcpy(head + IMGFILTER_XIMG_STANDARD_HEADER_BYTES, context->bytes + offset, taken);
  return IMGFILTER_XIMG_STANDARD_HEADER_BYTES + taken;
}

/* One run of the module over the bytes so far. On the last run (final) every
 * failure is the load's; before it, running out of bytes is only the end of
 * what has arrived. */
static gboolean runModule(LoadContext *context, gboolean final, GError **error) {
  MemoryFile file = heldFile(context);
  char name[MEMORY_FILE_NAME_SIZE];
  memoryFileName(&file, name);
  BitmapRecord bitmap = {0};
  bitmap.bitsPerPixel = 24;
  LoadRequest request = {0};
  request.fileName = name;
  request.bitmap = &bitmap;
  request.rowSink = acceptRow;
  request.infoService = describeMemoryFile;
  request.readBufferSize = READ_BUFFER_SIZE;
  request.sinkUserData = (intptr_t)context;
  const int32_t result = context->binding->load(&request);
  /* The palette is the loader's, whatever the outcome. */
  context->binding->releasePalette(bitmap.palette);
  context->bytesAtLastRun = context->held;
  announceRows(context);
  if (result == LOADER_STOPPED && context->failure != NULL) {
    g_propagate_error(error, context->failure);
    context->failure = NULL;
    return FALSE;
  }
  if (result == RESULT_OK) {
    if (context->rowsDone != context->info.height) {
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "%s",
                  imgfilterShortLoadText(context->rowsDone, context->info.height));
      return FALSE;
    }
    context->complete = TRUE;
    return TRUE;
  }
  if (result == RESULT_CORRUPT_ROW && !final) return TRUE;
  setLoadFailure(error, result, context->rowsDone, context->info.height);
  return FALSE;
}

/* The size the application asks for in size-prepared, when it is a
 * reduction the loader can make as the rows come; else the picture's own,
 * which gdk-pixbuf then scales itself. */
static void chooseTargetSize(LoadContext *context, int width, int height) {
  const gboolean reduction =
      width >= 1 && height >= 1 && width <= context->info.width && height <= context->info.height;
  context->targetWidth = reduction ? width : context->info.width;
  context->targetHeight = reduction ? height : context->info.height;
}

/* Learns the header from the bytes so far and sends size-prepared. TRUE
 * also while the header is still incomplete and more bytes may come. */
static gboolean describe(LoadContext *context, gboolean final, GError **error) {
  MemoryFile file = heldFile(context);
  int32_t result = probeMemoryFile(context->binding, &file, &context->info);
  ImgfilterXimg ximg;
  if (result != RESULT_OK && !context->ximg &&
      imgfilterReadXimg(context->bytes, context->held, &ximg) == IMGFILTER_XIMG_READABLE) {
    takeXimg(context, &ximg);
    file = heldFile(context);
    result = probeMemoryFile(context->binding, &file, &context->info);
  }
  if (result == RESULT_OPEN_FAILED) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                        "out of memory for another open file");
    return FALSE;
  }
  if (result != RESULT_OK) {
    if (context->held < headerNeed(context) && !final) return TRUE;
    /* The probe says only yes or no; the header says more (of an XIMG file,
     * the one shown to the module). A GEM IMG file cut short is a corrupt
     * one; anything else is not one this loader reads. */
    uint8_t shown[IMGFILTER_HEADER_PROBE_BYTES];
    const size_t shownSize = context->ximg ? shownHead(context, shown) : 0;
    const uint8_t *head = context->ximg ? shown : context->bytes;
    const size_t count = context->ximg ? shownSize : context->held;
    const char *why = imgfilterRefusalText(head, count);
    const gboolean cutShort = imgfilterHeaderKind(head, count) == IMGFILTER_HEADER_TRUNCATED;
    g_set_error_literal(error, GDK_PIXBUF_ERROR,
                        cutShort ? GDK_PIXBUF_ERROR_CORRUPT_IMAGE : GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                        why != NULL ? why : imgfilterResultText(result));
    return FALSE;
  }
  if (context->info.width <= 0 || context->info.height <= 0) {
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        imgfilterNoPixelsText((uint32_t)context->info.width, (uint32_t)context->info.height));
    return FALSE;
  }
  context->described = TRUE;
  context->facts = headerFacts(context->bytes, context->ximg ? context->ximgHeader.recordOffset : 0);
  int width = context->info.width;
  int height = context->info.height;
  if (context->sizeFunc != NULL) context->sizeFunc(&width, &height, context->userData);
  if (width == 0 || height == 0) {
    /* The application wanted the size alone. */
    g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                        "the application asked for a picture of no pixels");
    return FALSE;
  }
  chooseTargetSize(context, width, height);
  return TRUE;
}

static gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                          GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError **error) {
  const ModuleBinding *binding = usableBinding(error);
  if (binding == NULL) return NULL;
  LoadContext *context = g_new0(LoadContext, 1);
  context->sizeFunc = sizeFunc;
  context->preparedFunc = preparedFunc;
  context->updatedFunc = updatedFunc;
  context->userData = userData;
  context->binding = binding;
  return context;
}

static gboolean runWhatTheBytesAllow(LoadContext *context, gboolean final, GError **error) {
  if (!context->described) {
    if (!describe(context, final, error)) return FALSE;
    if (!context->described) return TRUE;
  }
  const gboolean doubled = context->held >= 2 * context->bytesAtLastRun;
  if (!final && !doubled) return TRUE;
  return runModule(context, final, error);
}

/* A failed load stays failed with its first reason, without running the
 * module again over a hostile file. */
static gboolean keepFailure(LoadContext *context, GError *failure, GError **error) {
  context->loadFailure = failure;
  g_propagate_error(error, g_error_copy(failure));
  return FALSE;
}

static gboolean advance(LoadContext *context, gboolean final, GError **error) {
  if (context->complete) return TRUE;
  if (context->loadFailure != NULL) {
    g_propagate_error(error, g_error_copy(context->loadFailure));
    return FALSE;
  }
  GError *failure = NULL;
  if (runWhatTheBytesAllow(context, final, &failure)) return TRUE;
  return keepFailure(context, failure, error);
}

/* How many more bytes the loader takes now: up to the probe's before the
 * header is known, then up to the bound. */
static size_t takeable(const LoadContext *context) {
  if (!context->described) return context->held < headerNeed(context) ? headerNeed(context) - context->held : 0;
  const uint64_t bound = heldBound(context);
  return bound > context->held ? (size_t)MIN(bound - context->held, (uint64_t)G_MAXSIZE / 2) : 0;
}

/* Holds count more bytes, which takeable allowed. The buffer doubles, but
 * never past the bound. */
static gboolean hold(LoadContext *context, const guchar *buffer, size_t count, GError **error) {
  if (count > context->room - context->held) {
    const size_t needed = context->held + count;
    size_t room = context->room < 4096 ? 4096 : context->room;
    while (room < needed) room = room > G_MAXSIZE / 2 ? G_MAXSIZE : 2 * room;
    if (context->described) room = (size_t)MAX((uint64_t)needed, MIN((uint64_t)room, heldBound(context)));
    uint8_t *grown = g_try_realloc(context->bytes, room);
    if (grown == NULL) {
      /* Kept, as every failure of the load is: the close that gdk-pixbuf
       * makes after a failed write would otherwise decode the bytes held. */
      GError *failure = g_error_new(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                                    "not enough memory to hold %zu bytes of the file", context->held + count);
      return keepFailure(context, failure, error);
    }
    context->bytes = grown;
    context->room = room;
  }
  memcpy(context->bytes + context->held, buffer, count);
  context->held += count;
  return TRUE;
}

/* The bytes have reached the bound: one more run decides whether the rows
 * they hold allow more. */
static gboolean passBound(LoadContext *context, GError **error) {
  if (!advance(context, FALSE, error)) return FALSE;
  if (context->complete || takeable(context) > 0) return TRUE;
  if (context->bytesAtLastRun != context->held) {
    GError *failure = NULL;
    if (!runModule(context, FALSE, &failure)) return keepFailure(context, failure, error);
    if (context->complete || takeable(context) > 0) return TRUE;
  }
  /* More data than the next row can need: the module, given all of it,
   * would find that row corrupt, and says so in the same words. */
  GError *failure = NULL;
  setLoadFailure(&failure, RESULT_CORRUPT_ROW, context->rowsDone, context->info.height);
  return keepFailure(context, failure, error);
}

static gboolean loadIncrement(gpointer data, const guchar *buffer, guint size, GError **error) {
  LoadContext *context = data;
  while (size > 0) {
    /* Bytes after a complete picture are not the picture's. */
    if (context->complete) return TRUE;
    if (context->loadFailure != NULL) return advance(context, FALSE, error);
    if (takeable(context) == 0 && !passBound(context, error)) return FALSE;
    const size_t count = MIN((size_t)size, takeable(context));
    if (count == 0) continue;
    if (!hold(context, buffer, count, error)) return FALSE;
    buffer += count;
    size -= (guint)count;
    if (!advance(context, FALSE, error)) return FALSE;
  }
  return TRUE;
}

static void freeContext(LoadContext *context) {
  if (context->pixbuf != NULL) g_object_unref(context->pixbuf);
  rowScalerFree(context->scaler);
  g_free(context->bytes);
  g_clear_error(&context->failure);
  g_clear_error(&context->loadFailure);
  g_free(context);
}

static gboolean stopLoad(gpointer data, GError **error) {
  LoadContext *context = data;
  const gboolean loaded = advance(context, TRUE, error);
  freeContext(context);
  return loaded;
}

/* ---- Saving ------------------------------------------------------------- */

/* The host's conversion record; the module reads only its invert byte. */
struct ColorRecord {
  uint8_t bytes[16];
};

typedef struct SaveSession {
  GdkPixbuf *pixbuf;
  int threshold;
  uint8_t *row;
  ColorRecord colour;
  GdkPixbufSaveFunc saveFunc;
  gpointer saveData;
  GError *writeFailure;
} SaveSession;

static int32_t prepareRows(BitmapRecord *bitmap, ConvertContext *context, int32_t bitsPerPixel, int32_t *convertOption,
                           uint8_t **rowBuffer, int32_t lineCount, intptr_t convertParamA, intptr_t convertParamB,
                           ColorRecord **colorRecord) {
  (void)bitmap;
  (void)bitsPerPixel;
  (void)convertOption;
  (void)lineCount;
  (void)convertParamB;
  SaveSession *session = (SaveSession *)convertParamA; /* NOLINT(performance-no-int-to-ptr) */
  *context = session;
  const gsize rowBytes = ((gsize)gdk_pixbuf_get_width(session->pixbuf) + 7) / 8;
  /* Never empty, so that a row buffer exists whatever the width. */
  session->row = g_try_malloc0(rowBytes > 0 ? rowBytes : 1);
  if (session->row == NULL) return RESULT_NO_MEMORY;
  *rowBuffer = session->row;
  *colorRecord = &session->colour;
  return RESULT_OK;
}

static int32_t fetchPixbufRow(BitmapRecord *bitmap, ConvertContext context, uint8_t *rowBuffer, int32_t index,
                              int32_t lineCount, int32_t convertOption, intptr_t convertParamA, intptr_t convertParamB,
                              ColorRecord *colorRecord) {
  (void)bitmap;
  (void)lineCount;
  (void)convertOption;
  (void)convertParamA;
  (void)convertParamB;
  (void)colorRecord;
  const SaveSession *session = context;
  GdkPixbuf *pixbuf = session->pixbuf;
  const int width = gdk_pixbuf_get_width(pixbuf);
  if (index < 0 || index >= gdk_pixbuf_get_height(pixbuf)) return LOADER_STOPPED;
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const gboolean alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar *pixel = gdk_pixbuf_read_pixels(pixbuf) + (gsize)index * (gsize)gdk_pixbuf_get_rowstride(pixbuf);
  memset(rowBuffer, 0, ((size_t)width + 7) / 8);
  for (int x = 0; x < width; ++x, pixel += channels) {
    unsigned red = pixel[0], green = pixel[1], blue = pixel[2];
    if (alpha) {
      red = imgfilterOverWhite(red, pixel[3]);
      green = imgfilterOverWhite(green, pixel[3]);
      blue = imgfilterOverWhite(blue, pixel[3]);
    }
    if (imgfilterIsBlack(imgfilterLuminance(red, green, blue), session->threshold))
      rowBuffer[x / 8] |= (uint8_t)(0x80 >> (x % 8));
  }
  return RESULT_OK;
}

static int32_t finishRows(BitmapRecord *bitmap, ConvertContext *context, int32_t *convertOption, uint8_t **rowBuffer,
                          ColorRecord **colorRecord) {
  (void)bitmap;
  (void)convertOption;
  SaveSession *session = *context;
  if (session != NULL) {
    g_free(session->row);
    session->row = NULL;
  }
  *context = NULL;
  *rowBuffer = NULL;
  *colorRecord = NULL;
  return RESULT_OK;
}

static int writeToSaveFunc(void *sinkData, const uint8_t *bytes, size_t count) {
  SaveSession *session = sinkData;
  if (session->writeFailure != NULL) return 0;
  return session->saveFunc((const gchar *)bytes, count, &session->writeFailure, session->saveData) ? 1 : 0;
}

static gboolean parseThreshold(const char *text, int *threshold, GError **error) {
  char *end = NULL;
  const long value = strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 0 || value > 255) {
    g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                "the threshold must be a whole number from 0 to 255, not \"%s\"", text);
    return FALSE;
  }
  *threshold = (int)value;
  return TRUE;
}

/* A resolution in dots per inch, 1 to 65535 as gemimg's --dpi takes it; 0
 * for text that is not one. */
static unsigned dotsPerInchIn(const char *text) {
  char *end = NULL;
  const long value = text == NULL ? 0 : strtol(text, &end, 10);
  return text != NULL && *text != '\0' && *end == '\0' && value >= 1 && value <= 65535 ? (unsigned)value : 0;
}

typedef struct SaveOptions {
  int threshold;
  unsigned xDpi; /* 0: not given */
  unsigned yDpi;
} SaveOptions;

static gboolean readSaveOptions(char **keys, char **values, SaveOptions *options, GError **error) {
  options->threshold = IMGFILTER_DEFAULT_THRESHOLD;
  options->xDpi = options->yDpi = 0;
  for (int i = 0; keys != NULL && keys[i] != NULL; ++i) {
    const gboolean x = strcmp(keys[i], "x-dpi") == 0;
    if (x || strcmp(keys[i], "y-dpi") == 0) {
      const unsigned dpi = dotsPerInchIn(values[i]);
      if (dpi == 0) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                    "%s must be a whole number of dots per inch from 1 to 65535, not \"%s\"", keys[i], values[i]);
        return FALSE;
      }
      *(x ? &options->xDpi : &options->yDpi) = dpi;
      continue;
    }
    if (strcmp(keys[i], "threshold") != 0) {
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                  "unknown option \"%s\" for saving a GEM IMG file; there are \"threshold\", \"x-dpi\" and "
                  "\"y-dpi\"",
                  keys[i]);
      return FALSE;
    }
    if (!parseThreshold(values[i], &options->threshold, error)) return FALSE;
  }
  return TRUE;
}

/* The pixel size to write, in micrometres: as the options give it, else as
 * the pixbuf's own x-dpi and y-dpi give it (a loader's); a side given alone
 * stands for both. 0 x 0 when neither says: the module's 85 x 85 stays. */
static void chooseMicrons(const SaveOptions *options, GdkPixbuf *pixbuf, uint16_t *width, uint16_t *height) {
  unsigned x = options->xDpi;
  unsigned y = options->yDpi;
  if (x == 0 && y == 0) {
    x = dotsPerInchIn(gdk_pixbuf_get_option(pixbuf, "x-dpi"));
    y = dotsPerInchIn(gdk_pixbuf_get_option(pixbuf, "y-dpi"));
  }
  if (x == 0) x = y;
  if (y == 0) y = x;
  *width = imgfilterMicronsFromDotsPerInch(x);
  *height = imgfilterMicronsFromDotsPerInch(y);
}

static void setSaveFailure(GError **error, int32_t result, SaveSession *session) {
  if (session->writeFailure != NULL) {
    g_propagate_error(error, session->writeFailure);
    session->writeFailure = NULL;
    return;
  }
  const int width = gdk_pixbuf_get_width(session->pixbuf);
  const int height = gdk_pixbuf_get_height(session->pixbuf);
  switch (result) {
    case RESULT_BAD_FORMAT:
      g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                          imgfilterTooLargeText((uint64_t)width, (uint64_t)height));
      return;
    case RESULT_NO_MEMORY:
      g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "out of memory");
      return;
    case RESULT_WRITE_FAILED:
      g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "the write was cut short");
      return;
    case RESULT_CREATE_FAILED:
      g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                          "out of memory for another open file");
      return;
    default:
      g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "the filter module failed with result %d", result);
  }
}

static gboolean saveToCallback(GdkPixbufSaveFunc saveFunc, gpointer userData, GdkPixbuf *pixbuf, gchar **keys,
                               gchar **values, GError **error) {
  SaveSession session = {0};
  SaveOptions options;
  if (!readSaveOptions(keys, values, &options, error)) return FALSE;
  session.threshold = options.threshold;
  const ModuleBinding *binding = usableBinding(error);
  if (binding == NULL) return FALSE;
  session.pixbuf = pixbuf;
  session.saveFunc = saveFunc;
  session.saveData = userData;

  MemoryFile file = {NULL, 0, writeToSaveFunc, &session, NULL, 0, 0, 0};
  uint16_t microns[2];
  chooseMicrons(&options, pixbuf, &microns[0], &microns[1]);
  uint8_t pixelSize[IMGFILTER_PIXEL_SIZE_BYTES];
  if (microns[0] != 0) {
    imgfilterPixelSizeBytes(microns[0], microns[1], pixelSize);
    file.splice = pixelSize;
    file.spliceOffset = IMGFILTER_PIXEL_SIZE_OFFSET;
    file.spliceReplaced = file.spliceCount = IMGFILTER_PIXEL_SIZE_BYTES;
  }
  char name[MEMORY_FILE_NAME_SIZE];
  memoryFileName(&file, name);
  BitmapRecord bitmap = {0};
  bitmap.width = gdk_pixbuf_get_width(pixbuf);
  bitmap.height = gdk_pixbuf_get_height(pixbuf);
  bitmap.bitsPerPixel = 8 * gdk_pixbuf_get_n_channels(pixbuf);
  bitmap.flags = BITMAP_FLAG_SET_UP;
  bitmap.rowOrder = ROW_ORDER_TOP_DOWN;
  SaveRequest request = {0};
  request.fileName = name;
  request.bitmap = &bitmap;
  request.bitsPerPixel = 1;
  request.convertParamA = (intptr_t)&session;
  request.prepareConvert = prepareRows;
  request.finishConvert = finishRows;
  request.fetchRow = fetchPixbufRow;
  const int32_t result = binding->save(&request);
  if (result == RESULT_OK) return TRUE;
  setSaveFailure(error, result, &session);
  return FALSE;
}

static gboolean isSaveOptionSupported(const gchar *key) {
  return g_strcmp0(key, "threshold") == 0 || g_strcmp0(key, "x-dpi") == 0 || g_strcmp0(key, "y-dpi") == 0;
}

/* ---- Registration ------------------------------------------------------- */

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info);

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule *module) {
  module->begin_load = beginLoad;
  module->stop_load = stopLoad;
  module->load_increment = loadIncrement;
  module->save_to_callback = saveToCallback;
  module->is_save_option_supported = isSaveOptionSupported;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat *info) {
  /* The probe's rules: version 1, header length 8 or 9 words, 1 or 4 planes;
   * and XIMG files. 'z' is a zero byte; the prefix holds a placeholder there. */
  static GdkPixbufModulePattern signature[] = {
      {"x\001x\010x\001", "z z z ", 100},
      {"x\001x\010x\004", "z z z ", 100},
      {"x\001x\011x\001", "z z z ", 100},
      {"x\001x\011x\004", "z z z ", 100},
      /* XIMG, its header of any length ('x' takes any byte): those of one
       * or four planes are read, the others refused in words that say so. */
      {"x\001xxxxxxxxxxxxxxXIMG", "z xxxxxxxxxxxxxx    ", 100},
      {NULL, NULL, 0},
  };
  static gchar *mimeTypes[] = {"image/x-gem", NULL};
  static gchar *extensions[] = {"img", NULL};
  info->name = "gemimg";
  info->signature = signature;
  info->description = "GEM IMG image";
  info->mime_types = mimeTypes;
  info->extensions = extensions;
  info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
  info->license = "MIT";
}
