/*
 * Finding a free range of user addresses: the two walks over the mapping
 * tree's subtree holes, the entry point that checks what a finder
 * returned, the unmap hints, and the randomisation switch.
 */
#include <qarno/bootmem.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/mm.h>
#include <qarno/security.h>

constinit int randomize_va_space = 1;

static int __init disable_randmaps(char *)
{
	randomize_va_space = 0;
	return 1;
}
__setup("norandmaps", disable_randmaps, 056);

static vm_area_struct *rb_vma(rb_node *n) { return rb_entry_safe(n, vm_area_struct, vm_rb); }
static unsigned long subtree_gap(rb_node *n) { return n ? rb_vma(n)->rb_subtree_gap : 0; }
static unsigned long prev_end(const vm_area_struct *v) { return v->vm_prev ? v->vm_prev->vm_end : 0; }

/*
 * The room a request needs (its length plus the alignment slack) and the
 * bounds a hole's end (low) and start (high) must keep; false if none fits.
 */
static bool search_bounds(const vm_unmapped_area_info *info, unsigned long *length, unsigned long *low,
			  unsigned long *high)
{
	*length = info->length + info->align_mask;
	if (*length < info->length || info->high_limit < *length)
		return false;
	*high = info->high_limit - *length;
	*low = info->low_limit + *length;
	return *high >= info->low_limit;
}

unsigned long unmapped_area(const vm_unmapped_area_info *info)
{
	mm_struct *mm = current_mm();
	unsigned long length, low, high;
	if (!search_bounds(info, &length, &low, &high))
		return -ENOMEM;
	unsigned long gap_start;

	rb_node *n = mm->mm_rb.node;
	if (!n || subtree_gap(n) < length)
		goto check_highest;
	for (vm_area_struct *vma = rb_vma(n);;) {
		/* Lower holes first: the left subtree, when it can hold the request. */
		if (vma->vm_start >= low && subtree_gap(vma->vm_rb.left) >= length) {
			vma = rb_vma(vma->vm_rb.left);
			continue;
		}
		gap_start = prev_end(vma);
	check_current:
		if (gap_start > high)
			return -ENOMEM;
		if (vma->vm_start >= low && vma->vm_start - gap_start >= length)
			goto found;
		if (subtree_gap(vma->vm_rb.right) >= length) {
			vma = rb_vma(vma->vm_rb.right);
			continue;
		}
		for (;;) {
			rb_node *prev = &vma->vm_rb;
			rb_node *up = rb_parent(prev);
			if (!up)
				goto check_highest;
			vma = rb_vma(up);
			if (prev == up->left) {
				gap_start = prev_end(vma);
				goto check_current;
			}
		}
	}

check_highest:
	gap_start = mm->highest_vm_end;
	if (gap_start > high)
		return -ENOMEM;
found:
	if (gap_start < info->low_limit)
		gap_start = info->low_limit;
	gap_start += (info->align_offset - gap_start) & info->align_mask;
	return gap_start;
}

unsigned long unmapped_area_topdown(const vm_unmapped_area_info *info)
{
	mm_struct *mm = current_mm();
	unsigned long length, low, high;
	if (!search_bounds(info, &length, &low, &high))
		return -ENOMEM;
	unsigned long gap_end;

	if (mm->highest_vm_end <= high) {
		gap_end = info->high_limit;
		goto found_highest;
	}
	{
		rb_node *n = mm->mm_rb.node;
		if (!n || subtree_gap(n) < length)
			return -ENOMEM;
		for (vm_area_struct *vma = rb_vma(n);;) {
			unsigned long gap_start = prev_end(vma);
			/* Higher holes first: the right subtree, when it can hold the request. */
			if (gap_start <= high && subtree_gap(vma->vm_rb.right) >= length) {
				vma = rb_vma(vma->vm_rb.right);
				continue;
			}
		check_current:
			gap_end = vma->vm_start;
			if (gap_end < low)
				return -ENOMEM;
			if (gap_start <= high && gap_end - gap_start >= length)
				break;
			if (subtree_gap(vma->vm_rb.left) >= length) {
				vma = rb_vma(vma->vm_rb.left);
				continue;
			}
			for (;;) {
				rb_node *prev = &vma->vm_rb;
				rb_node *up = rb_parent(prev);
				if (!up)
					return -ENOMEM;
				vma = rb_vma(up);
				if (prev == up->right) {
					gap_start = prev_end(vma);
					goto check_current;
				}
			}
		}
		if (gap_end > info->high_limit)
			gap_end = info->high_limit;
	}
found_highest:
	gap_end -= info->length;
	gap_end -= (gap_end - info->align_offset) & info->align_mask;
	return gap_end;
}

unsigned long get_unmapped_area(file *filp, unsigned long addr, unsigned long len, unsigned long pgoff,
				unsigned long flags)
{
	if (len > TASK_SIZE)
		return -ENOMEM;
	auto finder = filp && filp->f_op && filp->f_op->get_unmapped_area ? filp->f_op->get_unmapped_area
									    : current_mm()->get_unmapped_area;
	addr = finder(filp, addr, len, pgoff, flags);
	if (IS_ERR_VALUE(addr))
		return addr;
	if (addr > TASK_SIZE - len)
		return -ENOMEM;
	if (addr & (PAGE_SIZE - 1))
		return -EINVAL;
	/* The lowest pages catch null-pointer use; mapping them takes the raw-I/O privilege. */
	int err = cap_mmap_addr(addr);
	return err ? err : addr;
}

void arch_unmap_area(mm_struct *mm, unsigned long addr)
{
	if (addr >= TASK_UNMAPPED_BASE && addr < mm->free_area_cache)
		mm->free_area_cache = addr;
}

void arch_unmap_area_topdown(mm_struct *mm, unsigned long addr)
{
	if (addr > mm->free_area_cache)
		mm->free_area_cache = addr;
	if (mm->free_area_cache > mm->mmap_base)
		mm->free_area_cache = mm->mmap_base;
}
