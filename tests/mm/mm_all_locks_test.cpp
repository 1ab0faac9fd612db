/*
 * Taking every lock a process's mappings reach: each file's i_mmap_mutex
 * and each anon_vma family's rwsem once, however many mappings share it,
 * all given back by the drop, and all given back when a signal comes
 * half-way through.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/pagemap.h>
#include <qarno/rmap.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/wait.h>
#include "tests/kernel/sleep_fixture.h"

namespace {

/*
 * Four mappings: two of file a, one of file b that also has anonymous
 * pages of a fork child (its own anon_vma and its family root's), and one
 * anonymous mapping of another family.
 */
struct mappings {
	mm_struct mm;
	address_space a, b;
	file fa, fb;
	anon_vma root1, child1, root2;
	anon_vma_chain links[3];
	vm_area_struct v[4];
	rb_node in_tree; /* root1's tree is not empty: the mark must leave its address as it was */

	void link(anon_vma_chain *l, vm_area_struct *vma, anon_vma *av)
	{
		l->vma = vma;
		l->anon_vma = av;
		list_add_tail(&l->same_vma, &vma->anon_vma_chain);
	}
	/* Static (too large for the test's stack): set up afresh by each test. */
	void set_up()
	{
		memset(this, 0, sizeof(*this));
		init_rwsem(&mm.mmap_sem);
		mutex_init(&a.i_mmap_mutex);
		mutex_init(&b.i_mmap_mutex);
		fa.f_mapping = &a;
		fb.f_mapping = &b;
		anon_vma *avs[] = { &root1, &child1, &root2 };
		for (anon_vma *av : avs)
			init_rwsem(&av->rwsem);
		root1.root = child1.root = &root1;
		root2.root = &root2;
		root1.rb_root.node = &in_tree;
		for (int i = 0; i < 4; i++) {
			INIT_LIST_HEAD(&v[i].anon_vma_chain);
			v[i].vm_mm = &mm;
			if (i < 3)
				v[i].vm_next = &v[i + 1];
		}
		mm.mmap = &v[0];
		v[0].vm_file = v[1].vm_file = &fa;
		v[2].vm_file = &fb;
		v[2].anon_vma = &child1;
		link(&links[0], &v[2], &child1);
		link(&links[1], &v[2], &root1);
		v[3].anon_vma = &root2;
		link(&links[2], &v[3], &root2);
		down_write(&mm.mmap_sem);
	}
	/* Nothing held, no mark left. */
	bool all_free()
	{
		return !mutex_is_locked(&a.i_mmap_mutex) && !mutex_is_locked(&b.i_mmap_mutex) &&
		       !test_bit(AS_MM_ALL_LOCKS, &a.flags) && !test_bit(AS_MM_ALL_LOCKS, &b.flags) &&
		       root1.rwsem.activity == 0 && child1.rwsem.activity == 0 && root2.rwsem.activity == 0 &&
		       root1.rb_root.node == &in_tree && root2.rb_root.node == nullptr;
	}
};

mappings *sig_m;

/* Holds b's mutex until the walk has taken a's, then signals the walker and lets it have b. */
long hold_b_then_signal(void *walker)
{
	mutex_lock(&sig_m->b.i_mmap_mutex);
	while (!test_bit(AS_MM_ALL_LOCKS, &sig_m->a.flags)) {
		get_current()->state = TASK_UNINTERRUPTIBLE;
		schedule_timeout(1);
	}
	task_thread_info(static_cast<task_struct *>(walker))->flags |= _TIF_SIGPENDING;
	mutex_unlock(&sig_m->b.i_mmap_mutex);
	return 0;
}

} // namespace

KTEST(mm_all_locks, every_lock_is_taken_once_and_given_back)
{
	static mappings m;
	m.set_up();
	for (int round = 0; round < 2; round++) {
		KT_ASSERT_EQ(mm_take_all_locks(&m.mm), 0);
		KT_EXPECT_TRUE(mutex_is_locked(&m.a.i_mmap_mutex));
		KT_EXPECT_TRUE(mutex_is_locked(&m.b.i_mmap_mutex));
		KT_EXPECT_TRUE(test_bit(AS_MM_ALL_LOCKS, &m.a.flags));
		/* A family is locked at its root only. */
		KT_EXPECT_EQ(m.root1.rwsem.activity, -1);
		KT_EXPECT_EQ(m.child1.rwsem.activity, 0);
		KT_EXPECT_EQ(m.root2.rwsem.activity, -1);
		KT_EXPECT_EQ((unsigned long)m.root1.rb_root.node, (unsigned long)&m.in_tree | 1);
		mm_drop_all_locks(&m.mm);
		KT_EXPECT_TRUE(m.all_free());
	}
	up_write(&m.mm.mmap_sem);
}

KTEST(mm_all_locks, a_signal_half_way_gives_back_what_was_taken)
{
	static mappings m;
	m.set_up();
	sig_m = &m;
	KT_ASSERT_NOT_NULL(sleept::spawn(hold_b_then_signal, get_current()));
	KT_EXPECT_EQ(mm_take_all_locks(&m.mm), -EINTR);
	current_thread_info()->flags &= ~_TIF_SIGPENDING;
	KT_EXPECT_TRUE(m.all_free());
	/* And the walk can run again. */
	KT_ASSERT_EQ(mm_take_all_locks(&m.mm), 0);
	mm_drop_all_locks(&m.mm);
	KT_EXPECT_TRUE(m.all_free());
	up_write(&m.mm.mmap_sem);
}
