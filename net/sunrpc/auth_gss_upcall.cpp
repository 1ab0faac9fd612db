/*
 * The RPCSEC_GSS daemon's side: every client has a "gssd" pipe (the text
 * upcall, version 1) and one named after its mechanism (the bare uid,
 * version 0). The first pipe a daemon opens fixes the version for the
 * whole system until no GSS pipe is open and no upcall exists. An upcall
 * waits on its pipe's in-downcall list, one per uid, until the daemon's
 * downcall carries the context for that uid.
 *
 * The daemon is outside the system: every length of its downcall is
 * checked against what it wrote before it is used.
 */
#include "auth_gss_internal.h"
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/netns.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

/* Guarded by being the code between two sleeps, like every lock here. */
static constinit int pipe_version = -1;
static constinit int pipe_users;
constinit DECLARE_WAIT_QUEUE_HEAD(pipe_version_waitqueue);
rpc_wait_queue pipe_version_rpc_waitqueue;

int gss_pipe_version() { return pipe_version; }

/* A pipe user for a new message: -EAGAIN while no daemon has opened a GSS pipe. */
static int get_pipe_version()
{
	if (pipe_version < 0)
		return -EAGAIN;
	pipe_users++;
	return pipe_version;
}

static void put_pipe_version()
{
	if (--pipe_users == 0)
		pipe_version = -1;
}

void warn_gssd()
{
	static constinit unsigned long last_warning;
	static constinit bool warned;
	unsigned long now = jiffies;
	if (warned && time_before(now, last_warning + 15 * HZ))
		return;
	warned = true;
	last_warning = now;
	printk(KERN_WARNING "RPC: AUTH_GSS upcall timed out.\nPlease check user daemon is running.\n");
}

void gss_release_msg(gss_upcall_msg *msg)
{
	if (__atomic_sub_fetch(&msg->count, 1, __ATOMIC_ACQ_REL) != 0)
		return;
	put_pipe_version();
	WARN_ON(!list_empty(&msg->list));
	if (msg->ctx)
		gss_put_ctx(msg->ctx);
	rpc_destroy_wait_queue(&msg->rpc_waitqueue);
	kfree(msg);
}

static gss_upcall_msg *__gss_find_upcall(rpc_pipe *pipe, u32 uid)
{
	gss_upcall_msg *pos;
	list_for_each_entry(pos, &pipe->in_downcall, list) {
		if (pos->uid != uid)
			continue;
		__atomic_add_fetch(&pos->count, 1, __ATOMIC_RELAXED);
		return pos;
	}
	return nullptr;
}

/* The list's message for the uid, with a reference: the new one unless one was already waiting. */
static gss_upcall_msg *gss_add_msg(gss_upcall_msg *msg)
{
	gss_upcall_msg *old = __gss_find_upcall(msg->pipe, msg->uid);
	if (old)
		return old;
	__atomic_add_fetch(&msg->count, 1, __ATOMIC_RELAXED);
	list_add(&msg->list, &msg->pipe->in_downcall);
	return msg;
}

/* Off the list: the waiters hear the message's error and the list's reference goes. */
static void __gss_unhash_msg(gss_upcall_msg *msg)
{
	list_del_init(&msg->list);
	rpc_wake_up_status(&msg->rpc_waitqueue, msg->msg.errno_);
	wake_up_all(&msg->waitqueue);
	__atomic_sub_fetch(&msg->count, 1, __ATOMIC_ACQ_REL);
}

static void gss_unhash_msg(gss_upcall_msg *msg)
{
	if (list_empty(&msg->list))
		return;
	__gss_unhash_msg(msg);
}

void gss_handle_downcall_result(gss_cred *cred, gss_upcall_msg *msg)
{
	switch (msg->msg.errno_) {
	case 0:
		if (!msg->ctx)
			break;
		clear_bit(RPCAUTH_CRED_NEGATIVE, &cred->gc_base.cr_flags);
		gss_cred_set_ctx(&cred->gc_base, msg->ctx);
		break;
	case -EKEYEXPIRED:
		set_bit(RPCAUTH_CRED_NEGATIVE, &cred->gc_base.cr_flags);
		break;
	}
	cred->gc_upcall_timestamp = jiffies;
	cred->gc_upcall = nullptr;
	rpc_wake_up_status(&msg->rpc_waitqueue, msg->msg.errno_);
}

static void gss_encode_v0_msg(gss_upcall_msg *msg)
{
	memcpy(msg->databuf, &msg->uid, sizeof(msg->uid));
	msg->msg.data = msg->databuf;
	msg->msg.len = sizeof(msg->uid);
}

/* Appends one piece of text; false when it would not fit the message's buffer. */
static bool gss_add_text(char *text, size_t *len, const char *fmt, const char *s)
{
	size_t room = GSS_UPCALL_BUF_LEN - *len;
	int n = snprintf(text + *len, room + 1, fmt, s);
	if (n < 0 || (size_t)n > room)
		return false;
	*len += n;
	return true;
}

/*
 * Long principals can make the text longer than its buffer; such an
 * upcall is refused with -EINVAL rather than sent cut short, since the
 * daemon would act for a principal nobody named.
 */
static int gss_encode_v1_msg(gss_upcall_msg *msg, const char *target_name, const char *service_name)
{
	gss_api_mech *mech = msg->auth->mech;
	char text[GSS_UPCALL_BUF_LEN + 1];
	int n = snprintf(text, sizeof(text), "mech=%s uid=%d ", mech->gm_name, (int)msg->uid);
	if (n < 0 || (size_t)n > GSS_UPCALL_BUF_LEN)
		return -EINVAL;
	size_t len = n;
	if (target_name && !gss_add_text(text, &len, "target=%s ", target_name))
		return -EINVAL;
	if (service_name && !gss_add_text(text, &len, "service=%s ", service_name))
		return -EINVAL;
	if (mech->gm_upcall_enctypes && !gss_add_text(text, &len, "enctypes=%s ", mech->gm_upcall_enctypes))
		return -EINVAL;
	if (!gss_add_text(text, &len, "%s", "\n"))
		return -EINVAL;
	memcpy(msg->databuf, text, len);
	msg->msg.data = msg->databuf;
	msg->msg.len = len;
	return 0;
}

static gss_upcall_msg *gss_alloc_msg(gss_auth *auth, u32 uid, const char *service_name)
{
	gss_upcall_msg *msg = static_cast<gss_upcall_msg *>(kmalloc(sizeof(*msg), GFP_NOFS | __GFP_ZERO));
	if (!msg)
		return ERR_PTR<gss_upcall_msg>(-ENOMEM);
	int vers = get_pipe_version();
	if (vers < 0) {
		kfree(msg);
		return ERR_PTR<gss_upcall_msg>(vers);
	}
	msg->pipe = auth->pipe[vers];
	INIT_LIST_HEAD(&msg->list);
	INIT_LIST_HEAD(&msg->msg.list);
	rpc_init_wait_queue(&msg->rpc_waitqueue, "RPCSEC_GSS upcall waitq");
	init_waitqueue_head(&msg->waitqueue);
	msg->count = 1;
	msg->uid = uid;
	msg->auth = auth;
	if (vers == 0) {
		gss_encode_v0_msg(msg);
		return msg;
	}
	int err = gss_encode_v1_msg(msg, auth->client->cl_principal, service_name);
	if (err) {
		gss_release_msg(msg);
		return ERR_PTR<gss_upcall_msg>(err);
	}
	return msg;
}

gss_upcall_msg *gss_setup_upcall(rpc_clnt *, gss_auth *auth, rpc_cred *cred)
{
	gss_cred *gc = to_gss_cred(cred);
	gss_upcall_msg *fresh = gss_alloc_msg(auth, cred->cr_uid, gc->gc_principal);
	if (IS_ERR(fresh))
		return fresh;
	gss_upcall_msg *msg = gss_add_msg(fresh);
	if (msg != fresh) {
		gss_release_msg(fresh);
		return msg;
	}
	/* the pipe's reference: a daemon may answer before it reads, and the pipe still holds the message */
	__atomic_add_fetch(&fresh->count, 1, __ATOMIC_RELAXED);
	int err = rpc_queue_upcall(fresh->pipe, &fresh->msg);
	if (err) {
		gss_release_msg(fresh);
		gss_unhash_msg(fresh);
		gss_release_msg(fresh);
		return ERR_PTR<gss_upcall_msg>(err);
	}
	return msg;
}

/* Bytes of the downcall, each read only if the daemon wrote them. */
struct downcall_cursor {
	const u8 *p, *end;
	bool get(void *dst, size_t len)
	{
		if (len > (size_t)(end - p))
			return false;
		memcpy(dst, p, len);
		p += len;
		return true;
	}
	/* A counted byte string: where its bytes start, or null when they run past the end. */
	const u8 *get_counted(u32 *len)
	{
		if (!get(len, sizeof(*len)) || *len > (size_t)(end - p))
			return nullptr;
		const u8 *start = p;
		p += *len;
		return start;
	}
};

/* A lifetime so long that the expiry would wrap the clock is cut to what compares safely. */
constexpr u32 GSS_MAX_LIFETIME = (u32)((~0ul >> 2) / HZ);

static int gss_fill_context(downcall_cursor *c, gss_cl_ctx *ctx, gss_api_mech *mech)
{
	u32 lifetime;
	if (!c->get(&lifetime, sizeof(lifetime)))
		return -EFAULT;
	if (lifetime == 0)
		lifetime = 3600;
	if (lifetime > GSS_MAX_LIFETIME)
		lifetime = GSS_MAX_LIFETIME;
	ctx->gc_expiry = jiffies + (unsigned long)lifetime * HZ;
	if (!c->get(&ctx->gc_win, sizeof(ctx->gc_win)))
		return -EFAULT;
	if (ctx->gc_win == 0) {
		int err;
		if (!c->get(&err, sizeof(err)))
			return -EFAULT;
		return err == -EKEYEXPIRED ? -EKEYEXPIRED : -EACCES;
	}
	u32 len;
	const u8 *bytes = c->get_counted(&len);
	if (!bytes)
		return -EFAULT;
	ctx->gc_wire_ctx.data = static_cast<u8 *>(kmalloc(len ? len : 1, GFP_NOFS));
	if (!ctx->gc_wire_ctx.data)
		return -ENOMEM;
	memcpy(ctx->gc_wire_ctx.data, bytes, len);
	ctx->gc_wire_ctx.len = len;
	bytes = c->get_counted(&len);
	if (!bytes)
		return -EFAULT;
	return gss_import_sec_context(bytes, len, mech, &ctx->gc_gss_ctx, GFP_NOFS);
}

static gss_cl_ctx *gss_alloc_context()
{
	gss_cl_ctx *ctx = static_cast<gss_cl_ctx *>(kmalloc(sizeof(*ctx), GFP_NOFS | __GFP_ZERO));
	if (!ctx)
		return nullptr;
	ctx->gc_proc = RPC_GSS_PROC_DATA;
	ctx->gc_seq = 1;
	ctx->count = 1;
	return ctx;
}

static ssize_t gss_pipe_downcall(file *filp, const char *src, size_t mlen)
{
	if (mlen > GSS_DOWNCALL_MAXLEN)
		return -EFBIG;
	u8 *buf = static_cast<u8 *>(kmalloc(mlen ? mlen : 1, GFP_NOFS));
	if (!buf)
		return -ENOMEM;
	ssize_t err = -EFAULT;
	downcall_cursor c = { buf, buf + mlen };
	u32 uid;
	gss_cl_ctx *ctx;
	gss_upcall_msg *msg;
	rpc_pipe *pipe = rpc_inode_pipe(file_inode(filp));
	if (user_read_block(buf, src, mlen))
		goto out;
	if (!c.get(&uid, sizeof(uid)))
		goto out;
	err = -EINVAL;
	if (uid == 0xFFFFFFFFu)
		goto out;
	err = -ENOMEM;
	ctx = gss_alloc_context();
	if (!ctx)
		goto out;
	err = -ENOENT;
	msg = __gss_find_upcall(pipe, uid);
	if (!msg)
		goto out_put_ctx;
	list_del_init(&msg->list);

	err = gss_fill_context(&c, ctx, msg->auth->mech);
	switch (err) {
	case 0:
		__atomic_add_fetch(&ctx->count, 1, __ATOMIC_RELAXED);
		msg->ctx = ctx;
		err = mlen;
		break;
	case -EACCES:
	case -EKEYEXPIRED:
		msg->msg.errno_ = err;
		err = mlen;
		break;
	case -EFAULT:
	case -ENOMEM:
	case -EINVAL:
	case -ENOSYS:
		msg->msg.errno_ = -EAGAIN;
		break;
	default:
		/* a mechanism's own error: the waiters are refused rather than sent round again */
		printk(KERN_CRIT "%s: bad return from gss_fill_context: %ld\n", "gss_pipe_downcall", (long)err);
		msg->msg.errno_ = -EACCES;
		break;
	}
	__gss_unhash_msg(msg);
	gss_release_msg(msg);
out_put_ctx:
	gss_put_ctx(ctx);
out:
	kfree(buf);
	return err;
}

static int gss_pipe_open(int new_version)
{
	if (pipe_version < 0) {
		pipe_version = new_version;
		rpc_wake_up(&pipe_version_rpc_waitqueue);
		wake_up(&pipe_version_waitqueue);
	} else if (pipe_version != new_version) {
		return -EBUSY;
	}
	pipe_users++;
	return 0;
}

static int gss_pipe_open_v0(inode *) { return gss_pipe_open(0); }
static int gss_pipe_open_v1(inode *) { return gss_pipe_open(1); }

/* Answers the daemon took and will now never write are refused with -EPIPE. */
static void gss_pipe_release(inode *ino)
{
	rpc_pipe *pipe = rpc_inode_pipe(ino);
restart:
	gss_upcall_msg *msg;
	list_for_each_entry(msg, &pipe->in_downcall, list) {
		if (!list_empty(&msg->msg.list))
			continue;
		msg->msg.errno_ = -EPIPE;
		__atomic_add_fetch(&msg->count, 1, __ATOMIC_RELAXED);
		gss_unhash_msg(msg);
		gss_release_msg(msg);
		goto restart;
	}
	put_pipe_version();
}

/* The pipe is done with the message: one read whole waits for its answer; one discarded is unhashed. */
static void gss_pipe_destroy_msg(rpc_pipe_msg *m)
{
	gss_upcall_msg *msg = container_of(m, gss_upcall_msg, msg);
	if (m->errno_ < 0) {
		gss_unhash_msg(msg);
		if (m->errno_ == -ETIMEDOUT)
			warn_gssd();
	}
	gss_release_msg(msg);
}

constinit const rpc_pipe_ops gss_upcall_ops_v0 = {
	.upcall = rpc_pipe_generic_upcall,
	.downcall = gss_pipe_downcall,
	.release_pipe = gss_pipe_release,
	.open_pipe = gss_pipe_open_v0,
	.destroy_msg = gss_pipe_destroy_msg,
};

constinit const rpc_pipe_ops gss_upcall_ops_v1 = {
	.upcall = rpc_pipe_generic_upcall,
	.downcall = gss_pipe_downcall,
	.release_pipe = gss_pipe_release,
	.open_pipe = gss_pipe_open_v1,
	.destroy_msg = gss_pipe_destroy_msg,
};

int gss_pipes_dentries_create(rpc_auth *auth)
{
	gss_auth *ga = to_gss_auth(auth);
	dentry *dir = ga->client->cl_dentry;
	dentry *d = rpc_mkpipe_dentry(dir, "gssd", ga, ga->pipe[1]);
	if (IS_ERR(d))
		return PTR_ERR(d);
	ga->pipe[1]->dentry = d;
	d = rpc_mkpipe_dentry(dir, ga->mech->gm_name, ga, ga->pipe[0]);
	if (IS_ERR(d)) {
		rpc_unlink(ga->pipe[1]->dentry);
		ga->pipe[1]->dentry = nullptr;
		return PTR_ERR(d);
	}
	ga->pipe[0]->dentry = d;
	return 0;
}

void gss_pipes_dentries_destroy(rpc_auth *auth)
{
	gss_auth *ga = to_gss_auth(auth);
	for (rpc_pipe *pipe : ga->pipe) {
		dentry *d = pipe->dentry;
		if (d) {
			pipe->dentry = nullptr;
			rpc_unlink(d);
		}
	}
}
