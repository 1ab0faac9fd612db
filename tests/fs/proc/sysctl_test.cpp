/*
 * /proc/sys: the table checks and their messages, duplicates, nested
 * tables split into sub-registrations, reading and writing entries
 * through their handlers, permissions, listing and poll.
 */
#include <qarno/completion.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/poll.h>
#include <qarno/stat.h>
#include <qarno/sysctl.h>
#include "tests/kernel/settle.h"
#include "tests/ktest/log_text.h"
#include "proc_fixture.h"

using namespace proct;

namespace {

// These two ints back entries in several tests, and one test writes value: it is 7 until the read
// and write test stores 42. A test that reads value through a file must either run before that or
// set it first, as the slow handler test does with 5.
int value = 7, other = 1;

// Builds one row and leaves poll, extra1 and extra2 null, so a test that needs one of them sets it
// afterwards. A non-null child makes the row a directory with its own nested table. A table made
// of these rows still needs the empty {} row behind them, since its null procname marks the end.
constexpr ctl_table entry(const char *name, void *data, int maxlen, umode_t mode, proc_handler_fn *handler,
			  ctl_table *child = nullptr)
{
	return { .procname = name, .data = data, .maxlen = maxlen, .mode = mode, .child = child,
		 .proc_handler = handler, .poll = nullptr, .extra1 = nullptr, .extra2 = nullptr };
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysctl, a_table_failing_its_checks_is_refused_with_every_reason)
{
	static ctl_table child[] = { entry("c", &value, 4, 0644, proc_dointvec), {} };
	// The rows after "good" are refused for different reasons, so the test shows that checking
	// goes on past the first bad row. "dir" earns two messages: a child is not accepted in a flat
	// table, and it has no handler either.
	static ctl_table bad[] = {
		entry("good", &value, 4, 0644, proc_dointvec),
		entry("exec", &value, 4, 0755, proc_dointvec),
		entry("nodata", nullptr, 4, 0644, proc_dointvec_minmax),
		entry("nomaxlen", &value, 0, 0644, proc_dostring),
		entry("nohandler", &value, 4, 0644, nullptr),
		entry("dir", nullptr, 0, 0555, nullptr, child),
		{},
	};
	// The mark is taken before the registration so that the searches below see just what was
	// logged from here on.
	u64 mark = ring_mark();
	KT_EXPECT_NULL(register_sysctl("gt_check", bad));
	static const char *const reasons[] = {
		"sysctl table check failed: gt_check/exec bogus .mode 0755\n",
		"sysctl table check failed: gt_check/nodata No data\n",
		"sysctl table check failed: gt_check/nomaxlen No maxlen\n",
		"sysctl table check failed: gt_check/nohandler No proc_handler\n",
		"sysctl table check failed: gt_check/dir Not a file\n",
		"sysctl table check failed: gt_check/dir No proc_handler\n",
	};
	for (const char *r : reasons)
		KT_EXPECT_TRUE(ring_logged_since(mark, r));
	// A correct row is not named in the log, yet it does not get in by itself: the stat below
	// finds not even the directory.
	KT_EXPECT_FALSE(ring_logged_since(mark, "gt_check/good"));
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	kstat st;
	KT_EXPECT_EQ(vfs_stat("/proc/sys/gt_check", &st), -ENOENT);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysctl, entries_are_read_and_written_through_their_handlers)
{
	static ctl_table table[] = {
		entry("value", &value, sizeof(int), 0644, proc_dointvec),
		entry("fixed", &other, sizeof(int), 0444, proc_dointvec),
		{},
	};
	// Neither "gt_rw" nor "inner" is registered on its own; both directories come into being with
	// this path.
	ctl_table_header *h = register_sysctl("gt_rw/inner", table);
	KT_ASSERT_NOT_NULL(h);
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	char text[64];
	// The length counts the newline the handler adds: "7\n" is 2 bytes, and "42\n" further down is
	// 3.
	KT_EXPECT_EQ(read_file("/proc/sys/gt_rw/inner/value", text, sizeof(text)), 2l);
	KT_EXPECT_STREQ(text, "7\n");
	file *f = filp_open("/proc/sys/gt_rw/inner/value", O_WRONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	loff_t pos = 0;
	// The handler takes the newline as well as the digits, so the write reports 3 bytes, not 2.
	KT_EXPECT_EQ(vfs_write(f, "42\n", 3, &pos), 3);
	close(f);
	KT_EXPECT_EQ(value, 42);
	KT_EXPECT_EQ(read_file("/proc/sys/gt_rw/inner/value", text, sizeof(text)), 3l);
	KT_EXPECT_STREQ(text, "42\n");
	/* A base table's entry, byte for byte. */
	KT_EXPECT_EQ(read_file("/proc/sys/kernel/pid_max", text, sizeof(text)), 6l);
	KT_EXPECT_STREQ(text, "32768\n");

	/* For root only the owner bits count: a 0444 entry cannot be opened for writing. */
	KT_EXPECT_EQ(filp_open("/proc/sys/gt_rw/inner/fixed", O_WRONLY, 0), ERR_PTR<file>(-EACCES));
	kstat st;
	KT_EXPECT_EQ(vfs_stat("/proc/sys/gt_rw/inner/fixed", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0444));
	KT_EXPECT_EQ(vfs_stat("/proc/sys/gt_rw", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFDIR | 0555));
	/* /proc/sys itself refuses writing; its entry counts no links. */
	proc_dir_entry *sys = proc_root.subdir;
	// Walks the sibling list below the root of /proc by name. The loop also stops at the end of
	// the list, which the assertion after it tells apart from a match.
	while (sys && strcmp(sys->name, "sys"))
		sys = sys->next;
	KT_ASSERT_NOT_NULL(sys);
	KT_EXPECT_EQ(sys->nlink, 0u);
	// The second argument is the access mask: 2 asks for writing, 4 for reading and 1 for
	// execution. Execution of a 0644 entry is refused even to root, because no execute bit is set
	// for anyone.
	KT_EXPECT_EQ(sys_access("/proc/sys", 2), long(-EACCES));
	KT_EXPECT_EQ(sys_access("/proc/sys", 4), 0l);
	KT_EXPECT_EQ(sys_access("/proc/sys/gt_rw/inner/value", 1), long(-EACCES));

	/* Listing: by name, whatever the order of the table. */
	listing l;
	// Each item reads name@position:type. Entries start at position 2, behind "." and "..", and
	// type 8 is a regular file, while 4 is a directory. "value" comes first in the table but
	// second here.
	KT_EXPECT_STREQ(list("/proc/sys/gt_rw/inner", l, 2), "fixed@2:8 value@3:8");

	// The table was the last thing in both directories, so they go with it: afterwards even
	// "gt_rw" is not found.
	unregister_sysctl_table(h);
	KT_EXPECT_EQ(vfs_stat("/proc/sys/gt_rw/inner/value", &st), -ENOENT);
	KT_EXPECT_EQ(vfs_stat("/proc/sys/gt_rw", &st), -ENOENT);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysctl, a_duplicate_fails_only_the_second_registration)
{
	static ctl_table first[] = { entry("a", &value, sizeof(int), 0644, proc_dointvec), {} };
	// "b" stands before the clashing "a" on purpose: the refusal has to cover a row that is fine
	// and comes earlier, not just the one that clashes.
	static ctl_table second[] = {
		entry("b", &other, sizeof(int), 0644, proc_dointvec),
		entry("a", &other, sizeof(int), 0644, proc_dointvec),
		{},
	};
	ctl_table_header *h = register_sysctl("gt_dup", first);
	KT_ASSERT_NOT_NULL(h);
	u64 mark = ring_mark();
	KT_EXPECT_NULL(register_sysctl("gt_dup", second));
	KT_EXPECT_TRUE(ring_logged_since(mark, "sysctl duplicate entry: /gt_dup//a\n"));
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	listing l;
	KT_EXPECT_STREQ(list("/proc/sys/gt_dup", l, 2), "a@2:8"); /* "b" went with its table */
	/* A file where a directory is wanted. */
	mark = ring_mark();
	// "a" is a file, so it cannot be walked through to reach "x". The -20 in the message is
	// -ENOTDIR.
	KT_EXPECT_NULL(register_sysctl("gt_dup/a/x", second));
	KT_EXPECT_TRUE(ring_logged_since(mark, "sysctl could not get directory: /gt_dup//a -20\n"));
	unregister_sysctl_table(h);

	/* A deep path is printed whole: 2 + 4 * 51 characters of directories. */
	char path[256] = "gt", want[320];
	for (int i = 0; i < 4; i++)
		strlcat(path, "/deep_directory_name_of_fifty_characters_xxxxxxxxx", sizeof(path));
	// The first table is used again under the long path, after its earlier header was unregistered
	// above.
	h = register_sysctl(path, first);
	KT_ASSERT_NOT_NULL(h);
	mark = ring_mark();
	KT_EXPECT_NULL(register_sysctl(path, second));
	snprintf(want, sizeof(want), "sysctl duplicate entry: /%s//a\n", path);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	unregister_sysctl_table(h);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysctl, a_nested_table_is_split_into_one_registration_per_leaf)
{
	static int x = 1, y = 2, z = 3;
	static ctl_table e[] = { entry("z", &z, sizeof(int), 0644, proc_dointvec), {} };
	static ctl_table d[] = {
		entry("y", &y, sizeof(int), 0644, proc_dointvec),
		entry("e", nullptr, 0, 0555, nullptr, e),
		{},
	};
	static ctl_table top[] = {
		entry("x", &x, sizeof(int), 0644, proc_dointvec),
		entry("d", nullptr, 0, 0555, nullptr, d),
		{},
	};
	// The outermost table holds just the directory, so the registration has to descend through
	// "gt_nest", "d" and "e" to find files at three depths.
	static ctl_table root[] = { entry("gt_nest", nullptr, 0, 0555, nullptr, top), {} };
	ctl_table_header *h = register_sysctl_table(root);
	KT_ASSERT_NOT_NULL(h);
	// The pointers to the sub-registrations lie directly behind the returned header, so h + 1 is
	// the start of that array. This depends on the layout the registration code uses and has to
	// change with it.
	auto **subs = (ctl_table_header **)(h + 1);
	/* The files of "gt_nest" were copied out of the table that also holds "d". */
	KT_EXPECT_NE((void *)subs[0]->table, (void *)top);
	KT_EXPECT_STREQ(subs[0]->table[0].procname, "x");
	// The copy holds "x" and then a terminator; the "d" row was left out of it.
	KT_EXPECT_NULL(subs[0]->table[1].procname);
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	char text[16];
	static const struct {
		const char *path, *text;
	} files[] = {
		{ "/proc/sys/gt_nest/x", "1\n" },
		{ "/proc/sys/gt_nest/d/y", "2\n" },
		{ "/proc/sys/gt_nest/d/e/z", "3\n" },
	};
	for (const auto &f : files) {
		KT_EXPECT_EQ(read_file(f.path, text, sizeof(text)), 2l);
		KT_EXPECT_STREQ(text, f.text);
	}
	listing l;
	// Subdirectories and files share one order by name: "d" has type 4 and comes before "x" with
	// type 8.
	KT_EXPECT_STREQ(list("/proc/sys/gt_nest", l, 2), "d@2:4 x@3:8");
	// One call on the outer header takes down the sub-registrations too. The last check shows that
	// a directory of other tables, "kernel", is still there.
	unregister_sysctl_table(h);
	kstat st;
	KT_EXPECT_EQ(vfs_stat("/proc/sys/gt_nest", &st), -ENOENT);
	KT_EXPECT_EQ(vfs_stat("/proc/sys/kernel", &st), 0);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysctl, poll_reports_each_notification_once)
{
	static ctl_table_poll p = {};
	// The wait queue must be ready before the entry can be polled, and the poll pointer is set
	// before the table is registered because entry() leaves it null.
	init_waitqueue_head(&p.wait);
	static ctl_table table[] = { entry("polled", &value, sizeof(int), 0644, proc_dointvec), {} };
	table[0].poll = &p;
	ctl_table_header *h = register_sysctl("gt_poll", table);
	KT_ASSERT_NOT_NULL(h);
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	file *f = filp_open("/proc/sys/gt_poll/polled", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	// 0x45 is the answer when nothing has happened since the file was opened. The notification
	// turns the next answer into 0x4b, and that call uses the event up, so the third one gives
	// 0x45 again.
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x45u);
	proc_sys_poll_notify(&p);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x4bu);
	KT_EXPECT_EQ(f->f_op->poll(f, nullptr), 0x45u);
	close(f);
	unregister_sysctl_table(h);
}

namespace {

// Shared by the test body, the handler and the unregistering thread without a lock: the order
// comes from who is woken and from settling. A non-null unregisterer arms the handler,
// waited_for_us records what the handler saw, and unregistered is set once the unregistration has
// returned.
struct {
	task_struct *unregisterer;
	bool waited_for_us, unregistered;
	ctl_table_header *head;
} slow;

/* Runs in the test body: lets the unregistration start while this call is inside the handler. */
int slow_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	// Clearing the pointer disarms the handler, so a later call would go straight to proc_dointvec
	// and not wake the thread a second time.
	if (slow.unregisterer) {
		wake_up_process(slow.unregisterer);
		slow.unregisterer = nullptr;
		// Gives the woken thread time to get as far as it can while this call is still inside the
		// handler.
		sleept::settle();
		// Both halves matter: unregistering shows that the thread has begun, and unregistered
		// still being false shows that its call has not returned. Either alone would also hold if
		// the thread had not run or had not waited.
		slow.waited_for_us = slow.head->unregistering && !slow.unregistered;
	}
	return proc_dointvec(table, write, buffer, lenp, ppos);
}

int unregisterer(void *)
{
	unregister_sysctl_table(slow.head);
	// Set after the call returns, so it stays false for as long as the unregistration is waiting.
	slow.unregistered = true;
	return 0;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysctl, unregistration_waits_for_a_handler_and_later_calls_fail)
{
	static ctl_table table[] = { entry("v", &value, sizeof(int), 0644, slow_handler), {} };
	value = 5;
	slow.head = register_sysctl("gt_slow", table);
	KT_ASSERT_NOT_NULL(slow.head);
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	file *held = filp_open("/proc/sys/gt_slow/v", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(held));
	// A new kernel thread sleeps until it is woken, so nothing is unregistered before the read
	// below reaches slow_handler.
	slow.unregisterer = kthread_create(unregisterer, nullptr, "gt_unreg");
	char text[8];
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_read(held, text, sizeof(text), &pos), 2);
	KT_EXPECT_MEMEQ(text, "5\n", 2);
	KT_EXPECT_TRUE(slow.waited_for_us);
	// The handler has returned by now, so the thread can finish. It does the unregistering for
	// this test, which is why no such call follows at the end.
	sleept::settle();
	KT_EXPECT_TRUE(slow.unregistered);
	/* The held file's header is unregistering: every operation fails, none reaches the table. */
	pos = 0;
	// The position goes back to 0 first, so the failure comes from the header and cannot be
	// mistaken for the end of the file.
	KT_EXPECT_EQ(vfs_read(held, text, sizeof(text), &pos), -ENOENT);
	KT_EXPECT_EQ(held->f_op->poll(held, nullptr), 0x18u);
	close(held);
	kstat st;
	KT_EXPECT_EQ(vfs_stat("/proc/sys/gt_slow/v", &st), -ENOENT);
}

namespace {

/* A set of tables of its own, the caller's while seen is set, reached through links in the common tree. */
ctl_table_root ns_root;
ctl_table_set ns_set;
// Drives both callbacks below at once: clearing it makes the lookup choose the root's default set
// and hides ns_set, as if another caller were asking.
bool seen = true;

ctl_table_set *ns_lookup(ctl_table_root *root, nsproxy *) { return seen ? &ns_set : &root->default_set; }
int ns_is_seen(ctl_table_set *) { return seen; }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysctl, a_set_of_its_own_is_reached_through_links)
{
	static int common = 10, own = 20;
	static ctl_table common_table[] = { entry("common", &common, sizeof(int), 0644, proc_dointvec), {} };
	static ctl_table own_table[] = { entry("own", &own, sizeof(int), 0644, proc_dointvec), {} };
	// The lookup is in place before the root is registered. Nothing here undoes that registration,
	// so the root, the set and the callbacks have to outlive the test.
	ns_root.lookup = ns_lookup;
	setup_sysctl_set(&ns_root.default_set, &ns_root, nullptr);
	setup_sysctl_set(&ns_set, &ns_root, ns_is_seen);
	register_sysctl_root(&ns_root);
	ctl_table_header *c = register_sysctl("gt_ns", common_table);
	KT_ASSERT_NOT_NULL(c);
	/* A directory of the set's own is linked into the common tree too. */
	static ctl_table lost_table[] = { entry("lost", &own, sizeof(int), 0644, proc_dointvec), {} };
	ctl_table_header *lost = __register_sysctl_table(&ns_set, "gt_elsewhere", lost_table);
	KT_ASSERT_NOT_NULL(lost);
	ctl_table_header *o = __register_sysctl_table(&ns_set, "gt_ns", own_table);
	KT_ASSERT_NOT_NULL(o);
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	listing l;
	// One directory shows entries of two sets merged by name: "common" from the common tree and
	// "own" through its link.
	KT_EXPECT_STREQ(list("/proc/sys/gt_ns", l, 2), "common@2:8 own@3:8");
	char text[16];
	KT_EXPECT_EQ(read_file("/proc/sys/gt_ns/own", text, sizeof(text)), 3l);
	KT_EXPECT_STREQ(text, "20\n");
	kstat st;
	KT_EXPECT_EQ(vfs_stat("/proc/sys/gt_ns/own", &st), 0);
	// Stat through the link gives the mode and type of the entry itself, a regular file, not of a
	// link.
	KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0644));
	KT_EXPECT_EQ(vfs_stat("/proc/sys/gt_elsewhere", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFDIR | 0555));
	KT_EXPECT_EQ(vfs_stat("/proc/sys/gt_elsewhere/lost", &st), 0);
	/* Another caller's set: the cached entry is not seen and the link leads nowhere. */
	seen = false;
	KT_EXPECT_EQ(vfs_stat("/proc/sys/gt_ns/own", &st), -ENOENT);
	KT_EXPECT_STREQ(list("/proc/sys/gt_ns", l, 2), "common@2:8");
	seen = true;
	unregister_sysctl_table(lost);
	KT_EXPECT_EQ(vfs_stat("/proc/sys/gt_elsewhere", &st), -ENOENT);
	// Both tables of the set are gone before it is retired below, and retiring it then must log no
	// warning. "common" stays listed, since it belongs to the other tree.
	unregister_sysctl_table(o);
	KT_EXPECT_EQ(vfs_stat("/proc/sys/gt_ns/own", &st), -ENOENT);
	KT_EXPECT_STREQ(list("/proc/sys/gt_ns", l, 2), "common@2:8");
	u64 mark = ring_mark();
	retire_sysctl_set(&ns_set);
	KT_EXPECT_FALSE(ring_logged_since(mark, "WARNING"));
	unregister_sysctl_table(c);
}

namespace {

ctl_table_root narrowing_root;
int granted = 0644;

// Directories keep their own mode so that the path can still be walked; files get whatever granted
// holds at the moment of the call.
int narrowing_permissions(ctl_table_header *, ctl_table *t) { return S_ISDIR(t->mode) ? t->mode : granted; }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysctl, a_mode_narrowed_after_open_fails_the_write)
{
	static int v = 3;
	static ctl_table table[] = { entry("v", &v, sizeof(int), 0644, proc_dointvec), {} };
	narrowing_root.permissions = narrowing_permissions;
	setup_sysctl_set(&narrowing_root.default_set, &narrowing_root, nullptr);
	ctl_table_header *h = __register_sysctl_table(&narrowing_root.default_set, "gt_perm", table);
	KT_ASSERT_NOT_NULL(h);
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	file *f = filp_open("/proc/sys/gt_perm/v", O_RDWR, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	// The file is already open for reading and writing, so the refusal has to come from a check
	// made at the write: -EPERM there, against -EACCES from a new open below.
	granted = 0444;
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_write(f, "9\n", 2, &pos), -EPERM);
	KT_EXPECT_EQ(v, 3);
	close(f);
	KT_EXPECT_EQ(filp_open("/proc/sys/gt_perm/v", O_WRONLY, 0), ERR_PTR<file>(-EACCES));
	granted = 0644;
	unregister_sysctl_table(h);
}

/*
 * A set's own directory whose link cannot enter the common tree (a file
 * there has its name): the registration fails and the directory that never
 * got in is freed, not dropped from a parent it does not have.
 */
KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysctl, a_directory_that_could_not_be_inserted_is_freed)
{
	static int common = 1, own = 2;
	static ctl_table common_table[] = { entry("clash", &common, sizeof(int), 0644, proc_dointvec), {} };
	static ctl_table own_table[] = { entry("own", &own, sizeof(int), 0644, proc_dointvec), {} };
	static ctl_table_root clash_root;
	static ctl_table_set clash_set;
	clash_root.lookup = [](ctl_table_root *root, nsproxy *) { return &root->default_set; };
	setup_sysctl_set(&clash_root.default_set, &clash_root, nullptr);
	setup_sysctl_set(&clash_set, &clash_root, [](ctl_table_set *) { return 1; });
	register_sysctl_root(&clash_root);
	ctl_table_header *c = register_sysctl("gt_clash", common_table);
	KT_ASSERT_NOT_NULL(c);
	u64 mark = ring_mark();
	// In this set "clash" would be a directory, but the common tree already has a file of that
	// name where the link would go. Two messages result: the duplicate, then the directory failure
	// with -17, which is -EEXIST.
	KT_EXPECT_NULL(__register_sysctl_table(&clash_set, "gt_clash/clash", own_table));
	KT_EXPECT_TRUE(ring_logged_since(mark, "sysctl duplicate entry: /gt_clash//clash\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "sysctl could not get directory: /gt_clash//clash -17\n"));
	/* The common tree is as it was. */
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	listing l;
	KT_EXPECT_STREQ(list("/proc/sys/gt_clash", l, 2), "clash@2:8");
	retire_sysctl_set(&clash_set);
	unregister_sysctl_table(c);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_sysctl, a_path_reaching_the_page_with_its_terminator_is_refused)
{
	static ctl_table files[] = { entry("f", &value, sizeof(int), 0644, proc_dointvec), {} };
	// The longer case fills this exactly: 4094 characters and the terminator.
	static char name[4095];
	/* The text is the name, "/" and the terminator. */
	static const struct {
		size_t len;
		// With 4093 characters the text takes 4093 + 1 + 1 = 4095 bytes and is accepted; one more
		// makes 4096 and is refused.
		bool registered;
	} cases[] = { { 4093, true }, { 4094, false } };
	for (const auto &c : cases) {
		memset(name, 'p', c.len);
		name[c.len] = 0;
		const ctl_path path[] = { { name }, { nullptr } };
		ctl_table_header *h = register_sysctl_paths(path, files);
		KT_EXPECT_EQ(h != nullptr, c.registered);
		unregister_sysctl_table(h);
	}
}
