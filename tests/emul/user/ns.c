/* Namespaces and personality: a mount made after unshare(CLONE_NEWNS) is
 * seen only by the process that made it; the personality call's query and
 * set; the text of /proc/execdomains. */
#define _GNU_SOURCE
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/personality.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "check.h"

#define DIR "/tmp/ns"
#define MARK DIR "/mark"

/* Run in a child: 0 when the mount and the file in it are there, else the failing step. */
static int mount_in_own_namespace(void)
{
	if (unshare(CLONE_NEWNS) != 0)
		return 1;
	if (mount("none", DIR, "ramfs", 0, NULL) != 0)
		return 2;
	FILE *f = fopen(MARK, "w");
	if (!f)
		return 3;
	fclose(f);
	return access(MARK, F_OK) == 0 ? 0 : 4;
}

static int child_status(int (*fn)(void))
{
	int status = -1;
	pid_t child = fork();

	if (child == 0)
		_exit(fn());
	waitpid(child, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

static int unshare_unprivileged(void)
{
	if (setuid(1000) != 0)
		return 10;
	errno = 0;
	return unshare(CLONE_NEWNS) == -1 && errno == EPERM ? 0 : 11;
}

static void mount_namespaces(void)
{
	mkdir(DIR, 0755);
	int step = child_status(mount_in_own_namespace);
	check(step == 0, "unshare(CLONE_NEWNS) then mount in the child", "step %d failed", step);
	errno = 0;
	check(access(MARK, F_OK) == -1 && errno == ENOENT, "the child's mount is not the parent's",
	      "access(%s) errno %d", MARK, errno);
	check(child_status(unshare_unprivileged) == 0, "unshare(CLONE_NEWNS) unprivileged gives EPERM",
	      "not EPERM");
	CHECK_ERR("unshare(CLONE_NEWUTS) gives EINVAL", unshare(CLONE_NEWUTS), EINVAL);
}

static void personalities(void)
{
	int now = personality(0xffffffff);
	check(now == 0, "personality query", "gave %#x", now);
	int old = personality(ADDR_NO_RANDOMIZE);
	now = personality(0xffffffff);
	check(old == 0 && now == ADDR_NO_RANDOMIZE, "personality set returns the old word",
	      "old %#x, now %#x", old, now);
	personality(0);
}

static void execdomains(void)
{
	char buf[128];

	read_start("/proc/execdomains", buf, sizeof(buf));
	check(strcmp(buf, "0-0\tQarno           \t[kernel]\n") == 0, "/proc/execdomains", "reads '%s'", buf);
}

int main(void)
{
	start();
	mount_namespaces();
	personalities();
	execdomains();
	return failures != 0;
}
