/*
 * The capability checks, until the security module exists: setting the
 * time needs the boot credentials' CAP_SYS_TIME, and every scheduling
 * policy change is allowed.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/security.h>

int cap_settime(const timespec *, const timezone *)
{
	return has_capability_noaudit(get_current(), CAP_SYS_TIME) ? 0 : -EPERM;
}

int cap_task_setscheduler(task_struct *) { return 0; }
