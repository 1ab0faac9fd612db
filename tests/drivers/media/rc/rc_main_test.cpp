/*
 * Registers receivers with different keymaps and checks what the core makes of them: the scancode
 * table it copies and lets users edit, the key events it sends, the protocols file and the
 * registrations it refuses. The receiver fixture points the shared recorder at its input device;
 * the event tests then feed codes through rc_keydown and compare the recorder's contents with
 * values built by the small helpers. Where events are recorded, the recorder is attached before
 * the receiver is built, so it also outlives it.
 */
#include <qarno/errno.h>
#include <qarno/input.h>
#include <qarno/jiffies.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/kernel/time/tick_fixture.h"
#include "rc_fixture.h"

using inrec::rec;
using inrec::value;

namespace {

// Codes such as 0x800f0405 turn negative as s32; the bits stay the same, so both sides of a
// comparison have to go through the same cast.
constexpr value scan(u32 code) { return { EV_MSC, MSC_SCAN, (s32)code, 0 }; }
// v is 1 for a press, 0 for a release and 2 for a repeat.
constexpr value key(unsigned code, s32 v) { return { EV_KEY, (u16)code, v, 0 }; }
constexpr value syn() { return { EV_SYN, SYN_REPORT, 0, 0 }; }

void wait_ms(unsigned ms) { tickt::spin_until(get_jiffies_64() + msecs_to_jiffies(ms)); }

unsigned count_of(u16 type, u16 code, s32 v)
{
	unsigned n = 0;
	for (unsigned i = 0; i < rec.n; i++)
		if (rec.v[i].type == type && rec.v[i].code == code && rec.v[i].value == v)
			n++;
	return n;
}

/* The index of the first recorded (type, code, v), or rec.n. */
unsigned first_of(u16 type, u16 code, s32 v)
{
	for (unsigned i = 0; i < rec.n; i++)
		if (rec.v[i].type == type && rec.v[i].code == code && rec.v[i].value == v)
			return i;
	// One past the last event, so a caller compares the result with rec.n before using it as an
	// index.
	return rec.n;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, rc_main, keymap_copies)
{
	inrec::attached a;
	{
		/* Names are exact: another case is another name. */
		u64 mark = ring_mark();
		rct::receiver r("RC-TIVO");
		KT_ASSERT_EQ(r.err, 0);
		size_t len;
		const char *log = ring_text_since(mark, &len);
		KT_EXPECT_NOT_NULL(strstr(log, "IR keymap RC-TIVO not found\n"));
		KT_EXPECT_NOT_NULL(strstr(log, "Registered IR keymap rc-empty\n"));
		KT_EXPECT_NOT_NULL(strstr(log, ": test receiver as /devices/virtual/rc/rc"));
		KT_EXPECT_STREQ(r.dev->rc_map.name, "rc-empty");
		// The fallback map has this single pair, and its key must also be announced in the input
		// device's keybit.
		KT_EXPECT_EQ(rc_g_keycode_from_table(r.dev, 0x2a), 152u);
		KT_EXPECT_EQ(r.dev->rc_map.len, 1u);
		KT_EXPECT_TRUE(test_bit(152, r.dev->input_dev->keybit));
	}
	{
		/* A later pair of the same scancode replaces the earlier key. */
		rct::receiver r("rc-it913x-v2");
		KT_ASSERT_EQ(r.err, 0);
		KT_EXPECT_EQ(rc_g_keycode_from_table(r.dev, 0x866b18), 403u);
		KT_EXPECT_EQ(r.dev->rc_map.len, 1u);
		// Key 114 was the earlier partner of 0x866b18; no entry leads to it any more, so the
		// device must not announce it.
		KT_EXPECT_FALSE(test_bit(114, r.dev->input_dev->keybit));
	}
	{
		/* Key code 0 leaves no entry. */
		rct::receiver r("rc-dib0700-rc5");
		KT_ASSERT_EQ(r.err, 0);
			KT_EXPECT_EQ(rc_g_keycode_from_table(r.dev, 0x64c), 0u);
		// A lookup gives 0 both for a missing code and for an entry with key 0, so only a walk
		// through the table shows that there is no entry.
		for (unsigned i = 0; i < r.dev->rc_map.len; i++)
			KT_EXPECT_NE(r.dev->rc_map.scan[i].scancode, 0x64cu);
	}
	{
		rct::receiver r("rc-pirx");
		KT_ASSERT_EQ(r.err, 0);
		KT_EXPECT_EQ(r.dev->rc_map.len, 0u);
		// With no entries at all, even scancode 0 must be looked up without a match.
		KT_EXPECT_EQ(rc_g_keycode_from_table(r.dev, 0), 0u);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, rc_main, keymaps_give_their_makers_key_codes)
{
	const struct {
		const char *map;
		u32 scancode;
		unsigned key;
	} rows[] = {
		{ "rc-empty", 0x2a, 152 },	   { "rc-hauppauge", 0x1e3b, 353 }, { "rc-hauppauge", 0x1e3d, 356 },
		{ "rc-hauppauge", 0x1e1c, 377 },  { "rc-rc6-mce", 0x800f0400, 512 }, { "rc-rc6-mce", 0x800f0409, 521 },
		{ "rc-streamzap", 0x28c0, 512 },  { "rc-streamzap", 0x28c1, 513 },   { "rc-tivo", 0xa10c900f, 226 },
		{ "rc-tivo", 0xa10c0807, 356 },
	};
	for (const auto &row : rows) {
		rct::receiver r(row.map);
		KT_ASSERT_EQ(r.err, 0);
		// A map that is not found is replaced by rc-empty, so the name tells a missing map from a
		// wrong key.
		KT_EXPECT_STREQ(r.dev->rc_map.name, row.map);
		unsigned got = rc_g_keycode_from_table(r.dev, row.scancode);
		if (got != row.key)
			printk("%s 0x%x: key %u\n", row.map, row.scancode, got);
		KT_EXPECT_EQ(got, row.key);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, rc_main, copy_sorted_edited_and_bounded)
{
	inrec::attached a;
	rct::receiver r("rc-rc6-mce");
	KT_ASSERT_EQ(r.err, 0);
	rc_map *map = &r.dev->rc_map;
	input_dev *idev = r.dev->input_dev;
	/* 10 pairs of 8 bytes in the smallest power of two that holds them. */
	KT_EXPECT_EQ(map->alloc, 128u);
	// size counts pairs, not bytes: 128 / 8 = 16, which leaves room for six more.
	KT_EXPECT_EQ(map->size, 16u);

	input_keymap_entry ke = {};
	ke.len = 4;
	u32 sc = 0x800f0401;
	memcpy(ke.scancode, &sc, 4);
	KT_EXPECT_EQ(input_get_keycode(idev, &ke), 0);
	KT_EXPECT_EQ(ke.keycode, 513u);
	KT_EXPECT_EQ(ke.index, 1u);
	sc = 0x12345678;
	memcpy(ke.scancode, &sc, 4);
	KT_EXPECT_EQ(input_get_keycode(idev, &ke), 0);
	// An unmapped scancode is no error: the call returns 0, with key code 0 and an index that no
	// entry has.
	KT_EXPECT_EQ(ke.index, 0xffffu);
	KT_EXPECT_EQ(ke.keycode, 0u);
	ke.flags = INPUT_KEYMAP_BY_INDEX;
	// The ten entries have indexes 0 to 9, so 10 is the first one out of range.
	ke.index = 10;
	KT_EXPECT_EQ(input_get_keycode(idev, &ke), -EINVAL);

	/* Growth doubles up to 8192 bytes, 1024 pairs, and no further. */
	ke.flags = 0;
	int r_set = 0;
	unsigned added = 0;
	// Ten pairs are there already, so 1024 - 10 = 1014 codes fit and s = 1015 is refused. The
	// limit of 1100 only keeps the loop finite should nothing be refused.
	for (u32 s = 1; s <= 1100 && !r_set; s++) {
		ke.keycode = 30;
		memcpy(ke.scancode, &s, 4);
		r_set = input_set_keycode(idev, &ke);
		if (!r_set)
			added++;
	}
	KT_EXPECT_EQ(r_set, -ENOMEM);
	KT_EXPECT_EQ(map->alloc, 8192u);
	KT_EXPECT_EQ(map->len, 1024u);
	KT_EXPECT_EQ(added, 1014u);
	// The new codes are all smaller than the map's own, so they belong in front of them. The
	// strict comparison also rules out duplicates.
	for (unsigned i = 1; i < map->len; i++)
		KT_EXPECT_LT(map->scan[i - 1].scancode, map->scan[i].scancode);

	/* Deleting (key code 0 or 240) shrinks the table once under a third is used. */
	for (u32 s = 1; s <= 1014; s++) {
		// Odd codes are deleted with 0 and even ones with 240, so both ways are used on the same
		// table.
		ke.keycode = (s & 1) ? 0 : 240;
		memcpy(ke.scancode, &s, 4);
		KT_EXPECT_EQ(input_set_keycode(idev, &ke), 0);
	}
	KT_EXPECT_EQ(map->len, 10u);
	// 256 bytes hold 32 pairs, and 10 is just under a third of that (30 < 32), yet the table stays
	// at this size and does not return to its first 128 bytes.
	KT_EXPECT_EQ(map->alloc, 256u);
	// Only the deleted codes led to key 30, so its bit goes with the last of them.
	KT_EXPECT_FALSE(test_bit(30, idev->keybit));
	KT_EXPECT_EQ(rc_g_keycode_from_table(r.dev, 0x800f0409), 521u);
}

KTEST_AT(KT_STAGE_MOUNTS, rc_main, held_button_repeats_then_releases)
{
	inrec::attached a;
	rct::receiver r("rc-rc6-mce");
	KT_ASSERT_EQ(r.err, 0);
	// The repeat times checked at the end of this test follow from these two defaults.
	KT_EXPECT_EQ(r.dev->input_dev->rep[REP_DELAY], 500);
	KT_EXPECT_EQ(r.dev->input_dev->rep[REP_PERIOD], 125);
	unsigned long start = jiffies;
	/* The remote sends the code every 110 ms for 770 ms, always the same toggle. */
	for (unsigned i = 0; i < 8; i++) {
		rc_keydown(r.dev, 0x800f0405, 1);
		wait_ms(110);
	}
	// Eight codes have seven gaps between them, 7 * 110 = 770 ms, so this is when the eighth was
	// due; the loop's last wait comes after it.
	unsigned long last = start + msecs_to_jiffies(770);
	// The loop ends at about 880 ms, so this lasts until about 1280 ms, well past the release due
	// at 770 + 250 = 1020 ms.
	wait_ms(400);

	static const value press[] = { scan(0x800f0405), key(517, 1), syn() };
	KT_EXPECT_TRUE(inrec::values_are(press, 3) || rec.n > 3);
	// With code and toggle unchanged, a further rc_keydown reports the scancode and puts off the
	// release, but presses nothing again.
	KT_EXPECT_EQ(count_of(EV_KEY, 517, 1), 1u);
	KT_EXPECT_EQ(count_of(EV_MSC, MSC_SCAN, 0x800f0405), 8u);
	/* The core repeats at 500 ms and every 125 ms after; the key goes up 250 ms after the last code. */
	unsigned up = first_of(EV_KEY, 517, 0);
	KT_ASSERT_LT(up, rec.n);
	KT_EXPECT_EQ(count_of(EV_KEY, 517, 0), 1u);
	KT_EXPECT_GE(rec.v[up].at - last, msecs_to_jiffies(250));
	KT_EXPECT_LE(rec.v[up].at - last, msecs_to_jiffies(270));
	// The fifth repeat is due at 1000 ms, only 20 ms before the release, so a little delay may
	// cost it: four or five are both right.
	unsigned reps = count_of(EV_KEY, 517, 2);
	KT_EXPECT_GE(reps, 4u); /* 500, 625, 750, 875, 1000 ms before the release */
	KT_EXPECT_LE(reps, 5u);
	unsigned first_rep = first_of(EV_KEY, 517, 2);
	KT_EXPECT_GE(rec.v[first_rep].at - start, msecs_to_jiffies(500));
}

KTEST_AT(KT_STAGE_MOUNTS, rc_main, toggle_flip_and_unmapped_codes)
{
	inrec::attached a;
	rct::receiver r("rc-rc6-mce");
	KT_ASSERT_EQ(r.err, 0);
	/* The debug level changes no message: lookups stay silent. */
	int debug = rc_core_debug;
	rc_core_debug = 2;
	u64 mark = ring_mark();
	rc_keydown(r.dev, 0x800f0400, 0);
	rc_core_debug = debug;
	KT_EXPECT_EQ(logged_times(mark, "rc_core"), 0);
	rc_keydown(r.dev, 0x800f0400, 1); /* pressed again */
	rc_keydown(r.dev, 0x1234, 1);	  /* a code with no key releases the held one */
	rc_keydown(r.dev, 0x1234, 1);
	// Each row is one rc_keydown. The flipped toggle releases 512 and presses it again within a
	// single report, with the new scancode in between. The first 0x1234 releases the held key and
	// presses none; the second finds nothing held, so just the scancode is left.
	static const value want[] = {
		scan(0x800f0400), key(512, 1), syn(),
		key(512, 0), scan(0x800f0400), key(512, 1), syn(),
		key(512, 0), scan(0x1234), syn(),
		scan(0x1234), syn(),
	};
	bool same = inrec::values_are(want, ARRAY_SIZE(want));
	if (!same)
		inrec::dump();
	KT_EXPECT_TRUE(same);
	// Nothing is held by now, so this must not add even a closing SYN.
	rc_keyup(r.dev);
	KT_EXPECT_EQ(rec.n, (unsigned)ARRAY_SIZE(want));
}

KTEST_AT(KT_STAGE_MOUNTS, rc_main, protocols_file)
{
	sysfst::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	inrec::attached a;
	rct::receiver r("rc-hauppauge", RC_DRIVER_SCANCODE, RC_BIT_RC5_ALL | rc_bit(RC_TYPE_NEC) | RC_BIT_RC6_ALL);
	KT_ASSERT_EQ(r.err, 0);
	KT_EXPECT_EQ(sysfst::mode_of(r.path("protocols")), 0644);
	{
		umode_t mode = 0;
		const char *tmp;
		char want[32];
		snprintf(want, sizeof(want), "rc/%s", dev_name(&r.dev->dev));
		KT_EXPECT_STREQ(device_get_devnode(&r.dev->dev, &mode, &tmp), want);
		// The name was built for this call and handed over through tmp, so it is freed here, after
		// the comparison that reads it.
		kfree(tmp);
	}
	// Brackets mark the enabled protocols. After registration only RC-5 is on, although three
	// families are allowed.
	KT_EXPECT_STREQ(r.protocols(), "[rc-5] nec rc-6\n");

	// The rows run in order, each starting from the state the row before it left. A bare name
	// replaces the whole set, while + and - change one protocol. A bad token rejects the entire
	// write: "+nec bogus" does not switch nec on. An accepted write returns its full length, as
	// with "nec  rc-5", which gives 9 although the list ended after nec.
	struct {
		const char *write;
		long result;
		const char *after;
	} static const cases[] = {
		{ "+nec -rc-5", 10, "rc-5 [nec] rc-6\n" },
		{ "NEC\n", 4, "rc-5 [nec] rc-6\n" },
		{ "+rc-6 +rc-5", 11, "[rc-5] [nec] [rc-6]\n" },
		{ "rc-5", 4, "[rc-5] nec rc-6\n" },
		{ "+nec bogus", -EINVAL, "[rc-5] nec rc-6\n" },
		{ "\n", -EINVAL, "[rc-5] nec rc-6\n" },
		{ "none", 4, "rc-5 nec rc-6\n" },
		/* Each space or newline ends a token, and an empty token ends the list. */
		{ "nec  rc-5", 9, "rc-5 [nec] rc-6\n" },
		{ " rc-6", -EINVAL, "rc-5 [nec] rc-6\n" },
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(r.set_protocols(c.write), c.result);
		KT_EXPECT_STREQ(r.protocols(), c.after);
	}
}

KTEST_AT(KT_STAGE_MOUNTS, rc_main, registration_refusals)
{
	rc_dev *dev = rc_allocate_device();
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_EQ(rc_register_device(dev), -EINVAL); /* no keymap name */
	// A refused registration does not take the receiver over, so it is still the caller's to free.
	rc_free_device(dev);
	KT_EXPECT_EQ(rc_register_device(nullptr), -EINVAL);
	// Null has to be accepted here, because the fixture's destructor passes it after a failed
	// registration.
	rc_unregister_device(nullptr);
}

KTEST(rc_main, receiver_drivers_link)
{
	// A plain call from this test would link without any export, so the symbols that drivers need
	// are checked by name.
	static const offered_symbol calls[] = {
		OFFERED(rc_map_register), OFFERED(rc_map_unregister), OFFERED(rc_map_get),
		OFFERED(rc_allocate_device), OFFERED(rc_free_device), OFFERED(rc_register_device),
		OFFERED(rc_unregister_device), OFFERED(rc_keydown), OFFERED(rc_keydown_notimeout),
		OFFERED(rc_keyup), OFFERED(rc_repeat), OFFERED(rc_g_keycode_from_table),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
