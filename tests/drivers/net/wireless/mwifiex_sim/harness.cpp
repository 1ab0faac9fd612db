/*
 * What the kernel tests add to the tests' chip: its bus device, the
 * firmware file, and waits on the virtual clock. Not part of the module.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/workqueue.h>

#include "tests/drivers/net/wireless/mwifiex_sim/model.h"

namespace mwsim {

namespace {
int n_cards;
void dev_release(device *) {}
} // namespace

void give_device(model *m)
{
	device_initialize(&m->dev);
	m->dev.release = dev_release;
	dev_set_name(&m->dev, "mwifiex_sim%d", n_cards++);
	/* Registered: the wireless device and the interfaces hang below it in sysfs. */
	if (device_add(&m->dev)) {
		put_device(&m->dev);
		return;
	}
	m->has_dev = true;
}

void take_device(model *m)
{
	if (m->has_dev)
		device_unregister(&m->dev);
	m->has_dev = false;
}

int put_firmware_file(const char *name)
{
	char path[96];
	sys_mkdir("/lib", 0755);
	sys_mkdir("/lib/firmware", 0755);
	snprintf(path, sizeof(path), "/lib/firmware/%s", name);
	if (char *slash = strrchr(path, '/'); slash && slash > path + 14) {
		*slash = 0;
		sys_mkdir(path, 0755);
		*slash = '/';
	}
	file *f = filp_open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
	if (IS_ERR(f))
		return int(PTR_ERR(f));
	char img[64];
	memset(img, 0x5a, sizeof(img));
	memcpy(img, FW_MAGIC, sizeof(FW_MAGIC));
	loff_t pos = 0;
	ssize_t n = vfs_write(f, img, sizeof(img), &pos);
	filp_close(f, nullptr);
	return n == ssize_t(sizeof(img)) ? 0 : -EIO;
}

int wait_ready(model *m, unsigned ms)
{
	unsigned long end = jiffies + msecs_to_jiffies(ms);
	while (!m->adapter || !try_wait_for_completion(&m->adapter->fw_load)) {
		if (time_after(jiffies, end))
			return -1;
		msleep(1);
	}
	complete(&m->adapter->fw_load); /* for remove, which waits for it too */
	settle(m, ms);
	mwifiex_private *p = m->adapter->priv[0];
	return p && p->netdev ? 0 : -1;
}

mwifiex_private *priv(model *m, u8 role)
{
	return m->adapter ? mwifiex_get_priv(m->adapter, role) : nullptr;
}

bool settle(model *m, unsigned ms)
{
	unsigned long end = jiffies + msecs_to_jiffies(ms);
	for (;;) {
		mwifiex_adapter *a = m->adapter;
		if (!a)
			return true;
		flush_workqueue(a->workqueue);
		bool busy = m->n_pending || a->mwifiex_processing || a->cmd_resp_received || a->event_received ||
			    (is_command_pending(a) && a->ps_state == PS_STATE_AWAKE && !a->curr_cmd);
		if (!busy)
			return true;
		if (time_after(jiffies, end))
			return false;
		msleep(1);
	}
}

} // namespace mwsim
