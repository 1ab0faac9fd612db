/*
 * The directory operations at the boundary to user programs: the internal
 * error numbers a server's statuses become never come out of them, names
 * longer than the server takes are refused before any call, and a name
 * already renamed away for its deferred removal is not removed twice.
 * And a symbolic link's target, read into its page cache once.
 */
#include "tests/fs/nfs/nfs_inode_fixture.h"
#include "tests/fs/nfs/xdr_fixture.h"
#include "tests/ktest/exported.h"
#include <qarno/dcache.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/pagemap.h>
#include <qarno/stat.h>
#include <qarno/string.h>

using nfsit::nfs_ino;
using nfsit::server;

namespace {

/* A parent and a child dentry of the test server's directory, in no hash table. */
struct names {
	dentry parent = {}, child = {};
	names(server &s, nfs_ino &dir, const char *name)
	{
		parent.d_inode = dir.i();
		parent.d_parent = &parent;
		parent.d_sb = &s.sb;
		child.d_parent = &parent;
		child.d_name = nfsxt::name_of(name);
		child.d_sb = &s.sb;
		child.d_count = 1;
	}
};

} // namespace

KTEST(nfs_dir, internal_error_numbers_never_reach_user_programs)
{
	server s(nfs_v3_clientops);
	nfs_ino dir(s, S_IFDIR | 0755);
	KT_ASSERT_NOT_NULL(dir.n);
	names n(s, dir, "x");
	struct {
		int internal, user;
	} rows[] = {
		{ -EBADHANDLE, -ESTALE }, { -ENOTSYNC, -EIO }, { -EBADCOOKIE, -EIO }, { -ENOTSUPP, -EOPNOTSUPP },
		{ -ETOOSMALL, -EIO },     { -EBADTYPE, -EIO }, { -EEXIST, -EEXIST },  { -EREMOTEIO, -EREMOTEIO },
	};
	for (auto &r : rows) {
		s.create_error = r.internal;
		KT_EXPECT_EQ(nfs_create(dir.i(), &n.child, S_IFREG | 0644, false), r.user);
		KT_EXPECT_EQ(nfs_mknod(dir.i(), &n.child, S_IFIFO | 0644, 0), r.user);
		KT_EXPECT_EQ(nfs_mkdir(dir.i(), &n.child, 0755), r.user);
		s.lookup_error = r.internal;
		dentry *res = nfs_lookup(dir.i(), &n.child, 0);
		KT_EXPECT_TRUE(IS_ERR(res) && PTR_ERR(res) == r.user);
	}
	/* the lookup gave the directory back to silly renames each time */
	KT_EXPECT_EQ(dir.n->silly_count, 1);
}

KTEST(nfs_dir, a_name_longer_than_the_server_takes_is_refused_without_a_call)
{
	server s(nfs_v3_clientops);
	s.srv.namelen = 4;
	nfs_ino dir(s, S_IFDIR | 0755);
	KT_ASSERT_NOT_NULL(dir.n);
	names n(s, dir, "hello");
	s.lookup_error = -EIO; /* would show if it were asked */
	dentry *res = nfs_lookup(dir.i(), &n.child, 0);
	KT_EXPECT_TRUE(IS_ERR(res) && PTR_ERR(res) == -ENAMETOOLONG);
}

KTEST(nfs_dir, an_unlink_pending_name_is_not_removed_again)
{
	server s(nfs_v3_clientops);
	nfs_ino dir(s, S_IFDIR | 0755);
	KT_ASSERT_NOT_NULL(dir.n);
	names n(s, dir, ".nfs000000000000123400000001");
	n.child.d_flags = DCACHE_NFSFS_RENAMED;
	dir.n->cache_change_attribute = 77;
	KT_EXPECT_EQ(nfs_unlink(dir.i(), &n.child), 0);
	KT_EXPECT_EQ(s.nremoves, 0u);
	KT_EXPECT_EQ(n.child.d_time, 77u);
	/* an ordinary name is removed, and a server error comes back as it is */
	names m(s, dir, "plain");
	s.remove_error = -EACCES;
	KT_EXPECT_EQ(nfs_unlink(dir.i(), &m.child), -EACCES);
	KT_EXPECT_EQ(s.nremoves, 1u);
}

namespace {

/* READLINK answers: their number, and the error the next one gives. */
struct readlinks {
	unsigned calls;
	int error;
} rl;

int counted_readlink(inode *, page *pg, unsigned base, unsigned len)
{
	rl.calls++;
	if (rl.error)
		return rl.error;
	if (base == 0 && len >= 10)
		memcpy(page_address(pg), "../target", 10);
	return 0;
}

} // namespace

KTEST(nfs_symlink, a_link_target_is_read_once_while_its_page_stays_cached)
{
	server s(nfs_v2_clientops);
	s.ops.readlink = counted_readlink;
	nfs_ino link(s, S_IFLNK | 0777);
	KT_ASSERT_NOT_NULL(link.n);
	inode *i = link.i();
	link.n->attrtimeo = 3600 * HZ; /* the attributes stay fresh for the whole test */
	address_space_init_once(&i->i_data);
	static const address_space_operations no_aops = {};
	i->i_data.host = i;
	i->i_data.a_ops = &no_aops;
	i->i_mapping = &i->i_data;
	dentry d = {};
	d.d_inode = i;
	d.d_sb = &s.sb;
	rl = {};
	walk_state nd = {};
	const inode_operations &ops = nfs_symlink_inode_operations;

	/* a failed READLINK is -EIO as the link, and no page is kept */
	rl.error = -EACCES;
	KT_EXPECT_NULL(ops.follow_link(&d, &nd));
	KT_EXPECT_EQ(PTR_ERR(nd_get_link(&nd)), -EIO);
	rl.error = 0;
	for (int k = 0; k < 2; k++) {
		void *cookie = ops.follow_link(&d, &nd);
		KT_ASSERT_NOT_NULL(cookie);
		KT_EXPECT_STREQ(nd_get_link(&nd), "../target");
		ops.put_link(&d, &nd, cookie);
	}
	KT_EXPECT_EQ(rl.calls, 2u);
	/* once the page cache is invalid, the target is read again */
	link.n->cache_validity |= NFS_INO_INVALID_DATA;
	void *cookie = ops.follow_link(&d, &nd);
	KT_ASSERT_NOT_NULL(cookie);
	ops.put_link(&d, &nd, cookie);
	KT_EXPECT_EQ(rl.calls, 3u);
	truncate_inode_pages(&i->i_data, 0);
}

/* The version-4 client's directories are made of these. */
KTEST(nfs_dir, the_directory_operations_of_version_4_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(nfs4_dentry_operations), OFFERED(nfs_instantiate), OFFERED(nfs_lookup), OFFERED(nfs_create),
		OFFERED(nfs_link), OFFERED(nfs_unlink), OFFERED(nfs_symlink), OFFERED(nfs_mkdir), OFFERED(nfs_rmdir),
		OFFERED(nfs_mknod), OFFERED(nfs_rename), OFFERED(nfs_atomic_open),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

/*
 * Whether a cached name is trusted: negative names only where negative
 * lookups are cached and the verifier holds (or the caller creates), no
 * name at all under lookupcache=none, an exclusive create of version 3
 * asking the server whatever the verifier says, and a name whose file
 * the server reported removed (no links) never trusted.
 */
KTEST(nfs_dir, a_cached_name_is_trusted_only_as_the_lookup_cache_mode_and_the_intent_allow)
{
	constexpr int all = 0, pos = NFS_MOUNT_LOOKUP_CACHE_NONEG,
		      none = NFS_MOUNT_LOOKUP_CACHE_NONEG | NFS_MOUNT_LOOKUP_CACHE_NONE;
	static const struct {
		const char *what;
		int cache;
		bool positive;
		unsigned nlink;
		bool verified;
		unsigned flags;
		int result;
		unsigned lookups;
	} cases[] = {
		{ "negative, cached", all, false, 0, true, 0, 1, 0 },
		{ "negative, verifier moved on", all, false, 0, false, 0, 0, 0 },
		{ "negative under lookupcache=positive", pos, false, 0, true, 0, 0, 0 },
		{ "negative under lookupcache=positive, to be created", pos, false, 0, true, WALK_CREATE, 1, 0 },
		{ "negative under lookupcache=none", none, false, 0, true, 0, 0, 0 },
		{ "an RCU walk", all, false, 0, true, WALK_RCU, -ECHILD, 0 },
		{ "positive, verified", all, true, 1, true, 0, 1, 0 },
		{ "positive, removed through another client", all, true, 0, true, 0, 0, 0 },
		{ "positive under lookupcache=none", none, true, 1, true, 0, 0, 1 },
		{ "positive, exclusive create", all, true, 1, true, WALK_CREATE | WALK_EXCL, 0, 1 },
		{ "positive, verifier moved on", all, true, 1, false, 0, 0, 1 },
	};
	for (const auto &c : cases) {
		server s(nfs_v3_clientops);
		s.srv.flags = c.cache;
		s.lookup_error = -ENOENT;
		nfs_ino dir(s, S_IFDIR | 0755), file(s, S_IFREG | 0644);
		KT_ASSERT_NOT_NULL(dir.n);
		KT_ASSERT_NOT_NULL(file.n);
		names n(s, dir, "x");
		n.parent.d_count = 1;
		dir.n->cache_change_attribute = 5;
		n.child.d_time = c.verified ? 5 : 4;
		if (c.positive) {
			file.i()->i_nlink = c.nlink;
			n.child.d_inode = file.i();
		}
		int got = nfs_lookup_revalidate(&n.child, c.flags);
		/* the case's name shows where it differs */
		KT_EXPECT_STREQ(got == c.result && s.nlookups == c.lookups ? "" : c.what, "");
		n.child.d_inode = nullptr;
	}
}
