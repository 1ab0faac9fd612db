/* Locking, remapping, msync and copies between processes as the C
 * library's calls make them: contents kept, errors as promised. */
#define _GNU_SOURCE
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include "check.h"

#define PG 4096

static void locking(void)
{
	char *p = mmap(NULL, 4 * PG, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	unsigned char vec[4] = { 9, 9, 9, 9 };

	check(mlock(p + PG - 16, 32) == 0, "mlock across a page boundary", "errno %d", errno);
	mincore(p, 4 * PG, vec);
	check(vec[0] == 1 && vec[1] == 1 && vec[2] == 0 && vec[3] == 0, "mlock faults in both pages",
	      "mincore %d %d %d %d", vec[0], vec[1], vec[2], vec[3]);
	check(munlock(p, 4 * PG) == 0, "munlock", "errno %d", errno);
	CHECK_ERR("mlockall(0)", mlockall(0), EINVAL);
	CHECK_ERR("mlockall(4)", mlockall(4), EINVAL);
	check(mlockall(MCL_CURRENT | MCL_FUTURE) == 0 && munlockall() == 0, "mlockall and munlockall",
	      "errno %d", errno);
	munmap(p, 4 * PG);
}

static void remapping(void)
{
	char *p = mmap(NULL, 2 * PG, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	memset(p, 0x5a, 2 * PG);
	/* A guard right above, so growing must move. */
	mmap(p + 2 * PG, PG, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
	char *q = mremap(p, 2 * PG, 4 * PG, 0);
	check(q == MAP_FAILED && errno == ENOMEM, "mremap cannot grow in place", "gave %p errno %d", q, errno);
	q = mremap(p, 2 * PG, 4 * PG, MREMAP_MAYMOVE);
	check(q != MAP_FAILED && q != p && q[0] == 0x5a && q[2 * PG - 1] == 0x5a && q[3 * PG] == 0,
	      "mremap moves with the contents", "gave %p", q);
	char *r = mremap(q, 4 * PG, PG, 0);
	check(r == q, "mremap shrinks in place", "gave %p for %p", r, q);
	errno = 0;
	r = mremap(q, PG, PG, MREMAP_FIXED, p);
	check(r == MAP_FAILED && errno == EINVAL, "mremap fixed without may-move", "errno %d", errno);
	CHECK_ERR("msync async and sync", msync(q, PG, MS_ASYNC | MS_SYNC), EINVAL);
	CHECK_ERR("msync of a hole", msync(q + PG, PG, MS_SYNC), ENOMEM);
	check(msync(q, PG, MS_SYNC) == 0, "msync of an anonymous page", "errno %d", errno);
}

static void copying(void)
{
	static char data[2 * PG];
	int ready[2], done[2];
	pipe(ready);
	pipe(done);
	memset(data, 0, sizeof(data));
	pid_t child = fork();
	if (child == 0) {
		char c;
		memcpy(data + PG - 5, "hello world", 11);
		write(ready[1], "r", 1);
		read(done[0], &c, 1);
		_exit(memcmp(data + 100, "XYZ", 3) == 0 ? 0 : 1);
	}
	char c, a[3] = { 0 }, b[8] = { 0 };
	read(ready[0], &c, 1);
	struct iovec local[2] = { { a, 3 }, { b, 8 } }, remote = { data + PG - 5, 11 };
	ssize_t n = process_vm_readv(child, local, 2, &remote, 1, 0);
	check(n == 11 && memcmp(a, "hel", 3) == 0 && memcmp(b, "lo world", 8) == 0,
	      "process_vm_readv across pages into two pieces", "gave %zd", n);
	struct iovec from = { "XYZ", 3 }, to = { data + 100, 3 };
	n = process_vm_writev(child, &from, 1, &to, 1, 0);
	check(n == 3, "process_vm_writev", "gave %zd errno %d", n, errno);
	CHECK_ERR("process_vm_readv flags", process_vm_readv(child, local, 2, &remote, 1, 1), EINVAL);
	write(done[1], "d", 1);
	int status = -1;
	waitpid(child, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "the child sees what was written", "status %#x", status);
	CHECK_ERR("process_vm_readv of a gone process", process_vm_readv(child, local, 2, &remote, 1, 0), ESRCH);
}

int main(void)
{
	start();
	locking();
	remapping();
	copying();
	return failures != 0;
}
