/*
 * Task credentials. Stand-in (standins/kernel/cred.cpp) until the task
 * subsystem's credentials exist: one record, the boot credentials, serves
 * as every task's, and tests edit it in place.
 */
#pragma once

#include <qarno/capability.h>
#include <qarno/types.h>

struct task_struct;

/* Capability c is bit c % 32 of word c / 32. */
struct kernel_cap_t {
	u32 cap[2];
};

struct cred {
	u32 uid, gid; /* real */
	u32 suid, sgid; /* saved */
	u32 euid, egid; /* effective */
	u32 fsuid, fsgid;
	kernel_cap_t cap_effective;
};

extern cred init_cred;

task_struct *get_current();
const cred *current_cred();
/* The capability test of a task's objective credentials, without audit. */
bool has_capability_noaudit(task_struct *t, int cap);
