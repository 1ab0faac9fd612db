/*
 * RPC tasks (net/sunrpc/sched.cpp): every call is one rpc_task, a state
 * machine whose next step is a function pointer. Asynchronous tasks run
 * their steps on the "rpciod" workqueue, synchronous ones in the caller.
 * Tasks sleep on rpc_wait_queues, plain or with four priority levels,
 * served per owner in batches of 16, with per-queue timeouts.
 *
 * Locks: [a] atomic; [B] bottom halves off (the queue "lock": socket
 * callbacks and timers wake tasks from software interrupts); [R] only the
 * context holding the task's running bit; [C] the client's task-list lock.
 */
#pragma once

#include <net/sunrpc/xdr.h>
#include <qarno/list.h>
#include <qarno/timer.h>
#include <qarno/types.h>
#include <qarno/workqueue.h>

struct rpc_call_ops;
struct rpc_clnt;
struct rpc_cred;
struct rpc_rqst;
struct rpc_task;
struct rpc_wait_queue;

/* One call's description: which procedure, its argument and result records, whose credential. */
struct rpc_message {
	const rpc_procedure *rpc_proc;
	void *rpc_argp;
	void *rpc_resp;
	::rpc_cred *rpc_cred; /* null: the caller's */
};

using rpc_action = void (*)(rpc_task *task);

/* While queued: the queue link, later tasks of the same owner, the timer link and the expiry. */
struct rpc_wait {
	list_head list;
	list_head links;
	list_head timer_list;
	unsigned long expires; /* jiffies */
};

struct rpc_task {
	int tk_count;                   /* [a] 1 at creation */
	list_head tk_task;              /* [C] on the client's task list */
	rpc_clnt *tk_client;
	rpc_rqst *tk_rqstp;             /* the transport slot held */
	rpc_message tk_msg;
	rpc_action tk_callback;         /* [B] one-shot step run before the next action */
	rpc_action tk_action;           /* [R] next step; null ends the task */
	const rpc_call_ops *tk_ops;
	void *tk_calldata;
	unsigned long tk_timeout;       /* jiffies of the next sleep; 0 none */
	unsigned long tk_runstate;      /* [a] RPC_TASK_RUNNING, _QUEUED, _ACTIVE */
	workqueue *tk_workqueue;        /* where an asynchronous final put releases; null here */
	rpc_wait_queue *tk_waitqueue;   /* [B] the queue slept on */
	union {
		work_item tk_work;      /* running on rpciod */
		rpc_wait tk_wait;       /* [B] queued */
	} u;
	u64 tk_start;                   /* monotonic ns of creation or the last restart */
	int tk_owner;                   /* thread-group id of the creator */
	int tk_status;                  /* [R] result of the last step */
	unsigned short tk_flags;        /* RPC_TASK_* */
	unsigned short tk_timeouts;     /* major timeouts of the current call */
	unsigned char tk_priority : 2;  /* RPC_PRIORITY_* + 1 */
	unsigned char tk_garb_retry : 2;
	unsigned char tk_cred_retry : 2;
	unsigned char tk_rebind_retry : 2;
};

/* tk_flags */
constexpr unsigned short RPC_TASK_ASYNC = 0x0001;
constexpr unsigned short RPC_TASK_SWAPPER = 0x0002;
constexpr unsigned short RPC_CALL_MAJORSEEN = 0x0020;
constexpr unsigned short RPC_TASK_ROOTCREDS = 0x0040;
constexpr unsigned short RPC_TASK_DYNAMIC = 0x0080;
constexpr unsigned short RPC_TASK_KILLED = 0x0100;
constexpr unsigned short RPC_TASK_SOFT = 0x0200;
constexpr unsigned short RPC_TASK_SOFTCONN = 0x0400;
constexpr unsigned short RPC_TASK_SENT = 0x0800;
constexpr unsigned short RPC_TASK_TIMEOUT = 0x1000;

/* tk_runstate bits */
constexpr unsigned RPC_TASK_RUNNING = 0, RPC_TASK_QUEUED = 1, RPC_TASK_ACTIVE = 2;

inline bool RPC_IS_ASYNC(const rpc_task *t) { return t->tk_flags & RPC_TASK_ASYNC; }
inline bool RPC_IS_SWAPPER(const rpc_task *t) { return t->tk_flags & RPC_TASK_SWAPPER; }
inline bool RPC_IS_SOFT(const rpc_task *t) { return t->tk_flags & (RPC_TASK_SOFT | RPC_TASK_TIMEOUT); }
inline bool RPC_IS_SOFTCONN(const rpc_task *t) { return t->tk_flags & RPC_TASK_SOFTCONN; }
inline bool RPC_WAS_SENT(const rpc_task *t) { return t->tk_flags & RPC_TASK_SENT; }
inline bool RPC_ASSASSINATED(const rpc_task *t) { return t->tk_flags & RPC_TASK_KILLED; }
inline bool RPC_IS_RUNNING(const rpc_task *t) { return __atomic_load_n(&t->tk_runstate, __ATOMIC_RELAXED) & (1ul << RPC_TASK_RUNNING); }
inline bool RPC_IS_QUEUED(const rpc_task *t) { return __atomic_load_n(&t->tk_runstate, __ATOMIC_RELAXED) & (1ul << RPC_TASK_QUEUED); }
inline bool RPC_IS_ACTIVATED(const rpc_task *t) { return __atomic_load_n(&t->tk_runstate, __ATOMIC_RELAXED) & (1ul << RPC_TASK_ACTIVE); }

/* Setup priorities; stored in tk_priority plus one. */
constexpr int RPC_PRIORITY_LOW = -1, RPC_PRIORITY_NORMAL = 0, RPC_PRIORITY_HIGH = 1, RPC_PRIORITY_PRIVILEGED = 2;
constexpr int RPC_NR_PRIORITY = 4;

struct rpc_task_setup_record {
	rpc_task *task;                 /* record to initialise; null: from the task pool */
	rpc_clnt *rpc_client;
	const ::rpc_message *rpc_message;
	const rpc_call_ops *callback_ops;
	void *callback_data;
	::workqueue *workqueue;
	unsigned short flags;
	signed char priority;           /* RPC_PRIORITY_* */
};

/* Every slot may be null. */
struct rpc_call_ops {
	void (*rpc_call_prepare)(rpc_task *task, void *data); /* first step: start, sleep or exit */
	void (*rpc_call_done)(rpc_task *task, void *data);    /* at the end; may restart */
	void (*rpc_count_stats)(rpc_task *task, void *data);  /* replaces the client's accounting */
	void (*rpc_release)(void *data);                      /* once, when the task is freed or creation fails */
};

struct rpc_timer {
	timer_list timer;
	list_head list;        /* [B] queued tasks with a timeout */
	unsigned long expires; /* [B] the armed expiry */
};

struct rpc_wait_queue {
	list_head tasks[RPC_NR_PRIORITY]; /* [B] one list per level */
	int owner;                        /* [B] thread-group id being served */
	unsigned char maxpriority;        /* 0 plain, 3 with priorities */
	unsigned char priority;           /* [B] current level */
	unsigned char nr;                 /* [B] batch left of the owner */
	unsigned short qlen;              /* [B] */
	rpc_timer timer_list;
};
constexpr unsigned RPC_BATCH_COUNT = 16;

inline bool rpc_queue_empty(const rpc_wait_queue *q) { return q->qlen == 0; }

using rpc_wake_filter = bool (*)(rpc_task *task, void *data);

/* Tasks. */
rpc_task *rpc_new_task(const rpc_task_setup_record *setup); /* or ERR_PTR(-ENOMEM), release called */
void rpc_execute(rpc_task *task);
void rpc_exit(rpc_task *task, int status);
void rpc_exit_task(rpc_task *task);
void rpc_prepare_task(rpc_task *task);
void rpc_put_task(rpc_task *task);
void rpc_put_task_async(rpc_task *task);
/* 0, or -ERESTARTSYS when a kill signal arrives (action null: the default killable wait). */
int __rpc_wait_for_completion_task(rpc_task *task, int (*action)(void *word));
inline int rpc_wait_for_completion_task(rpc_task *task) { return __rpc_wait_for_completion_task(task, nullptr); }
void rpc_release_calldata(const rpc_call_ops *ops, void *calldata);

/* Wait queues; the name is not stored. */
void rpc_init_wait_queue(rpc_wait_queue *queue, const char *name);
void rpc_init_priority_wait_queue(rpc_wait_queue *queue, const char *name);
void rpc_destroy_wait_queue(rpc_wait_queue *queue);
void rpc_sleep_on(rpc_wait_queue *queue, rpc_task *task, rpc_action action);
void rpc_sleep_on_priority(rpc_wait_queue *queue, rpc_task *task, rpc_action action, int priority);
void rpc_wake_up_queued_task(rpc_wait_queue *queue, rpc_task *task);
rpc_task *rpc_wake_up_first(rpc_wait_queue *queue, rpc_wake_filter filter, void *data);
rpc_task *rpc_wake_up_next(rpc_wait_queue *queue);
void rpc_wake_up(rpc_wait_queue *queue);
void rpc_wake_up_status(rpc_wait_queue *queue, int status);
void rpc_delay(rpc_task *task, unsigned long delay);

/* Call buffers: never sleep; null when memory runs out. */
void *rpc_malloc(rpc_task *task, size_t size);
void rpc_free(void *buffer);

int rpciod_up();
void rpciod_down();
int rpc_init_mempool();
void rpc_destroy_mempool();
extern workqueue *rpciod_workqueue;
