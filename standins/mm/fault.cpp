/*
 * What the fault path needs of the memory manager until it exists: the
 * out-of-memory handling does nothing, and the address-space lock has no
 * other holder to wait for.
 */
#include <qarno/mm.h>

void pagefault_out_of_memory() {}
void mmap_read_lock(mm_struct *) {}
void mmap_read_unlock(mm_struct *) {}
