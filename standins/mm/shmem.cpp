/*
 * tmpfs, until it exists: start-up registers no type and makes no internal
 * mount, and a shared anonymous mapping gets no object behind it, so its
 * pages are plain anonymous memory.
 */
#include <qarno/mm.h>

int shmem_init() { return 0; }

int shmem_zero_setup(vm_area_struct *) { return 0; }
