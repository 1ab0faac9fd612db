/*
 * The /proc entry tree and its files: creation modes and paths,
 * duplicates, listing order, removal that waits for a running read and
 * releases open files, subtree removal, and the old page interface.
 */
#include <qarno/completion.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/sched.h>
#include <qarno/stat.h>
#include "tests/kernel/settle.h"
#include "tests/ktest/log_text.h"
#include "proc_fixture.h"
#include "tests/ktest/exported.h"

using namespace proct;

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_generic, creation_gives_the_default_modes_and_link_counts)
{
	kt_expect_warning("__xlate_proc_name");
	kt_expect_warning("remove_proc_entry");
	static const struct {
		u16 mode, want;
		unsigned nlink;
	} cases[] = {
		{ 0, S_IFREG | 0444, 1 },
		{ S_IFDIR, S_IFDIR | 0555, 2 },
		{ 0600, S_IFREG | 0600, 1 },
		{ S_IFDIR | 0700, S_IFDIR | 0700, 2 },
		{ S_IFLNK, S_IFLNK | 0444, 1 },
	};
	unsigned root_links = proc_root.nlink;
	for (const auto &c : cases) {
		proc_dir_entry *e = proc_create_data("gt_mode", c.mode, nullptr, nullptr, nullptr);
		KT_ASSERT_NOT_NULL(e);
		KT_EXPECT_EQ(e->mode, c.want);
		KT_EXPECT_EQ(e->nlink, c.nlink);
		KT_EXPECT_GE(e->low_ino, 0xf0000000u);
		KT_EXPECT_EQ(proc_root.nlink, root_links + (S_ISDIR(c.want) ? 1 : 0));
		remove_proc_entry("gt_mode", nullptr);
		KT_EXPECT_EQ(proc_root.nlink, root_links);
	}
	proc_dir_entry *d = proc_mkdir_mode("gt_dir", 0, nullptr);
	KT_ASSERT_NOT_NULL(d);
	KT_EXPECT_EQ(d->mode, S_IFDIR); /* exactly the bits given */
	proc_dir_entry *inner = proc_create("gt_dir/inner", 0, nullptr, nullptr);
	KT_ASSERT_NOT_NULL(inner);
	KT_EXPECT_EQ((void *)inner->parent, (void *)d);
	static char fake_ns;
	proc_dir_entry *n = proc_net_mkdir((net *)&fake_ns, "gt_dir/net", nullptr);
	KT_ASSERT_NOT_NULL(n);
	KT_EXPECT_EQ(n->mode, S_IFDIR | 0555);
	KT_EXPECT_EQ(n->data, (void *)&fake_ns);
	KT_EXPECT_EQ(d->nlink, 3u);
	remove_proc_entry("gt_dir/net", nullptr);
	KT_EXPECT_EQ(d->nlink, 2u);
	proc_dir_entry *l = proc_symlink("gt_link", nullptr, "gt_dir/inner");
	KT_ASSERT_NOT_NULL(l);
	KT_EXPECT_EQ(l->mode, S_IFLNK | 0777);
	KT_EXPECT_EQ(l->size, 12ll);
	KT_EXPECT_STREQ((const char *)l->data, "gt_dir/inner");

	/* Refused names leave nothing behind. */
	u64 mark = ring_mark();
	KT_EXPECT_NULL(proc_create("gt_none/x", 0, nullptr, nullptr));
	KT_EXPECT_TRUE(ring_logged_since(mark, "name 'gt_none/x'\n"));
	KT_EXPECT_NULL(proc_create("", 0, nullptr, nullptr));
	KT_EXPECT_NULL(proc_create(nullptr, 0, nullptr, nullptr));
	KT_EXPECT_NULL(proc_create("gt_dir/", 0, nullptr, nullptr));
	KT_EXPECT_EQ((void *)d->subdir, (void *)inner);
	remove_proc_entry("gt_link", nullptr);
	remove_proc_entry("gt_dir/inner", nullptr);
	remove_proc_entry("gt_dir", nullptr);
	mark = ring_mark();
	remove_proc_entry("gt_dir", nullptr);
	KT_EXPECT_TRUE(ring_logged_since(mark, "name 'gt_dir'\n"));
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_generic, listing_shows_the_newest_child_first_and_resumes_at_its_position)
{
	kt_expect_warning("register_or_free");
	kt_expect_warning("remove_proc_entry");
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	proc_mkdir("gt_list", nullptr);
	static const char *const names[] = { "one", "two", "three" };
	for (const char *n : names) {
		char path[32];
		snprintf(path, sizeof(path), "gt_list/%s", n);
		proc_create(path, 0, nullptr, nullptr);
	}
	listing l;
	KT_EXPECT_STREQ(list("/proc/gt_list", l), ".@0:4 ..@1:4 three@2:8 two@3:8 one@4:8");
	KT_EXPECT_STREQ(list("/proc/gt_list", l, 3), "two@3:8 one@4:8");
	KT_EXPECT_STREQ(list("/proc/gt_list", l, 0, 3), ".@0:4 ..@1:4 three@2:8");

	/* A duplicate is warned about and registered; lookup finds the newer one. */
	u64 mark = ring_mark();
	proc_dir_entry *dup = proc_mkdir("gt_list/two", nullptr);
	KT_ASSERT_NOT_NULL(dup);
	KT_EXPECT_TRUE(ring_logged_since(mark, "proc_dir_entry 'gt_list/two' already registered\n"));
	KT_EXPECT_STREQ(list("/proc/gt_list", l, 2), "two@2:4 three@3:8 two@4:8 one@5:8");
	kstat st;
	KT_EXPECT_EQ(vfs_stat("/proc/gt_list/two", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFDIR | 0555));
	KT_EXPECT_EQ(st.ino, (u64)dup->low_ino);
	/* /proc/gt_list: 2 + its one directory child. */
	KT_EXPECT_EQ(vfs_stat("/proc/gt_list", &st), 0);
	KT_EXPECT_EQ(st.nlink, 3u);

	/* Removing a directory with children warns, and they are gone from lookup. */
	mark = ring_mark();
	remove_proc_entry("gt_list", nullptr);
	KT_EXPECT_TRUE(ring_logged_since(
		mark, "remove_proc_entry: removing non-empty directory '/proc/gt_list', leaking at least 'two'\n"));
	KT_EXPECT_EQ(vfs_stat("/proc/gt_list", &st), -ENOENT);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_generic, a_change_of_attributes_outlives_the_inode_it_was_made_on)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	proc_dir_entry *e = proc_create("gt_attr", 0444, nullptr, nullptr);
	proc_dir_entry *d = proc_mkdir("gt_attrdir", nullptr);
	KT_ASSERT_TRUE(e && d);
	KT_EXPECT_EQ(sys_chmod("/proc/gt_attr", 0640), 0l);
	KT_EXPECT_EQ(sys_chown("/proc/gt_attr", 7, 8), 0l);
	KT_EXPECT_EQ(sys_chmod("/proc/gt_attrdir", 0700), 0l);
	/* Each lookup makes a new inode: these come back from the entries. */
	kstat st;
	KT_EXPECT_EQ(vfs_stat("/proc/gt_attr", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0640));
	KT_EXPECT_EQ(st.uid, 7u);
	KT_EXPECT_EQ(st.gid, 8u);
	KT_EXPECT_EQ(vfs_stat("/proc/gt_attrdir", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFDIR | 0700));
	KT_EXPECT_EQ(e->mode, u16(S_IFREG | 0640));
	remove_proc_entry("gt_attr", nullptr);
	remove_proc_entry("gt_attrdir", nullptr);
}

namespace {

int tree_releases;

int tree_release(inode *, file *)
{
	tree_releases++;
	return 0;
}

ssize_t tree_read(file *, char *, size_t, loff_t *) { return 0; }

constinit const file_operations tree_fops = { .read = tree_read, .release = tree_release };

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_generic, subtree_removal_goes_deepest_first)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	proc_dir_entry *a = proc_mkdir("gt_tree", nullptr);
	proc_dir_entry *b = proc_mkdir("gt_tree/b", nullptr);
	KT_ASSERT_NOT_NULL(b);
	KT_ASSERT_NOT_NULL(proc_create("gt_tree/b/f", 0, nullptr, &tree_fops));
	file *held = filp_open("/proc/gt_tree/b/f", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(held));
	tree_releases = 0;
	unsigned root_links = proc_root.nlink;
	KT_EXPECT_EQ(a->nlink, 3u);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(remove_proc_subtree("gt_tree", nullptr), 0);
	KT_EXPECT_EQ(proc_root.nlink, root_links - 1);
	/* Every entry below was run down: the file open there was released, and nothing enters it again. */
	KT_EXPECT_EQ(tree_releases, 1);
	KT_EXPECT_EQ(a->nlink, 0u); /* both still held through the open file's dentries */
	KT_EXPECT_EQ(b->nlink, 0u);
	char c;
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_read(held, &c, 1, &pos), -EIO);
	close(held);
	KT_EXPECT_EQ(tree_releases, 1);
	KT_EXPECT_EQ(remove_proc_subtree("gt_tree", nullptr), -ENOENT);
	KT_EXPECT_FALSE(ring_logged_since(mark, "name '"));
}

namespace {

/* An owner whose read waits until the test lets it go, counting its releases. */
struct slow_owner {
	completion go, entered;
	int releases;
	ssize_t read_result;
	bool removed;
} slow;

ssize_t slow_read(file *, char *buf, size_t, loff_t *)
{
	complete(&slow.entered);
	wait_for_completion(&slow.go);
	buf[0] = 'x';
	return 1;
}

int slow_release(inode *, file *)
{
	slow.releases++;
	return 0;
}

constinit const file_operations slow_fops = { .read = slow_read, .release = slow_release };

int reader(void *)
{
	set_addr_limit(KERNEL_ADDR_LIMIT);
	file *f = filp_open("/proc/gt_slow", O_RDONLY, 0);
	if (IS_ERR(f))
		return 0;
	char c;
	loff_t pos = 0;
	slow.read_result = vfs_read(f, &c, 1, &pos);
	fput(f);
	return 0;
}

int remover(void *)
{
	remove_proc_entry("gt_slow", nullptr);
	slow.removed = true;
	return 0;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_generic, removal_waits_for_a_running_read_and_releases_open_files)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	init_completion(&slow.go);
	init_completion(&slow.entered);
	KT_ASSERT_NOT_NULL(proc_create("gt_slow", 0, nullptr, &slow_fops));
	file *held = filp_open("/proc/gt_slow", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(held));

	wake_up_process(kthread_create(reader, nullptr, "gt_reader"));
	sleept::settle();
	KT_ASSERT_TRUE(completion_done(&slow.entered));
	wake_up_process(kthread_create(remover, nullptr, "gt_remover"));
	sleept::settle();
	KT_EXPECT_FALSE(slow.removed); /* the read is still inside */
	KT_EXPECT_EQ(slow.releases, 0);
	complete(&slow.go);
	sleept::settle();
	KT_EXPECT_TRUE(slow.removed);
	KT_EXPECT_EQ(slow.read_result, 1);
	/* Each open got one release; the held file's can only have come from the remover. */
	flush_delayed_fput();
	KT_EXPECT_EQ(slow.releases, 2);

	char c;
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_read(held, &c, 1, &pos), -EIO);
	KT_EXPECT_EQ(vfs_llseek(held, 0, SEEK_SET), -EINVAL);
	close(held);
	KT_EXPECT_EQ(slow.releases, 2); /* no second release */
	KT_EXPECT_EQ(filp_open("/proc/gt_slow", O_RDONLY, 0), ERR_PTR<file>(-ENOENT));
}

namespace {

/* The old interface: a 10-byte file written whole from its start, or records counted in the cookie. */
int whole_file(char *page, char **, loff_t, int, int *eof, void *)
{
	memcpy(page, "0123456789", 10);
	*eof = 1;
	return 10;
}

/* Claims more bytes than asked for, counting one record per call. */
int greedy(char *page, char **start, loff_t off, int count, int *, void *)
{
	if (off >= 3)
		return 0;
	*start = (char *)1;
	memset(page, 'a' + int(off), size_t(count) + 8);
	return count + 8;
}

int empty(char *, char **, loff_t, int, int *, void *) { return 0; }

/* Points its cookie past the page it was given. */
int beyond(char *page, char **start, loff_t, int, int *, void *)
{
	*start = page + 4096 + 16;
	return 10;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_generic, old_read_interface_follows_the_cookie_and_stays_within_the_request)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	proc_dir_entry *w = create_proc_entry("gt_whole", 0, nullptr);
	proc_dir_entry *g = create_proc_entry("gt_greedy", 0, nullptr);
	proc_dir_entry *e = create_proc_entry("gt_empty", 0, nullptr);
	proc_dir_entry *b = create_proc_entry("gt_beyond", 0, nullptr);
	KT_ASSERT_TRUE(w && g && e && b);
	w->read_proc = whole_file;
	g->read_proc = greedy;
	e->read_proc = empty;
	b->read_proc = beyond;
	char buf[32];
	KT_EXPECT_EQ(read_file("/proc/gt_whole", buf, sizeof(buf), 4), 10l);
	KT_EXPECT_STREQ(buf, "0123456789");
	KT_EXPECT_EQ(read_file("/proc/gt_empty", buf, sizeof(buf)), 0l);
	KT_EXPECT_EQ(read_file("/proc/gt_beyond", buf, sizeof(buf)), 0l); /* nothing from outside the page */

	/* Two bytes asked each time: the hook's extra bytes are warned about and never copied. */
	memset(buf, 0, sizeof(buf));
	u64 mark = ring_mark();
	KT_EXPECT_EQ(read_file("/proc/gt_greedy", buf, 7, 2), 6l);
	KT_EXPECT_STREQ(buf, "aabbcc");
	KT_EXPECT_TRUE(ring_logged_since(mark, "proc_file_read: count exceeded\n"));

	file *f = filp_open("/proc/gt_whole", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	loff_t pos = 0x80000000ll;
	KT_EXPECT_EQ(vfs_read(f, buf, 4, &pos), 0);
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_END), -EINVAL);
	KT_EXPECT_EQ(vfs_llseek(f, 0x80000000ll, SEEK_SET), -EINVAL);
	KT_EXPECT_EQ(vfs_llseek(f, 5, SEEK_SET), 5ll);
	KT_EXPECT_EQ(vfs_llseek(f, 2, SEEK_CUR), 7ll);
	KT_EXPECT_EQ(vfs_llseek(f, 0x7fffffffffffffffll, SEEK_CUR), -EINVAL); /* a sum past every offset */
	KT_EXPECT_EQ(vfs_llseek(f, 0, SEEK_CUR), 7ll);
	close(f);
	remove_proc_entry("gt_whole", nullptr);
	remove_proc_entry("gt_greedy", nullptr);
	remove_proc_entry("gt_empty", nullptr);
	remove_proc_entry("gt_beyond", nullptr);
}

/* A driver module publishes its files here as the subsystems do. */
KTEST(fs_proc_generic, making_and_removing_entries_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(proc_create_data), OFFERED(create_proc_entry), OFFERED(proc_mkdir_mode),
		OFFERED(proc_mkdir), OFFERED(proc_net_mkdir), OFFERED(proc_symlink), OFFERED(remove_proc_entry),
		OFFERED(remove_proc_subtree),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
