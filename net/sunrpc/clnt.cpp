/*
 * RPC clients and the call state machine.
 *
 * A client binds one program version to one transport and one auth; its
 * clones share the transport and hold a reference on their parent. A call
 * is a task whose actions walk the steps below: reserve a slot, refresh
 * the credential, allocate buffers, bind (rpcbind), connect, encode and
 * transmit, wait, decode. Every step names its successor before it does
 * anything that may sleep; a failure either retries through a bounded
 * counter (credential, garbage, rebind: two each) or ends the task. Hard
 * tasks retry timeouts until the server answers.
 *
 * Replies come from the server: their judging reads no word that did not
 * arrive. Statuses from below the client that are internal numbers end a
 * call as errors a caller can pass on; a program's decoder keeps its own.
 *
 * Locks: [B] the client's task list and the namespace's client list, with
 * bottom halves off; the rest of a client is fixed once rpc_create returns.
 */
#include "clnt_internal.h"
#include <net/af_unix.h>
#include <net/sock.h>
#include <net/sunrpc/auth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/netns.h>
#include <net/sunrpc/rpc_pipe_fs.h>
#include <net/sunrpc/stats.h>
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/in.h>
#include <qarno/in6.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/net.h>
#include <qarno/notifier.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/utsname.h>
#include <qarno/wait.h>

// Builds and tears down RPC clients and drives their calls from the first action to the exit.
// rpc_run_task ties a task to its client and hands it to the scheduler, which runs whatever
// tk_action names; each action leaves its result in tk_status for the next one to judge. Retries
// jump back to an earlier action, mostly call_bind, with the request slot and its buffers kept.
// Tasks hold a reference on their client and sit on its list, and this queue is where
// rpc_shutdown_client sleeps until that list is empty.
static DECLARE_WAIT_QUEUE_HEAD(destroy_wait);

// Both sizes count four-byte XDR words, not bytes, and leave out credential and verifier;
// call_allocate adds those as slack.
constexpr unsigned RPC_CALLHDRSIZE = 6; /* XID, type, version, program, version, procedure */
constexpr unsigned RPC_REPHDRSIZE = 4;  /* XID, type, status, accept status */

static void rpc_null_done(rpc_task *, void *) {}
// For callers that take the outcome from the task itself, as rpc_call_sync does with tk_status,
// and so need nothing done on completion.
constinit const rpc_call_ops rpc_default_ops = {
	.rpc_call_prepare = nullptr,
	.rpc_call_done = rpc_null_done,
	.rpc_count_stats = nullptr,
	.rpc_release = nullptr,
};

static void rpcproc_encode_null(rpc_rqst *, xdr_stream *, void *) {}
static int rpcproc_decode_null(rpc_rqst *, xdr_stream *, void *) { return 0; }
// Its zero lengths pass call_allocate because procedure 0 is exempt from the size checks there.
// The decoder does nothing but has to be present: call_transmit treats a procedure without one as
// one-way and would not wait for the reply a ping is after.
constinit const rpc_procedure rpcproc_null = {
	.p_proc = 0,
	.p_encode = rpcproc_encode_null,
	.p_decode = rpcproc_decode_null,
	.p_arglen = 0,
	.p_replen = 0,
	.p_count = 0,
	.p_timer = 0,
	.p_statidx = 0,
	.p_name = nullptr,
};

/*
 * What a caller may see of a status that rose from below the client: the
 * internal numbers (512 and up, but for a restart after a kill) become
 * the nearest error a program knows.
 */
int rpc_caller_status(int status)
{
	switch (status) {
	case -ERESTARTSYS:
		return status;
	case -521: /* bad handle */
		return -ESTALE;
	case -ENOTSUPP:
		return -EOPNOTSUPP;
	}
	// With ERESTARTSYS at 512 this covers -512 to -543, less the values answered above. So -527
	// becomes -EIO, while an ordinary -110 falls through unchanged.
	if (status <= -ERESTARTSYS && status >= -ERESTARTSYS - 31)
		return -EIO;
	return status;
}

// For statuses handed up by the transport or the auth; places that pick the error themselves call
// rpc_exit directly.
static void rpc_exit_with(rpc_task *task, int status) { rpc_exit(task, rpc_caller_status(status)); }

/* Client lists and pipe directories */

static void rpc_register_client(rpc_clnt *clnt)
{
	sunrpc_net *sn = sunrpc_net_of(rpc_net_ns(clnt));
	guard<bh_disabled> g;
	list_add(&clnt->cl_clients, &sn->all_clients);
}

// Works on a client that was registered; its list head was initialised in rpc_new_client.
static void rpc_unregister_client(rpc_clnt *clnt)
{
	guard<bh_disabled> g;
	list_del(&clnt->cl_clients);
}

static void __rpc_clnt_remove_pipedir(rpc_clnt *clnt)
{
	if (!clnt->cl_dentry)
		return;
	// The auth's pipes live inside the client's directory, so they go before the directory does.
	// cl_auth may already be null here, since rpc_free_auth clears it before the client is freed.
	if (clnt->cl_auth && clnt->cl_auth->au_ops->pipes_destroy)
		clnt->cl_auth->au_ops->pipes_destroy(clnt->cl_auth);
	rpc_remove_client_dir(clnt->cl_dentry);
	// A null cl_dentry marks the client as having no directory, which makes a second removal a
	// no-op and lets a later mount event create one again.
	clnt->cl_dentry = nullptr;
}

static void rpc_clnt_remove_pipedir(rpc_clnt *clnt)
{
	net *net = rpc_net_ns(clnt);
	// Without a mounted pipefs in the namespace there is nothing to remove. The superblock is held
	// for the length of the removal.
	if (rpc_get_sb_net(net)) {
		__rpc_clnt_remove_pipedir(clnt);
		rpc_put_sb_net(net);
	}
}

/* The client's "clntN" directory under its program's; null when the program's is missing. */
static dentry *rpc_setup_pipedir_sb(super_block *sb, rpc_clnt *clnt, const char *dir_name)
{
	// Shared by the directories of all programs, so the numbers are not consecutive within one of
	// them.
	static constinit u32 clntid;
	dentry *dir = rpc_d_lookup_sb(sb, dir_name);
	if (!dir) {
		printk(KERN_INFO "RPC: pipefs directory doesn't exist: %s\n", dir_name);
		return nullptr;
	}
	dentry *d;
	// Room enough for the longest name: "clnt" plus eight hex digits and the terminator make 13
	// bytes.
	char name[15];
	for (;;) {
		snprintf(name, sizeof(name), "clnt%x", (unsigned int)clntid++);
		name[sizeof(name) - 1] = '\0';
		d = rpc_create_client_dir(dir, name, clnt);
		if (!IS_ERR(d))
			break;
		// The name is taken, perhaps after the counter wrapped; the loop goes round with the next
		// number. Other errors leave the loop and reach the caller as an error pointer.
		if (PTR_ERR(d) == -EEXIST)
			continue;
		printk(KERN_INFO "RPC: Couldn't create pipefs entry %s/%s, error %d\n", dir_name, name,
		       (int)PTR_ERR(d));
		break;
	}
	// Drops the reference from the lookup on success and failure alike.
	dput(dir);
	return d;
}

// A program without a directory name, an unmounted pipefs and a missing program directory all
// count as success with cl_dentry null. A mount event can supply the directory later, so creating
// a client does not depend on pipefs.
static int rpc_setup_pipedir(rpc_clnt *clnt, const char *dir_name)
{
	clnt->cl_dentry = nullptr;
	if (!dir_name || !*dir_name)
		return 0;
	net *net = rpc_net_ns(clnt);
	super_block *sb = rpc_get_sb_net(net);
	if (!sb)
		return 0;
	dentry *d = rpc_setup_pipedir_sb(sb, clnt, dir_name);
	rpc_put_sb_net(net);
	if (IS_ERR(d))
		return PTR_ERR(d);
	clnt->cl_dentry = d;
	return 0;
}

static bool rpc_clnt_has_pipedir(const rpc_clnt *clnt)
{
	const char *name = clnt->cl_program->pipe_dir_name;
	return name && *name;
}

/* A parent of another program may have no directory to make: it is passed over. */
static bool rpc_clnt_skip_event(const rpc_clnt *clnt, unsigned long event)
{
	// Besides picking the work, this ends the loop in rpc_pipefs_event: once a client has been
	// handled, its cl_dentry has changed and the same event skips it.
	return !rpc_clnt_has_pipedir(clnt) || (event == RPC_PIPEFS_MOUNT && clnt->cl_dentry) ||
	       (event == RPC_PIPEFS_UMOUNT && !clnt->cl_dentry);
}

static int __rpc_clnt_handle_event(rpc_clnt *clnt, unsigned long event, super_block *sb)
{
	switch (event) {
	case RPC_PIPEFS_MOUNT: {
		dentry *d = rpc_setup_pipedir_sb(sb, clnt, clnt->cl_program->pipe_dir_name);
		if (!d)
			return -ENOENT;
		if (IS_ERR(d))
			return PTR_ERR(d);
		clnt->cl_dentry = d;
		if (clnt->cl_auth->au_ops->pipes_create) {
			int err = clnt->cl_auth->au_ops->pipes_create(clnt->cl_auth);
			if (err) {
				// Undoes the directory as well, so that cl_dentry is null again and the client
				// still counts as not set up for a later mount.
				__rpc_clnt_remove_pipedir(clnt);
				return err;
			}
		}
		return 0;
	}
	case RPC_PIPEFS_UMOUNT:
		__rpc_clnt_remove_pipedir(clnt);
		return 0;
	default:
		printk(KERN_ERR "%s: unknown event: %ld\n", "__rpc_clnt_handle_event", (long)event);
		return -ENOTSUPP;
	}
}

// Visits the client and then its ancestors. A root client is its own parent, which is what stops
// the walk, and an error stops it early.
static int __rpc_pipefs_event(rpc_clnt *clnt, unsigned long event, super_block *sb)
{
	int error = 0;
	for (;; clnt = clnt->cl_parent) {
		if (!rpc_clnt_skip_event(clnt, event))
			error = __rpc_clnt_handle_event(clnt, event, sb);
		if (error || clnt == clnt->cl_parent)
			break;
	}
	return error;
}

/* The next client of the namespace the event still has to visit, with a reference. */
static rpc_clnt *rpc_get_client_for_event(net *net, unsigned long event)
{
	sunrpc_net *sn = sunrpc_net_of(net);
	guard<bh_disabled> g;
	rpc_clnt *clnt;
	list_for_each_entry(clnt, &sn->all_clients, cl_clients) {
		if (rpc_clnt_skip_event(clnt, event))
			continue;
		// A count of zero means that the client is already being torn down, so it is passed over.
		if (__atomic_load_n(&clnt->cl_count, __ATOMIC_RELAXED) == 0)
			continue;
		__atomic_add_fetch(&clnt->cl_count, 1, __ATOMIC_RELAXED);
		return clnt;
	}
	return nullptr;
}

// Takes one client at a time because creating and removing directories may sleep, which the list
// guard forbids. The search starts from the head each round, and the reference keeps the client
// alive while the guard is off.
static int rpc_pipefs_event(notifier_block *, unsigned long event, void *ptr)
{
	super_block *sb = static_cast<super_block *>(ptr);
	net *net = static_cast<::net *>(sb->s_fs_info);
	int error = 0;
	rpc_clnt *clnt;
	while ((clnt = rpc_get_client_for_event(net, event))) {
		error = __rpc_pipefs_event(clnt, event, sb);
		rpc_release_client(clnt);
		if (error)
			break;
	}
	return error;
}

static constinit notifier_block rpc_clients_block = {
	.notifier_call = rpc_pipefs_event,
	.next = nullptr,
	.priority = 1,
};

int rpc_clients_notifier_register() { return rpc_pipefs_notifier_register(&rpc_clients_block); }

void rpc_clients_notifier_unregister() { rpc_pipefs_notifier_unregister(&rpc_clients_block); }

/* Client life */

static void rpc_clnt_set_nodename(rpc_clnt *clnt, const char *nodename)
{
	size_t len = strlen(nodename);
	if (len > sizeof(clnt->cl_nodename))
		len = sizeof(clnt->cl_nodename);
	clnt->cl_nodelen = len;
	memcpy(clnt->cl_nodename, nodename, len);
}

/* Takes over the caller's transport reference, dropping it on failure. */
static rpc_clnt *rpc_new_client(const rpc_create_record *args, rpc_xprt *xprt)
{
	const rpc_program_record *program = args->program;
	const rpc_version_record *version;
	rpc_clnt *clnt;
	rpc_auth *auth;
	int err = -EINVAL;

	// Versions index the program's table directly, so with nrvers 4 the highest usable version is
	// 3. The table may have holes, which the null test below catches.
	if (args->version >= program->nrvers)
		goto out_err;
	version = program->version[args->version];
	if (!version)
		goto out_err;

	err = -ENOMEM;
	clnt = static_cast<rpc_clnt *>(kmalloc(sizeof(*clnt), GFP_KERNEL | __GFP_ZERO));
	if (!clnt)
		goto out_err;
	// Every client starts as its own parent, meaning a root; __rpc_clone_client overwrites this
	// for clones.
	clnt->cl_parent = clnt;
	clnt->cl_xprt = xprt;
	clnt->cl_procinfo = version->procs;
	clnt->cl_maxproc = version->nrprocs;
	clnt->cl_protname = program->name;
	// A nonzero prognumber overrides the program's own number, so one program record can serve
	// under another number.
	clnt->cl_prog = args->prognumber ? args->prognumber : program->number;
	clnt->cl_vers = version->number;
	clnt->cl_stats = program->stats;
	clnt->cl_metrics = rpc_alloc_iostats(clnt);
	if (!clnt->cl_metrics)
		goto out_no_stats;
	clnt->cl_program = program;
	INIT_LIST_HEAD(&clnt->cl_tasks);
	INIT_LIST_HEAD(&clnt->cl_clients);
	// A transport that has no port yet needs rpcbind, and the flag lets rpc_force_rebind throw the
	// port away later.
	if (!xprt_bound(xprt))
		clnt->cl_autobind = 1;
	clnt->cl_timeout = xprt->timeout;
	if (args->timeout) {
		// The caller's timeouts are copied into the client, so the record passed in need not
		// outlive this call.
		clnt->cl_timeout_default = *args->timeout;
		clnt->cl_timeout = &clnt->cl_timeout_default;
	}
	clnt->cl_rtt = &clnt->cl_rtt_default;
	rpc_init_rtt(&clnt->cl_rtt_default, clnt->cl_timeout->to_initval);
	if (args->client_name) {
		clnt->cl_principal = kstrdup(args->client_name, GFP_KERNEL);
		if (!clnt->cl_principal)
			goto out_no_principal;
	}
	// The count has to be live before the directory and the auth are set up, since both are handed
	// the client.
	clnt->cl_count = 1;

	err = rpc_setup_pipedir(clnt, program->pipe_dir_name);
	if (err < 0)
		goto out_no_path;

	auth = rpcauth_create(args->authflavor, clnt);
	if (IS_ERR(auth)) {
		printk(KERN_INFO "RPC: Couldn't create auth handle (flavor %u)\n", args->authflavor);
		err = PTR_ERR(auth);
		goto out_no_auth;
	}

	rpc_clnt_set_nodename(clnt, utsname()->nodename);
	// Registered last, when nothing can fail any more, so the error path below has no list entry
	// to undo.
	rpc_register_client(clnt);
	return clnt;

// The labels unwind in reverse order of setup, each falling into the next, and end with the
// transport reference this function took over.
out_no_auth:
	rpc_clnt_remove_pipedir(clnt);
out_no_path:
	kfree(clnt->cl_principal);
out_no_principal:
	rpc_free_iostats(clnt->cl_metrics);
out_no_stats:
	kfree(clnt);
out_err:
	xprt_put(xprt);
	return ERR_PTR<rpc_clnt>(err);
}

rpc_clnt *rpc_create(rpc_create_record *args)
{
	xprt_create_record xprtargs = {
		.ident = args->protocol,
		.net = args->net,
		.srcaddr = args->saddress,
		.dstaddr = args->address,
		.addrlen = args->addrsize,
		.servername = args->servername,
		.bc_xprt = args->bc_xprt,
	};
	// The longest address text, a full IPv6 address, takes 39 characters and the terminator. A
	// socket path longer than 47 characters is cut by snprintf.
	char servername[48];

	if (!xprtargs.servername) {
		switch (args->address->sa_family) {
		case AF_LOCAL: {
			const sockaddr_un *sun = reinterpret_cast<const sockaddr_un *>(args->address);
			snprintf(servername, sizeof(servername), "%s", sun->sun_path);
			break;
		}
		case AF_INET: {
			const sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(args->address);
			snprintf(servername, sizeof(servername), "%pI4", &sin->sin_addr.s_addr);
			break;
		}
		case AF_INET6: {
			const sockaddr_in6 *sin6 = reinterpret_cast<const sockaddr_in6 *>(args->address);
			snprintf(servername, sizeof(servername), "%pI6", &sin6->sin6_addr);
			break;
		}
		default:
			return ERR_PTR<rpc_clnt>(-EINVAL);
		}
		xprtargs.servername = servername;
	}

	rpc_xprt *xprt = xprt_create_transport(&xprtargs);
	// The pointer carries an error number and not an object, so casting it to the client type
	// passes the error on unchanged.
	if (IS_ERR(xprt))
		return reinterpret_cast<rpc_clnt *>(xprt);
	xprt->resvport = (args->flags & RPC_CLNT_CREATE_NONPRIVPORT) ? 0 : 1;

	rpc_clnt *clnt = rpc_new_client(args, xprt);
	if (IS_ERR(clnt))
		return clnt;

	// The ping runs before the chatty and retry flags are set, so a failure prints none of the
	// messages that depend on cl_chatty. On failure the shutdown drops the sole reference, which
	// frees the client and gives back its hold on the transport.
	if (!(args->flags & RPC_CLNT_CREATE_NOPING)) {
		int err = rpc_ping(clnt);
		if (err != 0) {
			rpc_shutdown_client(clnt);
			return ERR_PTR<rpc_clnt>(err);
		}
	}

	// Clients are soft unless asked otherwise: rpc_task_set_client copies this onto their tasks,
	// and call_timeout then gives up at a major timeout.
	clnt->cl_softrtry = (args->flags & RPC_CLNT_CREATE_HARDRTRY) ? 0 : 1;
	if (args->flags & RPC_CLNT_CREATE_AUTOBIND)
		clnt->cl_autobind = 1;
	if (args->flags & RPC_CLNT_CREATE_DISCRTRY)
		clnt->cl_discrtry = 1;
	if (!(args->flags & RPC_CLNT_CREATE_QUIET))
		clnt->cl_chatty = 1;
	return clnt;
}

static rpc_clnt *__rpc_clone_client(rpc_create_record *args, rpc_clnt *clnt)
{
	rpc_xprt *xprt = xprt_get(clnt->cl_xprt);
	if (!xprt)
		return ERR_PTR<rpc_clnt>(-ENOMEM);
	args->servername = xprt->servername;
	rpc_clnt *made = rpc_new_client(args, xprt);
	if (IS_ERR(made))
		return made;
	// The parent is counted after the clone exists, so the failure path above has nothing to
	// return. rpc_free_client drops this reference when the clone goes.
	__atomic_add_fetch(&clnt->cl_count, 1, __ATOMIC_RELAXED);
	made->cl_parent = clnt;
	// With the flag clear, rpc_force_rebind does nothing on behalf of a clone and leaves the
	// shared transport's bound bit alone.
	made->cl_autobind = 0;
	made->cl_softrtry = clnt->cl_softrtry;
	made->cl_discrtry = clnt->cl_discrtry;
	made->cl_chatty = clnt->cl_chatty;
	return made;
}

rpc_clnt *rpc_clone_client_set_auth(rpc_clnt *clnt, u32 flavor)
{
	rpc_create_record args = {};
	args.program = clnt->cl_program;
	// Passes the number in use rather than the program's default, so an overridden program number
	// carries over to the clone.
	args.prognumber = clnt->cl_prog;
	args.version = clnt->cl_vers;
	args.authflavor = flavor;
	args.client_name = clnt->cl_principal;
	return __rpc_clone_client(&args, clnt);
}

rpc_clnt *rpc_clone_client(rpc_clnt *clnt) { return rpc_clone_client_set_auth(clnt, clnt->cl_auth->au_flavor); }

rpc_clnt *rpc_bind_new_program(rpc_clnt *old, const rpc_program_record *program, u32 vers)
{
	rpc_create_record args = {};
	args.program = program;
	args.prognumber = program->number;
	args.version = vers;
	args.authflavor = old->cl_auth->au_flavor;
	args.client_name = old->cl_principal;
	rpc_clnt *clnt = __rpc_clone_client(&args, old);
	if (IS_ERR(clnt))
		return clnt;
	// The new program may not be served at the other end, and the ping finds out before the client
	// is handed over. A failed clone is shut down, which also returns its reference on the old
	// client.
	int err = rpc_ping(clnt);
	if (err != 0) {
		rpc_shutdown_client(clnt);
		return ERR_PTR<rpc_clnt>(err);
	}
	return clnt;
}

void rpc_killall_tasks(rpc_clnt *clnt)
{
	if (list_empty(&clnt->cl_tasks))
		return;
	guard<bh_disabled> g;
	rpc_task *task;
	list_for_each_entry(task, &clnt->cl_tasks, tk_task) {
		// Tasks not yet activated are left for a later pass of rpc_shutdown_client, and the KILLED
		// flag keeps a task from being exited twice when passes overlap its ending.
		if (!RPC_IS_ACTIVATED(task) || (task->tk_flags & RPC_TASK_KILLED))
			continue;
		task->tk_flags |= RPC_TASK_KILLED;
		rpc_exit(task, -EIO);
	}
}

// Gives up the caller's reference, so the client must not be used afterwards. It may sleep for as
// long as tasks remain, and no signal cuts the wait short.
void rpc_shutdown_client(rpc_clnt *clnt)
{
	while (!list_empty(&clnt->cl_tasks)) {
		rpc_killall_tasks(clnt);
		DEFINE_WAIT(wait);
		prepare_to_wait(&destroy_wait, &wait, TASK_UNINTERRUPTIBLE);
		// Tested again after joining the queue: if the last task left in between, its wakeup was
		// already spent and sleeping would waste the full second. The timeout also starts another
		// killing pass, and a wakeup meant for another client just goes round the loop.
		if (!list_empty(&clnt->cl_tasks))
			schedule_timeout(HZ);
		finish_wait(&destroy_wait, &wait);
	}
	rpc_release_client(clnt);
}

static void rpc_free_client(rpc_clnt *clnt)
{
	// Releasing the parent may free it in turn, so a chain of clones unwinds from here upwards.
	if (clnt->cl_parent != clnt)
		rpc_release_client(clnt->cl_parent);
	rpc_unregister_client(clnt);
	rpc_clnt_remove_pipedir(clnt);
	rpc_free_iostats(clnt->cl_metrics);
	kfree(clnt->cl_principal);
	xprt_put(clnt->cl_xprt);
	kfree(clnt);
}

/* The auth may use the client while it goes, so the client outlives it by a reference. */
static void rpc_free_auth(rpc_clnt *clnt)
{
	if (!clnt->cl_auth) {
		rpc_free_client(clnt);
		return;
	}
	// The count is zero on entry and is raised to one, so that a reference taken and dropped by
	// the auth on its way out cannot reach zero and free the client underneath. If the auth still
	// holds one afterwards, its later release comes back here, finds cl_auth null and frees the
	// client.
	__atomic_add_fetch(&clnt->cl_count, 1, __ATOMIC_RELAXED);
	rpcauth_release(clnt->cl_auth);
	clnt->cl_auth = nullptr;
	if (__atomic_sub_fetch(&clnt->cl_count, 1, __ATOMIC_ACQ_REL) == 0)
		rpc_free_client(clnt);
}

void rpc_release_client(rpc_clnt *clnt)
{
	// The list is looked at before the count is dropped, because afterwards the client may be
	// gone.
	if (list_empty(&clnt->cl_tasks))
		wake_up(&destroy_wait);
	if (__atomic_sub_fetch(&clnt->cl_count, 1, __ATOMIC_ACQ_REL) == 0)
		rpc_free_auth(clnt);
}

/* Calls */

void rpc_task_release_client(rpc_task *task)
{
	rpc_clnt *clnt = task->tk_client;
	if (!clnt)
		return;
	{
		guard<bh_disabled> g;
		list_del(&task->tk_task);
	}
	// Clearing the pointer makes a second call harmless, which rpc_task_reset_client relies on.
	task->tk_client = nullptr;
	rpc_release_client(clnt);
}

// Takes a client reference and puts the task on the client's list, where rpc_killall_tasks can
// find it. A null client leaves the task as it is.
static void rpc_task_set_client(rpc_task *task, rpc_clnt *clnt)
{
	if (!clnt)
		return;
	rpc_task_release_client(task);
	task->tk_client = clnt;
	__atomic_add_fetch(&clnt->cl_count, 1, __ATOMIC_RELAXED);
	if (clnt->cl_softrtry)
		task->tk_flags |= RPC_TASK_SOFT;
	/* reserves are only worth asking for while some socket may draw on them */
	if (clnt->cl_xprt->swapper && __atomic_load_n(&memalloc_socks, __ATOMIC_RELAXED))
		task->tk_flags |= RPC_TASK_SWAPPER;
	guard<bh_disabled> g;
	list_add_tail(&task->tk_task, &clnt->cl_tasks);
}

void rpc_task_reset_client(rpc_task *task, rpc_clnt *clnt)
{
	rpc_task_release_client(task);
	rpc_task_set_client(task, clnt);
}

// The message itself is copied and may live on the caller's stack, but the argument and result
// pointers are not followed: what they point to must last until the task is done. The credential
// gets its own reference, so rpc_ping can drop its own.
static void rpc_task_set_rpc_message(rpc_task *task, const rpc_message *msg)
{
	if (!msg)
		return;
	task->tk_msg.rpc_proc = msg->rpc_proc;
	task->tk_msg.rpc_argp = msg->rpc_argp;
	task->tk_msg.rpc_resp = msg->rpc_resp;
	if (msg->rpc_cred)
		task->tk_msg.rpc_cred = get_rpccred(msg->rpc_cred);
}

// Returns the task with a reference that the caller must drop with rpc_put_task, or an error
// pointer.
rpc_task *rpc_run_task(const rpc_task_setup_record *setup)
{
	rpc_task *task = rpc_new_task(setup);
	if (IS_ERR(task))
		return task;
	rpc_task_set_client(task, setup->rpc_client);
	rpc_task_set_rpc_message(task, setup->rpc_message);
	// An action already set by rpc_new_task is kept; otherwise the call begins at call_start.
	if (!task->tk_action)
		rpc_call_start(task);
	// Taken before rpc_execute, since the task may run to its end in there and drop its own
	// reference; without this the returned pointer could be stale.
	__atomic_add_fetch(&task->tk_count, 1, __ATOMIC_RELAXED);
	rpc_execute(task);
	return task;
}

int rpc_call_sync(rpc_clnt *clnt, const rpc_message *msg, int flags)
{
	if (flags & RPC_TASK_ASYNC) {
		WARN_ONCE(1, "rpc_call_sync: asynchronous flag given\n");
		return -EINVAL;
	}
	rpc_task_setup_record setup = {};
	setup.rpc_client = clnt;
	setup.rpc_message = msg;
	setup.callback_ops = &rpc_default_ops;
	setup.flags = flags;
	rpc_task *task = rpc_run_task(&setup);
	if (IS_ERR(task))
		return PTR_ERR(task);
	// Read before the put, which may free the task.
	int status = task->tk_status;
	rpc_put_task(task);
	return status;
}

// Zero means that the call was started, not that it succeeded; the outcome reaches the caller
// through ops.
int rpc_call_async(rpc_clnt *clnt, const rpc_message *msg, int flags, const rpc_call_ops *ops, void *calldata)
{
	rpc_task_setup_record setup = {};
	setup.rpc_client = clnt;
	setup.rpc_message = msg;
	setup.callback_ops = ops;
	setup.callback_data = calldata;
	setup.flags = flags | RPC_TASK_ASYNC;
	rpc_task *task = rpc_run_task(&setup);
	if (IS_ERR(task))
		return PTR_ERR(task);
	rpc_put_task(task);
	return 0;
}

rpc_task *rpc_call_null(rpc_clnt *clnt, rpc_cred *cred, int flags)
{
	rpc_message msg = {};
	msg.rpc_proc = &rpcproc_null;
	msg.rpc_cred = cred;
	rpc_task_setup_record setup = {};
	setup.rpc_client = clnt;
	setup.rpc_message = &msg;
	setup.callback_ops = &rpc_default_ops;
	setup.flags = flags;
	return rpc_run_task(&setup);
}

int rpc_ping(rpc_clnt *clnt)
{
	rpc_cred *cred = nul_lookup_cred(nullptr, nullptr, 0);
	rpc_message msg = {};
	msg.rpc_proc = &rpcproc_null;
	msg.rpc_cred = cred;
	// Soft and soft-connect together make a dead or unreachable server end the ping with an error
	// instead of being retried for ever as a hard task would.
	int err = rpc_call_sync(clnt, &msg, RPC_TASK_SOFT | RPC_TASK_SOFTCONN);
	put_rpccred(cred);
	return err;
}

void rpc_call_start(rpc_task *task) { task->tk_action = call_start; }

// Returns 1 when the task will run again from call_start and 0 when it has been killed and must be
// left to end.
int rpc_restart_call(rpc_task *task)
{
	if (RPC_ASSASSINATED(task))
		return 0;
	task->tk_action = call_start;
	return 1;
}

int rpc_restart_call_prepare(rpc_task *task)
{
	if (RPC_ASSASSINATED(task))
		return 0;
	task->tk_action = call_start;
	// Goes through the prepare callback again where there is one, so the caller can renew its
	// arguments before the call starts over.
	if (task->tk_ops->rpc_call_prepare)
		task->tk_action = rpc_prepare_task;
	return 1;
}

/* The call state machine */

static rpc_program_stats *stats_of(rpc_task *task) { return task->tk_client->cl_stats; }

void call_start(rpc_task *task)
{
	const rpc_procedure *proc = task->tk_msg.rpc_proc;
	/* the tables reached through a version record are writable; the NULL ping's is not */
	if (proc != &rpcproc_null)
		const_cast<rpc_procedure *>(proc)->p_count++;
	if (stats_of(task))
		stats_of(task)->rpccnt++;
	task->tk_action = call_reserve;
}

void call_reserve(rpc_task *task)
{
	task->tk_status = 0;
	task->tk_action = call_reserveresult;
	xprt_reserve(task);
}

// Status and slot have to agree. Success without a slot ends in -EIO, and a failure that still
// brought a slot returns it first, or it would leak from the transport. Of the failures, -ENOMEM
// retries after a quarter of a second and -EAGAIN at once.
void call_reserveresult(rpc_task *task)
{
	int status = task->tk_status;
	task->tk_status = 0;
	if (status >= 0) {
		if (task->tk_rqstp) {
			task->tk_action = call_refresh;
			return;
		}
		printk(KERN_ERR "%s: status=%d, but no request slot, exiting\n", "call_reserveresult", status);
		rpc_exit(task, -EIO);
		return;
	}
	if (task->tk_rqstp) {
		printk(KERN_ERR "%s: status=%d, request allocated anyway\n", "call_reserveresult", status);
		xprt_release(task);
	}
	switch (status) {
	case -ENOMEM:
		rpc_delay(task, HZ >> 2);
		[[fallthrough]];
	case -EAGAIN:
		task->tk_action = call_reserve;
		return;
	case -EIO:
		break;
	default:
		printk(KERN_ERR "%s: unrecognized error %d, exiting\n", "call_reserveresult", status);
	}
	rpc_exit_with(task, status);
}

void call_refresh(rpc_task *task)
{
	task->tk_action = call_refreshresult;
	task->tk_status = 0;
	if (stats_of(task))
		stats_of(task)->rpcauthrefresh++;
	rpcauth_refreshcred(task);
}

void call_refreshresult(rpc_task *task)
{
	int status = task->tk_status;
	task->tk_status = 0;
	// Set ahead of the switch so that a refresh which reported success but left the credential out
	// of date simply goes round again, without using up a retry.
	task->tk_action = call_refresh;
	switch (status) {
	case 0:
		if (rpcauth_uptodatecred(task))
			task->tk_action = call_allocate;
		return;
	case -ETIMEDOUT:
		rpc_delay(task, 3 * HZ);
		[[fallthrough]];
	case -EKEYEXPIRED:
	case -EAGAIN:
		// What the caller sees once the retries run out. With two allowed, the third such failure
		// ends the call with -EACCES; rpc_verify_header draws on the same counter.
		status = -EACCES;
		if (!task->tk_cred_retry)
			break;
		task->tk_cred_retry--;
		return;
	}
	rpc_exit_with(task, status);
}

void call_allocate(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	rpc_xprt *xprt = req->rq_xprt;
	const rpc_procedure *proc = task->tk_msg.rpc_proc;

	task->tk_status = 0;
	task->tk_action = call_bind;
	// A retry that kept its slot also kept its buffer, so it passes straight through.
	if (req->rq_buffer)
		return;
	if (proc->p_proc != 0) {
		BUG_ON(proc->p_arglen == 0);
		if (proc->p_decode)
			BUG_ON(proc->p_replen == 0);
	}
	unsigned int slack = req->rq_cred->cr_auth->au_cslack;
	// A call carries a credential and a verifier, hence twice the slack; a reply has just a
	// verifier. With slack 8, p_arglen 10 and p_replen 5 the call gets (6 + 16 + 10) * 4 = 128
	// bytes and the reply (4 + 8 + 5) * 4 = 68, from one allocation of 196.
	req->rq_callsize = (RPC_CALLHDRSIZE + 2 * slack + proc->p_arglen) * 4;
	req->rq_rcvsize = (RPC_REPHDRSIZE + slack + proc->p_replen) * 4;
	req->rq_buffer = static_cast<__be32 *>(xprt->ops->buf_alloc(task, req->rq_callsize + req->rq_rcvsize));
	if (req->rq_buffer)
		return;
	// Lack of memory is waited out, a sixteenth of a second at a time. A synchronous task gives up
	// if its process has a fatal signal pending; an asynchronous one has no process of its own to
	// ask.
	if (RPC_IS_ASYNC(task) || !fatal_signal_pending(get_current())) {
		task->tk_action = call_allocate;
		rpc_delay(task, HZ >> 4);
		return;
	}
	rpc_exit(task, -ERESTARTSYS);
}

void call_bind(rpc_task *task)
{
	rpc_xprt *xprt = task->tk_rqstp->rq_xprt;
	task->tk_action = call_connect;
	// A transport that already knows its port skips rpcbind. Clearing the bound bit, as
	// rpc_force_rebind does, is what sends a later pass through here again.
	if (!xprt_bound(xprt)) {
		task->tk_action = call_bind_status;
		task->tk_timeout = xprt->bind_timeout;
		xprt->ops->rpcbind(task);
	}
}

void call_bind_status(rpc_task *task)
{
	int status = -EIO;
	if (task->tk_status >= 0) {
		task->tk_status = 0;
		task->tk_action = call_connect;
		return;
	}
	switch (task->tk_status) {
	case -ENOMEM:
		rpc_delay(task, HZ >> 2);
		goto retry_timeout;
	case -EACCES:
		/* the program or version is not registered at the server */
		if (task->tk_msg.rpc_proc->p_proc == 0) {
			// A ping exists to find this out, so it ends at once. Other procedures wait three
			// seconds and try again while tk_rebind_retry lasts, then fail with the -EIO set at
			// the top.
			status = -EOPNOTSUPP;
			break;
		}
		if (task->tk_rebind_retry == 0)
			break;
		task->tk_rebind_retry--;
		rpc_delay(task, 3 * HZ);
		goto retry_timeout;
	case -ETIMEDOUT:
		goto retry_timeout;
	case -EPROTONOSUPPORT:
		/* the rpcbind client falls back to an older version */
		task->tk_status = 0;
		task->tk_action = call_bind;
		return;
	case -ECONNREFUSED:
	case -ECONNRESET:
	case -ENOTCONN:
	case -EHOSTDOWN:
	case -EHOSTUNREACH:
	case -ENETUNREACH:
	case -EPIPE:
		// A soft-connect task gets the real error straight away; others wait five seconds and let
		// call_timeout decide whether to go on.
		if (RPC_IS_SOFTCONN(task)) {
			status = task->tk_status;
			break;
		}
		rpc_delay(task, 5 * HZ);
		goto retry_timeout;
	default:
		break;
	}
	rpc_exit(task, status);
	return;
retry_timeout:
	// Passing through call_timeout charges the attempt against the timeout schedule and clears
	// tk_status before the next bind.
	task->tk_action = call_timeout;
}

void call_connect(rpc_task *task)
{
	rpc_xprt *xprt = task->tk_rqstp->rq_xprt;
	task->tk_action = call_transmit;
	if (!xprt_connected(xprt)) {
		task->tk_action = call_connect_status;
		// An error is already recorded, so call_connect_status judges it without another
		// connection attempt.
		if (task->tk_status < 0)
			return;
		xprt_connect(task);
	}
}

void call_connect_status(rpc_task *task)
{
	int status = task->tk_status;
	// -EAGAIN goes on to transmit as if connected; should the connection be missing after all, an
	// error such as -ENOTCONN leads through call_status back to call_bind.
	if (status >= 0 || status == -EAGAIN) {
		if (stats_of(task))
			stats_of(task)->netreconn++;
		task->tk_status = 0;
		task->tk_action = call_transmit;
		return;
	}
	if (status == -ETIMEDOUT) {
		task->tk_action = call_timeout;
		return;
	}
	rpc_exit(task, -EIO);
}

// Puts the whole room into the head and sets len to zero. For the send buffer that zero has a
// meaning: call_transmit takes it as not yet encoded.
static void rpc_xdr_buf_init(xdr_buf *buf, void *start, size_t len)
{
	buf->head.iov_base = start;
	buf->head.iov_len = len;
	buf->tail.iov_base = nullptr;
	buf->tail.iov_len = 0;
	buf->pages = nullptr;
	buf->page_base = 0;
	buf->page_len = 0;
	buf->flags = 0;
	buf->len = 0;
	buf->buflen = len;
}

static __be32 *rpc_encode_header(rpc_task *task)
{
	rpc_clnt *clnt = task->tk_client;
	rpc_rqst *req = task->tk_rqstp;
	kvec *head = &req->rq_snd_buf.head;
	__be32 *p = static_cast<__be32 *>(head->iov_base);

	// Room for the transport's own leading words and the six header words is checked before
	// anything is written. With tsh_size 1 that is seven words, or 28 bytes.
	if (rpc_call_words_left(req, p) < req->rq_xprt->tsh_size + RPC_CALLHDRSIZE)
		return nullptr;
	// These words are skipped, not filled: they belong to the transport.
	p += req->rq_xprt->tsh_size;
	*p++ = req->rq_xid;
	*p++ = cpu_to_be32(RPC_CALL);
	*p++ = cpu_to_be32(RPC_VERSION);
	*p++ = cpu_to_be32(clnt->cl_prog);
	*p++ = cpu_to_be32(clnt->cl_vers);
	*p++ = cpu_to_be32(task->tk_msg.rpc_proc->p_proc);
	p = rpcauth_marshcred(task, p);
	if (p) {
		// Counts from the start of the buffer, so the transport's words are included. A nonzero
		// len is also what marks the request as encoded.
		head->iov_len = reinterpret_cast<u8 *>(p) - static_cast<u8 *>(head->iov_base);
		req->rq_snd_buf.len = head->iov_len;
	}
	return p;
}

static void rpc_xdr_encode(rpc_task *task)
{
	rpc_rqst *req = task->tk_rqstp;
	rpc_xdr_buf_init(&req->rq_snd_buf, req->rq_buffer, req->rq_callsize);
	// The reply area begins right behind the call area in the same allocation; with the sizes
	// worked out in call_allocate, at byte 128.
	rpc_xdr_buf_init(&req->rq_rcv_buf, reinterpret_cast<u8 *>(req->rq_buffer) + req->rq_callsize,
			 req->rq_rcvsize);
	__be32 *p = rpc_encode_header(task);
	if (!p) {
		printk(KERN_INFO "RPC: couldn't encode RPC header, exit EIO\n");
		rpc_exit(task, -EIO);
		return;
	}
	kxdreproc_t encode = task->tk_msg.rpc_proc->p_encode;
	// Without an encoder the call consists of the header alone and tk_status stays zero.
	if (!encode)
		return;
	task->tk_status = rpcauth_wrap_req(task, encode, req, p, task->tk_msg.rpc_argp);
}

// A zero length makes the next call_transmit encode anew, and zero bytes sent makes it start from
// the beginning of the request.
static void rpc_task_force_reencode(rpc_task *task)
{
	task->tk_rqstp->rq_snd_buf.len = 0;
	task->tk_rqstp->rq_bytes_sent = 0;
}

void call_transmit(rpc_task *task)
{
	task->tk_action = call_status;
	if (task->tk_status < 0)
		return;
	// Encoding and sending happen once this has succeeded; a nonzero status goes to call_status
	// instead.
	task->tk_status = xprt_prepare_transmit(task);
	if (task->tk_status != 0)
		return;
	task->tk_action = call_transmit_status;
	// A request that was sent in part comes back with its length still set, so it is not encoded
	// again and the sending resumes where it stopped.
	if (task->tk_rqstp->rq_snd_buf.len == 0) {
		rpc_xdr_encode(task);
		if (task->tk_status != 0) {
			if (task->tk_status == -EAGAIN)
				rpc_delay(task, HZ >> 4);
			else
				rpc_exit_with(task, task->tk_status);
			return;
		}
	}
	xprt_transmit(task);
	if (task->tk_status < 0)
		return;
	// Called directly rather than left to the scheduler, so that the send lock is given up now and
	// not held while the task waits for its reply.
	call_transmit_status(task);
	if (task->tk_msg.rpc_proc->p_decode)
		return;
	/* one-way call: no reply to wait for */
	task->tk_action = rpc_exit_task;
	// The task may have been put on the pending queue to wait for a reply. As none will come, it
	// is woken here and goes on to its exit.
	rpc_wake_up_queued_task(&task->tk_rqstp->rq_xprt->pending, task);
}

void call_transmit_status(rpc_task *task)
{
	task->tk_action = call_status;
	switch (task->tk_status) {
	case -EAGAIN:
		/* the send lock stays held while the task waits for socket space */
		break;
	// Includes plain success: the request is out, the lock is released, and a later retransmission
	// encodes afresh.
	default:
		xprt_end_transmit(task);
		rpc_task_force_reencode(task);
		break;
	case -ECONNREFUSED:
	case -EHOSTDOWN:
	case -EHOSTUNREACH:
	case -ENETUNREACH:
		if (RPC_IS_SOFTCONN(task)) {
			xprt_end_transmit(task);
			rpc_exit(task, task->tk_status);
			break;
		}
		[[fallthrough]];
	case -ECONNRESET:
	case -ENOTCONN:
	case -EPIPE:
		rpc_task_force_reencode(task);
	}
}

void call_status(rpc_task *task)
{
	rpc_clnt *clnt = task->tk_client;
	rpc_rqst *req = task->tk_rqstp;

	// A reply that has arrived outweighs an error such as a timeout noted in the meantime,
	// provided no partial send is outstanding. Its byte count becomes the status and leads to
	// call_decode.
	if (req->rq_reply_bytes_recvd > 0 && !req->rq_bytes_sent)
		task->tk_status = req->rq_reply_bytes_recvd;
	int status = task->tk_status;
	if (status >= 0) {
		task->tk_action = call_decode;
		return;
	}
	task->tk_status = 0;
	switch (status) {
	case -EHOSTDOWN:
	case -EHOSTUNREACH:
	case -ENETUNREACH:
		// An unreachable host is given three seconds and then handled like a timeout.
		rpc_delay(task, 3 * HZ);
		[[fallthrough]];
	case -ETIMEDOUT:
		task->tk_action = call_timeout;
		// Such a client retransmits on a fresh connection. The cookie identifies the connection
		// the request used, so that a newer one is not torn down.
		if (clnt->cl_discrtry)
			xprt_conditional_disconnect(req->rq_xprt, req->rq_connect_cookie);
		break;
	case -ECONNRESET:
	case -ECONNREFUSED:
		// The server may have come back on another port, so the next call_bind should ask rpcbind
		// again; this has effect if cl_autobind is set.
		rpc_force_rebind(clnt);
		rpc_delay(task, 3 * HZ);
		[[fallthrough]];
	case -EPIPE:
	case -ENOTCONN:
		task->tk_action = call_bind;
		break;
	case -EAGAIN:
		task->tk_action = call_transmit;
		break;
	case -EIO:
		rpc_exit(task, status);
		break;
	default:
		if (clnt->cl_chatty)
			printk("%s: RPC call returned error %d\n", clnt->cl_protname, -status);
		rpc_exit_with(task, status);
	}
}

void call_timeout(rpc_task *task)
{
	rpc_clnt *clnt = task->tk_client;
	// Zero means a minor timeout: the schedule still has retransmissions left, and the task goes
	// on without being judged.
	if (xprt_adjust_timeout(task->tk_rqstp) == 0)
		goto retry;

	task->tk_timeouts++;
	// Tested before plain soft, so a task with both flags, like a ping, ends with -ETIMEDOUT
	// rather than -EIO.
	if (RPC_IS_SOFTCONN(task)) {
		rpc_exit(task, -ETIMEDOUT);
		return;
	}
	if (RPC_IS_SOFT(task)) {
		if (clnt->cl_chatty)
			printk(KERN_NOTICE "%s: server %s not responding, timed out\n", clnt->cl_protname,
			       clnt->cl_xprt->servername);
		rpc_exit(task, (task->tk_flags & RPC_TASK_TIMEOUT) ? -ETIMEDOUT : -EIO);
		return;
	}
	// The flag limits the message to one per outage; call_decode clears it when a reply arrives
	// and prints the matching OK.
	if (!(task->tk_flags & RPC_CALL_MAJORSEEN)) {
		task->tk_flags |= RPC_CALL_MAJORSEEN;
		if (clnt->cl_chatty)
			printk(KERN_NOTICE "%s: server %s not responding, still trying\n", clnt->cl_protname,
			       clnt->cl_xprt->servername);
	}
	rpc_force_rebind(clnt);
	/* the server may have lost the credential's context: make it fresh */
	rpcauth_invalcred(task);
// Reached after minor timeouts and by hard tasks after major ones.
retry:
	if (stats_of(task))
		stats_of(task)->rpcretrans++;
	task->tk_action = call_bind;
	task->tk_status = 0;
}

/*
 * Judges the reply header: the position of the results, or an error
 * pointer: -EAGAIN when the task is to retry (its next action set),
 * another error when it has been exited with it.
 */
static __be32 *rpc_verify_header(rpc_task *task)
{
	rpc_clnt *clnt = task->tk_client;
	rpc_rqst *req = task->tk_rqstp;
	__be32 *p = static_cast<__be32 *>(req->rq_rcv_buf.head.iov_base);
	int error = -EACCES;
	u32 n;

	// XDR data comes in whole four-byte words, so a length of, say, 30 bytes cannot be a proper
	// reply.
	if (req->rq_rcv_buf.len & 3) {
		error = -EIO;
		goto out_err;
	}
	// Each read below is preceded by such a count of the words that arrived, and new reads have to
	// keep to that.
	if (rpc_reply_words_left(req, p) < 3)
		goto out_garbage;
	p++; /* the XID, matched by the transport */
	if (be32_to_cpu(*p++) != RPC_REPLY)
		goto out_garbage;
	// A denied message: one word with the reason follows, and for an authentication error one more
	// with the detail.
	if (be32_to_cpu(*p++) != RPC_MSG_ACCEPTED) {
		if (rpc_reply_words_left(req, p) < 1)
			goto out_garbage;
		n = be32_to_cpu(*p++);
		if (n == RPC_MISMATCH) {
			error = -EPROTONOSUPPORT;
			goto out_err;
		}
		if (n != RPC_AUTH_ERROR) {
			error = -EIO;
			goto out_err;
		}
		if (rpc_reply_words_left(req, p) < 1)
			goto out_garbage;
		switch (be32_to_cpu(*p++)) {
		case RPC_AUTH_REJECTEDCRED:
		case RPC_AUTH_REJECTEDVERF:
		case RPCSEC_GSS_CREDPROBLEM:
		case RPCSEC_GSS_CTXPROBLEM:
			// Once the retries are spent, the break leaves error at its initial -EACCES.
			if (!task->tk_cred_retry)
				break;
			task->tk_cred_retry--;
			rpcauth_invalcred(task);
			/* a new slot, so a new XID */
			xprt_release(task);
			// The slot is gone, so the task has to start again from the reservation; call_decode
			// notices that its request is no longer the task's.
			task->tk_action = call_reserve;
			return ERR_PTR<__be32>(-EAGAIN);
		case RPC_AUTH_BADCRED:
		case RPC_AUTH_BADVERF:
			if (!task->tk_garb_retry)
				break;
			task->tk_garb_retry--;
			task->tk_action = call_bind;
			return ERR_PTR<__be32>(-EAGAIN);
		case RPC_AUTH_TOOWEAK:
			printk(KERN_NOTICE "RPC: server %s requires stronger authentication.\n",
			       clnt->cl_xprt->servername);
			break;
		// An authentication status not listed above ends the call with -EIO instead of -EACCES.
		default:
			error = -EIO;
		}
		goto out_err;
	}
	// Returns the position behind the verifier, or null if it does not hold. With an empty
	// verifier, two words for flavor and length, the accept status is the sixth word, at byte 20.
	p = rpcauth_checkverf(task, p);
	if (!p || rpc_reply_words_left(req, p) < 1)
		goto out_garbage;
	switch (be32_to_cpu(*p++)) {
	case RPC_SUCCESS:
		return p;
	case RPC_PROG_UNAVAIL:
		error = -EPFNOSUPPORT;
		goto out_err;
	case RPC_PROG_MISMATCH:
		error = -EPROTONOSUPPORT;
		goto out_err;
	case RPC_PROC_UNAVAIL:
		error = -EOPNOTSUPP;
		goto out_err;
	default:
		break;
	}
// Collects truncated headers, failed verifiers and accept statuses not named above. Given two
// retries, the third such reply ends the call with -EIO.
out_garbage:
	if (stats_of(task))
		stats_of(task)->rpcgarbage++;
	if (task->tk_garb_retry) {
		task->tk_garb_retry--;
		task->tk_action = call_bind;
		return ERR_PTR<__be32>(-EAGAIN);
	}
	error = -EIO;
out_err:
	rpc_exit(task, error);
	return ERR_PTR<__be32>(error);
}

void call_decode(rpc_task *task)
{
	rpc_clnt *clnt = task->tk_client;
	rpc_rqst *req = task->tk_rqstp;
	kxdrdproc_t decode = task->tk_msg.rpc_proc->p_decode;
	__be32 *p;

	if (task->tk_flags & RPC_CALL_MAJORSEEN) {
		if (clnt->cl_chatty)
			printk(KERN_NOTICE "%s: server %s OK\n", clnt->cl_protname, clnt->cl_xprt->servername);
		task->tk_flags &= ~RPC_CALL_MAJORSEEN;
	}

	// The length that was received is recorded in the private copy and taken over here; after that
	// both buffers should describe the same memory, which the warning checks.
	req->rq_rcv_buf.len = req->rq_private_buf.len;
	WARN_ON(memcmp(&req->rq_rcv_buf, &req->rq_private_buf, sizeof(req->rq_rcv_buf)) != 0);

	// Twelve bytes are the XID, the type and the reply status. A hard task resends at once, while
	// a soft one goes through call_timeout so that short replies count towards giving up.
	if (req->rq_rcv_buf.len < 12) {
		if (!RPC_IS_SOFT(task)) {
			task->tk_action = call_bind;
			if (stats_of(task))
				stats_of(task)->rpcretrans++;
		} else {
			task->tk_action = call_timeout;
		}
		goto out_retry;
	}

	p = rpc_verify_header(task);
	if (IS_ERR(p)) {
		// For other errors rpc_verify_header has already exited the task, and nothing here may
		// touch its action or status.
		if (PTR_ERR(p) == -EAGAIN)
			goto out_retry;
		return;
	}
	task->tk_action = rpc_exit_task;
	if (decode)
		task->tk_status = rpcauth_unwrap_resp(task, decode, req, p, task->tk_msg.rpc_resp);
	return;

out_retry:
	task->tk_status = 0;
	// rpc_verify_header may have released the request, in which case it can already serve another
	// task and must not be written to.
	if (task->tk_rqstp == req) {
		// Left standing, the old count would make call_status take the discarded reply for a new
		// one.
		req->rq_reply_bytes_recvd = 0;
		req->rq_rcv_buf.len = 0;
		if (clnt->cl_discrtry)
			xprt_conditional_disconnect(req->rq_xprt, req->rq_connect_cookie);
	}
}

/* Accessors */

size_t rpc_peeraddr(rpc_clnt *clnt, sockaddr *buf, size_t bufsize)
{
	rpc_xprt *xprt = clnt->cl_xprt;
	size_t bytes = xprt->addrlen < bufsize ? xprt->addrlen : bufsize;
	memcpy(buf, &xprt->addr, bytes);
	return bytes;
}

const char *rpc_peeraddr2str(rpc_clnt *clnt, rpc_display_format_t format)
{
	rpc_xprt *xprt = clnt->cl_xprt;
	// The cast turns a negative format into a large number, so one comparison covers both ends of
	// the range.
	if ((unsigned)format >= RPC_DISPLAY_MAX || !xprt->address_strings[format])
		return "unprintable";
	return xprt->address_strings[format];
}

void rpc_setbufsize(rpc_clnt *clnt, unsigned int sndsize, unsigned int rcvsize)
{
	rpc_xprt *xprt = clnt->cl_xprt;
	// The operation is optional; a transport without it keeps its sizes.
	if (xprt->ops->set_buffer_size)
		xprt->ops->set_buffer_size(xprt, sndsize, rcvsize);
}

int rpc_protocol(rpc_clnt *clnt) { return clnt->cl_xprt->prot; }

net *rpc_net_ns(rpc_clnt *clnt) { return clnt->cl_xprt->xprt_net; }

size_t rpc_max_payload(rpc_clnt *clnt) { return clnt->cl_xprt->max_payload; }

unsigned long rpc_get_timeout(rpc_clnt *clnt) { return clnt->cl_timeout->to_initval; }

void rpc_force_rebind(rpc_clnt *clnt)
{
	// The transport may be shared with clones, so clearing the bit makes the next call of any of
	// them ask rpcbind too.
	if (clnt->cl_autobind)
		__atomic_and_fetch(&clnt->cl_xprt->state, ~(1ul << XPRT_BOUND), __ATOMIC_RELAXED);
}

// A zeroed address with its family filled in is the wildcard with port 0. A buffer too small gives
// -EINVAL and a family other than the two -EAFNOSUPPORT.
static int rpc_anyaddr(int family, sockaddr *buf, size_t buflen)
{
	switch (family) {
	case AF_INET:
		if (buflen < sizeof(sockaddr_in))
			return -EINVAL;
		memset(buf, 0, sizeof(sockaddr_in));
		break;
	case AF_INET6:
		if (buflen < sizeof(sockaddr_in6))
			return -EINVAL;
		memset(buf, 0, sizeof(sockaddr_in6));
		break;
	default:
		return -EAFNOSUPPORT;
	}
	buf->sa_family = family;
	return 0;
}

// Connecting a UDP socket sends nothing but makes the stack choose a route and with it a source
// address, which is then read back. The caller must make sure that buf holds an address of the
// peer's family.
static int rpc_sockname(const sockaddr *peer, sockaddr *buf, int buflen)
{
	int family = peer->sa_family;
	int len = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
	socket *sock;
	int err = sock_create_kern(family, SOCK_DGRAM, IPPROTO_UDP, &sock);
	if (err < 0)
		return err;
	sockaddr_storage any = {}, to;
	any.ss_family = family;
	err = kernel_bind(sock, reinterpret_cast<sockaddr *>(&any), len);
	if (err == 0) {
		memcpy(&to, peer, len);
		if (family == AF_INET6)
			reinterpret_cast<sockaddr_in6 *>(&to)->sin6_port = 0;
		else
			reinterpret_cast<sockaddr_in *>(&to)->sin_port = 0;
		err = kernel_connect(sock, reinterpret_cast<sockaddr *>(&to), len, 0);
	}
	if (err == 0)
		err = kernel_getsockname(sock, buf, &buflen);
	// Reached from failure and success alike, so the temporary socket does not outlive the call.
	sock_release(sock);
	if (err == 0 && family == AF_INET6)
		reinterpret_cast<sockaddr_in6 *>(buf)->sin6_scope_id = 0;
	return err;
}

/* The local address a datagram to the peer would leave from; the wildcard when none can be had. */
int rpc_localaddr(rpc_clnt *clnt, sockaddr *buf, size_t buflen)
{
	sockaddr_storage address;
	sockaddr *sap = reinterpret_cast<sockaddr *>(&address);
	rpc_peeraddr(clnt, sap, sizeof(address));
	// A buffer below this size skips the lookup and gets its -EINVAL from rpc_anyaddr.
	size_t need = sap->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
	if ((sap->sa_family == AF_INET || sap->sa_family == AF_INET6) && buflen >= need &&
	    rpc_sockname(sap, buf, buflen) == 0)
		return 0;
	return rpc_anyaddr(sap->sa_family, buf, buflen);
}
