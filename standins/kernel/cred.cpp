/*
 * Credentials, until tasks have their own: one record, the boot
 * credentials (all ids 0, every capability), stands for every task's.
 */
#include <qarno/cred.h>
#include <qarno/sched.h>

constinit cred init_cred = {
	.uid = 0, .gid = 0, .suid = 0, .sgid = 0, .euid = 0, .egid = 0, .fsuid = 0, .fsgid = 0,
	.cap_effective = { { 0xffffffffu, 0xffffffffu } },
};

const cred *current_cred() { return &init_cred; }

bool has_capability_noaudit(task_struct *, int cap)
{
	if (cap < 0 || cap >= 64)
		return false;
	return init_cred.cap_effective.cap[cap / 32] & (1u << (cap % 32));
}
