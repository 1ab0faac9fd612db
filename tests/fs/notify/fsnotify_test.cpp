/*
 * The notification core with recording groups: which group hears an
 * event on an inode and its mount and with which marks, ignored masks,
 * the order of an object's marks, inode pinning, the late freeing of
 * marks, forwarding to a watching parent, rename cookies, the answers of
 * permission events, and queues that share one record or overflow.
 */
#include <qarno/delay.h>
#include <qarno/fsnotify_backend.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include "tests/fs/tree_fixture.h"

namespace {

/* One call of a group's handle_event. */
struct heard {
	fsnotify_group *group;
	fsnotify_mark *inode_mark, *vfsmount_mark;
	u32 mask;
	char name[16];
	fsnotify_event *event;
};
heard log[8];
int nlog, asked;
/* What handle_event answers for refuser. */
fsnotify_group *refuser;
int refusal;
/* The marks freed since the fixture began. */
fsnotify_mark *freed[32];
int nfreed;
bool was_freed(const fsnotify_mark *m)
{
	for (int i = 0; i < nfreed; i++)
		if (freed[i] == m)
			return true;
	return false;
}

bool rec_should_send(fsnotify_group *, inode *, fsnotify_mark *, fsnotify_mark *, u32, void *, int)
{
	asked++;
	return true;
}

int rec_handle(fsnotify_group *group, fsnotify_mark *im, fsnotify_mark *vm, fsnotify_event *event)
{
	if (nlog < 8) {
		heard &h = log[nlog++];
		h = { group, im, vm, event->mask, "", event };
		if (event->file_name)
			strlcpy(h.name, event->file_name, sizeof(h.name));
	}
	return group == refuser ? refusal : 0;
}

constinit const fsnotify_ops rec_ops = { .should_send_event = rec_should_send, .handle_event = rec_handle };

/* A back end that queues every event it is handed, without merging. */
int queue_event(fsnotify_group *group, fsnotify_mark *, fsnotify_mark *, fsnotify_event *event)
{
	fsnotify_event *stand_in = fsnotify_add_notify_event(group, event, nullptr, nullptr);
	if (IS_ERR(stand_in))
		return (int)PTR_ERR(stand_in);
	fsnotify_put_event(stand_in);
	return 0;
}

constinit const fsnotify_ops queue_ops = { .should_send_event = rec_should_send, .handle_event = queue_event };

void free_mark(fsnotify_mark *m)
{
	if (nfreed < 32)
		freed[nfreed++] = m;
	kfree(m);
}

fsnotify_mark *new_mark(u32 mask)
{
	auto *m = static_cast<fsnotify_mark *>(kmalloc(sizeof(fsnotify_mark), GFP_KERNEL));
	fsnotify_init_mark(m, free_mark);
	m->mask = mask;
	return m;
}

/* Two groups, hi at the higher address, and the tree's file f. */
struct two_groups : treet::tree {
	fsnotify_group *hi, *lo;
	dentry *f;
	path fp;
	explicit two_groups(const fsnotify_ops *ops = &rec_ops)
	{
		hi = fsnotify_alloc_group(ops);
		lo = fsnotify_alloc_group(ops);
		if (hi < lo) {
			fsnotify_group *t = hi;
			hi = lo;
			lo = t;
		}
		f = make(root, "f", S_IFREG | 0644);
		fp = at_path(f);
		nlog = asked = nfreed = 0;
		refuser = nullptr;
	}
	~two_groups()
	{
		fsnotify_destroy_group(hi);
		fsnotify_destroy_group(lo);
	}
	fsnotify_mark *mark_inode(fsnotify_group *g, u32 mask)
	{
		fsnotify_mark *m = new_mark(mask);
		KT_EXPECT_EQ(fsnotify_add_mark(m, g, f->d_inode, nullptr, false), 0);
		fsnotify_put_mark(m);
		return m;
	}
	fsnotify_mark *mark_mount(fsnotify_group *g, u32 mask)
	{
		fsnotify_mark *m = new_mark(mask);
		KT_EXPECT_EQ(fsnotify_add_mark(m, g, nullptr, mnt, false), 0);
		fsnotify_put_mark(m);
		return m;
	}
	int event(u32 mask)
	{
		nlog = asked = 0;
		return fsnotify(f->d_inode, mask, &fp, FSNOTIFY_EVENT_PATH, nullptr, 0);
	}
};

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_fsnotify, a_group_hears_once_with_both_its_marks)
{
	two_groups t;
	fsnotify_mark *hi_i = t.mark_inode(t.hi, FS_OPEN);
	fsnotify_mark *hi_m = t.mark_mount(t.hi, FS_OPEN | FS_CLOSE_WRITE);
	fsnotify_mark *lo_m = t.mark_mount(t.lo, FS_OPEN);
	KT_EXPECT_EQ(t.event(FS_OPEN), 0);
	KT_ASSERT_EQ(nlog, 2);
	KT_EXPECT_TRUE(log[0].group == t.hi && log[0].inode_mark == hi_i && log[0].vfsmount_mark == hi_m);
	KT_EXPECT_TRUE(log[1].group == t.lo && !log[1].inode_mark && log[1].vfsmount_mark == lo_m);
	/* The mount's mask alone can let an event in. */
	KT_EXPECT_EQ(t.event(FS_CLOSE_WRITE), 0);
	KT_ASSERT_EQ(nlog, 1);
	KT_EXPECT_TRUE(log[0].group == t.hi && log[0].vfsmount_mark == hi_m);
	/* Nobody wants it: no group is even asked. */
	KT_EXPECT_EQ(t.event(FS_ACCESS), 0);
	KT_EXPECT_EQ(asked, 0);
	KT_EXPECT_EQ(nlog, 0);
	/* An inode event without a path has no mount. */
	nlog = 0;
	fsnotify(t.f->d_inode, FS_OPEN, t.f->d_inode, FSNOTIFY_EVENT_INODE, nullptr, 0);
	KT_ASSERT_EQ(nlog, 1);
	KT_EXPECT_TRUE(log[0].group == t.hi && log[0].inode_mark == hi_i && !log[0].vfsmount_mark);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_fsnotify, ignored_masks_hold_until_a_modification)
{
	two_groups t;
	fsnotify_mark *hi_i = t.mark_inode(t.hi, FS_MODIFY);
	t.mark_mount(t.hi, FS_OPEN | FS_MODIFY);
	fsnotify_mark *lo_i = t.mark_inode(t.lo, FS_OPEN);
	/* The inode mark's ignored mask silences its group's mount mark too. */
	hi_i->ignored_mask = FS_OPEN;
	lo_i->ignored_mask = FS_OPEN;
	lo_i->flags |= FSNOTIFY_MARK_FLAG_IGNORED_SURV_MODIFY;
	KT_EXPECT_EQ(t.event(FS_OPEN), 0);
	KT_EXPECT_EQ(nlog, 0);
	/* A modification clears ignored masks, unless the mark keeps them. */
	KT_EXPECT_EQ(t.event(FS_MODIFY), 0);
	KT_EXPECT_EQ(hi_i->ignored_mask, 0u);
	KT_EXPECT_EQ(lo_i->ignored_mask, FS_OPEN);
	KT_EXPECT_EQ(t.event(FS_OPEN), 0);
	KT_ASSERT_EQ(nlog, 1);
	KT_EXPECT_TRUE(log[0].group == t.hi);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_fsnotify, marks_keep_group_order_pin_once_and_go_after_a_grace_period)
{
	for (int lo_first = 0; lo_first < 2; lo_first++) {
		two_groups t;
		inode *i = t.f->d_inode;
		int count = i->i_count;
		fsnotify_mark *a = lo_first ? t.mark_inode(t.lo, FS_OPEN) : t.mark_inode(t.hi, FS_OPEN);
		fsnotify_mark *b = lo_first ? t.mark_inode(t.hi, FS_ACCESS) : t.mark_inode(t.lo, FS_ACCESS);
		fsnotify_mark *hi = lo_first ? b : a, *lo = lo_first ? a : b;
		KT_EXPECT_TRUE(i->i_fsnotify_marks.first == &hi->obj_list);
		KT_EXPECT_TRUE(hi->obj_list.next == &lo->obj_list);
		KT_EXPECT_EQ(i->i_fsnotify_mask, FS_OPEN | FS_ACCESS);
		/* Each mark with a mask holds the inode once, however often the mask changes. */
		KT_EXPECT_EQ(i->i_count, count + 2);
		mutex_lock(&t.lo->mark_mutex);
		fsnotify_set_mark_mask_locked(lo, FS_CLOSE_WRITE);
		mutex_unlock(&t.lo->mark_mutex);
		KT_EXPECT_EQ(i->i_count, count + 2);
		/* A second mark of one group is refused. */
		fsnotify_mark *dup = new_mark(FS_OPEN);
		KT_EXPECT_EQ(fsnotify_add_mark(dup, t.lo, i, nullptr, false), -EEXIST);
		fsnotify_put_mark(dup);
		fsnotify_get_mark(lo);
		fsnotify_destroy_mark(lo, t.lo);
		fsnotify_destroy_mark(lo, t.lo);
		fsnotify_put_mark(lo);
		KT_EXPECT_EQ(i->i_count, count + 1);
		KT_EXPECT_EQ(i->i_fsnotify_mask, hi->mask);
		KT_EXPECT_TRUE(i->i_fsnotify_marks.first == &hi->obj_list && !hi->obj_list.next);
		/* Nothing is freed before the thread has seen a grace period. */
		KT_EXPECT_FALSE(was_freed(lo) || was_freed(dup));
		local_irq_enable();
		for (int n = 0; n < 100 && !(was_freed(lo) && was_freed(dup)); n++)
			msleep(10);
		local_irq_disable();
		KT_EXPECT_TRUE(was_freed(lo) && was_freed(dup));
		KT_EXPECT_FALSE(was_freed(hi));
	}
}

KTEST_AT(KT_STAGE_MOUNTS, fs_fsnotify, a_watching_parent_hears_its_children_until_it_stops)
{
	two_groups t;
	fsnotify_mark *dir = new_mark(FS_OPEN | FS_EVENT_ON_CHILD);
	KT_ASSERT_EQ(fsnotify_add_mark(dir, t.hi, t.root->d_inode, nullptr, false), 0);
	KT_EXPECT_NE(t.f->d_flags & DCACHE_FSNOTIFY_PARENT_WATCHED, 0u);
	nlog = 0;
	KT_EXPECT_EQ(__fsnotify_parent(&t.fp, nullptr, FS_OPEN), 0);
	KT_ASSERT_EQ(nlog, 1);
	KT_EXPECT_EQ(log[0].mask, FS_OPEN | FS_EVENT_ON_CHILD);
	KT_EXPECT_STREQ(log[0].name, "f");
	/* An event the parent does not want is not sent, and the flag stays. */
	nlog = 0;
	__fsnotify_parent(&t.fp, nullptr, FS_ACCESS);
	KT_EXPECT_EQ(nlog, 0);
	KT_EXPECT_NE(t.f->d_flags & DCACHE_FSNOTIFY_PARENT_WATCHED, 0u);
	/* Its mark gone, the next event from the child clears the child's flag. */
	fsnotify_destroy_mark(dir, t.hi);
	fsnotify_put_mark(dir);
	KT_EXPECT_NE(t.f->d_flags & DCACHE_FSNOTIFY_PARENT_WATCHED, 0u);
	__fsnotify_parent(&t.fp, nullptr, FS_OPEN);
	KT_EXPECT_EQ(nlog, 0);
	KT_EXPECT_EQ(t.f->d_flags & DCACHE_FSNOTIFY_PARENT_WATCHED, 0u);

	u32 c = fsnotify_get_cookie();
	KT_EXPECT_EQ(fsnotify_get_cookie(), c + 1);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_fsnotify, a_refused_permission_event_stops_the_walk)
{
	two_groups t;
	t.mark_inode(t.hi, FS_OPEN_PERM | FS_OPEN);
	t.mark_inode(t.lo, FS_OPEN_PERM | FS_OPEN);
	refuser = t.hi;
	refusal = -EPERM;
	KT_EXPECT_EQ(t.event(FS_OPEN_PERM), -EPERM);
	KT_ASSERT_EQ(nlog, 1);
	KT_EXPECT_TRUE(log[0].group == t.hi);
	/* Any other event goes on to every group, whatever one answers, with one record for all. */
	KT_EXPECT_EQ(t.event(FS_OPEN), 0);
	KT_ASSERT_EQ(nlog, 2);
	KT_EXPECT_TRUE(log[1].group == t.lo && log[1].event == log[0].event);
	refuser = nullptr;
	KT_EXPECT_EQ(t.event(FS_OPEN_PERM), 0);
	KT_EXPECT_EQ(nlog, 2);
}

KTEST_AT(KT_STAGE_MOUNTS, fs_fsnotify, queues_share_one_record_and_full_ones_take_the_overflow_event)
{
	two_groups t(&queue_ops);
	t.mark_inode(t.hi, FS_OPEN | FS_ACCESS);
	t.mark_inode(t.lo, FS_OPEN | FS_ACCESS);
	t.hi->max_events = t.lo->max_events = 1;
	int overflow_refs = q_overflow_event->refcnt;
	/* The second and third events find both queues full; the overflow event sits on both. */
	static const u32 events[] = { FS_OPEN, FS_ACCESS, FS_ACCESS };
	for (u32 mask : events)
		KT_EXPECT_EQ(t.event(mask), 0);
	KT_EXPECT_EQ(q_overflow_event->refcnt, overflow_refs + 4);
	fsnotify_group *groups[] = { t.hi, t.lo };
	fsnotify_event *first[2];
	for (int n = 0; n < 2; n++) {
		fsnotify_group *g = groups[n];
		mutex_lock(&g->notification_mutex);
		KT_EXPECT_EQ(g->q_len, 3u);
		first[n] = fsnotify_remove_notify_event(g);
		KT_EXPECT_EQ(first[n]->mask, FS_OPEN);
		for (int k = 0; k < 2 && !fsnotify_notify_queue_is_empty(g); k++) {
			fsnotify_event *o = fsnotify_remove_notify_event(g);
			KT_EXPECT_TRUE(o == q_overflow_event);
			fsnotify_put_event(o);
		}
		KT_EXPECT_TRUE(fsnotify_notify_queue_is_empty(g));
		KT_EXPECT_EQ(g->q_len, 0u);
		mutex_unlock(&g->notification_mutex);
	}
	/* One record, a reference from each queue, now the reader's. */
	KT_EXPECT_TRUE(first[0] == first[1]);
	KT_EXPECT_EQ(first[0]->refcnt, 2);
	fsnotify_put_event(first[0]);
	fsnotify_put_event(first[1]);
	KT_EXPECT_EQ(q_overflow_event->refcnt, overflow_refs);
}
