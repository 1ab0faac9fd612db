/* The proc filesystem, as far as start-up calls it (standins/fs/proc/root.cpp until it exists). */
#pragma once

/* Start-up, before the first process: the filesystem type and the top-level entries. */
void proc_root_init();
