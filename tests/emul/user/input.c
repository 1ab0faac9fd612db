/* Input devices made through /dev/uinput, each described by the write of
 * the device record: a keyboard and a touch device with two axes, as
 * /proc/bus/input, sysfs and the distribution's evtest see them; the
 * keyboard's events read back exactly by evtest, and a key typed on it
 * shown as a character on the first virtual console; a pointer whose
 * motion evtest sees as events and a raw reader of its mouse device and
 * of /dev/input/mice as PS/2 packets, in each protocol the knocks select. */
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include "check.h"

/* The records and numbers of this system's input interface. */
struct ev {
	int32_t sec, usec;
	uint16_t type, code;
	int32_t value;
};
struct ids {
	uint16_t bustype, vendor, product, version;
};
/* The four arrays are indexed by axis code, so absmax[ABS_Y] is the upper limit of ABS_Y. The
   record is written whole, 1116 bytes, after the capability bits and before UI_DEV_CREATE. */
struct user_dev {
	char name[80];
	struct ids id;
	uint32_t ff_effects_max;
	int32_t absmax[64], absmin[64], absfuzz[64], absflat[64];
};

/* MIPS layout: direction in the top three bits, size from bit 16, then the letter and the number.
   UI_DEV_CREATE comes to 0x20005501 and UI_SET_EVBIT to 0x80045564. */
#define IOC(dir, nr, size) ((unsigned)(dir) << 29 | (unsigned)(size) << 16 | 'U' << 8 | (nr))
#define UI_DEV_CREATE IOC(1, 1, 0)
#define UI_DEV_DESTROY IOC(1, 2, 0)
#define UI_SET_EVBIT IOC(4, 100, 4)
#define UI_SET_KEYBIT IOC(4, 101, 4)
#define UI_SET_RELBIT IOC(4, 102, 4)
#define UI_SET_ABSBIT IOC(4, 103, 4)
#define UI_SET_PROPBIT IOC(4, 110, 4)

enum { EV_SYN = 0, EV_KEY = 1, EV_REL = 2, EV_ABS = 3 };
enum { KEY_Q = 16, KEY_ENTER = 28, KEY_A = 30, BTN_LEFT = 272, BTN_RIGHT = 273, BTN_SIDE = 275, BTN_TOUCH = 330 };
enum { REL_X = 0, REL_Y = 1, REL_WHEEL = 8 };
enum { ABS_X = 0, ABS_Y = 1, ABS_MT_SLOT = 47, ABS_MT_POSITION_X = 53, ABS_MT_TRACKING_ID = 57 };

/* Returns 0 or -1 so that callers can join several results with |: the sum is 0 when all the
   writes succeeded and nonzero when one failed. The time fields are left at zero. */
static int emit(int fd, int type, int code, int value)
{
	struct ev e = { 0, 0, (uint16_t)type, (uint16_t)code, value };
	return write(fd, &e, sizeof(e)) == (ssize_t)sizeof(e) ? 0 : -1;
}

static int tap(int fd, int code)
{
	return emit(fd, EV_KEY, code, 1) | emit(fd, EV_SYN, 0, 0) | emit(fd, EV_KEY, code, 0) |
	       emit(fd, EV_SYN, 0, 0);
}

/* Returns the open uinput descriptor, or -1. The device lives as long as this descriptor, so the
   caller keeps it open while the device is needed. */
static int make_keyboard(void)
{
	struct user_dev d;
	int fd = open("/dev/uinput", O_RDWR);

	if (fd < 0)
		return -1;
	memset(&d, 0, sizeof(d));
	strcpy(d.name, "qarno uinput keyboard");
	d.id = (struct ids){ 0x06, 0x1234, 0x5678, 1 };
	/* The || chain stops at the first failure and keeps the order uinput needs: capabilities, then
	   the record, then creation, after which the device is registered with what was set. */
	if (ioctl(fd, UI_SET_EVBIT, EV_KEY) || ioctl(fd, UI_SET_KEYBIT, KEY_Q) ||
	    ioctl(fd, UI_SET_KEYBIT, KEY_ENTER) || ioctl(fd, UI_SET_KEYBIT, KEY_A) ||
	    write(fd, &d, sizeof(d)) != (ssize_t)sizeof(d) || ioctl(fd, UI_DEV_CREATE)) {
		close(fd);
		return -1;
	}
	return fd;
}

static int make_touch(void)
{
	struct user_dev d;
	int fd = open("/dev/uinput", O_RDWR);

	if (fd < 0)
		return -1;
	memset(&d, 0, sizeof(d));
	strcpy(d.name, "qarno uinput touch");
	d.id = (struct ids){ 0x18, 0x4321, 0x8765, 2 };
	/* The limits not set here stay 0 from the memset, so the axes run 0..1023 and 0..767, as
	   evtest prints them later. */
	d.absmax[ABS_X] = 1023;
	d.absmax[ABS_Y] = 767;
	if (ioctl(fd, UI_SET_EVBIT, EV_KEY) || ioctl(fd, UI_SET_KEYBIT, BTN_TOUCH) ||
	    ioctl(fd, UI_SET_EVBIT, EV_ABS) || ioctl(fd, UI_SET_PROPBIT, 1) || ioctl(fd, UI_SET_ABSBIT, ABS_X) ||
	    ioctl(fd, UI_SET_ABSBIT, ABS_Y) || write(fd, &d, sizeof(d)) != (ssize_t)sizeof(d) ||
	    ioctl(fd, UI_DEV_CREATE)) {
		close(fd);
		return -1;
	}
	return fd;
}

/* Shared by the checks as their read buffer. Each read_start into it replaces the former contents,
   so a result must be compared before the next read. */
static char text[4096];

static void check_text(const char *name, const char *path, const char *want)
{
	read_start(path, text, sizeof(text));
	check(!strcmp(text, want), name, "%s reads\n%s\nwanted\n%s", path, text, want);
}

static void check_proc_and_sysfs(void)
{
	check_text("input /proc/bus/input/handlers", "/proc/bus/input/handlers",
		   "N: Number=0 Name=rfkill\nN: Number=1 Name=kbd\nN: Number=2 Name=mousedev Minor=32\n"
		   "N: Number=3 Name=evdev Minor=64\n");
	/* The whole list is compared, so it holds just for these two devices, made in this order and
	   before the pointer. The bitmaps follow from the codes: keys 16, 28 and 30 give 50010000, and
	   BTN_TOUCH, 330 = 10 * 32 + 10, gives 400 followed by ten zero words. EV=b is the bits of
	   types 0, 1 and 3. */
	check_text("input /proc/bus/input/devices", "/proc/bus/input/devices",
		   "I: Bus=0006 Vendor=1234 Product=5678 Version=0001\n"
		   "N: Name=\"qarno uinput keyboard\"\n"
		   "P: Phys=\n"
		   "S: Sysfs=/devices/virtual/input/input0\n"
		   "U: Uniq=\n"
		   "H: Handlers=kbd event0 \n"
		   "B: PROP=0\n"
		   "B: EV=3\n"
		   "B: KEY=50010000\n"
		   "\n"
		   "I: Bus=0018 Vendor=4321 Product=8765 Version=0002\n"
		   "N: Name=\"qarno uinput touch\"\n"
		   "P: Phys=\n"
		   "S: Sysfs=/devices/virtual/input/input1\n"
		   "U: Uniq=\n"
		   "H: Handlers=mouse0 event1 \n"
		   "B: PROP=2\n"
		   "B: EV=b\n"
		   "B: KEY=400 0 0 0 0 0 0 0 0 0 0\n"
		   "B: ABS=3\n"
		   "\n");
	check_text("input sysfs name", "/sys/class/input/input0/name", "qarno uinput keyboard\n");
	check_text("input sysfs id/product", "/sys/class/input/input1/id/product", "8765\n");
	check_text("input sysfs capabilities/abs", "/sys/class/input/input1/capabilities/abs", "3\n");
	/* Nothing follows the k although three keys are set: the modalias leaves out low key codes
	   such as these. */
	check_text("input sysfs modalias", "/sys/class/input/input0/modalias",
		   "input:b0006v1234p5678e0001-e0,1,kramlsfw\n");
	/* Minors count up from each handler's base: event1 is 64 + 1, mouse0 is 32 + 0. */
	check_text("input sysfs event device number", "/sys/class/input/event1/dev", "13:65\n");
	check_text("input sysfs mouse device number", "/sys/class/input/mouse0/dev", "13:32\n");
	check_text("input sysfs mixer device number", "/sys/class/input/mice/dev", "13:63\n");
}

/* What evtest printed, its time stamps cut out: "Event: time S.U, " becomes "Event: ". */
static void strip_times(char *s)
{
	char *p, *q;

	while ((p = strstr(s, "Event: time ")) != NULL) {
		q = strstr(p, ", ");
		if (!q)
			break;
		/* p + 7 is just behind "Event: " and q + 2 just behind the comma and space, so "Event:
		   time 12.345678, type 1" becomes "Event: type 1". The + 1 moves the final zero too, and
		   memmove is needed because the ranges overlap. The shortened line no longer matches the
		   search, so the loop moves on to the next one. */
		memmove(p + 7, q + 2, strlen(q + 2) + 1);
	}
}

static void check_evtest(int kbd)
{
	const char *want =
		"Input driver version is 1.0.1\n"
		"Input device ID: bus 0x6 vendor 0x1234 product 0x5678 version 0x1\n"
		"Input device name: \"qarno uinput keyboard\"\n"
		"Supported events:\n"
		"  Event type 0 (EV_SYN)\n"
		"  Event type 1 (EV_KEY)\n"
		"    Event code 16 (KEY_Q)\n"
		"    Event code 28 (KEY_ENTER)\n"
		"    Event code 30 (KEY_A)\n"
		"Properties:\n"
		"Testing ... (interrupt to exit)\n"
		"Event: type 1 (EV_KEY), code 30 (KEY_A), value 1\n"
		"Event: -------------- SYN_REPORT ------------\n"
		"Event: type 1 (EV_KEY), code 30 (KEY_A), value 0\n"
		"Event: -------------- SYN_REPORT ------------\n";
	/* O_TRUNC matters: output left from an earlier run could satisfy the searches below before
	   evtest has started. */
	int out = open("/tmp/evtest.out", O_RDWR | O_CREAT | O_TRUNC, 0644);
	pid_t pid = fork();

	if (pid == 0) {
		dup2(out, 1);
		dup2(out, 2);
		execl("/usr/bin/evtest", "evtest", "/dev/input/event0", (char *)NULL);
		_exit(127);
	}
	/* Until it waits for events. */
	for (int i = 0; i < 100; i++) {
		read_start("/tmp/evtest.out", text, sizeof(text));
		if (strstr(text, "Testing"))
			break;
		usleep(50000);
	}
	/* The key is tapped once evtest has printed its Testing line, as an event sent before it
	   opened the device would not reach it. Both waiting loops give up after 100 tries of 50 ms,
	   about five seconds, and leave the verdict to the final comparison. */
	check(tap(kbd, KEY_A) == 0, "input uinput events written", "errno %d", errno);
	for (int i = 0; i < 100; i++) {
		read_start("/tmp/evtest.out", text, sizeof(text));
		if (strstr(text, "value 0"))
			break;
		usleep(50000);
	}
	/* The loop ends on the key's release, but the SYN_REPORT line after it is part of the wanted
	   text, so evtest gets a little longer to print it. */
	usleep(100000);
	kill(pid, SIGTERM);
	waitpid(pid, NULL, 0);
	read_start("/tmp/evtest.out", text, sizeof(text));
	close(out);
	strip_times(text);
	check(!strcmp(text, want), "input evtest reads the device and its events", "evtest printed\n%s", text);
}

static void check_touch_evtest(void)
{
	const char *want[] = {
		"Input device ID: bus 0x18 vendor 0x4321 product 0x8765 version 0x2\n",
		"Input device name: \"qarno uinput touch\"\n",
		"  Event type 3 (EV_ABS)\n    Event code 0 (ABS_X)\n      Value      0\n      Min        0\n"
		"      Max     1023\n",
		"    Event code 1 (ABS_Y)\n      Value      0\n      Min        0\n      Max      767\n",
		"Properties:\n  Property type 1 (INPUT_PROP_DIRECT)\n",
	};
	int out = open("/tmp/evtest2.out", O_RDWR | O_CREAT | O_TRUNC, 0644);
	pid_t pid = fork();

	if (pid == 0) {
		dup2(out, 1);
		dup2(out, 2);
		execl("/usr/bin/evtest", "evtest", "/dev/input/event1", (char *)NULL);
		_exit(127);
	}
	for (int i = 0; i < 100; i++) {
		read_start("/tmp/evtest2.out", text, sizeof(text));
		if (strstr(text, "Testing"))
			break;
		usleep(50000);
	}
	/* No events are sent here: the axes are described before the Testing line, so text already
	   holds what is compared. */
	kill(pid, SIGTERM);
	waitpid(pid, NULL, 0);
	close(out);
	int good = 1;
	for (unsigned i = 0; i < sizeof(want) / sizeof(want[0]); i++)
		good &= strstr(text, want[i]) != NULL;
	check(good, "input evtest reads the touch device's axes", "evtest printed\n%s", text);
}

/* A key of the uinput keyboard reaches the shown console: its line discipline echoes it to the screen. */
static void check_console_echo(int kbd)
{
	unsigned char head[4], cell;
	int tty = open("/dev/tty1", O_RDWR | O_NOCTTY);
	int vcsa = open("/dev/vcsa1", O_RDONLY), vcs = open("/dev/vcs1", O_RDONLY);
	char line[8] = "";
	ssize_t n = -1;

	if (tty < 0 || vcsa < 0 || vcs < 0) {
		check(0, "input key echoed on console 1", "open: errno %d", errno);
		return;
	}
	/* Drops input typed earlier, so that the read below returns this q and its newline alone. */
	tcflush(tty, TCIFLUSH);
	if (tap(kbd, KEY_Q) || tap(kbd, KEY_ENTER)) {
		check(0, "input key echoed on console 1", "write: errno %d", errno);
		return;
	}
	usleep(200000);
	n = read(tty, line, sizeof(line) - 1);
	check(n == 2 && !memcmp(line, "q\n", 2), "input key read from console 1", "read %zd bytes", n);
	/* The cursor went to the next line (the geometry from vcsa1): the q is the first mark of the row before. */
	pread(vcsa, head, 4, 0);
	int rows = head[0], cols = head[1], y = head[3];
	int found = 0;
	/* With the cursor on row 0 there is no row before it to look at. */
	if (y > 0 && rows) {
		for (int x = 0; x < cols; x++) {
			/* vcs holds one byte for each cell and no line ends, so a cell lies at row * cols +
			   column: with 80 columns and the cursor on row 5, the scan starts at 320. */
			pread(vcs, &cell, 1, (y - 1) * cols + x);
			if (cell == 'q')
				found = 1;
			/* The scan stops at the first cell that is not blank, so a q behind other text does
			   not count. */
			if (cell != ' ')
				break;
		}
	}
	check(found, "input key echoed on console 1", "no q on row %d of %dx%d", y - 1, cols, rows);
	close(vcs);
	close(vcsa);
	close(tty);
}

/* Made after the keyboard and the touch device, this one becomes event2 and mouse1, the names the
   pointer checks open. */
static int make_pointer(void)
{
	struct user_dev d;
	int fd = open("/dev/uinput", O_RDWR);

	if (fd < 0)
		return -1;
	memset(&d, 0, sizeof(d));
	strcpy(d.name, "qarno uinput pointer");
	d.id = (struct ids){ 0x06, 0x1234, 0x4d4d, 1 };
	if (ioctl(fd, UI_SET_EVBIT, EV_KEY) || ioctl(fd, UI_SET_KEYBIT, BTN_LEFT) ||
	    ioctl(fd, UI_SET_KEYBIT, BTN_RIGHT) || ioctl(fd, UI_SET_KEYBIT, BTN_SIDE) ||
	    ioctl(fd, UI_SET_EVBIT, EV_REL) || ioctl(fd, UI_SET_RELBIT, REL_X) || ioctl(fd, UI_SET_RELBIT, REL_Y) ||
	    ioctl(fd, UI_SET_RELBIT, REL_WHEEL) || write(fd, &d, sizeof(d)) != (ssize_t)sizeof(d) ||
	    ioctl(fd, UI_DEV_CREATE)) {
		close(fd);
		return -1;
	}
	return fd;
}

/* Every byte readable now, as hex ("" when none). */
static const char *raw_bytes(int fd)
{
	/* The result lives in this static buffer until the next call, so callers compare it before
	   reading another device. */
	static char hex[256];
	unsigned char b[64];
	size_t len = 0;
	ssize_t n;

	hex[0] = 0;
	/* fd must be non-blocking, since the loop ends when read fails for lack of data. Bytes that no
	   longer fit in hex are still read, which leaves the device drained for the next check. */
	while ((n = read(fd, b, sizeof(b))) > 0)
		for (ssize_t i = 0; i < n && len + 4 < sizeof(hex); i++)
			len += (size_t)snprintf(hex + len, sizeof(hex) - len, len ? " %02x" : "%02x", b[i]);
	return hex;
}

/* Sends a command sequence and compares what can be read afterwards. The wanted replies hold the
   answer to the last byte alone: seven bytes ending in f2 give fa and the id, with no
   acknowledgements of the earlier ones. */
static void knock(int fd, const char *bytes, size_t n, const char *name, const char *want_reply)
{
	const char *got = write(fd, bytes, n) == (ssize_t)n ? raw_bytes(fd) : "(write failed)";
	check(!strcmp(got, want_reply), name, "replied %s, wanted %s", got, want_reply);
}

/* Motion right 300, up 2, wheel one notch towards the user, right and side buttons pressed. */
static int move_pointer(int ptr)
{
	return emit(ptr, EV_REL, REL_X, 300) | emit(ptr, EV_REL, REL_Y, -2) | emit(ptr, EV_REL, REL_WHEEL, -1) |
	       emit(ptr, EV_KEY, BTN_RIGHT, 1) | emit(ptr, EV_KEY, BTN_SIDE, 1) | emit(ptr, EV_SYN, 0, 0) |
	       emit(ptr, EV_KEY, BTN_RIGHT, 0) | emit(ptr, EV_KEY, BTN_SIDE, 0) | emit(ptr, EV_SYN, 0, 0);
}

static void check_pointer(int ptr)
{
	/* mouse0 is the touch device's. */
	int mouse = open("/dev/input/mouse1", O_RDWR | O_NONBLOCK);
	int mice = open("/dev/input/mice", O_RDWR | O_NONBLOCK);
	/* One motion, three encodings. A packet carries at most 127 to a side, so 300 is split into
	   7f, 7f and 2e (127 + 127 + 46). The first byte is 08 plus the buttons: right is 02, and the
	   side button shows as the middle one, 04, giving 0e. Explorer leaves 0a there and puts the
	   side button (10) and the wheel (01) in a fourth byte, 11. The last packet is the release. */
	static const struct {
		const char *knock;
		size_t n;
		const char *name, *reply, *packets;
	} modes[] = {
		{ "\xff", 1, "input mouse reset", "fa aa 00", "0e 7f 02 0e 7f 00 0e 2e 00 08 00 00" },
		{ "\xf3\xc8\xf3\x64\xf3\x50\xf2", 7, "input mouse ImPS/2 knock", "fa 03",
		  "0e 7f 02 01 0e 7f 00 00 0e 2e 00 00 08 00 00 00" },
		{ "\xf3\xc8\xf3\xc8\xf3\x50\xf2", 7, "input mouse Explorer knock", "fa 04",
		  "0a 7f 02 11 0a 7f 00 10 0a 2e 00 10 08 00 00 00" },
	};

	if (mouse < 0 || mice < 0) {
		check(0, "input mouse devices open", "errno %d", errno);
		return;
	}
	/* The order of the modes counts, because a protocol stays selected on a descriptor until the
	   next knock. Both devices get the same knock before the pointer moves, since the one motion
	   feeds both. */
	for (unsigned i = 0; i < sizeof(modes) / sizeof(modes[0]); i++) {
		char name[80];

		knock(mouse, modes[i].knock, modes[i].n, modes[i].name, modes[i].reply);
		knock(mice, modes[i].knock, modes[i].n, modes[i].name, modes[i].reply);
		check(move_pointer(ptr) == 0, "input uinput pointer events written", "errno %d", errno);
		const char *got = raw_bytes(mouse);
		snprintf(name, sizeof(name), "%s: mouse1 packets", modes[i].name);
		check(!strcmp(got, modes[i].packets), name, "read %s, wanted %s", got, modes[i].packets);
		got = raw_bytes(mice);
		snprintf(name, sizeof(name), "%s: mice packets", modes[i].name);
		check(!strcmp(got, modes[i].packets), name, "read %s, wanted %s", got, modes[i].packets);
	}
	close(mice);
	close(mouse);
}

static void check_pointer_evtest(int ptr)
{
	const char *want[] = {
		"Input device name: \"qarno uinput pointer\"\n",
		"  Event type 2 (EV_REL)\n    Event code 0 (REL_X)\n    Event code 1 (REL_Y)\n    Event code 8 (REL_WHEEL)\n",
		"Event: type 2 (EV_REL), code 0 (REL_X), value 300\n"
		"Event: type 2 (EV_REL), code 1 (REL_Y), value -2\n"
		"Event: type 2 (EV_REL), code 8 (REL_WHEEL), value -1\n"
		"Event: type 1 (EV_KEY), code 273 (BTN_RIGHT), value 1\n"
		"Event: type 1 (EV_KEY), code 275 (BTN_SIDE), value 1\n"
		"Event: -------------- SYN_REPORT ------------\n",
	};
	int out = open("/tmp/evtest3.out", O_RDWR | O_CREAT | O_TRUNC, 0644);
	pid_t pid = fork();

	if (pid == 0) {
		dup2(out, 1);
		dup2(out, 2);
		execl("/usr/bin/evtest", "evtest", "/dev/input/event2", (char *)NULL);
		_exit(127);
	}
	for (int i = 0; i < 100; i++) {
		read_start("/tmp/evtest3.out", text, sizeof(text));
		if (strstr(text, "Testing"))
			break;
		usleep(50000);
	}
	check(move_pointer(ptr) == 0, "input uinput pointer events written", "errno %d", errno);
	for (int i = 0; i < 100; i++) {
		read_start("/tmp/evtest3.out", text, sizeof(text));
		/* The release of the side button is awaited here, which comes later than the lines wanted
		   above. */
		if (strstr(text, "(BTN_SIDE), value 0"))
			break;
		usleep(50000);
	}
	kill(pid, SIGTERM);
	waitpid(pid, NULL, 0);
	read_start("/tmp/evtest3.out", text, sizeof(text));
	close(out);
	/* Needed before the search: the third fragment spans six event lines, and time stamps between
	   them would keep it from matching. */
	strip_times(text);
	int good = 1;
	for (unsigned i = 0; i < sizeof(want) / sizeof(want[0]); i++)
		good &= strstr(text, want[i]) != NULL;
	check(good, "input evtest reads the pointer's motion", "evtest printed\n%s", text);
}

int main(void)
{
	start();
	int kbd = make_keyboard();
	check(kbd >= 0, "input uinput keyboard by the device record", "errno %d", errno);
	int touch = make_touch();
	check(touch >= 0, "input uinput touch device with axes by the device record", "errno %d", errno);
	if (kbd < 0 || touch < 0)
		return 1;
	/* Runs before the pointer exists, because the device list is compared as a whole. */
	check_proc_and_sysfs();
	check_evtest(kbd);
	check_touch_evtest();
	check_console_echo(kbd);
	int ptr = make_pointer();
	check(ptr >= 0, "input uinput pointer by the device record", "errno %d", errno);
	if (ptr >= 0) {
		/* The evtest check goes first: check_pointer opens the mouse devices itself, so the motion
		   sent here is over by then and does not appear in its packets. */
		check_pointer_evtest(ptr);
		check_pointer(ptr);
		close(ptr);
	}
	/* Destroyed by request with the descriptor still open, so the list must lose the device
	   without the help of close. */
	check(ioctl(touch, UI_DEV_DESTROY) == 0, "input uinput device destroyed", "errno %d", errno);
	read_start("/proc/bus/input/devices", text, sizeof(text));
	check(!strstr(text, "touch"), "input destroyed device leaves the list", "%s", text);
	close(kbd);
	close(touch);
	return failures ? 1 : 0;
}
