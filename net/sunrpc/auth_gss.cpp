/*
 * RPCSEC_GSS, the client: a gss_auth per client, whose credentials each
 * hold a context the daemon established for their user. A process that
 * looks a credential up waits for the daemon's answer; a task instead
 * sleeps on the upcall and is woken by the downcall. The pipes and the
 * upcall are in auth_gss_upcall.cpp, the call and reply bodies in
 * auth_gss_wrap.cpp.
 *
 * Life of a context: made by the downcall, held by the upcall message
 * and by the credentials it was installed in, freed after a grace period
 * once the last of them lets go. A credential released for good while it
 * has a live context first tells the server to forget it (a NULL call
 * with procedure DESTROY).
 */
#include "auth_gss_internal.h"
#include <net/net_namespace.h>
#include <net/sunrpc/clnt.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>

constinit unsigned int gss_expired_cred_retry_delay = 5;
kernel_param_named("auth_rpcgss.expired_cred_retry_delay", gss_expired_cred_retry_delay, param_ops_uint, 0644);

/* Words of credential and verifier in a call, and of verifier and protection in a reply. */
constexpr unsigned GSS_CRED_SLACK = 200, GSS_VERF_SLACK = 25;

extern const rpc_authops authgss_ops;

/* ---- contexts ---- */

static void gss_free_ctx_callback(rcu_callback *head)
{
	gss_cl_ctx *ctx = container_of(head, gss_cl_ctx, gc_rcu);
	gss_delete_sec_context(&ctx->gc_gss_ctx);
	kfree(ctx->gc_wire_ctx.data);
	kfree(ctx);
}

void gss_put_ctx(gss_cl_ctx *ctx)
{
	if (__atomic_sub_fetch(&ctx->count, 1, __ATOMIC_ACQ_REL) == 0)
		call_rcu_sched(&ctx->gc_rcu, gss_free_ctx_callback);
}

gss_cl_ctx *gss_cred_get_ctx(rpc_cred *cred)
{
	rcu_read_lock();
	gss_cl_ctx *ctx = to_gss_cred(cred)->gc_ctx;
	if (ctx)
		__atomic_add_fetch(&ctx->count, 1, __ATOMIC_RELAXED);
	rcu_read_unlock();
	return ctx;
}

void gss_cred_set_ctx(rpc_cred *cred, gss_cl_ctx *ctx)
{
	if (!test_bit(RPCAUTH_CRED_NEW, &cred->cr_flags))
		return;
	__atomic_add_fetch(&ctx->count, 1, __ATOMIC_RELAXED);
	to_gss_cred(cred)->gc_ctx = ctx;
	set_bit(RPCAUTH_CRED_UPTODATE, &cred->cr_flags);
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
	clear_bit(RPCAUTH_CRED_NEW, &cred->cr_flags);
}

/* ---- the auth ---- */

static void gss_free(gss_auth *ga)
{
	net *ns = rpc_net_ns(ga->client);
	if (rpc_get_sb_net(ns)) {
		if (ga->client->cl_dentry)
			gss_pipes_dentries_destroy(&ga->rpc_auth);
		rpc_put_sb_net(ns);
	}
	rpc_destroy_pipe_data(ga->pipe[0]);
	rpc_destroy_pipe_data(ga->pipe[1]);
	gss_mech_put(ga->mech);
	kfree(ga);
}

void gss_put_auth(gss_auth *ga)
{
	if (__atomic_sub_fetch(&ga->count, 1, __ATOMIC_ACQ_REL) == 0)
		gss_free(ga);
}

static rpc_auth *gss_create(rpc_clnt *clnt, u32 flavor)
{
	gss_auth *ga = static_cast<gss_auth *>(kmalloc(sizeof(*ga), GFP_KERNEL | __GFP_ZERO));
	if (!ga)
		return ERR_PTR<rpc_auth>(-ENOMEM);
	int err = -EINVAL;
	net *ns = rpc_net_ns(clnt);
	rpc_auth *auth = &ga->rpc_auth;
	ga->client = clnt;
	ga->mech = gss_mech_get_by_pseudoflavor(flavor);
	if (!ga->mech) {
		printk(KERN_WARNING "%s: Pseudoflavor %d not found!\n", "gss_create", (int)flavor);
		goto err_free;
	}
	ga->service = gss_pseudoflavor_to_service(ga->mech, flavor);
	if (ga->service == 0)
		goto err_put_mech;
	auth->au_cslack = GSS_CRED_SLACK;
	auth->au_rslack = GSS_VERF_SLACK;
	auth->au_ops = &authgss_ops;
	auth->au_flavor = flavor;
	auth->au_count = 1;
	ga->count = 1;

	ga->pipe[1] = rpc_mkpipe_data(&gss_upcall_ops_v1, RPC_PIPE_WAIT_FOR_OPEN);
	if (IS_ERR(ga->pipe[1])) {
		err = PTR_ERR(ga->pipe[1]);
		goto err_put_mech;
	}
	ga->pipe[0] = rpc_mkpipe_data(&gss_upcall_ops_v0, RPC_PIPE_WAIT_FOR_OPEN);
	if (IS_ERR(ga->pipe[0])) {
		err = PTR_ERR(ga->pipe[0]);
		goto err_destroy_pipe_1;
	}
	if (rpc_get_sb_net(ns)) {
		err = clnt->cl_dentry ? gss_pipes_dentries_create(auth) : 0;
		rpc_put_sb_net(ns);
		if (err)
			goto err_destroy_pipe_0;
	}
	err = rpcauth_init_credcache(auth);
	if (err)
		goto err_unlink_pipes;
	return auth;

err_unlink_pipes:
	if (rpc_get_sb_net(ns)) {
		gss_pipes_dentries_destroy(auth);
		rpc_put_sb_net(ns);
	}
err_destroy_pipe_0:
	rpc_destroy_pipe_data(ga->pipe[0]);
err_destroy_pipe_1:
	rpc_destroy_pipe_data(ga->pipe[1]);
err_put_mech:
	gss_mech_put(ga->mech);
err_free:
	kfree(ga);
	return ERR_PTR<rpc_auth>(err);
}

static void gss_destroy(rpc_auth *auth)
{
	rpcauth_destroy_credcache(auth);
	gss_put_auth(to_gss_auth(auth));
}

static rpc_cred *gss_lookup_cred(rpc_auth *auth, auth_cred *acred, int flags)
{
	return rpcauth_lookup_credcache(auth, acred, flags);
}

static rpc_cred *gss_create_cred(rpc_auth *auth, auth_cred *acred, int)
{
	gss_auth *ga = to_gss_auth(auth);
	gss_cred *cred = static_cast<gss_cred *>(kmalloc(sizeof(*cred), GFP_NOFS | __GFP_ZERO));
	if (!cred)
		return ERR_PTR<rpc_cred>(-ENOMEM);
	rpcauth_init_cred(&cred->gc_base, acred, auth, &gss_credops);
	cred->gc_base.cr_flags = 1UL << RPCAUTH_CRED_NEW;
	cred->gc_service = ga->service;
	cred->gc_principal = acred->machine_cred ? acred->principal : nullptr;
	WARN_ON(__atomic_fetch_add(&ga->count, 1, __ATOMIC_RELAXED) == 0);
	return &cred->gc_base;
}

/* ---- credentials ---- */

/* Waits for the daemon in the caller's process: 0, or why there is no context. */
static int gss_create_upcall(gss_auth *ga, rpc_cred *cred)
{
	for (;;) {
		gss_upcall_msg *msg = gss_setup_upcall(ga->client, ga, cred);
		if (PTR_ERR(msg) == -EAGAIN) {
			/* no daemon has opened a pipe yet: give it 15 s */
			DEFINE_WAIT(wait);
			unsigned long until = jiffies + 15 * HZ;
			for (;;) {
				prepare_to_wait(&pipe_version_waitqueue, &wait, TASK_INTERRUPTIBLE);
				if (gss_pipe_version() >= 0 || signal_pending(current) || !time_before(jiffies, until))
					break;
				schedule_timeout(until - jiffies);
			}
			finish_wait(&pipe_version_waitqueue, &wait);
			if (gss_pipe_version() < 0) {
				warn_gssd();
				return -EACCES;
			}
			if (signal_pending(current))
				return -ERESTARTSYS;
			continue;
		}
		if (IS_ERR(msg))
			return PTR_ERR(msg);
		int err = 0;
		DEFINE_WAIT(wait);
		for (;;) {
			prepare_to_wait(&msg->waitqueue, &wait, TASK_KILLABLE);
			if (msg->ctx || msg->msg.errno_ < 0)
				break;
			if (fatal_signal_pending(current)) {
				err = -ERESTARTSYS;
				break;
			}
			schedule();
		}
		finish_wait(&msg->waitqueue, &wait);
		if (!err) {
			if (msg->ctx)
				gss_cred_set_ctx(cred, msg->ctx);
			else
				err = msg->msg.errno_;
		}
		gss_release_msg(msg);
		return err;
	}
}

static int gss_cred_init(rpc_auth *auth, rpc_cred *cred)
{
	int err;
	do
		err = gss_create_upcall(to_gss_auth(auth), cred);
	while (err == -EAGAIN);
	return err;
}

static void gss_free_cred_callback(rcu_callback *head)
{
	kfree(to_gss_cred(container_of(head, rpc_cred, cr_rcu)));
}

static void gss_destroy_nullcred(rpc_cred *cred)
{
	gss_cred *gc = to_gss_cred(cred);
	gss_auth *ga = to_gss_auth(cred->cr_auth);
	gss_cl_ctx *ctx = gc->gc_ctx;
	gc->gc_ctx = nullptr;
	call_rcu_sched(&cred->cr_rcu, gss_free_cred_callback);
	if (ctx)
		gss_put_ctx(ctx);
	gss_put_auth(ga);
}

static void gss_destroy_cred(rpc_cred *cred)
{
	gss_cred *gc = to_gss_cred(cred);
	if (!gc->gc_ctx || !test_bit(RPCAUTH_CRED_UPTODATE, &cred->cr_flags)) {
		gss_destroy_nullcred(cred);
		return;
	}
	/* the call holds the credential; the put below or the call's end frees it */
	gc->gc_ctx->gc_proc = RPC_GSS_PROC_DESTROY;
	cred->cr_ops = &gss_nullops;
	get_rpccred(cred);
	rpc_task *task = rpc_call_null(to_gss_auth(cred->cr_auth)->client, cred, RPC_TASK_ASYNC | RPC_TASK_SOFT);
	if (!IS_ERR(task))
		rpc_put_task(task);
	put_rpccred(cred);
}

static int gss_match(auth_cred *acred, rpc_cred *rc, int)
{
	gss_cred *gc = to_gss_cred(rc);
	if (!test_bit(RPCAUTH_CRED_NEW, &rc->cr_flags)) {
		rcu_read_lock();
		gss_cl_ctx *ctx = gc->gc_ctx;
		bool live = ctx && !time_after(jiffies, ctx->gc_expiry);
		rcu_read_unlock();
		if (!live || !test_bit(RPCAUTH_CRED_UPTODATE, &rc->cr_flags))
			return 0;
	}
	if (acred->principal)
		return gc->gc_principal && strcmp(acred->principal, gc->gc_principal) == 0;
	if (gc->gc_principal)
		return 0;
	return rc->cr_uid == acred->uid;
}

/* A credential that lost its context is replaced by a fresh one of the same identity. */
static int gss_renew_cred(rpc_task *task)
{
	rpc_cred *old = task->tk_rqstp->rq_cred;
	gss_cred *gc = to_gss_cred(old);
	auth_cred acred = {};
	acred.uid = old->cr_uid;
	acred.principal = gc->gc_principal;
	acred.machine_cred = gc->gc_principal != nullptr;
	rpc_cred *fresh = gss_lookup_cred(old->cr_auth, &acred, RPCAUTH_LOOKUP_NEW);
	if (IS_ERR(fresh))
		return PTR_ERR(fresh);
	task->tk_rqstp->rq_cred = fresh;
	put_rpccred(old);
	return 0;
}

static void gss_upcall_callback(rpc_task *task)
{
	gss_cred *gc = to_gss_cred(task->tk_rqstp->rq_cred);
	gss_upcall_msg *msg = gc->gc_upcall;
	gss_handle_downcall_result(gc, msg);
	task->tk_status = msg->msg.errno_;
	gss_release_msg(msg);
}

static int gss_refresh_upcall(rpc_task *task)
{
	rpc_cred *cred = task->tk_rqstp->rq_cred;
	gss_auth *ga = to_gss_auth(cred->cr_auth);
	gss_cred *gc = to_gss_cred(cred);
	gss_upcall_msg *msg = gss_setup_upcall(task->tk_client, ga, cred);
	if (PTR_ERR(msg) == -EAGAIN) {
		/* woken when a daemon opens a pipe, or in 15 s */
		warn_gssd();
		task->tk_timeout = 15 * HZ;
		rpc_sleep_on(&pipe_version_rpc_waitqueue, task, nullptr);
		return -EAGAIN;
	}
	if (IS_ERR(msg))
		return PTR_ERR(msg);
	int err = 0;
	if (gc->gc_upcall) {
		rpc_sleep_on(&gc->gc_upcall->rpc_waitqueue, task, nullptr);
	} else if (!msg->ctx && msg->msg.errno_ >= 0) {
		task->tk_timeout = 0;
		gc->gc_upcall = msg;
		__atomic_add_fetch(&msg->count, 1, __ATOMIC_RELAXED);
		rpc_sleep_on(&msg->rpc_waitqueue, task, gss_upcall_callback);
	} else {
		gss_handle_downcall_result(gc, msg);
		err = msg->msg.errno_;
	}
	gss_release_msg(msg);
	return err;
}

static int gss_refresh(rpc_task *task)
{
	rpc_cred *cred = task->tk_rqstp->rq_cred;
	gss_cred *gc = to_gss_cred(cred);
	if (test_bit(RPCAUTH_CRED_NEGATIVE, &cred->cr_flags)) {
		unsigned long since = jiffies - gc->gc_upcall_timestamp;
		if (since < (unsigned long)gss_expired_cred_retry_delay * HZ)
			return -EKEYEXPIRED;
	}
	if (!test_bit(RPCAUTH_CRED_NEW, &cred->cr_flags) && !test_bit(RPCAUTH_CRED_UPTODATE, &cred->cr_flags)) {
		int err = gss_renew_cred(task);
		if (err < 0)
			return err;
		cred = task->tk_rqstp->rq_cred;
	}
	if (test_bit(RPCAUTH_CRED_NEW, &cred->cr_flags))
		return gss_refresh_upcall(task);
	return 0;
}

/*
 * A credential on its way out carries only the DESTROY call. That call
 * must get past its own refresh, so the first refresh passes while the
 * credential is still up to date; once the server refused it (it is not
 * any more) the call ends with -EACCES instead of refreshing for ever.
 */
static int gss_refresh_null(rpc_task *task)
{
	return test_bit(RPCAUTH_CRED_UPTODATE, &task->tk_rqstp->rq_cred->cr_flags) ? 0 : -EACCES;
}

constinit const rpc_authops authgss_ops = {
	.owner = nullptr,
	.au_flavor = RPC_AUTH_GSS,
	.au_name = "RPCSEC_GSS",
	.create = gss_create,
	.destroy = gss_destroy,
	.lookup_cred = gss_lookup_cred,
	.crcreate = gss_create_cred,
	.pipes_create = gss_pipes_dentries_create,
	.pipes_destroy = gss_pipes_dentries_destroy,
	.list_pseudoflavors = gss_mech_list_pseudoflavors,
};

constinit const rpc_credops gss_credops = {
	.cr_name = "AUTH_GSS",
	.cr_init = gss_cred_init,
	.crdestroy = gss_destroy_cred,
	.crmatch = gss_match,
	.crbind = rpcauth_generic_bind_cred,
	.crmarshal = gss_marshal,
	.crrefresh = gss_refresh,
	.crvalidate = gss_validate,
	.crwrap_req = gss_wrap_req,
	.crunwrap_resp = gss_unwrap_resp,
};

constinit const rpc_credops gss_nullops = {
	.cr_name = "AUTH_GSS",
	.cr_init = nullptr,
	.crdestroy = gss_destroy_nullcred,
	.crmatch = gss_match,
	.crbind = rpcauth_generic_bind_cred,
	.crmarshal = gss_marshal,
	.crrefresh = gss_refresh_null,
	.crvalidate = gss_validate,
	.crwrap_req = gss_wrap_req,
	.crunwrap_resp = gss_unwrap_resp,
};

/* ---- start and stop ---- */

static int rpcsec_gss_init_net(net *ns) { return gss_svc_init_net(ns); }
static void rpcsec_gss_exit_net(net *ns) { gss_svc_shutdown_net(ns); }

static pernet_operations rpcsec_gss_net_ops = {
	.init = rpcsec_gss_init_net,
	.exit = rpcsec_gss_exit_net,
};

int init_rpcsec_gss()
{
	int err = rpcauth_register(&authgss_ops);
	if (err)
		return err;
	err = gss_svc_init();
	if (err)
		goto out_unregister;
	err = register_pernet_subsys(&rpcsec_gss_net_ops);
	if (err)
		goto out_svc_exit;
	rpc_init_wait_queue(&pipe_version_rpc_waitqueue, "gss pipe version");
	return 0;
out_svc_exit:
	gss_svc_shutdown();
out_unregister:
	rpcauth_unregister(&authgss_ops);
	return err;
}
device_initcall(init_rpcsec_gss, 720);

void exit_rpcsec_gss()
{
	unregister_pernet_subsys(&rpcsec_gss_net_ops);
	gss_svc_shutdown();
	rpcauth_unregister(&authgss_ops);
	wait_rcu_gp(call_rcu_sched);
}
