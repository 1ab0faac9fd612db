/*
 * RF-kill tests' fixture: switches of a recording driver (each set_block
 * logged with its jiffy, a chosen error, a report made from inside the
 * call), /dev/rfkill opened through devtmpfs, and sysfs on /sys, all for
 * a scope with interrupts on.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include "net/rfkill/rfkill.h"
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/irqs_on.h"

namespace rfkillt {

using irqs_on = kt_irqs_on;

/* Lets the works the core scheduled run. */
inline void settle() { flush_scheduled_work(); }

struct sw {
	rfkill *r = nullptr;
	bool registered = false;
	int calls = 0;
	bool last = false;	     /* the last set_block's argument */
	unsigned long at[8] = {};    /* the jiffies of the first calls */
	int fail = 0;		     /* set_block's answer */
	int report = -1;	     /* 0 or 1: rfkill_set_sw_state from inside set_block */
	int report_states = -1;	     /* 0 or 1: rfkill_set_states (soft, not hard) from inside set_block */

	static int set_block(void *data, bool blocked)
	{
		auto *s = static_cast<sw *>(data);
		if (s->calls < 8)
			s->at[s->calls] = jiffies;
		s->calls++;
		s->last = blocked;
		if (s->report >= 0)
			rfkill_set_sw_state(s->r, s->report);
		if (s->report_states >= 0)
			rfkill_set_states(s->r, s->report_states, false);
		return s->fail;
	}
	static constexpr rfkill_ops ops = { .poll = nullptr, .query = nullptr, .set_block = set_block };

	explicit sw(rfkill_type type = RFKILL_TYPE_WLAN, const char *name = "tsw", int persistent = -1)
	{
		r = rfkill_alloc(name, nullptr, type, &ops, this);
		if (r && persistent >= 0)
			rfkill_init_sw_state(r, persistent);
	}
	int reg()
	{
		int err = rfkill_register(r);
		registered = !err;
		settle();
		return err;
	}
	~sw()
	{
		if (registered)
			rfkill_unregister(r);
		rfkill_destroy(r);
	}
	sw(const sw &) = delete;
	bool soft() const { return r->state & RFKILL_BLOCK_SW; }
	bool hard() const { return r->state & RFKILL_BLOCK_HW; }
};

/* An open /dev/rfkill on a fresh tree. */
struct dev_file {
	file *f;
	explicit dev_file(chardevt::nodes &t, unsigned flags = O_RDWR | O_NONBLOCK) : f(nullptr)
	{
		if (!t.dev)
			t.mount_dev();
		f = filp_open("/dev/rfkill", (int)flags, 0);
	}
	~dev_file()
	{
		if (!IS_ERR(f))
			chardevt::close(f);
	}
	dev_file(const dev_file &) = delete;
	bool ok() const { return !IS_ERR(f); }
	long read(void *buf, size_t n)
	{
		loff_t pos = 0;
		return vfs_read(f, static_cast<char *>(buf), n, &pos);
	}
	long write(const void *buf, size_t n)
	{
		loff_t pos = 0;
		return vfs_write(f, static_cast<const char *>(buf), n, &pos);
	}
	long ioctl(unsigned cmd) { return f->f_op->unlocked_ioctl(f, cmd, 0); }
	unsigned poll() { return f->f_op->poll(f, nullptr); }
	/* One record, or op 0xff when none was readable. */
	rfkill_event_record next()
	{
		rfkill_event_record ev;
		memset(&ev, 0xff, sizeof(ev));
		if (read(&ev, sizeof(ev)) != (long)sizeof(ev))
			ev.op = 0xff;
		return ev;
	}
	void drain()
	{
		while (next().op != 0xff) {
		}
	}
};

/* The global state of every type, as a bit per type. */
inline unsigned global_bits()
{
	unsigned b = 0;
	for (unsigned i = 0; i < NUM_RFKILL_TYPES; i++)
		b |= rfkill_get_global_sw_state((rfkill_type)i) << i;
	return b;
}

/* Every global state back to unblocked, the lock off, input enabled: the state of a fresh boot. */
inline void reset_globals()
{
	rfkill_remove_epo_lock();
	for (unsigned i = 0; i < NUM_RFKILL_TYPES; i++)
		rfkill_switch_all((rfkill_type)i, false);
}

} // namespace rfkillt
