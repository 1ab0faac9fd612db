/*
 * What the boot firmware says of the screen it left: all zero when the
 * board has no display (neither board here fills it).
 */
#pragma once

#include <qarno/types.h>

struct screen_info {
	u8 orig_x, orig_y;   /* cursor column and row at boot */
	u8 orig_video_mode;  /* 7: monochrome text */
	u8 orig_video_cols;
	u16 orig_video_flags; /* bit 0: no cursor */
	u16 orig_video_ega_bx; /* low byte 0x10: CGA/MDA, no EGA */
	u8 orig_video_lines;
	u8 orig_video_isVGA;  /* 0 EGA, 1 VGA, 0x23 linear frame buffer, 0x70 EFI */
	u16 orig_video_points; /* character height */
};

extern screen_info screen_info;
