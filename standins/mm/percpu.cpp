/* Per-processor areas, until their allocator exists: one processor, nothing to set up. */
#include <qarno/bootmem.h>

void setup_per_cpu_areas() {}
