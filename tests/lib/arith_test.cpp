/* Integer arithmetic the processor lacks, and the averages and limits built on it. */
#include <qarno/atomic64.h>
#include <qarno/average.h>
#include <qarno/bcd.h>
#include <qarno/dynamic_queue_limits.h>
#include <qarno/gcd.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/math64.h>
#include <qarno/printk.h>
#include "tests/ktest/console_text.h"
#include <qarno/proportions.h>
#include <qarno/reciprocal_div.h>

namespace {

/* xorshift: values of every magnitude, the same in every run */
struct rng {
	// The state must not be zero: the shifts and xors would then yield zero for ever.
	u64 x = 0x9e3779b97f4a7c15ull;
	u64 next()
	{
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		return x;
	}
	/* a value of a random bit length */
	u64 sized() { u64 v = next(); return v >> (v % 64); }
};

} // namespace

KTEST(lib_arith, div64_32_cases)
{
	static constexpr struct {
		u64 n;
		u32 d, r;
		u64 q;
	} cases[] = {
		{ 5, 7, 5, 0 },
		{ ~0ull, 1, 0, ~0ull },
		{ ~0ull, 0xffffffffu, 0, 0x100000001ull },
		{ ~0ull, 2, 1, 0x7fffffffffffffffull },
		{ 0x100000000ull, 0x10000, 0, 0x10000 },
		/* high word above the divisor: one hardware step, then the rest */
		{ 0xfffffffe00000001ull, 0xffffffffu, 0, 0xffffffffull },
		{ 0x123456789abcdef0ull, 12345, 0x123456789abcdef0ull % 12345, 0x123456789abcdef0ull / 12345 },
	};
	for (const auto &c : cases) {
		u64 n = c.n;
		// The quotient replaces n in place and the remainder is returned, so each case works on a
		// copy. For example, 2^64 - 1 is (2^32 - 1) * (2^32 + 1), hence the quotient 0x100000001
		// with nothing left over.
		KT_EXPECT_EQ(__div64_32(&n, c.d), c.r);
		KT_EXPECT_EQ(n, c.q);
	}
}

/* The compiler's 64-bit division is the reference. */
KTEST(lib_arith, divisions_agree_with_reference)
{
	rng r;
	int bad = 0;
	// Ends early once five mismatches are counted, so a broken division does not flood the log.
	for (int i = 0; i < 3000 && bad < 5; i++) {
		// Setting the low bit keeps the unsigned divisors from being zero.
		u64 n = r.sized(), d64 = r.sized() | 1;
		u32 d32 = (u32)r.sized() | 1;

		u64 q = n;
		u32 rem = __div64_32(&q, d32);
		if (q != n / d32 || rem != n % d32) {
			bad++;
			KT_EXPECT_EQ(q, n / d32);
			KT_EXPECT_EQ(rem, n % d32);
		}
		if (div64_u64(n, d64) != n / d64) {
			bad++;
			printk(KERN_ERR "div64_u64 %llx / %llx\n", n, d64);
			KT_EXPECT_EQ(div64_u64(n, d64), n / d64);
		}
		// Arithmetic shifts give both signs and many magnitudes. A shifted divisor can end up as
		// 0, which is replaced before it is used.
		s64 sn = (s64)r.next() >> (r.next() % 64), sd = (s64)r.next() >> (r.next() % 63 + 1);
		if (sd == 0)
			sd = -3;
		if (div64_s64(sn, sd) != sn / sd) {
			bad++;
			printk(KERN_ERR "div64_s64 %lld / %lld\n", sn, sd);
			KT_EXPECT_EQ(div64_s64(sn, sd), sn / sd);
		}
		s32 sd32 = (s32)(u32)r.next() >> (r.next() % 31);
		if (sd32 == 0)
			sd32 = 7;
		s32 srem;
		s64 sq = div_s64_rem(sn, sd32, &srem);
		if (sq != sn / sd32 || srem != sn % sd32) {
			bad++;
			printk(KERN_ERR "div_s64_rem %lld / %d\n", sn, sd32);
			KT_EXPECT_EQ(sq, sn / sd32);
			KT_EXPECT_EQ(srem, sn % sd32);
		}
	}
	KT_EXPECT_EQ(bad, 0);
}

// The remainder takes the dividend's sign, so that q * d + r gives n back: -7 / 2 is -3 with -1
// left, as -3 * 2 - 1 = -7. The fifth case divides -2^63 by -2^31, whose quotient 2^32 needs more
// than 32 bits.
KTEST(lib_arith, signed_divisions_truncate_toward_zero)
{
	static constexpr struct {
		s64 n;
		s32 d;
		s64 q;
		s32 r;
	} cases[] = {
		{ -7, 2, -3, -1 },
		{ 7, -2, -3, 1 },
		{ -7, -2, 3, -1 },
		{ 7, 2, 3, 1 },
		{ -0x7fffffffffffffffll - 1, -0x7fffffff - 1, 0x100000000ll, 0 },
		{ -0x7fffffffffffffffll - 1, 3, -3074457345618258602ll, -2 },
	};
	for (const auto &c : cases) {
		// Starts at a value no case expects, so a remainder that is never written shows up.
		s32 r = 99;
		KT_EXPECT_EQ(div_s64_rem(c.n, c.d, &r), c.q);
		KT_EXPECT_EQ(r, c.r);
	}
	KT_EXPECT_EQ(div64_s64(-7, -2), 3);
	KT_EXPECT_EQ(div64_s64(-7, 2), -3);
	KT_EXPECT_EQ(div64_s64(7, -0x100000000ll), 0);
	// The exact quotient lies just above -2^31. Truncation gives -0x7fffffff, where rounding down
	// would give -0x80000000.
	KT_EXPECT_EQ(div64_s64(-0x7fffffffffffffffll, 0x100000000ll), -0x7fffffffll);
}

/* Divisors of 33 bits and more, where the shifted estimate needs its correction. */
KTEST(lib_arith, div64_u64_wide_divisors)
{
	static constexpr u64 divisors[] = { 0x100000000ull, 0x100000001ull, 0x1ffffffffull,
					    0x8000000000000000ull, 0xffffffffffffffffull,
					    0x123456789ull, 0xfffffffffffull };
	static constexpr u64 dividends[] = { 0, 1, 0xffffffffull, 0x100000000ull, 0x1ffffffffull,
					     0x8000000000000000ull, ~0ull, 0xfedcba9876543210ull };
	for (u64 d : divisors)
		for (u64 n : dividends) {
			// Exact multiples of d and the values one below them are where a quotient estimate
			// that is off by one shows. The products and n - 1 may wrap; whatever comes out is
			// still a valid dividend.
			const u64 near[] = { n, n - 1, n + 1, d * (n >> 40), d * (n >> 40) - 1 };
			for (u64 m : near)
				if (div64_u64(m, d) != m / d) {
					printk(KERN_ERR "div64_u64 %llx / %llx\n", m, d);
					KT_EXPECT_EQ(div64_u64(m, d), m / d);
				}
		}
}

KTEST(lib_arith, iter_div_u64_rem_small_quotients)
{
	u64 rem;
	// 2999999999 is 2 * 1000000000 + 999999999, the largest remainder this divisor allows.
	KT_EXPECT_EQ(iter_div_u64_rem(2999999999ull, 1000000000, &rem), 2u);
	KT_EXPECT_EQ(rem, 999999999ull);
	KT_EXPECT_EQ(iter_div_u64_rem(5, 7, &rem), 0u);
	KT_EXPECT_EQ(rem, 5ull);
	KT_EXPECT_EQ(iter_div_u64_rem(0x100000000ull, 0x80000000u, &rem), 2u);
	KT_EXPECT_EQ(rem, 0ull);
}

KTEST(lib_arith, int_sqrt_is_the_floor)
{
	// The pairs sit on both sides of a step: 0x40000000 is 32768 squared and the value before it
	// still gives 32767. 0xfffe0001 is 65535 squared, the last square that fits in 32 bits.
	static constexpr struct {
		unsigned long x, y;
	} cases[] = {
		{ 0, 0 }, { 1, 1 }, { 3, 1 }, { 4, 2 }, { 8, 2 }, { 9, 3 },
		{ 0x3fffffff, 32767 }, { 0x40000000, 32768 }, { 0xfffe0001, 65535 }, { 0xffffffff, 65535 },
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(int_sqrt(c.x), c.y);

	rng r;
	for (int i = 0; i < 2000; i++) {
		unsigned long x = (unsigned long)r.sized();
		// y is 64 bits wide for the check below: for y = 65535, (y + 1) squared is 2^32, which a
		// 32-bit product would turn into 0.
		u64 y = int_sqrt(x);
		if (!(y * y <= x && (y + 1) * (y + 1) > x)) {
			printk(KERN_ERR "int_sqrt(%lu) = %llu\n", x, y);
			KT_EXPECT_TRUE(false);
			break;
		}
	}
}

KTEST(lib_arith, reciprocal_value_and_divide)
{
	// The value is 2^32 / k rounded up and cut to 32 bits. For 1 that is 2^32, which leaves 0, so
	// 1 cannot be used as a divisor and the list below starts at 2.
	KT_EXPECT_EQ(reciprocal_value(1), 0u);
	KT_EXPECT_EQ(reciprocal_value(3), 0x55555556u);
	KT_EXPECT_EQ(reciprocal_value(2), 0x80000000u);
	KT_EXPECT_EQ(reciprocal_value(0xffffffffu), 2u);

	/* exact while a * k stays below 2^32 (object indices, array parts) */
	static constexpr u32 divisors[] = { 2, 3, 7, 24, 96, 192, 1000, 4095, 65537 };
	for (u32 k : divisors) {
		u32 r = reciprocal_value(k);
		// The largest a for which a * k fits in 32 bits. With k = 65537 it is 65535, so the
		// dividends k - 1, k and k + 1 are beyond it and the loop skips them.
		u32 limit = 0xffffffffu / k;
		const u32 dividends[] = { 0u, 1u, k - 1, k, k + 1, limit / 2, limit - 1, limit };
		for (u32 a : dividends)
			if (a <= limit && reciprocal_divide(a, r) != a / k) {
				printk(KERN_ERR "%u / %u\n", a, k);
				KT_EXPECT_EQ(reciprocal_divide(a, r), a / k);
			}
	}
}

KTEST(lib_arith, bcd_gcd_lcm)
{
	KT_EXPECT_EQ(_bin2bcd(99), 0x99);
	KT_EXPECT_EQ(_bin2bcd(0), 0x00);
	KT_EXPECT_EQ(_bin2bcd(7), 0x07);
	/* above 99 only the low 8 bits of the packed form stay */
	KT_EXPECT_EQ(_bin2bcd(255), 0x95);
	KT_EXPECT_EQ(_bcd2bin(0x59), 59u);
	KT_EXPECT_EQ(_bcd2bin(0x00), 0u);
	KT_EXPECT_EQ(bcd2bin(bin2bcd(42)), 42u);
	// 0xffffffff is 0xffff * 0x10001, so the smaller operand is itself the divisor.
	KT_EXPECT_EQ(gcd(0xffffffff, 0xffff), 0xfffful);

	static constexpr struct {
		unsigned long a, b, gcd, lcm;
	} cases[] = {
		{ 0, 0, 0, 0 }, { 12, 0, 12, 12 }, { 0, 5, 5, 5 }, { 4, 6, 2, 12 }, { 6, 4, 2, 12 },
		{ 17, 5, 1, 85 }, { 1071, 462, 21, 23562 }, { 65536, 4096, 4096, 65536 },
	};
	for (const auto &c : cases) {
		KT_EXPECT_EQ(gcd(c.a, c.b), c.gcd);
		// With one operand 0 the result is the other operand, not 0; only two zeros give 0.
		KT_EXPECT_EQ(lcm(c.a, c.b), c.lcm);
	}
}

KTEST(lib_arith, atomic64_operations)
{
	atomic64 v = ATOMIC64_INIT(0);

	// The result is the old value less one even when nothing is stored: 0 returns -1 and stays 0.
	KT_EXPECT_EQ(atomic64_dec_if_positive(&v), -1);
	KT_EXPECT_EQ(atomic64_read(&v), 0);
	atomic64_set(&v, 1);
	KT_EXPECT_EQ(atomic64_dec_if_positive(&v), 0);
	KT_EXPECT_EQ(atomic64_read(&v), 0);

	/* carries and borrows cross the word boundary */
	atomic64_set(&v, 0xffffffffll);
	KT_EXPECT_EQ(atomic64_add_return(1, &v), 0x100000000ll);
	KT_EXPECT_EQ(atomic64_sub_return(2, &v), 0xfffffffell);
	atomic64_sub(0x100000000ll, &v);
	KT_EXPECT_EQ(atomic64_read(&v), -2);
	// -2 - (2^63 - 1) is one below the smallest 64-bit value, so it comes round to the largest.
	atomic64_add(-0x7fffffffffffffffll, &v);
	KT_EXPECT_EQ(atomic64_read(&v), 0x7fffffffffffffffll); /* wrapped */

	atomic64_set(&v, 5);
	// The last argument is the value that forbids the addition. The result tells whether it took
	// place: 0 leaves 5 alone, 1 makes it 5 + 3 = 8.
	KT_EXPECT_EQ(atomic64_add_unless(&v, 3, 5), 0);
	KT_EXPECT_EQ(atomic64_read(&v), 5);
	KT_EXPECT_EQ(atomic64_add_unless(&v, 3, 4), 1);
	KT_EXPECT_EQ(atomic64_read(&v), 8);

	// The old value comes back whether or not the exchange happened; it happened only if that
	// equals the expected value.
	KT_EXPECT_EQ(atomic64_cmpxchg(&v, 7, 100), 8);
	KT_EXPECT_EQ(atomic64_read(&v), 8);
	KT_EXPECT_EQ(atomic64_cmpxchg(&v, 8, 0x123456789ll), 8);
	KT_EXPECT_EQ(atomic64_xchg(&v, -1), 0x123456789ll);
	KT_EXPECT_EQ(atomic64_read(&v), -1);
}

KTEST(lib_arith, atomic64_restores_interrupt_state)
{
	atomic64 v = ATOMIC64_INIT(1);
	// Puts the caller's interrupt state back at the end, since the test switches it both ways.
	guard<irqsave> g;

	local_irq_enable();
	atomic64_add(1, &v);
	KT_EXPECT_FALSE(arch_irqs_disabled());
	local_irq_disable();
	atomic64_add(1, &v);
	KT_EXPECT_TRUE(arch_irqs_disabled());
	KT_EXPECT_EQ(atomic64_read(&v), 3);
}

KTEST(lib_arith, ewma)
{
	kt_expect_warning("ewma_init");
	ewma avg;
	ewma_init(&avg, 1024, 8);
	// Both parameters are kept as base-2 logarithms: 1024 is 2^10 and 8 is 2^3.
	KT_EXPECT_EQ(avg.factor, 10u);
	KT_EXPECT_EQ(avg.weight, 3u);

	/* the first sample is taken as it is, scaled */
	KT_EXPECT_EQ(ewma_add(&avg, 100), &avg);
	KT_EXPECT_EQ(avg.internal, 100ul << 10);
	for (int i = 0; i < 50; i++)
		ewma_add(&avg, 100);
	// A steady input does not drift: (7 * 102400 + 102400) / 8 is 102400 again.
	KT_EXPECT_EQ(ewma_read(&avg), 100ul);

	/* a new sample weighs 1/8: (7 * 102400 + 204800) / 8 */
	ewma_add(&avg, 200);
	KT_EXPECT_EQ(avg.internal, 115200ul);
	// 115200 / 1024 is 112.5, and reading drops the fraction.
	KT_EXPECT_EQ(ewma_read(&avg), 112ul);

	/* not powers of two: a warning, and the floors of the logarithms */
	size_t mark = log_mark();
	ewma_init(&avg, 1000, 6);
	// The text includes where in lib/average the warning stands, so moving it there means changing
	// this too.
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/lib/average:39 "));
	KT_EXPECT_EQ(avg.factor, 9u);
	KT_EXPECT_EQ(avg.weight, 2u);
	KT_EXPECT_EQ(avg.internal, 0u);
}

KTEST(lib_arith, fprop_new_period)
{
	fprop_global g;
	KT_EXPECT_EQ(fprop_global_init(&g), 0);
	// The total starts at 1, not 0, which is why the sums in the tests below are one above the
	// events they add.
	KT_EXPECT_EQ(g.events, 1);

	/* one event (the start value) or none: the period stays */
	KT_EXPECT_FALSE(fprop_new_period(&g, 1));
	g.events = 0;
	KT_EXPECT_FALSE(fprop_new_period(&g, 1));
	KT_EXPECT_EQ(g.period, 0u);
	KT_EXPECT_EQ(g.sequence.sequence, 0u);

	g.events = 1000;
	KT_EXPECT_TRUE(fprop_new_period(&g, 3));
	// Each period halves the total: 1000 / 2^3 = 125.
	KT_EXPECT_EQ(g.events, 125);
	KT_EXPECT_EQ(g.period, 3u);
	KT_EXPECT_EQ(g.sequence.sequence, 2u); /* even again */

	KT_EXPECT_TRUE(fprop_new_period(&g, 64));
	KT_EXPECT_EQ(g.events, 0);
	// Period numbers add up, 3 + 64, even when the total has aged to nothing.
	KT_EXPECT_EQ(g.period, 67u);
}

KTEST(lib_arith, fprop_local_aging_and_fractions)
{
	fprop_global g;
	fprop_local_single s;
	fprop_local_percpu pc;
	unsigned long num, den;

	fprop_global_init(&g);
	fprop_local_init_single(&s);
	fprop_local_init_percpu(&pc);

	for (int i = 0; i < 80; i++)
		__fprop_inc_single(&g, &s);
	for (int i = 0; i < 19; i++)
		__fprop_inc_percpu(&g, &pc);
	// 1 from the start, 80 from s and 19 from pc.
	KT_EXPECT_EQ(g.events, 100);
	fprop_fraction_single(&g, &s, &num, &den);
	KT_EXPECT_EQ(num, 80ul);
	KT_EXPECT_EQ(den, 100ul);

	/* three periods behind: divided by 8 when next touched */
	fprop_new_period(&g, 3);
	// A new period ages only the global total. A local counter keeps its old count until it is
	// next used, when it catches up by the difference in periods.
	KT_EXPECT_EQ(s.events, 80u);
	fprop_fraction_single(&g, &s, &num, &den);
	// 80 >> 3 is 10 and 100 >> 3 is 12, so the share stays close to 80 in 100.
	KT_EXPECT_EQ(num, 10ul);
	KT_EXPECT_EQ(den, 12ul);
	KT_EXPECT_EQ(s.period, 3u);
	__fprop_inc_percpu(&g, &pc);
	KT_EXPECT_EQ(pc.events, 3); /* 19 >> 3, then one more */

	/* 32 periods behind: nothing left */
	g.events = 1000;
	fprop_new_period(&g, 32);
	fprop_fraction_single(&g, &s, &num, &den);
	KT_EXPECT_EQ(num, 0ul);
	KT_EXPECT_EQ(den, 1ul); /* 1000 >> 32 is 0: never a zero denominator */
	fprop_fraction_percpu(&g, &pc, &num, &den);
	KT_EXPECT_EQ(num, 0ul);
	KT_EXPECT_EQ(pc.events, 0);

	/* more events at the source than in total: the share is 1 */
	s.events = 50;
	g.events = 20;
	fprop_fraction_single(&g, &s, &num, &den);
	KT_EXPECT_EQ(num, 50ul);
	// The denominator is raised from 20 to the numerator, so a fraction never exceeds 1.
	KT_EXPECT_EQ(den, 50ul);
	s.events = 0;
	fprop_fraction_single(&g, &s, &num, &den);
	KT_EXPECT_EQ(num, 0ul);
	KT_EXPECT_EQ(den, 20ul);
}

KTEST(lib_arith, fprop_inc_percpu_max)
{
	fprop_global g;
	fprop_local_percpu a;
	fprop_global_init(&g);
	fprop_local_init_percpu(&a);

	/* a numerator of 0 is always counted, even with a share limit of 0 */
	__fprop_inc_percpu_max(&g, &a, 0);
	KT_EXPECT_EQ(a.events, 1);
	// Now the share is 1 of 2, above a limit of 0, so neither counter moves.
	__fprop_inc_percpu_max(&g, &a, 0);
	KT_EXPECT_EQ(a.events, 1);

	/* limit one half: 1/2 is not above it, 2/3 after the count would be next time */
	__fprop_inc_percpu_max(&g, &a, 512);
	KT_EXPECT_EQ(a.events, 2);
	KT_EXPECT_EQ(g.events, 3);
	// Here 2 of 3 is above one half, so the event is not counted.
	__fprop_inc_percpu_max(&g, &a, 512);
	KT_EXPECT_EQ(a.events, 2);

	/* 1024 and more: always counted, aged first */
	for (int i = 0; i < 10; i++)
		__fprop_inc_percpu_max(&g, &a, 1024);
	KT_EXPECT_EQ(a.events, 12);
	g.events = 100;
	fprop_new_period(&g, 1);
	__fprop_inc_percpu_max(&g, &a, 5000);
	// One period halves 12 to 6 before the new event is added; the total likewise goes from 100 to
	// 50 and then 51.
	KT_EXPECT_EQ(a.events, 7);
	KT_EXPECT_EQ(g.events, 51);
}

namespace {

/* The queue state that makes each branch of a completion happen. */
struct dql_state {
	u32 limit, num_queued, num_completed, prev_num_queued, prev_ovlimit, last_obj_cnt;
};

// dql_init() resets the limits and the slack record, so a test sets min_limit or max_limit after
// this call. base shifts only the running totals; the limit, the overrun and the object count are
// sizes and stay as given.
void dql_setup(dql *d, const dql_state &s, u32 base)
{
	dql_init(d, 1000);
	d->limit = s.limit;
	d->num_queued = base + s.num_queued;
	d->num_completed = base + s.num_completed;
	d->prev_num_queued = base + s.prev_num_queued;
	d->prev_ovlimit = s.prev_ovlimit;
	d->last_obj_cnt = s.last_obj_cnt;
}

} // namespace

/* Totals wrap: each case must give the same limits at 0 and just below 2^32. */
KTEST(lib_arith, dql_starved_queue_grows)
{
	static constexpr u32 bases[] = { 0u, 0xffffff00u };
	for (u32 base : bases) {
		dql d;
		/* 250 in flight over a limit of 100; all 250 complete: the queue ran empty */
		dql_setup(&d, { 100, 1250, 1000, 1100, 30, 50 }, base);
		// Leftover values that the completion must replace: growing the limit starts a new slack
		// period.
		d.lowest_slack = 7;
		d.slack_start_time = 0;
		dql_completed(&d, 250);
		/* 100 + (1250 - 1100) + 30 */
		KT_EXPECT_EQ(d.limit, 280u);
		// adj_limit is the limit plus the completed total, the point up to which the queued total
		// may run.
		KT_EXPECT_EQ(d.adj_limit, base + 280 + 1250);
		KT_EXPECT_EQ(d.prev_ovlimit, 0u); /* the limit changed */
		KT_EXPECT_EQ(d.num_completed, base + 1250);
		KT_EXPECT_EQ(d.prev_num_queued, base + 1250);
		KT_EXPECT_EQ(d.prev_last_obj_cnt, 50u);
		KT_EXPECT_EQ(d.lowest_slack, 0xffffffffu);
		KT_EXPECT_EQ(d.slack_start_time, (u32)jiffies);

		/* the same with a max limit: clamped */
		dql_setup(&d, { 100, 1250, 1000, 1100, 30, 50 }, base);
		d.max_limit = 200;
		dql_completed(&d, 250);
		KT_EXPECT_EQ(d.limit, 200u);
	}
}

KTEST(lib_arith, dql_slack_shrinks_after_hold_time)
{
	// At the second base the totals straddle the wrap: 500 becomes 0xfffffff4 and 1500 becomes
	// 988, so only their differences mean anything.
	static constexpr u32 bases[] = { 0u, 0xfffffe00u };
	for (u32 base : bases) {
		dql d;
		unsigned long start = jiffies;
		/* busy: 1500 queued, limit 1000, 300 complete: slack 1000 - 2 * 300 */
		dql_setup(&d, { 1000, 1500, 0, 500, 0, 0 }, base);
		dql_completed(&d, 300);
		KT_EXPECT_EQ(d.limit, 1000u);
		KT_EXPECT_EQ(d.lowest_slack, 400u);
		// 1500 in flight over a limit of 1000.
		KT_EXPECT_EQ(d.prev_ovlimit, 500u);
		KT_EXPECT_EQ(d.adj_limit, base + 1300);

		/* past the hold time the smallest slack of the period comes off */
		jiffies = start + 1001;
		// The clock is one tick past the hold time of 1000 that dql_setup() passes. The limit
		// loses the 400 recorded by the first completion: 1000 - 400 = 600.
		dql_completed(&d, 100);
		KT_EXPECT_EQ(d.limit, 600u);
		KT_EXPECT_EQ(d.lowest_slack, 0xffffffffu);
		KT_EXPECT_EQ(d.slack_start_time, (u32)jiffies);
		KT_EXPECT_EQ(d.prev_ovlimit, 0u);

		/* the same, but never below the min limit */
		jiffies = start;
		// The clock is set back before this, so the hold time counts from start again.
		dql_setup(&d, { 1000, 1500, 0, 500, 0, 0 }, base);
		d.min_limit = 700;
		dql_completed(&d, 300);
		jiffies = start + 1001;
		dql_completed(&d, 100);
		KT_EXPECT_EQ(d.limit, 700u);
		// Puts the shared clock back for the next base and for later tests.
		jiffies = start;
	}
}

KTEST(lib_arith, dql_reset_and_queuing)
{
	dql d = {};
	KT_EXPECT_EQ(dql_init(&d, 1000), 0);
	KT_EXPECT_EQ(d.max_limit, DQL_MAX_LIMIT);
	KT_EXPECT_EQ(d.lowest_slack, 0xffffffffu);

	dql_queued(&d, 100);
	// The limit is still 0, so 100 queued objects overrun it by 100.
	KT_EXPECT_EQ(dql_avail(&d), -100);
	dql_completed(&d, 100);
	// All 100 objects completed with the queue over its limit, so the limit grows by that overrun.
	KT_EXPECT_EQ(d.limit, 100u);
	KT_EXPECT_EQ(dql_avail(&d), 100);

	d.min_limit = 500;
	u32 adj = d.adj_limit;
	dql_reset(&d);
	KT_EXPECT_EQ(d.limit, 0u);
	// A reset leaves adj_limit at its old value; the next completion works it out anew.
	KT_EXPECT_EQ(d.adj_limit, adj);
	KT_EXPECT_EQ(d.num_queued, 0u);
	KT_EXPECT_EQ(d.num_completed, 0u);
	KT_EXPECT_EQ(d.min_limit, 500u);

	dql_queued(&d, 10);
	dql_completed(&d, 10);
	// The overrun alone would give 10, which min_limit raises to 500. Adding the 10 completed
	// makes adj_limit 510.
	KT_EXPECT_EQ(d.limit, 500u);
	KT_EXPECT_EQ(d.adj_limit, 510u);
}
