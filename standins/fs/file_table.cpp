/* Open files, until they exist: their cache is not made, and no instance has open files to make read-only. */
#include <qarno/fs.h>

void files_init(unsigned long) {}
void mark_files_ro(super_block *) {}
