/*
 * The socket filter interpreter: the programs the host's tcpdump compiles
 * keep of each frame what libpcap's own filter keeps, in linear and in
 * split buffers, and random programs compute what libpcap's interpreter
 * computes; checking refuses what cannot run safely; the machine's
 * arithmetic, header areas and ancillary loads; attaching, reading back
 * and locking through the socket options.
 */
#include <qarno/ktest.h>
#include "tests/net/core/caller_scope.h"
#include "tests/ktest/exported.h"
#include "tests/net/core/filter_vectors.h"
#include "tests/net/core/sock_fixture.h"
#include <net/netlink.h>
#include <net/sock.h>
#include <qarno/byteorder.h>
#include <qarno/errno.h>
#include <qarno/filter.h>
#include <qarno/mm.h>
#include <qarno/netdevice.h>
#include <qarno/skbuff.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

using namespace sockt;

namespace {

// One more than the 4096 instructions the check accepts, so that a program that is too long still
// fits in prog_buf.
constexpr int MAX_TEST_INSNS = 4097;
// Shared by all the tests that check before running. sk_run_filter is given this copy as
// sk_chk_filter left it, so a run belongs to the latest check, and checking another program
// replaces it.
filter_insn prog_buf[MAX_TEST_INSNS];

/* A frame as a buffer: linear, or with all but its first split bytes in a page fragment. */
skbuff *frame_skb(const u8 *bytes, unsigned len, unsigned split = ~0u)
{
	// The default split of ~0u exceeds a frame's length, so the whole frame stays linear. A
	// 60-byte frame with split 18 has 18 linear bytes and 42 in the page.
	unsigned lin = len < split ? len : split;
	skbuff *skb = alloc_skb(lin + 16, GFP_KERNEL);
	if (!skb)
		return nullptr;
	// Headroom can only be reserved while the buffer is empty, so this comes before skb_put. The
	// 16 bytes were added to the allocation, which leaves exactly lin for the data.
	skb_reserve(skb, 16);
	memcpy(skb_put(skb, lin), bytes, lin);
	if (lin < len) {
		page *pg = alloc_page(GFP_KERNEL);
		// The rest of the frame starts at byte 7 of the page. The fragment added next must name
		// the same offset, or loads would read other bytes.
		memcpy(static_cast<u8 *>(page_address(pg)) + 7, bytes + lin, len - lin);
		skb_add_rx_frag(skb, 0, pg, 7, len - lin, 4096);
	}
	// Both headers are set because loads relative to SKF_LL_OFF and SKF_NET_OFF start from them.
	// 14 is the length of an Ethernet header.
	skb_reset_mac_header(skb);
	skb_set_network_header(skb, 14);
	return skb;
}

/* Checks insns into prog_buf: sk_chk_filter's result. */
int checked(const filter_insn *insns, unsigned len)
{
	// The check works on a copy, so const tables can be passed and used again. len must not exceed
	// MAX_TEST_INSNS.
	memcpy(prog_buf, insns, len * sizeof(*insns));
	return sk_chk_filter(prog_buf, len);
}

constexpr filter_insn stmt(u16 code, u32 k) { return { code, 0, 0, k }; }
// The arguments are k, jt, jf, while the instruction holds jt and jf before k. Both offsets count
// from the instruction after the jump.
constexpr filter_insn jump(u16 code, u32 k, u8 jt, u8 jf) { return { code, jt, jf, k }; }

/* Runs a program over bytes (the network header at 14); ~0u when it does not check. */
unsigned run_on(const filter_insn *insns, unsigned len, const u8 *bytes, unsigned blen)
{
	// A refused program is never run. None of the results expected from run_on is ~0u, so a
	// refusal shows up as a failed comparison.
	if (checked(insns, len))
		return ~0u;
	skbuff *skb = frame_skb(bytes, blen);
	unsigned r = sk_run_filter(skb, prog_buf);
	kfree_skb(skb);
	return r;
}

} // namespace

KTEST(net_filter, host_programs_keep_what_the_host_filter_keeps)
{
	for (unsigned p = 0; p < filtervec::program_count; p++) {
		const filtervec::program &prog = filtervec::programs[p];
		// One check serves all the splits and frames below, since nothing in those loops writes
		// prog_buf.
		KT_ASSERT_EQ(checked(prog.insns, prog.len), 0);
		// After the 14-byte link header, 18 cuts an IPv4 header after its fourth byte, and 30 cuts
		// it between the source and destination addresses. Loads must then gather bytes from both
		// parts.
		static constexpr unsigned splits[] = { ~0u, 18u, 30u };
		for (unsigned split : splits) {
			for (unsigned f = 0; f < filtervec::frame_count; f++) {
				const filtervec::frame &fr = filtervec::frames[f];
				skbuff *skb = frame_skb(fr.bytes, fr.len, split);
				KT_ASSERT_NOT_NULL(skb);
				unsigned r = sk_run_filter(skb, prog_buf);
				// A filter returns how many bytes to keep, which may be more than there are. The
				// vectors hold bytes really kept, so a return of 65535 for a 60-byte frame counts
				// as 60.
				unsigned kept = r < fr.len ? r : fr.len;
				if (kept != prog.caps[f])
					printk("filter \"%s\" frame %u split %u: kept %u, host %u\n", prog.expr, f, split,
					       kept, prog.caps[f]);
				KT_EXPECT_EQ(kept, prog.caps[f]);
				kfree_skb(skb);
			}
		}
	}
}

KTEST(net_filter, random_programs_compute_what_the_host_interpreter_computes)
{
	for (unsigned p = 0; p < filtervec::machine_program_count; p++) {
		const filtervec::machine_program &prog = filtervec::machine_programs[p];
		KT_ASSERT_EQ(checked(prog.insns, prog.len), 0);
		for (unsigned f = 0; f < filtervec::frame_count; f++) {
			const filtervec::frame &fr = filtervec::frames[f];
			skbuff *skb = frame_skb(fr.bytes, fr.len, 24);
			KT_ASSERT_NOT_NULL(skb);
			// The return value is compared as it is, without the limit to the frame's length,
			// because these programs may return any word they computed.
			unsigned r = sk_run_filter(skb, prog_buf);
			if (r != prog.results[f])
				printk("random program %u frame %u: %u, host %u\n", p, f, r, prog.results[f]);
			KT_EXPECT_EQ(r, prog.results[f]);
			kfree_skb(skb);
		}
	}
}

KTEST(net_filter, checking_refuses_programs_that_cannot_run_safely)
{
	/* Length bounds. */
	for (int i = 0; i < MAX_TEST_INSNS; i++)
		prog_buf[i] = stmt(0x00, (u32)i);
	// With the return at index 4095, a length of 4096 ends in a return and is the longest program
	// accepted.
	prog_buf[4095] = stmt(0x06, 1);
	KT_EXPECT_EQ(sk_chk_filter(prog_buf, 4096), 0);
	// Filling again makes index 4095 a plain load once more and starts the second check from fresh
	// codes. The return then goes to index 4096, so only the length can be at fault.
	for (int i = 0; i < MAX_TEST_INSNS; i++)
		prog_buf[i] = stmt(0x00, (u32)i);
	prog_buf[4096] = stmt(0x06, 1);
	KT_EXPECT_EQ(sk_chk_filter(prog_buf, 4097), -EINVAL);
	KT_EXPECT_EQ(sk_chk_filter(prog_buf, 0), -EINVAL);

	struct {
		const char *what;
		// A jump at 0 with offset 0 lands on 1, the last of two instructions; offset 1 lands on 2,
		// outside. In the one-path scratch case the false branch skips the store at 1 and reaches
		// the read at 2 with nothing stored. In the both-paths case the store at 0 comes before
		// the branch, so skipping the second one does no harm.
		filter_insn insns[5];
		unsigned len;
		int want;
	} cases[] = {
		{ "no final return", { stmt(0x06, 1), stmt(0x00, 0) }, 2, -EINVAL },
		{ "unknown code", { stmt(0x0d, 0), stmt(0x06, 1) }, 2, -EINVAL },
		{ "code past the table", { stmt(178, 0), stmt(0x06, 1) }, 2, -EINVAL },
		{ "division by constant 0", { stmt(0x34, 0), stmt(0x06, 1) }, 2, -EINVAL },
		{ "modulo by constant 0", { stmt(0x94, 0), stmt(0x06, 1) }, 2, -EINVAL },
		{ "scratch word 16", { stmt(0x02, 16), stmt(0x06, 1) }, 2, -EINVAL },
		{ "jump past the end", { stmt(0x05, 1), stmt(0x06, 1) }, 2, -EINVAL },
		{ "jump to the last", { stmt(0x05, 0), stmt(0x06, 1) }, 2, 0 },
		{ "true branch past the end", { jump(0x15, 0, 1, 0), stmt(0x06, 1) }, 2, -EINVAL },
		{ "false branch past the end", { jump(0x15, 0, 0, 1), stmt(0x06, 1) }, 2, -EINVAL },
		{ "ancillary offset not in the table", { stmt(0x20, (u32)(SKF_AD_OFF + 2)), stmt(0x06, 1) }, 2, -EINVAL },
		{ "ancillary offset past the table", { stmt(0x20, (u32)(SKF_AD_OFF + 52)), stmt(0x06, 1) }, 2, -EINVAL },
		{ "ancillary load", { stmt(0x28, (u32)(SKF_AD_OFF + SKF_AD_VLAN_TAG)), stmt(0x16, 0) }, 2, 0 },
		{ "scratch read before any store", { stmt(0x60, 3), stmt(0x16, 0) }, 2, -EINVAL },
		/* Stored on the true path only: the join may be reached without it. */
		{ "scratch stored on one path",
		  { jump(0x15, 0, 0, 1), stmt(0x02, 3), stmt(0x60, 3), stmt(0x16, 0) }, 4, -EINVAL },
		{ "scratch stored on both paths",
		  { stmt(0x02, 3), jump(0x15, 0, 0, 1), stmt(0x02, 3), stmt(0x61, 3), stmt(0x16, 0) }, 5, 0 },
	};
	for (auto &c : cases) {
		int got = checked(c.insns, c.len);
		if (got != c.want)
			printk("case: %s\n", c.what);
		KT_EXPECT_EQ(got, c.want);
	}
}

KTEST(net_filter, arithmetic_divides_exactly_and_stops_on_a_zero_index)
{
	static const u8 bytes[64] = {};
	// Results are 32-bit and unsigned. 4294967291 / 7 is 613566755 with remainder 6, 5 - 7 wraps
	// to 0xfffffffe, and 0x10000 * 0x10000 is 2^32, which leaves 0. The divisors 1 and 0xffffffff
	// are the two ends of the range.
	struct {
		u32 a;
		u16 op;
		u32 k;
		u32 want;
	} cases[] = {
		{ 0xfffffffb, 0x34, 1, 0xfffffffb },
		{ 4294967291u, 0x34, 7, 613566755 },
		{ 100, 0x34, 3, 33 },
		{ 0xffffffff, 0x34, 0xffffffff, 1 },
		{ 4294967291u, 0x94, 7, 4294967291u % 7 },
		{ 5, 0x14, 7, (u32)-2 },
		{ 0x10000, 0x24, 0x10000, 0 },
		{ 1, 0x64, 31, 0x80000000 },
		{ 0x80000000, 0x74, 31, 1 },
		{ 5, 0x84, 0, (u32)-5 },
		{ 0xf0f0, 0xa4, 0xffff, 0x0f0f },
	};
	for (auto &c : cases) {
		// A is loaded with a constant, changed by the operation and returned, so the packet's
		// bytes play no part.
		filter_insn p[] = { stmt(0x00, c.a), stmt(c.op, c.k), stmt(0x16, 0) };
		KT_EXPECT_EQ(run_on(p, 3, bytes, sizeof(bytes)), c.want);
	}
	/* Division and modulo by X = 0 drop the packet. */
	static constexpr u16 by_x[] = { 0x3c, 0x9c };
	for (u16 op : by_x) {
		// The program would return 99 if it went on after the division, so a result of 0 shows
		// that it stopped there.
		filter_insn p[] = { stmt(0x01, 0), stmt(0x00, 7), stmt(op, 0), stmt(0x06, 99) };
		KT_EXPECT_EQ(run_on(p, 4, bytes, sizeof(bytes)), 0u);
	}
}

KTEST(net_filter, loads_reach_the_packet_and_its_headers_and_stop_outside)
{
	u8 bytes[40];
	// The byte at offset n holds n + 1, so a result tells where it was read: the halfword at 38 is
	// 0x27, 0x28.
	for (unsigned i = 0; i < sizeof(bytes); i++)
		bytes[i] = (u8)(i + 1);
	// An offset from SKF_NET_OFF counts from byte 14. 24 therefore reads bytes 38 and 39, the last
	// two, and 25 would need byte 40, which is past the end.
	struct {
		filter_insn load;
		u32 want;
	} cases[] = {
		{ stmt(0x30, 39), 40 },                          /* the last byte */
		{ stmt(0x30, 40), 0 },                           /* one past it */
		{ stmt(0x28, 38), 0x2728 },
		{ stmt(0x20, 37), 0 },                           /* a word running past the end */
		{ stmt(0x20, 0), 0x01020304 },
		{ stmt(0x30, (u32)SKF_NET_OFF), 15 },            /* the network header's first byte */
		{ stmt(0x30, (u32)SKF_LL_OFF), 1 },              /* the link-layer header's first byte */
		{ stmt(0x28, (u32)(SKF_NET_OFF + 24)), 0x2728 },
		{ stmt(0x28, (u32)(SKF_NET_OFF + 25)), 0 },      /* past the tail */
		{ stmt(0x30, (u32)(SKF_LL_OFF - 1)), 0 },        /* below both areas */
		{ stmt(0x80, 0), 40 },
	};
	for (auto &c : cases) {
		// A starts as 0xdead, so a failed load that merely left A alone would return that instead
		// of the 0 wanted.
		filter_insn p[] = { stmt(0x00, 0xdead), c.load, stmt(0x16, 0) };
		KT_EXPECT_EQ(run_on(p, 3, bytes, sizeof(bytes)), c.want);
	}
	/* Indirect loads add X, and the header-length load makes X from the low nibble. */
	bytes[14] = 0x42;
	// The low nibble of 0x42 is 2, and the load makes X four times that, 8. The indirect load then
	// reads offset 8 + 1, which holds 10.
	filter_insn ind[] = { stmt(0xb1, 14), stmt(0x50, 1), stmt(0x16, 0) };
	KT_EXPECT_EQ(run_on(ind, 3, bytes, sizeof(bytes)), 10u);
	// X and the constant are added before the area is chosen: the sum is one byte into the network
	// header, offset 15, which holds 16.
	filter_insn neg[] = { stmt(0x01, (u32)-0x100000), stmt(0x50, 1), stmt(0x16, 0) };
	KT_EXPECT_EQ(run_on(neg, 3, bytes, sizeof(bytes)), 16u);
}

KTEST(net_filter, ancillary_loads_read_the_buffer_and_its_device)
{
	static const u8 bytes[32] = {};
	skbuff *skb = frame_skb(bytes, sizeof(bytes));
	KT_ASSERT_NOT_NULL(skb);
	skb->protocol = htons(0x0806);
	skb->pkt_type = 3;
	skb->mark = 0x1234;
	skb->queue_mapping = 5;
	skb->rxhash = 0xabcdef01;
	// 0x1000 marks a tag as present. The tag load returns 0x0123 without that bit, and the
	// presence load returns it as 1.
	skb->vlan_tci = 0x1000 | 0x0123;
	// Protocol is stored in network order but wanted in host order. The buffer has no device yet,
	// so index and type give 0. The exclusive or uses the A and X loaded first: 0x77 ^ 0x0f is
	// 0x78.
	struct {
		int off;
		u32 want;
	} cases[] = {
		{ SKF_AD_PROTOCOL, 0x0806 }, { SKF_AD_PKTTYPE, 3 },       { SKF_AD_MARK, 0x1234 },
		{ SKF_AD_QUEUE, 5 },         { SKF_AD_RXHASH, 0xabcdef01 }, { SKF_AD_CPU, 0 },
		{ SKF_AD_VLAN_TAG, 0x0123 }, { SKF_AD_VLAN_TAG_PRESENT, 1 }, { SKF_AD_IFINDEX, 0 },
		{ SKF_AD_HATYPE, 0 },        { SKF_AD_ALU_XOR_X, 0x77 ^ 0x0f },
	};
	for (auto &c : cases) {
		/* A size other than a word's makes no difference to an ancillary load. */
		filter_insn p[] = { stmt(0x01, 0x0f), stmt(0x00, 0x77), stmt(0x30, (u32)(SKF_AD_OFF + c.off)),
				    stmt(0x16, 0) };
		KT_ASSERT_EQ(checked(p, 4), 0);
		KT_EXPECT_EQ(sk_run_filter(skb, prog_buf), c.want);
	}
	/* With a device, its index and type. */
	net_device dev = {};
	dev.ifindex = 9;
	dev.type = 1;
	skb->dev = &dev;
	filter_insn idx[] = { stmt(0x20, (u32)(SKF_AD_OFF + SKF_AD_IFINDEX)), stmt(0x16, 0) };
	KT_ASSERT_EQ(checked(idx, 2), 0);
	KT_EXPECT_EQ(sk_run_filter(skb, prog_buf), 9u);
	filter_insn ht[] = { stmt(0x20, (u32)(SKF_AD_OFF + SKF_AD_HATYPE)), stmt(0x16, 0) };
	KT_ASSERT_EQ(checked(ht, 2), 0);
	KT_EXPECT_EQ(sk_run_filter(skb, prog_buf), 1u);
	// The device is a local variable and the test took no reference for this pointer, so it is
	// cleared before the buffer is freed.
	skb->dev = nullptr;
	kfree_skb(skb);
}

KTEST(net_filter, netlink_attribute_loads_find_the_attribute_of_type_x)
{
	/* Attributes: type 1 (8 bytes), type 2 nesting type 7 (4 bytes), type 3. */
	static const u8 msg[] = {
		8, 0, 1, 0, 0xaa, 0xbb, 0xcc, 0xdd,
		12, 0, 2, 0, 8, 0, 7, 0, 1, 2, 3, 4,
		4, 0, 3, 0,
	};
	// A is where the search starts, X the type sought, and the result the attribute's offset, or 0
	// when there is none. Types 1, 2 and 3 lie at 0, 8 and 20. The nested search takes the offset
	// of the outer attribute, 8, and looks only inside it: type 7 is at 12, while type 3 lies
	// beyond and is not found. Starting at 21 leaves 3 bytes, less than the 4-byte header.
	struct {
		int off;
		u32 a, x, want;
	} cases[] = {
		{ SKF_AD_NLATTR, 0, 3, 20 },
		{ SKF_AD_NLATTR, 0, 2, 8 },
		{ SKF_AD_NLATTR, 0, 9, 0 },
		{ SKF_AD_NLATTR, sizeof(msg) - 3, 1, 0 }, /* no header fits */
		{ SKF_AD_NLATTR_NEST, 8, 7, 12 },
		{ SKF_AD_NLATTR_NEST, 8, 3, 0 },
	};
	for (auto &c : cases) {
		filter_insn p[] = { stmt(0x01, c.x), stmt(0x00, c.a), stmt(0x20, (u32)(SKF_AD_OFF + c.off)),
				    stmt(0x16, 0) };
		KT_EXPECT_EQ(run_on(p, 4, msg, sizeof(msg)), c.want);
	}
}

KTEST(net_filter, sockets_attach_trim_read_back_and_lock_their_filters)
{
	proto_up p;
	sock_up s(&p.prot);
	KT_ASSERT_NOT_NULL(s.sk);
	sock *sk = s.sk;
	callert::kernel_ds ds;

	/* "tcp port 80" of the host, keeping 60 bytes of what it accepts. */
	const filtervec::program *tcp80 = nullptr;
	for (unsigned i = 0; i < filtervec::program_count; i++)
		if (!strcmp(filtervec::programs[i].expr, "tcp port 80"))
			tcp80 = &filtervec::programs[i];
	KT_ASSERT_NOT_NULL(tcp80);
	static filter_insn user[64];
	KT_ASSERT_LE(tcp80->len, 64u);
	memcpy(user, tcp80->insns, tcp80->len * sizeof(filter_insn));
	// Only returns that accept are changed. Those with k = 0 still drop, so the host's verdicts in
	// caps remain valid.
	for (unsigned i = 0; i < tcp80->len; i++)
		if (user[i].code == 0x06 && user[i].k)
			user[i].k = 60;
	filter_prog fprog = { (u16)tcp80->len, user };

	// The charge before any filter; all later charges are measured from it.
	int omem = sk->omem_alloc;
	KT_EXPECT_EQ(sock_setsockopt(&s.so, SOL_SOCKET, SO_ATTACH_FILTER, reinterpret_cast<char *>(&fprog), 7), -EINVAL);
	KT_ASSERT_EQ(sock_setsockopt(&s.so, SOL_SOCKET, SO_ATTACH_FILTER, reinterpret_cast<char *>(&fprog), 8), 0);
	// Each instruction is charged 8 bytes and the filter itself 20. The refused call above must
	// have added nothing.
	KT_EXPECT_EQ(sk->omem_alloc - omem, (int)(8 * tcp80->len + 20));

	for (unsigned f = 0; f < filtervec::frame_count; f++) {
		const filtervec::frame &fr = filtervec::frames[f];
		// With 30 linear bytes, keeping 60 of a longer frame means cutting inside the page
		// fragment.
		skbuff *skb = frame_skb(fr.bytes, fr.len, 30);
		int err = sk_filter(sk, skb);
		if (tcp80->caps[f]) {
			KT_EXPECT_EQ(err, 0);
			KT_EXPECT_EQ(skb->len, fr.len < 60 ? fr.len : 60u);
		} else {
			KT_EXPECT_EQ(err, -EPERM);
		}
		kfree_skb(skb);
	}

	/* Reading back: the count for length 0, too short a buffer refused, then the user's codes. */
	static filter_insn back[64];
	// This length counts instructions, not bytes, both going in and coming out.
	int len = 0;
	KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, SO_GET_FILTER, reinterpret_cast<char *>(back), &len), 0);
	KT_EXPECT_EQ(len, (int)tcp80->len);
	len = tcp80->len - 1;
	KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, SO_GET_FILTER, reinterpret_cast<char *>(back), &len), -EINVAL);
	len = 64;
	KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, SO_GET_FILTER, reinterpret_cast<char *>(back), &len), 0);
	KT_EXPECT_EQ(len, (int)tcp80->len);
	KT_EXPECT_MEMEQ(back, user, tcp80->len * sizeof(filter_insn));

	/* A divisor comes back as given, and the program read back checks again. */
	filter_insn div[] = { stmt(0x80, 0), stmt(0x34, 7), stmt(0x16, 0) };
	filter_prog dprog = { 3, div };
	KT_ASSERT_EQ(sk_attach_filter(&dprog, sk), 0);
	// Replacing a filter gives back the old one's charge: the total is 44 for these three
	// instructions, not the sum of both programs.
	KT_EXPECT_EQ(sk->omem_alloc - omem, 3 * 8 + 20);
	len = 64;
	KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, SO_GET_FILTER, reinterpret_cast<char *>(back), &len), 0);
	KT_EXPECT_EQ(len, 3);
	KT_EXPECT_MEMEQ(back, div, sizeof(div));

	/* A bad program leaves the old one and its charge. */
	filter_insn bad[] = { stmt(0x00, 0) };
	// The single load has no return after it, so the check refuses it.
	filter_prog bprog = { 1, bad };
	KT_EXPECT_EQ(sk_attach_filter(&bprog, sk), -EINVAL);
	KT_EXPECT_EQ(sk->omem_alloc - omem, 3 * 8 + 20);
	filter_prog nprog = { 1, nullptr };
	KT_EXPECT_EQ(sk_attach_filter(&nprog, sk), -EINVAL);

	/* Locked: neither replaced nor removed, and the lock stays. */
	int one = 1, zero = 0;
	KT_EXPECT_EQ(sock_setsockopt(&s.so, SOL_SOCKET, SO_LOCK_FILTER, reinterpret_cast<char *>(&one), 4), 0);
	KT_EXPECT_EQ(sock_setsockopt(&s.so, SOL_SOCKET, SO_LOCK_FILTER, reinterpret_cast<char *>(&one), 4), 0);
	KT_EXPECT_EQ(sock_setsockopt(&s.so, SOL_SOCKET, SO_LOCK_FILTER, reinterpret_cast<char *>(&zero), 4), -EPERM);
	KT_EXPECT_EQ(sock_setsockopt(&s.so, SOL_SOCKET, SO_DETACH_FILTER, reinterpret_cast<char *>(&zero), 4), -EPERM);
	KT_EXPECT_EQ(sk_attach_filter(&fprog, sk), -EPERM);
	// The option cannot clear the lock, so the test clears the flag directly to be able to detach.
	sock_reset_flag(sk, SKF_FILTER_LOCKED);
	KT_EXPECT_EQ(sock_setsockopt(&s.so, SOL_SOCKET, SO_DETACH_FILTER, reinterpret_cast<char *>(&zero), 4), 0);
	// Detaching returns the whole charge. A second detach finds no filter and says so, while
	// reading back succeeds with a count of 0.
	KT_EXPECT_EQ(sk->omem_alloc, omem);
	KT_EXPECT_EQ(sock_setsockopt(&s.so, SOL_SOCKET, SO_DETACH_FILTER, reinterpret_cast<char *>(&zero), 4), -ENOENT);
	len = 64;
	KT_EXPECT_EQ(sock_getsockopt(&s.so, SOL_SOCKET, SO_GET_FILTER, reinterpret_cast<char *>(back), &len), 0);
	KT_EXPECT_EQ(len, 0);
}

KTEST(net_filter, kernel_filters_stand_alone)
{
	// Returns 5 when the packet is longer than 10 bytes and 0 otherwise: 20 bytes give 5, and
	// after the trim to 8 the same filter gives 0.
	static filter_insn insns[] = { stmt(0x80, 0), jump(0x25, 10, 0, 1), stmt(0x06, 5), stmt(0x06, 0) };
	filter_prog prog = { 4, insns };
	socket_filter *fp = nullptr;
	KT_ASSERT_EQ(sk_unattached_filter_create(&fp, &prog), 0);
	u8 bytes[20] = {};
	skbuff *skb = frame_skb(bytes, sizeof(bytes));
	// The filter is run through its own function on its own instructions, with no socket involved.
	KT_EXPECT_EQ(fp->run(skb, fp->insns), 5u);
	skb_trim(skb, 8);
	KT_EXPECT_EQ(fp->run(skb, fp->insns), 0u);
	kfree_skb(skb);
	/* The caller's program stays in the user's codes. */
	KT_EXPECT_EQ(insns[1].code, 0x25);
	sk_unattached_filter_destroy(fp);
	// A count of 4 with no instructions is refused. fp was destroyed above and is not used again
	// after this call.
	filter_prog none = { 4, nullptr };
	KT_EXPECT_EQ(sk_unattached_filter_create(&fp, &none), -EINVAL);
	/* A module checks, runs and attaches filters of its own. */
	static const offered_symbol calls[] = {
		OFFERED(sk_chk_filter),
		OFFERED(sk_run_filter),
		OFFERED(sk_filter),
		OFFERED(sk_attach_filter),
		OFFERED(sk_detach_filter),
		OFFERED(sk_unattached_filter_create),
		OFFERED(sk_unattached_filter_destroy),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
