/*
 * Address-space identifiers. The hardware ASID is the low 8 bits of
 * EntryHi; an address space's context word holds version << 8 | ASID, and
 * cpu_data's asid_cache the last value handed out. An address space whose
 * version is not the cache's gets a new ASID when it next runs, so dropping
 * all its TLB entries costs one ASID change; the whole TLB is flushed only
 * when the 8-bit ASID wraps (once every 256 new ASIDs).
 *
 * A context word of 0 means no ASID on this processor yet. The ASID cache
 * starts at ASID_FIRST_VERSION (set by the trap set-up when it is 0).
 *
 * Callable in process context; the switch and the drop mask interrupts.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/mm_types.h>
#include <asm/cpu-info.h>
#include <asm/irqflags.h>
#include <asm/mipsregs.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>

struct task_struct;

constexpr unsigned long ASID_INC = 0x1;
constexpr unsigned long ASID_MASK = 0xff;
constexpr unsigned long ASID_VERSION_MASK = ~ASID_MASK;
constexpr unsigned long ASID_FIRST_VERSION = ASID_MASK + 1;

__always_inline unsigned long &asid_cache(unsigned cpu) { return cpu_data[cpu].asid_cache; }
__always_inline unsigned long &cpu_context(unsigned cpu, mm_struct *mm) { return mm->context.asid[cpu]; }
__always_inline unsigned long cpu_asid(unsigned cpu, mm_struct *mm) { return cpu_context(cpu, mm) & ASID_MASK; }

/* The refill handler's directory. */
__always_inline void TLBMISS_HANDLER_SETUP_PGD(pgd_t *pgd) { pgd_current[0] = (unsigned long)pgd; }

/* Hand mm the next ASID; a wrap of the low byte starts a new version with a clean TLB. */
inline void get_new_mmu_context(mm_struct *mm, unsigned cpu)
{
	unsigned long asid = asid_cache(cpu) + ASID_INC;
	if (!(asid & ASID_MASK)) {
		local_flush_tlb_all();
		if (!asid) /* the version counter wrapped too */
			asid = ASID_FIRST_VERSION;
	}
	cpu_context(cpu, mm) = asid_cache(cpu) = asid;
}

/* A new address space (fork, exec): no ASID until it first runs. */
inline int init_new_context(task_struct *, mm_struct *mm)
{
	cpu_context(0, mm) = 0;
	return 0;
}

inline void destroy_context(mm_struct *) {}

/*
 * Moves the processor from prev's address space to next's, with a new ASID
 * if fresh or next's is stale. Interrupts masked.
 */
__always_inline void install_mm_irqs_off(mm_struct *prev, mm_struct *next, bool fresh)
{
	unsigned cpu = 0;
	if (fresh || ((cpu_context(cpu, next) ^ asid_cache(cpu)) & ASID_VERSION_MASK))
		get_new_mmu_context(next, cpu);
	write_c0_entryhi(cpu_asid(cpu, next));
	TLBMISS_HANDLER_SETUP_PGD(next->pgd);
	prev->cpu_vm_mask &= ~1ul;
	next->cpu_vm_mask |= 1ul;
}

__always_inline void install_mm(mm_struct *prev, mm_struct *next, bool fresh)
{
	unsigned long flags = arch_local_irq_save();
	install_mm_irqs_off(prev, next, fresh);
	arch_local_irq_restore(flags);
}

/* Move the processor from prev's address space to next's. */
inline void switch_mm(mm_struct *prev, mm_struct *next, task_struct *) { install_mm(prev, next, false); }
/* The same for the scheduler's switch, which has interrupts masked already. */
inline void switch_mm_irqs_off(mm_struct *prev, mm_struct *next, task_struct *) { install_mm_irqs_off(prev, next, false); }

/* After exec: the new address space always starts with a fresh ASID. */
inline void activate_mm(mm_struct *prev, mm_struct *next) { install_mm(prev, next, true); }

inline void deactivate_mm(task_struct *, mm_struct *) {}

/*
 * Forget every TLB entry of mm: a running address space takes a new ASID at
 * once, another one gets context 0 and so a new ASID when it next runs.
 */
inline void drop_mmu_context(mm_struct *mm, unsigned cpu)
{
	unsigned long flags = arch_local_irq_save();
	if (mm->cpu_vm_mask & 1ul) {
		get_new_mmu_context(mm, cpu);
		write_c0_entryhi(cpu_asid(cpu, mm));
	} else {
		cpu_context(cpu, mm) = 0;
	}
	arch_local_irq_restore(flags);
}
