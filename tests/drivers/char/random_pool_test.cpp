/*
 * The pools' mixing, hashing and accounting against fixed states. The
 * expected words and bytes were worked out apart from this code, from the
 * mixing rule, the twist table and the SHA-1 compression function.
 */
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/random.h>
#include <qarno/string.h>
#include "drivers/char/random_pool.h"
#include "tests/ktest/log_text.h"

namespace {

constexpr pool_shape out_shape = { 32, { 26, 20, 14, 7, 1 } };
constexpr pool_shape in_shape = { 128, { 103, 76, 51, 25, 1 } };

u32 small_words[32];
u32 big_words[128];

entropy_pool fresh(const pool_shape *shape, u32 *words, int n, int limited)
{
	memset(words, 0, n * sizeof(u32));
	return { shape, words, "test", nullptr, (u32)limited, 0, 0, 0, 0, 0, 0, {} };
}

/* The counters of the three pools, put back when a test is done with them. */
struct saved_pools {
	entropy_pool *pools[3] = { &input_pool, &blocking_pool, &nonblocking_pool };
	s32 bits[3], credited[3];
	unsigned init[3];
	unsigned long flags;
	saved_pools()
	{
		flags = local_irq_save();
		for (int i = 0; i < 3; i++) {
			bits[i] = pools[i]->entropy_bits;
			credited[i] = pools[i]->credited_bits;
			init[i] = pools[i]->initialized;
		}
	}
	~saved_pools()
	{
		for (int i = 0; i < 3; i++) {
			pools[i]->entropy_bits = bits[i];
			pools[i]->credited_bits = credited[i];
			pools[i]->initialized = init[i];
		}
		local_irq_restore(flags);
	}
};

} // namespace

KTEST(random_pool, geometry_of_the_three_pools)
{
	const entropy_pool *pools[] = { &input_pool, &blocking_pool, &nonblocking_pool };
	const char *names[] = { "input", "blocking", "nonblocking" };
	const int words[] = { 128, 32, 32 }, limited[] = { 1, 1, 0 };
	const int taps[2][5] = { { 103, 76, 51, 25, 1 }, { 26, 20, 14, 7, 1 } };
	for (int p = 0; p < 3; p++) {
		KT_EXPECT_STREQ(pools[p]->name, names[p]);
		KT_EXPECT_EQ(pools[p]->shape->words, words[p]);
		KT_EXPECT_EQ((int)pools[p]->limited, limited[p]);
		KT_EXPECT_EQ(pools[p]->source, p ? &input_pool : nullptr);
		for (int t = 0; t < 5; t++)
			KT_EXPECT_EQ(pools[p]->shape->taps[t], taps[p ? 1 : 0][t]);
	}
}

/* Bytes are taken signed: 0x80 and 0xff spread ones into the high bits before the twist. */
KTEST(random_pool, mixing_walks_down_from_the_end_and_twists_each_word)
{
	entropy_pool p = fresh(&out_shape, small_words, 32, 1);
	const u8 in[] = { 0x01, 0x80, 0xff, 0x41 };
	u32 out[16];
	_mix_pool_bytes(&p, in, sizeof(in), out);
	KT_EXPECT_EQ(small_words[31], 0x3b6e20c8u);
	KT_EXPECT_EQ(small_words[30], 0xb898de6eu);
	KT_EXPECT_EQ(small_words[29], 0x3382c4fau);
	KT_EXPECT_EQ(small_words[28], 0x71a8190fu);
	for (int i = 0; i < 28; i++)
		KT_EXPECT_EQ(small_words[i], 0u);
	KT_EXPECT_EQ(p.add_index, 28u);
	KT_EXPECT_EQ(p.rotate, 28u);
	/* The words from the mixing position downwards, wrapping. */
	KT_EXPECT_EQ(out[0], 0x71a8190fu);
	KT_EXPECT_EQ(out[1], 0u);
	/* A pass through word 0 rotates by 14 instead of 7. */
	entropy_pool q = fresh(&out_shape, small_words, 32, 1);
	q.add_index = 1;
	_mix_pool_bytes(&q, in, 2, nullptr);
	KT_EXPECT_EQ(q.add_index, 31u);
	KT_EXPECT_EQ(q.rotate, 21u);
	KT_EXPECT_EQ(small_words[0], 0x3b6e20c8u);
}

KTEST(random_pool, extraction_hashes_the_pool_and_feeds_the_hash_back)
{
	entropy_pool p = fresh(&out_shape, small_words, 32, 1);
	const u8 in[] = { 0x01, 0x80, 0xff, 0x41 };
	_mix_pool_bytes(&p, in, sizeof(in), nullptr);
	u8 out[EXTRACT_SIZE];
	extract_buf(&p, out);
	const u8 first[] = { 0xe7, 0xef, 0x87, 0x42, 0x7f, 0x88, 0xa8, 0xbe, 0x16, 0x80 };
	KT_EXPECT_MEMEQ(out, first, sizeof(first));
	/* The same state never gives the same bytes twice: the hash went back into the pool. */
	extract_buf(&p, out);
	const u8 second[] = { 0x13, 0xda, 0xe0, 0x30, 0x0a, 0x40, 0xd6, 0xfe, 0x78, 0x84 };
	KT_EXPECT_MEMEQ(out, second, sizeof(second));
	KT_EXPECT_EQ(p.add_index, 20u);
	KT_EXPECT_EQ(p.rotate, 315u);

	/* The input pool's size: eight blocks. */
	entropy_pool q = fresh(&in_shape, big_words, 128, 1);
	extract_buf(&q, out);
	const u8 input[] = { 0x97, 0x1d, 0xf4, 0xbd, 0x83, 0x4d, 0x7e, 0x84, 0xba, 0xe7 };
	KT_EXPECT_MEMEQ(out, input, sizeof(input));
	KT_EXPECT_EQ(q.add_index, 108u);
	KT_EXPECT_EQ(q.rotate, 140u);
}

KTEST(random_pool, credits_stay_within_zero_and_the_capacity)
{
	saved_pools s;
	entropy_pool p = fresh(&out_shape, small_words, 32, 1);
	struct step {
		int credit, bits, credited;
		bool initialized;
	} steps[] = {
		{ 0, 0, 0, false },        { 100, 100, 100, false }, { -30, 70, 100, false },
		{ 28, 98, 128, false },    { 1, 99, 129, true },     { 5000, 1024, 129, true },
		{ -2000, 0, 129, true },
	};
	for (const step &st : steps) {
		credit_entropy_bits(&p, st.credit);
		KT_EXPECT_EQ(p.entropy_bits, st.bits);
		KT_EXPECT_EQ(p.credited_bits, st.credited);
		KT_EXPECT_EQ((bool)p.initialized, st.initialized);
	}
	input_pool.entropy_bits = 0;
	credit_entropy_bits(&input_pool, 5000);
	KT_EXPECT_EQ(input_pool.entropy_bits, 4096);
}

/*
 * A limited pool gives no more than its credit; the unlimited one gives
 * all that is asked and its credit ends at 0; min and reserve hold back.
 */
KTEST(random_pool, extraction_debits_the_credit)
{
	saved_pools s;
	u8 buf[40];
	input_pool.entropy_bits = 100;
	KT_EXPECT_EQ(extract_entropy(&input_pool, buf, 20, 0, 0), 12);
	KT_EXPECT_EQ(input_pool.entropy_bits, 4);
	input_pool.entropy_bits = 100;
	KT_EXPECT_EQ(extract_entropy(&input_pool, buf, 5, 0, 0), 5);
	KT_EXPECT_EQ(input_pool.entropy_bits, 60);
	/* Below min + reserve nothing is taken; at it, only what lies above the reserve. */
	input_pool.entropy_bits = 100;
	KT_EXPECT_EQ(extract_entropy(&input_pool, buf, 20, 8, 5), 0);
	KT_EXPECT_EQ(input_pool.entropy_bits, 100);
	KT_EXPECT_EQ(extract_entropy(&input_pool, buf, 20, 4, 5), 7);
	KT_EXPECT_EQ(input_pool.entropy_bits, 44);

	/* The non-blocking pool refills only from a source holding more than its threshold and reserve. */
	input_pool.entropy_bits = 0;
	nonblocking_pool.entropy_bits = 16;
	KT_EXPECT_EQ(extract_entropy(&nonblocking_pool, buf, 30, 0, 0), 30);
	KT_EXPECT_EQ(nonblocking_pool.entropy_bits, 0);
	/* 30 bytes asked: 30 taken from the input pool (reserve 16 bytes), credited 8 bits each, then debited. */
	input_pool.entropy_bits = 4096;
	nonblocking_pool.entropy_bits = 0;
	KT_EXPECT_EQ(extract_entropy(&nonblocking_pool, buf, 30, 0, 0), 30);
	KT_EXPECT_EQ(input_pool.entropy_bits, 4096 - 240);
	KT_EXPECT_EQ(nonblocking_pool.entropy_bits, 0);
	/* The blocking pool takes at least the read threshold's 8 bytes. */
	input_pool.entropy_bits = 4096;
	blocking_pool.entropy_bits = 0;
	KT_EXPECT_EQ(extract_entropy(&blocking_pool, buf, 3, 0, 0), 3);
	KT_EXPECT_EQ(input_pool.entropy_bits, 4096 - 64);
	KT_EXPECT_EQ(blocking_pool.entropy_bits, 40);
}

KTEST(random_pool, uuids_and_ranges)
{
	u8 a[16], b[16];
	generate_random_uuid(a);
	generate_random_uuid(b);
	KT_EXPECT_NE(memcmp(a, b, 16), 0);
	KT_EXPECT_EQ(a[6] >> 4, 4);
	KT_EXPECT_EQ(a[8] >> 6, 2);
	KT_EXPECT_EQ(randomize_range(0x10000, 0x12000, 0x2000), 0ul);
	for (int i = 0; i < 16; i++) {
		unsigned long r = randomize_range(0x10000, 0x20000, 0x1000);
		KT_EXPECT_EQ(r & 0xfff, 0ul);
		KT_EXPECT_GE(r, 0x10000ul);
		KT_EXPECT_LE(r, 0x1f000ul);
	}
	/* Successive words differ: the hash state runs on. */
	KT_EXPECT_NE(get_random_int(), get_random_int());
}

KTEST(random_pool, debug_messages_show_the_three_credits_first)
{
	saved_pools s;
	input_pool.entropy_bits = 12;
	blocking_pool.entropy_bits = 345;
	nonblocking_pool.entropy_bits = 6;
	u64 mark = ring_mark();
	credit_entropy_bits(&input_pool, 3); /* silent without the parameter */
	random_debug = true;
	credit_entropy_bits(&input_pool, -35);
	u8 b[4];
	extract_entropy(&nonblocking_pool, b, 4, 0, 0);
	random_debug = false;
	size_t len;
	KT_EXPECT_STREQ(ring_text_since(mark, &len),
			"random 0015 0345 0006: added -35 entropy credits to input\n"
			"random 0015 0345 0006: negative entropy/overflow\n"
			"random 0000 0345 0006: going to reseed nonblocking with 64 bits (32 of 6 requested)\n"
			"random 0000 0345 0006: trying to extract 64 bits from input\n"
			"random 0000 0345 0006: debiting 0 entropy credits from input\n"
			"random 0000 0345 0006: trying to extract 32 bits from nonblocking\n"
			"random 0000 0345 0000: debiting 32 entropy credits from nonblocking (unlimited)\n");
}
