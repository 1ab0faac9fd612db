/*
 * The texts a version-4.1 mount shows in /proc/mounts and
 * /proc/self/mountstats where the emulator's server cannot lead: an
 * implementation identity with a name, a domain and a date, and a layout
 * driver in use; and the "sec:" line of each kind of authentication. The
 * mount's records are the test's, its RPC client one over the scripted
 * transport (no call is made), whose address texts are its own. Also,
 * for version 3: which mounts share a superblock, what a remount
 * accepts, and what a new superblock takes from its server. Hosted
 * only, as the scripted transport is.
 */
#include "fs/nfs/pnfs.h"
#include "tests/fs/nfs/nfs4_xdr_fixture.h"
#include "tests/fs/nfs/nfs_inode_fixture.h"
#include "tests/net/sunrpc/scripted_xprt.h"
#include "sim/sim.h"
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/xprt.h>
#include <qarno/dcache.h>
#include <qarno/in.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>

extern const rpc_authops authgss_ops;

namespace {

constexpr int TEST_IDENT = 0x5157;

int no_send(rpc_task *) { return 0; }

const rpc_timeout patient = { 600 * HZ, 600 * HZ, 0, 2, 0 };
constexpr sxprt::params test_params = { TEST_IDENT, "nfstexts", no_send, &patient, IPPROTO_TCP, 65536,
				    xprt_set_retrans_timeout_def };

/* The large records of the mount, kept off the stack. */
nfs41_impl_id impl;
nfs4_session session;
pnfs_layoutdriver_type ld;
nfs_iostats stats;

/* A 4.1 mount of 192.0.2.1 by 192.0.2.9 with a session, a layout driver and the server's identity. */
struct mount41 {
	nfsit::server s{ nfs_v4_clientops };
	dentry root = {};
	rpc_clnt *clnt = nullptr;
	mount41()
	{
		local_irq_enable();
		s.clnt.cl_minorversion = 1;
		strcpy(s.clnt.cl_ipaddr, "192.0.2.9");
		strcpy(impl.name, "Example server 2.5");
		strcpy(impl.domain, "example.test");
		impl.date = { 1700000000, 5 };
		s.clnt.cl_implid = &impl;
		s.clnt.cl_session = &session;
		ld.name = "LAYOUT_EXAMPLE";
		s.srv.pnfs_curr_ld = &ld;
		s.srv.attr_bitmask[0] = 0xfdffafff;
		s.srv.attr_bitmask[1] = 0x40f9be3e;
		s.srv.attr_bitmask[2] = 0x800;
		s.srv.acl_bitmask = 0x3;
		s.srv.rsize = s.srv.wsize = 32768;
		s.srv.acregmin = 3 * HZ, s.srv.acregmax = 60 * HZ, s.srv.acdirmin = 30 * HZ, s.srv.acdirmax = 60 * HZ;
		s.srv.port = 2049;
		s.srv.io_stats = &stats;
		s.srv.mount_time = jiffies;
		root.d_sb = &s.sb;
		xprt_register_transport(sxprt::transport<test_params>::named());
		clnt = sxprt::client(TEST_IDENT, &nfs4xt::v4_program, 4, "srv", 0xc0000201, RPC_CLNT_CREATE_NOPING);
		if (IS_ERR(clnt))
			clnt = nullptr;
		s.srv.client = s.clnt.cl_rpcclient = clnt;
	}
	~mount41()
	{
		if (clnt)
			rpc_shutdown_client(clnt);
		local_irq_disable();
	}
	mount41(const mount41 &) = delete;
};

/* What one show operation writes. */
template <size_t N> const char *shown(int (*show)(seq_file *, dentry *), dentry *root, char (&buf)[N])
{
	seq_file m = {};
	m.buf = buf;
	m.size = N;
	show(&m, root);
	buf[m.count < N ? m.count : N - 1] = 0;
	return buf;
}

char text[8192];

/* A version-3 mount of 192.0.2.1 with the default lifetimes and timeo=6000,retrans=2. */
struct mount3 {
	nfsit::server s{ nfs_v3_clientops };
	rpc_clnt *clnt = nullptr;
	mount3()
	{
		local_irq_enable();
		s.srv.rsize = s.srv.wsize = 32768;
		s.srv.acregmin = 3 * HZ, s.srv.acregmax = 60 * HZ, s.srv.acdirmin = 30 * HZ, s.srv.acdirmax = 60 * HZ;
		/* as "vers=3,nolock" leaves them */
		s.srv.flags = NFS_MOUNT_VER3 | NFS_MOUNT_NONLM | NFS_MOUNT_LOCAL_FLOCK | NFS_MOUNT_LOCAL_FCNTL;
		sockaddr_in sin = {};
		sin.sin_family = AF_INET;
		sin.sin_port = htons(2049);
		sin.sin_addr.s_addr = htonl(0xc0000201);
		memcpy(&s.clnt.cl_addr, &sin, sizeof(sin));
		s.clnt.cl_addrlen = sizeof(sin);
		s.clnt.cl_net = &init_net;
		xprt_register_transport(sxprt::transport<test_params>::named());
		clnt = sxprt::client(TEST_IDENT, &nfs_program, 3, "srv", 0xc0000201, RPC_CLNT_CREATE_NOPING);
		if (IS_ERR(clnt))
			clnt = nullptr;
		s.srv.client = s.clnt.cl_rpcclient = clnt;
	}
	~mount3()
	{
		if (clnt)
			rpc_shutdown_client(clnt);
		local_irq_disable();
	}
	mount3(const mount3 &) = delete;
};

} // namespace

KTEST(nfs_super, a_41_mount_shows_its_address_the_servers_identity_and_its_layout_driver)
{
	mount41 w;
	KT_ASSERT_NOT_NULL(w.clnt);
	/* (the transport's display texts are its own) */
	const char *netid = rpc_peeraddr2str(w.clnt, RPC_DISPLAY_NETID), *addr = rpc_peeraddr2str(w.clnt, RPC_DISPLAY_ADDR);
	KT_ASSERT_NOT_NULL(netid);
	KT_ASSERT_NOT_NULL(addr);
	char want[512];
	snprintf(want, sizeof(want),
		 ",vers=4.1,rsize=32768,wsize=32768,namlen=255,hard,proto=%s,timeo=6000,retrans=2,sec=sys,"
		 "clientaddr=192.0.2.9,local_lock=none,addr=%s",
		 netid, addr);
	KT_EXPECT_STREQ(shown(nfs_show_options, &w.root, text), want);

	shown(nfs_show_stats, &w.root, text);
	snprintf(want, sizeof(want),
		 "statvers=1.1\n\topts:\trw,vers=4.1,rsize=32768,wsize=32768,namlen=255,acregmin=3,acregmax=60,"
		 "acdirmin=30,acdirmax=60,hard,proto=%s,timeo=6000,retrans=2,sec=sys,clientaddr=192.0.2.9,"
		 "local_lock=none\n\tage:\t0"
		 "\n\timpl_id:\tname='Example server 2.5',domain='example.test',date='1700000000,5'"
		 "\n\tcaps:\tcaps=0x0,wtmult=0,dtsize=0,bsize=0,namlen=255"
		 "\n\tnfsv4:\tbm0=0xfdffafff,bm1=0x40f9be3e,acl=0x3,sessions,pnfs=LAYOUT_EXAMPLE"
		 "\n\tsec:\tflavor=1,pseudoflavor=1\n\tevents:\t",
		 netid);
	KT_EXPECT_EQ(strncmp(text, want, strlen(want)), 0);
	if (strncmp(text, want, strlen(want)))
		pr_info("shown:\n%s\nwanted:\n%s\n", text, want);
}

KTEST(nfs_super, the_sec_line_gives_the_kind_of_authentication_then_the_clients_flavour)
{
	mount41 w;
	KT_ASSERT_NOT_NULL(w.clnt);
	/* a Kerberos 5 client's auth as RPCSEC_GSS makes it: the kind's operations, the pseudo-flavour */
	rpc_auth krb5 = {}, krb5p = {};
	krb5.au_ops = krb5p.au_ops = &authgss_ops;
	krb5.au_flavor = 390003;
	krb5p.au_flavor = 390005;
	const struct {
		rpc_auth *auth;
		const char *line;
	} cases[] = {
		{ &unix_auth, "\n\tsec:\tflavor=1,pseudoflavor=1\n\tevents:\t" },
		/* a flavour of 0 is not shown */
		{ &null_auth, "\n\tsec:\tflavor=0\n\tevents:\t" },
		{ &krb5, "\n\tsec:\tflavor=6,pseudoflavor=390003\n\tevents:\t" },
		{ &krb5p, "\n\tsec:\tflavor=6,pseudoflavor=390005\n\tevents:\t" },
	};
	rpc_auth *own = w.clnt->cl_auth;
	for (const auto &c : cases) {
		w.clnt->cl_auth = c.auth;
		shown(nfs_show_stats, &w.root, text);
		const char *sec = strstr(text, "\n\tsec:");
		KT_EXPECT_TRUE(sec && !strncmp(sec, c.line, strlen(c.line)));
		if (!sec || strncmp(sec, c.line, strlen(c.line)))
			pr_info("shown: %.60s\n", sec ? sec : text);
	}
	w.clnt->cl_auth = own;
}

KTEST(nfs_super, a_remount_changes_no_nfs_setting_and_lets_binary_data_pass)
{
	mount3 w;
	KT_ASSERT_NOT_NULL(w.clnt);
	const struct {
		const char *text; /* or null: a binary record whose first word is version */
		int version;
		int want;
		bool sync; /* MS_SYNCHRONOUS added to the remount flags */
	} cases[] = {
		{ "vers=3,rsize=32768,wsize=32768,hard,nolock,timeo=6000,retrans=2,addr=192.0.2.1", 0, 0, false },
		{ "acregmin=3,acregmax=60,acdirmin=30,acdirmax=60", 0, 0, false },
		/* the port inside the address is not compared */
		{ "addr=192.0.2.1", 0, 0, false },
		{ "rsize=4096", 0, -EINVAL, false },
		{ "wsize=4096", 0, -EINVAL, false },
		{ "acregmin=4", 0, -EINVAL, false },
		{ "acdirmax=61", 0, -EINVAL, false },
		{ "retrans=3", 0, -EINVAL, false },
		{ "timeo=600", 0, -EINVAL, false },
		{ "soft", 0, -EINVAL, false },
		{ "lock", 0, -EINVAL, false },
		{ "sec=sys", 0, -EINVAL, false }, /* asks for a flavour the mount did not name */
		{ "port=2049", 0, -EINVAL, false },
		{ "addr=192.0.2.2", 0, -EINVAL, false },
		{ "addr=::1", 0, -EINVAL, false },
		/* noac asks for synchronous writes even though the remount is refused */
		{ "noac", 0, -EINVAL, true },
		{ "bogus", 0, -EINVAL, false },
		{ nullptr, 1, 0, false },
		{ nullptr, 6, 0, false },
		/* past the binary versions the data is read as text, and refused */
		{ nullptr, 7, -EINVAL, false },
	};
	for (const auto &c : cases) {
		alignas(int) char data[128] = {};
		if (c.text)
			strcpy(data, c.text);
		else
			memcpy(data, &c.version, sizeof(c.version));
		int flags = MS_RDONLY;
		int got = nfs_remount(&w.s.sb, &flags, data);
		KT_EXPECT_EQ(got, c.want);
		KT_EXPECT_EQ(flags, (int)(MS_RDONLY | (c.sync ? MS_SYNCHRONOUS : 0)));
		if (got != c.want)
			pr_info("remount \"%s\" (%d): %d\n", c.text ? c.text : "", c.version, got);
	}
	int flags = 0;
	KT_EXPECT_EQ(nfs_remount(&w.s.sb, &flags, nullptr), 0);
}

KTEST(nfs_super, a_new_superblock_takes_its_sizes_identifier_and_times_from_the_server)
{
	const struct {
		unsigned version;
		u64 maxfilesize;
		unsigned wsize, bsize; /* bsize: what the mount asked for, 0 for none */
		loff_t maxbytes;
		unsigned long blocksize;
		unsigned char bits;
	} cases[] = {
		{ 3, 0, 32768, 0, 8796093022207ll, 32768, 15 },
		{ 3, 0x7fffffffffffffffull, 5000, 0, 8796093022207ll, 4096, 12 },
		{ 3, 0x8000000000000000ull, 32768, 0, 8796093022207ll, 32768, 15 },
		{ 3, 8796093022208ull, 32768, 0, 8796093022207ll, 32768, 15 },
		{ 3, 8796093022207ull, 32768, 0, 8796093022207ll, 32768, 15 },
		{ 3, 1000000, 1, 0, 1000000, 1, 0 },
		{ 3, 1000000, 32768, 2048, 1000000, 2048, 11 },
		{ 2, 4294967295ull, 8192, 0, 4294967295ll, 8192, 13 },
	};
	for (const auto &c : cases) {
		nfsit::server s{ c.version == 2 ? nfs_v2_clientops : nfs_v3_clientops };
		s.clnt.cl_nfs_mod = c.version == 2 ? &nfs_v2 : &nfs_v3;
		s.srv.maxfilesize = c.maxfilesize;
		s.srv.wsize = c.wsize;
		s.sb.s_flags = 0;
		s.sb.s_time_gran = 1000000000;
		s.sb.s_dev = (3u << 20) | 17;
		nfs_mount_args args = {};
		args.bsize = c.bsize;
		nfs_mount_context ctx = {};
		ctx.parsed = &args;
		KT_EXPECT_EQ(nfs_fill_super(&s.sb, &ctx), 0);
		KT_EXPECT_EQ(s.sb.s_maxbytes, c.maxbytes);
		KT_EXPECT_EQ(s.sb.s_blocksize, c.blocksize);
		KT_EXPECT_EQ(s.sb.s_blocksize_bits, c.bits);
		KT_EXPECT_EQ(s.sb.s_magic, 0x6969ul);
		KT_EXPECT_STREQ(s.sb.s_id, "3:17");
		KT_EXPECT_TRUE(s.sb.s_bdi == &s.srv.backing_dev_info);
		KT_EXPECT_TRUE(s.sb.s_op == s.clnt.cl_nfs_mod->sops);
		/* version 2 keeps whole seconds and applies the umask itself */
		KT_EXPECT_EQ(s.sb.s_time_gran, c.version == 2 ? 1000000000u : 1u);
		KT_EXPECT_EQ(s.sb.s_flags, c.version == 2 ? 0ul : MS_POSIXACL);
	}
}

namespace {

/* Mounts of one export through the superblock path, on a file-system type of the test's own. */
constexpr unsigned char STALE = 0xee; /* the handle the server calls stale */

int share_getroot(nfs_server *, nfs_fh *fh, nfs_fsinfo *info)
{
	if (fh->data[0] == STALE)
		return -ESTALE;
	nfs_fattr *f = info->fattr;
	nfs_fattr_init(f);
	f->valid = NFS_ATTR_FATTR_V3;
	f->mode = S_IFDIR | 0755;
	f->nlink = 2;
	f->fsid = { 1, 2 };
	f->fileid = fh->data[0];
	return 0;
}

struct share_world {
	nfs_rpc_ops ops = nfs_v3_clientops;
	fs_type type = {};
	nfs_subversion sv = {};
	nfs_client clnt = {};
	share_world()
	{
		local_irq_enable();
		xprt_register_transport(sxprt::transport<test_params>::named());
		ops.getroot = share_getroot;
		type.name = "nfs-share-test";
		type.kill_sb = nfs_kill_super;
		sv.nfs_fs = &type;
		sv.rpc_ops = &ops;
		sv.sops = &nfs_sops;
		clnt.rpc_ops = &ops;
		clnt.cl_nfs_mod = &sv;
		clnt.cl_count = 100; /* the test's own: never freed by a server */
		clnt.cl_net = &init_net;
		INIT_LIST_HEAD(&clnt.cl_superblocks);
		INIT_LIST_HEAD(&clnt.cl_share_link);
		sockaddr_in sin = {};
		sin.sin_family = AF_INET;
		sin.sin_port = htons(2049);
		sin.sin_addr.s_addr = htonl(0xc0000201);
		memcpy(&clnt.cl_addr, &sin, sizeof(sin));
		clnt.cl_addrlen = sizeof(sin);
	}
	~share_world() { local_irq_disable(); }
	share_world(const share_world &) = delete;

	nfs_server *server(unsigned flags, unsigned rsize, u64 fsid_minor)
	{
		nfs_server *s = nfs_alloc_server();
		if (!s)
			return nullptr;
		s->nfs_client = &clnt;
		s->flags = flags;
		s->rsize = rsize;
		s->wsize = 32768;
		s->acregmin = 3 * HZ, s->acregmax = 60 * HZ, s->acdirmin = 30 * HZ, s->acdirmax = 60 * HZ;
		s->namelen = 255;
		s->fsid = { 1, fsid_minor };
		s->client = sxprt::client(TEST_IDENT, &nfs_program, 3, "srv", 0xc0000201, RPC_CLNT_CREATE_NOPING);
		return s;
	}
	/* The root of a mount of the directory whose handle is tag's, as the VFS leaves it after the mount. */
	dentry *mount(nfs_server *s, int flags, unsigned char tag)
	{
		nfs_fh fh = {};
		fh.size = 8;
		memset(fh.data, tag, 8);
		nfs_mount_context ctx = {};
		ctx.fill_super = nfs_fill_super;
		ctx.set_security = nfs_set_sb_security;
		ctx.mntfh = &fh;
		dentry *root = nfs_fs_mount_common(s, flags, "srv:/export", &ctx, &sv);
		if (!IS_ERR(root)) {
			root->d_sb->s_flags |= MS_BORN;
			up_write(&root->d_sb->s_umount);
		}
		return root;
	}
	static void umount(dentry *root)
	{
		super_block *sb = root->d_sb;
		dput(root);
		deactivate_super(sb);
	}
};

} // namespace

KTEST(nfs_super, mounts_share_a_superblock_only_with_the_same_export_and_options)
{
	share_world w;
	const struct {
		const char *what;
		int flags1;
		unsigned srv1;
		int flags2;
		unsigned srv2, rsize2;
		u64 fsid2;
		bool shared;
	} cases[] = {
		{ "the same options", 0, 0, 0, 0, 32768, 2, true },
		{ "noac on both", 0, NFS_MOUNT_NOAC, 0, NFS_MOUNT_NOAC, 32768, 2, true },
		{ "noatime against atime", MS_NOATIME, 0, 0, 0, 32768, 2, true },
		{ "nosharecache on the second", 0, 0, 0, NFS_MOUNT_UNSHARED, 32768, 2, false },
		{ "nosharecache on the first", 0, NFS_MOUNT_UNSHARED, 0, NFS_MOUNT_UNSHARED, 32768, 2, false },
		{ "another rsize", 0, 0, 0, 0, 8192, 2, false },
		{ "ro against rw", MS_RDONLY, 0, 0, 0, 32768, 2, false },
		{ "nosuid against suid", 0, 0, 0x2, 0, 32768, 2, false },
		{ "noac on one", 0, 0, 0, NFS_MOUNT_NOAC, 32768, 2, false },
		{ "another file system", 0, 0, 0, 0, 32768, 3, false },
	};
	for (const auto &c : cases) {
		nfs_server *a = w.server(c.srv1, 32768, 2), *b = w.server(c.srv2, c.rsize2, c.fsid2);
		KT_ASSERT_TRUE(a && b && !IS_ERR(a->client) && !IS_ERR(b->client));
		dentry *ra = w.mount(a, c.flags1, 1);
		KT_ASSERT_FALSE(IS_ERR(ra));
		/* a directory below the export's root */
		dentry *rb = w.mount(b, c.flags2, 2);
		KT_ASSERT_FALSE(IS_ERR(rb));
		KT_EXPECT_EQ(rb->d_sb == ra->d_sb, c.shared);
		/* a shared superblock keeps the first server; the second one is gone */
		KT_EXPECT_TRUE(NFS_SB(ra->d_sb) == a);
		KT_EXPECT_TRUE(rb != ra);
		if ((rb->d_sb == ra->d_sb) != c.shared)
			pr_info("sharing with %s: %d\n", c.what, rb->d_sb == ra->d_sb);
		share_world::umount(rb);
		share_world::umount(ra);
	}
}

KTEST(nfs_super, a_stale_root_fails_the_mount_and_leaves_no_superblock_of_its_own)
{
	share_world w;
	/* a new superblock goes again, with its server */
	nfs_server *a = w.server(0, 32768, 2);
	KT_ASSERT_TRUE(a && !IS_ERR(a->client));
	KT_EXPECT_EQ(PTR_ERR(w.mount(a, 0, STALE)), (long)-ESTALE);
	KT_EXPECT_TRUE(hlist_empty(&w.type.fs_supers));

	/* a shared one only loses the failed mount's reference */
	nfs_server *b = w.server(0, 32768, 2), *c = w.server(0, 32768, 2);
	KT_ASSERT_TRUE(b && c && !IS_ERR(b->client) && !IS_ERR(c->client));
	dentry *rb = w.mount(b, 0, 1);
	KT_ASSERT_FALSE(IS_ERR(rb));
	KT_EXPECT_EQ(PTR_ERR(w.mount(c, 0, STALE)), (long)-ESTALE);
	KT_EXPECT_EQ(rb->d_sb->s_active, 1);
	KT_EXPECT_TRUE(NFS_SB(rb->d_sb) == b);
	share_world::umount(rb);
	KT_EXPECT_TRUE(hlist_empty(&w.type.fs_supers));
}
