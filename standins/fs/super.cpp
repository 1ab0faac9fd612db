/* Super blocks, until filesystems exist: there are none, and none is ever frozen. */
#include <qarno/fs.h>

constinit LIST_HEAD(super_blocks);

void sb_start_write(super_block *) {}
void sb_end_write(super_block *) {}
void sb_start_pagefault(super_block *) {}
void sb_end_pagefault(super_block *) {}
