/*
 * The protocol decoders, a module: each collects a burst of pulses and
 * spaces up to the silence that ends it, then checks the whole burst
 * against its protocol's timings. A burst that fits nothing is dropped.
 * The hosted tests compile this file into themselves (no MODULE there).
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/rc-core.h>
#include "drivers/media/rc/rc-core-priv.h"

namespace {

/* Pulse-distance protocols: a header, bits told apart by the space after a pulse, a trailer pulse. */
struct distance_timing {
	u32 unit;			/* ns */
	u8 header_pulse, header_space;	/* units */
	u8 bit_pulse, space0, space1;
};

/* The nbits bits of f from index first, least significant first; false on a bad timing. */
bool distance_bits(const ir_frame *f, unsigned first, unsigned nbits, const distance_timing &t, u64 *bits)
{
	u32 tol = t.unit / 2;
	u64 v = 0;
	for (unsigned i = 0; i < nbits; i++) {
		u32 pulse = f->dur[first + 2 * i], space = f->dur[first + 2 * i + 1];
		if (!eq_margin(pulse, t.bit_pulse * t.unit, tol))
			return false;
		if (eq_margin(space, t.space1 * t.unit, tol))
			v |= 1ull << i;
		else if (!eq_margin(space, t.space0 * t.unit, tol))
			return false;
	}
	*bits = v;
	return true;
}

/* A header, nbits bits and a trailer pulse. */
bool distance_frame(const ir_frame *f, unsigned nbits, const distance_timing &t, u64 *bits)
{
	if (f->n != 2 + 2 * nbits + 1)
		return false;
	if (!eq_margin(f->dur[0], t.header_pulse * t.unit, t.unit) ||
	    !eq_margin(f->dur[1], t.header_space * t.unit, t.unit) ||
	    !eq_margin(f->dur[f->n - 1], t.bit_pulse * t.unit, t.unit / 2))
		return false;
	return distance_bits(f, 2, nbits, t, bits);
}

constexpr distance_timing nec_timing = { 562500, 16, 8, 1, 1, 3 };

bool nec_parse(const ir_frame *f, ir_scan *out)
{
	const distance_timing &t = nec_timing;
	if (f->n == 3 && eq_margin(f->dur[0], 16 * t.unit, t.unit) && eq_margin(f->dur[1], 4 * t.unit, t.unit / 2) &&
	    eq_margin(f->dur[2], t.unit, t.unit / 2)) {
		*out = { 0, 0, true, RC_TYPE_NEC };
		return true;
	}
	u64 bits;
	if (!distance_frame(f, 32, t, &bits))
		return false;
	u32 address = bits & 0xff, not_address = (bits >> 8) & 0xff;
	u32 command = (bits >> 16) & 0xff, not_command = (bits >> 24) & 0xff;
	u32 scancode;
	if ((command ^ not_command) != 0xff)
		scancode = address << 24 | not_address << 16 | command << 8 | not_command;
	else if ((address ^ not_address) != 0xff)
		scancode = address << 16 | not_address << 8 | command;
	else
		scancode = address << 8 | command;
	*out = { scancode, 0, false, RC_TYPE_NEC };
	return true;
}

constexpr distance_timing jvc_timing = { 525000, 16, 8, 1, 1, 3 };

bool jvc_parse(const ir_frame *f, ir_scan *out)
{
	u64 bits;
	/* Held buttons send the frame again without its header. */
	bool repeat = f->n == 33;
	if (repeat) {
		if (!eq_margin(f->dur[32], jvc_timing.unit, jvc_timing.unit / 2) || !distance_bits(f, 0, 16, jvc_timing, &bits))
			return false;
	} else if (!distance_frame(f, 16, jvc_timing, &bits)) {
		return false;
	}
	u32 address = bits & 0xff, command = (bits >> 8) & 0xff;
	*out = { address << 8 | command, 0, false, RC_TYPE_JVC };
	return true;
}

bool sanyo_parse(const ir_frame *f, ir_scan *out)
{
	u64 bits;
	if (!distance_frame(f, 42, nec_timing, &bits))
		return false;
	u32 address = bits & 0x1fff, not_address = (bits >> 13) & 0x1fff;
	u32 command = (bits >> 26) & 0xff, not_command = (bits >> 34) & 0xff;
	if ((address ^ not_address) != 0x1fff || (command ^ not_command) != 0xff)
		return false;
	*out = { address << 8 | command, 0, false, RC_TYPE_SANYO };
	return true;
}

/* Sony: the pulse length carries the bit; 12, 15 or 20 bits. */
constexpr u32 SONY_UNIT = 600000;

bool sony_parse(const ir_frame *f, ir_scan *out)
{
	const u32 u = SONY_UNIT, tol = u / 2;
	if (f->n < 2 || !(f->n & 1) || !eq_margin(f->dur[0], 4 * u, u) || !eq_margin(f->dur[1], u, tol))
		return false;
	unsigned nbits = (f->n - 1) / 2;
	u32 v = 0;
	for (unsigned i = 0; i < nbits; i++) {
		u32 pulse = f->dur[2 + 2 * i];
		if (eq_margin(pulse, 2 * u, tol))
			v |= 1u << i;
		else if (!eq_margin(pulse, u, tol))
			return false;
		if (i + 1 < nbits && !eq_margin(f->dur[3 + 2 * i], u, tol))
			return false;
	}
	u32 command = v & 0x7f;
	switch (nbits) {
	case 12:
		*out = { (v >> 7 & 0x1f) << 16 | command, 0, false, RC_TYPE_SONY12 };
		return true;
	case 15:
		*out = { (v >> 7 & 0xff) << 16 | command, 0, false, RC_TYPE_SONY15 };
		return true;
	case 20:
		*out = { (v >> 7 & 0x1f) << 16 | (v >> 12 & 0xff) << 8 | command, 0, false, RC_TYPE_SONY20 };
		return true;
	}
	return false;
}

/*
 * Bi-phase protocols: the burst as half-bit slots of one level each (1 a
 * pulse), every duration a whole number of slots up to max_slots; false
 * on a duration that is none. A last half-bit of space has merged into
 * the silence after the burst and is put back.
 */
bool to_slots(const ir_frame *f, unsigned first, u32 unit, unsigned max_slots, u8 *slots, unsigned cap,
	      unsigned *count)
{
	u32 tol = unit * 2 / 5;
	unsigned n = *count;
	for (unsigned i = first; i < f->n; i++) {
		u32 d = f->dur[i];
		unsigned k = (d + unit / 2) / unit;
		if (!k || k > max_slots || !eq_margin(d, k * unit, tol) || n + k > cap)
			return false;
		for (unsigned j = 0; j < k; j++)
			slots[n++] = !(i & 1);
	}
	if (n & 1) {
		if (n == cap)
			return false;
		slots[n++] = 0;
	}
	*count = n;
	return true;
}

/* The bit of a slot pair: one_first is the level of a 1's first half. -1 for no bit. */
int biphase_bit(const u8 *slots, u8 one_first)
{
	if (slots[0] == slots[1])
		return -1;
	return slots[0] == one_first;
}

constexpr u32 RC5_UNIT = 888889;

bool rc5_parse(const ir_frame *f, ir_scan *out)
{
	u8 slots[28];
	unsigned n = 1;
	slots[0] = 0; /* the first half of the first start bit is silence */
	if (!to_slots(f, 0, RC5_UNIT, 2, slots, sizeof(slots), &n) || n != 28)
		return false;
	u32 v = 0;
	for (unsigned i = 0; i < 14; i++) {
		int b = biphase_bit(slots + 2 * i, 0);
		if (b < 0)
			return false;
		v = v << 1 | b;
	}
	if (!(v >> 13 & 1))
		return false;
	u32 field = v >> 12 & 1, toggle = v >> 11 & 1, address = v >> 6 & 0x1f, command = v & 0x3f;
	command |= !field << 6;
	*out = { address << 8 | command, (u8)toggle, false, field ? RC_TYPE_RC5 : RC_TYPE_RC5X };
	return true;
}

constexpr u32 RC6_UNIT = 444444;

bool rc6_parse(const ir_frame *f, ir_scan *out)
{
	const u32 u = RC6_UNIT;
	if (f->n < 3 || !eq_margin(f->dur[0], 6 * u, u) || !eq_margin(f->dur[1], 2 * u, u / 2))
		return false;
	u8 slots[2 + 6 + 4 + 64];
	unsigned n = 0;
	if (!to_slots(f, 2, u, 3, slots, sizeof(slots), &n) || n < 12)
		return false;
	if (biphase_bit(slots, 1) != 1)
		return false; /* the start bit is a 1 */
	unsigned mode = 0;
	for (unsigned i = 0; i < 3; i++) {
		int b = biphase_bit(slots + 2 + 2 * i, 1);
		if (b < 0)
			return false;
		mode = mode << 1 | b;
	}
	/* The trailer bit is twice as long as the others. */
	const u8 *t = slots + 8;
	if (t[0] != t[1] || t[2] != t[3] || t[1] == t[2])
		return false;
	u8 toggle = t[0];
	unsigned nbits = (n - 12) / 2;
	u32 v = 0;
	for (unsigned i = 0; i < nbits; i++) {
		int b = biphase_bit(slots + 12 + 2 * i, 1);
		if (b < 0)
			return false;
		v = v << 1 | b;
	}
	if (mode == 0 && nbits == 16) {
		*out = { v, toggle, false, RC_TYPE_RC6_0 };
		return true;
	}
	if (mode != 6)
		return false;
	switch (nbits) {
	case 20:
		*out = { v, 0, false, RC_TYPE_RC6_6A_20 };
		return true;
	case 24:
		*out = { v, 0, false, RC_TYPE_RC6_6A_24 };
		return true;
	case 32:
		if ((v & 0xffff0000) == 0x800f0000) {
			/* Media-centre remotes keep their toggle in bit 15. */
			*out = { v & ~0x8000u, (u8)(v >> 15 & 1), false, RC_TYPE_RC6_MCE };
		} else {
			*out = { v, 0, false, RC_TYPE_RC6_6A_32 };
		}
		return true;
	}
	return false;
}

} // namespace

constinit const ir_decoder ir_decoders[] = {
	{ "nec", rc_bit(RC_TYPE_NEC), 10 * 562500, nec_parse, &ir_raw_event_ctrl::nec },
	{ "rc-5", RC_BIT_RC5_ALL, 3 * RC5_UNIT, rc5_parse, &ir_raw_event_ctrl::rc5 },
	{ "rc-6", RC_BIT_RC6_ALL, 6 * RC6_UNIT, rc6_parse, &ir_raw_event_ctrl::rc6 },
	{ "sony", RC_BIT_SONY_ALL, 6 * SONY_UNIT, sony_parse, &ir_raw_event_ctrl::sony },
	{ "jvc", rc_bit(RC_TYPE_JVC), 10 * 525000, jvc_parse, &ir_raw_event_ctrl::jvc },
	{ "sanyo", rc_bit(RC_TYPE_SANYO), 10 * 562500, sanyo_parse, &ir_raw_event_ctrl::sanyo },
};
const unsigned ir_decoder_count = ARRAY_SIZE(ir_decoders);

namespace {

template <unsigned I> int decode(rc_dev *dev, ir_raw_event ev)
{
	const ir_decoder &d = ir_decoders[I];
	ir_raw_event_ctrl *raw = dev->raw;
	if (!(raw->enabled_protocols & d.protocols))
		return 0;
	ir_frame *f = &(raw->*d.frame);
	if (!ir_frame_add(f, ev, d.gap) || f->overflow)
		return 0;
	ir_scan scan;
	if (!d.parse(f, &scan))
		return -EINVAL;
	if (scan.repeat)
		rc_repeat(dev);
	else
		rc_keydown(dev, scan.scancode, scan.toggle);
	return 0;
}

/* A receiver met again after a reload: a burst cut by the unload is no start of the next. */
template <unsigned I> int reset(rc_dev *dev)
{
	ir_frame_reset(&(dev->raw->*ir_decoders[I].frame));
	return 0;
}

constinit ir_raw_handler handlers[6] = {
	{ LIST_HEAD_INIT(handlers[0].list), rc_bit(RC_TYPE_NEC), decode<0>, reset<0>, nullptr },
	{ LIST_HEAD_INIT(handlers[1].list), RC_BIT_RC5_ALL, decode<1>, reset<1>, nullptr },
	{ LIST_HEAD_INIT(handlers[2].list), RC_BIT_RC6_ALL, decode<2>, reset<2>, nullptr },
	{ LIST_HEAD_INIT(handlers[3].list), RC_BIT_SONY_ALL, decode<3>, reset<3>, nullptr },
	{ LIST_HEAD_INIT(handlers[4].list), rc_bit(RC_TYPE_JVC), decode<4>, reset<4>, nullptr },
	{ LIST_HEAD_INIT(handlers[5].list), rc_bit(RC_TYPE_SANYO), decode<5>, reset<5>, nullptr },
};
static_assert(ARRAY_SIZE(handlers) == ARRAY_SIZE(ir_decoders));

int ir_decoders_init()
{
	for (ir_raw_handler &h : handlers)
		ir_raw_handler_register(&h);
	return 0;
}

void ir_decoders_exit()
{
	for (ir_raw_handler &h : handlers)
		ir_raw_handler_unregister(&h);
}

} // namespace

#ifdef MODULE
module_init(ir_decoders_init);
module_exit(ir_decoders_exit);
MODULE_INFO(intree, "Y");
#endif
