/*
 * The local caching layer as a cache back end sees it (fs/fscache/): the
 * back end registers a cache with its operations table and a top object,
 * creates a backing object for each cookie it is asked to back, reports
 * its lookups, and performs the operations (page reads, allocations and
 * stores, size changes, invalidations) queued on those objects.
 *
 * An object's life: INIT waits for its parent to be available, then
 * LOOKING_UP; a negative lookup makes it CREATING; found or created it is
 * AVAILABLE and at once ACTIVE, going to UPDATING or INVALIDATING and back
 * on request. Error, release, retire or withdraw end it in DYING (through
 * LC_DYING during lookup, ABORT_INIT before it), which waits until its
 * operations and children are gone, then RELEASING (data kept), RECYCLING
 * (data discarded) or WITHDRAWING (cache going away), then DEAD.
 *
 * What a back end owes: the lookup reports come from inside its
 * lookup_object; every page a read or allocation handles or refuses is
 * counted off with fscache_retrieval_complete; an operation it is given
 * to run is completed with fscache_op_complete (holding a reference of
 * its own when that happens after the call returns); an object it frees
 * after fscache_object_init is reported with fscache_object_destroyed.
 *
 * Locks: [a] atomic; [I] immutable after creation; [S] fscache_addremove_sem;
 * [O] the object lock (interrupts masked; uniprocessor, no lock word);
 * [W] only the object's own work changes it.
 */
#pragma once

#include <qarno/fscache.h>
#include <qarno/list.h>
#include <qarno/types.h>
#include <qarno/workqueue.h>

struct fscache_backing_object;
struct fscache_cache_ops;
struct fscache_cache_record;
struct fscache_op_record;
struct fscache_read_op;
struct fscache_store_op;
struct kobject;
struct pagevec;

/* fscache_cache_tag.flags: bit numbers */
constexpr unsigned FSCACHE_TAG_RESERVED = 0; /* a cache is bound to it */

/* One cache tag per name, allocated with the name inline. */
struct fscache_cache_tag {
	list_head link;              /* [S] in the tag list */
	fscache_cache_record *cache; /* [S] the cache bound to it, or none */
	unsigned long flags;
	int usage;                   /* [S] */
	char name[];
};

/* fscache_cache_record.flags: bit numbers */
constexpr unsigned FSCACHE_IOERROR = 0;
constexpr unsigned FSCACHE_CACHE_WITHDRAWN = 1;

/* A cache, provided by the back end and initialised by fscache_init_cache. */
struct fscache_cache_record {
	const fscache_cache_ops *ops;       /* [I] */
	fscache_cache_tag *tag;             /* [S] */
	kobject *kobj;                      /* the tag's directory under sysfs "fscache" */
	list_head link;                     /* [S] in the cache list, newest first */
	size_t max_index_size;              /* largest index key the back end takes */
	char identifier[36];                /* [I] at most 35 characters */
	work_item op_gc;                    /* collects dead operations (fscache_operation_gc) */
	list_head object_list;              /* [O] fscache_backing_object.cache_link */
	list_head op_gc_list;               /* [O] operations awaiting collection */
	int object_count;                   /* [a] objects initialised and not yet destroyed */
	unsigned long flags;                /* FSCACHE_IOERROR, FSCACHE_CACHE_WITHDRAWN */
	fscache_backing_object *fsdef;      /* [I] the top object, backing fscache_fsdef_index */
};

/*
 * The back end's operations, in slot order. Null is allowed only where
 * said; the object lock is never held across a call.
 */
struct fscache_cache_ops {
	const char *name; /* used in messages */
	/* an object for cookie in cache, or ERR_PTR; counted by fscache_object_init */
	fscache_backing_object *(*alloc_object)(fscache_cache_record *cache, fscache_cookie *cookie);
	/*
	 * Looks the object up (state LOOKING_UP or CREATING); reports through
	 * fscache_object_lookup_negative and fscache_obtained_object. 0, or
	 * an error (-ETIMEDOUT asks to be retried behind the queued objects).
	 */
	int (*lookup_object)(fscache_backing_object *object);
	void (*lookup_complete)(fscache_backing_object *object);
	/* a reference for queueing, or none (then the object is not queued) */
	fscache_backing_object *(*grab_object)(fscache_backing_object *object);
	int (*pin_object)(fscache_backing_object *object);     /* may be null; not called here */
	void (*unpin_object)(fscache_backing_object *object);  /* may be null; not called here */
	void (*update_object)(fscache_backing_object *object); /* state UPDATING */
	/* the processor of the exclusive invalidation; completes the operation */
	void (*invalidate_object)(fscache_op_record *op);
	void (*drop_object)(fscache_backing_object *object);   /* the object leaves its cache */
	void (*put_object)(fscache_backing_object *object);    /* drops an allocation or grab reference */
	void (*sync_cache)(fscache_cache_record *cache);       /* withdrawal */
	int (*attr_changed)(fscache_backing_object *object);   /* 0 or error */
	int (*reserve_space)(fscache_backing_object *object, loff_t i_size); /* may be null; not called here */
	/* 0 started (the back end completes the page), -ENODATA, -ENOBUFS */
	int (*read_or_alloc_page)(fscache_read_op *op, page *page, gfp_t gfp);
	/* pages taken leave the list and the count */
	int (*read_or_alloc_pages)(fscache_read_op *op, list_head *pages, unsigned *nr_pages, gfp_t gfp);
	int (*allocate_page)(fscache_read_op *op, page *page, gfp_t gfp);
	int (*allocate_pages)(fscache_read_op *op, list_head *pages, unsigned *nr_pages, gfp_t gfp);
	int (*write_page)(fscache_store_op *op, page *page); /* 0 or error */
	void (*uncache_page)(fscache_backing_object *object, page *page); /* may be null */
	void (*dissociate_pages)(fscache_cache_record *cache);            /* withdrawal */
};

/* Object states; names in fscache_object_states, 4-character forms in fscache_object_states_short. */
enum fscache_object_state {
	FSCACHE_OBJECT_INIT,
	FSCACHE_OBJECT_LOOKING_UP,
	FSCACHE_OBJECT_CREATING,
	FSCACHE_OBJECT_AVAILABLE,
	FSCACHE_OBJECT_ACTIVE,
	FSCACHE_OBJECT_INVALIDATING,
	FSCACHE_OBJECT_UPDATING,
	FSCACHE_OBJECT_DYING,
	FSCACHE_OBJECT_LC_DYING,
	FSCACHE_OBJECT_ABORT_INIT,
	FSCACHE_OBJECT_RELEASING,
	FSCACHE_OBJECT_RECYCLING,
	FSCACHE_OBJECT_WITHDRAWING,
	FSCACHE_OBJECT_DEAD,
	FSCACHE_OBJECT__NSTATES
};
extern const char *const fscache_object_states[FSCACHE_OBJECT__NSTATES];
extern const char *const fscache_object_states_short[FSCACHE_OBJECT__NSTATES];

/* Object events: bit numbers in events and event_mask. */
constexpr unsigned FSCACHE_OBJECT_EV_REQUEUE = 0;
constexpr unsigned FSCACHE_OBJECT_EV_UPDATE = 1;
constexpr unsigned FSCACHE_OBJECT_EV_INVALIDATE = 2;
constexpr unsigned FSCACHE_OBJECT_EV_CLEARED = 3; /* every child and operation gone */
constexpr unsigned FSCACHE_OBJECT_EV_ERROR = 4;
constexpr unsigned FSCACHE_OBJECT_EV_RELEASE = 5;
constexpr unsigned FSCACHE_OBJECT_EV_RETIRE = 6;
constexpr unsigned FSCACHE_OBJECT_EV_WITHDRAW = 7;
constexpr unsigned FSCACHE_OBJECT_NR_EVENTS = 8;
constexpr unsigned long FSCACHE_OBJECT_EVENTS_MASK = (1ul << FSCACHE_OBJECT_NR_EVENTS) - 1;

/* fscache_backing_object.flags: bit numbers */
constexpr unsigned FSCACHE_OBJECT_PENDING_WRITE = 1; /* a storage operation is queued */

/* A cache's representation of one cookie; the back end embeds it in its own record. */
struct fscache_backing_object {
	int state;                         /* [O] fscache_object_state */
	unsigned debug_id;                 /* [I] 1 for the first object */
	int n_children;                    /* [O] objects whose parent this is */
	int n_ops;                         /* [O] operations submitted and not finished */
	int n_obj_ops;                     /* [O] of those, held as the parent of a child's lookup */
	int n_in_progress;                 /* [O] operations running now */
	int n_exclusive;                   /* [O] exclusive operations submitted and not finished */
	int n_reads;                       /* [a] retrievals counted while the cookie is relinquished */
	unsigned long lookup_jif;          /* jiffies when the lookup started */
	unsigned long event_mask;          /* [O] events this state reacts to */
	unsigned long events;              /* [a] raised events */
	unsigned long flags;               /* [a] FSCACHE_OBJECT_PENDING_WRITE */
	list_head cache_link;              /* [O] in cache->object_list */
	hlist_node cookie_link;            /* [C] in cookie->backing_objects */
	fscache_cache_record *cache;       /* [I] */
	fscache_cookie *cookie;            /* [C] none once the cookie lets go */
	fscache_backing_object *parent;    /* [O] holds a child count on it */
	work_item work;                    /* runs fscache_object_work_func on "fscache_object" */
	list_head dependents;              /* [O] objects waiting for this one to be available */
	list_head dep_link;                /* [O] in parent->dependents */
	list_head pending_ops;             /* [O] fscache_op_record.pend_link */
	unsigned long store_limit;         /* object size in 4096-byte pages, a partial one counted */
	loff_t store_limit_l;              /* object size in bytes */
};

/* The back end's setup of an object it allocated (counts it in cache->object_count). */
void fscache_object_init(fscache_backing_object *object, fscache_cookie *cookie, fscache_cache_record *cache);
/* The back end freed an object it had initialised (the withdrawal waits for the count). */
void fscache_object_destroyed(fscache_cache_record *cache);

/* Active: states AVAILABLE to UPDATING and no cache I/O error. Dying: DYING on, or a cache I/O error. */
bool fscache_object_is_active(const fscache_backing_object *object);
bool fscache_object_is_dying(const fscache_backing_object *object);
/* Sets the event bit; queues the object when it was clear and the mask holds it. */
void fscache_raise_event(fscache_backing_object *object, unsigned event);

void fscache_object_work_func(work_item *work);
void fscache_enqueue_object(fscache_backing_object *object);
/* Lookup reports of the back end (from its lookup_object). */
void fscache_object_lookup_negative(fscache_backing_object *object);
void fscache_obtained_object(fscache_backing_object *object);
fscache_checkaux fscache_check_aux(fscache_backing_object *object, const void *data, u16 datalen);
/* True when "fscache_object" is congested; else waits at most *timeoutp (left time written back). */
bool fscache_object_sleep_till_congested(long *timeoutp);
int fscache_alloc_object(fscache_cache_record *cache, fscache_cookie *cookie);
void fscache_lookup_object(fscache_backing_object *object);
void fscache_drop_object(fscache_backing_object *object);
void fscache_enqueue_dependents(fscache_backing_object *object);
void fscache_abort_object(fscache_backing_object *object);
void fscache_withdrawing_object(fscache_backing_object *object);

/* fscache_op_record.flags */
constexpr unsigned long FSCACHE_OP_TYPE = 0xf;
constexpr unsigned long FSCACHE_OP_ASYNC = 0x1;    /* runs on "fscache_operation" */
constexpr unsigned long FSCACHE_OP_MYTHREAD = 0x2; /* the submitter runs it */
constexpr unsigned FSCACHE_OP_WAITING = 4;         /* bit: the submitter waits for it to start */
constexpr unsigned FSCACHE_OP_EXCLUSIVE = 5;       /* bit: nothing else runs beside it */
constexpr unsigned FSCACHE_OP_DEC_READ_CNT = 6;    /* bit: counts as a read of the object */

enum fscache_operation_state {
	FSCACHE_OP_ST_BLANK,
	FSCACHE_OP_ST_INITIALISED,
	FSCACHE_OP_ST_PENDING,
	FSCACHE_OP_ST_IN_PROGRESS,
	FSCACHE_OP_ST_COMPLETE,
	FSCACHE_OP_ST_CANCELLED,
	FSCACHE_OP_ST_DEAD,
};

typedef void (*fscache_operation_processor_t)(fscache_op_record *op);
typedef void (*fscache_operation_release_t)(fscache_op_record *op);

/* One piece of work on an object. */
struct fscache_op_record {
	work_item work;                         /* fscache_op_work_func */
	list_head pend_link;                    /* [O] object->pending_ops or cache->op_gc_list */
	fscache_backing_object *object;         /* set by submission */
	unsigned long flags;
	int state;                              /* [O] fscache_operation_state */
	int usage;                              /* [a] */
	unsigned debug_id;                      /* [I] */
	fscache_operation_processor_t processor; /* asynchronous operations, or none */
	fscache_operation_release_t release;    /* once when it dies, or none */
};

extern unsigned fscache_op_debug_id;

/* Usage 1, state initialised, the next debug id. */
void fscache_operation_init(fscache_op_record *op, fscache_operation_processor_t processor,
			    fscache_operation_release_t release);

/* A read or allocation, type my-thread and waiting; released by fscache_release_retrieval_op. */
struct fscache_read_op {
	fscache_op_record op;
	address_space *mapping;
	fscache_rw_complete_t end_io_func;
	void *context;
	list_head to_do;          /* for the back end */
	unsigned long start_time; /* jiffies */
	int n_pages;              /* [a] pages still to be handled */
};

/* A page store, type asynchronous and waiting; processor fscache_write_op. */
struct fscache_store_op {
	fscache_op_record op;
	unsigned long store_limit; /* pages, from the object at submission */
};

/* Back ends: n_pages pages of the retrieval are handled; at 0 it completes. */
void fscache_retrieval_complete(fscache_read_op *op, int n_pages);
/* Back ends: hand a page's result to the netfs. */
void fscache_end_io(fscache_read_op *op, page *page, int error);

int fscache_submit_op(fscache_backing_object *object, fscache_op_record *op);           /* 0, -ENOBUFS */
int fscache_submit_exclusive_op(fscache_backing_object *object, fscache_op_record *op); /* 0, -EIO */
void fscache_start_operations(fscache_backing_object *object);
void fscache_run_op(fscache_backing_object *object, fscache_op_record *op);
void fscache_enqueue_operation(fscache_op_record *op);
void fscache_op_work_func(work_item *work);
void fscache_op_complete(fscache_op_record *op, bool cancelled);
/* 0, or -EBUSY when it is no longer pending; do_cancel may be null. */
int fscache_cancel_op(fscache_op_record *op, void (*do_cancel)(fscache_op_record *op));
void fscache_cancel_all_ops(fscache_backing_object *object);
void fscache_do_cancel_retrieval(fscache_op_record *op);
void fscache_put_operation(fscache_op_record *op);
void fscache_operation_gc(work_item *work);
void fscache_release_retrieval_op(fscache_op_record *op);
void fscache_write_op(fscache_op_record *op);
void fscache_release_write_op(fscache_op_record *op);
void fscache_invalidate_writes(fscache_cookie *cookie);

/* Back ends: the page is now backed (warns once when it already was). */
void fscache_mark_page_cached(fscache_read_op *op, page *page);
/* Each page of the vector, which is emptied. */
void fscache_mark_pages_cached(fscache_read_op *op, pagevec *pagevec);

/*
 * Caches. The identifier format gives at most 35 characters. add: 0,
 * -ENOMEM, -EEXIST (tag in use) or -EINVAL (sysfs directory).
 */
void fscache_init_cache(fscache_cache_record *cache, const fscache_cache_ops *ops, const char *idfmt, ...)
	__attribute__((format(printf, 3, 4)));
int fscache_add_cache(fscache_cache_record *cache, fscache_backing_object *fsdef, const char *tagname);
void fscache_withdraw_cache(fscache_cache_record *cache);
void fscache_io_error(fscache_cache_record *cache);
fscache_cache_record *fscache_select_cache_for_object(fscache_cookie *cookie);
