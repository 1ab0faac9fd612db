/*
 * The display back-end that draws nothing: the virtual terminals keep
 * their cells in memory and run on a fixed 80x25 geometry.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/vt_kern.h>

// Almost every hook in this back-end is an empty stub or returns 0; only the init hook changes a
// console, giving it colour and the fixed geometry. The hooks are reached through the dummy_con
// table, which vgacon_startup also installs as conswitchp when it finds no usable text adapter,
// returning the name given here.
static const char *dummycon_startup()
{
	return "dummy device";
}

static void dummycon_init(vc_record *vc, int init)
{
	// On first set-up the size is stored straight into the fields; a console that is already
	// running goes through vc_resize instead.
	vc->can_do_color = 1;
	if (init) {
		vc->cols = 80;
		vc->rows = 25;
	} else {
		vc_resize(vc, 80, 25);
	}
}

static void dummycon_vc(vc_record *) {}
static void dummycon_clear(vc_record *, int, int, int, int) {}
static void dummycon_putc(vc_record *, int, int, int) {}
static void dummycon_putcs(vc_record *, const u16 *, int, int, int) {}
static void dummycon_cursor(vc_record *, int) {}
static int dummycon_scroll(vc_record *, int, int, int, int) { return 0; }
static void dummycon_bmove(vc_record *, int, int, int, int, int, int) {}
static int dummycon_vc_int(vc_record *) { return 0; }
static int dummycon_blank(vc_record *, int, int) { return 0; }
static int dummycon_font_set(vc_record *, console_font *, unsigned) { return 0; }
static int dummycon_font_get(vc_record *, console_font *) { return 0; }
static int dummycon_font_default(vc_record *, console_font *, char *) { return 0; }
static int dummycon_int(vc_record *, int) { return 0; }
static int dummycon_set_palette(vc_record *, const unsigned char *) { return 0; }

// Hooks with the same signature share one stub, and members not named here are null. constinit
// makes the table constant-initialised, so it is usable before any constructor runs.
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
