/* A pseudo-terminal pair as a terminal program uses it: the slave named by
 * ptsname, a canonical line from master to slave, and output processing
 * from slave to master. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include "check.h"

int main(void)
{
	char buf[32] = { 0 };
	int master, slave;
	ssize_t n;

	start();
	master = posix_openpt(O_RDWR | O_NOCTTY);
	if (master < 0 && errno == ENOENT) {
		skip("pty pair", "no /dev/ptmx");
		return 0;
	}
	check(master >= 0, "open /dev/ptmx", "errno %d", errno);
	if (master < 0)
		return 1;
	int unlocked = grantpt(master) == 0 && unlockpt(master) == 0;
	const char *name = ptsname(master);
	check(unlocked && name && !strncmp(name, "/dev/pts/", 9),
	      "grantpt, unlockpt, ptsname", "name %s, errno %d", name ? name : "(none)", errno);
	slave = name ? open(name, O_RDWR | O_NOCTTY) : -1;
	check(slave >= 0 && isatty(slave), "open the slave", "open(%s) = %d, errno %d",
	      name ? name : "(none)", slave, errno);
	if (slave < 0)
		return 1;

	write(master, "line\n", 5);
	n = read(slave, buf, sizeof(buf));
	check(n == 5 && !memcmp(buf, "line\n", 5), "master to slave, one canonical line",
	      "read %zd \"%.*s\"", n, (int)(n > 0 ? n : 0), buf);
	/* The slave echoes what the master typed: drain it first. */
	n = read(master, buf, sizeof(buf));
	check(n == 6 && !memcmp(buf, "line\r\n", 6), "slave echoes the typed line",
	      "read %zd \"%.*s\"", n, (int)(n > 0 ? n : 0), buf);
	write(slave, "out\n", 4);
	n = read(master, buf, sizeof(buf));
	check(n == 5 && !memcmp(buf, "out\r\n", 5), "slave to master, newline as CR LF",
	      "read %zd \"%.*s\"", n, (int)(n > 0 ? n : 0), buf);

	struct winsize ws = { .ws_row = 25, .ws_col = 80 }, got = { 0 };
	ioctl(master, TIOCSWINSZ, &ws);
	check(ioctl(slave, TIOCGWINSZ, &got) == 0 && got.ws_row == 25 && got.ws_col == 80,
	      "window size set on the master, read on the slave", "%d rows, %d columns",
	      got.ws_row, got.ws_col);

	/* A poll first, so that a missing hang-up fails instead of blocking. */
	close(slave);
	struct pollfd p = { .fd = master, .events = POLLIN };
	n = poll(&p, 1, 1000) == 1 ? read(master, buf, sizeof(buf)) : -2;
	check(n == -1 && errno == EIO, "master reads EIO once the slave is closed",
	      "read() = %zd, errno %d", n, errno);
	close(master);
	return failures != 0;
}
