/*
 * The console keyboard: an input handler that turns key events into
 * keysyms through the keymaps of the current shift state and runs each
 * keysym type's action, queueing the bytes into the shown console's tty.
 * Raw and medium raw modes send scancodes or keycodes instead. The state
 * of the keys held, the modifiers, a pending dead key and numeric entry is
 * global; each console has its own modes, locks and LED flags. Events and
 * the requests that change this state run with interrupts masked (the
 * keyboard event lock); the LEDs are set from the keyboard tasklet.
 */
#include <qarno/console_struct.h>
#include <qarno/consolemap.h>
#include <qarno/errno.h>
#include <qarno/input.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kbd_kern.h>
#include <qarno/mm.h>
#include <qarno/moduleparam.h>
#include <qarno/pid.h>
#include <qarno/printk.h>
#include <qarno/reboot.h>
#include <qarno/sched/core.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/timer.h>
#include <qarno/tty.h>
#include <qarno/tty_flip.h>
#include <qarno/vt_kern.h>
#include <asm/irq_regs.h>
#include <asm/traps.h>
#include "keymap.h"

// Carries a key from the input layer to the terminal. kbd_event masks interrupts and calls
// kbd_keycode, which picks a keymap from the held, sticky and locked modifiers, looks up the
// keysym and calls the k_handler entry for its type; the handlers queue their bytes through
// put_queue or puts_queue. The pointer kbd is aimed at the shown console's entry on each key, and
// the handlers rely on it. LED changes only alter state, and kbd_bh sends the difference later
// from the tasklet. kbd_init must run first: it sets the modes, registers the handler and enables
// that tasklet.
constinit kbd_struct kbd_table[MAX_NR_CONSOLES];

namespace {

/* Mode flags at start: auto-repeat, and meta sends the ESC prefix. */
constexpr u8 KBD_DEFMODE = 1 << VC_REPEAT | 1 << VC_META;
// Stands in ledstate until the first send, so that kbd_bh sees a difference and kbd_start knows
// there is nothing to repeat yet.
constexpr u8 NO_LEDS_SENT = 0xff;

/* [K] */
kbd_struct *kbd = kbd_table;
// Bit n is set while shift_down[n] is not zero; the two must change together.
unsigned shift_state;
// Counts rather than flags, because two keys can carry one modifier: letting go of one Ctrl must
// not cancel the other.
u8 shift_down[NR_SHIFT];
// Held keys by keycode, kept up to date in raw modes too, so that the shift state can be recounted
// from it.
DECLARE_BITMAP(key_down, KEY_CNT);
// The accent waiting for its base character, or zero for none.
u32 diacr;
// Set by the compose action: the next character is kept as the accent instead of being sent.
bool dead_key_next;
// Needed beside npadch because zero is a number that can be typed.
bool npadch_active;
u32 npadch; /* unsigned: a long digit run wraps, it does not overflow */
// True while the current event is an auto-repeat; toggling actions ignore those.
bool rep;
// The LEDs last sent to the devices, not the ones wanted now.
u8 ledstate = NO_LEDS_SENT;
// Shown in place of a console's own flags while its ledmode is LED_SHOW_IOCTL. There is one value
// for all consoles.
u8 ledioctl;

// Milliseconds within which the dots of a braille chord may be released; zero commits at the first
// release.
unsigned brl_timeout = 300;
// How many chords are merged into one pattern. Zero makes each pattern act as a dead key.
unsigned brl_nbchords = 1;

ATOMIC_NOTIFIER_HEAD(keyboard_notifier_list);

timer_list kd_mksound_timer;

// In these helpers flag is a bit number, not a mask.
inline bool vc_kbd_mode(const kbd_struct *kb, int flag) { return kb->modeflags >> flag & 1; }
inline bool vc_kbd_led(const kbd_struct *kb, int flag) { return kb->ledflagstate >> flag & 1; }
inline void set_vc_kbd_mode(kbd_struct *kb, int flag) { kb->modeflags |= 1 << flag; }
inline void clr_vc_kbd_mode(kbd_struct *kb, int flag) { kb->modeflags &= ~(1 << flag); }
inline void set_vc_kbd_led(kbd_struct *kb, int flag) { kb->ledflagstate |= 1 << flag; }
inline void clr_vc_kbd_led(kbd_struct *kb, int flag) { kb->ledflagstate &= ~(1 << flag); }
inline void chg_vc_kbd_led(kbd_struct *kb, int flag) { kb->ledflagstate ^= 1 << flag; }
inline bool raw_mode_of(const kbd_struct *kb) { return kb->kbdmode == VC_RAW || kb->kbdmode == VC_MEDIUMRAW; }

/* Whether a client stopped the chain: any answer with the stop bit does, NOTIFY_BAD and errors too. */
bool notify_stopped(unsigned long event, keyboard_notifier_param *param)
{
	return atomic_notifier_call_chain(&keyboard_notifier_list, event, param) & NOTIFY_STOP_MASK;
}

void notify(unsigned long event, keyboard_notifier_param *param)
{
	// The answer is dropped: these events only report, and a client cannot stop them.
	atomic_notifier_call_chain(&keyboard_notifier_list, event, param);
}

} // namespace

kernel_param_named("keyboard.brl_timeout", brl_timeout, param_ops_uint, 0644);
kernel_param_named("keyboard.brl_nbchords", brl_nbchords, param_ops_uint, 0644);

int register_keyboard_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_register(&keyboard_notifier_list, nb);
}

int unregister_keyboard_notifier(notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&keyboard_notifier_list, nb);
}

/* ---- Output into the shown console's tty ---- */

namespace {

void put_queue(vc_record *vc, int ch)
{
	tty_insert_flip_char(&vc->port, (u8)ch, TTY_NORMAL);
	tty_schedule_flip(&vc->port);
}

// Queues the whole string before a single flip, whereas put_queue flips for each byte.
void puts_queue(vc_record *vc, const char *cp)
{
	while (*cp)
		tty_insert_flip_char(&vc->port, (u8)*cp++, TTY_NORMAL);
	tty_schedule_flip(&vc->port);
}

void to_utf8(vc_record *vc, u32 c)
{
	if (c < 0x80) {
		put_queue(vc, c);
	} else if (c < 0x800) {
		put_queue(vc, 0xc0 | c >> 6);
		put_queue(vc, 0x80 | (c & 0x3f));
	} else if (c < 0x10000) {
		// Surrogates and 0xffff are dropped without output, as are values from 0x110000 up.
		if ((c >= 0xd800 && c < 0xe000) || c == 0xffff)
			return;
		// 0x20AC becomes the bytes e2 82 ac.
		put_queue(vc, 0xe0 | c >> 12);
		put_queue(vc, 0x80 | (c >> 6 & 0x3f));
		put_queue(vc, 0x80 | (c & 0x3f));
	} else if (c < 0x110000) {
		put_queue(vc, 0xf0 | c >> 18);
		put_queue(vc, 0x80 | (c >> 12 & 0x3f));
		put_queue(vc, 0x80 | (c >> 6 & 0x3f));
		put_queue(vc, 0x80 | (c & 0x3f));
	}
}

/* A character as the console's mode wants it: UTF-8, or a byte of its set when it has one. */
void put_char(vc_record *vc, u32 c)
{
	if (kbd->kbdmode == VC_UNICODE) {
		to_utf8(vc, c);
	} else {
		int b = conv_uni_to_8bit(c);
		// A character that the user table does not hold is dropped.
		if (b != -1)
			put_queue(vc, b);
	}
}

void applkey(vc_record *vc, int key, bool mode)
{
	// ESC O and the key in application mode, ESC [ and the key otherwise.
	char buf[] = { 0x1b, mode ? 'O' : '[', (char)key, 0 };
	puts_queue(vc, buf);
}

/* ---- Shift state ---- */

} // namespace

// Recounts the modifiers from the keys held, for the cases where a press or release did not reach
// k_shift. Call it with interrupts masked; compute_shiftstate does that for callers outside the
// event path.
void do_compute_shiftstate()
{
	shift_state = 0;
	for (u8 &d : shift_down)
		d = 0;
	unsigned k;
	for_each_set_bit(k, key_down, NR_KEYS) {
		// The plain map decides what each held key means, whatever map was in use when it was
		// pressed, so slot 0 must be present.
		unsigned sym = U(key_maps[0][k]);
		if (KTYP(sym) != KT_SHIFT && KTYP(sym) != KT_SLOCK)
			continue;
		unsigned val = KVAL(sym);
		// The key that also releases Caps Lock counts as an ordinary Shift, as in k_shift.
		if (val == KG_CAPSSHIFT)
			val = KG_SHIFT;
		if (val >= NR_SHIFT)
			continue;
		shift_down[val]++;
		shift_state |= 1u << val;
	}
}

void compute_shiftstate()
{
	guard<irqsave> g;
	do_compute_shiftstate();
}

int vt_get_shift_state()
{
	return shift_state;
}

/* ---- Keysym handlers: (console, value, release) ---- */

namespace {

using k_handler_fn = void (*)(vc_record *vc, u8 value, bool up);

// Joins the pending accent with ch and returns the character to go on with. With 0x60 pending,
// 0x61 finds 0xE0 in the accent table. A space or the accent itself gives the bare accent;
// anything else sends the accent first and returns ch unchanged.
u32 handle_diacr(vc_record *vc, u32 ch)
{
	u32 d = diacr;
	// Cleared before any return, so an accent is used once.
	diacr = 0;
	if ((d & ~0xffu) == BRL_UC_ROW) {
		// Two braille patterns merge by joining their dots.
		if ((ch & ~0xffu) == BRL_UC_ROW)
			return d | ch;
	} else {
		for (unsigned i = 0; i < accent_table_size; i++)
			if (accent_table[i].diacr == d && accent_table[i].base == ch)
				return accent_table[i].result;
	}
	if (ch == ' ' || ch == BRL_UC_ROW || ch == d)
		return d;
	put_char(vc, d);
	return ch;
}

void k_unicode(vc_record *vc, u32 value, bool up)
{
	if (up)
		return;
	// This comes before the compose test, so that a combined character can itself become the next
	// accent.
	if (diacr)
		value = handle_diacr(vc, value);
	if (dead_key_next) {
		dead_key_next = false;
		diacr = value;
		return;
	}
	put_char(vc, value);
}

void k_deadunicode(vc_record *vc, u32 value, bool up)
{
	if (up)
		return;
	// A second dead key joins the first, and the result stays pending instead of being sent.
	diacr = diacr ? handle_diacr(vc, value) : value;
}

void k_self(vc_record *vc, u8 value, bool up) { k_unicode(vc, conv_8bit_to_uni(value), up); }

void k_fn(vc_record *vc, u8 value, bool up)
{
	if (up)
		return;
	if (func_table[value])
		puts_queue(vc, func_table[value]);
}

// The recount repairs the modifier state if it has drifted from the keys really held.
void fn_null(vc_record *) { do_compute_shiftstate(); }

void fn_enter(vc_record *vc)
{
	// A waiting accent goes out before the line ends, or it would attach to the next line's first
	// character.
	if (diacr) {
		put_char(vc, diacr);
		diacr = 0;
	}
	put_queue(vc, '\r');
	if (vc_kbd_mode(kbd, VC_CRLF))
		put_queue(vc, '\n');
}

void fn_show_ptregs(vc_record *)
{
	if (ptregs *regs = get_irq_regs())
		show_regs(regs);
}

void fn_show_mem(vc_record *) { show_mem(0); }

void fn_show_state(vc_record *) { show_state_filter(0); }

void fn_send_intr(vc_record *vc)
{
	// The flag marks a break condition, so the zero is not read as a typed character.
	tty_insert_flip_char(&vc->port, 0, TTY_BREAK);
	tty_schedule_flip(&vc->port);
}

void fn_lastcons(vc_record *) { set_console(last_console); }

void fn_caps_toggle(vc_record *)
{
	// A held key would otherwise flip the lock on each repeat.
	if (!rep)
		chg_vc_kbd_led(kbd, VC_CAPSLOCK);
}

void fn_bare_num(vc_record *)
{
	if (!rep)
		chg_vc_kbd_led(kbd, VC_NUMLOCK);
}

void fn_num(vc_record *vc)
{
	// In application keypad mode the key is sent to the program and the lock does not change.
	if (vc_kbd_mode(kbd, VC_APPLIC))
		applkey(vc, 'P', true);
	else
		fn_bare_num(vc);
}

void fn_hold(vc_record *vc)
{
	tty_struct *tty = vc->port.tty;
	// Without the repeat test, holding the key would stop and start the output in turn.
	if (rep || !tty)
		return;
	if (tty->stopped)
		start_tty(tty);
	else
		stop_tty(tty);
}

void fn_scroll_forw(vc_record *vc) { scrollfront(vc, 0); }

void fn_scroll_back(vc_record *vc) { scrollback(vc, 0); }

void fn_boot_it(vc_record *) { ctrl_alt_del(); }

void fn_caps_on(vc_record *)
{
	if (!rep)
		set_vc_kbd_led(kbd, VC_CAPSLOCK);
}

void fn_compose(vc_record *) { dead_key_next = true; }

// Handed to a work item because this runs with interrupts masked.
void fn_SAK(vc_record *) { schedule_work(&vc_cons[fg_console].SAK_work); }

void fn_dec_console(vc_record *)
{
	// Starts from a switch already asked for, so quick presses add up instead of starting again
	// from the shown console.
	int cur = want_console != -1 ? want_console : fg_console;
	int i = cur;
	do {
		i = i == 0 ? MAX_NR_CONSOLES - 1 : i - 1;
	} while (i != cur && !vc_cons_allocated(i));
	set_console(i);
}

void fn_inc_console(vc_record *)
{
	int cur = want_console != -1 ? want_console : fg_console;
	int i = cur;
	do {
		i = i == MAX_NR_CONSOLES - 1 ? 0 : i + 1;
	} while (i != cur && !vc_cons_allocated(i));
	set_console(i);
}

void fn_spawn_con(vc_record *)
{
	// A signal that fails means the process cannot be reached, so its reference is dropped and
	// later presses do nothing.
	if (vt_spawn_con.pid && kill_pid(vt_spawn_con.pid, vt_spawn_con.sig, 1)) {
		put_pid(vt_spawn_con.pid);
		vt_spawn_con.pid = nullptr;
	}
}

using fn_handler_fn = void (*)(vc_record *vc);
// Indexed by the value of a KT_SPEC keysym. Moving an entry changes what the keymaps do, and
// FN_SAK must follow fn_SAK.
constexpr fn_handler_fn fn_handler[] = {
	fn_null,	fn_enter,	fn_show_ptregs, fn_show_mem,	fn_show_state,
	fn_send_intr,	fn_lastcons,	fn_caps_toggle, fn_num,		fn_hold,
	fn_scroll_forw, fn_scroll_back, fn_boot_it,	fn_caps_on,	fn_compose,
	fn_SAK,		fn_dec_console, fn_inc_console, fn_spawn_con,	fn_bare_num,
};
constexpr u8 FN_SAK = 15;

void k_spec(vc_record *vc, u8 value, bool up)
{
	if (up || value >= ARRAY_SIZE(fn_handler))
		return;
	// In raw modes and when the keyboard is off, programs handle the keys themselves; only the
	// secure attention key still acts.
	if ((raw_mode_of(kbd) || kbd->kbdmode == VC_OFF) && value != FN_SAK)
		return;
	fn_handler[value](vc);
}

void k_cur(vc_record *vc, u8 value, bool up)
{
	// In order: down, left, right, up.
	static const char cur_chars[] = "BDCA";
	if (up || value > 3)
		return;
	applkey(vc, cur_chars[value], vc_kbd_mode(kbd, VC_CKMODE));
}

void k_pad(vc_record *vc, u8 value, bool up)
{
	// The two strings run in parallel and need equal lengths, since the range test uses only the
	// first.
	static const char pad_chars[] = "0123456789+-*/\r,.?()#";
	static const char app_map[] = "pqrstuvwxylSRQMnnmPQS";
	if (up || value >= sizeof(pad_chars) - 1)
		return;
	// Holding Shift gives access to the ordinary keypad while a program has application mode on.
	if (vc_kbd_mode(kbd, VC_APPLIC) && !shift_down[KG_SHIFT]) {
		applkey(vc, app_map[value], true);
		return;
	}
	// Without Num Lock the digits and separators act as editing keys, while operators and Enter
	// fall through to be sent as characters. The numbers passed to k_fn are slots of func_table.
	if (!vc_kbd_led(kbd, VC_NUMLOCK)) {
		switch (value) {
		case 15:
		case 16: k_fn(vc, 22, false); return; /* remove */
		case 0: k_fn(vc, 21, false); return;  /* insert */
		case 1: k_fn(vc, 23, false); return;  /* select */
		case 3: k_fn(vc, 25, false); return;  /* page down */
		case 7: k_fn(vc, 20, false); return;  /* find */
		case 9: k_fn(vc, 24, false); return;  /* page up */
		case 2: k_cur(vc, 0, false); return;
		case 4: k_cur(vc, 1, false); return;
		case 6: k_cur(vc, 2, false); return;
		case 8: k_cur(vc, 3, false); return;
		case 5: applkey(vc, 'G', vc_kbd_mode(kbd, VC_APPLIC)); return;
		}
	}
	put_queue(vc, pad_chars[value]);
	if (value == 14 && vc_kbd_mode(kbd, VC_CRLF))
		put_queue(vc, '\n');
}

void k_dead2(vc_record *vc, u8 value, bool up) { k_deadunicode(vc, value, up); }

void k_dead(vc_record *vc, u8 value, bool up)
{
	static const u8 accents[] = { '`', '\'', '^', '~', '"', ',' };
	// The list gives each accent its number, so the default limit for this type has to be its last
	// index.
	if (value < sizeof(accents))
		k_deadunicode(vc, accents[value], up);
}

void k_cons(vc_record *, u8 value, bool up)
{
	if (!up)
		set_console(value);
}

void k_shift(vc_record *vc, u8 value, bool up)
{
	unsigned old_state = shift_state;
	// Repeats are skipped because the count would climb with no releases to match.
	if (rep || value >= NR_SHIFT)
		return;
	if (value == KG_CAPSSHIFT) {
		value = KG_SHIFT;
		// This key is a Shift that also switches Caps Lock off.
		if (!up)
			clr_vc_kbd_led(kbd, VC_CAPSLOCK);
	}
	if (up) {
		// After a recount a release can arrive for a key no longer counted, and the count must not
		// wrap below zero.
		if (shift_down[value])
			shift_down[value]--;
	} else {
		shift_down[value]++;
	}
	if (shift_down[value])
		shift_state |= 1u << value;
	else
		shift_state &= ~(1u << value);

	// Letting go of a modifier ends numeric entry: Alt held over 6 and 5 sends 65 on release. If a
	// second key still holds the same modifier, the state is unchanged and entry goes on.
	if (up && shift_state != old_state && npadch_active) {
		if (kbd->kbdmode == VC_UNICODE)
			to_utf8(vc, npadch);
		else
			put_queue(vc, npadch & 0xff);
		npadch_active = false;
	}
}

void k_meta(vc_record *vc, u8 value, bool up)
{
	if (up)
		return;
	// Meta is either an ESC prefix or the high bit: 0x61 goes out as 1b 61 or as e1.
	if (vc_kbd_mode(kbd, VC_META)) {
		put_queue(vc, 0x1b);
		put_queue(vc, value);
	} else {
		put_queue(vc, value | 0x80);
	}
}

void k_ascii(vc_record *, u8 value, bool up)
{
	if (up || value > 25)
		return;
	unsigned base = 10;
	// Values 10 to 25 are the hexadecimal digits 0 to 15, so 20 is digit 10 in base 16.
	if (value >= 10) {
		value -= 10;
		base = 16;
	}
	// The first digit replaces whatever an earlier entry left behind.
	npadch = npadch_active ? npadch * base + value : value;
	npadch_active = true;
}

void k_lock(vc_record *, u8 value, bool up)
{
	if (up || rep)
		return;
	// Flips one modifier for keymap choice until the same lock key is pressed again.
	kbd->lockstate ^= 1 << value;
}

void k_slock(vc_record *vc, u8 value, bool up)
{
	// A sticky key also works as a normal modifier while it is held.
	k_shift(vc, value, up);
	if (up || rep)
		return;
	// Lasts until kbd_keycode handles a keysym of another type.
	kbd->slockstate ^= 1 << value;
	/* A sticky modifier without a keymap of its own stands alone. */
	if (!key_maps[kbd->lockstate ^ kbd->slockstate])
		kbd->slockstate = 1 << value;
}

// Fills the letter type's slot, which kbd_keycode does not use because it turns letters into
// KT_LATIN first.
void k_lowercase_slot(vc_record *, u8, bool) { k_lowercase(); }

void k_brlcommit(vc_record *vc, u32 pattern, bool up)
{
	// Chords collected so far, kept between calls along with their joined dots.
	static unsigned chords;
	static u32 committed;
	if (!brl_nbchords) {
		// As a dead key the pattern stays pending, and handle_diacr can join it with the next one.
		k_deadunicode(vc, BRL_UC_ROW | pattern, up);
		return;
	}
	committed |= pattern;
	/* At or past the count: lowering the parameter mid-chord must not leave a count never reached. */
	if (++chords >= brl_nbchords) {
		k_unicode(vc, BRL_UC_ROW | committed, up);
		chords = 0;
		committed = 0;
	}
}

// Collects braille dots into a chord. With a timeout, the chord is the set of dots held at the
// first release, committed once all are up; without one, the first release commits it.
void k_brl(vc_record *vc, u8 value, bool up)
{
	static u32 pressed, committing;
	static unsigned long releasestart;
	if (kbd->kbdmode != VC_UNICODE) {
		if (!up)
			pr_warn("keyboard: keyboard mode must be unicode for braille patterns\n");
		return;
	}
	if (!value) {
		k_unicode(vc, BRL_UC_ROW, up);
		return;
	}
	if (value > 8)
		return;
	// Dot 1 is bit 0, so dot 3 is 0x04.
	u32 dot = 1u << (value - 1);
	if (!up) {
		pressed |= dot;
		if (!brl_timeout)
			committing = pressed;
	} else if (brl_timeout) {
		// A release that comes too late starts over with the dots still down. With dots 1 and 2
		// held, the first release records 0x03, and a second one in time commits it.
		if (!committing || time_after(jiffies, releasestart + msecs_to_jiffies(brl_timeout))) {
			committing = pressed;
			releasestart = jiffies;
		}
		// Only after the snapshot above, which has to include the dot being released.
		pressed &= ~dot;
		if (!pressed && committing) {
			k_brlcommit(vc, committing, false);
			committing = 0;
		}
	} else {
		if (committing) {
			k_brlcommit(vc, committing, false);
			// The remaining releases then commit nothing until another dot is pressed.
			committing = 0;
		}
		pressed &= ~dot;
	}
}

void k_ignore(vc_record *, u8, bool) {}

// Indexed by the type byte less 0xf0, which leaves 0 to 15, so all sixteen slots need a function.
constexpr k_handler_fn k_handler[16] = {
	k_self, k_fn, k_spec, k_pad, k_dead, k_cons, k_cur, k_shift,
	k_meta, k_ascii, k_lock, k_lowercase_slot, k_slock, k_dead2, k_brl, k_ignore,
};

/* ---- LEDs ---- */

u8 getleds()
{
	kbd_struct *kb = kbd_table + fg_console;
	return kb->ledmode == LED_SHOW_IOCTL ? ledioctl : kb->ledflagstate;
}

int kbd_update_leds_helper(input_handle *handle, void *data)
{
	// data must point at a u8; bits 0, 1 and 2 are scroll, num and caps.
	unsigned leds = *static_cast<u8 *>(data);
	if (test_bit(EV_LED, handle->dev->evbit)) {
		input_inject_event(handle, EV_LED, LED_SCROLLL, !!(leds & 1));
		input_inject_event(handle, EV_LED, LED_NUML, !!(leds & 2));
		input_inject_event(handle, EV_LED, LED_CAPSL, !!(leds & 4));
		input_inject_event(handle, EV_SYN, SYN_REPORT, 0);
	}
	return 0;
}

// Works out the wanted LEDs with interrupts masked, then sends them outside the guard and only
// when they differ from the last set.
void kbd_bh(unsigned long)
{
	u8 leds;
	{
		guard<irqsave> g;
		leds = getleds();
	}
	if (leds != ledstate) {
		input_handler_for_each_handle(&kbd_handler, &leds, kbd_update_leds_helper);
		ledstate = leds;
	}
}

} // namespace

// Starts disabled, so LED requests made before kbd_init wait until it enables the tasklet.
DECLARE_TASKLET_DISABLED(keyboard_tasklet, kbd_bh, 0);

void set_leds() { tasklet_schedule(&keyboard_tasklet); }

u8 getledstate() { return ledstate; }

void setledstate(kbd_struct *kb, unsigned led)
{
	{
		guard<irqsave> g;
		// 0 to 7 are LEDs to show; a larger value hands the LEDs back to the console's flags.
		if (!(led & ~7u)) {
			ledioctl = (u8)led;
			kb->ledmode = LED_SHOW_IOCTL;
		} else {
			kb->ledmode = LED_SHOW_FLAGS;
		}
	}
	set_leds();
}

int vt_get_leds(int console, int flag)
{
	guard<irqsave> g;
	return vc_kbd_led(kbd_table + console, flag);
}

void vt_set_led_state(int console, int leds) { setledstate(kbd_table + console, leds); }

void vt_kbd_con_start(int console)
{
	guard<irqsave> g;
	clr_vc_kbd_led(kbd_table + console, VC_SCROLLOCK);
	// This only schedules the tasklet, so it can stay inside the guard.
	set_leds();
}

void vt_kbd_con_stop(int console)
{
	guard<irqsave> g;
	set_vc_kbd_led(kbd_table + console, VC_SCROLLOCK);
	set_leds();
}

/* ---- Sound and repeat ---- */

namespace {

int kd_sound_helper(input_handle *handle, void *data)
{
	unsigned hz = *static_cast<unsigned *>(data);
	input_dev *dev = handle->dev;
	if (test_bit(EV_SND, dev->evbit)) {
		if (test_bit(SND_TONE, dev->sndbit)) {
			input_inject_event(handle, EV_SND, SND_TONE, hz);
			// A device that plays the tone needs no bell as well. For zero the code goes on, so
			// that both are silenced.
			if (hz)
				return 0;
		}
		if (test_bit(SND_BELL, dev->sndbit))
			input_inject_event(handle, EV_SND, SND_BELL, hz ? 1 : 0);
	}
	return 0;
}

int kbd_rate_helper(input_handle *handle, void *data)
{
	// rpt[0] holds the request and rpt[1] collects the rates now in force. With several keyboards
	// the last one visited is reported.
	input_dev *dev = handle->dev;
	kbd_repeat *rpt = static_cast<kbd_repeat *>(data);
	if (test_bit(EV_REP, dev->evbit)) {
		// A value of zero or less leaves that setting as it is.
		if (rpt[0].delay > 0)
			input_inject_event(handle, EV_REP, REP_DELAY, rpt[0].delay);
		if (rpt[0].period > 0)
			input_inject_event(handle, EV_REP, REP_PERIOD, rpt[0].period);
		rpt[1].delay = dev->rep[REP_DELAY];
		rpt[1].period = dev->rep[REP_PERIOD];
	}
	return 0;
}

} // namespace

void kd_nosound(unsigned long)
{
	unsigned zero = 0;
	input_handler_for_each_handle(&kbd_handler, &zero, kd_sound_helper);
}

void kd_mksound(unsigned hz, unsigned ticks)
{
	// The old timer must be gone first, or it could cut the new tone short.
	del_timer_sync(&kd_mksound_timer);
	input_handler_for_each_handle(&kbd_handler, &hz, kd_sound_helper);
	// With no ticks the sound lasts until it is stopped. The function is unset until kbd_init
	// prepares the timer, so no earlier call arms it.
	if (hz && ticks && kd_mksound_timer.function)
		mod_timer(&kd_mksound_timer, jiffies + ticks);
}

int kbd_rate(kbd_repeat *rpt)
{
	// The second element starts at zero, which is what the caller gets back if no device repeats.
	kbd_repeat data[2] = { *rpt, {} };
	input_handler_for_each_handle(&kbd_handler, data, kbd_rate_helper);
	*rpt = data[1];
	return 0;
}

/* ---- Key events ---- */

namespace {

/* A PC keyboard that hands over its own scancodes. */
bool hw_raw(const input_dev *dev)
{
	// Such a device's bytes arrive through kbd_rawcode, so kbd_keycode must not emulate them too.
	return test_bit(EV_MSC, dev->evbit) && test_bit(MSC_RAW, dev->mscbit) && dev->id.bustype == BUS_I8042 &&
	       dev->id.vendor == 1 && dev->id.product == 1;
}

/* 0, or -1 when the keycode has no scancode. */
int emulate_raw(vc_record *vc, unsigned keycode, u8 up_flag)
{
	switch (keycode) {
	case KEY_PAUSE:
		put_queue(vc, 0xe1);
		put_queue(vc, 0x1d | up_flag);
		put_queue(vc, 0x45 | up_flag);
		return 0;
	case KEY_HANGEUL:
		// This key and the next send a code on press only.
		if (!up_flag)
			put_queue(vc, 0xf2);
		return 0;
	case KEY_HANJA:
		if (!up_flag)
			put_queue(vc, 0xf1);
		return 0;
	case KEY_SYSRQ:
		// key_down does not include the current event yet, but Alt was recorded when it was
		// pressed.
		if (test_bit(KEY_LEFTALT, key_down) || test_bit(KEY_RIGHTALT, key_down)) {
			put_queue(vc, 0x54 | up_flag);
		} else {
			put_queue(vc, 0xe0);
			put_queue(vc, 0x2a | up_flag);
			put_queue(vc, 0xe0);
			put_queue(vc, 0x37 | up_flag);
		}
		return 0;
	}
	if (keycode >= NR_KEYS)
		return -1;
	unsigned code = x86_keycodes.k[keycode];
	if (!code)
		return -1;
	// Key 97 has code 0x11d: e0 1d on press and e0 9d on release.
	if (code & 0x100)
		put_queue(vc, 0xe0);
	put_queue(vc, (code & 0x7f) | up_flag);
	return 0;
}

void kbd_rawcode(u8 data)
{
	vc_record *vc = vc_cons[fg_console].d;
	if (!vc)
		return;
	kbd = kbd_table + vc->num;
	if (kbd->kbdmode == VC_RAW)
		put_queue(vc, data);
}

void kbd_keycode(unsigned keycode, int down, bool hw_raw)
{
	vc_record *vc = vc_cons[fg_console].d;
	if (!vc)
		return;
	tty_struct *tty = vc->port.tty;
	if (tty && !tty->driver_data)
		tty->driver_data = vc;
	kbd = kbd_table + vc->num;
	// down is 0 for release, 1 for press and 2 for repeat.
	rep = down == 2;

	bool raw_mode = kbd->kbdmode == VC_RAW;
	u8 up_flag = down ? 0 : 0x80;
	if (raw_mode && !hw_raw && emulate_raw(vc, keycode, up_flag) && keycode < NR_KEYS &&
	    printk_ratelimit())
		pr_warn("keyboard: can't emulate rawmode for keycode %d\n", keycode);

	if (kbd->kbdmode == VC_MEDIUMRAW) {
		// Small keycodes take one byte, larger ones three: pressing 240 sends 00 81 f0.
		if (keycode < 128) {
			put_queue(vc, keycode | up_flag);
		} else {
			put_queue(vc, up_flag);
			put_queue(vc, keycode >> 7 | 0x80);
			put_queue(vc, keycode | 0x80);
		}
		raw_mode = true;
	}

	// Done before any of the returns below, so that a later recount sees the key.
	if (down)
		__set_bit(keycode, key_down);
	else
		__clear_bit(keycode, key_down);

	if (rep && (!vc_kbd_mode(kbd, VC_REPEAT) ||
		    (tty && !(tty->termios.c_lflag & ECHO) && tty_chars_in_buffer(tty))))
		return; /* no repeat while output is pending and not echoed */

	// Held and sticky modifiers add up, then a lock inverts its own: Shift held with Shift locked
	// gives map 0.
	unsigned shift_final = (shift_state | kbd->slockstate) ^ kbd->lockstate;
	keyboard_notifier_param param = { .vc = vc, .down = down, .shift = (int)shift_final,
					  .ledstate = kbd->ledflagstate, .value = keycode };
	u16 *key_map = key_maps[shift_final];
	// With no map the keysym is unknown, and it may have been a modifier, so the state is
	// recounted from the keys held.
	if (notify_stopped(KBD_KEYCODE, &param) || !key_map) {
		notify(KBD_UNBOUND_KEYCODE, &param);
		do_compute_shiftstate();
		kbd->slockstate = 0;
		return;
	}

	unsigned keysym;
	if (keycode < NR_KEYS)
		keysym = key_map[keycode];
	else if (keycode >= KEY_BRL_DOT1 && keycode <= KEY_BRL_DOT8)
		keysym = K(KT_BRL, (u8)(keycode - KEY_BRL_DOT1 + 1));
	else
		return;

	unsigned type = KTYP(keysym);
	// Keysyms whose high byte is below 0xf0 are code points, such as 0x20AC, and go out directly
	// on press.
	if (type < 0xf0) {
		param.value = keysym;
		if (!notify_stopped(KBD_UNICODE, &param) && down && !raw_mode)
			to_utf8(vc, keysym);
		return;
	}
	type -= 0xf0;
	if (type == KT_LETTER) {
		type = KT_LATIN;
		if (vc_kbd_led(kbd, VC_CAPSLOCK)) {
			// Caps Lock reads the letter from the map with Shift inverted, so Caps Lock with Shift
			// gives lower case again. If that map is missing, the letter stays as it was.
			if (u16 *caps_map = key_maps[shift_final ^ 1 << KG_SHIFT])
				keysym = caps_map[keycode];
		}
	}
	param.value = keysym;
	// A client can stop the key here, but a value it writes into param is not read back.
	if (notify_stopped(KBD_KEYSYM, &param))
		return;

	// Specials and shifts still run, so that the secure attention key works and modifiers stay
	// counted.
	if ((raw_mode || kbd->kbdmode == VC_OFF) && type != KT_SPEC && type != KT_SHIFT) {
		kbd->slockstate = 0;
		return;
	}
	k_handler[type](vc, KVAL(keysym), !down);

	// The handler may have changed a lock, and clients should see the new flags.
	param.ledstate = kbd->ledflagstate;
	notify(KBD_POST_KEYSYM, &param);
	if (type != KT_SLOCK)
		kbd->slockstate = 0;
}

void kbd_event(input_handle *handle, unsigned type, unsigned code, int value)
{
	{
		guard<irqsave> g;
		if (type == EV_MSC && code == MSC_RAW && hw_raw(handle->dev))
			kbd_rawcode((u8)value);
		// The range test protects the key_down bitmap, which has KEY_CNT bits.
		if (type == EV_KEY && code < KEY_CNT)
			kbd_keycode(code, value, hw_raw(handle->dev));
	}
	tasklet_schedule(&keyboard_tasklet);
	do_poke_blanked_console = 1;
	schedule_console_callback();
}

bool kbd_match(input_handler *, input_dev *dev)
{
	if (test_bit(EV_SND, dev->evbit))
		return true;
	if (test_bit(EV_KEY, dev->evbit)) {
		// Keys below BTN_MISC or braille dots are needed, so a device with only mouse buttons is
		// not taken.
		for (unsigned i = KEY_RESERVED; i < BTN_MISC; i++)
			if (test_bit(i, dev->keybit))
				return true;
		for (unsigned i = KEY_BRL_DOT1; i <= KEY_BRL_DOT10; i++)
			if (test_bit(i, dev->keybit))
				return true;
	}
	return false;
}

int kbd_connect(input_handler *handler, input_dev *dev, const input_device_id *)
{
	auto *handle = static_cast<input_handle *>(kmalloc(sizeof(input_handle), GFP_KERNEL | __GFP_ZERO));
	if (!handle)
		return -ENOMEM;
	handle->dev = dev;
	handle->handler = handler;
	handle->name = "kbd";
	// Registered before it is opened; a failure undoes the finished steps in reverse.
	int error = input_register_handle(handle);
	if (error)
		goto err_free;
	error = input_open_device(handle);
	if (error)
		goto err_unregister;
	return 0;
err_unregister:
	input_unregister_handle(handle);
err_free:
	kfree(handle);
	return error;
}

void kbd_disconnect(input_handle *handle)
{
	input_close_device(handle);
	input_unregister_handle(handle);
	kfree(handle);
}

/* Sends the LEDs already shown to a device that starts late. */
void kbd_start(input_handle *handle)
{
	// With the tasklet held off, kbd_bh cannot change ledstate while it is being sent.
	tasklet_disable(&keyboard_tasklet);
	if (ledstate != NO_LEDS_SENT)
		kbd_update_leds_helper(handle, &ledstate);
	tasklet_enable(&keyboard_tasklet);
}

// Either bit is enough for a first match, which kbd_match then narrows. The empty entry ends the
// list.
constexpr input_device_id kbd_ids[] = {
	{ .flags = INPUT_DEVICE_ID_MATCH_EVBIT, .evbit = { 1ul << EV_KEY } },
	{ .flags = INPUT_DEVICE_ID_MATCH_EVBIT, .evbit = { 1ul << EV_SND } },
	{},
};

} // namespace

constinit input_handler kbd_handler = {
	.event = kbd_event,
	.match = kbd_match,
	.connect = kbd_connect,
	.disconnect = kbd_disconnect,
	.start = kbd_start,
	.name = "kbd",
	.id_table = kbd_ids,
};

void k_lowercase()
{
	pr_err("keyboard: k_lowercase was called - impossible\n");
}

/* ---- Per-console state for the terminal layer ---- */

int vt_reset_unicode(int console)
{
	guard<irqsave> g;
	// Sets the mode and returns it to the caller.
	return kbd_table[console].kbdmode = default_utf8 ? VC_UNICODE : VC_XLATE;
}

void vt_reset_keyboard(int console)
{
	kbd_struct *kb = kbd_table + console;
	guard<irqsave> g;
	// VC_META is not touched, so the choice of meta encoding survives a reset.
	set_vc_kbd_mode(kb, VC_REPEAT);
	clr_vc_kbd_mode(kb, VC_CKMODE);
	clr_vc_kbd_mode(kb, VC_APPLIC);
	clr_vc_kbd_mode(kb, VC_CRLF);
	kb->lockstate = 0;
	kb->slockstate = 0;
	kb->ledmode = LED_SHOW_FLAGS;
	kb->ledflagstate = kb->default_ledflagstate;
	/* Not sent: the tasklet may not run yet. */
}

int vt_get_kbd_mode_bit(int console, int bit)
{
	guard<irqsave> g;
	return vc_kbd_mode(kbd_table + console, bit);
}

void vt_set_kbd_mode_bit(int console, int bit)
{
	guard<irqsave> g;
	set_vc_kbd_mode(kbd_table + console, bit);
}

void vt_clr_kbd_mode_bit(int console, int bit)
{
	guard<irqsave> g;
	clr_vc_kbd_mode(kbd_table + console, bit);
}

int kbd_init()
{
	// Comes before registration, because events can arrive as soon as the handler is known.
	for (kbd_struct &kb : kbd_table) {
		kb.ledflagstate = 0;
		kb.default_ledflagstate = 0;
		kb.ledmode = LED_SHOW_FLAGS;
		kb.lockstate = 0;
		kb.slockstate = 0;
		kb.modeflags = KBD_DEFMODE;
		kb.kbdmode = default_utf8 ? VC_UNICODE : VC_XLATE;
	}
	setup_timer(&kd_mksound_timer, kd_nosound, 0);
	int error = input_register_handler(&kbd_handler);
	if (error)
		return error;
	// Reached only when registration succeeded. The schedule that follows sends the first LED
	// state.
	tasklet_enable(&keyboard_tasklet);
	tasklet_schedule(&keyboard_tasklet);
	return 0;
}
