/* Filesystem contexts, until they exist: no task has one, so there is nothing to set. */
#include <qarno/fs_struct.h>

void set_fs_root(fs_struct *, const path *) {}
void set_fs_pwd(fs_struct *, const path *) {}
