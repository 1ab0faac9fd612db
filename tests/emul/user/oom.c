/* The out-of-memory killer: a child that maps and touches more than the
 * machine's memory (there is no swap) is killed with SIGKILL, the kernel
 * log names it with its score and its memory, and the parent goes on. */
#include <signal.h>
#include <stdlib.h>
#include <sys/klog.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include "check.h"

#define CHUNK (8 << 20)

static void hog(void)
{
	/* Chunk by chunk, so that the commit accounting's guess never refuses the whole. */
	for (;;) {
		char *p = mmap(NULL, CHUNK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
		if (p == MAP_FAILED)
			_exit(2);
		for (long i = 0; i < CHUNK; i += 4096)
			p[i] = 1;
	}
}

/* The line of the log that starts with the text after its time stamp, or NULL. */
static const char *logged(const char *log, const char *text)
{
	for (const char *l = log; l && *l; l = strchr(l, '\n') ? strchr(l, '\n') + 1 : NULL) {
		const char *t = l;
		if (*t == '<')
			t = strchr(t, '>') + 1;
		if (*t == '[')
			t = strchr(t, ']') + 2;
		if (!strncmp(t, text, strlen(text)))
			return t;
	}
	return NULL;
}

int main(void)
{
	start();
	pid_t pid = fork();
	if (pid == 0)
		hog();
	int st = 0;
	check(waitpid(pid, &st, 0) == pid && WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL, "oom hog killed with SIGKILL",
	      "wait status 0x%x", st);

	int size = klogctl(10, NULL, 0);
	char *log = calloc(1, size + 1);
	int n = log ? klogctl(3, log, size) : -1;
	if (n < 0) {
		check(0, "oom kernel log", "klogctl read all: errno %d", errno);
		return 1;
	}
	log[n] = 0;
	char want[96];
	snprintf(want, sizeof(want), "Out of memory: Kill process %d (oom) score ", pid);
	const char *kill = logged(log, want);
	int score = -1;
	const char *rest = "";
	if (kill) {
		score = atoi(kill + strlen(want));
		for (rest = kill + strlen(want); *rest >= '0' && *rest <= '9'; rest++)
			;
	}
	/* Nearly all of memory is the child's: the rest is the kernel's, whose share grows with the image. */
	check(kill && score > 750 && score <= 1000 && !strncmp(rest, " or sacrifice child\n", 20),
	      "oom kill line", "line '%.80s'", kill ? kill : "(none)");
	snprintf(want, sizeof(want), "Killed process %d (oom) total-vm:", pid);
	const char *killed = logged(log, want);
	unsigned long vm = 0, anon = 0, file = 1;
	if (killed)
		sscanf(killed + strlen(want), "%lukB, anon-rss:%lukB, file-rss:%lukB", &vm, &anon, &file);
	check(killed && anon > 200 * 1024 && vm >= anon && file < 1024, "oom killed line", "line '%.100s'",
	      killed ? killed : "(none)");
	check(logged(log, "oom invoked oom-killer: gfp_mask=0x") != NULL, "oom header line", "none");
	return failures != 0;
}
