/*
 * The lock manager's service: one "lockd" thread serving program 100021
 * on UDP and TCP listeners per namespace, the grace period that opens with
 * a namespace's first user, the settings, and who may call which
 * procedure.
 */
#include <net/net_namespace.h>
#include <net/sunrpc/msg_prot.h>
#include <net/sunrpc/stats.h>
#include <net/sunrpc/svc.h>
#include <net/sunrpc/svc_xprt.h>
#include <net/sunrpc/svcauth.h>
#include <net/sunrpc/svcsock.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/lockd.h>
#include <qarno/moduleparam.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/sysctl.h>
#include <qarno/workqueue.h>

namespace {
constexpr unsigned LOCKD_BUFSIZE = 1352;
constexpr unsigned long LOCKD_DFLT_TIMEO = 10;
constexpr unsigned long NLM_MAX_GRACE = 240, NLM_MIN_TIMEO = 3, NLM_MAX_TIMEO = 20;
constexpr long NLM_MIN_PORT = 0, NLM_MAX_PORT = 65535;

DEFINE_MUTEX(nlmsvc_mutex);
unsigned int nlmsvc_users;     /* under nlmsvc_mutex */
task_struct *nlmsvc_task;      /* under nlmsvc_mutex */
svc_rqst *nlmsvc_rqst;         /* under nlmsvc_mutex */
int makesock_warned;           /* under nlmsvc_mutex: failures since the last success */
} // namespace

unsigned long nlm_grace_period;
unsigned long nlm_timeout = LOCKD_DFLT_TIMEO;
int nlm_udpport, nlm_tcpport;
int nsm_use_hostnames;
unsigned int nlm_max_connections = 1024;
int nsm_local_state;
unsigned long nlmsvc_timeout;
int lockd_net_id;

/* Grace list: changed in process context only, where nothing preempts a list operation. */

void locks_start_grace(::net *net, lock_manager *lm)
{
	list_add(&lm->list, &lockd_net_of(net)->grace_list);
}

void locks_end_grace(lock_manager *lm)
{
	list_del_init(&lm->list);
}

bool locks_in_grace(::net *net) { return !list_empty(&lockd_net_of(net)->grace_list); }

namespace {

unsigned long get_lockd_grace_period()
{
	unsigned long timeo = nlm_timeout ? nlm_timeout : LOCKD_DFLT_TIMEO;
	if (nlm_grace_period)
		return (nlm_grace_period + timeo - 1) / timeo * timeo * HZ;
	return timeo * 5 * HZ;
}

void grace_ender(work_item *grace)
{
	delayed_work *dwork = to_delayed_work(grace);
	lockd_net *ln = container_of(dwork, lockd_net, grace_period_end);
	locks_end_grace(&ln->lockd_manager);
}

void set_grace_period(::net *net)
{
	unsigned long grace_period = get_lockd_grace_period();
	lockd_net *ln = lockd_net_of(net);
	locks_start_grace(net, &ln->lockd_manager);
	cancel_delayed_work_sync(&ln->grace_period_end);
	schedule_delayed_work(&ln->grace_period_end, grace_period);
}

/* SIGKILL with a file service bound: drop what the clients hold and let them reclaim. */
void restart_grace()
{
	if (!nlmsvc_ops)
		return;
	lockd_net *ln = lockd_net_of(&init_net);
	cancel_delayed_work_sync(&ln->grace_period_end);
	locks_end_grace(&ln->lockd_manager);
	nlmsvc_invalidate_all();
	set_grace_period(&init_net);
}

int lockd(void *vrqstp)
{
	svc_rqst *rqstp = static_cast<svc_rqst *>(vrqstp);
	allow_signal(SIGKILL);
	if (!nlm_timeout)
		nlm_timeout = LOCKD_DFLT_TIMEO;
	nlmsvc_timeout = nlm_timeout * HZ;

	while (!kthread_should_stop()) {
		rqstp->rq_server->sv_maxconn = nlm_max_connections;
		if (signal_pending(current)) {
			flush_signals(current);
			restart_grace();
			continue;
		}
		long timeout = (long)nlmsvc_retry_blocked();
		int err = svc_recv(rqstp, timeout);
		if (err == -EAGAIN || err == -EINTR)
			continue;
		svc_process(rqstp);
	}
	flush_signals(current);
	if (nlmsvc_ops)
		nlmsvc_invalidate_all();
	nlm_shutdown_hosts();
	return 0;
}

int create_lockd_listener(svc_server *serv, const char *name, ::net *net, int family, int port)
{
	svc_xprt *xprt = svc_find_xprt(serv, name, net, (sa_family_t)family, 0);
	if (!xprt)
		return svc_create_xprt(serv, name, net, family, (unsigned short)port, 0);
	svc_xprt_put(xprt);
	return 0;
}

int create_lockd_family(svc_server *serv, ::net *net, int family)
{
	int err = create_lockd_listener(serv, "udp", net, family, nlm_udpport);
	if (err < 0)
		return err;
	return create_lockd_listener(serv, "tcp", net, family, nlm_tcpport);
}

int make_socks(svc_server *serv, ::net *net)
{
	int err = create_lockd_family(serv, net, PF_INET);
	if (err >= 0) {
		err = create_lockd_family(serv, net, PF_INET6);
		if (err == -EAFNOSUPPORT)
			err = 0;
	}
	if (err >= 0) {
		makesock_warned = 0;
		return 0;
	}
	if (makesock_warned++ == 0)
		printk(KERN_WARNING "lockd_up: makesock failed, error=%d\n", err);
	/*
	 * The listeners made before the failure go too: a fresh service is
	 * destroyed on the way out and must hold none.
	 */
	svc_close_net(serv, net);
	svc_rpcb_cleanup(serv, net);
	return err;
}

int lockd_up_net(svc_server *serv, ::net *net)
{
	lockd_net *ln = lockd_net_of(net);
	if (ln->nlmsvc_users++)
		return 0;
	int error = svc_bind(serv, net);
	if (!error)
		error = make_socks(serv, net);
	if (error < 0) {
		ln->nlmsvc_users--;
		return error;
	}
	set_grace_period(net);
	return 0;
}

void lockd_down_net(svc_server *serv, ::net *net)
{
	lockd_net *ln = lockd_net_of(net);
	if (!ln->nlmsvc_users) {
		printk(KERN_ERR "lockd_down_net: no users! task=%p, net=%p\n", nlmsvc_task, net);
		BUG();
	}
	if (--ln->nlmsvc_users)
		return;
	nlm_shutdown_hosts_net(net);
	cancel_delayed_work_sync(&ln->grace_period_end);
	locks_end_grace(&ln->lockd_manager);
	svc_shutdown_net(serv, net);
}

int lockd_start_svc(svc_server *serv)
{
	if (nlmsvc_rqst)
		return 0;
	nlmsvc_rqst = svc_prepare_thread(serv, &serv->sv_pools[0], -1);
	if (IS_ERR(nlmsvc_rqst)) {
		int error = PTR_ERR(nlmsvc_rqst);
		printk(KERN_WARNING "lockd_up: svc_rqst allocation failed, error=%d\n", error);
		nlmsvc_rqst = nullptr;
		return error;
	}
	svc_sock_update_bufs(serv);
	serv->sv_maxconn = nlm_max_connections;
	nlmsvc_task = kthread_create(lockd, nlmsvc_rqst, "%s", serv->sv_name);
	if (IS_ERR(nlmsvc_task)) {
		int error = PTR_ERR(nlmsvc_task);
		printk(KERN_WARNING "lockd_up: kthread_run failed, error=%d\n", error);
		svc_exit_thread(nlmsvc_rqst);
		nlmsvc_task = nullptr;
		nlmsvc_rqst = nullptr;
		return error;
	}
	nlmsvc_rqst->rq_task = nlmsvc_task;
	wake_up_process(nlmsvc_task);
	return 0;
}

svc_server *lockd_create_svc()
{
	if (nlmsvc_rqst) {
		svc_server *serv = nlmsvc_rqst->rq_server;
		serv->sv_nrthreads++;
		return serv;
	}
	if (nlmsvc_users)
		printk(KERN_WARNING "lockd_up: no pid, %d users??\n", nlmsvc_users);
	svc_server *serv = svc_create(&nlmsvc_program, LOCKD_BUFSIZE, nullptr);
	if (!serv) {
		printk(KERN_WARNING "lockd_up: create service failed\n");
		return static_cast<svc_server *>(ERR_PTR(-ENOMEM));
	}
	return serv;
}

} // namespace

int lockd_up(::net *net)
{
	guard<mutex_held> g(&nlmsvc_mutex);
	svc_server *serv = lockd_create_svc();
	if (IS_ERR(serv))
		return PTR_ERR(serv);
	int error = lockd_up_net(serv, net);
	if (error >= 0) {
		error = lockd_start_svc(serv);
		if (error < 0)
			lockd_down_net(serv, net);
		else
			nlmsvc_users++;
	}
	/* the thread's reference keeps the service */
	svc_destroy(serv);
	return error;
}

void lockd_down(::net *net)
{
	guard<mutex_held> g(&nlmsvc_mutex);
	lockd_down_net(nlmsvc_rqst ? nlmsvc_rqst->rq_server : nullptr, net);
	if (!nlmsvc_users) {
		printk(KERN_ERR "lockd_down: no users! task=%p\n", nlmsvc_task);
		BUG();
	}
	if (--nlmsvc_users)
		return;
	if (!nlmsvc_task) {
		printk(KERN_ERR "lockd_down: no lockd running.\n");
		BUG();
	}
	kthread_stop(nlmsvc_task);
	svc_exit_thread(nlmsvc_rqst);
	nlmsvc_task = nullptr;
	nlmsvc_rqst = nullptr;
}

/*
 * NULL and the callbacks come from servers and the local status monitor,
 * which are no export clients; their procedures check the caller
 * themselves.
 */
int lockd_authenticate(svc_rqst *rqstp)
{
	rqstp->rq_client = nullptr;
	switch (rqstp->rq_authop->flavour) {
	case RPC_AUTH_NULL:
	case RPC_AUTH_UNIX:
		switch (rqstp->rq_proc) {
		case NLMPROC_NULL:
		case NLMPROC_GRANTED:
		case NLMPROC_GRANTED_MSG:
		case NLMPROC_TEST_RES:
		case NLMPROC_LOCK_RES:
		case NLMPROC_CANCEL_RES:
		case NLMPROC_UNLOCK_RES:
		case NLMPROC_NSM_NOTIFY:
			return SVC_OK;
		}
		return svc_set_client(rqstp);
	}
	return SVC_DENIED;
}

namespace {

svc_version_record *nlmsvc_version[] = { nullptr, &nlmsvc_version1, nullptr, &nlmsvc_version3, &nlmsvc_version4 };
svc_program_stats nlmsvc_stats;

} // namespace

svc_program_record nlmsvc_program = {
	.pg_next = nullptr,
	.pg_prog = NLM_PROGRAM,
	.pg_lovers = 0,
	.pg_hivers = 0,
	.pg_nvers = sizeof(nlmsvc_version) / sizeof(nlmsvc_version[0]),
	.pg_vers = nlmsvc_version,
	.pg_name = "lockd",
	.pg_class = "nfsd",
	.pg_stats = &nlmsvc_stats,
	.pg_authenticate = lockd_authenticate,
};

/* Settings */

namespace {

/* The whole text one number, any base by its prefix: no sign, nothing after it (not even a newline). */
int param_set_min_max_ulong(const char *val, const kernel_param *kp, unsigned long min, unsigned long max)
{
	if (!val)
		return -EINVAL;
	char *endp;
	unsigned long num = simple_strtoul(val, &endp, 0);
	if (endp == val || *endp || num < min || num > max)
		return -EINVAL;
	*static_cast<unsigned long *>(kp->arg) = num;
	return 0;
}

int param_set_grace_period(const char *val, const kernel_param *kp)
{
	return param_set_min_max_ulong(val, kp, 0, NLM_MAX_GRACE);
}

int param_set_timeout(const char *val, const kernel_param *kp)
{
	return param_set_min_max_ulong(val, kp, NLM_MIN_TIMEO, NLM_MAX_TIMEO);
}

int param_set_port(const char *val, const kernel_param *kp)
{
	if (!val)
		return -EINVAL;
	char *endp;
	long num = simple_strtol(val, &endp, 0);
	if (endp == val || *endp || num < NLM_MIN_PORT || num > NLM_MAX_PORT)
		return -EINVAL;
	*static_cast<int *>(kp->arg) = (int)num;
	return 0;
}

const param_ops param_ops_grace_period = { .set = param_set_grace_period, .get = param_get_ulong, .free = nullptr };
const param_ops param_ops_timeout = { .set = param_set_timeout, .get = param_get_ulong, .free = nullptr };
const param_ops param_ops_port = { .set = param_set_port, .get = param_get_int, .free = nullptr };

} // namespace

kernel_param_named("lockd.nlm_grace_period", nlm_grace_period, param_ops_grace_period, 0644);
kernel_param_named("lockd.nlm_timeout", nlm_timeout, param_ops_timeout, 0644);
kernel_param_named("lockd.nlm_udpport", nlm_udpport, param_ops_port, 0644);
kernel_param_named("lockd.nlm_tcpport", nlm_tcpport, param_ops_port, 0644);
kernel_param_named("lockd.nsm_use_hostnames", nsm_use_hostnames, param_ops_bint, 0644);
kernel_param_named("lockd.nlm_max_connections", nlm_max_connections, param_ops_uint, 0644);

namespace {

const unsigned long nlm_grace_period_min = 0, nlm_grace_period_max = NLM_MAX_GRACE;
const unsigned long nlm_timeout_min = NLM_MIN_TIMEO, nlm_timeout_max = NLM_MAX_TIMEO;
const int nlm_port_min = NLM_MIN_PORT, nlm_port_max = NLM_MAX_PORT;

/*
 * The bounded unsigned-long entries: a number outside the bounds is
 * refused with -EINVAL rather than dropped while the write reports
 * success.
 */
int nlm_doulongvec_minmax(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (!write)
		return proc_doulongvec_minmax(table, write, buffer, lenp, ppos);
	unsigned long value = *static_cast<unsigned long *>(table->data);
	ctl_table t = *table;
	t.data = &value;
	t.maxlen = sizeof(value);
	t.extra1 = t.extra2 = nullptr;
	int ret = proc_doulongvec_minmax(&t, write, buffer, lenp, ppos);
	if (ret)
		return ret;
	if (value < *static_cast<const unsigned long *>(table->extra1) ||
	    value > *static_cast<const unsigned long *>(table->extra2))
		return -EINVAL;
	*static_cast<unsigned long *>(table->data) = value;
	return 0;
}

ctl_table nlm_sysctls[] = {
	{
		.procname = "nlm_grace_period",
		.data = &nlm_grace_period,
		.maxlen = sizeof(unsigned long),
		.mode = 0644,
		.child = nullptr,
		.proc_handler = nlm_doulongvec_minmax,
		.poll = nullptr,
		.extra1 = const_cast<unsigned long *>(&nlm_grace_period_min),
		.extra2 = const_cast<unsigned long *>(&nlm_grace_period_max),
	},
	{
		.procname = "nlm_timeout",
		.data = &nlm_timeout,
		.maxlen = sizeof(unsigned long),
		.mode = 0644,
		.child = nullptr,
		.proc_handler = nlm_doulongvec_minmax,
		.poll = nullptr,
		.extra1 = const_cast<unsigned long *>(&nlm_timeout_min),
		.extra2 = const_cast<unsigned long *>(&nlm_timeout_max),
	},
	{
		.procname = "nlm_udpport",
		.data = &nlm_udpport,
		.maxlen = sizeof(int),
		.mode = 0644,
		.child = nullptr,
		.proc_handler = proc_dointvec_minmax,
		.poll = nullptr,
		.extra1 = const_cast<int *>(&nlm_port_min),
		.extra2 = const_cast<int *>(&nlm_port_max),
	},
	{
		.procname = "nlm_tcpport",
		.data = &nlm_tcpport,
		.maxlen = sizeof(int),
		.mode = 0644,
		.child = nullptr,
		.proc_handler = proc_dointvec_minmax,
		.poll = nullptr,
		.extra1 = const_cast<int *>(&nlm_port_min),
		.extra2 = const_cast<int *>(&nlm_port_max),
	},
	{
		.procname = "nsm_use_hostnames",
		.data = &nsm_use_hostnames,
		.maxlen = sizeof(int),
		.mode = 0644,
		.child = nullptr,
		.proc_handler = proc_dointvec,
		.poll = nullptr,
		.extra1 = nullptr,
		.extra2 = nullptr,
	},
	{
		.procname = "nsm_local_state",
		.data = &nsm_local_state,
		.maxlen = sizeof(int),
		.mode = 0644,
		.child = nullptr,
		.proc_handler = proc_dointvec,
		.poll = nullptr,
		.extra1 = nullptr,
		.extra2 = nullptr,
	},
	{},
};
ctl_table nlm_sysctl_dir[] = {
	{ .procname = "nfs", .data = nullptr, .maxlen = 0, .mode = 0555, .child = nlm_sysctls },
	{},
};
ctl_table nlm_sysctl_root[] = {
	{ .procname = "fs", .data = nullptr, .maxlen = 0, .mode = 0555, .child = nlm_sysctl_dir },
	{},
};
ctl_table_header *nlm_sysctl_table;

int lockd_init_net(::net *net)
{
	lockd_net *ln = lockd_net_of(net);
	INIT_DELAYED_WORK(&ln->grace_period_end, grace_ender);
	INIT_LIST_HEAD(&ln->grace_list);
	INIT_LIST_HEAD(&ln->lockd_manager.list);
	return 0;
}

void lockd_exit_net(::net *) {}

pernet_operations lockd_net_ops = {
	.list = {},
	.init = lockd_init_net,
	.exit = lockd_exit_net,
	.exit_batch = nullptr,
	.id = &lockd_net_id,
	.size = sizeof(lockd_net),
};

} // namespace

int init_nlm()
{
	nlm_sysctl_table = register_sysctl_table(nlm_sysctl_root);
	if (!nlm_sysctl_table)
		return -ENOMEM;
	int err = register_pernet_subsys(&lockd_net_ops);
	if (err) {
		unregister_sysctl_table(nlm_sysctl_table);
		nlm_sysctl_table = nullptr;
	}
	return err;
}
device_initcall(init_nlm, 265);

void exit_nlm()
{
	nlm_shutdown_hosts();
	unregister_pernet_subsys(&lockd_net_ops);
	unregister_sysctl_table(nlm_sysctl_table);
	nlm_sysctl_table = nullptr;
}
