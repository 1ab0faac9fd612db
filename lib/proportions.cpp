/*
 * Flexible proportions. The global count halves at each new period at
 * once; a source's count is shifted by the periods it missed when it is
 * next touched. A source 32 or more periods behind has nothing left.
 */
#include <qarno/proportions.h>
#include <qarno/seqlock.h>

namespace {

// The volatile access makes the compiler load the value once here and not fetch it again later.
template <typename T> T read_once(const T &x) { return *(const volatile T *)&x; }

void reflect_period_single(fprop_global *p, fprop_local_single *pl)
{
	u32 period = read_once(p->period);

	if (pl->period == period)
		return;
	// With interrupts off, the shift and the new period are stored as one step; otherwise an
	// interrupt between them could age the same events twice.
	guard<irqsave> g;
	/* an interrupt may have aged it meanwhile */
	if (pl->period >= period)
		return;
	u32 behind = period - pl->period;
	// 40 events left 3 periods behind become 5.
	pl->events = behind < 32 ? pl->events >> behind : 0;
	pl->period = period;
}

void reflect_period_percpu(fprop_global *p, fprop_local_percpu *pl)
{
	u32 period = read_once(p->period);

	if (pl->period == period)
		return;
	guard<irqsave> g;
	if (pl->period >= period)
		return;
	u32 behind = period - pl->period;
	pl->events = behind < 32 ? pl->events >> behind : 0;
	pl->period = period;
}

/* At most 1 and never over a zero denominator. */
void clamp_fraction(s64 num, s64 den, unsigned long *numerator, unsigned long *denominator)
{
	// A local count can exceed the global one: 7 over 5 is reported as 7/7, and 0 over 0 as 0/1.
	if (den <= num)
		den = num ? num : 1;
	*numerator = (unsigned long)num;
	*denominator = (unsigned long)den;
}

} // namespace

int fprop_global_init(fprop_global *p)
{
	// Starting at 1 keeps the denominator above zero before the first event.
	p->events = 1;
	p->period = 0;
	p->sequence = {};
	return 0;
}

void fprop_global_destroy(fprop_global *) {}

bool fprop_new_period(fprop_global *p, int periods)
{
	guard<irqsave> g;
	s64 events = p->events;

	// Nothing worth halving: the period stays put, so local counts do not age either.
	if (events <= 1)
		return false;
	write_seqcount_begin(&p->sequence);
	// 1000 events over 3 periods leave 125. Shifting a 64-bit value by 64 or more is undefined,
	// hence the explicit 0.
	p->events = periods < 64 ? events >> periods : 0;
	p->period += (u32)periods;
	write_seqcount_end(&p->sequence);
	return true;
}

/* Both local kinds count and read the same way; only their period catch-up differs. */
template <typename L, void (*reflect)(fprop_global *, L *)> void inc_local(fprop_global *p, L *pl)
{
	// Age first, or the new event would be halved with the old ones: 8 events one period behind
	// must give 5, not 4.
	reflect(p, pl);
	pl->events++;
	p->events++;
}

template <typename L, void (*reflect)(fprop_global *, L *)>
void fraction_of(fprop_global *p, L *pl, unsigned long *numerator, unsigned long *denominator)
{
	s64 num, den;

	read_seqcount(&p->sequence, [&] {
		// Repeating this is harmless: once the periods match, reflect changes nothing.
		reflect(p, pl);
		num = pl->events;
		den = read_once(p->events);
	});
	clamp_fraction(num, den, numerator, denominator);
}

int fprop_local_init_single(fprop_local_single *pl)
{
	pl->events = 0;
	// A source created late catches up on first use, with no events to lose.
	pl->period = 0;
	return 0;
}

void fprop_local_destroy_single(fprop_local_single *) {}

void __fprop_inc_single(fprop_global *p, fprop_local_single *pl)
{
	inc_local<fprop_local_single, reflect_period_single>(p, pl);
}

void fprop_fraction_single(fprop_global *p, fprop_local_single *pl, unsigned long *numerator,
			   unsigned long *denominator)
{
	fraction_of<fprop_local_single, reflect_period_single>(p, pl, numerator, denominator);
}

int fprop_local_init_percpu(fprop_local_percpu *pl)
{
	pl->events = 0;
	pl->period = 0;
	return 0;
}

void fprop_local_destroy_percpu(fprop_local_percpu *) {}

void __fprop_inc_percpu(fprop_global *p, fprop_local_percpu *pl)
{
	inc_local<fprop_local_percpu, reflect_period_percpu>(p, pl);
}

void fprop_fraction_percpu(fprop_global *p, fprop_local_percpu *pl, unsigned long *numerator,
			   unsigned long *denominator)
{
	fraction_of<fprop_local_percpu, reflect_period_percpu>(p, pl, numerator, denominator);
}

void __fprop_inc_percpu_max(fprop_global *p, fprop_local_percpu *pl, unsigned int max_frac)
{
	if (max_frac < FPROP_FRAC_BASE) {
		unsigned long numerator, denominator;
		fprop_fraction_percpu(p, pl, &numerator, &denominator);
		// Compares the fractions without dividing, in 64 bits so the product does not overflow.
		// With max_frac at half of 1 << FPROP_FRAC_SHIFT and a denominator of 100, a numerator of
		// 50 still counts and 51 does not.
		if (numerator > (((u64)denominator * max_frac) >> FPROP_FRAC_SHIFT))
			return;
	} else {
		// The other branch has aged pl through the fraction; here it must happen before counting.
		reflect_period_percpu(p, pl);
	}
	pl->events++;
	p->events++;
}
