/*
 * The descriptor table: 128 lines in one static array, safe to dispatch
 * from the image on (every line starts on no_irq_chip with handle_bad_irq,
 * disabled), the bitmap of taken line numbers, and the descriptor lock.
 */
#include <qarno/bitmap.h>
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "internals.h"

// Turns line numbers into descriptors and hands those numbers out. A number is claimed by setting
// its bit in allocated_irqs under sparse_irq_lock; the descriptor exists either way, so
// irq_to_desc also answers for a free line. Freeing resets the descriptor first and gives the
// number back second. __irq_get_desc_lock and __irq_put_desc_unlock bracket work on one line, with
// the chip's bus lock outside the descriptor lock.
constinit unsigned nr_irqs = NR_IRQS;

/* One processor: a single delivered-count cell per line. */
static constinit u32 irq_counts[NR_IRQS];
// Not lowered when a line's own cell is cleared, so it can exceed the sum of the cells.
constinit unsigned kstat_irqs_sum;

#define DESC(n)                                                                                        \
	{                                                                                              \
		.irq_data = { .irq = (n), .state = IRQD_IRQ_DISABLED, .chip = &no_irq_chip },          \
		.percpu_count = &irq_counts[n], .handle_irq = handle_bad_irq, .depth = 1,              \
	}
#define DESC4(n) DESC(n), DESC((n) + 1), DESC((n) + 2), DESC((n) + 3)
#define DESC16(n) DESC4(n), DESC4((n) + 4), DESC4((n) + 8), DESC4((n) + 12)
#define DESC64(n) DESC16(n), DESC16((n) + 16), DESC16((n) + 32), DESC16((n) + 48)

static constinit struct irq_desc irq_desc[NR_IRQS] = { DESC64(0), DESC64(64) };

#undef DESC64
#undef DESC16
#undef DESC4
#undef DESC

/* Taken line numbers; [sparse_irq_lock]. */
static constinit unsigned long allocated_irqs[BITS_TO_LONGS(NR_IRQS)];
static constinit DEFINE_MUTEX(sparse_irq_lock);

struct irq_desc *irq_to_desc(unsigned irq) { return irq < NR_IRQS ? &irq_desc[irq] : nullptr; }

irq_data *irq_get_irq_data(unsigned irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc ? &desc->irq_data : nullptr;
}

unsigned kstat_irqs_cpu(unsigned irq, int cpu)
{
	struct irq_desc *desc = irq_to_desc(irq);
	return desc && desc->percpu_count && cpu == 0 ? *desc->percpu_count : 0;
}

unsigned kstat_irqs(unsigned irq) { return kstat_irqs_cpu(irq, 0); }

void kstat_incr_irqs_this_cpu(unsigned, struct irq_desc *desc)
{
	if (desc->percpu_count)
		++*desc->percpu_count;
	kstat_irqs_sum++;
}

// On a null return nothing is locked and flags is not written, so the unlock half must not be
// called.
struct irq_desc *__irq_get_desc_lock(unsigned irq, unsigned long *flags, bool bus, unsigned check)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return nullptr;
	// A check of 0 accepts either kind of line; IRQ_GET_DESC_CHECK_GLOBAL refuses per-CPU device
	// lines, and another value refuses the ordinary ones.
	if (check) {
		bool percpu = desc->status & IRQ_PER_CPU_DEVID;
		if (check == IRQ_GET_DESC_CHECK_GLOBAL ? percpu : !percpu)
			return nullptr;
	}
	if (bus && desc->irq_data.chip->bus_lock)
		desc->irq_data.chip->bus_lock(&desc->irq_data);
	*flags = irq_desc_lock(desc);
	return desc;
}

void __irq_put_desc_unlock(struct irq_desc *desc, unsigned long flags, bool bus)
{
	// Released in the reverse order of taking, so bus_sync_unlock runs without the descriptor
	// lock.
	irq_desc_unlock(desc, flags);
	if (bus && desc->irq_data.chip->bus_sync_unlock)
		desc->irq_data.chip->bus_sync_unlock(&desc->irq_data);
}

static void desc_set_defaults(unsigned irq, struct irq_desc *desc, module *owner)
{
	desc->irq_data.irq = irq;
	desc->irq_data.chip = &no_irq_chip;
	desc->irq_data.chip_data = nullptr;
	desc->irq_data.handler_data = nullptr;
	desc->irq_data.msi_desc = nullptr;
	desc->status &= ~IRQF_MODIFY_MASK;
	irqd_set(&desc->irq_data, IRQD_IRQ_DISABLED);
	desc->handle_irq = handle_bad_irq;
	// Goes with IRQD_IRQ_DISABLED: a single __enable_irq takes the depth from 1 to 0 and enables
	// the line.
	desc->depth = 1;
	desc->irq_count = 0;
	desc->irqs_unhandled = 0;
	desc->name = nullptr;
	desc->owner = owner;
	if (desc->percpu_count)
		*desc->percpu_count = 0;
}

// The action chain is left alone, so handlers must be freed before this.
void dynamic_irq_cleanup(unsigned irq)
{
	struct irq_desc *desc = irq_to_desc(irq);
	if (!desc)
		return;
	guard<desc_lock> g(desc);
	desc_set_defaults(irq, desc, nullptr);
}

/* Whether lines from..from+cnt-1 (inside the table) are all free. */
static bool run_is_free(unsigned from, unsigned cnt)
{
	return find_next_bit(allocated_irqs, from + cnt, from) >= from + cnt;
}

int __irq_alloc_descs(int irq, unsigned from, unsigned cnt, int, module *owner)
{
	if (!cnt)
		return -EINVAL;
	// A non-negative irq asks for exactly that line: irq 40 with from 32 and cnt 2 tries 40 and 41
	// and nothing else.
	if (irq >= 0) {
		if (from > (unsigned)irq)
			return -EINVAL;
		from = (unsigned)irq;
	}
	mutex_lock(&sparse_irq_lock);
	int ret;
	unsigned start = from;
	if (irq >= 0) {
		ret = start + cnt > nr_irqs ? -ENOMEM : run_is_free(start, cnt) ? 0 : -EEXIST;
	} else {
		/* The first free run at or after from, at any position. */
		for (;;) {
			start = (unsigned)find_next_zero_bit(allocated_irqs, nr_irqs, start);
			if (start + cnt > nr_irqs) {
				ret = -ENOMEM;
				break;
			}
			unsigned busy = (unsigned)find_next_bit(allocated_irqs, start + cnt, start);
			if (busy >= start + cnt) {
				ret = 0;
				break;
			}
			// Restarts behind the taken line. With only 5 taken, from 4 and cnt 3: the run 4..6
			// meets 5, the search resumes at 6 and returns 6.
			start = busy + 1;
		}
	}
	if (!ret) {
		bitmap_set(allocated_irqs, (int)start, (int)cnt);
		for (unsigned i = 0; i < cnt; i++)
			irq_desc[start + i].owner = owner;
	}
	mutex_unlock(&sparse_irq_lock);
	return ret ? ret : (int)start;
}

int irq_reserve_irqs(unsigned from, unsigned cnt)
{
	// The last test catches wrap-around: 0xfffffff0 + 0x20 is 0x10, which would pass the limit
	// test alone.
	if (!cnt || from + cnt > nr_irqs || from + cnt < from)
		return -EINVAL;
	mutex_lock(&sparse_irq_lock);
	bool free = run_is_free(from, cnt);
	if (free)
		bitmap_set(allocated_irqs, (int)from, (int)cnt);
	mutex_unlock(&sparse_irq_lock);
	return free ? 0 : -EEXIST;
}

void irq_free_descs(unsigned from, unsigned cnt)
{
	if (from >= nr_irqs || from + cnt > nr_irqs || from + cnt < from)
		return;
	// Must precede clearing the bits: once a number is free another caller may claim it, and a
	// late reset would wipe the new owner.
	for (unsigned i = 0; i < cnt; i++)
		dynamic_irq_cleanup(from + i);
	mutex_lock(&sparse_irq_lock);
	bitmap_clear(allocated_irqs, (int)from, (int)cnt);
	mutex_unlock(&sparse_irq_lock);
}

unsigned irq_get_next_irq(unsigned offset)
{
	// nr_irqs means no further taken line, which ends a walk.
	return offset >= nr_irqs ? nr_irqs : (unsigned)find_next_bit(allocated_irqs, nr_irqs, offset);
}

int arch_early_irq_init() { return 0; }
int arch_probe_nr_irqs() { return 0; }

int __init early_irq_init()
{
	pr_info("NR_IRQS:%d\n", (int)NR_IRQS);
	for (unsigned i = 0; i < NR_IRQS; i++) {
		irq_desc[i].percpu_count = &irq_counts[i];
		// The static initializer leaves the wait queue heads out, so they are set up here.
		init_waitqueue_head(&irq_desc[i].wait_for_threads);
		desc_set_defaults(i, &irq_desc[i], nullptr);
	}
	return arch_early_irq_init();
}
