// SPDX-License-Identifier: MIT
/* content_type FILE...: prints, for each file, the content type that GIO
 * gives it from its name and first 4 KiB, as a file manager or a viewer
 * sees it, with the MIME database of the environment (XDG_DATA_DIRS). */
#include <gio/gio.h>
#include <stdio.h>

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    guchar head[4096];
    FILE *file = fopen(argv[i], "rb");
    const size_t count = file != NULL ? fread(head, 1, sizeof head, file) : 0;
    if (file != NULL) fclose(file);
    gchar *type = g_content_type_guess(argv[i], head, count, NULL);
    gchar *mime = g_content_type_get_mime_type(type);
    printf("%s %s\n", argv[i], mime != NULL ? mime : type);
    g_free(mime);
    g_free(type);
  }
  return 0;
}
