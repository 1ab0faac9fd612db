/*
 * Fast user-space mutexes (kernel/futex.cpp): sleeping on and waking the
 * waiters of a 32-bit user word, and the robust lists a dying thread's
 * locks are released through.
 */
#pragma once

#include <qarno/ktime.h>
#include <qarno/types.h>

struct task_struct;
struct timespec;

/* The operation word: a command, and two flag bits. */
constexpr int FUTEX_WAIT = 0;
constexpr int FUTEX_WAKE = 1;
constexpr int FUTEX_REQUEUE = 3;
constexpr int FUTEX_CMP_REQUEUE = 4;
constexpr int FUTEX_WAKE_OP = 5;
constexpr int FUTEX_LOCK_PI = 6;
constexpr int FUTEX_UNLOCK_PI = 7;
constexpr int FUTEX_TRYLOCK_PI = 8;
constexpr int FUTEX_WAIT_BITSET = 9;
constexpr int FUTEX_WAKE_BITSET = 10;
constexpr int FUTEX_WAIT_REQUEUE_PI = 11;
constexpr int FUTEX_CMP_REQUEUE_PI = 12;
constexpr int FUTEX_PRIVATE_FLAG = 128;
constexpr int FUTEX_CLOCK_REALTIME = 256;
constexpr int FUTEX_CMD_MASK = ~(FUTEX_PRIVATE_FLAG | FUTEX_CLOCK_REALTIME);

/* The lock word of robust and PI locks. */
constexpr u32 FUTEX_WAITERS = 0x80000000;
constexpr u32 FUTEX_OWNER_DIED = 0x40000000;
constexpr u32 FUTEX_TID_MASK = 0x3fffffff;

constexpr u32 FUTEX_BITSET_MATCH_ANY = 0xffffffff;

/* The wake-op encoding: op 28-30 (bit 31: oparg is a shift), cmp 24-27, oparg 12-23, cmparg 0-11. */
constexpr int FUTEX_OP_SET = 0, FUTEX_OP_ADD = 1, FUTEX_OP_OR = 2, FUTEX_OP_ANDN = 3, FUTEX_OP_XOR = 4;
constexpr int FUTEX_OP_OPARG_SHIFT = 8;
constexpr int FUTEX_OP_CMP_EQ = 0, FUTEX_OP_CMP_NE = 1, FUTEX_OP_CMP_LT = 2, FUTEX_OP_CMP_LE = 3,
	      FUTEX_OP_CMP_GT = 4, FUTEX_OP_CMP_GE = 5;
constexpr u32 FUTEX_OP(u32 op, u32 oparg, u32 cmp, u32 cmparg)
{
	return ((op & 0xf) << 28) | ((cmp & 0xf) << 24) | ((oparg & 0xfff) << 12) | (cmparg & 0xfff);
}

/* Robust lists in user memory: each entry is a word holding the next entry's address (bit 0: PI). */
struct robust_list {
	robust_list *next;
};

struct robust_list_head {
	robust_list list;
	long futex_offset; /* from an entry to its lock word */
	robust_list *list_op_pending;
};
static_assert(sizeof(robust_list_head) == 12);
static_assert(__builtin_offsetof(robust_list_head, futex_offset) == 4);
static_assert(__builtin_offsetof(robust_list_head, list_op_pending) == 8);

/* The entries an exit walk visits at most: a list made circular cannot hold the exit up longer. */
constexpr int ROBUST_LIST_LIMIT = 2048;

/* 1 once the boot probe found compare-and-exchange on user words working. */
extern int futex_cmpxchg_enabled;

/* timeout: absolute, NULL for none. */
long do_futex(u32 *uaddr, int op, u32 val, ktime_t *timeout, u32 *uaddr2, u32 val2, u32 val3);
long sys_futex(u32 *uaddr, int op, u32 val, timespec *utime, u32 *uaddr2, u32 val3);
long sys_set_robust_list(robust_list_head *head, size_t len);
long sys_get_robust_list(int pid, robust_list_head **head_ptr, size_t *len_ptr);

/* At thread exit (mm_release): release the robust locks tsk still holds. */
void exit_robust_list(task_struct *tsk);
/* Releases the PI locks a dying task still owns, waking their strongest waiters. */
void exit_pi_state_list(task_struct *tsk);
