/*
 * The display back-end that draws nothing: the virtual terminals keep
 * their cells in memory and run on a fixed 80x25 geometry.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>

static const char *dummycon_startup()
{
	return "dummy device";
}

static void dummycon_init(vc_data *vc, int init)
{
	vc->vc_can_do_color = 1;
	if (init) {
		vc->vc_cols = 80;
		vc->vc_rows = 25;
	}
}

static void dummycon_vc(vc_data *) {}
static void dummycon_clear(vc_data *, int, int, int, int) {}
static void dummycon_putc(vc_data *, int, int, int) {}
static void dummycon_putcs(vc_data *, const u16 *, int, int, int) {}
static void dummycon_cursor(vc_data *, int) {}
static int dummycon_scroll(vc_data *, int, int, int, int) { return 0; }
static void dummycon_bmove(vc_data *, int, int, int, int, int, int) {}
static int dummycon_vc_int(vc_data *) { return 0; }
static int dummycon_blank(vc_data *, int, int) { return 0; }
static int dummycon_font_set(vc_data *, console_font *, unsigned) { return 0; }
static int dummycon_font_get(vc_data *, console_font *) { return 0; }
static int dummycon_font_default(vc_data *, console_font *, char *) { return 0; }
static int dummycon_int(vc_data *, int) { return 0; }
static int dummycon_set_palette(vc_data *, const unsigned char *) { return 0; }

constinit const consw dummy_con = {
	.owner = nullptr,
	.con_startup = dummycon_startup,
	.con_init = dummycon_init,
	.con_deinit = dummycon_vc,
	.con_clear = dummycon_clear,
	.con_putc = dummycon_putc,
	.con_putcs = dummycon_putcs,
	.con_cursor = dummycon_cursor,
	.con_scroll = dummycon_scroll,
	.con_bmove = dummycon_bmove,
	.con_switch = dummycon_vc_int,
	.con_blank = dummycon_blank,
	.con_font_set = dummycon_font_set,
	.con_font_get = dummycon_font_get,
	.con_font_default = dummycon_font_default,
	.con_font_copy = dummycon_int,
	.con_resize = nullptr,
	.con_set_palette = dummycon_set_palette,
	.con_scrolldelta = dummycon_int,
};
