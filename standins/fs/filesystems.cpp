/* Filesystem kinds, until they can be registered: there are none to find. */
#include <qarno/fs.h>

fs_type *get_fs_type(const char *) { return nullptr; }
void put_filesystem(fs_type *) {}
