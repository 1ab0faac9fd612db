/*
 * The keyboard's default tables: seven keymaps of a QWERTY layout, the
 * function-key strings, the accent table and the PC scancodes that raw
 * mode sends. All but the scancodes can be changed through the keyboard
 * requests, so they live in writable data.
 */
#include <qarno/kbd_kern.h>
#include "keymap.h"

namespace {

// Works the default tables out at compile time and places them in globals. make_map derives a
// whole keymap from one description of the keys and a mask of modifiers, and key_maps is indexed
// by that same mask, so a map's slot and its make_map argument must agree. The function strings
// exist twice: a constant copy from which the offsets are counted, and the writable func_buf that
// func_table points into at those offsets. Static assertions check the sizes and some sample
// entries, so an edit that shifts them stops the build.
struct keymap {
	u16 k[NR_KEYS];
};

/* The main block by keycode: a run of keys with their plain and shifted characters. */
struct key_run {
	// Keycode of the first character; the others follow one by one, so 'w' in the run starting at
	// 16 is key 17.
	u8 first;
	// Both strings need the same length, since make_map stops at the end of the plain one.
	const char *plain, *shifted;
};
constexpr key_run main_block[] = {
	{ 2, "1234567890-=", "!@#$%^&*()_+" },
	{ 16, "qwertyuiop[]", "QWERTYUIOP{}" },
	{ 30, "asdfghjkl;'`", "ASDFGHJKL:\"~" },
	{ 43, "\\zxcvbnm,./", "|ZXCVBNM<>?" },
	{ 57, " ", " " },
	{ 86, "<", ">" },
};

constexpr bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The number is an index into func_table, read by k_fn.
constexpr u16 KFN(int n) { return K(KT_FN, (u8)n); }
// The number is an index into fn_handler in keyboard.cpp, so that array's order is fixed by the
// values used here.
constexpr u16 KSPEC(int n) { return K(KT_SPEC, (u8)n); }
constexpr u16 KPAD(int n) { return K(KT_PAD, (u8)n); }

/* Keypad keycodes by keypad value 0-9, then the operators. */
constexpr u8 pad_digit_key[10] = { 82, 79, 80, 81, 75, 76, 77, 71, 72, 73 };

// Fills the map in layers: holes first, then the main block, then fixed keys that overwrite what
// came before. Ctrl is tested before AltGr, and Alt is applied last to whatever symbol resulted.
constexpr keymap make_map(unsigned mods)
{
	const bool shift = mods & 1 << KG_SHIFT, altgr = mods & 1 << KG_ALTGR;
	const bool ctrl = mods & 1 << KG_CTRL, alt = mods & 1 << KG_ALT;
	keymap m{};
	for (u16 &k : m.k)
		k = K_HOLE;

	for (const key_run &r : main_block) {
		for (int i = 0; r.plain[i]; i++) {
			char c = shift ? r.shifted[i] : r.plain[i];
			// Letters get a type of their own because Caps Lock affects only that type.
			u16 sym = K(is_letter(c) ? KT_LETTER : KT_LATIN, (u8)c);
			if (ctrl) {
				// Control codes come from the plain character, so Shift makes no difference to
				// them.
				char p = r.plain[i];
				if (is_letter(p))
					sym = K(KT_LATIN, (u8)(p & 0x1f));
				else if (p == ' ' || p == '2' || p == '`')
					sym = K(KT_LATIN, 0);
				else if (p >= '3' && p <= '7')
					sym = K(KT_LATIN, (u8)(0x1b + p - '3'));
				else if (p == '8')
					sym = K(KT_LATIN, 0x7f);
				else if (p == '-')
					sym = K(KT_LATIN, 0x1f);
				else if (p == '[')
					sym = K(KT_LATIN, 0x1b);
				else if (p == ']')
					sym = K(KT_LATIN, 0x1d);
				else if (p == '\\')
					sym = K(KT_LATIN, 0x1c);
				else
					sym = K_HOLE;
			} else if (altgr) {
				// AltGr has no use for the main block apart from the keys filled in below.
				sym = K_HOLE;
			}
			// The value is kept and only the type changes, so Ctrl+Alt+c is meta 0x03. Holes must
			// stay holes.
			if (alt && sym != K_HOLE)
				sym = K(KT_META, KVAL(sym));
			m.k[r.first + i] = sym;
		}
	}
	if (altgr) {
		// Keys 8 to 12 are 7, 8, 9, 0 and minus.
		m.k[8] = K(KT_LATIN, '{');
		m.k[9] = K(KT_LATIN, '[');
		m.k[10] = K(KT_LATIN, ']');
		m.k[11] = K(KT_LATIN, '}');
		m.k[12] = K(KT_LATIN, '\\');
		// A plain 16-bit code point, whose high byte is below 0xf0; kbd_keycode sends such a
		// keysym as UTF-8.
		m.k[18] = 0x20AC; /* the euro sign on e */
	}

	/* Keys every map keeps, so that a modifier released in any state is seen. */
	m.k[1] = alt ? K(KT_META, 0x1b) : K(KT_LATIN, 0x1b);
	m.k[14] = alt ? K(KT_META, 0x7f) : K(KT_LATIN, ctrl ? 0x08 : 0x7f);
	m.k[15] = alt ? K(KT_META, 0x09) : K(KT_LATIN, 0x09);
	m.k[28] = alt ? K(KT_META, 0x0d) : K_ENTER;
	m.k[29] = m.k[97] = K(KT_SHIFT, KG_CTRL);
	m.k[42] = m.k[54] = K(KT_SHIFT, KG_SHIFT);
	m.k[56] = K(KT_SHIFT, KG_ALT);
	m.k[100] = K(KT_SHIFT, KG_ALTGR);
	m.k[58] = KSPEC(7);  /* Caps Lock */
	m.k[69] = KSPEC(8);  /* Num Lock */
	m.k[70] = KSPEC(9);  /* Scroll Lock holds output */

	// With Alt held the digits feed k_ascii, which builds a character code from them until a
	// modifier is released.
	for (int v = 0; v < 10; v++)
		m.k[pad_digit_key[v]] = alt ? K(KT_ASCII, (u8)v) : KPAD(v);
	m.k[78] = KPAD(10);
	m.k[74] = KPAD(11);
	m.k[55] = KPAD(12);
	m.k[98] = KPAD(13);
	m.k[96] = KPAD(14);
	m.k[121] = KPAD(15);
	// Action 12 is fn_boot_it, so Ctrl+Alt with this key, or with key 111 below, asks for a
	// restart.
	m.k[83] = ctrl && alt ? KSPEC(12) : KPAD(16);
	m.k[118] = KPAD(17);

	// The values 0 to 3 mean down, left, right and up, the order of the letters in k_cur. With
	// Alt, left and right step through the consoles instead.
	m.k[108] = K(KT_CUR, 0);
	m.k[105] = alt ? KSPEC(16) : K(KT_CUR, 1);
	m.k[106] = alt ? KSPEC(17) : K(KT_CUR, 2);
	m.k[103] = K(KT_CUR, 3);
	m.k[102] = KFN(20);
	m.k[110] = KFN(21);
	m.k[111] = ctrl && alt ? KSPEC(12) : KFN(22);
	m.k[107] = KFN(23);
	// Shift turns the two page keys into scrolling: action 11 goes back and 10 goes forward.
	m.k[104] = shift ? KSPEC(11) : KFN(24);
	m.k[109] = shift ? KSPEC(10) : KFN(25);
	m.k[112] = KFN(26);
	m.k[119] = KFN(29);

	/* F1-F12: 59-68, 87, 88. */
	for (int f = 0; f < 12; f++) {
		// Keycodes jump after the tenth key: f = 9 gives 68 and f = 10 gives 87.
		int key = f < 10 ? 59 + f : 87 + f - 10;
		if (alt)
			m.k[key] = K(KT_CONS, (u8)f);
		else if (shift)
			m.k[key] = f < 10 ? KFN(10 + f) : K_HOLE;
		else
			m.k[key] = KFN(f);
	}
	return m;
}

// These stay writable, and constinit makes sure they are filled before any code runs.
constinit keymap plain_map = make_map(0);
constinit keymap shift_map = make_map(1 << KG_SHIFT);
constinit keymap altgr_map = make_map(1 << KG_ALTGR);
constinit keymap ctrl_map = make_map(1 << KG_CTRL);
constinit keymap shift_ctrl_map = make_map(1 << KG_SHIFT | 1 << KG_CTRL);
constinit keymap alt_map = make_map(1 << KG_ALT);
constinit keymap ctrl_alt_map = make_map(1 << KG_CTRL | 1 << KG_ALT);

// 0xFB71 is type 11, the letter type, offset by 0xf0, with 0x71 for 'q'.
static_assert(make_map(0).k[16] == 0xFB71 && make_map(0).k[15] == 0xF009 && make_map(1).k[16] == 0xFB51);

/* Strings 0-26 and 29 in order, each with its NUL; 27, 28 and the rest are empty. */
#define DFLT_FUNC                                                       \
	"\033[[A\0\033[[B\0\033[[C\0\033[[D\0\033[[E\0"                    \
	"\033[17~\0\033[18~\0\033[19~\0\033[20~\0\033[21~\0"              \
	"\033[23~\0\033[24~\0\033[25~\0\033[26~\0\033[28~\0\033[29~\0"     \
	"\033[31~\0\033[32~\0\033[33~\0\033[34~\0"                        \
	"\033[1~\0\033[2~\0\033[3~\0\033[4~\0\033[5~\0\033[6~\0\033[M\0\033[P"
// func_buf can change at run time, so the offsets have to be computed from a constant copy.
constexpr char dflt_func[] = DFLT_FUNC;
static_assert(sizeof(dflt_func) == 153);

struct func_offsets {
	int off[28];
};
// Steps over each string and its NUL. The first five take 5 bytes each, so off[5] is 25, and
// string 5 takes 6, so off[6] is 31.
constexpr func_offsets offsets()
{
	func_offsets o{};
	int at = 0;
	for (int i = 0; i < 28; i++) {
		o.off[i] = at;
		while (dflt_func[at])
			at++;
		at++;
	}
	return o;
}
constexpr func_offsets OFF = offsets();

/* PC scancodes for the keys past 84. */
constexpr u16 scancodes_85_127[] = {
	0x076, 0x056, 0x057, 0x058, 0x073, 0x078, 0x079, 0x07a, 0x07b, 0x07c, 0x07d,	   /* 85-95 */
	0x11c, 0x11d, 0x135, 0x000, 0x138, 0x15b, 0x147, 0x148, 0x149, 0x14b, 0x14d,	   /* 96-106 */
	0x14f, 0x150, 0x151, 0x152, 0x153, 0x16f, 0x120, 0x12e, 0x130, 0x15e, 0x059,	   /* 107-117 */
	0x04e, 0x045, 0x15f, 0x07e, 0x072, 0x071, 0x07d, 0x15b, 0x15c, 0x15d,		   /* 118-127 */
};
// One entry for each key from 85 to 127; a missing one would shift all that follow.
static_assert(sizeof(scancodes_85_127) / sizeof(u16) == 43);

// Bit 0x100 asks emulate_raw for an E0 prefix, and zero means the key has no code.
constexpr scancode_table make_scancodes()
{
	scancode_table t{};
	for (int k = 0; k <= 84; k++)
		t.k[k] = (u16)k;
	for (int k = 85; k < 128; k++)
		t.k[k] = scancodes_85_127[k - 85];
	/* Keys without a PC key of their own: E0-prefixed codes in keycode order. */
	for (int k = 128; k < 240; k++)
		t.k[k] = (u16)(0x100 | (k - 112));
	return t;
}
constexpr bool scancodes_cover_238_keys_up_to_239()
{
	scancode_table t = make_scancodes();
	int n = 0, last = 0;
	for (int k = 0; k < 256; k++)
		if (t.k[k]) {
			n++;
			last = k;
		}
	// Keys 1 to 239 without 99 make 238.
	return n == 238 && last == 239 && t.k[96] == 0x11c && t.k[97] == 0x11d && t.k[98] == 0x135 &&
	       t.k[99] == 0 && t.k[100] == 0x138;
}
static_assert(scancodes_cover_238_keys_up_to_239());
} // namespace

// The index is the modifier mask: Ctrl is slot 4, Shift with Ctrl 5, Ctrl with Alt 12. A null slot
// makes kbd_keycode treat the key as unbound.
constinit u16 *key_maps[MAX_NR_KEYMAPS] = {
	plain_map.k, shift_map.k, altgr_map.k, nullptr, ctrl_map.k, shift_ctrl_map.k, nullptr, nullptr,
	alt_map.k, nullptr, nullptr, nullptr, ctrl_alt_map.k,
};
// Must match the number of filled slots above.
constinit unsigned keymap_count = 7;

constinit char func_buf[] = DFLT_FUNC;
static_assert(sizeof(func_buf) == 153);
constinit char *funcbufptr = func_buf;
constinit int funcbufsize = sizeof(func_buf);
// The default strings fill func_buf to its last byte.
constinit int funcbufleft = 0;

// Slots 27 and 28 have no string, so the 28th string in the buffer, index 27, belongs to slot 29.
constinit char *func_table[MAX_NR_FUNC] = {
#define F(i) func_buf + OFF.off[i]
	F(0), F(1), F(2), F(3), F(4), F(5), F(6), F(7), F(8), F(9), F(10), F(11), F(12), F(13), F(14),
	F(15), F(16), F(17), F(18), F(19), F(20), F(21), F(22), F(23), F(24), F(25), F(26),
	nullptr, nullptr, F(27),
#undef F
};

// Each entry is the accent, the base and the result. handle_diacr takes the first match among the
// first accent_table_size entries, so a repeated pair would hide the later one.
constinit kbdiacruc accent_table[MAX_DIACR] = {
	{ 0x60, 0x41, 0xC0 }, { 0x60, 0x61, 0xE0 }, { 0x27, 0x41, 0xC1 }, { 0x27, 0x61, 0xE1 },
	{ 0x5E, 0x41, 0xC2 }, { 0x5E, 0x61, 0xE2 }, { 0x7E, 0x41, 0xC3 }, { 0x7E, 0x61, 0xE3 },
	{ 0x22, 0x41, 0xC4 }, { 0x22, 0x61, 0xE4 }, { 0x4F, 0x41, 0xC5 }, { 0x6F, 0x61, 0xE5 },
	{ 0x30, 0x41, 0xC5 }, { 0x30, 0x61, 0xE5 }, { 0x41, 0x41, 0xC5 }, { 0x61, 0x61, 0xE5 },
	{ 0x41, 0x45, 0xC6 }, { 0x61, 0x65, 0xE6 }, { 0x2C, 0x43, 0xC7 }, { 0x2C, 0x63, 0xE7 },
	{ 0x60, 0x45, 0xC8 }, { 0x60, 0x65, 0xE8 }, { 0x27, 0x45, 0xC9 }, { 0x27, 0x65, 0xE9 },
	{ 0x5E, 0x45, 0xCA }, { 0x5E, 0x65, 0xEA }, { 0x22, 0x45, 0xCB }, { 0x22, 0x65, 0xEB },
	{ 0x60, 0x49, 0xCC }, { 0x60, 0x69, 0xEC }, { 0x27, 0x49, 0xCD }, { 0x27, 0x69, 0xED },
	{ 0x5E, 0x49, 0xCE }, { 0x5E, 0x69, 0xEE }, { 0x22, 0x49, 0xCF }, { 0x22, 0x69, 0xEF },
	{ 0x2D, 0x44, 0xD0 }, { 0x2D, 0x64, 0xF0 }, { 0x7E, 0x4E, 0xD1 }, { 0x7E, 0x6E, 0xF1 },
	{ 0x60, 0x4F, 0xD2 }, { 0x60, 0x6F, 0xF2 }, { 0x27, 0x4F, 0xD3 }, { 0x27, 0x6F, 0xF3 },
	{ 0x5E, 0x4F, 0xD4 }, { 0x5E, 0x6F, 0xF4 }, { 0x7E, 0x4F, 0xD5 }, { 0x7E, 0x6F, 0xF5 },
	{ 0x22, 0x4F, 0xD6 }, { 0x22, 0x6F, 0xF6 }, { 0x2F, 0x4F, 0xD8 }, { 0x2F, 0x6F, 0xF8 },
	{ 0x60, 0x55, 0xD9 }, { 0x60, 0x75, 0xF9 }, { 0x27, 0x55, 0xDA }, { 0x27, 0x75, 0xFA },
	{ 0x5E, 0x55, 0xDB }, { 0x5E, 0x75, 0xFB }, { 0x22, 0x55, 0xDC }, { 0x22, 0x75, 0xFC },
	{ 0x27, 0x59, 0xDD }, { 0x27, 0x79, 0xFD }, { 0x54, 0x48, 0xDE }, { 0x74, 0x68, 0xFE },
	{ 0x73, 0x73, 0xDF }, { 0x22, 0x79, 0xFF }, { 0x73, 0x7A, 0xDF }, { 0x69, 0x6A, 0xFF },
};
constinit unsigned accent_table_size = 68;

constinit const scancode_table x86_keycodes = make_scancodes();

// One limit per keysym type, in the order of k_handler: 19 is the last index of fn_handler, 5 the
// last accent in k_dead and 25 the last digit k_ascii accepts.
constinit const u8 max_vals[NR_TYPES] = { 255, 255, 19, 19, 5, 255, 3, 8, 255, 25, 8, 255, 8, 255, 10 };
