/*
 * A process of the test's own: a directory with the kernel half of
 * swapper_pg_dir and page tables made on demand, one area 0x00400000 to
 * 0x00800000 in a list of three, its ASID in EntryHi. Its end brings the
 * boot task's directory back, with EntryHi 0 and the TLB flushed.
 */
#pragma once

#include <qarno/mm.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <asm/cpu-info.h>
#include <asm/mipsregs.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include <asm/tlbex.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>

/* The handlers of trap_init, whatever an earlier test of the suite left. */
inline void ensure_traps()
{
	if (exception_handlers[EXCCODE_TLBL] != (unsigned long)handle_tlbl) {
		get_current()->mm = nullptr;
		trap_init();
	}
}

struct test_process {
	mm_struct mm;
	vm_area_struct vmas[3];
	pgd_t *pgd;

	test_process(u32 asid, unsigned long vm_flags)
	{
		ensure_traps();
		pgd = (pgd_t *)__get_free_pages(GFP_KERNEL | __GFP_ZERO, 0);
		pgd_init(pgd);
		memcpy(pgd + USER_PTRS_PER_PGD, swapper_pg_dir + USER_PTRS_PER_PGD, USER_PTRS_PER_PGD * sizeof(pgd_t));
		mm = {};
		init_rwsem(&mm.mmap_sem);
		mm.pgd = pgd;
		mm.cpu_vm_mask = 1;
		mm.context.asid[0] = cpu_data[0].asid_cache | asid;
		memset(vmas, 0, sizeof(vmas));
		vmas[0] = { &mm, 0x00400000, 0x00800000, nullptr, vm_flags };
		vmas[0].vm_page_prot = vm_get_page_prot(vm_flags);
		insert_vm_struct(&mm, &vmas[0]);
		get_current()->mm = get_current()->active_mm = &mm;
		pgd_current[0] = (unsigned long)pgd;
		write_c0_entryhi(asid);
		local_flush_tlb_all();
	}
	~test_process()
	{
		get_current()->mm = nullptr;
		get_current()->active_mm = &init_mm;
		pgd_current[0] = (unsigned long)swapper_pg_dir;
		write_c0_entryhi(0);
		local_flush_tlb_all();
	}
	test_process(const test_process &) = delete;
	test_process &operator=(const test_process &) = delete;

	pte_t *pte(unsigned long addr)
	{
		pgd_t *slot = pgd + pgd_index(addr);
		if (pgd_none(*slot))
			*slot = __get_free_pages(GFP_KERNEL | __GFP_ZERO, 0);
		return pte_offset(slot, addr);
	}
	/* A fresh zeroed frame. */
	static unsigned long frame() { return virt_to_pfn((void *)__get_free_pages(GFP_KERNEL | __GFP_ZERO, 0)); }
};
