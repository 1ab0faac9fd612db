/* Until the other UBI files land: just enough to link; weak, so a real definition wins. */
#include <qarno/errno.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include "ubi.h"

#define WEAK __attribute__((weak))
WEAK int ubi_attach(ubi_device *, int) { return -ENODEV; }
WEAK int ubi_calc_data_len(const ubi_device *, const void *, int len) { return len; }
WEAK int ubi_change_vtbl_record(ubi_device *, int, ubi_vtbl_record *) { return -ENOSYS; }
WEAK int ubi_vtbl_rename_volumes(ubi_device *, list_head *) { return -ENOSYS; }
WEAK int ubi_check_volume(ubi_device *, int) { return 0; }
WEAK void ubi_update_reserved(ubi_device *) {}
WEAK void ubi_dump_mkvol_req(const ubi_mkvol_req *) {}
WEAK int ubi_eba_atomic_leb_change(ubi_device *, ubi_volume *, int, const void *, int) { return -ENOSYS; }
WEAK int ubi_eba_read_leb(ubi_device *, ubi_volume *, int, void *, int, int, int) { return -ENOSYS; }
WEAK int ubi_eba_unmap_leb(ubi_device *, ubi_volume *, int) { return -ENOSYS; }
WEAK int ubi_eba_write_leb(ubi_device *, ubi_volume *, int, const void *, int, int) { return -ENOSYS; }
WEAK int ubi_eba_write_leb_st(ubi_device *, ubi_volume *, int, const void *, int, int) { return -ENOSYS; }
WEAK int ubi_wl_flush(ubi_device *, int, int) { return 0; }
WEAK void ubi_wl_close(ubi_device *) {}
WEAK int ubi_thread(void *)
{
	task_struct *me = get_current();
	for (;;) {
		me->state = TASK_INTERRUPTIBLE;
		if (kthread_should_stop())
			break;
		schedule();
	}
	me->state = TASK_RUNNING;
	return 0;
}
