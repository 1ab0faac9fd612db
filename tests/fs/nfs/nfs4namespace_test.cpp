/*
 * Crossing into other file systems below a version-4 mount, with the
 * server's answers scripted and the kernel mounts recorded instead of
 * made: the mount a referral's locations become (device name, address,
 * port, path), the locations and names refused, the flavour taken from a
 * SECINFO list, and the submount a look-up refused for its flavour leads
 * to.
 */
#include "tests/fs/nfs/nfs4_names_script.h"
#include "tests/fs/nfs/nfs4_script.h"
#include <net/sunrpc/addr.h>
#include <net/sunrpc/msg_prot.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mount.h>
#include <qarno/string.h>
#include "tests/ktest/irqs_on.h"

namespace {

/* What each kernel mount was asked for; the result queued for it, or success. */
struct mount_record {
	bool on;
	unsigned n;
	int results[4];
	const fs_type *type[4];
	char dev[4][700];
	char host[4][48];
	char path[4][16];
	unsigned short family[4], port[4];
	u32 flavor[4];
	vfsmount mnt;
};
mount_record rec;

} // namespace

extern "C" {
vfsmount *__real__Z14vfs_kern_mountP7fs_typeiPKcPv(fs_type *, int, const char *, void *);
vfsmount *__wrap__Z14vfs_kern_mountP7fs_typeiPKcPv(fs_type *type, int flags, const char *name, void *data)
{
	if (!rec.on)
		return __real__Z14vfs_kern_mountP7fs_typeiPKcPv(type, flags, name, data);
	unsigned k = rec.n++;
	if (k >= 4)
		return ERR_PTR<vfsmount>(-EBUSY);
	auto *a = static_cast<nfs_clone_args *>(data);
	rec.type[k] = type;
	strlcpy(rec.dev[k], name, sizeof(rec.dev[k]));
	if (a->hostname)
		strlcpy(rec.host[k], a->hostname, sizeof(rec.host[k]));
	if (a->mnt_path)
		strlcpy(rec.path[k], a->mnt_path, sizeof(rec.path[k]));
	if (a->addr) {
		rec.family[k] = a->addr->sa_family;
		rec.port[k] = rpc_get_port(a->addr);
	}
	rec.flavor[k] = a->authflavor;
	return rec.results[k] ? ERR_PTR<vfsmount>(rec.results[k]) : &rec.mnt;
}
}

namespace {

/* A referral as the server describes it; null ends each list. */
struct location {
	const char *servers[4];
	const char *root[3];
	unsigned long_root; /* else: this many components of 100 bytes */
};
struct referral {
	const char *fs_root[4];
	location locs[3];
};
const referral *want;

char hundred[100];

void set_path(nfs4_pathname *p, const char *const *comps, unsigned long_root)
{
	p->ncomponents = 0;
	if (long_root) {
		memset(hundred, 'x', sizeof(hundred));
		for (; p->ncomponents < long_root; p->ncomponents++)
			p->components[p->ncomponents] = { 100, hundred };
		return;
	}
	for (; comps[p->ncomponents]; p->ncomponents++)
		p->components[p->ncomponents] = { static_cast<unsigned>(strlen(comps[p->ncomponents])),
						   const_cast<char *>(comps[p->ncomponents]) };
	if (p->ncomponents == 0) /* an empty path arrives as the root's one empty component */
		p->components[p->ncomponents++] = { 0, nullptr };
}

void fill_locations(rpc_message *msg)
{
	nfs4_fs_locations *l = static_cast<nfs4_fs_locations_res *>(msg->rpc_resp)->fs_locations;
	l->fattr.valid |= NFS_ATTR_FATTR_FSID | NFS_ATTR_FATTR_FILEID | NFS_ATTR_FATTR_V4_LOCATIONS;
	l->fattr.fsid = { 5, 0 };
	l->fattr.fileid = 99;
	set_path(&l->fs_path, want->fs_root, 0);
	l->nlocations = 0;
	for (const location &w : want->locs) {
		if (!w.servers[0] && !w.root[0] && !w.long_root)
			break;
		nfs4_fs_location *loc = &l->locations[l->nlocations++];
		loc->nservers = 0;
		for (; w.servers[loc->nservers]; loc->nservers++)
			loc->servers[loc->nservers] = { static_cast<unsigned>(strlen(w.servers[loc->nservers])),
							const_cast<char *>(w.servers[loc->nservers]) };
		set_path(&loc->rootpath, w.root, w.long_root);
	}
}

/* /export/a/b on "srv", its parent the root of the mount; RPC clones and shutdowns counted. */
struct below_mount : nfs4names::mount {
	rpc_xprt xprt = {};
	rpc_auth auth = {};
	rpc_clnt rpc = {};
	nfs_fh fh = {};
	nfs_fattr fattr = {};
	below_mount()
	{
		xprt.xprt_net = &init_net;
		auth.au_flavor = RPC_AUTH_UNIX;
		rpc.cl_xprt = &xprt;
		rpc.cl_auth = &auth;
		s.srv.client = &rpc;
		s.srv.fsid = { 1, 0 };
		pd.d_sb = dd.d_sb = &s.sb;
		pd.d_count = dd.d_count = 1;
		pd.d_fsdata = const_cast<char *>("srv:/export/a");
		dd.d_name = nfs4names::name_of("b");
		nfs4t::script_on();
		rec = {};
		rec.on = true;
	}
	~below_mount()
	{
		rec.on = false;
		nfs4t::script_off();
	}
	below_mount(const below_mount &) = delete;
	vfsmount *submount() { return nfs4_submount(&s.srv, &dd, &fh, &fattr); }
	/* every client made for the crossing was shut down again */
	bool clients_balanced() const { return nfs4t::scr.calls[nfs4t::CLONE_CLIENT] == nfs4t::scr.calls[nfs4t::SHUTDOWN_CLIENT]; }
};

} // namespace

KTEST(nfs4_namespace, a_referral_mounts_the_first_location_that_answers)
{
	static const struct {
		referral r;
		int results[2];
		int result;     /* 0: the recorded mount */
		unsigned mounts;
		const char *dev[2];
		unsigned short family;
	} rows[] = {
		/* a scoped IPv6 name is skipped, the IPv4 one mounted at 2049 */
		{ { { "export", "a" }, { { { "fe80::1%eth0", "192.0.2.7" }, { "vol", "b" }, 0 } } },
		  {}, 0, 1, { "192.0.2.7:/vol/b" }, AF_INET },
		/* a location without servers falls through to the next; an empty root path is "/" */
		{ { { "export" }, { { {}, { "x" }, 0 }, { { "10.0.0.2" }, {}, 0 } } },
		  {}, 0, 1, { "10.0.0.2:/" }, AF_INET },
		/* a server that fails gives way to the next; an IPv6 literal is bracketed */
		{ { { "export", "a", "b" }, { { { "2001:db8::1", "10.0.0.5" }, { "vol" }, 0 } } },
		  { -EIO, 0 }, 0, 2, { "[2001:db8::1]:/vol", "10.0.0.5:/vol" }, AF_INET },
		/* the last failure is the result */
		{ { { "export" }, { { { "10.0.0.6" }, { "vol" }, 0 } } }, { -ETIMEDOUT }, -ETIMEDOUT, 1, { "10.0.0.6:/vol" }, AF_INET },
		/* the referral lies outside the file-system root the server names (/exp is no parent of /export) */
		{ { { "other" }, { { { "10.0.0.2" }, { "vol" }, 0 } } }, {}, -ENOENT, 0, {}, 0 },
		{ { { "exp" }, { { { "10.0.0.2" }, { "vol" }, 0 } } }, {}, -ENOENT, 0, {}, 0 },
		/* 600 bytes of root path fit in the page; 4100 do not */
		{ { { "export" }, { { { "10.0.0.2" }, {}, 6 } } }, {}, 0, 1, {}, AF_INET },
		{ { { "export" }, { { { "10.0.0.2" }, {}, 41 } } }, {}, -ENAMETOOLONG, 0, {}, 0 },
	};
	for (const auto &row : rows) {
		below_mount m;
		want = &row.r;
		rec.results[0] = row.results[0];
		rec.results[1] = row.results[1];
		m.expect(NFSPROC4_CLNT_LOOKUP, -NFS4ERR_MOVED);
		m.expect(NFSPROC4_CLNT_FS_LOCATIONS, 0, fill_locations);
		m.expect(NFSPROC4_CLNT_FS_LOCATIONS, 0, fill_locations);
		vfsmount *mnt = m.submount();
		KT_EXPECT_EQ(IS_ERR(mnt) ? PTR_ERR(mnt) : 0L, (long)row.result);
		if (row.result == 0)
			KT_EXPECT_TRUE(mnt == &rec.mnt);
		KT_EXPECT_EQ(rec.n, row.mounts);
		for (unsigned k = 0; k < row.mounts && row.dev[k]; k++)
			KT_EXPECT_STREQ(rec.dev[k], row.dev[k]);
		if (row.mounts) {
			unsigned last = row.mounts - 1;
			KT_EXPECT_TRUE(rec.type[last] == &nfs4_referral_fs_type);
			KT_EXPECT_EQ(rec.family[last], row.family);
			KT_EXPECT_EQ(rec.port[last], 2049u);
			KT_EXPECT_EQ(rec.port[0], 2049u);
			KT_EXPECT_EQ(rec.flavor[last], (u32)RPC_AUTH_UNIX);
			KT_EXPECT_EQ(strncmp(rec.dev[last], rec.host[last], strlen(rec.host[last])), 0);
		}
		KT_EXPECT_TRUE(m.clients_balanced());
	}
	{
		/* the 600-byte path whole in the device name */
		static const referral r = { { "export" }, { { { "10.0.0.2" }, {}, 6 } } };
		below_mount m;
		want = &r;
		m.expect(NFSPROC4_CLNT_LOOKUP, -NFS4ERR_MOVED);
		m.expect(NFSPROC4_CLNT_FS_LOCATIONS, 0, fill_locations);
		m.expect(NFSPROC4_CLNT_FS_LOCATIONS, 0, fill_locations);
		KT_EXPECT_TRUE(m.submount() == &rec.mnt);
		KT_EXPECT_EQ(strlen(rec.dev[0]), strlen("10.0.0.2:") + 606);
	}
}

KTEST(nfs4_namespace, hostile_locations_are_refused_before_any_lookup_or_mount)
{
	static const referral hostile = {
		{ "export" },
		{
			/* names that would carry a path, a second host or a scope, and a non-numeric ":" */
			{ { "10.0.0.1/../x", "h:/etc", "[::1]", "a b" }, { "vol" }, 0 },
			{ { "nfs:srv", "10.0.0.1%1", "" }, { "vol" }, 0 },
			/* a root path that climbs out */
			{ { "10.0.0.3" }, { "..", "etc" }, 0 },
		},
	};
	static const referral bad_root = { { "export", ".." }, { { { "10.0.0.3" }, { "vol" }, 0 } } };
	static const referral slash_root = { { "export/a" }, { { { "10.0.0.3" }, { "vol" }, 0 } } };
	static const referral *const cases[] = { &hostile, &bad_root, &slash_root };
	for (const referral *r : cases) {
		below_mount m;
		want = r;
		m.expect(NFSPROC4_CLNT_LOOKUP, -NFS4ERR_MOVED);
		m.expect(NFSPROC4_CLNT_FS_LOCATIONS, 0, fill_locations);
		m.expect(NFSPROC4_CLNT_FS_LOCATIONS, 0, fill_locations);
		KT_EXPECT_EQ(PTR_ERR(m.submount()), (long)-ENOENT);
		KT_EXPECT_EQ(rec.n, 0u);
		KT_EXPECT_TRUE(m.clients_balanced());
	}
	{
		/* FS_LOCATIONS refused after the look-up called it a referral */
		static const referral r = { { "export" }, { { { "10.0.0.2" }, { "vol" }, 0 } } };
		below_mount m;
		want = &r;
		m.expect(NFSPROC4_CLNT_LOOKUP, -NFS4ERR_MOVED);
		m.expect(NFSPROC4_CLNT_FS_LOCATIONS, 0, fill_locations);
		m.expect(NFSPROC4_CLNT_FS_LOCATIONS, -EACCES);
		KT_EXPECT_EQ(PTR_ERR(m.submount()), (long)-ENOENT);
		KT_EXPECT_EQ(rec.n, 0u);
		KT_EXPECT_TRUE(m.clients_balanced());
	}
}

KTEST(nfs4_namespace, secinfo_gives_the_first_flavour_the_client_can_use)
{
	kt_irqs_on irqs;
	static u32 page_buf[1024] __attribute__((aligned(4096)));
	auto *f = reinterpret_cast<nfs4_secinfo_flavors *>(page_buf);
	static const u8 krb5[] = { 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02 };
	static const struct {
		unsigned n;
		u32 flavors[3];
		u32 best;
	} rows[] = {
		{ 2, { RPC_AUTH_GSS, RPC_AUTH_UNIX }, RPC_AUTH_UNIX }, /* no GSS mechanism here */
		{ 0, {}, RPC_AUTH_UNIX },
		{ 2, { RPC_AUTH_NULL, RPC_AUTH_UNIX }, RPC_AUTH_NULL },
		{ 3, { 99, RPC_AUTH_GSS, RPC_AUTH_NULL }, RPC_AUTH_NULL },
	};
	for (const auto &r : rows) {
		memset(page_buf, 0, sizeof(page_buf));
		f->num_flavors = r.n;
		for (unsigned i = 0; i < r.n; i++) {
			f->flavors[i].flavor = r.flavors[i];
			f->flavors[i].flavor_info.sec_oid4.len = sizeof(krb5);
			memcpy(f->flavors[i].flavor_info.sec_oid4.data, krb5, sizeof(krb5));
			f->flavors[i].flavor_info.service = 1;
		}
		KT_EXPECT_EQ(nfs_find_best_sec(f), r.best);
	}
	/* a count beyond the page reads only what the page holds */
	memset(page_buf, 0, sizeof(page_buf));
	f->num_flavors = 0x7fffffff;
	for (unsigned i = 0; (char *)&f->flavors[i + 1] - (char *)f <= 4096; i++)
		f->flavors[i].flavor = 99;
	KT_EXPECT_EQ(nfs_find_best_sec(f), (u32)RPC_AUTH_UNIX);
}

KTEST(nfs4_namespace, a_server_mount_point_is_crossed_with_the_flavour_it_asks_for)
{
	kt_irqs_on irqs;
	{
		/* refused for the mount's flavour: SECINFO, the look-up again, a submount of that flavour */
		below_mount m;
		m.expect(NFSPROC4_CLNT_LOOKUP, -NFS4ERR_WRONGSEC);
		m.expect(NFSPROC4_CLNT_SECINFO, 0, [](rpc_message *msg) {
			nfs4_secinfo_flavors *f = static_cast<nfs4_secinfo_res *>(msg->rpc_resp)->flavors;
			f->num_flavors = 2;
			f->flavors[0].flavor = RPC_AUTH_GSS;
			f->flavors[0].flavor_info.sec_oid4.len = 0;
			f->flavors[1].flavor = RPC_AUTH_NULL;
		});
		m.expect(NFSPROC4_CLNT_LOOKUP, 0);
		KT_EXPECT_TRUE(m.submount() == &rec.mnt);
		KT_EXPECT_EQ(m.sc.ncalls, 3u);
		KT_EXPECT_EQ(rec.n, 1u);
		KT_EXPECT_TRUE(rec.type[0] == &nfs_xdev_fs_type);
		KT_EXPECT_STREQ(rec.dev[0], "srv:/export/a/b");
		KT_EXPECT_EQ(rec.flavor[0], (u32)RPC_AUTH_NULL);
		KT_EXPECT_EQ(nfs4t::scr.clone_flavors[1], (u32)RPC_AUTH_NULL);
		KT_EXPECT_EQ(nfs4t::scr.calls[nfs4t::CLONE_CLIENT], 2u);
		KT_EXPECT_TRUE(m.clients_balanced());
	}
	{
		/* no other flavour needed: the mount's own */
		below_mount m;
		m.expect(NFSPROC4_CLNT_LOOKUP, 0);
		KT_EXPECT_TRUE(m.submount() == &rec.mnt);
		KT_EXPECT_EQ(rec.flavor[0], (u32)RPC_AUTH_UNIX);
		KT_EXPECT_STREQ(rec.dev[0], "srv:/export/a/b");
		KT_EXPECT_TRUE(m.clients_balanced());
	}
	{
		/* the flavour the server listed is refused too: no mount, nothing left behind */
		below_mount m;
		m.expect(NFSPROC4_CLNT_LOOKUP, -NFS4ERR_WRONGSEC);
		m.expect(NFSPROC4_CLNT_SECINFO, 0, [](rpc_message *msg) {
			static_cast<nfs4_secinfo_res *>(msg->rpc_resp)->flavors->num_flavors = 0;
		});
		m.expect(NFSPROC4_CLNT_LOOKUP, -NFS4ERR_WRONGSEC);
		KT_EXPECT_EQ(PTR_ERR(m.submount()), (long)-EPERM);
		KT_EXPECT_EQ(rec.n, 0u);
		KT_EXPECT_TRUE(m.clients_balanced());
	}
}
