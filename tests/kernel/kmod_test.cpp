/*
 * Helper programs under the real scheduler: callers are the sleep
 * fixture's threads, requests run on "khelper" and the program executed is
 * one the recording format takes, which fails as a missing file does, or
 * ends the thread as a program calling exit, or first waits at a gate.
 */
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/jiffies.h>
#include <qarno/kmod.h>
#include <qarno/ktest.h>
#include <qarno/workqueue.h>
#include <qarno/sched.h>
#include <qarno/string.h>
/* Hosted only: under the emulator the request the limit test leaves held upsets later suites. */
#include "sim/sim.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/console_text.h"
#include "tests/fs/exec_recorder.h"
#include "sleep_fixture.h"
#include "tests/ktest/exported.h"

using namespace sleept;

namespace {

/* Start-up made "khelper" and enabled helpers. */
void helpers_up()
{
	exec_recorder_install();
	settle();
	exec_result = -ENOENT;
	exec_exit_code = -1;
}

completion gate;
int cleanups;
void count_cleanup(subprocess_info *) { cleanups++; }
int wait_at_gate(subprocess_info *, cred *)
{
	wait_for_completion(&gate);
	return 0;
}

char *argv[] = { const_cast<char *>("/bin/helper"), const_cast<char *>("one"), nullptr };
char *envp[] = { const_cast<char *>("HOME=/"), nullptr };

struct call {
	const char *path;
	int wait;
	bool gated;
};

long do_call(void *arg)
{
	call *c = static_cast<call *>(arg);
	return call_usermodehelper_fns(c->path, argv, envp, c->wait, c->gated ? wait_at_gate : nullptr,
				       count_cleanup, nullptr);
}

long disable(void *) { return __usermodehelper_disable(UMH_DISABLED); }

long request(void *name) { return request_module("%s", static_cast<const char *>(name)); }
long request_nowait(void *name) { return request_module_nowait("%s", static_cast<const char *>(name)); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmod_refused, refused_requests_run_nothing_and_are_cleaned_up)
{
	KT_ASSERT_NOT_NULL(khelper_wq);
	KT_EXPECT_EQ(usermodehelper_disabled, UMH_ENABLED); /* start-up enabled them */
	/* Before start-up makes the queue. */
	workqueue *wq = khelper_wq;
	khelper_wq = nullptr;
	call before = { "/bin/helper", UMH_WAIT_PROC, false };
	KT_EXPECT_EQ(do_call(&before), -EBUSY);
	khelper_wq = wq;
	helpers_up();
	static const struct {
		const char *path;
		int depth;
		long result;
	} cases[] = {
		{ nullptr, UMH_ENABLED, -EINVAL },
		{ "", UMH_ENABLED, 0 },
		{ "/bin/helper", UMH_FREEZING, -EBUSY },
		{ "/bin/helper", UMH_DISABLED, -EBUSY },
	};
	int calls = exec_calls, cleaned = cleanups;
	for (const auto &k : cases) {
		__usermodehelper_set_disable_depth(k.depth);
		call c = { k.path, UMH_WAIT_PROC, false };
		thread *t = spawn(do_call, &c);
		KT_EXPECT_TRUE(t->done);
		KT_EXPECT_EQ(t->result, k.result);
	}
	KT_EXPECT_EQ(exec_calls, calls);
	KT_EXPECT_EQ(cleanups, cleaned + 4);
	KT_EXPECT_EQ(__usermodehelper_disable(0), -EINVAL);
	KT_EXPECT_EQ(usermodehelper_disabled, UMH_DISABLED);
}

/* One helper per freshly booted kernel. */
void check_mode(int wait, int exit_code, long result)
{
	helpers_up();
	exec_exit_code = exit_code;
	call c = { "/bin/helper", wait, false };
	thread *t = spawn(do_call, &c);
	settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, result);
	KT_EXPECT_EQ(exec_calls, 1);
	KT_EXPECT_EQ(cleanups, 1);
	KT_EXPECT_STREQ(exec_last.path, "/bin/helper");
	KT_EXPECT_EQ(exec_last.argc, 2);
	KT_EXPECT_STREQ(exec_last.argv[1], "one");
	KT_EXPECT_EQ(exec_last.envc, 1);
	KT_EXPECT_STREQ(exec_last.envp[0], "HOME=/");
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmod_nomem, a_request_without_memory_for_its_record_is_cleaned_up_too)
{
	helpers_up();
	int calls = exec_calls, cleaned = cleanups;
	call c = { "/bin/helper", UMH_WAIT_PROC, false };
	allocfault::allocations = 0;
	allocfault::fail_at = 1;
	long r = do_call(&c);
	allocfault::fail_at = 0;
	KT_EXPECT_EQ(r, -ENOMEM);
	KT_EXPECT_EQ(exec_calls, calls);
	KT_EXPECT_EQ(cleanups, cleaned + 1);
	/* a module request's copies of its arguments go back */
	int base = allocfault::settled_objects();
	allocfault::allocations = 0;
	allocfault::fail_at = 3;
	thread *t = spawn(request, const_cast<char *>("net-pf-99"));
	allocfault::fail_at = 0;
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, -ENOMEM);
	KT_EXPECT_EQ(allocfault::settled_objects(), base);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmod_no_wait, returns_at_once_and_the_failure_is_lost) { check_mode(UMH_NO_WAIT, -1, 0); }
KTEST_AT(KT_STAGE_MOUNTS, kernel_kmod_wait_exec, returns_the_execution_error) { check_mode(UMH_WAIT_EXEC | UMH_KILLABLE, -1, -ENOENT); }
/* Started, then exited: the start succeeded. */
KTEST_AT(KT_STAGE_MOUNTS, kernel_kmod_wait_exec_exit, returns_0_for_a_program_that_started) { check_mode(UMH_WAIT_EXEC, 1, 0); }
KTEST_AT(KT_STAGE_MOUNTS, kernel_kmod_wait_proc, returns_the_execution_error) { check_mode(UMH_WAIT_PROC, -1, -ENOENT); }
/* The raw wait status, not the exit code. */
KTEST_AT(KT_STAGE_MOUNTS, kernel_kmod_wait_proc_exit, returns_the_raw_wait_status) { check_mode(UMH_WAIT_PROC | UMH_KILLABLE, 1, 256); }

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmod_creds, the_program_gets_kernel_credentials_cut_by_the_masks)
{
	helpers_up();
	usermodehelper_bset.cap[0] &= ~(1u << 16);
	usermodehelper_inheritable.cap[1] = 0;
	call c = { "/bin/helper", UMH_WAIT_EXEC, false };
	thread *t = spawn(do_call, &c);
	settle();
	KT_EXPECT_EQ(t->result, -ENOENT);
	KT_EXPECT_EQ(exec_last.bset.cap[0], init_cred.cap_bset.cap[0] & ~(1u << 16));
	KT_EXPECT_EQ(exec_last.inheritable.cap[1], 0u);
	KT_EXPECT_EQ(exec_last.nice, 0);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmod_disable, disabling_waits_for_running_helpers)
{
	helpers_up();
	init_completion(&gate);
	call slow = { "/bin/helper", UMH_WAIT_PROC, true };
	thread *a = spawn(do_call, &slow);
	thread *d = spawn(disable);
	KT_EXPECT_FALSE(d->done);
	KT_EXPECT_EQ(usermodehelper_disabled, UMH_DISABLED);
	call late = { "/bin/helper", UMH_WAIT_PROC, false };
	thread *l = spawn(do_call, &late);
	KT_EXPECT_TRUE(l->done);
	KT_EXPECT_EQ(l->result, -EBUSY);
	complete(&gate);
	settle();
	KT_EXPECT_TRUE(a->done);
	KT_EXPECT_EQ(a->result, -ENOENT);
	KT_EXPECT_TRUE(d->done);
	KT_EXPECT_EQ(d->result, 0);
}

/* The caller killed while it waits: it returns at once and the finishing side frees the request, once. */
KTEST_AT(KT_STAGE_MOUNTS, kernel_kmod_killed, a_killed_caller_leaves_the_request_to_the_helper)
{
	helpers_up();
	init_completion(&gate);
	call c = { "/bin/helper", UMH_WAIT_PROC | UMH_KILLABLE, true };
	int cleaned = cleanups;
	thread *t = spawn(do_call, &c);
	settle();
	KT_EXPECT_FALSE(t->done);
	t->task->pending.signal.sig[0] |= 1ul << (SIGKILL - 1);
	set_bit(TIF_SIGPENDING, &task_thread_info(t->task)->flags);
	wake_up_state(t->task, TASK_WAKEKILL);
	settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, -ERESTARTSYS);
	KT_EXPECT_EQ(cleanups, cleaned); /* the helper still holds it */
	complete(&gate);
	settle();
	KT_EXPECT_EQ(exec_calls, 1);
	KT_EXPECT_EQ(cleanups, cleaned + 1);
	/* Nothing is left running: disabling does not wait. */
	KT_EXPECT_EQ(__usermodehelper_disable(UMH_DISABLED), 0);
}

/* The thread being started for a start-only request asks for helpers itself (a module request during its exec). */
int nested_wait, nested_nowait;
int ask_again(subprocess_info *, cred *)
{
	nested_wait = call_usermodehelper_fns("/bin/helper", argv, envp, UMH_WAIT_PROC, nullptr, count_cleanup, nullptr);
	nested_nowait = call_usermodehelper_fns("/bin/helper", argv, envp, UMH_NO_WAIT, nullptr, count_cleanup, nullptr);
	return 0;
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmod_locker, the_thread_being_started_may_queue_but_not_wait)
{
	helpers_up();
	int cleaned = cleanups;
	thread *t = spawn([](void *) -> long {
		return call_usermodehelper_fns("/bin/helper", argv, envp, UMH_WAIT_EXEC, ask_again, count_cleanup, nullptr);
	});
	settle();
	KT_EXPECT_TRUE(t->done);
	KT_EXPECT_EQ(t->result, -ENOENT);
	KT_EXPECT_EQ(nested_wait, -EBUSY);
	KT_EXPECT_EQ(nested_nowait, 0);
	KT_EXPECT_EQ(exec_calls, 2); /* the outer program, then the queued one */
	KT_EXPECT_EQ(cleanups, cleaned + 3);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmod_request, a_module_request_runs_the_loader_with_the_name_as_one_argument)
{
	helpers_up();
	exec_exit_code = 1;
	thread *t = spawn(request, const_cast<char *>("-C /etc/evil.conf fs-x"));
	settle();
	KT_EXPECT_EQ(t->result, 256);
	KT_EXPECT_STREQ(exec_last.path, "/sbin/modprobe");
	static const char *const want_argv[] = { "/sbin/modprobe", "-q", "--", "-C /etc/evil.conf fs-x" };
	KT_EXPECT_EQ(exec_last.argc, 4);
	for (int i = 0; i < 4; i++)
		KT_EXPECT_STREQ(exec_last.argv[i], want_argv[i]);
	static const char *const want_envp[] = { "HOME=/", "TERM=qarno", "PATH=/sbin:/usr/sbin:/bin:/usr/bin" };
	KT_EXPECT_EQ(exec_last.envc, 3);
	for (int i = 0; i < 3; i++)
		KT_EXPECT_STREQ(exec_last.envp[i], want_envp[i]);

	char name[61];
	memset(name, 'm', 60);
	name[60] = '\0';
	int calls = exec_calls;
	KT_EXPECT_EQ(request(name), -ENAMETOOLONG);
	KT_EXPECT_EQ(exec_calls, calls);

	strcpy(modprobe_path, "");
	KT_EXPECT_EQ(request(const_cast<char *>("fs-x")), 0);
	KT_EXPECT_EQ(exec_calls, calls);
	strcpy(modprobe_path, "/sbin/modprobe");
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmod_limit, module_requests_beyond_the_limit_are_refused_with_five_messages_at_most)
{
	helpers_up();
	init_completion(&gate);
	exec_gate = &gate;
	thread *a = spawn(request_nowait, const_cast<char *>("a"));
	settle(); /* its program waits at the gate, the request still counted */
	KT_EXPECT_FALSE(a->done);
	int saved = max_threads;
	max_threads = 3; /* a limit of 1 */
	for (int i = 0; i < 6; i++) {
		size_t mark = log_mark();
		KT_EXPECT_EQ(request(const_cast<char *>("loop")), -ENOMEM);
		KT_EXPECT_STREQ(console_since(mark), i < 5 ? "request_module: runaway loop modprobe loop\n" : "");
	}
	/* The held request stays held: this suite's kernel ends with it. */
	max_threads = saved;
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmod_name_59, a_name_of_59_characters_is_requested)
{
	helpers_up();
	char name[60];
	memset(name, 'm', 59);
	name[59] = '\0';
	thread *t = spawn(request_nowait, name);
	settle();
	KT_EXPECT_EQ(t->result, -ENOENT);
	KT_EXPECT_EQ(strlen(exec_last.argv[3]), 59u);
}

KTEST_AT(KT_STAGE_MOUNTS, kernel_kmod_twice, a_second_helper_runs_after_the_first)
{
	helpers_up();
	call c = { "/bin/helper", UMH_WAIT_EXEC, false };
	for (int i = 0; i < 2; i++) {
		thread *t = spawn(do_call, &c);
		settle();
		KT_EXPECT_TRUE(t->done);
		KT_EXPECT_EQ(t->result, -ENOENT);
	}
	KT_EXPECT_EQ(exec_calls, 2);
}

/* Drivers load their parts and run helpers: a module calling any of these must link. */
KTEST(kernel_kmod_exports, the_helper_and_module_request_calls_are_exported_to_modules)
{
	static const offered_symbol offered[] = {
		OFFERED(call_usermodehelper_fns), OFFERED(__request_module),
		OFFERED(__usermodehelper_set_disable_depth), OFFERED(__usermodehelper_disable),
		OFFERED(usermodehelper_read_trylock), OFFERED(usermodehelper_read_lock_wait),
		OFFERED(usermodehelper_read_unlock)
	};
	KT_EXPECT_STREQ(not_exported(offered, ARRAY_SIZE(offered)), "");
}
