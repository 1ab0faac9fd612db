/*
 * Stand-ins for the eraseblock association and wear levelling until they
 * are merged: attaching builds neither, and the layout volume cannot be
 * written at run time.
 */
#include <qarno/errno.h>
#include "ubi.h"

int ubi_wl_init(ubi_device *, ubi_attach_info *) { return 0; }
void ubi_wl_close(ubi_device *) {}
int ubi_eba_init(ubi_device *, ubi_attach_info *) { return 0; }
int ubi_eba_unmap_leb(ubi_device *, ubi_volume *, int) { return -ENOSYS; }
int ubi_eba_write_leb(ubi_device *, ubi_volume *, int, const void *, int, int) { return -ENOSYS; }
int ubi_eba_read_leb(ubi_device *, ubi_volume *, int, void *, int, int, int) { return -ENOSYS; }
