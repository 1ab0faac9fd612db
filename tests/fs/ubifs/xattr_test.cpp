/*
 * UBIFS extended attributes and inode flags: the namespaces and limits
 * every operation checks first, a listing that never writes past its
 * buffer whatever the flash holds, the host's totals against the
 * whole-filesystem recount, and the flag mappings.
 */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/task_work.h>
#include <qarno/xattr.h>
#include "tests/fs/ubifs/inode_fixture.h"
#include "tests/fs/ubifs/mount_fixture.h"
#include "tests/fs/ubifs/vfs_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/net/core/caller_scope.h"

namespace {

constexpr u32 HOST = 70;
constexpr int XENT_LNUM = 5;

/* An extended-attribute entry of HOST on the volume, as mkfs or the journal would write it. */
int xent_node_len(int nlen) { return UBIFS_DENT_NODE_SZ + nlen + 1; }
ubifs_key xent_key(const char *name) { return xent_key_init_hash(HOST, key_r5_hash(name, int(strlen(name)))); }

void write_xent(ubifs_fs_info *c, const char *name)
{
	static u8 buf[512];
	memset(buf, 0, sizeof(buf));
	auto *x = reinterpret_cast<ubifs_dent_node *>(buf);
	int nlen = int(strlen(name));
	x->ch.node_type = UBIFS_XENT_NODE;
	key_write(xent_key(name), x->key);
	x->inum.set(71);
	x->type = UBIFS_ITYPE_REG;
	x->nlen.set(u16(nlen));
	memcpy(x->name, name, size_t(nlen));
	KT_EXPECT_EQ(ubifs_write_node(c, buf, xent_node_len(nlen), XENT_LNUM, 0), 0);
}

/* The regular file /ub/host, its last reference gone now rather than when the test returns, so that the volume unmounts. */
bool create_host()
{
	long fd = sys_open("/ub/host", O_CREAT | O_WRONLY, 0644);
	if (fd < 0)
		return false;
	sys_close(unsigned(fd));
	task_work_run();
	flush_delayed_fput();
	return true;
}

/* A read-write mount with the regular file /ub/host made. */
struct host_mount {
	ubifst::mounting v;
	ubifst::vfs_mount m { v.v };
	bool ok() { return v.ok() && m.mount(0) == 0 && create_host(); }
};

/* The flag ioctls on /ub/host, the argument in kernel memory, or with bad_address one no user may reach. */
long host_ioctl(unsigned cmd, int *flags, bool bad_address = false)
{
	long fd = sys_open("/ub/host", O_RDONLY, 0);
	if (fd < 0)
		return fd;
	long ret;
	if (bad_address) {
		unsigned long old = get_addr_limit();
		set_addr_limit(USER_ADDR_LIMIT);
		ret = sys_ioctl(unsigned(fd), cmd, 0xFFFFF000ul);
		set_addr_limit(old);
	} else {
		callert::kernel_ds ds;
		ret = sys_ioctl(unsigned(fd), cmd, (unsigned long)flags);
	}
	sys_close(unsigned(fd));
	task_work_run();
	flush_delayed_fput();
	return ret;
}

} // namespace

KTEST(ubifs_xattr, names_are_checked_for_length_and_namespace_and_values_for_size_first)
{
	ubifst::vfs_volume v(ubifs_tree_img.img);
	KT_ASSERT_TRUE(v.ok());
	v.c.key_hash = key_r5_hash;
	ubifst::mem_inode host(v, UBIFS_ROOT_INO, S_IFDIR | 0755, 160);
	static dentry d;
	d = {};
	d.d_inode = host.i;
	static char long_name[300];
	memcpy(long_name, "user.", 5);
	memset(long_name + 5, 'n', 251);
	long_name[256] = 0;
	struct row {
		const char *name;
		long err;
	};
	static const row rows[] = {
		{ "user.", -EINVAL },        { "trusted.", -EINVAL }, { "security.", -EINVAL },
		{ "user.a", -ENODATA },      { "trusted.a", -ENODATA }, { "security.label", -ENODATA },
		{ "os2.name", -EOPNOTSUPP }, { "userx", -EOPNOTSUPP }, { long_name, -ENAMETOOLONG },
	};
	static char buf[64];
	for (const row &r : rows) {
		KT_EXPECT_EQ(ubifs_getxattr(&d, r.name, buf, sizeof(buf)), r.err);
		/* Removal takes the same checks, with the host locked as the VFS locks it. */
		mutex_lock(&host.i->i_mutex);
		KT_EXPECT_EQ(ubifs_removexattr(&d, r.name), int(r.err));
		mutex_unlock(&host.i->i_mutex);
	}
	/* 255 bytes of name pass the length check. */
	long_name[255] = 0;
	KT_EXPECT_EQ(ubifs_getxattr(&d, long_name, buf, sizeof(buf)), -ENODATA);

	static u8 value[4097];
	mutex_lock(&host.i->i_mutex);
	KT_EXPECT_EQ(ubifs_setxattr(&d, "user.a", value, 4097, 0), -ERANGE);
	KT_EXPECT_EQ(ubifs_setxattr(&d, "user.", value, 10, 0), -EINVAL);
	KT_EXPECT_EQ(ubifs_setxattr(&d, "user.a", value, 10, XATTR_REPLACE), -ENODATA);
	mutex_unlock(&host.i->i_mutex);
}

KTEST(ubifs_xattr, a_listing_is_sized_by_the_hosts_totals_and_never_written_past_its_buffer)
{
	static const char name[] = "user.abc";
	ubifs_key key = xent_key(name);
	ubifst::vfs_volume v(8, key, XENT_LNUM, 0, xent_node_len(8));
	KT_ASSERT_TRUE(v.ok());
	write_xent(&v.c, name);
	ubifst::mem_inode host(v, HOST, S_IFREG | 0644, 0);
	ubifs_inode *ui = host.ui;
	static dentry d;
	d = {};
	d.d_inode = host.i;
	static char buf[32];

	/* Totals that agree with the flash: the size asked, then the list. */
	ui->xattr_cnt = 1;
	ui->xattr_names = 8;
	KT_EXPECT_EQ(ubifs_listxattr(&d, nullptr, 0), 9);
	KT_EXPECT_EQ(ubifs_listxattr(&d, buf, 8), -ERANGE);
	memset(buf, 0x5a, sizeof(buf));
	KT_EXPECT_EQ(ubifs_listxattr(&d, buf, sizeof(buf)), 9);
	KT_EXPECT_MEMEQ(buf, "user.abc\0", 9);
	KT_EXPECT_EQ(u8(buf[9]), 0x5a);

	/* Totals smaller than what the flash holds: refused, and nothing past the buffer is touched. */
	ui->xattr_names = 2;
	memset(buf, 0x5a, sizeof(buf));
	KT_EXPECT_EQ(ubifs_listxattr(&d, buf, 3), -ERANGE);
	for (unsigned k = 3; k < sizeof(buf); k++)
		KT_EXPECT_EQ(u8(buf[k]), 0x5a);
}

/*
 * Values of every length modulo 8, set, changed and removed through the
 * VFS: the host's attribute size must be what the recount of the entries
 * gives, in memory and after a remount.
 */
KTEST_AT(KT_STAGE_MOUNTS, ubifs_xattr, the_hosts_totals_agree_with_the_whole_filesystem_recount)
{
	host_mount h;
	KT_ASSERT_TRUE(h.ok());
	ubifst::vfs_mount &m = h.m;
	static u8 value[40];
	memset(value, 'v', sizeof(value));
	char name[16];
	for (int len = 1; len <= 16; len++) {
		snprintf(name, sizeof(name), "user.v%d", len);
		KT_EXPECT_EQ(sys_setxattr("/ub/host", name, value, size_t(len), 0), 0L);
	}
	KT_EXPECT_EQ(sys_setxattr("/ub/host", "user.v3", value, 24, XATTR_REPLACE), 0L);
	KT_EXPECT_EQ(sys_removexattr("/ub/host", "user.v5"), 0L);
	KT_EXPECT_EQ(dbg_check_filesystem(m.info()), 0);
	KT_ASSERT_EQ(m.unmount(), 0L);
	KT_ASSERT_EQ(m.mount(MS_RDONLY), 0L);
	KT_EXPECT_EQ(dbg_check_filesystem(m.info()), 0);
}

KTEST(ubifs_xattr, inode_flags_map_to_the_ioctl_flags_and_the_vfs_flags)
{
	struct row {
		int ubifs, ioctl;
		unsigned vfs;
	};
	static const row rows[] = {
		{ 0x01, 0x4, 0 },        { 0x02, 0x8, 0x01 },  { 0x04, 0x10, 0x08 }, { 0x08, 0x20, 0x04 },
		{ 0x10, 0x10000, 0x40 }, { 0x20, 0, 0 },       { 0x1F, 0x1003C, 0x4D }, { 0, 0, 0 },
	};
	ubifst::vfs_volume v(ubifs_img_lzo);
	KT_ASSERT_TRUE(v.ok());
	ubifst::mem_inode m(v, 70, S_IFREG | 0644, 0);
	for (const row &r : rows) {
		KT_EXPECT_EQ(ubifs2ioctl(r.ubifs), r.ioctl);
		m.ui->flags = r.ubifs;
		/* Flags the UBIFS ones do not govern stay as they were. */
		m.i->i_flags = 0x4D | 0x02;
		ubifs_set_inode_flags(m.i);
		KT_EXPECT_EQ(m.i->i_flags, r.vfs | 0x02);
	}
}

/* A new attribute's inode has no operations at all: it can never be opened, looked through or mapped. */
KTEST_AT(KT_STAGE_MOUNTS, ubifs_xattr, a_new_attribute_inode_has_the_empty_operations)
{
	host_mount h;
	KT_ASSERT_TRUE(h.ok());
	ubifst::vfs_mount &m = h.m;
	KT_ASSERT_EQ(sys_setxattr("/ub/host", "user.e", "value", 5, 0), 0L);

	path p;
	KT_ASSERT_EQ(kern_path("/ub/host", WALK_FOLLOW, &p), 0);
	u32 host = u32(p.dentry->d_inode->i_ino);
	path_put(&p);
	ubifs_fs_info *c = m.info();
	static u8 xent[UBIFS_MAX_DENT_NODE_SZ];
	ubifs_key key = xent_key_init_hash(host, c->key_hash("user.e", 6));
	KT_ASSERT_EQ(ubifs_tnc_lookup_nm(c, &key, xent, reinterpret_cast<const u8 *>("user.e"), 6), 0);
	inode *i = ilookup(m.sb(), reinterpret_cast<ubifs_dent_node *>(xent)->inum.get());
	KT_ASSERT_NOT_NULL(i);
	KT_EXPECT_TRUE(ubifs_inode_of(i)->xattr);
	KT_EXPECT_TRUE(i->i_fop != &ubifs_file_operations && !i->i_fop->open && !i->i_fop->read && !i->i_fop->mmap);
	KT_EXPECT_TRUE(i->i_op != &ubifs_file_inode_operations && !i->i_op->setattr && !i->i_op->getattr);
	KT_EXPECT_TRUE(i->i_mapping->a_ops != &ubifs_file_address_operations && !i->i_mapping->a_ops->readpage &&
		       !i->i_mapping->a_ops->writepage);
	iput(i);
	KT_ASSERT_EQ(m.unmount(), 0L);
}

/*
 * The host's totals follow a value that grows and come back to nothing
 * when it goes; a listing is sized for names this task may not see.
 */
KTEST_AT(KT_STAGE_MOUNTS, ubifs_xattr, totals_follow_each_change_and_hidden_names_still_size_the_list)
{
	host_mount h;
	KT_ASSERT_TRUE(h.ok());
	path p;
	KT_ASSERT_EQ(kern_path("/ub/host", WALK_FOLLOW, &p), 0);
	ubifs_inode *ui = ubifs_inode_of(p.dentry->d_inode);
	static u8 value[20];
	memset(value, 'v', sizeof(value));
	KT_EXPECT_EQ(sys_setxattr("/ub/host", "user.a", value, 5, 0), 0L);
	KT_EXPECT_EQ(ui->xattr_cnt, 1u);
	KT_EXPECT_EQ(ui->xattr_names, 6u);
	KT_EXPECT_EQ(ui->xattr_size, 64u + 168u);
	KT_EXPECT_EQ(sys_setxattr("/ub/host", "user.a", value, 20, 0), 0L);
	KT_EXPECT_EQ(ui->xattr_size, 64u + 184u);
	KT_EXPECT_EQ(sys_setxattr("/ub/host", "user.a", value, 20, XATTR_CREATE), long(-EEXIST));

	KT_EXPECT_EQ(sys_setxattr("/ub/host", "trusted.b", value, 1, 0), 0L);
	{
		callert::without_caps no_admin(CAP_SYS_ADMIN);
		static char list[17];
		memset(list, 0x5a, sizeof(list));
		KT_EXPECT_EQ(ubifs_listxattr(p.dentry, nullptr, 0), 17L);
		KT_EXPECT_EQ(ubifs_listxattr(p.dentry, list, sizeof(list)), 7L);
		KT_EXPECT_MEMEQ(list, "user.a\0", 7);
	}
	KT_EXPECT_EQ(sys_removexattr("/ub/host", "trusted.b"), 0L);
	KT_EXPECT_EQ(sys_removexattr("/ub/host", "user.a"), 0L);
	KT_EXPECT_EQ(sys_removexattr("/ub/host", "user.a"), long(-ENODATA));
	KT_EXPECT_EQ(ui->xattr_cnt, 0u);
	KT_EXPECT_EQ(ui->xattr_names, 0u);
	KT_EXPECT_EQ(ui->xattr_size, 0u);
	path_put(&p);
	KT_EXPECT_EQ(dbg_check_filesystem(h.m.info()), 0);
	KT_ASSERT_EQ(h.m.unmount(), 0L);
}

/*
 * The flag ioctls on a regular file: what is kept of the flags given, the
 * capability the immutable and append-only flags need, and the refusals.
 */
KTEST_AT(KT_STAGE_MOUNTS, ubifs_xattr, the_flag_ioctls_keep_the_mapped_flags_and_guard_immutable_and_append)
{
	host_mount h;
	KT_ASSERT_TRUE(h.ok());
	int flags;
	{
		callert::without_caps no_immutable(CAP_IMMUTABLE);
		/* Compression needs no capability; dirsync on a file and unmapped flags are dropped. */
		flags = 0x4 | 0x10000 | 0x40000000 | 0x1;
		KT_EXPECT_EQ(host_ioctl(0x80046602, &flags), 0L);
		KT_EXPECT_EQ(host_ioctl(0x40046601, &flags), 0L);
		KT_EXPECT_EQ(flags, 0x4);
		static const int guarded[] = { 0x4 | 0x10, 0x4 | 0x20 };
		for (int g : guarded) {
			u64 mark = ring_mark();
			flags = g;
			KT_EXPECT_EQ(host_ioctl(0x80046602, &flags), long(-EPERM));
			size_t len;
			KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "UBIFS error (pid 1): setflags: can't modify inode "));
		}
		KT_EXPECT_EQ(host_ioctl(0x40046601, &flags), 0L);
		KT_EXPECT_EQ(flags, 0x4);
	}
	flags = 0x4 | 0x8 | 0x20;
	KT_EXPECT_EQ(host_ioctl(0x80046602, &flags), 0L);
	KT_EXPECT_EQ(host_ioctl(0x40046601, &flags), 0L);
	KT_EXPECT_EQ(flags, 0x4 | 0x8 | 0x20);
	flags = 0;
	KT_EXPECT_EQ(host_ioctl(0x80046602, &flags), 0L);
	KT_EXPECT_EQ(host_ioctl(0x40046601, &flags, true), long(-EFAULT));
	KT_EXPECT_EQ(host_ioctl(0x80046602, &flags, true), long(-EFAULT));
	KT_EXPECT_EQ(host_ioctl(0x40046603, &flags), long(-ENOTTY));
	KT_ASSERT_EQ(h.m.remount(MS_RDONLY), 0L);
	KT_EXPECT_EQ(host_ioctl(0x80046602, &flags), long(-EROFS));
	KT_ASSERT_EQ(h.m.unmount(), 0L);
}
