/* The mount tables in /proc: the three line forms, escaping, and poll on a change. */
#include <qarno/ktest.h>
#include <qarno/file.h>
#include <qarno/poll.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include "tests/fs/proc/proc_fixture.h"

using namespace proct;

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_namespace, the_three_tables_and_their_poll)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	file *watch = filp_open("/proc/self/mounts", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(watch));
	KT_EXPECT_EQ(watch->f_op->poll(watch, nullptr), 0x41u);
	sys_mkdir("/mx", 0755);
	char options[] = "mode=700";
	KT_ASSERT_EQ(do_mount("a b", "/mx", "ramfs", 0x2 /* nosuid */, options), 0l);
	KT_EXPECT_EQ(watch->f_op->poll(watch, nullptr), 0x4bu);
	KT_EXPECT_EQ(watch->f_op->poll(watch, nullptr), 0x41u);
	char text[2048];
	KT_ASSERT_GT(read_file("/proc/self/mounts", text, sizeof(text), 16), 0l);
	KT_EXPECT_TRUE(strstr(text, "\na\\040b /mx ramfs rw,nosuid,relatime,mode=700 0 0\n"));
	KT_EXPECT_TRUE(strstr(text, "\nproc /proc proc rw,relatime 0 0\n"));
	/* The link in /proc leads to the same text. */
	char linked[2048];
	KT_EXPECT_GT(read_file("/proc/mounts", linked, sizeof(linked)), 0l);
	KT_EXPECT_STREQ(linked, text);
	KT_ASSERT_GT(read_file("/proc/self/mountinfo", text, sizeof(text)), 0l);
	const char *line = strstr(text, " / /mx rw,nosuid,relatime - ramfs a\\040b rw,mode=700\n");
	KT_ASSERT_NOT_NULL(line);
	while (line > text && line[-1] != '\n')
		line--;
	int id, parent;
	unsigned major, minor;
	char rest[8];
	KT_EXPECT_EQ(sscanf(line, "%d %d %u:%u %7s", &id, &parent, &major, &minor, rest), 5);
	KT_EXPECT_GT(id, parent);
	KT_EXPECT_EQ(major, 0u);
	KT_ASSERT_GT(read_file("/proc/self/mountstats", text, sizeof(text)), 0l);
	KT_EXPECT_TRUE(strstr(text, "\ndevice a\\040b mounted on /mx with fstype ramfs\n"));
	/* Text the filesystem replaces (as a remount would) is what the tables show from then on. */
	path mx;
	KT_ASSERT_EQ(kern_path("/mx", WALK_FOLLOW, &mx), 0);
	replace_mount_options(mx.dentry->d_sb, kstrdup("mode=755 x", GFP_KERNEL));
	path_put(&mx);
	KT_ASSERT_GT(read_file("/proc/self/mounts", text, sizeof(text), 16), 0l);
	KT_EXPECT_TRUE(strstr(text, "\na\\040b /mx ramfs rw,nosuid,relatime,mode=755\\040x 0 0\n"));
	sys_umount("/mx", 0);
	KT_EXPECT_EQ(watch->f_op->poll(watch, nullptr), 0x4bu);
	close(watch);
	sys_rmdir("/mx");
}

namespace {

/* The mountinfo line of the mount at path. */
const char *info_line(const char *text, const char *path, char *out, size_t size)
{
	char key[32];
	snprintf(key, sizeof(key), " / %s rw", path);
	return line_with(text, key, out, size);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_namespace, peer_groups_masters_and_nameless_devices)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	sys_mkdir("/pa", 0755);
	sys_mkdir("/pb", 0755);
	KT_ASSERT_EQ(do_mount(nullptr, "/pa", "ramfs", 0, nullptr), 0l);
	KT_ASSERT_EQ(do_mount(nullptr, "/pa", nullptr, 0x100000 /* shared */, nullptr), 0l);
	KT_ASSERT_EQ(do_mount("/pa", "/pb", nullptr, 0x1000 /* bind */, nullptr), 0l);
	KT_ASSERT_EQ(do_mount(nullptr, "/pb", nullptr, 0x80000 /* slave */, nullptr), 0l);
	static char text[4096];
	KT_ASSERT_GT(read_file("/proc/self/mountinfo", text, sizeof(text)), 0l);
	char a[160] = "", b[160] = "";
	info_line(text, "/pa", a, sizeof(a));
	info_line(text, "/pb", b, sizeof(b));
	const char *shared = strstr(a, " shared:");
	KT_ASSERT_NOT_NULL(shared);
	int group = 0;
	KT_EXPECT_EQ(sscanf(shared, " shared:%d", &group), 1);
	KT_EXPECT_GT(group, 0);
	/* The master's group, and no other origin: the master is in view. */
	char want[64];
	snprintf(want, sizeof(want), " / /pb rw,relatime master:%d - ramfs none rw", group);
	KT_EXPECT_TRUE(strstr(b, want));
	KT_EXPECT_FALSE(strstr(b, "propagate_from"));
	KT_EXPECT_FALSE(strstr(b, "shared:"));
	snprintf(want, sizeof(want), " / /pa rw,relatime shared:%d - ramfs none rw", group);
	KT_EXPECT_TRUE(strstr(a, want));
	KT_ASSERT_GT(read_file("/proc/self/mounts", text, sizeof(text)), 0l);
	KT_EXPECT_TRUE(strstr(text, "\nnone /pa ramfs rw,relatime 0 0\n"));
	KT_ASSERT_GT(read_file("/proc/self/mountstats", text, sizeof(text)), 0l);
	KT_EXPECT_TRUE(strstr(text, "\ndevice no device mounted on /pa with fstype ramfs\n"));
	sys_umount("/pb", 0);
	sys_umount("/pa", 0);
	sys_rmdir("/pb");
	sys_rmdir("/pa");
}

namespace {

char chrooted_info[4096];
long chrooted_read;

int read_from_q(void *)
{
	chrooted_read = sys_chroot("/q");
	if (!chrooted_read)
		chrooted_read = sys_chdir("/");
	if (!chrooted_read)
		chrooted_read = read_file("/proc/self/mountinfo", chrooted_info, sizeof(chrooted_info));
	do_exit(0);
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_proc_namespace, a_reader_in_a_changed_root_sees_where_propagation_comes_from)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static const char *const dirs[] = { "/pa", "/pb", "/q", "/q/pa2", "/q/pc", "/q/proc" };
	for (const char *d : dirs)
		sys_mkdir(d, 0755);
	/* Group A: /pa and /q/pa2; /pb a slave of A that is also shared (group B); /q/pc a slave of B. */
	KT_ASSERT_EQ(do_mount(nullptr, "/pa", "ramfs", 0, nullptr), 0l);
	KT_ASSERT_EQ(do_mount(nullptr, "/pa", nullptr, 0x100000, nullptr), 0l);
	KT_ASSERT_EQ(do_mount("/pa", "/q/pa2", nullptr, 0x1000, nullptr), 0l);
	KT_ASSERT_EQ(do_mount("/pa", "/pb", nullptr, 0x1000, nullptr), 0l);
	KT_ASSERT_EQ(do_mount(nullptr, "/pb", nullptr, 0x80000, nullptr), 0l);
	KT_ASSERT_EQ(do_mount(nullptr, "/pb", nullptr, 0x100000, nullptr), 0l);
	KT_ASSERT_EQ(do_mount("/pb", "/q/pc", nullptr, 0x1000, nullptr), 0l);
	KT_ASSERT_EQ(do_mount(nullptr, "/q/pc", nullptr, 0x80000, nullptr), 0l);
	KT_ASSERT_EQ(do_mount("proc", "/q/proc", "proc", 0, nullptr), 0l);
	static char text[4096];
	KT_ASSERT_GT(read_file("/proc/self/mountinfo", text, sizeof(text)), 0l);
	char a[160] = "", b[160] = "", line[160];
	int ga = 0, gb = 0;
	sscanf(strstr(info_line(text, "/pa", a, sizeof(a)), "shared:") ?: "", "shared:%d", &ga);
	sscanf(strstr(info_line(text, "/pb", b, sizeof(b)), "shared:") ?: "", "shared:%d", &gb);
	KT_ASSERT_GT(ga, 0);
	KT_ASSERT_GT(gb, 0);
	/* Seen from the whole tree the master has a member in view. */
	char want[96];
	snprintf(want, sizeof(want), " master:%d - ", gb);
	KT_EXPECT_TRUE(strstr(info_line(text, "/q/pc", line, sizeof(line)), want));

	long child = kernel_thread(read_from_q, nullptr, SIGCHLD);
	KT_ASSERT_GT(child, 0l);
	sys_wait4(int(child), nullptr, 0, nullptr);
	KT_ASSERT_GT(chrooted_read, 0l);
	/* From /q: group B has no member inside, so the nearest group that does is named too; /pa and /pb are not shown. */
	snprintf(want, sizeof(want), " / /pc rw,relatime master:%d propagate_from:%d - ", gb, ga);
	KT_EXPECT_TRUE(strstr(chrooted_info, want));
	snprintf(want, sizeof(want), " / /pa2 rw,relatime shared:%d - ", ga);
	KT_EXPECT_TRUE(strstr(chrooted_info, want));
	KT_EXPECT_FALSE(strstr(chrooted_info, " /pb "));
	KT_EXPECT_FALSE(strstr(chrooted_info, " /pa "));
	/* The child was a kernel thread: its files close from the work queue, after the wait. */
	flush_delayed_fput();
	static const char *const mounts[] = { "/q/proc", "/q/pc", "/pb", "/q/pa2", "/pa" };
	for (const char *p : mounts)
		KT_EXPECT_EQ(sys_umount(p, 0), 0l);
	for (int i = int(ARRAY_SIZE(dirs)) - 1; i >= 0; i--)
		sys_rmdir(dirs[i]);
}
