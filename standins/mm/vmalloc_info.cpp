/* The mapping area's usage, until it is summed: none used, no free gap. */
#include <qarno/vmalloc.h>

void get_vmalloc_info(vmalloc_info *vmi) { vmi->used = vmi->largest_chunk = 0; }
