/* Freezing, until it exists: no filesystem is ever frozen, and a request to freeze one is not supported. */
#include <qarno/errno.h>
#include <qarno/fs.h>

void sb_start_write(super_block *) {}
void sb_end_write(super_block *) {}
void sb_start_pagefault(super_block *) {}
void sb_end_pagefault(super_block *) {}
int freeze_super(super_block *) { return -EOPNOTSUPP; }
int thaw_super(super_block *) { return -EINVAL; }
