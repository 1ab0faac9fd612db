/*
 * The emulator end to end: escape and UTF-8 sequences written to a
 * console tty opened through the console tty driver, on the recording
 * back-end (20 columns, 8 rows), with the console's attribute device as
 * the oracle: its header (cursor included) and the exact cells.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/fcntl.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tty.h>
#include <qarno/vt_kern.h>
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/drivers/tty/vt/recording_consw.h"

using namespace chardevt;

namespace {

/* Console 39 behind /dev/tty40 and /dev/vcsa40. */
constexpr unsigned CON = 39, TTY_MAJOR = 4, VCS = 7, ATTR = 128;
// The expected cursors and rows are worked out for this size: the autowrap input is 20 letters and
// a U, so the U lands at column 0 of row 1.
constexpr unsigned COLS = 20, ROWS = 8;

// The foreground is in the low four bits and the background above them: blue on green is 0x21,
// bold red 0x0c, and reverse video turns 0x07 into 0x70.
constexpr u8 PLAIN = 0x07;

struct screen_case {
	const char *name;
	const char *input;
	// Counted from 0, while the sequences count from 1 and give the row first: "\033[2;3Hx" draws
	// in column 2 of row 1 and leaves the cursor at 3,1. A pending wrap keeps x at 19.
	u8 x, y;	  /* the cursor after it */
	unsigned row;	  /* the row compared */
	// These are font positions, not characters: e acute is \x82, U+2500 is \xc4 and the
	// replacement glyph is \xfe.
	const char *text; /* its glyph bytes from column 0; the rest blank */
	unsigned at;	  /* a column whose attribute is checked */
	u8 attr;
};

/* Each case starts from a reset, cleared screen with the cursor home. */
const screen_case cases[] = {
	{ "plain text", "abc", 3, 0, 0, "abc", 2, PLAIN },
	{ "newline becomes CR LF", "ab\nc", 1, 1, 1, "c", 0, PLAIN },
	{ "backspace and tab", "ab\bX\tY", 9, 0, 0, "aX      Y", 8, PLAIN },
	{ "cursor position", "\033[2;3Hx", 3, 1, 1, "  x", 2, PLAIN },
	{ "past the edge is clamped", "\033[99;99Hz", 19, 7, 7, "                   z", 19, PLAIN },
	{ "erase to end of line", "abcdef\033[4D\033[K", 2, 0, 0, "ab", 3, PLAIN },
	{ "erase from start of line", "abcdef\033[3D\033[1K", 3, 0, 0, "    ef", 4, PLAIN },
	{ "insert and delete characters", "abcd\033[3D\033[2@XY\033[C\033[P", 4, 0, 0, "aXYbd", 4, PLAIN },
	{ "bold red", "\033[1;31mR\033[mr", 2, 0, 0, "Rr", 0, 0x0c },
	{ "attributes end at SGR 0", "\033[1;31mR\033[mr", 2, 0, 0, "Rr", 1, PLAIN },
	{ "reverse video", "\033[7mV", 1, 0, 0, "V", 0, 0x70 },
	{ "blue on green", "\033[34;42mB", 1, 0, 0, "B", 0, 0x21 },
	{ "autowrap", "abcdefghijklmnopqrstU", 1, 1, 1, "U", 0, PLAIN },
	{ "the last column waits to wrap", "abcdefghijklmnopqrst", 19, 0, 0, "abcdefghijklmnopqrst", 19, PLAIN },
	{ "a motion clears the pending wrap", "abcdefghijklmnopqrst\033[DZ", 19, 0, 0, "abcdefghijklmnopqrZt", 18,
	  PLAIN },
	{ "insert mode", "abc\033[2D\033[4hX", 2, 0, 0, "aXbc", 1, PLAIN },
	{ "erase the screen", "abc\033[2J", 3, 0, 0, "", 0, PLAIN },
	{ "a scrolling region", "top\033[3;6r\033[6;1Hlow\n", 0, 5, 4, "low", 0, PLAIN },
	{ "no autowrap", "\033[?7labcdefghijklmnopqrstU", 19, 0, 0, "abcdefghijklmnopqrsU", 19, PLAIN },
	{ "a line feed at the bottom scrolls", "\033[8;1Hlast\n", 0, 7, 6, "last", 0, PLAIN },
	{ "saved and restored cursor", "ab\0337\033[5;5Hzz\0338c", 3, 0, 0, "abc", 2, PLAIN },
	{ "UTF-8 two and three bytes", "\033%G\xc3\xa9\xe2\x94\x80", 2, 0, 0, "\x82\xc4", 1, PLAIN },
	{ "a stray continuation byte", "\033%G\x80z", 2, 0, 0, "\xfez", 0, PLAIN },
	{ "a sequence cut by an ASCII byte", "\033%G\xc3(", 2, 0, 0, "\xfe(", 1, PLAIN },
	{ "Latin-1 out of UTF-8 mode", "\033%@\xe9", 1, 0, 0, "\x82", 0, PLAIN },
	{ "an overlong form", "\033%G\xe0\x80\x80", 1, 0, 0, "\xfe", 0, PLAIN },
	{ "a wide character takes two cells", "\033%G\xe4\xb8\x80x", 3, 0, 0, "\xfe x", 2, PLAIN },
	{ "a surrogate", "\033%Gx\xed\xa0\x80", 2, 0, 0, "x\xfe", 1, PLAIN },
};

/* What /dev/vcsa40 holds: 4 + 2 * COLS * ROWS bytes. */
struct snapshot {
	u8 b[4 + 2 * COLS * ROWS];
	// The four header bytes come first, then a glyph and an attribute byte for each cell, row by
	// row: column 3 of row 1 is cell 23, with its glyph at byte 50 and its attribute at 51.
	u8 glyph(unsigned x, unsigned y) const { return b[4 + 2 * (y * COLS + x)]; }
	u8 attr(unsigned x, unsigned y) const { return b[5 + 2 * (y * COLS + x)]; }
};

} // namespace

// One console and one open of each device serve all the cases, so a case relies on the reset
// before it and not on a new console.
KTEST_AT(KT_STAGE_MOUNTS, vt_vcsa, escape_and_utf8_sequences_as_the_attribute_device_shows_them)
{
	nodes t;
	KT_ASSERT_EQ(t.mount_dev(), 0);
	KT_ASSERT_FALSE(vc_cons_allocated(CON));
	// The settings are shared with other tests, one of which selects a 512-glyph font, so they
	// return to their defaults before the console exists.
	vtrec::cfg = {};
	const consw *saved_map = con_driver_map[CON];
	// The open below allocates the console, so the recording back-end has to be in the map by
	// then.
	con_driver_map[CON] = &vtrec::recording_con;
	// Minor 40 is console 39, since tty numbers start at 1 here. O_NOCTTY keeps the tty from
	// becoming the test's controlling terminal.
	file *tty = t.open(TTY_MAJOR, CON + 1, O_RDWR | O_NOCTTY);
	KT_ASSERT_FALSE(IS_ERR(tty));
	/* The console's devices came with it. */
	KT_ASSERT_NOT_NULL(t.at("/dev/vcsa40"));
	file *vcsa = filp_open("/dev/vcsa40", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(vcsa));
	snapshot *s = static_cast<snapshot *>(kmalloc(sizeof(snapshot), GFP_KERNEL));

	for (const screen_case &c : cases) {
		loff_t pos = 0;
		const char *reset = "\033c";
		// A full reset undoes what the last case left behind, such as insert mode, a scrolling
		// region or autowrap turned off.
		vfs_write(tty, reset, 2, &pos);
		size_t n = strlen(c.input);
		KT_EXPECT_EQ(vfs_write(tty, c.input, n, &pos), (ssize_t)n);
		pos = 0;
		// Asking for 325 bytes and getting 324 shows that the device ends with the last cell.
		KT_EXPECT_EQ(vfs_read(vcsa, reinterpret_cast<char *>(s->b), sizeof(s->b) + 1, &pos),
			     (ssize_t)sizeof(s->b));
		bool ok = s->b[0] == ROWS && s->b[1] == COLS && s->b[2] == c.x && s->b[3] == c.y;
		size_t len = strlen(c.text);
		// The whole row is compared, so leftovers after the text fail too. The cast matters where
		// char is signed: \xfe would be negative and match no glyph byte.
		for (unsigned x = 0; x < COLS; x++)
			ok &= s->glyph(x, c.row) == (x < len ? (u8)c.text[x] : ' ');
		ok &= s->attr(c.at, c.row) == c.attr;
		// The mismatches are gathered in one flag so that a failing case prints what the device
		// showed, and the loop goes on to the next.
		if (!ok) {
			char row[COLS + 1] = {};
			for (unsigned x = 0; x < COLS; x++)
				row[x] = (char)s->glyph(x, c.row);
			printk("case \"%s\": cursor %u,%u; row %u \"%s\"; attribute at %u: %#x\n", c.name, s->b[2],
			       s->b[3], c.row, row, c.at, s->attr(c.at, c.row));
		}
		KT_EXPECT_TRUE(ok);
	}

	kfree(s);
	close(vcsa);
	close(tty);
	console_lock();
	// Freed under the console lock after both files are closed, and before the old back-end
	// returns to the map.
	vc_deallocate(CON);
	console_unlock();
	con_driver_map[CON] = saved_map;
	// Both device nodes must go away with the console.
	KT_EXPECT_NULL(t.at("/dev/vcsa40"));
	KT_EXPECT_NULL(t.at("/dev/vcs40"));
}
