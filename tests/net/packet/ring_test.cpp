/*
 * Frame rings of versions 1 and 2: the geometry a ring request must have,
 * where a received frame lands in its slot and what its header says, the
 * cut of frames too large for a slot, a full ring's drops and the losing
 * bit, poll, the mapping's size rules and sending from the transmit ring.
 */
#include <qarno/ktime.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/sched.h>
#include <qarno/syscalls.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include "net/packet/ring_internal.h"
#include "tests/net/socket_fd.h"
#include <qarno/poll.h>
#include <qarno/slab.h>
#include <qarno/time.h>
#include "tests/net/packet/ring_fixture.h"
#include "tests/ktest/irqs_on.h"
#include "tests/ktest/log_text.h"

using namespace ringt;

KTEST(packet_ring, request_geometry_and_ring_lifetime)
{
	kt_irqs_on irqs;
	static const struct {
		u32 block_size, block_nr, frame_size, frame_nr;
		int want;
	} cases[] = {
		{ 4096, 2, 2048, 4, 0 },
		{ 4096, 2, 2048, 5, -EINVAL },  /* frames per block x blocks must be the frame count */
		{ 4096, 2, 2040, 4, -EINVAL },  /* not a multiple of 16 */
		{ 6000, 2, 2048, 4, -EINVAL },  /* not a multiple of the page */
		{ 4096, 1, 48, 85, -EINVAL },   /* below the header length */
		{ 4096, 1, 8192, 0, -EINVAL },  /* no frame in a block */
		{ 0x80000000u, 1, 4096, 0x80000, -EINVAL }, /* negative as a signed size */
		{ 0, 0, 2048, 4, -EINVAL },     /* removal names no frames */
	};
	for (const auto &c : cases) {
		psock s;
		KT_ASSERT_EQ(s.created, 0);
		KT_EXPECT_EQ(s.ring(c.block_size, c.block_nr, c.frame_size, c.frame_nr), c.want);
		KT_EXPECT_EQ(s.po()->rx_ring.frame_vector != nullptr, c.want == 0);
	}

	psock s;
	KT_ASSERT_EQ(s.ring(4096, 2, 2048, 4), 0);
	KT_EXPECT_EQ(s.po()->rx_ring.frames_per_block, 2u);
	KT_EXPECT_EQ(s.po()->rx_ring.last_frame, 3u);
	KT_EXPECT_EQ(s.po()->prot_hook.func, &tpacket_rcv);
	KT_EXPECT_EQ(s.ring(4096, 2, 2048, 4), -EBUSY);
	KT_EXPECT_EQ(s.set(PACKET_VERSION, TPACKET_V2), -EBUSY);
	KT_EXPECT_EQ(s.ring(0, 0, 0, 0), 0);
	KT_EXPECT_NULL(s.po()->rx_ring.frame_vector);
	KT_EXPECT_EQ(s.po()->prot_hook.func, &packet_rcv);
	KT_EXPECT_EQ(s.ring(8192, 1, 2048, 4), 0);
	KT_EXPECT_EQ(s.po()->rx_ring.block_order, 1u);
	/* Version 3 has no transmit ring. */
	psock v3;
	KT_ASSERT_EQ(v3.set(PACKET_VERSION, TPACKET_V3), 0);
	KT_EXPECT_EQ(v3.ring(4096, 2, 2048, 4, PACKET_TX_RING), -EINVAL);
}

/* A reserve near 2^32 once made "frame size >= header + reserve" wrap and pass, and frames were written past their slot. */
KTEST(packet_ring, a_reserve_that_would_wrap_or_overflow_the_offsets_is_refused)
{
	kt_irqs_on irqs;
	static const struct {
		u32 reserve, block_size, frame_size;
	} cases[] = {
		{ 0xffffffd0u, 4096, 16 },
		{ 0xffffffffu, 4096, 64 },
		{ 70000, 81920, 81920 }, /* fits the frame, but not the 16-bit offsets */
	};
	for (const auto &c : cases) {
		psock s;
		s.po()->ring_reserve = c.reserve;
		KT_EXPECT_EQ(s.ring(c.block_size, 1, c.frame_size, c.block_size / c.frame_size), -EINVAL);
		KT_EXPECT_NULL(s.po()->rx_ring.frame_vector);
	}
	psock s;
	s.po()->ring_reserve = 4;
	KT_EXPECT_EQ(s.ring(4096, 1, 64, 64), 0);
}

KTEST(packet_ring, a_received_frame_in_its_slot_raw_and_datagram)
{
	testnic::irqs_on on;
	card c;
	KT_ASSERT_NOT_NULL(c.n);
	psock raw, dgram(SOCK_DGRAM);
	psock *both[] = { &raw, &dgram };
	for (psock *s : both)
		KT_ASSERT_EQ(s->ring_on(c.dev(), TPACKET_V2, 4096, 2, 2048, 4), 0);
	timespec before, after;
	getnstimeofday(&before);
	c.receive(100, ETH_P_IP, 0x5a);
	getnstimeofday(&after);

	tpacket2_hdr *h = raw.v2(0);
	KT_EXPECT_EQ(h->tp_status, TP_STATUS_USER);
	KT_EXPECT_EQ(h->tp_len, 100u);
	KT_EXPECT_EQ(h->tp_snaplen, 100u);
	KT_EXPECT_EQ(h->tp_mac, 66);
	KT_EXPECT_EQ(h->tp_net, 80);
	u64 stamp = (u64)h->tp_sec * 1000000000 + h->tp_nsec;
	KT_EXPECT_GE(stamp, (u64)before.tv_sec * 1000000000 + (u64)before.tv_nsec);
	KT_EXPECT_LE(stamp, (u64)after.tv_sec * 1000000000 + (u64)after.tv_nsec);
	const u8 *mac = reinterpret_cast<u8 *>(h) + h->tp_mac;
	KT_EXPECT_MEMEQ(mac, c.dev()->dev_addr, 6);
	KT_EXPECT_EQ(mac[14], 0x5a);
	auto *sll = reinterpret_cast<sockaddr_ll *>(raw.frame(0) + 32);
	KT_EXPECT_EQ(sll->sll_family, (u16)AF_PACKET);
	KT_EXPECT_EQ(sll->sll_protocol, htons(ETH_P_IP));
	KT_EXPECT_EQ(sll->sll_ifindex, c.dev()->ifindex);
	KT_EXPECT_EQ(sll->sll_hatype, (u16)ARPHRD_ETHER);
	KT_EXPECT_EQ(sll->sll_pkttype, (u8)PACKET_HOST);
	KT_EXPECT_EQ(sll->sll_halen, 6);
	static const u8 source[6] = { 0x22, 0x22, 0x22, 0x22, 0x22, 0x22 };
	KT_EXPECT_MEMEQ(sll->sll_addr, source, 6);
	KT_EXPECT_EQ(raw.v2(1)->tp_status, TP_STATUS_KERNEL);
	KT_EXPECT_EQ(raw.po()->rx_ring.head, 1u);

	h = dgram.v2(0);
	KT_EXPECT_EQ(h->tp_status, TP_STATUS_USER);
	KT_EXPECT_EQ(h->tp_len, 86u);
	KT_EXPECT_EQ(h->tp_mac, 80);
	KT_EXPECT_EQ(h->tp_net, 80);
	KT_EXPECT_EQ((reinterpret_cast<u8 *>(h) + 80)[0], 0x5a);

	/* Version 1 stamps microseconds; its offsets are those of version 2. */
	psock v1;
	KT_ASSERT_EQ(v1.ring_on(c.dev(), TPACKET_V1, 4096, 1, 2048, 2), 0);
	c.receive(60);
	auto *h1 = reinterpret_cast<tpacket_hdr *>(v1.frame(0));
	KT_EXPECT_EQ(h1->tp_status, TP_STATUS_USER);
	KT_EXPECT_EQ(h1->tp_mac, 66);
	KT_EXPECT_LT(h1->tp_usec, 1000000u);
}

KTEST(packet_ring, a_frame_larger_than_its_slot_is_cut_and_with_a_copy_threshold_also_queued_whole)
{
	testnic::irqs_on on;
	card c;
	psock cut, copied;
	psock *both[] = { &cut, &copied };
	for (psock *s : both)
		KT_ASSERT_EQ(s->ring_on(c.dev(), TPACKET_V2, 4096, 1, 1024, 4), 0);
	KT_ASSERT_EQ(copied.set(PACKET_COPY_THRESH, 1), 0);
	c.receive(1514);
	for (psock *s : both) {
		tpacket2_hdr *h = s->v2(0);
		KT_EXPECT_EQ(h->tp_len, 1514u);
		KT_EXPECT_EQ(h->tp_snaplen, 1024u - 66);
	}
	KT_EXPECT_EQ(cut.v2(0)->tp_status, TP_STATUS_USER);
	KT_EXPECT_EQ(cut.queued(), 0);
	KT_EXPECT_EQ(copied.v2(0)->tp_status, TP_STATUS_USER | TP_STATUS_COPY);
	KT_ASSERT_EQ(copied.queued(), 1);
	KT_EXPECT_EQ(copied.so->sk->receive_queue.next->len, 1514u);
}

/*
 * The whole copy is read as any queued packet is, its sender and full
 * length from its control block, which still held what another layer had
 * put there (a hardware-address length of 255 made the name 267 bytes).
 */
KTEST(packet_ring, a_copy_queued_beside_the_ring_is_read_with_its_own_address_and_length)
{
	testnic::irqs_on on;
	card c;
	psock s;
	KT_ASSERT_EQ(s.ring_on(c.dev(), TPACKET_V2, 4096, 1, 1024, 4), 0);
	KT_ASSERT_EQ(s.set(PACKET_COPY_THRESH, 1), 0);
	skbuff *skb = testnic::frame(c.n, ETH_P_IP, 1514);
	memset(skb->cb, 0xff, sizeof(skb->cb));
	skb->protocol = eth_type_trans(skb, c.dev());
	testnic::inject(c.n, skb);
	testnic::run_rx();
	KT_ASSERT_EQ(s.queued(), 1);

	static union {
		sockaddr_ll sll;
		u8 bytes[300]; /* room for what an unset control block once claimed */
	} name;
	static u8 data[64];
	kvec v = { data, sizeof(data) };
	msghdr msg = {};
	msg.msg_name = &name;
	msg.msg_namelen = sizeof(name);
	KT_EXPECT_EQ(kernel_recvmsg(s.so, &msg, &v, 1, sizeof(data), MSG_DONTWAIT | MSG_TRUNC), 1514);
	KT_EXPECT_EQ(msg.msg_namelen, 18);
	KT_EXPECT_EQ(name.sll.sll_family, (u16)AF_PACKET);
	KT_EXPECT_EQ(name.sll.sll_protocol, htons(ETH_P_IP));
	KT_EXPECT_EQ(name.sll.sll_ifindex, c.dev()->ifindex);
	KT_EXPECT_EQ(name.sll.sll_pkttype, (u8)PACKET_HOST);
	static const u8 source[6] = { 0x22, 0x22, 0x22, 0x22, 0x22, 0x22 };
	KT_EXPECT_MEMEQ(name.sll.sll_addr, source, 6);
}

/* Which time a frame is stamped with: the hardware times the socket asks for when the card gave them, else the receive time. */
KTEST(packet_ring, the_frame_time_follows_the_timestamp_source)
{
	testnic::irqs_on on;
	card c;
	psock v2, v1;
	KT_ASSERT_EQ(v2.ring_on(c.dev(), TPACKET_V2, 4096, 1, 256, 16), 0);
	KT_ASSERT_EQ(v1.ring_on(c.dev(), TPACKET_V1, 4096, 1, 256, 16), 0);
	constexpr ktime_t SYS = ktime_set(5, 5999), RAW = ktime_set(6, 6999), RCV = ktime_set(7, 7999);
	static const struct {
		u32 source;
		ktime_t sys, raw;
		u32 sec, nsec;
	} cases[] = {
		{ SOF_TIMESTAMPING_SYS_HARDWARE | SOF_TIMESTAMPING_RAW_HARDWARE, SYS, RAW, 5, 5999 },
		{ SOF_TIMESTAMPING_RAW_HARDWARE, SYS, RAW, 6, 6999 },
		{ SOF_TIMESTAMPING_SYS_HARDWARE | SOF_TIMESTAMPING_RAW_HARDWARE, 0, RAW, 6, 6999 },
		{ SOF_TIMESTAMPING_SYS_HARDWARE, 0, RAW, 7, 7999 },
		{ 0, SYS, RAW, 7, 7999 },
	};
	unsigned k = 0;
	for (const auto &t : cases) {
		KT_ASSERT_EQ(v2.set(PACKET_TIMESTAMP, (int)t.source), 0);
		KT_ASSERT_EQ(v1.set(PACKET_TIMESTAMP, (int)t.source), 0);
		skbuff *skb = testnic::frame(c.n, ETH_P_IP, 60);
		skb->protocol = eth_type_trans(skb, c.dev());
		skb->tstamp = RCV;
		skb_shinfo(skb)->hw_tstamps.syststamp = t.sys;
		skb_shinfo(skb)->hw_tstamps.hwtstamp = t.raw;
		testnic::inject(c.n, skb);
		testnic::run_rx();
		KT_EXPECT_EQ(v2.v2(k)->tp_sec, t.sec);
		KT_EXPECT_EQ(v2.v2(k)->tp_nsec, t.nsec);
		auto *h1 = reinterpret_cast<tpacket_hdr *>(v1.frame(k));
		KT_EXPECT_EQ(h1->tp_sec, t.sec);
		KT_EXPECT_EQ(h1->tp_usec, t.nsec / 1000);
		k++;
	}
}

KTEST(packet_ring, a_full_ring_drops_and_the_next_frame_carries_the_losing_bit_until_statistics_are_read)
{
	testnic::irqs_on on;
	card c;
	psock s;
	KT_ASSERT_EQ(s.ring_on(c.dev(), TPACKET_V2, 4096, 1, 1024, 4), 0);
	KT_EXPECT_EQ(packet_poll(nullptr, s.so, nullptr) & POLLIN, 0u);
	for (u8 i = 0; i < 6; i++)
		c.receive(60, ETH_P_IP, i);
	for (unsigned k = 0; k < 4; k++) {
		KT_EXPECT_EQ(s.v2(k)->tp_status, TP_STATUS_USER);
		KT_EXPECT_EQ((reinterpret_cast<u8 *>(s.v2(k)) + 66)[14], k);
	}
	KT_EXPECT_EQ(packet_poll(nullptr, s.so, nullptr) & (POLLIN | POLLRDNORM), POLLIN | POLLRDNORM);
	/* The program hands frame 0 back; the next frame lands there and tells of the loss. */
	s.v2(0)->tp_status = TP_STATUS_KERNEL;
	c.receive(60, ETH_P_IP, 6);
	KT_EXPECT_EQ(s.v2(0)->tp_status, TP_STATUS_USER | TP_STATUS_LOSING);
	KT_EXPECT_EQ((reinterpret_cast<u8 *>(s.v2(0)) + 66)[14], 6);
	tpacket_stats_v3 st = s.stats();
	KT_EXPECT_EQ(st.tp_packets, 7u);
	KT_EXPECT_EQ(st.tp_drops, 2u);
	st = s.stats();
	KT_EXPECT_EQ(st.tp_packets, 0u);
	s.v2(1)->tp_status = TP_STATUS_KERNEL;
	c.receive(60);
	KT_EXPECT_EQ(s.v2(1)->tp_status, TP_STATUS_USER);
}

KTEST(packet_ring, a_mapping_must_start_at_zero_and_cover_both_rings_exactly)
{
	kt_irqs_on irqs;
	psock s;
	vm_area_struct vma = {};
	vma.vm_start = 0x10000000;
	vma.vm_end = vma.vm_start + 16 * 4096;
	KT_EXPECT_EQ(packet_mmap(nullptr, s.so, &vma), -EINVAL); /* no ring */
	KT_ASSERT_EQ(s.ring(8192, 4, 2048, 16), 0);
	KT_ASSERT_EQ(s.ring(8192, 4, 2048, 16, PACKET_TX_RING), 0);
	vma.vm_end = vma.vm_start + 15 * 4096;
	KT_EXPECT_EQ(packet_mmap(nullptr, s.so, &vma), -EINVAL);
	vma.vm_end = vma.vm_start + 17 * 4096;
	KT_EXPECT_EQ(packet_mmap(nullptr, s.so, &vma), -EINVAL);
	vma.vm_end = vma.vm_start + 16 * 4096;
	vma.vm_pgoff = 1;
	KT_EXPECT_EQ(packet_mmap(nullptr, s.so, &vma), -EINVAL);
	KT_EXPECT_EQ(s.po()->mapped, 0);
	/* While mapped, neither ring can be replaced. */
	s.po()->mapped = 1;
	KT_EXPECT_EQ(s.ring(0, 0, 0, 0), -EBUSY);
	s.po()->mapped = 0;
}

/* Release removes each ring with a request of its own: one shared request once carried the first ring's block count into the second removal, which refused it. */
KTEST(packet_ring, release_frees_the_blocks_of_both_rings)
{
	kt_irqs_on irqs;
	for (int round = 0; round < 2; round++) {
		unsigned long pages = nr_free_pages();
		{
			psock s;
			KT_ASSERT_EQ(s.ring(16384, 4, 2048, 32), 0);
			KT_ASSERT_EQ(s.ring(16384, 4, 2048, 32, PACKET_TX_RING), 0);
			KT_EXPECT_LE(nr_free_pages() + 32, pages);
		}
		if (round) /* the first round also fills the caches a socket takes from */
			KT_EXPECT_EQ(nr_free_pages(), pages);
	}
}

namespace {

/* A fresh address space as the test task's own. */
struct user_mm {
	task_struct *t = get_current();
	mm_struct *mm, *old_mm = t->mm, *old_active = t->active_mm;
	user_mm()
	{
		mm = mm_alloc();
		mm->get_unmapped_area = arch_get_unmapped_area;
		mm->unmap_area = arch_unmap_area;
		mm->mmap_base = TASK_UNMAPPED_BASE;
		t->mm = t->active_mm = mm;
	}
	~user_mm()
	{
		t->mm = old_mm;
		t->active_mm = old_active;
		mmput(mm);
	}
	user_mm(const user_mm &) = delete;
};

page *mapped_page(mm_struct *mm, unsigned long addr) { return pfn_to_page(pte_pfn(*pte_offset(pgd_offset(mm, addr), addr))); }

} // namespace

KTEST(packet_ring, a_mapping_holds_the_receive_ring_then_the_transmit_ring_and_counts_its_copies)
{
	kt_irqs_on irqs;
	user_mm u;
	int fd = (int)sys_socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
	KT_ASSERT_GE(fd, 0);
	psock s(-1); /* the descriptor's socket: the program maps it through its file */
	s.so = sockfd::sock_of(fd);
	KT_ASSERT_EQ(s.ring(8192, 4, 2048, 16), 0);
	KT_ASSERT_EQ(s.ring(8192, 4, 2048, 16, PACKET_TX_RING), 0);
	long a = sys_mmap_pgoff(0, 16 * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, (unsigned long)fd, 0);
	KT_ASSERT_FALSE(IS_ERR_VALUE(a));
	for (unsigned i = 0; i < 16; i++) {
		packet_ring *rb = i < 8 ? &s.po()->rx_ring : &s.po()->tx_ring;
		unsigned in_ring = i % 8;
		char *kaddr = rb->frame_vector[in_ring / 2] + in_ring % 2 * PAGE_SIZE;
		KT_EXPECT_EQ(mapped_page(u.mm, (unsigned long)a + i * PAGE_SIZE), pgv_to_page(kaddr));
	}
	KT_EXPECT_EQ(s.po()->mapped, 1);
	KT_EXPECT_EQ(s.ring(0, 0, 0, 0), -EBUSY);

	/* A copy of the address space maps the rings too, until it goes. */
	mm_struct *child = dup_mm(get_current());
	KT_ASSERT_NOT_NULL(child);
	KT_EXPECT_EQ(s.po()->mapped, 2);
	mmput(child);
	KT_EXPECT_EQ(s.po()->mapped, 1);
	KT_EXPECT_EQ(sys_munmap((unsigned long)a, 16 * PAGE_SIZE), 0l);
	KT_EXPECT_EQ(s.po()->mapped, 0);
	KT_EXPECT_EQ(s.ring(0, 0, 0, 0), 0);
	s.so = nullptr;
	sockfd::close(fd);
}

namespace {

/* Frame k of the transmit ring as a program fills it: len bytes of an Ethernet frame, then its status. */
void fill_tx(psock &s, unsigned k, u32 len, u8 tag, u32 status = TP_STATUS_SEND_REQUEST)
{
	tpacket2_hdr *h = s.v2(k, true);
	u8 *data = reinterpret_cast<u8 *>(h) + 32;
	for (u32 i = 0; i < len && i < 2048 - 32; i++)
		data[i] = (u8)i;
	memset(data, 0xff, 6);
	data[12] = 0x08;
	data[13] = 0x00;
	data[14] = tag;
	h->tp_len = len;
	h->tp_status = status;
}

int send(psock &s, unsigned flags = MSG_DONTWAIT)
{
	msghdr msg = {};
	msg.msg_flags = flags;
	return kernel_sendmsg(s.so, &msg, nullptr, 0, 0);
}

} // namespace

KTEST(packet_ring, the_transmit_ring_sends_marked_frames_and_they_come_back_when_the_card_lets_go)
{
	testnic::irqs_on on;
	card c;
	psock s;
	KT_ASSERT_EQ(s.ring_on(c.dev(), TPACKET_V2, 4096, 1, 2048, 2, PACKET_TX_RING), 0);
	KT_EXPECT_EQ(packet_poll(nullptr, s.so, nullptr) & POLLOUT, POLLOUT);
	KT_EXPECT_EQ(send(s), 0); /* nothing marked */

	fill_tx(s, 0, 60, 1);
	fill_tx(s, 1, 1200, 2);
	KT_EXPECT_EQ(send(s), 1260);
	testnic::run_tx();
	KT_ASSERT_EQ(c.n->xmits, 2);
	KT_EXPECT_EQ(c.n->log[0].len, 60u);
	KT_EXPECT_EQ(c.n->log[0].bytes[14], 1);
	KT_EXPECT_EQ(c.n->log[1].len, 1200u);
	KT_EXPECT_EQ(c.n->log[1].bytes[14], 2);
	KT_EXPECT_EQ(c.n->log[1].bytes[40], 40);
	KT_EXPECT_EQ(s.v2(0, true)->tp_status, TP_STATUS_AVAILABLE);
	KT_EXPECT_EQ(s.v2(1, true)->tp_status, TP_STATUS_AVAILABLE);
	KT_EXPECT_EQ(s.po()->tx_ring.pending, 0);
	KT_EXPECT_EQ(s.po()->tx_ring.head, 0u);

	/* Longer than the largest frame (MTU + header): refused, the frame marked; with loss skipped. */
	fill_tx(s, 0, 1515, 3);
	fill_tx(s, 1, 60, 4);
	KT_EXPECT_EQ(send(s), -EMSGSIZE);
	KT_EXPECT_EQ(s.v2(0, true)->tp_status, TP_STATUS_WRONG_FORMAT);
	KT_EXPECT_EQ(c.n->xmits, 2);
	KT_ASSERT_EQ(s.ring(0, 0, 0, 0, PACKET_TX_RING), 0);
	KT_ASSERT_EQ(s.set(PACKET_LOSS, 1), 0);
	KT_ASSERT_EQ(s.ring(4096, 1, 2048, 2, PACKET_TX_RING), 0);
	fill_tx(s, 0, 1515, 3);
	fill_tx(s, 1, 60, 4);
	KT_EXPECT_EQ(send(s), 60);
	testnic::run_tx();
	KT_EXPECT_EQ(s.v2(0, true)->tp_status, TP_STATUS_AVAILABLE);
	KT_ASSERT_EQ(c.n->xmits, 3);
	KT_EXPECT_EQ(c.n->log[2].bytes[14], 4);
}

KTEST(packet_ring, what_the_kernel_logs_for_refused_requests_frames_and_a_ring_removed_while_mapped)
{
	testnic::irqs_on on;
	card c;
	u64 mark = ring_mark();
	{
		psock s;
		KT_ASSERT_EQ(s.ring_on(c.dev(), TPACKET_V2, 4096, 1, 2048, 2, PACKET_TX_RING), 0);
		fill_tx(s, 0, 1515, 1);
		KT_EXPECT_EQ(send(s), -EMSGSIZE);
		KT_EXPECT_TRUE(ring_logged_since(mark, "packet size is too long (1515 > 1514)\n"));
		s.v2(0, true)->tp_status = TP_STATUS_AVAILABLE;
		fill_tx(s, 0, 14, 2); /* no more than the Ethernet header */
		KT_EXPECT_EQ(send(s), -EINVAL);
		KT_EXPECT_EQ(s.v2(0, true)->tp_status, TP_STATUS_WRONG_FORMAT);
		KT_EXPECT_TRUE(ring_logged_since(mark, "packet size is too short (14 < 14)\n"));
		KT_EXPECT_EQ(c.n->xmits, 0);
		s.po()->mapped = 1; /* a mapping the program never closed: release takes the rings anyway */
	}
	KT_EXPECT_TRUE(ring_logged_since(mark, "packet_mmap: vma is busy: 1\n"));

	psock v3;
	KT_ASSERT_EQ(v3.set(PACKET_VERSION, TPACKET_V3), 0);
	tpacket_req3 r = { 4096, 2, 2048, 4, 0, 0, 0 };
	kt_expect_warning("packet_set_ring");
	KT_EXPECT_EQ(kernel_setsockopt(v3.so, SOL_PACKET, PACKET_TX_RING, reinterpret_cast<char *>(&r), sizeof(r)), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Tx-ring is not supported.\n"));
	KT_EXPECT_NULL(v3.po()->tx_ring.frame_vector);
}

KTEST(packet_ring, a_datagram_socket_sends_ring_frames_behind_a_header_it_builds_and_a_send_needs_an_up_device)
{
	testnic::irqs_on on;
	card c;
	psock unbound, dgram(SOCK_DGRAM);
	KT_ASSERT_EQ(unbound.ring(4096, 1, 2048, 2, PACKET_TX_RING), 0);
	KT_EXPECT_EQ(send(unbound), -ENXIO);
	KT_ASSERT_EQ(dgram.ring_on(c.dev(), TPACKET_V2, 4096, 1, 2048, 2, PACKET_TX_RING), 0);

	tpacket2_hdr *h = dgram.v2(0, true);
	u8 *data = reinterpret_cast<u8 *>(h) + 32;
	for (unsigned i = 0; i < 100; i++)
		data[i] = (u8)(i + 1);
	h->tp_len = 100;
	h->tp_status = TP_STATUS_SEND_REQUEST;
	sockaddr_ll to = {};
	to.sll_family = AF_PACKET;
	to.sll_protocol = htons(0x88b5);
	to.sll_ifindex = c.dev()->ifindex;
	to.sll_halen = 6;
	static const u8 dest[6] = { 0x02, 0, 0, 0, 0, 0x42 };
	memcpy(to.sll_addr, dest, 6);
	msghdr msg = {};
	msg.msg_name = &to;
	msg.msg_namelen = sizeof(to);
	msg.msg_flags = MSG_DONTWAIT;
	KT_EXPECT_EQ(kernel_sendmsg(dgram.so, &msg, nullptr, 0, 0), 100);
	testnic::run_tx();
	KT_ASSERT_EQ(c.n->xmits, 1);
	KT_EXPECT_EQ(c.n->log[0].len, 114u);
	KT_EXPECT_MEMEQ(c.n->log[0].bytes, dest, 6);
	KT_EXPECT_MEMEQ(c.n->log[0].bytes + 6, c.dev()->dev_addr, 6);
	KT_EXPECT_EQ(c.n->log[0].bytes[12], 0x88);
	KT_EXPECT_EQ(c.n->log[0].bytes[13], 0xb5);
	KT_EXPECT_MEMEQ(c.n->log[0].bytes + 14, data, 50); /* what the card keeps of a frame */

	rtnl_lock();
	dev_close(c.dev());
	rtnl_unlock();
	h->tp_status = TP_STATUS_SEND_REQUEST;
	KT_EXPECT_EQ(send(dgram), -ENETDOWN);
	KT_EXPECT_EQ(h->tp_status, TP_STATUS_SEND_REQUEST);
}

KTEST(packet_ring, with_the_transmit_offset_each_frame_says_where_its_data_starts)
{
	testnic::irqs_on on;
	card c;
	psock s;
	KT_ASSERT_EQ(s.set(PACKET_TX_HAS_OFF, 1), 0);
	KT_ASSERT_EQ(s.ring_on(c.dev(), TPACKET_V2, 4096, 1, 2048, 2, PACKET_TX_RING), 0);
	/* The data may start anywhere from the end of the header's address part to frame size - length. */
	static const struct {
		u16 mac;
		int want;
	} cases[] = { { 64, 60 }, { 32, 60 }, { 2048 - 60, 60 }, { 31, -EINVAL }, { 2048 - 59, -EINVAL } };
	int sent = 0;
	for (const auto &k : cases) {
		tpacket2_hdr *h = s.v2(s.po()->tx_ring.head, true); /* the frame the kernel takes next */
		u8 *data = reinterpret_cast<u8 *>(h) + k.mac;
		if (k.mac + 60u <= 2048) {
			memset(data, 0xff, 6);
			data[14] = (u8)k.mac;
		}
		h->tp_len = 60;
		h->tp_mac = k.mac;
		h->tp_status = TP_STATUS_SEND_REQUEST;
		KT_EXPECT_EQ(send(s), k.want);
		testnic::run_tx();
		if (k.want > 0) {
			KT_ASSERT_EQ(c.n->xmits, ++sent);
			KT_EXPECT_EQ(c.n->log[sent - 1].bytes[14], (u8)k.mac);
			KT_EXPECT_EQ(h->tp_status, TP_STATUS_AVAILABLE);
		} else {
			KT_EXPECT_EQ(h->tp_status, TP_STATUS_WRONG_FORMAT);
		}
	}
}

KTEST(packet_ring, a_vlan_tag_and_a_partial_checksum_show_in_the_status)
{
	testnic::irqs_on on;
	card c;
	psock v2, v3;
	KT_ASSERT_EQ(v2.ring_on(c.dev(), TPACKET_V2, 4096, 1, 2048, 2), 0);
	KT_ASSERT_EQ(v3.bind(c.dev()), 0);
	KT_ASSERT_EQ(v3.set(PACKET_VERSION, TPACKET_V3), 0);
	KT_ASSERT_EQ(v3.ring3({ 4096, 2, 2048, 4, 1000, 0, 0 }), 0);
	c.receive(60, ETH_P_IP, 1, 0x1000 | 0x2005); /* present, priority 1, VLAN 5 */
	c.receive(60, ETH_P_IP, 2, 0, CHECKSUM_PARTIAL);
	KT_EXPECT_EQ(v2.v2(0)->tp_status, TP_STATUS_USER | TP_STATUS_VLAN_VALID);
	KT_EXPECT_EQ(v2.v2(0)->tp_vlan_tci, 0x2005);
	KT_EXPECT_EQ(v2.v2(1)->tp_status, TP_STATUS_USER | TP_STATUS_CSUMNOTREADY);
	KT_EXPECT_EQ(v2.v2(1)->tp_vlan_tci, 0);
	auto *first = reinterpret_cast<tpacket3_hdr *>(v3.frame(0) + 48);
	auto *second = reinterpret_cast<tpacket3_hdr *>(reinterpret_cast<char *>(first) + first->tp_next_offset);
	KT_EXPECT_EQ(first->tp_status, TP_STATUS_USER | TP_STATUS_VLAN_VALID);
	KT_EXPECT_EQ(first->tp_vlan_tci, 0x2005u);
	KT_EXPECT_EQ(second->tp_status, TP_STATUS_USER | TP_STATUS_CSUMNOTREADY);
	KT_EXPECT_EQ(second->tp_vlan_tci, 0u);
}
