/*
 * Temporary definitions of UBI calls whose files have not landed on this
 * branch yet; each goes when its real file is merged.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include "ubi.h"

void ubi_assert_failed(const char *func, unsigned line)
{
	printk(KERN_CRIT "UBI assert failed in %s at %u\n", func, line);
}

int ubi_attach(ubi_device *, int) { return -ENODEV; }
int ubi_change_vtbl_record(ubi_device *, int, ubi_vtbl_record *) { return -ENODEV; }
int ubi_resize_volume(ubi_volume_desc *, int) { return -ENODEV; }
void ubi_wl_close(ubi_device *) {}
int ubi_add_volume(ubi_device *, ubi_volume *) { return 0; }
void ubi_free_volume(ubi_device *ubi, ubi_volume *vol) { ubi->volumes[vol->vol_id] = nullptr; }
int ubi_check_volume(ubi_device *, int) { return 0; }
int ubi_eba_read_leb(ubi_device *, ubi_volume *, int, void *, int, int, int) { return -ENODEV; }
int ubi_eba_write_leb(ubi_device *, ubi_volume *, int, const void *, int, int) { return -ENODEV; }
int ubi_eba_atomic_leb_change(ubi_device *, ubi_volume *, int, const void *, int) { return -ENODEV; }
int ubi_eba_unmap_leb(ubi_device *, ubi_volume *, int) { return -ENODEV; }
int ubi_wl_flush(ubi_device *, int, int) { return 0; }

int ubi_thread(void *)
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

constinit const file_operations ubi_ctrl_cdev_operations = {};
constinit const file_operations ubi_cdev_operations = {};
