#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/rmap.h>
#include <qarno/swap.h>
#include <qarno/vmstat.h>

/* Gives vma nothing: pages point at no anon_vma yet. */
int anon_vma_prepare(vm_area_struct *) { return 0; }

/* Counts a fresh anonymous page mapped once, marks it anonymous and puts it on the LRU. */
void page_add_new_anon_rmap(page *pg, vm_area_struct *vma, unsigned long addr)
{
	set_page_bit(pg, PG_swapbacked);
	pg->_mapcount = 0;
	pg->mapping = (address_space *)((unsigned long)vma->anon_vma | 1);
	pg->index = linear_page_index(vma, addr);
	inc_zone_page_state(pg, NR_ANON_PAGES);
	lru_cache_add_lru(pg, LRU_ACTIVE_ANON);
}

/* Counts one more mapping of a file page. */
void page_add_file_rmap(page *pg)
{
	if (++pg->_mapcount == 0)
		inc_zone_page_state(pg, NR_FILE_MAPPED);
}

/* Counts one mapping fewer. */
void page_remove_rmap(page *pg)
{
	if (--pg->_mapcount >= 0)
		return;
	dec_zone_page_state(pg, page_anon(pg) ? NR_ANON_PAGES : NR_FILE_MAPPED);
}

/* Nothing to move while pages point at no anon_vma. */
void page_move_anon_rmap(page *, vm_area_struct *, unsigned long) {}

/* The mapping holding addr, a stack grown down to cover it if need be. */
vm_area_struct *find_extend_vma(mm_struct *mm, unsigned long addr)
{
	addr &= ~(PAGE_SIZE - 1);
	vm_area_struct *vma = find_vma(mm, addr);
	if (!vma || vma->vm_start <= addr)
		return vma;
	if (!(vma->vm_flags & VM_GROWSDOWN) || expand_stack(vma, addr))
		return nullptr;
	return vma;
}

/* Removes nothing: mapped file pages stay mapped across truncation until teardown exists. */
void unmap_mapping_range(address_space *, loff_t, loff_t, int) {}
