/* Until the other UBI files land: just enough to link; weak, so a real definition wins. */
#include <qarno/errno.h>
#include "ubi.h"

#define WEAK __attribute__((weak))
WEAK int ubi_vtbl_rename_volumes(ubi_device *, list_head *) { return -ENOSYS; }
WEAK void ubi_update_reserved(ubi_device *) {}
WEAK void ubi_dump_mkvol_req(const ubi_mkvol_req *) {}
