/*
 * The collector of Unix sockets that only queued buffers keep open.
 *
 * A Unix socket's file passed with SCM_RIGHTS sits in a descriptor list of
 * a buffer queued on another socket (or on itself) until it is received.
 * Each such reference counts in the socket's inflight; a socket is on
 * gc_inflight_list exactly while inflight is non-zero. A socket all of
 * whose file references are in flight is a candidate: if no candidate
 * outside the set, and no socket outside the candidates, holds it in its
 * queue, nothing but the cycle can ever receive it, and the buffers that
 * carry the cycle are freed. Only candidates are touched, so sends and
 * receives of other files may go on while the collector frees buffers.
 *
 * Everything below but the freeing of the hit list runs without sleeping,
 * which on this one processor without kernel preemption makes it one step
 * against every other task; gc_in_progress cuts off the recursion that the
 * freed sockets' releases make.
 */
#include <net/af_unix.h>
#include <net/scm.h>
#include <qarno/bug.h>
#include <qarno/fs.h>
#include <qarno/list.h>
#include <qarno/net.h>
#include <qarno/sched.h>
#include <qarno/skbuff.h>
#include <qarno/wait.h>
#include "garbage.h"
#include "transfer.h"

constexpr unsigned UNIX_INFLIGHT_TRIGGER_GC = 16000;

static constinit LIST_HEAD(gc_inflight_list);
static constinit LIST_HEAD(gc_candidates);
constinit unsigned int unix_tot_inflight;
static constinit bool gc_in_progress;
static constinit DECLARE_WAIT_QUEUE_HEAD(unix_gc_wait);

unix_sock *unix_get_socket(file *filp)
{
	inode *ino = file_inode(filp);
	/* A path-only file of a bound name has a filesystem inode, not a socket's. */
	if (!S_ISSOCK(ino->i_mode) || (filp->f_mode & FMODE_PATH))
		return nullptr;
	socket *sock = SOCKET_I(ino);
	if (sock->sk && sock->ops && sock->ops->family == PF_UNIX)
		return unix_sk(sock->sk);
	return nullptr;
}

void unix_inflight(file *fp)
{
	unix_sock *u = unix_get_socket(fp);
	if (!u)
		return;
	if (__atomic_add_fetch(&u->inflight, 1, __ATOMIC_RELAXED) == 1) {
		BUG_ON(!list_empty(&u->link));
		list_add_tail(&u->link, &gc_inflight_list);
	} else {
		BUG_ON(list_empty(&u->link));
	}
	unix_tot_inflight++;
}

void unix_notinflight(file *fp)
{
	unix_sock *u = unix_get_socket(fp);
	if (!u)
		return;
	BUG_ON(list_empty(&u->link));
	if (__atomic_sub_fetch(&u->inflight, 1, __ATOMIC_RELAXED) == 0)
		list_del_init(&u->link);
	unix_tot_inflight--;
}

using gc_action = void (*)(unix_sock *);

/*
 * Applies func to every candidate among the files that x's queued buffers
 * carry; with a hit list, the buffers that carry one move to it.
 */
static void scan_inflight(sock *x, gc_action func, skbuff_queue *hitlist)
{
	skbuff *skb, *next;
	skb_queue_walk_safe (&x->receive_queue, skb, next) {
		scm_file_list *fp = UNIXCB(skb).fp;
		if (!fp)
			continue;
		bool hit = false;
		for (int i = fp->count - 1; i >= 0; i--) {
			unix_sock *v = unix_get_socket(fp->fp[i]);
			/* Not a candidate: it may have been queued after the selection. */
			if (v && v->gc_candidate) {
				hit = true;
				func(v);
			}
		}
		if (hit && hitlist) {
			__skb_unlink(skb, &x->receive_queue);
			__skb_queue_tail(hitlist, skb);
		}
	}
}

/*
 * A listener's queue holds the connection buffers of pending connections,
 * whose server-side sockets are never in flight themselves: their links are
 * free to list them while their own queues are scanned.
 */
static void scan_children(sock *x, gc_action func, skbuff_queue *hitlist)
{
	if (x->state != TCP_LISTEN) {
		scan_inflight(x, func, hitlist);
		return;
	}
	LIST_HEAD(embryos);
	skbuff *skb, *next;
	skb_queue_walk_safe (&x->receive_queue, skb, next) {
		unix_sock *u = unix_sk(skb->sk);
		BUG_ON(!list_empty(&u->link));
		list_add_tail(&u->link, &embryos);
	}
	while (!list_empty(&embryos)) {
		unix_sock *u = list_first_entry(&embryos, unix_sock, link);
		scan_inflight(&u->sk, func, hitlist);
		list_del_init(&u->link);
	}
}

static void dec_inflight(unix_sock *u) { __atomic_sub_fetch(&u->inflight, 1, __ATOMIC_RELAXED); }
static void inc_inflight(unix_sock *u) { __atomic_add_fetch(&u->inflight, 1, __ATOMIC_RELAXED); }

/* Reached from outside the set: revisit it even when the walk has passed it. */
static void inc_inflight_move_tail(unix_sock *u)
{
	__atomic_add_fetch(&u->inflight, 1, __ATOMIC_RELAXED);
	if (u->gc_maybe_cycle)
		list_move_tail(&u->link, &gc_candidates);
}

static long file_count_of(unix_sock *u) { return __atomic_load_n(&u->sk.socket->file->f_count, __ATOMIC_RELAXED); }

void unix_gc()
{
	if (gc_in_progress)
		return;
	gc_in_progress = true;

	unix_sock *u, *next;
	list_for_each_entry_safe (u, next, &gc_inflight_list, link) {
		long total_refs = file_count_of(u);
		long inflight_refs = __atomic_load_n(&u->inflight, __ATOMIC_RELAXED);
		BUG_ON(inflight_refs < 1);
		BUG_ON(total_refs < inflight_refs);
		if (total_refs == inflight_refs) {
			list_move_tail(&u->link, &gc_candidates);
			u->gc_candidate = 1;
			u->gc_maybe_cycle = 1;
		}
	}

	/* What is left of a candidate's inflight comes from outside the set. */
	list_for_each_entry (u, &gc_candidates, link)
		scan_children(&u->sk, dec_inflight, nullptr);

	/*
	 * The cursor keeps its place while entries behind it move to the tail,
	 * so a candidate made reachable after the walk passed it is seen again.
	 */
	list_head cursor;
	list_add(&cursor, &gc_candidates);
	LIST_HEAD(not_cycle_list);
	while (cursor.next != &gc_candidates) {
		u = list_entry(cursor.next, unix_sock, link);
		list_move(&cursor, &u->link);
		if (__atomic_load_n(&u->inflight, __ATOMIC_RELAXED) > 0) {
			list_move_tail(&u->link, &not_cycle_list);
			u->gc_maybe_cycle = 0;
			scan_children(&u->sk, inc_inflight_move_tail, nullptr);
		}
	}
	list_del(&cursor);

	while (!list_empty(&not_cycle_list)) {
		u = list_first_entry(&not_cycle_list, unix_sock, link);
		u->gc_candidate = 0;
		list_move_tail(&u->link, &gc_inflight_list);
	}

	skbuff_queue hitlist;
	skb_queue_head_init(&hitlist);
	list_for_each_entry (u, &gc_candidates, link)
		scan_children(&u->sk, inc_inflight, &hitlist);

	/* The one step that may sleep: the destructors close the garbage sockets. */
	__skb_queue_purge(&hitlist);

	BUG_ON(!list_empty(&gc_candidates));
	gc_in_progress = false;
	wake_up_all(&unix_gc_wait);
}

void wait_for_unix_gc()
{
	if (unix_tot_inflight > UNIX_INFLIGHT_TRIGGER_GC && !gc_in_progress)
		unix_gc();
	if (!gc_in_progress)
		return;
	DEFINE_WAIT(wait);
	for (;;) {
		prepare_to_wait(&unix_gc_wait, &wait, TASK_UNINTERRUPTIBLE);
		if (!gc_in_progress)
			break;
		schedule();
	}
	finish_wait(&unix_gc_wait, &wait);
}
