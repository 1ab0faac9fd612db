/* A remote-control receiver as user space sees it: the loopback receiver
 * and the decoders loaded as modules with busybox's insmod (no protocol
 * before the decoders come, none after they go), its /sys/class/rc files, the
 * distribution's ir-keytable listing it, loading a table into it, reading
 * the table back and selecting protocols, and pulse and space timings
 * written to the loopback decoded into the table's keys on its event
 * device. */
#define _XOPEN_SOURCE 600
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include "check.h"

/* One record as read() fills it from the event device: 16 bytes without padding, the time being
   two 32-bit words. check_events() divides byte counts by this size, so the layout must match the
   device's exactly. */
struct ev {
	int32_t sec, usec;
	uint16_t type, code;
	int32_t value;
};

/* Shared by all run() calls: each one overwrites it, so a check has to look at it before the next
   command runs. */
static char out[8192];

/* Runs argv with its output in out (NUL-terminated); its exit status, or -1. */
static int run(char *const argv[])
{
	/* Truncated on each run, so that a short output is not followed by the tail of a longer
	   earlier one. A file, unlike a pipe, cannot fill up and block the child while the parent sits
	   in waitpid(). */
	int fd = open("/tmp/rc.out", O_RDWR | O_CREAT | O_TRUNC, 0644);
	pid_t pid = fork();
	if (pid == 0) {
		/* Both descriptors share one open file and so one offset: error messages land after normal
		   output instead of over it. */
		dup2(fd, 1);
		dup2(fd, 2);
		execv(argv[0], argv);
		_exit(127);
	}
	/* Stays -1 if waitpid() fails; WIFEXITED(-1) is false, so the caller then gets -1 as well. */
	int status = -1;
	waitpid(pid, &status, 0);
	close(fd);
	read_start("/tmp/rc.out", out, sizeof(out));
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* Writes text in a single write() and gives the byte count, or the negative errno of the open or
   write that failed. Callers compare it with strlen() of the text or with a value such as -EINVAL. */
static int write_file(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY);
	if (fd < 0)
		return -errno;
	ssize_t n = write(fd, text, strlen(text));
	/* Saved before close(), which may change errno. */
	int err = errno;
	close(fd);
	return n < 0 ? -err : (int)n;
}

/* The NEC burst of address a and command c as "+pulse -space" microseconds. */
static void nec_burst(char *buf, unsigned a, unsigned c)
{
	/* Each byte is followed by its complement, lowest byte first: a = 0x12 and c = 0x34 give
	   0xcb34ed12. */
	unsigned bits = a | (~a & 0xff) << 8 | c << 16 | (~c & 0xffu) << 24;
	char *p = buf + sprintf(buf, "+9000 -4500");
	/* Lowest bit first, the space alone telling a one from a zero: 0x12 starts with the spaces
	   562, 1687, 562, 562, 1687. Complements make 16 of the 32 bits ones, so the whole text is 353
	   characters for any byte values. */
	for (int i = 0; i < 32; i++)
		p += sprintf(p, " +562 -%d", (bits >> i & 1) ? 1687 : 562);
	/* The closing pulse marks where the last bit's space ends. */
	sprintf(p, " +562\n");
}

/* The ir-keytable -t output read through a terminal, so that it comes line by line. */
static int open_terminal(int *slave)
{
	int master = posix_openpt(O_RDWR | O_NOCTTY);
	if (master < 0 || grantpt(master) || unlockpt(master))
		return -1;
	*slave = open(ptsname(master), O_RDWR | O_NOCTTY);
	return *slave < 0 ? -1 : master;
}

/* What fd gives within ms, appended to buf. */
static void read_for(int fd, char *buf, size_t size, int ms)
{
	/* buf must hold a terminated string already, an empty one at first; later calls carry on
	   behind it. */
	size_t n = strlen(buf);
	for (int waited = 0; waited < ms; waited += 20) {
		/* fd must be non-blocking, or a quiet one would hold the loop here past ms. Errors and an
		   end of file count as nothing read yet. */
		ssize_t r = read(fd, buf + n, size - 1 - n);
		if (r > 0)
			n += r;
		buf[n] = 0;
		usleep(20000);
	}
}

/* qsort() passes pointers to the elements, which are themselves char pointers, hence the double
   indirection. */
static int by_name(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

/* The entries of dir, sorted, blank-separated; a name starting with prefix is cut to it. */
static void entries(const char *dir, const char *prefix, char *buf, size_t size)
{
	/* sorted points into these names; entries past the 32nd are left out. */
	static char names[32][64];
	char *sorted[32];
	int n = 0;
	DIR *d = opendir(dir);
	struct dirent *e;
	while (d && (e = readdir(d)) && n < 32) {
		if (e->d_name[0] == '.')
			continue;
		snprintf(names[n], sizeof(names[n]), "%.63s", e->d_name);
		/* Makes the result independent of numbering: with the prefix "input", input0 becomes
		   input. */
		if (*prefix && !strncmp(names[n], prefix, strlen(prefix)))
			names[n][strlen(prefix)] = 0;
		sorted[n] = names[n];
		n++;
	}
	if (d)
		closedir(d);
	qsort(sorted, n, sizeof(sorted[0]), by_name);
	buf[0] = 0;
	/* A directory that is empty or cannot be opened leaves buf as "". */
	for (int i = 0; i < n; i++)
		snprintf(buf + strlen(buf), size - strlen(buf), "%s%s", i ? " " : "", sorted[i]);
}

static const char listing[] =
	"Found /sys/class/rc/rc0/ with:\n"
	"\tDriver: rc-loopback\n"
	"\tDefault keymap: rc-empty\n"
	"\tInput device: /dev/input/event0\n"
	"\tSupported kernel protocols: rc-5 jvc sony nec sanyo rc-6 \n"
	"\tEnabled kernel protocols: rc-5 jvc sony nec sanyo rc-6 \n"
	"\tName: RC loopback receiver\n"
	"\tbus: 6, vendor/product: 0000:0000, version: 0x0000\n"
	"\tRepeat delay = 500 ms, repeat period = 125 ms\n";

/* Polls the non-blocking evfd for up to about a second, stopping once five events are there, and
   compares type, code and value but not the times. The wait has to outlast the key's release. */
static void check_events(int evfd)
{
	struct ev e[16];
	int n = 0;
	for (int waited = 0; waited < 1000 && n < 5; waited += 20) {
		ssize_t r = read(evfd, &e[n], sizeof(e) - n * sizeof(e[0]));
		if (r > 0)
			n += r / sizeof(e[0]);
		usleep(20000);
	}
	/* The press, then its release 250 ms after the burst. */
	static const struct { uint16_t type, code; int32_t value; } want[] = {
		{ 4, 4, 0x1234 }, { 1, 115, 1 }, { 0, 0, 0 }, { 1, 115, 0 }, { 0, 0, 0 },
	};
	/* Fewer events fail, and so do more than five arriving by the last read. */
	int same = n == 5;
	for (int i = 0; same && i < 5; i++)
		same = e[i].type == want[i].type && e[i].code == want[i].code && e[i].value == want[i].value;
	char got[256] = "";
	for (int i = 0; i < n; i++)
		sprintf(got + strlen(got), " (%u %u %d)", e[i].type, e[i].code, e[i].value);
	check(same, "rc nec timings decoded into the loaded key", "event device gave%s", got);
}

/* The steps depend on each other: modules, key table, enabled protocols and the queue of evfd all
   carry over from one check to the next. */
int main(void)
{
	start();
	char text[512];
	char *loopback[] = { "/bin/busybox", "insmod", "/lib/modules/rc_loopback.ko", NULL };
	int r = run(loopback);
	check(r == 0 && !*out, "rc loopback module makes the receiver", "status %d, printed\n%s", r, out);
	read_start("/sys/class/rc/rc0/protocols", text, sizeof(text));
	check(!strcmp(text, "\n"), "rc raw receiver without decoders has no protocols", "protocols is '%s'", text);
	char *decoders[] = { "/bin/busybox", "insmod", "/lib/modules/ir_decoders.ko", NULL };
	r = run(decoders);
	read_start("/sys/class/rc/rc0/protocols", text, sizeof(text));
	check(r == 0 && !*out && !strcmp(text, "[rc-5] [nec] [rc-6] [jvc] [sony] [sanyo]\n"),
	      "rc protocols of a raw receiver once the decoders load", "status %d, printed %s, protocols is '%s'", r,
	      out, text);
	entries("/sys/class/rc/rc0", "input", text, sizeof(text));
	check(!strcmp(text, "device input protocols subsystem uevent"), "rc receiver directory",
	      "/sys/class/rc/rc0 holds '%s'", text);
	entries("/sys/class/rc", "", text, sizeof(text));
	check(!strcmp(text, "rc0"), "rc class directory", "/sys/class/rc holds '%s'", text);
	read_start("/sys/class/rc/rc0/uevent", text, sizeof(text));
	check(!strcmp(text, "NAME=rc-empty\nDRV_NAME=rc-loopback\n"), "rc uevent names the keymap and driver",
	      "uevent is '%s'", text);

	char *list[] = { "/usr/bin/ir-keytable", NULL };
	r = run(list);
	check(r == 0 && !strcmp(out, listing), "rc ir-keytable lists the receiver", "status %d, printed\n%s", r, out);

	FILE *f = fopen("/tmp/keys", "w");
	fprintf(f, "# table test, type: NEC\n0x1234 KEY_VOLUMEUP\n0x1235 KEY_VOLUMEDOWN\n");
	/* Closing flushes the table to the file before ir-keytable opens it. */
	fclose(f);
	char *load[] = { "/usr/bin/ir-keytable", "-c", "-w", "/tmp/keys", NULL };
	r = run(load);
	check(r == 0 && !strcmp(out, "Read test table\nOld keytable cleared\nWrote 2 keycode(s) to driver\n"
				     "Protocols changed to nec \n"),
	      "rc ir-keytable loads a table", "status %d, printed\n%s", r, out);
	char *readback[] = { "/usr/bin/ir-keytable", "-r", NULL };
	r = run(readback);
	check(r == 0 && !strcmp(out, "Enabled kernel protocols: nec \nscancode 0x1234 = KEY_VOLUMEUP (0x73)\n"
				     "scancode 0x1235 = KEY_VOLUMEDOWN (0x72)\n"),
	      "rc ir-keytable reads the table back", "status %d, printed\n%s", r, out);
	read_start("/sys/class/rc/rc0/protocols", text, sizeof(text));
	check(!strcmp(text, "rc-5 [nec] rc-6 jvc sony sanyo\n"), "rc protocols after the table's", "protocols is '%s'",
	      text);
	char *proto[] = { "/usr/bin/ir-keytable", "-p", "rc-5,nec", NULL };
	r = run(proto);
	read_start("/sys/class/rc/rc0/protocols", text, sizeof(text));
	check(r == 0 && !strcmp(text, "[rc-5] [nec] rc-6 jvc sony sanyo\n"), "rc ir-keytable sets protocols",
	      "status %d, printed %s, protocols is '%s'", r, out, text);

	/* Opened before the burst, since an event device queues only what happens after the open. */
	int evfd = open("/dev/input/event0", O_RDONLY | O_NONBLOCK);
	int slave, master = open_terminal(&slave);
	if (evfd < 0 || master < 0) {
		check(0, "rc event device and terminal", "event %d, terminal %d, errno %d", evfd, master, errno);
		return 1;
	}
	/* read_for() relies on this to return when its time is up. */
	fcntl(master, F_SETFL, O_NONBLOCK);
	pid_t pid = fork();
	if (pid == 0) {
		dup2(slave, 1);
		dup2(slave, 2);
		execl("/usr/bin/ir-keytable", "ir-keytable", "-t", (char *)NULL);
		_exit(127);
	}
	close(slave);
	static char seen[4096];
	/* Gives ir-keytable time to start listening before the burst is sent. */
	read_for(master, seen, sizeof(seen), 500);
	char burst[1024];
	/* Address 0x12 and command 0x34 make scancode 0x1234, which the loaded table maps to
	   KEY_VOLUMEUP. */
	nec_burst(burst, 0x12, 0x34);
	r = write_file("/sys/devices/platform/rc-loopback/timings", burst);
	check(r == (int)strlen(burst), "rc loopback takes timings", "write gave %d", r);
	check_events(evfd);
	read_for(master, seen, sizeof(seen), 300);
	/* ir-keytable -t goes on listening until it is killed. */
	kill(pid, SIGTERM);
	waitpid(pid, NULL, 0);
	check(strstr(seen, "event type EV_MSC(0x04): scancode = 0x1234") &&
		      strstr(seen, "event type EV_KEY(0x01) key_down: KEY_VOLUMEUP(0x0073)") &&
		      strstr(seen, "event type EV_KEY(0x01) key_up: KEY_VOLUMEUP(0x0073)"),
	      "rc ir-keytable -t sees the scancode and the key", "it printed\n%s", seen);
	/* A space of 1 ms inside the burst is no NEC timing: nothing is decoded. */
	nec_burst(burst, 0x12, 0x34);
	/* The first match starts at the space of bit 2, as bits 2 and 3 of 0x12 are both zero. The + 1
	   keeps the minus sign, and 999 is as long as 562, so the rest of the text stays put. */
	memcpy(strstr(burst, "-562 +562 -562") + 1, "999", 3);
	write_file("/sys/devices/platform/rc-loopback/timings", burst);
	/* Longer than the 250 ms to a release, so a wrongly decoded key would be queued by now. */
	usleep(400000);
	struct ev e;
	/* Works only because check_events() has emptied the queue; EAGAIN tells an empty queue from a
	   failing device. */
	check(read(evfd, &e, sizeof(e)) < 0 && errno == EAGAIN, "rc bad timings decode into nothing",
	      "an event of type %u code %u came", e.type, e.code);
	check(write_file("/sys/devices/platform/rc-loopback/timings", "+100 x") == -EINVAL,
	      "rc loopback refuses text that is no timing", "it was taken");

	/* The decoders go while the receiver stays: no protocol, and a good burst decodes into nothing. */
	char *unload[] = { "/bin/busybox", "rmmod", "ir_decoders", NULL };
	r = run(unload);
	read_start("/sys/class/rc/rc0/protocols", text, sizeof(text));
	check(r == 0 && !*out && !strcmp(text, "\n"), "rc decoders unloaded under a live receiver",
	      "status %d, printed %s, protocols is '%s'", r, out, text);
	/* Built afresh, because the last burst was altered in place. */
	nec_burst(burst, 0x12, 0x34);
	r = write_file("/sys/devices/platform/rc-loopback/timings", burst);
	usleep(400000);
	check(r == (int)strlen(burst) && read(evfd, &e, sizeof(e)) < 0 && errno == EAGAIN,
	      "rc timings without decoders decode into nothing", "write gave %d, or an event came", r);
	close(evfd);
	close(master);
	char *gone[] = { "/bin/busybox", "rmmod", "rc_loopback", NULL };
	r = run(gone);
	entries("/sys/class/rc", "", text, sizeof(text));
	int modules = open("/proc/modules", O_RDONLY);
	/* Zeroed and read one byte short, so it is terminated whatever read() gives. The check below
	   wants n == 0, an empty module list, and not a failed read. */
	char mods[256] = "";
	ssize_t n = read(modules, mods, sizeof(mods) - 1);
	close(modules);
	check(r == 0 && !*out && !*text && n == 0 && access("/sys/devices/platform/rc-loopback", F_OK) < 0,
	      "rc loopback module removes its receiver", "status %d, printed %s, /sys/class/rc holds '%s', "
	      "/proc/modules '%s'", r, out, text, mods);
	return failures ? 1 : 0;
}
