/*
 * Keysyms and the keyboard's translation tables, shared by the keyboard
 * handler, its default tables and its requests. A keysym's high byte is
 * 0xF0 + its type and its low byte the value; a high byte below 0xF0 makes
 * the whole keysym a Unicode value. User space sees keysyms with 0xF000
 * removed (XORed out).
 *
 * Locks: [K] the keyboard event lock (interrupt masking), [F] func_mutex
 * for the function-string buffer's layout.
 */
#pragma once

#include <qarno/kbd_kern.h>
#include <qarno/kd.h>
#include <qarno/types.h>

constexpr int NR_KEYS = 256;
constexpr int MAX_NR_KEYMAPS = 256;
constexpr int MAX_NR_OF_USER_KEYMAPS = 256;
constexpr int MAX_NR_FUNC = 256;
constexpr int MAX_DIACR = 256;

enum : u8 {
	KT_LATIN = 0,
	KT_FN = 1,
	KT_SPEC = 2,
	KT_PAD = 3,
	KT_DEAD = 4,
	KT_CONS = 5,
	KT_CUR = 6,
	KT_SHIFT = 7,
	KT_META = 8,
	KT_ASCII = 9,
	KT_LOCK = 10,
	KT_LETTER = 11,
	KT_SLOCK = 12,
	KT_DEAD2 = 13,
	KT_BRL = 14,
	NR_TYPES = 15,
};

constexpr u16 K(u8 type, u8 value) { return (u16)(0xF000 | type << 8 | value); }
constexpr u8 KTYP(unsigned keysym) { return (u8)(keysym >> 8); }
constexpr u8 KVAL(unsigned keysym) { return (u8)keysym; }
/* Between the stored and the user form of a keysym. */
constexpr u16 U(unsigned keysym) { return (u16)(keysym ^ 0xF000); }

/* Modifier bits (type KT_SHIFT values). */
enum : u8 { KG_SHIFT = 0, KG_ALTGR = 1, KG_CTRL = 2, KG_ALT = 3, KG_CAPSSHIFT = 8, NR_SHIFT = 9 };

/* Stored keysyms the keyboard and its requests name. */
constexpr u16 K_HOLE = K(KT_SPEC, 0);
constexpr u16 K_ENTER = K(KT_SPEC, 1);
constexpr u16 K_SAK = K(KT_SPEC, 15);
constexpr u16 K_ALLOCATED = K(KT_SPEC, 126); /* entry 0 of a keymap a request made */
constexpr u16 K_NOSUCHMAP = K(KT_SPEC, 127);

constexpr u32 BRL_UC_ROW = 0x2800;

struct kbdiacruc;

/* [K] keymaps by modifier combination; null: none. */
extern u16 *key_maps[MAX_NR_KEYMAPS];
extern unsigned keymap_count; /* [K] */
/* [K][F] strings in funcbufptr; null: empty. */
extern char *func_table[MAX_NR_FUNC];
extern char func_buf[];
extern char *funcbufptr; /* [F] func_buf or a kmalloc'ed buffer */
extern int funcbufsize, funcbufleft; /* [F] */
extern kbdiacruc accent_table[MAX_DIACR]; /* [K] */
extern unsigned accent_table_size; /* [K] */
/* PC scancodes by keycode; 0x100 asks for an E0 prefix, 0 for none. */
struct scancode_table {
	u16 k[256];
};
extern const scancode_table x86_keycodes;
/* Largest value of each keysym type. */
extern const u8 max_vals[NR_TYPES];

/* Keyboard internals the requests use. */
void do_compute_shiftstate(); /* [K] held */
void set_leds(); /* schedules the LED update */
void setledstate(kbd_struct *kb, unsigned led);
u8 getledstate();
int getkeycode(unsigned scancode);
int setkeycode(unsigned scancode, unsigned keycode);
