// SPDX-License-Identifier: MIT
/* pixbuf_hosts_read FILE PPM: what gdk-pixbuf makes of FILE with the built
 * loader, in the terms of the hosts' conformance test (tests/hosts):
 *
 *   claimed: yes|no         whether gdk-pixbuf takes FILE for the loader's
 *   picture: W x H          and its pixels written to PPM (binary RGB), or
 *   failed: MESSAGE         the GError of a load by the loader's type
 *   dpi: X x Y              the x-dpi and y-dpi options, each "none" where
 *                           the pixbuf has none
 *
 * The load feeds a GdkPixbufLoader the file in pieces, as programs do. */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdio.h>
#include <string.h>

#define PIECE 4096

static GdkPixbuf *load(const char *path, GError **error) {
  FILE *file = fopen(path, "rb");
  if (file == NULL) {
    g_set_error(error, G_FILE_ERROR, G_FILE_ERROR_NOENT, "cannot open %s", path);
    return NULL;
  }
  GdkPixbufLoader *loader = gdk_pixbuf_loader_new_with_type("gemimg", error);
  if (loader == NULL) {
    fclose(file);
    return NULL;
  }
  gboolean ok = TRUE;
  guchar piece[PIECE];
  for (size_t count; ok && (count = fread(piece, 1, sizeof piece, file)) > 0;) {
    ok = gdk_pixbuf_loader_write(loader, piece, count, error);
  }
  fclose(file);
  ok = gdk_pixbuf_loader_close(loader, ok ? error : NULL) && ok;
  GdkPixbuf *pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : NULL;
  if (pixbuf != NULL) g_object_ref(pixbuf);
  g_object_unref(loader);
  if (ok && pixbuf == NULL) g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "no pixbuf");
  return pixbuf;
}

static gboolean writePpm(const GdkPixbuf *pixbuf, const char *path) {
  FILE *file = fopen(path, "wb");
  if (file == NULL) return FALSE;
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar *pixels = gdk_pixbuf_read_pixels(pixbuf);
  gboolean ok = fprintf(file, "P6\n%d %d\n255\n", width, height) > 0;
  for (int y = 0; ok && y < height; y++) {
    for (int x = 0; ok && x < width; x++) {
      ok = fwrite(pixels + (size_t)y * (size_t)stride + (size_t)x * (size_t)channels, 1, 3, file) == 3;
    }
  }
  return fclose(file) == 0 && ok;
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: pixbuf_hosts_read FILE PPM\n");
    return 2;
  }
  g_setenv("GDK_PIXBUF_MODULE_FILE", PIXBUF_TEST_LOADERS_CACHE, TRUE);
  g_setenv("GEMIMG_MODULE", PIXBUF_TEST_MODULE, FALSE);
  g_setenv("XDG_DATA_DIRS", PIXBUF_TEST_MIME_DATA ":/usr/local/share:/usr/share", TRUE);
  const GdkPixbufFormat *format = gdk_pixbuf_get_file_info(argv[1], NULL, NULL);
  gchar *formatName = format != NULL ? gdk_pixbuf_format_get_name((GdkPixbufFormat *)format) : NULL;
  printf("claimed: %s\n", formatName != NULL && strcmp(formatName, "gemimg") == 0 ? "yes" : "no");
  g_free(formatName);
  GError *error = NULL;
  GdkPixbuf *pixbuf = load(argv[1], &error);
  if (pixbuf == NULL) {
    printf("failed: %s\n", error != NULL ? error->message : "no error");
    g_clear_error(&error);
    return 1;
  }
  printf("picture: %d x %d\n", gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf));
  const char *xDpi = gdk_pixbuf_get_option(pixbuf, "x-dpi");
  const char *yDpi = gdk_pixbuf_get_option(pixbuf, "y-dpi");
  printf("dpi: %s x %s\n", xDpi != NULL ? xDpi : "none", yDpi != NULL ? yDpi : "none");
  const gboolean written = writePpm(pixbuf, argv[2]);
  g_object_unref(pixbuf);
  if (!written) {
    perror(argv[2]);
    return 2;
  }
  return 0;
}
