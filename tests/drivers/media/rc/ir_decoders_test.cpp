/*
 * The decoder module's source compiled into the hosted tests, which
 * cannot run its MIPS build: its protocols' timings and, registered as the
 * module registers them, bursts decoded into keys on a raw receiver and
 * its unregistering while that receiver lives. Hosted only: the board's
 * test image holds no decoder, as the product's holds none.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "sim/sim.h" /* hosted only: the module's source is compiled in here */
#include "tests/emul/modules/ir_decoders.cpp"
#include "rc_fixture.h"

using inrec::rec;

namespace {

/*
 * Bursts written from the protocols' published timings: pulse-distance
 * codes (NEC, JVC, Sanyo: a header, then a short pulse and a short or a
 * long space per bit, least significant bit first, and a closing pulse),
 * Sony's pulse-width code, and the bi-phase codes RC-5 (a 1 is space then
 * pulse, most significant bit first) and RC-6 (a 1 is pulse then space,
 * after a leader, with a trailer bit of double length).
 */
struct burst {
	u32 d[140];
	unsigned n;
	void add(u32 us, bool pulse)
	{
		bool last_pulse = n && (n - 1) % 2 == 0;
		if (n && last_pulse == pulse)
			d[n - 1] += us * 1000;
		else if (pulse || n)
			d[n++] = us * 1000;
	}
	void pulse(u32 us) { add(us, true); }
	void space(u32 us) { add(us, false); }
};

burst distance(u32 unit, unsigned hp, unsigned hs, u64 bits, unsigned nbits, bool header = true)
{
	burst b = {};
	if (header) {
		b.pulse(hp * unit);
		b.space(hs * unit);
	}
	for (unsigned i = 0; i < nbits; i++) {
		b.pulse(unit);
		b.space((bits >> i & 1) ? 3 * unit : unit);
	}
	b.pulse(unit);
	return b;
}

burst nec(u8 a, u8 na, u8 c, u8 nc) { return distance(562, 16, 8, a | na << 8 | c << 16 | (u32)nc << 24, 32); }

burst sony(u32 bits, unsigned nbits)
{
	burst b = {};
	b.pulse(2400);
	b.space(600);
	for (unsigned i = 0; i < nbits; i++) {
		b.pulse((bits >> i & 1) ? 1200 : 600);
		if (i + 1 < nbits)
			b.space(600);
	}
	return b;
}

/* RC-5: start bits, field bit, toggle, 5 address and 6 command bits. */
burst rc5(bool field, bool toggle, u8 address, u8 command)
{
	u32 v = 1 << 13 | field << 12 | toggle << 11 | (address & 0x1f) << 6 | (command & 0x3f);
	burst b = {};
	for (int i = 13; i >= 0; i--) {
		if (v >> i & 1) {
			b.space(889);
			b.pulse(889);
		} else {
			b.pulse(889);
			b.space(889);
		}
	}
	return b;
}

void rc6_bit(burst *b, bool one, u32 half)
{
	if (one) {
		b->pulse(half);
		b->space(half);
	} else {
		b->space(half);
		b->pulse(half);
	}
}

burst rc6(unsigned mode, bool trailer, u32 data, unsigned nbits)
{
	burst b = {};
	b.pulse(2666);
	b.space(889);
	rc6_bit(&b, true, 444);
	for (int i = 2; i >= 0; i--)
		rc6_bit(&b, mode >> i & 1, 444);
	rc6_bit(&b, trailer, 889);
	for (int i = nbits - 1; i >= 0; i--)
		rc6_bit(&b, data >> i & 1, 444);
	return b;
}

/* Runs b and a closing silence through decoder d: whether it decoded, and to what. */
bool run(const ir_decoder &d, const burst &b, ir_scan *out)
{
	static ir_frame f;
	ir_frame_reset(&f);
	ir_raw_event reset = { 0, 0, IR_RAW_RESET };
	ir_frame_add(&f, reset, d.gap);
	for (unsigned i = 0; i < b.n; i++) {
		ir_raw_event ev = i % 2 ? ir_space(b.d[i]) : ir_pulse(b.d[i]);
		if (ir_frame_add(&f, ev, d.gap))
			return false; /* ended early: a space inside the burst was taken for the end */
	}
	if (!ir_frame_add(&f, ir_space(20000000), d.gap))
		return false;
	return d.parse(&f, out);
}

struct decode_case {
	const char *what;
	burst b;
	const char *decoder; /* null: no decoder takes it */
	u32 scancode;
	u8 toggle;
	bool repeat;
	rc_type protocol;
};

burst nec_repeat()
{
	burst b = {};
	b.pulse(9000);
	b.space(2250);
	b.pulse(562);
	return b;
}

burst nec_bad_space()
{
	burst b = nec(0x04, 0xfb, 0x08, 0xf7);
	b.d[9] = 1125000; /* two units: neither a 0 nor a 1 */
	return b;
}

burst nec_short()
{
	burst b = distance(562, 16, 8, 0x00ff00ffull, 31);
	return b;
}

burst rc5_long_half()
{
	burst b = rc5(true, false, 0x1e, 0x3b);
	b.d[3] = 3 * 889000;
	return b;
}

const decode_case *cases()
{
	static decode_case c[] = {
		{ "nec 16-bit", nec(0x04, 0xfb, 0x08, 0xf7), "nec", 0x0408, 0, false, RC_TYPE_NEC },
		{ "nec 24-bit", nec(0x86, 0x6b, 0x18, 0xe7), "nec", 0x866b18, 0, false, RC_TYPE_NEC },
		{ "nec 32-bit", nec(0xa1, 0x0c, 0x90, 0x0f), "nec", 0xa10c900f, 0, false, RC_TYPE_NEC },
		{ "nec repeat", nec_repeat(), "nec", 0, 0, true, RC_TYPE_NEC },
		{ "nec bad space", nec_bad_space(), nullptr, 0, 0, false, RC_TYPE_UNKNOWN },
		{ "nec 31 bits", nec_short(), nullptr, 0, 0, false, RC_TYPE_UNKNOWN },
		{ "rc-5", rc5(true, true, 0x1e, 0x3b), "rc-5", 0x1e3b, 1, false, RC_TYPE_RC5 },
		{ "rc-5 command 125", rc5(false, false, 0x1e, 0x3d), "rc-5", 0x1e7d, 0, false, RC_TYPE_RC5X },
		{ "rc-5 bad half", rc5_long_half(), nullptr, 0, 0, false, RC_TYPE_UNKNOWN },
		{ "rc-6 mode 0", rc6(0, true, 0x0c0d, 16), "rc-6", 0x0c0d, 1, false, RC_TYPE_RC6_0 },
		{ "rc-6 mce", rc6(6, false, 0x800f8405, 32), "rc-6", 0x800f0405, 1, false, RC_TYPE_RC6_MCE },
		{ "rc-6 6a 32", rc6(6, false, 0x12345678, 32), "rc-6", 0x12345678, 0, false, RC_TYPE_RC6_6A_32 },
		{ "sony 12", sony(0x01 << 7 | 0x15, 12), "sony", 0x010015, 0, false, RC_TYPE_SONY12 },
		{ "sony 15", sony(0x97 << 7 | 0x2a, 15), "sony", 0x97002a, 0, false, RC_TYPE_SONY15 },
		{ "sony 20", sony(0x5a << 12 | 0x1a << 7 | 0x33, 20), "sony", 0x1a5a33, 0, false, RC_TYPE_SONY20 },
		{ "sony 13 bits", sony(0x155, 13), nullptr, 0, 0, false, RC_TYPE_UNKNOWN },
		{ "jvc", distance(525, 16, 8, 0x1703, 16), "jvc", 0x0317, 0, false, RC_TYPE_JVC },
		{ "jvc held", distance(525, 16, 8, 0x1703, 16, false), "jvc", 0x0317, 0, false, RC_TYPE_JVC },
		{ "sanyo", distance(562, 16, 8, 0x1aaaull | (0x1aaaull ^ 0x1fff) << 13 | 0x42ull << 26 | 0xbdull << 34, 42),
		  "sanyo", 0x1aaa42, 0, false, RC_TYPE_SANYO },
		{ "sanyo bad inverse", distance(562, 16, 8, 0x1aaaull | 0x1aaaull << 13 | 0x42ull << 26 | 0xbdull << 34, 42),
		  nullptr, 0, 0, false, RC_TYPE_UNKNOWN },
	};
	return c;
}
constexpr unsigned case_count = 20;

/* The decoders registered as loading the module registers them, until the scope ends. */
struct loaded {
	loaded() { ir_decoders_init(); }
	~loaded() { ir_decoders_exit(); }
};

/* Stores durations d[from, to) of b, pulses and spaces alternating, and hands them to the decoders. */
void send(rc_dev *dev, const burst &b, unsigned from, unsigned to)
{
	for (unsigned i = from; i < to; i++) {
		ir_raw_event ev = i % 2 ? ir_space(b.d[i]) : ir_pulse(b.d[i]);
		ir_raw_event_store(dev, &ev);
	}
	ir_raw_event_handle(dev);
	msleep(20);
}

void send_with_gap(rc_dev *dev, const burst &b)
{
	send(dev, b, 0, b.n);
	ir_raw_event gap = ir_space(30000000);
	ir_raw_event_store(dev, &gap);
	ir_raw_event_handle(dev);
	msleep(20);
}

} // namespace

KTEST(ir_decoders, timings_to_scancodes)
{
	const decode_case *c = cases();
	for (unsigned i = 0; i < case_count; i++) {
		unsigned taken = 0;
		for (unsigned d = 0; d < ir_decoder_count; d++) {
			ir_scan scan = {};
			if (!run(ir_decoders[d], c[i].b, &scan))
				continue;
			taken++;
			bool right = c[i].decoder && !strcmp(c[i].decoder, ir_decoders[d].name) &&
				     scan.scancode == c[i].scancode && scan.toggle == c[i].toggle &&
				     scan.repeat == c[i].repeat && scan.protocol == c[i].protocol;
			if (!right)
				printk("case %s: %s gave 0x%x toggle %u repeat %d protocol %u\n", c[i].what,
				       ir_decoders[d].name, scan.scancode, scan.toggle, scan.repeat, scan.protocol);
			KT_EXPECT_TRUE(right);
		}
		if (taken != (c[i].decoder ? 1u : 0u))
			printk("case %s: taken by %u decoders\n", c[i].what, taken);
		KT_EXPECT_EQ(taken, c[i].decoder ? 1u : 0u);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, ir_decoders, raw_receiver_decodes_into_keys)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	inrec::attached a;
	loaded decoders;
	rct::receiver r("rc-rc6-mce", RC_DRIVER_IR_RAW);
	KT_ASSERT_EQ(r.err, 0);
	KT_ASSERT_NOT_NULL(r.dev->raw);
	KT_EXPECT_STREQ(r.protocols(), "[rc-5] [nec] [rc-6] [jvc] [sony] [sanyo]\n");

	burst b = rc6(6, false, 0x800f8403, 32);
	for (unsigned i = 0; i < b.n; i++) {
		ir_raw_event ev = i % 2 ? ir_space(b.d[i]) : ir_pulse(b.d[i]);
		KT_EXPECT_EQ(ir_raw_event_store(r.dev, &ev), 0);
	}
	ir_raw_event gap = ir_space(30000000);
	ir_raw_event_store(r.dev, &gap);
	ir_raw_event_handle(r.dev);
	msleep(20);
	KT_ASSERT_GE(rec.n, 3u);
	KT_EXPECT_EQ(rec.v[0].type, (u16)EV_MSC);
	KT_EXPECT_EQ((u32)rec.v[0].value, 0x800f0403u);
	KT_EXPECT_EQ(rec.v[1].type, (u16)EV_KEY);
	KT_EXPECT_EQ(rec.v[1].code, 515);
	KT_EXPECT_EQ(rec.v[1].value, 1);

	/* With RC-6 switched off the same burst decodes into nothing. */
	KT_EXPECT_EQ(r.set_protocols("-rc-6"), 5);
	KT_EXPECT_STREQ(r.protocols(), "[rc-5] [nec] rc-6 [jvc] [sony] [sanyo]\n");
	rc_keyup(r.dev);
	unsigned before = rec.n;
	send_with_gap(r.dev, b);
	KT_EXPECT_EQ(rec.n, before);

	/* A driver that goes idle right after the last pulse: the pulse marked as timeout ends the burst. */
	KT_EXPECT_EQ(r.set_protocols("+rc-6"), 5);
	burst nec_b = nec(0x86, 0x6b, 0x18, 0xe7);
	for (unsigned i = 0; i < nec_b.n; i++) {
		ir_raw_event ev = i % 2 ? ir_space(nec_b.d[i]) : ir_pulse(nec_b.d[i]);
		KT_EXPECT_EQ(ir_raw_event_store_with_filter(r.dev, &ev), 1);
	}
	ir_raw_event_set_idle(r.dev, true);
	ir_raw_event_handle(r.dev);
	msleep(20);
	KT_ASSERT_GT(rec.n, before);
	KT_EXPECT_EQ(rec.v[before].type, (u16)EV_MSC);
	KT_EXPECT_EQ((u32)rec.v[before].value, 0x866b18u);
}

KTEST_AT(KT_STAGE_MOUNTS, ir_decoders, unloading_leaves_the_receiver_without_protocols)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	inrec::attached a;
	rct::receiver r("rc-empty", RC_DRIVER_IR_RAW);
	KT_ASSERT_EQ(r.err, 0);
	burst b = nec(0x86, 0x6b, 0x18, 0xe7);
	{
		loaded decoders;
		KT_EXPECT_STREQ(r.protocols(), "[rc-5] [nec] [rc-6] [jvc] [sony] [sanyo]\n");
		/* Unloaded in the middle of a burst. */
		send(r.dev, b, 0, 20);
	}
	KT_EXPECT_STREQ(r.protocols(), "\n");
	unsigned before = rec.n;
	send_with_gap(r.dev, b);
	KT_EXPECT_EQ(rec.n, before);

	/* Loaded again: the cut burst is forgotten, the next one decodes. */
	loaded decoders;
	KT_EXPECT_STREQ(r.protocols(), "[rc-5] [nec] [rc-6] [jvc] [sony] [sanyo]\n");
	send_with_gap(r.dev, b);
	KT_ASSERT_GT(rec.n, before);
	KT_EXPECT_EQ(rec.v[before].type, (u16)EV_MSC);
	KT_EXPECT_EQ((u32)rec.v[before].value, 0x866b18u);
}
