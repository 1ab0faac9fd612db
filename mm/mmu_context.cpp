/*
 * A kernel thread borrowing a user address space, to reach user memory
 * for a process it works for. Only kernel threads may do this.
 */
#include <qarno/mm.h>
#include <qarno/sched.h>
#include <asm/atomic.h>
#include <asm/irqflags.h>
#include <asm/mmu_context.h>

void use_mm(mm_struct *mm)
{
	task_struct *tsk = get_current();
	mm_struct *active = tsk->active_mm;
	if (active != mm) {
		(void)atomic_add_return(1, &mm->mm_count);
		tsk->active_mm = mm;
	}
	tsk->mm = mm;
	switch_mm(active, mm, tsk);
	if (active != mm && atomic_sub_return(1, &active->mm_count) == 0)
		__mmdrop(active);
}

void unuse_mm(mm_struct *)
{
	/* The borrowed space stays active until the next switch. */
	get_current()->mm = nullptr;
}
