/* The root-mount data, until the root mounting exists: read-only and silent. */
#include <qarno/root_dev.h>

dev_t ROOT_DEV;
int root_mountflags = MS_RDONLY | MS_SILENT;
