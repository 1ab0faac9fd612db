/*
 * What the emulator's files share: the cell helpers, the cursor and line
 * movements, and the control parser the writer hands bytes to.
 */
#pragma once

#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/vt_kern.h>

inline u16 *cell_at(unsigned long addr) { return reinterpret_cast<u16 *>(addr); }

inline void cells_fill(u16 *p, u16 v, unsigned n)
{
	while (n--)
		*p++ = v;
}

inline void cells_move(u16 *dst, const u16 *src, unsigned n)
{
	if (dst < src)
		while (n--)
			*dst++ = *src++;
	else
		for (dst += n, src += n; n--;)
			*--dst = *--src;
}

/*
 * A 512-glyph font whose glyph bit 8 sits in cell bit 8: the attribute
 * byte moves up one bit to make room. A back-end that puts the bit
 * elsewhere (hi_font_mask 0x0800) keeps the attribute as it is.
 */
inline bool attr_shifted(const vc_record *vc) { return vc->hi_font_mask == 0x100; }

/* The console is shown and the screen is not blanked: changes are drawn now. */
inline bool vc_drawn(const vc_record *vc) { return con_is_visible(vc) && !console_blanked; }

void vt_notify_write(vc_record *vc, unsigned c);
/* True when a handler asked for the character to be dropped. */
bool vt_notify_prewrite(vc_record *vc, unsigned c);
void vt_cr(vc_record *vc);
void vt_bs(vc_record *vc);
void vt_ri(vc_record *vc);
void vt_ht(vc_record *vc);
void vt_save_cur(vc_record *vc);
void vt_restore_cur(vc_record *vc);
void vt_default_attr(vc_record *vc);
/* Inserts nr blank cells at the cursor, redrawing the rest of the row when drawn. */
void vt_insert_char(vc_record *vc, unsigned nr);
/* Acts on a byte that is not displayed: a control character or part of a sequence. */
void vt_do_control(tty_struct *tty, vc_record *vc, int c);
/* Warns, naming line, when the console lock is not held outside an oops. */
void vt_warn_unlocked(int line);
#define WARN_CONSOLE_UNLOCKED() vt_warn_unlocked(__LINE__)

constexpr unsigned DEFAULT_BELL_PITCH = 750;
constexpr unsigned DEFAULT_BELL_DURATION = 125; /* ticks */
