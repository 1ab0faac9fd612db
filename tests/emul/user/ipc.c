/* System V IPC between two processes through the C library: a message
 * round trip ordered by a semaphore, an undo given back when the child
 * exits, and the queue as /proc/sysvipc/msg lists it. */
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>
#include "check.h"

/* msgsnd and msgrcv need a leading long for the type; the sizes passed to them count only the
   bytes of text, so 4 carries "ping" without its terminating null. */
struct message {
	long type;
	char text[16];
};

/* The C library leaves this union to the caller; semctl takes it as its fourth argument for
   SETVAL. */
union semun {
	int val;
	struct semid_ds *buf;
	unsigned short *array;
};

static int child_side(int q, int s)
{
	struct sembuf down = { 0, -1, 0 };
	struct message m;

	/* Blocks at semaphore value 0 until the parent's +1, so the message stays queued while the
	   parent reads the /proc listing. */
	if (semop(s, &down, 1) != 0)
		return 10;
	if (msgrcv(q, &m, sizeof(m.text), 1, 0) != 4 || memcmp(m.text, "ping", 4))
		return 11;
	/* Type 2 tells the reply from the type 1 request on the shared queue. */
	m.type = 2;
	memcpy(m.text, "pong", 4);
	if (msgsnd(q, &m, 4, 0) != 0)
		return 12;
	return 0;
}

/* The /proc/sysvipc/msg row of queue id: its perms and message count, or -1. */
static int listed(int id, unsigned *perms, unsigned long *qnum)
{
	char buf[4096], *line;
	int key, got;
	unsigned long cbytes;

	read_start("/proc/sysvipc/msg", buf, sizeof(buf));
	/* Starting at the first newline skips the heading row; line[1] is null after the last newline,
	   which ends the loop. Rows of other queues also write to perms and qnum, so these are the
	   queue's own only when 0 is returned. */
	for (line = strchr(buf, '\n'); line && line[1]; line = strchr(line + 1, '\n'))
		if (sscanf(line + 1, "%d %d %o %lu %lu", &key, &got, perms, &cbytes, qnum) == 5 && got == id)
			return 0;
	return -1;
}

int main(void)
{
	struct message m = { 1, "ping" };
	struct sembuf up = { 0, 1, 0 }, take = { 0, -1, SEM_UNDO };
	struct msqid_ds ds;
	union semun arg;
	unsigned perms = 0;
	unsigned long qnum = 0;
	char buf[256];
	/* -1 does not satisfy WIFEXITED, so a failed waitpid cannot pass for a clean exit. */
	int q, s, status = -1;
	pid_t pid;

	start();
	read_start("/proc/sys/kernel/msgmax", buf, sizeof(buf));
	check(!strcmp(buf, "8192\n"), "msgmax", "read \"%s\"", buf);
	q = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
	s = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
	check(q >= 0 && s >= 0, "msgget and semget", "gave %d and %d, errno %d", q, s, errno);
	if (q < 0 || s < 0)
		return 1;

	pid = fork();
	/* _exit keeps the child from flushing stdio output inherited from the parent. */
	if (pid == 0)
		_exit(child_side(q, s));
	check(msgsnd(q, &m, 4, 0) == 0, "msgsnd", "errno %d", errno);
	check(listed(q, &perms, &qnum) == 0 && perms == 0600 && qnum == 1, "queue listed in /proc/sysvipc/msg",
	      "perms %o, %lu messages", perms, qnum);
	check(semop(s, &up, 1) == 0, "semop releases the child", "errno %d", errno);
	memset(&m, 0, sizeof(m));
	check(msgrcv(q, &m, sizeof(m.text), 2, 0) == 4 && !memcmp(m.text, "pong", 4), "reply received",
	      "type %ld text \"%.4s\"", m.type, m.text);
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "child's side", "status %#x", status);
	/* The child's "pong" was the last send and the parent's receive the last one taken. */
	check(msgctl(q, IPC_STAT, &ds) == 0 && ds.msg_qnum == 0 && ds.msg_lspid == pid && ds.msg_lrpid == getpid(),
	      "queue status", "%lu messages, last sender %d, last receiver %d", (unsigned long)ds.msg_qnum,
	      ds.msg_lspid, ds.msg_lrpid);

	/* A child takes the semaphore with SEM_UNDO and exits: it comes back. */
	arg.val = 1;
	semctl(s, 0, SETVAL, arg);
	pid = fork();
	/* Exit status 0 shows the value went from 1 to 0 here, so the 1 read after waitpid comes from
	   the undo. */
	if (pid == 0)
		_exit(semop(s, &take, 1) == 0 && semctl(s, 0, GETVAL) == 0 ? 0 : 1);
	waitpid(pid, &status, 0);
	check(WIFEXITED(status) && WEXITSTATUS(status) == 0 && semctl(s, 0, GETVAL) == 1 &&
	      semctl(s, 0, GETPID) == pid, "undo at exit", "status %#x, value %d, last pid %d", status,
	      semctl(s, 0, GETVAL), semctl(s, 0, GETPID));

	check(msgctl(q, IPC_RMID, NULL) == 0 && semctl(s, 0, IPC_RMID) == 0, "removal", "errno %d", errno);
	CHECK_ERR("removed queue", msgsnd(q, &m, 4, IPC_NOWAIT), EINVAL);
	check(listed(q, &perms, &qnum) == -1, "removed queue unlisted", "still listed");
	return failures != 0;
}
