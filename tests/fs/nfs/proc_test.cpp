/*
 * What the version operation tables decide before any call: version 2's
 * 32-bit lock ranges and fixed path limits, the longest link targets of
 * both versions, and version 3's special-file types. Then version 2 over
 * a scripted transport: special files made with CREATE, the limits its
 * STATFS gives, and the end of file its READ reply does not carry.
 * Version 3 over the same: JUKEBOX answered by waiting and asking again,
 * and exclusive CREATE falling back on a server without it.
 */
#include "fs/nfs/internal.h"
#include "tests/fs/nfs/nfs_inode_fixture.h"
#include "tests/net/sunrpc/scripted_xprt.h"
#include <net/sunrpc/stats.h>
#include <qarno/attr.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/kdev_t.h>
#include <qarno/ktest.h>
#include <qarno/locks.h>
#include <qarno/namei.h>
#include <qarno/nfs_page.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/stat.h>
#include <qarno/timer.h>

KTEST(nfs_proc, version_2_locks_take_signed_32_bit_ranges)
{
	KT_ASSERT_NOT_NULL(nfs_v2_clientops.lock_check_bounds);
	KT_EXPECT_NULL(nfs_v3_clientops.lock_check_bounds);
	struct {
		loff_t start, end;
		int error;
	} rows[] = {
		{ 0, OFFSET_MAX, 0 },                  /* to the end of the file */
		{ 0x7ffffffe, 0x7fffffff, 0 },
		{ 0x80000000ll, OFFSET_MAX, -EINVAL }, /* starts at 2^31 */
		{ 0, 0x80000000ll, -EINVAL },
		{ 100, 99, -EINVAL },                  /* ends before it starts */
		{ -1, 10, -EINVAL },
		{ 5, 5, 0 },
	};
	for (auto &r : rows) {
		file_lock fl = {};
		fl.fl_start = r.start;
		fl.fl_end = r.end;
		KT_EXPECT_EQ(nfs_v2_clientops.lock_check_bounds(&fl), r.error);
	}
}

KTEST(nfs_proc, limits_are_refused_before_any_call)
{
	/* version 2 answers pathconf itself */
	nfs_pathconf pc = {};
	pc.max_link = 9;
	KT_EXPECT_EQ(nfs_v2_clientops.pathconf(nullptr, nullptr, &pc), 0);
	KT_EXPECT_EQ(pc.max_link, 0u);
	KT_EXPECT_EQ(pc.max_namelen, 255u);
	/* link targets: 1,024 bytes in version 2, 4,096 in version 3 */
	attr_change attr = {};
	KT_EXPECT_EQ(nfs_v2_clientops.symlink(nullptr, nullptr, nullptr, 1025, &attr), -ENAMETOOLONG);
	KT_EXPECT_EQ(nfs_v3_clientops.symlink(nullptr, nullptr, nullptr, 4097, &attr), -ENAMETOOLONG);
	/* version 3 makes devices, FIFOs and sockets with MKNOD, nothing else */
	attr.valid = ATTR_MODE;
	attr.mode = S_IFREG | 0644;
	KT_EXPECT_EQ(nfs_v3_clientops.mknod(nullptr, nullptr, &attr, 0), -EINVAL);
	attr.mode = S_IFDIR | 0755;
	KT_EXPECT_EQ(nfs_v3_clientops.mknod(nullptr, nullptr, &attr, 0), -EINVAL);
	/* version 2 has no ACCESS and nothing ever committed */
	KT_EXPECT_NULL(nfs_v2_clientops.access);
	KT_EXPECT_NULL(nfs_v2_clientops.commit_done);
	KT_EXPECT_EQ(nfs_v2_clientops.version, 2u);
	KT_EXPECT_EQ(nfs_v3_clientops.version, 3u);
}

namespace {

constexpr int V2_IDENT = 0x5632;
constexpr u32 V2_CREATE = 9, V2_STATFS = 17;

/* What the version-2 server answers and what it was sent. */
struct v2_server {
	u32 create_status[2]; /* the first two CREATEs' statuses */
	u32 statfs[5];        /* tsize, bsize, blocks, bfree, bavail */
	unsigned ncreates, nstatfs;
	u32 mode[2], size[2]; /* of each CREATE's attributes */
} v2;

u32 word(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

int v2_send(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	req->rq_xmit_bytes_sent += req->rq_snd_buf.len;
	req->rq_bytes_sent = 0;
	static u8 body[512];
	unsigned len = sxprt::call_body(req, body, sizeof(body));
	__be32 r[6] = {};
	unsigned n = 1;
	if (task->tk_msg.rpc_proc->p_proc == V2_CREATE) {
		/* handle (32), name length, name padded, then mode, uid, gid, size */
		unsigned k = v2.ncreates++ & 1, at = 36 + ((word(body + 32) + 3) & ~3u);
		if (len >= at + 16) {
			v2.mode[k] = word(body + at);
			v2.size[k] = word(body + at + 12);
		}
		r[0] = cpu_to_be32(v2.create_status[k]);
	} else if (task->tk_msg.rpc_proc->p_proc == V2_STATFS) {
		v2.nstatfs++;
		for (unsigned i = 0; i < 5; i++)
			r[1 + i] = cpu_to_be32(v2.statfs[i]);
		n = 6;
	} else {
		r[0] = cpu_to_be32(13); /* nothing else is asked for here */
	}
	return sxprt::reply(task, r, n * 4) ? 0 : -EIO;
}

const rpc_timeout v2_timeout = { 5 * HZ, 5 * HZ, 0, 1, 0 };
constexpr sxprt::params v2_params = { V2_IDENT, "qnfs2", v2_send, &v2_timeout, IPPROTO_UDP, 32768,
				      xprt_set_retrans_timeout_def };
const rpc_version_record *v2_versions[3] = { nullptr, nullptr, &nfs_version2 };
rpc_program_stats v2_stats;
const rpc_program_record v2_program = { "nfs", NFS_PROGRAM, 3, v2_versions, &v2_stats, nullptr };

/* A version-2 mount's directory whose calls go to v2_send. */
struct v2_mount {
	nfsit::server s{ nfs_v2_clientops };
	nfsit::nfs_ino dir{ s, S_IFDIR | 0755 };
	rpc_clnt *clnt;
	v2_mount()
	{
		local_irq_enable();
		xprt_register_transport(sxprt::transport<v2_params>::named());
		clnt = sxprt::client(V2_IDENT, &v2_program, 2, "server", 0x7f000001, RPC_CLNT_CREATE_NOPING);
		if (!IS_ERR(clnt))
			s.srv.client = clnt;
	}
	~v2_mount()
	{
		if (!IS_ERR(clnt))
			rpc_shutdown_client(clnt);
		xprt_unregister_transport(&sxprt::transport<v2_params>::cls);
		local_irq_disable();
	}
	v2_mount(const v2_mount &) = delete;
	bool ok() const { return !IS_ERR(clnt) && dir.n; }
};

} // namespace

KTEST(nfs_proc, version_2_makes_special_files_with_create)
{
	if (!rpciod_workqueue)
		KT_SKIP_LACKING("the RPC task scheduler");
	v2_mount m;
	KT_ASSERT_TRUE(m.ok());
	dentry parent = {}, child = {};
	parent.d_inode = m.dir.i();
	parent.d_parent = &parent;
	child.d_parent = &parent;
	child.d_name = { 0, 1, reinterpret_cast<const unsigned char *>("p") };
	constexpr u32 NOCHANGE = 0xffffffff;
	const struct {
		u16 mode;
		dev_t rdev;
		u32 status[2];
		int result;
		unsigned creates;
		u32 mode_sent[2], size_sent;
	} rows[] = {
		/* a FIFO goes as a character device; refused with EINVAL, once more as a FIFO */
		{ S_IFIFO | 0640, 0, { 22, 13 }, -EACCES, 2, { 020640, 010640 }, NOCHANGE },
		{ S_IFIFO | 0640, 0, { 13, 0 }, -EACCES, 1, { 020640, 0 }, NOCHANGE },
		/* a device number in the size: minor low byte, major, minor's upper bits */
		{ S_IFCHR | 0600, MKDEV(0xabc, 0x12345), { 13, 0 }, -EACCES, 1, { 020600, 0 }, 0x123abc45 },
		{ S_IFBLK | 0600, MKDEV(8, 1), { 13, 0 }, -EACCES, 1, { 060600, 0 }, 0x801 },
	};
	for (const auto &r : rows) {
		v2 = {};
		v2.create_status[0] = r.status[0];
		v2.create_status[1] = r.status[1];
		attr_change attr = {};
		attr.valid = ATTR_MODE | (S_ISFIFO(r.mode) ? ATTR_SIZE : 0);
		attr.mode = r.mode;
		KT_EXPECT_EQ(nfs_v2_clientops.mknod(m.dir.i(), &child, &attr, r.rdev), r.result);
		KT_EXPECT_EQ(v2.ncreates, r.creates);
		for (unsigned k = 0; k < r.creates; k++) {
			KT_EXPECT_EQ(v2.mode[k], r.mode_sent[k]);
			KT_EXPECT_EQ(v2.size[k], r.size_sent);
		}
	}
}

KTEST(nfs_proc, version_2_limits_come_from_statfs)
{
	if (!rpciod_workqueue)
		KT_SKIP_LACKING("the RPC task scheduler");
	v2_mount m;
	KT_ASSERT_TRUE(m.ok());
	v2 = {};
	v2.statfs[0] = 4096;
	v2.statfs[1] = 512;
	v2.statfs[2] = 30000000;
	v2.statfs[3] = 20000000;
	v2.statfs[4] = 10000000;
	nfs_fattr fattr = {};
	nfs_fsinfo info = {};
	info.fattr = &fattr;
	KT_EXPECT_EQ(nfs_v2_clientops.fsinfo(&m.s.srv, NFS_FH(m.dir.i()), &info), 0);
	KT_EXPECT_EQ(info.rtmax, 8192u);
	KT_EXPECT_EQ(info.wtmax, 8192u);
	KT_EXPECT_EQ(info.rtpref, 4096u);
	KT_EXPECT_EQ(info.wtpref, 4096u);
	KT_EXPECT_EQ(info.dtpref, 4096u);
	KT_EXPECT_EQ(info.rtmult, 512u);
	KT_EXPECT_EQ(info.wtmult, 512u);
	KT_EXPECT_EQ(info.maxfilesize, 0x7fffffffull);
	/* sizes past 4 GiB: the products are 64-bit */
	nfs_fsstat st = {};
	st.fattr = &fattr;
	st.tfiles = st.ffiles = st.afiles = 7;
	KT_EXPECT_EQ(nfs_v2_clientops.statfs(&m.s.srv, NFS_FH(m.dir.i()), &st), 0);
	KT_EXPECT_EQ(st.tbytes, 15360000000ull);
	KT_EXPECT_EQ(st.fbytes, 10240000000ull);
	KT_EXPECT_EQ(st.abytes, 5120000000ull);
	KT_EXPECT_EQ(st.tfiles + st.ffiles + st.afiles, 0ull);
	KT_EXPECT_EQ(v2.nstatfs, 2u);
}

KTEST(nfs_proc, a_version_2_read_that_reaches_the_size_is_at_the_end)
{
	nfsit::server s(nfs_v2_clientops);
	nfsit::nfs_ino f(s, S_IFREG | 0644);
	KT_ASSERT_NOT_NULL(f.n);
	auto *data = static_cast<nfs_read_data *>(kmalloc(sizeof(nfs_read_data), GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(data);
	nfs_pgio_header hdr = {};
	hdr.inode = f.i();
	data->header = &hdr;
	data->res.fattr = &data->fattr;
	const struct {
		int status;
		u64 offset;
		u32 count;
		u64 size;
		int eof;
	} rows[] = {
		{ 0, 4096, 904, 5000, 1 },   /* exactly to the size */
		{ 0, 4096, 903, 5000, 0 },
		{ 0, 8192, 0, 5000, 1 },     /* past the end */
		{ -EIO, 4096, 904, 5000, 0 }, /* a failed call says nothing */
	};
	for (const auto &r : rows) {
		data->task.tk_status = r.status;
		data->args.offset = r.offset;
		data->res.count = r.count;
		data->res.eof = 0;
		data->fattr = {};
		data->fattr.size = r.size;
		KT_EXPECT_EQ(nfs_v2_clientops.read_done(&data->task, data), 0);
		KT_EXPECT_EQ(data->res.eof, r.eof);
	}
	kfree(data);
}

namespace {

constexpr int V3_IDENT = 0x5633;
constexpr u32 V3_GETATTR = 1, V3_CREATE = 8, V3ERR_NOTSUPP = 10004, V3ERR_JUKEBOX = 10008;

/* What the version-3 server answers and what it was sent. */
struct v3_server {
	u32 getattr_status[4]; /* the first four GETATTRs' statuses; later ones get EACCES */
	unsigned long getattr_at[4];
	unsigned ngetattrs;
	u32 create_status[3]; /* the first three CREATEs' */
	u32 create_mode[3];
	unsigned ncreates, nothers;
} v3;

int v3_send(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	req->rq_xmit_bytes_sent += req->rq_snd_buf.len;
	req->rq_bytes_sent = 0;
	static u8 body[512];
	unsigned len = sxprt::call_body(req, body, sizeof(body));
	/* a failed reply: the status, then no attributes (or empty wcc data) */
	__be32 r[3] = {};
	u32 proc = task->tk_msg.rpc_proc->p_proc;
	if (proc == V3_GETATTR) {
		unsigned k = v3.ngetattrs++;
		if (k < 4)
			v3.getattr_at[k] = jiffies;
		r[0] = cpu_to_be32(k < 4 ? v3.getattr_status[k] : 13);
		return sxprt::reply(task, r, 4) ? 0 : -EIO;
	}
	if (proc == V3_CREATE && v3.ncreates < 3) {
		/* handle (length, bytes), name (length, bytes), then the create mode */
		unsigned k = v3.ncreates++, at = 4 + ((word(body) + 3) & ~3u);
		if (len >= at + 4)
			at += 4 + ((word(body + at) + 3) & ~3u);
		if (len >= at + 4)
			v3.create_mode[k] = word(body + at);
		r[0] = cpu_to_be32(v3.create_status[k]);
	} else {
		v3.nothers++;
		r[0] = cpu_to_be32(13);
	}
	return sxprt::reply(task, r, sizeof(r)) ? 0 : -EIO;
}

const rpc_timeout v3_timeout = { 5 * HZ, 5 * HZ, 0, 1, 0 };
constexpr sxprt::params v3_params = { V3_IDENT, "qnfs3", v3_send, &v3_timeout, IPPROTO_UDP, 32768,
				      xprt_set_retrans_timeout_def };
const rpc_version_record *v3_versions[4] = { nullptr, nullptr, nullptr, &nfs_version3 };
rpc_program_stats v3_stats;
const rpc_program_record v3_program = { "nfs", NFS_PROGRAM, 4, v3_versions, &v3_stats, nullptr };

/* A version-3 mount's directory whose calls go to v3_send. */
struct v3_mount {
	nfsit::server s{ nfs_v3_clientops };
	nfsit::nfs_ino dir{ s, S_IFDIR | 0755 };
	rpc_clnt *clnt;
	v3_mount()
	{
		local_irq_enable();
		xprt_register_transport(sxprt::transport<v3_params>::named());
		clnt = sxprt::client(V3_IDENT, &v3_program, 3, "server", 0x7f000001, RPC_CLNT_CREATE_NOPING);
		if (!IS_ERR(clnt)) {
			s.srv.client = clnt;
			s.clnt.cl_rpcclient = clnt;
		}
	}
	~v3_mount()
	{
		if (!IS_ERR(clnt))
			rpc_shutdown_client(clnt);
		xprt_unregister_transport(&sxprt::transport<v3_params>::cls);
		local_irq_disable();
	}
	v3_mount(const v3_mount &) = delete;
	bool ok() const { return !IS_ERR(clnt) && dir.n; }
};

task_struct *v3_victim;

void v3_kill(unsigned long)
{
	v3_victim->pending.signal.sig[0] |= 1ul << (SIGKILL - 1);
	signal_wake_up(v3_victim, true);
}

} // namespace

KTEST(nfs_proc, version_3_asks_again_five_seconds_after_each_jukebox_until_killed)
{
	if (!rpciod_workqueue)
		KT_SKIP_LACKING("the RPC task scheduler");
	v3_mount m;
	KT_ASSERT_TRUE(m.ok());
	v3 = {};
	for (unsigned k = 0; k < 3; k++)
		v3.getattr_status[k] = V3ERR_JUKEBOX;
	v3.getattr_status[3] = 13;
	nfs_fattr fattr = {};
	/* three JUKEBOX answers, then the server's own answer reaches the caller */
	KT_EXPECT_EQ(nfs_v3_clientops.getattr(&m.s.srv, NFS_FH(m.dir.i()), &fattr), -EACCES);
	KT_ASSERT_EQ(v3.ngetattrs, 4u);
	for (unsigned k = 1; k < 4; k++) {
		KT_EXPECT_GE(v3.getattr_at[k] - v3.getattr_at[k - 1], 5000ul);
		KT_EXPECT_LE(v3.getattr_at[k] - v3.getattr_at[k - 1], 5000ul + 5000 / 128 + 1);
	}

	/* a kill in the wait ends it */
	v3 = {};
	for (unsigned k = 0; k < 4; k++)
		v3.getattr_status[k] = V3ERR_JUKEBOX;
	v3_victim = current;
	timer_list t;
	setup_timer(&t, v3_kill, 0);
	mod_timer(&t, jiffies + 7000); /* in the second wait */
	KT_EXPECT_EQ(nfs_v3_clientops.getattr(&m.s.srv, NFS_FH(m.dir.i()), &fattr), -ERESTARTSYS);
	KT_EXPECT_EQ(v3.ngetattrs, 2u);
	del_timer_sync(&t);
	flush_signals(current);
}

KTEST(nfs_proc, version_3_exclusive_create_falls_back_to_guarded_then_unchecked)
{
	if (!rpciod_workqueue)
		KT_SKIP_LACKING("the RPC task scheduler");
	v3_mount m;
	KT_ASSERT_TRUE(m.ok());
	dentry parent = {}, child = {};
	parent.d_inode = m.dir.i();
	parent.d_parent = &parent;
	child.d_parent = &parent;
	child.d_name = { 0, 1, reinterpret_cast<const unsigned char *>("f") };
	const struct {
		int flags;
		u32 status[3];
		int result;
		unsigned creates;
		u32 modes[3];
	} rows[] = {
		/* without support for exclusive create: guarded, and no SETATTR after a refusal */
		{ O_CREAT | O_EXCL, { V3ERR_NOTSUPP, 13, 0 }, -EACCES, 2, { 2, 1, 0 } },
		{ O_CREAT | O_EXCL, { V3ERR_NOTSUPP, V3ERR_NOTSUPP, V3ERR_NOTSUPP }, -ENOTSUPP, 3, { 2, 1, 0 } },
		{ O_CREAT | O_EXCL, { 13, 0, 0 }, -EACCES, 1, { 2, 0, 0 } },
		{ O_CREAT, { V3ERR_NOTSUPP, 0, 0 }, -ENOTSUPP, 1, { 0, 0, 0 } },
	};
	for (const auto &r : rows) {
		v3 = {};
		for (unsigned k = 0; k < 3; k++)
			v3.create_status[k] = r.status[k];
		attr_change attr = {};
		attr.valid = ATTR_MODE;
		attr.mode = S_IFREG | 0644;
		KT_EXPECT_EQ(nfs_v3_clientops.create(m.dir.i(), &child, &attr, r.flags), r.result);
		KT_EXPECT_EQ(v3.ncreates, r.creates);
		for (unsigned k = 0; k < r.creates; k++)
			KT_EXPECT_EQ(v3.create_mode[k], r.modes[k]);
		KT_EXPECT_EQ(v3.nothers, 0u);
	}
}
