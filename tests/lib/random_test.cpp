/* The taus88 generator, its seeding, and random UUIDs. */
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/random.h>
#include <qarno/string.h>
#include <qarno/uuid.h>
#include "tests/ktest/exported.h"
#include <qarno/ratelimit.h>
#include <qarno/delay.h>
#include <qarno/debug_locks.h>

namespace {

/* Outputs of the three-component recurrence from {12345, 67890, 1234567}, worked out apart. */
constexpr u32 taus88_outputs[] = { 0xae13034c, 0x181d9e71, 0x90500c8e, 0x1d2ba175,
				   0xe83585de, 0xfa6da0d2, 0xd0191795, 0x0c762641 };
constexpr rnd_state taus88_after = { 0x08358fa3, 0x00296f80, 0x046ac662 };

void expect_state(const rnd_state &s, const rnd_state &want)
{
	KT_EXPECT_EQ(s.s1, want.s1);
	KT_EXPECT_EQ(s.s2, want.s2);
	KT_EXPECT_EQ(s.s3, want.s3);
}

} // namespace

KTEST(lib_random, generator_follows_the_recurrence)
{
	rnd_state s = { 12345, 67890, 1234567 };
	for (u32 want : taus88_outputs)
		KT_EXPECT_EQ(prandom_u32_state(&s), want);
	expect_state(s, taus88_after);

	/* The shared state is the same generator. */
	rnd_state saved = net_rand_state;
	net_rand_state = { 12345, 67890, 1234567 };
	KT_EXPECT_EQ(prandom_u32(), taus88_outputs[0]);
	net_rand_state = saved;
}

KTEST(lib_random, bytes_take_one_output_per_word_and_one_for_the_tail)
{
	rnd_state s = { 12345, 67890, 1234567 };
	u8 buf[12];
	memset(buf, 0xee, sizeof(buf));
	prandom_bytes_state(&s, buf, 6);
	static const u8 want[] = { 0x4c, 0x03, 0x13, 0xae, 0x71, 0x9e, 0xee };
	KT_EXPECT_MEMEQ(buf, want, sizeof(want));
	/* Two outputs were consumed: the third comes next. */
	KT_EXPECT_EQ(prandom_u32_state(&s), taus88_outputs[2]);

	s = { 12345, 67890, 1234567 };
	prandom_bytes_state(&s, buf, 8);
	static const u8 want8[] = { 0x4c, 0x03, 0x13, 0xae, 0x71, 0x9e, 0x1d, 0x18, 0xee };
	KT_EXPECT_MEMEQ(buf, want8, sizeof(want8));

	/* Nothing to fill consumes nothing. */
	s = { 12345, 67890, 1234567 };
	memset(buf, 0xee, sizeof(buf));
	prandom_bytes_state(&s, buf, 0);
	prandom_bytes_state(&s, buf, -3);
	prandom_bytes_state(&s, buf, -2147483647 - 1);
	KT_EXPECT_EQ(buf[0], 0xeeu);
	KT_EXPECT_EQ(prandom_u32_state(&s), taus88_outputs[0]);
}

KTEST(lib_random, seeding_from_the_tick_counter)
{
	rnd_state saved = net_rand_state;
	unsigned long saved_jiffies = jiffies;
	jiffies = INITIAL_JIFFIES;
	prandom_init();
	/* s1 = 0xfffb6c20 * 69069, s2 = s1 * 69069, s3 = s2 * 69069, then six steps. */
	expect_state(net_rand_state, { 0x84326479, 0x25b3baad, 0x4e627063 });

	/* A product below a component's minimum is lifted above it, not left to die. */
	jiffies = 0xa5e2a705; /* the inverse of 69069: s1 = 1 */
	prandom_init();
	rnd_state s = net_rand_state;
	for (int i = 0; i < 1000; i++) {
		prandom_u32_state(&s);
		KT_ASSERT_NE(s.s1, 0u);
		KT_ASSERT_NE(s.s2, 0u);
		KT_ASSERT_NE(s.s3, 0u);
	}
	jiffies = saved_jiffies;
	net_rand_state = saved;
}

KTEST(lib_random, mixing_in_entropy_never_kills_a_component)
{
	rnd_state saved = net_rand_state;
	net_rand_state = { 12345, 67890, 1234567 };
	prandom_seed(0x0f0f0f0f);
	KT_EXPECT_EQ(net_rand_state.s1, 12345u ^ 0x0f0f0f0fu);
	KT_EXPECT_EQ(net_rand_state.s2, 67890u);
	/* An entropy equal to s1, or leaving it at 1, would stop its component for ever. */
	static const u32 lefts[] = { 0, 1 };
	for (u32 left : lefts) {
		net_rand_state = { 12345, 67890, 1234567 };
		prandom_seed(12345 ^ left);
		KT_EXPECT_GE(net_rand_state.s1, 2u);
		prandom_u32();
		KT_EXPECT_NE(net_rand_state.s1, 0u);
	}
	net_rand_state = saved;
}

KTEST(lib_random, reseeding_keeps_every_word_alive)
{
	rnd_state saved = net_rand_state;
	for (int i = 0; i < 50; i++) {
		prandom_reseed();
		KT_EXPECT_GE(net_rand_state.s1, 2u);
		KT_EXPECT_GE(net_rand_state.s2, 8u);
		KT_EXPECT_GE(net_rand_state.s3, 16u);
	}
	net_rand_state = saved;
}

KTEST(lib_random, uuids_carry_version_4_and_variant_10)
{
	rnd_state saved = net_rand_state;
	net_rand_state = { 12345, 67890, 1234567 };
	uuid_be be;
	uuid_be_gen(&be);
	/* The four outputs lowest byte first, then the version and variant bits. */
	static const u8 want_be[16] = { 0x4c, 0x03, 0x13, 0xae, 0x71, 0x9e, 0x4d, 0x18,
					0x8e, 0x0c, 0x50, 0x90, 0x75, 0xa1, 0x2b, 0x1d };
	KT_EXPECT_MEMEQ(be.b, want_be, 16);

	net_rand_state = { 12345, 67890, 1234567 };
	uuid_le le;
	uuid_le_gen(&le);
	static const u8 want_le[16] = { 0x4c, 0x03, 0x13, 0xae, 0x71, 0x9e, 0x1d, 0x48,
					0x8e, 0x0c, 0x50, 0x90, 0x75, 0xa1, 0x2b, 0x1d };
	KT_EXPECT_MEMEQ(le.b, want_le, 16);

	/* Printed in their own forms, both show the version and variant in the same places. */
	for (int i = 0; i < 32; i++) {
		char text[40];
		uuid_be_gen(&be);
		snprintf(text, sizeof(text), "%pUb", &be);
		KT_EXPECT_EQ(text[14], '4');
		KT_EXPECT_TRUE(strchr("89ab", text[19]) != nullptr);
		uuid_le_gen(&le);
		snprintf(text, sizeof(text), "%pUl", &le);
		KT_EXPECT_EQ(text[14], '4');
		KT_EXPECT_TRUE(strchr("89ab", text[19]) != nullptr);
	}
	net_rand_state = saved;
}

KTEST(lib_random, services_offered_to_modules)
{
	const offered_symbol calls[] = {
		OFFERED(___ratelimit), OFFERED(prandom_u32_state), OFFERED(prandom_u32),
		OFFERED(prandom_bytes_state), OFFERED(prandom_bytes), OFFERED(prandom_seed),
		OFFERED(uuid_le_gen), OFFERED(uuid_be_gen), OFFERED(__udelay), OFFERED(__ndelay),
		OFFERED(debug_locks_off), OFFERED(bust_spinlocks),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
