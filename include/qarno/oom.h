/*
 * The out-of-memory killer (mm/oom_kill.cpp), as the page allocator and
 * the fault path call it, with its settings under vm.
 */
#pragma once

#include <qarno/gfp.h>

struct notifier_block;
struct task_struct;
struct zonelist;

/* A process that works for the memory demand itself (swapoff bringing pages in) is the killer's choice. */
constexpr unsigned OOM_FLAG_ORIGIN = 0x1;
void set_current_oom_origin();
void clear_current_oom_origin();

/* vm.panic_on_oom (0 to 2), vm.oom_kill_allocating_task, vm.oom_dump_tasks. */
extern int sysctl_panic_on_oom, sysctl_oom_kill_allocating_task, sysctl_oom_dump_tasks;

/* Takes the out-of-memory lock of the zones the request may use: 1 taken, 0 busy. */
int try_set_zonelist_oom(zonelist *zl, gfp_t gfp);
void clear_zonelist_oom(zonelist *zl, gfp_t gfp);
/* Kills a task so that memory comes free, or panics when the settings say so or nothing can be killed. */
void out_of_memory(zonelist *zl, gfp_t gfp, int order, unsigned long *nodemask, bool force_kill);
/* Called before any kill with an unsigned long count of pages freed, which the callbacks raise to prevent it. */
int register_oom_notifier(notifier_block *nb);
int unregister_oom_notifier(notifier_block *nb);

/* The score of p out of total pages (the group and node mask are ignored): 0 never kill, at least 1 otherwise. */
unsigned long oom_badness(task_struct *p, void *group, const unsigned long *nodemask, unsigned long totalpages);
/* The pages scores are shares of: memory and swap. */
unsigned long oom_total_pages();
/* The first thread of p's group, from p on, that has an address space, or null. */
task_struct *find_lock_task_mm(task_struct *p);
/* The killer's table of processes, at info level. */
void dump_tasks();
