/* Until the other UBI files land: just enough to link; weak, so a real definition wins. */
#include <qarno/errno.h>
#include <qarno/miscdevice.h>
#include "ubi.h"

__attribute__((weak)) DEFINE_MUTEX(ubi_devices_mutex);
__attribute__((weak)) device_class ubi_class;
__attribute__((weak)) void ubi_assert_failed(const char *, unsigned) {}
__attribute__((weak)) int ubi_attach_mtd_dev(mtd_info *, int, int, int) { return -ENOSYS; }
__attribute__((weak)) int ubi_detach_mtd_dev(int, int) { return -ENOSYS; }
__attribute__((weak)) int ubi_calc_data_len(const ubi_device *, const void *, int len) { return len; }
__attribute__((weak)) int ubi_change_vtbl_record(ubi_device *, int, ubi_vtbl_record *) { return -ENOSYS; }
__attribute__((weak)) int ubi_vtbl_rename_volumes(ubi_device *, list_head *) { return -ENOSYS; }
__attribute__((weak)) int ubi_check_volume(ubi_device *, int) { return 0; }
__attribute__((weak)) void ubi_update_reserved(ubi_device *) {}
__attribute__((weak)) void ubi_dump_mkvol_req(const ubi_mkvol_req *) {}
__attribute__((weak)) void ubi_dump_vol_info(const ubi_volume *) {}
__attribute__((weak)) void ubi_dump_vtbl_record(const ubi_vtbl_record *, int) {}
__attribute__((weak)) int ubi_eba_atomic_leb_change(ubi_device *, ubi_volume *, int, const void *, int) { return -ENOSYS; }
__attribute__((weak)) int ubi_eba_read_leb(ubi_device *, ubi_volume *, int, void *, int, int, int) { return -ENOSYS; }
__attribute__((weak)) int ubi_eba_unmap_leb(ubi_device *, ubi_volume *, int) { return -ENOSYS; }
__attribute__((weak)) int ubi_eba_write_leb(ubi_device *, ubi_volume *, int, const void *, int, int) { return -ENOSYS; }
__attribute__((weak)) int ubi_eba_write_leb_st(ubi_device *, ubi_volume *, int, const void *, int, int) { return -ENOSYS; }
__attribute__((weak)) int ubi_wl_flush(ubi_device *, int, int) { return -ENOSYS; }
__attribute__((weak)) ubi_device *ubi_get_by_major(int) { return nullptr; }
__attribute__((weak)) ubi_device *ubi_get_device(int) { return nullptr; }
__attribute__((weak)) void ubi_put_device(ubi_device *) {}
__attribute__((weak)) int ubi_major2num(int) { return -ENODEV; }
__attribute__((weak)) int ubi_volume_notify(ubi_device *, ubi_volume *, int) { return 0; }
__attribute__((weak)) ubi_volume_desc *ubi_open_volume(int, int, int) { return static_cast<ubi_volume_desc *>(ERR_PTR(-ENODEV)); }
__attribute__((weak)) ubi_volume_desc *ubi_open_volume_nm(int, const char *, int) { return static_cast<ubi_volume_desc *>(ERR_PTR(-ENODEV)); }
__attribute__((weak)) void ubi_close_volume(ubi_volume_desc *) {}
__attribute__((weak)) int ubi_is_mapped(ubi_volume_desc *, int) { return -ENOSYS; }
__attribute__((weak)) int ubi_leb_map(ubi_volume_desc *, int) { return -ENOSYS; }
__attribute__((weak)) int ubi_leb_unmap(ubi_volume_desc *, int) { return -ENOSYS; }
__attribute__((weak)) int ubi_sync(int) { return -ENOSYS; }
__attribute__((weak)) miscdevice ubi_ctrl_cdev;
