/*
 * The DVB device core: adapter numbers from preferences, ids per type
 * and shared minors, node names under /dev, the open limits of
 * dvb_generic_open, and the argument copier.
 */
#include <qarno/dvbdev.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/drivers/media/dvb-core/receiver_fixture.h"
#include "tests/ktest/log_text.h"

using namespace chardevt;

namespace {

// One more than the eight adapter numbers, so that the last registration can be refused.
dvb_adapter adaps[9];

int last_cmd;
void *last_arg;
// What q_ioctl returns. It keeps its value between calls, so set it before each command whose
// result matters.
int handler_result;
// The handler behind dvb_generic_ioctl. It fills the argument it is given with 0x5a, so a test can
// tell from its own buffer whether the copier wrote the result back.
int q_ioctl(file *, unsigned cmd, void *arg)
{
	last_cmd = (int)cmd;
	last_arg = arg;
	// arg can be null even when the direction bits are not zero, as with directions 3 and 7 below.
	if (arg && dvb_ioc_dir(cmd) != DVB_IOC_NONE)
		memset(arg, 0x5a, dvb_ioc_size(cmd));
	return handler_result;
}
const file_operations q_fops = { .unlocked_ioctl = dvb_generic_ioctl, .open = dvb_generic_open, .release = dvb_generic_release };
// readers, writers and users are the opens still allowed; each open takes from them and each close
// gives back.
const dvb_device q_tmpl = { .fops = &q_fops, .readers = 2, .writers = 1, .users = 2, .kernel_ioctl = q_ioctl };

} // namespace

KTEST(dvb_core, adapter_numbers_follow_the_preferences)
{
	// Preferences are tried in order and -1 takes any free number. This list names only 0, so it
	// fails once 0 is in use.
	s16 zero_only[8] = { 0, 0, 0, 0, 0, 0, 0, 0 };
	s16 zero_then_any[8] = { 0, -1 };
	s16 three[8] = { 3, -1 };
	KT_ASSERT_EQ(dvb_register_adapter(&adaps[0], "a", nullptr, nullptr, zero_only), 0);
	KT_EXPECT_EQ(dvb_register_adapter(&adaps[1], "b", nullptr, nullptr, zero_only), -ENFILE);
	KT_EXPECT_EQ(dvb_register_adapter(&adaps[1], "b", nullptr, nullptr, three), 3);
	// 0 is taken, so the -1 applies and gives the lowest free number, 1.
	KT_EXPECT_EQ(dvb_register_adapter(&adaps[2], "c", nullptr, nullptr, zero_then_any), 1);
	int n = 3;
	for (; n < 9; n++)
		if (dvb_register_adapter(&adaps[n], "d", nullptr, nullptr, zero_then_any) < 0)
			break;
	/* 0, 3, 1 and five more fill all eight: the ninth is refused. */
	KT_EXPECT_EQ(n, 8);
	// Stops before the refused ninth, which was never registered, and frees the numbers for other
	// tests.
	for (int i = 0; i < n; i++)
		dvb_unregister_adapter(&adaps[i]);
}

KTEST(dvb_core, ids_count_per_type_and_minors_are_shared_lowest_first)
{
	rxt::receiver a, b;
	KT_ASSERT_GE(a.num, 0);
	KT_ASSERT_GE(b.num, 0);
	dvb_device *d1 = nullptr, *d2 = nullptr, *fe = nullptr;
	KT_ASSERT_EQ(dvb_register_device(&a.adap, &d1, &q_tmpl, nullptr, DVB_DEVICE_DEMUX), 0);
	KT_ASSERT_EQ(dvb_register_device(&a.adap, &fe, &q_tmpl, nullptr, DVB_DEVICE_FRONTEND), 0);
	KT_EXPECT_EQ(d1->id, 1u); /* the receiver's own demux is 0 */
	KT_EXPECT_EQ(fe->id, 0u);
	/* Four nodes (two per receiver) came first. */
	KT_EXPECT_EQ(d1->minor, 4);
	KT_EXPECT_EQ(fe->minor, 5);
	dvb_unregister_device(d1);
	KT_ASSERT_EQ(dvb_register_device(&b.adap, &d2, &q_tmpl, nullptr, DVB_DEVICE_DEMUX), 0);
	// The minor freed by d1 is used again, although d2 belongs to the other adapter.
	KT_EXPECT_EQ(d2->minor, 4);
	// Ids count within one adapter: b's own demux has 0, whatever a holds.
	KT_EXPECT_EQ(d2->id, 1u);
	dvb_unregister_device(d2);
	dvb_unregister_device(fe);
	// A null device must be accepted and ignored.
	dvb_unregister_device(nullptr);
}

KTEST(dvb_core, nodes_appear_as_dvb_adapter_kind_id)
{
	nodes n;
	KT_ASSERT_EQ(n.mount_dev(), 0);
	u64 mark = ring_mark();
	rxt::receiver rx(2);
	KT_ASSERT_EQ(rx.num, 2);
	KT_EXPECT_TRUE(ring_logged_since(mark, "DVB: registering new adapter (qarno test receiver)\n"));
	file *f = filp_open("/dev/dvb/adapter2/demux0", O_RDWR, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	close(f);
	f = filp_open("/dev/dvb/adapter2/dvr0", O_RDONLY, 0);
	KT_EXPECT_EQ(open_error(f), 0);
}

KTEST(dvb_core, generic_open_counts_readers_writers_and_users)
{
	nodes n;
	rxt::receiver rx;
	dvb_device *d = nullptr;
	KT_ASSERT_EQ(dvb_register_device(&rx.adap, &d, &q_tmpl, nullptr, DVB_DEVICE_CA), 0);
	file *r1 = n.open(DVB_MAJOR, (unsigned)d->minor, O_RDONLY);
	file *r2 = n.open(DVB_MAJOR, (unsigned)d->minor, O_RDONLY);
	KT_ASSERT_FALSE(IS_ERR(r1));
	KT_ASSERT_FALSE(IS_ERR(r2));
	KT_EXPECT_EQ(open_error(n.open(DVB_MAJOR, (unsigned)d->minor, O_RDONLY)), -EBUSY); /* users 2 used up */
	close(r2);
	file *w = n.open(DVB_MAJOR, (unsigned)d->minor, O_RDWR);
	KT_ASSERT_FALSE(IS_ERR(w));
	close(r1);
	// Closing r1 left one user free, so it is the writer count that refuses this open.
	KT_EXPECT_EQ(open_error(n.open(DVB_MAJOR, (unsigned)d->minor, O_RDWR)), -EBUSY); /* one writer */
	// open_error also closes a file that did open; otherwise the counts below would not be back to
	// full.
	KT_EXPECT_EQ(open_error(n.open(DVB_MAJOR, (unsigned)d->minor, O_RDONLY)), 0);
	close(w);
	KT_EXPECT_EQ(d->readers, 2);
	KT_EXPECT_EQ(d->writers, 1);
	KT_EXPECT_EQ(d->users, 2);
	/* No device on a minor: -ENODEV. */
	KT_EXPECT_EQ(open_error(n.open(DVB_MAJOR, 200, O_RDONLY)), -ENODEV);
	dvb_unregister_device(d);
}

KTEST(dvb_core, the_copier_turns_unknown_commands_into_enotty_and_copies_back_only_on_success)
{
	nodes n;
	rxt::receiver rx;
	dvb_device *d = nullptr;
	KT_ASSERT_EQ(dvb_register_device(&rx.adap, &d, &q_tmpl, nullptr, DVB_DEVICE_CA), 0);
	file *f = n.open(DVB_MAJOR, (unsigned)d->minor, O_RDWR);
	KT_ASSERT_FALSE(IS_ERR(f));
	static u8 arg[200];
	memset(arg, 0, sizeof(arg));
	handler_result = -ENOIOCTLCMD;
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, dvb_ior('o', 1, 16), (unsigned long)arg), -ENOTTY);
	// The handler did fill its copy with 0x5a, so a 0 here shows that a failed command is not
	// copied back.
	KT_EXPECT_EQ(arg[0], 0);
	handler_result = 3;
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, dvb_ior('o', 2, 129), (unsigned long)arg), 3);
	// Exactly 129 bytes come back: index 128 is the last one written and 129 keeps its 0. The
	// positive result 3 counts as success and is passed on.
	KT_EXPECT_EQ(arg[128], 0x5a);
	KT_EXPECT_EQ(arg[129], 0);
	/* A write-only command is not copied back. */
	memset(arg, 0, sizeof(arg));
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, dvb_iow('o', 3, 8), (unsigned long)arg), 3);
	KT_EXPECT_EQ(arg[0], 0);
	// The handler succeeds, but its result cannot be copied out to address 16, so -EFAULT replaces
	// the 3.
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, dvb_ior('o', 3, 8), 16), -EFAULT);
	/* Directions 3 and 7 carry no argument either way, even when the handler accepts them. */
	handler_result = 0;
	const unsigned dirs[] = { 3, 7 };
	for (unsigned dir : dirs) {
		memset(arg, 0, sizeof(arg));
		// Preset to a non-null value, so the null found afterwards proves that the handler ran and
		// was given no argument.
		last_arg = arg;
		// The command is put together by hand: direction in the top three bits, size 8 from bit
		// 16, then the type 'o' and number 4.
		KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, dir << 29 | 8u << 16 | 'o' << 8 | 4, (unsigned long)arg), 0);
		KT_EXPECT_NULL(last_arg);
		KT_EXPECT_EQ(arg[0], 0);
	}
	// The file is closed while its device is still registered.
	close(f);
	dvb_unregister_device(d);
}
