/*
 * NFS inodes and the attribute cache against a version table of the
 * test's own: replies applied out of order, sizes while writes are
 * outstanding, the attribute time-out's growth, file ids, sizes and
 * handles that change behind the client, and what a stale file answers;
 * open and lock contexts, and close-to-open consistency.
 */
#include <qarno/attr.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/mount.h>
#include <qarno/nfs_page.h>
#include <qarno/pagemap.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/string.h>

#include "fs/nfs/internal.h"
#include "tests/ktest/log_text.h"

namespace {

// The fakes below answer from these globals, and the globals outlive a test. A test therefore
// zeroes a counter just before the calls it wants to count, and sets getattr_result back to 0 once
// it has seen the failure it asked for.
int getattr_calls, getattr_result, setattr_calls;
nfs_fattr getattr_reply;

// Counts the call before looking at getattr_result, so failed calls show up in getattr_calls too.
// On failure the caller's fattr is left as it was.
int fake_getattr(nfs_server *, nfs_fh *, nfs_fattr *fattr)
{
	getattr_calls++;
	if (getattr_result)
		return getattr_result;
	// The struct copy would also bring in the stamps getattr_reply got when it was prepared,
	// perhaps several calls ago. Keeping the caller's own gencount and time_start lets the reply
	// count as the answer to this request and not as an old one.
	unsigned long gen = fattr->gencount, start = fattr->time_start;
	*fattr = getattr_reply;
	fattr->gencount = gen;
	fattr->time_start = start;
	return 0;
}
// Hands back no attributes, so the inode learns nothing from it. The counter is how a test tells a
// change that was sent from one that was dropped or refused earlier.
int fake_setattr(dentry *, nfs_fattr *, attr_change *)
{
	setattr_calls++;
	return 0;
}
u64 statfs_bytes;
// Total, free and available bytes are one number, while tfiles and afiles differ, so the statfs
// test can tell which of the two file counts ends up in f_ffree.
int fake_statfs(nfs_server *, nfs_fh *, nfs_fsstat *st)
{
	st->tbytes = st->fbytes = st->abytes = statfs_bytes;
	st->tfiles = 100;
	st->afiles = 40;
	return 0;
}
// Answering 0 means no delegation is held, so the cache has to rely on its flags and time-outs in
// these tests.
int no_delegation(inode *, unsigned) { return 0; }
int no_return(inode *) { return 0; }

const inode_operations fake_dir_iops = {};
const inode_operations fake_file_iops = {};
const file_operations fake_fops = {};

// The write setup and the context close are the client's real functions; the other operations are
// stubs. Operations not named here are null, so a new test that reaches another one has to add it
// first.
const nfs_rpc_ops fake_ops = {
	.version = 3,
	.dentry_ops = nullptr,
	.dir_inode_ops = &fake_dir_iops,
	.file_inode_ops = &fake_file_iops,
	.file_ops = &fake_fops,
	.getattr = fake_getattr,
	.setattr = fake_setattr,
	.statfs = fake_statfs,
	.write_pageio_init = nfs_pageio_init_write,
	.close_context = nfs_close_context,
	.have_delegation = no_delegation,
	.return_delegation = no_return,
};

nfs_client fake_client;
// Replaced by each fixture() call. It carries the server into fake_fill, and the tests also reach
// flags, namelen and io_stats through it.
nfs_server *server;

// Ignores the mount data and takes the server from the global, which must therefore be set before
// the mount starts. The root is a bare directory inode with no server attributes applied; tests
// get their NFS inodes from get().
int fake_fill(super_block *sb, void *, int)
{
	sb->s_fs_info = server;
	sb->s_op = &nfs_sops;
	sb->s_magic = 0x6969;
	inode *root = new_inode(sb);
	if (!root)
		return -ENOMEM;
	root->i_mode = S_IFDIR | 0755;
	sb->s_root = d_make_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}
dentry *fake_mount(fs_type *t, int flags, const char *, void *data) { return mount_nodev(t, flags, data, fake_fill); }
fs_type fake_type = {.name = "nfs-attr-test", .mount = fake_mount, .kill_sb = kill_anon_super};

// Builds a new server and mount for one test and returns null if either fails, so callers have one
// value to check. The caller ends with kern_unmount.
vfsmount *fixture()
{
	fake_client.rpc_ops = &fake_ops;
	fake_client.cl_hostname = const_cast<char *>("srv");
	server = nfs_alloc_server();
	if (!server)
		return nullptr;
	server->nfs_client = &fake_client;
	server->caps = 0x3fe6;
	// The time-outs are in jiffies, as attrtimeo is compared with them. A regular file starts at
	// 3000 and may grow to 60000, which the doubling test depends on.
	server->acregmin = 3000;
	server->acregmax = 60000;
	server->acdirmin = 30000;
	server->acdirmax = 60000;
	// Has to equal the fsid that attrs() fills in; an inode whose fsid differs is set up as an
	// automount point instead of an ordinary file or directory.
	server->fsid = {1, 2};
	vfsmount *m = kern_mount(&fake_type);
	return IS_ERR(m) ? nullptr : m;
}

/* A version-3 GETATTR's worth of attributes, prepared now. */
nfs_fattr attrs(u64 fileid, u16 mode, u64 size, long mtime, long ctime)
{
	nfs_fattr f;
	memset(&f, 0, sizeof(f));
	// Stamps the struct with its place in the order of replies, so it must come after the memset.
	// Of two structs, the one built first counts as the older reply, whatever times it carries.
	nfs_fattr_init(&f);
	f.valid = NFS_ATTR_FATTR_V3;
	f.mode = mode;
	f.nlink = 1;
	f.uid = 1000;
	f.gid = 100;
	f.size = size;
	f.du.nfs3.used = size;
	f.fsid = {1, 2};
	f.fileid = fileid;
	f.atime = {mtime, 0};
	f.mtime = {mtime, 0};
	f.ctime = {ctime, 0};
	// The change attribute follows ctime alone: ctime 11 gives 11 << 30. Two replies that differ
	// in mtime but share a ctime therefore carry the same change attribute.
	f.change_attr = ((u64)ctime << 30);
	return f;
}

// The handle is eight bytes of tag, so equal tags give equal handles; a test holding two different
// objects passes another tag for the second. Failure comes back as an error pointer, not null, and
// a good inode carries a reference the caller must drop.
inode *get(vfsmount *m, nfs_fattr *f, unsigned char tag = 1)
{
	nfs_fh fh = {};
	fh.size = 8;
	memset(fh.data, tag, 8);
	return nfs_fhget(m->mnt_sb, &fh, f);
}

KTEST(nfs_attr_cache, replies_in_reverse_order_never_move_attributes_back)
{
	vfsmount *m = fixture();
	KT_ASSERT_TRUE(m != nullptr);
	nfs_fattr create = attrs(7, S_IFREG | 0644, 100, 10, 10);
	inode *i = get(m, &create);
	KT_ASSERT_FALSE(IS_ERR(i));
	// Built before newer on purpose, since the order of building sets which reply is older. Both
	// have ctime 20, so the change attribute cannot tell them apart.
	nfs_fattr older = attrs(7, S_IFREG | 0644, 100, 10, 20);
	nfs_fattr newer = attrs(7, S_IFREG | 0644, 300, 30, 20);
	KT_EXPECT_EQ(nfs_refresh_inode(i, &newer), 0);
	KT_EXPECT_EQ(i_size_read(i), 300);
	KT_EXPECT_EQ(i->i_mtime.tv_sec, 30);
	// 15 differs from the 30 the inode holds by now, so applying this reply would visibly move
	// mtime back, and its size of 100 would undo the 300.
	older.mtime = {15, 0};
	KT_EXPECT_EQ(nfs_refresh_inode(i, &older), 0);
	KT_EXPECT_EQ(i_size_read(i), 300);
	KT_EXPECT_EQ(i->i_mtime.tv_sec, 30);
	/* the older reply only told the client that the cache may be out of date */
	KT_EXPECT_TRUE(NFS_I(i)->cache_validity & NFS_INO_INVALID_ATTR);
	iput(i);
	kern_unmount(m);
}

KTEST(nfs_attr_cache, a_smaller_size_waits_for_outstanding_writes_a_larger_one_does_not)
{
	vfsmount *m = fixture();
	KT_ASSERT_TRUE(m != nullptr);
	nfs_fattr create = attrs(8, S_IFREG | 0644, 5000, 10, 10);
	inode *i = get(m, &create);
	KT_ASSERT_FALSE(IS_ERR(i));
	// Fakes one outstanding write without queuing a request. With it the size stays 5000 when the
	// server says 4000, yet goes to 9000 when the server says 9000, as growing loses no local
	// data.
	NFS_I(i)->npages = 1;
	nfs_fattr smaller = attrs(8, S_IFREG | 0644, 4000, 11, 11);
	nfs_refresh_inode(i, &smaller);
	KT_EXPECT_EQ(i_size_read(i), 5000);
	nfs_fattr larger = attrs(8, S_IFREG | 0644, 9000, 12, 12);
	nfs_refresh_inode(i, &larger);
	KT_EXPECT_EQ(i_size_read(i), 9000);
	// With no write outstanding the server's word is final, and the same 4000 that was held off
	// before is now taken.
	NFS_I(i)->npages = 0;
	nfs_fattr settled = attrs(8, S_IFREG | 0644, 4000, 13, 13);
	nfs_refresh_inode(i, &settled);
	KT_EXPECT_EQ(i_size_read(i), 4000);
	iput(i);
	kern_unmount(m);
}

KTEST(nfs_attr_cache, unchanged_attributes_are_trusted_twice_as_long_up_to_the_maximum)
{
	vfsmount *m = fixture();
	KT_ASSERT_TRUE(m != nullptr);
	nfs_fattr create = attrs(9, S_IFREG | 0644, 1, 10, 10);
	inode *i = get(m, &create);
	KT_ASSERT_FALSE(IS_ERR(i));
	nfs_inode *nfsi = NFS_I(i);
	KT_EXPECT_EQ(nfsi->attrtimeo, 3000ul);
	// Doubling from 3000 gives 6000, 12000, 24000 and 48000; the next step would be 96000 and is
	// cut to acregmax, 60000, where it stays.
	static const unsigned long want[] = {6000, 12000, 24000, 48000, 60000, 60000};
	for (unsigned long w : want) {
		// Moves the start of the window back instead of sleeping. It has to be redone in each
		// round because the window to step over has grown.
		nfsi->attrtimeo_timestamp = jiffies - nfsi->attrtimeo - 1; /* the window has passed */
		nfs_fattr same = attrs(9, S_IFREG | 0644, 1, 10, 10);
		nfs_refresh_inode(i, &same);
		KT_EXPECT_EQ(nfsi->attrtimeo, w);
	}
	/* within the window nothing grows */
	nfs_fattr same = attrs(9, S_IFREG | 0644, 1, 10, 10);
	nfs_refresh_inode(i, &same);
	KT_EXPECT_EQ(nfsi->attrtimeo, 60000ul);
	/* and a change brings it back to the minimum */
	nfs_fattr changed = attrs(9, S_IFREG | 0600, 1, 10, 11);
	nfs_refresh_inode(i, &changed);
	KT_EXPECT_EQ(nfsi->attrtimeo, 3000ul);
	KT_EXPECT_EQ(i->i_mode, (u16)(S_IFREG | 0600));
	iput(i);
	kern_unmount(m);
}

KTEST(nfs_attr_cache, file_ids_fold_to_the_inode_number_and_sizes_clamp)
{
	vfsmount *m = fixture();
	KT_ASSERT_TRUE(m != nullptr);
	// The inode number is the low half of the id xor the high half: 2 ^ 1 = 3. The size has all
	// bits set and would be -1 as a signed loff_t, so it is clamped.
	nfs_fattr f = attrs((1ull << 32) + 2, S_IFREG | 0644, 0xFFFFFFFFFFFFFFFFull, 10, 10);
	// Here (2^41 + 1 + 511) / 512 is 2^32 + 1, which cut to 32 bits would leave 1 block. The
	// expected count is the 32-bit maximum instead.
	f.du.nfs3.used = (1ull << 41) + 1; /* (bytes + 511) / 512 does not fit 32 bits */
	inode *i = get(m, &f);
	KT_ASSERT_FALSE(IS_ERR(i));
	KT_EXPECT_EQ(i->i_ino, 3ul);
	KT_EXPECT_EQ(i_size_read(i), 0x7FFFFFFFFFFFFFFEll);
	KT_EXPECT_EQ(i->i_blocks, 0xFFFFFFFFull);
	KT_EXPECT_EQ(nfs_compat_user_ino64(NFS_FILEID(i)), (1ull << 32) + 2);
	// With 64-bit ids turned off, user space gets the folded 3 in place of the full id. The switch
	// is global, so it is turned on again for the tests that follow.
	nfs_enable_ino64 = false;
	KT_EXPECT_EQ(nfs_compat_user_ino64(NFS_FILEID(i)), 3ull);
	nfs_enable_ino64 = true;
	// The two values sit on either side of the limit: 0x7FFF...FF is lowered by one, while
	// 0x7FFF...FE passes unchanged.
	KT_EXPECT_EQ(nfs_size_to_loff_t(0x7FFFFFFFFFFFFFFFull), 0x7FFFFFFFFFFFFFFEll);
	KT_EXPECT_EQ(nfs_size_to_loff_t(0x7FFFFFFFFFFFFFFEull), 0x7FFFFFFFFFFFFFFEll);
	iput(i);
	kern_unmount(m);
}

KTEST(nfs_attr_cache, a_changed_file_id_makes_the_inode_stale_for_good)
{
	vfsmount *m = fixture();
	KT_ASSERT_TRUE(m != nullptr);
	nfs_fattr f = attrs(0x10, S_IFREG | 0644, 1, 10, 10);
	inode *i = get(m, &f);
	KT_ASSERT_FALSE(IS_ERR(i));
	// Taken before the refresh, so that a matching line logged by something earlier cannot satisfy
	// the check.
	u64 mark = ring_mark();
	nfs_fattr other = attrs(0x11, S_IFREG | 0644, 1, 20, 20);
	KT_EXPECT_EQ(nfs_refresh_inode(i, &other), -ESTALE);
	char want[128];
	snprintf(want, sizeof(want),
		 "NFS: server srv error: fileid changed\nfsid %s: expected fileid 0x10, got 0x11\n", m->mnt_sb->s_id);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	KT_EXPECT_TRUE(NFS_STALE(i));
	getattr_calls = 0;
	KT_EXPECT_EQ(nfs_revalidate_inode(server, i), -ESTALE);
	// A stale inode is refused from its own flag, without asking the server.
	KT_EXPECT_EQ(getattr_calls, 0);
	/* the same handle now finds a new inode */
	nfs_fattr again = attrs(0x10, S_IFREG | 0644, 1, 30, 30);
	// The old inode is still referenced here, so it is in memory with the same handle and id, and
	// the lookup has to pass over it. Holding it also makes the pointer comparison meaningful, as
	// its memory cannot be reused.
	inode *j = get(m, &again);
	KT_ASSERT_FALSE(IS_ERR(j));
	KT_EXPECT_TRUE(j != i);
	iput(j);
	iput(i);
	kern_unmount(m);
}

KTEST(nfs_attr_cache, getattr_answered_stale_marks_a_file_but_not_a_directory)
{
	vfsmount *m = fixture();
	KT_ASSERT_TRUE(m != nullptr);
	nfs_fattr ff = attrs(0x20, S_IFREG | 0644, 1, 10, 10);
	inode *file = get(m, &ff);
	nfs_fattr df = attrs(0x21, S_IFDIR | 0755, 4096, 10, 10);
	inode *dir = get(m, &df, 2);
	KT_ASSERT_FALSE(IS_ERR(file));
	KT_ASSERT_FALSE(IS_ERR(dir));
	getattr_calls = 0;
	getattr_result = -ESTALE;
	KT_EXPECT_EQ(__nfs_revalidate_inode(server, file), -ESTALE);
	KT_EXPECT_EQ(__nfs_revalidate_inode(server, dir), -ESTALE);
	KT_EXPECT_EQ(getattr_calls, 2);
	KT_EXPECT_TRUE(NFS_STALE(file));
	KT_EXPECT_FALSE(NFS_STALE(dir));
	// The file now fails locally and the count stays at 2. The directory got the same answer from
	// the server but keeps no mark, so it can recover below.
	KT_EXPECT_EQ(nfs_revalidate_inode(server, file), -ESTALE);
	KT_EXPECT_EQ(getattr_calls, 2);
	getattr_result = 0;
	/* the directory is asked again, and a new reply is applied */
	getattr_reply = attrs(0x21, S_IFDIR | 0700, 4096, 40, 40);
	KT_EXPECT_EQ(nfs_revalidate_inode(server, dir), 0);
	KT_EXPECT_EQ(getattr_calls, 3);
	KT_EXPECT_EQ(dir->i_mode, (u16)(S_IFDIR | 0700));
	iput(dir);
	iput(file);
	kern_unmount(m);
}

KTEST(nfs_attr_cache, a_directory_whose_change_attribute_moves_revalidates_its_names)
{
	vfsmount *m = fixture();
	KT_ASSERT_TRUE(m != nullptr);
	nfs_fattr df = attrs(0x30, S_IFDIR | 0755, 4096, 10, 10);
	inode *dir = get(m, &df);
	KT_ASSERT_FALSE(IS_ERR(dir));
	unsigned long before = NFS_I(dir)->cache_change_attribute;
	nfs_fattr same = attrs(0x30, S_IFDIR | 0755, 4096, 10, 10);
	nfs_refresh_inode(dir, &same);
	KT_EXPECT_EQ(NFS_I(dir)->cache_change_attribute, before);
	// mtime stays at 10; ctime 11 alone moves the change attribute. The counter goes up by one,
	// and names checked against the old value must be looked up afresh.
	nfs_fattr moved = attrs(0x30, S_IFDIR | 0755, 4096, 10, 11);
	nfs_refresh_inode(dir, &moved);
	KT_EXPECT_EQ(NFS_I(dir)->cache_change_attribute, before + 1);
	KT_EXPECT_TRUE(NFS_I(dir)->cache_validity & NFS_INO_INVALID_DATA);
	iput(dir);
	kern_unmount(m);
}

KTEST(nfs_attr_cache, attributes_of_another_file_system_make_an_automount_point)
{
	vfsmount *m = fixture();
	KT_ASSERT_TRUE(m != nullptr);
	nfs_fattr f = attrs(0x40, S_IFDIR | 0755, 4096, 10, 10);
	f.fsid = {1, 3};
	inode *i = get(m, &f);
	KT_ASSERT_FALSE(IS_ERR(i));
	// nfs_fhget reports the crossing in the caller's own fattr as well as in the inode it returns.
	KT_EXPECT_TRUE(f.valid & NFS_ATTR_FATTR_MOUNTPOINT);
	KT_EXPECT_TRUE(i->i_flags & S_AUTOMOUNT);
	KT_EXPECT_TRUE(i->i_op == &nfs_mountpoint_inode_operations);
	iput(i);
	nfs_fattr noid = attrs(0x41, S_IFREG | 0644, 1, 10, 10);
	// Without a file id or a type no inode can be set up. The error pointer holds no reference, so
	// there is nothing to put.
	noid.valid &= ~NFS_ATTR_FATTR_FILEID;
	KT_EXPECT_EQ(PTR_ERR(get(m, &noid)), (long)-ENOENT);
	nfs_fattr notype = attrs(0x42, S_IFREG | 0644, 1, 10, 10);
	notype.valid &= ~NFS_ATTR_FATTR_TYPE;
	KT_EXPECT_EQ(PTR_ERR(get(m, &notype)), (long)-ENOENT);
	kern_unmount(m);
}

/* A write that failed before a change is reported by it, once, and the change is not sent. */
KTEST(nfs_attr_cache, a_setattr_calls_only_for_a_change_and_after_a_failed_write_fails)
{
	vfsmount *m = fixture();
	KT_ASSERT_TRUE(m != nullptr);
	nfs_fattr f = attrs(0x50, S_IFREG | 0644, 1234, 10, 10);
	inode *i = get(m, &f);
	KT_ASSERT_FALSE(IS_ERR(i));
	// The alias takes over the inode reference, which is why the test ends with dput and no iput.
	dentry *d = d_obtain_alias(i);
	KT_ASSERT_FALSE(IS_ERR(d));
	setattr_calls = 0;
	attr_change same = {};
	same.valid = ATTR_SIZE;
	// Equal to the size the inode already has, so nothing is left to send and the count stays at
	// 0.
	same.size = 1234;
	KT_EXPECT_EQ(nfs_setattr(d, &same), 0);
	KT_EXPECT_EQ(setattr_calls, 0);
	attr_change mode = {};
	mode.valid = ATTR_MODE;
	mode.mode = S_IFREG | 0600;
	KT_EXPECT_EQ(nfs_setattr(d, &mode), 0);
	KT_EXPECT_EQ(setattr_calls, 1);

	// Fakes a failed write-back by hand: dirty state on the inode and the error bit on its
	// mapping. Reporting the error uses it up, so the identical change succeeds on the second try
	// and the count goes from 1 to 2.
	i->i_state |= I_DIRTY_PAGES;
	set_bit(AS_EIO, &i->i_mapping->flags);
	KT_EXPECT_EQ(nfs_setattr(d, &mode), -EIO);
	KT_EXPECT_EQ(setattr_calls, 1);
	KT_EXPECT_EQ(nfs_setattr(d, &mode), 0);
	KT_EXPECT_EQ(setattr_calls, 2);
	dput(d);
	kern_unmount(m);
}

KTEST(nfs_attr_cache, statfs_rounds_bytes_up_to_blocks_without_wrapping)
{
	vfsmount *m = fixture();
	KT_ASSERT_TRUE(m != nullptr);
	super_block *sb = m->mnt_sb;
	// fake_fill sets no block size, so it is given here. The two fields must agree: 4096 is 1 <<
	// 12.
	sb->s_blocksize = 4096;
	sb->s_blocksize_bits = 12;
	server->namelen = 255;
	struct {
		u64 bytes, blocks;
	} cases[] = {{10000, 3}, {4096, 1}, {0, 0}, {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull >> 12}};
	for (auto &c : cases) {
		statfs_bytes = c.bytes;
		kstatfs st = {};
		KT_EXPECT_EQ(nfs_statfs(sb->s_root, &st), 0);
		KT_EXPECT_EQ(st.f_blocks, c.blocks);
		KT_EXPECT_EQ(st.f_bavail, c.blocks);
		KT_EXPECT_EQ(st.f_type, 0x6969l);
		KT_EXPECT_EQ(st.f_files, 100ull);
		KT_EXPECT_EQ(st.f_ffree, 40ull);
		KT_EXPECT_EQ(st.f_namelen, 255l);
	}
	kern_unmount(m);
}

/* A WRITE reply with only post-operation attributes: the write was the only change. */
KTEST(nfs_attr_cache, a_write_reply_without_pre_operation_attributes_keeps_the_page_cache)
{
	vfsmount *m = fixture();
	KT_ASSERT_TRUE(m != nullptr);
	nfs_fattr f = attrs(0x60, S_IFREG | 0644, 100, 10, 10);
	inode *i = get(m, &f);
	KT_ASSERT_FALSE(IS_ERR(i));
	nfs_inode *nfsi = NFS_I(i);
	constexpr unsigned long page_bits = NFS_INO_INVALID_DATA | NFS_INO_REVAL_PAGECACHE | NFS_INO_INVALID_ATTR;

	// Carries no pre-operation attributes. The call fills them in from the inode as it stands,
	// hence pre_size 100, so the step to size 200 is taken as the client's own write and no page
	// flag is set.
	nfs_fattr wrote = attrs(0x60, S_IFREG | 0644, 200, 11, 11);
	KT_EXPECT_EQ(nfs_post_op_update_inode_force_wcc(i, &wrote), 0);
	KT_EXPECT_EQ(wrote.valid & NFS_ATTR_WCC, NFS_ATTR_WCC);
	KT_EXPECT_EQ(wrote.pre_size, 100ull);
	KT_EXPECT_EQ(i_size_read(i), 200);
	KT_EXPECT_EQ(i->i_version, (u64)11 << 30);
	KT_EXPECT_EQ(nfsi->cache_validity & page_bits, 0ul);

	/* the same reply as a plain post-operation update drops the cached pages */
	nfs_fattr plain = attrs(0x60, S_IFREG | 0644, 300, 12, 12);
	KT_EXPECT_EQ(nfs_post_op_update_inode(i, &plain), 0);
	KT_EXPECT_EQ(nfsi->cache_validity & page_bits, NFS_INO_INVALID_DATA | NFS_INO_REVAL_PAGECACHE);

	/* an older reply loses its pre-operation attributes and only checks the inode */
	nfs_fattr stale = attrs(0x60, S_IFREG | 0644, 300, 12, 12);
	stale.valid |= NFS_ATTR_FATTR_PRESIZE;
	stale.pre_size = 7;
	// attrs() has just stamped this reply as the newest, so it has to be made older by hand. The
	// bogus pre_size of 7 shows that the flags are cleared in the caller's struct and not replaced
	// from the inode.
	stale.gencount = nfsi->attr_gencount - 1;
	KT_EXPECT_EQ(nfs_post_op_update_inode_force_wcc(i, &stale), 0);
	KT_EXPECT_EQ(stale.valid & NFS_ATTR_WCC, 0u);
	KT_EXPECT_EQ(i_size_read(i), 300);
	iput(i);
	kern_unmount(m);
}

KTEST(nfs_attr_cache, revalidating_the_mapping_drops_pages_and_the_cookie_verifier)
{
	vfsmount *m = fixture();
	KT_ASSERT_TRUE(m != nullptr);
	nfs_fattr df = attrs(0x70, S_IFDIR | 0755, 4096, 10, 10);
	inode *dir = get(m, &df);
	KT_ASSERT_FALSE(IS_ERR(dir));
	nfs_inode *nfsi = NFS_I(dir);
	// Filled with non-zero bytes so that the clearing can be seen.
	memset(nfsi->cookieverf, 0xAB, sizeof(nfsi->cookieverf));
	nfsi->cache_validity |= NFS_INO_INVALID_DATA;
	// Later checks compare with this value, so they do not depend on how many drops were counted
	// before.
	u32 drops = server->io_stats->events[NFSIOS_DATAINVALIDATE];
	getattr_calls = 0;
	KT_EXPECT_EQ(nfs_revalidate_mapping(dir, dir->i_mapping), 0);
	// Invalid data alone is enough to drop the pages; the server is asked only if the attributes
	// themselves are in doubt.
	KT_EXPECT_EQ(getattr_calls, 0);
	KT_EXPECT_EQ(nfsi->cache_validity & NFS_INO_INVALID_DATA, 0ul);
	static const unsigned char zero[8] = {};
	KT_EXPECT_EQ(memcmp(nfsi->cookieverf, zero, 8), 0);
	KT_EXPECT_EQ(server->io_stats->events[NFSIOS_DATAINVALIDATE], drops + 1);

	/* revalidate-pages asks the server first; its error stops the drop */
	nfsi->cache_validity |= NFS_INO_REVAL_PAGECACHE | NFS_INO_INVALID_DATA;
	getattr_result = -EIO;
	KT_EXPECT_EQ(nfs_revalidate_mapping(dir, dir->i_mapping), -EIO);
	getattr_result = 0;
	KT_EXPECT_EQ(getattr_calls, 1);
	// The flag survives the failure, so a later revalidation still knows that the pages have to
	// go.
	KT_EXPECT_TRUE(nfsi->cache_validity & NFS_INO_INVALID_DATA);
	KT_EXPECT_EQ(server->io_stats->events[NFSIOS_DATAINVALIDATE], drops + 1);
	iput(dir);
	kern_unmount(m);
}

/* One lock context per owner behind the open's own; the open's own is never handed out. */
KTEST(nfs_attr_cache, open_and_lock_contexts_are_found_by_mode_and_owner)
{
	vfsmount *m = fixture();
	KT_ASSERT_TRUE(m != nullptr);
	nfs_fattr f = attrs(0x80, S_IFREG | 0644, 1, 10, 10);
	inode *i = get(m, &f);
	KT_ASSERT_FALSE(IS_ERR(i));
	dentry *d = d_obtain_alias(i);
	KT_ASSERT_FALSE(IS_ERR(d));
	file filp = {};
	filp.f_path.dentry = d;
	filp.f_mode = FMODE_READ | FMODE_WRITE;
	KT_ASSERT_EQ(nfs_open(i, &filp), 0);
	nfs_open_context *ctx = nfs_file_open_context(&filp);
	KT_ASSERT_TRUE(ctx != nullptr);
	// The open's reference count lives in its embedded lock context, so this is also the number of
	// users of the open context itself.
	KT_EXPECT_EQ(ctx->lock_context.count, 1);
	KT_EXPECT_EQ(ctx->mode, FMODE_NFS_READ | FMODE_NFS_WRITE);

	// The mode must match exactly: a context open for reading and writing is not handed out to a
	// search for reading alone.
	KT_EXPECT_TRUE(nfs_find_open_context(i, nullptr, FMODE_NFS_READ) == nullptr);
	// The address of filp merely stands for a credential that is not the open's own.
	KT_EXPECT_TRUE(nfs_find_open_context(i, reinterpret_cast<rpc_cred *>(&filp), FMODE_NFS_READ | FMODE_NFS_WRITE) ==
		       nullptr);
	// A successful search takes a reference, which the caller must put.
	nfs_open_context *found = nfs_find_open_context(i, ctx->cred, FMODE_NFS_READ | FMODE_NFS_WRITE);
	KT_EXPECT_TRUE(found == ctx);
	KT_EXPECT_EQ(ctx->lock_context.count, 2);
	put_nfs_open_context(found);

	nfs_lock_context *l = nfs_get_lock_context(ctx);
	KT_ASSERT_FALSE(IS_ERR(l));
	KT_EXPECT_TRUE(l != &ctx->lock_context);
	KT_EXPECT_TRUE(l->open_context == ctx);
	KT_EXPECT_EQ(l->count, 1);
	// The same owner gets the same lock context with one more reference, so two puts are needed
	// before it leaves the list.
	KT_EXPECT_TRUE(nfs_get_lock_context(ctx) == l);
	KT_EXPECT_EQ(l->count, 2);
	nfs_put_lock_context(l);
	nfs_put_lock_context(l);
	KT_EXPECT_TRUE(list_empty(&ctx->lock_context.list));

	KT_EXPECT_EQ(nfs_release(i, &filp), 0);
	KT_EXPECT_TRUE(filp.private_data == nullptr);
	KT_EXPECT_TRUE(list_empty(&NFS_I(i)->open_files));
	dput(d);
	kern_unmount(m);
}

/* Close-to-open: the last writer's synchronous close asks for the attributes. */
KTEST(nfs_attr_cache, the_last_close_of_a_writer_revalidates_unless_direct_or_nocto)
{
	// Each row gives the mode and flags of the writer's open, the mount flags, and the GETATTR
	// calls expected when that open is the last to close.
	static const struct {
		unsigned fmode, f_flags, mount_flags;
		int calls;
	} cases[] = {
		{FMODE_READ | FMODE_WRITE, 0, 0, 1},
		{FMODE_WRITE, 0, 0, 1},
		{FMODE_READ, 0, 0, 0},
		{FMODE_WRITE, O_DIRECT, 0, 0},
		{FMODE_WRITE, 0, NFS_MOUNT_NOCTO, 0},
	};
	vfsmount *m = fixture();
	KT_ASSERT_TRUE(m != nullptr);
	nfs_fattr f = attrs(0x90, S_IFREG | 0644, 1, 10, 10);
	inode *i = get(m, &f);
	KT_ASSERT_FALSE(IS_ERR(i));
	dentry *d = d_obtain_alias(i);
	KT_ASSERT_FALSE(IS_ERR(d));
	// The id has to be the inode's own 0x90, or applying the reply would make the inode stale and
	// the following rounds would fail.
	getattr_reply = attrs(0x90, S_IFREG | 0644, 1, 10, 10);
	for (auto &c : cases) {
		server->flags = c.mount_flags;
		file filp = {}, other = {};
		filp.f_path.dentry = other.f_path.dentry = d;
		filp.f_mode = c.fmode;
		filp.f_flags = c.f_flags;
		other.f_mode = FMODE_READ;
		KT_ASSERT_EQ(nfs_open(i, &filp), 0);
		KT_ASSERT_EQ(nfs_open(i, &other), 0);
		// Marks the attributes as out of date so that a revalidation has to reach the server.
		// Otherwise a count of 0 could just mean the cache had answered.
		NFS_I(i)->cache_validity |= NFS_INO_INVALID_ATTR;
		getattr_calls = 0;
		/* another open of the file defers the check to the last close */
		KT_EXPECT_EQ(nfs_release(i, &filp), 0);
		KT_EXPECT_EQ(getattr_calls, 0);
		// This is the last close, but of a reader, so no call is expected in any row.
		KT_EXPECT_EQ(nfs_release(i, &other), 0);
		KT_EXPECT_EQ(getattr_calls, 0);
		// Now the open under test is the sole one, so its own close is the last and the row's
		// expected count applies.
		KT_ASSERT_EQ(nfs_open(i, &filp), 0);
		KT_EXPECT_EQ(nfs_release(i, &filp), 0);
		KT_EXPECT_EQ(getattr_calls, c.calls);
	}
	server->flags = 0;
	dput(d);
	kern_unmount(m);
}

} // namespace
