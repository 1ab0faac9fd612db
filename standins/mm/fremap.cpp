/* Nonlinear file mappings, until they exist: a mapping's pages cannot be remapped. */
#include <qarno/errno.h>
#include <qarno/mm.h>

int generic_file_remap_pages(vm_area_struct *, unsigned long, unsigned long, unsigned long) { return -EINVAL; }
