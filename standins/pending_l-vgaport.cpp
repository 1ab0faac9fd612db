/*
 * What the VGA console uses of the virtual terminals until their own
 * definitions land.
 */
#include <qarno/console_struct.h>
#include <qarno/vt_kern.h>

/* The DAC entry of each of the 16 console colours. */
const u8 color_table[16] = { 0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15 };
/* The default palette, 8 bits a component. */
u8 default_red[16] = { 0x00, 0xaa, 0x00, 0xaa, 0x00, 0xaa, 0x00, 0xaa, 0x55, 0xff, 0x55, 0xff, 0x55, 0xff, 0x55, 0xff };
u8 default_grn[16] = { 0x00, 0x00, 0xaa, 0x55, 0x00, 0x00, 0xaa, 0xaa, 0x55, 0x55, 0xff, 0xff, 0x55, 0x55, 0xff, 0xff };
u8 default_blu[16] = { 0x00, 0x00, 0x00, 0x00, 0xaa, 0xaa, 0xaa, 0xaa, 0x55, 0x55, 0x55, 0x55, 0xff, 0xff, 0xff, 0xff };
/* -1: the display back-end chooses whether cursors show. */
int global_cursor_default = -1;
/* No console is blanked. */
int console_blanked;
/* Accepts every size without changing the console. */
int vc_resize(vc_record *, unsigned, unsigned) { return 0; }
