/*
 * /proc/net/tcp: listeners with their pending requests, then connections
 * with the TIME-WAIT socks of each established bucket, every line padded
 * to 149 characters. The walk keeps where it stood, so that a reader
 * taking the file in small pieces does not walk it again from the start
 * for each piece.
 */
#include <net/inet_connection_sock.h>
#include <net/inet_hashtables.h>
#include <net/inet_timewait_sock.h>
#include <net/net_namespace.h>
#include <net/request_sock.h>
#include <net/sock.h>
#include <net/tcp.h>
#include <net/tcp_proc.h>
#include <qarno/interrupt.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/net.h>
#include <qarno/proc_fs.h>

namespace {

constexpr int TCP_PROC_LINE = 149;

tcp_iter_state *iter(seq_file *seq) { return static_cast<tcp_iter_state *>(seq->private_data); }

bool of_walk(const tcp_iter_state *st, const sock *sk)
{
	return sk->family == st->family && sock_net(sk) == st->p.net;
}

void hold_bucket(tcp_iter_state *st)
{
	local_bh_disable();
	st->bucket_held = true;
}

void release_bucket(tcp_iter_state *st)
{
	if (st->bucket_held) {
		st->bucket_held = false;
		local_bh_enable();
	}
}

void release_syn(tcp_iter_state *st)
{
	if (st->syn_held) {
		st->syn_held = false;
		local_bh_enable();
	}
}

sock *listener_from(tcp_iter_state *st, hlist_nulls_node *n)
{
	for (; !is_a_nulls(n); n = n->next) {
		sock *sk = container_of(n, sock, nulls_link);
		if (of_walk(st, sk))
			return sk;
	}
	return nullptr;
}

/* The first request of the walk's family from req on, slot st->sbucket and up of the listener's table. */
request_sock *request_from(tcp_iter_state *st, request_sock *req)
{
	syn_table *t = inet_csk(st->syn_wait_sk)->icsk_accept_queue.listen_opt;
	for (;;) {
		for (; req; req = req->dl_next)
			if (req->rsk_ops->family == st->family)
				return req;
		if (++st->sbucket >= (int)t->nr_table_entries)
			return nullptr;
		req = t->syn_table[st->sbucket];
	}
}

/* The listener's first request, the walk then on its SYN table; null when it has none of the family. */
request_sock *first_request(tcp_iter_state *st, sock *sk)
{
	local_bh_disable();
	st->syn_held = true;
	syn_table *t = inet_csk(sk)->icsk_accept_queue.listen_opt;
	if (t && t->qlen) {
		st->syn_wait_sk = sk;
		st->uid = sock_i_uid(sk);
		st->sbucket = 0;
		st->state = TCP_SEQ_STATE_OPENREQ;
		if (request_sock *req = request_from(st, t->syn_table[0]))
			return req;
		st->state = TCP_SEQ_STATE_LISTENING;
	}
	release_syn(st);
	return nullptr;
}

/* The entry after cur in the listening part (cur null: the first of bucket st->bucket); null at its end. */
void *listening_get_next(seq_file *seq, void *cur)
{
	tcp_iter_state *st = iter(seq);
	hlist_nulls_node *from;
	if (!cur) {
		if (st->bucket >= INET_LHTABLE_SIZE)
			return nullptr;
		hold_bucket(st);
		st->offset = 0;
		from = hlist_nulls_first(&tcp_hashinfo.listening_hash[st->bucket].head);
	} else {
		st->num++;
		st->offset++;
		sock *after;
		if (st->state == TCP_SEQ_STATE_OPENREQ) {
			if (request_sock *req = request_from(st, static_cast<request_sock *>(cur)->dl_next))
				return req;
			release_syn(st);
			st->state = TCP_SEQ_STATE_LISTENING;
			after = st->syn_wait_sk;
		} else {
			after = static_cast<sock *>(cur);
			if (request_sock *req = first_request(st, after))
				return req;
		}
		from = after->nulls_link.next;
	}
	for (;;) {
		if (sock *sk = listener_from(st, from))
			return sk;
		release_bucket(st);
		st->offset = 0;
		if (++st->bucket >= INET_LHTABLE_SIZE)
			return nullptr;
		hold_bucket(st);
		from = hlist_nulls_first(&tcp_hashinfo.listening_hash[st->bucket].head);
	}
}

sock *full_from(tcp_iter_state *st, hlist_nulls_node *n)
{
	for (; !is_a_nulls(n); n = n->next) {
		sock *sk = container_of(n, sock, nulls_link);
		if (of_walk(st, sk))
			return sk;
	}
	return nullptr;
}

inet_timewait_sock *tw_from(tcp_iter_state *st, hlist_nulls_node *n)
{
	for (; !is_a_nulls(n); n = n->next) {
		inet_timewait_sock *tw = container_of(n, inet_timewait_sock, nulls_link);
		if (tw->family == st->family)
			return tw;
	}
	return nullptr;
}

/* The first entry of bucket st->bucket or a later one. */
void *established_get_first(seq_file *seq)
{
	tcp_iter_state *st = iter(seq);
	for (; st->bucket <= (int)tcp_hashinfo.ehash_mask; st->bucket++) {
		inet_ehash_bucket *b = &tcp_hashinfo.ehash[st->bucket];
		st->offset = 0;
		if (hlist_nulls_empty(&b->chain) && hlist_nulls_empty(&b->twchain))
			continue;
		hold_bucket(st);
		st->state = TCP_SEQ_STATE_ESTABLISHED;
		if (sock *sk = full_from(st, hlist_nulls_first(&b->chain)))
			return sk;
		st->state = TCP_SEQ_STATE_TIME_WAIT;
		if (inet_timewait_sock *tw = tw_from(st, hlist_nulls_first(&b->twchain)))
			return tw;
		release_bucket(st);
	}
	return nullptr;
}

void *established_get_next(seq_file *seq, void *cur)
{
	tcp_iter_state *st = iter(seq);
	inet_ehash_bucket *b = &tcp_hashinfo.ehash[st->bucket];
	st->num++;
	st->offset++;
	if (st->state == TCP_SEQ_STATE_ESTABLISHED) {
		if (sock *sk = full_from(st, static_cast<sock *>(cur)->nulls_link.next))
			return sk;
		st->state = TCP_SEQ_STATE_TIME_WAIT;
		if (inet_timewait_sock *tw = tw_from(st, hlist_nulls_first(&b->twchain)))
			return tw;
	} else if (inet_timewait_sock *tw = tw_from(st, static_cast<inet_timewait_sock *>(cur)->nulls_link.next)) {
		return tw;
	}
	release_bucket(st);
	st->bucket++;
	return established_get_first(seq);
}

/* The entry at index pos (from 0) of the whole walk. */
void *tcp_get_idx(seq_file *seq, loff_t pos)
{
	tcp_iter_state *st = iter(seq);
	st->state = TCP_SEQ_STATE_LISTENING;
	st->bucket = 0;
	void *rc = listening_get_next(seq, nullptr);
	for (; rc && pos; pos--)
		rc = listening_get_next(seq, rc);
	if (rc)
		return rc;
	st->state = TCP_SEQ_STATE_ESTABLISHED;
	st->bucket = 0;
	rc = established_get_first(seq);
	for (; rc && pos; pos--)
		rc = established_get_next(seq, rc);
	return rc;
}

/* The entry the last read stopped at, found again from its bucket and offset; null when gone. */
void *tcp_seek_last_pos(seq_file *seq)
{
	tcp_iter_state *st = iter(seq);
	int offset = st->offset, num = st->num;
	void *rc = nullptr;
	switch (st->state) {
	case TCP_SEQ_STATE_LISTENING:
	case TCP_SEQ_STATE_OPENREQ:
		if (st->bucket >= INET_LHTABLE_SIZE)
			break;
		st->state = TCP_SEQ_STATE_LISTENING;
		rc = listening_get_next(seq, nullptr);
		while (offset-- && rc)
			rc = listening_get_next(seq, rc);
		if (rc)
			break;
		st->bucket = 0;
		st->state = TCP_SEQ_STATE_ESTABLISHED;
		[[fallthrough]];
	case TCP_SEQ_STATE_ESTABLISHED:
	case TCP_SEQ_STATE_TIME_WAIT:
		if (st->bucket > (int)tcp_hashinfo.ehash_mask)
			break;
		rc = established_get_first(seq);
		while (offset-- && rc)
			rc = established_get_next(seq, rc);
		break;
	}
	st->num = num;
	return rc;
}

unsigned long ticks_until(unsigned long when)
{
	long left = (long)(when - jiffies);
	return jiffies_to_clock_t(left > 0 ? (unsigned long)left : 0);
}

void get_openreq4(const sock *sk, const request_sock *req, seq_file *f, int i, u32 uid)
{
	const inet_request_sock *ireq = inet_rsk(req);
	seq_printf(f, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %u %d %pK", i, ireq->loc_addr,
		   ntohs(inet_sk(sk)->inet_sport), ireq->rmt_addr, ntohs(ireq->rmt_port), TCP_SYN_RECV, 0, 0, 1,
		   ticks_until(req->expires), req->num_timeout, (int)uid_out(uid), 0, 0u,
		   __atomic_load_n(&sk->refcount, __ATOMIC_RELAXED), req);
}

void get_tcp4_sock(sock *sk, seq_file *f, int i)
{
	const tcp_sock *tp = tcp_sk(sk);
	const inet_connection_sock *icsk = inet_csk(sk);
	const inet_sock *inet = inet_sk(sk);
	int timer_active;
	unsigned long when;
	if (icsk->icsk_pending == ICSK_TIME_RETRANS || icsk->icsk_pending == ICSK_TIME_EARLY_RETRANS) {
		timer_active = 1;
		when = ticks_until(icsk->icsk_timeout);
	} else if (icsk->icsk_pending == ICSK_TIME_PROBE0) {
		timer_active = 4;
		when = ticks_until(icsk->icsk_timeout);
	} else if (timer_pending(&sk->timer)) {
		timer_active = 2;
		when = ticks_until(sk->timer.expires);
	} else {
		timer_active = 0;
		when = 0;
	}
	int rx_queue;
	if (sk->state == TCP_LISTEN) {
		rx_queue = sk->ack_backlog;
	} else {
		int unread = (int)(tp->rcv_nxt - tp->read_seq);
		rx_queue = unread > 0 ? unread : 0;
	}
	int last;
	if (sk->state == TCP_LISTEN) {
		fastopen_queue *fq = icsk->icsk_accept_queue.fastopenq;
		last = fq ? fq->max_qlen : 0;
	} else {
		last = tp->snd_ssthresh >= TCP_INFINITE_SSTHRESH ? -1 : (int)tp->snd_ssthresh;
	}
	seq_printf(f, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %lu %d %pK %lu %lu %u %u %d", i,
		   sk->local_addr, ntohs(inet->inet_sport), sk->peer_addr, ntohs(sk->peer_port), sk->state,
		   tp->write_seq - tp->snd_una, rx_queue, timer_active, when, icsk->icsk_retransmits,
		   (int)uid_out(sock_i_uid(sk)), icsk->icsk_probes_out, sock_i_ino(sk),
		   __atomic_load_n(&sk->refcount, __ATOMIC_RELAXED), sk, (unsigned long)jiffies_to_clock_t(icsk->icsk_rto),
		   (unsigned long)jiffies_to_clock_t(icsk->icsk_ack.ato),
		   (unsigned)(icsk->icsk_ack.quick << 1) | icsk->icsk_ack.pingpong, tp->snd_cwnd, last);
}

void get_timewait4_sock(const inet_timewait_sock *tw, seq_file *f, int i)
{
	seq_printf(f, "%4d: %08X:%04X %08X:%04X %02X %08X:%08X %02X:%08lX %08X %5d %8d %d %d %pK", i, tw->local_addr,
		   tw->local_port, tw->peer_addr, ntohs(tw->peer_port), tw->tw_substate, 0, 0, 3, ticks_until(tw->tw_ttd),
		   0, 0, 0, 0, __atomic_load_n(&tw->refcount, __ATOMIC_RELAXED), tw);
}

} // namespace

void *tcp_seq_start(seq_file *seq, loff_t *pos)
{
	tcp_iter_state *st = iter(seq);
	void *rc = nullptr;
	if (*pos && *pos == st->last_pos)
		rc = tcp_seek_last_pos(seq);
	if (!rc) {
		st->state = TCP_SEQ_STATE_LISTENING;
		st->num = 0;
		st->bucket = 0;
		st->offset = 0;
		rc = *pos ? tcp_get_idx(seq, *pos - 1) : SEQ_START_TOKEN;
	}
	st->last_pos = *pos;
	return rc;
}

void *tcp_seq_next(seq_file *seq, void *v, loff_t *pos)
{
	tcp_iter_state *st = iter(seq);
	void *rc;
	if (v == SEQ_START_TOKEN) {
		rc = tcp_get_idx(seq, 0);
	} else if (st->state == TCP_SEQ_STATE_LISTENING || st->state == TCP_SEQ_STATE_OPENREQ) {
		rc = listening_get_next(seq, v);
		if (!rc) {
			st->state = TCP_SEQ_STATE_ESTABLISHED;
			st->bucket = 0;
			st->offset = 0;
			rc = established_get_first(seq);
		}
	} else {
		rc = established_get_next(seq, v);
	}
	++*pos;
	st->last_pos = *pos;
	return rc;
}

void tcp_seq_stop(seq_file *seq, void *)
{
	tcp_iter_state *st = iter(seq);
	release_syn(st);
	release_bucket(st);
}

int tcp4_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq, "%-*s\n", TCP_PROC_LINE,
			   "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
			   "inode");
		return 0;
	}
	tcp_iter_state *st = iter(seq);
	size_t before = seq->count;
	switch (st->state) {
	case TCP_SEQ_STATE_LISTENING:
	case TCP_SEQ_STATE_ESTABLISHED:
		get_tcp4_sock(static_cast<sock *>(v), seq, st->num);
		break;
	case TCP_SEQ_STATE_OPENREQ:
		get_openreq4(st->syn_wait_sk, static_cast<request_sock *>(v), seq, st->num, st->uid);
		break;
	case TCP_SEQ_STATE_TIME_WAIT:
		get_timewait4_sock(static_cast<inet_timewait_sock *>(v), seq, st->num);
		break;
	}
	int len = (int)(seq->count - before);
	seq_printf(seq, "%*s\n", len < TCP_PROC_LINE ? TCP_PROC_LINE - len : 0, "");
	return 0;
}

int tcp_seq_open(inode *inode, file *file)
{
	auto *afinfo = static_cast<tcp_seq_afinfo *>(PDE(inode)->data);
	int err = seq_open_net(inode, file, &afinfo->seq_ops, sizeof(tcp_iter_state));
	if (err < 0)
		return err;
	tcp_iter_state *st = iter(static_cast<seq_file *>(file->private_data));
	st->family = afinfo->family;
	st->last_pos = 0;
	return 0;
}

int tcp_proc_register(net *net, tcp_seq_afinfo *afinfo)
{
	afinfo->seq_ops.start = tcp_seq_start;
	afinfo->seq_ops.next = tcp_seq_next;
	afinfo->seq_ops.stop = tcp_seq_stop;
	return proc_create_data(afinfo->name, 0444, net->proc_net, afinfo->seq_fops, afinfo) ? 0 : -ENOMEM;
}

void tcp_proc_unregister(net *net, tcp_seq_afinfo *afinfo) { remove_proc_entry(afinfo->name, net->proc_net); }

constexpr file_operations tcp_afinfo_seq_fops = seq_net_file_operations(tcp_seq_open);

static tcp_seq_afinfo tcp4_seq_afinfo = {
	.name = "tcp",
	.family = AF_INET,
	.seq_fops = &tcp_afinfo_seq_fops,
	.seq_ops = {.start = nullptr, .stop = nullptr, .next = nullptr, .show = tcp4_seq_show},
};

static int tcp4_proc_init_net(net *net) { return tcp_proc_register(net, &tcp4_seq_afinfo); }
static void tcp4_proc_exit_net(net *net) { tcp_proc_unregister(net, &tcp4_seq_afinfo); }

static pernet_operations tcp4_net_ops = {.init = tcp4_proc_init_net, .exit = tcp4_proc_exit_net};

int tcp4_proc_init() { return register_pernet_subsys(&tcp4_net_ops); }
void tcp4_proc_exit() { unregister_pernet_subsys(&tcp4_net_ops); }
