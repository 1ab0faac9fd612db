/* The proc filesystem, until it exists: start-up registers no type and makes no entries. */
#include <qarno/proc_fs.h>

void proc_root_init() {}
