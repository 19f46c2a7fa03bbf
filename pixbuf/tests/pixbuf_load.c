// SPDX-License-Identifier: MIT
/* pixbuf_load FILE: loads FILE through gdk-pixbuf as a program would, once
 * with gdk_pixbuf_new_from_file and once with a GdkPixbufLoader fed 4 KiB
 * pieces, with the built loader (and the built module, unless GEMIMG_MODULE
 * names another). Prints each failure's message on standard error. Exit
 * status: 0 when both loaded, 1 when both failed, 2 when they disagree. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>

static gboolean loadInPieces(const char *path, GError **error) {
  gchar *bytes = NULL;
  gsize size = 0;
  if (!g_file_get_contents(path, &bytes, &size, error)) return FALSE;
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new();
  gboolean ok = TRUE;
  for (gsize at = 0; ok && at < size; at += 4096) {
    ok = gdk_pixbuf_loader_write(loader, (const guchar *)bytes + at, MIN(4096, size - at), error);
  }
  ok = gdk_pixbuf_loader_close(loader, ok ? error : NULL) && ok;
  g_object_unref(loader);
  g_free(bytes);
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
  if (fromFile != inPieces) return 2;
  return fromFile ? 0 : 1;
}
