/* The virtual terminals as programs see them: the device nodes at boot,
 * console 2 allocated by its first open, escape and UTF-8 output read back
 * exactly through its screen-memory devices, the cursor report answered as
 * input, the terminal's size and modes, a switch to console 2 and back
 * seen by the state request, /dev/vcsa and sysfs, and text selected on
 * console 2 by the control request, inverted in /dev/vcsa2 and pasted
 * back as its input. */
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#include "check.h"
#include "vt_requests.h"

#define ROWS 25
#define COLS 80
#define CELLS (ROWS * COLS)

/* Console 2's attribute image: header and cells. */
static unsigned char screen[4 + 2 * CELLS];
static int tty2, vcsa2;

/* "" when the node is a character device with that number, else what it is. */
static const char *node_fault(const char *path, unsigned major_no, unsigned minor_no)
{
	static char why[96];
	struct stat st;

	if (stat(path, &st) != 0)
		snprintf(why, sizeof(why), "%s: errno %d", path, errno);
	else if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != major_no || minor(st.st_rdev) != minor_no)
		snprintf(why, sizeof(why), "%s: mode %#o, %u:%u", path, st.st_mode, major(st.st_rdev),
			 minor(st.st_rdev));
	else
		return "";
	return why;
}

static void check_node(const char *path, unsigned major_no, unsigned minor_no)
{
	const char *why = node_fault(path, major_no, minor_no);
	char name[48];

	snprintf(name, sizeof(name), "%s is %u:%u", path, major_no, minor_no);
	check(!*why, name, "%s", why);
}

/* Writes the bytes to console 2 and reads its whole attribute image back. */
static int show(const char *bytes)
{
	size_t len = strlen(bytes);

	if (write(tty2, bytes, len) != (ssize_t)len)
		return 0;
	return pread(vcsa2, screen, sizeof(screen), 0) == (ssize_t)sizeof(screen);
}

static unsigned glyph(int x, int y) { return screen[4 + 2 * (y * COLS + x)]; }
static unsigned attr(int x, int y) { return screen[5 + 2 * (y * COLS + x)]; }

/* One case of the emulator: bytes after a cleared, homed screen, then up
 * to five cells (column, row, glyph, attribute) and the cursor. */
struct cell {
	int x, y;
	unsigned glyph, attr;
};

struct output_case {
	const char *name, *bytes;
	struct cell cells[5];
	int x, y;
};

static const struct output_case cases[] = {
	{ "text, then a cursor position", "ab\033[3;5Hc",
	  { { 0, 0, 'a', 0x07 }, { 1, 0, 'b', 0x07 }, { 4, 2, 'c', 0x07 } }, 5, 2 },
	{ "bold red, then the default rendition", "\033[1;31mX\033[0mY",
	  { { 0, 0, 'X', 0x0c }, { 1, 0, 'Y', 0x07 } }, 2, 0 },
	{ "blue on green, reverse", "\033[34;42mA\033[7mB\033[m",
	  { { 0, 0, 'A', 0x21 }, { 1, 0, 'B', 0x12 } }, 2, 0 },
	{ "UTF-8 e acute in the PC code page", "\xc3\xa9", { { 0, 0, 0x82, 0x07 } }, 1, 0 },
	{ "a wide character takes two cells, the replacement glyph and a space", "\xe4\xb8\x80z",
	  { { 0, 0, 0xfe, 0x07 }, { 1, 0, ' ', 0x07 }, { 2, 0, 'z', 0x07 } }, 3, 0 },
	{ "a broken sequence: replacement, then the interrupting byte", "\xc3(",
	  { { 0, 0, 0xfe, 0x07 }, { 1, 0, '(', 0x07 } }, 2, 0 },
	{ "the last column waits to wrap", "\033[1;80Hp", { { 79, 0, 'p', 0x07 } }, 79, 0 },
	{ "the next character wraps first", "\033[1;80Hpq",
	  { { 79, 0, 'p', 0x07 }, { 0, 1, 'q', 0x07 } }, 1, 1 },
	{ "a control byte inside a sequence runs, the sequence goes on", "\033[3;3Hxy\033[1\bA",
	  { { 2, 2, 'x', 0x07 }, { 3, 2, 'y', 0x07 } }, 3, 1 },
	{ "erase to the end of the row keeps the cells before", "abc\033[1;2H\033[K",
	  { { 0, 0, 'a', 0x07 }, { 1, 0, ' ', 0x07 }, { 2, 0, ' ', 0x07 } }, 1, 0 },
	{ "an overlong form is one replacement", "\xe0\x80\x80z", { { 0, 0, 0xfe, 0x07 }, { 1, 0, 'z', 0x07 } }, 2, 0 },
	{ "ESC % @ leaves UTF-8: a Latin-1 byte in the PC code page", "\033%@\xe9\033%G\xc3\xa9",
	  { { 0, 0, 0x82, 0x07 }, { 1, 0, 0x82, 0x07 } }, 2, 0 },
	{ "outside UTF-8, G0 as line drawing: q is a horizontal line", "\033%@\033(0q\033(Bq\033%G",
	  { { 0, 0, 0xc4, 0x07 }, { 1, 0, 'q', 0x07 } }, 2, 0 },
	{ "a tab goes to column 8", "a\tx", { { 0, 0, 'a', 0x07 }, { 8, 0, 'x', 0x07 } }, 9, 0 },
	{ "insert mode shifts the row right", "abc\033[1;1H\033[4hX\033[4l",
	  { { 0, 0, 'X', 0x07 }, { 1, 0, 'a', 0x07 }, { 3, 0, 'c', 0x07 } }, 1, 0 },
	{ "deleting two cells pulls the row left", "abcdef\033[1;2H\033[2P",
	  { { 0, 0, 'a', 0x07 }, { 1, 0, 'd', 0x07 }, { 3, 0, 'f', 0x07 }, { 4, 0, ' ', 0x07 } }, 1, 0 },
	{ "the alignment test fills the screen with E", "\033[3;4H\033#8",
	  { { 0, 0, 'E', 0x07 }, { 79, 24, 'E', 0x07 } }, 3, 2 },
	{ "a line feed at the region's foot scrolls only rows 4-9",
	  "\033[4HA\033[5HB\033[6HC\033[10HD\033[11HE\033[5;10r\033[10H\n",
	  { { 0, 3, 'A', 0x07 }, { 0, 4, 'C', 0x07 }, { 0, 8, 'D', 0x07 }, { 0, 9, ' ', 0x07 },
	    { 0, 10, 'E', 0x07 } }, 0, 9 },
};

/* Cleared, homed, with the whole screen as the region and plain rendition. */
static const char clear[] = "\033[r\033[m\033[2J\033[H";

static void check_output(void)
{
	for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
		const struct output_case *c = &cases[i];
		char why[160] = "";

		if (!show(clear) || !show(c->bytes)) {
			check(0, c->name, "write or read failed: errno %d", errno);
			continue;
		}
		for (int k = 0; k < 5 && c->cells[k].glyph && !*why; k++) {
			const struct cell *e = &c->cells[k];
			if (glyph(e->x, e->y) != e->glyph || attr(e->x, e->y) != e->attr)
				snprintf(why, sizeof(why), "cell %d,%d is %#x/%#x, wanted %#x/%#x", e->x, e->y,
					 glyph(e->x, e->y), attr(e->x, e->y), e->glyph, e->attr);
		}
		if (!*why && (screen[2] != c->x || screen[3] != c->y))
			snprintf(why, sizeof(why), "cursor %u,%u, wanted %d,%d", screen[2], screen[3], c->x, c->y);
		check(!*why, c->name, "%s", why);
	}
}

/* Every cell of the image is a blank with attribute 7. */
static int blank_screen(void)
{
	for (int i = 0; i < CELLS; i++)
		if (screen[4 + 2 * i] != ' ' || screen[5 + 2 * i] != 0x07)
			return 0;
	return 1;
}

/* The cursor report arrives as input: ESC [ row ; column R, from 1; in
 * origin mode the row counts from the region's top. */
static const struct {
	const char *name, *bytes, *answer;
} reports[] = {
	{ "ESC [ 6 n answers the cursor as input", "ab\033[3;5Hc\033[6n", "\033[3;6R" },
	{ "ESC [ 6 n in origin mode counts from the region's top", "\033[5;10r\033[?6h\033[2;3H\033[6n\033[?6l",
	  "\033[2;3R" },
};

static void check_reports(void)
{
	struct termios saved, raw;

	tcgetattr(tty2, &saved);
	raw = saved;
	cfmakeraw(&raw);
	tcsetattr(tty2, TCSANOW, &raw);
	for (size_t i = 0; i < sizeof(reports) / sizeof(reports[0]); i++) {
		char got[16] = { 0 };
		size_t n = 0, len = strlen(reports[i].answer);
		struct pollfd p = { .fd = tty2, .events = POLLIN };

		show(clear);
		show(reports[i].bytes);
		while (n < sizeof(got) - 1 && (!n || got[n - 1] != 'R') && poll(&p, 1, 1000) == 1) {
			ssize_t r = read(tty2, got + n, sizeof(got) - 1 - n);
			if (r <= 0)
				break;
			n += r;
		}
		check(n == len && !memcmp(got, reports[i].answer, len), reports[i].name,
		      "read %zu bytes \"%s\"", n, got[0] == 27 ? got + 1 : got);
	}
	show(clear);
	tcsetattr(tty2, TCSANOW, &saved);
}

/* A shrinking resize keeps the cursor on its own text: 25 to 20 rows with
 * the cursor on row 22 or 20 copies from old row 5. */
static void check_resize(void)
{
	static const struct {
		const char *name, *place, *text;
		int y;
	} moves[] = {
		{ "25 to 20 rows, cursor on row 22: the cursor stays on its text", "\033[23Hrow22", "row22", 17 },
		{ "25 to 20 rows, cursor on row 20: its line is kept", "\033[21Hrow20", "row20", 15 },
	};
	struct winsize small = { .ws_row = 20, .ws_col = COLS }, full = { .ws_row = ROWS, .ws_col = COLS };

	for (size_t i = 0; i < sizeof(moves) / sizeof(moves[0]); i++) {
		char text[6] = { 0 };

		show(clear);
		show("\033[6Hrow05");
		show(moves[i].place);
		int r = ioctl(tty2, TIOCSWINSZ, &small);
		ssize_t n = pread(vcsa2, screen, sizeof(screen), 0);
		for (int k = 0; k < 5; k++)
			text[k] = glyph(k, moves[i].y);
		check(r == 0 && n == 4 + 2 * 20 * COLS && screen[0] == 20 && screen[1] == COLS && screen[2] == 5 &&
			      screen[3] == moves[i].y && !strcmp(text, moves[i].text) && glyph(0, 0) == 'r' &&
			      glyph(4, 0) == '5',
		      moves[i].name, "result %d, read %zd: %u rows, cursor %u,%u; row %d holds \"%s\", row 0 \"%c%c\"",
		      r, n, screen[0], screen[2], screen[3], moves[i].y, text, glyph(0, 0), glyph(4, 0));
		ioctl(tty2, TIOCSWINSZ, &full);
	}
	pread(vcsa2, screen, 4, 0);
	check(screen[0] == ROWS && screen[1] == COLS, "back to 25 rows of 80", "%u rows, %u columns", screen[0],
	      screen[1]);
}

static int read_file(const char *path, char *buf, size_t size)
{
	int fd = open(path, O_RDONLY);
	ssize_t n = fd >= 0 ? read(fd, buf, size - 1) : -1;

	buf[n > 0 ? n : 0] = 0;
	if (fd >= 0)
		close(fd);
	return n;
}

static int active(int fd)
{
	struct vstate st = { 0 };
	return ioctl(fd, VT_GETSTATE, &st) == 0 ? st.active : -1;
}

static void check_switch(int tty1)
{
	char name[16];
	unsigned char head[4] = { 0 };
	char text[4] = { 0 };

	show(clear);
	show("v2");
	/* A program watching the shown console polls the attribute. */
	int watch = open("/sys/class/tty/tty0/active", O_RDONLY);
	read(watch, name, sizeof(name));
	struct pollfd pw = { .fd = watch, .events = POLLPRI };
	int before = poll(&pw, 1, 0) == 1 ? pw.revents : 0;
	int r = ioctl(tty2, VT_ACTIVATE, 2), w = ioctl(tty2, VT_WAITACTIVE, 2);
	int after = poll(&pw, 1, 1000) == 1 ? pw.revents : 0;
	close(watch);
	check(watch >= 0 && !before && after == (POLLPRI | POLLERR), "a switch wakes the pollers of tty0/active",
	      "open %d, revents %#x before, %#x after", watch, before, after);
	read_file("/sys/class/tty/tty0/active", name, sizeof(name));
	check(r == 0 && w == 0 && active(tty2) == 2 && !strcmp(name, "tty2\n"),
	      "VT_ACTIVATE and VT_WAITACTIVE to console 2", "results %d %d, active %d, tty0/active \"%s\"",
	      r, w, active(tty2), name);

	int shown = open("/dev/vcsa", O_RDONLY), chars = open("/dev/vcs", O_RDONLY);
	ssize_t nh = pread(shown, head, 4, 0), nt = pread(chars, text, 2, 0);
	check(nh == 4 && head[0] == ROWS && head[1] == COLS && head[2] == 2 && head[3] == 0 && nt == 2 &&
		      !memcmp(text, "v2", 2),
	      "/dev/vcs and /dev/vcsa follow the shown console", "header %zd: %u %u %u %u; text %zd \"%.2s\"",
	      nh, head[0], head[1], head[2], head[3], nt, text);
	close(shown);
	close(chars);

	/* /dev/tty0 writes to the shown console. */
	int tty0 = open("/dev/tty0", O_WRONLY | O_NOCTTY);
	ssize_t nw = tty0 >= 0 ? write(tty0, "0", 1) : -1;
	close(tty0);
	nt = pread(vcsa2, screen, sizeof(screen), 0);
	check(nw == 1 && nt == (ssize_t)sizeof(screen) && glyph(2, 0) == '0', "/dev/tty0 writes to the shown console",
	      "open %d, wrote %zd, cell 2,0 is %#x", tty0, nw, glyph(2, 0));

	/* The header of the device that follows the shown console moves no cursor. */
	shown = open("/dev/vcsa", O_RDWR);
	unsigned char move[2] = { 20, 5 };
	nw = pwrite(shown, move, 2, 2);
	close(shown);
	pread(vcsa2, head, 4, 0);
	check(nw == 2 && head[2] == 3 && head[3] == 0, "the header written through /dev/vcsa moves no cursor",
	      "wrote %zd, cursor %u,%u", nw, head[2], head[3]);

	/* A program drawing in graphics mode keeps its console shown. */
	CHECK_ERR("KDSETMODE 4", ioctl(tty2, KDSETMODE, 4), EINVAL);
	int graphics = ioctl(tty2, KDSETMODE, 1), mode = -1;
	ioctl(tty2, KDGETMODE, &mode);
	ioctl(tty1, VT_ACTIVATE, 1);
	usleep(100000);
	check(graphics == 0 && mode == 1 && active(tty1) == 2, "no switch away from a console in graphics mode",
	      "KDSETMODE %d, mode %d, active %d", graphics, mode, active(tty1));
	ioctl(tty2, KDSETMODE, 0);

	r = ioctl(tty1, VT_ACTIVATE, 1);
	w = ioctl(tty1, VT_WAITACTIVE, 1);
	read_file("/sys/class/tty/tty0/active", name, sizeof(name));
	check(r == 0 && w == 0 && active(tty1) == 1 && !strcmp(name, "tty1\n"), "back to console 1",
	      "results %d %d, active %d, tty0/active \"%s\"", r, w, active(tty1), name);
	check(ioctl(tty1, VT_ACTIVATE, 1) == 0 && active(tty1) == 1, "VT_ACTIVATE of the shown console",
	      "errno %d, active %d", errno, active(tty1));
}

/* The virtual terminals' control request: sub-command 2 selects, 3 pastes. */
#define TIOCQARNO 0x5483

static int select_cells(int fd, unsigned short xs, unsigned short ys, unsigned short xe, unsigned short ye,
			unsigned short mode)
{
	unsigned char arg[12] = { 2 };
	unsigned short v[5] = { xs, ys, xe, ye, mode };

	memcpy(arg + 1, v, sizeof(v));
	return ioctl(fd, TIOCQARNO, arg);
}

/* Which cells of row y are shown inverted: '^' for each, '.' for the others, to the last inverted. */
static const char *inverted(int y, unsigned plain)
{
	static char marks[COLS + 1];
	int end = 0;

	pread(vcsa2, screen, sizeof(screen), 0);
	for (int x = 0; x < COLS; x++) {
		marks[x] = attr(x, y) != plain ? '^' : '.';
		if (marks[x] == '^')
			end = x + 1;
	}
	marks[end] = 0;
	return marks;
}

static void check_selection(int tty1)
{
	struct termios saved, raw;
	char got[64] = "";
	unsigned char paste = 3;

	show(clear);
	show("pick foo_bar1 here\r\nnext");
	ioctl(tty2, VT_ACTIVATE, 2);
	ioctl(tty2, VT_WAITACTIVE, 2);
	unsigned plain = attr(0, 0);
	int word = select_cells(tty2, 8, 1, 8, 1, 1);
	const char *marks = inverted(0, plain);
	check(word == 0 && !strcmp(marks, ".....^^^^^^^^"), "a word selection inverts the word in /dev/vcsa2",
	      "result %d, row 0 \"%s\"", word, marks);
	tcgetattr(tty2, &saved);
	raw = saved;
	cfmakeraw(&raw);
	tcsetattr(tty2, TCSANOW, &raw);
	int pasted = ioctl(tty2, TIOCQARNO, &paste);
	ssize_t n = read(tty2, got, sizeof(got) - 1);
	got[n > 0 ? n : 0] = 0;
	check(pasted == 0 && !strcmp(got, "foo_bar1"), "the selected word pasted as console 2's input",
	      "result %d, read \"%s\"", pasted, got);

	/* A line selection ending in blanks: the text and one carriage return; the word's cells turn back. */
	int line = select_cells(tty2, 3, 2, 3, 2, 2);
	const char *row0 = inverted(0, plain);
	check(line == 0 && !*row0 && !strncmp(inverted(1, plain), "^^^^^^^^^^", 10),
	      "a line selection moves the inversion to its row", "result %d, row 0 \"%s\"", line, row0);
	pasted = ioctl(tty2, TIOCQARNO, &paste);
	n = read(tty2, got, sizeof(got) - 1);
	got[n > 0 ? n : 0] = 0;
	check(pasted == 0 && !strcmp(got, "next\r"), "the selected line pasted with one carriage return",
	      "result %d, read \"%s\"", pasted, got);
	tcsetattr(tty2, TCSANOW, &saved);
	check(select_cells(tty2, 1, 1, 1, 1, 4) == 0 && !*inverted(1, plain), "clearing the selection",
	      "errno %d", errno);
	errno = 0;
	check(select_cells(tty2, 1, 1, 1, 1, 5) == -1 && errno == EINVAL, "selection mode 5 is refused",
	      "errno %d", errno);
	ioctl(tty1, VT_ACTIVATE, 1);
	ioctl(tty1, VT_WAITACTIVE, 1);
	/* The console holding the selection cannot be freed: a pointer request hands it to console 1. */
	check(select_cells(tty1, 1, 1, 1, 1, 3) == 0 && select_cells(tty1, 1, 1, 1, 1, 4) == 0,
	      "a pointer request moves the selection to the shown console", "errno %d", errno);
}

int main(void)
{
	char buf[64], name[40];

	start();
	check_node("/dev/tty0", 4, 0);
	char why[96] = "";
	for (unsigned n = 1; n <= 63 && !*why; n++) {
		snprintf(name, sizeof(name), "/dev/tty%u", n);
		snprintf(why, sizeof(why), "%s", node_fault(name, 4, n));
	}
	check(!*why, "/dev/tty1 to /dev/tty63 are 4:1 to 4:63", "%s", why);
	static const char *const classes[] = { "tty", "vtconsole", "vc", "graphics", "mem", "misc" };
	*why = 0;
	for (size_t i = 0; i < sizeof(classes) / sizeof(classes[0]) && !*why; i++) {
		struct stat cst;
		snprintf(name, sizeof(name), "/sys/class/%s", classes[i]);
		if (stat(name, &cst) != 0)
			snprintf(why, sizeof(why), "no %s: errno %d", name, errno);
	}
	check(!*why, "the terminal classes are in /sys/class", "%s", why);
	check_node("/dev/vcs", 7, 0);
	check_node("/dev/vcsa", 7, 128);
	check_node("/dev/vcs1", 7, 1);
	check_node("/dev/vcsa1", 7, 129);
	char bind[8];
	read_file("/sys/class/vtconsole/vtcon0/name", buf, sizeof(buf));
	read_file("/sys/class/vtconsole/vtcon0/bind", bind, sizeof(bind));
	check(!strcmp(buf, "(S) dummy device\n") && !strcmp(bind, "1\n"), "vtcon0 names the boot back-end, bound",
	      "name \"%s\", bind \"%s\"", buf, bind);
	read_file("/sys/class/tty/tty0/active", buf, sizeof(buf));
	check(!strcmp(buf, "tty1\n"), "console 1 is shown at boot", "tty0/active \"%s\"", buf);

	struct stat st;
	check(stat("/dev/vcsa2", &st) != 0 && errno == ENOENT, "no /dev/vcsa2 before console 2 exists",
	      "stat gave errno %d", errno);
	tty2 = open("/dev/tty2", O_RDWR | O_NOCTTY);
	check(tty2 >= 0, "open /dev/tty2", "errno %d", errno);
	if (tty2 < 0)
		return 1;
	check_node("/dev/vcs2", 7, 2);
	check_node("/dev/vcsa2", 7, 130);
	vcsa2 = open("/dev/vcsa2", O_RDWR);
	int vcs2 = open("/dev/vcs2", O_RDONLY);
	check(vcsa2 >= 0 && vcs2 >= 0, "open /dev/vcsa2 and /dev/vcs2", "errno %d", errno);
	if (vcsa2 < 0 || vcs2 < 0)
		return 1;

	off_t cells = lseek(vcsa2, 0, SEEK_END), chars = lseek(vcs2, 0, SEEK_END);
	ssize_t n = pread(vcsa2, screen, sizeof(screen), 0);
	check(n == (ssize_t)sizeof(screen) && screen[0] == ROWS && screen[1] == COLS && screen[2] == 0 &&
		      screen[3] == 0 && blank_screen() && cells == 4004 && chars == 2000,
	      "a new console: 25x80, cursor home, blank, sizes 4004 and 2000",
	      "read %zd: %u rows, %u columns, cursor %u,%u, blank %d; sizes %ld %ld", n, screen[0], screen[1],
	      screen[2], screen[3], blank_screen(), (long)cells, (long)chars);

	struct winsize ws = { 0 };
	check(ioctl(tty2, TIOCGWINSZ, &ws) == 0 && ws.ws_row == ROWS && ws.ws_col == COLS,
	      "TIOCGWINSZ gives 25 rows of 80", "%u rows, %u columns, errno %d", ws.ws_row, ws.ws_col, errno);
	struct termios t = { 0 };
	check(tcgetattr(tty2, &t) == 0 && (t.c_iflag & IUTF8), "the console tty starts with IUTF8",
	      "c_iflag %#x", t.c_iflag);

	check_output();
	show("\033[5;5Hjunk");
	show("\033[2J\033[H");
	check(blank_screen() && screen[2] == 0 && screen[3] == 0, "ESC [ 2 J and ESC [ H: all blank, home",
	      "blank %d, cursor %u,%u", blank_screen(), screen[2], screen[3]);
	show(clear);
	show("Qarno");
	n = pread(vcs2, buf, 6, 0);
	check(n == 6 && !memcmp(buf, "Qarno ", 6), "/dev/vcs2 gives the characters", "read %zd \"%.6s\"", n, buf);
	unsigned char odd[3] = { 0 };
	n = pread(vcsa2, odd, 3, 5);
	check(n == 3 && odd[0] == 0x07 && odd[1] == 'a' && odd[2] == 0x07, "/dev/vcsa2 from offset 5: an attribute first",
	      "read %zd: %#x %#x %#x", n, odd[0], odd[1], odd[2]);
	unsigned char move[2] = { 10, 3 };
	n = pwrite(vcsa2, move, 2, 2);
	pread(vcsa2, screen, 4, 0);
	check(n == 2 && screen[2] == 10 && screen[3] == 3, "writing the header moves the cursor",
	      "wrote %zd, cursor %u,%u", n, screen[2], screen[3]);
	check_reports();
	check_resize();

	unsigned char type = 0;
	int mode = -1, kbmode = -1;
	struct vmode vm;
	memset(&vm, 0x55, sizeof(vm));
	check(ioctl(tty2, KDGKBTYPE, &type) == 0 && type == 2, "KDGKBTYPE gives 2", "type %u, errno %d", type,
	      errno);
	check(ioctl(tty2, KDGETMODE, &mode) == 0 && mode == 0, "KDGETMODE gives text", "mode %d, errno %d", mode,
	      errno);
	check(ioctl(tty2, KDGKBMODE, &kbmode) == 0 && kbmode == 3, "KDGKBMODE gives Unicode",
	      "mode %d, errno %d", kbmode, errno);
	int meta = -1;
	check(ioctl(tty2, KDGKBMETA, &meta) == 0 && meta == 4, "KDGKBMETA gives the ESC prefix at start",
	      "mode %d, errno %d", meta, errno);
	/* The kernel's misaligned store to the result is emulated: the value arrives. */
	int words[2] = { 0, 0 }, got = -1;
	int rc = ioctl(tty2, KDGKBMETA, (char *)words + 1);
	memcpy(&got, (char *)words + 1, sizeof(got));
	check(rc == 0 && got == 4, "a misaligned result pointer gets the value", "result %d, errno %d, value %d", rc,
	      errno, got);
	check(ioctl(tty2, VT_GETMODE, &vm) == 0 && vm.mode == 0 && vm.waitv == 0 && vm.relsig == 0 &&
		      vm.acqsig == 0 && vm.frsig == 0,
	      "VT_GETMODE: automatic, no signals", "errno %d; %d %d %d %d %d", errno, vm.mode, vm.waitv,
	      vm.relsig, vm.acqsig, vm.frsig);

	struct vstate st0 = { .signal = 0xbeef };
	int r = ioctl(tty2, VT_GETSTATE, &st0);
	check(r == 0 && st0.active == 1 && st0.state == 0x5 && st0.signal == 0xbeef,
	      "VT_GETSTATE with tty2 open: console 1 shown, bits 0 and 2", "result %d: active %u, signal %#x, state %#x",
	      r, st0.active, st0.signal, st0.state);
	int free_vt = -2;
	check(ioctl(tty2, VT_OPENQRY, &free_vt) == 0 && free_vt == 1, "VT_OPENQRY gives 1", "%d, errno %d",
	      free_vt, errno);
	int tty1 = open("/dev/tty1", O_RDWR | O_NOCTTY);
	check(tty1 >= 0, "open /dev/tty1", "errno %d", errno);
	if (tty1 < 0)
		return 1;
	struct vstate st1 = { 0 };
	r = ioctl(tty2, VT_GETSTATE, &st1);
	check(r == 0 && st1.state == 0x7 && ioctl(tty2, VT_OPENQRY, &free_vt) == 0 && free_vt == 3,
	      "tty1 and tty2 open: state bits 0-2, VT_OPENQRY gives 3", "state %#x, first free %d", st1.state,
	      free_vt);

	check_switch(tty1);
	check_selection(tty1);

	/* Freed with its tty closed: the nodes go, an open screen device fails. */
	close(tty2);
	close(vcs2);
	r = ioctl(tty1, VT_DISALLOCATE, 2);
	int gone = stat("/dev/vcsa2", &st) != 0 && errno == ENOENT;
	errno = 0;
	n = pread(vcsa2, buf, 4, 0);
	check(r == 0 && gone && n == -1 && errno == ENXIO, "VT_DISALLOCATE 2: /dev/vcsa2 goes, reads give ENXIO",
	      "result %d, node gone %d, read %zd errno %d", r, gone, n, errno);
	close(vcsa2);
	close(tty1);
	return failures != 0;
}
