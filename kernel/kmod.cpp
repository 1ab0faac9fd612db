/*
 * User-mode helper programs: requests are queued on "khelper", whose
 * worker starts a kernel thread that takes fresh kernel credentials and
 * executes the program; the caller waits not at all, for the start or for
 * the exit. Module requests run the module loader through it.
 */
#include <qarno/binfmts.h>
#include <qarno/async.h>
#include <qarno/bug.h>
#include <qarno/completion.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/printk.h>
#include <qarno/rwsem.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/stdarg.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/sysctl.h>
#include <qarno/wait.h>
#include <qarno/workqueue.h>
#include <asm/atomic.h>

constinit workqueue *khelper_wq;
constinit char modprobe_path[KMOD_PATH_LEN] = "/sbin/modprobe";
constinit int usermodehelper_disabled = UMH_DISABLED;
constinit kernel_cap_t usermodehelper_bset = { { ~0u, ~0u } };
constinit kernel_cap_t usermodehelper_inheritable = { { ~0u, ~0u } };

namespace {

constinit task_struct *kmod_thread_locker;
constinit int running_helpers;
DECLARE_WAIT_QUEUE_HEAD(running_helpers_waitq);
DECLARE_RWSEM(umhelper_sem);
DECLARE_WAIT_QUEUE_HEAD(usermodehelper_disabled_waitq);
constinit int kmod_concurrent, kmod_loop_msg;

constexpr long RUNNING_HELPERS_TIMEOUT = 5 * HZ;

char *module_envp[] = { const_cast<char *>("HOME=/"), const_cast<char *>("TERM=qarno"),
			const_cast<char *>("PATH=/sbin:/usr/sbin:/bin:/usr/bin"), nullptr };

void free_info(subprocess_info *info)
{
	if (info->cleanup)
		info->cleanup(info);
	kfree(info);
}

void umh_complete(subprocess_info *info)
{
	completion *comp = xchg(&info->complete, static_cast<completion *>(nullptr));
	/* None: the caller gave up its killable wait and left the request to us. */
	if (comp)
		complete(comp);
	else
		free_info(info);
}

/* The thread that becomes the program. */
int ____call_usermodehelper(void *data)
{
	subprocess_info *info = static_cast<subprocess_info *>(data);
	task_struct *me = get_current();
	{
		guard<irqsave> g;
		flush_signal_handlers(me, true);
	}
	set_user_nice(me, 0);
	int retval = -ENOMEM;
	cred *n = prepare_kernel_cred(me);
	if (n) {
		for (int i = 0; i < 2; i++) {
			n->cap_bset.cap[i] &= usermodehelper_bset.cap[i];
			n->cap_inheritable.cap[i] &= usermodehelper_inheritable.cap[i];
		}
		retval = info->init ? info->init(info, n) : 0;
		if (retval) {
			abort_creds(n);
		} else {
			commit_creds(n);
			retval = do_execve(info->path, info->argv, info->envp);
			if (!retval)
				return 0;
		}
	}
	info->retval = retval;
	do_exit(0);
}

int call_helper(void *data)
{
	kmod_thread_locker = get_current();
	return ____call_usermodehelper(data);
}

int wait_for_helper(void *data)
{
	subprocess_info *info = static_cast<subprocess_info *>(data);
	task_struct *me = get_current();
	{
		/* Not reaped by itself: the program's exit is ours to wait for. */
		guard<irqsave> g;
		me->sighand->action[SIGCHLD - 1].sa_handler = SIG_DFL;
	}
	int pid = kernel_thread(____call_usermodehelper, info, SIGCHLD);
	if (pid < 0) {
		info->retval = pid;
	} else {
		/* In the request, not on this stack: every build's user-access path reaches kmalloc memory. */
		info->wait_status = -ECHILD;
		sys_wait4(pid, &info->wait_status, 0, nullptr);
		/* Zero keeps what the child left: 0 or its exec error. */
		if (info->wait_status)
			info->retval = info->wait_status;
	}
	umh_complete(info);
	do_exit(0);
}

void __call_usermodehelper(work_item *work)
{
	subprocess_info *info = container_of(work, subprocess_info, work);
	int wait = info->wait & ~UMH_KILLABLE;
	int pid;
	if (wait == UMH_WAIT_PROC) {
		pid = kernel_thread(wait_for_helper, info, CLONE_FS | CLONE_FILES | SIGCHLD);
	} else {
		/* CLONE_VFORK: back only once the thread has executed the program or exited. */
		pid = kernel_thread(call_helper, info, CLONE_VFORK | SIGCHLD);
		kmod_thread_locker = nullptr;
	}
	switch (wait) {
	case UMH_NO_WAIT:
		free_info(info);
		break;
	case UMH_WAIT_PROC:
		if (pid > 0)
			break;
		[[fallthrough]];
	case UMH_WAIT_EXEC:
		if (pid < 0)
			info->retval = pid;
		umh_complete(info);
	}
}

void helper_lock()
{
	guard<irqsave> g;
	running_helpers++;
}

void helper_unlock()
{
	bool last;
	{
		guard<irqsave> g;
		last = --running_helpers == 0;
	}
	if (last)
		wake_up_all(&running_helpers_waitq);
}

} // namespace

void usermodehelper_init()
{
	khelper_wq = alloc_workqueue("khelper", WQ_UNBOUND | WQ_MEM_RECLAIM, 1);
	BUG_ON(!khelper_wq);
}

int call_usermodehelper_fns(const char *path, char **argv, char **envp, int wait,
			    int (*init)(subprocess_info *info, cred *new_cred),
			    void (*cleanup)(subprocess_info *info), void *data)
{
	subprocess_info *info = static_cast<subprocess_info *>(
		kmalloc(sizeof(*info), (wait == UMH_NO_WAIT ? GFP_ATOMIC : GFP_KERNEL) | __GFP_ZERO));
	if (!info) {
		/* the caller's cleanup runs on every path: what it frees was handed over */
		if (cleanup) {
			subprocess_info none = {};
			none.path = path;
			none.argv = argv;
			none.envp = envp;
			none.data = data;
			cleanup(&none);
		}
		return -ENOMEM;
	}
	INIT_WORK(&info->work, __call_usermodehelper);
	info->path = path;
	info->argv = argv;
	info->envp = envp;
	info->init = init;
	info->cleanup = cleanup;
	info->data = data;

	/* Counted before the checks: a disabler that sees none knows no request is past them. */
	helper_lock();
	int retval = 0;
	completion done;
	if (!path) {
		retval = -EINVAL;
		goto out;
	}
	if (!path[0])
		goto out;
	if (!khelper_wq || usermodehelper_disabled) {
		retval = -EBUSY;
		goto out;
	}
	/* The thread being started waits for nobody: its own request could never run. */
	if (wait != UMH_NO_WAIT && get_current() == kmod_thread_locker) {
		retval = -EBUSY;
		goto out;
	}
	init_completion(&done);
	info->complete = &done;
	info->wait = wait;
	queue_work(khelper_wq, &info->work);
	if (wait == UMH_NO_WAIT)
		goto unlock;
	if (wait & UMH_KILLABLE) {
		if (!wait_for_completion_killable(&done))
			goto wait_done;
		/* Still set: umh_complete will find none and free the request. */
		if (xchg(&info->complete, static_cast<completion *>(nullptr))) {
			retval = -ERESTARTSYS;
			goto unlock;
		}
	}
	wait_for_completion(&done);
wait_done:
	retval = info->retval;
out:
	free_info(info);
unlock:
	helper_unlock();
	return retval;
}

void free_modprobe_argv(subprocess_info *info)
{
	kfree(info->argv[3]);
	kfree(info->argv);
}

int __request_module(bool wait, const char *fmt, ...)
{
	WARN_ON_ONCE(wait && current_is_async());
	char name[MODULE_NAME_BUF];
	va_list args;
	va_start(args, fmt);
	int len = vsnprintf(name, sizeof(name), fmt, args);
	va_end(args);
	if (len >= MODULE_NAME_BUF)
		return -ENAMETOOLONG;

	int limit = min(max_threads / 2, 50);
	bool over;
	{
		guard<irqsave> g;
		over = ++kmod_concurrent > limit;
	}
	if (over) {
		if (kmod_loop_msg < 5) {
			pr_err("request_module: runaway loop modprobe %s\n", name);
			kmod_loop_msg++;
		}
		guard<irqsave> g;
		kmod_concurrent--;
		return -ENOMEM;
	}

	int ret = -ENOMEM;
	char **argv = static_cast<char **>(kmalloc(5 * sizeof(char *), GFP_KERNEL));
	char *module_name = argv ? kstrdup(name, GFP_KERNEL) : nullptr;
	if (!module_name) {
		kfree(argv);
	} else {
		/* "--": a name from outside that starts with '-' stays a name, not an option. */
		argv[0] = modprobe_path;
		argv[1] = const_cast<char *>("-q");
		argv[2] = const_cast<char *>("--");
		argv[3] = module_name;
		argv[4] = nullptr;
		ret = call_usermodehelper_fns(modprobe_path, argv, module_envp,
					      (wait ? UMH_WAIT_PROC : UMH_WAIT_EXEC) | UMH_KILLABLE, nullptr,
					      free_modprobe_argv, nullptr);
	}
	guard<irqsave> g;
	kmod_concurrent--;
	return ret;
}

void __usermodehelper_set_disable_depth(int depth)
{
	down_write(&umhelper_sem);
	usermodehelper_disabled = depth;
	wake_up_all(&usermodehelper_disabled_waitq);
	up_write(&umhelper_sem);
}

int __usermodehelper_disable(int depth)
{
	if (!depth)
		return -EINVAL;
	down_write(&umhelper_sem);
	usermodehelper_disabled = depth;
	up_write(&umhelper_sem);

	long left = RUNNING_HELPERS_TIMEOUT;
	while (running_helpers && left) {
		DEFINE_WAIT(w);
		prepare_to_wait(&running_helpers_waitq, &w, TASK_UNINTERRUPTIBLE);
		if (running_helpers)
			left = schedule_timeout(left);
		finish_wait(&running_helpers_waitq, &w);
	}
	if (running_helpers) {
		__usermodehelper_set_disable_depth(UMH_ENABLED);
		return -EAGAIN;
	}
	return 0;
}

int usermodehelper_read_trylock()
{
	DEFINE_WAIT(w);
	int ret = 0;
	down_read(&umhelper_sem);
	for (;;) {
		prepare_to_wait(&usermodehelper_disabled_waitq, &w, TASK_INTERRUPTIBLE);
		if (!usermodehelper_disabled)
			break;
		if (usermodehelper_disabled == UMH_DISABLED)
			ret = -EAGAIN;
		up_read(&umhelper_sem);
		if (ret)
			break;
		schedule();
		down_read(&umhelper_sem);
	}
	finish_wait(&usermodehelper_disabled_waitq, &w);
	return ret;
}

long usermodehelper_read_lock_wait(long timeout)
{
	if (timeout < 0)
		return -EINVAL;
	DEFINE_WAIT(w);
	down_read(&umhelper_sem);
	for (;;) {
		prepare_to_wait(&usermodehelper_disabled_waitq, &w, TASK_UNINTERRUPTIBLE);
		if (usermodehelper_disabled == UMH_ENABLED)
			break;
		up_read(&umhelper_sem);
		timeout = schedule_timeout(timeout);
		if (!timeout)
			break;
		down_read(&umhelper_sem);
	}
	finish_wait(&usermodehelper_disabled_waitq, &w);
	return timeout;
}

void usermodehelper_read_unlock() { up_read(&umhelper_sem); }

/* The helpers' capability masks: bits can only be removed, by a holder of CAP_SETPCAP and CAP_SYS_MODULE. */
static int proc_cap_handler(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	if (write && (!capable(CAP_SETPCAP) || !capable(CAP_SYS_MODULE)))
		return -EPERM;
	kernel_cap_t *cap = table->data == reinterpret_cast<void *>(1) ? &usermodehelper_bset : &usermodehelper_inheritable;
	unsigned long words[2];
	{
		guard<irqsave> g;
		words[0] = cap->cap[0];
		words[1] = cap->cap[1];
	}
	ctl_table t = *table;
	t.data = words;
	int err = proc_doulongvec_minmax(&t, write, buffer, lenp, ppos);
	if (err < 0)
		return err;
	if (write) {
		guard<irqsave> g;
		cap->cap[0] &= words[0];
		cap->cap[1] &= words[1];
	}
	return 0;
}

/* data selects the mask: 1 the bounding set, 2 the inheritable one. */
constinit ctl_table usermodehelper_table[] = {
	{ "bset", reinterpret_cast<void *>(1), 2 * sizeof(unsigned long), 0600, nullptr, proc_cap_handler, nullptr,
	  nullptr, nullptr },
	{ "inheritable", reinterpret_cast<void *>(2), 2 * sizeof(unsigned long), 0600, nullptr, proc_cap_handler,
	  nullptr, nullptr, nullptr },
	{},
};
