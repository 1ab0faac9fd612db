/*
 * The rpcbind client: finding a server's port for a transport before the
 * first call (version 2 GETPORT for IPv4, versions 4 then 3 GETADDR for
 * IPv6), and registering this host's services with the local rpcbind.
 * Replies are the server's: every length is judged before it is used.
 *
 * Only one task per transport asks at a time (XPRT_BINDING); the others
 * sleep on the transport's binding queue and wake with the same status.
 */
#include <net/net_namespace.h>
#include <net/sunrpc/addr.h>
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/netns.h>
#include <net/sunrpc/sched.h>
#include <net/sunrpc/stats.h>
#include <net/sunrpc/xdr.h>
#include <net/sunrpc/xprt.h>
#include <net/af_unix.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/kernel.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

// Turns a program, version and protocol into a port by running a small RPC program against the
// server's rpcbind, and tells the local rpcbind about services. For a lookup, rpcb_getport_async
// picks a procedure by the transport's bind index and starts a child task. The decoder puts the
// port in the shared rpcbind_args, rpcb_getport_done stores it in the transport, and
// rpcb_map_release wakes the sleepers and drops what the map holds. Registration is synchronous
// and uses per-namespace clients, which rpcb_create_local must set up first and rpcb_put_local
// gives back by count.
constexpr char RPCBIND_SOCK_PATHNAME[] = "/var/run/rpcbind.sock";
// Number 3 has two names: version 2 answers it with a bare port, versions 3 and 4 with a text
// address, so a decoder must match the version it is listed under.
constexpr u32 RPCBPROC_NULL = 0, RPCBPROC_SET = 1, RPCBPROC_UNSET = 2, RPCBPROC_GETPORT = 3,
	      RPCBPROC_GETADDR = 3;
// Lengths without a closing NUL. They size the buffers and are also the limits that the string
// encoder and the address decoder check, so a change moves both together.
constexpr unsigned RPCB_MAXNETIDLEN = 4, RPCB_MAXUADDRLEN = 57, RPCB_MAXOWNERLEN = 2;
/* words: program, version, netid, uaddr, owner with their lengths */
constexpr unsigned RPCB_program_sz = 1, RPCB_version_sz = 1, RPCB_protocol_sz = 1, RPCB_port_sz = 1,
		   RPCB_boolean_sz = 1, RPCB_netid_sz = 1 + (RPCB_MAXNETIDLEN + 3) / 4,
		   RPCB_addr_sz = 1 + (RPCB_MAXUADDRLEN + 3) / 4, RPCB_ownerstring_sz = 1 + (RPCB_MAXOWNERLEN + 3) / 4;
constexpr unsigned RPCB_mappingargs_sz = RPCB_program_sz + RPCB_version_sz + RPCB_protocol_sz + RPCB_port_sz;
// 22 words: program 1, version 1, netid 1 + 1, address 1 + 15, owner 1 + 1. Each string has a word
// for its length, and 57 characters pad to 60 bytes, or 15 words.
constexpr unsigned RPCB_getaddrargs_sz = RPCB_program_sz + RPCB_version_sz + RPCB_netid_sz + RPCB_addr_sz +
					RPCB_ownerstring_sz;
constexpr unsigned RPCB_getportres_sz = RPCB_port_sz, RPCB_setres_sz = RPCB_boolean_sz,
		   RPCB_getaddrres_sz = RPCB_addr_sz;
static_assert(RPCB_getaddrargs_sz == 22 && RPCB_getaddrres_sz == 16);

// Argument and result in one: the encoders read it and the lookup decoders write r_port back into
// it. A lookup allocates it and rpcb_map_release frees it; the registration calls keep it on their
// stack.
struct rpcbind_args {
	rpc_xprt *r_xprt;   /* the transport being bound, referenced */
	// r_prot is sent by version 2 only; the later versions send r_netid and r_addr in its place.
	u32 r_prog, r_vers, r_prot;
	unsigned short r_port;
	const char *r_netid;
	const char *r_addr; /* kmalloc'ed when binding */
	const char *r_owner;
	// The outcome that rpcb_getport_done leaves for rpcb_map_release to hand to the waiters.
	int r_status;
};

/* Encoders and decoders. */

static void encode_uint(xdr_stream *xdr, u32 v)
{
	__be32 *p = xdr_reserve_space(xdr, 4);
	if (p)
		*p = cpu_to_be32(v);
}

static void encode_rpcb_string(xdr_stream *xdr, const char *string, unsigned int maxstrlen)
{
	// The string must not be null. It goes out as a length word, the bytes, and padding to a
	// multiple of 4: "tcp6" takes 4 + 4 bytes, a string of five letters 4 + 8.
	size_t len = strlen(string);
	// Cutting an overlong string keeps the message within the words that p_arglen promises.
	if (len > maxstrlen) {
		WARN_ON_ONCE(1);
		len = maxstrlen;
	}
	__be32 *p = xdr_reserve_space(xdr, 4 + ((len + 3) & ~3u));
	if (!p)
		return;
	xdr_encode_opaque(p, string, (unsigned)len);
}

static void rpcb_enc_mapping(rpc_rqst *, xdr_stream *xdr, void *obj)
{
	const rpcbind_args *rpcb = static_cast<const rpcbind_args *>(obj);
	encode_uint(xdr, rpcb->r_prog);
	encode_uint(xdr, rpcb->r_vers);
	encode_uint(xdr, rpcb->r_prot);
	encode_uint(xdr, rpcb->r_port);
}

static void rpcb_enc_getaddr(rpc_rqst *, xdr_stream *xdr, void *obj)
{
	const rpcbind_args *rpcb = static_cast<const rpcbind_args *>(obj);
	encode_uint(xdr, rpcb->r_prog);
	encode_uint(xdr, rpcb->r_vers);
	encode_rpcb_string(xdr, rpcb->r_netid, RPCB_MAXNETIDLEN);
	encode_rpcb_string(xdr, rpcb->r_addr, RPCB_MAXUADDRLEN);
	encode_rpcb_string(xdr, rpcb->r_owner, RPCB_MAXOWNERLEN);
}

static int rpcb_dec_getport(rpc_rqst *, xdr_stream *xdr, void *obj)
{
	rpcbind_args *rpcb = static_cast<rpcbind_args *>(obj);
	// Cleared first, so that a reply cut short leaves port 0 and not an earlier value.
	rpcb->r_port = 0;
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EIO;
	u32 port = be32_to_cpu(*p);
	// The wire carries 32 bits, a port has 16: without this test 65647 would be narrowed to 111.
	if (port > 65535)
		return -EIO;
	rpcb->r_port = (unsigned short)port;
	return 0;
}

static int rpcb_dec_set(rpc_rqst *, xdr_stream *xdr, void *obj)
{
	// Here obj is the unsigned int of rpcb_register_call, not an rpcbind_args.
	unsigned int *boolp = static_cast<unsigned int *>(obj);
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EIO;
	*boolp = *p != 0;
	return 0;
}

static int rpcb_dec_getaddr(rpc_rqst *req, xdr_stream *xdr, void *obj)
{
	rpcbind_args *rpcb = static_cast<rpcbind_args *>(obj);
	rpcb->r_port = 0;
	__be32 *p = xdr_inline_decode(xdr, 4);
	if (!p)
		return -EIO;
	u32 len = be32_to_cpu(*p);
	/* an empty address: the program is not registered */
	if (len == 0)
		return 0;
	// Judged before len reaches the read and the address parser: 57 is accepted, 58 is not.
	if (len > RPCB_MAXUADDRLEN)
		return -EIO;
	// The text has no closing NUL, so the parser is given its length as well.
	p = xdr_inline_decode(xdr, len);
	if (!p)
		return -EIO;
	sockaddr_storage address;
	net *ns = req && req->rq_xprt ? req->rq_xprt->xprt_net : &init_net;
	if (rpc_uaddr2sockaddr(ns, reinterpret_cast<const char *>(p), len, reinterpret_cast<sockaddr *>(&address),
			       sizeof(address)) == 0)
		return -EIO;
	// A universal address ends in the two bytes of the port: an ending of .8.1 means 8 * 256 + 1 =
	// 2049.
	rpcb->r_port = rpc_get_port(reinterpret_cast<sockaddr *>(&address));
	return 0;
}

/* The program. */

#define RPCB_PROC(num, enc, dec, argsz, ressz, label)                                                      \
	{ .p_proc = (num), .p_encode = (enc), .p_decode = (dec), .p_arglen = (argsz), .p_replen = (ressz),     \
	  .p_count = 0, .p_timer = 0, .p_statidx = (num), .p_name = (label) }

// Indexed by procedure number, so the order of the entries matters; the empty first slot keeps SET
// at index 1.
static rpc_procedure rpcb_procedures2[] = {
	{},
	RPCB_PROC(RPCBPROC_SET, rpcb_enc_mapping, rpcb_dec_set, RPCB_mappingargs_sz, RPCB_setres_sz, "SET"),
	RPCB_PROC(RPCBPROC_UNSET, rpcb_enc_mapping, rpcb_dec_set, RPCB_mappingargs_sz, RPCB_setres_sz, "UNSET"),
	RPCB_PROC(RPCBPROC_GETPORT, rpcb_enc_mapping, rpcb_dec_getport, RPCB_mappingargs_sz, RPCB_getportres_sz,
		  "GETPORT"),
};
static rpc_procedure rpcb_procedures3[] = {
	{},
	RPCB_PROC(RPCBPROC_SET, rpcb_enc_getaddr, rpcb_dec_set, RPCB_getaddrargs_sz, RPCB_setres_sz, "SET"),
	RPCB_PROC(RPCBPROC_UNSET, rpcb_enc_getaddr, rpcb_dec_set, RPCB_getaddrargs_sz, RPCB_setres_sz, "UNSET"),
	RPCB_PROC(RPCBPROC_GETADDR, rpcb_enc_getaddr, rpcb_dec_getaddr, RPCB_getaddrargs_sz, RPCB_getaddrres_sz,
		  "GETADDR"),
};
static rpc_procedure rpcb_procedures4[] = {
	{},
	RPCB_PROC(RPCBPROC_SET, rpcb_enc_getaddr, rpcb_dec_set, RPCB_getaddrargs_sz, RPCB_setres_sz, "SET"),
	RPCB_PROC(RPCBPROC_UNSET, rpcb_enc_getaddr, rpcb_dec_set, RPCB_getaddrargs_sz, RPCB_setres_sz, "UNSET"),
	RPCB_PROC(RPCBPROC_GETADDR, rpcb_enc_getaddr, rpcb_dec_getaddr, RPCB_getaddrargs_sz, RPCB_getaddrres_sz,
		  "GETADDR"),
};

static const rpc_version_record rpcb_version2 = { .number = 2, .nrprocs = 4, .procs = rpcb_procedures2 };
static const rpc_version_record rpcb_version3 = { .number = 3, .nrprocs = 4, .procs = rpcb_procedures3 };
static const rpc_version_record rpcb_version4 = { .number = 4, .nrprocs = 4, .procs = rpcb_procedures4 };
// The version number is the index. Slots 0 and 1 are empty, and nrvers in rpcb_program is 5, one
// more than the highest version.
static const rpc_version_record *rpcb_version[] = { nullptr, nullptr, &rpcb_version2, &rpcb_version3,
						     &rpcb_version4 };

static rpc_program_stats rpcb_stats = { .program = &rpcb_program };

const rpc_program_record rpcb_program = {
	.name = "rpcbind",
	.number = RPCBIND_PROGRAM,
	.nrvers = 5,
	.version = rpcb_version,
	.stats = &rpcb_stats,
	.pipe_dir_name = nullptr,
};

/* Which procedure to ask, by the transport's bind index. */
struct rpcb_info {
	u32 rpc_vers;
	rpc_procedure *rpc_proc;
};
// A null rpc_proc ends each table. IPv4 has a single choice, so one protocol failure already moves
// bind_index to the end entry.
static const rpcb_info rpcb_next_version[] = {
	{ 2, &rpcb_procedures2[RPCBPROC_GETPORT] },
	{ 0, nullptr },
};
static const rpcb_info rpcb_next_version6[] = {
	{ 4, &rpcb_procedures4[RPCBPROC_GETADDR] },
	{ 3, &rpcb_procedures3[RPCBPROC_GETADDR] },
	{ 0, nullptr },
};

/* Binding. */

static void rpcb_wake_rpcbind_waiters(rpc_xprt *xprt, int status)
{
	// The bit is cleared before the wake-up, so that a woken task which asks again can take it. In
	// the other order it could find the bit still set and sleep with nobody left to wake it.
	__atomic_fetch_and(&xprt->state, ~(1ul << XPRT_BINDING), __ATOMIC_SEQ_CST);
	rpc_wake_up_status(&xprt->binding, status);
}

static void rpcb_map_release(void *data)
{
	// Runs when the child is finished, and also when no task could be allocated for it. The
	// waiters come first, because their queue lives in the transport whose reference is dropped
	// next.
	rpcbind_args *map = static_cast<rpcbind_args *>(data);
	rpcb_wake_rpcbind_waiters(map->r_xprt, map->r_status);
	xprt_put(map->r_xprt);
	// Null for a version 2 lookup, which kfree accepts.
	kfree(map->r_addr);
	kfree(map);
}

static void rpcb_getport_done(rpc_task *child, void *data)
{
	rpcbind_args *map = static_cast<rpcbind_args *>(data);
	rpc_xprt *xprt = map->r_xprt;
	int status = child->tk_status;
	/* garbage: this version is not spoken there */
	if (status == -EIO)
		status = -EPROTONOSUPPORT;
	// The next attempt uses the next table entry. For IPv6, index 0 is version 4, index 1 is
	// version 3 and index 2 ends the table.
	if (status == -EPROTONOSUPPORT)
		xprt->bind_index++;
	if (status < 0) {
		xprt->ops->set_port(xprt, 0);
	} else if (map->r_port == 0) {
		// The server answered, but with port 0: the program is not registered there, and the
		// waiters get -EACCES.
		xprt->ops->set_port(xprt, 0);
		status = -EACCES;
	} else {
		// The port is stored before the bound bit is set, so that whoever sees the bit also finds
		// the port.
		xprt->ops->set_port(xprt, map->r_port);
		__atomic_fetch_or(&xprt->state, 1ul << XPRT_BOUND, __ATOMIC_SEQ_CST);
		status = 0;
	}
	map->r_status = status;
}

static const rpc_call_ops rpcb_getport_ops = {
	.rpc_call_prepare = nullptr,
	.rpc_call_done = rpcb_getport_done,
	.rpc_count_stats = nullptr,
	.rpc_release = rpcb_map_release,
};

/* The client whose transport is being bound: the first ancestor on another transport stops the walk. */
static rpc_clnt *rpcb_find_transport_owner(rpc_clnt *clnt)
{
	// A client that is its own parent is the top of the tree. The cl_prog and cl_vers of the
	// client returned are what rpcb_getport_async asks for, so a client that shares its parent's
	// transport and has no cl_autobind is looked up as its parent.
	rpc_clnt *parent = clnt->cl_parent;
	rpc_xprt *xprt = clnt->cl_xprt;
	while (parent != clnt) {
		if (parent->cl_xprt != xprt)
			break;
		if (clnt->cl_autobind)
			break;
		clnt = parent;
		parent = parent->cl_parent;
	}
	return clnt;
}

static rpc_clnt *rpcb_create(net *ns, const char *hostname, sockaddr *srvaddr, size_t salen, int proto, u32 version)
{
	rpc_create_record args = {};
	args.net = ns;
	args.protocol = proto;
	args.address = srvaddr;
	args.addrsize = salen;
	args.servername = hostname;
	args.program = &rpcb_program;
	args.version = version;
	args.authflavor = RPC_AUTH_UNIX;
	args.flags = RPC_CLNT_CREATE_NOPING | RPC_CLNT_CREATE_NONPRIVPORT;
	// Overwrites the port in the caller's buffer, so the caller must pass a copy of the server's
	// address and not the transport's own.
	rpc_set_port(srvaddr, RPCBIND_PORT);
	return rpc_create(&args);
}

static rpc_task *rpcb_call_async(rpc_clnt *rpcb_clnt, rpcbind_args *map, rpc_procedure *proc)
{
	// The map is argument, result and callback data at once. Once the task is started the map must
	// not be touched here, since the release callback may already have freed it.
	rpc_message msg = { .rpc_proc = proc, .rpc_argp = map, .rpc_resp = map, .rpc_cred = nullptr };
	rpc_task_setup_record setup = {};
	setup.rpc_client = rpcb_clnt;
	setup.rpc_message = &msg;
	setup.callback_ops = &rpcb_getport_ops;
	setup.callback_data = map;
	setup.flags = RPC_TASK_ASYNC | RPC_TASK_SOFTCONN;
	return rpc_run_task(&setup);
}

void rpcb_getport_async(rpc_task *task)
{
	// The answer does not come back from this call: task is put to sleep on the binding queue and
	// finds the result in tk_status when it runs again.
	rpc_clnt *clnt = rpcb_find_transport_owner(task->tk_client);
	rpc_xprt *xprt;
	/* the owner's reference keeps the count above 0 */
	while (!(xprt = xprt_get(clnt->cl_xprt)))
		;
	// Sleeping comes before the test of the binding bit. If the bit is taken, its holder has yet
	// to wake the queue and this task is already on it; testing first would leave a gap in which
	// that wake-up is missed.
	rpc_sleep_on(&xprt->binding, task, nullptr);
	int status;
	if (__atomic_fetch_or(&xprt->state, 1ul << XPRT_BINDING, __ATOMIC_SEQ_CST) & (1ul << XPRT_BINDING)) {
		/* another task asks: wait for its answer */
		xprt_put(xprt);
		return;
	}
	// The bit was free, but an earlier holder may just have bound the transport; then there is
	// nothing to ask.
	if (xprt_bound(xprt)) {
		status = 0;
		goto bailout_nofree;
	}
	{
		sockaddr_storage addr;
		size_t salen = rpc_peeraddr(clnt, reinterpret_cast<sockaddr *>(&addr), sizeof(addr));
		const rpcb_info *table;
		switch (addr.ss_family) {
		case AF_INET:
			table = rpcb_next_version;
			break;
		case AF_INET6:
			table = rpcb_next_version6;
			break;
		default:
			status = -EAFNOSUPPORT;
			goto bailout_nofree;
		}
		rpc_procedure *proc = table[xprt->bind_index].rpc_proc;
		u32 bind_version = table[xprt->bind_index].rpc_vers;
		// The end of the table: each version in it has been refused. The index starts over, so a
		// later attempt begins with the first version again.
		if (!proc) {
			xprt->bind_index = 0;
			status = -EPFNOSUPPORT;
			goto bailout_nofree;
		}
		rpc_clnt *rpcb_clnt = rpcb_create(xprt->xprt_net, xprt->servername, reinterpret_cast<sockaddr *>(&addr),
						  salen, xprt->prot, bind_version);
		if (IS_ERR(rpcb_clnt)) {
			status = (int)PTR_ERR(rpcb_clnt);
			goto bailout_nofree;
		}
		rpcbind_args *map = static_cast<rpcbind_args *>(kmalloc(sizeof(rpcbind_args), GFP_ATOMIC | __GFP_ZERO));
		if (!map) {
			status = -ENOMEM;
			rpc_release_client(rpcb_clnt);
			goto bailout_nofree;
		}
		map->r_prog = clnt->cl_prog;
		map->r_vers = clnt->cl_vers;
		map->r_prot = (u32)xprt->prot;
		map->r_port = 0;
		map->r_xprt = xprt;
		// What the waiters see if the release runs without rpcb_getport_done, as when the task
		// could not be allocated.
		map->r_status = -EIO;
		if (bind_version != 2) {
			map->r_netid = xprt->address_strings[RPC_DISPLAY_NETID];
			map->r_addr = rpc_sockaddr2uaddr(reinterpret_cast<sockaddr *>(&xprt->addr), GFP_ATOMIC);
			map->r_owner = "";
			// The map is still ours here and is freed by hand; the transport reference is left to
			// the bailout.
			if (!map->r_addr) {
				kfree(map);
				rpc_release_client(rpcb_clnt);
				status = -ENOMEM;
				goto bailout_nofree;
			}
		}
		// The map, with the transport reference it carries, now belongs to the child. No path
		// below may go to bailout_nofree, which would drop that reference a second time.
		rpc_task *child = rpcb_call_async(rpcb_clnt, map, proc);
		rpc_release_client(rpcb_clnt);
		if (IS_ERR(child))
			return; /* the map's release woke the waiters */
		xprt->stat.bind_count++;
		rpc_put_task(child);
		return;
	}
bailout_nofree:
	// The calling task sleeps on this queue too, so it is woken with the others. The reference
	// goes last, as the queue is part of the transport.
	rpcb_wake_rpcbind_waiters(xprt, status);
	task->tk_status = status;
	xprt_put(xprt);
}

/* Local rpcbind clients and registration. */

/* A local client of version 2 over addr, with version 4 derived from it when it can be. */
static int rpcb_create_local_clients(net *ns, sunrpc_net *sn, int protocol, sockaddr *addr, size_t addrsize,
				     u32 authflavor, unsigned long flags)
{
	rpc_create_record args = {};
	args.net = ns;
	args.protocol = protocol;
	args.address = addr;
	args.addrsize = addrsize;
	args.servername = "localhost";
	args.program = &rpcb_program;
	args.version = 2;
	args.authflavor = authflavor;
	args.flags = flags;
	rpc_clnt *clnt = rpc_create(&args);
	if (IS_ERR(clnt))
		return (int)PTR_ERR(clnt);
	// A failure here is not fatal: version 2 registration still works, and rpcb_v4_register
	// answers -EPROTONOSUPPORT when the pointer is null.
	rpc_clnt *clnt4 = rpc_bind_new_program(clnt, &rpcb_program, 4);
	sn->rpcb_local_clnt = clnt;
	sn->rpcb_local_clnt4 = IS_ERR(clnt4) ? nullptr : clnt4;
	// The caller holds rpcb_create_local_mutex and has seen a count of 0, so this is the first
	// user.
	sn->rpcb_users = 1;
	return 0;
}

int rpcb_create_local(net *ns)
{
	sunrpc_net *sn = sunrpc_net_of(ns);
	{
		// Held over the test, the creation and the count, so that two first users cannot both
		// build clients.
		guard<mutex_held> g(&sn->rpcb_create_local_mutex);
		if (sn->rpcb_users) {
			sn->rpcb_users++;
			return 0;
		}
		sockaddr_un local = {};
		local.sun_family = AF_LOCAL;
		memcpy(local.sun_path, RPCBIND_SOCK_PATHNAME, sizeof(RPCBIND_SOCK_PATHNAME));
		/* pinged: a socket file nobody listens on fails here, not at the first registration */
		if (rpcb_create_local_clients(ns, sn, XPRT_TRANSPORT_LOCAL, reinterpret_cast<sockaddr *>(&local),
					      sizeof(local), RPC_AUTH_NULL, 0) == 0)
			return 0;
		// The fallback is TCP on the loopback address. It is not pinged, so success here does not
		// show that rpcbind is listening.
		sockaddr_in loopback = {};
		loopback.sin_family = AF_INET;
		loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		loopback.sin_port = htons(RPCBIND_PORT);
		return rpcb_create_local_clients(ns, sn, XPRT_TRANSPORT_TCP, reinterpret_cast<sockaddr *>(&loopback),
						 sizeof(loopback), RPC_AUTH_UNIX, RPC_CLNT_CREATE_NOPING);
	}
}

void rpcb_put_local(net *ns)
{
	sunrpc_net *sn = sunrpc_net_of(ns);
	rpc_clnt *clnt, *clnt4;
	{
		guard<mutex_held> g(&sn->rpcb_create_local_mutex);
		// Only the last user goes on: a count of 2 drops to 1 and returns. A count of 0 is left
		// alone and does not wrap.
		if (!sn->rpcb_users || --sn->rpcb_users)
			return;
		clnt = sn->rpcb_local_clnt;
		clnt4 = sn->rpcb_local_clnt4;
		// The pointers are taken away under the mutex and the clients shut down after it, so a new
		// user can build fresh ones meanwhile.
		sn->rpcb_local_clnt = sn->rpcb_local_clnt4 = nullptr;
	}
	if (clnt4)
		rpc_shutdown_client(clnt4);
	if (clnt)
		rpc_shutdown_client(clnt);
}

static int rpcb_register_call(rpc_clnt *clnt, rpc_message *msg)
{
	// Separates two failures: the call's own error, and a call that worked but was answered with
	// false, which becomes -EACCES. The result may live on this stack because the call is
	// synchronous.
	unsigned int result = 0;
	msg->rpc_resp = &result;
	int error = rpc_call_sync(clnt, msg, RPC_TASK_SOFTCONN);
	if (error < 0)
		return error;
	return result ? 0 : -EACCES;
}

int rpcb_register(net *ns, u32 prog, u32 vers, int prot, unsigned short port)
{
	rpcbind_args map = {};
	map.r_prog = prog;
	map.r_vers = vers;
	map.r_prot = (u32)prot;
	map.r_port = port;
	rpc_message msg = { .rpc_proc = nullptr, .rpc_argp = &map, .rpc_resp = nullptr, .rpc_cred = nullptr };
	// Port 0 means withdraw: the same four arguments go out, but as UNSET.
	msg.rpc_proc = &rpcb_procedures2[port ? RPCBPROC_SET : RPCBPROC_UNSET];
	sunrpc_net *sn = sunrpc_net_of(ns);
	if (!sn->rpcb_local_clnt)
		return -EPROTONOSUPPORT;
	return rpcb_register_call(sn->rpcb_local_clnt, &msg);
}

static int rpcb_register_addr(rpc_clnt *clnt, rpc_message *msg, const sockaddr *address)
{
	rpcbind_args *map = static_cast<rpcbind_args *>(msg->rpc_argp);
	char *uaddr = rpc_sockaddr2uaddr(address, GFP_KERNEL);
	/* without the text there is nothing to say to rpcbind */
	if (!uaddr)
		return -ENOMEM;
	map->r_addr = uaddr;
	// As in rpcb_register, a port of 0 in the address turns the request into a removal.
	msg->rpc_proc = &rpcb_procedures4[rpc_get_port(address) ? RPCBPROC_SET : RPCBPROC_UNSET];
	int error = rpcb_register_call(clnt, msg);
	kfree(uaddr);
	return error;
}

int rpcb_v4_register(net *ns, u32 program, u32 version, const sockaddr *address, const char *netid)
{
	sunrpc_net *sn = sunrpc_net_of(ns);
	rpcbind_args map = {};
	map.r_prog = program;
	map.r_vers = version;
	// Must not be null, as the encoder measures it with strlen.
	map.r_netid = netid;
	map.r_owner = "0";
	rpc_message msg = { .rpc_proc = nullptr, .rpc_argp = &map, .rpc_resp = nullptr, .rpc_cred = nullptr };
	if (!sn->rpcb_local_clnt4)
		return -EPROTONOSUPPORT;
	// Withdraws without naming an address; the empty text still takes its length word in the
	// message.
	if (!address) {
		map.r_addr = "";
		msg.rpc_proc = &rpcb_procedures4[RPCBPROC_UNSET];
		return rpcb_register_call(sn->rpcb_local_clnt4, &msg);
	}
	switch (address->sa_family) {
	case AF_INET:
	case AF_INET6:
		return rpcb_register_addr(sn->rpcb_local_clnt4, &msg, address);
	}
	return -EAFNOSUPPORT;
}
