/*
 * sysfs binary files and links: the counts the owner's callbacks are
 * given at the end of a sized file, removal, wrapped mappings that give
 * SIGBUS once the file is gone, the relative link text, its length bound,
 * duplicate links with and without their warning, and a chain of links
 * that ends in a sysfs one.
 */
#include <qarno/fcntl.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/namei.h>
#include "tests/ktest/console_text.h"
#include "sysfs_fixture.h"

using namespace sysfst;

namespace {

// Drives sysfs binary files, mappings and links through the file and path calls and compares the
// results with what the owner's callbacks saw. The callbacks record their arguments in shared
// globals, which the tests reset before a call to tell whether the owner was reached and with
// what. The mapping test picks the operations that owner_mmap installs by setting ops_to_install
// before it maps. The link tests build kobject trees under names of their own, read the link texts
// back, and put children before their parents at the end.
int bin_reads;
size_t last_count;
loff_t last_off;

// Fills and returns exactly the count it is given, so a short read in a test comes from the count
// sysfs passed down, not from the owner.
ssize_t bin_read(file *, kobject *, bin_attr *, char *buf, loff_t off, size_t count)
{
	bin_reads++;
	last_count = count;
	last_off = off;
	memset(buf, 'b', count);
	return ssize_t(count);
}

int bin_writes;

ssize_t bin_write(file *, kobject *, bin_attr *, char *buf, loff_t, size_t count)
{
	bin_writes++;
	last_count = count;
	// The first byte decides the result: "w" takes all bytes, anything else is an owner's error
	// that the caller should see.
	return buf[0] == 'w' ? ssize_t(count) : -EINVAL;
}

bin_attr sized = { { "sized", 0644 }, 100, nullptr, bin_read, bin_write, nullptr };
// Size 0 means no end, so reads at any offset reach the callback. With no write callback and no
// write bits, opening it for writing is refused.
bin_attr endless = { { "endless", 0444 }, 0, nullptr, bin_read, nullptr, nullptr };

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_bin, reads_stop_at_the_size_and_removal_ends_every_call)
{
	// The duplicate create below warns on purpose; this announces it before it happens.
	kt_expect_warning("sysfs_add_one");
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	kobject *k = sobj_add(nullptr, "sb_bin");
	KT_ASSERT_NOT_NULL(k);
	KT_ASSERT_EQ(sysfs_create_bin_file(k, &sized), 0);
	KT_ASSERT_EQ(sysfs_create_bin_file(k, &endless), 0);
	KT_EXPECT_EQ(sysfs_create_bin_file(k, &sized), -EEXIST);
	kstat st;
	KT_ASSERT_EQ(vfs_stat("/sys/sb_bin/sized", &st), 0);
	KT_EXPECT_EQ(st.size, 100ll);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFREG | 0644));

	file *f = filp_open("/sys/sb_bin/sized", O_RDWR, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	static char buf[8192];
	// A read of 4096 at 90 in the 100-byte file asks the owner for 100 - 90 = 10 bytes. At 100 the
	// owner is still called, with a count of 0; at 101 it is not called.
	static const struct {
		loff_t off;
		long result;
		int calls;
		size_t count;
	} cases[] = {
		{ 90, 10, 1, 10 },
		{ 100, 0, 1, 0 },
		{ 101, 0, 0, 0 },
		{ 0, 100, 1, 100 },
	};
	for (const auto &c : cases) {
		bin_reads = 0;
		last_count = 999;
		loff_t pos = c.off;
		KT_EXPECT_EQ(vfs_read(f, buf, 4096, &pos), c.result);
		KT_EXPECT_EQ(bin_reads, c.calls);
		if (c.calls)
			KT_EXPECT_EQ(last_count, c.count);
		KT_EXPECT_EQ(pos, c.off + c.result);
	}
	loff_t pos = 95;
	// Only 100 - 95 = 5 of the 10 bytes fit, and the position stops at the size.
	KT_EXPECT_EQ(vfs_write(f, "wwwwwwwwww", 10, &pos), 5l);
	KT_EXPECT_EQ(pos, 100ll);
	/* Writes clamp as reads do: at the end the owner is asked for 0 bytes, past it not at all. */
	static const loff_t ends[] = { 100, 101 };
	for (loff_t off : ends) {
		bin_writes = 0;
		// 999 is a marker that no clamped count can equal, so finding it afterwards shows the
		// owner was not asked.
		last_count = 999;
		pos = off;
		KT_EXPECT_EQ(vfs_write(f, "w", 1, &pos), 0l);
		KT_EXPECT_EQ(bin_writes, off == 100 ? 1 : 0);
		KT_EXPECT_EQ(last_count, off == 100 ? 0u : 999u);
		KT_EXPECT_EQ(pos, off);
	}
	pos = 0;
	// The owner's error comes back unchanged and the position does not move.
	KT_EXPECT_EQ(vfs_write(f, "x", 1, &pos), long(-EINVAL));
	KT_EXPECT_EQ(pos, 0ll);

	/* Without a size: at most a page per call, at any offset. */
	file *e = filp_open("/sys/sb_bin/endless", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(e));
	pos = 1000000;
	KT_EXPECT_EQ(vfs_read(e, buf, sizeof(buf), &pos), 4096l);
	KT_EXPECT_EQ(last_off, 1000000ll);
	KT_EXPECT_EQ(buf[4095], 'b');
	KT_EXPECT_EQ(PTR_ERR(filp_open("/sys/sb_bin/endless", O_WRONLY, 0)), long(-EACCES));

	// f was opened before the removal and stays a valid file that must still be closed; only its
	// calls now fail.
	sysfs_remove_bin_file(k, &sized);
	pos = 0;
	KT_EXPECT_EQ(vfs_read(f, buf, 10, &pos), long(-ENODEV));
	KT_EXPECT_EQ(vfs_write(f, "w", 1, &pos), long(-ENODEV));
	close(f);
	close(e);
	KT_EXPECT_EQ(vfs_stat("/sys/sb_bin/sized", &st), -ENOENT);
	kobject_put(k);
}

namespace {

int owner_faults;
int owner_fault(vm_area_struct *, vm_fault *)
{
	owner_faults++;
	return 0;
}
// Does nothing: its mere presence in the operations is what makes the mapping refused.
void owner_close(vm_area_struct *) {}
unsigned long accessed_at;
int owner_access(vm_area_struct *, unsigned long addr, void *, int len, int)
{
	accessed_at = addr;
	// Returns the whole length as success, so a result of 8 for 8 bytes shows that the owner's
	// answer was passed on.
	return len;
}
const vm_operations_struct owner_ops = { .fault = owner_fault, .access = owner_access };
const vm_operations_struct fault_only_ops = { .fault = owner_fault };
const vm_operations_struct closing_ops = { .close = owner_close, .fault = owner_fault };
const vm_operations_struct *ops_to_install;

// Stands for a driver that sets its operations on the area; sysfs then sees them there and puts
// its own in their place.
int owner_mmap(file *, kobject *, bin_attr *, vm_area_struct *vma)
{
	vma->vm_ops = ops_to_install;
	return 0;
}

bin_attr mappable = { { "mappable", 0600 }, 4096, nullptr, nullptr, nullptr, owner_mmap };

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_bin, a_mapping_is_wrapped_and_faults_with_sigbus_after_removal)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	kobject *k = sobj_add(nullptr, "sb_map");
	KT_ASSERT_NOT_NULL(k);
	KT_ASSERT_EQ(sysfs_create_bin_file(k, &mappable), 0);
	KT_ASSERT_EQ(sysfs_create_bin_file(k, &sized), 0);
	file *f = filp_open("/sys/sb_map/mappable", O_RDWR, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	// The areas are bare structures handed straight to the file's mmap and fault operations, so no
	// address space is involved.
	vm_area_struct vma = {};
	vma.vm_file = f;
	/* A close cannot be wrapped; no mmap callback refuses the mapping. */
	ops_to_install = &closing_ops;
	KT_EXPECT_EQ(f->f_op->mmap(f, &vma), -EINVAL);
	file *plain = filp_open("/sys/sb_map/sized", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(plain));
	KT_EXPECT_EQ(plain->f_op->mmap(plain, &vma), -EINVAL);
	close(plain);

	ops_to_install = &owner_ops;
	// owner_mmap wrote closing_ops into this area during the refused try above, so the field is
	// cleared before mapping again.
	vma.vm_ops = nullptr;
	KT_ASSERT_EQ(f->f_op->mmap(f, &vma), 0);
	// The area must hold the wrapper, since only calls that pass through it can be stopped after
	// removal.
	KT_EXPECT_NE(vma.vm_ops, &owner_ops);
	vm_fault vmf = {};
	owner_faults = 0;
	KT_EXPECT_EQ(vma.vm_ops->fault(&vma, &vmf), 0);
	KT_EXPECT_EQ(owner_faults, 1);
	/* Access to a region without page records passes through to the owner's, or is refused without one. */
	char bytes[8];
	KT_ASSERT_NOT_NULL(vma.vm_ops->access);
	KT_EXPECT_EQ(vma.vm_ops->access(&vma, 0x1234, bytes, 8, 0), 8);
	KT_EXPECT_EQ(accessed_at, 0x1234ul);
	// A second open file is needed because f already has owner_ops from its first mapping and
	// would not take different ones.
	file *g = filp_open("/sys/sb_map/mappable", O_RDWR, 0);
	KT_ASSERT_FALSE(IS_ERR(g));
	vm_area_struct bare = {};
	bare.vm_file = g;
	ops_to_install = &fault_only_ops;
	KT_ASSERT_EQ(g->f_op->mmap(g, &bare), 0);
	KT_EXPECT_EQ(bare.vm_ops->access(&bare, 0, bytes, 8, 0), -EINVAL);
	/* A second mapping of the open file must bring the same operations. */
	vm_area_struct other = {};
	other.vm_file = f;
	ops_to_install = &closing_ops;
	KT_EXPECT_EQ(f->f_op->mmap(f, &other), -EINVAL);

	sysfs_remove_bin_file(k, &mappable);
	// The wrapper stays in the area after removal and answers by itself: owner_faults is still 1
	// further down.
	KT_EXPECT_EQ(vma.vm_ops->fault(&vma, &vmf), VM_FAULT_SIGBUS);
	// The wrapper has a page_mkwrite although owner_ops sets none, so it can be called here.
	KT_EXPECT_EQ(vma.vm_ops->page_mkwrite(&vma, &vmf), VM_FAULT_SIGBUS);
	// The earlier access left 0x1234 here; cleared, it shows that the refused access did not reach
	// the owner.
	accessed_at = 0;
	KT_EXPECT_EQ(vma.vm_ops->access(&vma, 0x1234, bytes, 8, 0), -EINVAL);
	KT_EXPECT_EQ(accessed_at, 0ul);
	KT_EXPECT_EQ(owner_faults, 1);
	// closing_ops is still the choice and would give -EINVAL, so -ENODEV shows that the removal is
	// noticed first.
	KT_EXPECT_EQ(f->f_op->mmap(f, &other), -ENODEV);
	close(g);
	close(f);
	kobject_put(k);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_link, the_text_is_the_relative_path_from_the_link_directory)
{
	kt_expect_warning("sysfs_add_one");
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	// Builds sl_devices/platform/foo/net/eth0 and sl_class/net, two branches that meet only at the
	// sysfs root.
	kobject *devices = sobj_add(nullptr, "sl_devices");
	kobject *platform = sobj_add(devices, "platform");
	kobject *foo = sobj_add(platform, "foo");
	kobject *fnet = sobj_add(foo, "net");
	kobject *eth0 = sobj_add(fnet, "eth0");
	kobject *cls = sobj_add(nullptr, "sl_class");
	kobject *cnet = sobj_add(cls, "net");
	KT_ASSERT_NOT_NULL(eth0);
	KT_ASSERT_NOT_NULL(cnet);
	KT_ASSERT_EQ(sysfs_create_link(cnet, eth0, "eth0"), 0);
	// A null kobject puts the link in the sysfs root, so its text needs no "../".
	KT_ASSERT_EQ(sysfs_create_link(nullptr, foo, "sl_top"), 0);
	// The target lies directly below the link's own directory, so the text is just its name.
	KT_ASSERT_EQ(sysfs_create_link(foo, fnet, "down"), 0);
	char text[128] = {};
	// Two steps lead up from sl_class/net to the root: 6 bytes of "../../" and 32 of path give 38.
	KT_EXPECT_EQ(sys_readlink("/sys/sl_class/net/eth0", text, sizeof(text)), 38l);
	KT_EXPECT_STREQ(text, "../../sl_devices/platform/foo/net/eth0");
	// readlink adds no NUL, so the buffer is cleared to end the string and to drop the longer text
	// from before.
	memset(text, 0, sizeof(text));
	KT_EXPECT_EQ(sys_readlink("/sys/sl_top", text, sizeof(text)), 23l);
	KT_EXPECT_STREQ(text, "sl_devices/platform/foo");
	memset(text, 0, sizeof(text));
	sys_readlink("/sys/sl_devices/platform/foo/down", text, sizeof(text));
	KT_EXPECT_STREQ(text, "net");
	kstat st;
	// stat follows the link and reports the directory; lstat below reports the link itself.
	KT_ASSERT_EQ(vfs_stat("/sys/sl_class/net/eth0", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFDIR | 0755));
	KT_ASSERT_EQ(vfs_lstat("/sys/sl_class/net/eth0", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFLNK | 0777));

	/* Duplicates: warned, or silent in the no-warn form; renames check their target. */
	size_t mark = log_mark();
	KT_EXPECT_EQ(sysfs_create_link_nowarn(cnet, eth0, "eth0"), -EEXIST);
	KT_EXPECT_FALSE(logged_since(mark, "cannot create duplicate"));
	KT_EXPECT_EQ(sysfs_create_link(cnet, eth0, "eth0"), -EEXIST);
	KT_EXPECT_TRUE(logged_since(mark, "sysfs: cannot create duplicate filename '/sl_class/net/eth0'\n"));
	// eth0 exists but points to another kobject than foo, which gives -EINVAL; a name that does
	// not exist gives -ENOENT.
	KT_EXPECT_EQ(sysfs_rename_link(cnet, foo, "eth0", "x"), -EINVAL);
	KT_EXPECT_EQ(sysfs_rename_link(cnet, eth0, "nosuch", "x"), -ENOENT);
	KT_EXPECT_EQ(sysfs_rename_link(cnet, eth0, "eth0", "lan"), 0);
	KT_EXPECT_EQ(vfs_lstat("/sys/sl_class/net/lan", &st), 0);
	{
		// This kobject was never added and has no directory: as the link's place it gives -EFAULT,
		// as the target -ENOENT.
		kobject lone = {};
		KT_EXPECT_EQ(sysfs_create_link(&lone, eth0, "x"), -EFAULT);
		KT_EXPECT_EQ(sysfs_create_link(cnet, &lone, "x"), -ENOENT);
	}

	sysfs_delete_link(cnet, eth0, "lan");
	KT_EXPECT_EQ(vfs_lstat("/sys/sl_class/net/lan", &st), -ENOENT);
	sysfs_remove_link(nullptr, "sl_top");
	sysfs_remove_link(foo, "down");
	// Children stand before their parents, so a parent is put only after what lies below it.
	kobject *const all[] = { eth0, fnet, foo, platform, devices, cnet, cls };
	for (kobject *k : all)
		kobject_put(k);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_link, a_target_path_beyond_a_page_fails_with_enametoolong)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	static char name[251], leaf[251];
	memset(name, 'n', 250);
	kobject *chain[16];
	kobject *parent = nullptr;
	for (kobject *&k : chain) {
		k = sobj_add(parent, name);
		KT_ASSERT_NOT_NULL(k);
		parent = k;
	}
	/* 16 names of 250 and their slashes take 4016 bytes: the text must leave the page its NUL. */
	static const struct {
		// The text needs 4016 bytes plus the leaf: 79 gives 4095, which with the NUL fills 4096
		// exactly, and 80 is one too many.
		size_t leaf;
		long result;
	} cases[] = { { 79, 4095 }, { 80, -ENAMETOOLONG }, { 250, -ENAMETOOLONG } };
	static char text[4097];
	for (const auto &c : cases) {
		memset(leaf, 0, sizeof(leaf));
		memset(leaf, 'l', c.leaf);
		kobject *k = sobj_add(parent, leaf);
		KT_ASSERT_NOT_NULL(k);
		// The link is made even when its text will be too long; the error shows only when it is
		// read.
		KT_ASSERT_EQ(sysfs_create_link(nullptr, k, "sl_long"), 0);
		memset(text, 0, sizeof(text));
		KT_EXPECT_EQ(sys_readlink("/sys/sl_long", text, int(sizeof(text))), c.result);
		if (c.result > 0) {
			KT_EXPECT_EQ(long(strlen(text)), c.result);
			KT_EXPECT_TRUE(!strncmp(text, name, 250) && text[250] == '/');
			// For the leaf of 79 this is index 4095 - 79 - 1 = 4015, the slash after the 16th
			// name.
			KT_EXPECT_EQ(text[c.result - long(c.leaf) - 1], '/');
			KT_EXPECT_STREQ(text + c.result - c.leaf, leaf);
		}
		// The next case makes a link of the same name, so this one has to go first.
		sysfs_remove_link(nullptr, "sl_long");
		kobject_put(k);
	}
	for (int i = 15; i >= 0; i--)
		kobject_put(chain[i]);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_sysfs_link, a_chain_ending_in_a_sysfs_link_gives_back_its_references)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	kobject *dev = sobj_add(nullptr, "sl_dev");
	kobject *cls = sobj_add(nullptr, "sl_cls");
	KT_ASSERT_NOT_NULL(dev);
	KT_ASSERT_NOT_NULL(cls);
	KT_ASSERT_EQ(sysfs_create_link(cls, dev, "dev"), 0);
	/* /sl_chain -> /sys/sl_cls/dev -> ../sl_dev: the last link is the sysfs one. */
	KT_ASSERT_EQ(sys_symlink("/sys/sl_cls/dev", "/sl_chain"), 0l);
	path link, target;
	// Without WALK_FOLLOW this holds the link's own dentry, whose count is watched below.
	KT_ASSERT_EQ(kern_path("/sys/sl_cls/dev", 0, &link), 0);
	KT_ASSERT_EQ(kern_path("/sys/sl_dev", 0, &target), 0);
	// Taken while link and target are held, so these two references are part of the baseline and
	// must stay until the loop is done.
	unsigned link_count = link.dentry->d_count, target_count = target.dentry->d_count;
	int mnt_count = mnt_get_count(link.mnt);
	// Three rounds compare with the same baseline, so a reference lost or kept by any one open
	// shows.
	for (int i = 0; i < 3; i++) {
		file *f = filp_open("/sl_chain", O_RDONLY | O_DIRECTORY, 0);
		KT_ASSERT_FALSE(IS_ERR(f));
		KT_EXPECT_EQ(file_inode(f), target.dentry->d_inode);
		fput(f);
		// The last fput may leave its work to the task or to the delayed list; both are run here,
		// or the counts could still include the open file.
		task_work_run();
		flush_delayed_fput();
		KT_EXPECT_EQ(link.dentry->d_count, link_count);
		KT_EXPECT_EQ(target.dentry->d_count, target_count);
		KT_EXPECT_EQ(mnt_get_count(link.mnt), mnt_count);
	}
	path_put(&target);
	path_put(&link);
	KT_EXPECT_EQ(sys_unlink("/sl_chain"), 0l);
	sysfs_remove_link(cls, "dev");
	kobject_put(cls);
	kobject_put(dev);
}
