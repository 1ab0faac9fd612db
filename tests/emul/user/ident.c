/* Who the program is and what system it runs on: the identity calls, uname
 * and the system files of /proc. argv[1] is the pid of the shell that
 * started it. */
#include <stdlib.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>
#include "check.h"

int main(int argc, char **argv)
{
	struct utsname u;
	char buf[512];
	pid_t pid, child;
	int status = -1;

	start();
	pid = getpid();
	check(argc > 1 && getppid() == atoi(argv[1]), "getppid is the shell",
	      "getppid() = %d, shell %s", getppid(), argc > 1 ? argv[1] : "?");
	check(pid > 1 && pid != getppid(), "getpid", "getpid() = %d", pid);
	check(getuid() == 0 && geteuid() == 0 && getgid() == 0 && getegid() == 0, "root identity",
	      "uid %d euid %d gid %d egid %d", getuid(), geteuid(), getgid(), getegid());

	/* A child sees its parent's pid and a pid of its own. */
	child = fork();
	if (child == 0)
		_exit(getppid() == pid && getpid() != pid ? 0 : 1);
	waitpid(child, &status, 0);
	check(child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0, "child's getppid",
	      "fork() = %d, status %#x", child, status);

	if (uname(&u) != 0) {
		check(0, "uname", "errno %d", errno);
	} else {
		check(!strcmp(u.sysname, "Qarno"), "uname sysname", "got \"%s\"", u.sysname);
		check(!strcmp(u.release, "3.9.6"), "uname release", "got \"%s\"", u.release);
		check(!strcmp(u.machine, "mips"), "uname machine", "got \"%s\"", u.machine);
		gethostname(buf, sizeof(buf));
		check(!strcmp(buf, u.nodename), "gethostname is the node name",
		      "\"%s\" against \"%s\"", buf, u.nodename);
	}

	read_start("/proc/version", buf, sizeof(buf));
	check(!strncmp(buf, "Qarno version 3.9.6 (", 21) && buf[strlen(buf) - 1] == '\n',
	      "/proc/version", "read \"%s\"", buf);
	read_start("/proc/cpuinfo", buf, sizeof(buf));
	check(!strncmp(buf, "system type\t\t: MIPS Malta\nprocessor\t\t: 0\n", 40),
	      "/proc/cpuinfo", "read \"%.60s\"", buf);
	return failures != 0;
}
