/*
 * A process of the test's own (tests/arch/mm/process_fixture.h) running
 * with the user address limit, for the fault and pinning tests: its
 * record counted as get_task_mm and mmput expect, no signal pending.
 */
#pragma once

#include <qarno/mm.h>
#include <qarno/uaccess.h>
#include <asm/pgtable.h>
#include "tests/arch/mm/process_fixture.h"
#include "tests/ktest/signals.h"

namespace upt {

constexpr unsigned long UBASE = 0x00400000, UEND = 0x00800000;
constexpr unsigned long RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;

struct proc : test_process {
	unsigned long old_limit = get_addr_limit();
	explicit proc(unsigned long vm_flags = RW, u32 asid = 0x42) : test_process(asid, vm_flags)
	{
		set_addr_limit(USER_ADDR_LIMIT);
		mm.mm_users = mm.mm_count = 1;
		ktsig::reset();
	}
	~proc() { set_addr_limit(old_limit); }
	/* The entry of addr, 0 when its slot has no table. */
	pte_t entry(unsigned long addr) const
	{
		const pgd_t *slot = pgd + pgd_index(addr);
		return pgd_none(*slot) ? 0 : *pte_offset(slot, addr);
	}
	page *mapped(unsigned long addr) const { return pfn_to_page(pte_pfn(entry(addr))); }
};

inline u32 word(const page *pg, unsigned i) { return static_cast<const u32 *>(page_address(pg))[i]; }

} // namespace upt
