/*
 * IPv4 reassembly: fragments of one datagram (same identification,
 * addresses, protocol and reassembly user) meet in a queue, in offset
 * order, with overlaps cut (bytes held from an earlier offset win over
 * the new fragment's front; the new fragment wins over the front of later
 * ones); once first and last fragment are in and no byte is missing the
 * pieces are glued into one packet. A queue that waits longer than
 * ipfrag_time goes, telling the sender when its first fragment came.
 */
#include <net/icmp.h>
#include <net/inet_frag.h>
#include <net/inetpeer.h>
#include <net/ip.h>
#include <net/route.h>
#include <qarno/checksum.h>
#include <qarno/errno.h>
#include <qarno/if_ether.h>
#include <qarno/interrupt.h>
#include <qarno/jhash.h>
#include <qarno/jiffies.h>
#include <qarno/net.h>
#include <qarno/net_utils.h>
#include <qarno/netdevice.h>
#include <qarno/printk.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>

// Collects IPv4 fragments in per-datagram queues and turns a full queue back into one packet.
// ip_defrag makes room through ip_evictor, finds or creates the queue with ip_find, and hands the
// buffer to ip_frag_queue, which calls ip_frag_reasm once the last gap closes. Each queue is an
// ipq around a generic frag_queue; the shared ip4_frags manager calls back into this code to hash,
// match, set up, release and expire queues. Memory charged per buffer is counted in the
// namespace's frags.mem, so each path that unlinks a fragment must give its charge back.
// ip_check_defrag is a second way in, for buffers whose header has not been checked yet.
static int sysctl_ipfrag_max_dist = 64;

// The IPv4 control block stays in front, so IPCB() data such as the flags survives beside the
// queue's own offset (in bytes, of the first byte still held).
struct ipfrag_skb_cb {
	ipv4_skb_cb h;
	int offset;
};
static_assert(sizeof(ipfrag_skb_cb) <= sizeof(skbuff::cb));
static ipfrag_skb_cb *FRAG_CB(skbuff *skb) { return reinterpret_cast<ipfrag_skb_cb *>(skb->cb); }

struct ipq {
	frag_queue q;
	u32 user;
	__be32 saddr;
	__be32 daddr;
	__be16 id;
	u8 protocol;
	u8 ecn; /* 1 << (TOS & 3) of every fragment */
	// An index and not a pointer: the device may go away while the queue waits, so ip_expire looks
	// it up again.
	int iif;
	// The peer's counter value when this queue last got a fragment; see ip_frag_too_far.
	unsigned rid;
	inet_peer *peer;
};

/* By the OR of the fragments' ECN bits (bit 0 Not-ECT, 1 ECT(1), 2 ECT(0), 3 CE): what the datagram gets; 0xff drops it. */
static constexpr u8 ip4_frag_ecn_table[16] = {
	0, 0, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0xff, 3, 0xff, 3, 0xff, 3, 0xff,
};

static frag_manager ip4_frags;

struct ip4_create_arg {
	const iphdr *iph;
	u32 user;
};

static unsigned ipqhashfn(__be16 id, __be32 saddr, __be32 daddr, u8 prot)
{
	// The mask works only while INETFRAGS_HASHSZ is a power of two. The user is left out of the
	// hash, so queues of different users can share a bucket and ip4_frag_match has to tell them
	// apart.
	return jhash_3words((u32)id << 16 | prot, (u32)saddr, (u32)daddr, ip4_frags.rnd) & (INETFRAGS_HASHSZ - 1);
}

static unsigned ip4_hashfn(frag_queue *q)
{
	ipq *qp = container_of(q, ipq, q);
	// Must give the same bucket as the hash computed in ip_find, or a queue would not be found
	// again.
	return ipqhashfn(qp->id, qp->saddr, qp->daddr, qp->protocol);
}

static bool ip4_frag_match(frag_queue *q, void *a)
{
	ipq *qp = container_of(q, ipq, q);
	auto *arg = static_cast<ip4_create_arg *>(a);
	return qp->id == arg->iph->id && qp->saddr == arg->iph->saddr && qp->daddr == arg->iph->daddr &&
	       qp->protocol == arg->iph->protocol && qp->user == arg->user;
}

static net *frag_net(frag_queue *q) { return container_of(q->net, net, ipv4.frags); }

static void ip4_frag_init(frag_queue *q, void *a)
{
	ipq *qp = container_of(q, ipq, q);
	auto *arg = static_cast<ip4_create_arg *>(a);
	qp->protocol = arg->iph->protocol;
	qp->id = arg->iph->id;
	qp->ecn = (u8)(1 << (arg->iph->tos & 3));
	qp->saddr = arg->iph->saddr;
	qp->daddr = arg->iph->daddr;
	qp->user = arg->user;
	// With a distance of 0 no peer is taken. Such a queue keeps a null peer even if the sysctl is
	// raised later, which is why both ip_frag_too_far and ip4_frag_free test for it.
	qp->peer = sysctl_ipfrag_max_dist ? inet_getpeer_v4(frag_net(q)->ipv4.peers, arg->iph->saddr, 1) : nullptr;
}

static void ip4_frag_free(frag_queue *q)
{
	ipq *qp = container_of(q, ipq, q);
	if (qp->peer)
		inet_putpeer(qp->peer);
}

static void ipq_put(ipq *ipq) { inet_frag_put(&ipq->q, &ip4_frags); }
static void ipq_kill(ipq *ipq) { inet_frag_kill(&ipq->q, &ip4_frags); }

static void ip_evictor(net *ns)
{
	int evicted = inet_frag_evictor(&ns->ipv4.frags, &ip4_frags, false);
	if (evicted)
		IP_ADD_STATS(ns, ip_mib::ReasmFails, evicted);
}

static void ip_expire(unsigned long data)
{
	ipq *qp = reinterpret_cast<ipq *>(data);
	net *ns = frag_net(&qp->q);
	// A queue already complete or killed needs no timeout work; only the reference is put.
	if (!(qp->q.last_in & INET_FRAG_COMPLETE)) {
		ipq_kill(qp);
		IP_INC_STATS(ns, ip_mib::ReasmTimeout);
		IP_INC_STATS(ns, ip_mib::ReasmFails);
		skbuff *head = qp->q.fragments;
		if ((qp->q.last_in & INET_FRAG_FIRST_IN) && head) {
			rcu_read_lock();
			head->dev = dev_get_by_index_rcu(ns, qp->iif);
			if (head->dev) {
				/* The first fragment is routed again: its route went when it was queued. */
				const iphdr *iph = ip_hdr(head);
				int err = ip_route_input_noref(head, iph->daddr, iph->saddr, iph->tos, head->dev);
				// No message for packet-socket users, nor for connection tracking on input when
				// the datagram was not meant for this host: it is then not this host's place to
				// report the timeout.
				if (!err &&
				    !(qp->user == IP_DEFRAG_AF_PACKET ||
				      (qp->user == IP_DEFRAG_CONNTRACK_IN && skb_rtable(head)->rt_type != RTN_LOCAL))) {
					icmp_send(head, ICMP_TIME_EXCEEDED, ICMP_EXC_FRAGTIME, 0);
				}
				// The route was attached without a reference of its own, so it must come off
				// before the RCU section ends.
				skb_dst_drop(head);
			}
			rcu_read_unlock();
		}
	}
	ipq_put(qp);
}

static ipq *ip_find(net *ns, const iphdr *iph, u32 user)
{
	ip4_create_arg arg = { iph, user };
	unsigned hash = ipqhashfn(iph->id, iph->saddr, iph->daddr, iph->protocol);
	frag_queue *q = inet_frag_find(&ns->ipv4.frags, &ip4_frags, &arg, hash);
	// Both null and an error pointer mean there is no queue; ip_defrag then drops the fragment.
	if (IS_ERR_OR_NULL(q)) {
		inet_frag_maybe_warn_overflow(q, "IPv4: ");
		return nullptr;
	}
	return container_of(q, ipq, q);
}

/* Whether too many fragments of the same source passed since this queue's last (a lost fragment's queue is stale). */
static bool ip_frag_too_far(ipq *qp)
{
	inet_peer *peer = qp->peer;
	unsigned max = (unsigned)sysctl_ipfrag_max_dist;
	if (!peer || !max)
		return false;
	unsigned start = qp->rid;
	unsigned end = (unsigned)__atomic_add_fetch(&peer->rid, 1, __ATOMIC_RELAXED);
	qp->rid = end;
	// With a limit of 64, a queue last touched at 100 is stale when the counter reaches 165 (65 >
	// 64), but not at 164. Unsigned subtraction stays right when the counter wraps. An empty queue
	// has nothing stale to protect against, so its first fragment passes.
	bool rc = qp->q.fragments && (end - start) > max;
	if (rc)
		IP_INC_STATS(frag_net(&qp->q), ip_mib::ReasmFails);
	return rc;
}

static int ip_frag_reinit(ipq *qp)
{
	// mod_timer returns 0 if the timer was no longer pending, so the expiry has already begun. The
	// timer is now armed anew and needs a reference of its own; the caller kills the queue.
	if (!mod_timer(&qp->q.timer, jiffies + qp->q.net->timeout)) {
		qp->q.refcnt++;
		return -ETIMEDOUT;
	}
	for (skbuff *fp = qp->q.fragments; fp;) {
		skbuff *next = fp->next;
		// The charge is read before the buffer is freed, and returned to the namespace's count.
		qp->q.net->mem -= (int)fp->mem_charge;
		kfree_skb(fp);
		fp = next;
	}
	qp->q.last_in = 0;
	qp->q.len = 0;
	qp->q.meat = 0;
	qp->q.fragments = nullptr;
	qp->q.fragments_tail = nullptr;
	qp->iif = 0;
	qp->ecn = 0;
	return 0;
}

static void drop_partial_csum(skbuff *skb)
{
	// A sum over the old bytes is wrong once some are cut off. CHECKSUM_UNNECESSARY makes no claim
	// about a sum and is kept.
	if (skb->ip_summed != CHECKSUM_UNNECESSARY)
		skb->ip_summed = CHECKSUM_NONE;
}

static int ip_frag_reasm(ipq *qp, skbuff *prev, net_device *dev);

static int ip_frag_queue(ipq *qp, skbuff *skb)
{
	int err = -ENOENT;
	// A fragment that comes after completion, such as a late duplicate, is refused.
	if (qp->q.last_in & INET_FRAG_COMPLETE)
		goto err;
	if (!(IPCB(skb)->flags & IPSKB_FRAG_COMPLETE) && ip_frag_too_far(qp)) {
		err = ip_frag_reinit(qp);
		if (err) {
			ipq_kill(qp);
			goto err;
		}
	}
	{
		const iphdr *iph = ip_hdr(skb);
		u8 ecn = (u8)(1 << (iph->tos & 3));
		// Example: frag_off 0x20B9 splits into the MF flag 0x2000 and 0xB9 = 185 units of 8 bytes,
		// so offset 1480. A 1500-byte packet with a 20-byte header then ends at 2960.
		int offset = ntohs(iph->frag_off);
		int flags = offset & ~IP_OFFSET;
		offset &= IP_OFFSET;
		offset <<= 3;
		int ihl = iph->ihl * 4;
		int end = offset + (int)skb->len - ihl;
		err = -EINVAL;

		if ((flags & IP_MF) == 0) {
			/* The last fragment: the datagram's end, never below what is held, never twice different. */
			if (end < qp->q.len || ((qp->q.last_in & INET_FRAG_LAST_IN) && end != qp->q.len))
				goto err;
			qp->q.last_in |= INET_FRAG_LAST_IN;
			qp->q.len = end;
		} else {
			// Offsets count in units of 8 bytes, so a fragment with more to follow must end on
			// such a boundary. An end of 1483 becomes 1480, and the trim below removes the 3 odd
			// bytes.
			if (end & 7) {
				end &= ~7;
				drop_partial_csum(skb);
			}
			if (end > qp->q.len) {
				// The last fragment has fixed the length; data beyond it contradicts that.
				if (qp->q.last_in & INET_FRAG_LAST_IN)
					goto err;
				qp->q.len = end;
			}
		}
		// A fragment without payload would add a queue entry that fills no gap.
		if (end == offset)
			goto err;

		err = -ENOMEM;
		if (!pskb_may_pull(skb, (unsigned)ihl))
			goto err;
		// Only data moves past the header; network_header still points at it, so ip_hdr() keeps
		// working below and in ip_frag_reasm.
		skb_pull(skb, (unsigned)ihl);
		// The device's sum covers the bytes the trim is about to cut.
		if (skb->ip_summed == CHECKSUM_COMPLETE && skb->len > (unsigned)(end - offset))
			skb->ip_summed = CHECKSUM_NONE;
		if (pskb_trim(skb, (unsigned)(end - offset)))
			goto err;

		/* Where it goes: after the last fragment that starts before it. */
		skbuff *prev = qp->q.fragments_tail, *next;
		// Fragments mostly arrive in order, so the tail is tried first and the walk below is
		// needed only for the others.
		if (!prev || FRAG_CB(prev)->offset < offset) {
			next = nullptr;
			goto found;
		}
		prev = nullptr;
		for (next = qp->q.fragments; next; next = next->next) {
			if (FRAG_CB(next)->offset >= offset)
				break;
			prev = next;
		}
	found:
		/* Earlier bytes win over this fragment's front. */
		if (prev) {
			// Example: prev holds 0 to 1480 and this one starts at 1400, so i is 80: the first 80
			// bytes go and offset becomes 1480. If nothing remains, the fragment is refused.
			int i = (FRAG_CB(prev)->offset + (int)prev->len) - offset;
			if (i > 0) {
				offset += i;
				err = -EINVAL;
				if (end <= offset)
					goto err;
				err = -ENOMEM;
				if (!pskb_may_pull(skb, (unsigned)i))
					goto err;
				skb_pull(skb, (unsigned)i);
				drop_partial_csum(skb);
			}
		}
		err = -ENOMEM;
		/* This fragment wins over the front of later ones. */
		while (next && FRAG_CB(next)->offset < end) {
			// Example: this fragment ends at 3000 and next starts at 2960, so next loses its first
			// 40 bytes, starts at 3000 and meat drops by 40.
			int i = end - FRAG_CB(next)->offset;
			if (i < (int)next->len) {
				if (!pskb_may_pull(next, (unsigned)i))
					goto err;
				skb_pull(next, (unsigned)i);
				FRAG_CB(next)->offset += i;
				qp->q.meat -= i;
				drop_partial_csum(next);
				break;
			}
			// Wholly covered by the new fragment: it is unlinked, and both its bytes and its
			// memory charge are taken off before it is freed.
			skbuff *free_it = next;
			next = next->next;
			if (prev)
				prev->next = next;
			else
				qp->q.fragments = next;
			qp->q.meat -= (int)free_it->len;
			qp->q.net->mem -= (int)free_it->mem_charge;
			kfree_skb(free_it);
		}

		FRAG_CB(skb)->offset = offset;
		skb->next = next;
		if (!next)
			qp->q.fragments_tail = skb;
		if (prev)
			prev->next = skb;
		else
			qp->q.fragments = skb;

		net_device *dev = skb->dev;
		if (dev) {
			qp->iif = dev->ifindex;
			// A waiting buffer must not hold a device pointer that could go stale. ip_frag_reasm
			// gets dev as an argument and puts it back on the finished packet.
			skb->dev = nullptr;
		}
		qp->q.stamp = skb->tstamp;
		qp->q.meat += (int)skb->len;
		qp->ecn |= ecn;
		qp->q.net->mem += (int)skb->mem_charge;
		if (offset == 0)
			qp->q.last_in |= INET_FRAG_FIRST_IN;
		// The largest fragment that carried DF, header included. It stays 0 when none did, which
		// ip_frag_reasm uses to decide on DF.
		if (ip_hdr(skb)->frag_off & htons(IP_DF) && skb->len + ihl > qp->q.max_size)
			qp->q.max_size = (u16)(skb->len + ihl);

		// Overlaps are cut before bytes are counted, so meat equals len only when there is no gap:
		// 1480 + 1480 + 40 = 3000.
		if (qp->q.last_in == (INET_FRAG_FIRST_IN | INET_FRAG_LAST_IN) && qp->q.meat == qp->q.len) {
			// Reassembly clones this buffer and morphs it into the first fragment, which would
			// copy or overwrite its route. The reference is set aside meanwhile and put back
			// whether or not that succeeds.
			unsigned long orefdst = skb->dst_ref;
			skb->dst_ref = 0;
			err = ip_frag_reasm(qp, prev, dev);
			skb->dst_ref = orefdst;
			return err;
		}
		// The queue owns the buffer from here and may hold it for long, so it gives up its route.
		// Moving the queue to the list's tail keeps the list ordered by last arrival.
		skb_dst_drop(skb);
		list_del(&qp->q.lru_list);
		list_add_tail(&qp->q.lru_list, &qp->q.net->lru_list);
		return -EINPROGRESS;
	}
err:
	// Reached only before the buffer is linked into the queue, so freeing it here leaves no
	// dangling entry.
	kfree_skb(skb);
	return err;
}

/* Glues the queue's fragments into the buffer just received (at prev's next). */
static int ip_frag_reasm(ipq *qp, skbuff *prev, net_device *dev)
{
	net *ns = frag_net(&qp->q);
	skbuff *head = qp->q.fragments;
	// The caller's reference keeps qp valid after the kill. On the error returns below the
	// fragments stay on the queue and belong to it.
	ipq_kill(qp);

	// Example: fragments marked ECT(0) and CE set bits 4 and 8, index 12, and the datagram gets 3
	// (CE).
	u8 ecn = ip4_frag_ecn_table[qp->ecn];
	if (ecn == 0xff) {
		IP_INC_STATS(ns, ip_mib::ReasmFails);
		return -EINVAL;
	}
	/* The buffer just received becomes the head: its caller goes on with it. */
	if (prev) {
		// Example: with A, B queued and C just received, a clone takes C's place after B, C's
		// buffer becomes a copy of A, and A is released. The list is then C (holding A), B, clone,
		// and the caller's pointer holds the start of the datagram.
		head = prev->next;
		skbuff *fp = skb_clone(head, GFP_ATOMIC);
		if (!fp)
			goto out_nomem;
		fp->next = head->next;
		if (!fp->next)
			qp->q.fragments_tail = fp;
		prev->next = fp;
		skb_morph(head, qp->q.fragments);
		head->next = qp->q.fragments->next;
		consume_skb(qp->q.fragments);
		qp->q.fragments = head;
	}
	WARN_ON(!head);
	WARN_ON(FRAG_CB(head)->offset != 0);

	{
		int ihlen = ip_hdr(head)->ihl * 4;
		int len = ihlen + qp->q.len;
		// tot_len has 16 bits. Payload up to 65520 with a 20-byte header makes 65540 and is
		// refused.
		if (len > 65535) {
			if (net_ratelimit())
				pr_info("IPv4: Oversized IP packet from %pI4\n", &qp->saddr);
			IP_INC_STATS(ns, ip_mib::ReasmFails);
			return -E2BIG;
		}
		// The header is rewritten below, so a clone must not share it.
		if (skb_cloned(head) && pskb_expand_head(head, 0, 0, GFP_ATOMIC))
			goto out_nomem;

		/* A head with a list of its own: that list moves to a new buffer after it. */
		if (skb_has_frag_list(head)) {
			// The head's frag_list is needed for the fragments that follow. Example: with data_len
			// 2000 and 800 bytes in page fragments, the new buffer takes over the list's 1200
			// bytes and the head shrinks by as much.
			skbuff *clone = alloc_skb(0, GFP_ATOMIC);
			if (!clone)
				goto out_nomem;
			clone->next = head->next;
			head->next = clone;
			skb_shinfo(clone)->frag_list = skb_shinfo(head)->frag_list;
			skb_shinfo(head)->frag_list = nullptr;
			unsigned plen = 0;
			for (int i = 0; i < skb_shinfo(head)->frag_count; i++)
				plen += skb_shinfo(head)->frags[i].size;
			clone->len = clone->data_len = head->data_len - plen;
			head->data_len -= clone->len;
			head->len -= clone->len;
			clone->csum = 0;
			clone->ip_summed = head->ip_summed;
			ns->ipv4.frags.mem += (int)clone->mem_charge;
		}

		skb_push(head, (unsigned)(head->data - head->network_header));

		// Adds up the charges made at queueing, plus the one for the extra buffer above. Each is
		// read before coalescing can free its buffer.
		int sum_truesize = (int)head->mem_charge;
		skbuff **nextp = &skb_shinfo(head)->frag_list;
		while (*nextp)
			nextp = &(*nextp)->next;
		for (skbuff *fp = head->next; fp;) {
			skbuff *next = fp->next;
			sum_truesize += (int)fp->mem_charge;
			// The sum survives only if all pieces have the same kind; complete sums are added up.
			if (head->ip_summed != fp->ip_summed)
				head->ip_summed = CHECKSUM_NONE;
			else if (head->ip_summed == CHECKSUM_COMPLETE)
				head->csum = csum_add(head->csum, fp->csum);
			bool stolen;
			int delta;
			// Coalescing moves the piece's data into the head and frees the rest of it. Otherwise
			// the piece is chained whole, and the head's lengths and charge must be raised by
			// hand.
			if (skb_try_coalesce(head, fp, &stolen, &delta)) {
				kfree_skb_partial(fp, stolen);
			} else {
				fp->next = nullptr;
				*nextp = fp;
				nextp = &fp->next;
				head->data_len += fp->len;
				head->len += fp->len;
				head->mem_charge += fp->mem_charge;
			}
			fp = next;
		}
		ns->ipv4.frags.mem -= sum_truesize;

		head->next = nullptr;
		head->dev = dev;
		head->tstamp = qp->q.stamp;
		IPCB(head)->frag_max_size = qp->q.max_size;

		iphdr *iph = ip_hdr(head);
		// Also clears MF and the offset. DF is set again if any fragment carried it, with the size
		// limit kept in frag_max_size.
		iph->frag_off = qp->q.max_size ? htons(IP_DF) : 0;
		iph->tot_len = htons((u16)len);
		iph->tos |= ecn;
		IP_INC_STATS(ns, ip_mib::ReasmOKs);
		// The packet now belongs to the caller; the queue's release must not find it.
		qp->q.fragments = nullptr;
		qp->q.fragments_tail = nullptr;
		return 0;
	}

out_nomem:
	if (net_msg_warn && net_ratelimit())
		pr_err("IPv4: queue_glue: no memory for gluing queue %p\n", qp);
	IP_INC_STATS(ns, ip_mib::ReasmFails);
	return -ENOMEM;
}

// Returns 0 when skb has become the whole datagram. On any other value the buffer is queued or
// gone, and the caller must not touch it.
int ip_defrag(skbuff *skb, u32 user)
{
	net *ns = skb->dev ? dev_net(skb->dev) : dev_net(skb_dst(skb)->dev);
	IP_INC_STATS(ns, ip_mib::ReasmReqds);
	ip_evictor(ns);
	ipq *qp = ip_find(ns, ip_hdr(skb), user);
	if (qp) {
		int ret = ip_frag_queue(qp, skb);
		ipq_put(qp);
		return ret;
	}
	IP_INC_STATS(ns, ip_mib::ReasmFails);
	kfree_skb(skb);
	return -ENOMEM;
}

// Returns the buffer as it came if it is no IPv4 fragment or its header does not add up, the whole
// datagram once complete, and null when the buffer was kept or dropped.
skbuff *ip_check_defrag(skbuff *skb, u32 user)
{
	if (skb->protocol != htons(ETH_P_IP))
		return skb;
	// Read into a local copy, because the header may not lie in the linear part yet.
	iphdr iph;
	if (skb_copy_bits(skb, 0, &iph, sizeof(iph)) < 0)
		return skb;
	if (iph.ihl < 5 || iph.version != 4)
		return skb;
	u32 len = ntohs(iph.tot_len);
	if (skb->len < len || len < (u32)iph.ihl * 4)
		return skb;
	if (!ip_is_fragment(&iph))
		return skb;
	skb = skb_share_check(skb, GFP_ATOMIC);
	if (!skb)
		return nullptr;
	if (!pskb_may_pull(skb, (unsigned)iph.ihl * 4))
		return skb;
	if (skb->len > len) {
		if (skb->ip_summed == CHECKSUM_COMPLETE)
			skb->ip_summed = CHECKSUM_NONE;
		if (pskb_trim(skb, len))
			return skb;
	}
	// The control block may hold another layer's data, which ip_frag_queue would read as IPv4
	// flags.
	memset(IPCB(skb), 0, sizeof(ipv4_skb_cb));
	if (ip_defrag(skb, user))
		return nullptr;
	// A hash taken from a single fragment need not fit the whole datagram.
	skb->rxhash = 0;
	return skb;
}

int ip_frag_nqueues(net *ns) { return ns->ipv4.frags.nqueues; }

int ip_frag_mem(net *ns)
{
	local_bh_disable();
	int mem = ns->ipv4.frags.mem;
	local_bh_enable();
	return mem;
}

// Lower bound for ipfrag_max_dist, which is cast to unsigned when used.
static int zero;

// ipv4_frags_init_net patches entries 0 to 2 by index, so their order must match the assignments
// there.
static ctl_table ip4_frags_ns_ctl_table[] = {
	{ .procname = "ipfrag_high_thresh", .data = &init_net.ipv4.frags.high_thresh, .maxlen = sizeof(int),
	  .mode = 0644, .child = nullptr, .proc_handler = proc_dointvec, .poll = nullptr, .extra1 = nullptr,
	  .extra2 = nullptr },
	{ .procname = "ipfrag_low_thresh", .data = &init_net.ipv4.frags.low_thresh, .maxlen = sizeof(int),
	  .mode = 0644, .child = nullptr, .proc_handler = proc_dointvec, .poll = nullptr, .extra1 = nullptr,
	  .extra2 = nullptr },
	{ .procname = "ipfrag_time", .data = &init_net.ipv4.frags.timeout, .maxlen = sizeof(int), .mode = 0644,
	  .child = nullptr, .proc_handler = proc_dointvec_jiffies, .poll = nullptr, .extra1 = nullptr,
	  .extra2 = nullptr },
	{},
};

static ctl_table ip4_frags_ctl_table[] = {
	{ .procname = "ipfrag_secret_interval", .data = &ip4_frags.secret_interval, .maxlen = sizeof(int),
	  .mode = 0644, .child = nullptr, .proc_handler = proc_dointvec_jiffies, .poll = nullptr, .extra1 = nullptr,
	  .extra2 = nullptr },
	{ .procname = "ipfrag_max_dist", .data = &sysctl_ipfrag_max_dist, .maxlen = sizeof(int), .mode = 0644,
	  .child = nullptr, .proc_handler = proc_dointvec_minmax, .poll = nullptr, .extra1 = &zero,
	  .extra2 = nullptr },
	{},
};

static int ipv4_frags_init_net(net *ns)
{
	ns->ipv4.frags.high_thresh = 4 * 1024 * 1024;
	ns->ipv4.frags.low_thresh = 3 * 1024 * 1024;
	ns->ipv4.frags.timeout = 30 * HZ;
	inet_frags_init_net(&ns->ipv4.frags);
	ctl_table *table = ip4_frags_ns_ctl_table;
	if (ns != &init_net) {
		// Another namespace needs its own copy, or its files would change init_net's limits.
		table = static_cast<ctl_table *>(kmemdup(ip4_frags_ns_ctl_table, sizeof(ip4_frags_ns_ctl_table), GFP_KERNEL));
		if (!table)
			return -ENOMEM;
		table[0].data = &ns->ipv4.frags.high_thresh;
		table[1].data = &ns->ipv4.frags.low_thresh;
		table[2].data = &ns->ipv4.frags.timeout;
	}
	ns->ipv4.frags_hdr = register_net_sysctl(ns, "net/ipv4", table);
	if (!ns->ipv4.frags_hdr) {
		// Only the copy came from the allocator; the static table must not be freed.
		if (table != ip4_frags_ns_ctl_table)
			kfree(table);
		return -ENOMEM;
	}
	return 0;
}

static void ipv4_frags_exit_net(net *ns)
{
	unregister_net_sysctl_table(ns->ipv4.frags_hdr);
	inet_frags_exit_net(&ns->ipv4.frags, &ip4_frags);
}

static pernet_operations ip4_frags_ops = {
	.list = {},
	.init = ipv4_frags_init_net,
	.exit = ipv4_frags_exit_net,
	.exit_batch = nullptr,
	.id = nullptr,
	.size = 0,
};

void ipfrag_init()
{
	register_net_sysctl(&init_net, "net/ipv4", ip4_frags_ctl_table);
	register_pernet_subsys(&ip4_frags_ops);
	ip4_frags.hashfn = ip4_hashfn;
	ip4_frags.constructor = ip4_frag_init;
	ip4_frags.destructor = ip4_frag_free;
	ip4_frags.skb_free = nullptr;
	ip4_frags.qsize = sizeof(ipq);
	ip4_frags.match = ip4_frag_match;
	ip4_frags.frag_expire = ip_expire;
	ip4_frags.secret_interval = 10 * 60 * HZ;
	inet_frags_init(&ip4_frags);
}
