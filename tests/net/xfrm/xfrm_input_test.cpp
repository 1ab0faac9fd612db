/*
 * The input path on ESP packets of the test transforms' null suite built
 * here: the first transform answers only to the encapsulation it came
 * in (plain ESP, or ESP in UDP of the state's type), and a packet for
 * an unknown SPI is dropped with the security path it got.
 */
#include <net/ip.h>
#include <net/udp.h>
#include <qarno/hardirq.h>
#include <qarno/in.h>
#include <qarno/ktest.h>
#include "tests/net/xfrm/xfrm_fixture.h"

namespace {

constexpr const char *A = "127.0.0.1", *B = "127.0.0.2";

/* ESP (spi, sequence 1) around an 8-byte UDP header, no padding: data at the ESP header. */
skbuff *esp_packet(u32 spi)
{
	u8 esp[8 + 8 + 2] = {};
	__be32 w = htonl(spi);
	memcpy(esp, &w, 4);
	esp[7] = 1;
	u8 udp[8] = {0x17, 0x70, 0x1b, 0x58, 0, 8, 0, 0};
	memcpy(esp + 8, udp, 8);
	esp[17] = IPPROTO_UDP; /* pad length 0, next header */
	skbuff *skb = xfrmt::ip_packet(A, B, IPPROTO_ESP, esp, sizeof(esp));
	skb->dev = init_net.loopback_dev;
	skb_pull(skb, sizeof(iphdr));
	return skb;
}

KTEST(xfrm_input, the_first_transform_answers_only_to_its_own_encapsulation)
{
	xfrmt::lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	xfrm_state *plain, *in_udp;
	KT_ASSERT_EQ(xfrmt::add_sa({A, B, 0x501}, &plain), 0);
	xfrmt::sa d = {A, B, 0x502};
	d.encap_type = UDP_ENCAP_ESPINUDP;
	KT_ASSERT_EQ(xfrmt::add_sa(d, &in_udp), 0);

	/* the wrong way in: refused before the transform, nothing counted */
	KT_EXPECT_EQ(xfrm4_rcv_encap(esp_packet(0x501), IPPROTO_ESP, 0, UDP_ENCAP_ESPINUDP), 0);
	KT_EXPECT_EQ(xfrm4_rcv(esp_packet(0x502)), 0);
	KT_EXPECT_EQ(plain->curlft.packets, 0ull);
	KT_EXPECT_EQ(in_udp->curlft.packets, 0ull);
	KT_EXPECT_EQ(plain->replay.seq, 0u);

	/* the right way: through the transform, counted and the window advanced */
	KT_EXPECT_EQ(xfrm4_rcv(esp_packet(0x501)), 0);
	KT_EXPECT_EQ(xfrm4_rcv_encap(esp_packet(0x502), IPPROTO_ESP, 0, UDP_ENCAP_ESPINUDP), 0);
	KT_EXPECT_EQ(plain->curlft.packets, 1ull);
	KT_EXPECT_EQ(in_udp->curlft.packets, 1ull);
	KT_EXPECT_EQ(plain->replay.seq, 1u);
	KT_EXPECT_EQ(plain->curlft.bytes, 8ull); /* what the transform left: the UDP header */
}

KTEST(xfrm_input, an_unknown_spi_is_dropped_with_its_security_path)
{
	xfrmt::lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	xfrm_state *x;
	KT_ASSERT_EQ(xfrmt::add_sa({A, B, 0x601}, &x), 0);
	int refs = x->refcnt;
	skbuff *skb = esp_packet(0x999);
	skb_get(skb);
	KT_EXPECT_EQ(xfrm4_rcv(skb), 0);
	KT_ASSERT_NOT_NULL(skb->secpath);
	KT_EXPECT_EQ(skb->secpath->len, 0);
	KT_EXPECT_EQ(x->refcnt, refs);
	kfree_skb(skb);

	/* a known one: the path names the state, holding it while the packet lives */
	skb = esp_packet(0x601);
	skb->data[7] = 2;
	skb_get(skb);
	xfrm4_rcv(skb);
	KT_ASSERT_NOT_NULL(skb->secpath);
	KT_EXPECT_EQ(skb->secpath->len, 1);
	KT_EXPECT_EQ(skb->secpath->xvec[0], x);
	KT_EXPECT_EQ(x->refcnt, refs + 1);
	kfree_skb(skb);
	KT_EXPECT_EQ(x->refcnt, refs);
}

/* The replay operations of the state under test, noting whether software interrupts were held off. */
const xfrm_replay *probed;
int calls, unlocked;
void note() { calls++, unlocked += !in_softirq(); }
int probe_check(xfrm_state *x, skbuff *skb, __be32 seq) { note(); return probed->check(x, skb, seq); }
int probe_recheck(xfrm_state *x, skbuff *skb, __be32 seq) { note(); return probed->recheck(x, skb, seq); }
void probe_advance(xfrm_state *x, __be32 seq) { note(); probed->advance(x, seq); }
void probe_notify(xfrm_state *x, int event) { probed->notify(x, event); }
int probe_overflow(xfrm_state *x, skbuff *skb) { note(); return probed->overflow(x, skb); }
const xfrm_replay probe_repl = {probe_advance, probe_check, probe_recheck, probe_notify, probe_overflow};

/* A transform type that finishes later: the real one's result is kept until the test resumes the input. */
const xfrm_transform_type *real_type;
skbuff *pending_skb;
int pending_result;
int late_input(xfrm_state *x, skbuff *skb)
{
	pending_result = real_type->input(x, skb);
	pending_skb = skb;
	return -EINPROGRESS;
}

/* Called from process context (as an asynchronous transform may resume it), input still locks the state. */
KTEST(xfrm_input, the_replay_window_is_used_under_the_state_lock)
{
	xfrmt::lo_ipsec lo;
	xfrmt::ipsec ipsec;
	KT_ASSERT_TRUE(ipsec.ok());
	xfrm_state *x;
	KT_ASSERT_EQ(xfrmt::add_sa({A, B, 0x701}, &x), 0);
	probed = x->repl;
	x->repl = &probe_repl;
	calls = unlocked = 0;
	KT_EXPECT_FALSE(in_softirq());
	KT_EXPECT_EQ(xfrm4_rcv(esp_packet(0x701)), 0);
	KT_EXPECT_EQ(calls, 2); /* check, advance */
	KT_EXPECT_EQ(x->curlft.packets, 1ull);

	/* asynchronous: nothing counted until the type resumes; then the window is checked again */
	xfrm_transform_type late = *x->type;
	late.input = late_input;
	real_type = x->type;
	x->type = &late;
	pending_skb = nullptr;
	skbuff *skb = esp_packet(0x701);
	skb->data[7] = 2;
	KT_EXPECT_EQ(xfrm4_rcv(skb), 0);
	x->type = real_type;
	KT_ASSERT_NOT_NULL(pending_skb);
	KT_EXPECT_EQ(calls, 3);
	KT_EXPECT_EQ(x->curlft.packets, 1ull);
	KT_EXPECT_EQ(x->replay.seq, 1u);
	KT_EXPECT_EQ(xfrm_input_resume(pending_skb, pending_result), 0);
	x->repl = probed;
	KT_EXPECT_EQ(calls, 5); /* recheck, advance */
	KT_EXPECT_EQ(unlocked, 0);
	KT_EXPECT_EQ(x->curlft.packets, 2ull);
	KT_EXPECT_EQ(x->replay.seq, 2u);
}

} // namespace
