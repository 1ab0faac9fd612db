/*
 * The virtual-console record, as far as the character and Unicode maps
 * read it; the console lifecycle fills in the rest when it arrives.
 *
 * Locks: [C] console lock.
 */
#pragma once

#include <qarno/types.h>

struct uni_pagedir;

constexpr int MAX_NR_CONSOLES = 63;

struct vc_data {
	unsigned vc_num;		  /* [I] console number, 0-62 */
	uni_pagedir **vc_uni_pagedir_loc; /* [C] where the console's Unicode map is held */
	uni_pagedir *vc_uni_pagedir;	  /* [C] the usual target of vc_uni_pagedir_loc */
	u16 vc_hi_font_mask;		  /* [C] 0x100 when the font has 512 glyphs */
	u8 vc_can_do_color;		  /* [C] */
	u8 vc_utf;			  /* [C] UTF-8 mode */
	unsigned vc_cols;		  /* [C] columns */
	unsigned vc_rows;		  /* [C] rows */
	unsigned vc_size_row;		  /* [C] bytes per row */
	unsigned vc_scan_lines;		  /* [C] pixel lines of the screen */
	unsigned vc_font_height;	  /* [C] pixel lines of a character */
	u16 vc_complement_mask;		  /* [C] attribute bits a pointer's cell flips */
	u8 vc_itcolor, vc_ulcolor, vc_halfcolor; /* [C] colours standing for italic, underline, half-bright */
	u16 *vc_screenbuf;		  /* [C] the console's cells while not shown */
	unsigned vc_screenbuf_size;	  /* [C] bytes */
};

struct vc {
	vc_data *d; /* [C] null: console not allocated */
};

/* The consoles by number. [C] */
extern vc vc_cons[MAX_NR_CONSOLES];
/* The shown console's number. [C] */
extern int fg_console;
