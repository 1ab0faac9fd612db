/* The screen-memory devices as a screen reader uses them: the geometry
 * header and size of the shown console, characters written and read back
 * on console 1, and poll reporting an update until a read has seen it. */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include "check.h"

/* The events poll reports at once for fd. */
static int ready(int fd)
{
	struct pollfd p = { .fd = fd, .events = POLLIN | POLLPRI };
	return poll(&p, 1, 0) == 1 ? p.revents : 0;
}

int main(void)
{
	unsigned char head[4] = { 0 };
	char text[8] = { 0 };

	start();
	int shown = open("/dev/vcsa", O_RDONLY);
	check(shown >= 0, "open /dev/vcsa", "errno %d", errno);
	if (shown < 0)
		return 1;
	ssize_t n = read(shown, head, 4);
	off_t size = lseek(shown, 0, SEEK_END);
	check(n == 4 && head[0] && head[1] && size == 4 + 2 * head[0] * head[1],
	      "header of the shown console and its size", "read %zd: %u rows, %u columns; size %ld", n,
	      head[0], head[1], (long)size);
	close(shown);

	int chars = open("/dev/vcs1", O_RDWR), cells = open("/dev/vcsa1", O_RDONLY);
	check(chars >= 0 && cells >= 0, "open /dev/vcs1 and /dev/vcsa1", "errno %d", errno);
	if (chars < 0 || cells < 0)
		return 1;
	check(ready(cells) == (POLLIN | POLLPRI | POLLERR), "poll before a read: an update not seen",
	      "revents %#x", ready(cells));
	n = pread(cells, head, 4, 0);
	check(n == 4 && ready(cells) == POLLIN, "poll after a read: nothing new", "read %zd, revents %#x", n,
	      ready(cells));
	n = pwrite(chars, "Qarno", 5, 0);
	ssize_t back = pread(chars, text, 5, 0);
	check(n == 5 && back == 5 && !memcmp(text, "Qarno", 5), "characters written and read back",
	      "wrote %zd, read %zd \"%.5s\"", n, back, text);
	check(ready(cells) == (POLLIN | POLLPRI | POLLERR), "poll after a write: the update reported",
	      "revents %#x", ready(cells));
	close(chars);
	close(cells);
	return failures != 0;
}
