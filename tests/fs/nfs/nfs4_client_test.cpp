/*
 * Version-4 client records and mounting without a server: the version in
 * the registry, callback idents and the look-ups by ident and session id,
 * the referral nesting guard, and the fs.nfs entries of version 4.
 */
#include <net/net_namespace.h>
#include <qarno/in.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/mutex.h>
#include <qarno/namespace_ops.h>
#include <qarno/rwsem.h>
#include <qarno/sysctl.h>
#include "fs/nfs/nfs4_fs.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"

using namespace proct;
using sysfst::write_file;

namespace {

// Takes host and port in host byte order and stores them in network order, so callers can write
// plain numbers.
sockaddr_in addr_v4(u32 host_order, u16 port)
{
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = htonl(host_order);
	sin.sin_port = htons(port);
	return sin;
}

/* A client of version 4 made by the version's own allocation, unlisted. */
nfs_client *alloc_v4(u32 minor, const sockaddr_in *sin)
{
	// Calls version 4's allocation directly, so the client is not on the namespace's list and the
	// caller must put it. Protocol 6 is TCP. Members not named here are zero.
	nfs_client_initdata init = {
		.init_flags = 0,
		.hostname = "srv",
		.addr = reinterpret_cast<const sockaddr *>(sin),
		.addrlen = sizeof(*sin),
		.nfs_mod = &nfs_v4,
		.proto = 6,
		.minorversion = minor,
		.net = &init_net,
	};
	return nfs4_alloc_client(&init);
}

// The buffer is static and shared: a result holds only until the next call, so compare it before
// reading another file. A failed read gives "(error)" in place of a null pointer, which keeps the
// string comparisons usable.
const char *read_text(const char *path)
{
	static char text[64];
	long n = read_file(path, text, sizeof(text));
	return n < 0 ? "(error)" : text;
}

} // namespace

KTEST(nfs4_client, version_4_is_registered_with_its_tables)
{
	nfs_subversion *sv = get_nfs_version(4);
	KT_ASSERT_TRUE(!IS_ERR(sv));
	// The registry must hand out the very object, not a copy, since the tables below are compared
	// by address as well.
	KT_EXPECT_TRUE(sv == &nfs_v4);
	KT_EXPECT_TRUE(sv->rpc_vers == &nfs_version4);
	KT_EXPECT_TRUE(sv->sops == &nfs4_sops);
	KT_EXPECT_STREQ(sv->nfs_fs->name, "nfs4");
	KT_EXPECT_EQ(sv->rpc_ops->version, 4u);
	// Gives back what get_nfs_version took. sv is only used before this.
	put_nfs_version(sv);
	KT_EXPECT_TRUE(nfs_version[4] == &nfs_version4);
	/* Only the user's type is the VFS's; the other three are mounted from here. */
	KT_EXPECT_STREQ(nfs4_remote_fs_type.name, "nfs4");
	KT_EXPECT_EQ(nfs4_remote_fs_type.fs_flags, 0x8002);
	KT_EXPECT_EQ(nfs4_referral_fs_type.fs_flags, 0x8002);
	KT_EXPECT_EQ(nfs4_remote_referral_fs_type.fs_flags, 0x8002);
}

KTEST(nfs4_client, a_new_client_has_its_ident_and_state_and_is_found_by_it)
{
	sockaddr_in sin = addr_v4(0xC0000201, 2049);
	nfs_client *a = alloc_v4(0, &sin);
	nfs_client *b = alloc_v4(0, &sin);
	nfs_client *c = alloc_v4(1, &sin);
	KT_ASSERT_TRUE(!IS_ERR(a) && !IS_ERR(b) && !IS_ERR(c));
	/* The lowest free idents, from 1; minor version 1 has none. */
	KT_EXPECT_TRUE(a->cl_cb_ident >= 1);
	// Consecutive idents rely on no gap being free between the two allocations. A client left
	// behind by an earlier test does no harm, as only the difference is checked.
	KT_EXPECT_EQ(b->cl_cb_ident, a->cl_cb_ident + 1);
	KT_EXPECT_EQ(c->cl_cb_ident, 0);
	KT_EXPECT_EQ(a->cl_state, 4ul);
	KT_EXPECT_EQ(a->cl_cons_state, NFS_CS_INITING);
	KT_EXPECT_TRUE(a->cl_mvops == nfs_v4_minor_ops[0]);
	KT_EXPECT_TRUE(c->cl_mvops == nfs_v4_minor_ops[1]);

	nfs_client *found = nfs4_find_client_ident(&init_net, b->cl_cb_ident);
	KT_EXPECT_TRUE(found == b);
	// The look-up takes a reference for its caller, so the count goes from 1 to 2 and the result
	// has to be put.
	KT_EXPECT_EQ(b->cl_count, 2);
	nfs_put_client(found);
	// Saved first, because the put below drops the last reference and a must not be read after it.
	int freed_ident = a->cl_cb_ident;
	nfs_put_client(a);
	KT_EXPECT_TRUE(nfs4_find_client_ident(&init_net, freed_ident) == nullptr);
	/* A freed ident is the next one given. */
	nfs_client *d = alloc_v4(0, &sin);
	KT_ASSERT_TRUE(!IS_ERR(d));
	KT_EXPECT_EQ(d->cl_cb_ident, freed_ident);
	nfs_put_client(d);
	nfs_put_client(b);
	nfs_put_client(c);

	/* A spare that the core frees without a put takes its ident with it. */
	nfs_client *spare = alloc_v4(0, &sin);
	KT_ASSERT_TRUE(!IS_ERR(spare));
	int spare_ident = spare->cl_cb_ident;
	KT_EXPECT_TRUE(nfs4_find_client_ident(&init_net, spare_ident) == spare);
	// The look-up just above raised the count to 2. It is set back by hand, since nfs4_free_client
	// is called directly and no put will drop that reference.
	spare->cl_count = 1;
	nfs4_free_client(spare);
	KT_EXPECT_TRUE(nfs4_find_client_ident(&init_net, spare_ident) == nullptr);
}

KTEST(nfs4_client, a_callback_finds_the_session_client_by_address_and_session_id)
{
	sockaddr_in sin = addr_v4(0xC0000202, 2049);
	nfs_client *clp = alloc_v4(1, &sin);
	KT_ASSERT_TRUE(!IS_ERR(clp));
	// Static, so the session outlives the client that points to it; it was not allocated and must
	// not be freed.
	static nfs4_session session;
	for (unsigned i = 0; i < 16; i++)
		session.sess_id.data[i] = (unsigned char)(0xA0 + i);
	clp->cl_session = &session;
	// The search goes through the namespace's client list, and alloc_v4 does not put the client
	// there.
	list_add_tail(&clp->cl_share_link, &nfs_net_of(&init_net)->nfs_client_list);

	nfs4_sessionid sid = session.sess_id;
	sockaddr_in other_port = addr_v4(0xC0000202, 1234);   /* the port does not count */
	sockaddr_in other_host = addr_v4(0xC0000203, 2049);
	// The first two rows are found; each later one differs from a found row in one respect only,
	// so a failure points at the check that broke.
	static const struct {
		int cons_state;
		bool same_sid;
		bool same_host;
		bool found;
	} cases[] = {
		{NFS_CS_READY, true, true, true},
		{NFS_CS_SESSION_INITING, true, true, true},  /* the back-channel probe before CREATE_SESSION ends */
		{NFS_CS_INITING, true, true, false},
		{-EIO, true, true, false},
		{NFS_CS_READY, false, true, false},
		{NFS_CS_READY, true, false, false},
	};
	for (const auto &c : cases) {
		clp->cl_cons_state = c.cons_state;
		nfs4_sessionid want = sid;
		// Flips the lowest bit of the last byte, 0xAF to 0xAE. A comparison that stops before all
		// 16 bytes would still match.
		if (!c.same_sid)
			want.data[15] ^= 1;
		const sockaddr_in *from = c.same_host ? &other_port : &other_host;
		nfs_client *found = nfs4_find_client_sessionid(&init_net, reinterpret_cast<const sockaddr *>(from), &want);
		KT_EXPECT_EQ(found == clp, c.found);
		// A match takes one reference, and a miss must leave none behind.
		KT_EXPECT_EQ(clp->cl_count, c.found ? 2 : 1);
		if (found)
			nfs_put_client(found);
	}
	// Detached before the last put, so that the client's release does not come upon the static
	// session.
	clp->cl_session = nullptr;
	nfs_put_client(clp);
}

KTEST(nfs4_client, a_task_may_nest_two_walks_and_no_third)
{
	KT_EXPECT_EQ(nfs_referral_loop_protect(), 0);
	KT_EXPECT_EQ(nfs_referral_loop_protect(), 0);
	// The refused call takes no level: after it a single unprotect is enough for the next protect
	// to succeed. A caller must therefore not call unprotect after -ELOOP.
	KT_EXPECT_EQ(nfs_referral_loop_protect(), -ELOOP);
	nfs_referral_loop_unprotect();
	/* One level left: another walk may start again. */
	KT_EXPECT_EQ(nfs_referral_loop_protect(), 0);
	nfs_referral_loop_unprotect();
	nfs_referral_loop_unprotect();
	/* All gone: the count starts from nothing. */
	KT_EXPECT_EQ(nfs_referral_loop_protect(), 0);
	KT_EXPECT_EQ(nfs_referral_loop_protect(), 0);
	nfs_referral_loop_unprotect();
	nfs_referral_loop_unprotect();
}

KTEST_AT(KT_STAGE_MOUNTS, nfs4_client, the_fs_nfs_entries_of_version_4)
{
	mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	// Both settings are global, so they are saved here and put back at the end, or later tests
	// would see the changed values.
	int old_timeout = nfs_idmap_cache_timeout;
	unsigned short old_port = nfs_callback_set_tcpport;
	KT_EXPECT_STREQ(read_text("/proc/sys/fs/nfs/idmap_cache_timeout"), "600\n");
	// A good write returns the bytes taken, newline included: 4 for "700" and its newline.
	KT_EXPECT_EQ(write_file("/proc/sys/fs/nfs/idmap_cache_timeout", "700\n"), 4l);
	KT_EXPECT_STREQ(read_text("/proc/sys/fs/nfs/idmap_cache_timeout"), "700\n");
	KT_EXPECT_EQ(nfs_idmap_cache_timeout, 700);

	/* The port is 16 bits wide, bounded to 0-65535. */
	KT_EXPECT_EQ(write_file("/proc/sys/fs/nfs/nfs_callback_tcpport", "65535\n"), 6l);
	KT_EXPECT_EQ(nfs_callback_set_tcpport, 65535);
	KT_EXPECT_STREQ(read_text("/proc/sys/fs/nfs/nfs_callback_tcpport"), "65535\n");
	// One above the upper bound. Stored in 16 bits it would become 0, so it has to be refused
	// before it is narrowed, and the check below shows that the old port stays.
	KT_EXPECT_EQ(write_file("/proc/sys/fs/nfs/nfs_callback_tcpport", "65536\n"), (long)-EINVAL);
	KT_EXPECT_EQ(write_file("/proc/sys/fs/nfs/nfs_callback_tcpport", "-1\n"), (long)-EINVAL);
	KT_EXPECT_EQ(nfs_callback_set_tcpport, 65535);
	KT_EXPECT_EQ(write_file("/proc/sys/fs/nfs/nfs_callback_tcpport", "4045\n"), 5l);
	KT_EXPECT_EQ(nfs_callback_set_tcpport, 4045);
	/* The core's entries share the directory. */
	KT_EXPECT_TRUE(strcmp(read_text("/proc/sys/fs/nfs/nfs_congestion_kb"), "(error)") != 0);

	nfs_idmap_cache_timeout = old_timeout;
	nfs_callback_set_tcpport = old_port;
}

namespace {

/* The server root's mount, recorded, as a fresh ramfs holding a/b. */
struct root_mount_seen {
	char dev_name[64];
	char export_path[64];
	int calls;
	// Set by the test before the mount, unlike the other members, which the mount fills in. Any
	// value but 0 makes the root mount fail with it.
	int error;
} root_seen;

// Takes the place of the server root's mount operation, so no server is needed. It copies what it
// was asked to mount and returns the root of a ramfs with the directories a and a/b.
dentry *record_root_mount(fs_type *, int flags, const char *dev_name, void *data)
{
	nfs_mount_context *mi = static_cast<nfs_mount_context *>(data);
	root_seen.calls++;
	strlcpy(root_seen.dev_name, dev_name, sizeof(root_seen.dev_name));
	// Copied as text, because the caller puts the real export path back once the root is mounted
	// and a saved pointer would not show what was seen here.
	strlcpy(root_seen.export_path, mi->parsed->nfs_server.export_path, sizeof(root_seen.export_path));
	// Comes after the recording, so the failing case can still check the call count and names.
	if (root_seen.error)
		return ERR_PTR<dentry>(root_seen.error);
	fs_type *ramfs = get_fs_type("ramfs");
	if (!ramfs)
		return ERR_PTR<dentry>(-ENODEV);
	dentry *root = ramfs->mount(ramfs, flags, "ramfs", nullptr);
	put_filesystem(ramfs);
	if (IS_ERR(root))
		return root;
	// Looking up and creating a name need the parent directory's i_mutex. The root's is released
	// before a's is taken, and the reference on a keeps it valid in between.
	mutex_lock(&root->d_inode->i_mutex);
	dentry *a = lookup_one_len("a", root, 1);
	if (!IS_ERR(a))
		vfs_mkdir(root->d_inode, a, 0755);
	mutex_unlock(&root->d_inode->i_mutex);
	if (!IS_ERR(a)) {
		mutex_lock(&a->d_inode->i_mutex);
		dentry *b = lookup_one_len("b", a, 1);
		if (!IS_ERR(b)) {
			vfs_mkdir(a->d_inode, b, 0755);
			dput(b);
		}
		mutex_unlock(&a->d_inode->i_mutex);
		dput(a);
	}
	return root;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, nfs4_client, a_mount_mounts_the_server_root_and_walks_the_export_path)
{
	auto saved = nfs4_remote_fs_type.mount;
	// The hook is global. Nothing in the loop may return early, or the recording mount would stay
	// in place for later tests.
	nfs4_remote_fs_type.mount = record_root_mount;
	static const struct {
		const char *host;
		const char *path;
		int error;            /* of the root mount */
		const char *dev_name; /* the root's */
		int result;
		const char *found;    /* the name of the dentry the walk ends at */
	} cases[] = {
		{"srv", "/a/b", 0, "srv:/", 0, "b"},
		{"fe80::1", "/a", 0, "[fe80::1]:/", 0, "a"},
		{"srv", "/", 0, "srv:/", 0, "/"},
		{"srv", "/a/missing", 0, "srv:/", -ENOENT, nullptr},
		{"10.0.0.1", "/a/b", -EACCES, "10.0.0.1:/", -EACCES, nullptr},
	};
	for (const auto &c : cases) {
		nfs_mount_args args = {};
		args.nfs_server.hostname = const_cast<char *>(c.host);
		// A local buffer with its own address, so the test below can tell by the pointer that the
		// caller's path itself was put back and not an equal string.
		char path[32];
		strlcpy(path, c.path, sizeof(path));
		args.nfs_server.export_path = path;
		nfs_mount_context mi = {};
		mi.parsed = &args;
		root_seen = {};
		root_seen.error = c.error;
		// The device name passed in has no effect: the root's name is built from the host in the
		// parsed arguments, as the recorded names show.
		dentry *d = nfs4_try_mount(0, "ignored", &mi, &nfs_v4);
		KT_EXPECT_EQ(root_seen.calls, 1);
		KT_EXPECT_STREQ(root_seen.dev_name, c.dev_name);
		/* The root is mounted at "/" and the export path given back. */
		KT_EXPECT_STREQ(root_seen.export_path, "/");
		KT_EXPECT_TRUE(args.nfs_server.export_path == path);
		KT_EXPECT_EQ(IS_ERR(d) ? PTR_ERR(d) : 0l, (long)c.result);
		if (!IS_ERR(d)) {
			KT_EXPECT_STREQ(reinterpret_cast<const char *>(d->d_name.name), c.found);
			// Read before the dput, after which d may be gone. The mount returns with s_umount
			// held for writing and an active reference on the super block, so the lock is released
			// first, then the dentry, then the super block.
			super_block *sb = d->d_sb;
			up_write(&sb->s_umount);
			dput(d);
			deactivate_super(sb);
		}
	}
	nfs4_remote_fs_type.mount = saved;
	/* Every walk let go of its nesting count. */
	KT_EXPECT_EQ(nfs_referral_loop_protect(), 0);
	KT_EXPECT_EQ(nfs_referral_loop_protect(), 0);
	KT_EXPECT_EQ(nfs_referral_loop_protect(), -ELOOP);
	nfs_referral_loop_unprotect();
	nfs_referral_loop_unprotect();
}
