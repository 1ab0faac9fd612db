/*
 * The version-3 block ring: packets packed one after another into the
 * current block, each behind its own header, and the whole block handed
 * to the program when the next packet does not fit or when the retire
 * timer finds the block open too long. A block the program still holds
 * freezes the queue until it comes back.
 */
#include <qarno/errno.h>
#include <qarno/ethtool.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/netdevice.h>
#include <qarno/rtnetlink.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/timer.h>
#include <asm/cacheflush.h>
#include <asm/page.h>
#include "ring_internal.h"

namespace {

constexpr u32 BLK_HDR_LEN = sizeof(tpacket_block_desc);
constexpr u16 VLAN_PRESENT = 0x1000;
constexpr u16 DEFAULT_TMO_MS = 8;

tpacket_block_desc *block_desc(block_ring_core *core, unsigned index)
{
	return reinterpret_cast<tpacket_block_desc *>(core->block_vector[index]);
}

tpacket_block_desc *current_desc(block_ring_core *core) { return block_desc(core, core->current_block); }

u32 first_packet_offset(const block_ring_core *core) { return BLK_HDR_LEN + align8(core->private_size); }

u32 block_status(block_ring_core *core, unsigned index)
{
	tpacket_block_desc *d = block_desc(core, index);
	__flush_dcache_page(pgv_to_page(d));
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	return d->hdr.block_status;
}

void refresh_retire_timer(block_ring_core *core)
{
	mod_timer(&core->retire_timer, jiffies + core->timeout_ticks);
	core->last_seen_block = core->current_block;
}

void wait_for_fill(block_ring_core *core)
{
	while (__atomic_load_n(&core->fill_in_progress, __ATOMIC_ACQUIRE))
		;
}

void prb_open_block(block_ring_core *core, tpacket_block_desc *desc)
{
	timespec now;
	getnstimeofday(&now);
	desc->hdr.seq_num = core->next_sequence++;
	desc->hdr.num_pkts = 0;
	desc->hdr.blk_len = first_packet_offset(core);
	desc->hdr.ts_first_pkt = { (u32)now.tv_sec, (u32)now.tv_nsec };
	desc->hdr.offset_to_first_pkt = first_packet_offset(core);
	desc->offset_to_priv = BLK_HDR_LEN;
	desc->version = core->version;

	core->block_start = reinterpret_cast<char *>(desc);
	core->next_free = core->previous_packet = core->block_start + first_packet_offset(core);
	core->packets = 0;
	core->block_end = core->block_start + core->block_size;
	core->frozen = 0;
	refresh_retire_timer(core);
}

/* Hands the current block to the program (only while the kernel owns it) and moves on. */
void prb_retire_current_block(block_ring_core *core, packet_sock *po, u32 status)
{
	tpacket_block_desc *desc = current_desc(core);
	if (block_status(core, core->current_block) != TP_STATUS_KERNEL)
		return;
	if (!(status & TP_STATUS_BLK_TMO))
		wait_for_fill(core);

	status |= TP_STATUS_USER;
	if (po->stats.tp_drops)
		status |= TP_STATUS_LOSING;
	auto *last = reinterpret_cast<tpacket3_hdr *>(core->previous_packet);
	last->tp_next_offset = 0;
	/* The descriptor is the program's to write: what it hands over, and the flush, are the kernel's own. */
	desc->hdr.num_pkts = core->packets;
	desc->hdr.blk_len = (u32)(core->next_free - core->block_start);
	if (core->packets) {
		desc->hdr.ts_last_pkt = { last->tp_sec, last->tp_nsec };
	} else {
		timespec now;
		getnstimeofday(&now);
		desc->hdr.ts_last_pkt = { (u32)now.tv_sec, (u32)now.tv_nsec };
	}

	char *start = reinterpret_cast<char *>(desc);
	char *end = core->next_free;
	for (char *p = start + PAGE_SIZE; p < end; p += PAGE_SIZE)
		__flush_dcache_page(pgv_to_page(p));
	__atomic_signal_fence(__ATOMIC_SEQ_CST);
	desc->hdr.block_status = status;
	__flush_dcache_page(pgv_to_page(start));

	core->current_block = (u32)core->current_block + 1 < core->block_count ? core->current_block + 1 : 0;
}

/* Opens the new current block, or freezes the queue when the program still holds it. */
bool prb_dispatch_next_block(block_ring_core *core, packet_sock *po)
{
	if (block_status(core, core->current_block) & TP_STATUS_USER) {
		core->frozen = 1;
		po->stats_v3.tp_freeze_q_cnt++;
		return false;
	}
	prb_open_block(core, current_desc(core));
	return true;
}

void prb_fill_curr_block(char *place, block_ring_core *core, tpacket_block_desc *desc, unsigned len)
{
	auto *ppd = reinterpret_cast<tpacket3_hdr *>(place);
	ppd->tp_next_offset = align8(len);
	core->previous_packet = place;
	core->next_free += align8(len);
	core->packets++;
	desc->hdr.blk_len = (u32)(core->next_free - core->block_start);
	desc->hdr.num_pkts = core->packets;
	__atomic_add_fetch(&core->fill_in_progress, 1, __ATOMIC_RELAXED);
	skbuff *skb = core->buffer;
	if (skb->vlan_tci & VLAN_PRESENT) {
		ppd->tp_status = TP_STATUS_VLAN_VALID;
		ppd->tp_vlan_tci = skb->vlan_tci & ~VLAN_PRESENT;
	} else {
		ppd->tp_status = 0;
		ppd->tp_vlan_tci = 0;
	}
	ppd->tp_rxhash = (core->feature_word & TP_FT_REQ_FILL_RXHASH) ? skb_get_rxhash(skb) : 0;
}

void prb_retire_rx_blk_timer_expired(unsigned long data)
{
	packet_sock *po = pkt_sk(reinterpret_cast<sock *>(data));
	block_ring_core *core = &po->rx_ring.core;
	guard<irqsave> q;
	if (core->deleting)
		return;
	if (core->packets)
		wait_for_fill(core);
	if (core->last_seen_block == core->current_block) {
		if (!core->frozen) {
			prb_retire_current_block(core, po, TP_STATUS_BLK_TMO);
			if (prb_dispatch_next_block(core, po))
				return;
		} else if (!(block_status(core, core->current_block) & TP_STATUS_USER)) {
			prb_open_block(core, current_desc(core));
			return;
		}
	}
	refresh_retire_timer(core);
}

} // namespace

u16 prb_calc_retire_blk_tmo(packet_sock *po, unsigned timeout, unsigned block_size)
{
	if (timeout)
		return (u16)timeout;
	unsigned tmo = DEFAULT_TMO_MS;
	rtnl_lock();
	net_device *dev = __dev_get_by_index(sock_net(&po->sk), po->ifindex);
	if (dev) {
		ethtool_cmd ecmd = {};
		if (__ethtool_get_settings(dev, &ecmd)) {
			tmo = 0;
		} else {
			u32 speed = ethtool_cmd_speed(&ecmd);
			if (speed >= 1000 && speed != 0xffffffffu)
				tmo = (unsigned)(((int)(block_size * 8) / 1048576) / (int)(speed / 1000) + 1);
		}
	}
	rtnl_unlock();
	return (u16)tmo;
}

int prb_check_request(const tpacket_req3 *req, u32 hdrlen, u32 reserve)
{
	/* Every block must hold the descriptor, the private area and at least one small packet. */
	if (req->tp_sizeof_priv > 0xffff)
		return -EINVAL;
	u64 needed = BLK_HDR_LEN + align8(req->tp_sizeof_priv) + tpacket_align(hdrlen) + 16 + (u64)reserve + 16 + 8;
	return needed > req->tp_block_size ? -EINVAL : 0;
}

void prb_init_block_ring(packet_sock *po, char **pg_vec, tpacket_req3 *req)
{
	block_ring_core *core = &po->rx_ring.core;
	memset(core, 0, sizeof(*core));
	core->next_sequence = 1;
	core->block_vector = pg_vec;
	core->block_start = pg_vec[0];
	core->block_size = (int)req->tp_block_size;
	core->block_count = req->tp_block_nr;
	core->header_length = po->ring_hdrlen;
	core->version = (u16)po->ring_version;
	core->last_seen_block = 0;
	po->stats_v3.tp_freeze_q_cnt = 0;
	core->retire_timeout = prb_calc_retire_blk_tmo(po, req->tp_retire_blk_tov, req->tp_block_size);
	core->timeout_ticks = (u32)msecs_to_jiffies(core->retire_timeout);
	core->private_size = (u16)req->tp_sizeof_priv;
	core->feature_word = req->tp_feature_req_word;
	setup_timer(&core->retire_timer, prb_retire_rx_blk_timer_expired, reinterpret_cast<unsigned long>(&po->sk));
	guard<irqsave> q;
	prb_open_block(core, block_desc(core, 0));
}

unsigned prb_max_packet(const block_ring_core *core)
{
	/* Placement wants the packet to end strictly before the block's end. */
	return (u32)core->block_size - first_packet_offset(core) - 8;
}

void *prb_place_packet(packet_sock *po, skbuff *skb, unsigned len)
{
	block_ring_core *core = &po->rx_ring.core;
	if (core->frozen) {
		if (block_status(core, core->current_block) & TP_STATUS_USER)
			return nullptr;
		prb_open_block(core, current_desc(core));
	}
	core->buffer = skb;
	char *place = core->next_free;
	if (place + align8(len) < core->block_end) {
		prb_fill_curr_block(place, core, current_desc(core), len);
		return place;
	}
	prb_retire_current_block(core, po, 0);
	if (!prb_dispatch_next_block(core, po))
		return nullptr;
	place = core->next_free;
	prb_fill_curr_block(place, core, current_desc(core), len);
	return place;
}

bool prb_previous_block_ready(packet_sock *po)
{
	block_ring_core *core = &po->rx_ring.core;
	unsigned previous = core->current_block ? core->current_block - 1 : core->block_count - 1;
	return block_status(core, previous) != TP_STATUS_KERNEL;
}

void prb_shutdown_retire_timer(packet_sock *po)
{
	block_ring_core *core = &po->rx_ring.core;
	{
		guard<irqsave> q;
		core->deleting = 1;
	}
	del_timer_sync(&core->retire_timer);
}
