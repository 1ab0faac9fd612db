/*
 * Page-table moves under the reverse-map locks: a move asked to take
 * them waits while a reverse walk holds the file's i_mmap_mutex or the
 * anon_vma family, so the walk never finds the entry at neither place;
 * the entry then arrives whole in its new table.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/kthread.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/rmap.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include "address_space_fixture.h"

namespace {

constexpr unsigned long A = 0x00400000, B = A + 0x400000;
constexpr unsigned long RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;

struct move_job {
	vm_area_struct *vma;
	unsigned long moved;
	bool done;
};

int mover(void *data)
{
	move_job *j = static_cast<move_job *>(data);
	j->moved = move_page_tables(j->vma, A, j->vma, B, PAGE_SIZE, true);
	j->done = true;
	return 0;
}

/* Lets other tasks run for up to ticks ticks, until done. */
void run_others(const move_job &j, int ticks)
{
	for (int k = 0; k < ticks && !j.done; k++)
		schedule_timeout_uninterruptible(1);
}

} // namespace

KTEST(mm_move_page_tables, a_move_under_the_reverse_map_locks_waits_for_a_walk_holding_them)
{
	static const bool file_backed[] = { false, true };
	for (bool file : file_backed) {
		printk("case: %s\n", file ? "a file page" : "an anonymous page");
		ast::test_file tf;
		mm_struct *mm = mm_alloc();
		KT_ASSERT_NOT_NULL(mm);
		vm_area_struct *v = ast::add_vma(mm, A, B + PAGE_SIZE, RW, file ? &tf : nullptr);
		KT_ASSERT_NOT_NULL(v);
		page *pg = file ? tf.cache_page(0) : ast::map_anon(mm, v, A, 0x5a);
		KT_ASSERT_NOT_NULL(pg);
		if (file)
			KT_ASSERT_TRUE(ast::map_file(mm, v, A, pg));
		pte_t old = ast::pte_at(mm, A);

		anon_vma *held = nullptr;
		if (file)
			mutex_lock(&tf.mapping.i_mmap_mutex);
		else
			held = page_lock_anon_vma_read(pg);
		if (!file)
			KT_ASSERT_NOT_NULL(held);
		move_job j = { v, 0, false };
		wake_up_process(kthread_create(mover, &j, "mover"));
		run_others(j, 5);
		KT_EXPECT_FALSE(j.done);
		KT_EXPECT_EQ(ast::pte_at(mm, A), old);
		if (file)
			mutex_unlock(&tf.mapping.i_mmap_mutex);
		else
			page_unlock_anon_vma_read(held);
		run_others(j, 100);
		KT_EXPECT_TRUE(j.done);
		KT_EXPECT_EQ(j.moved, PAGE_SIZE);
		KT_EXPECT_TRUE(pte_none(ast::pte_at(mm, A)));
		KT_EXPECT_EQ(ast::pte_at(mm, B), old);
		mmput(mm);
		if (file)
			ast::test_file::drop_cache_page(pg);
	}
}
