/*
 * Remote-control keymaps: tables of (scancode, key code) pairs with the
 * protocol their scancodes are in, registered by name.
 *
 * Locks: [K] the map's lock (interrupts masked) around every table access.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

/* Protocol numbers; number n is bit n of a protocol mask. */
enum rc_type : unsigned {
	RC_TYPE_UNKNOWN = 0,
	RC_TYPE_OTHER = 1,
	RC_TYPE_LIRC = 2,
	RC_TYPE_RC5 = 3,
	RC_TYPE_RC5X = 4,
	RC_TYPE_RC5_SZ = 5,
	RC_TYPE_JVC = 6,
	RC_TYPE_SONY12 = 7,
	RC_TYPE_SONY15 = 8,
	RC_TYPE_SONY20 = 9,
	RC_TYPE_NEC = 10,
	RC_TYPE_SANYO = 11,
	RC_TYPE_MCE_KBD = 12,
	RC_TYPE_RC6_0 = 13,
	RC_TYPE_RC6_6A_20 = 14,
	RC_TYPE_RC6_6A_24 = 15,
	RC_TYPE_RC6_6A_32 = 16,
	RC_TYPE_RC6_MCE = 17,
};

constexpr u64 rc_bit(unsigned type) { return 1ull << type; }
constexpr u64 RC_BIT_RC5_ALL = rc_bit(RC_TYPE_RC5) | rc_bit(RC_TYPE_RC5X);
constexpr u64 RC_BIT_SONY_ALL = rc_bit(RC_TYPE_SONY12) | rc_bit(RC_TYPE_SONY15) | rc_bit(RC_TYPE_SONY20);
constexpr u64 RC_BIT_RC6_ALL = rc_bit(RC_TYPE_RC6_0) | rc_bit(RC_TYPE_RC6_6A_20) | rc_bit(RC_TYPE_RC6_6A_24) |
			       rc_bit(RC_TYPE_RC6_6A_32) | rc_bit(RC_TYPE_RC6_MCE);

struct rc_map_table {
	u32 scancode;
	u32 keycode;
};

struct rc_map {
	rc_map_table *scan;
	unsigned size;		/* capacity in entries */
	unsigned len;		/* entries in use */
	unsigned alloc;		/* bytes allocated */
	::rc_type rc_type;
	const char *name;
};

struct rc_map_list {
	list_head list;
	rc_map map;
};

int rc_map_register(rc_map_list *map);
void rc_map_unregister(rc_map_list *map);
rc_map *rc_map_get(const char *name);

