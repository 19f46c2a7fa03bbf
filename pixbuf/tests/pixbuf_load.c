// SPDX-License-Identifier: MIT
/* pixbuf_load FILE: loads FILE through gdk-pixbuf as a program would, once
 * with gdk_pixbuf_new_from_file and once with a GdkPixbufLoader fed the
 * file in 4 KiB pieces as it is read, with the built loader (and the built
 * module, unless GEMIMG_MODULE names another). Prints each failure's
 * message on standard error, and last the process's peak resident size
 * ("peak RSS: N KiB"). Exit status: 0 when both loaded, 1 when both failed,
 * 2 when they disagree. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <sys/resource.h>

#define PIECE 4096

static gboolean loadInPieces(const char *path, GError **error) {
  FILE *file = fopen(path, "rb");
  if (file == NULL) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_NOENT, "cannot open %s", path);
    return FALSE;
  }
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
  gboolean ok = TRUE;
  guchar piece[PIECE];
  for (size_t count; ok && (count = fread(piece, 1, sizeof piece, file)) > 0;) {
    ok = gdk_pixbuf_loader_write(loader, piece, count, error);
  }
  fclose(file);
  ok = gdk_pixbuf_loader_close(loader, ok ? error : NULL) && ok;
  g_object_unref(loader);
  return ok;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: pixbuf_load FILE\n");
    return 2;
  }
  g_setenv("GDK_PIXBUF_MODULE_FILE", PIXBUF_TEST_LOADERS_CACHE, TRUE);
  g_setenv("GEMIMG_MODULE", PIXBUF_TEST_MODULE, FALSE);
  g_setenv("XDG_DATA_DIRS", PIXBUF_TEST_MIME_DATA ":/usr/local/share:/usr/share", TRUE);
  GError *error = NULL;
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_file(argv[1], &error);
  const gboolean fromFile = pixbuf != NULL;
  if (pixbuf != NULL) g_object_unref(pixbuf);
  if (error != NULL) fprintf(stderr, "new_from_file: %s\n", error->message);
  g_clear_error(&error);
  const gboolean inPieces = loadInPieces(argv[1], &error);
  if (error != NULL) fprintf(stderr, "loader: %s\n", error->message);
  g_clear_error(&error);
  struct rusage usage;
  if (getrusage(RUSAGE_SELF, &usage) == 0) fprintf(stderr, "peak RSS: %ld KiB\n", usage.ru_maxrss);
  if (fromFile != inPieces) return 2;
  return fromFile ? 0 : 1;
}
