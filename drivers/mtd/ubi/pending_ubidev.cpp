/*
 * Temporary definitions of UBI calls whose files have not landed on this
 * branch yet; weak, so a real definition wins. Each goes when its real
 * file is merged.
 */
#include <qarno/errno.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include "ubi.h"

__attribute__((weak)) int ubi_attach(ubi_device *, int) { return -ENODEV; }
__attribute__((weak)) int ubi_change_vtbl_record(ubi_device *, int, ubi_vtbl_record *) { return -ENODEV; }
__attribute__((weak)) void ubi_wl_close(ubi_device *) {}
__attribute__((weak)) int ubi_check_volume(ubi_device *, int) { return 0; }
__attribute__((weak)) int ubi_eba_read_leb(ubi_device *, ubi_volume *, int, void *, int, int, int) { return -ENODEV; }
__attribute__((weak)) int ubi_eba_write_leb(ubi_device *, ubi_volume *, int, const void *, int, int) { return -ENODEV; }
__attribute__((weak)) int ubi_eba_atomic_leb_change(ubi_device *, ubi_volume *, int, const void *, int) { return -ENODEV; }
__attribute__((weak)) int ubi_eba_unmap_leb(ubi_device *, ubi_volume *, int) { return -ENODEV; }
__attribute__((weak)) int ubi_wl_flush(ubi_device *, int, int) { return 0; }

__attribute__((weak)) int ubi_thread(void *)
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
