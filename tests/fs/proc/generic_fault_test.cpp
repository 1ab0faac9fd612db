/*
 * /proc entries made, looked up and opened while each of their
 * allocations fails in turn: a failed creation gives back what it took
 * and nothing of its caller's, a failed open or lookup leaves the entry
 * with only the tree's use count.
 * Hosted only: the wrapped allocators fail a chosen allocation.
 */
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/irqs_on.h"
#include <qarno/ktest.h>
#include "proc_fixture.h"

using namespace allocfault;
using namespace proct;

namespace {

void *owner_context;

proc_dir_entry *make_file() { return proc_create("gt_fault", 0, nullptr, nullptr); }
proc_dir_entry *make_dir() { return proc_mkdir("gt_fault", nullptr); }
proc_dir_entry *make_link() { return proc_symlink("gt_fault", nullptr, "self/mounts"); }
/* A link whose owner supplies its inode operations: its data is the owner's, never the tree's to free. */
proc_dir_entry *make_owned_link()
{
	return proc_create_data("gt_fault", S_IFLNK | 0777, nullptr, nullptr, owner_context);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_faults, creation_fails_cleanly_at_each_allocation)
{
	kt_irqs_on on;
	static const struct {
		const char *what;
		proc_dir_entry *(*make)();
	} kinds[] = {
		{ "a file", make_file },
		{ "a directory", make_dir },
		{ "a link", make_link },
		{ "a link of its owner", make_owned_link },
	};
	owner_context = kmalloc(16, GFP_KERNEL);
	KT_ASSERT_NOT_NULL(owner_context);
	for (const auto &k : kinds) {
		int failures = 0, n;
		proc_dir_entry *e = nullptr;
		for (n = 1; n < 20; n++) {
			int objects = settled_objects();
			unsigned links = proc_root.nlink;
			allocations = 0;
			fail_at = n;
			e = k.make();
			fail_at = 0;
			int reached = allocations;
			if (e) {
				if (e->data == owner_context)
					e->data = nullptr; /* the owner's to free, not the last put's */
				remove_proc_entry("gt_fault", nullptr);
			} else {
				failures++;
			}
			KT_EXPECT_EQ(proc_root.nlink, links);
			if (settled_objects() != objects) {
				printk(KERN_ERR "%s, allocation %d: %d objects, %d before\n", k.what, n, settled_objects(),
				       objects);
				KT_EXPECT_EQ(settled_objects(), objects);
			}
			if (reached < n)
				break;
		}
		KT_EXPECT_NOT_NULL(e);
		KT_EXPECT_GE(failures, 1);
	}
	kfree(owner_context);
}

namespace {

int opens, releases;

int counting_open(inode *, file *)
{
	opens++;
	return 0;
}

int counting_release(inode *, file *)
{
	releases++;
	return 0;
}

ssize_t no_bytes(file *, char *, size_t, loff_t *) { return 0; }

constinit const file_operations counted_fops = {
	.read = no_bytes,
	.open = counting_open,
	.release = counting_release,
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_faults, open_fails_with_enomem_and_keeps_one_release_per_open)
{
	kt_irqs_on on;
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	/*
	 * Below a directory held open, so that its dentry stays: a failed
	 * lookup in the root falls back to the process numbers and says
	 * -ENOENT.
	 */
	KT_ASSERT_NOT_NULL(proc_mkdir("gt_faultdir", nullptr));
	file *dir = filp_open("/proc/gt_faultdir", O_RDONLY | O_DIRECTORY, 0);
	KT_ASSERT_FALSE(IS_ERR(dir));
	proc_dir_entry *e = proc_create("gt_faultdir/f", 0444, nullptr, &counted_fops);
	KT_ASSERT_NOT_NULL(e);
	opens = releases = 0;
	int failures = 0, n;
	long err = -1;
	for (n = 1; n < 40; n++) {
		int objects = settled_objects();
		allocations = 0;
		fail_at = n;
		file *f = filp_open("/proc/gt_faultdir/f", O_RDONLY, 0);
		fail_at = 0;
		int reached = allocations;
		err = IS_ERR(f) ? PTR_ERR(f) : 0;
		if (err) {
			failures++;
			KT_EXPECT_EQ(err, long(-ENOMEM));
		} else {
			close(f);
		}
		/* Lookups drop their dentry at its last use, and with it the inode's use count. */
		KT_EXPECT_EQ(e->count, 1);
		KT_EXPECT_EQ(releases, opens);
		if (settled_objects() != objects) {
			printk(KERN_ERR "allocation %d: objects left\n", n);
			KT_EXPECT_EQ(settled_objects(), objects);
		}
		if (reached < n)
			break;
	}
	KT_EXPECT_EQ(err, 0l);
	KT_EXPECT_GE(failures, 2); /* the inode and the opener at least */
	close(dir);
	remove_proc_entry("gt_faultdir/f", nullptr);
	remove_proc_entry("gt_faultdir", nullptr);
}
