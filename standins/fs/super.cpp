/* Freezing, until it exists: no filesystem is ever frozen. */
#include <qarno/fs.h>

void sb_start_write(super_block *) {}
void sb_end_write(super_block *) {}
bool sb_start_write_trylock(super_block *) { return true; }
void sb_start_pagefault(super_block *) {}
void sb_end_pagefault(super_block *) {}
