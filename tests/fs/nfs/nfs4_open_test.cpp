/*
 * Opens and closes of a version-4.0 mount on the wire: a mount whose RPC
 * client runs over a transport class of the test's, whose sends reach a
 * scripted server that records each COMPOUND and answers with the next
 * reply queued. Calls and replies are RFC-packed vectors
 * (tests/vectors/nfs4-open-vectors); the open owner's creation time, which the
 * vectors leave open, is filled in from the owner. Hosted only: the
 * transport is the test's and the calls run on the real "nfsiod" and
 * "rpciod" workqueues.
 */
#include "sim/sim.h"
#include "tests/fs/nfs/nfs4_open_vectors.h"
#include "tests/fs/nfs/nfs4_script.h"
#include "tests/ktest/log_text.h"
#include "fs/nfs/delegation.h"
#include "fs/nfs/internal.h"
#include "fs/nfs/nfs4_fs.h"
#include <net/net_namespace.h>
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/xprt.h>
#include <asm/page.h>
#include <net/sunrpc/stats.h>
#include <qarno/backing-dev.h>
#include <qarno/binfmts.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/uaccess.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/fs_struct.h>
#include <qarno/in.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/sched.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>

namespace {

/* ---- the scripted server ---- */

constexpr int TEST_IDENT = 0x5154;
constexpr unsigned MAX_CALLS = 12, CALL_BYTES = 512;

struct wire_server {
	u8 call[MAX_CALLS][CALL_BYTES];  /* each COMPOUND4args as sent */
	unsigned call_len[MAX_CALLS];
	const char *proc[MAX_CALLS];
	unsigned ncalls;
	const nfs_xdr_vector *reply[MAX_CALLS];
	unsigned nreplies, next;
} srv;

void queue(const char *name)
{
	const nfs_xdr_vector *v = nfs4_open_vector(name);
	if (v && srv.nreplies < MAX_CALLS)
		srv.reply[srv.nreplies++] = v;
}

/* The call's bytes in one piece: head, pages, tail. */
unsigned flatten(const xdr_buf *b, u8 *to, unsigned room)
{
	unsigned n = 0;
	auto put = [&](const void *p, unsigned len) {
		len = min(len, room - n);
		memcpy(to + n, p, len);
		n += len;
	};
	put(b->head.iov_base, (unsigned)b->head.iov_len);
	for (unsigned done = 0; done < b->page_len;) {
		unsigned off = (b->page_base + done) % PAGE_SIZE, len = min(b->page_len - done, (unsigned)PAGE_SIZE - off);
		put(static_cast<u8 *>(page_address(b->pages[(b->page_base + done) / PAGE_SIZE])) + off, len);
		done += len;
	}
	put(b->tail.iov_base, (unsigned)b->tail.iov_len);
	return n;
}

u32 word(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

int scripted_send(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	static u8 whole[CALL_BYTES + 256];
	unsigned len = flatten(&req->rq_snd_buf, whole, sizeof(whole));
	req->rq_xmit_bytes_sent += req->rq_snd_buf.len;
	req->rq_bytes_sent = 0;
	/* past xid, direction, RPC version, program, version, procedure, credential and verifier */
	unsigned at = 24;
	at += 8 + ((word(whole + at + 4) + 3) & ~3u);
	at += 8 + ((word(whole + at + 4) + 3) & ~3u);
	unsigned k = srv.ncalls++;
	if (k < MAX_CALLS && at <= len) {
		srv.call_len[k] = min(len - at, CALL_BYTES);
		memcpy(srv.call[k], whole + at, srv.call_len[k]);
		srv.proc[k] = task->tk_msg.rpc_proc->p_name;
	}
	/* an unscripted call gets SERVERFAULT with no operations */
	static const u8 fault[] = { 0, 0, 0x27, 0x16, 0, 0, 0, 0, 0, 0, 0, 0 };
	const u8 *body = fault;
	unsigned blen = sizeof(fault);
	if (srv.next < srv.nreplies) {
		body = srv.reply[srv.next]->bytes;
		blen = srv.reply[srv.next]->len;
		srv.next++;
	}
	xdr_buf *rb = &req->rq_private_buf;
	if (24 + blen > rb->head.iov_len)
		return -EIO;
	__be32 *r = static_cast<__be32 *>(rb->head.iov_base);
	r[0] = req->rq_xid;
	r[1] = cpu_to_be32(RPC_REPLY);
	r[2] = cpu_to_be32(RPC_MSG_ACCEPTED);
	r[3] = cpu_to_be32(RPC_AUTH_NULL);
	r[4] = 0;
	r[5] = cpu_to_be32(RPC_SUCCESS);
	memcpy(r + 6, body, blen);
	guard<bh_disabled> g;
	xprt_complete_rqst(task, (int)(24 + blen));
	return 0;
}

void test_close(rpc_xprt *) {}
void test_destroy(rpc_xprt *xprt) { xprt_free(xprt); }

const rpc_xprt_ops test_ops = {
	.set_buffer_size = nullptr,
	.reserve_xprt = xprt_reserve_xprt,
	.release_xprt = xprt_release_xprt,
	.alloc_slot = xprt_alloc_slot,
	.rpcbind = nullptr,
	.set_port = nullptr,
	.connect = nullptr,
	.buf_alloc = rpc_malloc,
	.buf_free = rpc_free,
	.send_request = scripted_send,
	.set_retrans_timeout = xprt_set_retrans_timeout_def,
	.timer = nullptr,
	.release_request = nullptr,
	.close = test_close,
	.destroy = test_destroy,
	.print_stats = nullptr,
};

const rpc_timeout tcp_like = { 60 * HZ, 60 * HZ, 0, 2, 0 };

rpc_xprt *test_setup(xprt_create_record *args)
{
	rpc_xprt *xprt = xprt_alloc(args->net, sizeof(rpc_xprt), 4, 4);
	if (!xprt)
		return ERR_PTR<rpc_xprt>(-ENOMEM);
	xprt->ops = &test_ops;
	xprt->timeout = &tcp_like;
	xprt->prot = IPPROTO_TCP;
	xprt->max_payload = 65536;
	memcpy(&xprt->addr, args->dstaddr, args->addrlen);
	xprt->addrlen = args->addrlen;
	xprt->state |= (1ul << XPRT_BOUND) | (1ul << XPRT_CONNECTED);
	return xprt;
}

rpc_xprt_class test_class = {
	.list = {}, .owner = nullptr, .ident = TEST_IDENT, .setup = test_setup, .name = "nfs4open",
};

const rpc_version_record *nfs_versions[5] = { nullptr, nullptr, nullptr, nullptr, &nfs_version4 };
rpc_program_stats nfs_stats;
const rpc_program_record program = { "nfs", 100003, 5, nfs_versions, &nfs_stats, nullptr };

/* ---- the mount ---- */

constexpr u64 CLIENTID = 0x0102030405060708ull;
nfs_client client;
nfs_server server;
nfs_iostats stats;

void fill_attr(nfs_fattr *a, u64 fileid, umode_t mode)
{
	nfs_fattr_init(a);
	a->valid |= NFS_ATTR_FATTR;
	a->mode = mode;
	a->nlink = 1;
	a->fileid = fileid;
	a->fsid.major = a->fsid.minor = 1;
	a->change_attr = 7;
	a->mtime = a->ctime = a->atime = { 1000, 0 };
}

void set_fh(nfs_fh *fh, const char *bytes)
{
	fh->size = 8;
	memcpy(fh->data, bytes, 8);
}

const super_operations sops = {
	.alloc_inode = nfs_alloc_inode,
	.destroy_inode = nfs_destroy_inode,
	.write_inode = nfs_write_inode,
	.drop_inode = nfs_drop_inode,
	.evict_inode = nfs4_evict_inode,
};

int fill(super_block *sb, void *, int)
{
	sb->s_fs_info = &server;
	sb->s_op = &sops;
	sb->s_blocksize_bits = 12;
	sb->s_blocksize = 4096;
	sb->s_bdi = &server.backing_dev_info;
	nfs_fh fh = {};
	set_fh(&fh, "ROOTFH00");
	nfs_fattr attr;
	fill_attr(&attr, 1, S_IFDIR | 0755);
	inode *root = nfs_fhget(sb, &fh, &attr);
	if (IS_ERR(root))
		return (int)PTR_ERR(root);
	sb->s_root = d_make_root(root);
	return sb->s_root ? 0 : -ENOMEM;
}

dentry *mount_it(fs_type *t, int flags, const char *, void *data) { return mount_nodev(t, flags, data, fill); }
void kill(super_block *sb) { kill_anon_super(sb); }
fs_type type = { .name = "nfs4open", .mount = mount_it, .kill_sb = kill };

/* A mount of minor version 0 or 1 of a server with the regular file "f" (file id 2) in its root. */
struct mounted {
	vfsmount *mnt = nullptr;
	rpc_clnt *clnt = nullptr;
	dentry *fd = nullptr;
	inode *fi = nullptr;
	nfs4_session *session = nullptr;
	kernel_addr_limit kernel;

	explicit mounted(unsigned minor = 0)
	{
		local_irq_enable();
		if (!rpciod_workqueue || !nfsiod_workqueue)
			return; /* the calls run on both */
		memset(&srv, 0, sizeof(srv));
		if (!unix_auth.au_credcache)
			rpc_init_authunix();
		xprt_register_transport(&test_class);
		sockaddr_in sin = {};
		sin.sin_family = AF_INET;
		sin.sin_addr.s_addr = cpu_to_be32(0xc0000201);
		rpc_create_record args = {};
		args.net = &init_net;
		args.protocol = TEST_IDENT;
		args.address = reinterpret_cast<sockaddr *>(&sin);
		args.addrsize = sizeof(sin);
		args.servername = "srv";
		args.program = &program;
		args.version = 4;
		args.authflavor = RPC_AUTH_UNIX;
		args.flags = RPC_CLNT_CREATE_NOPING;
		clnt = rpc_create(&args);
		if (IS_ERR(clnt)) {
			clnt = nullptr;
			return;
		}
		memset(&client, 0, sizeof(client));
		memset(&server, 0, sizeof(server));
		memset(&stats, 0, sizeof(stats));
		client.cl_count = 1;
		client.rpc_ops = &nfs_v4_clientops;
		client.cl_mvops = nfs_v4_minor_ops[minor];
		client.cl_minorversion = minor;
		client.cl_rpcclient = clnt;
		client.cl_hostname = const_cast<char *>("srv");
		client.cl_net = &init_net;
		client.cl_clientid = CLIENTID;
		client.cl_lease_time = 90 * HZ;
		client.cl_last_renewal = jiffies;
		client.cl_cons_state = NFS_CS_READY;
		INIT_LIST_HEAD(&client.cl_superblocks);
		list_add(&server.client_link, &client.cl_superblocks);
		rpc_init_wait_queue(&client.cl_rpcwaitq, "NFS client");
		INIT_DELAYED_WORK(&client.cl_renewd, nfs4_renew_state);
		set_bit(NFS_CS_STOP_RENEW, &client.cl_res_state);
		if (minor) {
			/* a session of four slots, as CREATE_SESSION left it */
			session = nfs4_alloc_session(&client);
			if (!session)
				return;
			memcpy(session->sess_id.data, "session-id-01234", 16);
			session->fc_attrs.max_reqs = 4;
			session->bc_attrs.max_reqs = 1;
			session->fc_attrs.max_rqst_sz = session->fc_attrs.max_resp_sz = 65536;
			if (nfs4_setup_session_slot_tables(session))
				return;
			session->session_state = 0;
			client.cl_session = session;
		}
		server.nfs_client = &client;
		server.client = clnt;
		server.io_stats = &stats;
		server.rsize = server.wsize = 32768;
		server.rpages = server.wpages = 8;
		server.dtsize = 8 * 4096;
		server.acregmin = server.acregmax = 3 * HZ;
		server.acdirmin = server.acdirmax = 30 * HZ;
		server.namelen = 255;
		server.caps = NFS_CAP_UIDGID_NOMAP | NFS_CAP_POSIX_LOCK | NFS_CAP_ATOMIC_OPEN;
		server.time_delta = { 0, 1 };
		server.s_dev = 0x2a;
		server.fsid.major = server.fsid.minor = 1;
		memcpy(server.attr_bitmask, nfs4_fattr_bitmap, sizeof(server.attr_bitmask));
		server.cache_consistency_bitmask[0] = FATTR4_WORD0_CHANGE | FATTR4_WORD0_SIZE;
		server.cache_consistency_bitmask[1] = FATTR4_WORD1_TIME_METADATA | FATTR4_WORD1_TIME_MODIFY;
		/* as nfs_alloc_server makes them */
		INIT_LIST_HEAD(&server.state_owners_lru);
		INIT_LIST_HEAD(&server.delegations);
		INIT_LIST_HEAD(&server.layouts);
		INIT_LIST_HEAD(&server.master_link);
		rpc_init_wait_queue(&server.roc_rpcwaitq, "pNFS ROC");
		ida_init(&server.openowner_id);
		ida_init(&server.lockowner_id);
		bdi_setup_and_register(&server.backing_dev_info, "nfs4open", 0);
		mnt = vfs_kern_mount(&type, 0, "srv:/", nullptr);
		if (IS_ERR(mnt)) {
			mnt = nullptr;
			return;
		}
		nfs_fh fh = {};
		set_fh(&fh, "FILEFH01");
		nfs_fattr attr;
		fill_attr(&attr, 2, S_IFREG | 0644);
		fi = nfs_fhget(mnt->mnt_sb, &fh, &attr);
		if (IS_ERR(fi)) {
			fi = nullptr;
			return;
		}
		fd = child("f");
		d_add(fd, fi);
	}
	~mounted()
	{
		settle();
		/* the records are the next test's: no state manager may run on them */
		KT_EXPECT_FALSE(test_bit(NFS4CLNT_MANAGER_RUNNING, &client.cl_state));
		if (fd)
			dput(fd);
		if (mnt)
			kern_unmount(mnt);
		nfs4_purge_state_owners(&server);
		ida_destroy(&server.openowner_id);
		ida_destroy(&server.lockowner_id);
		bdi_destroy(&server.backing_dev_info);
		if (session) {
			/* DESTROY_SESSION answered by the script */
			nfs4t::script_on();
			nfs4_destroy_session(session);
			nfs4t::script_off();
		}
		if (clnt)
			rpc_shutdown_client(clnt);
		xprt_unregister_transport(&test_class);
		local_irq_disable();
	}
	mounted(const mounted &) = delete;
	bool ok() const { return fd != nullptr; }
	inode *dir() { return mnt->mnt_root->d_inode; }

	dentry *child(const char *name)
	{
		hashed_name q = { full_name_hash(reinterpret_cast<const unsigned char *>(name), (unsigned)strlen(name)),
				  (unsigned)strlen(name), reinterpret_cast<const unsigned char *>(name) };
		return d_alloc(mnt->mnt_root, &q);
	}
	/* "f" opened as open(2) opens a cached name; null on failure. */
	::file *open(unsigned flags)
	{
		path p = { mnt, fd };
		::file *f = dentry_open(&p, flags, current_cred());
		return IS_ERR(f) ? nullptr : f;
	}
	/* The caller's access to i, as an ACCESS reply would have left it in the cache. */
	static void grant(inode *i, int mask)
	{
		rpc_cred *cred = rpc_lookup_cred();
		if (IS_ERR(cred))
			return;
		nfs_access_entry e = {};
		e.cred = cred;
		e.jiffies = jiffies;
		e.mask = mask;
		nfs_access_add_cache(i, &e);
		put_rpccred(cred);
	}
	/* "f" opened as a program is, by name from the mount's root: the file or the error. */
	::file *exec()
	{
		path pwd, top = { mnt, mnt->mnt_root };
		get_fs_pwd(current->fs, &pwd);
		set_fs_pwd(current->fs, &top);
		::file *f = open_exec("f");
		set_fs_pwd(current->fs, &pwd);
		path_put(&pwd);
		return f;
	}
	/* A close as user space makes it, and the CLOSE or OPEN_DOWNGRADE it started, done. */
	void close(::file *f)
	{
		filp_close(f, nullptr);
		flush_delayed_fput();
		settle();
	}
	static void settle()
	{
		flush_workqueue(nfsiod_workqueue);
		flush_workqueue(rpciod_workqueue);
	}
	/* "f" opened for reading with the given OPEN reply: the file, its open state and owner */
	bool open_read(const char *reply, ::file **f, nfs4_state **st, nfs4_state_owner **sp)
	{
		queue(reply);
		*f = open(O_RDONLY);
		*st = state();
		*sp = owner();
		return *f && *st && *sp;
	}
	nfs4_state *state()
	{
		nfs_inode *n = NFS_I(fi);
		return list_empty(&n->open_states) ? nullptr : list_first_entry(&n->open_states, nfs4_state, inode_states);
	}
	nfs4_state_owner *owner()
	{
		rb_node *p = server.state_owners.node;
		return p ? rb_entry(p, nfs4_state_owner, so_server_node) : nullptr;
	}
};

/* Call k equals the vector, with the open owner's creation time put in for the vector's 0xEE bytes. */
bool sent(unsigned k, const char *name, const nfs4_state_owner *sp = nullptr)
{
	const nfs_xdr_vector *v = nfs4_open_vector(name);
	if (!v || k >= srv.ncalls || v->len > CALL_BYTES)
		return false;
	static u8 want[CALL_BYTES];
	memcpy(want, v->bytes, v->len);
	static const u8 hole[8] = { 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee };
	for (unsigned i = 0; sp && i + 8 <= v->len; i++)
		if (!memcmp(want + i, hole, 8)) {
			u64 t = (u64)ktime_to_ns(sp->so_seqid.create_time);
			for (unsigned b = 0; b < 8; b++)
				want[i + b] = (u8)(t >> (56 - 8 * b));
		}
	if (srv.call_len[k] == v->len && !memcmp(srv.call[k], want, v->len))
		return true;
	printk(KERN_INFO "    call %u (%s, %u bytes) is not %s (%u bytes)\n", k, srv.proc[k], srv.call_len[k], name,
		     v->len);
	return false;
}

bool stateid_is(const nfs4_stateid &s, u32 seq, const char *other)
{
	return word(s.data) == seq && !memcmp(s.data + 4, other, 12);
}

} // namespace

KTEST(nfs4_open, a_create_sends_open_with_its_mode_and_the_last_close_sends_close)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok());
	queue("open_create_reply");
	queue("close_reply");
	dentry *d = m.child("new");
	attr_change attr = {};
	attr.valid = ATTR_MODE;
	attr.mode = S_IFREG | 0644;
	KT_EXPECT_EQ(nfs4_proc_create(m.dir(), d, &attr, O_CREAT), 0);
	m.settle();
	KT_ASSERT_EQ(srv.ncalls, 2u);
	KT_EXPECT_STREQ(srv.proc[0], "OPEN");
	KT_EXPECT_TRUE(sent(0, "open_create", m.owner()));
	/* the create's context went with the call: its open is closed */
	KT_EXPECT_STREQ(srv.proc[1], "CLOSE");
	KT_EXPECT_TRUE(sent(1, "close_1"));
	KT_ASSERT_NOT_NULL(d->d_inode);
	KT_EXPECT_EQ(NFS_I(d->d_inode)->fileid, 2u);
	KT_EXPECT_TRUE(list_empty(&NFS_I(d->d_inode)->open_states));
	/* the directory's change information was applied */
	KT_EXPECT_EQ(m.dir()->i_version, 11u);
	dput(d);
}

KTEST(nfs4_open, an_existing_file_opens_by_name_and_a_new_owner_is_confirmed)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok());
	queue("open_confirm_reply_needed");
	queue("confirm_reply");
	queue("close_reply");
	::file *f = m.open(O_RDONLY);
	KT_ASSERT_NOT_NULL(f);
	KT_ASSERT_EQ(srv.ncalls, 2u);
	nfs4_state_owner *sp = m.owner();
	KT_ASSERT_NOT_NULL(sp);
	KT_EXPECT_TRUE(sent(0, "open_read_0", sp));
	KT_EXPECT_STREQ(srv.proc[1], "OPEN_CONFIRM");
	KT_EXPECT_TRUE(sent(1, "confirm_1"));
	KT_EXPECT_TRUE(sp->so_seqid.flags & NFS_SEQID_CONFIRMED);
	nfs4_state *st = m.state();
	KT_ASSERT_NOT_NULL(st);
	/* the stateid is the confirmation's, not the OPEN's */
	KT_EXPECT_TRUE(stateid_is(st->open_stateid, 2, "open-state-1"));
	KT_EXPECT_TRUE(stateid_is(st->stateid, 2, "open-state-1"));
	KT_EXPECT_EQ(st->n_rdonly, 1u);
	KT_EXPECT_TRUE(test_bit(NFS_O_RDONLY_STATE, &st->flags));
	KT_EXPECT_TRUE(test_bit(NFS_STATE_POSIX_LOCKS, &st->flags));
	m.close(f);
	KT_ASSERT_EQ(srv.ncalls, 3u);
	KT_EXPECT_TRUE(sent(2, "close_2_confirmed"));
	KT_EXPECT_NULL(m.state());
}

KTEST(nfs4_open, a_second_mode_upgrades_the_open_and_closing_one_of_two_downgrades)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok());
	queue("open_reply_1");
	queue("open_reply_2");
	queue("downgrade_reply_3");
	queue("close_reply");
	::file *r1 = m.open(O_RDONLY);
	KT_ASSERT_NOT_NULL(r1);
	/* the owner's state holds a read open: a second one is local */
	::file *r2 = m.open(O_RDONLY);
	KT_ASSERT_NOT_NULL(r2);
	KT_EXPECT_EQ(srv.ncalls, 1u);
	::file *w = m.open(O_WRONLY);
	KT_ASSERT_NOT_NULL(w);
	KT_ASSERT_EQ(srv.ncalls, 2u);
	KT_EXPECT_TRUE(sent(1, "open_write_1", m.owner()));
	nfs4_state *st = m.state();
	KT_ASSERT_NOT_NULL(st);
	KT_EXPECT_EQ(st->n_rdonly, 2u);
	KT_EXPECT_EQ(st->n_wronly, 1u);
	KT_EXPECT_EQ(st->state, FMODE_NFS_READ | FMODE_NFS_WRITE);
	m.close(r1);
	KT_EXPECT_EQ(srv.ncalls, 2u);
	m.close(r2);
	KT_ASSERT_EQ(srv.ncalls, 3u);
	KT_EXPECT_STREQ(srv.proc[2], "OPEN_DOWNGRADE");
	KT_EXPECT_TRUE(sent(2, "downgrade_2_w"));
	KT_EXPECT_TRUE(stateid_is(st->open_stateid, 3, "open-state-1"));
	KT_EXPECT_FALSE(test_bit(NFS_O_RDONLY_STATE, &st->flags));
	KT_EXPECT_TRUE(test_bit(NFS_O_WRONLY_STATE, &st->flags));
	m.close(w);
	KT_ASSERT_EQ(srv.ncalls, 4u);
	KT_EXPECT_STREQ(srv.proc[3], "CLOSE");
	KT_EXPECT_TRUE(sent(3, "close_3"));
}

KTEST(nfs4_open, an_out_of_date_stateid_sends_a_downgrade_again_but_ends_a_close)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok());
	queue("open_reply_1");
	queue("open_reply_2");
	queue("downgrade_reply_old");
	queue("downgrade_reply_3");
	queue("close_reply_old");
	::file *r = m.open(O_RDONLY);
	KT_ASSERT_NOT_NULL(r);
	::file *w = m.open(O_WRONLY);
	KT_ASSERT_NOT_NULL(w);
	nfs4_state *st = m.state();
	KT_ASSERT_NOT_NULL(st);
	/* the server still holds the read open it refused to narrow */
	m.close(r);
	KT_ASSERT_EQ(srv.ncalls, 4u);
	KT_EXPECT_TRUE(sent(2, "downgrade_2_w"));
	KT_EXPECT_TRUE(sent(3, "downgrade_3_w"));
	KT_EXPECT_TRUE(stateid_is(st->open_stateid, 3, "open-state-1"));
	KT_EXPECT_FALSE(test_bit(NFS_O_RDONLY_STATE, &st->flags));
	KT_EXPECT_TRUE(test_bit(NFS_O_WRONLY_STATE, &st->flags));
	/* a CLOSE refused the same way leaves nothing to end on the server */
	m.close(w);
	KT_ASSERT_EQ(srv.ncalls, 5u);
	KT_EXPECT_STREQ(srv.proc[4], "CLOSE");
	KT_EXPECT_TRUE(sent(4, "close_4"));
	KT_EXPECT_NULL(m.state());
}

KTEST(nfs4_open, open_errors_move_the_owners_sequence_id_only_where_the_server_saw_it)
{
	const struct {
		const char *error;
		int result;             /* of the open */
		unsigned calls;         /* OPENs sent */
		const char *last;       /* the last OPEN */
		bool warned;
	} rows[] = {
		{ "open_err_access", -EACCES, 1, "open_read_0", false },
		{ "open_err_noent", -ENOENT, 1, "open_read_0", false },
		/* BAD_STATEID: tried again with the same sequence id */
		{ "open_err_bad_stateid", 0, 2, "open_read_0", false },
		/* BAD_SEQID: tried again with a new owner */
		{ "open_err_bad_seqid", 0, 2, "open_read_new_owner", true },
	};
	for (auto &r : rows) {
		mounted m;
		KT_ASSERT_TRUE(m.ok());
		queue(r.error);
		queue("open_reply_1");
		queue("close_reply");
		u64 mark = ring_mark();
		::file *f = m.open(O_RDONLY);
		KT_EXPECT_EQ(f ? 0 : 1, r.result ? 1 : 0);
		KT_ASSERT_EQ(srv.ncalls, r.calls);
		nfs4_state_owner *sp = m.owner();
		KT_ASSERT_NOT_NULL(sp);
		KT_EXPECT_TRUE(sent(r.calls - 1, r.last, sp));
		size_t len;
		const char *log = ring_text_since(mark, &len);
		KT_EXPECT_EQ(strstr(log, "NFS: v4 server srv  returned a bad sequence-id error!\n") != nullptr, r.warned);
		/* the next call of the owner carries the counter as the error left it */
		KT_EXPECT_EQ(sp->so_seqid.counter, 1u);
		if (f)
			m.close(f);
	}
}

KTEST(nfs4_open, a_program_the_caller_may_execute_but_not_read_opens_for_exec_and_not_for_reading)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok());
	m.fi->i_mode = S_IFREG | 0711;
	/* the walk's search of the root is answered from the access cache */
	m.grant(m.dir(), PERM_EXEC);
	queue("open_reply_exec_only");
	queue("close_reply");
	queue("open_reply_exec_only");
	queue("close_reply");
	/* the server's OPEN grants execute alone: a read is refused and its open closed again */
	KT_EXPECT_NULL(m.open(O_RDONLY));
	m.settle();
	KT_ASSERT_EQ(srv.ncalls, 2u);
	KT_EXPECT_STREQ(srv.proc[1], "CLOSE");
	/* the same reply lets an exec's open through: it wants execute */
	::file *f = m.exec();
	KT_ASSERT_EQ(IS_ERR(f) ? PTR_ERR(f) : 0, 0);
	KT_ASSERT_EQ(srv.ncalls, 3u);
	/* on the wire it is a plain read OPEN */
	KT_EXPECT_TRUE(sent(2, "open_read_2", m.owner()));
	allow_write_access(f);
	m.close(f);
	KT_EXPECT_EQ(srv.ncalls, 4u);
	KT_EXPECT_NULL(m.state());
}

KTEST(nfs4_open, a_read_delegation_serves_a_programs_open_checked_for_execute_and_refuses_a_read)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok());
	m.fi->i_mode = S_IFREG | 0711;
	/* the walk's search and the exec's check of the file are answered from the access cache */
	m.grant(m.dir(), PERM_EXEC);
	m.grant(m.fi, PERM_EXEC);
	/* the server grants EXECUTE alone and a read delegation */
	queue("open_reply_exec_only_deleg");
	queue("close_reply");
	::file *f = m.exec();
	KT_ASSERT_EQ(IS_ERR(f) ? PTR_ERR(f) : 0, 0);
	KT_ASSERT_EQ(srv.ncalls, 1u);
	auto *d = static_cast<nfs_delegation *>(NFS_I(m.fi)->delegation);
	KT_ASSERT_NOT_NULL(d);
	KT_EXPECT_EQ(d->type, FMODE_NFS_READ);
	allow_write_access(f);
	m.close(f);
	KT_ASSERT_EQ(srv.ncalls, 2u);
	KT_EXPECT_STREQ(srv.proc[1], "CLOSE");
	KT_ASSERT_EQ(NFS_I(m.fi)->delegation, d);

	/* the next exec is served from the delegation, with no call */
	f = m.exec();
	KT_ASSERT_EQ(IS_ERR(f) ? PTR_ERR(f) : 0, 0);
	KT_EXPECT_EQ(srv.ncalls, 2u);
	nfs4_state *st = m.state();
	KT_ASSERT_NOT_NULL(st);
	KT_EXPECT_TRUE(test_bit(NFS_DELEGATED_STATE, &st->flags));
	KT_EXPECT_MEMEQ(st->stateid.data, d->stateid.data, 16);
	/* and a read of it, under the same delegation, is still refused */
	KT_EXPECT_NULL(m.open(O_RDONLY));
	KT_EXPECT_EQ(srv.ncalls, 2u);
	allow_write_access(f);
	m.close(f);
	/* the delegated open ends with no CLOSE */
	KT_EXPECT_EQ(srv.ncalls, 2u);
}

KTEST(nfs4_open, a_write_open_of_a_file_under_a_read_delegation_gives_the_delegation_back_first)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok());
	queue("open_reply_with_deleg");
	queue("close_reply");
	::file *r = m.open(O_RDONLY);
	KT_ASSERT_NOT_NULL(r);
	m.close(r);
	KT_ASSERT_EQ(srv.ncalls, 2u);
	KT_ASSERT_NOT_NULL(NFS_I(m.fi)->delegation);

	queue("delegreturn_reply");
	queue("open_reply_2");
	queue("close_reply");
	::file *w = m.open(O_WRONLY);
	KT_ASSERT_NOT_NULL(w);
	KT_ASSERT_EQ(srv.ncalls, 4u);
	KT_EXPECT_STREQ(srv.proc[2], "DELEGRETURN");
	KT_EXPECT_TRUE(sent(3, "open_write_2", m.owner()));
	KT_EXPECT_NULL(NFS_I(m.fi)->delegation);
	nfs4_state *st = m.state();
	KT_ASSERT_NOT_NULL(st);
	KT_EXPECT_FALSE(test_bit(NFS_DELEGATED_STATE, &st->flags));
	KT_EXPECT_TRUE(stateid_is(st->stateid, 2, "open-state-1"));
	m.close(w);
	KT_EXPECT_EQ(srv.ncalls, 5u);
}

KTEST(nfs4_open, a_reboot_reclaims_each_mode_by_handle_and_keeps_the_counts)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok());
	queue("open_reply_1");
	queue("open_reply_2");
	::file *r1 = m.open(O_RDONLY), *r2 = m.open(O_RDONLY), *rw = m.open(O_RDWR);
	KT_ASSERT_TRUE(r1 && r2 && rw);
	KT_ASSERT_EQ(srv.ncalls, 2u);
	KT_EXPECT_TRUE(sent(1, "open_rw_1", m.owner()));
	nfs4_state *st = m.state();
	nfs4_state_owner *sp = m.owner();
	KT_ASSERT_TRUE(st && sp);

	/* the server restarted: what the manager marks, then the open reclaim */
	nfs4_state_start_reclaim_reboot(&client);
	queue("reclaim_reply_5");
	queue("reclaim_reply_6");
	KT_EXPECT_EQ(nfs4_open_reclaim(sp, st), 0);
	KT_ASSERT_EQ(srv.ncalls, 4u);
	KT_EXPECT_STREQ(srv.proc[2], "OPEN_NOATTR");
	KT_EXPECT_TRUE(sent(2, "reclaim_rw_2", sp));
	KT_EXPECT_TRUE(sent(3, "reclaim_r_3", sp));
	KT_EXPECT_EQ(st->n_rdonly, 2u);
	KT_EXPECT_EQ(st->n_rdwr, 1u);
	KT_EXPECT_EQ(st->n_wronly, 0u);
	KT_EXPECT_TRUE(stateid_is(st->open_stateid, 6, "open-state-2"));
	KT_EXPECT_TRUE(stateid_is(st->stateid, 6, "open-state-2"));
	KT_EXPECT_TRUE(test_bit(NFS_O_RDWR_STATE, &st->flags) && test_bit(NFS_O_RDONLY_STATE, &st->flags));

	/* a reclaim reply that does not say which file it opened is refused */
	queue("reclaim_reply_no_fileid");
	KT_EXPECT_EQ(nfs4_open_reclaim(sp, st), -ESTALE);
	queue("close_reply");
	m.close(r1);
	m.close(r2);
	m.close(rw);
}

KTEST(nfs4_open, a_lost_lease_opens_again_by_name_and_a_changed_file_drops_the_name)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok());
	::file *f;
	nfs4_state *st;
	nfs4_state_owner *sp;
	KT_ASSERT_TRUE(m.open_read("open_reply_1", &f, &st, &sp));
	nfs4_state_start_reclaim_nograce(&client);
	queue("expired_reply");
	KT_EXPECT_EQ(nfs4_open_expired(sp, st), 0);
	KT_ASSERT_EQ(srv.ncalls, 2u);
	KT_EXPECT_STREQ(srv.proc[1], "OPEN");
	KT_EXPECT_TRUE(sent(1, "expired_r_1", sp));
	KT_EXPECT_TRUE(stateid_is(st->open_stateid, 4, "open-state-3"));
	KT_EXPECT_EQ(st->n_rdonly, 1u);
	/* a CLOSE the server answers with EXPIRED is done as far as the client is concerned */
	queue("close_reply_expired");
	m.close(f);
	KT_EXPECT_EQ(srv.ncalls, 3u);
	KT_EXPECT_STREQ(srv.proc[2], "CLOSE");
	KT_EXPECT_NULL(m.state());

	/* the name now leads to another file: the old open cannot be had again */
	queue("open_reply_1");
	f = m.open(O_RDONLY);
	KT_ASSERT_NOT_NULL(f);
	st = m.state();
	KT_ASSERT_NOT_NULL(st);
	nfs4_state_start_reclaim_nograce(&client);
	queue("expired_reply_other_file");
	queue("close_reply"); /* of the other file's open, which nobody wants */
	KT_EXPECT_FALSE(d_unhashed(m.fd));
	KT_EXPECT_EQ(nfs4_open_expired(sp, st), -ESTALE);
	KT_EXPECT_TRUE(d_unhashed(m.fd));
	m.settle();
	KT_EXPECT_EQ(srv.ncalls, 6u);
	KT_EXPECT_STREQ(srv.proc[5], "CLOSE");
	m.close(f);
}

KTEST(nfs4_open, a_reply_short_of_an_attribute_is_completed_by_getattr_unless_the_server_lacks_it)
{
	const struct {
		bool rawdev_supported;
		const char *reply, *call; /* the OPEN's */
		bool getattr, unmapped;
	} rows[] = {
		{ true, "open_reply_without_size", "open_read_0", true, false },
		/* the OPEN is not repeated for an attribute no reply can carry, nor followed by GETATTR */
		{ false, "open_reply_no_rawdev", "open_read_0_no_rawdev", false, false },
		/* names no id matches come no better by asking again: neither GETATTR nor another OPEN */
		{ true, "open_reply_unknown_names", "open_read_0", false, true },
	};
	for (auto &r : rows) {
		mounted m;
		KT_ASSERT_TRUE(m.ok());
		if (!r.rawdev_supported)
			server.attr_bitmask[1] &= ~FATTR4_WORD1_RAWDEV;
		queue(r.reply);
		if (r.getattr)
			queue("getattr_reply");
		queue("close_reply");
		::file *f = m.open(O_RDONLY);
		KT_ASSERT_NOT_NULL(f);
		unsigned opened = r.getattr ? 2 : 1;
		KT_ASSERT_EQ(srv.ncalls, opened);
		KT_EXPECT_TRUE(sent(0, r.call, m.owner()));
		if (r.getattr) {
			KT_EXPECT_STREQ(srv.proc[1], "GETATTR");
			KT_EXPECT_TRUE(sent(1, "getattr_file"));
		}
		KT_EXPECT_NOT_NULL(m.state());
		/* an owner no id matches is never taken for root */
		if (r.unmapped)
			KT_EXPECT_NE(f->f_path.dentry->d_inode->i_uid, 0u);
		m.close(f);
		KT_EXPECT_EQ(srv.ncalls, opened + 1);
	}
}

KTEST(nfs4_open, recovery_of_a_mode_a_delegation_covers_opens_locally)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok());
	::file *f;
	nfs4_state *st;
	nfs4_state_owner *sp;
	KT_ASSERT_TRUE(m.open_read("open_reply_1", &f, &st, &sp));
	/* a read delegation on the file, as an OPEN reply would have left it */
	static nfs_delegation deleg;
	deleg = {};
	deleg.inode = m.fi;
	deleg.type = FMODE_NFS_READ;
	memcpy(deleg.stateid.data, "\0\0\0\1deleg-stateid", 16);
	NFS_I(m.fi)->delegation = &deleg;
	NFS_I(m.fi)->delegation_state = FMODE_NFS_READ;
	/* the open stateid went bad: that state alone is opened again, and no OPEN is needed */
	nfs4_state_mark_reclaim_nograce(&client, st);
	clear_bit(NFS_O_RDONLY_STATE, &st->flags);
	KT_EXPECT_EQ(nfs4_open_expired(sp, st), 0);
	KT_EXPECT_EQ(srv.ncalls, 1u);
	KT_EXPECT_FALSE(d_unhashed(m.fd));
	KT_EXPECT_EQ(st->n_rdonly, 1u);
	KT_EXPECT_TRUE(test_bit(NFS_DELEGATED_STATE, &st->flags));
	KT_EXPECT_MEMEQ(st->stateid.data, deleg.stateid.data, 16);
	NFS_I(m.fi)->delegation = nullptr;
	NFS_I(m.fi)->delegation_state = 0;
	clear_bit(NFS4CLNT_RECLAIM_NOGRACE, &client.cl_state);
	m.close(f);
}

KTEST(nfs4_open, an_exclusive_create_sets_the_times_its_verifier_took_and_a_directory_is_refused)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok());
	queue("open_exclusive_reply");
	queue("setattr_reply");
	queue("close_reply");
	dentry *d = m.child("new");
	attr_change attr = {};
	attr.valid = ATTR_MODE;
	attr.mode = S_IFREG | 0644;
	unsigned long before = jiffies;
	KT_EXPECT_EQ(nfs4_proc_create(m.dir(), d, &attr, O_CREAT | O_EXCL), 0);
	m.settle();
	KT_ASSERT_EQ(srv.ncalls, 3u);
	/* the verifier: jiffies and the process id, as the box stores them */
	const nfs_xdr_vector *v = nfs4_open_vector("open_exclusive");
	KT_ASSERT_NOT_NULL(v);
	unsigned at = 0;
	while (at + 8 <= v->len && memcmp(v->bytes + at, "\xdd\xdd\xdd\xdd\xdd\xdd\xdd\xdd", 8))
		at++;
	KT_ASSERT_LT(at + 8, v->len);
	u32 verf[2];
	memcpy(verf, srv.call[0] + at, 8);
	KT_EXPECT_GE(verf[0], (u32)before);
	KT_EXPECT_LE(verf[0], (u32)jiffies);
	KT_EXPECT_EQ(verf[1], (u32)current->pid);
	memset(srv.call[0] + at, 0xdd, 8);
	KT_EXPECT_TRUE(sent(0, "open_exclusive", m.owner()));
	KT_EXPECT_STREQ(srv.proc[1], "SETATTR");
	KT_EXPECT_TRUE(sent(1, "setattr_times"));
	KT_EXPECT_STREQ(srv.proc[2], "CLOSE");
	dput(d);

	/* a name that is a directory on the server */
	queue("open_reply_dir");
	d = m.child("sub");
	unsigned calls = srv.ncalls;
	KT_EXPECT_EQ(nfs4_proc_create(m.dir(), d, &attr, O_CREAT), -EISDIR);
	KT_EXPECT_EQ(srv.ncalls, calls + 1);
	KT_EXPECT_NULL(d->d_inode);
	dput(d);
}

KTEST(nfs4_open, opens_under_a_returning_delegation_become_real_and_a_busy_server_is_tried_later)
{
	mounted m;
	KT_ASSERT_TRUE(m.ok());
	queue("open_reply_1");
	::file *f = m.open(O_RDONLY);
	KT_ASSERT_NOT_NULL(f);
	nfs4_state *st = m.state();
	KT_ASSERT_NOT_NULL(st);
	nfs_open_context *ctx = nfs_file_open_context(f);
	nfs4_stateid deleg = {};
	memcpy(deleg.data, "\0\0\0\1deleg-statei", 16);

	/* a server that still answers with a delegation is told off, and the open is real */
	queue("open_reply_with_deleg");
	u64 mark = ring_mark();
	KT_EXPECT_EQ(nfs4_open_delegation_recall(ctx, st, &deleg), 0);
	KT_ASSERT_EQ(srv.ncalls, 2u);
	KT_EXPECT_TRUE(sent(1, "open_deleg_cur_1", m.owner()));
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len),
				  "NFS: Broken NFSv4 server srv is returning a delegation for OPEN(CLAIM_DELEGATE_CUR)\n"));
	KT_EXPECT_TRUE(stateid_is(st->stateid, 2, "open-state-1"));
	KT_EXPECT_FALSE(test_bit(NFS_DELEGATED_STATE, &st->flags));
	KT_EXPECT_EQ(st->n_rdonly, 1u);

	/* DELAY: a second's sleep, the delegation stateid kept in use, and the return tried again later */
	queue("open_err_delay");
	unsigned long t0 = jiffies;
	KT_EXPECT_EQ(nfs4_open_delegation_recall(ctx, st, &deleg), -EAGAIN);
	KT_EXPECT_GE(jiffies - t0, (unsigned long)HZ);
	KT_EXPECT_TRUE(test_bit(NFS_DELEGATED_STATE, &st->flags));
	queue("close_reply");
	m.close(f);
}

KTEST(nfs4_open, minor_version_1_keeps_the_owner_sequence_and_tests_a_stateid_before_opening_again)
{
	mounted m(1);
	KT_ASSERT_TRUE(m.ok());
	::file *f;
	nfs4_state *st;
	nfs4_state_owner *sp;
	KT_ASSERT_TRUE(m.open_read("v41_open_reply_1", &f, &st, &sp));
	KT_ASSERT_EQ(srv.ncalls, 1u);
	KT_EXPECT_TRUE(sent(0, "v41_open_1", sp));
	KT_EXPECT_EQ(sp->so_seqid.counter, 0u);

	/* its stateid went bad for a call: the server still knows the open, so no OPEN */
	nfs4_state_mark_reclaim_nograce(&client, st);
	queue("v41_test_reply_ok_2");
	KT_EXPECT_EQ(nfs41_open_expired(sp, st), 0);
	KT_ASSERT_EQ(srv.ncalls, 2u);
	KT_EXPECT_STREQ(srv.proc[1], "TEST_STATEID");
	KT_EXPECT_TRUE(sent(1, "v41_test_2"));
	KT_EXPECT_TRUE(test_bit(NFS_O_RDONLY_STATE, &st->flags));

	/* now the server has forgotten it: opened again by name, nothing freed */
	nfs4_state_mark_reclaim_nograce(&client, st);
	queue("v41_test_reply_bad_3");
	queue("v41_open_reply_4");
	KT_EXPECT_EQ(nfs41_open_expired(sp, st), 0);
	KT_ASSERT_EQ(srv.ncalls, 4u);
	KT_EXPECT_TRUE(sent(2, "v41_test_3"));
	KT_EXPECT_TRUE(sent(3, "v41_open_4", sp));
	KT_EXPECT_TRUE(stateid_is(st->open_stateid, 1, "open-state-4"));
	KT_EXPECT_EQ(st->n_rdonly, 1u);
	clear_bit(NFS4CLNT_RECLAIM_NOGRACE, &client.cl_state);
	queue("v41_close_reply_5");
	m.close(f);
	KT_ASSERT_EQ(srv.ncalls, 5u);
	KT_EXPECT_TRUE(sent(4, "v41_close_5"));
	KT_EXPECT_NULL(m.state());
}
