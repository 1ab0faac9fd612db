/*
 * RPC services: a service serves a chain of programs with threads grouped
 * in pools. Each thread owns one svc_rqst and loops on svc_recv (the
 * transport switch) and svc_process (here), which judges the call header,
 * authenticates, dispatches and answers or drops.
 *
 * The thread count doubles as the service's reference count: the creator
 * holds one, every prepared thread one more; the svc_destroy that drops
 * the last frees the service, by when its transports must be gone.
 *
 * Every word of a call comes from any client: the argument head is read
 * only through svc_getnl, which never moves past what arrived.
 */
#include <net/sunrpc/svc.h>
#include <net/sunrpc/svc_xprt.h>
#include <net/sunrpc/svcsock.h>
#include <net/sunrpc/svcauth.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/cache.h>
#include <asm/page.h>
#include <qarno/bootmem.h>
#include <qarno/bug.h>
#include <qarno/guard.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/sched/core.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/in.h>
#include <qarno/in6.h>
#include <qarno/interrupt.h>
#include <qarno/kthread.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* The one pool map; [M] svc_pool_map_mutex. */
struct svc_pool_map svc_pool_map = { .count = 0, .mode = SVC_POOL_AUTO, .npools = 0, .pool_to = nullptr, .to_pool = nullptr };
// Held while the mode is set and while the map's count and tables change. svc_pool_for_cpu reads
// the tables without it.
static DEFINE_MUTEX(svc_pool_map_mutex);

// The mode can change only while no pooled service holds the map, since the tables were built for
// the mode in force; otherwise the answer is -EBUSY. Only the leading characters are compared, so
// a value with a trailing newline, as from a shell's echo, still matches.
static int param_set_pool_mode(const char *val, const kernel_param *kp)
{
	int *ip = static_cast<int *>(kp->arg);
	guard<mutex_held> g(&svc_pool_map_mutex);
	if (svc_pool_map.count)
		return -EBUSY;
	if (!strncmp(val, "auto", 4))
		*ip = SVC_POOL_AUTO;
	else if (!strncmp(val, "global", 6))
		*ip = SVC_POOL_GLOBAL;
	else if (!strncmp(val, "percpu", 6))
		*ip = SVC_POOL_PERCPU;
	else if (!strncmp(val, "pernode", 7))
		*ip = SVC_POOL_PERNODE;
	else
		return -EINVAL;
	return 0;
}

static int param_get_pool_mode(char *buf, const kernel_param *kp)
{
	int *ip = static_cast<int *>(kp->arg);
	switch (*ip) {
	case SVC_POOL_AUTO: return strlcpy(buf, "auto", 20);
	case SVC_POOL_GLOBAL: return strlcpy(buf, "global", 20);
	case SVC_POOL_PERCPU: return strlcpy(buf, "percpu", 20);
	case SVC_POOL_PERNODE: return strlcpy(buf, "pernode", 20);
	// A value outside the four known modes is shown as a number.
	default: return snprintf(buf, 20, "%d", *ip);
	}
}

const param_ops svc_pool_mode_ops = { .set = param_set_pool_mode, .get = param_get_pool_mode, .free = nullptr };
kernel_param_named("sunrpc.pool_mode", svc_pool_map.mode, svc_pool_mode_ops, 0644);

/*
 * One processor and one memory node: every mode comes down to one pool,
 * but the tables are kept as the modes define them so that the map reads
 * the same on a larger machine.
 */
static unsigned svc_pool_map_alloc_arrays(struct svc_pool_map *m, unsigned maxpools)
{
	m->to_pool = static_cast<unsigned *>(kmalloc(maxpools * sizeof(unsigned), GFP_KERNEL | __GFP_ZERO));
	if (!m->to_pool)
		return 0;
	m->pool_to = static_cast<unsigned *>(kmalloc(maxpools * sizeof(unsigned), GFP_KERNEL | __GFP_ZERO));
	if (!m->pool_to) {
		// Both tables exist or neither does. Clearing the pointer matters because svc_pool_for_cpu
		// tests to_pool, and svc_pool_map_put would free it again.
		kfree(m->to_pool);
		m->to_pool = nullptr;
		return 0;
	}
	return 1;
}

// Takes a reference on the map and returns its pool count. The first user settles the mode and
// builds the tables; later users share the result. Each call needs one svc_pool_map_put.
static unsigned svc_pool_map_get()
{
	guard<mutex_held> g(&svc_pool_map_mutex);
	struct svc_pool_map *m = &svc_pool_map;
	// The count before the increment decides: 0 means this is the first user and the map must be
	// set up.
	if (m->count++)
		return m->npools;
	if (m->mode == SVC_POOL_AUTO)
		m->mode = 1 > 2 ? SVC_POOL_PERCPU : SVC_POOL_GLOBAL;
	unsigned npools = 1;
	if (m->mode == SVC_POOL_PERCPU || m->mode == SVC_POOL_PERNODE) {
		if (svc_pool_map_alloc_arrays(m, 1)) {
			/* cpu 0 (node 0) is pool 0 */
			m->to_pool[0] = 0;
			m->pool_to[0] = 0;
		} else {
			// Lack of memory is not an error here: the global mode needs no tables, so the caller
			// still gets a usable pool count.
			m->mode = SVC_POOL_GLOBAL;
		}
	}
	m->npools = npools;
	return npools;
}

// The last user frees the tables, which may be null if the mode was global. The mode is left as
// svc_pool_map_get settled it, so an "auto" that became "global" keeps reading "global".
static void svc_pool_map_put()
{
	guard<mutex_held> g(&svc_pool_map_mutex);
	struct svc_pool_map *m = &svc_pool_map;
	if (!--m->count) {
		kfree(m->to_pool);
		m->to_pool = nullptr;
		kfree(m->pool_to);
		m->pool_to = nullptr;
		m->npools = 0;
	}
}

svc_thread_pool *svc_pool_for_cpu(svc_server *serv, int cpu)
{
	struct svc_pool_map *m = &svc_pool_map;
	unsigned pidx = 0;
	// A service with one pool skips the map and gets pool 0. This also covers services from
	// svc_create, which hold no reference on the map.
	if (serv->sv_nrpools > 1 && m->to_pool) {
		/* one node: a cpu's node is 0 */
		unsigned idx = m->mode == SVC_POOL_PERCPU ? (unsigned)cpu : 0;
		// An index beyond the map falls back to entry 0, and the modulo below keeps the result
		// inside this service's own pool array.
		pidx = m->to_pool[idx < m->npools ? idx : 0];
	}
	return &serv->sv_pools[pidx % serv->sv_nrpools];
}

// True as soon as one version of one program in the chain exists and does not have bit 0 of
// vs_hidden set. svc_register and svc_unregister pass over versions by the same test.
static bool svc_uses_rpcbind(const svc_server *serv)
{
	for (svc_program_record *p = serv->sv_program; p; p = p->pg_next)
		for (unsigned i = 0; i < p->pg_nvers; i++)
			if (p->pg_vers[i] && !(p->pg_vers[i]->vs_hidden & 1))
				return true;
	return false;
}

// Takes the namespace's local rpcbind client, then removes registrations left for these programs,
// so that later ones start from a clean slate. svc_rpcb_cleanup gives the client back.
int svc_rpcb_setup(svc_server *serv, net *ns)
{
	int err = rpcb_create_local(ns);
	if (err)
		return err;
	svc_unregister(serv, ns);
	return 0;
}

// The order matters: unregistering talks to rpcbind, so the local client is released only
// afterwards.
void svc_rpcb_cleanup(svc_server *serv, net *ns)
{
	svc_unregister(serv, ns);
	rpcb_put_local(ns);
}

// A service whose versions are all hidden has nothing to register and succeeds without contacting
// rpcbind.
int svc_bind(svc_server *serv, net *ns)
{
	if (!svc_uses_rpcbind(serv))
		return 0;
	return svc_rpcb_setup(serv, ns);
}

// Builds a service with no threads; the count of 1 is the creator's own reference, to be dropped
// with svc_destroy. Returns null for a pool count that is not positive and when memory runs out.
svc_server *__svc_create(svc_program_record *prog, unsigned bufsize, int npools, void (*shutdown)(svc_server *, net *))
{
	if (npools <= 0 || (size_t)npools > ~(size_t)0 / sizeof(svc_thread_pool))
		return nullptr;
	svc_server *serv = static_cast<svc_server *>(kmalloc(sizeof(*serv), GFP_KERNEL | __GFP_ZERO));
	if (!serv)
		return nullptr;
	serv->sv_name = prog->pg_name;
	serv->sv_program = prog;
	serv->sv_nrthreads = 1;
	serv->sv_stats = prog->pg_stats;
	if (bufsize > RPCSVC_MAXPAYLOAD)
		bufsize = RPCSVC_MAXPAYLOAD;
	serv->sv_max_payload = bufsize ? bufsize : 4096;
	// Payload plus one page, rounded up to whole pages. With 4096-byte pages and bufsize 0, the
	// payload is 4096 and the sum 4096 + 4096 + 4095 = 12287 is masked down to 8192.
	serv->sv_max_mesg = (serv->sv_max_payload + PAGE_SIZE + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1);
	serv->sv_shutdown = shutdown;
	serv->sv_xdrsize = 0;
	for (svc_program_record *p = prog; p; p = p->pg_next) {
		// The bounds start crossed and are narrowed by the versions found. With pg_nvers 5 and
		// versions 2, 3 and 4 present, pg_lovers goes from 4 to 2 and pg_hivers ends at 4. A
		// PROG_MISMATCH reply carries both to the client.
		p->pg_lovers = p->pg_nvers - 1;
		p->pg_hivers = 0;
		for (unsigned vers = 0; vers < p->pg_nvers; vers++) {
			if (!p->pg_vers[vers])
				continue;
			if (p->pg_lovers > vers)
				p->pg_lovers = vers;
			// The largest vs_xdrsize in the chain sizes the argument and result buffers of every
			// thread, so that a thread can serve whichever program a call names.
			if (p->pg_vers[vers]->vs_xdrsize > serv->sv_xdrsize)
				serv->sv_xdrsize = p->pg_vers[vers]->vs_xdrsize;
			p->pg_hivers = vers;
		}
	}
	INIT_LIST_HEAD(&serv->sv_tempsocks);
	INIT_LIST_HEAD(&serv->sv_permsocks);
	init_timer(&serv->sv_temptimer);
	INIT_LIST_HEAD(&serv->sv_cb_list);
	init_waitqueue_head(&serv->sv_cb_waitq);
	serv->sv_nrpools = npools;
	serv->sv_pools = static_cast<svc_thread_pool *>(kmalloc(npools * sizeof(svc_thread_pool), GFP_KERNEL | __GFP_ZERO));
	if (!serv->sv_pools) {
		kfree(serv);
		return nullptr;
	}
	for (int i = 0; i < npools; i++) {
		svc_thread_pool *pool = &serv->sv_pools[i];
		pool->sp_id = i;
		INIT_LIST_HEAD(&pool->sp_threads);
		INIT_LIST_HEAD(&pool->sp_sockets);
		INIT_LIST_HEAD(&pool->sp_all_threads);
	}
	// Only a caller that gave no callback gets the default. One that passes its own must release
	// the rpcbind client there if it used svc_bind.
	if (svc_uses_rpcbind(serv) && !serv->sv_shutdown)
		serv->sv_shutdown = svc_rpcb_cleanup;
	return serv;
}

// With no thread function set, svc_destroy knows that this service holds no reference on the pool
// map.
svc_server *svc_create(svc_program_record *prog, unsigned bufsize, void (*shutdown)(svc_server *, net *))
{
	return __svc_create(prog, bufsize, 1, shutdown);
}

svc_server *svc_create_pooled(svc_program_record *prog, unsigned bufsize, void (*shutdown)(svc_server *, net *),
			    int (*func)(void *), module *mod)
{
	unsigned npools = svc_pool_map_get();
	svc_server *serv = __svc_create(prog, bufsize, npools, shutdown);
	if (!serv) {
		// svc_destroy will not run for a service that was never made, so the map reference is
		// returned here.
		svc_pool_map_put();
		return nullptr;
	}
	// A non-null sv_function also marks the map reference for svc_destroy, so func must not be
	// null.
	serv->sv_function = func;
	serv->sv_module = mod;
	return serv;
}

// Closes the namespace's transports before the shutdown callback undoes the registrations. To be
// called for each namespace in use before the last svc_destroy, which insists on empty transport
// lists.
void svc_shutdown_net(svc_server *serv, net *ns)
{
	svc_close_net(serv, ns);
	if (serv->sv_shutdown)
		serv->sv_shutdown(serv, ns);
}

// Drops one reference. The creator and exiting threads both come through here, so whichever is
// last frees the service; a caller must not touch serv afterwards unless it holds another
// reference.
void svc_destroy(svc_server *serv)
{
	if (serv->sv_nrthreads) {
		if (--serv->sv_nrthreads != 0) {
			// The thread count has changed, so the socket buffers are adjusted, as
			// svc_set_num_threads does after adding a thread.
			svc_sock_update_bufs(serv);
			return;
		}
	} else {
		printk("svc_destroy: no threads for serv=%p!\n", serv);
	}
	// Waits for a handler that is already running, so that none can use the service once it is
	// freed.
	del_timer_sync(&serv->sv_temptimer);
	// A transport still listed would be left pointing at freed memory, so this stops the system
	// instead.
	BUG_ON(!list_empty(&serv->sv_permsocks));
	BUG_ON(!list_empty(&serv->sv_tempsocks));
	cache_clean_deferred(serv);
	if (serv->sv_function)
		svc_pool_map_put();
	kfree(serv->sv_pools);
	kfree(serv);
}

/* Pages for one request: the message size in pages plus one for the reply, at most RPCSVC_MAXPAGES. */
static int svc_init_buffer(svc_rqst *rqstp, unsigned size)
{
	// A message size of 8192 with 4096-byte pages gives 8192 / 4096 + 1 = 3 pages.
	unsigned pages = size / PAGE_SIZE + 1;
	if (WARN_ON_ONCE(pages > RPCSVC_MAXPAGES))
		pages = RPCSVC_MAXPAGES;
	for (unsigned arghi = 0; arghi < pages; arghi++) {
		page *p = alloc_page(GFP_KERNEL);
		// Pages already obtained stay in rq_pages; the caller's svc_exit_thread releases them.
		if (!p)
			return 0;
		rqstp->rq_pages[arghi] = p;
	}
	return 1;
}

// Empty slots are skipped, so this works on a buffer that was only partly filled, or not at all.
static void svc_release_buffer(svc_rqst *rqstp)
{
	for (unsigned i = 0; i < RPCSVC_MAXPAGES + 1 && i < sizeof(rqstp->rq_pages) / sizeof(rqstp->rq_pages[0]); i++)
		if (rqstp->rq_pages[i]) {
			put_page(rqstp->rq_pages[i]);
			rqstp->rq_pages[i] = nullptr;
		}
}

// Makes the request structure for a thread that does not exist yet, and counts it in the service
// and the pool. Failure is an ERR_PTR, not null. Success must be matched by svc_exit_thread,
// whether or not a thread is started.
svc_rqst *svc_prepare_thread(svc_server *serv, svc_thread_pool *pool, int node)
{
	(void)node;
	svc_rqst *rqstp = static_cast<svc_rqst *>(kmalloc(sizeof(*rqstp), GFP_KERNEL | __GFP_ZERO));
	if (!rqstp)
		return static_cast<svc_rqst *>(ERR_PTR(-ENOMEM));
	init_waitqueue_head(&rqstp->rq_wait);
	// Counted before the remaining allocations, because the failure path uses svc_exit_thread,
	// which takes both counts back.
	serv->sv_nrthreads++;
	{
		guard<bh_disabled> g;
		pool->sp_nrthreads++;
		list_add(&rqstp->rq_all, &pool->sp_all_threads);
	}
	// Both pointers must be set before svc_exit_thread can be called, since it finds the pool and
	// the service through them.
	rqstp->rq_server = serv;
	rqstp->rq_pool = pool;
	rqstp->rq_argp = kmalloc(serv->sv_xdrsize, GFP_KERNEL);
	rqstp->rq_resp = kmalloc(serv->sv_xdrsize, GFP_KERNEL);
	// A service with a backchannel transport gets no pages here: bc_svc_process works on the
	// buffers of the request it is handed.
	if (!rqstp->rq_argp || !rqstp->rq_resp ||
	    (!serv->sv_bc_xprt && !svc_init_buffer(rqstp, serv->sv_max_mesg))) {
		svc_exit_thread(rqstp);
		return static_cast<svc_rqst *>(ERR_PTR(-ENOMEM));
	}
	return rqstp;
}

void svc_exit_thread(svc_rqst *rqstp)
{
	// Copied out because rqstp is freed before the service reference is dropped.
	svc_server *serv = rqstp->rq_server;
	svc_thread_pool *pool = rqstp->rq_pool;
	svc_release_buffer(rqstp);
	kfree(rqstp->rq_resp);
	kfree(rqstp->rq_argp);
	kfree(rqstp->rq_auth_data);
	{
		guard<bh_disabled> g;
		pool->sp_nrthreads--;
		// Also correct for a thread that choose_victim took off the list: list_del_init left the
		// entry linked to itself, so removing it again changes nothing else.
		list_del(&rqstp->rq_all);
	}
	kfree(rqstp);
	// Must come last: if this was the final reference, the service goes and its pool array with
	// it.
	if (serv)
		svc_destroy(serv);
}

/* The pool round-robin threads are taken from and added to; *state walks it. */
static svc_thread_pool *choose_pool(svc_server *serv, svc_thread_pool *pool, unsigned *state)
{
	if (pool)
		return pool;
	return &serv->sv_pools[(*state)++ % serv->sv_nrpools];
}

static task_struct *choose_victim(svc_server *serv, svc_thread_pool *pool, unsigned *state)
{
	task_struct *task = nullptr;
	guard<bh_disabled> g;
	if (!pool) {
		unsigned i;
		// Walks backwards from where svc_set_num_threads set the state and tries each pool at most
		// once, so the loop ends even when no pool has a thread.
		for (i = 0; i < serv->sv_nrpools; i++) {
			pool = &serv->sv_pools[--(*state) % serv->sv_nrpools];
			if (!list_empty(&pool->sp_all_threads))
				break;
		}
		if (i == serv->sv_nrpools)
			return nullptr;
	}
	if (!list_empty(&pool->sp_all_threads)) {
		// svc_prepare_thread adds at the head, so the first entry is the newest thread of the
		// pool.
		svc_rqst *rqstp = list_entry(pool->sp_all_threads.next, svc_rqst, rq_all);
		/* off the list, so that it is never chosen twice */
		list_del_init(&rqstp->rq_all);
		task = rqstp->rq_task;
	}
	return task;
}

// nrservs is the wanted total, for one pool if given, otherwise for the whole service. Missing
// threads are started and surplus ones signalled, without waiting for them to exit. On an error,
// the threads already started keep running.
int svc_set_num_threads(svc_server *serv, svc_thread_pool *pool, int nrservs)
{
	// Continues the round robin from the present count. With 3 pools and 4 threads, sv_nrthreads
	// is 5 and the state 4: the next thread goes to pool 4 % 3 = 1, while a removal first looks at
	// pool 3 % 3 = 0, where the fourth thread went.
	unsigned state = serv->sv_nrthreads - 1;
	if (pool) {
		guard<bh_disabled> g;
		nrservs -= pool->sp_nrthreads;
	} else {
		// The creator's reference is no thread and is left out. With sv_nrthreads 5, a target of 6
		// gives 6 - 4 = 2 to start and a target of 1 gives -3, three to signal.
		nrservs -= serv->sv_nrthreads - 1;
	}
	int error = 0;
	while (nrservs > 0) {
		nrservs--;
		svc_thread_pool *chosen = choose_pool(serv, pool, &state);
		svc_rqst *rqstp = svc_prepare_thread(serv, chosen, 0);
		if (IS_ERR(rqstp)) {
			error = PTR_ERR(rqstp);
			break;
		}
		// Every thread pins the module that holds its code. The reference is taken before the
		// thread exists and returned below if it cannot be created.
		__module_get(serv->sv_module);
		task_struct *task = kthread_create_on_node(serv->sv_function, rqstp, 0, "%s", serv->sv_name);
		if (IS_ERR(task)) {
			error = PTR_ERR(task);
			module_put(serv->sv_module);
			svc_exit_thread(rqstp);
			break;
		}
		// A new kthread sleeps until it is woken, so rq_task is in place before the thread runs.
		rqstp->rq_task = task;
		svc_sock_update_bufs(serv);
		wake_up_process(task);
	}
	task_struct *victim;
	// Stops early when no listed thread is left, even if the target has not been reached.
	while (nrservs < 0 && (victim = choose_victim(serv, pool, &state)) != nullptr) {
		send_sig(SIGINT, victim, 1);
		nrservs++;
	}
	return error;
}

/* Registration of one version with the local rpcbind: version 4 first, version 2 for IPv4 when it is refused. */
static int __svc_rpcb_register4(net *ns, u32 program, u32 version, unsigned short protocol, unsigned short port)
{
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = htonl(INADDR_ANY);
	sin.sin_port = htons(port);
	const char *netid;
	switch (protocol) {
	case IPPROTO_UDP: netid = "udp"; break;
	case IPPROTO_TCP: netid = "tcp"; break;
	default: return -ENOPROTOOPT;
	}
	int error = rpcb_v4_register(ns, program, version, reinterpret_cast<sockaddr *>(&sin), netid);
	if (error == -EPROTONOSUPPORT)
		error = rpcb_register(ns, program, version, protocol, port);
	return error;
}

static int __svc_rpcb_register6(net *ns, u32 program, u32 version, unsigned short protocol, unsigned short port)
{
	sockaddr_in6 sin6 = {};
	sin6.sin6_family = AF_INET6;
	sin6.sin6_port = htons(port);
	const char *netid;
	switch (protocol) {
	case IPPROTO_UDP: netid = "udp6"; break;
	case IPPROTO_TCP: netid = "tcp6"; break;
	default: return -ENOPROTOOPT;
	}
	int error = rpcb_v4_register(ns, program, version, reinterpret_cast<sockaddr *>(&sin6), netid);
	// The older rpcbind protocol has no way to carry an IPv6 address, so there is no fallback as
	// for IPv4; the caller is told that the family is unsupported.
	if (error == -EPROTONOSUPPORT)
		error = -EAFNOSUPPORT;
	return error;
}

static int __svc_register(net *ns, const char *progname, u32 program, u32 version, int family,
			  unsigned short protocol, unsigned short port)
{
	int error;
	switch (family) {
	case PF_INET: error = __svc_rpcb_register4(ns, program, version, protocol, port); break;
	case PF_INET6: error = __svc_rpcb_register6(ns, program, version, protocol, port); break;
	default: error = -EAFNOSUPPORT; break;
	}
	if (error < 0)
		printk(KERN_WARNING "svc: failed to register %sv%u RPC service (errno %d).\n", progname, version, -error);
	return error;
}

int svc_register(const svc_server *serv, net *ns, int family, unsigned short proto, unsigned short port)
{
	// Protocol 0 with port 0 is what __svc_unregister passes to remove an entry, so the pair
	// cannot serve as a registration.
	if (WARN_ON_ONCE(proto == 0 && port == 0))
		return -EINVAL;
	int error = 0;
	for (svc_program_record *progp = serv->sv_program; progp; progp = progp->pg_next) {
		for (unsigned i = 0; i < progp->pg_nvers; i++) {
			// The index is the version number registered; holes and hidden versions are not
			// announced.
			if (!progp->pg_vers[i] || (progp->pg_vers[i]->vs_hidden & 1))
				continue;
			error = __svc_register(ns, progp->pg_name, progp->pg_prog, i, family, proto, port);
			if (error < 0)
				break;
		}
	}
	return error;
}

static void __svc_unregister(net *ns, u32 program, u32 version)
{
	// A null address asks for removal. The fallback expresses the same with protocol 0 and port 0.
	int error = rpcb_v4_register(ns, program, version, nullptr, "");
	if (error == -EPROTONOSUPPORT)
		rpcb_register(ns, program, version, 0, 0);
}

void svc_unregister(const svc_server *serv, net *ns)
{
	// An exiting thread may have a signal pending, such as the SIGINT from svc_set_num_threads,
	// which would interrupt the rpcbind calls. The flag is hidden for their duration, and
	// recalc_sigpending afterwards restores it from what is really pending.
	current_thread_info()->flags &= ~_TIF_SIGPENDING;
	for (svc_program_record *progp = serv->sv_program; progp; progp = progp->pg_next)
		for (unsigned i = 0; i < progp->pg_nvers; i++)
			if (progp->pg_vers[i] && !(progp->pg_vers[i]->vs_hidden & 1))
				__svc_unregister(ns, progp->pg_prog, i);
	recalc_sigpending();
}

/* Reply position and the words of a call: a read past what arrived yields 0 and moves nothing. */
static inline void svc_putnl(kvec *iov, u32 val)
{
	// For a reply, iov_len is the write position and iov_base stays put; for a call, svc_getu32
	// moves the base forward. Room is not checked here, so the caller must know that four more
	// bytes fit.
	__be32 *vp = reinterpret_cast<__be32 *>(static_cast<char *>(iov->iov_base) + iov->iov_len);
	*vp = htonl(val);
	iov->iov_len += 4;
}

// Takes a value already in network order, such as the XID, which goes back just as it came.
static inline void svc_putu32(kvec *iov, __be32 val)
{
	__be32 *vp = reinterpret_cast<__be32 *>(static_cast<char *>(iov->iov_base) + iov->iov_len);
	*vp = val;
	iov->iov_len += 4;
}

static inline __be32 svc_getu32(kvec *iov)
{
	// One to three leftover bytes are discarded, so once a read has failed the following ones
	// yield 0 as well.
	if (iov->iov_len < 4) {
		iov->iov_len = 0;
		return 0;
	}
	__be32 val = *static_cast<__be32 *>(iov->iov_base);
	iov->iov_base = static_cast<char *>(iov->iov_base) + 4;
	iov->iov_len -= 4;
	return val;
}

static inline u32 svc_getnl(kvec *iov) { return ntohl(svc_getu32(iov)); }

/* The reply reservation of a procedure that names its largest reply: a verifier may add 400 bytes. */
static void svc_reserve_auth(svc_rqst *rqstp, int space)
{
	// A procedure with a 40-byte reply reserves 440 bytes under a real flavour and 40 under
	// RPC_AUTH_NULL.
	if (rqstp->rq_authop && rqstp->rq_authop->flavour != RPC_AUTH_NULL)
		space += RPC_MAX_AUTH_SIZE;
	svc_reserve(rqstp, space);
}

/*
 * The common part of svc_process and bc_svc_process, after the XID and
 * the message direction: 1 to send the reply, 0 to drop.
 */
static int svc_process_common(svc_rqst *rqstp, kvec *argv, kvec *resv)
{
	svc_server *serv = rqstp->rq_server;
	__be32 *statp;
	svc_program_record *progp = nullptr;
	svc_version_record *versp = nullptr;
	svc_procedure_record *procp;
	// 24 bytes: the four header words read below and the first two words of the credential.
	// Nothing has been authenticated yet, so this path leaves without svc_authorise.
	if (argv->iov_len < 6 * 4)
		goto err_short_len;

	rqstp->rq_splice_ok = 1;
	rqstp->rq_usedeferral = 1;
	rqstp->rq_dropme = 0;
	rqstp->rq_xprt->xpt_ops->xpo_prep_reply_hdr(rqstp);

	svc_putu32(resv, rqstp->rq_xid);
	{
		u32 vers = svc_getnl(argv);
		svc_putnl(resv, 1); /* REPLY */
		if (vers != 2)
			goto err_bad_rpc;
	}
	{
		// Remembers where the reply status goes, so that a denial can cut back to it after
		// authentication has added to the reply.
		__be32 *reply_statp = reinterpret_cast<__be32 *>(static_cast<char *>(resv->iov_base) + resv->iov_len);
		svc_putnl(resv, 0); /* ACCEPT */
		u32 prog = rqstp->rq_prog = svc_getnl(argv);
		u32 vers = rqstp->rq_vers = svc_getnl(argv);
		u32 proc = rqstp->rq_proc = svc_getnl(argv);

		// progp may stay null here. An unknown program is reported only after authentication,
		// because the accept status follows the verifier in the reply.
		for (progp = serv->sv_program; progp; progp = progp->pg_next)
			if (prog == progp->pg_prog)
				break;

		__be32 auth_stat;
		int auth_res = svc_authenticate(rqstp, &auth_stat);
		if (auth_res == SVC_OK && progp) {
			// The program's own check returns only a verdict, so the reason for a denial is set in
			// advance.
			auth_stat = htonl(RPC_AUTH_BADCRED);
			auth_res = progp->pg_authenticate(rqstp);
		}
		switch (auth_res) {
		case SVC_OK: break;
		case SVC_GARBAGE: goto err_garbage;
		case SVC_SYSERR: goto err_system_err;
		case SVC_DENIED:
			if (serv->sv_stats)
				serv->sv_stats->rpcbadauth++;
			/* no verifier: cut the reply back to the reply status */
			resv->iov_len = (char *)reply_statp - (char *)resv->iov_base;
			svc_putnl(resv, 1); /* DENIED */
			svc_putnl(resv, 1); /* AUTH_ERROR */
			svc_putu32(resv, auth_stat);
			goto sendit;
		case SVC_CLOSE:
			// Only a temporary transport, one made for a connection, is closed; a permanent one
			// stays open for other clients. Neither gets a reply.
			if (test_bit(SVCX_TEMP, &rqstp->rq_xprt->xpt_flags))
				svc_close_xprt(rqstp->rq_xprt);
			goto dropit;
		case SVC_DROP: goto dropit;
		case SVC_COMPLETE: goto sendit;
		default: break;
		}

		if (!progp)
			goto err_bad_prog;
		// The bound is tested before the table is read, and an index within it may still be a
		// hole.
		if (vers >= progp->pg_nvers || !(versp = progp->pg_vers[vers]))
			goto err_bad_vers;
		if (proc >= versp->vs_nproc || !versp->vs_proc[proc].pc_func)
			goto err_bad_proc;
		procp = &versp->vs_proc[proc];
		rqstp->rq_procinfo = procp;

		if (serv->sv_stats)
			serv->sv_stats->rpccnt++;
		// The status is written as success now and patched through statp if a later step fails.
		statp = reinterpret_cast<__be32 *>(static_cast<char *>(resv->iov_base) + resv->iov_len);
		svc_putnl(resv, RPC_SUCCESS);
		procp->pc_count++;
		// The buffers are reused from call to call, so what the last one left is cleared.
		// pc_argsize and pc_ressize must not exceed the vs_xdrsize of the version, from which the
		// buffers were sized.
		memset(rqstp->rq_argp, 0, procp->pc_argsize);
		memset(rqstp->rq_resp, 0, procp->pc_ressize);
		if (procp->pc_xdrressize)
			svc_reserve_auth(rqstp, procp->pc_xdrressize << 2);

		// Without a dispatcher the three steps of decoding, calling and encoding are done here. A
		// dispatcher does them itself and returns 0 to have the call dropped.
		if (!versp->vs_dispatch) {
			auto xdr = procp->pc_decode;
			if (xdr && !xdr(rqstp, static_cast<__be32 *>(argv->iov_base), rqstp->rq_argp))
				goto err_garbage_args;
			*statp = procp->pc_func(rqstp, rqstp->rq_argp, rqstp->rq_resp);
			// The procedure can ask for silence by setting rq_dropme; its result is still
			// released.
			if (rqstp->rq_dropme) {
				if (procp->pc_release)
					procp->pc_release(rqstp, nullptr, rqstp->rq_resp);
				goto dropit;
			}
			if (*statp == htonl(RPC_SUCCESS)) {
				auto enc = procp->pc_encode;
				if (enc && !enc(rqstp, reinterpret_cast<__be32 *>(static_cast<char *>(resv->iov_base) + resv->iov_len),
						rqstp->rq_resp))
					*statp = htonl(RPC_SYSTEM_ERR);
			}
		} else {
			if (!versp->vs_dispatch(rqstp, statp)) {
				if (procp->pc_release)
					procp->pc_release(rqstp, nullptr, rqstp->rq_resp);
				goto dropit;
			}
		}
		// A failed call carries nothing after its status word, so results already encoded are cut
		// off.
		if (*statp != htonl(RPC_SUCCESS))
			resv->iov_len = (char *)(statp + 1) - (char *)resv->iov_base;
		// Only after encoding, which still reads the result.
		if (procp->pc_release)
			procp->pc_release(rqstp, nullptr, rqstp->rq_resp);
		// No encoder means no answer, so a procedure with an empty result needs an encoder too if
		// its client is to get a reply.
		if (procp->pc_encode == nullptr)
			goto dropit;
		goto sendit;

	err_garbage_args:
		if (serv->sv_stats)
			serv->sv_stats->rpcbadfmt++;
		// Steps back over the success status written earlier, since svc_putnl can only append.
		resv->iov_len = (char *)statp - (char *)resv->iov_base;
		svc_putnl(resv, RPC_GARBAGE_ARGS);
		goto sendit;

	err_bad_prog:
		if (serv->sv_stats)
			serv->sv_stats->rpcbadfmt++;
		svc_putnl(resv, RPC_PROG_UNAVAIL);
		goto sendit;

	err_bad_vers:
		if (serv->sv_stats)
			serv->sv_stats->rpcbadfmt++;
		svc_putnl(resv, RPC_PROG_MISMATCH);
		svc_putnl(resv, progp->pg_lovers);
		svc_putnl(resv, progp->pg_hivers);
		goto sendit;

	err_bad_proc:
		if (serv->sv_stats)
			serv->sv_stats->rpcbadfmt++;
		svc_putnl(resv, RPC_PROC_UNAVAIL);
		goto sendit;
	}

sendit:
	// Authentication has the last word on the reply: a nonzero result drops it even though it is
	// complete.
	if (svc_authorise(rqstp))
		goto dropit;
	return 1;

dropit:
	svc_authorise(rqstp); /* doesn't hurt to call this twice */
	return 0;

err_short_len:
	return 0;

err_bad_rpc:
	if (serv->sv_stats)
		serv->sv_stats->rpcbadfmt++;
	svc_putnl(resv, 1); /* DENIED */
	svc_putnl(resv, 0); /* RPC_MISMATCH */
	svc_putnl(resv, 2); /* lowest */
	svc_putnl(resv, 2); /* highest */
	goto sendit;

// Reached from authentication, before statp is set, so the status is appended and nothing is cut
// back.
err_garbage:
	if (serv->sv_stats)
		serv->sv_stats->rpcbadfmt++;
	svc_putnl(resv, RPC_GARBAGE_ARGS);
	goto sendit;

err_system_err:
	if (serv->sv_stats)
		serv->sv_stats->rpcbadfmt++;
	svc_putnl(resv, RPC_SYSTEM_ERR);
	goto sendit;
}

int svc_process(svc_rqst *rqstp)
{
	kvec *argv = &rqstp->rq_arg.head;
	kvec *resv = &rqstp->rq_res.head;
	svc_server *serv = rqstp->rq_server;

	// Page 0 holds the head of the reply; the pages from 1 on are free for bulk data.
	rqstp->rq_next_page = &rqstp->rq_respages[1];
	resv->iov_base = page_address(rqstp->rq_respages[0]);
	resv->iov_len = 0;
	rqstp->rq_res.pages = rqstp->rq_respages + 1;
	rqstp->rq_res.len = 0;
	rqstp->rq_res.page_base = 0;
	rqstp->rq_res.page_len = 0;
	rqstp->rq_res.buflen = PAGE_SIZE;
	rqstp->rq_res.tail.iov_base = nullptr;
	rqstp->rq_res.tail.iov_len = 0;

	// The XID and the direction must both be there before either is read. A call that is too
	// short, or a message that is not a call (direction 0), is dropped unanswered.
	if (argv->iov_len < 2 * 4) {
		svc_drop(rqstp);
		return 0;
	}
	rqstp->rq_xid = svc_getu32(argv);
	u32 dir = svc_getnl(argv);
	if (dir != 0) {
		if (serv->sv_stats)
			serv->sv_stats->rpcbadfmt++;
		svc_drop(rqstp);
		return 0;
	}
	if (svc_process_common(rqstp, argv, resv))
		return svc_send(rqstp);
	svc_drop(rqstp);
	return 0;
}

// Serves a call that arrived on a client's own connection, using a service thread's rqstp. The
// request is used up on each path that returns: bc_send takes it with the reply, or
// xprt_free_bc_request gives it back.
int bc_svc_process(svc_server *serv, rpc_rqst *req, svc_rqst *rqstp)
{
	kvec *argv = &rqstp->rq_arg.head;
	kvec *resv = &rqstp->rq_res.head;

	rqstp->rq_xprt = serv->sv_bc_xprt;
	rqstp->rq_xid = req->rq_xid;
	rqstp->rq_prot = req->rq_xprt->prot;
	rqstp->rq_server = serv;
	rqstp->rq_addrlen = sizeof(req->rq_xprt->addr);
	memcpy(&rqstp->rq_addr, &req->rq_xprt->addr, rqstp->rq_addrlen);
	// Copies the buffer descriptions, not the data, so the reply is written straight into the
	// request's own memory.
	memcpy(&rqstp->rq_arg, &req->rq_rcv_buf, sizeof(rqstp->rq_arg));
	memcpy(&rqstp->rq_res, &req->rq_snd_buf, sizeof(rqstp->rq_res));
	resv->iov_len = 0;
	/* the call is what arrived, not the slot's whole buffer (an earlier call's bytes may follow) */
	rqstp->rq_arg.len = req->rq_private_buf.len;
	// The head is trimmed to what arrived, and only the excess counts as page data. With a
	// 4096-byte head, 200 bytes arriving give a head of 200 and no pages; 5000 give a full head
	// and 904 bytes in pages.
	if (rqstp->rq_arg.len <= argv->iov_len) {
		argv->iov_len = rqstp->rq_arg.len;
		rqstp->rq_arg.page_len = 0;
	} else {
		rqstp->rq_arg.page_len = rqstp->rq_arg.len - (unsigned)argv->iov_len;
	}

	if (rqstp->rq_prot != IPPROTO_TCP) {
		printk(KERN_ERR "No support for Non-TCP transports!\n");
		BUG();
	}
	/* the XID and the direction were read by the receiver */
	if (argv->iov_len < 2 * 4) {
		xprt_free_bc_request(req);
		return 0;
	}
	// Skips both words, so that svc_process_common starts at the RPC version, as it does when
	// called from svc_process.
	svc_getu32(argv);
	svc_getnl(argv);
	if (svc_process_common(rqstp, argv, resv)) {
		// The lengths grew in the thread's copy, so the description goes back to the request
		// before it is sent.
		memcpy(&req->rq_snd_buf, &rqstp->rq_res, sizeof(req->rq_snd_buf));
		return bc_send(req);
	}
	xprt_free_bc_request(req);
	return 0;
}

// The smaller of the transport's limit and the service's own applies: a request must fit both.
u32 svc_max_payload(const svc_rqst *rqstp)
{
	u32 max = rqstp->rq_xprt->xpt_class->xcl_max_payload;
	if (rqstp->rq_server->sv_max_payload < max)
		max = rqstp->rq_server->sv_max_payload;
	return max;
}
