/*
 * Connection sockets: binding a local port under the reuse rules,
 * listening with a table of half-open requests and a queue of finished
 * ones, accepting, the periodic walk that resends SYN-ACKs and drops old
 * requests, routes for requests and children, cloning a child and the
 * final destruction of a sock.
 */
#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
#include <net/ip.h>
#include <net/route.h>
#include <net/snmp.h>
#include <net/sock.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/in.h>
#include <qarno/net.h>
#include <qarno/interrupt.h>
#include <qarno/jhash.h>
#include <qarno/jiffies.h>
#include <qarno/random.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/wait.h>

// Takes the passive side of a connection from port binding to an accepted child. A request first
// sits in the hash table listen_opt, aged by the prune walk that sk->timer paces; once its child
// exists it moves to the FIFO that inet_csk_accept empties. dl_next links a request in either
// place, so it must leave the table before it joins the FIFO. qlen counts the table and qlen_young
// those of its requests that never timed out, so each insert, removal and expiry has to keep both
// in step. Ports are shared through bhash buckets, whose fast flags spare most joins the walk over
// owners.
int sysctl_tcp_synack_retries = 5;

namespace {

inet_hashinfo *hashinfo_of(const sock *sk) { return static_cast<inet_hashinfo *>(sk->prot->h); }

// A TIME-WAIT owner has no full sock behind its common head, so its flag has to come from
// tw_ipv6only instead of ipv6_only_sock.
bool owner_ipv6only(const sock *sk2)
{
	if (sk2->state == TCP_TIME_WAIT)
		return inet_twsk(sk2)->tw_ipv6only;
	return ipv6_only_sock(sk2);
}

/* Whether sk may join tb's owners without the conflict walk. */
bool fast_reusable(const inet_bind_bucket *tb, const sock *sk, u32 uid)
{
	// A listener can't use the first flag, because a listening owner conflicts even when both
	// sides set reuse. The second needs the uid recorded in the bucket; a sock of another user has
	// to go through the conflict walk.
	return (tb->fastreuse > 0 && sk->reuse && sk->state != TCP_LISTEN) ||
	       (tb->fastreuseport > 0 && sk->reuse_port && tb->fastuid == uid);
}

u32 inet_synq_hash(__be32 raddr, __be16 rport, u32 rnd, u32 synq_hsize)
{
	// The mask replaces a modulo, so the table size must be a power of two: 512 slots give the
	// mask 511. Insert and search have to pass the same rnd and size, or a stored request is not
	// found.
	return jhash_3words(raddr, (u32)rport, 0, rnd) & (synq_hsize - 1);
}

// Called and left with sk locked. Returns 0 only when the accept queue holds a child at that
// moment, otherwise a negative errno.
int wait_for_connect(sock *sk, long timeo)
{
	DEFINE_WAIT(wait);
	int err;
	for (;;) {
		// Joining the wait queue before testing for a child closes the gap between test and sleep:
		// a wakeup in that gap makes the task runnable again, so schedule_timeout returns early.
		// The exclusive form lets one wakeup rouse one accepter instead of all.
		prepare_to_wait_exclusive(sk_sleep(sk), &wait, TASK_INTERRUPTIBLE);
		release_sock(sk);
		if (inet_csk_reqsk_queue_empty(sk))
			timeo = schedule_timeout(timeo);
		lock_sock(sk);
		err = 0;
		// A ready child is tested first, so it wins over a closed listener, a signal or a timeout
		// that ran out during the same sleep.
		if (!inet_csk_reqsk_queue_empty(sk))
			break;
		err = -EINVAL;
		if (sk->state != TCP_LISTEN)
			break;
		// A wait without limit can simply be restarted after the signal. With a limit, a restart
		// would begin the whole timeout again, so the caller gets -EINTR.
		err = timeo == MAX_SCHEDULE_TIMEOUT ? -ERESTARTSYS : -EINTR;
		if (signal_pending(current))
			break;
		err = -EAGAIN;
		if (!timeo)
			break;
	}
	finish_wait(sk_sleep(sk), &wait);
	return err;
}

/* The reply route of a request, or of the child built from it, under the options each holds. */
dst_cache_entry *route_req_key(sock *sk, ipv4_flow_key *fl4, const request_sock *req, const ip_options_rec *opt,
			       u8 proto)
{
	const inet_request_sock *ireq = inet_rsk(req);
	inet_sock *inet = inet_sk(sk);
	// The mask keeps four TOS bits and clears bit 0, which the route lookup reads as a demand for
	// an on-link destination. A tos of 0x10 with SKF_LOCALROUTE set becomes 0x11.
	u8 tos = (u8)((inet->tos & 0x1E) | (sock_flag(sk, SKF_LOCALROUTE) ? 1 : 0));
	// Such socks may send from an address this host does not own, which the lookup would otherwise
	// refuse.
	u8 flags = inet->transparent || inet->hdrincl ? FLOWI_FLAG_ANYSRC : 0;
	flowi4_init_output(fl4, sk->bound_ifindex, sk->mark, tos, RT_SCOPE_UNIVERSE, proto, flags,
			   opt && opt->opt.srr ? opt->opt.faddr : ireq->rmt_addr, ireq->loc_addr, ireq->rmt_port,
			   inet->inet_sport);
	rtable *rt = ip_route_output_flow(sock_net(sk), fl4, sk);
	if (IS_ERR(rt))
		goto no_route;
	// A strict source route allows no hop that it doesn't list, so a route through a gateway is
	// unusable. The lookup's reference has to be dropped before leaving.
	if (opt && opt->opt.is_strictroute && rt->rt_uses_gateway) {
		ip_rt_put(rt);
		goto no_route;
	}
	return &rt->dst;
no_route:
	IP_INC_STATS(sock_net(sk), ip_mib::OutNoRoutes);
	return nullptr;
}

dst_cache_entry *rebuild_route(sock *sk, ipv4_flow_key *fl4)
{
	inet_sock *inet = inet_sk(sk);
	__be32 daddr = sk->peer_addr;
	// The options can be replaced while this runs, so they are read only inside the RCU section;
	// the first hop is copied out into daddr, which stays valid after it.
	rcu_read_lock();
	ip_options_rec *inet_opt = rcu_dereference(inet->inet_opt);
	if (inet_opt && inet_opt->opt.srr)
		daddr = inet_opt->opt.faddr;
	rcu_read_unlock();
	u8 tos = (u8)((inet->tos & 0x1E) | (sock_flag(sk, SKF_LOCALROUTE) ? 1 : 0));
	u8 flags = inet->transparent || inet->hdrincl ? FLOWI_FLAG_ANYSRC : 0;
	flowi4_init_output(fl4, sk->bound_ifindex, sk->mark, tos, RT_SCOPE_UNIVERSE, sk->protocol, flags, daddr,
			   inet->inet_saddr, sk->peer_port, inet->inet_sport);
	rtable *rt = ip_route_output_flow(sock_net(sk), fl4, sk);
	if (IS_ERR(rt))
		return nullptr;
	sk_setup_caps(sk, &rt->dst);
	return &rt->dst;
}

} // namespace

// Returns 1 when some owner of tb rules sk out, else 0. An owner matters only if its device and
// its address both overlap with those of sk, where a zero on either side overlaps with everything.
int inet_csk_bind_conflict(const sock *sk, const inet_bind_bucket *tb, bool relax)
{
	int reuse = sk->reuse, reuseport = sk->reuse_port;
	u32 uid = sock_i_uid(const_cast<sock *>(sk));
	for (hlist_node *n = tb->owners.first; n; n = n->next) {
		/* Owners may be TIME-WAIT socks: only the common head is read. */
		sock *sk2 = hlist_entry(n, sock, bind_link);
		if (sk2 == sk || owner_ipv6only(sk2))
			continue;
		if (sk->bound_ifindex && sk2->bound_ifindex && sk->bound_ifindex != sk2->bound_ifindex)
			continue;
		bool same_addr = !sk2->local_addr || !sk->local_addr || sk2->local_addr == sk->local_addr;
		// Reuse needs the option on both sides and an owner that isn't listening. Port reuse needs
		// it on both sides and one uid, which is not compared for a TIME-WAIT owner. So with reuse
		// on both, no reuse_port, the same address and a listening owner, the result is 1.
		if ((!reuse || !sk2->reuse || sk2->state == TCP_LISTEN) &&
		    (!reuseport || !sk2->reuse_port || (sk2->state != TCP_TIME_WAIT && uid != sock_i_uid(sk2)))) {
			if (same_addr)
				return 1;
		}
		// The strict form also refuses two reuse socks on one address. The automatic port search
		// asks for this form, so it shares such a port only after finding nothing better; the
		// final check passes relax as true.
		if (!relax && reuse && sk2->reuse && sk2->state != TCP_LISTEN && same_addr)
			return 1;
	}
	return 0;
}

// Returns 0 with sk linked to the bucket of snum, or of a port chosen here when snum is 0, and 1
// on failure. It gives no errno, so the caller has to supply one.
int inet_csk_get_port(sock *sk, unsigned short snum)
{
	inet_hashinfo *hashinfo = hashinfo_of(sk);
	const inet_connection_sock_af_ops *af = inet_csk(sk)->icsk_af_ops;
	net *net = sock_net(sk);
	inet_bind_hashbucket *head;
	inet_bind_bucket *tb;
	int ret, attempts = 5;
	int smallest_size = -1, smallest_rover = 0;
	u32 uid = sock_i_uid(sk);

	local_bh_disable();
	if (!snum) {
		int remaining, rover, low, high;
again:
		inet_get_local_port_range(&low, &high);
		remaining = high - low + 1;
		// Starts at a random port and walks upwards, wrapping from high to low, so one round tries
		// each port once. For 32768 to 61000, remaining is 28233 and the random offset runs from 0
		// to 28232.
		smallest_rover = rover = (int)(prandom_u32() % (u32)remaining) + low;
		smallest_size = -1;
		do {
			if (inet_is_reserved_local_port(rover))
				goto next;
			head = &hashinfo->bhash[inet_bhashfn(net, (u16)rover, hashinfo->bhash_size)];
			tb = inet_bind_bucket_find(head, (u16)rover);
			// An unused port ends the search with remaining still above 0, which is how the code
			// after the loop tells it from an exhausted range.
			if (!tb)
				break;
			if (fast_reusable(tb, sk, uid) && (tb->num_owners < smallest_size || smallest_size == -1)) {
				smallest_size = tb->num_owners;
				smallest_rover = rover;
				// With more bound socks than ports in the range, a free port is unlikely, so the
				// first shareable bucket that passes the strict check is taken without finishing
				// the round.
				if (__atomic_load_n(&hashinfo->bsockets, __ATOMIC_RELAXED) > high - low + 1 &&
				    !af->bind_conflict(sk, tb, false)) {
					snum = (unsigned short)smallest_rover;
					goto tb_found;
				}
			}
			if (!af->bind_conflict(sk, tb, false)) {
				snum = (unsigned short)rover;
				goto tb_found;
			}
next:
			if (++rover > high)
				rover = low;
		} while (--remaining > 0);

		ret = 1;
		if (remaining <= 0) {
			if (smallest_size == -1)
				goto fail;
			/* Every port has owners: share the one with the fewest. */
			snum = (unsigned short)smallest_rover;
			goto have_snum;
		}
		snum = (unsigned short)rover;
		tb = nullptr;
		head = &hashinfo->bhash[inet_bhashfn(net, snum, hashinfo->bhash_size)];
		goto tb_not_found;
	}
have_snum:
	head = &hashinfo->bhash[inet_bhashfn(net, snum, hashinfo->bhash_size)];
	tb = inet_bind_bucket_find(head, snum);
	if (!tb)
		goto tb_not_found;
tb_found:
	if (!hlist_empty(&tb->owners)) {
		if (sk->reuse == SK_FORCE_REUSE)
			goto success;
		// The flags settle the matter only while the search has recorded no bucket to share. A
		// port picked for having few owners still goes through the relaxed walk.
		if (fast_reusable(tb, sk, uid) && smallest_size == -1)
			goto success;
		ret = 1;
		if (af->bind_conflict(sk, tb, true)) {
			// The shared port was refused, so the search is redrawn from a new random start.
			// attempts begins at 5 and is decremented before the test, which allows five redraws
			// before the call fails.
			if (((sk->reuse && sk->state != TCP_LISTEN) ||
			     (tb->fastreuseport > 0 && sk->reuse_port && tb->fastuid == uid)) &&
			    smallest_size != -1 && --attempts >= 0)
				goto again;
			goto fail;
		}
	}
tb_not_found:
	ret = 1;
	if (!tb && !(tb = inet_bind_bucket_create(hashinfo->bind_bucket_cachep, net, head, snum)))
		goto fail;
	// The first owner sets both flags and later ones can only clear them. Once a sock without
	// reuse has come through here, fastreuse stays 0 as long as the bucket has owners.
	if (hlist_empty(&tb->owners)) {
		tb->fastreuse = sk->reuse && sk->state != TCP_LISTEN ? 1 : 0;
		if (sk->reuse_port) {
			tb->fastreuseport = 1;
			tb->fastuid = uid;
		} else {
			tb->fastreuseport = 0;
		}
	} else {
		if (tb->fastreuse && (!sk->reuse || sk->state == TCP_LISTEN))
			tb->fastreuse = 0;
		if (tb->fastreuseport && (!sk->reuse_port || tb->fastuid != uid))
			tb->fastreuseport = 0;
	}
success:
	// inet_csk_listen_start calls this again for a sock that already has its port; linking it
	// twice would corrupt the owner list.
	if (!inet_csk(sk)->icsk_bind_hash)
		inet_bind_hash(sk, tb, snum);
	WARN_ON(inet_csk(sk)->icsk_bind_hash != tb);
	ret = 0;
fail:
	local_bh_enable();
	return ret;
}

int inet_csk_listen_start(sock *sk, int nr_table_entries)
{
	inet_connection_sock *icsk = inet_csk(sk);
	int rc = reqsk_queue_alloc(&icsk->icsk_accept_queue, (unsigned int)max(nr_table_entries, 0));
	if (rc)
		return rc;
	sk->accept_queue = &icsk->icsk_accept_queue;
	sk->max_ack_backlog = 0;
	sk->ack_backlog = 0;
	inet_csk_delack_init(sk);

	/* Listening first, so that the port check sees a listener. */
	sk->state = TCP_LISTEN;
	// The port is checked again although sk may hold it already, since another reuse sock may have
	// begun to listen on it after the bind. The conflict walk skips sk itself.
	if (!sk->prot->get_port(sk, sk->local_port)) {
		inet_sk(sk)->inet_sport = htons(sk->local_port);
		sk_dst_reset(sk);
		sk->prot->hash(sk);
		return 0;
	}
	sk->state = TCP_CLOSE;
	__reqsk_queue_destroy(&icsk->icsk_accept_queue);
	icsk->icsk_accept_queue.listen_opt = nullptr;
	return -EADDRINUSE;
}

void inet_csk_listen_stop(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	listen_queue *queue = &icsk->icsk_accept_queue;

	inet_csk_delete_keepalive_timer(sk);
	request_sock *acc_req = queue->rskq_accept_head;
	queue->rskq_accept_head = queue->rskq_accept_tail = nullptr;
	reqsk_queue_destroy(queue);

	while (request_sock *req = acc_req) {
		sock *child = req->child;
		acc_req = req->dl_next;

		local_bh_disable();
		WARN_ON(child->owned);
		// inet_csk_destroy_sock drops a reference, so this extra one keeps child valid until the
		// sock_put after bottom halves are enabled again.
		sock_hold(child);
		sk->prot->disconnect(child, O_NONBLOCK);
		sock_orphan(child);
		// Balances the decrement inside inet_csk_destroy_sock.
		inet_csk_orphan_inc(sk);
		if (sk->protocol == IPPROTO_TCP && req->listener) {
			/* Still in its Fast Open handshake: the request held the listener. */
			BUG_ON(child->fastopen_rsk != req);
			BUG_ON(sk != req->listener);
			child->fastopen_rsk = nullptr;
			req->listener = nullptr;
			sock_put(sk);
		}
		inet_csk_destroy_sock(child);
		local_bh_enable();
		sock_put(child);

		sk_acceptq_removed(sk);
		req->child = nullptr;
		reqsk_free(req);
	}
	if (queue->fastopenq) {
		local_bh_disable();
		acc_req = queue->fastopenq->rskq_rst_head;
		queue->fastopenq->rskq_rst_head = queue->fastopenq->rskq_rst_tail = nullptr;
		local_bh_enable();
		while (request_sock *req = acc_req) {
			acc_req = req->dl_next;
			reqsk_free(req);
		}
	}
	WARN_ON(sk->ack_backlog);
}

// Hands out the oldest finished child and frees its request. *err is written only when the result
// is null, so callers must not read it after success.
sock *inet_csk_accept(sock *sk, int flags, int *err)
{
	listen_queue *queue = &inet_csk(sk)->icsk_accept_queue;
	request_sock *req = nullptr;
	sock *newsk = nullptr;
	int error;

	lock_sock(sk);
	error = -EINVAL;
	if (sk->state != TCP_LISTEN)
		goto out_err;
	if (inet_csk_reqsk_queue_empty(sk)) {
		long timeo = sock_rcvtimeo(sk, flags & O_NONBLOCK);
		error = -EAGAIN;
		if (!timeo)
			goto out_err;
		error = wait_for_connect(sk, timeo);
		if (error)
			goto out_err;
	}
	req = queue->rskq_accept_head;
	queue->rskq_accept_head = req->dl_next;
	if (!queue->rskq_accept_head)
		queue->rskq_accept_tail = nullptr;
	newsk = req->child;
	sk_acceptq_removed(sk);
	if (sk->protocol == IPPROTO_TCP && queue->fastopenq) {
		guard<bh_disabled> g;
		if (req->listener) {
			/* The handshake still owns the request; it frees it when it ends. */
			req->child = nullptr;
			req = nullptr;
		}
	}
	release_sock(sk);
	if (req)
		reqsk_free(req);
	return newsk;
out_err:
	release_sock(sk);
	*err = error;
	return nullptr;
}

void inet_csk_reqsk_queue_added(sock *sk, unsigned long timeout)
{
	syn_table *lopt = inet_csk(sk)->icsk_accept_queue.listen_opt;
	int prev_qlen = lopt->qlen;
	lopt->qlen_young++;
	lopt->qlen++;
	// Only the first request arms the timer: the prune walk re-arms it while the table holds any,
	// and arming it for each arrival would keep pushing that walk back.
	if (prev_qlen == 0)
		inet_csk_reset_keepalive_timer(sk, timeout);
}

void inet_csk_reqsk_queue_hash_add(sock *sk, request_sock *req, unsigned long timeout)
{
	syn_table *lopt = inet_csk(sk)->icsk_accept_queue.listen_opt;
	u32 h = inet_synq_hash(inet_rsk(req)->rmt_addr, inet_rsk(req)->rmt_port, lopt->hash_rnd,
			       lopt->nr_table_entries);
	req->expires = jiffies + timeout;
	req->num_retrans = 0;
	req->num_timeout = 0;
	req->child = nullptr;
	req->dl_next = lopt->syn_table[h];
	{
		// The request is complete, dl_next included, before it becomes the head of its slot, so a
		// softirq lookup finds either the old chain or a finished entry.
		guard<bh_disabled> g;
		lopt->syn_table[h] = req;
	}
	inet_csk_reqsk_queue_added(sk, timeout);
}

// Through prevp it hands back the pointer that leads to the request, so that
// inet_csk_reqsk_queue_unlink can splice it out without a second search. When nothing matches, the
// result is null and *prevp is left unwritten.
request_sock *inet_csk_search_req(const sock *sk, request_sock ***prevp, __be16 rport, __be32 raddr,
				  __be32 laddr)
{
	syn_table *lopt = inet_csk(sk)->icsk_accept_queue.listen_opt;
	request_sock *req, **prev;
	for (prev = &lopt->syn_table[inet_synq_hash(raddr, rport, lopt->hash_rnd, lopt->nr_table_entries)];
	     (req = *prev) != nullptr; prev = &req->dl_next) {
		const inet_request_sock *ireq = inet_rsk(req);
		if (ireq->rmt_port == rport && ireq->rmt_addr == raddr && ireq->loc_addr == laddr &&
		    req->rsk_ops->family == AF_INET) {
			WARN_ON(req->child);
			*prevp = prev;
			break;
		}
	}
	return req;
}

void inet_csk_reqsk_queue_unlink(sock *, request_sock *req, request_sock **prev)
{
	guard<bh_disabled> g;
	*prev = req->dl_next;
}

void inet_csk_reqsk_queue_removed(sock *sk, request_sock *req)
{
	syn_table *lopt = inet_csk(sk)->icsk_accept_queue.listen_opt;
	// A request that has expired at least once was already taken off qlen_young by the prune walk.
	if (req->num_timeout == 0)
		lopt->qlen_young--;
	if (--lopt->qlen == 0)
		inet_csk_delete_keepalive_timer(sk);
}

void inet_csk_reqsk_queue_drop(sock *sk, request_sock *req, request_sock **prev)
{
	inet_csk_reqsk_queue_unlink(sk, req, prev);
	inet_csk_reqsk_queue_removed(sk, req);
	reqsk_free(req);
}

void inet_csk_reqsk_queue_add(sock *sk, request_sock *req, sock *child)
{
	listen_queue *queue = &inet_csk(sk)->icsk_accept_queue;
	// The request must be out of the SYN table by now: clearing dl_next below would otherwise cut
	// off the rest of its hash chain.
	req->child = child;
	sk_acceptq_added(sk);
	if (!queue->rskq_accept_head)
		queue->rskq_accept_head = req;
	else
		queue->rskq_accept_tail->dl_next = req;
	queue->rskq_accept_tail = req;
	req->dl_next = nullptr;
}

int inet_rtx_syn_ack(sock *parent, request_sock *req)
{
	int err = req->rsk_ops->rtx_syn_ack(parent, req);
	// num_retrans counts resends that succeeded, while num_timeout counts expiries whether or not
	// anything was sent.
	if (!err)
		req->num_retrans++;
	return err;
}

void inet_csk_reqsk_queue_prune(sock *parent, unsigned long interval, unsigned long timeout, unsigned long max_rto)
{
	inet_connection_sock *icsk = inet_csk(parent);
	listen_queue *queue = &icsk->icsk_accept_queue;
	syn_table *lopt = queue->listen_opt;
	int max_retries = icsk->icsk_syn_retries ? icsk->icsk_syn_retries : sysctl_tcp_synack_retries;
	int thresh = max_retries;
	unsigned long now = jiffies;

	if (!lopt || !lopt->qlen)
		return;

	/* A table crowded with old requests drops them sooner, making room for the young. */
	if (lopt->qlen >> (lopt->max_qlen_log - 1)) {
		// The retry limit falls as the share of young requests shrinks. With thresh 5 and qlen
		// 100, 60 young ones give 120 and leave 5, 40 give 80 and then 160 for a limit of 4, and
		// 10 bring it down to the floor of 2.
		int young = lopt->qlen_young << 1;
		while (thresh > 2) {
			if (lopt->qlen < young)
				break;
			thresh--;
			young <<= 1;
		}
	}
	u8 defer = queue->rskq_defer_accept;
	if (defer)
		max_retries = defer;

	// Spreads the scan so that each slot is visited about twice per timeout. With 512 slots,
	// timeout 1000 and interval 200, per is 5 and one run covers 2 * 102 = 204 slots.
	unsigned long per = max(timeout / max(interval, 1ul), 1ul);
	int budget = (int)(2 * (lopt->nr_table_entries / per));
	u32 i = (u32)lopt->clock_hand;
	do {
		request_sock **reqp = &lopt->syn_table[i];
		while (request_sock *req = *reqp) {
			if (!time_after_eq(now, req->expires)) {
				reqp = &req->dl_next;
				continue;
			}
			bool acked = inet_rsk(req)->acked;
			bool expire, resend;
			if (!defer) {
				expire = req->num_timeout >= thresh;
				resend = true;
			} else {
				// Under deferred accept, an acked request lives longer and is mostly left silent.
				// With defer 4 and thresh 3 it sends nothing at counts 0 to 2, is resent at 3 and
				// dropped at 4; an unacked one is resent from the start and dropped at 3.
				expire = req->num_timeout >= thresh && (!acked || req->num_timeout >= max_retries);
				resend = !acked || req->num_timeout >= defer - 1;
			}
			req->rsk_ops->syn_ack_timeout(parent, req);
			// A resend that fails drops an unacked request at once, while an acked one is kept for
			// another round.
			if (!expire && (!resend || !inet_rtx_syn_ack(parent, req) || acked)) {
				// The wait doubles with each expiry: for a timeout of 1 s the first expiry sets
				// the count to 1 and the next wait to 2 s, then 4 s and 8 s, up to max_rto.
				if (req->num_timeout == 0)
					lopt->qlen_young--;
				/* Deferred accept can outlast the 7-bit count: it stops at its top rather than wrap to young. */
				if (req->num_timeout < 127)
					req->num_timeout++;
				/* 127 expiries: the shift saturates before the cap. */
				req->expires = now + min((unsigned long)shl_sat((u32)timeout, req->num_timeout), max_rto);
				reqp = &req->dl_next;
				continue;
			}
			// reqp isn't advanced here, since the unlink has just stored the following request in
			// it.
			inet_csk_reqsk_queue_unlink(parent, req, reqp);
			if (req->num_timeout == 0)
				lopt->qlen_young--;
			lopt->qlen--;
			reqsk_free(req);
		}
		i = (i + 1) & (lopt->nr_table_entries - 1);
	} while (--budget > 0);
	lopt->clock_hand = (int)i;

	if (lopt->qlen)
		inet_csk_reset_keepalive_timer(parent, interval);
}

dst_cache_entry *inet_csk_route_req(sock *sk, ipv4_flow_key *fl4, const request_sock *req)
{
	return route_req_key(sk, fl4, req, inet_rsk(req)->opt, sk->protocol);
}

dst_cache_entry *inet_csk_route_child_sock(sock *sk, sock *newsk, const request_sock *req)
{
	/* The child has taken the request's options over by now. */
	rcu_read_lock();
	// The flow key is built inside the child, while mark, device and TOS come from the listener.
	dst_cache_entry *dst =
		route_req_key(sk, &inet_sk(newsk)->cork.fl, req, rcu_dereference(inet_sk(newsk)->inet_opt), sk->protocol);
	rcu_read_unlock();
	return dst;
}

sock *inet_csk_clone_lock(const sock *sk, const request_sock *req, gfp_t priority)
{
	sock *newsk = sk_clone_lock(sk, priority);
	if (!newsk)
		return nullptr;
	inet_connection_sock *newicsk = inet_csk(newsk);
	newsk->state = TCP_SYN_RECV;
	// The clone begins as a copy of the listener, so what it doesn't own is reset. A kept bind
	// bucket would make it look bound without being on the owner list, and a kept accept queue
	// would leave two socks pointing at one SYN table.
	newicsk->icsk_bind_hash = nullptr;
	INIT_HLIST_NODE(&newsk->bind_link);
	newsk->peer_port = inet_rsk(req)->rmt_port;
	newsk->local_port = ntohs(inet_rsk(req)->loc_port);
	inet_sk(newsk)->inet_sport = inet_rsk(req)->loc_port;
	newsk->write_space = sk_stream_write_space;
	newicsk->icsk_retransmits = 0;
	newicsk->icsk_backoff = 0;
	newicsk->icsk_probes_out = 0;
	memset(&newicsk->icsk_accept_queue, 0, sizeof(newicsk->icsk_accept_queue));
	newsk->accept_queue = nullptr;
	return newsk;
}

// Expects a closed, dead and unhashed sock that, if it has a local port, is still in its bind
// bucket. The last step drops a reference, so a caller that goes on using sk must hold one of its
// own.
void inet_csk_destroy_sock(sock *sk)
{
	WARN_ON(sk->state != TCP_CLOSE);
	WARN_ON(!sock_flag(sk, SKF_DEAD));
	WARN_ON(!hlist_nulls_unhashed(&sk->nulls_link));
	WARN_ON(sk->local_port && !inet_csk(sk)->icsk_bind_hash);
	sk->prot->destroy(sk);
	sk_stream_kill_queues(sk);
	xfrm_sk_free_policy(sk);
	inet_csk_orphan_dec(sk);
	sock_put(sk);
}

// Makes a fresh child pass the checks of inet_csk_destroy_sock: dead, counted as an orphan, and
// with no port because it isn't in a bucket yet. The sock_put must not drop the last reference, as
// sk is written right after it.
void inet_csk_prepare_forced_close(sock *sk)
{
	sock_put(sk);
	sock_set_flag(sk, SKF_DEAD);
	inet_csk_orphan_inc(sk);
	sk->local_port = 0;
}

void inet_csk_init_xmit_timers(sock *sk, void (*retransmit_handler)(unsigned long),
			       void (*delack_handler)(unsigned long), void (*keepalive_handler)(unsigned long))
{
	inet_connection_sock *icsk = inet_csk(sk);
	setup_timer(&icsk->icsk_retransmit_timer, retransmit_handler, (unsigned long)sk);
	setup_timer(&icsk->icsk_delack_timer, delack_handler, (unsigned long)sk);
	setup_timer(&sk->timer, keepalive_handler, (unsigned long)sk);
	icsk->icsk_pending = icsk->icsk_ack.pending = 0;
}

void inet_csk_clear_xmit_timers(sock *sk)
{
	inet_connection_sock *icsk = inet_csk(sk);
	icsk->icsk_pending = icsk->icsk_ack.pending = icsk->icsk_ack.blocked = 0;
	sk_stop_timer(sk, &icsk->icsk_retransmit_timer);
	sk_stop_timer(sk, &icsk->icsk_delack_timer);
	sk_stop_timer(sk, &sk->timer);
}

// Clears only the mark of what is due. The timer itself stays armed, so its handler can still run
// with nothing pending.
void inet_csk_clear_xmit_timer(sock *sk, int what)
{
	inet_connection_sock *icsk = inet_csk(sk);
	if (what == ICSK_TIME_DACK)
		icsk->icsk_ack.blocked = icsk->icsk_ack.pending = 0;
	else
		icsk->icsk_pending = 0;
}

void inet_csk_reset_xmit_timer(sock *sk, int what, unsigned long when, unsigned long max_when)
{
	inet_connection_sock *icsk = inet_csk(sk);
	if (when > max_when)
		when = max_when;
	if (what == ICSK_TIME_DACK) {
		icsk->icsk_ack.pending |= ICSK_ACK_TIMER;
		icsk->icsk_ack.timeout = jiffies + when;
		sk_reset_timer(sk, &icsk->icsk_delack_timer, icsk->icsk_ack.timeout);
		return;
	}
	// Every event other than the delayed ACK shares one timer and icsk_pending names the current
	// one, so setting a probe replaces a pending retransmit.
	icsk->icsk_pending = (u8)what;
	icsk->icsk_timeout = jiffies + when;
	sk_reset_timer(sk, &icsk->icsk_retransmit_timer, icsk->icsk_timeout);
}

void inet_csk_reset_keepalive_timer(sock *sk, unsigned long len) { sk_reset_timer(sk, &sk->timer, jiffies + len); }

void inet_csk_delete_keepalive_timer(sock *sk) { sk_stop_timer(sk, &sk->timer); }

dst_cache_entry *inet_csk_update_pmtu(sock *sk, u32 mtu)
{
	ipv4_flow_key *fl4 = &inet_sk(sk)->cork.fl;
	dst_cache_entry *dst = __sk_dst_check(sk, 0);
	if (!dst && !(dst = rebuild_route(sk, fl4)))
		return nullptr;
	dst->ops->update_pmtu(dst, sk, nullptr, mtu);
	// The update may have made the cached route obsolete, so it is checked again and rebuilt if
	// needed. The result can be null.
	dst = __sk_dst_check(sk, 0);
	if (!dst)
		dst = rebuild_route(sk, fl4);
	return dst;
}

void inet_csk_addr2sockaddr(sock *sk, sockaddr *uaddr)
{
	auto *sin = reinterpret_cast<sockaddr_in *>(uaddr);
	sin->sin_family = AF_INET;
	sin->sin_addr.s_addr = sk->peer_addr;
	sin->sin_port = sk->peer_port;
}
