/*
 * The virtual terminals' services for the rest of the kernel: the
 * emulator, console lifecycle and switching, blanking and console
 * control, the screen-memory devices and the VT ioctls. Everything here
 * expects the console lock unless its comment says it takes it.
 */
#pragma once

#include <qarno/console_struct.h>
#include <qarno/notifier.h>
#include <qarno/types.h>

struct consw;
struct file_operations;
struct tty_driver;
struct tty_port;
struct tty_struct;
struct work_item;

/* ---- The emulator ---- */

/* Events on vt_notifier_list; the data is a vt_notifier_param. */
enum : unsigned long {
	VT_ALLOCATE = 1,
	VT_DEALLOCATE = 2,
	VT_WRITE = 3,	 /* a character stored, or a cursor movement */
	VT_UPDATE = 4,	 /* the screen changed */
	VT_PREWRITE = 5, /* a character is about to be written; stop drops it */
};

struct vt_notifier_param {
	vc_record *vc;
	unsigned c;
};

/* Bytes consumed; the body behind the console tty's write. Takes the console lock. */
int do_con_write(tty_struct *tty, const u8 *buf, int count);
void gotoxy(vc_record *vc, int new_x, int new_y);
/* new_y counts from top in origin mode. */
void gotoxay(vc_record *vc, int new_x, int new_y);
void set_origin(vc_record *vc);
void update_attr(vc_record *vc);
u8 build_attr(vc_record *vc, u8 color, u8 intensity, u8 blink, u8 underline, u8 reverse, u8 italic);
void hide_cursor(vc_record *vc);
void set_cursor(vc_record *vc);
void add_softcursor(vc_record *vc);
/* Draws count cells from start (an address inside the screen). */
void do_update_region(vc_record *vc, unsigned long start, int count);
void update_region(vc_record *vc, unsigned long start, int count);
void scrup(vc_record *vc, unsigned t, unsigned b, int nr);
void scrdown(vc_record *vc, unsigned t, unsigned b, int nr);
void lf(vc_record *vc);
void csi_J(vc_record *vc, int vpar);
void reset_terminal(vc_record *vc, int do_clear);
void vc_init(vc_record *vc, unsigned rows, unsigned cols, int do_clear);
void visual_init(vc_record *vc, int num, int init);
void set_palette(vc_record *vc);
void reset_palette(vc_record *vc);
/* Answers p into the port's input as normal bytes. */
void respond_string(const char *p, tty_port *port);
int register_vt_notifier(notifier_block *nb);
int unregister_vt_notifier(notifier_block *nb);

extern int last_console;
extern int want_console; /* -1: no switch pending */
extern int console_blanked; /* 0, or 1 + the blanked console's number */
extern tty_driver *console_driver;
extern vc_record *master_display_fg;
extern int softcursor_original; /* -1, or the cell under the software cursor */
extern const consw *conswitchp;
extern const u8 color_table[16];
extern u8 default_red[16], default_grn[16], default_blu[16];
extern int default_utf8;
extern int global_cursor_default;
extern int cur_default;
extern int default_italic_color, default_underline_color;
/* Posted with a vt_notifier_param. */
extern atomic_notifier_head vt_notifier_list;

/* ---- Console lifecycle, display back-ends and switching ---- */

bool vc_cons_allocated(unsigned i);
/* 0, -ENXIO for i >= MAX_NR_CONSOLES, -ENOMEM. */
int vc_allocate(unsigned i);
void vc_deallocate(unsigned i);
int vc_resize(vc_record *vc, unsigned cols, unsigned rows);
int vc_do_resize(tty_struct *tty, vc_record *vc, unsigned cols, unsigned lines);
int register_con_driver(const consw *csw, int first, int last);
int do_register_con_driver(const consw *csw, int first, int last);
int unregister_con_driver(const consw *csw);
int do_unregister_con_driver(const consw *csw);
void give_up_console(const consw *csw);
int take_over_console(const consw *csw, int first, int last, int deflt);
int do_take_over_console(const consw *csw, int first, int last, int deflt);
int con_is_bound(const consw *csw);
/* 0, or -EINVAL when console n cannot be switched to now; the switch runs later. */
int set_console(int n);
void schedule_console_callback();
void redraw_screen(vc_record *vc, int is_switch);
/* From tty_init: /dev/tty0, the screen-memory devices, the console tty driver, keyboard and maps. */
void vty_init(const file_operations *console_fops);

extern const consw *con_driver_map[MAX_NR_CONSOLES];
/* Runs console_callback. */
extern work_item console_work;

inline void vc_notify(vc_record *vc, unsigned long event)
{
	vt_notifier_param param = { vc, 0 };
	atomic_notifier_call_chain(&vt_notifier_list, event, &param);
}

/* ---- Blanking, colour map, fonts, console control ---- */

struct console_font_op {
	unsigned op;	/* KD_FONT_OP_* */
	unsigned flags;	/* KD_FONT_FLAG_* */
	unsigned width, height;
	unsigned charcount;
	u8 *data;	/* user memory: 32 rows of (width + 7) / 8 bytes per glyph */
};
static_assert(sizeof(console_font_op) == 24);

enum : unsigned {
	KD_FONT_OP_SET = 0,
	KD_FONT_OP_GET = 1,
	KD_FONT_OP_SET_DEFAULT = 2,
	KD_FONT_OP_COPY = 3,
};
enum : unsigned {
	KD_FONT_FLAG_DONT_RECALC = 1,
	KD_FONT_FLAG_OLD = 0x80000000,
};

/* blank_state: off, waiting to blank, waiting for the power-saving step. */
enum : int { BLANK_OFF = 0, BLANK_NORMAL_WAIT = 1, BLANK_VESA_WAIT = 2 };

void do_blank_screen(int entering_gfx);
void do_unblank_screen(int leaving_gfx);
/* Any context without the console lock: the oops path calls it. */
void unblank_screen();
void poke_blanked_console();
void scrollback(vc_record *vc, int lines);
void scrollfront(vc_record *vc, int lines);
/* Take the console lock. 0 or -EFAULT. */
int con_set_cmap(u8 *arg);
int con_get_cmap(u8 *arg);
int con_font_op(vc_record *vc, console_font_op *op);
int tiocqarno(tty_struct *tty, unsigned long arg);
void invert_screen(vc_record *vc, int offset, int count, int viewed);
void complement_pos(vc_record *vc, int offset);
u16 screen_glyph(vc_record *vc, int offset);
u16 *screen_pos(vc_record *vc, int w_offset, int viewed);
void mouse_report(tty_struct *tty, int butt, int mrx, int mry);
int mouse_reporting();
void getconsxy(vc_record *vc, u8 *p);
void putconsxy(vc_record *vc, const u8 *p);
u16 vcs_scr_readw(vc_record *vc, const u16 *org);
void vcs_scr_writew(vc_record *vc, u16 val, u16 *org);
void vcs_scr_updated(vc_record *vc);
int con_debug_enter(vc_record *vc);
int con_debug_leave();

extern int blankinterval; /* seconds; 0 never */
extern int vesa_off_interval;
extern int vesa_blank_mode;
extern int blank_state; /* BLANK_* */
extern int blank_timer_expired;
extern int ignore_poke;
extern int (*console_blank_hook)(int);
extern int scrollback_delta;
extern int do_poke_blanked_console;
/* Runs the blanking when blankinterval has passed without output or keys. */
extern struct timer_list console_timer;
/* console_timer's function. */
void blank_screen_t(unsigned long dummy);

/* ---- Selection ---- */

void clear_selection();
int set_selection(const void *arg, tty_struct *tty);
int paste_selection(tty_struct *tty);
int sel_loadlut(const void *arg);
extern vc_record *sel_cons;

/* ---- Screen-memory devices ---- */

void vcs_make_sysfs(int index);
void vcs_remove_sysfs(int index);
int vcs_init();

/* ---- VT ioctls and the switch protocol ---- */

enum : unsigned {
	VT_EVENT_SWITCH = 1,
	VT_EVENT_BLANK = 2,
	VT_EVENT_UNBLANK = 4,
	VT_EVENT_RESIZE = 8,
};

int vt_ioctl(tty_struct *tty, unsigned cmd, unsigned long arg);
void vt_event_post(unsigned event, unsigned old, unsigned new_vt);
/* 0 when console n (counted from 1) is shown, or -EINTR. */
int vt_waitactive(int n);
void change_console(vc_record *new_vc);
void complete_change_console(vc_record *vc);
void reset_vc(vc_record *vc);
void vc_SAK(work_item *work);
int vt_move_to_console(unsigned vt, int alloc);
void pm_set_vt_switch(int do_switch);

extern u8 vt_dont_switch;

/* Who the spawn-console key signals: set by an ioctl, read by the keyboard. */
struct vt_spawn_console {
	struct pid *pid;
	int sig;
};
extern vt_spawn_console vt_spawn_con;
