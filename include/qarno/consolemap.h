/*
 * Console character maps: four 256-entry translation tables from bytes to
 * Unicode (or to font positions 0xF000-0xF1FF), and per-console Unicode maps
 * from code points to glyphs 0-511, shared between consoles with identical
 * contents. Everything runs under the console lock; the requests taking
 * user buffers take it themselves.
 */
#pragma once

#include <qarno/types.h>

struct vc_record;

enum { LAT1_MAP = 0, GRAF_MAP = 1, IBMPC_MAP = 2, USER_MAP = 3 };

/* A (code point, glyph) pair as user space passes it. */
struct unipair {
	u16 unicode;
	u16 fontpos;
};

/* Three-level map: bits 11-15, 6-10, 0-5 of the code point; 0xFFFF is no glyph. */
struct uni_pagedir {
	u16 **uni_pgdir[32];
	unsigned long refcount;
	unsigned long sum;
	u8 *inverse_translations[4];
	u16 *inverse_trans_unicode;
	int readonly;
};

/* The four byte-to-Unicode tables. [C] */
extern u16 translations[4][256];
/* The map made from the built-in font, or null. [C] */
extern uni_pagedir *dflt;

/* The built-in font's code points: a count per glyph, then all points in glyph order. */
extern const u8 dfont_unicount[256];
extern const u16 dfont_unitable[303];

/* Records table m as the console's current one and returns it. */
u16 *set_translate(int m, vc_record *vc);
/* Glyph 0-511; -1 control, -2 zero-width, -3 no map, -4 above U+FFFF or no glyph. */
int conv_uni_to_pc(vc_record *vc, long ucs);
/* The character shown by glyph: a code point with use_unicode, else a byte of the current table. */
u16 inverse_translate(vc_record *vc, int glyph, int use_unicode);
u32 conv_8bit_to_uni(unsigned char c);
/* The user-table byte for ucs, or -1. */
int conv_uni_to_8bit(u32 ucs);

/* User-table requests on user buffers: 0 or -EFAULT. */
int con_set_trans_old(unsigned char *table);
int con_get_trans_old(unsigned char *table);
int con_set_trans_new(u16 *table);
int con_get_trans_new(u16 *table);
void update_user_maps();

/* Map requests; pairs and counts are user memory except where noted. */
int con_set_unimap(vc_record *vc, u16 ct, unipair *list);
int con_get_unimap(vc_record *vc, u16 ct, u16 *uct, unipair *list);
int con_clear_unimap(vc_record *vc, void *unused);
int con_set_default_unimap(vc_record *vc);
int con_copy_unimap(vc_record *dst_vc, vc_record *src_vc);
void con_free_unimap(vc_record *vc);
/* Gives every allocated console without a map the default map. */
int console_map_init();
