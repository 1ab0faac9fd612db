/*
 * Fast user-space mutexes: threads sleep on the address of a user word
 * while it holds an expected value and are woken by address. Waiters sit
 * on one of 256 hashed buckets, ordered by priority. One processor and no
 * kernel preemption: the bucket locks reduce to nothing, and user words
 * touched while a bucket is in use are read with page faults disabled,
 * any fault being handled after the bucket is let go.
 *
 * A priority-inheriting word that had to be waited on gets a
 * futex_pi_state whose rt-mutex stands for the user lock: owned by proxy
 * by the thread the word names, so that its waiters boost it. The word
 * and the rt-mutex are kept in agreement as ownership passes.
 */
#include <qarno/bug.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/futex.h>
#include <qarno/guard.h>
#include <qarno/hrtimer.h>
#include <qarno/init.h>
#include <qarno/jhash.h>
#include <qarno/irqflags.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/pid.h>
#include <qarno/plist.h>
#include <qarno/printk.h>
#include <qarno/ptrace.h>
#include <qarno/rtmutex.h>
#include <qarno/rwsem.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/syscalls.h>
#include <qarno/time.h>
#include <qarno/uaccess.h>
#include <asm/atomic.h>
#include <asm/cpu-features.h>
#include <asm/futex.h>
#include <asm/thread_info.h>
#include "sleep.h"

int futex_cmpxchg_enabled;

namespace {

constexpr int FLAGS_SHARED = 1, FLAGS_CLOCKRT = 2, FLAGS_HAS_TIMEOUT = 4;
constexpr int VERIFY_READ = 0, VERIFY_WRITE = 1;
constexpr unsigned long FUTEX_PAGE_MASK = 0xfff;

/* The three words compared; bits 0-1 of offset say which reference ptr holds (1 inode, 2 address space). */
struct futex_key {
	unsigned long word;
	void *ptr;
	int offset;
};
static_assert(sizeof(futex_key) == 12);

constexpr int FUT_OFF_INODE = 1, FUT_OFF_MMSHARED = 2;

bool match_futex(const futex_key *a, const futex_key *b)
{
	return a->word == b->word && a->ptr == b->ptr && a->offset == b->offset;
}

struct futex_hash_bucket {
	plist_head chain;
};

struct futex_q {
	plist_node list;
	task_struct *task;
	futex_hash_bucket *lock_ptr; /* NULL once a waker unlinked it */
	futex_key key;
	futex_pi_state *pi_state;
	rt_mutex_waiter *rt_waiter; /* a requeue-PI waiter's, cleared when the requeue took the lock for it */
	futex_key *requeue_pi_key;
	u32 bitset;
};

futex_hash_bucket futex_queues[256];

} // namespace

struct futex_pi_state {
	list_head list; /* on the owner's pi_state_list */
	rt_mutex pi_mutex;
	task_struct *owner; /* NULL once its owner died */
	int refcount;       /* one per futex_q pointing here */
	futex_key key;
};

namespace {

futex_hash_bucket *hash_futex(const futex_key *key)
{
	u32 i = 0xdeadbeef + 8 + (u32)key->offset;
	u32 a = i + (u32)key->word, b = i + (u32)(unsigned long)key->ptr, c = i;
	__jhash_final(a, b, c);
	return &futex_queues[c & 0xff];
}

void get_futex_key_refs(futex_key *key)
{
	if (!key->ptr)
		return;
	switch (key->offset & (FUT_OFF_INODE | FUT_OFF_MMSHARED)) {
	case FUT_OFF_INODE:
		ihold(static_cast<inode *>(key->ptr));
		break;
	case FUT_OFF_MMSHARED:
		atomic_add_return(1, &static_cast<mm_struct *>(key->ptr)->mm_count);
		break;
	}
}

void drop_futex_key_refs(futex_key *key)
{
	static bool warned __warn_once_flag;
	if (!key->ptr) {
		warn_once_at(warned, WARN_SITE("kernel/futex"), 204);
		return;
	}
	switch (key->offset & (FUT_OFF_INODE | FUT_OFF_MMSHARED)) {
	case FUT_OFF_INODE:
		iput(static_cast<inode *>(key->ptr));
		break;
	case FUT_OFF_MMSHARED: {
		mm_struct *mm = static_cast<mm_struct *>(key->ptr);
		if (atomic_sub_return(1, &mm->mm_count) == 0)
			__mmdrop(mm);
		break;
	}
	}
}

int get_futex_key(u32 *uaddr, int fshared, futex_key *key, int rw)
{
	unsigned long address = (unsigned long)uaddr;
	mm_struct *mm = get_current()->mm;
	int offset = (int)(address & FUTEX_PAGE_MASK);
	if (address & 3)
		return -EINVAL;
	address -= offset;
	/* The lock-free pinning walks the kernel half's shared tables too. */
	if (!user_range_ok(uaddr, sizeof(u32)))
		return -EFAULT;
	if (!fshared) {
		*key = { address, mm, offset };
		return 0;
	}
	for (;;) {
		page *pg;
		bool ro = false;
		int err = get_user_pages_fast(address, 1, 1, &pg);
		if (err == -EFAULT && rw == VERIFY_READ) {
			err = get_user_pages_fast(address, 1, 0, &pg);
			ro = true;
		}
		if (err < 0)
			return err;
		if (err == 0)
			return -EFAULT;
		page *head = compound_head(pg);
		lock_page(head);
		address_space *mapping = head->mapping;
		if (!mapping) {
			bool swapped = PageSwapCache(head);
			unlock_page(head);
			put_page(pg);
			if (swapped)
				continue;
			return -EFAULT;
		}
		if ((unsigned long)mapping & 1) {
			if (ro) {
				unlock_page(head);
				put_page(pg);
				return -EFAULT;
			}
			*key = { address, mm, offset + FUT_OFF_MMSHARED };
		} else {
			*key = { head->index, mapping->host, offset + FUT_OFF_INODE };
		}
		get_futex_key_refs(key);
		unlock_page(head);
		put_page(pg);
		return 0;
	}
}

void put_futex_key(futex_key *key) { drop_futex_key_refs(key); }

int fault_in_user_writeable(u32 *uaddr)
{
	mm_struct *mm = get_current()->mm;
	if (!mm)
		return -EFAULT;
	down_read(&mm->mmap_sem);
	int ret = fixup_user_fault(get_current(), mm, (unsigned long)uaddr, FAULT_FLAG_WRITE);
	up_read(&mm->mmap_sem);
	return ret < 0 ? ret : 0;
}

int get_futex_value_locked(u32 *dest, u32 *from)
{
	pagefault_disable();
	int ret = user_read_value(*dest, from);
	pagefault_enable();
	return ret;
}

int cmpxchg_futex_value_locked(u32 *curval, u32 *uaddr, u32 expected, u32 n)
{
	if (!cpu_has_llsc())
		return -ENOSYS;
	if (!user_range_ok(uaddr, sizeof(u32)))
		return -EFAULT;
	pagefault_disable();
	int ret = arch_user_cmpxchg_llsc(uaddr, expected, n, *curval);
	pagefault_enable();
	return ret;
}

/* Applies the wake-op's operation to the word at uaddr: its comparison's truth, or the error. */
int futex_atomic_op_inuser(u32 encoded_op, u32 *uaddr)
{
	int op = (encoded_op >> 28) & 7;
	int cmp = (encoded_op >> 24) & 15;
	int oparg = (int)(encoded_op << 8) >> 20;
	int cmparg = (int)(encoded_op << 20) >> 20;
	/* Any count the user gives, as the processor's shift takes it. */
	if (encoded_op & (FUTEX_OP_OPARG_SHIFT << 28))
		oparg = (int)(1u << (oparg & 31));
	if (!user_range_ok(uaddr, sizeof(u32)))
		return -EFAULT;
	if (op > FUTEX_OP_XOR || !cpu_has_llsc())
		return -ENOSYS;
	u32 old, cur;
	int ret = get_futex_value_locked(&old, uaddr);
	while (!ret) {
		u32 n;
		switch (op) {
		case FUTEX_OP_SET: n = (u32)oparg; break;
		case FUTEX_OP_ADD: n = old + (u32)oparg; break;
		case FUTEX_OP_OR: n = old | (u32)oparg; break;
		case FUTEX_OP_ANDN: n = old & ~(u32)oparg; break;
		default: n = old ^ (u32)oparg; break;
		}
		ret = cmpxchg_futex_value_locked(&cur, uaddr, old, n);
		if (!ret && cur == old)
			break;
		old = cur;
	}
	if (ret)
		return ret;
	int v = (int)old;
	switch (cmp) {
	case FUTEX_OP_CMP_EQ: return v == cmparg;
	case FUTEX_OP_CMP_NE: return v != cmparg;
	case FUTEX_OP_CMP_LT: return v < cmparg;
	case FUTEX_OP_CMP_LE: return v <= cmparg;
	case FUTEX_OP_CMP_GT: return v > cmparg;
	case FUTEX_OP_CMP_GE: return v >= cmparg;
	default: return -ENOSYS;
	}
}

void __unqueue_futex(futex_q *q)
{
	static bool warned __warn_once_flag;
	if (plist_node_empty(&q->list)) {
		warn_once_at(warned, WARN_SITE("kernel/futex"), 833);
		return;
	}
	plist_del(&q->list, &q->lock_ptr->chain);
}

void wake_futex(futex_q *q)
{
	if (q->pi_state || q->rt_waiter) {
		warn_slowpath_fmt(WARN_SITE("kernel/futex"), 848, "refusing to wake PI futex\n");
		return;
	}
	task_struct *p = q->task;
	get_task_struct(p);
	__unqueue_futex(q);
	/* After this the waiter may return and its record leave the stack. */
	q->lock_ptr = nullptr;
	wake_up_state(p, TASK_NORMAL);
	put_task_struct(p);
}

/* Wakes up to nr_wake waiters of key in hb whose bitset meets bitset: the number, or -EINVAL at a PI waiter. */
int wake_matching(futex_hash_bucket *hb, futex_key *key, int nr_wake, u32 bitset)
{
	int ret = 0;
	futex_q *q, *next;
	list_for_each_entry_safe(q, next, &hb->chain.node_list, list.node_list) {
		if (!match_futex(&q->key, key))
			continue;
		if (q->pi_state || q->rt_waiter)
			return -EINVAL;
		if (!(q->bitset & bitset))
			continue;
		wake_futex(q);
		if (++ret >= nr_wake)
			break;
	}
	return ret;
}

int futex_wake(u32 *uaddr, int flags, int nr_wake, u32 bitset)
{
	if (!bitset)
		return -EINVAL;
	futex_key key;
	int ret = get_futex_key(uaddr, flags & FLAGS_SHARED, &key, VERIFY_READ);
	if (ret)
		return ret;
	ret = wake_matching(hash_futex(&key), &key, nr_wake, bitset);
	put_futex_key(&key);
	return ret;
}

int get_two_keys(u32 *uaddr1, u32 *uaddr2, bool shared, futex_key *key1, futex_key *key2, int rw2)
{
	int ret = get_futex_key(uaddr1, shared, key1, VERIFY_READ);
	if (ret)
		return ret;
	ret = get_futex_key(uaddr2, shared, key2, rw2);
	if (ret)
		put_futex_key(key1);
	return ret;
}

int futex_wake_op(u32 *uaddr1, int flags, u32 *uaddr2, int nr_wake, int nr_wake2, u32 op)
{
	bool shared = flags & FLAGS_SHARED;
	futex_key key1, key2;
	for (;;) {
		int ret = get_two_keys(uaddr1, uaddr2, shared, &key1, &key2, VERIFY_WRITE);
		if (ret)
			return ret;
		int op_ret;
		for (;;) {
			op_ret = futex_atomic_op_inuser(op, uaddr2);
			if (op_ret != -EFAULT)
				break;
			ret = fault_in_user_writeable(uaddr2);
			if (ret || shared)
				break;
		}
		if (op_ret == -EFAULT && shared && !ret) {
			put_futex_key(&key2);
			put_futex_key(&key1);
			continue;
		}
		if (op_ret < 0) {
			put_futex_key(&key2);
			put_futex_key(&key1);
			return op_ret == -EFAULT ? ret : op_ret;
		}
		ret = wake_matching(hash_futex(&key1), &key1, nr_wake, FUTEX_BITSET_MATCH_ANY);
		if (ret >= 0 && op_ret) {
			int n = wake_matching(hash_futex(&key2), &key2, nr_wake2, FUTEX_BITSET_MATCH_ANY);
			ret = n < 0 ? n : ret + n;
		}
		put_futex_key(&key2);
		put_futex_key(&key1);
		return ret;
	}
}

void requeue_futex(futex_q *q, futex_hash_bucket *hb1, futex_hash_bucket *hb2, futex_key *key2)
{
	if (hb1 != hb2) {
		plist_del(&q->list, &hb1->chain);
		plist_add(&q->list, &hb2->chain);
		q->lock_ptr = hb2;
	}
	get_futex_key_refs(key2);
	q->key = *key2;
}

/* Reads the word at uaddr for a comparison, faulting it in outside the bucket: 0 or -EFAULT. */
int read_futex_value(u32 *dest, u32 *uaddr, bool *retry_key)
{
	if (!get_futex_value_locked(dest, uaddr))
		return 0;
	if (user_read_value(*dest, uaddr))
		return -EFAULT;
	*retry_key = true;
	return 0;
}

/* Every operation that may need a new state fills the spare first, so taking it later cannot fail. */
int refill_pi_state_cache()
{
	task_struct *me = get_current();
	if (me->pi_state_cache)
		return 0;
	futex_pi_state *ps = static_cast<futex_pi_state *>(kmalloc(sizeof(futex_pi_state), GFP_KERNEL | __GFP_ZERO));
	if (!ps)
		return -ENOMEM;
	INIT_LIST_HEAD(&ps->list);
	ps->refcount = 1;
	me->pi_state_cache = ps;
	return 0;
}

futex_pi_state *alloc_pi_state()
{
	task_struct *me = get_current();
	futex_pi_state *ps = me->pi_state_cache;
	if (!ps)
		warn_slowpath_null(WARN_SITE("kernel/futex"), 482);
	me->pi_state_cache = nullptr;
	return ps;
}

void free_pi_state(futex_pi_state *ps)
{
	if (atomic_sub_return(1, &ps->refcount))
		return;
	if (ps->owner) {
		guard<irqsave> g;
		list_del_init(&ps->list);
		rt_mutex_proxy_unlock(&ps->pi_mutex, ps->owner);
	}
	task_struct *me = get_current();
	if (me->pi_state_cache) {
		kfree(ps);
		return;
	}
	ps->owner = nullptr;
	ps->refcount = 1;
	me->pi_state_cache = ps;
}

futex_q *futex_top_waiter(futex_hash_bucket *hb, futex_key *key)
{
	futex_q *q;
	plist_for_each_entry(q, &hb->chain, list)
		if (match_futex(&q->key, key))
			return q;
	return nullptr;
}

/* The state for the word's owner: a waiter's, or a new one owned by proxy by the thread the word names. */
int lookup_pi_state(u32 uval, futex_hash_bucket *hb, futex_key *key, futex_pi_state **ps)
{
	pid_t pid = (pid_t)(uval & FUTEX_TID_MASK);
	if (futex_q *q = futex_top_waiter(hb, key)) {
		futex_pi_state *p = q->pi_state;
		if (!p)
			return -EINVAL;
		if (!p->refcount)
			warn_slowpath_null(WARN_SITE("kernel/futex"), 617);
		if (pid && p->owner && task_pid_vnr(p->owner) != pid)
			return -EINVAL;
		atomic_add_return(1, &p->refcount);
		*ps = p;
		return 0;
	}
	if (!pid)
		return -ESRCH;
	task_struct *owner = find_task_by_vpid(pid);
	if (!owner)
		return -ESRCH;
	guard<irqsave> g;
	/* Its exit clean-up may already have run past the list this state would join. */
	if (owner->flags & PF_EXITING)
		return (owner->flags & PF_EXITPIDONE) ? -ESRCH : -EAGAIN;
	futex_pi_state *p = alloc_pi_state();
	rt_mutex_init_proxy_locked(&p->pi_mutex, owner);
	p->key = *key;
	if (!list_empty(&p->list))
		warn_slowpath_null(WARN_SITE("kernel/futex"), 686);
	list_add(&p->list, &owner->pi_state_list);
	p->owner = owner;
	*ps = p;
	return 0;
}

/* Takes the word for task (1), or marks it contended and finds its state (0), or the error. */
int futex_lock_pi_atomic(u32 *uaddr, futex_hash_bucket *hb, futex_key *key, futex_pi_state **ps, task_struct *task,
			 int set_waiters)
{
	u32 vpid = (u32)task_pid_vnr(task), uval, curval;
	/* A word zeroed under kernel waiters would give the lock a second owner. */
	if (futex_top_waiter(hb, key)) {
		if (get_futex_value_locked(&uval, uaddr))
			return -EFAULT;
		if (!uval)
			return -EINVAL;
	}
	bool force_take = false;
	for (;;) {
		if (cmpxchg_futex_value_locked(&curval, uaddr, 0, vpid | (set_waiters ? FUTEX_WAITERS : 0)))
			return -EFAULT;
		if ((curval & FUTEX_TID_MASK) == vpid)
			return -EDEADLK;
		if (!curval)
			return 1;
		uval = curval;
		u32 newval = curval | FUTEX_WAITERS;
		bool taken = force_take;
		if (force_take)
			newval = (curval & ~FUTEX_TID_MASK) | vpid;
		force_take = false;
		if (cmpxchg_futex_value_locked(&curval, uaddr, uval, newval))
			return -EFAULT;
		if (curval != uval)
			continue;
		if (taken)
			return 1;
		int ret = lookup_pi_state(uval, hb, key, ps);
		if (ret != -ESRCH)
			return ret;
		/* No owner (it died, or a stale waiters bit): take it over, keeping the flags. */
		if (get_futex_value_locked(&curval, uaddr))
			return -EFAULT;
		if (curval & FUTEX_TID_MASK)
			return ret;
		force_take = true;
	}
}

/* A requeue-PI waiter that now owns the PI word: moved to key, no longer an rt-mutex waiter, woken. */
void requeue_pi_wake_futex(futex_q *q, futex_key *key, futex_hash_bucket *hb)
{
	get_futex_key_refs(key);
	q->key = *key;
	__unqueue_futex(q);
	if (!q->rt_waiter)
		warn_slowpath_null(WARN_SITE("kernel/futex"), 1172);
	q->rt_waiter = nullptr;
	q->lock_ptr = hb;
	wake_up_state(q->task, TASK_NORMAL);
}

/* Tries to take the PI word for the first waiter of key1: 1 taken (and woken), 0 not, or the error. */
int futex_proxy_trylock_atomic(u32 *pifutex, futex_hash_bucket *hb1, futex_hash_bucket *hb2, futex_key *key1,
			       futex_key *key2, futex_pi_state **ps, int set_waiters)
{
	u32 curval;
	if (get_futex_value_locked(&curval, pifutex))
		return -EFAULT;
	futex_q *top = futex_top_waiter(hb1, key1);
	if (!top)
		return 0;
	if (!top->rt_waiter || !match_futex(top->requeue_pi_key, key2))
		return -EINVAL;
	int ret = futex_lock_pi_atomic(pifutex, hb2, key2, ps, top->task, set_waiters);
	if (ret == 1)
		requeue_pi_wake_futex(top, key2, hb2);
	return ret;
}

/* For requeue-PI, takes the PI word for the first waiter if it can: 0 to go on requeueing, or the error. */
int requeue_pi_first(u32 *uaddr2, futex_hash_bucket *hb1, futex_hash_bucket *hb2, futex_key *key1, futex_key *key2,
		     futex_pi_state **ps, int nr_requeue, int *task_count, int *drop_count)
{
	int ret = futex_proxy_trylock_atomic(uaddr2, hb1, hb2, key1, key2, ps, nr_requeue);
	if (ret <= 0)
		return ret;
	/* The woken waiter owns the word now: the rest queue on its state. */
	if (*ps)
		warn_slowpath_null(WARN_SITE("kernel/futex"), 1361);
	(*drop_count)++;
	(*task_count)++;
	u32 curval2;
	ret = get_futex_value_locked(&curval2, uaddr2);
	if (!ret)
		ret = lookup_pi_state(curval2, hb2, key2, ps);
	return ret;
}

/* Queues q on the PI mutex for its task, or hands it the lock: 0, 1 when woken with it, or -EDEADLK. */
int requeue_pi_one(futex_q *q, futex_pi_state *ps, futex_key *key2, futex_hash_bucket *hb2)
{
	atomic_add_return(1, &ps->refcount);
	q->pi_state = ps;
	int ret = rt_mutex_start_proxy_lock(&ps->pi_mutex, q->rt_waiter, q->task, 1);
	if (ret == 1) {
		requeue_pi_wake_futex(q, key2, hb2);
	} else if (ret) {
		q->pi_state = nullptr;
		free_pi_state(ps);
	}
	return ret;
}

/* Lets go of what a requeue pass holds: its state reference, the moved waiters' old keys, both keys. */
void requeue_release(futex_pi_state *ps, int drop_count, futex_key *key1, futex_key *key2)
{
	if (ps)
		free_pi_state(ps);
	while (--drop_count >= 0)
		drop_futex_key_refs(key1);
	put_futex_key(key2);
	put_futex_key(key1);
}

int futex_requeue(u32 *uaddr1, int flags, u32 *uaddr2, int nr_wake, int nr_requeue, u32 *cmpval, int requeue_pi)
{
	if (requeue_pi) {
		/* Onto itself would leave a waiter's on-stack rt-mutex waiter queued after it returned. */
		if (uaddr1 == uaddr2)
			return -EINVAL;
		if (refill_pi_state_cache())
			return -ENOMEM;
		if (nr_wake != 1)
			return -EINVAL;
	}
	bool shared = flags & FLAGS_SHARED;
	futex_key key1, key2;
	for (;;) {
		int ret = get_two_keys(uaddr1, uaddr2, shared, &key1, &key2, requeue_pi ? VERIFY_WRITE : VERIFY_READ);
		if (ret)
			return ret;
		if (requeue_pi && match_futex(&key1, &key2)) {
			put_futex_key(&key2);
			put_futex_key(&key1);
			return -EINVAL;
		}
		if (cmpval) {
			u32 curval;
			bool faulted = false;
			ret = read_futex_value(&curval, uaddr1, &faulted);
			if (!ret && faulted) {
				/* The page was brought in: compare again with the word read inside. */
				put_futex_key(&key2);
				put_futex_key(&key1);
				continue;
			}
			if (!ret && curval != *cmpval)
				ret = -EAGAIN;
			if (ret) {
				put_futex_key(&key2);
				put_futex_key(&key1);
				return ret;
			}
		}
		futex_hash_bucket *hb1 = hash_futex(&key1), *hb2 = hash_futex(&key2);
		int task_count = 0, drop_count = 0;
		futex_pi_state *ps = nullptr;
		if (requeue_pi && task_count - nr_wake < nr_requeue) {
			ret = requeue_pi_first(uaddr2, hb1, hb2, &key1, &key2, &ps, nr_requeue, &task_count, &drop_count);
			if (ret == -EFAULT || ret == -EAGAIN) {
				requeue_release(ps, drop_count, &key1, &key2);
				if (ret == -EFAULT && (ret = fault_in_user_writeable(uaddr2)))
					return ret;
				if (ret == -EAGAIN)
					_cond_resched();
				continue;
			}
		}
		futex_q *q, *next;
		list_for_each_entry_safe(q, next, &hb1->chain.node_list, list.node_list) {
			/* Counts are the user's: a negative nr_wake must not wrap the difference. */
			if (ret || (s64)task_count - nr_wake >= nr_requeue)
				break;
			if (!match_futex(&q->key, &key1))
				continue;
			if (requeue_pi ? !q->rt_waiter : (q->rt_waiter || q->pi_state)) {
				ret = -EINVAL;
				break;
			}
			if (++task_count <= nr_wake && !requeue_pi) {
				wake_futex(q);
				continue;
			}
			if (requeue_pi) {
				if (!match_futex(q->requeue_pi_key, &key2)) {
					ret = -EINVAL;
					break;
				}
				int r = requeue_pi_one(q, ps, &key2, hb2);
				if (r == 1) {
					drop_count++;
					continue;
				}
				if (r) {
					ret = r;
					break;
				}
			}
			requeue_futex(q, hb1, hb2, &key2);
			drop_count++;
		}
		requeue_release(ps, drop_count, &key1, &key2);
		return ret ? ret : task_count;
	}
}

void queue_me(futex_q *q, futex_hash_bucket *hb)
{
	int prio = get_current()->normal_prio;
	plist_node_init(&q->list, prio < MAX_RT_PRIO ? prio : MAX_RT_PRIO);
	plist_add(&q->list, &hb->chain);
	q->task = get_current();
	q->lock_ptr = hb;
}

/* 1 when it was still queued (and is unlinked now), 0 when a waker got there first; drops the key. */
int unqueue_me(futex_q *q)
{
	int ret = 0;
	if (q->lock_ptr) {
		__unqueue_futex(q);
		q->lock_ptr = nullptr;
		ret = 1;
	}
	drop_futex_key_refs(&q->key);
	return ret;
}

int futex_wait_setup(u32 *uaddr, u32 val, int flags, futex_q *q, futex_hash_bucket **hb)
{
	bool shared = flags & FLAGS_SHARED;
	u32 uval;
	int ret;
retry:
	ret = get_futex_key(uaddr, shared, &q->key, VERIFY_READ);
	if (ret)
		return ret;
retry_private:
	*hb = hash_futex(&q->key);
	if (get_futex_value_locked(&uval, uaddr)) {
		ret = user_read_value(uval, uaddr);
		if (ret) {
			put_futex_key(&q->key);
			return ret;
		}
		if (!shared)
			goto retry_private;
		put_futex_key(&q->key);
		goto retry;
	}
	if (uval != val) {
		put_futex_key(&q->key);
		return -EWOULDBLOCK;
	}
	return 0;
}

void futex_wait_queue_me(futex_hash_bucket *hb, futex_q *q, hrtimer_sleeper *timeout)
{
	set_current_state(TASK_INTERRUPTIBLE);
	queue_me(q, hb);
	if (timeout)
		start_sleeper(timeout);
	if (!plist_node_empty(&q->list) && (!timeout || timeout->task))
		schedule();
	__set_current_state(TASK_RUNNING);
}

long futex_wait_restart(restart_block *restart);

int set_wait_restart(u32 *uaddr, int flags, u32 val, ktime_t abs_time, u32 bitset)
{
	restart_block *r = &current_thread_info()->restart_block;
	r->fn = futex_wait_restart;
	r->futex.uaddr = uaddr;
	r->futex.val = val;
	r->futex.time = (u64)abs_time;
	r->futex.bitset = bitset;
	r->futex.flags = (u32)(flags | FLAGS_HAS_TIMEOUT);
	return -ERESTART_RESTARTBLOCK;
}

int futex_wait(u32 *uaddr, int flags, u32 val, ktime_t *abs_time, u32 bitset)
{
	if (!bitset)
		return -EINVAL;
	futex_q q = {};
	q.bitset = bitset;
	hrtimer_sleeper timeout, *to = nullptr;
	if (abs_time) {
		to = &timeout;
		hrtimer_init(&to->timer, (flags & FLAGS_CLOCKRT) ? CLOCK_REALTIME : CLOCK_MONOTONIC, HRTIMER_MODE_ABS);
		hrtimer_init_sleeper(to, get_current());
		hrtimer_set_expires_range_ns(&to->timer, *abs_time, get_current()->timer_slack_ns);
	}
	int ret;
	for (;;) {
		futex_hash_bucket *hb;
		ret = futex_wait_setup(uaddr, val, flags, &q, &hb);
		if (ret)
			break;
		futex_wait_queue_me(hb, &q, to);
		ret = 0;
		if (!unqueue_me(&q))
			break;
		ret = -ETIMEDOUT;
		if (to && !to->task)
			break;
		/* A wake-up that was not ours: sleep again. */
		if (!signal_pending(get_current()))
			continue;
		ret = -ERESTARTSYS;
		if (abs_time)
			ret = set_wait_restart(uaddr, flags, val, *abs_time, bitset);
		break;
	}
	if (to)
		hrtimer_cancel(&to->timer);
	return ret;
}

long futex_wait_restart(restart_block *restart)
{
	u32 *uaddr = restart->futex.uaddr;
	ktime_t t, *tp = nullptr;
	if (restart->futex.flags & FLAGS_HAS_TIMEOUT) {
		t = (ktime_t)restart->futex.time;
		tp = &t;
	}
	restart->fn = do_no_restart_syscall;
	return futex_wait(uaddr, (int)restart->futex.flags, restart->futex.val, tp, restart->futex.bitset);
}

/* Writes newowner's id into the word and moves the state to it: 0, or the fault's error. */
int fixup_pi_state_owner(u32 *uaddr, futex_q *q, task_struct *newowner)
{
	futex_pi_state *ps = q->pi_state;
	task_struct *oldowner = ps->owner;
	u32 newtid = (u32)task_pid_vnr(newowner) | FUTEX_WAITERS;
	if (!ps->owner)
		newtid |= FUTEX_OWNER_DIED;
	for (;;) {
		u32 uval, curval;
		int err = get_futex_value_locked(&uval, uaddr);
		while (!err) {
			err = cmpxchg_futex_value_locked(&curval, uaddr, uval, (uval & FUTEX_OWNER_DIED) | newtid);
			if (!err && curval == uval)
				break;
			uval = curval;
		}
		if (!err)
			break;
		err = fault_in_user_writeable(uaddr);
		/* Someone else fixed it while the page came in. */
		if (ps->owner != oldowner)
			return 0;
		if (err)
			return err;
	}
	guard<irqsave> g;
	if (ps->owner) {
		if (list_empty(&ps->list))
			warn_slowpath_null(WARN_SITE("kernel/futex"), 1657);
		list_del_init(&ps->list);
	}
	ps->owner = newowner;
	if (!list_empty(&ps->list))
		warn_slowpath_null(WARN_SITE("kernel/futex"), 1665);
	list_add(&ps->list, &newowner->pi_state_list);
	return 0;
}

/* After the rt-mutex wait: makes the state and the word name the real owner. locked, or the error. */
int fixup_owner(u32 *uaddr, futex_q *q, int locked)
{
	task_struct *me = get_current();
	futex_pi_state *ps = q->pi_state;
	int ret = 0;
	if (locked) {
		/* The lock was stolen from the owner the unlock had named. */
		if (ps->owner != me)
			ret = fixup_pi_state_owner(uaddr, q, me);
	} else if (ps->owner == me) {
		if (rt_mutex_trylock(&ps->pi_mutex))
			return 1;
		task_struct *owner = rt_mutex_owner(&ps->pi_mutex);
		if (!owner)
			owner = rt_mutex_next_owner(&ps->pi_mutex);
		if (owner)
			ret = fixup_pi_state_owner(uaddr, q, owner);
	} else if (rt_mutex_owner(&ps->pi_mutex) == me) {
		printk(KERN_ERR "fixup_owner: ret = %d pi-mutex: %p pi-state %p\n", ret,
		       (void *)ps->pi_mutex.owner, (void *)ps->owner);
	}
	return ret ? ret : locked;
}

void unqueue_me_pi(futex_q *q)
{
	if (!plist_node_empty(&q->list))
		__unqueue_futex(q);
	if (!q->pi_state)
		BUG();
	free_pi_state(q->pi_state);
	q->pi_state = nullptr;
}

void init_sleeper(hrtimer_sleeper *to, int clock, ktime_t expires, unsigned long slack)
{
	hrtimer_init(&to->timer, clock, HRTIMER_MODE_ABS);
	hrtimer_init_sleeper(to, get_current());
	hrtimer_set_expires_range_ns(&to->timer, expires, slack);
}

int futex_lock_pi(u32 *uaddr, int flags, ktime_t *time, int trylock)
{
	if (refill_pi_state_cache())
		return -ENOMEM;
	hrtimer_sleeper timeout, *to = nullptr;
	if (time) {
		to = &timeout;
		init_sleeper(to, CLOCK_REALTIME, *time, 0);
	}
	futex_q q = {};
	q.bitset = FUTEX_BITSET_MATCH_ANY;
	int ret;
	for (;;) {
		ret = get_futex_key(uaddr, flags & FLAGS_SHARED, &q.key, VERIFY_WRITE);
		if (ret)
			goto out;
		futex_hash_bucket *hb = hash_futex(&q.key);
		ret = futex_lock_pi_atomic(uaddr, hb, &q.key, &q.pi_state, get_current(), 0);
		if (ret == -EFAULT || ret == -EAGAIN) {
			put_futex_key(&q.key);
			if (ret == -EFAULT && (ret = fault_in_user_writeable(uaddr)))
				goto out;
			if (ret == -EAGAIN)
				_cond_resched();
			continue;
		}
		if (ret) {
			if (ret == 1)
				ret = 0;
			put_futex_key(&q.key);
			goto out;
		}
		queue_me(&q, hb);
		break;
	}
	if (!q.pi_state)
		warn_slowpath_null(WARN_SITE("kernel/futex"), 2043);
	if (!trylock)
		ret = rt_mutex_timed_lock(&q.pi_state->pi_mutex, to, 1);
	else
		ret = rt_mutex_trylock(&q.pi_state->pi_mutex) ? 0 : -EWOULDBLOCK;
	{
		int res = fixup_owner(uaddr, &q, !ret);
		if (res)
			ret = res > 0 ? 0 : res;
	}
	if (ret && rt_mutex_owner(&q.pi_state->pi_mutex) == get_current())
		rt_mutex_unlock(&q.pi_state->pi_mutex);
	unqueue_me_pi(&q);
	put_futex_key(&q.key);
out:
	if (to)
		hrtimer_cancel(&to->timer);
	return ret == -EINTR ? -ERESTARTNOINTR : ret;
}

/* Hands the PI lock to the top waiter of the rt-mutex (or this waiter): the word names it before it wakes. */
int wake_futex_pi(u32 *uaddr, u32 uval, futex_q *q)
{
	futex_pi_state *ps = q->pi_state;
	task_struct *me = get_current();
	if (!ps || ps->owner != me)
		return -EINVAL;
	task_struct *new_owner = rt_mutex_next_owner(&ps->pi_mutex);
	if (!new_owner)
		new_owner = q->task;
	if (!(uval & FUTEX_OWNER_DIED)) {
		u32 curval;
		if (cmpxchg_futex_value_locked(&curval, uaddr, uval, FUTEX_WAITERS | (u32)task_pid_vnr(new_owner)))
			return -EFAULT;
		if (curval != uval)
			return -EINVAL;
	}
	{
		guard<irqsave> g;
		if (list_empty(&ps->list))
			warn_slowpath_null(WARN_SITE("kernel/futex"), 922);
		list_del_init(&ps->list);
		if (!list_empty(&ps->list))
			warn_slowpath_null(WARN_SITE("kernel/futex"), 927);
		list_add(&ps->list, &new_owner->pi_state_list);
		ps->owner = new_owner;
	}
	rt_mutex_unlock(&ps->pi_mutex);
	return 0;
}

/* With the bucket in hand: 0 done, or the error (-EFAULT to fault the word in and start again). */
int unlock_pi_locked(u32 *uaddr, futex_hash_bucket *hb, futex_key *key, u32 uval, u32 vpid)
{
	if (!(uval & FUTEX_OWNER_DIED)) {
		if (cmpxchg_futex_value_locked(&uval, uaddr, vpid, 0))
			return -EFAULT;
		if (uval == vpid)
			return 0;
	}
	if (futex_q *q = futex_top_waiter(hb, key))
		return wake_futex_pi(uaddr, uval, q);
	if (uval & FUTEX_OWNER_DIED)
		return 0;
	u32 curval;
	if (cmpxchg_futex_value_locked(&curval, uaddr, uval, 0))
		return -EFAULT;
	return curval != uval ? -EAGAIN : 0;
}

int futex_unlock_pi(u32 *uaddr, int flags)
{
	u32 vpid = (u32)task_pid_vnr(get_current());
	for (;;) {
		u32 uval;
		if (user_read_value(uval, uaddr))
			return -EFAULT;
		if ((uval & FUTEX_TID_MASK) != vpid)
			return -EPERM;
		futex_key key;
		int ret = get_futex_key(uaddr, flags & FLAGS_SHARED, &key, VERIFY_WRITE);
		if (ret)
			return ret;
		ret = unlock_pi_locked(uaddr, hash_futex(&key), &key, uval, vpid);
		put_futex_key(&key);
		if (ret != -EFAULT)
			return ret;
		if ((ret = fault_in_user_writeable(uaddr)))
			return ret;
	}
}

/* Woken before any requeue: by its timeout, a signal, or for nothing. */
int early_requeue_pi_wakeup(futex_hash_bucket *hb, futex_q *q, hrtimer_sleeper *timeout)
{
	if (q->lock_ptr && q->lock_ptr != hb)
		warn_slowpath_null(WARN_SITE("kernel/futex"), 2226);
	if (q->lock_ptr) {
		__unqueue_futex(q);
		q->lock_ptr = nullptr;
	}
	if (timeout && !timeout->task)
		return -ETIMEDOUT;
	if (signal_pending(get_current()))
		return -ERESTARTNOINTR;
	return -EWOULDBLOCK;
}

/* The requeue-PI wait: the caller owns uaddr2 when this returns 0. */
int futex_wait_requeue_pi(u32 *uaddr, int flags, u32 val, ktime_t *abs_time, u32 bitset, u32 *uaddr2)
{
	if (uaddr == uaddr2 || !bitset)
		return -EINVAL;
	hrtimer_sleeper timeout, *to = nullptr;
	if (abs_time) {
		to = &timeout;
		init_sleeper(to, (flags & FLAGS_CLOCKRT) ? CLOCK_REALTIME : CLOCK_MONOTONIC, *abs_time,
			     get_current()->timer_slack_ns);
	}
	rt_mutex_waiter rt_waiter = {};
	futex_key key2 = {};
	futex_q q = {};
	futex_hash_bucket *hb;
	rt_mutex *pi_mutex = nullptr;
	int ret = get_futex_key(uaddr2, flags & FLAGS_SHARED, &key2, VERIFY_WRITE);
	if (ret)
		goto out;
	q.bitset = bitset;
	q.rt_waiter = &rt_waiter;
	q.requeue_pi_key = &key2;
	ret = futex_wait_setup(uaddr, val, flags, &q, &hb);
	if (ret)
		goto out_key2;
	futex_wait_queue_me(hb, &q, to);
	if (!match_futex(&q.key, &key2)) {
		ret = early_requeue_pi_wakeup(hb, &q, to);
		goto out_put_keys;
	}
	if (!q.rt_waiter) {
		/* The requeue took the lock for us. */
		if (q.pi_state) {
			if (q.pi_state->owner != get_current())
				ret = fixup_pi_state_owner(uaddr2, &q, get_current());
			free_pi_state(q.pi_state);
			q.pi_state = nullptr;
		}
	} else {
		if (!q.pi_state)
			warn_slowpath_null(WARN_SITE("kernel/futex"), 2369);
		pi_mutex = &q.pi_state->pi_mutex;
		ret = rt_mutex_finish_proxy_lock(pi_mutex, to, &rt_waiter, 1);
		int res = fixup_owner(uaddr2, &q, !ret);
		if (res)
			ret = res > 0 ? 0 : res;
		if (ret == -EFAULT && rt_mutex_owner(pi_mutex) == get_current())
			rt_mutex_unlock(pi_mutex);
		unqueue_me_pi(&q);
	}
	if (ret == -EINTR)
		ret = -EWOULDBLOCK;
out_put_keys:
	put_futex_key(&q.key);
out_key2:
	put_futex_key(&key2);
out:
	if (to)
		hrtimer_cancel(&to->timer);
	return ret;
}

/* The lock word at uaddr belonged to dying task curr: mark it and wake a waiter. 0, or -1 to end the walk. */
int handle_futex_death(u32 *uaddr, task_struct *curr, int pi)
{
	u32 uval;
	/* ll/sc at a misaligned word would raise an address error in the kernel. */
	if ((unsigned long)uaddr & 3)
		return -1;
	for (;;) {
		if (user_read_value(uval, uaddr))
			return -1;
		if ((uval & FUTEX_TID_MASK) != (u32)task_pid_vnr(curr))
			return 0;
		u32 mval = (uval & FUTEX_WAITERS) | FUTEX_OWNER_DIED, nval;
		int ret = cmpxchg_futex_value_locked(&nval, uaddr, uval, mval);
		if (ret == -EFAULT) {
			if (fault_in_user_writeable(uaddr))
				return -1;
			continue;
		}
		if (ret)
			return -1;
		if (nval != uval)
			continue;
		if (!pi && (uval & FUTEX_WAITERS))
			futex_wake(uaddr, FLAGS_SHARED, 1, FUTEX_BITSET_MATCH_ANY);
		return 0;
	}
}

/* Reads the list pointer at uaddr, splitting off its PI bit: 0 or -EFAULT. Addresses stay numbers: they are the user's. */
int fetch_robust_entry(unsigned long *entry, unsigned long uaddr, unsigned *pi)
{
	unsigned long uentry;
	if (user_read_value(uentry, reinterpret_cast<unsigned long *>(uaddr)))
		return -EFAULT;
	*entry = uentry & ~1ul;
	*pi = uentry & 1;
	return 0;
}

u32 *robust_word(unsigned long entry, long futex_offset) { return reinterpret_cast<u32 *>(entry + futex_offset); }

long validate_timeout(timespec *utime, int cmd, ktime_t *t)
{
	timespec ts;
	if (user_read_block(&ts, utime, sizeof(ts)))
		return -EFAULT;
	if (!timespec_valid(&ts))
		return -EINVAL;
	*t = timespec_to_ktime(ts);
	if (cmd == FUTEX_WAIT)
		*t = ktime_add_safe(ktime_get(), *t);
	return 0;
}

} // namespace

long do_futex(u32 *uaddr, int op, u32 val, ktime_t *timeout, u32 *uaddr2, u32 val2, u32 val3)
{
	int cmd = op & FUTEX_CMD_MASK;
	int flags = 0;
	if (!(op & FUTEX_PRIVATE_FLAG))
		flags |= FLAGS_SHARED;
	if (op & FUTEX_CLOCK_REALTIME) {
		flags |= FLAGS_CLOCKRT;
		if (cmd != FUTEX_WAIT_BITSET && cmd != FUTEX_WAIT_REQUEUE_PI)
			return -ENOSYS;
	}
	switch (cmd) {
	case FUTEX_LOCK_PI:
	case FUTEX_UNLOCK_PI:
	case FUTEX_TRYLOCK_PI:
	case FUTEX_WAIT_REQUEUE_PI:
	case FUTEX_CMP_REQUEUE_PI:
		/* Every PI step exchanges the user word. */
		if (!futex_cmpxchg_enabled)
			return -ENOSYS;
	}
	switch (cmd) {
	case FUTEX_WAIT:
		val3 = FUTEX_BITSET_MATCH_ANY;
		[[fallthrough]];
	case FUTEX_WAIT_BITSET:
		return futex_wait(uaddr, flags, val, timeout, val3);
	case FUTEX_WAKE:
		val3 = FUTEX_BITSET_MATCH_ANY;
		[[fallthrough]];
	case FUTEX_WAKE_BITSET:
		return futex_wake(uaddr, flags, (int)val, val3);
	case FUTEX_REQUEUE:
		return futex_requeue(uaddr, flags, uaddr2, (int)val, (int)val2, nullptr, 0);
	case FUTEX_CMP_REQUEUE:
		return futex_requeue(uaddr, flags, uaddr2, (int)val, (int)val2, &val3, 0);
	case FUTEX_WAKE_OP:
		return futex_wake_op(uaddr, flags, uaddr2, (int)val, (int)val2, val3);
	case FUTEX_LOCK_PI:
		return futex_lock_pi(uaddr, flags, timeout, 0);
	case FUTEX_UNLOCK_PI:
		return futex_unlock_pi(uaddr, flags);
	case FUTEX_TRYLOCK_PI:
		return futex_lock_pi(uaddr, flags, nullptr, 1);
	case FUTEX_WAIT_REQUEUE_PI:
		return futex_wait_requeue_pi(uaddr, flags, val, timeout, FUTEX_BITSET_MATCH_ANY, uaddr2);
	case FUTEX_CMP_REQUEUE_PI:
		return futex_requeue(uaddr, flags, uaddr2, (int)val, (int)val2, &val3, 1);
	}
	return -ENOSYS;
}

long sys_futex(u32 *uaddr, int op, u32 val, timespec *utime, u32 *uaddr2, u32 val3)
{
	int cmd = op & FUTEX_CMD_MASK;
	ktime_t t, *tp = nullptr;
	if (utime && (cmd == FUTEX_WAIT || cmd == FUTEX_LOCK_PI || cmd == FUTEX_WAIT_BITSET ||
		      cmd == FUTEX_WAIT_REQUEUE_PI)) {
		if (long err = validate_timeout(utime, cmd, &t))
			return err;
		tp = &t;
	}
	u32 val2 = 0;
	if (cmd == FUTEX_REQUEUE || cmd == FUTEX_CMP_REQUEUE || cmd == FUTEX_CMP_REQUEUE_PI || cmd == FUTEX_WAKE_OP)
		val2 = (u32)(unsigned long)utime;
	return do_futex(uaddr, op, val, tp, uaddr2, val2, val3);
}

long sys_set_robust_list(robust_list_head *head, size_t len)
{
	if (!futex_cmpxchg_enabled)
		return -ENOSYS;
	if (len != sizeof(*head))
		return -EINVAL;
	get_current()->robust_list = head;
	return 0;
}

long sys_get_robust_list(int pid, robust_list_head **head_ptr, size_t *len_ptr)
{
	if (!futex_cmpxchg_enabled)
		return -ENOSYS;
	task_struct *p = get_current();
	if (pid) {
		p = find_task_by_vpid(pid);
		if (!p)
			return -ESRCH;
	}
	if (!ptrace_may_access(p, PTRACE_MODE_READ))
		return -EPERM;
	robust_list_head *head = p->robust_list;
	if (user_write_value(sizeof(*head), len_ptr))
		return -EFAULT;
	return user_write_value((unsigned long)head, reinterpret_cast<unsigned long *>(head_ptr));
}

void exit_robust_list(task_struct *curr)
{
	unsigned long head = reinterpret_cast<unsigned long>(curr->robust_list);
	if (!futex_cmpxchg_enabled || !head)
		return;
	unsigned long entry, next_entry, pending;
	unsigned pi, next_pi, pip;
	long futex_offset;
	if (fetch_robust_entry(&entry, head + __builtin_offsetof(robust_list_head, list.next), &pi))
		return;
	if (user_read_value(futex_offset, reinterpret_cast<long *>(head + __builtin_offsetof(robust_list_head, futex_offset))))
		return;
	if (fetch_robust_entry(&pending, head + __builtin_offsetof(robust_list_head, list_op_pending), &pip))
		return;
	int limit = ROBUST_LIST_LIMIT;
	while (entry != head) {
		int rc = fetch_robust_entry(&next_entry, entry, &next_pi);
		if (entry != pending && handle_futex_death(robust_word(entry, futex_offset), curr, (int)pi))
			return;
		if (rc)
			return;
		entry = next_entry;
		pi = next_pi;
		if (!--limit)
			break;
		_cond_resched();
	}
	if (pending)
		handle_futex_death(robust_word(pending, futex_offset), curr, (int)pip);
}

void exit_pi_state_list(task_struct *curr)
{
	if (!futex_cmpxchg_enabled)
		return;
	guard<irqsave> g;
	while (!list_empty(&curr->pi_state_list)) {
		futex_pi_state *ps = list_entry(curr->pi_state_list.next, futex_pi_state, list);
		if (ps->owner != curr)
			warn_slowpath_null(WARN_SITE("kernel/futex"), 577);
		if (list_empty(&ps->list))
			warn_slowpath_null(WARN_SITE("kernel/futex"), 578);
		list_del_init(&ps->list);
		ps->owner = nullptr;
		/* The strongest waiter takes it and rewrites the word with its own id. */
		rt_mutex_unlock(&ps->pi_mutex);
	}
}

static int futex_init()
{
	u32 curval;
	/* Address 0 is never mapped: a fault there means the exchange itself works. */
	if (cmpxchg_futex_value_locked(&curval, nullptr, 0, 0) == -EFAULT)
		futex_cmpxchg_enabled = 1;
	for (futex_hash_bucket &hb : futex_queues)
		plist_head_init(&hb.chain);
	return 0;
}
device_initcall(futex_init, 050);
