/*
 * The memory-mapped receive and transmit rings of packet sockets: ring
 * creation and removal, the frame status words shared with the program,
 * the receive hook that copies frames into the ring, and poll.
 */
#include <net/sock.h>
#include <qarno/errno.h>
#include <qarno/filter.h>
#include <qarno/gfp.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/netif.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/vmalloc.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include "ring_internal.h"

namespace {

constexpr u16 VLAN_PRESENT = 0x1000;
/* Offsets are kept in 16 bits in every frame header. */
constexpr u32 MAX_FRAME_OFFSET = 0xffff;

char *alloc_one_pg_vec_page(unsigned order)
{
	gfp_t gfp = GFP_KERNEL | __GFP_COMP | __GFP_ZERO | __GFP_NOWARN | __GFP_NORETRY;
	char *buffer = reinterpret_cast<char *>(__get_free_pages(gfp, order));
	if (buffer)
		return buffer;
	buffer = static_cast<char *>(vzalloc((PAGE_SIZE << order)));
	if (buffer)
		return buffer;
	gfp &= ~__GFP_NORETRY;
	return reinterpret_cast<char *>(__get_free_pages(gfp, order));
}

char **alloc_pg_vec(u32 block_nr, unsigned order)
{
	if (block_nr >= (1u << 30))
		return nullptr;
	char **pg_vec = static_cast<char **>(kmalloc(block_nr * sizeof(char *), GFP_KERNEL | __GFP_ZERO));
	if (!pg_vec)
		return nullptr;
	for (u32 i = 0; i < block_nr; i++) {
		pg_vec[i] = alloc_one_pg_vec_page(order);
		if (!pg_vec[i]) {
			free_pg_vec(pg_vec, order, block_nr);
			return nullptr;
		}
	}
	return pg_vec;
}

unsigned order_for(u32 size)
{
	unsigned order = 0;
	while ((PAGE_SIZE << order) < size)
		order++;
	return order;
}

/*
 * The geometry tests of a new ring. The reserve is the program's: it is
 * added in 64 bits so a huge one cannot wrap the test, and the offsets it
 * leads to must fit the 16-bit header fields.
 */
int check_geometry(packet_sock *po, const tpacket_req *req)
{
	if ((int)req->tp_block_size <= 0 || req->tp_block_size % PAGE_SIZE)
		return -EINVAL;
	if ((u64)req->tp_frame_size < (u64)po->ring_hdrlen + po->ring_reserve)
		return -EINVAL;
	if (tpacket_align(po->ring_hdrlen + 16) + (u64)po->ring_reserve > MAX_FRAME_OFFSET)
		return -EINVAL;
	if (req->tp_frame_size % TPACKET_ALIGNMENT)
		return -EINVAL;
	u32 frames_per_block = req->tp_block_size / req->tp_frame_size;
	if (frames_per_block == 0)
		return -EINVAL;
	if ((u64)frames_per_block * req->tp_block_nr != req->tp_frame_nr)
		return -EINVAL;
	return 0;
}

/* Takes the socket off the receive path for a ring change; true when it was running. */
bool unhook_for_change(packet_sock *po, u16 *saved_proto)
{
	bool was_running;
	{
		guard<bh_disabled> g;
		was_running = po->running;
		*saved_proto = po->bound_proto;
		if (was_running) {
			po->bound_proto = 0;
			__unregister_prot_hook(&po->sk, false);
		}
	}
	synchronize_net();
	return was_running;
}

void rehook_after_change(packet_sock *po, bool was_running, u16 saved_proto)
{
	if (!was_running)
		return;
	guard<bh_disabled> g;
	po->bound_proto = saved_proto;
	register_prot_hook(&po->sk);
}

/* The fields versions 1 and 2 share. */
template <typename Header>
Header *fill_frame_header(Header *h, const skbuff *skb, u32 snaplen, u32 macoff, u32 netoff, const timespec &ts)
{
	h->tp_len = skb->len;
	h->tp_snaplen = snaplen;
	h->tp_mac = (u16)macoff;
	h->tp_net = (u16)netoff;
	h->tp_sec = (u32)ts.tv_sec;
	return h;
}

} // namespace

page *pgv_to_page(void *addr)
{
	if (is_vmalloc_or_module_addr(addr))
		return vmalloc_to_page(addr);
	return virt_to_page(addr);
}

void free_pg_vec(char **pg_vec, unsigned order, unsigned len)
{
	for (unsigned i = 0; i < len; i++) {
		if (!pg_vec[i])
			continue;
		if (is_vmalloc_or_module_addr(pg_vec[i]))
			vfree(pg_vec[i]);
		else
			free_pages((unsigned long)pg_vec[i], order);
		pg_vec[i] = nullptr;
	}
	kfree(pg_vec);
}

void __packet_set_status(packet_sock *po, void *frame, int status)
{
	switch (po->ring_version) {
	case TPACKET_V1:
		static_cast<tpacket_hdr *>(frame)->tp_status = status;
		break;
	case TPACKET_V2:
		static_cast<tpacket2_hdr *>(frame)->tp_status = status;
		break;
	default:
		WARN(1, "TPACKET version not supported.\n");
		return;
	}
	__flush_dcache_page(pgv_to_page(frame));
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
}

int __packet_get_status(packet_sock *po, void *frame)
{
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	__flush_dcache_page(pgv_to_page(frame));
	switch (po->ring_version) {
	case TPACKET_V1:
		return static_cast<volatile tpacket_hdr *>(frame)->tp_status;
	case TPACKET_V2:
		return static_cast<volatile tpacket2_hdr *>(frame)->tp_status;
	default:
		WARN(1, "TPACKET version not supported.\n");
		return 0;
	}
}

void *packet_lookup_frame(packet_sock *po, packet_ring *rb, unsigned k, int status)
{
	unsigned block = k / rb->frames_per_block;
	unsigned offset = k % rb->frames_per_block;
	char *h = rb->frame_vector[block] + offset * rb->frame_size;
	return __packet_get_status(po, h) == status ? h : nullptr;
}

void *packet_previous_frame(packet_sock *po, packet_ring *rb, int status)
{
	unsigned previous = rb->head ? rb->head - 1 : rb->last_frame;
	return packet_lookup_frame(po, rb, previous, status);
}

/*
 * The caller holds the socket's owner lock from before it read the
 * version for the request's length: the version and the reserve this
 * reads, then sleeps on, cannot change until the ring is in place, since
 * their options test for a ring under the same lock.
 */
int packet_set_ring(sock *sk, tpacket_req_u *req_u, int closing, int tx_ring)
{
	packet_sock *po = pkt_sk(sk);
	tpacket_req *req = &req_u->req;
	packet_ring *rb = tx_ring ? &po->tx_ring : &po->rx_ring;
	skbuff_queue *rb_queue = tx_ring ? &sk->write_queue : &sk->receive_queue;
	char **pg_vec = nullptr;
	unsigned order = 0;

	if (!closing && tx_ring && po->ring_version > TPACKET_V2) {
		WARN(1, "Tx-ring is not supported.\n");
		return -EINVAL;
	}
	if (!closing && (__atomic_load_n(&po->mapped, __ATOMIC_RELAXED) ||
			 __atomic_load_n(&rb->pending, __ATOMIC_RELAXED)))
		return -EBUSY;

	if (req->tp_block_nr) {
		if (rb->frame_vector)
			return -EBUSY;
		po->ring_hdrlen = po->ring_version == TPACKET_V3 ? TPACKET3_HDRLEN : TPACKET2_HDRLEN;
		int err = check_geometry(po, req);
		if (!err && po->ring_version == TPACKET_V3 && !tx_ring)
			err = prb_check_request(&req_u->req3, po->ring_hdrlen, po->ring_reserve);
		if (err)
			return err;
		order = order_for(req->tp_block_size);
		pg_vec = alloc_pg_vec(req->tp_block_nr, order);
		if (!pg_vec)
			return -ENOMEM;
		if (po->ring_version == TPACKET_V3 && !tx_ring)
			prb_init_block_ring(po, pg_vec, &req_u->req3);
	} else if (req->tp_frame_nr) {
		return -EINVAL;
	}

	u16 saved_proto;
	bool was_running = unhook_for_change(po, &saved_proto);
	bool v3_rx_removed = false;
	{
		guard<mutex_held> g(&po->pg_vec_lock);
		if (closing || !__atomic_load_n(&po->mapped, __ATOMIC_RELAXED)) {
			{
				guard<irqsave> q;
				char **old = rb->frame_vector;
				rb->frame_vector = pg_vec;
				pg_vec = old;
				rb->last_frame = req->tp_frame_nr - 1;
				rb->head = 0;
				rb->frame_size = req->tp_frame_size;
				v3_rx_removed = !tx_ring && old && po->ring_version == TPACKET_V3;
			}
			unsigned old_order = rb->block_order;
			rb->block_order = order;
			order = old_order;
			u32 old_count = rb->block_count;
			rb->block_count = req->tp_block_nr;
			req->tp_block_nr = old_count;
			rb->pages_per_block = req->tp_block_size / PAGE_SIZE;
			rb->frames_per_block = req->tp_frame_size ? req->tp_block_size / req->tp_frame_size : 0;
			po->prot_hook.func = po->rx_ring.frame_vector ? tpacket_rcv : packet_rcv;
			skb_queue_purge(rb_queue);
			int mapped = __atomic_load_n(&po->mapped, __ATOMIC_RELAXED);
			if (mapped)
				printk(KERN_ERR "packet_mmap: vma is busy: %d\n", mapped);
		} else {
			/* Mapped meanwhile: the new blocks go, the old ring stays. */
			rehook_after_change(po, was_running, saved_proto);
			if (pg_vec && po->ring_version == TPACKET_V3 && !tx_ring)
				prb_shutdown_retire_timer(po);
			if (pg_vec)
				free_pg_vec(pg_vec, order, req->tp_block_nr);
			return -EBUSY;
		}
	}
	rehook_after_change(po, was_running, saved_proto);

	if (v3_rx_removed)
		prb_shutdown_retire_timer(po);
	if (pg_vec)
		free_pg_vec(pg_vec, order, req->tp_block_nr);
	return 0;
}

void packet_frame_time(packet_sock *po, skbuff *skb, timespec *ts)
{
	skb_shared_hwtstamps *hw = &skb_shinfo(skb)->hw_tstamps;
	if ((po->tstamp_source & SOF_TIMESTAMPING_SYS_HARDWARE) && hw->syststamp)
		*ts = ktime_to_timespec(hw->syststamp);
	else if ((po->tstamp_source & SOF_TIMESTAMPING_RAW_HARDWARE) && hw->hwtstamp)
		*ts = ktime_to_timespec(hw->hwtstamp);
	else if (skb->tstamp)
		*ts = ktime_to_timespec(skb->tstamp);
	else
		getnstimeofday(ts);
}

int tpacket_rcv(skbuff *skb, net_device *dev, packet_type *pt, net_device *orig_dev)
{
	sock *sk = static_cast<sock *>(pt->af_packet_priv);
	packet_sock *po = pkt_sk(sk);
	unsigned char *skb_head = skb->data;
	int skb_len = skb->len;
	skbuff *copy_skb = nullptr;

	if (skb->pkt_type == PACKET_LOOPBACK)
		goto drop;

	skb->dev = dev;
	packet_rcv_set_data(skb, dev, sk);
	{
		u32 status = TP_STATUS_USER;
		if (skb->ip_summed == CHECKSUM_PARTIAL)
			status |= TP_STATUS_CSUMNOTREADY;

		unsigned snaplen = skb->len;
		unsigned res = packet_run_filter(skb, sk, snaplen);
		if (!res)
			goto drop_n_restore;
		if (snaplen > res)
			snaplen = res;

		u32 macoff, netoff;
		if (sk->type == SOCK_DGRAM) {
			macoff = netoff = tpacket_align(po->ring_hdrlen) + 16 + po->ring_reserve;
		} else {
			unsigned maclen = (unsigned)skb_network_offset(skb);
			netoff = tpacket_align(po->ring_hdrlen + (maclen < 16 ? 16 : maclen)) + po->ring_reserve;
			macoff = netoff - maclen;
		}
		/* A link-level header too long for the 16-bit offsets cannot be described. */
		if (netoff > MAX_FRAME_OFFSET)
			goto ring_is_full;

		if (po->ring_version <= TPACKET_V2) {
			if (macoff + snaplen > po->rx_ring.frame_size) {
				if (po->copy_thresh && __atomic_load_n(&sk->rmem_alloc, __ATOMIC_RELAXED) < sk->rcvbuf) {
					if (skb_shared(skb)) {
						copy_skb = skb_clone(skb, GFP_ATOMIC);
					} else {
						/* The queued reference keeps the data start the socket wants. */
						copy_skb = skb_get(skb);
						skb_head = skb->data;
					}
					if (copy_skb) {
						/* Read like any queued packet: the control block is still another layer's. */
						packet_fill_rcv_cb(copy_skb, dev, orig_dev, po);
						skb_set_owner_r(copy_skb, sk);
					}
				}
				snaplen = macoff < po->rx_ring.frame_size ? po->rx_ring.frame_size - macoff : 0;
			}
		} else {
			/* A block holds what fits in it: the rest of the frame is cut, or all of it dropped. */
			unsigned room = prb_max_packet(&po->rx_ring.core);
			if (macoff > room)
				goto ring_is_full;
			if (align8(macoff + snaplen) > room)
				snaplen = room - macoff;
		}

		char *h;
		{
			guard<irqsave> q;
			if (po->ring_version <= TPACKET_V2)
				h = static_cast<char *>(packet_lookup_frame(po, &po->rx_ring, po->rx_ring.head, TP_STATUS_KERNEL));
			else
				h = static_cast<char *>(prb_place_packet(po, skb, macoff + snaplen));
			if (!h) {
				po->stats.tp_drops++;
			} else {
				if (po->ring_version <= TPACKET_V2) {
					packet_increment_head(&po->rx_ring);
					if (po->stats.tp_drops)
						status |= TP_STATUS_LOSING;
				}
				po->stats.tp_packets++;
				if (copy_skb) {
					status |= TP_STATUS_COPY;
					__skb_queue_tail(&sk->receive_queue, copy_skb);
				}
			}
		}
		if (!h) {
			sk->data_ready(sk, 0);
			if (copy_skb)
				kfree_skb(copy_skb);
			goto drop_n_restore;
		}

		skb_copy_bits(skb, 0, h + macoff, (int)snaplen);

		timespec ts;
		packet_frame_time(po, skb, &ts);
		u16 tci = (skb->vlan_tci & VLAN_PRESENT) ? (u16)(skb->vlan_tci & ~VLAN_PRESENT) : 0;
		unsigned hdr_size;
		switch (po->ring_version) {
		case TPACKET_V1: {
			auto *h1 = fill_frame_header(reinterpret_cast<tpacket_hdr *>(h), skb, snaplen, macoff, netoff, ts);
			h1->tp_usec = (u32)(ts.tv_nsec / 1000);
			hdr_size = sizeof(tpacket_hdr);
			break;
		}
		case TPACKET_V2: {
			auto *h2 = fill_frame_header(reinterpret_cast<tpacket2_hdr *>(h), skb, snaplen, macoff, netoff, ts);
			h2->tp_nsec = (u32)ts.tv_nsec;
			h2->tp_vlan_tci = tci;
			if (skb->vlan_tci & VLAN_PRESENT)
				status |= TP_STATUS_VLAN_VALID;
			h2->tp_padding = 0;
			hdr_size = sizeof(tpacket2_hdr);
			break;
		}
		default: {
			auto *h3 = reinterpret_cast<tpacket3_hdr *>(h);
			/* The header is the program's to write since placement: nothing is read back from it. */
			if (skb->vlan_tci & VLAN_PRESENT)
				status |= TP_STATUS_VLAN_VALID;
			h3->tp_status = status;
			h3->tp_len = skb->len;
			h3->tp_snaplen = snaplen;
			h3->tp_mac = (u16)macoff;
			h3->tp_net = (u16)netoff;
			h3->tp_sec = (u32)ts.tv_sec;
			h3->tp_nsec = (u32)ts.tv_nsec;
			hdr_size = sizeof(tpacket3_hdr);
			break;
		}
		}

		auto *sll = reinterpret_cast<sockaddr_ll *>(h + tpacket_align(hdr_size));
		sll->sll_halen = (u8)packet_parse_header(skb, dev, sll->sll_addr);
		sll->sll_family = AF_PACKET;
		sll->sll_hatype = dev->type;
		sll->sll_protocol = skb->protocol;
		sll->sll_pkttype = skb->pkt_type;
		sll->sll_ifindex = po->origdev ? orig_dev->ifindex : dev->ifindex;

		if (po->ring_version <= TPACKET_V2) {
			/* The program may look at the frame once its status says so: the data first. */
			u32 stored = macoff + snaplen < po->rx_ring.frame_size ? macoff + snaplen : po->rx_ring.frame_size;
			char *end = h + stored;
			for (char *p = reinterpret_cast<char *>((unsigned long)h & PAGE_MASK); p < end; p += PAGE_SIZE)
				__flush_dcache_page(pgv_to_page(p));
			__packet_set_status(po, h, (int)status);
		} else {
			prb_fill_done(po);
		}
		sk->data_ready(sk, 0);
	}

drop_n_restore:
	if (skb_head != skb->data && skb_shared(skb)) {
		skb->data = skb_head;
		skb->len = (unsigned)skb_len;
	}
drop:
	kfree_skb(skb);
	return 0;

ring_is_full:
	{
		guard<irqsave> q;
		po->stats.tp_drops++;
	}
	sk->data_ready(sk, 0);
	goto drop_n_restore;
}

unsigned packet_poll(file *f, socket *so, poll_table *wait)
{
	packet_sock *po = pkt_sk(so->sk);
	unsigned mask = datagram_poll(f, so, wait);
	{
		guard<irqsave> q;
		if (po->rx_ring.frame_vector) {
			bool ready = po->ring_version == TPACKET_V3
					     ? prb_previous_block_ready(po)
					     : packet_previous_frame(po, &po->rx_ring, TP_STATUS_KERNEL) == nullptr;
			if (ready)
				mask |= POLLIN | POLLRDNORM;
		}
		if (po->tx_ring.frame_vector &&
		    packet_lookup_frame(po, &po->tx_ring, po->tx_ring.head, TP_STATUS_AVAILABLE))
			mask |= POLLOUT | POLLWRNORM;
	}
	return mask;
}
