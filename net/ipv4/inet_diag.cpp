/*
 * INET socket diagnostics: one socket looked up by its addresses, or a
 * walk of a protocol's listeners (with their pending requests), its
 * connections and its TIME-WAIT socks, each passed through the
 * requester's filter program and reported as one message.
 *
 * A dump pass keeps where it stopped in the callback's arguments: 0 the
 * phase (listeners, connections), 1 the bucket, 2 the position in it,
 * 3 the request-table slot + 1 and 4 the position in that slot.
 */
#include <net/inet_connection_sock.h>
#include <net/inet_diag.h>
#include <net/inet_hashtables.h>
#include <net/inet_sock.h>
#include <net/inet_timewait_sock.h>
#include <net/inet6_hashtables.h>
#include <net/net_namespace.h>
#include <net/netlink.h>
#include <net/request_sock.h>
#include <net/sock.h>
#include <net/tcp.h>
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/kmod.h>
#include <qarno/mutex.h>
#include <qarno/in.h>
#include <qarno/net.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tcp_sockopt.h>

// Answers socket queries in the current and the older request layout by passing them to the
// handler that inet_diag_table holds for the protocol, with inet_diag_table_mutex held during the
// call. For a dump, start_dump audits the filter once, then the dump callback runs again for each
// buffer. A fill function that finds no room returns -EMSGSIZE, and the walk records its place in
// the callback's arguments for the next pass. inet_diag_bc_run follows jump offsets without
// checking them, so a program has to pass inet_diag_bc_audit before it is run.
static const inet_diag_handler **inet_diag_table;
static DEFINE_MUTEX(inet_diag_table_mutex);

/* What a filter program runs against; ports in host order. */
struct inet_diag_entry {
	// Points at one word for an IPv4 entry and at four for IPv6; family decides how many may be
	// read.
	const __be32 *saddr;
	const __be32 *daddr;
	u16 sport;
	u16 dport;
	u16 family;
	u16 userlocks;
};

// Attribute n is requested by bit n - 1, so attribute 1 is 0x01 and attribute 3 is 0x04. Numbers
// above 8 don't fit the byte and would give 0.
constexpr u8 ext_bit(int attr) { return (u8)(1u << (attr - 1)); }
constexpr u32 TCP_CONN_INFO_SIZE = 104;
// Both the size estimate and the fill use the constant, so a change to the struct has to stop the
// build here.
static_assert(sizeof(tcp_conn_info) == TCP_CONN_INFO_SIZE);

// Returns with the mutex held even when the result is an error pointer, so callers must call
// inet_diag_unlock_handler on both paths. proto indexes the table directly and must be below 256.
static const inet_diag_handler *inet_diag_lock_handler(int proto)
{
	// The module is loaded before the mutex is taken, because a module that calls
	// inet_diag_register needs the same mutex. The slot is read again under the lock, as the load
	// may have failed.
	if (!inet_diag_table[proto])
		request_module("net-pf-%d-proto-%d-type-%d-%d", PF_NETLINK, NETLINK_SOCK_DIAG, AF_INET, proto);
	mutex_lock(&inet_diag_table_mutex);
	if (!inet_diag_table[proto])
		return static_cast<const inet_diag_handler *>(ERR_PTR(-ENOENT));
	return inet_diag_table[proto];
}

static void inet_diag_unlock_handler() { mutex_unlock(&inet_diag_table_mutex); }

/* Milliseconds until a deadline in jiffies, rounded up; 0 once it has passed. */
static u32 ms_until(unsigned long when)
{
	// The signed difference stays right when jiffies wraps. With HZ at 300, one remaining tick
	// gives (1000 + 299) / 300 = 4 ms instead of 3.
	long left = (long)(when - jiffies);
	if (left <= 0)
		return 0;
	return (u32)(((u64)left * 1000 + HZ - 1) / HZ);
}

// The tests mirror those in inet_sk_diag_fill. An attribute added there needs its term here too,
// or a single-socket reply can run out of room and trip the WARN_ON in inet_diag_dump_one_icsk.
size_t inet_diag_msg_size(const inet_diag_req_v2 *req, int family)
{
	u8 ext = req->idiag_ext;
	size_t size = NLMSG_ALIGN(sizeof(inet_diag_msg)) + nla_total_size(1); /* SHUTDOWN, always */
	if (ext & ext_bit(INET_DIAG_TOS))
		size += nla_total_size(1);
	if (family == AF_INET6 && (ext & ext_bit(INET_DIAG_TCLASS)))
		size += nla_total_size(1);
	if (ext & ext_bit(INET_DIAG_MEMINFO))
		size += nla_total_size(sizeof(inet_diag_meminfo));
	if (ext & ext_bit(INET_DIAG_SKMEMINFO))
		size += nla_total_size(SK_MEMINFO_SIZE);
	if (ext & ext_bit(INET_DIAG_INFO))
		size += nla_total_size(TCP_CONN_INFO_SIZE);
	if (ext & ext_bit(INET_DIAG_CONG))
		size += nla_total_size(TCP_CA_NAME_MAX);
	return size;
}

// Writes the IPv6 form of an IPv4 address as the words 0, 0, 0xffff and addr, the same pattern
// that hostcond_match looks for.
static void v4_mapped(__be32 out[4], __be32 addr)
{
	out[0] = out[1] = 0;
	out[2] = htonl(0xffff);
	out[3] = addr;
}

// Gives a negative result only when skb lacks room, and then the partial message has been removed.
// A null icsk_p marks a sock without connection state: the timer, congestion and info parts are
// skipped and the handler gets a null info pointer.
int inet_sk_diag_fill(sock *sk, const void *icsk_p, skbuff *skb, const inet_diag_req_v2 *req, u32 portid, u32 seq,
		      u16 nlmsg_flags, const nlmsg_header *unlh)
{
	const inet_diag_handler *handler = inet_diag_table[req->sdiag_protocol];
	BUG_ON(!handler);
	BUG_ON(sk->state == TCP_TIME_WAIT);
	const inet_sock *inet = inet_sk(sk);
	const inet_connection_sock *icsk = static_cast<const inet_connection_sock *>(icsk_p);
	u8 ext = req->idiag_ext;

	nlmsg_header *nlh = nlmsg_put(skb, portid, seq, unlh->nlmsg_type, sizeof(inet_diag_msg), nlmsg_flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *r = static_cast<inet_diag_msg *>(nlmsg_data(nlh));
	// Buffer memory isn't zeroed, and IPv4 fills only one of the four address words, so without
	// this old kernel bytes would reach user space.
	memset(r, 0, sizeof(*r));
	r->idiag_family = (u8)sk->family;
	r->idiag_state = sk->state;
	r->id.idiag_if = (u32)sk->bound_ifindex;
	// The cookie lets a later request for exactly this sock notice that another one has taken over
	// its addresses.
	sock_diag_save_cookie(sk, r->id.idiag_cookie);
	r->id.idiag_sport = inet->inet_sport;
	r->id.idiag_dport = sk->peer_port;
	r->id.idiag_src[0] = sk->local_addr;
	r->id.idiag_dst[0] = sk->peer_addr;
	void *info = nullptr;

	if (nla_put_u8(skb, INET_DIAG_SHUTDOWN, (u8)sk->shutdown) < 0)
		goto errout;
	if ((ext & ext_bit(INET_DIAG_TOS)) && nla_put_u8(skb, INET_DIAG_TOS, inet->tos) < 0)
		goto errout;
	if (sk->family == AF_INET6) {
		const ipv6_pinfo *np = inet6_sk(sk);
		// Replaces the first word stored above from the IPv4 fields, along with the other three.
		memcpy(r->id.idiag_src, &np->rcv_saddr, 16);
		memcpy(r->id.idiag_dst, &np->daddr, 16);
		if ((ext & ext_bit(INET_DIAG_TCLASS)) && nla_put_u8(skb, INET_DIAG_TCLASS, np->tclass) < 0)
			goto errout;
	}
	r->idiag_uid = uid_out(sock_i_uid(sk));
	r->idiag_inode = (u32)sock_i_ino(sk);

	if (ext & ext_bit(INET_DIAG_MEMINFO)) {
		inet_diag_meminfo minfo = {
			.idiag_rmem = (u32)sk_rmem_alloc_get(sk),
			.idiag_wmem = (u32)sk->wmem_queued,
			.idiag_fmem = (u32)sk->forward_alloc,
			.idiag_tmem = (u32)sk_wmem_alloc_get(sk),
		};
		if (nla_put(skb, INET_DIAG_MEMINFO, sizeof(minfo), &minfo) < 0)
			goto errout;
	}
	if ((ext & ext_bit(INET_DIAG_SKMEMINFO)) && sock_diag_put_meminfo(sk, skb, INET_DIAG_SKMEMINFO))
		goto errout;

	if (!icsk) {
		handler->idiag_get_info(sk, r, nullptr);
		return nlmsg_end(skb, nlh);
	}

	// One timer at most is reported: 1 for a retransmit, 4 for a window probe, 2 for sk->timer.
	// The TIME-WAIT fill uses 3. What icsk_pending names wins over sk->timer.
	if (icsk->icsk_pending == ICSK_TIME_RETRANS || icsk->icsk_pending == ICSK_TIME_EARLY_RETRANS) {
		r->idiag_timer = 1;
		r->idiag_retrans = icsk->icsk_retransmits;
		r->idiag_expires = ms_until(icsk->icsk_timeout);
	} else if (icsk->icsk_pending == ICSK_TIME_PROBE0) {
		r->idiag_timer = 4;
		r->idiag_retrans = icsk->icsk_probes_out;
		r->idiag_expires = ms_until(icsk->icsk_timeout);
	} else if (timer_pending(&sk->timer)) {
		// On a listener this same timer paces the SYN table walk, so a listener with half-open
		// requests is reported here as well.
		r->idiag_timer = 2;
		r->idiag_retrans = icsk->icsk_probes_out;
		r->idiag_expires = ms_until(sk->timer.expires);
	}

	if (ext & ext_bit(INET_DIAG_INFO)) {
		// Only the space is claimed here; the handler writes the contents through info further
		// down.
		nlattr *attr = nla_reserve(skb, INET_DIAG_INFO, TCP_CONN_INFO_SIZE);
		if (!attr)
			goto errout;
		info = nla_data(attr);
	}
	if ((ext & ext_bit(INET_DIAG_CONG)) && icsk->icsk_ca_ops &&
	    nla_put_string(skb, INET_DIAG_CONG, icsk->icsk_ca_ops->name) < 0)
		goto errout;
	handler->idiag_get_info(sk, r, info);
	if (sk->state < TCP_TIME_WAIT && icsk->icsk_ca_ops && icsk->icsk_ca_ops->get_info)
		icsk->icsk_ca_ops->get_info(sk, ext, skb);
	return nlmsg_end(skb, nlh);

// Cuts the unfinished message off again, so the buffer ends with the last complete one and can
// still be sent.
errout:
	nlmsg_cancel(skb, nlh);
	return -EMSGSIZE;
}

static int inet_twsk_diag_fill(inet_timewait_sock *tw, skbuff *skb, u32 portid, u32 seq, u16 nlmsg_flags,
			       const nlmsg_header *unlh)
{
	BUG_ON(tw->state != TCP_TIME_WAIT);
	nlmsg_header *nlh = nlmsg_put(skb, portid, seq, unlh->nlmsg_type, sizeof(inet_diag_msg), nlmsg_flags);
	if (!nlh)
		return -EMSGSIZE;
	auto *r = static_cast<inet_diag_msg *>(nlmsg_data(nlh));
	memset(r, 0, sizeof(*r));
	r->idiag_family = (u8)tw->family;
	// The substate is reported because a sock held in TIME-WAIT form may stand for another state.
	// uid and inode stay 0 from the memset.
	r->idiag_state = tw->tw_substate;
	r->idiag_timer = 3;
	r->id.idiag_if = (u32)tw->bound_ifindex;
	sock_diag_save_cookie(tw, r->id.idiag_cookie);
	r->id.idiag_sport = tw->tw_sport;
	r->id.idiag_dport = tw->peer_port;
	r->id.idiag_src[0] = tw->local_addr;
	r->id.idiag_dst[0] = tw->peer_addr;
	if (tw->family == AF_INET6) {
		const inet6_timewait_addrs *tw6 = inet6_twsk(tw);
		memcpy(r->id.idiag_src, &tw6->tw_v6_rcv_saddr, 16);
		memcpy(r->id.idiag_dst, &tw6->tw_v6_daddr, 16);
	}
	r->idiag_expires = ms_until(tw->tw_ttd);
	return nlmsg_end(skb, nlh);
}

static int sk_diag_fill(sock *sk, skbuff *skb, const inet_diag_req_v2 *r, u32 portid, u32 seq, u16 nlmsg_flags,
			const nlmsg_header *unlh)
{
	// A TIME-WAIT sock is smaller than a full one, so the state in the common head has to be
	// tested before a fill function reads anything else.
	if (sk->state == TCP_TIME_WAIT)
		return inet_twsk_diag_fill(inet_twsk(sk), skb, portid, seq, nlmsg_flags, unlh);
	return inet_sk_diag_fill(sk, inet_csk(sk), skb, r, portid, seq, nlmsg_flags, unlh);
}

int inet_diag_dump_one_icsk(inet_hashinfo *hashinfo, skbuff *in_skb, const nlmsg_header *nlh,
			    const inet_diag_req_v2 *req)
{
	net *ns = sock_net(in_skb->sk);
	sock *sk;
	// From the requester's view dst is the peer, and the lookups take the peer's address and port
	// first. The sock they return carries a reference, which is dropped at the end according to
	// its kind.
	if (req->sdiag_family == AF_INET)
		sk = inet_lookup(ns, hashinfo, req->id.idiag_dst[0], req->id.idiag_dport, req->id.idiag_src[0],
				 req->id.idiag_sport, (int)req->id.idiag_if);
	else if (req->sdiag_family == AF_INET6)
		sk = inet6_lookup(ns, hashinfo, reinterpret_cast<const in6_addr *>(req->id.idiag_dst),
				  req->id.idiag_dport, reinterpret_cast<const in6_addr *>(req->id.idiag_src),
				  req->id.idiag_sport, (int)req->id.idiag_if);
	else
		return -EINVAL;
	if (!sk)
		return -ENOENT;

	// The addresses may have been taken over by a newer sock since the requester saw them; a
	// cookie that doesn't match ends the request with an error.
	int err = sock_diag_check_cookie(sk, req->id.idiag_cookie);
	if (!err) {
		/* Sized from what the fill writes for this request, never less. */
		skbuff *rep = nlmsg_new(inet_diag_msg_size(req, sk->family), GFP_KERNEL);
		if (!rep) {
			err = -ENOMEM;
		} else {
			err = sk_diag_fill(sk, rep, req, NETLINK_CB(in_skb)->portid, nlh->nlmsg_seq, 0, nlh);
			if (err < 0) {
				WARN_ON(err == -EMSGSIZE);
				nlmsg_free(rep);
			} else {
				// netlink_unicast takes over rep whether or not it succeeds, so only the failed
				// fill above frees it. The positive byte count becomes 0 for the caller.
				err = netlink_unicast(ns->diag_nlsk, rep, NETLINK_CB(in_skb)->portid, 1);
				if (err > 0)
					err = 0;
			}
		}
	}
	if (sk->state == TCP_TIME_WAIT)
		inet_twsk_put(inet_twsk(sk));
	else
		sock_put(sk);
	return err;
}

static bool bitstring_match(const __be32 *a1, const __be32 *a2, int bits)
{
	// Whole words are compared first, then the remaining bits under a mask. A prefix of 40 gives
	// one word and 8 bits, with the mask 0xff000000; a prefix of 20 gives no word and the mask
	// 0xfffff000.
	int words = bits >> 5;
	bits &= 0x1f;
	if (words && memcmp(a1, a2, (size_t)words * 4))
		return false;
	if (bits) {
		__be32 mask = htonl(0xffffffffu << (32 - bits));
		if ((a1[words] ^ a2[words]) & mask)
			return false;
	}
	return true;
}

static bool hostcond_match(const inet_diag_hostcond *cond, const __be32 *addr, u16 port, u16 family)
{
	// A port of -1 in the condition stands for any port.
	if (cond->port != -1 && cond->port != port)
		return false;
	if (cond->family == AF_UNSPEC || cond->family == family) {
		return cond->prefix_len == 0 || bitstring_match(addr, cond->addr, cond->prefix_len);
	}
	/* An IPv4 condition against an IPv6 socket matches the IPv4 address it maps. */
	if (family == AF_INET6 && cond->family == AF_INET && addr[0] == 0 && addr[1] == 0 &&
	    addr[2] == htonl(0xffff))
		return bitstring_match(addr + 3, cond->addr, cond->prefix_len);
	return false;
}

/* Runs an audited program: true when the walk ends exactly at its end. */
static bool inet_diag_bc_run(const nlattr *_bc, const inet_diag_entry *entry)
{
	const u8 *bc = static_cast<const u8 *>(nla_data(_bc));
	int len = nla_len(_bc);
	// Each operation moves forward by its yes or no offset. Take a single S_GE for port 1024, 8
	// bytes long, with yes 8 and no 12: source port 2000 leaves len at 0 and matches, port 80
	// leaves it at -4 and does not.
	while (len > 0) {
		const auto *op = reinterpret_cast<const inet_diag_bc_op *>(bc);
		bool yes = true;
		switch (op->code) {
		case INET_DIAG_BC_NOP:
			break;
		case INET_DIAG_BC_JMP:
			// An unconditional jump is a test that always fails, so its target is in no.
			yes = false;
			break;
		case INET_DIAG_BC_S_GE:
			// The port to compare with is stored in the no field of the following slot, which is
			// why the audit demands two slots for these operations.
			yes = entry->sport >= op[1].no;
			break;
		case INET_DIAG_BC_S_LE:
			yes = entry->sport <= op[1].no;
			break;
		case INET_DIAG_BC_D_GE:
			yes = entry->dport >= op[1].no;
			break;
		case INET_DIAG_BC_D_LE:
			yes = entry->dport <= op[1].no;
			break;
		case INET_DIAG_BC_AUTO:
			// Matches socks whose port was not fixed by an explicit bind.
			yes = !(entry->userlocks & SOCK_BINDPORT_LOCK);
			break;
		case INET_DIAG_BC_S_COND:
		case INET_DIAG_BC_D_COND: {
			const auto *cond = reinterpret_cast<const inet_diag_hostcond *>(op + 1);
			bool src = op->code == INET_DIAG_BC_S_COND;
			yes = hostcond_match(cond, src ? entry->saddr : entry->daddr, src ? entry->sport : entry->dport,
					     entry->family);
			break;
		}
		}
		int step = yes ? op->yes : op->no;
		bc += step;
		len -= step;
	}
	return len == 0;
}

int inet_diag_bc_sk(const nlattr *bc, sock *sk)
{
	// Without a filter each sock matches.
	if (!bc)
		return 1;
	inet_diag_entry entry;
	entry.family = sk->family;
	if (sk->family == AF_INET6) {
		const ipv6_pinfo *np = inet6_sk(sk);
		entry.saddr = np->rcv_saddr.s6_addr32;
		entry.daddr = np->daddr.s6_addr32;
	} else {
		entry.saddr = &sk->local_addr;
		entry.daddr = &sk->peer_addr;
	}
	// local_port is already in host order, while peer_port is in network order and has to be
	// converted.
	entry.sport = sk->local_port;
	entry.dport = ntohs(sk->peer_port);
	entry.userlocks = (u16)sk->userlocks;
	return inet_diag_bc_run(bc, &entry);
}

/* Whether an operation's jump to cc bytes before the end lands on one reached by yes offsets. */
static bool valid_cc(const u8 *bc, int len, int cc)
{
	// Walks the yes offsets from the start of the program until the bytes left equal cc. With len
	// 16 and a first yes of 8, a cc of 8 is reached and valid; a cc of 12 is passed over and
	// refused.
	while (len >= 0) {
		const auto *op = reinterpret_cast<const inet_diag_bc_op *>(bc);
		if (cc > len)
			return false;
		if (cc == len)
			return true;
		// The walk may run ahead of what the audit has checked, so it tests the offset itself. A
		// yes of 0 would otherwise loop forever.
		if (op->yes < 4 || op->yes % 4)
			return false;
		len -= op->yes;
		bc += op->yes;
	}
	return false;
}

static bool valid_hostcond(const u8 *bc, int len, int *min_len)
{
	// The fixed part must fit before cond is read, and only then does its family tell how many
	// address bytes have to follow.
	if (len < (int)(sizeof(inet_diag_bc_op) + sizeof(inet_diag_hostcond)))
		return false;
	const auto *cond = reinterpret_cast<const inet_diag_hostcond *>(bc + sizeof(inet_diag_bc_op));
	int addr_len;
	switch (cond->family) {
	case AF_UNSPEC:
		addr_len = 0;
		break;
	case AF_INET:
		addr_len = 4;
		break;
	case AF_INET6:
		addr_len = 16;
		break;
	default:
		return false;
	}
	*min_len = (int)(sizeof(inet_diag_bc_op) + sizeof(inet_diag_hostcond)) + addr_len;
	if (len < *min_len)
		return false;
	// An IPv4 prefix can be 32 at most, and a condition without a family must have prefix 0, since
	// it carries no address to compare.
	return cond->prefix_len <= addr_len * 8;
}

// An offset has to clear the operation and its operands, which keeps the program moving forward.
// Reaching len + 4, one slot past the end, is allowed because that is how a test rejects the
// socket.
static bool offset_ok(int off, int min_len, int len) { return off >= min_len && off <= len + 4 && !(off & 3); }

/* 0 when the program is safe to run, else -EINVAL. */
static int inet_diag_bc_audit(const void *bytecode, int bytecode_len)
{
	const u8 *start = static_cast<const u8 *>(bytecode);
	const u8 *bc = start;
	int len = bytecode_len;
	if (len <= 0)
		return -EINVAL;
	// Only the chain of yes offsets is walked. This covers the whole program, because a no jump
	// that stays inside it must land on an operation of that chain.
	while (len > 0) {
		if (len < (int)sizeof(inet_diag_bc_op))
			return -EINVAL;
		const auto *op = reinterpret_cast<const inet_diag_bc_op *>(bc);
		int min_len = sizeof(inet_diag_bc_op);
		switch (op->code) {
		case INET_DIAG_BC_S_COND:
		case INET_DIAG_BC_D_COND:
			if (!valid_hostcond(bc, len, &min_len))
				return -EINVAL;
			break;
		case INET_DIAG_BC_S_GE:
		case INET_DIAG_BC_S_LE:
		case INET_DIAG_BC_D_GE:
		case INET_DIAG_BC_D_LE:
			min_len = 2 * sizeof(inet_diag_bc_op);
			if (len < min_len)
				return -EINVAL;
			break;
		case INET_DIAG_BC_AUTO:
		case INET_DIAG_BC_JMP:
		case INET_DIAG_BC_NOP:
			break;
		default:
			return -EINVAL;
		}
		// A NOP always continues with yes, so its no offset is never followed and isn't checked.
		if (op->code != INET_DIAG_BC_NOP) {
			if (!offset_ok(op->no, min_len, len))
				return -EINVAL;
			if (op->no < len && !valid_cc(start, bytecode_len, len - op->no))
				return -EINVAL;
		}
		if (!offset_ok(op->yes, min_len, len))
			return -EINVAL;
		bc += op->yes;
		len -= op->yes;
	}
	// The yes chain has to end exactly at the end; one that steps past it leaves len negative and
	// is refused.
	return len == 0 ? 0 : -EINVAL;
}

static int inet_csk_diag_dump(sock *sk, skbuff *skb, netlink_callback *cb, const inet_diag_req_v2 *r,
			      const nlattr *bc)
{
	if (!inet_diag_bc_sk(bc, sk))
		return 0;
	return inet_sk_diag_fill(sk, inet_csk(sk), skb, r, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
				 NLM_F_MULTI, cb->nlh);
}

static int inet_twsk_diag_dump(inet_timewait_sock *tw, skbuff *skb, netlink_callback *cb, const nlattr *bc)
{
	if (bc) {
		inet_diag_entry entry;
		// The filter takes addresses by pointer, so the two IPv4 words are copied into arrays that
		// live until the run is over.
		__be32 v4[2][1] = {{tw->local_addr}, {tw->peer_addr}};
		entry.family = tw->family;
		entry.saddr = v4[0];
		entry.daddr = v4[1];
		if (tw->family == AF_INET6) {
			const inet6_timewait_addrs *tw6 = inet6_twsk(tw);
			entry.saddr = tw6->tw_v6_rcv_saddr.s6_addr32;
			entry.daddr = tw6->tw_v6_daddr.s6_addr32;
		}
		entry.sport = tw->local_port;
		entry.dport = ntohs(tw->peer_port);
		// A TIME-WAIT sock has no lock flags here, so the test for an automatically chosen port
		// holds for each of them.
		entry.userlocks = 0;
		if (!inet_diag_bc_run(bc, &entry))
			return 0;
	}
	return inet_twsk_diag_fill(tw, skb, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq, NLM_F_MULTI, cb->nlh);
}

static int inet_diag_fill_req(skbuff *skb, sock *sk, request_sock *req, u32 portid, u32 seq,
			      const nlmsg_header *unlh)
{
	const inet_request_sock *ireq = inet_rsk(req);
	nlmsg_header *nlh = nlmsg_put(skb, portid, seq, unlh->nlmsg_type, sizeof(inet_diag_msg), NLM_F_MULTI);
	if (!nlh)
		return -EMSGSIZE;
	auto *r = static_cast<inet_diag_msg *>(nlmsg_data(nlh));
	memset(r, 0, sizeof(*r));
	r->idiag_family = (u8)sk->family;
	// A half-open request has no sock of its own, so it is shown as one in SYN_RECV, with family,
	// device, source port and uid taken from its listener.
	r->idiag_state = TCP_SYN_RECV;
	r->idiag_timer = 1;
	r->idiag_retrans = req->num_retrans;
	r->id.idiag_if = (u32)sk->bound_ifindex;
	sock_diag_save_cookie(req, r->id.idiag_cookie);
	r->id.idiag_sport = inet_sk(sk)->inet_sport;
	r->id.idiag_dport = ireq->rmt_port;
	if (sk->family == AF_INET6) {
		v4_mapped(r->id.idiag_src, ireq->loc_addr);
		v4_mapped(r->id.idiag_dst, ireq->rmt_addr);
	} else {
		r->id.idiag_src[0] = ireq->loc_addr;
		r->id.idiag_dst[0] = ireq->rmt_addr;
	}
	r->idiag_expires = ms_until(req->expires);
	r->idiag_uid = uid_out(sock_i_uid(sk));
	return nlmsg_end(skb, nlh);
}

static int inet_diag_dump_reqs(skbuff *skb, sock *sk, netlink_callback *cb, const inet_diag_req_v2 *r,
			       const nlattr *bc)
{
	guard<bh_disabled> g;
	syn_table *lopt = inet_csk(sk)->icsk_accept_queue.listen_opt;
	if (!lopt || !lopt->qlen)
		return 0;
	inet_diag_entry entry;
	entry.family = sk->family;
	entry.sport = sk->local_port;
	entry.userlocks = (u16)sk->userlocks;
	// The slot is saved as j + 1, so that 0 can mean that the listener's requests have not been
	// started. A saved 4 resumes at slot 3.
	u32 s_j = cb->args[3] > 0 ? (u32)cb->args[3] - 1 : 0;
	long s_reqnum = cb->args[4];
	for (u32 j = s_j; j < lopt->nr_table_entries; j++) {
		long reqnum = 0;
		for (request_sock *req = lopt->syn_table[j]; req; reqnum++, req = req->dl_next) {
			const inet_request_sock *ireq = inet_rsk(req);
			if (reqnum < s_reqnum)
				continue;
			if (r->id.idiag_dport && r->id.idiag_dport != ireq->rmt_port)
				continue;
			if (bc) {
				__be32 src[4], dst[4];
				if (sk->family == AF_INET6) {
					v4_mapped(src, ireq->loc_addr);
					v4_mapped(dst, ireq->rmt_addr);
				} else {
					src[0] = ireq->loc_addr;
					dst[0] = ireq->rmt_addr;
				}
				entry.saddr = src;
				entry.daddr = dst;
				entry.dport = ntohs(ireq->rmt_port);
				if (!inet_diag_bc_run(bc, &entry))
					continue;
			}
			int err = inet_diag_fill_req(skb, sk, req, NETLINK_CB(cb->skb)->portid, cb->nlh->nlmsg_seq,
						     cb->nlh);
			if (err < 0) {
				// Names the request that didn't fit, so the next pass begins with it again.
				cb->args[3] = j + 1;
				cb->args[4] = reqnum;
				return err;
			}
		}
		// The saved position belongs to the first slot of this pass only; later slots start from
		// their beginning.
		s_reqnum = 0;
	}
	return 0;
}

/* Whether a socket of the walk is one the request's family and ports select. */
static bool selected(const inet_diag_req_v2 *r, u16 family, __be16 sport, __be16 dport)
{
	if (r->sdiag_family != AF_UNSPEC && family != r->sdiag_family)
		return false;
	// A zero port in the request selects any port. Both sides are in network order, so no
	// conversion is needed.
	if (r->id.idiag_sport && r->id.idiag_sport != sport)
		return false;
	return !r->id.idiag_dport || r->id.idiag_dport == dport;
}

void inet_diag_dump_icsk(inet_hashinfo *hashinfo, skbuff *skb, netlink_callback *cb, const inet_diag_req_v2 *r,
			 const nlattr *bc)
{
	net *ns = sock_net(skb->sk);
	long s_i = cb->args[1], s_num = cb->args[2], num = s_num;
	long i = s_i;

	if (cb->args[0] == 0) {
		if (r->idiag_states & (TCPF_LISTEN | TCPF_SYN_RECV)) {
			for (i = s_i; i < INET_LHTABLE_SIZE; i++) {
				guard<bh_disabled> g;
				num = 0;
				for (hlist_nulls_node *n = hlist_nulls_first(&hashinfo->listening_hash[i].head);
				     !is_a_nulls(n); n = n->next) {
					sock *sk = container_of(n, sock, nulls_link);
					if (!net_eq(sock_net(sk), ns))
						continue;
					// Entries handled by an earlier pass are skipped by count, so a listener added
					// or removed between passes can shift the position.
					if (num < s_num) {
						num++;
						continue;
					}
					if ((r->sdiag_family == AF_UNSPEC || sk->family == r->sdiag_family) &&
					    (!r->id.idiag_sport || r->id.idiag_sport == inet_sk(sk)->inet_sport)) {
						// A saved request slot means that this listener was already reported and
						// only its requests ran out of room, so it isn't reported twice. A
						// listener has no peer, so a request that names a destination port skips
						// it too.
						if ((r->idiag_states & TCPF_LISTEN) && !r->id.idiag_dport && cb->args[3] == 0 &&
						    inet_csk_diag_dump(sk, skb, cb, r, bc) < 0)
							goto done;
						if ((r->idiag_states & TCPF_SYN_RECV) &&
						    inet_diag_dump_reqs(skb, sk, cb, r, bc) < 0)
							goto done;
					}
					// The saved request position belongs to the listener just finished and must
					// not carry over to the next one.
					cb->args[3] = 0;
					cb->args[4] = 0;
					num++;
				}
				s_num = 0;
				cb->args[3] = 0;
				cb->args[4] = 0;
			}
		}
		// Later passes go straight to the connections, which start from bucket 0 because the
		// listener position is cleared as well.
		cb->args[0] = 1;
		s_i = num = s_num = 0;
	}

	if (!(r->idiag_states & ~(TCPF_LISTEN | TCPF_SYN_RECV)))
		return;

	for (i = s_i; i <= (long)hashinfo->ehash_mask; i++) {
		inet_ehash_bucket *head = &hashinfo->ehash[i];
		num = 0;
		if (hlist_nulls_empty(&head->chain) && hlist_nulls_empty(&head->twchain))
			continue;
		// The saved position applies only to the bucket where the last pass stopped.
		if (i > s_i)
			s_num = 0;
		guard<bh_disabled> g;
		for (hlist_nulls_node *n = hlist_nulls_first(&head->chain); !is_a_nulls(n); n = n->next, num++) {
			sock *sk = container_of(n, sock, nulls_link);
			if (!net_eq(sock_net(sk), ns) || num < s_num || !(r->idiag_states & (1u << sk->state)))
				continue;
			if (!selected(r, sk->family, inet_sk(sk)->inet_sport, sk->peer_port))
				continue;
			if (inet_csk_diag_dump(sk, skb, cb, r, bc) < 0)
				goto done;
		}
		if (r->idiag_states & TCPF_TIME_WAIT) {
			for (hlist_nulls_node *n = hlist_nulls_first(&head->twchain); !is_a_nulls(n);
			     n = n->next, num++) {
				inet_timewait_sock *tw = container_of(n, inet_timewait_sock, nulls_link);
				if (num < s_num || !selected(r, tw->family, tw->tw_sport, tw->peer_port))
					continue;
				if (inet_twsk_diag_dump(tw, skb, cb, bc) < 0)
					goto done;
			}
		}
	}
done:
	// num is the index of the entry that didn't fit, so the next pass tries it first.
	cb->args[1] = i;
	cb->args[2] = num;
}

static int __inet_diag_dump(skbuff *skb, netlink_callback *cb, const inet_diag_req_v2 *r, const nlattr *bc)
{
	const inet_diag_handler *handler = inet_diag_lock_handler(r->sdiag_protocol);
	int err = 0;
	if (!IS_ERR(handler))
		handler->dump(skb, cb, r, bc);
	else
		err = (int)PTR_ERR(handler);
	inet_diag_unlock_handler();
	// A non-zero length makes netlink call again for another buffer. A pass that adds nothing
	// returns 0, which ends the dump.
	return err ? err : (int)skb->len;
}

static int inet_diag_dump(skbuff *skb, netlink_callback *cb)
{
	const nlattr *bc = nullptr;
	int hdrlen = sizeof(inet_diag_req_v2);
	// The filter is looked up again in the saved request on each pass; start_dump audited it
	// before the first one.
	if (nlmsg_attrlen(cb->nlh, hdrlen))
		bc = nlmsg_find_attr(cb->nlh, hdrlen, INET_DIAG_REQ_BYTECODE);
	return __inet_diag_dump(skb, cb, static_cast<const inet_diag_req_v2 *>(nlmsg_data(cb->nlh)), bc);
}

static int inet_diag_type2proto(int type)
{
	switch (type) {
	case TCPDIAG_GETSOCK:
		return IPPROTO_TCP;
	case DCCPDIAG_GETSOCK:
		return 33;
	default:
		return 0;
	}
}

/* The family form of an older request. */
static inet_diag_req_v2 from_compat(const inet_diag_req *rc, int type, u8 family)
{
	inet_diag_req_v2 req = {};
	req.sdiag_family = family;
	req.sdiag_protocol = (u8)inet_diag_type2proto(type);
	req.idiag_ext = rc->idiag_ext;
	req.idiag_states = rc->idiag_states;
	req.id = rc->id;
	return req;
}

static int inet_diag_dump_compat(skbuff *skb, netlink_callback *cb)
{
	const auto *rc = static_cast<const inet_diag_req *>(nlmsg_data(cb->nlh));
	// The older dump covers both address families, whatever family its request names.
	inet_diag_req_v2 req = from_compat(rc, cb->nlh->nlmsg_type, AF_UNSPEC);
	const nlattr *bc = nullptr;
	int hdrlen = sizeof(inet_diag_req);
	if (nlmsg_attrlen(cb->nlh, hdrlen))
		bc = nlmsg_find_attr(cb->nlh, hdrlen, INET_DIAG_REQ_BYTECODE);
	return __inet_diag_dump(skb, cb, &req, bc);
}

static int inet_diag_get_exact(skbuff *in_skb, const nlmsg_header *nlh, const inet_diag_req_v2 *req)
{
	const inet_diag_handler *handler = inet_diag_lock_handler(req->sdiag_protocol);
	int err = IS_ERR(handler) ? (int)PTR_ERR(handler) : handler->dump_one(in_skb, nlh, req);
	inet_diag_unlock_handler();
	return err;
}

/* A dump request's filter, when attributes follow its hdrlen bytes: 0, or -EINVAL. */
static int check_bytecode(const nlmsg_header *nlh, int hdrlen)
{
	if (!nlmsg_attrlen(nlh, hdrlen))
		return 0;
	// Attributes that don't include a filter are refused, as is one shorter than a single
	// operation.
	const nlattr *attr = nlmsg_find_attr(nlh, hdrlen, INET_DIAG_REQ_BYTECODE);
	if (!attr || nla_len(attr) < (int)sizeof(inet_diag_bc_op) || inet_diag_bc_audit(nla_data(attr), nla_len(attr)))
		return -EINVAL;
	return 0;
}

static int start_dump(skbuff *skb, nlmsg_header *nlh, int hdrlen, int (*dump)(skbuff *, netlink_callback *))
{
	// The audit has to come before the dump starts, because the callbacks run the program as it
	// is.
	int err = check_bytecode(nlh, hdrlen);
	if (err)
		return err;
	netlink_dump_control c = {};
	c.dump = dump;
	return netlink_dump_start(sock_net(skb->sk)->diag_nlsk, skb, nlh, &c);
}

static int inet_diag_rcv_msg_compat(skbuff *skb, nlmsg_header *nlh)
{
	int hdrlen = sizeof(inet_diag_req);
	if (nlh->nlmsg_type >= 24 || nlmsg_len(nlh) < hdrlen)
		return -EINVAL;
	if (nlh->nlmsg_flags & NLM_F_DUMP)
		return start_dump(skb, nlh, hdrlen, inet_diag_dump_compat);
	const auto *rc = static_cast<const inet_diag_req *>(nlmsg_data(nlh));
	inet_diag_req_v2 req = from_compat(rc, nlh->nlmsg_type, rc->idiag_family);
	return inet_diag_get_exact(skb, nlh, &req);
}

static int inet_diag_handler_dump(skbuff *skb, nlmsg_header *h)
{
	int hdrlen = sizeof(inet_diag_req_v2);
	// The length is tested before any field of the request is read; the flag then chooses between
	// a dump and a single socket.
	if (nlmsg_len(h) < hdrlen)
		return -EINVAL;
	if (h->nlmsg_flags & NLM_F_DUMP)
		return start_dump(skb, h, hdrlen, inet_diag_dump);
	return inet_diag_get_exact(skb, h, static_cast<const inet_diag_req_v2 *>(nlmsg_data(h)));
}

static const sock_diag_handler inet_family_handler = {.family = AF_INET, .dump = inet_diag_handler_dump};
static const sock_diag_handler inet6_family_handler = {.family = AF_INET6, .dump = inet_diag_handler_dump};

int inet_diag_register(const inet_diag_handler *h)
{
	if (h->idiag_type >= 256)
		return -EINVAL;
	guard<mutex_held> g(&inet_diag_table_mutex);
	// A slot holds one handler; a second registration for the same type fails and leaves the first
	// in place.
	if (inet_diag_table[h->idiag_type])
		return -EEXIST;
	inet_diag_table[h->idiag_type] = h;
	return 0;
}

void inet_diag_unregister(const inet_diag_handler *h)
{
	if (h->idiag_type >= 256)
		return;
	// Dumps and single lookups hold this mutex while they use a handler, so once the slot is
	// cleared no call through it is still running.
	guard<mutex_held> g(&inet_diag_table_mutex);
	inet_diag_table[h->idiag_type] = nullptr;
}

static int inet_diag_init()
{
	// The table must exist before the family handlers are registered, since a request may arrive
	// as soon as they are. Zeroed slots read as having no handler.
	inet_diag_table = static_cast<const inet_diag_handler **>(kmalloc(256 * sizeof(*inet_diag_table), GFP_KERNEL | __GFP_ZERO));
	if (!inet_diag_table)
		return -ENOMEM;
	int err = sock_diag_register(&inet_family_handler);
	if (err)
		goto out_free;
	err = sock_diag_register(&inet6_family_handler);
	if (err)
		goto out_unregister;
	sock_diag_register_inet_compat(inet_diag_rcv_msg_compat);
	return 0;
// Undoes the steps in reverse order: the IPv4 handler has to go before the table it uses is freed.
out_unregister:
	sock_diag_unregister(&inet_family_handler);
out_free:
	kfree(inet_diag_table);
	inet_diag_table = nullptr;
	return err;
}
device_initcall(inet_diag_init, 700);
