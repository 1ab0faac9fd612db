/* One fcntl lock of a file, for the NFS lock tests' steps:
 *   fcntl_lock FILE set|wait r|w START LEN  take it (F_SETLK or F_SETLKW),
 *                                          print "locked", hold it until SIGTERM
 *   fcntl_lock FILE get r|w START LEN       print F_GETLK's answer: "unlocked", or
 *                                          "r|w START LEN PID" of the lock in the way
 * A refusal prints "refused ERRNO-NAME" and exits 1. */
#define _GNU_SOURCE /* strerrorname_np */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void on_term(int sig) { (void)sig; _exit(0); }

int main(int argc, char **argv)
{
	struct flock fl = { 0 };
	int fd, cmd;

	if (argc != 6)
		return 2;
	setvbuf(stdout, NULL, _IONBF, 0);
	signal(SIGTERM, on_term);
	fd = open(argv[1], argv[3][0] == 'w' ? O_RDWR : O_RDONLY);
	if (fd < 0) {
		printf("refused %s\n", strerrorname_np(errno));
		return 1;
	}
	fl.l_type = argv[3][0] == 'w' ? F_WRLCK : F_RDLCK;
	fl.l_whence = SEEK_SET;
	fl.l_start = strtoll(argv[4], NULL, 0);
	fl.l_len = strtoll(argv[5], NULL, 0);
	cmd = !strcmp(argv[2], "get") ? F_GETLK : !strcmp(argv[2], "wait") ? F_SETLKW : F_SETLK;
	if (fcntl(fd, cmd, &fl) < 0) {
		printf("refused %s\n", strerrorname_np(errno));
		return 1;
	}
	if (cmd == F_GETLK) {
		if (fl.l_type == F_UNLCK)
			printf("unlocked\n");
		else
			printf("%c %lld %lld %d\n", fl.l_type == F_WRLCK ? 'w' : 'r', (long long)fl.l_start,
			       (long long)fl.l_len, (int)fl.l_pid);
		return 0;
	}
	printf("locked\n");
	for (;;)
		pause();
}
