/* The TLB-flush batch of page-table teardown. */
#include <qarno/mm.h>
#include <qarno/mmu_gather.h>
#include <qarno/swap.h>
#include <asm/tlbflush.h>

void tlb_gather_mmu(mmu_gather *tlb, mm_struct *mm, bool fullmm)
{
	tlb->mm = mm;
	tlb->need_flush = 0;
	tlb->fast_mode = 1;
	tlb->fullmm = fullmm;
	tlb->need_flush_all = 0;
	tlb->start = ~0ul;
	tlb->end = 0;
	tlb->local.next = nullptr;
	tlb->local.nr = 0;
	tlb->local.max = MMU_GATHER_BUNDLE;
	tlb->active = &tlb->local;
	tlb->batch_count = 0;
}

void tlb_flush_mmu(mmu_gather *tlb)
{
	if (!tlb->need_flush)
		return;
	tlb->need_flush = 0;
	flush_tlb_mm(tlb->mm);
}

void tlb_finish_mmu(mmu_gather *tlb, unsigned long start, unsigned long end)
{
	tlb->start = start;
	tlb->end = end;
	tlb_flush_mmu(tlb);
	for (mmu_gather_batch *b = tlb->local.next, *next; b; b = next) {
		next = b->next;
		free_pages((unsigned long)b, 0);
	}
	tlb->local.next = nullptr;
}

int __tlb_remove_page(mmu_gather *, page *pg)
{
	free_page_and_swap_cache(pg);
	return 1;
}
