/*
 * The page-fault entry: what the TLB slow paths call when the page-table
 * entry does not allow an access.
 *
 * A fault in the vmalloc area is the running directory missing a slot the
 * kernel directory has: one word is copied, no lock taken (interrupt
 * context may fault there). Any other fault is resolved through the
 * faulting task's mappings, under its address-space lock; one that cannot
 * be resolved becomes a signal for a user access, the exception-table
 * fix-up for a kernel access to user memory, or an oops.
 */
#include <asm/cpu-info.h>
#include <asm/fault.h>
#include <asm/mipsregs.h>
#include <asm/pgtable.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/traps.h>
#include <qarno/bug.h>
#include <qarno/hardirq.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/uaccess.h>

namespace {

bool in_atomic() { return (preempt_count() & ~PREEMPT_ACTIVE) != 0; }

bool in_vmalloc_area(unsigned long address) { return address >= VMALLOC_START && address <= VMALLOC_END; }

/* The signal of a user fault, after its fault record; nothing is printed for user faults. */
void force_fault_signal(int sig, int code, unsigned long address)
{
	siginfo info = {};
	info.si_signo = sig;
	info.si_errno = 0;
	info.si_code = code;
	info.si_addr = (void *)address;
	force_sig_info(sig, &info, get_current());
}

/* A kernel fault: the fix-up of a user-memory access, or an oops. */
void no_context(ptregs *regs, unsigned long address)
{
	if (fixup_exception(regs)) {
		current_bad_uaddr() = address;
		return;
	}
	bust_spinlocks(1);
	printk(KERN_ALERT "CPU %d Unable to handle kernel paging request at virtual address %0*lx, epc == %0*lx, ra == %0*lx\n",
	       0, 8, address, 8, (unsigned long)regs->cp0_epc, 8, (unsigned long)regs->regs[31]);
	die("Oops", regs);
}

/*
 * The running directory lacks the kernel's slot for address (a table made
 * after it was copied): copy it. Faults whose kernel entry is absent too
 * are real kernel faults.
 */
void vmalloc_fault(ptregs *regs, unsigned long address)
{
	unsigned idx = pgd_index(address);
	pgd_t *pgd = reinterpret_cast<pgd_t *>(pgd_current[0]) + idx;
	const pgd_t *pgd_k = swapper_pg_dir + idx;
	*pgd = *pgd_k;
	if (pgd_none(*pgd_k) || !pte_present(*pte_offset(pgd_k, address)))
		no_context(regs, address);
}

/* Whether vma's flags allow the access; a fetch is the load whose address is EPC. */
bool access_allowed(const vm_area_struct *vma, const ptregs *regs, unsigned long write, unsigned long address)
{
	if (write)
		return vma->vm_flags & VM_WRITE;
	if (pte_layout_rixi()) {
		if (address == regs->cp0_epc && !(vma->vm_flags & VM_EXEC))
			return false;
		return vma->vm_flags & VM_READ;
	}
	return vma->vm_flags & (VM_READ | VM_WRITE | VM_EXEC);
}

} // namespace

int fixup_exception(ptregs *regs)
{
	unsigned long pc = regs->cp0_epc + ((regs->cp0_cause & CAUSEF_BD) ? 4 : 0);
	const extable_entry *fixup = search_exception_tables(pc);
	if (!fixup)
		return 0;
	regs->cp0_epc = fixup->fixup;
	return 1;
}

extern "C" void do_page_fault(ptregs *regs, unsigned long write, unsigned long address)
{
	int si_code = SEGV_MAPERR;

	if (unlikely(in_vmalloc_area(address))) {
		vmalloc_fault(regs, address);
		return;
	}

	task_struct *tsk = get_current();
	mm_struct *mm = tsk->mm;
	if (in_atomic() || !mm)
		goto bad_area_nosemaphore;

	{
		unsigned flags = FAULT_FLAG_ALLOW_RETRY | FAULT_FLAG_KILLABLE | (write ? FAULT_FLAG_WRITE : 0);
	retry:
		mmap_read_lock(mm);
		vm_area_struct *vma = find_vma(mm, address);
		if (!vma)
			goto bad_area;
		if (vma->vm_start > address) {
			if (!(vma->vm_flags & VM_GROWSDOWN) || expand_stack(vma, address))
				goto bad_area;
		}

		si_code = SEGV_ACCERR;
		if (!access_allowed(vma, regs, write, address))
			goto bad_area;

		int fault = handle_mm_fault(mm, vma, address, flags);
		/* A killed task waits no longer; handle_mm_fault has dropped the lock. */
		if ((fault & VM_FAULT_RETRY) && fatal_signal_pending(tsk))
			return;
		if (unlikely(fault & VM_FAULT_ERROR)) {
			mmap_read_unlock(mm);
			if (fault & VM_FAULT_OOM) {
				pagefault_out_of_memory();
				return;
			}
			if (fault & VM_FAULT_SIGBUS) {
				if (!user_mode(regs)) {
					no_context(regs, address);
					return;
				}
				current_fault_badvaddr() = address;
				force_fault_signal(SIGBUS, BUS_ADRERR, address);
				return;
			}
			BUG();
		}
		if (flags & FAULT_FLAG_ALLOW_RETRY) {
			if (fault & VM_FAULT_MAJOR)
				tsk->maj_flt++;
			else
				tsk->min_flt++;
			if (fault & VM_FAULT_RETRY) {
				/* The lock is already released; one retry only. */
				flags &= ~FAULT_FLAG_ALLOW_RETRY;
				flags |= FAULT_FLAG_TRIED;
				goto retry;
			}
		}
		mmap_read_unlock(mm);
		return;
	}

bad_area:
	mmap_read_unlock(mm);
bad_area_nosemaphore:
	if (user_mode(regs)) {
		current_fault_badvaddr() = address;
		current_fault_error_code() = write;
		force_fault_signal(SIGSEGV, si_code, address);
		return;
	}
	no_context(regs, address);
}
