/* File locks through the C library between a parent and its children: the
 * fcntl records of both widths, the /proc/locks line of merged ranges, a
 * deadlock refused, a wait ended by a signal, flock locks of two opens,
 * locks gone with an exiting child, and a lease broken by a child's open. */
#define _GNU_SOURCE /* F_SETLEASE, struct flock64 */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include "check.h"

#define FILE_ "/tmp/locks"

static volatile int sigio_count, alarm_count;
static void on_sigio(int sig) { (void)sig; sigio_count++; }
static void on_alarm(int sig) { (void)sig; alarm_count++; }

static int setlk(int fd, int cmd, short type, off_t start, off_t len)
{
	struct flock fl = { 0 };

	fl.l_type = type;
	fl.l_whence = SEEK_SET;
	fl.l_start = start;
	fl.l_len = len;
	return fcntl(fd, cmd, &fl) < 0 ? -errno : 0;
}

/* The child's exit status after fn(fd) in it: 0 when fn gave 0. */
static int in_child(int (*fn)(int), int fd)
{
	int status;
	pid_t p = fork();

	if (p == 0)
		_exit(fn(fd));
	return waitpid(p, &status, 0) == p && WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

static int conflicts(int fd)
{
	struct flock fl = { F_RDLCK, SEEK_SET, 150, 10 };
	struct flock64 fl64 = { F_WRLCK, SEEK_SET, 0, 0 };

	if (setlk(fd, F_SETLK, F_WRLCK, 50, 10) != -EAGAIN)
		return 1;
	if (fcntl(fd, F_GETLK, &fl) < 0 || fl.l_type != F_WRLCK || fl.l_start != 0 || fl.l_len != 200 ||
	    fl.l_pid != getppid())
		return 2;
	if (fcntl(fd, F_GETLK64, &fl64) < 0 || fl64.l_type != F_WRLCK || fl64.l_start != 0 || fl64.l_len != 200)
		return 3;
	return 0;
}

static int holds_and_exits(int fd) { return setlk(fd, F_SETLK, F_WRLCK, 500, 100) != 0; }

static int flock_refused(int fd)
{
	int mine = open(FILE_, O_RDONLY);

	(void)fd;
	return !(flock(mine, LOCK_EX | LOCK_NB) < 0 && errno == EWOULDBLOCK && flock(mine, LOCK_SH | LOCK_NB) < 0);
}

static int flock_taken(int fd)
{
	int mine = open(FILE_, O_RDONLY);

	(void)fd;
	return flock(mine, LOCK_EX | LOCK_NB) != 0;
}

/* A wait for flock's exclusive lock, ended by the parent's unlock: the child's exit status, or 255. */
static int flock_waited(int fd)
{
	int status;
	pid_t p = fork();

	if (p == 0) {
		int mine = open(FILE_, O_RDONLY);

		_exit(flock(mine, LOCK_EX) != 0);
	}
	usleep(100000);
	/* Still waiting while the parent holds the file. */
	if (waitpid(p, &status, WNOHANG) != 0 || flock(fd, LOCK_UN) != 0)
		return 254;
	return waitpid(p, &status, 0) == p && WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

static int breaks_lease(int fd)
{
	(void)fd;
	return !(open(FILE_, O_WRONLY | O_NONBLOCK) < 0 && errno == EWOULDBLOCK);
}

/* Parent and child each hold one lock and each ask for the other's. */
static void deadlock(int fd)
{
	int ready[2], status;
	char c;
	pid_t p;

	pipe(ready);
	setlk(fd, F_SETLK, F_WRLCK, 0, 10);
	p = fork();
	if (p == 0) {
		setlk(fd, F_SETLK, F_WRLCK, 10, 10);
		write(ready[1], "x", 1);
		/* Sleeps until the parent lets go of 0-9. */
		_exit(setlk(fd, F_SETLKW, F_WRLCK, 0, 10) != 0);
	}
	read(ready[0], &c, 1);
	usleep(100000);
	check(setlk(fd, F_SETLKW, F_WRLCK, 10, 10) == -EDEADLK, "locks deadlock refused", "no -EDEADLK");
	setlk(fd, F_SETLK, F_UNLCK, 0, 10);
	check(waitpid(p, &status, 0) == p && status == 0, "locks waiter woken by the unlock", "status %#x", status);
	close(ready[0]);
	close(ready[1]);
}

/* A child holds the whole file; the parent's wait ends with the alarm. */
static void interrupted_wait(int fd)
{
	struct sigaction sa = { 0 };
	int ready[2], r;
	char c;
	pid_t p;

	pipe(ready);
	p = fork();
	if (p == 0) {
		setlk(fd, F_SETLK, F_WRLCK, 0, 0);
		write(ready[1], "x", 1);
		pause();
		_exit(0);
	}
	read(ready[0], &c, 1);
	sa.sa_handler = on_alarm;
	sigaction(SIGALRM, &sa, NULL);
	alarm(1);
	r = setlk(fd, F_SETLKW, F_RDLCK, 0, 1);
	check(r == -EINTR && alarm_count == 1, "locks wait interrupted", "result %d, %d alarms", r, alarm_count);
	kill(p, SIGKILL);
	waitpid(p, NULL, 0);
	close(ready[0]);
	close(ready[1]);
}

int main(void)
{
	struct stat st;
	char want[128], line[256];
	int fd, r;

	start();
	fd = open(FILE_, O_RDWR | O_CREAT, 0644);
	fstat(fd, &st);
	r = setlk(fd, F_SETLK, F_WRLCK, 0, 100);
	check(r == 0 && setlk(fd, F_SETLK, F_WRLCK, 100, 100) == 0, "locks two ranges", "result %d", r);
	snprintf(want, sizeof(want), "1: POSIX  ADVISORY  WRITE %d %02x:%02x:%ld 0 199\n", getpid(), major(st.st_dev),
		 minor(st.st_dev), (long)st.st_ino);
	read_start("/proc/locks", line, sizeof(line));
	check(strcmp(line, want) == 0, "locks proc line of the merged range", "'%s'", line);
	r = in_child(conflicts, fd);
	check(r == 0, "locks a child meets the parent's lock", "step %d", r);
	setlk(fd, F_SETLK, F_UNLCK, 0, 0);

	deadlock(fd);
	interrupted_wait(fd);

	check(in_child(holds_and_exits, fd) == 0 && setlk(fd, F_SETLK, F_WRLCK, 500, 100) == 0,
	      "locks gone with the exiting child", "lock refused");
	setlk(fd, F_SETLK, F_UNLCK, 0, 0);

	check(flock(fd, LOCK_EX) == 0 && in_child(flock_refused, fd) == 0, "locks flock refused to another open", "");
	r = flock_waited(fd);
	check(r == 0, "locks flock wait ended by the unlock", "status %d", r);
	check(in_child(flock_taken, fd) == 0, "locks flock free again", "");
	close(fd);

	fd = open(FILE_, O_RDONLY);
	signal(SIGIO, on_sigio);
	r = fcntl(fd, F_SETLEASE, F_RDLCK);
	check(r == 0 && in_child(breaks_lease, fd) == 0 && sigio_count == 1, "locks lease broken by a child's open",
	      "setlease %d, %d signals", r, sigio_count);
	check(fcntl(fd, F_GETLEASE) == F_UNLCK && fcntl(fd, F_SETLEASE, F_UNLCK) == 0, "locks lease given up", "");
	close(fd);
	unlink(FILE_);
	return failures != 0;
}
