/* inotify through the C library on a directory that busybox changes: the
 * records of its touch, mkdir, mv, rm and rmdir in order, the rename's
 * cookie pair, FIONREAD, the removal record, and the descriptor as /proc
 * shows it. */
#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include "check.h"

#define DIR "/tmp/inotify"

static char buf[4096] __attribute__((aligned(4)));

/* The records of one read, or -1. */
static int read_events(int fd, struct inotify_event **ev, int max)
{
	int n = 0;
	ssize_t len = read(fd, buf, sizeof(buf)), at = 0;

	if (len < 0)
		return -1;
	while (at < len && n < max) {
		ev[n] = (struct inotify_event *)(buf + at);
		at += sizeof(struct inotify_event) + ev[n]->len;
		n++;
	}
	return n;
}

/* The index of the first record at or after from with mask and name, or -1. */
static int find(struct inotify_event **ev, int n, int from, unsigned mask, const char *name)
{
	for (int i = from; i < n; i++)
		if (ev[i]->mask == mask && ev[i]->len && strcmp(ev[i]->name, name) == 0)
			return i;
	return -1;
}

int main(void)
{
	struct inotify_event *ev[64];
	int fd, wd, n, pending = -1, at;
	char path[48], text[256];

	start();
	mkdir(DIR, 0755);
	fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	wd = inotify_add_watch(fd, DIR, IN_ALL_EVENTS);
	check(fd >= 0 && wd == 1, "inotify watch", "fd %d wd %d errno %d", fd, wd, errno);
	check(inotify_add_watch(fd, DIR "/nothing", IN_CREATE) < 0 && errno == ENOENT, "inotify missing path",
	      "errno %d", errno);

	if (system("touch " DIR "/a && mkdir " DIR "/b && mv " DIR "/a " DIR "/c && rm " DIR "/c && rmdir " DIR "/b"))
		check(0, "inotify busybox commands", "a command failed");
	check(ioctl(fd, FIONREAD, &pending) == 0 && pending > 0, "inotify FIONREAD", "%d", pending);
	n = read_events(fd, ev, 64);
	check(n > 0 && (ssize_t)pending == (ssize_t)(ev[n - 1]->name + ev[n - 1]->len - buf), "inotify read all",
	      "%d records, FIONREAD %d", n, pending);
	/* Each call's record, in the order of the calls. */
	at = find(ev, n, 0, IN_CREATE, "a");
	check(at >= 0, "inotify touch creates", "%d records", n);
	at = at < 0 ? -1 : find(ev, n, at, IN_CREATE | IN_ISDIR, "b");
	check(at >= 0, "inotify mkdir", "%d records", n);
	at = at < 0 ? -1 : find(ev, n, at, IN_MOVED_FROM, "a");
	check(at >= 0 && at + 1 < n && ev[at + 1]->mask == IN_MOVED_TO && strcmp(ev[at + 1]->name, "c") == 0 &&
		      ev[at]->cookie != 0 && ev[at]->cookie == ev[at + 1]->cookie,
	      "inotify mv pairs its records", "at %d", at);
	at = at < 0 ? -1 : find(ev, n, at, IN_DELETE, "c");
	check(at >= 0, "inotify rm", "%d records", n);
	at = at < 0 ? -1 : find(ev, n, at, IN_DELETE | IN_ISDIR, "b");
	check(at >= 0, "inotify rmdir", "%d records", n);
	for (at = 0; at < n && ev[at]->wd == wd; at++)
		;
	check(at == n, "inotify records name the watch", "record %d of %d", at, n);

	snprintf(path, sizeof(path), "/proc/self/fdinfo/%d", fd);
	read_start(path, text, sizeof(text));
	check(strstr(text, "inotify wd:1 ino:") != NULL && strstr(text, " mask:800afff ignored_mask:0 \n") != NULL,
	      "inotify fdinfo", "'%s'", text);
	snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
	n = readlink(path, text, sizeof(text) - 1);
	text[n > 0 ? n : 0] = 0;
	check(strcmp(text, "anon_inode:inotify") == 0, "inotify proc link", "'%s'", text);

	check(inotify_rm_watch(fd, wd) == 0, "inotify rm_watch", "errno %d", errno);
	n = read_events(fd, ev, 64);
	check(n == 1 && ev[0]->wd == wd && ev[0]->mask == IN_IGNORED && ev[0]->len == 0, "inotify removal record",
	      "%d records", n);
	check(read_events(fd, ev, 64) < 0 && errno == EAGAIN, "inotify empty read", "errno %d", errno);
	close(fd);
	rmdir(DIR);
	return failures != 0;
}
