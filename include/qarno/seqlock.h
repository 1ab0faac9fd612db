/*
 * Sequence counts: a writer makes the count odd, changes the data and
 * makes it even again; a reader copies the data and retries while the
 * count was odd or has moved. Readers take no lock and never block a
 * writer.
 *
 * Locks: the count is written with interrupts masked, so a reader in an
 * interrupt handler never spins on a writer it interrupted. That masking
 * is the whole writer lock on this one processor and takes no storage
 * (see qarno/irqflags.h): a seqcount is one word. guard<seqcount_write>
 * g(&count); masks interrupts and brackets the scope;
 * write_seqcount_begin/end are for writers that have interrupts masked
 * already and must not touch the count on every path.
 */
#pragma once

#include <qarno/irqflags.h>
#include <qarno/types.h>
#include <asm/processor.h>

struct seqcount {
	unsigned sequence; /* odd while a writer is inside */
};
static_assert(sizeof(seqcount) == 4, "the lock takes no storage");

__always_inline void seqcount_fence() { __atomic_signal_fence(__ATOMIC_SEQ_CST); }

__always_inline unsigned read_seqcount_begin(const seqcount *s)
{
	const volatile unsigned *count = &s->sequence;
	unsigned seq;
	while ((seq = *count) & 1)
		cpu_relax();
	seqcount_fence();
	return seq;
}

__always_inline bool read_seqcount_retry(const seqcount *s, unsigned seq)
{
	seqcount_fence();
	const volatile unsigned *count = &s->sequence;
	return *count != seq;
}

/* Runs read() until it ran with no writer inside; read copies out what it needs. */
template <typename F> __always_inline void read_seqcount(const seqcount *s, F read)
{
	unsigned seq;
	do {
		seq = read_seqcount_begin(s);
		read();
	} while (read_seqcount_retry(s, seq));
}

/* Interrupts masked. */
__always_inline void write_seqcount_begin(seqcount *s)
{
	volatile unsigned *count = &s->sequence;
	*count = *count + 1;
	seqcount_fence();
}

__always_inline void write_seqcount_end(seqcount *s)
{
	seqcount_fence();
	volatile unsigned *count = &s->sequence;
	*count = *count + 1;
}

/* Interrupts masked and the count odd for the guard's lifetime. */
struct seqcount_write {
	using object = seqcount;
	using state = unsigned long;
	static __always_inline state lock(seqcount *s)
	{
		unsigned long flags = local_irq_save();
		write_seqcount_begin(s);
		return flags;
	}
	static __always_inline void unlock(seqcount *s, state flags)
	{
		write_seqcount_end(s);
		local_irq_restore(flags);
	}
};
