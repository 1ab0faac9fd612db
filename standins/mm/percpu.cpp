/* Per-processor areas, until their allocator exists: one processor, nothing to set up or free. */
#include <qarno/bootmem.h>
#include <qarno/mm.h>

void setup_per_cpu_areas() {}
void free_percpu(void *) {}
