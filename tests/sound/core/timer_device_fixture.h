/*
 * /dev/snd/timer opened through the VFS (kernel buffers pass as user
 * addresses), with the tests' timer beside it.
 */
#pragma once

#include <qarno/fcntl.h>
#include <qarno/sound/minors.h>
#include <qarno/sound/timer.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/sound/core/timer_fixture.h"

namespace sndtt {

struct timer_file {
	chardevt::nodes n;
	file *f;
	explicit timer_file(unsigned flags = O_RDONLY) : f(n.open(snd_major, SND_DEVICE_TYPE_TIMER, flags)) {}
	~timer_file()
	{
		if (!IS_ERR(f))
			chardevt::close(f);
	}
	bool ok() const { return !IS_ERR(f); }
	long ioctl(unsigned cmd, const void *arg = nullptr) { return f->f_op->unlocked_ioctl(f, cmd, (unsigned long)arg); }
	long read(void *buf, size_t count)
	{
		loff_t pos = 0;
		return vfs_read(f, static_cast<char *>(buf), count, &pos);
	}
	/* Selects tid (slave class set by the device) and sets ticks and flags: 0 or the first error. */
	long setup(snd_timer_id tid, unsigned ticks = 1, unsigned flags = SND_TIMER_PSFLG_AUTO, unsigned filter = 0)
	{
		snd_timer_select sel = {};
		sel.id = tid;
		long err = ioctl(SND_TIMER_IOCTL_SELECT, &sel);
		if (err)
			return err;
		snd_timer_params p = {};
		p.flags = flags;
		p.ticks = ticks;
		p.filter = filter;
		return ioctl(SND_TIMER_IOCTL_PARAMS, &p);
	}
	snd_timer_status status()
	{
		snd_timer_status st = {};
		ioctl(SND_TIMER_IOCTL_STATUS, &st);
		return st;
	}
};

} // namespace sndtt
