/* Until the other UBI files land: just enough to link; weak, so a real definition wins. */
#include <qarno/errno.h>
#include "ubi.h"

__attribute__((weak)) kmem_cache *ubi_wl_entry_slab;
__attribute__((weak)) ubi_av *ubi_find_av(const ubi_attach_info *, int) { return nullptr; }
__attribute__((weak)) int ubi_calc_data_len(const ubi_device *, const void *, int len) { return len; }
__attribute__((weak)) void ubi_calculate_reserved(ubi_device *) {}
__attribute__((weak)) int ubi_attach(ubi_device *, int) { return -ENOSYS; }
