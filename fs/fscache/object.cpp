/*
 * Backing objects and their state machine. Each object runs as a work
 * item on "fscache_object": one run performs the action of its state,
 * then picks the next state from the highest event that is both raised
 * and in the state's mask. Queueing takes a back-end reference (grab),
 * the end of the run gives it back (put); a work item already queued is
 * not queued twice, so one object's runs never overlap.
 */
#include <qarno/bitops.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/sched.h>
#include <qarno/workqueue.h>

#include "internal.h"

// Takes a cookie's object in one cache from creation, through lookup and use, to its removal.
// fscache_alloc_object builds the chain of parents, and fscache_raise_event then drives an object
// by setting bits that its work function acts on. Back ends answer a lookup through
// fscache_object_lookup_negative and fscache_obtained_object, which move the state themselves. A
// child still in INIT waits on its parent's dependents list until the parent is available or
// dying. A dying parent in turn waits until its n_ops and n_children are both zero, which the
// CLEARED event signals.
const char *const fscache_object_states[FSCACHE_OBJECT__NSTATES] = {
	"OBJECT_INIT",	   "OBJECT_LOOKING_UP", "OBJECT_CREATING",   "OBJECT_AVAILABLE", "OBJECT_ACTIVE",
	"OBJECT_INVALIDATING", "OBJECT_UPDATING",	"OBJECT_DYING",	     "OBJECT_LC_DYING",	 "OBJECT_ABORT_INIT",
	"OBJECT_RELEASING",    "OBJECT_RECYCLING",	"OBJECT_WITHDRAWING", "OBJECT_DEAD",
};
// Indexed by state number like the long names, so both tables must follow the order of the state
// enum.
const char *const fscache_object_states_short[FSCACHE_OBJECT__NSTATES] = {
	"INIT", "LOOK", "CRTN", "AVBL", "ACTV", "INVL", "UPDT", "DYNG", "LCDY", "ABTI", "RELS", "RCYC", "WTHD", "DEAD",
};

unsigned fscache_object_debug_id;

/* error, release, retire and withdraw: what ends an object */
static constexpr unsigned long FSCACHE_OBJECT_EV_ENDS = 1ul << FSCACHE_OBJECT_EV_ERROR |
							1ul << FSCACHE_OBJECT_EV_RELEASE |
							1ul << FSCACHE_OBJECT_EV_RETIRE |
							1ul << FSCACHE_OBJECT_EV_WITHDRAW;

bool fscache_object_is_active(const fscache_backing_object *object)
{
	// The range test relies on the order of the states: AVAILABLE, ACTIVE, INVALIDATING and
	// UPDATING must stay adjacent.
	return object->state >= FSCACHE_OBJECT_AVAILABLE && object->state <= FSCACHE_OBJECT_UPDATING &&
	       !test_bit(FSCACHE_IOERROR, &object->cache->flags);
}

bool fscache_object_is_dying(const fscache_backing_object *object)
{
	// An I/O error on the cache makes its objects count as dying whatever their state, so even an
	// ACTIVE one takes no new children.
	return object->state >= FSCACHE_OBJECT_DYING || test_bit(FSCACHE_IOERROR, &object->cache->flags);
}

void fscache_raise_event(fscache_backing_object *object, unsigned event)
{
	// The bit is recorded even when masked, but only a newly set and unmasked one queues the
	// object: two updates raised before a run cause one run. A masked event waits for a later run
	// that opens the mask.
	if (!test_and_set_bit(event, &object->events) && test_bit(event, &object->event_mask))
		fscache_enqueue_object(object);
}

void fscache_object_init(fscache_backing_object *object, fscache_cookie *cookie, fscache_cache_record *cache)
{
	// Paired with fscache_object_destroyed, which wakes a waiting withdrawal when the count
	// returns to zero.
	__atomic_add_fetch(&cache->object_count, 1, __ATOMIC_RELAXED);
	object->state = FSCACHE_OBJECT_INIT;
	object->debug_id = 0;
	object->n_children = object->n_ops = object->n_obj_ops = 0;
	object->n_in_progress = object->n_exclusive = object->n_reads = 0;
	object->lookup_jif = 0;
	// With an empty mask, an event raised before the first run is only recorded; the INIT state
	// opens the mask.
	object->event_mask = object->events = object->flags = 0;
	INIT_LIST_HEAD(&object->cache_link);
	INIT_HLIST_NODE(&object->cookie_link);
	object->cache = cache;
	object->cookie = cookie;
	object->parent = nullptr;
	INIT_WORK(&object->work, fscache_object_work_func);
	INIT_LIST_HEAD(&object->dependents);
	INIT_LIST_HEAD(&object->dep_link);
	INIT_LIST_HEAD(&object->pending_ops);
	object->store_limit = 0;
	object->store_limit_l = 0;
}

void fscache_object_destroyed(fscache_cache_record *cache)
{
	if (__atomic_sub_fetch(&cache->object_count, 1, __ATOMIC_RELAXED) == 0)
		wake_up_all(&fscache_cache_cleared_wq);
}

static bool fscache_object_congested() { return workqueue_congested(0, fscache_object_wq); }

void fscache_enqueue_object(fscache_backing_object *object)
{
	// The reference is taken before queueing, because the work item may run and put its own
	// reference before queue_work even returns. If the item was already queued, that earlier entry
	// owns a reference and the extra one is given back below.
	if (!object->cache->ops->grab_object(object))
		return;
	if (queue_work(fscache_object_wq, &object->work)) {
		if (fscache_object_congested())
			wake_up(&fscache_object_cong_wait);
	} else {
		object->cache->ops->put_object(object);
	}
}

bool fscache_object_sleep_till_congested(long *timeoutp)
{
	if (fscache_object_congested())
		return true;
	DEFINE_WAIT(wait);
	prepare_to_wait_exclusive(&fscache_object_cong_wait, &wait, TASK_INTERRUPTIBLE);
	// Tested again after joining the wait queue, so that congestion arising between the first test
	// and prepare_to_wait_exclusive is not slept through. The caller's timeout is left holding the
	// time that remains.
	if (!fscache_object_congested())
		*timeoutp = schedule_timeout(*timeoutp);
	finish_wait(&fscache_object_cong_wait, &wait);
	return fscache_object_congested();
}

/* The cookie's object in cache, or none. [C] */
static fscache_backing_object *fscache_cookie_object_in(fscache_cookie *cookie, fscache_cache_record *cache)
{
	for (hlist_node *n = cookie->backing_objects.first; n; n = n->next) {
		fscache_backing_object *object = hlist_entry(n, fscache_backing_object, cookie_link);
		if (object->cache == cache)
			return object;
	}
	return nullptr;
}

/* Binds a new object to its cookie and to the parent cookie's object in the same cache. */
static int fscache_attach_object(fscache_cookie *cookie, fscache_backing_object *object)
{
	fscache_cache_record *cache = object->cache;
	fscache_lock g;
	// Looked up again because fscache_alloc_object dropped the lock while allocating. A live
	// object yields -EEXIST, which the caller turns into success; a dying one yields -ENOBUFS.
	if (fscache_backing_object *p = fscache_cookie_object_in(cookie, cache))
		return fscache_object_is_dying(p) ? -ENOBUFS : -EEXIST;
	if (fscache_backing_object *p = fscache_cookie_object_in(cookie->parent, cache)) {
		if (fscache_object_is_dying(p))
			return -ENOBUFS;
		object->parent = p;
		// This count keeps a dying parent from ending before the child does; fscache_drop_object
		// takes it off again.
		p->n_children++;
	}
	if (list_empty(&object->cache_link))
		list_add(&object->cache_link, &cache->object_list);
	object->cookie = cookie;
	// The object's own hold on the cookie; fscache_withdraw_object gives it back when it detaches
	// the two.
	__atomic_add_fetch(&cookie->usage, 1, __ATOMIC_RELAXED);
	hlist_add_head(&object->cookie_link, &cookie->backing_objects);
	return 0;
}

int fscache_alloc_object(fscache_cache_record *cache, fscache_cookie *cookie)
{
	{
		fscache_lock g;
		if (fscache_backing_object *object = fscache_cookie_object_in(cookie, cache))
			return fscache_object_is_dying(object) ? -ENOBUFS : 0;
	}
	/* only the top index has no parent, and it is backed while its cache is listed */
	if (!cookie->parent)
		return -ENOBUFS;

	fscache_backing_object *object = cache->ops->alloc_object(cache, cookie);
	if (IS_ERR(object))
		return PTR_ERR(object);
	object->debug_id = __atomic_add_fetch(&fscache_object_debug_id, 1, __ATOMIC_RELAXED);

	// The parents are attached before the child, since fscache_attach_object looks for the parent
	// cookie's object. For a cookie two levels below the top index, the calls go up until they
	// meet an ancestor already backed in this cache, then attach on the way back down.
	int ret = fscache_alloc_object(cache, cookie->parent);
	if (ret == 0) {
		ret = fscache_attach_object(cookie, object);
		if (ret == -EEXIST) /* attached meanwhile: that one serves */
			ret = 1;
		else if (ret == 0)
			return 0;
	}
	// The new object was never attached, so putting it is all the clean-up it needs. Parents
	// attached on the way stay and can serve a later call.
	cache->ops->put_object(object);
	return ret == 1 ? 0 : ret;
}

/* The parent's count of a child's lookup goes; its last operation raises cleared. */
static void fscache_done_parent_op(fscache_backing_object *object)
{
	fscache_backing_object *parent = object->parent;
	fscache_lock g;
	// Both counts were raised together in fscache_initialise_object, and both must fall exactly
	// once per lookup. The lock nests, so callers may already hold it.
	parent->n_obj_ops--;
	if (--parent->n_ops == 0)
		fscache_raise_event(parent, FSCACHE_OBJECT_EV_CLEARED);
}

void fscache_enqueue_dependents(fscache_backing_object *object)
{
	for (;;) {
		fscache_backing_object *dep;
		{
			fscache_lock g;
			if (list_empty(&object->dependents))
				return;
			dep = list_entry(object->dependents.next, fscache_backing_object, dep_link);
			// Taken off one at a time, so that the lock is not held while queueing. The list's
			// reference is put only after fscache_enqueue_object has taken its own, which keeps
			// the dependent alive in between.
			list_del_init(&dep->dep_link);
		}
		fscache_enqueue_object(dep);
		dep->cache->ops->put_object(dep);
		_cond_resched();
	}
}

static void fscache_initialise_object(fscache_backing_object *object)
{
	/* an end raised before the first run needs neither cookie nor parent */
	if (object->events & FSCACHE_OBJECT_EV_ENDS) {
		fscache_lock g;
		object->state = FSCACHE_OBJECT_ABORT_INIT;
		return;
	}
	FSCACHE_ASSERT(object->cookie);
	FSCACHE_ASSERT(object->cookie->parent);

	fscache_backing_object *parent = object->parent;
	if (!parent) {
		// The state stays INIT for now: the next run finds the recorded end and turns to
		// ABORT_INIT.
		fscache_raise_event(object, FSCACHE_OBJECT_EV_WITHDRAW);
		return;
	}
	bool queue_parent = false;
	{
		fscache_lock g;
		if (fscache_object_is_dying(parent)) {
			fscache_raise_event(object, FSCACHE_OBJECT_EV_WITHDRAW);
		} else if (parent->state < FSCACHE_OBJECT_AVAILABLE) {
			/* wait as a dependent; the parent's chain starts from the top */
			if (list_empty(&object->dep_link)) {
				// The reference belongs to the dependents list, and whoever unlinks the object
				// must put it: fscache_enqueue_dependents or the ABORT_INIT state.
				object->cache->ops->grab_object(object);
				list_add(&object->dep_link, &parent->dependents);
				queue_parent = parent->state == FSCACHE_OBJECT_INIT;
			}
		} else {
			// Holds the parent for the length of the lookup: with n_ops above zero it cannot get
			// past DYING. fscache_done_parent_op drops both counts once the object is available or
			// its lookup is given up.
			parent->n_ops++;
			parent->n_obj_ops++;
			object->lookup_jif = jiffies;
			object->state = FSCACHE_OBJECT_LOOKING_UP;
			fscache_raise_event(object, FSCACHE_OBJECT_EV_REQUEUE);
		}
	}
	if (queue_parent)
		fscache_enqueue_object(parent);
}

void fscache_lookup_object(fscache_backing_object *object)
{
	fscache_backing_object *parent = object->parent;
	FSCACHE_ASSERT(parent);
	FSCACHE_ASSERTCMP(parent->n_ops, >, 0);
	FSCACHE_ASSERTCMP(parent->n_obj_ops, >, 0);
	FSCACHE_ASSERTCMP(parent->state, >=, FSCACHE_OBJECT_AVAILABLE);

	// The withdrawal leads through LC_DYING, which finishes the lookup with the back end and
	// returns the parent's counts.
	if (fscache_object_is_dying(parent) || test_bit(FSCACHE_IOERROR, &object->cache->flags)) {
		fscache_raise_event(object, FSCACHE_OBJECT_EV_WITHDRAW);
		return;
	}
	int ret = object->cache->ops->lookup_object(object);
	if (test_bit(FSCACHE_OBJECT_EV_ERROR, &object->events) && object->cookie)
		set_bit(FSCACHE_COOKIE_UNAVAILABLE, &object->cookie->flags);
	// A timed-out lookup is tried again in a fresh run instead of holding on to the worker; the
	// state does not change.
	if (ret == -ETIMEDOUT)
		fscache_raise_event(object, FSCACHE_OBJECT_EV_REQUEUE);
}

void fscache_object_lookup_negative(fscache_backing_object *object)
{
	fscache_cookie *cookie = object->cookie;
	{
		fscache_lock g;
		// A repeated negative answer finds CREATING and changes nothing.
		if (object->state != FSCACHE_OBJECT_LOOKING_UP) {
			FSCACHE_ASSERTCMP(object->state, ==, FSCACHE_OBJECT_CREATING);
			return;
		}
		object->state = FSCACHE_OBJECT_CREATING;
	}
	if (cookie) {
		// These flags are set before LOOKING_UP is cleared, so a waiter woken by that already sees
		// that there is no data to read.
		set_bit(FSCACHE_COOKIE_PENDING_FILL, &cookie->flags);
		set_bit(FSCACHE_COOKIE_NO_DATA_YET, &cookie->flags);
		fscache_clear_cookie_flag(cookie, FSCACHE_COOKIE_LOOKING_UP);
	}
	fscache_raise_event(object, FSCACHE_OBJECT_EV_REQUEUE);
}

void fscache_obtained_object(fscache_backing_object *object)
{
	fscache_cookie *cookie = object->cookie;
	bool was_looking;
	{
		fscache_lock g;
		// Coming straight from LOOKING_UP means that the object was found, so NO_DATA_YET is
		// cleared. Coming from CREATING it is new and still empty, and the flag set by the
		// negative lookup stays.
		was_looking = object->state == FSCACHE_OBJECT_LOOKING_UP;
		if (!was_looking)
			FSCACHE_ASSERTCMP(object->state, ==, FSCACHE_OBJECT_CREATING);
		object->state = FSCACHE_OBJECT_AVAILABLE;
	}
	if (was_looking && cookie) {
		clear_bit(FSCACHE_COOKIE_NO_DATA_YET, &cookie->flags);
		fscache_clear_cookie_flag(cookie, FSCACHE_COOKIE_LOOKING_UP);
	}
	fscache_raise_event(object, FSCACHE_OBJECT_EV_REQUEUE);
	if (cookie)
		fscache_clear_cookie_flag(cookie, FSCACHE_COOKIE_CREATING);
}

static void fscache_object_available(fscache_backing_object *object)
{
	{
		fscache_lock g;
		if (object->cookie)
			fscache_clear_cookie_flag(object->cookie, FSCACHE_COOKIE_CREATING);
		fscache_done_parent_op(object);
		// Operations submitted during the lookup were held back; they start here unless one is
		// already in progress.
		if (object->n_in_progress == 0) {
			if (object->n_ops > 0) {
				FSCACHE_ASSERTCMP(object->n_ops, >=, object->n_obj_ops);
				fscache_start_operations(object);
			} else {
				FSCACHE_ASSERT(list_empty(&object->pending_ops));
			}
		}
	}
	object->cache->ops->lookup_complete(object);
	// The state is now at least AVAILABLE, so children requeued here pass the test in
	// fscache_initialise_object and begin their own lookups.
	fscache_enqueue_dependents(object);
}

static void fscache_invalidate_object(fscache_backing_object *object)
{
	fscache_cookie *cookie = object->cookie;
	if (!cookie)
		return; /* let go meanwhile: the release that came with it ends the object */

	// Old writes and queued operations are dropped before the invalidation is submitted, as they
	// concern data about to be discarded.
	fscache_invalidate_writes(cookie);
	clear_bit(FSCACHE_OBJECT_PENDING_WRITE, &object->flags);
	fscache_cancel_all_ops(object);

	fscache_op_record *op = static_cast<fscache_op_record *>(fscache_zalloc(sizeof(*op), GFP_KERNEL));
	if (!op) {
		fscache_raise_event(object, FSCACHE_OBJECT_EV_ERROR);
		return;
	}
	fscache_operation_init(op, object->cache->ops->invalidate_object, nullptr);
	op->flags = FSCACHE_OP_ASYNC | 1ul << FSCACHE_OP_EXCLUSIVE;
	int ret;
	{
		fscache_lock g;
		ret = fscache_submit_exclusive_op(object, op);
	}
	if (ret < 0) {
		// A refused operation is freed directly; an accepted one is released through
		// fscache_put_operation, which gives up only this function's reference.
		kfree(op);
		fscache_raise_event(object, FSCACHE_OBJECT_EV_ERROR);
		return;
	}
	fscache_put_operation(op);

	/* reads and writes queue up behind the exclusive invalidation */
	set_bit(FSCACHE_COOKIE_NO_DATA_YET, &cookie->flags);
	// Cleared only once the exclusive operation is submitted; a waiter woken sooner could get its
	// own operation in ahead of it.
	fscache_clear_cookie_flag(cookie, FSCACHE_COOKIE_INVALIDATING);
}

static void fscache_withdraw_object(fscache_backing_object *object)
{
	fscache_cookie *cookie;
	{
		fscache_lock g;
		cookie = object->cookie;
		// Nothing is left to do if the cookie has already let go of the object.
		if (!cookie || hlist_unhashed(&object->cookie_link))
			return;
		hlist_del_init(&object->cookie_link);
		object->cookie = nullptr;
		// A failed fscache_invalidate_object leaves this bit set, and its waiters would sleep on
		// if it were not cleared here.
		fscache_clear_cookie_flag(cookie, FSCACHE_COOKIE_INVALIDATING);
	}
	/* the pages lose their backing; the netfs clears their marks */
	if (cookie->def && cookie->def->now_uncached)
		cookie->def->now_uncached(cookie->netfs_data);
	// Must come after now_uncached, since this may be the last reference and free the cookie whose
	// def and netfs_data the callback needs.
	fscache_cookie_put(cookie);
}

void fscache_drop_object(fscache_backing_object *object)
{
	fscache_cache_record *cache = object->cache;
	fscache_backing_object *parent = object->parent;
	FSCACHE_ASSERT(!object->cookie);
	FSCACHE_ASSERT(hlist_unhashed(&object->cookie_link));
	{
		fscache_lock g;
		list_del_init(&object->cache_link);
	}
	cache->ops->drop_object(object);
	if (parent) {
		fscache_lock g;
		// The last child to go lets a dying parent proceed. With two children, the first drop
		// leaves 1 and raises nothing; the second leaves 0 and raises CLEARED.
		if (--parent->n_children == 0)
			fscache_raise_event(parent, FSCACHE_OBJECT_EV_CLEARED);
		object->parent = nullptr;
	}
	wake_up_all(&fscache_cache_cleared_wq);
	// The running work item still has its own reference, so the state machine can go on to mark
	// the object DEAD.
	cache->ops->put_object(object);
}

void fscache_abort_object(fscache_backing_object *object) { fscache_raise_event(object, FSCACHE_OBJECT_EV_ERROR); }

void fscache_withdrawing_object(fscache_backing_object *object)
{
	{
		fscache_lock g;
		if (object->state < FSCACHE_OBJECT_WITHDRAWING)
			object->state = FSCACHE_OBJECT_WITHDRAWING;
	}
	fscache_enqueue_object(object);
}

fscache_checkaux fscache_check_aux(fscache_backing_object *object, const void *data, u16 datalen)
{
	const fscache_cookie_def *def = object->cookie->def;
	if (!def->check_aux)
		return FSCACHE_CHECKAUX_OKAY;
	fscache_checkaux result = def->check_aux(object->cookie->netfs_data, data, datalen);
	FSCACHE_ASSERT(result == FSCACHE_CHECKAUX_OKAY || result == FSCACHE_CHECKAUX_NEEDS_UPDATE ||
		       result == FSCACHE_CHECKAUX_OBSOLETE);
	return result;
}

/* Transition rules: the next state for the highest event, stay (-1) or fatal (-2). */
enum : signed char { STAY = -1, FATAL = -2 };
// Slot 0 applies when no event is pending, slot n + 1 to event n. An end goes to LC_DYING and not
// straight to DYING, because the lookup must be completed and the parent's counts returned. Slot
// 1, the requeue, keeps whatever state the back end's answer has set.
static constexpr signed char lookup_rule[FSCACHE_OBJECT_NR_EVENTS + 1] = {
	STAY,
	STAY,
	FATAL,
	FSCACHE_OBJECT_INVALIDATING,
	FATAL,
	FSCACHE_OBJECT_LC_DYING,
	FSCACHE_OBJECT_LC_DYING,
	FSCACHE_OBJECT_LC_DYING,
	FSCACHE_OBJECT_LC_DYING,
};
// Slot 0 takes AVAILABLE, UPDATING and INVALIDATING back to ACTIVE once nothing more is pending.
static constexpr signed char active_rule[FSCACHE_OBJECT_NR_EVENTS + 1] = {
	FSCACHE_OBJECT_ACTIVE,
	FATAL,
	FSCACHE_OBJECT_UPDATING,
	FSCACHE_OBJECT_INVALIDATING,
	FATAL,
	FSCACHE_OBJECT_DYING,
	FSCACHE_OBJECT_DYING,
	FSCACHE_OBJECT_DYING,
	FSCACHE_OBJECT_DYING,
};
// The end event picks the way out: release and retire have their own states, while error and
// withdraw share WITHDRAWING.
static constexpr signed char terminal_rule[FSCACHE_OBJECT_NR_EVENTS + 1] = {
	STAY,
	FATAL,
	FATAL,
	FATAL,
	FSCACHE_OBJECT_DYING,
	FSCACHE_OBJECT_WITHDRAWING,
	FSCACHE_OBJECT_RELEASING,
	FSCACHE_OBJECT_RECYCLING,
	FSCACHE_OBJECT_WITHDRAWING,
};

static void fscache_transit(fscache_backing_object *object, const signed char *rule)
{
	fscache_lock g;
	unsigned long pending = object->events & object->event_mask;
	// The highest bit wins, so an end outranks an update pending with it. With only bit 0 pending
	// fls gives 1, and with bits 0 and 2 it gives 3.
	int event = fls(pending); /* highest event + 1; 0 for none */
	signed char next = rule[event];
	if (next == FATAL) {
		pr_err("FS-Cache: Unsupported event %d [%lx/%lx] in state %s\n", event - 1, object->events,
		       object->event_mask, fscache_object_states[object->state]);
		fscache_assert_failed();
	}
	if (next != STAY)
		object->state = next;
}

/* What dying waits for: the cleared event while work remains, else the end. */
static void fscache_object_dying(fscache_backing_object *object)
{
	// A stale event is dropped before the counts are read. If work finished earlier, the counts
	// below show it; if it finishes later, the event is raised afresh.
	clear_bit(FSCACHE_OBJECT_EV_CLEARED, &object->events);
	{
		fscache_lock g;
		/* nothing is updated or invalidated any more: a late one must not meet the terminal rule */
		object->event_mask &= ~(1ul << FSCACHE_OBJECT_EV_UPDATE | 1ul << FSCACHE_OBJECT_EV_INVALIDATE);
		// Opening either the ends or CLEARED, but not both, makes the object wait for the right
		// thing. With one child left, a recorded withdrawal stays masked; the child's drop raises
		// CLEARED, the next run finds both counts zero, and the withdrawal then takes effect.
		if (object->n_ops == 0 && object->n_children == 0) {
			object->event_mask &= ~(1ul << FSCACHE_OBJECT_EV_CLEARED);
			object->event_mask |= FSCACHE_OBJECT_EV_ENDS;
		} else {
			object->event_mask &= ~FSCACHE_OBJECT_EV_ENDS;
			object->event_mask |= 1ul << FSCACHE_OBJECT_EV_CLEARED;
		}
	}
	// Waiting children are requeued so that they find this parent dying and withdraw themselves.
	fscache_enqueue_dependents(object);
	{
		fscache_lock g;
		// Operations still pending count in n_ops, so they must get their turn for the count to
		// reach zero.
		fscache_start_operations(object);
	}
	fscache_transit(object, terminal_rule);
}

static void fscache_object_state_machine(fscache_backing_object *object)
{
	fscache_cookie *cookie;
	switch (object->state) {
	case FSCACHE_OBJECT_INIT:
		/*
		 * An invalidation waits for the object to be available: taken
		 * during the lookup it would leave the lookup unfinished for ever.
		 */
		object->event_mask = FSCACHE_OBJECT_EVENTS_MASK &
				     ~(1ul << FSCACHE_OBJECT_EV_CLEARED | 1ul << FSCACHE_OBJECT_EV_INVALIDATE);
		fscache_initialise_object(object);
		return;

	case FSCACHE_OBJECT_LOOKING_UP:
	case FSCACHE_OBJECT_CREATING:
		fscache_lookup_object(object);
		fscache_transit(object, lookup_rule);
		return;

	case FSCACHE_OBJECT_AVAILABLE:
		fscache_object_available(object);
		// Opened before the transition, so an invalidation recorded during the lookup is acted on
		// at once.
		object->event_mask |= 1ul << FSCACHE_OBJECT_EV_INVALIDATE;
		fscache_transit(object, active_rule);
		return;

	case FSCACHE_OBJECT_ACTIVE:
		fscache_transit(object, active_rule);
		return;

	case FSCACHE_OBJECT_INVALIDATING:
		// Cleared before the work, so that a further invalidation arriving meanwhile sets the bit
		// again and gets its own run. The UPDATING state does the same.
		clear_bit(FSCACHE_OBJECT_EV_INVALIDATE, &object->events);
		fscache_invalidate_object(object);
		fscache_raise_event(object, FSCACHE_OBJECT_EV_UPDATE);
		fscache_transit(object, active_rule);
		return;

	case FSCACHE_OBJECT_UPDATING:
		clear_bit(FSCACHE_OBJECT_EV_UPDATE, &object->events);
		object->cache->ops->update_object(object);
		fscache_transit(object, active_rule);
		return;

	case FSCACHE_OBJECT_LC_DYING:
		object->event_mask &= ~(1ul << FSCACHE_OBJECT_EV_UPDATE);
		object->cache->ops->lookup_complete(object);
		{
			fscache_lock g;
			object->state = FSCACHE_OBJECT_DYING;
			cookie = object->cookie;
			if (cookie) {
				fscache_clear_cookie_flag(cookie, FSCACHE_COOKIE_LOOKING_UP);
				fscache_clear_cookie_flag(cookie, FSCACHE_COOKIE_CREATING);
			}
		}
		// ABORT_INIT makes no such call, because it is entered before the parent's counts are
		// raised.
		fscache_done_parent_op(object);
		fscache_object_dying(object);
		return;

	case FSCACHE_OBJECT_ABORT_INIT:
		object->event_mask &= ~(1ul << FSCACHE_OBJECT_EV_UPDATE);
		{
			bool was_dependent = false;
			{
				fscache_lock g;
				if (!list_empty(&object->dep_link)) {
					list_del_init(&object->dep_link);
					was_dependent = true;
				}
				object->state = FSCACHE_OBJECT_DYING;
				cookie = object->cookie;
				if (cookie) {
					/* a waiter for the lookup would otherwise wait for ever */
					fscache_clear_cookie_flag(cookie, FSCACHE_COOKIE_LOOKING_UP);
					fscache_clear_cookie_flag(cookie, FSCACHE_COOKIE_CREATING);
				}
			}
			/* the reference the parent's dependents list held */
			if (was_dependent)
				object->cache->ops->put_object(object);
		}
		fscache_object_dying(object);
		return;

	case FSCACHE_OBJECT_DYING:
		fscache_object_dying(object);
		return;

	case FSCACHE_OBJECT_RELEASING:
	case FSCACHE_OBJECT_RECYCLING:
	case FSCACHE_OBJECT_WITHDRAWING:
		// Masking the ends keeps the transition below from leaving DEAD, and the finished object
		// from being queued again by the still recorded event.
		object->event_mask &= ~FSCACHE_OBJECT_EV_ENDS;
		// In the other two states the cookie must already have let go of the object, as
		// fscache_drop_object asserts.
		if (object->state == FSCACHE_OBJECT_WITHDRAWING)
			fscache_withdraw_object(object);
		fscache_drop_object(object);
		{
			fscache_lock g;
			object->state = FSCACHE_OBJECT_DEAD;
		}
		fscache_transit(object, terminal_rule);
		return;

	case FSCACHE_OBJECT_DEAD:
		pr_err("FS-Cache: Unexpected event in dead state %lx\n", object->events & object->event_mask);
		fscache_assert_failed();

	default:
		pr_err("FS-Cache: Unknown object state %u\n", object->state);
		fscache_assert_failed();
	}
}

void fscache_object_work_func(work_item *work)
{
	fscache_backing_object *object = container_of(work, fscache_backing_object, work);
	fscache_cache_record *cache = object->cache;
	fscache_object_state_machine(object);
	// Catches events that were recorded while masked and have since been unmasked, for which
	// fscache_raise_event queued nothing.
	if (object->events & object->event_mask)
		fscache_enqueue_object(object);
	// The requeue has done its job by queueing the next run. Left set, it would meet the fatal
	// slot 1 of active_rule or terminal_rule.
	clear_bit(FSCACHE_OBJECT_EV_REQUEUE, &object->events);
	// Gives back the reference that fscache_enqueue_object took for this run; the object may be
	// gone afterwards.
	cache->ops->put_object(object);
}
