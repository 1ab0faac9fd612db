/*
 * Miscellaneous devices: dynamic minors counted down from 63 and given
 * back, one owner per minor (fixed minors in the dynamic range
 * included), the open that routes to the device's operations or asks
 * for "char-major-10-N", /proc/misc newest first, and the node's name
 * and mode.
 */
#include <qarno/cdev.h>
#include <qarno/miscdevice.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/fs/exec_recorder.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/ktest/log_text.h"

using namespace chardevt;

namespace {

// Set by the test and filled in by q_open: how often it ran, the record it was given, and the
// result it should return.
int opens, open_result;
miscdevice *opened_with;

// Reads private_data at the moment of the open, which shows that the record was put there before
// the device's own open was called. Returning open_result lets a test make the open fail.
int q_open(inode *, file *f)
{
	opens++;
	opened_with = static_cast<miscdevice *>(f->private_data);
	return open_result;
}
ssize_t q_read(file *, char *buf, size_t count, loff_t *)
{
	// At most four bytes are given and no terminator is written, so a caller comparing text needs
	// a zeroed buffer. The position is neither read nor moved: each read starts at "misc" again.
	if (count > 4)
		count = 4;
	return user_write_block(buf, "misc", count) ? -EFAULT : (ssize_t)count;
}
const file_operations q_fops = { .read = q_read, .open = q_open };

// The record keeps the name pointer and is linked into a list while registered, so both must stay
// in place until misc_deregister. Tests with records on the stack deregister them before
// returning.
miscdevice dyn(const char *name) { return { .minor = MISC_DYNAMIC_MINOR, .name = name, .fops = &q_fops }; }
miscdevice fixed(int minor, const char *name) { return { .minor = minor, .name = name, .fops = &q_fops }; }

// Room for all 64 dynamic minors and the one that is refused. The longest name, "qm64", takes five
// bytes with its terminator.
miscdevice many[65];
char many_names[65][6];

/* The highest dynamic minor still free: start-up's own devices hold those above it. */
int top_free()
{
	miscdevice probe = dyn("qp");
	// Minors are handed out from the top, so the one a probe receives is the highest free. It is
	// given back at once, and the number is still in the record after deregistering. With no minor
	// free the answer is -1.
	if (misc_register(&probe))
		return -1;
	misc_deregister(&probe);
	return probe.minor;
}

} // namespace

KTEST(drivers_misc, dynamic_minors_count_down_from_63_and_come_back_when_freed)
{
	int top = top_free();
	KT_EXPECT_LE(top, 63);
	// Leaves at most twelve minors, 52 to 63, for start-up's devices.
	KT_EXPECT_GT(top, 50);
	miscdevice a = dyn("qa"), b = dyn("qb"), c = dyn("qc");
	KT_ASSERT_EQ(misc_register(&a), 0);
	KT_ASSERT_EQ(misc_register(&b), 0);
	KT_EXPECT_EQ(a.minor, top);
	KT_EXPECT_EQ(b.minor, top - 1);
	KT_EXPECT_EQ(a.dev->devt, MKDEV(MISC_MAJOR, top));
	// The higher minor is freed while b keeps the lower one. The next device gets top again and
	// not top - 2, so the search is for the highest free minor, not a counter that only falls.
	KT_EXPECT_EQ(misc_deregister(&a), 0);
	KT_ASSERT_EQ(misc_register(&c), 0);
	KT_EXPECT_EQ(c.minor, top);
	misc_deregister(&b);
	misc_deregister(&c);
}

KTEST(drivers_misc, after_all_64_dynamic_minors_the_next_is_refused)
{
	// Minors run from top down to 0, so top + 1 of them are free: with top at 60 that is 61
	// registrations.
	int i = 0, top = top_free(), free = top + 1;
	for (int j = 0; j < 65; j++)
		snprintf(many_names[j], sizeof(many_names[j]), "qm%d", j);
	for (; i < free; i++) {
		many[i] = dyn(many_names[i]);
		if (misc_register(&many[i]) || many[i].minor != top - i)
			break;
	}
	KT_EXPECT_EQ(i, free);
	many[64] = dyn(many_names[64]);
	KT_EXPECT_EQ(misc_register(&many[64]), -EBUSY);
	// The refusal leaves the record still asking for a dynamic minor, so the same record can be
	// registered again below.
	KT_EXPECT_EQ(many[64].minor, MISC_DYNAMIC_MINOR);
	/* One given back is the one handed out next. */
	if (i == free) {
		misc_deregister(&many[20]);
		KT_EXPECT_EQ(misc_register(&many[64]), 0);
		KT_EXPECT_EQ(many[64].minor, top - 20);
		misc_deregister(&many[64]);
	}
	while (i--)
		if (!list_empty(&many[i].list))
			misc_deregister(&many[i]);
}

/* A fixed minor below 64 used to stay unmarked: a dynamic registration took it too. */
KTEST(drivers_misc, a_fixed_minor_in_the_dynamic_range_is_never_handed_out_again)
{
	int top = top_free();
	// With top at 60: f fixes 59, x gets 60, y has to skip to 58, and g is refused 58. Once f is
	// freed, z gets 59 and w goes on to 57.
	miscdevice f = fixed(top - 1, "qf"), x = dyn("qx"), y = dyn("qy"), z = dyn("qz"), g = fixed(top - 2, "qg");
	KT_ASSERT_EQ(misc_register(&f), 0);
	KT_ASSERT_EQ(misc_register(&x), 0);
	KT_ASSERT_EQ(misc_register(&y), 0);
	KT_EXPECT_EQ(x.minor, top);
	KT_EXPECT_EQ(y.minor, top - 2);
	/* A dynamic device's minor is as taken for a fixed one. */
	KT_EXPECT_EQ(misc_register(&g), -EBUSY);
	/* Freeing the fixed minor frees that one only. */
	KT_EXPECT_EQ(misc_deregister(&f), 0);
	KT_ASSERT_EQ(misc_register(&z), 0);
	KT_EXPECT_EQ(z.minor, top - 1);
	miscdevice w = dyn("qw");
	KT_ASSERT_EQ(misc_register(&w), 0);
	KT_EXPECT_EQ(w.minor, top - 3);
	// f has already been deregistered and g was never accepted, so neither belongs in the cleanup.
	miscdevice *all[] = { &x, &y, &z, &w };
	for (miscdevice *m : all)
		misc_deregister(m);
}

KTEST(drivers_misc, a_taken_or_negative_fixed_minor_and_an_unregistered_record_are_refused)
{
	kt_expect_warning("misc_deregister");
	// Minor 183 lies outside the dynamic range of 0 to 63, so the clash is between two fixed
	// requests.
	miscdevice a = fixed(183, "qa"), b = fixed(183, "qb"), negative = fixed(-1, "qn");
	KT_EXPECT_EQ(misc_register(&negative), -EINVAL);
	KT_ASSERT_EQ(misc_register(&a), 0);
	KT_EXPECT_EQ(misc_register(&b), -EBUSY);
	// A refused record is left unlinked. That is how the later misc_deregister can tell that it
	// was never registered.
	KT_EXPECT_TRUE(list_empty(&b.list));
	KT_EXPECT_EQ(misc_deregister(&a), 0);

	/* Twice, or never registered: a warning and -EINVAL, the list intact. */
	u64 mark = ring_mark();
	KT_EXPECT_EQ(misc_deregister(&a), -EINVAL);
	KT_EXPECT_EQ(misc_deregister(&b), -EINVAL);
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "/usr/src/kernel/drivers/char/misc:"));
	// Minor 183 can be claimed again, so the two refused calls did no harm to the list or to the
	// minor.
	KT_EXPECT_EQ(misc_register(&b), 0);
	KT_EXPECT_EQ(misc_deregister(&b), 0);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_misc, an_open_reaches_the_device_with_its_record_and_keeps_its_errors)
{
	nodes t;
	miscdevice a = fixed(150, "qa");
	KT_ASSERT_EQ(misc_register(&a), 0);
	opens = 0;
	open_result = 0;
	file *f = t.open(MISC_MAJOR, 150);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_EQ(opens, 1);
	KT_EXPECT_EQ(opened_with, &a);
	// The file now has the device's own operations, so the read below goes to q_read without
	// passing through the misc layer.
	KT_EXPECT_EQ(f->f_op, &q_fops);
	char got[8] = {};
	loff_t pos = 0;
	// Eight bytes are asked for and four given; the zeroes in got end the string for the
	// comparison.
	KT_EXPECT_EQ(vfs_read(f, got, sizeof(got), &pos), 4);
	KT_EXPECT_STREQ(got, "misc");
	close(f);

	open_result = -EACCES;
	KT_EXPECT_EQ(open_error(t.open(MISC_MAJOR, 150)), (long)-EACCES);
	// The count has risen, so the error came from the device's own open and not from a lookup that
	// failed before it.
	KT_EXPECT_EQ(opens, 2);
	misc_deregister(&a);
}

namespace {

// Static because the open runs on another thread, which needs both objects to outlive its call.
inode node;
file opener;
long open_200(void *) { return chrdev_open(&node, &opener); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, drivers_misc, an_open_of_an_unclaimed_minor_asks_for_its_module_then_fails)
{
	exec_recorder_install();
	sleept::settle();
	// The module loader is made to fail, so no driver claims the minor and the open has to end in
	// -ENODEV.
	exec_result = -ENOENT;
	exec_exit_code = 1;
	node.i_mode = S_IFCHR | 0600;
	node.i_rdev = MKDEV(MISC_MAJOR, 200);
	// Opening a character device can link the inode into that device's list, so the head must be
	// valid even though no inode was really loaded.
	INIT_LIST_HEAD(&node.i_devices);
	// Programs may have been started before this point, so the check is on the difference.
	int before = exec_calls;
	sleept::thread *th = sleept::spawn(open_200);
	sleept::settle();
	// The result means nothing until the thread has finished, so this stops the test first.
	KT_ASSERT_TRUE(th->done);
	KT_EXPECT_EQ(th->result, (long)-ENODEV);
	KT_EXPECT_EQ(exec_calls - before, 1);
	// The alias is built from the major, 10, and the minor, 200.
	KT_EXPECT_STREQ(exec_last.argv[3], "char-major-10-200");
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_misc, proc_misc_lists_the_devices_newest_first)
{
	proct::mounted p;
	KT_ASSERT_EQ(p.err, 0L);
	miscdevice a = dyn("qa"), b = fixed(183, "hw_random"), c = dyn("qc");
	KT_ASSERT_EQ(misc_register(&a), 0);
	KT_ASSERT_EQ(misc_register(&b), 0);
	KT_ASSERT_EQ(misc_register(&c), 0);
	c.name = nullptr; /* a record without a name lists as an empty one */
	static char text[512];
	KT_EXPECT_GT(proct::read_file("/proc/misc", text, sizeof(text), 7), 0L);
	char want[64];
	// Registered a, b, c and expected c, b, a. The minor is padded to three columns, so a
	// two-digit one has a leading space, and the nameless record leaves just the space after its
	// number.
	size_t n = snprintf(want, sizeof(want), "%3d \n183 hw_random\n%3d qa\n", c.minor, a.minor);
	text[n] = 0; /* what start-up registered follows */
	KT_EXPECT_STREQ(text, want);
	c.name = "qc";
	miscdevice *all[] = { &a, &b, &c };
	for (miscdevice *m : all)
		misc_deregister(m);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_misc, the_node_takes_the_records_node_name_and_mode)
{
	nodes t;
	KT_ASSERT_EQ(t.mount_dev(), 0);
	miscdevice a = dyn("qa"), b = dyn("qb");
	b.node_name = "qdir/qnode";
	b.mode = 0640;
	KT_ASSERT_EQ(misc_register(&a), 0);
	KT_ASSERT_EQ(misc_register(&b), 0);
	inode *na = t.at("/dev/qa"), *nb = t.at("/dev/qdir/qnode");
	KT_ASSERT_NOT_NULL(na);
	KT_ASSERT_NOT_NULL(nb);
	// The record sets no mode, and the node falls back to 0600.
	KT_EXPECT_EQ(na->i_mode, S_IFCHR | 0600);
	KT_EXPECT_EQ(na->i_rdev, MKDEV(MISC_MAJOR, a.minor));
	KT_EXPECT_EQ(nb->i_mode, S_IFCHR | 0640);
	KT_EXPECT_EQ(nb->i_rdev, MKDEV(MISC_MAJOR, a.minor - 1));
	// The node name replaces the device's name; it does not add a second node beside it.
	KT_EXPECT_NULL(t.at("/dev/qb"));
	misc_deregister(&a);
	misc_deregister(&b);
	// Deregistering also takes the node away.
	KT_EXPECT_NULL(t.at("/dev/qa"));
}
