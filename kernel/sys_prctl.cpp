/*
 * The per-process control call: after the capability module has had its
 * options, the parent-death signal, the dump mode, the command name, the
 * timer slack, the machine-check kill policy, the child-subreaper mark
 * and the no-new-privileges bit.
 */
#include <qarno/binfmts.h>
#include <qarno/errno.h>
#include <qarno/prctl.h>
#include <qarno/sched.h>
#include <qarno/security.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>

// Carries out one option on the current task. cap_task_prctl is asked first, and only its -ENOSYS
// lets the switch run. Answers leave in two ways: written to the user address in arg2, or as the
// return value itself. Some options insist that their unused arguments are zero, while others
// ignore them.
constexpr int PR_MCE_KILL_CLEAR = 0, PR_MCE_KILL_SET = 1;
constexpr int PR_MCE_KILL_LATE = 0, PR_MCE_KILL_EARLY = 1, PR_MCE_KILL_DEFAULT = 2;

static long put_int(int v, unsigned long addr)
{
	return user_write_value(v, reinterpret_cast<int *>(addr)) ? -EFAULT : 0;
}

// Two flags hold the policy: PF_MCE_PROCESS says the task has chosen one, and PF_MCE_EARLY says
// which. Choosing the default drops both.
static long mce_kill(task_struct *me, unsigned long how, unsigned long policy)
{
	if (how == PR_MCE_KILL_CLEAR) {
		if (policy)
			return -EINVAL;
		// PF_MCE_EARLY may stay set here; PR_MCE_KILL_GET looks at it only while PF_MCE_PROCESS is
		// set.
		me->flags &= ~PF_MCE_PROCESS;
		return 0;
	}
	if (how != PR_MCE_KILL_SET)
		return -EINVAL;
	me->flags |= PF_MCE_PROCESS;
	if (policy == PR_MCE_KILL_EARLY)
		me->flags |= PF_MCE_EARLY;
	else if (policy == PR_MCE_KILL_LATE)
		me->flags &= ~PF_MCE_EARLY;
	else if (policy == PR_MCE_KILL_DEFAULT)
		me->flags &= ~(PF_MCE_EARLY | PF_MCE_PROCESS);
	else
		return -EINVAL;
	return 0;
}

long sys_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5)
{
	long error = cap_task_prctl(option, arg2, arg3, arg4, arg5);
	if (error != -ENOSYS)
		return error;
	task_struct *me = get_current();
	switch (option) {
	case PR_SET_PDEATHSIG:
		// The comparison is unsigned, so a negative number from the caller is refused as too
		// large. 0 passes and means no signal.
		if (arg2 > (unsigned long)_NSIG)
			return -EINVAL;
		me->pdeath_signal = (int)arg2;
		return 0;
	case PR_GET_PDEATHSIG:
		return put_int(me->pdeath_signal, arg2);
	case PR_GET_DUMPABLE:
		return get_dumpable(me->mm);
	case PR_SET_DUMPABLE:
		// The third mode, dumps readable by root only, cannot be asked for here.
		if (arg2 != SUID_DUMP_DISABLE && arg2 != SUID_DUMP_USER)
			return -EINVAL;
		set_dumpable(me->mm, (int)arg2);
		return 0;
	case PR_GET_TIMING:
		return 0;
	case PR_SET_TIMING:
		return arg2 ? -EINVAL : 0;
	case PR_SET_NAME: {
		// Zeroed, and the copy is limited to one byte less, so a longer name is cut and still ends
		// in a null byte.
		char comm[sizeof(me->comm)] = {};
		if (user_string_copy(comm, reinterpret_cast<const char *>(arg2), sizeof(comm) - 1) < 0)
			return -EFAULT;
		set_task_comm(me, comm);
		return 0;
	}
	case PR_GET_NAME: {
		char comm[sizeof(me->comm)];
		memcpy(comm, me->comm, sizeof(comm));
		return user_write_block(reinterpret_cast<void *>(arg2), comm, sizeof(comm)) ? -EFAULT : 0;
	}
	case PR_SET_TIMERSLACK:
		// 0 does not mean no slack: it restores the task's default.
		me->timer_slack_ns = arg2 ? arg2 : me->default_timer_slack_ns;
		return 0;
	case PR_GET_TIMERSLACK:
		return (long)me->timer_slack_ns;
	case PR_MCE_KILL:
		if (arg4 | arg5)
			return -EINVAL;
		return mce_kill(me, arg2, arg3);
	case PR_MCE_KILL_GET:
		if (arg2 | arg3 | arg4 | arg5)
			return -EINVAL;
		if (me->flags & PF_MCE_PROCESS)
			return (me->flags & PF_MCE_EARLY) ? PR_MCE_KILL_EARLY : PR_MCE_KILL_LATE;
		return PR_MCE_KILL_DEFAULT;
	case PR_SET_CHILD_SUBREAPER:
		me->signal->is_child_subreaper = !!arg2;
		return 0;
	case PR_GET_CHILD_SUBREAPER:
		return put_int(me->signal->is_child_subreaper, arg2);
	case PR_SET_NO_NEW_PRIVS:
		// Only 1 is accepted, so once the bit is set this call cannot clear it.
		if (arg2 != 1 || arg3 || arg4 || arg5)
			return -EINVAL;
		me->no_new_privs = 1;
		return 0;
	case PR_GET_NO_NEW_PRIVS:
		if (arg2 || arg3 || arg4 || arg5)
			return -EINVAL;
		return me->no_new_privs;
	default:
		return -EINVAL;
	}
}
