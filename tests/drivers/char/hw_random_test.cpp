/*
 * The hardware RNG core over test generators: the first registered stays
 * current, the attributes show and change it, /dev/hwrng serves reads
 * from the end of the 64-byte buffer, opens are read-only, and the device
 * goes with the last generator.
 */
#include <qarno/cdev.h>
#include <qarno/hw_random.h>
#include <qarno/miscdevice.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/kernel/settle.h"
#include "tests/ktest/exported.h"
#include <qarno/signal.h>

using namespace chardevt;

namespace {

/* Calls and what each generator saw. */
struct seen {
	int inits, cleanups, reads;
	int init_result;
	int read_result; /* 0: fill what was asked */
	bool last_wait;
};
seen sa, sb, sc;

seen &of(hwrng *rng) { return *reinterpret_cast<seen *>(rng->priv); }
int g_init(hwrng *rng) { return of(rng).inits++, of(rng).init_result; }
void g_cleanup(hwrng *rng) { of(rng).cleanups++; }
/* Call n (from 0) gives the bytes 64n, 64n + 1, ... */
int g_read(hwrng *rng, void *data, size_t max, bool wait)
{
	seen &s = of(rng);
	s.last_wait = wait;
	if (s.read_result)
		return s.read_result;
	for (size_t i = 0; i < max; i++)
		static_cast<u8 *>(data)[i] = (u8)(s.reads * 64 + i);
	s.reads++;
	return (int)max;
}

hwrng gen(const char *name, seen *s)
{
	*s = {};
	return { .name = name, .init = g_init, .cleanup = g_cleanup, .read = g_read, .priv = (unsigned long)s };
}

/* Old style: data present only after present is set, one word per call. */
bool present;
int o_present(hwrng *, int) { return present; }
int o_data_read(hwrng *, u32 *data)
{
	static u32 word = 0x64636261; /* "abcd" */
	*data = word;
	word += 0x04040404;
	return 4;
}

char text[256];
const char *sys_text(const char *name)
{
	char path[64] = "/sys/class/misc/hw_random/";
	strlcat(path, name, sizeof(path));
	long n = sysfst::read_file(path, text, sizeof(text));
	if (n < 0)
		snprintf(text, sizeof(text), "error %ld", n);
	return text;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, drivers_hwrng, the_first_generator_stays_current_and_the_attributes_list_them_all)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0L);
	hwrng a = gen("qa", &sa), b = gen("qb", &sb), again = gen("qa", &sb);
	hwrng unnamed = gen(nullptr, &sb), unreadable = gen("qc", &sb);
	unreadable.read = nullptr;
	KT_EXPECT_EQ(hwrng_register(&unnamed), -EINVAL);
	KT_EXPECT_EQ(hwrng_register(&unreadable), -EINVAL);
	KT_EXPECT_STREQ(sys_text("rng_current"), "error -2");

	KT_ASSERT_EQ(hwrng_register(&a), 0);
	KT_ASSERT_EQ(hwrng_register(&b), 0);
	KT_EXPECT_EQ(hwrng_register(&again), -EEXIST);
	KT_EXPECT_EQ(sa.inits, 1);
	KT_EXPECT_EQ(sb.inits, 0);
	KT_EXPECT_STREQ(sys_text("rng_current"), "qa\n");
	KT_EXPECT_STREQ(sys_text("rng_available"), "qa qb \n");
	KT_EXPECT_EQ(sysfst::mode_of("/sys/class/misc/hw_random/rng_current"), 0644);
	KT_EXPECT_EQ(sysfst::mode_of("/sys/class/misc/hw_random/rng_available"), 0444);

	/* The name must match exactly: a trailing newline is part of it. */
	const char *cur = "/sys/class/misc/hw_random/rng_current";
	KT_EXPECT_EQ(sysfst::write_file(cur, "qb\n"), (long)-ENODEV);
	KT_EXPECT_EQ(sysfst::write_file(cur, "qa"), 2L);
	KT_EXPECT_EQ(sa.inits, 1);
	KT_EXPECT_EQ(sysfst::write_file(cur, "qb"), 2L);
	KT_EXPECT_EQ(sb.inits, 1);
	KT_EXPECT_EQ(sa.cleanups, 1);
	KT_EXPECT_STREQ(sys_text("rng_current"), "qb\n");

	/* A generator that fails to start is not made current. */
	sa.init_result = -EIO;
	KT_EXPECT_EQ(sysfst::write_file(cur, "qa"), (long)-EIO);
	KT_EXPECT_STREQ(sys_text("rng_current"), "qb\n");
	sa.init_result = 0;

	/* Unregistering the current one moves to the newest left; the last takes the device along. */
	hwrng_unregister(&b);
	KT_EXPECT_EQ(sb.cleanups, 1);
	KT_EXPECT_EQ(sa.inits, 3);
	KT_EXPECT_STREQ(sys_text("rng_current"), "qa\n");
	KT_EXPECT_STREQ(sys_text("rng_available"), "qa \n");
	hwrng_unregister(&a);
	KT_EXPECT_EQ(sa.cleanups, 2);
	KT_EXPECT_STREQ(sys_text("rng_current"), "error -2");
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_hwrng, a_failing_start_leaves_no_device_and_no_current_generator)
{
	sysfst::mounted m;
	hwrng a = gen("qa", &sa);
	sa.init_result = -EIO;
	KT_EXPECT_EQ(hwrng_register(&a), -EIO);
	KT_EXPECT_STREQ(sys_text("rng_current"), "error -2");
	sa.init_result = 0;
	KT_EXPECT_EQ(hwrng_register(&a), 0);
	KT_EXPECT_STREQ(sys_text("rng_current"), "qa\n");
	hwrng_unregister(&a);
}

/* With generators left but none current, a new one registered the device a second time and was refused. */
KTEST_AT(KT_STAGE_MOUNTS, drivers_hwrng, a_generator_joining_when_none_is_current_becomes_current)
{
	sysfst::mounted m;
	hwrng a = gen("qa", &sa), b = gen("qb", &sb), c = gen("qc", &sc);
	KT_ASSERT_EQ(hwrng_register(&a), 0);
	KT_ASSERT_EQ(hwrng_register(&b), 0);
	sb.init_result = -EIO;
	hwrng_unregister(&a); /* qb fails to take over */
	KT_EXPECT_STREQ(sys_text("rng_current"), "none\n");
	KT_EXPECT_EQ(hwrng_register(&c), 0);
	KT_EXPECT_EQ(sc.inits, 1);
	KT_EXPECT_STREQ(sys_text("rng_current"), "qc\n");
	KT_EXPECT_STREQ(sys_text("rng_available"), "qb qc \n");
	hwrng_unregister(&b);
	hwrng_unregister(&c);
	KT_EXPECT_EQ(sc.cleanups, 1);
	KT_EXPECT_STREQ(sys_text("rng_current"), "error -2");
	/* The device comes and goes cleanly afterwards. */
	sa = {};
	KT_EXPECT_EQ(hwrng_register(&a), 0);
	KT_EXPECT_STREQ(sys_text("rng_current"), "qa\n");
	hwrng_unregister(&a);
	KT_EXPECT_STREQ(sys_text("rng_current"), "error -2");
}

KTEST(drivers_hwrng, generator_drivers_can_link_against_the_core)
{
	static const offered_symbol calls[] = { OFFERED(hwrng_register), OFFERED(hwrng_unregister) };
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_hwrng, reads_drain_the_buffer_from_its_end_and_refill_it)
{
	nodes t;
	hwrng a = gen("qa", &sa);
	KT_ASSERT_EQ(hwrng_register(&a), 0);
	KT_EXPECT_EQ(open_error(t.open(MISC_MAJOR, HWRNG_MINOR, O_WRONLY)), (long)-EINVAL);
	KT_EXPECT_EQ(open_error(t.open(MISC_MAJOR, HWRNG_MINOR, O_RDWR)), (long)-EINVAL);
	file *f = t.open(MISC_MAJOR, HWRNG_MINOR, O_RDONLY);
	KT_ASSERT_FALSE(IS_ERR(f));

	u8 got[100];
	loff_t pos = 0;
	KT_ASSERT_EQ(vfs_read(f, (char *)got, 100, &pos), 100);
	KT_EXPECT_EQ(sa.reads, 2);
	KT_EXPECT_TRUE(sa.last_wait);
	/* The whole first refill, then the end of the second. */
	bool in_order = true;
	for (int i = 0; i < 64; i++)
		in_order &= got[i] == i;
	for (int i = 0; i < 36; i++)
		in_order &= got[64 + i] == 64 + 28 + i;
	KT_EXPECT_TRUE(in_order);
	/* The rest of the second refill comes next. */
	KT_ASSERT_EQ(vfs_read(f, (char *)got, 28, &pos), 28);
	KT_EXPECT_EQ(got[0], 64);
	KT_EXPECT_EQ(got[27], 91);
	KT_EXPECT_EQ(sa.reads, 2);

	/* A generator's error ends the read, unless bytes were delivered. */
	sa.read_result = -EIO;
	KT_EXPECT_EQ(vfs_read(f, (char *)got, 8, &pos), (ssize_t)-EIO);
	sa.read_result = 0;
	KT_EXPECT_EQ(vfs_read(f, (char *)got, 0, &pos), 0);
	close(f);
	hwrng_unregister(&a);
}

KTEST_AT(KT_STAGE_MOUNTS, drivers_hwrng, an_old_style_generator_is_read_a_word_at_a_time)
{
	nodes t;
	hwrng o = { .name = "qo", .data_present = o_present, .data_read = o_data_read };
	KT_ASSERT_EQ(hwrng_register(&o), 0);
	file *f = t.open(MISC_MAJOR, HWRNG_MINOR, O_RDONLY | O_NONBLOCK);
	KT_ASSERT_FALSE(IS_ERR(f));
	char got[8] = {};
	loff_t pos = 0;
	present = false;
	KT_EXPECT_EQ(vfs_read(f, got, 6, &pos), (ssize_t)-EAGAIN);
	present = true;
	KT_EXPECT_EQ(vfs_read(f, got, 6, &pos), 6);
	KT_EXPECT_MEMEQ(got, "abcdgh", 6);
	close(f);
	hwrng_unregister(&o);
}

namespace {

/* A generator whose read sleeps, holding the core's mutex, until let go. */
bool gate_open;
task_struct *gated;
int gated_read(hwrng *, void *data, size_t max, bool)
{
	gated = get_current();
	while (!gate_open) {
		get_current()->state = TASK_UNINTERRUPTIBLE;
		schedule();
	}
	memset(data, 0x77, max);
	return (int)max;
}

hwrng gated_rng = { .name = "qgate", .read = gated_read };
inode gated_node;
file gated_open;
file *gated_file = &gated_open;
bool read_done, show_done, unregister_done;
long show_result;

int reader(void *)
{
	char buf[8];
	loff_t pos = 0;
	gated_file->f_op->read(gated_file, buf, sizeof(buf), &pos);
	read_done = true;
	do_exit(0);
}
int remover(void *)
{
	hwrng_unregister(&gated_rng);
	unregister_done = true;
	do_exit(0);
}
int shower(void *)
{
	static char buf[64];
	show_result = sysfst::read_file("/sys/class/misc/hw_random/rng_current", buf, sizeof(buf));
	show_done = true;
	do_exit(0);
}

int spawn(int (*fn)(void *))
{
	task_struct *self = get_current();
	unsigned saved = self->flags;
	self->flags |= PF_KTHREAD;
	int nr = kernel_thread(fn, nullptr, SIGCHLD);
	self->flags = saved;
	sleept::settle();
	return nr;
}

} // namespace

/* Removing the device under the core's mutex waited for an attribute reader that waited for the mutex. */
KTEST_AT(KT_STAGE_MOUNTS, drivers_hwrng, the_last_unregistration_does_not_wait_for_a_reader_of_the_attributes)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(hwrng_register(&gated_rng), 0);
	gated_node.i_mode = S_IFCHR | 0400;
	gated_node.i_rdev = MKDEV(MISC_MAJOR, HWRNG_MINOR);
	INIT_LIST_HEAD(&gated_node.i_devices);
	gated_open.f_mode = FMODE_READ;
	KT_ASSERT_EQ(chrdev_open(&gated_node, &gated_open), 0);
	gate_open = read_done = show_done = unregister_done = false;
	int nr[3];
	nr[0] = spawn(reader);  /* holds the mutex in the generator's read */
	nr[1] = spawn(remover); /* waits for the mutex first */
	nr[2] = spawn(shower);  /* inside rng_current, waiting for the mutex next */
	KT_ASSERT_NOT_NULL(gated);
	gate_open = true;
	wake_up_process(gated);
	sleept::settle();
	KT_EXPECT_TRUE(read_done);
	KT_EXPECT_TRUE(unregister_done);
	KT_EXPECT_TRUE(show_done);
	KT_EXPECT_EQ(show_result, 5L); /* "none\n": it ran once the generator was gone, before its file went */
	if (read_done && unregister_done && show_done)
		for (int n : nr)
			sys_wait4(n, nullptr, 0, nullptr);
}
