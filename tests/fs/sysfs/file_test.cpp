/*
 * sysfs attribute files: the one-page read and write protocol and its
 * bounds, snapshots, poll after sysfs_notify, access checks, removal that
 * waits for a running show, deferred callbacks, and attribute groups.
 */
#include <qarno/completion.h>
#include <qarno/fcntl.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include "tests/kernel/settle.h"
#include "tests/ktest/console_text.h"
#include "sysfs_fixture.h"

using namespace sysfst;

namespace {

// Drives sysfs attribute files and groups through VFS calls and checks what reaches the show and
// store callbacks. The file tests set the shared steering record, whose callbacks write its text,
// return its chosen result and note what they saw, so it must be reset before each scenario. The
// removal test adds two kernel threads that meet the test thread through completions in run, and
// the deferred callbacks report through a counter. The group tests instead switch the index in
// hidden between calls and look at which files exist afterwards.
attribute val = { "val", 0644 }, ro = { "ro", 0444 };

// The member order matters: m is built first and destroyed last, so sysfs is mounted before the
// object is added and the destructor body puts the object before the unmount. Tests check k for
// null, as the constructor has no other way to report a failed object.
struct one_file {
	mounted m;
	kobject *k;
	one_file(const char *name)
	{
		// Clears the counters, text, forced result and completions an earlier test left; a stale
		// gate would make the next show block.
		steering = {};
		k = sobj_add(nullptr, name);
		if (k) {
			sysfs_create_file(k, &val);
			sysfs_create_file(k, &ro);
		}
	}
	~one_file() { kobject_put(k); }
};

file *open_at(const char *path, int flags)
{
	file *f = filp_open(path, flags, 0);
	return IS_ERR(f) ? nullptr : f;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_file, a_show_claiming_more_than_a_page_is_cut_to_4095_bytes_with_its_message)
{
	one_file o("sf_bad");
	KT_ASSERT_NOT_NULL(o.k);
	static char text[101];
	memset(text, 'a', 100);
	steering.text = text;
	// A result other than 0 replaces the text's length in sobj_show, so show claims 5000 bytes
	// after writing only 100 and a terminator.
	steering.show_result = 5000;
	static char buf[8192];
	size_t mark = log_mark();
	KT_EXPECT_EQ(read_file("/sys/sf_bad/val", buf, sizeof(buf)), 4095l);
	KT_EXPECT_TRUE(logged_since(mark, "fill_read_buffer: "));
	KT_EXPECT_TRUE(logged_since(mark, " returned bad count\n"));
	KT_EXPECT_EQ(buf[99], 'a');
	KT_EXPECT_EQ(buf[100], 0);

	/* A negative result reaches the reader unchanged. */
	steering.show_result = -EIO;
	KT_EXPECT_EQ(read_file("/sys/sf_bad/val", buf, sizeof(buf)), long(-EIO));
}

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_file, a_write_reaches_store_as_at_most_4095_terminated_bytes)
{
	one_file o("sf_wr");
	KT_ASSERT_NOT_NULL(o.k);
	file *f = open_at("/sys/sf_wr/val", O_WRONLY);
	KT_ASSERT_NOT_NULL(f);
	static char big[5000];
	memset(big, 'z', sizeof(big));
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_write(f, big, sizeof(big), &pos), 4095l);
	KT_EXPECT_EQ(pos, 4095ll);
	KT_EXPECT_EQ(steering.stored_count, 4095u);
	KT_EXPECT_EQ(steering.stored[0], 'z');
	// stored_end is buf[count], here the byte at index 4095, so the terminator must lie just after
	// the longest data a store can get.
	KT_EXPECT_EQ(steering.stored_end, 0);
	// An empty write returns 0 without calling store, which is why the count of stores stays at 1.
	KT_EXPECT_EQ(vfs_write(f, big, 0, &pos), 0l);
	KT_EXPECT_EQ(steering.stores, 1);
	pos = 0;
	KT_EXPECT_EQ(vfs_write(f, "12\n", 3, &pos), 3l);
	KT_EXPECT_EQ(steering.stored_count, 3u);
	KT_EXPECT_MEMEQ(steering.stored, "12\n", 3);
	// The byte at index 3 was a 'z' in the long write, so a short write must set its own
	// terminator rather than rely on an old one.
	KT_EXPECT_EQ(steering.stored_end, 0);
	close(f);

	/* Read-only modes and missing callbacks refuse the open, even for the privileged. */
	KT_EXPECT_EQ(PTR_ERR(filp_open("/sys/sf_wr/ro", O_WRONLY, 0)), long(-EACCES));
	KT_EXPECT_EQ(PTR_ERR(filp_open("/sys/sf_wr/ro", O_RDWR, 0)), long(-EACCES));
	f = open_at("/sys/sf_wr/ro", O_RDONLY);
	KT_EXPECT_NOT_NULL(f);
	if (f)
		close(f);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_file, reads_continue_one_snapshot_until_offset_0_and_poll_reports_notifications)
{
	one_file o("sf_poll");
	KT_ASSERT_NOT_NULL(o.k);
	steering.text = "first value\n";
	file *f = open_at("/sys/sf_poll/val", O_RDONLY);
	KT_ASSERT_NOT_NULL(f);
	/* Never read: the file saw no event yet. */
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x4Fu);
	char buf[32] = {};
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_read(f, buf, 6, &pos), 6l);
	steering.text = "other text\n";
	// The first 6 bytes took "first "; the remaining 6 must be "value\n" from the same fill,
	// although the text has changed and 20 bytes were asked for.
	KT_EXPECT_EQ(vfs_read(f, buf + 6, 20, &pos), 6l);
	KT_EXPECT_STREQ(buf, "first value\n");
	KT_EXPECT_EQ(steering.shows, 1);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x45u);

	sysfs_notify(o.k, nullptr, "val");
	// Polling twice shows that poll does not use up the event; the answer returns to 0x45 only
	// after a read has refilled the buffer.
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x4Fu);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x4Fu);
	/* The event forces a new fill even at a later offset. */
	pos = 3;
	memset(buf, 0, sizeof(buf));
	// The new text has 11 bytes, so a read from offset 3 skips "oth" and returns 8. This is the
	// second show; the read at offset 0 below makes the third.
	KT_EXPECT_EQ(vfs_read(f, buf, 20, &pos), 8l);
	KT_EXPECT_STREQ(buf, "er text\n");
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x45u);
	pos = 0;
	KT_EXPECT_EQ(vfs_read(f, buf, 20, &pos), 11l);
	KT_EXPECT_EQ(steering.shows, 3);

	/* Names that are not there, and a notify of a directory, change nothing. */
	sysfs_notify(o.k, "nosuch", "val");
	sysfs_notify(o.k, nullptr, "nosuch");
	sysfs_notify(o.k, nullptr, nullptr);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x45u);
	close(f);
}

namespace {

// State shared by the test and its two threads: the reader's show signals entered and then waits
// on gate, and the threads leave their outcomes in read_result and removed.
struct removal_run {
	completion entered, gate;
	ssize_t read_result;
	bool removed;
	kobject *k;
} run;

int slow_reader(void *)
{
	// The thread raises its own address limit so that the read accepts a kernel buffer as its
	// destination.
	set_addr_limit(KERNEL_ADDR_LIMIT);
	file *f = filp_open("/sys/sf_rm/val", O_RDONLY, 0);
	if (IS_ERR(f))
		return 0;
	static char buf[16]; /* not on this thread's stack: copies to it would go through the MMU */
	loff_t pos = 0;
	run.read_result = vfs_read(f, buf, sizeof(buf), &pos);
	fput(f);
	return 0;
}

int remover(void *)
{
	sysfs_remove_file(run.k, &val);
	// Set only once the removal has returned, so the test can tell a removal still waiting from a
	// finished one.
	run.removed = true;
	return 0;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_file, removal_waits_for_a_running_show_and_later_calls_give_enodev)
{
	one_file o("sf_rm");
	KT_ASSERT_NOT_NULL(o.k);
	run = {};
	run.k = o.k;
	init_completion(&run.entered);
	init_completion(&run.gate);
	// Opened before the removal, to test later what a surviving open file gives once its attribute
	// is gone.
	file *held = open_at("/sys/sf_rm/val", O_RDWR);
	KT_ASSERT_NOT_NULL(held);
	steering.text = "x\n";
	steering.entered = &run.entered;
	steering.gate = &run.gate;
	wake_up_process(kthread_create(slow_reader, nullptr, "sf_reader"));
	sleept::settle();
	// The remover may start only when show is known to be running; otherwise the removal would
	// have nothing to wait for.
	KT_ASSERT_TRUE(completion_done(&run.entered));
	wake_up_process(kthread_create(remover, nullptr, "sf_remover"));
	sleept::settle();
	KT_EXPECT_FALSE(run.removed);
	// The running show has already passed its gate pointer to the wait, so clearing the field does
	// not disturb it, and a later show would not block.
	steering.gate = nullptr;
	complete(&run.gate);
	sleept::settle();
	KT_EXPECT_TRUE(run.removed);
	KT_EXPECT_EQ(run.read_result, 2l);

	char buf[8];
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_read(held, buf, sizeof(buf), &pos), long(-ENODEV));
	KT_EXPECT_EQ(vfs_write(held, "1", 1, &pos), long(-ENODEV));
	KT_EXPECT_EQ(held->f_op->poll(held, nullptr), 0x4Fu);
	close(held);
	KT_EXPECT_EQ(PTR_ERR(filp_open("/sys/sf_rm/val", O_RDONLY, 0)), long(-ENOENT));
}

namespace {

int callback_runs;
// Adds the integer behind data instead of 1, so the total also proves that the pointer arrived:
// with 2, one run gives 2 and two runs give 4.
void count_run(void *data) { callback_runs += *static_cast<int *>(data); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_file, one_deferred_callback_per_object_at_a_time)
{
	kobject *k = sobj_add(nullptr, "sf_cb");
	KT_ASSERT_NOT_NULL(k);
	// Static because the callback reads it after the scheduling call has returned.
	static int two = 2;
	callback_runs = 0;
	KT_EXPECT_EQ(sysfs_schedule_callback(k, count_run, &two, nullptr), 0);
	KT_EXPECT_EQ(sysfs_schedule_callback(k, count_run, &two, nullptr), -EAGAIN);
	// One reference is the creator's and one belongs to the pending request; the refused request
	// must not leave a third. The count falls to 1 after the run.
	KT_EXPECT_EQ(k->kref, 2);
	sleept::settle();
	KT_EXPECT_EQ(callback_runs, 2);
	KT_EXPECT_EQ(k->kref, 1);
	KT_EXPECT_EQ(sysfs_schedule_callback(k, count_run, &two, nullptr), 0);
	sleept::settle();
	KT_EXPECT_EQ(callback_runs, 4);
	kobject_put(k);
}

namespace {

attribute g0 = { "g0", 0444 }, g1 = { "g1", 0400 }, g2 = { "g2", 0444 };
attribute *gattrs[] = { &g0, &g1, &g2, nullptr };
int hidden = 1;
// A result of 0 leaves the file out; other bits are added to the attribute's own mode, so 0444
// becomes 0644 and 0400 becomes 0600. Indices start at 0, so a hidden of -1 hides nothing.
u16 visible(kobject *, attribute *, int n) { return n == hidden ? 0 : 0200; }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_file, groups_follow_visibility_and_undo_on_failure)
{
	kt_expect_warning("sysfs_add_one");
	kt_expect_warning("sysfs_remove_group");
	kt_expect_warning("internal_create_group");
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	kobject *k = sobj_add(nullptr, "sf_grp");
	KT_ASSERT_NOT_NULL(k);
	// Without a name the group's files go straight into the object's directory, where they can
	// collide with files added singly.
	attribute_group plain = { nullptr, visible, gattrs };
	hidden = 1;
	KT_ASSERT_EQ(sysfs_create_group(k, &plain), 0);
	kstat st;
	KT_EXPECT_EQ(vfs_stat("/sys/sf_grp/g0", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0644));
	KT_EXPECT_EQ(vfs_stat("/sys/sf_grp/g1", &st), -ENOENT);
	hidden = 2;
	// The update asks for visibility again: g1, hidden at creation, appears, and g2, present until
	// now, is taken away.
	KT_ASSERT_EQ(sysfs_update_group(k, &plain), 0);
	KT_EXPECT_EQ(vfs_stat("/sys/sf_grp/g1", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0600));
	KT_EXPECT_EQ(vfs_stat("/sys/sf_grp/g2", &st), -ENOENT);
	sysfs_remove_group(k, &plain);
	KT_EXPECT_EQ(vfs_stat("/sys/sf_grp/g0", &st), -ENOENT);

	/* A named group: its subdirectory, a second creation refused, a failing file undoes all. */
	attribute_group named = { "grp", nullptr, gattrs };
	KT_ASSERT_EQ(sysfs_create_group(k, &named), 0);
	KT_EXPECT_EQ(vfs_stat("/sys/sf_grp/grp/g2", &st), 0);
	KT_EXPECT_EQ(sysfs_update_group(k, &named), -EEXIST);
	sysfs_remove_group(k, &named);
	KT_EXPECT_EQ(vfs_stat("/sys/sf_grp/grp", &st), -ENOENT);
	// Puts g2 in place beforehand so that the group fails at its last file, after g0 and g1 were
	// added and have to be undone.
	KT_ASSERT_EQ(sysfs_create_file(k, &g2), 0);
	hidden = -1;
	KT_EXPECT_EQ(sysfs_create_group(k, &plain), -EEXIST);
	KT_EXPECT_EQ(vfs_stat("/sys/sf_grp/g0", &st), -ENOENT);
	KT_EXPECT_EQ(vfs_stat("/sys/sf_grp/g1", &st), -ENOENT);
	KT_EXPECT_EQ(vfs_stat("/sys/sf_grp/g2", &st), 0); /* not the group's to take */

	size_t mark = log_mark();
	sysfs_remove_group(k, &named);
	KT_EXPECT_TRUE(logged_since(mark, "not found for kobject 'sf_grp'\n"));
	attribute_group empty = { "e", nullptr, nullptr };
	KT_EXPECT_EQ(sysfs_create_group(k, &empty), -EINVAL);
	KT_EXPECT_TRUE(logged_since(mark, "sysfs: attrs not set by subsystem for group: sf_grp/e\n"));

	/* A file list stops at the first failure and takes back only what it added. */
	const attribute *list_files[] = { &g0, &g1, &g2, nullptr };
	KT_EXPECT_EQ(sysfs_create_files(k, list_files), -EEXIST);
	KT_EXPECT_EQ(vfs_stat("/sys/sf_grp/g0", &st), -ENOENT);
	KT_EXPECT_EQ(vfs_stat("/sys/sf_grp/g2", &st), 0);
	KT_EXPECT_EQ(sysfs_chmod_file(k, &g2, 0400), 0);
	KT_EXPECT_EQ(vfs_stat("/sys/sf_grp/g2", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0400));
	// g0 was taken back when the list failed, so there is no node left whose mode could change.
	KT_EXPECT_EQ(sysfs_chmod_file(k, &g0, 0400), -ENOENT);
	kobject_put(k);
}
