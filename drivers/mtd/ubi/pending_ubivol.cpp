/* Until the other UBI files land: just enough to link. */
#include <qarno/errno.h>
#include "ubi.h"

DEFINE_MUTEX(ubi_devices_mutex);
device_class ubi_class;
void ubi_assert_failed(const char *, unsigned) {}
int ubi_attach_mtd_dev(mtd_info *, int, int, int) { return -ENOSYS; }
int ubi_detach_mtd_dev(int, int) { return -ENOSYS; }
int ubi_calc_data_len(const ubi_device *, const void *, int len) { return len; }
int ubi_change_vtbl_record(ubi_device *, int, ubi_vtbl_record *) { return -ENOSYS; }
int ubi_vtbl_rename_volumes(ubi_device *, list_head *) { return -ENOSYS; }
int ubi_check_volume(ubi_device *, int) { return 0; }
void ubi_update_reserved(ubi_device *) {}
void ubi_dump_mkvol_req(const ubi_mkvol_req *) {}
void ubi_dump_vol_info(const ubi_volume *) {}
void ubi_dump_vtbl_record(const ubi_vtbl_record *, int) {}
int ubi_eba_atomic_leb_change(ubi_device *, ubi_volume *, int, const void *, int) { return -ENOSYS; }
int ubi_eba_read_leb(ubi_device *, ubi_volume *, int, void *, int, int, int) { return -ENOSYS; }
int ubi_eba_unmap_leb(ubi_device *, ubi_volume *, int) { return -ENOSYS; }
int ubi_eba_write_leb(ubi_device *, ubi_volume *, int, const void *, int, int) { return -ENOSYS; }
int ubi_eba_write_leb_st(ubi_device *, ubi_volume *, int, const void *, int, int) { return -ENOSYS; }
int ubi_wl_flush(ubi_device *, int, int) { return -ENOSYS; }
ubi_device *ubi_get_by_major(int) { return nullptr; }
ubi_device *ubi_get_device(int) { return nullptr; }
void ubi_put_device(ubi_device *) {}
int ubi_major2num(int) { return -ENODEV; }
int ubi_volume_notify(ubi_device *, ubi_volume *, int) { return 0; }
ubi_volume_desc *ubi_open_volume(int, int, int) { return static_cast<ubi_volume_desc *>(ERR_PTR(-ENODEV)); }
ubi_volume_desc *ubi_open_volume_nm(int, const char *, int) { return static_cast<ubi_volume_desc *>(ERR_PTR(-ENODEV)); }
void ubi_close_volume(ubi_volume_desc *) {}
int ubi_is_mapped(ubi_volume_desc *, int) { return -ENOSYS; }
int ubi_leb_map(ubi_volume_desc *, int) { return -ENOSYS; }
int ubi_leb_unmap(ubi_volume_desc *, int) { return -ENOSYS; }
int ubi_sync(int) { return -ENOSYS; }
