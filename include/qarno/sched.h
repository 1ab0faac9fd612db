/*
 * Tasks as start-up sees them. Stand-in (kernel/standins-tasks.cpp) until
 * the task records exist: there is one task, the boot task, without a record.
 */
#pragma once

#include <qarno/types.h>

typedef int pid_t;

struct task_struct;
task_struct *get_current();
/* The task's process number in the initial namespace. */
pid_t task_pid_nr(const task_struct *tsk);
