/*
 * The demux node's filters give back what they took: a PES filter set
 * again as a section filter leaves no PID entries behind at its close.
 */
#include <qarno/delay.h>
#include <qarno/dvb_dmxdev.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/drivers/media/dvb-core/receiver_fixture.h"
#include "tests/kernel/alloc_fault.h"

KTEST(dvb_dmxdev_fault, a_pes_filter_set_again_for_sections_frees_its_pids_at_close)
{
	chardevt::nodes n;
	rxt::receiver rx;
	auto ioctl = [](file *f, unsigned cmd, const void *arg) {
		return f->f_op->unlocked_ioctl(f, cmd, (unsigned long)arg);
	};
	dmx_pes_filter_params pes = {};
	pes.pid = 0x100;
	pes.output = DMX_OUT_TSDEMUX_TAP;
	pes.pes_type = DMX_TS_PES_OTHER;
	dmx_sct_filter_params sct = {};
	sct.pid = 0x10;
	u16 pids[] = { 0x101, 0x102, 0x103 };

	/* Once first: what stays for later filters is made. */
	for (int round = 0; round < 2; round++) {
		int held = allocfault::settled_objects();
		file *f = n.open(DVB_MAJOR, (unsigned)rx.demux_minor(), O_RDWR | O_NONBLOCK);
		KT_ASSERT_FALSE(IS_ERR(f));
		KT_ASSERT_EQ(ioctl(f, DMX_SET_PES_FILTER, &pes), 0);
		for (u16 &pid : pids)
			KT_ASSERT_EQ(ioctl(f, DMX_ADD_PID, &pid), 0);
		KT_ASSERT_EQ(ioctl(f, DMX_SET_FILTER, &sct), 0);
		chardevt::close(f);
		if (round)
			KT_EXPECT_EQ(allocfault::settled_objects(), held);
	}
}
