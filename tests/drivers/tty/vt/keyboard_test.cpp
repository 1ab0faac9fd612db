/*
 * The console keyboard driven through its input handler with a fake
 * device: what each keysym type sends into the shown console's tty in each
 * keyboard mode, the shift and lock state, dead keys, numeric entry and
 * braille, the raw scancodes, and the LED, sound and repeat events sent
 * back to the device.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/notifier.h>
#include <qarno/ratelimit.h>
#include "drivers/tty/vt/keymap.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/signals.h"
#include "tests/drivers/tty/vt/kbd_fixture.h"

using namespace kbdt;

namespace {

/* Keycodes of the default layout (KEY_1, KEY_Q, KEY_E and KEY_A come with the input core). */
enum : unsigned {
	ESC = 1, KEY_T = 20, KEY_Y = 21, ENTER = 28, CTRL = 29,
	LSHIFT = 42, KEY_X = 45, KEY_C = 46, RSHIFT = 54, ALT = 56, SPACE = 57, CAPS = 58, F1 = 59,
	NUMLOCK = 69, SCROLL = 70, KP7 = 71, KP8 = 72, KP9 = 73, KP5 = 76, KP1 = 79, KP2 = 80, KP3 = 81,
	KP0 = 82, KPDOT = 83, KPENTER = 96, ALTGR = 100, UP = 103,
};

/* Sets a stored keysym of a default map for one test. */
struct keysym_override {
	// The slot must be declared before the saved value: members are initialised in declaration
	// order, and the old keysym is read through the slot. Tables without a keymap cannot be used
	// here, because the constructor indexes the map at once.
	u16 *slot, old;
	keysym_override(int table, int key, u16 sym) : slot(&key_maps[table][key]), old(*slot) { *slot = sym; }
	// Overrides in one scope unwind in reverse order, so two of them on the same slot would still
	// end with the keysym found first.
	~keysym_override() { *slot = old; }
};

} // namespace

KTEST(kbd_keys, letters_follow_shift_and_caps_lock_but_digits_only_shift)
{
	kbd_console c;
	c.tap(KEY_Q);
	c.tap(KEY_1);
	KBD_EXPECT_BYTES(c, 'q', '1');

	c.tap(CAPS);
	KT_EXPECT_TRUE(vt_get_leds(0, VC_CAPSLOCK));
	c.tap(KEY_Q);
	c.tap(KEY_1);
	c.press(LSHIFT);
	c.tap(KEY_Q);
	c.tap(KEY_1);
	c.release(LSHIFT);
	// With Caps Lock on, q gives 'Q' and 1 stays '1'. Adding Shift cancels the lock for the
	// letter, giving 'q', while the digit moves to '!'.
	KBD_EXPECT_BYTES(c, 'Q', '1', 'q', '!');

	/* Caps-shift presses turn Caps Lock off and act as shift. */
	keysym_override caps_shift(0, CAPS, K(KT_SHIFT, KG_CAPSSHIFT));
	keysym_override caps_shift_up(1, CAPS, K(KT_SHIFT, KG_CAPSSHIFT)); /* released while shifted */
	c.press(CAPS);
	KT_EXPECT_FALSE(vt_get_leds(0, VC_CAPSLOCK));
	c.tap(KEY_A);
	c.release(CAPS);
	c.tap(KEY_A);
	KBD_EXPECT_BYTES(c, 'A', 'a');
}

KTEST(kbd_keys, shift_counts_each_key_and_recomputes_from_the_keys_held)
{
	kbd_console c;
	c.press(LSHIFT);
	c.press(RSHIFT);
	c.release(LSHIFT);
	// The state is a bit mask of modifiers, so 1 is the KG_SHIFT bit. It must survive the release
	// of the left key because the right one still holds it.
	KT_EXPECT_EQ(vt_get_shift_state(), 1);
	c.tap(KEY_Q);
	c.release(RSHIFT);
	KT_EXPECT_EQ(vt_get_shift_state(), 0);
	c.tap(KEY_Q);
	KBD_EXPECT_BYTES(c, 'Q', 'q');

	/* Repeats of a shift key count nothing; a release below zero stays at zero. */
	c.press(CTRL);
	c.repeat(CTRL);
	c.release(CTRL);
	c.release(CTRL);
	KT_EXPECT_EQ(vt_get_shift_state(), 0);

	/* Recomputing reads the keys held through the plain map. */
	c.press(ALT);
	c.press(RSHIFT);
	compute_shiftstate();
	// Both held modifiers have to come back from the recomputation, since neither key sends a new
	// press. The releases that follow must then clear them again.
	KT_EXPECT_EQ(vt_get_shift_state(), 1 << KG_SHIFT | 1 << KG_ALT);
	c.release(RSHIFT);
	c.release(ALT);
	KT_EXPECT_EQ(vt_get_shift_state(), 0);
}

// The same three keys run in each mode. In the cooked modes and in off mode AltGr only picks the
// map and sends nothing itself; in medium raw it shows up as a keycode like any other key.
KTEST(kbd_keys, a_unicode_keysym_is_utf8_in_every_mode_but_the_raw_ones)
{
	kbd_console c;
	/* AltGr+e holds U+20AC in the default maps. */
	static const u8 modes[] = { VC_XLATE, VC_UNICODE, VC_OFF };
	for (u8 mode : modes) {
		c.kb().kbdmode = mode;
		c.press(ALTGR);
		c.tap(KEY_E);
		c.release(ALTGR);
		// U+20AC splits into 4, 6 and 6 bits: 0xE0 + 0x2, 0x80 + 0x02 and 0x80 + 0x2C, which gives
		// E2 82 AC.
		KBD_EXPECT_BYTES(c, 0xE2, 0x82, 0xAC);
	}
	c.kb().kbdmode = VC_MEDIUMRAW;
	c.press(ALTGR);
	c.tap(KEY_E);
	c.release(ALTGR);
	// Medium raw sends the keycode and sets bit 7 on release: 100 and 18 go down, then 0x92 and
	// 0xE4 come up. The keysym plays no part.
	KBD_EXPECT_BYTES(c, ALTGR, KEY_E, KEY_E | 0x80, ALTGR | 0x80);
}

KTEST(kbd_keys, utf8_covers_every_length_and_skips_surrogates)
{
	// The rows sit on the edges of the encoding: 0x07FF is the last two-byte value (0xC0 + 0x1F,
	// 0x80 + 0x3F) and 0x0800 the first with three. 0xD800 and 0xDFFF are the ends of the
	// surrogate range, which must send nothing, and 0xE000 is the first value after it.
	static const struct {
		u16 sym;
		u8 bytes[3];
		int n;
	} cases[] = {
		{ 0x0041, { 0x41 }, 1 },
		{ 0x07FF, { 0xDF, 0xBF }, 2 },
		{ 0x0800, { 0xE0, 0xA0, 0x80 }, 3 },
		{ 0xD800, {}, 0 },
		{ 0xDFFF, {}, 0 },
		{ 0xE000, { 0xEE, 0x80, 0x80 }, 3 },
	};
	kbd_console c;
	for (const auto &t : cases) {
		keysym_override o(0, KEY_T, t.sym);
		c.tap(KEY_T);
		u8 got[8];
		// The count is checked apart from the bytes, as a comparison over the wanted length alone
		// would accept extra output, and for the surrogates it would compare nothing.
		KT_EXPECT_EQ(c.take(got, sizeof(got)), t.n);
		KT_EXPECT_MEMEQ(got, t.bytes, t.n);
	}
}

KTEST(kbd_keys, a_latin1_key_is_utf8_in_unicode_mode_and_a_byte_in_translate_mode)
{
	kbd_console c;
	keysym_override o(0, KEY_T, K(KT_LATIN, 0xE9));
	c.tap(KEY_T);
	c.kb().kbdmode = VC_UNICODE;
	c.tap(KEY_T);
	// The console starts in translate mode, so the first tap is the bare 0xE9. In unicode mode the
	// same keysym becomes 0xC0 + 3 and 0x80 + 0x29, that is C3 A9.
	KBD_EXPECT_BYTES(c, 0xE9, 0xC3, 0xA9);
}

KTEST(kbd_keys, dead_circumflex_combines_stands_alone_or_goes_first)
{
	kbd_console c;
	keysym_override dead(0, KEY_T, K(KT_DEAD, 2));
	c.tap(KEY_T);
	KBD_EXPECT_NOTHING(c);
	c.tap(KEY_A);
	// The accent and the base are replaced by one character, 0xE2, so neither '^' nor 'a' may
	// appear beside it.
	KBD_EXPECT_BYTES(c, 0xE2);
	c.tap(KEY_T);
	c.tap(SPACE);
	KBD_EXPECT_BYTES(c, '^');
	c.tap(KEY_T);
	c.tap(KEY_X);
	// There is no combination for x here, so the accent goes out as a character of its own, ahead
	// of the key that followed it.
	KBD_EXPECT_BYTES(c, '^', 'x');
	/* Twice the accent is the accent; Enter sends a pending one first. */
	c.tap(KEY_T);
	c.tap(KEY_T);
	c.tap(ENTER);
	KBD_EXPECT_BYTES(c, '^', '\r');

	c.kb().kbdmode = VC_UNICODE;
	c.tap(KEY_T);
	c.tap(KEY_A);
	// Unicode mode uses the same accent entry and only encodes the result differently: 0xE2
	// becomes C3 A2.
	KBD_EXPECT_BYTES(c, 0xC3, 0xA2);
}

KTEST(kbd_keys, compose_makes_the_next_key_an_accent)
{
	kbd_console c;
	keysym_override compose(0, KEY_Y, K(KT_SPEC, 14));
	c.tap(KEY_Y);
	c.tap(KEY_A);
	// The first a is held back as the accent, so there is still no output. The second a is the
	// base, and the pair a + a gives 0xE5.
	KBD_EXPECT_NOTHING(c);
	c.tap(KEY_A);
	KBD_EXPECT_BYTES(c, 0xE5);
}

KTEST(kbd_keys, cursor_keys_and_keypad_follow_the_modes_and_num_lock)
{
	// Each row writes both flag fields whole, so nothing set by one row carries over to the next.
	// Up and keypad 8 share the cursor sequence while Num Lock is off, and VC_CKMODE changes its
	// '[' to 'O' for both. VC_APPLIC turns keypad 8 into ESC O x even with Num Lock on.
	static const struct {
		u8 modeflags, leds;
		unsigned key;
		const char *want;
	} cases[] = {
		{ 0, 0, UP, "\033[A" },
		{ 1 << VC_CKMODE, 0, UP, "\033OA" },
		{ 0, 0, KP8, "\033[A" },
		{ 1 << VC_CKMODE, 0, KP8, "\033OA" },
		{ 0, 1 << VC_NUMLOCK, KP8, "8" },
		{ 1 << VC_APPLIC, 1 << VC_NUMLOCK, KP8, "\033Ox" },
		{ 0, 0, KP5, "\033[G" },
		{ 0, 0, KP0, "\033[2~" },
		{ 0, 0, KP1, "\033[4~" },
		{ 0, 0, KP3, "\033[6~" },
		{ 0, 0, KP7, "\033[1~" },
		{ 0, 0, KP9, "\033[5~" },
		{ 0, 0, KPDOT, "\033[3~" },
		{ 0, 0, KPENTER, "\r" },
		{ 1 << VC_CRLF, 0, KPENTER, "\r\n" },
		{ 1 << VC_APPLIC, 0, KPENTER, "\033OM" },
		{ 1 << VC_CRLF, 0, ENTER, "\r\n" },
	};
	kbd_console c;
	for (const auto &t : cases) {
		c.kb().modeflags = t.modeflags;
		c.kb().ledflagstate = t.leds;
		c.tap(t.key);
		u8 got[8];
		int n = c.take(got, sizeof(got));
		// A length check comes first because the byte comparison covers the wanted string only and
		// would miss a trailing character, such as a '\n' after Enter without VC_CRLF.
		KT_EXPECT_EQ(n, (int)strlen(t.want));
		KT_EXPECT_MEMEQ(got, t.want, strlen(t.want));
	}
	/* Shift held overrides the application keypad. */
	c.kb().modeflags = 1 << VC_APPLIC;
	c.kb().ledflagstate = 1 << VC_NUMLOCK;
	c.press(LSHIFT);
	c.tap(KP8);
	c.release(LSHIFT);
	// The same flags without Shift gave ESC O x in the table above.
	KBD_EXPECT_BYTES(c, '8');
}

KTEST(kbd_keys, numeric_entry_is_sent_when_the_modifier_is_released)
{
	kbd_console c;
	c.press(ALT);
	c.tap(KP1);
	c.tap(KP2);
	c.tap(KP3);
	KBD_EXPECT_NOTHING(c);
	c.release(ALT);
	// Each digit multiplies the number so far by ten: 1, then 12, then 123. Nothing can be sent
	// earlier, because more digits may follow until Alt is up.
	KBD_EXPECT_BYTES(c, 123);

	c.kb().kbdmode = VC_UNICODE;
	c.press(ALT);
	c.tap(KP2);
	c.tap(KP3);
	c.tap(KP3);
	c.release(ALT);
	// The entered number is taken as a character code here: 233 is 0xE9, encoded as C3 A9.
	KBD_EXPECT_BYTES(c, 0xC3, 0xA9);

	/* A long run of digits wraps without harm: translate mode sends its low byte. */
	c.kb().kbdmode = VC_XLATE;
	c.press(ALT);
	// Twenty nines make 10^20 - 1, more than 64 bits can hold, so the number wraps whatever the
	// width of the accumulator. For that reason the check below is on the byte count and not on
	// the value.
	for (int i = 0; i < 20; i++)
		c.tap(KP9);
	c.release(ALT);
	u8 got[4];
	KT_EXPECT_EQ(c.take(got, sizeof(got)), 1);
}

KTEST(kbd_keys, meta_and_control_maps)
{
	kbd_console c;
	c.press(ALT);
	c.tap(KEY_A);
	c.kb().modeflags &= ~(1 << VC_META);
	c.tap(KEY_A);
	c.release(ALT);
	c.press(CTRL);
	c.tap(KEY_C);
	c.release(CTRL);
	// With VC_META set, Alt+a is ESC followed by 'a'. With it cleared, the letter has its top bit
	// set instead: 0x61 + 0x80 = 0xE1. Ctrl+c is the control code 3.
	KBD_EXPECT_BYTES(c, 0x1b, 'a', 0xE1, 0x03);
}

KTEST(kbd_keys, a_repeat_is_dropped_with_echo_off_and_output_pending_or_repeat_off)
{
	kbd_console c;
	c.press(KEY_Q);
	c.repeat(KEY_Q);
	KBD_EXPECT_BYTES(c, 'q', 'q');

	// Pending output alone must not drop a repeat; it takes pending output and echo off together.
	// The steps below change one condition at a time to show this.
	drv.chars_in_buffer = 3;
	c.repeat(KEY_Q);
	KBD_EXPECT_BYTES(c, 'q'); /* echo still on */
	c.tty->termios.c_lflag &= ~ECHO;
	c.repeat(KEY_Q);
	KBD_EXPECT_NOTHING(c);
	drv.chars_in_buffer = 0;
	c.repeat(KEY_Q);
	KBD_EXPECT_BYTES(c, 'q');

	// Output is no longer pending at this point, so the cleared VC_REPEAT flag is the one reason
	// left for dropping the repeat.
	c.kb().modeflags &= ~(1 << VC_REPEAT);
	c.repeat(KEY_Q);
	c.release(KEY_Q);
	KBD_EXPECT_NOTHING(c);
}

KTEST(kbd_keys, medium_raw_sends_keycodes_with_three_bytes_past_127)
{
	kbd_console c;
	c.kb().kbdmode = VC_MEDIUMRAW;
	c.press(200);
	c.release(200);
	c.tap(KEY_Q);
	// A keycode above 127 does not fit beside the release bit. It goes as a zero byte carrying
	// only that bit, then the high and low seven bits, each with bit 7 set: 200 is 1 * 128 + 72,
	// so 0x81 and 0xC8. Keycode 16 fits and stays one byte, 0x10 and then 0x90.
	KBD_EXPECT_BYTES(c, 0x00, 0x81, 0xC8, 0x80, 0x81, 0xC8, 0x10, 0x90);
	/* Codes past the key range are no keys: nothing sent, nothing marked held. */
	c.press(KEY_CNT);
	c.press(0xffff);
	KBD_EXPECT_NOTHING(c);
}

KTEST(kbd_keys, raw_mode_emulates_pc_scancodes)
{
	// Release codes are the press codes with bit 7 set on each scancode byte, while the E0 and E1
	// prefixes stay as they are: 1D 45 becomes 9D C5. Keycodes 122 and 123 send a byte on press
	// only, hence their release count of 0.
	static const struct {
		unsigned key;
		u8 down[4], up[4];
		int ndown, nup;
	} cases[] = {
		{ KEY_Q, { 0x10 }, { 0x90 }, 1, 1 },
		{ KPENTER, { 0xE0, 0x1C }, { 0xE0, 0x9C }, 2, 2 },
		{ ALTGR, { 0xE0, 0x38 }, { 0xE0, 0xB8 }, 2, 2 },
		{ 99, { 0xE0, 0x2A, 0xE0, 0x37 }, { 0xE0, 0xAA, 0xE0, 0xB7 }, 4, 4 },
		{ 119, { 0xE1, 0x1D, 0x45 }, { 0xE1, 0x9D, 0xC5 }, 3, 3 },
		{ 122, { 0xF2 }, {}, 1, 0 },
		{ 123, { 0xF1 }, {}, 1, 0 },
		{ 240, {}, {}, 0, 0 },	 /* no scancode */
		{ 0x1f1, {}, {}, 0, 0 }, /* past the table */
	};
	kbd_console c;
	c.kb().kbdmode = VC_RAW;
	for (const auto &t : cases) {
		u8 got[8];
		c.press(t.key);
		KT_EXPECT_EQ(c.take(got, sizeof(got)), t.ndown);
		KT_EXPECT_MEMEQ(got, t.down, t.ndown);
		c.release(t.key);
		KT_EXPECT_EQ(c.take(got, sizeof(got)), t.nup);
		KT_EXPECT_MEMEQ(got, t.up, t.nup);
	}
	/* A key without a scancode is reported, one past the table silently. */
	int interval = printk_ratelimit_state.interval;
	// The table above has already pressed key 240, so the rate limit could swallow the message
	// wanted here. An interval of 0 turns the limit off, and the old value is put back afterwards
	// because the state is shared.
	printk_ratelimit_state.interval = 0;
	u64 mark = ring_mark();
	c.tap(240);
	KT_EXPECT_TRUE(ring_logged_since(mark, "keyboard: can't emulate rawmode for keycode 240\n"));
	KT_EXPECT_EQ(newest_level(), 4u);
	// A fresh mark is needed, or the search would find the message logged for key 240.
	mark = ring_mark();
	c.tap(0x1f1);
	KT_EXPECT_FALSE(ring_logged_since(mark, "emulate rawmode"));
	printk_ratelimit_state.interval = interval;
	KBD_EXPECT_NOTHING(c);

	/* SysRq with Alt held is one byte. */
	c.press(ALT);
	c.tap(99);
	c.release(ALT);
	// The outer bytes are Alt going down and up, 0x38 and 0xB8. Between them is 0x54 with its
	// release 0xD4, in place of the four-byte sequence that key 99 sends without Alt.
	KBD_EXPECT_BYTES(c, 0x38, 0x54, 0xD4, 0xB8);
	/* Shift and special keys still act in raw mode. */
	c.press(LSHIFT);
	KT_EXPECT_EQ(vt_get_shift_state(), 1);
	c.release(LSHIFT);
	KBD_EXPECT_BYTES(c, 0x2A, 0xAA);
}

KTEST(kbd_keys, a_hardware_raw_device_passes_its_scancodes_in_raw_mode_only)
{
	// The device needs EV_MSC as well as EV_KEY to deliver raw events. The MSC_RAW bit and the
	// i8042 identity below then mark it as one that supplies real scancodes.
	kbd_console c(1ul << EV_KEY | 1ul << EV_MSC);
	__set_bit(MSC_RAW, c.dev.mscbit);
	c.dev.id = { .bustype = BUS_I8042, .vendor = 1, .product = 1, .version = 0 };
	c.event(EV_MSC, MSC_RAW, 0x1e);
	KBD_EXPECT_NOTHING(c);
	c.kb().kbdmode = VC_RAW;
	c.event(EV_MSC, MSC_RAW, 0x1e);
	c.tap(KEY_A); /* no emulation beside the real scancodes */
	// Three inputs give one byte: the raw event in translate mode is ignored, the one in raw mode
	// passes, and the key tap adds nothing.
	KBD_EXPECT_BYTES(c, 0x1e);
}

KTEST(kbd_keys, off_mode_sends_nothing_but_keeps_the_shift_state)
{
	kbd_console c;
	c.kb().kbdmode = VC_OFF;
	c.press(LSHIFT);
	c.tap(KEY_Q);
	c.tap(ENTER);
	// The modifier has to be tracked even while nothing is sent, so that the state is right when
	// the mode changes with a key still held.
	KT_EXPECT_EQ(vt_get_shift_state(), 1);
	c.release(LSHIFT);
	KBD_EXPECT_NOTHING(c);
}

KTEST(kbd_keys, locks_and_sticky_modifiers_pick_the_keymap)
{
	kbd_console c;
	keysym_override lock(0, KEY_Y, K(KT_LOCK, KG_SHIFT));
	c.tap(KEY_Y);
	KT_EXPECT_EQ(c.kb().lockstate, 1);
	// Once the lock is on, the key is looked up in map 1, so the lock keysym must be there too or
	// the second tap could not turn it off.
	keysym_override lock_shifted(1, KEY_Y, K(KT_LOCK, KG_SHIFT));
	c.tap(KEY_Q);
	c.repeat(KEY_Y);
	// A repeat must not toggle the lock, or holding the key would flip it back and forth.
	KT_EXPECT_EQ(c.kb().lockstate, 1);
	c.tap(KEY_Y);
	KT_EXPECT_EQ(c.kb().lockstate, 0);
	KBD_EXPECT_BYTES(c, 'Q');

	/* A sticky shift lasts for one key. */
	keysym_override slock(0, KEY_T, K(KT_SLOCK, KG_SHIFT));
	// The sticky shift is already set when T is released, so that release is looked up in map 1
	// and needs the same keysym there.
	keysym_override slock_shifted(1, KEY_T, K(KT_SLOCK, KG_SHIFT));
	c.tap(KEY_T);
	KT_EXPECT_EQ(c.kb().slockstate, 1);
	c.tap(KEY_Q);
	c.tap(KEY_Q);
	KBD_EXPECT_BYTES(c, 'Q', 'q');
	// The first Q uses up the sticky bit, which is why the second one is lowercase and the state
	// is back to 0.
	KT_EXPECT_EQ(c.kb().slockstate, 0);
}

KTEST(kbd_keys, a_key_without_a_keymap_reports_unbound_and_sends_nothing)
{
	kbd_console c;
	// The lock bits form the index of the keymap, so bit 5 alone selects map 32. It is cleared
	// again before the output is checked.
	c.kb().lockstate = 1 << 5; /* no map for that combination */
	c.tap(KEY_Q);
	c.kb().lockstate = 0;
	KBD_EXPECT_NOTHING(c);
}

namespace {

// Last value seen for each event number. Together with the two variables below it is shared by the
// callback and the test, so the test has to clear entries it wants to see written anew.
unsigned long notified[8];
int stop_on;
int stop_answer = NOTIFY_STOP;

// The value is recorded before the answer is chosen, so a step that the callback stops is still
// seen. Events numbered 8 or higher are not stored, which keeps the index inside the array.
int kbd_note(notifier_block *, unsigned long event, void *data)
{
	auto *p = static_cast<keyboard_notifier_param *>(data);
	if (event < 8)
		notified[event] = p->value;
	return (int)event == stop_on ? stop_answer : NOTIFY_OK;
}

} // namespace

KTEST(kbd_keys, notifier_sees_each_step_and_stops_the_key)
{
	kbd_console c;
	// The block lives in this stack frame, so it has to be unregistered before the test returns;
	// otherwise the chain would keep a pointer to dead memory.
	notifier_block nb = { .notifier_call = kbd_note, .next = nullptr, .priority = 0 };
	register_keyboard_notifier(&nb);
	memset(notified, 0, sizeof(notified));
	// Zero matches none of the events of a key press, so the first pass lets the key through all
	// its steps.
	stop_on = 0;
	c.press(KEY_Q);
	KT_EXPECT_EQ(notified[KBD_KEYCODE], KEY_Q);
	// The keysym is reported in its stored form: 0xF000 plus the user form 0xB71, whose low byte
	// 0x71 is 'q'.
	KT_EXPECT_EQ(notified[KBD_KEYSYM], 0xFB71u);
	KT_EXPECT_EQ(notified[KBD_POST_KEYSYM], 0xFB71u);
	KT_EXPECT_EQ(notified[KBD_UNBOUND_KEYCODE], 0u);
	c.release(KEY_Q);
	KBD_EXPECT_BYTES(c, 'q');

	/* Any answer with the stop bit stops the key, not only NOTIFY_STOP itself. */
	static const int stops[] = { NOTIFY_STOP, NOTIFY_BAD, notifier_from_errno(-EPERM) };
	for (int answer : stops) {
		stop_answer = answer;
		// Cleared on each pass, so that the check after the tap proves this answer led to an
		// unbound report and does not reread the previous one.
		notified[KBD_UNBOUND_KEYCODE] = 0;
		stop_on = KBD_KEYCODE;
		c.tap(KEY_Q);
		KT_EXPECT_EQ(notified[KBD_UNBOUND_KEYCODE], KEY_Q);
		stop_on = KBD_KEYSYM;
		c.tap(KEY_Q);
		// Only the Unicode step is refused now, so AltGr still selects its map and E still gets as
		// far as reporting U+20AC before it is stopped.
		stop_on = KBD_UNICODE;
		c.press(ALTGR);
		c.tap(KEY_E);
		c.release(ALTGR);
		KT_EXPECT_EQ(notified[KBD_UNICODE], 0x20ACu);
		KBD_EXPECT_NOTHING(c);
	}
	stop_answer = NOTIFY_STOP;
	unregister_keyboard_notifier(&nb);
}

KTEST(kbd_keys, special_keys_hold_output_and_send_a_break)
{
	kbd_console c;
	c.tap(SCROLL);
	KT_EXPECT_TRUE(c.tty->stopped);
	// The repeat comes while output is held. If it toggled, holding the key down would start and
	// stop the output in turn.
	c.repeat(SCROLL);
	KT_EXPECT_TRUE(c.tty->stopped);
	c.tap(SCROLL);
	KT_EXPECT_FALSE(c.tty->stopped);

	keysym_override intr(0, KEY_Y, K(KT_SPEC, 5));
	c.tap(KEY_Y);
	KBD_EXPECT_BYTES(c, 0);
	// The byte itself is 0, the same as a typed NUL; the flag stored beside it is what makes it a
	// break.
	KT_EXPECT_EQ(rec(c.tty).flags[0], TTY_BREAK);

	/* Num Lock toggles, and in application mode sends ESC O P. */
	c.tap(NUMLOCK);
	KT_EXPECT_TRUE(vt_get_leds(0, VC_NUMLOCK));
	c.kb().modeflags |= 1 << VC_APPLIC;
	c.tap(NUMLOCK);
	// In application mode the key sends its sequence instead of toggling, so the flag set by the
	// first tap stays on.
	KT_EXPECT_TRUE(vt_get_leds(0, VC_NUMLOCK));
	KBD_EXPECT_BYTES(c, 0x1b, 'O', 'P');

	/* Only the secure-attention key acts in raw mode. */
	c.kb().kbdmode = VC_MEDIUMRAW;
	c.tap(NUMLOCK);
	KT_EXPECT_TRUE(vt_get_leds(0, VC_NUMLOCK));
}

KTEST(kbd_keys, braille_dots_chord_into_one_pattern_in_unicode_mode)
{
	kbd_console c;
	u64 mark = ring_mark();
	c.press(0x1f1);
	c.release(0x1f1);
	KBD_EXPECT_NOTHING(c); /* translate mode: refused */
	KT_EXPECT_TRUE(ring_logged_since(mark, "keyboard: keyboard mode must be unicode for braille patterns\n"));
	KT_EXPECT_EQ(newest_level(), 4u);

	c.kb().kbdmode = VC_UNICODE;
	c.press(0x1f1);
	c.press(0x1f3);
	c.release(0x1f3);
	// Lifting one dot must not send anything while another is still down; the pattern is complete
	// when the last one is released.
	KBD_EXPECT_NOTHING(c);
	c.release(0x1f1);
	// Dot n sets bit n - 1, so dots 1 and 3 give 0x2800 + 1 + 4 = 0x2805, which encodes as E2 A0
	// 85.
	KBD_EXPECT_BYTES(c, 0xE2, 0xA0, 0x85); /* U+2805: dots 1 and 3 */
}

KTEST(kbd_leds, the_tasklet_sends_changed_flags_as_exact_led_events)
{
	kbd_console c;
	// LED work left over from the setup is run first and the count cleared after it, so the events
	// below come from this test's keys alone.
	run_tasklets();
	nevents = 0;
	c.tap(CAPS);
	run_tasklets();
	/* The core passes on only the LED that changed. */
	KT_ASSERT_EQ(nevents, 1);
	KT_EXPECT_EQ(events[0].type, EV_LED);
	KT_EXPECT_EQ(events[0].code, LED_CAPSL);
	KT_EXPECT_EQ(events[0].value, 1);
	/* Unchanged flags send nothing. */
	nevents = 0;
	c.tap(KEY_Q);
	run_tasklets();
	KT_EXPECT_EQ(nevents, 0);

	/* A value set by request is shown instead of the flags until a value above 7. */
	u8 state = 0;
	KT_EXPECT_EQ(vt_do_kdskled(0, KDSETLED, 1, 1), 0);
	run_tasklets();
	// Two LEDs change: the requested value 1 lights Scroll Lock, and Caps Lock goes out because
	// the request replaces the flags on display. The Caps Lock flag itself stays set, which the
	// read after value 8 shows.
	KT_ASSERT_EQ(nevents, 2);
	KT_EXPECT_EQ(events[0].code, LED_SCROLLL);
	KT_EXPECT_EQ(events[0].value, 1);
	KT_EXPECT_EQ(events[1].code, LED_CAPSL);
	KT_EXPECT_EQ(events[1].value, 0);
	KT_EXPECT_EQ(vt_do_kdskled(0, KDGETLED, (unsigned long)&state, 0), 0);
	KT_EXPECT_EQ(state, 1);
	KT_EXPECT_EQ(vt_do_kdskled(0, KDSETLED, 1, 0), -EPERM);
	vt_set_led_state(0, 8);
	run_tasklets();
	KT_EXPECT_EQ(vt_do_kdskled(0, KDGETLED, (unsigned long)&state, 0), 0);
	KT_EXPECT_EQ(state, 1 << VC_CAPSLOCK);

	/* Held output shows as Scroll Lock. */
	vt_kbd_con_stop(0);
	KT_EXPECT_TRUE(vt_get_leds(0, VC_SCROLLOCK));
	vt_kbd_con_start(0);
	KT_EXPECT_FALSE(vt_get_leds(0, VC_SCROLLOCK));
	// Turns Caps Lock off again and lets the tasklet send it, so neither the flag nor the LED
	// stays on after the test.
	c.tap(CAPS);
	run_tasklets();
}

KTEST(kbd_leds, a_device_started_late_gets_the_leds_shown)
{
	kbd_console c;
	c.tap(NUMLOCK);
	run_tasklets();
	/* As a device that has just started: its LEDs are all off. */
	__clear_bit(LED_NUML, c.dev.led);
	nevents = 0;
	kbd_handler.start(c.handle);
	// The event is there without a tasklet run, so starting the handle sends the LEDs directly.
	KT_ASSERT_EQ(nevents, 1);
	KT_EXPECT_EQ(events[0].code, LED_NUML);
	KT_EXPECT_EQ(events[0].value, 1);
	c.tap(NUMLOCK);
	run_tasklets();
}

KTEST(kbd_leds, led_flags_request_keeps_both_nibbles_within_0x77)
{
	kbd_console c;
	u8 v = 0xff;
	// Bit 3 of either nibble is outside the three lock flags, so 0x78 and 0x08 are both refused.
	KT_EXPECT_EQ(vt_do_kdskled(0, KDSKBLED, 0x78, 1), -EINVAL);
	KT_EXPECT_EQ(vt_do_kdskled(0, KDSKBLED, 0x08, 1), -EINVAL);
	KT_EXPECT_EQ(vt_do_kdskled(0, KDSKBLED, 0x77, 0), -EPERM);
	// The low nibble holds the current flags, here 2, and the high nibble the defaults, here 5.
	// The reset below copies the 5 over the 2.
	KT_EXPECT_EQ(vt_do_kdskled(0, KDSKBLED, 0x52, 1), 0);
	KT_EXPECT_EQ(vt_do_kdskled(0, KDGKBLED, (unsigned long)&v, 0), 0);
	KT_EXPECT_EQ(v, 0x52);
	/* Resetting the keyboard puts the defaults back without sending them. */
	c.kb().modeflags = 0x1f;
	c.kb().lockstate = 3;
	vt_reset_keyboard(0);
	KT_EXPECT_EQ(c.kb().ledflagstate, 5);
	KT_EXPECT_EQ(c.kb().modeflags, 1 << VC_REPEAT | 1 << VC_META);
	KT_EXPECT_EQ(c.kb().lockstate, 0);
	// Clears the flags and the defaults together, as a default of 5 left behind would return at
	// the next reset.
	vt_do_kdskled(0, KDSKBLED, 0, 1);
	run_tasklets();
}

KTEST(kbd_sound, a_tone_device_gets_the_pitch_and_a_stop_after_the_ticks)
{
	kbd_console c;
	nevents = 0;
	kd_mksound(440, 5);
	KT_ASSERT_EQ(nevents, 1);
	KT_EXPECT_EQ(events[0].type, EV_SND);
	KT_EXPECT_EQ(events[0].code, SND_TONE);
	KT_EXPECT_EQ(events[0].value, 440);
	// The sleep has to outlast the five ticks, so that the timer has fired before the events are
	// counted.
	msleep(20);
	// The stop silences both kinds of sound, so one tone event is followed by a zero for the tone
	// and a zero for the bell.
	KT_ASSERT_EQ(nevents, 3);
	KT_EXPECT_EQ(events[1].code, SND_TONE);
	KT_EXPECT_EQ(events[1].value, 0);
	KT_EXPECT_EQ(events[2].code, SND_BELL);
	KT_EXPECT_EQ(events[2].value, 0);

	/* A bell-only device rings on and off; duration 0 does not stop it. */
	__clear_bit(SND_TONE, c.dev.sndbit);
	nevents = 0;
	kd_mksound(440, 0);
	msleep(20);
	KT_ASSERT_EQ(nevents, 1);
	KT_EXPECT_EQ(events[0].code, SND_BELL);
	KT_EXPECT_EQ(events[0].value, 1);
	kd_mksound(0, 0);
	// Pitch 0 switches the bell off within the call, with no timer to wait for.
	KT_EXPECT_EQ(nevents, 2);
	KT_EXPECT_EQ(events[1].value, 0);
}

KTEST(kbd_sound, repeat_rate_goes_to_repeat_devices_and_reads_back)
{
	{
		// This device has no EV_REP, so it gets no events and the record comes back as zeros
		// instead of the rate asked for. The inner scope ends this console before the next one is
		// set up.
		kbd_console c(1ul << EV_KEY);
		kbd_repeat r = { 250, 33 };
		KT_EXPECT_EQ(kbd_rate(&r), 0);
		KT_EXPECT_EQ(r.delay, 0);
		KT_EXPECT_EQ(r.period, 0);
		KT_EXPECT_EQ(nevents, 0);
	}
	kbd_console c;
	c.dev.rep[REP_DELAY] = 500;
	c.dev.rep[REP_PERIOD] = 40;
	// Values that are not positive set nothing, which makes this call a plain read of the device's
	// current rate.
	kbd_repeat r = { 0, -1 };
	kbd_rate(&r);
	KT_EXPECT_EQ(nevents, 0);
	KT_EXPECT_EQ(r.delay, 500);
	KT_EXPECT_EQ(r.period, 40);
	r = { 250, 33 };
	kbd_rate(&r);
	KT_ASSERT_EQ(nevents, 2);
	KT_EXPECT_EQ(events[0].type, EV_REP);
	KT_EXPECT_EQ(events[0].code, REP_DELAY);
	KT_EXPECT_EQ(events[1].code, REP_PERIOD);
	KT_EXPECT_EQ(r.delay, 250);
	KT_EXPECT_EQ(r.period, 33);
}

KTEST(kbd_init, every_console_starts_with_repeat_and_meta_sending_the_esc_prefix)
{
	ensure_kbd_init();
	for (int i = 0; i < MAX_NR_CONSOLES; i++) {
		const kbd_struct &kb = kbd_table[i];
		// 0x14 is bits 2 and 4, the VC_REPEAT and VC_META flags.
		KT_EXPECT_EQ(kb.modeflags, 0x14);
		KT_EXPECT_EQ(kb.kbdmode, default_utf8 ? VC_UNICODE : VC_XLATE);
		// Joining the fields with OR checks them all at once, since the result is 0 only if each
		// of them is.
		KT_EXPECT_EQ(kb.ledflagstate | kb.default_ledflagstate | kb.lockstate | kb.slockstate, 0);
		KT_EXPECT_EQ(kb.ledmode, LED_SHOW_FLAGS);
	}
	KT_EXPECT_STREQ(kbd_handler.name, "kbd");
	KT_EXPECT_EQ(vt_do_kdgkbmeta(0), (int)K_ESCPREFIX);
	KT_EXPECT_EQ(vt_reset_unicode(5), default_utf8 ? VC_UNICODE : VC_XLATE);
}

KTEST(kbd_init, keyboards_braille_and_sounding_devices_match)
{
	// Key bits count only together with EV_KEY, so the EV_LED row fails although key 16 is set.
	// EV_SND is enough by itself: key 0x110 is refused on a key device and accepted on a sounding
	// one.
	static const struct {
		unsigned long ev;
		unsigned key;
		bool match;
	} cases[] = {
		{ 1ul << EV_KEY, 16, true },
		{ 1ul << EV_KEY, 0x1f1, true },
		{ 1ul << EV_KEY, 0x1fa, true },
		{ 1ul << EV_KEY, 0x110, false }, /* a mouse button */
		{ 1ul << EV_SND, 0x110, true },
		{ 1ul << EV_LED, 16, false },
	};
	for (const auto &t : cases) {
		input_dev dev = {};
		dev.evbit[0] = t.ev;
		__set_bit(t.key, dev.keybit);
		KT_EXPECT_EQ(kbd_handler.match(&kbd_handler, &dev), t.match);
	}
}

KTEST(kbd_init, the_impossible_handler_only_reports)
{
	kbd_console c;
	u64 mark = ring_mark();
	k_lowercase();
	KBD_EXPECT_NOTHING(c);
	KT_EXPECT_TRUE(ring_logged_since(mark, "keyboard: k_lowercase was called - impossible\n"));
	KT_EXPECT_EQ(newest_level(), 3u);
}

KTEST(kbd_keys, the_spawn_key_signals_the_registered_process_and_drops_a_failing_one)
{
	kbd_console c;
	ktsig::reset();
	task_struct *me = get_current();
	// Blocking the signal keeps it pending, so the test can look for it in the shared set instead
	// of having it delivered to its own task.
	sigaddset(&me->blocked, 16);
	keysym_override spawn(0, KEY_Y, K(KT_SPEC, 18));
	vt_spawn_console was = vt_spawn_con;
	vt_spawn_con = { get_task_pid(me, PIDTYPE_PID), 16 };
	c.tap(KEY_Y);
	KT_EXPECT_TRUE(sigismember(&me->signal->shared_pending.signal, 16));
	KT_EXPECT_NOT_NULL(vt_spawn_con.pid);
	vt_spawn_con.sig = 200; /* no such signal: delivery fails */
	c.tap(KEY_Y);
	// The failed delivery must also clear the registration, so that later presses do not signal
	// the same process again.
	KT_EXPECT_NULL(vt_spawn_con.pid);
	vt_spawn_con = was;
	ktsig::reset();
}

KTEST(kbd_keys, console_keys_ask_for_the_next_allocated_console_wrapping_around)
{
	kbd_console c;
	static vc_record *was[MAX_NR_CONSOLES];
	for (int i = 0; i < MAX_NR_CONSOLES; i++) {
		was[i] = vc_cons[i].d;
		// Consoles 0, 3 and 62 count as allocated. They can share one record because the search
		// only needs a slot that is not null.
		vc_cons[i].d = i == 0 || i == 3 || i == 62 ? c.vc : nullptr;
	}
	int saved_want = want_console, saved_last = last_console;
	// With no switch pending the first step counts from the console shown. After that each key
	// continues from the switch already asked for, which is how Right goes 3, 62 and then round to
	// 0 without a switch taking place.
	want_console = -1;
	enum : unsigned { LEFT = 105, RIGHT = 106, F3 = 61, F4 = 62 };
	static const struct {
		unsigned key;
		int want; /* the switch asked for after the key, counted from the one before */
	} steps[] = {
		{ RIGHT, 3 }, { RIGHT, 62 }, { RIGHT, 0 }, { LEFT, 62 }, { LEFT, 3 }, { LEFT, 0 },
		{ F4, 3 },    { F3, 3 }, /* console 2 is not allocated: nothing asked */
	};
	c.press(ALT);
	for (const auto &t : steps) {
		c.tap(t.key);
		KT_EXPECT_EQ(want_console, t.want);
	}
	c.release(ALT);
	last_console = 62;
	keysym_override lastcons(0, KEY_Y, K(KT_SPEC, 6));
	c.tap(KEY_Y);
	KT_EXPECT_EQ(want_console, 62);
	KBD_EXPECT_NOTHING(c);

	/* Nothing pending when the switch work runs. */
	want_console = saved_want;
	last_console = saved_last;
	for (int i = 0; i < MAX_NR_CONSOLES; i++)
		vc_cons[i].d = was[i];
	vc_cons[0].d = c.vc;
}
