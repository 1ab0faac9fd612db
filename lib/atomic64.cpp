/*
 * 64-bit atomics by interrupt masking: one processor, no preemption, so
 * nothing else can run between the masked read and write of both words.
 * The counter is reached through a volatile pointer so that each operation
 * reads and writes memory inside the masked section.
 */
#include <qarno/atomic64.h>
#include <qarno/irqflags.h>

namespace {

volatile s64 &counter(atomic64 *v) { return *(volatile s64 *)&v->counter; }

} // namespace

s64 atomic64_read(const atomic64 *v)
{
	guard<irqsave> g;
	return *(const volatile s64 *)&v->counter;
}

void atomic64_set(atomic64 *v, s64 i)
{
	guard<irqsave> g;
	counter(v) = i;
}

s64 atomic64_add_return(s64 a, atomic64 *v)
{
	guard<irqsave> g;
	s64 val = (s64)((u64)counter(v) + (u64)a); /* wraps, as the words do */
	counter(v) = val;
	return val;
}

s64 atomic64_sub_return(s64 a, atomic64 *v)
{
	guard<irqsave> g;
	s64 val = (s64)((u64)counter(v) - (u64)a);
	counter(v) = val;
	return val;
}

void atomic64_add(s64 a, atomic64 *v) { (void)atomic64_add_return(a, v); }
void atomic64_sub(s64 a, atomic64 *v) { (void)atomic64_sub_return(a, v); }

s64 atomic64_dec_if_positive(atomic64 *v)
{
	guard<irqsave> g;
	s64 val = (s64)((u64)counter(v) - 1);
	if (val >= 0)
		counter(v) = val;
	return val;
}

s64 atomic64_cmpxchg(atomic64 *v, s64 expected, s64 new_value)
{
	guard<irqsave> g;
	s64 old = counter(v);
	if (old == expected)
		counter(v) = new_value;
	return old;
}

s64 atomic64_xchg(atomic64 *v, s64 new_value)
{
	guard<irqsave> g;
	s64 old = counter(v);
	counter(v) = new_value;
	return old;
}

int atomic64_add_unless(atomic64 *v, s64 a, s64 u)
{
	guard<irqsave> g;
	s64 val = counter(v);
	if (val == u)
		return 0;
	counter(v) = (s64)((u64)val + (u64)a);
	return 1;
}
