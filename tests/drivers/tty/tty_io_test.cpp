/*
 * The tty core through the test driver: driver shapes and registration,
 * line devices, a tty's life from the first open to the queued free, the
 * saved settings, the write path's chunks and lock, /dev/tty, and the
 * per-tty lock.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/kthread.h>
#include <qarno/module.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>
#include "tests/drivers/tty/tty_io_fixture.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_module.h"

using namespace ttyio;

namespace {

int match_devt(device *dev, void *data) { return dev->devt == *static_cast<dev_t *>(data); }

// The device comes back with a reference held, which the caller drops with put_device.
device *tty_device_of(dev_t devt) { return class_find_device(tty_class, nullptr, &devt, match_devt); }

// Looks only at messages logged after mark, and for a substring, so other lines in between do no
// harm.
bool logged_since(u64 mark, const char *text)
{
	size_t len;
	return strstr(ring_text_since(mark, &len), text) != nullptr;
}

} // namespace

KTEST(tty_driver, allocation_refuses_impossible_shapes_and_skips_tables_it_does_not_need)
{
	struct shape {
		unsigned lines;
		unsigned long flags;
		long error;
		bool ttys, ports;
	} shapes[] = {
		{ 0, 0, -EINVAL, false, false },
		{ 2, TTY_DRIVER_UNNUMBERED_NODE, -EINVAL, false, false },
		{ 1, TTY_DRIVER_UNNUMBERED_NODE, 0, true, true },
		{ 3, TTY_DRIVER_DEVPTS_MEM, 0, false, true },
		{ 3, TTY_DRIVER_DYNAMIC_ALLOC, 0, true, false },
	};
	// An unnumbered node is allowed for one line only. DEVPTS_MEM goes without the tty and termios
	// tables, DYNAMIC_ALLOC without the ports.
	for (shape &s : shapes) {
		tty_driver *d = tty_alloc_driver(s.lines, s.flags);
		if (s.error) {
			KT_EXPECT_EQ(PTR_ERR(d), s.error);
			// An error pointer holds no driver, so there is nothing to put.
			continue;
		}
		KT_ASSERT_FALSE(IS_ERR(d));
		KT_EXPECT_EQ(d->magic, TTY_DRIVER_MAGIC);
		KT_EXPECT_EQ(d->kref, 1);
		KT_EXPECT_EQ(d->num, s.lines);
		KT_EXPECT_EQ(d->ttys != nullptr, s.ttys);
		KT_EXPECT_EQ(d->termios != nullptr, s.ttys);
		KT_EXPECT_EQ(d->ports != nullptr, s.ports);
		KT_EXPECT_NOT_NULL(d->cdevs);
		// Drops the single reference from the allocation, which frees a driver that was never
		// registered.
		put_tty_driver(d);
	}
}

KTEST_AT(KT_STAGE_CMDLINE, tty_driver, registration_takes_a_dynamic_major_and_makes_the_line_devices)
{
	ttyq::up q;
	KT_ASSERT_EQ(q.error, 0);
	/* Written back before the devices were made: they carry it. */
	KT_EXPECT_NE(ttyq::driver->major, 0);
	KT_EXPECT_EQ(ttyq::driver->flags & TTY_DRIVER_INSTALLED, TTY_DRIVER_INSTALLED);
	for (int i = 0; i < ttyq::LINES; i++) {
		device *dev = tty_device_of(ttyq::devt(i));
		KT_ASSERT_NOT_NULL(dev);
		char want[8] = "ttyQ0";
		// Offset 4 is the digit after "ttyQ", which works while there are at most ten lines.
		want[4] = (char)('0' + i);
		KT_EXPECT_STREQ(dev_name(dev), want);
		put_device(dev);
	}
	u64 mark = ring_mark();
	// Valid indexes run from 0 to 3, so 4 is the first one past the end. The lookup by number
	// below is tried at the same edge.
	KT_EXPECT_EQ(PTR_ERR(tty_register_device(ttyq::driver, 4, nullptr)), -EINVAL);
	KT_EXPECT_TRUE(logged_since(mark, "Attempt to register invalid tty line number  (4).\n"));
	/* The driver list finds its lines by number. */
	int index = -1;
	KT_EXPECT_EQ(tty_lookup_driver_by_number(ttyq::devt(3), &index), ttyq::driver);
	KT_EXPECT_EQ(index, 3);
	KT_EXPECT_NULL(tty_lookup_driver_by_number(ttyq::devt(4), &index));
}

namespace {

int qp_show(seq_file *m, void *)
{
	// Five bytes, the length that the reads of the proc file expect.
	seq_puts(m, "qp 0\n");
	return 0;
}

int qp_open(inode *, file *f) { return single_open(f, qp_show, nullptr); }

const file_operations qp_fops = { .llseek = seq_lseek, .read = seq_read, .open = qp_open, .release = single_release };
const tty_operations qp_ops = { .proc_fops = &qp_fops };

} // namespace

/* The driver's /proc/tty/driver file lives as long as the driver record, past its unregistration. */
KTEST(tty_driver, the_proc_file_goes_with_the_last_reference)
{
	proct::mounted proc;
	KT_ASSERT_EQ(proc.err, 0);
	tty_driver *d = tty_alloc_driver(1, TTY_DRIVER_DYNAMIC_DEV);
	KT_ASSERT_FALSE(IS_ERR(d));
	d->driver_name = "qprocd";
	d->name = "ttyQP";
	tty_set_operations(d, &qp_ops);
	KT_ASSERT_EQ(tty_register_driver(d), 0);
	char buf[32];
	KT_EXPECT_EQ(proct::read_file("/proc/tty/driver/qprocd", buf, sizeof(buf)), 5);
	KT_EXPECT_STREQ(buf, "qp 0\n");
	// Removes the driver from use but leaves the allocation's reference, so the proc file can
	// still be read. Only the put below takes it away.
	tty_unregister_driver(d);
	KT_EXPECT_EQ(proct::read_file("/proc/tty/driver/qprocd", buf, sizeof(buf)), 5);
	put_tty_driver(d);
	KT_EXPECT_EQ(proct::read_file("/proc/tty/driver/qprocd", buf, sizeof(buf)), -ENOENT);
}

KTEST(tty_driver, line_names)
{
	// Naming a line needs just the name, the base and the flags, so a record on the stack that was
	// never registered will do.
	tty_driver d = {};
	d.name = "ttyS";
	char buf[64];
	tty_line_name(&d, 3, buf);
	KT_EXPECT_STREQ(buf, "ttyS3");
	// The base is added to the index: 3 + 1 gives "ttyS4". With the unnumbered flag set below,
	// neither of them shows in the name.
	d.name_base = 1;
	tty_line_name(&d, 3, buf);
	KT_EXPECT_STREQ(buf, "ttyS4");
	d.flags = TTY_DRIVER_UNNUMBERED_NODE;
	tty_line_name(&d, 0, buf);
	KT_EXPECT_STREQ(buf, "ttyS");
	KT_EXPECT_STREQ(tty_name(nullptr, buf), "NULL tty");
}

KTEST_AT(KT_STAGE_CMDLINE, tty_io, opens_count_and_the_last_close_queues_the_free)
{
	term t;
	long a = t.open("q1"), b = t.open("q1", O_RDWR_ | O_NOCTTY_);
	KT_ASSERT_GE(a, 0l);
	KT_ASSERT_GE(b, 0l);
	// Kept beyond both closes. It may still be read until settle() runs the queued free, and not
	// after that.
	tty_struct *tty = t.tty(a);
	KT_EXPECT_EQ(t.tty(b), tty);
	KT_EXPECT_EQ(tty->magic, TTY_MAGIC);
	KT_EXPECT_STREQ(tty->name, "ttyQ1");
	KT_EXPECT_EQ(tty->index, 1);
	// One count for each open file on the line, not for each process or node.
	KT_EXPECT_EQ(tty->count, 2);
	KT_EXPECT_EQ(ttyq::driver->ttys[1], tty);
	KT_EXPECT_EQ(ttyq::lines[1].opens, 2);
	KT_EXPECT_EQ(ttyq::lines[1].port.itty, tty);
	/* The node's device, found by number. */
	KT_ASSERT_NOT_NULL(tty->dev);
	KT_EXPECT_STREQ(dev_name(tty->dev), "ttyQ1");
	KT_EXPECT_EQ(t.f(a)->f_op, &tty_fops);
	// A terminal has no file position, so the open takes the seek mode away from the file.
	KT_EXPECT_EQ(t.f(a)->f_mode & FMODE_LSEEK, 0u);

	KT_EXPECT_EQ(call(NR_CLOSE, a), 0l);
	KT_EXPECT_EQ(tty->count, 1);
	// The driver's close runs for every file closed, its shutdown only with the last one.
	KT_EXPECT_EQ(ttyq::lines[1].closes, 1);
	KT_EXPECT_EQ(ttyq::lines[1].shutdowns, 0);
	KT_EXPECT_EQ(call(NR_CLOSE, b), 0l);
	/* Released: out of the table, shut down, but freed only by the workqueue. */
	KT_EXPECT_EQ(ttyq::lines[1].closes, 2);
	KT_EXPECT_EQ(ttyq::lines[1].shutdowns, 1);
	KT_EXPECT_NULL(ttyq::driver->ttys[1]);
	KT_EXPECT_NULL(ttyq::lines[1].port.itty);
	KT_EXPECT_EQ(ttyq::lines[1].cleanups, 0);
	// The free is queued on the tty's hangup_work, which is why cleanup has not been called yet.
	KT_EXPECT_TRUE(work_pending(&tty->hangup_work));
	sleept::settle();
	KT_EXPECT_EQ(ttyq::lines[1].cleanups, 1);
}

KTEST_AT(KT_STAGE_CMDLINE, tty_io, a_failed_install_leaves_no_tty_and_no_module_reference)
{
	static ktmod::counted mod;
	term t;
	// Set once the driver is registered, so the references counted here come from opens.
	ttyq::driver->owner = mod.live();
	ttyq::lines[0].install_error = -ENOSPC;
	KT_EXPECT_EQ(t.open("q0"), -ENOSPC);
	KT_EXPECT_NULL(ttyq::driver->ttys[0]);
	// The install failed first, so the driver's open was not reached.
	KT_EXPECT_EQ(ttyq::lines[0].opens, 0);
	KT_EXPECT_EQ(mod.refs(), 0);
	/* The module pinned while a tty lives, dropped by the queued free. */
	ttyq::lines[0].install_error = 0;
	long fd = t.open("q0");
	KT_ASSERT_GE(fd, 0l);
	// At least one is held while the tty lives; the exact number does not matter, only that it
	// falls back to 0 after the queued free.
	KT_EXPECT_GE(mod.refs(), 1);
	KT_EXPECT_EQ(call(NR_CLOSE, fd), 0l);
	sleept::settle();
	KT_EXPECT_EQ(mod.refs(), 0);
	/* A module going away: no tty is made. */
	mod.going(true);
	KT_EXPECT_LT(t.open("q0"), 0l);
	KT_EXPECT_NULL(ttyq::driver->ttys[0]);
	mod.going(false);
	// Taken back before the end of the scope, where term unregisters the driver.
	ttyq::driver->owner = nullptr;
}

/* No N_TTY to be had (its module going): the open fails with that error, nothing is left and the system runs on. */
KTEST_AT(KT_STAGE_CMDLINE, tty_io, an_open_without_a_discipline_fails_and_leaves_no_tty)
{
	static ktmod::counted mod, ldisc_mod;
	term t;
	ttyq::driver->owner = mod.live();
	// This is the kernel's own N_TTY record, shared by all terminals, so its owner must be null
	// again before the test ends.
	tty_ldisc_N_TTY.owner = ldisc_mod.live();
	ldisc_mod.going(true);
	KT_EXPECT_EQ(t.open("q0"), -EAGAIN);
	KT_EXPECT_NULL(ttyq::driver->ttys[0]);
	KT_EXPECT_EQ(ttyq::lines[0].opens, 0);
	// Both modules in one check: the driver's reference, taken on the way to the failure, has to
	// be given back as well.
	KT_EXPECT_EQ(mod.refs() + ldisc_mod.refs(), 0);
	ldisc_mod.going(false);
	tty_ldisc_N_TTY.owner = nullptr;
	ttyq::driver->owner = nullptr;
	// The same line opens normally afterwards, so the failed attempt left nothing in its way.
	long fd = t.open("q0");
	KT_ASSERT_GE(fd, 0l);
	KT_EXPECT_EQ(call(NR_CLOSE, fd), 0l);
}

KTEST_AT(KT_STAGE_CMDLINE, tty_io, settings_are_saved_at_release_unless_the_driver_resets_them)
{
	static const unsigned long flag_cases[] = { 0, TTY_DRIVER_RESET_TERMIOS };
	for (unsigned long flags : flag_cases) {
		// A new driver for each case, so settings saved by the first cannot show up in the second.
		term t(flags);
		long fd = t.open("q2");
		KT_ASSERT_GE(fd, 0l);
		KT_EXPECT_EQ(t.tty(fd)->termios.c_lflag, tty_std_termios.c_lflag);
		// Changed directly in the tty, with a value that differs from the standard flags, so that
		// the reopen shows which of the two it started from.
		t.tty(fd)->termios.c_lflag = 0x8000;
		KT_EXPECT_EQ(call(NR_CLOSE, fd), 0l);
		fd = t.open("q2");
		KT_ASSERT_GE(fd, 0l);
		// With the reset flag the release saves nothing and the reopen starts from the standard
		// settings. Otherwise the release leaves a copy in the driver's table for the line, and
		// the reopen takes that.
		if (flags) {
			KT_EXPECT_NULL(ttyq::driver->termios[2]);
			KT_EXPECT_EQ(t.tty(fd)->termios.c_lflag, tty_std_termios.c_lflag);
		} else {
			KT_ASSERT_NOT_NULL(ttyq::driver->termios[2]);
			KT_EXPECT_EQ(t.tty(fd)->termios.c_lflag, 0x8000u);
		}
	}
}

KTEST_AT(KT_STAGE_CMDLINE, tty_io, writes_reach_the_discipline_in_chunks)
{
	term t;
	long fd = t.open("q0");
	KT_ASSERT_GE(fd, 0l);
	t.record(fd);
	// The data lies at offset 2048 of the user memory, clear of offset 1024, where the read below
	// puts its result.
	for (int i = 0; i < 5000; i++)
		umem[2048 + i] = (u8)i;
	KT_EXPECT_EQ(call(NR_WRITE, fd, ua(2048), 5000), 5000l);
	// 5000 = 2048 + 2048 + 904. The kernel buffer, whose size is write_cnt, needs to hold one
	// chunk only.
	KT_EXPECT_EQ(rec.writes, 3);
	KT_EXPECT_EQ(rec.sizes[0], 2048);
	KT_EXPECT_EQ(rec.sizes[1], 2048);
	KT_EXPECT_EQ(rec.sizes[2], 904);
	KT_EXPECT_EQ(t.tty(fd)->write_cnt, 2048);
	/* A small write keeps the buffer; the no-split bit gives one call and a bigger one. */
	rec.writes = 0;
	KT_EXPECT_EQ(call(NR_WRITE, fd, ua(2048), 10), 10l);
	KT_EXPECT_EQ(t.tty(fd)->write_cnt, 2048);
	// Raises the chunk limit, so 5000 bytes go down in one call and the buffer has to grow to
	// match. That call is sizes[1], as the 10-byte write took sizes[0].
	set_bit(TTY_NO_WRITE_SPLIT, &t.tty(fd)->flags);
	KT_EXPECT_EQ(call(NR_WRITE, fd, ua(2048), 5000), 5000l);
	KT_EXPECT_EQ(rec.writes, 2);
	KT_EXPECT_EQ(rec.sizes[1], 5000);
	KT_EXPECT_EQ(t.tty(fd)->write_cnt, 5000);
	/* Reads go through the discipline too. */
	KT_EXPECT_EQ(call(NR_READ, fd, ua(1024), 10), 2l);
	// Ten bytes were asked for; rec_read gives at most two.
	KT_EXPECT_MEMEQ(umem + 1024, "ok", 2);
	/* The I/O-error bit refuses both. */
	set_bit(TTY_IO_ERROR, &t.tty(fd)->flags);
	KT_EXPECT_EQ(call(NR_WRITE, fd, ua(2048), 1), -EIO);
	KT_EXPECT_EQ(call(NR_READ, fd, ua(1024), 1), -EIO);
	clear_bit(TTY_IO_ERROR, &t.tty(fd)->flags);
}

KTEST_AT(KT_STAGE_CMDLINE, tty_io, a_nonblocking_writer_does_not_wait_for_the_write_lock)
{
	term t;
	long fd = t.open("q0", O_RDWR_ | O_NONBLOCK_);
	KT_ASSERT_GE(fd, 0l);
	t.record(fd);
	// Held by the test's own task, so a writer that waited for it here would never return.
	mutex_lock(&t.tty(fd)->atomic_write_lock);
	KT_EXPECT_EQ(call(NR_WRITE, fd, ua(2048), 4), -EAGAIN);
	KT_EXPECT_EQ(tty_write_lock(t.tty(fd), 1), -EAGAIN);
	mutex_unlock(&t.tty(fd)->atomic_write_lock);
	// The refused write must not have handed anything to the discipline.
	KT_EXPECT_EQ(rec.writes, 0);
	// The same call goes through once the lock is free, so the earlier error came from the lock
	// alone.
	KT_EXPECT_EQ(call(NR_WRITE, fd, ua(2048), 4), 4l);
}

KTEST_AT(KT_STAGE_CMDLINE, tty_io, reopens_are_refused_while_closing_or_hanging_up_and_exclusive_needs_admin)
{
	term t;
	long fd = t.open("q3");
	KT_ASSERT_GE(fd, 0l);
	tty_struct *tty = t.tty(fd);
	// Each bit is set alone and cleared again, so every one is shown to refuse the open by itself.
	// The count of 1 afterwards shows that the refused opens left no trace.
	static const unsigned bits[] = { TTY_CLOSING, TTY_HUPPING, TTY_LDISC_CHANGING };
	for (unsigned bit : bits) {
		set_bit(bit, &tty->flags);
		KT_EXPECT_EQ(t.open("q3"), -EIO);
		clear_bit(bit, &tty->flags);
	}
	KT_EXPECT_EQ(tty->count, 1);
	KT_EXPECT_EQ(t.ioctl(fd, TIOCEXCL, 0), 0l);
	u32 excl = ua(1024);
	KT_EXPECT_EQ(t.ioctl(fd, TIOCGEXCL, excl), 0l);
	KT_EXPECT_EQ(*(u32 *)(umem + 1024), 1u);
	{
		// For this scope the caller lacks the admin right that lets an open pass the exclusive
		// mark.
		treet::caller c(0, 0);
		/* The driver's open ran and was undone by a release. */
		int opens = ttyq::lines[3].opens, closes = ttyq::lines[3].closes;
		KT_EXPECT_EQ(t.open("q3"), -EBUSY);
		KT_EXPECT_EQ(ttyq::lines[3].opens, opens + 1);
		KT_EXPECT_EQ(ttyq::lines[3].closes, closes + 1);
		KT_EXPECT_EQ(tty->count, 1);
	}
	// Back with its rights, the caller gets in although the terminal is still marked exclusive.
	long again = t.open("q3");
	KT_EXPECT_GE(again, 0l);
	KT_EXPECT_EQ(tty->count, 2);
	KT_EXPECT_EQ(t.ioctl(fd, TIOCNXCL, 0), 0l);
}

KTEST_AT(KT_STAGE_CMDLINE, tty_io, dev_tty_opens_the_controlling_terminal_without_blocking)
{
	term t;
	// A session leader without a terminal: /dev/tty has nothing to lead to yet, hence -ENXIO.
	session_as s(1);
	KT_EXPECT_EQ(t.open("tty"), -ENXIO);
	// Opened without O_NOCTTY by a session leader, so the line becomes its controlling terminal.
	long fd = t.open("q1");
	KT_ASSERT_GE(fd, 0l);
	tty_struct *tty = t.tty(fd);
	KT_EXPECT_EQ(get_current()->signal->tty, tty);
	long ctty = t.open("tty");
	KT_ASSERT_GE(ctty, 0l);
	KT_EXPECT_EQ(t.tty(ctty), tty);
	// /dev/tty has no tty of its own: the open adds a second file to the line's tty.
	KT_EXPECT_EQ(tty->count, 2);
	/* The driver saw O_NONBLOCK; the file keeps its own flags. */
	KT_EXPECT_EQ(ttyq::lines[1].open_flags & O_NONBLOCK_, O_NONBLOCK_);
	KT_EXPECT_EQ(t.f(ctty)->f_flags & O_NONBLOCK_, 0u);
}

KTEST(tty_lock, a_bad_record_is_reported_and_left_alone)
{
	// Both warnings are announced before the calls that raise them.
	kt_expect_warning("tty_unlock");
	kt_expect_warning("tty_lock");
	static tty_struct bad;
	bad.magic = 0x1234;
	mutex_init(&bad.legacy_mutex);
	char want[32];
	// The message starts with U for unlock or L for lock, followed by the record's address.
	snprintf(want, sizeof(want), "U Bad %p\n", (void *)&bad);
	u64 mark = ring_mark();
	tty_unlock(&bad);
	KT_EXPECT_TRUE(logged_since(mark, want));
	snprintf(want, sizeof(want), "L Bad %p\n", (void *)&bad);
	tty_lock(&bad);
	KT_EXPECT_TRUE(logged_since(mark, want));
	// With a wrong magic number nothing in the record is touched: the mutex stays free and no
	// reference is taken.
	KT_EXPECT_FALSE(mutex_is_locked(&bad.legacy_mutex));
	KT_EXPECT_EQ(bad.kref, 0);

	/* A record whose references are all gone: reported, and counted anyway. */
	static tty_struct gone;
	// The magic is right but kref is still 0, so taking a reference warns. It goes up to 1 all the
	// same, and the mutex is locked.
	gone.magic = TTY_MAGIC;
	mutex_init(&gone.legacy_mutex);
	mark = ring_mark();
	tty_lock(&gone);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/include/qarno/kref:43 "));
	KT_EXPECT_EQ(gone.kref, 1);
	KT_EXPECT_TRUE(mutex_is_locked(&gone.legacy_mutex));
	gone.kref = 2; /* the last put would free a static record */
	tty_unlock(&gone);
	// Unlocking also drops the reference that locking took: 2 becomes 1.
	KT_EXPECT_EQ(gone.kref, 1);
}

namespace {

// An array, so that pair[0] is sure to have the lower address.
tty_struct pair[2];

int lock_pair_high_first(void *)
{
	// Passed in the wrong order on purpose: the locks must follow the addresses, not the
	// arguments.
	tty_lock_pair(&pair[1], &pair[0]);
	tty_unlock_pair(&pair[1], &pair[0]);
	return 0;
}

} // namespace

KTEST(tty_lock, a_pair_is_locked_lower_address_first)
{
	for (tty_struct &t : pair) {
		t.magic = TTY_MAGIC;
		t.kref = 1;
		mutex_init(&t.legacy_mutex);
	}
	/* The higher one is held: the locker takes the lower one, then waits. */
	mutex_lock(&pair[1].legacy_mutex);
	task_struct *p = kthread_create(lock_pair_high_first, nullptr, "qpair");
	KT_ASSERT_FALSE(IS_ERR(p));
	wake_up_process(p);
	sleept::settle();
	// The locker holds the lower lock, with a reference, while it sleeps on the higher one. Had it
	// gone by argument order, pair[0] would still be free here.
	KT_EXPECT_TRUE(mutex_is_locked(&pair[0].legacy_mutex));
	KT_EXPECT_EQ(pair[0].kref, 2);
	mutex_unlock(&pair[1].legacy_mutex);
	sleept::settle();
	KT_EXPECT_FALSE(mutex_is_locked(&pair[0].legacy_mutex));
	KT_EXPECT_FALSE(mutex_is_locked(&pair[1].legacy_mutex));
	// Both references are back to the starting 1, so the thread has undone all that it took.
	KT_EXPECT_EQ(pair[0].kref, 1);
	KT_EXPECT_EQ(pair[1].kref, 1);
	/* The same tty twice, or none beside it: locked once. */
	tty_lock_pair(&pair[0], &pair[0]);
	// One reference, not two: the second argument is the same record, and locking its mutex again
	// would deadlock.
	KT_EXPECT_EQ(pair[0].kref, 2);
	tty_unlock_pair(&pair[0], &pair[0]);
	tty_lock_pair(&pair[0], nullptr);
	KT_EXPECT_TRUE(mutex_is_locked(&pair[0].legacy_mutex));
	tty_unlock_pair(&pair[0], nullptr);
	KT_EXPECT_EQ(pair[0].kref, 1);
	KT_EXPECT_FALSE(mutex_is_locked(&pair[0].legacy_mutex));
}

/* A driver's open and close run under the per-tty lock and drop it around their sleeps. */
KTEST(tty_lock, the_lock_routines_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(tty_lock), OFFERED(tty_unlock), OFFERED(tty_lock_pair), OFFERED(tty_unlock_pair),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

KTEST_AT(KT_STAGE_CMDLINE, tty_io, output_flow_control_calls_the_driver_once_and_tells_a_packet_mode_peer)
{
	term t;
	long fd = t.open("q2", O_RDWR_ | O_NOCTTY_);
	KT_ASSERT_GE(fd, 0l);
	tty_struct *tty = t.tty(fd);
	// A made-up other side: packet mode and an initialised read queue are enough for the notice
	// that a stop or start sends.
	static tty_struct peer;
	peer.packet = 1;
	// Starts from the opposite state, so the check after the stop shows START replaced by STOP,
	// not merely added to.
	tty->ctrl_status = TIOCPKT_START;
	init_waitqueue_head(&peer.read_wait);
	tty->link = &peer;
	ttyq::line &l = ttyq::lines[2];
	stop_tty(tty);
	// Already stopped, so the driver's stop must not run a second time.
	stop_tty(tty);
	KT_EXPECT_EQ(l.stops, 1);
	KT_EXPECT_EQ(tty->stopped, 1u);
	/* Set on the stopped side, where the peer's packet reader looks. */
	KT_EXPECT_EQ(tty->ctrl_status, TIOCPKT_STOP);
	KT_EXPECT_EQ(peer.ctrl_status, 0);
	/* Stopped by a flow request too: a start does nothing. */
	tty->flow_stopped = 1;
	// flow_stopped is a separate hold on the output: while it is set, the tty stays stopped and
	// the driver is not told to start.
	start_tty(tty);
	KT_EXPECT_EQ(l.starts, 0);
	tty->flow_stopped = 0;
	start_tty(tty);
	start_tty(tty);
	KT_EXPECT_EQ(l.starts, 1);
	KT_EXPECT_EQ(tty->stopped, 0u);
	KT_EXPECT_EQ(tty->ctrl_status, TIOCPKT_START);
	KT_EXPECT_EQ(peer.ctrl_status, 0);
	tty->ctrl_status = 0;
	// Unlinked before term closes the line, so the release does not come upon the made-up peer.
	tty->link = nullptr;
}

KTEST_AT(KT_STAGE_CMDLINE, tty_io, an_open_told_to_restart_without_a_signal_starts_again)
{
	term t;
	ttyq::line &l = ttyq::lines[1];
	// Two attempts are refused and the third succeeds, which makes three driver opens and two
	// closes. The caller just sees a slower open.
	l.restart_opens = 2;
	long fd = t.open("q1", O_RDWR_ | O_NOCTTY_);
	KT_ASSERT_GE(fd, 0l);
	/* Each refused attempt was released; the tty made again each time. */
	KT_EXPECT_EQ(l.opens, 3);
	KT_EXPECT_EQ(l.closes, 2);
	KT_EXPECT_EQ(t.tty(fd)->count, 1);
	KT_EXPECT_EQ(t.f(fd)->f_op, &tty_fops);
	/* Any other error ends the open. */
	l.open_error = -EIO;
	KT_EXPECT_EQ(t.open("q1", O_RDWR_ | O_NOCTTY_), -EIO);
	// The failed open gave back its own count; the file opened earlier is unaffected.
	KT_EXPECT_EQ(t.tty(fd)->count, 1);
	l.open_error = 0;
}

namespace {

/* A task asleep on a tty's read queue until woken once, which leaves the queue only when it runs again. */
struct sleeper {
	// Static because body ignores its argument. The test sets the tty and clears both marks before
	// it starts the thread.
	static inline tty_struct *tty;
	static inline bool woke, left;
	static int body(void *)
	{
		// With default_wake_function a wake-up leaves the entry on the queue, so the queue looks
		// busy until finish_wait runs. A self-removing entry would hide the case under test.
		DEFINE_WAIT_FUNC(w, default_wake_function);
		// Queued and marked as sleeping before schedule(), so that a wake-up in between is not
		// lost.
		prepare_to_wait(&tty->read_wait, &w, TASK_INTERRUPTIBLE);
		schedule();
		woke = true;
		finish_wait(&tty->read_wait, &w);
		left = true;
		return 0;
	}
};

} // namespace

KTEST_AT(KT_STAGE_CMDLINE, tty_io, the_last_close_wakes_sleepers_and_waits_until_they_have_left)
{
	term t;
	long fd = t.open("q0", O_RDWR_ | O_NOCTTY_);
	KT_ASSERT_GE(fd, 0l);
	sleeper::tty = t.tty(fd);
	sleeper::woke = sleeper::left = false;
	task_struct *p = kthread_create(sleeper::body, nullptr, "qsleep");
	KT_ASSERT_FALSE(IS_ERR(p));
	wake_up_process(p);
	sleept::settle();
	// Makes sure that the thread is asleep on the queue; without that the close would have nobody
	// to wait for.
	KT_EXPECT_TRUE(waitqueue_active(&sleeper::tty->read_wait));
	u64 mark = ring_mark();
	KT_EXPECT_EQ(call(NR_CLOSE, fd), 0l);
	// Read straight after the close, with no settle(): the release itself must have waited for the
	// sleeper to leave the queue. The log line below shows that it found the queue in use.
	KT_EXPECT_TRUE(sleeper::left);
	KT_EXPECT_TRUE(logged_since(mark, "tty_release: ttyQ0: read/write wait queue active!\n"));
	KT_EXPECT_EQ(ttyq::lines[0].shutdowns, 1);
}

KTEST_AT(KT_STAGE_CMDLINE, tty_io, fasync_owners_and_the_readers_wake_threshold)
{
	term t;
	long fd = t.open("q0", O_RDWR_ | O_NOCTTY_);
	KT_ASSERT_GE(fd, 0l);
	tty_struct *tty = t.tty(fd);
	constexpr u32 NR_FCNTL = 4055, FASYNC_ = 0x1000;
	KT_EXPECT_EQ(call(NR_FCNTL, fd, F_SETFL, FASYNC_), 0l);
	KT_EXPECT_NOT_NULL(tty->fasync);
	// With a signal owner set, a single byte is enough to wake. Once it is removed and no reader
	// is waiting, the threshold returns to 4096.
	KT_EXPECT_EQ(tty->minimum_to_wake, 1);
	/* No foreground group: the caller's process owns the signal. */
	KT_EXPECT_EQ(t.f(fd)->f_owner.pid, get_current()->pids[PIDTYPE_PID].pid);
	KT_EXPECT_EQ(t.f(fd)->f_owner.pid_type, (int)PIDTYPE_PID);
	KT_EXPECT_EQ(call(NR_FCNTL, fd, F_SETFL, 0), 0l);
	KT_EXPECT_NULL(tty->fasync);
	KT_EXPECT_EQ(tty->minimum_to_wake, 4096);
}

KTEST_AT(KT_STAGE_CMDLINE, tty_io, inconsistencies_are_reported)
{
	term t;
	long fd = t.open("q0", O_RDWR_ | O_NOCTTY_);
	KT_ASSERT_GE(fd, 0l);
	tty_struct *tty = t.tty(fd);
	u64 mark = ring_mark();
	// One count too many, set by hand. The next open makes it 3 while only two files are on the
	// tty, and that mismatch is what gets logged.
	tty->count++;
	long fd2 = t.open("q0", O_RDWR_ | O_NOCTTY_);
	KT_ASSERT_GE(fd2, 0l);
	KT_EXPECT_TRUE(logged_since(mark, "Warning: dev (ttyQ0) tty->count(3) != #fd's(2) in tty_open\n"));
	// Undone by hand as well, or the count would not reach zero when term closes the two files.
	tty->count--;
	inode *node = file_inode(t.f(fd));
	KT_EXPECT_EQ(tty_paranoia_check(nullptr, node, "here"), 1);
	char want[64];
	// The major is dynamic and so read from the node; the minor is 0 for the first line.
	snprintf(want, sizeof(want), "null TTY for (%u:0) in here\n", MAJOR(node->i_rdev));
	KT_EXPECT_TRUE(logged_since(mark, want));
	// A wrong magic number makes the file operations refuse the tty, so it is put right again
	// before term closes the files.
	tty->magic = 0x5402;
	KT_EXPECT_EQ(tty_paranoia_check(tty, node, "there"), 1);
	snprintf(want, sizeof(want), "bad magic number for tty struct (%u:0) in there\n", MAJOR(node->i_rdev));
	KT_EXPECT_TRUE(logged_since(mark, want));
	/* A bad record is refused by the file operations. */
	KT_EXPECT_EQ(call(NR_WRITE, fd, ua(2048), 1), -EIO);
	KT_EXPECT_EQ(call(NR_IOCTL, fd, TIOCEXCL, 0), -EINVAL);
	tty->magic = TTY_MAGIC;
	KT_EXPECT_EQ(tty_paranoia_check(tty, node, "there"), 0);
	/* Kernel messages go straight to the driver. */
	char msg[] = "hello\n";
	tty_write_message(tty, msg);
	// The six bytes arrive in the driver's record through q_write, without a write call from user
	// space.
	KT_EXPECT_EQ(ttyq::lines[0].out_len, 6);
	KT_EXPECT_MEMEQ(ttyq::lines[0].out, "hello\n", 6);
}

/* What a terminal driver or a line discipline in a module calls of the core. */
KTEST(tty_driver, the_calls_drivers_and_disciplines_make_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(__tty_alloc_driver), OFFERED(alloc_tty_driver), OFFERED(tty_set_operations),
		OFFERED(tty_register_driver), OFFERED(tty_unregister_driver), OFFERED(tty_driver_kref_put),
		OFFERED(put_tty_driver), OFFERED(tty_register_device), OFFERED(tty_register_device_attr),
		OFFERED(tty_unregister_device), OFFERED(tty_line_name), OFFERED(tty_devnum),
		OFFERED(tty_standard_install), OFFERED(tty_put_char), OFFERED(tty_wakeup), OFFERED(stop_tty),
		OFFERED(start_tty), OFFERED(tty_pair_get_tty), OFFERED(tty_pair_get_pty), OFFERED(tty_name),
		OFFERED(tty_paranoia_check), OFFERED(tty_kref_get), OFFERED(tty_kref_put), OFFERED(tty_hung_up_p),
		OFFERED(tty_default_fops),
		OFFERED(n_tty_inherit_ops), OFFERED(n_tty_ioctl_helper), OFFERED(tty_mode_ioctl), OFFERED(tty_perform_flush),
		OFFERED(tty_throttle), OFFERED(tty_unthrottle), OFFERED(tty_hangup), OFFERED(tty_vhangup),
		OFFERED(tty_check_change), OFFERED(tty_chars_in_buffer), OFFERED(tty_write_room), OFFERED(tty_driver_flush_buffer),
		OFFERED(tty_set_termios), OFFERED(tty_wait_until_sent), OFFERED(tty_get_baud_rate), OFFERED(tty_encode_baud_rate),
		OFFERED(tty_std_termios), OFFERED(tty_do_resize), OFFERED(tty_init_termios), OFFERED(tty_get_pgrp),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
