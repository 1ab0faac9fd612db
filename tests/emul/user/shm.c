/* System V shared memory between two processes through the C library: a
 * segment written by a child and read by its parent, the attachment count
 * across fork, removal while attached hiding the key, the alignment rules
 * of shmat, /proc/sysvipc/shm; and a shared anonymous mapping seen by both
 * processes, with a futex in it that one process waits on and the other
 * wakes. */
#include <stdint.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <time.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include "check.h"

/* Without the private flag: the futex is keyed by the memory object, shared among processes. */
#define FUTEX_WAIT 0
#define FUTEX_WAKE 1

#define KEY 0x5150

/* The /proc/sysvipc/shm row of segment id: its size, attachment count and resident bytes, or -1. */
static int listed(int id, unsigned long *size, unsigned long *nattch, unsigned long *rss)
{
	char buf[4096], *line;
	int key, got, cpid, lpid;
	unsigned perms;

	read_start("/proc/sysvipc/shm", buf, sizeof(buf));
	for (line = strchr(buf, '\n'); line && line[1]; line = strchr(line + 1, '\n'))
		if (sscanf(line + 1, "%d %d %o %lu %d %d %lu %*u %*u %*u %*u %*u %*u %*u %lu", &key, &got, &perms,
			   size, &cpid, &lpid, nattch, rss) == 8 &&
		    got == id)
			return 0;
	return -1;
}

static long futex(uint32_t *word, int op, uint32_t val, const struct timespec *timeout)
{
	return syscall(SYS_futex, word, op, val, timeout, NULL, 0);
}

/* A process-shared futex in shared anonymous memory: the parent's wake reaches the waiting child. */
static void shared_futex(uint32_t *word)
{
	struct timespec limit = { 10, 0 };
	int status = -1;
	long woken = 0;
	pid_t pid = fork();

	if (pid == 0)
		_exit(futex(word, FUTEX_WAIT, 0, &limit) == 0 ? 0 : 20);
	for (int n = 0; n < 1000 && woken == 0; n++) {
		woken = futex(word, FUTEX_WAKE, 1, NULL);
		if (woken == 0)
			usleep(10000);
	}
	waitpid(pid, &status, 0);
	check(woken == 1 && WIFEXITED(status) && WEXITSTATUS(status) == 0, "a shared futex across processes",
	      "woke %ld, child status %#x", woken, status);
}

int main(void)
{
	struct shmid_ds ds;
	unsigned long size = 0, nattch = 0, rss = 0;
	int id, again, status = -1;
	uint32_t *p, *anon;
	pid_t pid;

	start();
	id = shmget(KEY, 3 * 4096, IPC_CREAT | IPC_EXCL | 0600);
	check(id >= 0, "shmget", "gave %d, errno %d", id, errno);
	if (id < 0)
		return 1;
	p = shmat(id, NULL, 0);
	check(p != (void *)-1, "shmat", "errno %d", errno);
	if (p == (void *)-1)
		return 1;
	anon = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
	check(anon != MAP_FAILED, "shared anonymous mmap", "errno %d", errno);
	if (anon == MAP_FAILED)
		return 1;

	pid = fork();
	if (pid == 0) {
		/* The child writes through its inherited attachment, one of its own and the anonymous mapping. */
		uint32_t *own = shmat(id, NULL, 0);
		if (own == (void *)-1)
			_exit(10);
		p[0] = 0x12345678;
		own[2048] = 0xcafe;
		anon[1] = 0xbeef;
		if (shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_nattch != 3)
			_exit(11);
		_exit(shmdt(own) == 0 ? 0 : 12);
	}
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "child's side", "status %#x", status);
	check(p[0] == 0x12345678 && p[2048] == 0xcafe, "the parent reads what the child wrote", "%#x %#x", p[0],
	      p[2048]);
	check(anon[1] == 0xbeef, "the anonymous mapping is shared", "%#x", anon[1]);
	check(shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_nattch == 1 && ds.shm_segsz == 3 * 4096 &&
		      ds.shm_cpid == getpid() && ds.shm_lpid == pid,
	      "segment status", "%lu attached, size %lu, creator %d, last %d", (unsigned long)ds.shm_nattch,
	      (unsigned long)ds.shm_segsz, ds.shm_cpid, ds.shm_lpid);
	check(listed(id, &size, &nattch, &rss) == 0 && size == 3 * 4096 && nattch == 1 && rss == 2 * 4096,
	      "segment listed in /proc/sysvipc/shm", "size %lu, %lu attached, %lu bytes resident", size, nattch,
	      rss);

	/* The attach rules: a page-aligned address off SHMLBA, rounding to 0, detaching the middle. */
	CHECK_ERR("shmat off SHMLBA", shmat(id, (char *)p + 4096, 0), EINVAL);
	CHECK_ERR("shmat rounded to 0", shmat(id, (void *)0x1000, SHM_RND), EINVAL);
	CHECK_ERR("shmdt of the middle", shmdt((char *)p + 4096), EINVAL);

	/* Removed while attached: the key is free at once, the segment stays until the detach. */
	check(shmctl(id, IPC_RMID, NULL) == 0, "IPC_RMID", "errno %d", errno);
	again = shmget(KEY, 4096, IPC_CREAT | IPC_EXCL | 0600);
	check(again >= 0 && again != id, "the key names a new segment", "gave %d, errno %d", again, errno);
	check(p[0] == 0x12345678, "the removed segment still maps", "%#x", p[0]);
	check(shmdt(p) == 0, "shmdt", "errno %d", errno);
	check(listed(id, &size, &nattch, &rss) == -1, "gone with its last detach", "still listed");
	CHECK_ERR("gone", shmctl(id, IPC_STAT, &ds), EINVAL);
	check(shmctl(again, IPC_RMID, NULL) == 0, "removing the new one", "errno %d", errno);
	shared_futex(&anon[2]);
	return failures != 0;
}
