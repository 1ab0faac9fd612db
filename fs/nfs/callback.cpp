/*
 * The NFSv4 callback service: program 0x40000000, one service and one
 * thread per minor version, shared by every client of that version.
 * Version 0 listens on TCP ports of its own (told to servers in
 * SETCLIENTID); version 1 answers over the back channel of each client's
 * own connection. Neither is ever registered with rpcbind.
 *
 * The thread's request record holds the service's lasting reference;
 * nfs_callback_up works on a temporary one that it always drops. Each
 * namespace counts its users per version: its listeners (or the back
 * channel transport) live while that count is above 0.
 */
#include "callback.h"
#include "internal.h"

#include <net/sunrpc/svc_xprt.h>
#include <net/sunrpc/svcsock.h>
#include <net/sunrpc/xprt.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/kthread.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include <qarno/wait.h>

namespace {

struct nfs_callback_data {
	unsigned users;             /* [C] */
	svc_server *serv;           /* [C] */
	svc_rqst *rqst;             /* [C] */
	task_struct *task;          /* [C] */
};

nfs_callback_data nfs_callback_info[NFS4_MAX_MINOR_VERSION + 1];
DEFINE_MUTEX(nfs_callback_mutex);

svc_program_stats nfs4_callback_stats;

int nfs4_callback_svc(void *vrqstp)
{
	svc_rqst *rqstp = static_cast<svc_rqst *>(vrqstp);
	while (!kthread_should_stop()) {
		int err = svc_recv(rqstp, MAX_SCHEDULE_TIMEOUT);
		if (err < 0) /* -EAGAIN, -EINTR: nothing came */
			continue;
		svc_process(rqstp);
	}
	return 0;
}

int nfs41_callback_svc(void *vrqstp)
{
	svc_rqst *rqstp = static_cast<svc_rqst *>(vrqstp);
	svc_server *serv = rqstp->rq_server;
	while (!kthread_should_stop()) {
		DEFINE_WAIT(wq);
		prepare_to_wait(&serv->sv_cb_waitq, &wq, TASK_INTERRUPTIBLE);
		rpc_rqst *req = nullptr;
		{
			guard<bh_disabled> g;
			if (!list_empty(&serv->sv_cb_list)) {
				req = list_first_entry(&serv->sv_cb_list, rpc_rqst, rq_bc_list);
				list_del(&req->rq_bc_list);
			}
		}
		if (req) {
			finish_wait(&serv->sv_cb_waitq, &wq);
			bc_svc_process(serv, req, rqstp);
			continue;
		}
		if (!kthread_should_stop())
			schedule();
		finish_wait(&serv->sv_cb_waitq, &wq);
	}
	return 0;
}

/* Version 0: the IPv4 listener, then the IPv6 one where the system has IPv6. */
int nfs4_callback_up_net(svc_server *serv, ::net *n)
{
	nfs_net *nn = nfs_net_of(n);
	unsigned short port = nfs_callback_set_tcpport;
	int ret = svc_create_xprt(serv, "tcp", n, PF_INET, port, SVC_SOCK_ANONYMOUS);
	if (ret <= 0)
		return ret ? ret : -ENOMEM;
	nn->nfs_callback_tcpport = (unsigned short)ret;
	ret = svc_create_xprt(serv, "tcp", n, PF_INET6, port, SVC_SOCK_ANONYMOUS);
	if (ret > 0)
		nn->nfs_callback_tcpport6 = (unsigned short)ret;
	else if (ret != -EAFNOSUPPORT)
		return ret ? ret : -ENOMEM;
	return 0;
}

/* Version 1: the back channel needs no socket of its own. */
int nfs41_callback_up_net(svc_server *serv, ::net *n)
{
	int ret = svc_create_xprt(serv, "tcp-bc", n, PF_INET, 0, SVC_SOCK_ANONYMOUS);
	return ret < 0 ? ret : 0;
}

void nfs_callback_down_net(u32 minorversion, svc_server *serv, ::net *n)
{
	nfs_net *nn = nfs_net_of(n);
	if (--nn->cb_users[minorversion])
		return;
	svc_shutdown_net(serv, n);
	/* the back channel's transport went with the namespace's */
	if (serv->sv_bc_xprt && serv->sv_bc_xprt->xpt_net == n)
		serv->sv_bc_xprt = nullptr;
}

int nfs_callback_up_net(int minorversion, svc_server *serv, ::net *n)
{
	nfs_net *nn = nfs_net_of(n);
	if (nn->cb_users[minorversion]++)
		return 0;
	int ret = svc_bind(serv, n);
	if (ret < 0) {
		printk(KERN_WARNING "NFS: bind callback service failed\n");
		goto err_bind;
	}
	switch (minorversion) {
	case 0: ret = nfs4_callback_up_net(serv, n); break;
	case 1: ret = nfs41_callback_up_net(serv, n); break;
	default:
		printk(KERN_ERR "NFS: unknown callback version: %d\n", minorversion);
		ret = -EINVAL;
		break;
	}
	if (ret < 0) {
		/*
		 * Every version is hidden, so svc_bind prepared no rpcbind
		 * client: undoing one here would drop another service's.
		 */
		printk(KERN_ERR "NFS: callback service start failed\n");
		goto err_bind;
	}
	return 0;

err_bind:
	/* listeners made before the failure go with the namespace's last user */
	svc_close_net(serv, n);
	nn->cb_users[minorversion]--;
	return ret;
}

svc_server *nfs_callback_create_svc(int minorversion)
{
	nfs_callback_data *cb_info = &nfs_callback_info[minorversion];
	if (cb_info->task) {
		svc_server *serv = cb_info->serv;
		serv->sv_nrthreads++;
		return serv;
	}
	if (cb_info->users)
		printk(KERN_WARNING "nfs_callback_create_svc: no kthread, %d users??\n", cb_info->users);
	svc_server *serv = svc_create(&nfs4_callback_program, NFS4_CALLBACK_BUFSIZE, nullptr);
	if (!serv) {
		printk(KERN_ERR "nfs_callback_create_svc: create service failed\n");
		return static_cast<svc_server *>(ERR_PTR(-ENOMEM));
	}
	serv->sv_maxconn = NFS4_CALLBACK_MAXCONN;
	return serv;
}

/* The thread of the version: the caller's namespace is already counted. */
int nfs_callback_start_svc(int minorversion, rpc_xprt *xprt, svc_server *serv)
{
	nfs_callback_data *cb_info = &nfs_callback_info[minorversion];
	if (minorversion)
		xprt->bc_serv = serv;
	if (cb_info->task)
		return 0;
	int (*callback_svc)(void *) = nfs4_callback_svc;
	if (minorversion) {
		INIT_LIST_HEAD(&serv->sv_cb_list);
		init_waitqueue_head(&serv->sv_cb_waitq);
		callback_svc = nfs41_callback_svc;
	}
	/* the back channel's transport, if any, goes with the caller's undoing of the namespace */
	svc_rqst *rqstp = svc_prepare_thread(serv, &serv->sv_pools[0], -1);
	if (IS_ERR(rqstp))
		return PTR_ERR(rqstp);
	svc_sock_update_bufs(serv);
	cb_info->serv = serv;
	cb_info->rqst = rqstp;
	task_struct *task = kthread_create(callback_svc, rqstp, "nfsv4.%u-svc", (unsigned)minorversion);
	if (IS_ERR(task)) {
		int ret = PTR_ERR(task);
		svc_exit_thread(rqstp);
		cb_info->serv = nullptr;
		cb_info->rqst = nullptr;
		cb_info->task = nullptr;
		return ret;
	}
	cb_info->task = task;
	rqstp->rq_task = task;
	wake_up_process(task);
	return 0;
}

} // namespace

svc_version_record nfs4_callback_version1 = {
	.vs_vers = 1,
	.vs_nproc = 2,
	.vs_proc = nfs4_callback_procedures1,
	.vs_xdrsize = NFS4_CALLBACK_XDRSIZE,
	.vs_hidden = 1,
	.vs_dispatch = nullptr,
};

svc_version_record nfs4_callback_version4 = {
	.vs_vers = 4,
	.vs_nproc = 2,
	.vs_proc = nfs4_callback_procedures1,
	.vs_xdrsize = NFS4_CALLBACK_XDRSIZE,
	.vs_hidden = 1,
	.vs_dispatch = nullptr,
};

namespace {
svc_version_record *nfs4_callback_version[5] = {
	nullptr, &nfs4_callback_version1, nullptr, nullptr, &nfs4_callback_version4,
};
} // namespace

svc_program_record nfs4_callback_program = {
	.pg_next = nullptr,
	.pg_prog = NFS4_CALLBACK,
	.pg_lovers = 0,
	.pg_hivers = 0,
	.pg_nvers = 5,
	.pg_vers = nfs4_callback_version,
	.pg_name = "NFSv4 callback",
	.pg_class = "nfs",
	.pg_stats = &nfs4_callback_stats,
	.pg_authenticate = nfs_callback_authenticate,
};

int nfs_callback_up(u32 minorversion, rpc_xprt *xprt)
{
	::net *n = xprt->xprt_net;
	/* the records exist for the versions served, no other */
	if (minorversion > NFS4_MAX_MINOR_VERSION) {
		printk(KERN_ERR "NFS: unknown callback version: %d\n", (int)minorversion);
		return -EINVAL;
	}
	guard<mutex_held> g(&nfs_callback_mutex);
	/* a failed start must not leave the connection naming a service it may free */
	svc_server *old_bc_serv = xprt->bc_serv;
	svc_server *serv = nfs_callback_create_svc((int)minorversion);
	if (IS_ERR(serv))
		return PTR_ERR(serv);
	int ret = nfs_callback_up_net((int)minorversion, serv, n);
	if (ret < 0)
		goto err_net;
	ret = nfs_callback_start_svc((int)minorversion, xprt, serv);
	if (ret < 0)
		goto err_start;
	nfs_callback_info[minorversion].users++;
	/* the thread's request record keeps the service */
	svc_destroy(serv);
	return 0;

err_start:
	xprt->bc_serv = old_bc_serv;
	nfs_callback_down_net(minorversion, serv, n);
err_net:
	svc_destroy(serv);
	return ret;
}

void nfs_callback_down(int minorversion, ::net *n)
{
	nfs_callback_data *cb_info = &nfs_callback_info[minorversion];
	guard<mutex_held> g(&nfs_callback_mutex);
	nfs_callback_down_net((u32)minorversion, cb_info->serv, n);
	cb_info->users--;
	if (cb_info->users == 0 && cb_info->task) {
		kthread_stop(cb_info->task);
		svc_exit_thread(cb_info->rqst);
		cb_info->serv = nullptr;
		cb_info->rqst = nullptr;
		cb_info->task = nullptr;
	}
}

/* A GSS caller acts for a version-0 client only as "nfs@" and the client's server name. */
int check_gss_callback_principal(nfs_client *clp, svc_rqst *rqstp)
{
	const char *p = rqstp->rq_cred.cr_principal;
	if (rqstp->rq_authop->flavour != RPC_AUTH_GSS)
		return 1;
	if (clp->cl_minorversion != 0)
		return 0;
	if (p == nullptr)
		return 0;
	if (strncmp(p, "nfs@", 4) != 0)
		return 0;
	p += 4;
	if (!clp->cl_hostname || strcmp(p, clp->cl_hostname) != 0)
		return 0;
	return 1;
}

int nfs_callback_authenticate(svc_rqst *rqstp)
{
	switch (rqstp->rq_authop->flavour) {
	case RPC_AUTH_NULL:
		if (rqstp->rq_proc != 0)
			return SVC_DROP;
		break;
	case RPC_AUTH_GSS:
		/* the back channel takes no GSS callbacks */
		if (rqstp->rq_server->sv_bc_xprt)
			return SVC_DROP;
		break;
	default:
		break;
	}
	return SVC_OK;
}
