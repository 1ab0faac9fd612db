/* TV-card receivers on an adapter of the test's own, whose chips answer reads from a script. */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/i2c.h>
#include <qarno/ir-kbd-i2c.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/ktest/log_text.h"
#include "rc_fixture.h"

using inrec::rec;

namespace {

/* What the chip at an address answers to each read, in turn; past the script, 0xff bytes. */
struct answer {
	// An entry that lists fewer bytes is filled up with zeros, so { 0x05 } answers a three-byte
	// read with 05 00 00.
	u8 bytes[6];
	int error; /* non-zero: the transfer fails with it */
};

// next walks the script and stops at len, while reads goes on counting after the script has run
// out, so a test can tell that the chip is still being polled.
struct chip {
	u16 addr;
	const answer *script;
	unsigned len, next;
	unsigned reads;
};

// Both adapters share this table and chip_xfer matches by address alone, so two chips in use at
// once need different addresses. A slot is filled before its client is created, because polling
// starts with the client, and it keeps its chip until another test overwrites it.
chip chips[2];

// Writes are accepted and ignored, and only reads move a script forward. A scripted error ends the
// whole transfer at once; otherwise the result is the number of messages, which the i2c core takes
// as full success. A read from an address that no chip holds also succeeds and leaves its buffer
// as it was.
int chip_xfer(i2c_adapter *, i2c_msg *msgs, int num)
{
	for (int i = 0; i < num; i++) {
		if (!(msgs[i].flags & I2C_M_RD))
			continue;
		for (chip &c : chips) {
			if (c.addr != msgs[i].addr)
				continue;
			c.reads++;
			if (c.next < c.len) {
				const answer &a = c.script[c.next++];
				if (a.error)
					return a.error;
				// A script entry holds 6 bytes; a longer read keeps whatever its buffer held
				// beyond them.
				memcpy(msgs[i].buf, a.bytes, min((unsigned)msgs[i].len, 6u));
			} else {
				memset(msgs[i].buf, 0xff, msgs[i].len);
			}
		}
	}
	return num;
}

const i2c_algorithm chip_algo = { chip_xfer };

/* The card's adapter, registered as i2c-nr at its first use and kept for the suite. */
i2c_adapter *card(i2c_adapter *a, int nr, const char *name)
{
	// The records are zero-initialised statics, so a null algo marks one that has not been set up
	// yet.
	if (!a->algo) {
		a->algo = &chip_algo;
		a->nr = nr;
		strlcpy(a->name, name, sizeof(a->name));
		if (i2c_add_numbered_adapter(a))
			return nullptr;
	}
	return a;
}

i2c_adapter adapter_a_rec, adapter_b_rec;
i2c_adapter *adap_a() { return card(&adapter_a_rec, 1, "card A"); }
i2c_adapter *adap_b() { return card(&adapter_b_rec, 2, "card B"); }

// A device on the adapter for the length of a scope. Without platform data the driver has only the
// address to choose a reader by.
struct client {
	i2c_client *c;
	client(i2c_adapter *adap, u16 addr, void *pdata = nullptr)
	{
		i2c_board_info info = {};
		strlcpy(info.type, "ir_video", sizeof(info.type));
		info.addr = addr;
		info.platform_data = pdata;
		c = i2c_new_device(adap, &info);
	}
	~client() { i2c_unregister_device(c); }
	// Null when no driver is bound to the device, which is how the tests recognise a refused
	// address.
	IR_i2c *ir() { return c && c->driver ? static_cast<IR_i2c *>(i2c_get_clientdata(c)) : nullptr; }
};

/* Lets the polling work run for about ms. */
void poll_for(unsigned ms) { msleep(ms); }

// Counts scancode reports, not key events, so a code that the keymap gives no key counts too.
unsigned scans_of(u32 code)
{
	unsigned n = 0;
	for (unsigned i = 0; i < rec.n; i++)
		if (rec.v[i].type == EV_MSC && (u32)rec.v[i].value == code)
			n++;
	return n;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, ir_kbd_i2c, hauppauge_chip_and_its_protocols)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	inrec::attached a;
	// 0x9e is 1 0 0 11110 in binary, the last five bits being device 0x1e, and 0xf4 >> 2 is 61.
	// The second answer has its top bit clear and must add no report.
	static const answer script[] = { { { 0x9e, 0xf4, 0 }, 0 }, { { 0x00, 0, 0 }, 0 } };
	chips[0] = { 0x1a, script, 2, 0, 0 };
	// Taken before the client exists, since the line looked for is logged while the device is
	// being set up.
	u64 mark = ring_mark();
	client cl(adap_a(), 0x1a);
	KT_ASSERT_NOT_NULL(cl.ir());
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len),
				  "ir-kbd-i2c: i2c IR (Hauppauge) detected at i2c-1/1-001a/ir0 [card A]\n"));
	rc_dev *rc = cl.ir()->rc;
	KT_EXPECT_STREQ(rc->rc_map.name, "rc-hauppauge");
	KT_EXPECT_EQ(rc->input_id.bustype, (u16)BUS_I2C);
	static char buf[128], path[64];
	snprintf(path, sizeof(path), "/sys/class/rc/%s/protocols", dev_name(&rc->dev));
	KT_EXPECT_GT(sysfst::read_file(path, buf, sizeof(buf)), 0);
	KT_EXPECT_STREQ(buf, "[rc-5]\n");
	poll_for(50);
	/* start 1, range 0, toggle 0, device 0x1e, command 61 + 64 */
	KT_EXPECT_EQ(scans_of(0x1e7d), 1u);
}

KTEST_AT(KT_STAGE_MOUNTS, ir_kbd_i2c, held_keys_stay_on_their_own_card)
{
	inrec::attached a;
	/* Card A (KNC One) reads a key; card B only ever says "held". */
	static const answer a_script[] = { { { 0x05 }, 0 }, { { 0xfe }, 0 }, { { 0xff }, 0 } };
	// B answers 0xff, no key, and then 0xfe, held, without ever naming a key. If the last key were
	// shared between cards, A's 0x05 would be reported here.
	static const answer b_script[] = { { { 0xff }, 0 }, { { 0xfe }, 0 }, { { 0xfe }, 0 }, { { 0xfe }, 0 } };
	chips[0] = { 0x30, a_script, 3, 0, 0 };
	chips[1] = { 0x31, b_script, 4, 0, 0 };
	client card_a(adap_a(), 0x30);
	KT_ASSERT_NOT_NULL(card_a.ir());
	// The driver creates the input device itself, so the recorder can be pointed at it only once
	// the client exists.
	inrec::rec.target = card_a.ir()->rc->input_dev;
	poll_for(250);
	/* A's key, then A's held key: the same scancode twice. */
	KT_EXPECT_EQ(scans_of(0x05), 2u);

	// The platform data selects the KNC1 reader for card B, so that both cards run the same code
	// and could mix up their held keys.
	IR_i2c_init_data knc = {};
	knc.ir_codes = "rc-empty";
	knc.name = "card B";
	knc.internal_get_key_func = IR_KBD_GET_KEY_KNC1;
	client card_b(adap_b(), 0x31, &knc);
	KT_ASSERT_NOT_NULL(card_b.ir());
	// This drops A's two reports of 0x05, which the count below would otherwise find, and the
	// target with them, so the target is set again.
	inrec::rec = {};
	inrec::rec.target = card_b.ir()->rc->input_dev;
	poll_for(350);
	// Three reads mean that 0xfe was answered at least twice. Without this check, no scancode
	// could simply mean no polling.
	KT_EXPECT_GE(chips[1].reads, 3u);
	KT_EXPECT_EQ(scans_of(0x05), 0u);
}

unsigned gone_reads;
// Stands in for a chip's reader without making a transfer, hence a counter of its own instead of
// the one in chips.
int gone_reader(IR_i2c *, u32 *, u32 *) { return ++gone_reads, -ENODEV; }

KTEST_AT(KT_STAGE_MOUNTS, ir_kbd_i2c, vanished_chip_and_unknown_address)
{
	IR_i2c_init_data custom = {};
	custom.ir_codes = "rc-empty";
	custom.name = "custom";
	custom.get_key = gone_reader;
	client c(adap_a(), 0x50, &custom);
	KT_ASSERT_NOT_NULL(c.ir());
	// The same wait brings card B at least three reads in the test above, so a single read here
	// means that polling stopped.
	poll_for(350);
	/* One read found the chip gone: the receiver went and polling stopped. */
	KT_EXPECT_EQ(gone_reads, 1u);
	// Only the receiver is gone: the client stays bound and its IR_i2c can still be read.
	KT_EXPECT_NULL(c.ir()->rc);

	/* An address with no reader and no platform data is refused. */
	ir_kbd_i2c_debug = 1;
	u64 mark = ring_mark();
	client unknown(adap_a(), 0x22);
	KT_EXPECT_NULL(unknown.ir());
	size_t len;
	KT_EXPECT_NOT_NULL(strstr(ring_text_since(mark, &len), "ir-kbd-i2c: : Unsupported device at address 0x22\n"));
	ir_kbd_i2c_debug = 0;
}

namespace {

struct reader_case {
	const char *what;
	u16 addr;
	answer reads[2];
	unsigned nreads;
	// Wider than a scancode, so that -1 differs from every 32-bit code, 0xffffffff included.
	s64 scancode; /* -1: nothing is reported */
};

// The two Hauppauge codes differ by the range bit: 0xde has it set and 61 stays 0x3d, while 0x9e
// has it clear and 61 + 64 gives 0x7d. For the AVerMedia reader, key 0x12 in group 3 becomes 0x12
// + 0x40 = 0x52.
const reader_case reader_cases[] = {
	{ "fusionhdtv", 0x6b, { { { 0x01, 0xfe, 0x2a, 0x07 }, 0 } }, 1, 0x2a },
	{ "fusionhdtv without the marker", 0x6b, { { { 0x01, 0xfd, 0x2a, 0x07 }, 0 } }, 1, -1 },
	{ "zilog z8 from byte 3", 0x71, { { { 0, 0, 0, 0x9e, 0xf4, 0 }, 0 } }, 1, 0x1e7d },
	{ "avermedia key and group", 0x40, { { { 0x12 }, 0 }, { { 0x03 }, 0 } }, 2, 0x52 },
	{ "avermedia no key", 0x40, { { { 0xff }, 0 } }, 1, -1 },
	{ "hauppauge range 1", 0x18, { { { 0xde, 0xf4, 0 }, 0 } }, 1, 0x1e3d },
	{ "hauppauge no start bit", 0x1f, { { { 0x1e, 0xf4, 0 }, 0 } }, 1, -1 },
	{ "hauppauge all-ones code", 0x1f, { { { 0xbf, 0xfc, 0 }, 0 } }, 1, -1 },
	{ "pixelview", 0x64, { { { 0x33 }, 0 } }, 1, 0x33 },
	{ "pixelview read error", 0x64, { { { 0 }, -EIO } }, 1, -1 },
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, ir_kbd_i2c, readers_by_address)
{
	inrec::attached a;
	for (const reader_case &c : reader_cases) {
		// Filled anew before each client, with next back at 0, so that the first poll meets the
		// first scripted answer.
		chips[0] = { c.addr, c.reads, c.nreads, 0, 0 };
		inrec::rec = {};
		client cl(adap_a(), c.addr);
		KT_ASSERT_NOT_NULL(cl.ir());
		inrec::rec.target = cl.ir()->rc->input_dev;
		/* The first poll, at once: the scripted answers. */
		poll_for(50);
		unsigned scans = 0;
		s32 got = 0;
		for (unsigned i = 0; i < rec.n; i++)
			if (rec.v[i].type == EV_MSC) {
				scans++;
				got = rec.v[i].value;
			}
		// An expected code has to be the only report; the same code reported twice fails as well.
		bool right = c.scancode < 0 ? scans == 0 : scans == 1 && (u32)got == (u32)c.scancode;
		if (!right)
			printk("case %s: %u scancodes, the last 0x%x\n", c.what, scans, got);
		KT_EXPECT_TRUE(right);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, ir_kbd_i2c, every_reader_reports_a_failed_read)
{
	static const answer failing[] = { { { 0 }, -EIO } };
	const u16 addrs[] = { 0x64, 0x30, 0x6b, 0x40, 0x18, 0x71 };
	ir_kbd_i2c_debug = 1;
	for (u16 addr : addrs) {
		chips[0] = { addr, failing, 1, 0, 0 };
		// A new mark for each address, so that one reader's message cannot pass for the next
		// one's.
		u64 mark = ring_mark();
		client cl(adap_a(), addr);
		KT_ASSERT_NOT_NULL(cl.ir());
		poll_for(50);
		size_t len;
		bool logged = strstr(ring_text_since(mark, &len), "ir-kbd-i2c: read error\n");
		if (!logged)
			printk("reader at 0x%02x: no read error logged\n", addr);
		KT_EXPECT_TRUE(logged);
	}
	ir_kbd_i2c_debug = 0;
}
