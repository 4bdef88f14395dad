// Loaded into tshark with LD_PRELOAD when the gate's tables are drawn up: when tshark
// cleans up, every uat: table is registered, and this prints each one's file name, display
// name and the text mode of each field (5 a file, 6 a folder). The offsets are those of
// libwireshark 4.0's table and field records, checked against tables of known shape.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
typedef void (*cb_t)(void *table, void *user);
extern void uat_foreach_table(cb_t cb, void *user);
static void each(void *t, void *user) {
  FILE *out = user;
  char *base = t;
  const char *name = *(const char **)(base + 0);
  const char *file = *(const char **)(base + 16);
  char *fields = *(char **)(base + 104);
  unsigned ncols = *(unsigned *)(base + 120);
  fprintf(out, "%s\t%s\t%u", file ? file : "", name ? name : "", ncols);
  for (unsigned i = 0; fields && i < ncols; i++) {
    char *f = fields + i * 96;
    fprintf(out, "\t%s=%d", *(const char **)f, *(int *)(f + 16));
  }
  fprintf(out, "\n");
}
void epan_cleanup(void) {
  const char *path = getenv("UAT_DUMP");
  FILE *out = path ? fopen(path, "w") : stderr;
  uat_foreach_table(each, out);
  if (path) fclose(out);
  void (*real)(void) = (void (*)(void))dlsym(RTLD_NEXT, "epan_cleanup");
  if (real) real();
}
