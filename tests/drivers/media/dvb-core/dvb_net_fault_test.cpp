/*
 * Adding a DVB network interface with each allocation failing in turn:
 * refused whole, its slot free again and no interface left. What the
 * interface's own allocation takes is given back, the device
 * registration's included.
 */
#include <qarno/delay.h>
#include <qarno/dvb_net.h>
#include <qarno/errno.h>
#include <qarno/etherdevice.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/netdevice.h>
#include <qarno/rtnetlink.h>
#include <qarno/workqueue.h>
#include <qarno/vmalloc.h>
#include <net/net_namespace.h>
#include "drivers/media/dvb-core/dvb_net_internal.h"
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/drivers/media/dvb-core/dvb_net_streams.h"
#include "tests/drivers/media/dvb-core/receiver_fixture.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/grace_period.h"
#include "tests/net/test_nic.h"

namespace {

// Counts the live objects once deferred frees have had their chance, so that two counts can be
// compared. The sleep lets queued work run, and the caller's interrupt state is restored
// afterwards.
int objects()
{
	bool off = irqs_disabled();
	local_irq_enable();
	msleep(1);
	if (off)
		local_irq_disable();
	// Repeated, so that a free queued from within another deferred callback gets its turn too.
	for (int i = 0; i < 3; i++)
		grace_period();
	// Unmapped vmalloc areas are released lazily; this forces them out before the count.
	vm_unmap_aliases();
	return allocfault::live_objects;
}

} // namespace

// Fails the first allocation of an add, then the second, and so on, until an add completes without
// reaching the chosen one.
KTEST(dvb_net_fault, every_failed_allocation_of_an_added_interface_is_given_back)
{
	kt_expect_warning("kobject_add_internal");
	chardevt::nodes n;
	rxt::receiver rx;
	dvb_net net = {};
	KT_ASSERT_EQ(dvb_net_init(&rx.adap, &net, &rx.demux.dmx), 0);
	file *f = n.open(DVB_MAJOR, (unsigned)net.dvbdev->minor, O_RDWR);
	KT_ASSERT_FALSE(IS_ERR(f));
	auto ioctl = [&](unsigned cmd, unsigned long arg) { return f->f_op->unlocked_ioctl(f, cmd, arg); };

	/* The first interface makes what stays for later ones. */
	dvb_net_if req = { 0x200, 0, DVB_NET_FEEDTYPE_MPE };
	KT_ASSERT_EQ(ioctl(NET_ADD_IF, (unsigned long)&req), 0);
	KT_ASSERT_EQ(ioctl(NET_REMOVE_IF, 0ul), 0);

	int at = 1;
	for (; at < 2000; at++) {
		int held = objects();
		allocfault::allocations = 0;
		allocfault::fail_at = at;
		// Filled in again each time because the add writes the interface number into it.
		req = { 0x200, 0, DVB_NET_FEEDTYPE_MPE };
		long ret = ioctl(NET_ADD_IF, (unsigned long)&req);
		// Disarmed at once, so that the removal and the checks below do not meet the failure.
		allocfault::fail_at = 0;
		// True when the chosen allocation was reached. If an add makes 40 allocations, at = 41
		// leaves the count at 40 and the loop ends.
		bool failed_one = allocfault::allocations >= at;
		// An add can succeed although an allocation failed; the interface is then removed and the
		// loop goes on to the next one.
		if (!ret) {
			KT_ASSERT_EQ(ioctl(NET_REMOVE_IF, (unsigned long)req.if_num), 0);
		} else {
			KT_EXPECT_LT(ret, 0);
			/* The slot is free again and no interface is left behind. */
			for (int i = 0; i < DVB_NET_DEVICES_MAX; i++)
				KT_EXPECT_EQ(net.state[i], 0);
			char name[IFNAMSIZ];
			snprintf(name, sizeof(name), "dvb%d_0", rx.num);
			KT_EXPECT_NULL(__dev_get_by_name(&init_net, name));
		}
		// Compared only for a refused add, which must leave exactly what was there before.
		int left = ret ? objects() - held : 0;
		if (left)
			printk(KERN_ERR "allocation %d: result %ld, %d objects left\n", at, ret, left);
		KT_EXPECT_EQ(left, 0);
		if (left)
			break;
		if (!failed_one)
			break;
	}
	KT_EXPECT_GT(at, 1);
	// Shows that the loop ended because the allocations ran out, not because it hit its bound.
	KT_EXPECT_LT(at, 2000);
	chardevt::close(f);
	dvb_net_release(&net);
}

KTEST(dvb_net_fault, an_sndu_dropped_for_memory_leaves_its_remaining_cells_unread)
{
	const dvb_net_case *five = nullptr;
	for (int i = 0; i < ndvb_net_cases; i++)
		if (!strcmp(dvb_net_cases[i].name, "ule: an SNDU over five cells"))
			five = &dvb_net_cases[i];
	KT_ASSERT_NOT_NULL(five);
	testnic::irqs_on irqs;
	chardevt::nodes n;
	rxt::receiver rx;
	// Set before the interface is added, so that it takes the address the test stream is sent to.
	memcpy(rx.adap.proposed_mac, DVB_NET_TEST_MAC, 6);
	dvb_net net = {};
	KT_ASSERT_EQ(dvb_net_init(&rx.adap, &net, &rx.demux.dmx), 0);
	file *f = n.open(DVB_MAJOR, (unsigned)net.dvbdev->minor, O_RDWR);
	KT_ASSERT_FALSE(IS_ERR(f));
	dvb_net_if req = { DVB_NET_TEST_PID, 0, DVB_NET_FEEDTYPE_ULE };
	KT_ASSERT_EQ(f->f_op->unlocked_ioctl(f, NET_ADD_IF, (unsigned long)&req), 0);
	net_device *dev = net.device[req.if_num];
	rtnl_lock();
	KT_ASSERT_EQ(dev_open(dev), 0);
	rtnl_unlock();
	// Work left over from opening the device is finished here, so that it cannot run while the
	// cells are fed.
	flush_work(&dvb_net_priv_of(dev)->set_multicast_list_wq);

	/* The SNDU's buffer cannot be had in the first cell; the stream then comes again whole. */
	allocfault::allocations = 0;
	allocfault::fail_at = 1;
	dvb_dmx_swfilter(&rx.demux, five->ts, five->ts_len);
	allocfault::fail_at = 0;
	// Had the rest of the dropped SNDU been taken for new data, it would count as errors or spoil
	// this second delivery. One drop, no errors and one packet show that it was skipped.
	dvb_dmx_swfilter(&rx.demux, five->ts, five->ts_len);
	// Received packets are queued, so they must be run through before the counters are read.
	testnic::run_rx();
	const net_device_stats &st = dev->stats;
	KT_EXPECT_EQ(st.rx_dropped, 1ul);
	KT_EXPECT_EQ(st.rx_errors, 0ul);
	KT_EXPECT_EQ(st.rx_crc_errors, 0ul);
	KT_EXPECT_EQ(st.rx_packets, 1ul);
	chardevt::close(f);
	dvb_net_release(&net);
}
