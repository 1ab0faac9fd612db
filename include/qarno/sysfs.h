/* sysfs: the filesystem of the kernel objects. */
#pragma once

/* Start-up, before the root mount tree is built: 0 or a negative error. */
int sysfs_init();
