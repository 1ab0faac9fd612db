/*
 * The keyboard requests with their exact records: modes, meta, keymap
 * entries with the removal and capability rules, function strings and the
 * shared buffer's growth, both forms of the accent table, and scancode
 * lookups through the attached devices.
 */
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "drivers/tty/vt/keymap.h"
#include "tests/drivers/tty/vt/kbd_fixture.h"
#include "tests/ktest/test_cred.h"

using namespace kbdt;

namespace {

/* One capability of the test's credentials dropped for a scope. */
struct without_cap {
	int cap;
	bool had;
	explicit without_cap(int c) : cap(c), had(cap_raised(test_cred().cap_effective, c))
	{
		test_cred().cap_effective.cap[c / 32] &= ~(1u << (c % 32));
	}
	~without_cap()
	{
		if (had)
			test_cred().cap_effective.cap[cap / 32] |= 1u << (cap % 32);
	}
};

u16 get_entry(int table, int index, int console = 0)
{
	kbentry e = { (u8)table, (u8)index, 0x5555 };
	KT_EXPECT_EQ(vt_do_kdsk_ioctl(KDGKBENT, &e, 1, console), 0);
	return e.kb_value;
}

int set_entry(int table, int index, u16 value, int perm = 1)
{
	kbentry e = { (u8)table, (u8)index, value };
	return vt_do_kdsk_ioctl(KDSKBENT, &e, perm, 0);
}

int get_string(int func, kbsentry *s)
{
	memset(s, 0xaa, sizeof(*s));
	s->kb_func = (u8)func;
	return vt_do_kdgkb_ioctl(KDGKBSENT, s, 0);
}

int set_string(int func, const char *text, int perm = 1)
{
	static kbsentry s;
	memset(&s, 0, sizeof(s));
	s.kb_func = (u8)func;
	memcpy(s.kb_string, text, strlen(text) < 512 ? strlen(text) : 512);
	return vt_do_kdgkb_ioctl(KDSKBSENT, &s, perm);
}

} // namespace

KTEST(kbd_ioctl, keyboard_mode_maps_between_user_and_internal_numbers)
{
	kbd_console c;
	static const u8 internal[] = { VC_RAW, VC_XLATE, VC_MEDIUMRAW, VC_UNICODE, VC_OFF };
	for (unsigned user = 0; user < 5; user++) {
		KT_EXPECT_EQ(vt_do_kdskbmode(0, user), 0);
		KT_EXPECT_EQ(c.kb().kbdmode, internal[user]);
		KT_EXPECT_EQ(vt_do_kdgkbmode(0), (int)user);
	}
	KT_EXPECT_EQ(vt_do_kdskbmode(0, 5), -EINVAL);
	KT_EXPECT_EQ(c.kb().kbdmode, VC_OFF);
	c.kb().kbdmode = 7;
	KT_EXPECT_EQ(vt_do_kdgkbmode(0), (int)K_XLATE);

	KT_EXPECT_EQ(vt_do_kdskbmeta(0, K_METABIT), 0);
	KT_EXPECT_EQ(vt_do_kdgkbmeta(0), (int)K_METABIT);
	KT_EXPECT_EQ(vt_do_kdskbmeta(0, K_ESCPREFIX), 0);
	KT_EXPECT_EQ(vt_do_kdgkbmeta(0), (int)K_ESCPREFIX);
	KT_EXPECT_EQ(vt_do_kdskbmeta(0, 5), -EINVAL);

	/* Translate and unicode recompute the shift state from the keys held. */
	vt_do_kdskbmode(0, K_XLATE);
	c.press(42);
	key_maps[0][42] = K(KT_LETTER, 'a');
	vt_do_kdskbmode(0, K_RAW);
	KT_EXPECT_EQ(vt_get_shift_state(), 1);
	vt_do_kdskbmode(0, K_UNICODE);
	KT_EXPECT_EQ(vt_get_shift_state(), 0);
	key_maps[0][42] = K(KT_SHIFT, KG_SHIFT);
	c.release(42);
}

KTEST(kbd_ioctl, keymap_entries_read_in_the_user_form)
{
	kbd_console c;
	static const u16 row[16] = { 0x200, 0x01b, 0x031, 0x032, 0x033, 0x034, 0x035, 0x036,
				     0x037, 0x038, 0x039, 0x030, 0x02d, 0x03d, 0x07f, 0x009 };
	for (int i = 0; i < 16; i++)
		KT_EXPECT_EQ(get_entry(0, i), row[i]);
	KT_EXPECT_EQ(get_entry(0, 16), 0xb71);
	KT_EXPECT_EQ(get_entry(3, 0), 0x27f);  /* no such map */
	KT_EXPECT_EQ(get_entry(3, 16), 0x200);
	KT_EXPECT_EQ(get_entry(2, 18), 0x200); /* a Unicode keysym outside unicode mode */
	c.kb().kbdmode = VC_UNICODE;
	KT_EXPECT_EQ(get_entry(2, 18), 0x20ac ^ 0xf000);
}

KTEST(kbd_ioctl, setting_entries_checks_values_and_capabilities)
{
	kbd_console c;
	KT_EXPECT_EQ(set_entry(0, 20, 0x0041, 0), -EPERM);
	{
		without_cap no(CAP_SYS_TTY_CONFIG);
		KT_EXPECT_EQ(set_entry(0, 20, 0x0041), -EPERM);
	}
	static const u16 invalid[] = { 0x0214, 0x0314, 0x0406, 0x0604, 0x0709, 0x091a, 0x0a09,
				       0x0c09, 0x0e0b, 0xd0ac };
	for (u16 v : invalid)
		KT_EXPECT_EQ(set_entry(0, 20, v), -EINVAL);
	KT_EXPECT_EQ(get_entry(0, 20), 0xb74);

	/* Entry 0 only checks; a Unicode value is valid in unicode mode. */
	KT_EXPECT_EQ(set_entry(0, 0, 0x0041), 0);
	KT_EXPECT_EQ(get_entry(0, 0), 0x200);
	c.kb().kbdmode = VC_UNICODE;
	KT_EXPECT_EQ(set_entry(0, 20, 0xd0ac), 0);
	c.tap(20);
	KBD_EXPECT_BYTES(c, 0xE2, 0x82, 0xAC);
	KT_EXPECT_EQ(set_entry(0, 20, 0xb74), 0);

	/* The secure-attention keysym needs administration rights both ways. */
	{
		without_cap no(CAP_SYS_ADMIN);
		KT_EXPECT_EQ(set_entry(0, 20, 0x20f), -EPERM);
		KT_EXPECT_EQ(set_entry(0, 20, 0xb74), 0); /* unchanged: nothing to check */
	}
	KT_EXPECT_EQ(set_entry(0, 20, 0x20f), 0);
	{
		without_cap no(CAP_SYS_ADMIN);
		KT_EXPECT_EQ(set_entry(0, 20, 0xb74), -EPERM);
	}
	KT_EXPECT_EQ(set_entry(0, 20, 0xb74), 0);

	/* A modifier put under a held key in the plain map counts at once. */
	c.press(20);
	KT_EXPECT_EQ(set_entry(0, 20, 0x700), 0);
	KT_EXPECT_EQ(vt_get_shift_state(), 1);
	c.release(20);
	KT_EXPECT_EQ(set_entry(0, 20, 0xb74), 0);
	KT_EXPECT_EQ(vt_get_shift_state(), 0);
}

KTEST(kbd_ioctl, a_new_keymap_is_allocated_and_only_it_is_freed_on_removal)
{
	kbd_console c;
	KT_EXPECT_EQ(keymap_count, 7u);
	KT_EXPECT_EQ(set_entry(3, 16, 0x061), 0);
	KT_EXPECT_EQ(keymap_count, 8u);
	KT_EXPECT_EQ(get_entry(3, 0), 0x27e);
	KT_EXPECT_EQ(get_entry(3, 16), 0x061);
	KT_EXPECT_EQ(get_entry(3, 17), 0x200);
	/* Its modifiers, so that they are seen released. */
	KT_EXPECT_EQ(set_entry(3, 42, 0x700), 0);
	KT_EXPECT_EQ(set_entry(3, 100, 0x701), 0);
	c.press(100);
	c.press(29); /* AltGr + Ctrl: map 6 missing, so unbound */
	c.tap(16);
	c.release(29);
	c.release(100);
	c.press(42);
	c.press(100); /* Shift + AltGr: map 3 */
	c.tap(16);
	c.release(100);
	c.release(42);
	KBD_EXPECT_BYTES(c, 'a');
	KT_EXPECT_EQ(vt_get_shift_state(), 0);

	KT_EXPECT_EQ(set_entry(3, 0, 0x27f), 0);
	KT_EXPECT_EQ(keymap_count, 7u);
	KT_EXPECT_EQ(get_entry(3, 0), 0x27f);

	/* A default map is unhooked, not freed or counted; map 0 stays. */
	u16 *shift_map = key_maps[1];
	KT_EXPECT_EQ(set_entry(1, 0, 0x27f), 0);
	KT_EXPECT_NULL(key_maps[1]);
	KT_EXPECT_EQ(keymap_count, 7u);
	key_maps[1] = shift_map;
	KT_EXPECT_EQ(set_entry(0, 0, 0x27f), 0);
	KT_EXPECT_NOT_NULL(key_maps[0]);
	KT_EXPECT_EQ(get_entry(0, 1), 0x01b);
}

KTEST(kbd_ioctl, function_strings_get_set_and_grow_the_buffer)
{
	keyboard_tables_saved saved;
	kbd_console c;
	static kbsentry s;
	c.tap(59);
	KBD_EXPECT_BYTES(c, 033, '[', '[', 'A');
	KT_EXPECT_EQ(get_string(0, &s), 0);
	KT_EXPECT_STREQ((char *)s.kb_string, "\033[[A");
	KT_EXPECT_EQ(s.kb_string[5], 0xaa); /* only the string and its NUL are written */
	KT_EXPECT_EQ(get_string(27, &s), 0);
	KT_EXPECT_STREQ((char *)s.kb_string, "");
	KT_EXPECT_EQ(set_string(27, "help", 0), -EPERM);
	{
		without_cap no(CAP_SYS_TTY_CONFIG);
		KT_EXPECT_EQ(set_string(27, "help"), -EPERM);
	}

	/* The default buffer is full: the first new string moves everything to a larger one. */
	KT_EXPECT_EQ(set_string(27, "help"), 0);
	KT_EXPECT_TRUE(funcbufptr != func_buf);
	KT_EXPECT_EQ(funcbufsize, 256);
	KT_EXPECT_EQ(funcbufleft, 256 - 153 - 5);
	static const struct {
		int func;
		const char *text;
	} after[] = { { 0, "\033[[A" }, { 19, "\033[34~" }, { 26, "\033[M" }, { 27, "help" }, { 28, "" }, { 29, "\033[P" } };
	for (const auto &t : after) {
		KT_EXPECT_EQ(get_string(t.func, &s), 0);
		KT_EXPECT_STREQ((char *)s.kb_string, t.text);
	}
	/* Shrinking and growing in place moves the strings after it. */
	KT_EXPECT_EQ(set_string(5, "x"), 0);
	KT_EXPECT_EQ(set_string(26, "macro!"), 0);
	KT_EXPECT_EQ(get_string(6, &s), 0);
	KT_EXPECT_STREQ((char *)s.kb_string, "\033[18~");
	KT_EXPECT_EQ(get_string(27, &s), 0);
	KT_EXPECT_STREQ((char *)s.kb_string, "help");
	KT_EXPECT_EQ(set_string(0, "abc"), 0);
	KT_EXPECT_EQ(get_string(0, &s), 0);
	KT_EXPECT_STREQ((char *)s.kb_string, "abc");
	KT_EXPECT_EQ(get_string(1, &s), 0);
	KT_EXPECT_STREQ((char *)s.kb_string, "\033[[B");
	c.tap(59);
	KBD_EXPECT_BYTES(c, 'a', 'b', 'c');
}

KTEST(kbd_ioctl, the_longest_function_string_is_511_characters)
{
	keyboard_tables_saved saved;
	kbd_console c;
	static char text[513];
	static kbsentry s;
	memset(text, 'z', 511);
	text[511] = 0;
	KT_EXPECT_EQ(set_string(40, text), 0);
	KT_EXPECT_EQ(get_string(40, &s), 0);
	KT_EXPECT_EQ(strlen((char *)s.kb_string), 511u);
	KT_EXPECT_EQ(funcbufsize, 1024);

	/* A 512-byte record without a NUL keeps its first 511. */
	memset(text, 'y', 512);
	text[512] = 0;
	KT_EXPECT_EQ(set_string(41, text), 0);
	KT_EXPECT_EQ(get_string(41, &s), 0);
	KT_EXPECT_EQ(strlen((char *)s.kb_string), 511u);
	KT_EXPECT_EQ(s.kb_string[510], 'y');

	/* A longer string than a record holds is cut at 511 and reported. */
	static char longer[600];
	memset(longer, 'w', 599);
	char *old = func_table[42];
	func_table[42] = longer;
	KT_EXPECT_EQ(get_string(42, &s), -EOVERFLOW);
	func_table[42] = old;
	KT_EXPECT_EQ(strlen((char *)s.kb_string), 511u);
}

KTEST(kbd_ioctl, accent_tables_in_both_forms)
{
	keyboard_tables_saved saved;
	kbd_console c;
	static kbdiacrs d8;
	static kbdiacrsuc duc;
	KT_EXPECT_EQ(vt_do_diacrit(KDGKBDIACR, &d8, 0), 0);
	KT_EXPECT_EQ(d8.kb_cnt, 68u);
	static const u8 first[3] = { 0x60, 0x41, 0xC0 }, last[3] = { 0x69, 0x6A, 0xFF };
	KT_EXPECT_MEMEQ(&d8.entries[0], first, 3);
	KT_EXPECT_MEMEQ(&d8.entries[67], last, 3);
	KT_EXPECT_EQ(vt_do_diacrit(KDGKBDIACRUC, &duc, 0), 0);
	KT_EXPECT_EQ(duc.kb_cnt, 68u);
	KT_EXPECT_EQ(duc.entries[5].diacr, 0x5Eu);
	KT_EXPECT_EQ(duc.entries[5].base, 0x61u);
	KT_EXPECT_EQ(duc.entries[5].result, 0xE2u);

	duc.kb_cnt = 256;
	KT_EXPECT_EQ(vt_do_diacrit(KDSKBDIACRUC, &duc, 1), -EINVAL);
	KT_EXPECT_EQ(accent_table_size, 68u);
	KT_EXPECT_EQ(vt_do_diacrit(KDSKBDIACRUC, &duc, 0), -EPERM);
	for (int i = 0; i < 255; i++)
		duc.entries[i] = { 0x5E, 0x100u + i, 0x2000u + i };
	duc.entries[0] = { '^', 'z', 0x20AC };
	duc.kb_cnt = 255;
	KT_EXPECT_EQ(vt_do_diacrit(KDSKBDIACRUC, &duc, 1), 0);
	KT_EXPECT_EQ(accent_table_size, 255u);
	KT_EXPECT_EQ(accent_table[254].result, 0x20FEu);

	/* A result the console's set lacks is dropped in translate mode. */
	kbd_table[0].kbdmode = VC_XLATE;
	key_maps[0][20] = K(KT_DEAD, 2);
	c.tap(20);
	c.tap(44); /* z */
	KBD_EXPECT_NOTHING(c);
	c.kb().kbdmode = VC_UNICODE;
	c.tap(20);
	c.tap(44);
	KBD_EXPECT_BYTES(c, 0xE2, 0x82, 0xAC);

	/* The 8-bit form converts through the console's set. */
	d8.kb_cnt = 1;
	d8.entries[0] = { '^', 'e', 'X' };
	KT_EXPECT_EQ(vt_do_diacrit(KDSKBDIACR, &d8, 1), 0);
	c.tap(20);
	c.tap(18);
	KBD_EXPECT_BYTES(c, 'X');
	d8.kb_cnt = 0;
	KT_EXPECT_EQ(vt_do_diacrit(KDSKBDIACR, &d8, 1), 0);
	KT_EXPECT_EQ(accent_table_size, 0u);
	c.tap(20);
	c.tap(18);
	KBD_EXPECT_BYTES(c, '^', 'e');
	key_maps[0][20] = K(KT_LETTER, 't');
}

namespace {

int scancode_seen;
int dev_getkeycode(input_dev *, input_keymap_entry *ke)
{
	memcpy(&scancode_seen, ke->scancode, 4);
	if (scancode_seen != 0x1e)
		return -EINVAL;
	ke->keycode = 30;
	return 0;
}
int dev_setkeycode(input_dev *, const input_keymap_entry *ke, unsigned *)
{
	return ke->keycode == 31 ? 0 : -EINVAL;
}

} // namespace

KTEST(kbd_ioctl, scancodes_are_looked_up_in_the_attached_devices)
{
	kbkeycode k = { 0x1e, 0 };
	{
		/* A device without a keymap of its own: the core's default hooks find no table. */
		kbd_console c;
		KT_EXPECT_EQ(vt_do_kbkeycode_ioctl(KDGETKEYCODE, &k, 0), -EINVAL);
		KT_EXPECT_EQ(vt_do_kbkeycode_ioctl(KDSETKEYCODE, &k, 1), -EINVAL);
	}
	kbd_console c;
	c.dev.getkeycode = dev_getkeycode;
	c.dev.setkeycode = dev_setkeycode;
	KT_EXPECT_EQ(vt_do_kbkeycode_ioctl(KDGETKEYCODE, &k, 0), 0);
	KT_EXPECT_EQ(k.keycode, 30u);
	KT_EXPECT_EQ(scancode_seen, 0x1e);
	k.scancode = 0x99;
	KT_EXPECT_EQ(vt_do_kbkeycode_ioctl(KDGETKEYCODE, &k, 0), -EINVAL);
	k.keycode = 31;
	KT_EXPECT_EQ(vt_do_kbkeycode_ioctl(KDSETKEYCODE, &k, 0), -EPERM);
	KT_EXPECT_EQ(vt_do_kbkeycode_ioctl(KDSETKEYCODE, &k, 1), 0);
}
