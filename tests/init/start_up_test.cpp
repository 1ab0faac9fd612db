/*
 * Start-up after start_kernel: processes 1 and 2 and the threads of the
 * early group, what process 1 has set up by the time each part of its
 * initialisation calls runs, and the levels' order and parameter passes.
 * The probes are initialisation calls of the test programs' own, placed
 * after every call of their level; they note what they find at boot.
 */
#include <qarno/backing-dev.h>
#include <qarno/clocksource.h>
#include <qarno/cred.h>
#include <qarno/gfp.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/kmod.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/vmscan.h>
#include <qarno/moduleparam.h>
#include <qarno/pid.h>
#include <qarno/printk.h>
#include <qarno/reboot.h>
#include <qarno/sched.h>
#include <qarno/start_kernel.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include <asm/abi.h>
#include "init/internal.h"
#include "kernel/rcu.h"

namespace {

/* What one probe found, at its first run (boot). */
struct sighting {
	int order; /* 1 for the first probe to run; 0: never ran */
	int pid;
	bool early_threads, workqueues, rcu_active, helper_queue, helpers_enabled, all_gfp, cad_is_me;
	bool vdso, forker, clock_chosen, root_user_hashed;
	int level0_value; /* the level-0 parameter as the call saw it */
};

int level0_value = -1, level1_value = -1;
constinit const kernel_param param_level0 __used __aligned(4) __section("__param") = {
	"ktest.level0", &param_ops_int, 0, 0, &level0_value
};
constinit const kernel_param param_level1 __used __aligned(4) __section("__param") = {
	"ktest.level1", &param_ops_int, 0, 1, &level1_value
};

int probes_run;
sighting early_seen, level0_seen, subsys_seen, fs_seen, device_seen;
int level0_runs;

void look(sighting *s)
{
	if (s->order)
		return;
	s->order = ++probes_run;
	task_struct *me = get_current();
	s->pid = me->pid;
	s->early_threads = ksoftirqd != nullptr && kthreadd_task != nullptr;
	s->workqueues = system_wq != nullptr;
	s->rcu_active = rcu_scheduler_fully_active == 1;
	s->helper_queue = khelper_wq != nullptr;
	s->helpers_enabled = usermodehelper_disabled == UMH_ENABLED;
	s->all_gfp = gfp_allowed_mask == 0x1ffffffu;
	s->cad_is_me = cad_pid == me->pids[PIDTYPE_PID].pid;
	s->vdso = vdso_page != nullptr;
	s->forker = default_backing_dev_info.wb.task != nullptr;
	s->clock_chosen = finished_booting == 1;
	if (user_record *u = find_user(0)) {
		s->root_user_hashed = u == &root_user;
		free_uid(u);
	}
	s->level0_value = level0_value;
}

int early_probe()
{
	look(&early_seen);
	return 0;
}
int level0_probe()
{
	level0_runs++;
	look(&level0_seen);
	level0_seen.level0_value = level0_value;
	return 0;
}
int subsys_probe()
{
	look(&subsys_seen);
	return 0;
}
int fs_probe()
{
	look(&fs_seen);
	return 0;
}
int device_probe()
{
	look(&device_seen);
	return 0;
}

} // namespace

early_initcall(early_probe, 901);
pure_initcall(level0_probe, 900);
subsys_initcall(subsys_probe, 900);
fs_initcall(fs_probe, 900);
device_initcall(device_probe, 900);

/*
 * Process 1 (the boot task's child, sharing its handler table), kthreadd
 * (process 2, also the boot task's) and the early group's threads, which
 * kthreadd made: in start-up order, and no other task. The processor's
 * pool serves start-up's first work item with its first worker, which
 * makes a second to keep one idle: kworker/0:1 comes wherever that
 * worker's request found kthreadd, and the tasks after it are numbered
 * one higher.
 */
KTEST(init_start_up, processes_1_and_2_and_the_early_threads_in_start_up_order)
{
	static const struct {
		int pid;
		const char *comm;
		int parent;
		unsigned int flags;
	} tasks[] = {
		{ 1, "swapper", 0, PF_KTHREAD },
		{ 2, "kthreadd", 0, PF_KTHREAD | PF_NOFREEZE },
		{ 3, "ksoftirqd/0", 2, PF_KTHREAD },
		{ 4, "kworker/0:0", 2, PF_KTHREAD | PF_WQ_WORKER },
		{ 5, "kworker/0:0H", 2, PF_KTHREAD | PF_WQ_WORKER },
		{ 6, "kworker/u:0", 2, PF_KTHREAD | PF_WQ_WORKER },
		{ 7, "kworker/u:0H", 2, PF_KTHREAD | PF_WQ_WORKER },
		{ 8, "khelper", 2, PF_KTHREAD | PF_WQ_WORKER }, /* the helpers' queue's rescuer */
		{ 9, "kdevtmpfs", 2, PF_KTHREAD },
		{ 10, "bdi-default", 2, PF_KTHREAD },
		{ 11, "kblockd", 2, PF_KTHREAD | PF_WQ_WORKER }, /* the block layer's queue's rescuer */
		{ 12, "ata_sff", 2, PF_KTHREAD | PF_WQ_WORKER }, /* the ATA library's polling queue's rescuer */
		{ 13, "khubd", 2, PF_KTHREAD },
		{ 14, "cfg80211", 2, PF_KTHREAD | PF_WQ_WORKER }, /* the wireless core's queue's rescuer */
		{ 15, "rpciod", 2, PF_KTHREAD | PF_WQ_WORKER }, /* the RPC tasks' queue's rescuer */
		{ 16, "kswapd0", 2, PF_KTHREAD | PF_KSWAPD },
		{ 17, "fsnotify_mark", 2, PF_KTHREAD },
		{ 18, "nfsiod", 2, PF_KTHREAD | PF_WQ_WORKER }, /* the NFS client's asynchronous tasks' queue's rescuer */
		{ 19, "crypto", 2, PF_KTHREAD | PF_WQ_WORKER }, /* the crypto queue's rescuer */
		/* 20-32: the manager's test threads of the built-in algorithms, gone by now */
		/* The board flash's partition lookups ask the module loader for their parsers while another helper runs. */
		{ 33, "kworker/u:1", 2, PF_KTHREAD | PF_WQ_WORKER },
		/* 34-37: helper programs of start-up, gone by now */
		{ 38, "mtdblock0", 2, PF_KTHREAD | PF_WQ_WORKER }, /* the board flash's block devices' queues' rescuers */
		{ 39, "mtdblock1", 2, PF_KTHREAD | PF_WQ_WORKER },
		{ 40, "mtdblock2", 2, PF_KTHREAD | PF_WQ_WORKER },
		{ 41, "deferwq", 2, PF_KTHREAD | PF_WQ_WORKER }, /* the deferred probes' queue's rescuer */
	};
	const list_head *pos = init_task.tasks.next;
	int second_worker = 0; /* its process number, once passed */
	int last_pid = 0;
	auto pass_second_worker = [&] {
		if (second_worker || last_pid < 4 || pos == &init_task.tasks)
			return;
		const task_struct *t = container_of(pos, task_struct, tasks);
		if (strcmp(t->comm, "kworker/0:1"))
			return;
		second_worker = t->pid;
		KT_EXPECT_GT(t->pid, last_pid);
		KT_EXPECT_EQ(t->real_parent->pid, 2);
		KT_EXPECT_EQ(t->flags & (PF_KTHREAD | PF_WQ_WORKER), PF_KTHREAD | PF_WQ_WORKER);
		pos = pos->next;
	};
	for (const auto &want : tasks) {
		pass_second_worker();
		KT_ASSERT_TRUE(pos != &init_task.tasks);
		const task_struct *t = container_of(pos, task_struct, tasks);
		last_pid = t->pid;
		KT_EXPECT_EQ(t->pid, want.pid + (second_worker ? 1 : 0));
		KT_EXPECT_STREQ(t->comm, want.comm);
		KT_EXPECT_EQ(t->real_parent->pid, want.parent);
		KT_EXPECT_EQ(t->flags & want.flags, want.flags);
		if (ktest_current.failed) {
			printk(KERN_ERR "  at pid %d \"%s\"\n", t->pid, t->comm);
			return;
		}
		pos = pos->next;
	}
	pass_second_worker();
	KT_EXPECT_TRUE(pos == &init_task.tasks);
	KT_EXPECT_GT(second_worker, 4);
	KT_EXPECT_EQ(get_current()->pid, 1);
	KT_EXPECT_EQ(get_current()->sighand, init_task.sighand);
	KT_EXPECT_EQ(kthreadd_task->pid, 2);
	/* Still booting: start-up memory is not freed and no program has run. */
	KT_EXPECT_EQ(system_state, SYSTEM_BOOTING);
}

/*
 * The early group runs in process 1 after the allocation mask is widened
 * and cad_pid set, its own calls (ksoftirqd, the workqueues, the RCU
 * software interrupt) before the test's; helpers come after the group,
 * before level 0; each level's calls after the level before.
 */
KTEST(init_start_up, each_part_of_process_1_finds_what_the_parts_before_it_made)
{
	const sighting *const seen[] = { &early_seen, &level0_seen, &subsys_seen, &fs_seen, &device_seen };
	for (int i = 0; i < (int)ARRAY_SIZE(seen); i++) {
		KT_EXPECT_EQ(seen[i]->order, i + 1);
		KT_EXPECT_EQ(seen[i]->pid, 1);
		KT_EXPECT_TRUE(seen[i]->all_gfp);
		KT_EXPECT_TRUE(seen[i]->cad_is_me);
		KT_EXPECT_TRUE(seen[i]->early_threads);
		KT_EXPECT_TRUE(seen[i]->workqueues);
		KT_EXPECT_TRUE(seen[i]->rcu_active);
	}
	KT_EXPECT_FALSE(early_seen.helper_queue);
	KT_EXPECT_FALSE(early_seen.helpers_enabled);
	KT_EXPECT_TRUE(level0_seen.helper_queue);
	KT_EXPECT_TRUE(level0_seen.helpers_enabled);
	/* Subsys level: init_vdso (place 1) and default_bdi_init (place 3) ran; the fs level's clock choice not yet. */
	KT_EXPECT_FALSE(level0_seen.vdso);
	KT_EXPECT_TRUE(subsys_seen.vdso);
	KT_EXPECT_TRUE(subsys_seen.forker);
	KT_EXPECT_FALSE(subsys_seen.clock_chosen);
	KT_EXPECT_TRUE(fs_seen.clock_chosen);
	/* The user hash gets the superuser at the device level (uid_cache_init, place 2). */
	KT_EXPECT_FALSE(fs_seen.root_user_hashed);
	KT_EXPECT_TRUE(device_seen.root_user_hashed);
}

/*
 * A level's parameter pass sets only that level's parameters, before the
 * level's calls run; the other words go to repair_env_string. Level 0 holds
 * no call of the kernel's own yet, so its pass is run again here.
 */
KTEST(init_start_up, a_level_sets_only_its_own_parameters_before_its_calls)
{
	KT_EXPECT_EQ(level0_value, -1);
	KT_EXPECT_EQ(level1_value, -1);
	KT_EXPECT_EQ(level0_runs, 1);
	char *saved = saved_command_line;
	static char line[] = "ktest.level1=7 ktest.level0=5 quiet";
	saved_command_line = line;
	do_initcall_level(0);
	saved_command_line = saved;
	KT_EXPECT_EQ(level0_runs, 2);
	KT_EXPECT_EQ(level0_seen.level0_value, 5);
	KT_EXPECT_EQ(level0_value, 5);
	KT_EXPECT_EQ(level1_value, -1);
	level0_value = -1;
}
