/*
 * The console ttys' control requests, and console switching.
 *
 * A switch away from a console in process mode asks its controlling
 * process with relsig and waits for that process's VT_RELDISP; the
 * console switched to is told with acqsig. A process that is gone when
 * signalled loses the console to automatic mode, so a switch never waits
 * on nobody. Every mode change and switch runs under the console lock.
 */
#include <qarno/capability.h>
#include <qarno/console.h>
#include <qarno/consolemap.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/hardirq.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kbd_kern.h>
#include <qarno/kd.h>
#include <qarno/pid.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/tty.h>
#include <qarno/tty_driver.h>
#include <qarno/tty_ldisc.h>
#include <qarno/uaccess.h>
#include <qarno/vt_kern.h>
#include "vt_event.h"

// Answers the ioctl requests made on a console's tty and carries out the handshake of a console
// switch. vt_ioctl finds the console from the tty, works out once whether the caller may change
// it, and dispatches to helpers that copy fixed-size records from and to user memory. A switch
// comes from set_console through queued work to change_console, which either calls
// complete_change_console at once or parks the target in vt_newvt until VT_RELDISP arrives.
// vt_mode, vt_pid and vt_newvt describe one owner together, and reset_vc puts all three back to
// automatic mode.
u8 vt_dont_switch;
// The process and signal registered through KDSIGACCEPT. pid holds a reference, and both fields
// change together with interrupts off.
constinit vt_spawn_console vt_spawn_con;

namespace {

/* The console lock as a scope. */
struct console_section {
	using object = void;
	using state = int;
	// There is no object to lock, so the pointer is ignored; the comma expression takes the lock
	// and yields 0 as a dummy state.
	static int lock(void *) { return console_lock(), 0; }
	static void unlock(void *, int) { console_unlock(); }
};

/* Set around suspend: the console switch there is skipped. [C] */
u8 disable_vt_switch;

enum : unsigned {
	TIOCQARNO = 0x5483,
	VT_OPENQRY = 0x5600,
	VT_GETMODE = 0x5601,
	VT_SETMODE = 0x5602,
	VT_GETSTATE = 0x5603,
	VT_RELDISP = 0x5605,
	VT_ACTIVATE = 0x5606,
	VT_WAITACTIVE = 0x5607,
	VT_DISALLOCATE = 0x5608,
	VT_RESIZE = 0x5609,
	VT_RESIZEX = 0x560A,
	VT_LOCKSWITCH = 0x560B,
	VT_UNLOCKSWITCH = 0x560C,
	VT_GETHIFONTMASK = 0x560D,
	VT_WAITEVENT = 0x560E,
	VT_SETACTIVATE = 0x560F,
};

constexpr unsigned KB_101 = 2;
constexpr unsigned KD_TEXT0 = 2, KD_TEXT1 = 3;
constexpr unsigned PIT_TICK_RATE = 1193182;
constexpr unsigned VT_MAX_EVENT = 15;

struct vt_stat {
	u16 v_active; /* counted from 1 */
	u16 v_signal; /* not written */
	u16 v_state;  /* bit n: console n has an open tty */
};
static_assert(sizeof(vt_stat) == 6);

struct vt_sizes {
	u16 v_rows, v_cols;
	u16 v_scrollsize; /* ignored */
};
static_assert(sizeof(vt_sizes) == 6);

struct vt_consize {
	u16 v_rows, v_cols;
	u16 v_vlin; /* pixel lines; 0: the console's own */
	u16 v_clin; /* character height */
	u16 v_vcol; /* pixel columns */
	u16 v_ccol; /* character width */
};
static_assert(sizeof(vt_consize) == 12);

struct vt_setactivate {
	u32 console; /* counted from 1 */
	vt_mode mode;
};
static_assert(sizeof(vt_setactivate) == 12);

struct consolefontdesc {
	u16 charcount;
	u16 charheight;
	u8 *chardata; /* user memory */
};
// The size of 8 holds only with 4-byte pointers, so the build stops on a target where the record
// would be laid out differently.
static_assert(sizeof(consolefontdesc) == 8);

struct unimapdesc {
	u16 entry_ct;
	unipair *entries; /* user memory */
};
static_assert(sizeof(unimapdesc) == 8 && __builtin_offsetof(unimapdesc, entries) == 4);

/* The 6-byte record of a map clear; its values are not used. */
struct unimapinit {
	u16 advised_hashsize, advised_hashstep, advised_hashlevel;
};
static_assert(sizeof(unimapinit) == 6);

// Copies exactly sizeof(T) bytes, so T must have the layout user space passes; the static_asserts
// above pin it.
template <typename T> int read_record(T *dst, unsigned long arg)
{
	return user_read_block(dst, reinterpret_cast<const void *>(arg), sizeof(T)) ? -EFAULT : 0;
}

template <typename T> int write_record(unsigned long arg, const T &src)
{
	return user_write_block(reinterpret_cast<void *>(arg), &src, sizeof(T)) ? -EFAULT : 0;
}

/* Console i (from 0) has a tty somebody holds open. */
bool vt_in_use(int i)
{
	// console_driver is null until vty_init allocates it; before that no console counts as open.
	tty_struct *tty = console_driver ? console_driver->ttys[i] : nullptr;
	return tty && tty->count;
}

/* A console that does not exist holds no selection, even while nothing is selected. */
bool vt_busy(int i) { return vt_in_use(i) || i == fg_console || (sel_cons && vc_cons[i].d == sel_cons); }

/* The caller becomes the console's controlling process. [C] */
void take_vt_pid(vc_record *vc)
{
	// A non-null vt_pid owns one reference, which is given back here or in reset_vc.
	put_pid(vc->vt_pid);
	vc->vt_pid = get_task_pid(get_current(), PIDTYPE_PID);
}

/* Only automatic and process mode exist: a negative byte is no mode either. */
bool valid_vt_mode(const vt_mode &m) { return static_cast<u8>(m.mode) <= VT_PROCESS; }

// Blanks or unblanks the screen itself, so vc must already be the shown console when this is
// called.
void blank_for_mode(vc_record *vc)
{
	if (vc->mode == KD_TEXT)
		do_unblank_screen(1);
	else
		do_blank_screen(1);
}

// num counts from 0. Console 0 is never freed, and asking for it when it is idle still returns 0,
// as does a console that is not allocated.
int vt_disallocate(unsigned num)
{
	// The check and the freeing share one hold of the lock, because con_install and the switch
	// code change the same state under it.
	guard<console_section> g;
	if (vt_busy(num))
		return -EBUSY;
	if (num && vc_cons_allocated(num))
		vc_deallocate(num);
	return 0;
}

void vt_disallocate_all()
{
	guard<console_section> g;
	for (int i = 1; i < MAX_NR_CONSOLES; i++)
		if (vc_cons_allocated(i) && !vt_busy(i))
			vc_deallocate(i);
}

/* The acknowledgement of a release or an acquisition. [C] */
int vt_reldisp(vc_record *vc, unsigned swap)
{
	if (vc->vt_mode.mode != VT_PROCESS)
		return -EINVAL;
	// With no switch pending, the only valid answer is the acknowledgement of an acquisition, and
	// that leaves nothing to do.
	if (vc->vt_newvt < 0)
		return swap == VT_ACKACQ ? 0 : -EINVAL;
	int newvt = vc->vt_newvt;
	// Cleared before the answer is looked at, so a request is answered once; a second release
	// finds nothing pending and gets -EINVAL.
	vc->vt_newvt = -1;
	if (swap == 0)
		return 0; /* the process keeps its console */
	// The target may have been deallocated while the process was deciding, so it is allocated
	// again if need be. On failure the shown console stays.
	if (int err = vc_allocate(newvt))
		return err;
	complete_change_console(vc_cons[newvt].d);
	return 0;
}

/*
 * Every console to cols x rows as user space asked; scan lines and font
 * height when non-zero. The first console's refusal is the answer, so a
 * size no console took is not reported as done.
 */
int resize_all(unsigned cols, unsigned rows, unsigned scan_lines, unsigned font_height)
{
	int ret = 0;
	for (int i = 0; i < MAX_NR_CONSOLES; i++) {
		// The lock is dropped between consoles, which is why each record pointer is read afresh
		// under it.
		guard<console_section> g;
		vc_record *c = vc_cons[i].d;
		if (!c)
			continue;
		if (scan_lines)
			c->scan_lines = scan_lines;
		if (font_height)
			c->font.height = font_height;
		c->resize_user = 1;
		int err = vc_resize(c, cols, rows);
		if (err && !ret)
			ret = err;
	}
	return ret;
}

// Derives rows and columns from pixel sizes where they are given and refuses contradictions. With
// v_vlin 400 and v_clin 16 the rows come to 25: a v_rows of 0 becomes 25, 25 passes and 30 gives
// -EINVAL. Without v_clin, or without both v_vcol and v_ccol, the caller's own count stands. The
// result goes to all consoles; vc only supplies the default scan lines.
int vt_resizex(vc_record *vc, unsigned long arg)
{
	vt_consize v;
	if (read_record(&v, arg))
		return -EFAULT;
	if (!v.v_vlin)
		v.v_vlin = vc->scan_lines;
	if (v.v_clin) {
		// The division drops leftover lines, so 410 lines of height 16 also make 25 rows.
		unsigned rows = v.v_vlin / v.v_clin;
		if (v.v_rows != rows) {
			if (v.v_rows)
				return -EINVAL;
			v.v_rows = rows;
		}
	}
	if (v.v_vcol && v.v_ccol) {
		unsigned cols = v.v_vcol / v.v_ccol;
		if (v.v_cols != cols) {
			if (v.v_cols)
				return -EINVAL;
			v.v_cols = cols;
		}
	}
	// Tested before resize_all, so a height that is too large changes no console.
	if (v.v_clin > 32)
		return -EINVAL;
	return resize_all(v.v_cols, v.v_rows, v.v_vlin, v.v_clin);
}

int vt_resize(unsigned long arg)
{
	vt_sizes s;
	if (read_record(&s, arg))
		return -EFAULT;
	return resize_all(s.v_cols, s.v_rows, 0, 0);
}

int activate_with_mode(unsigned long arg)
{
	vt_setactivate vsa;
	if (read_record(&vsa, arg))
		return -EFAULT;
	// Zero needs its own test: console - 1 would wrap to a huge index.
	if (vsa.console == 0 || vsa.console > (unsigned)MAX_NR_CONSOLES)
		return -ENXIO;
	if (!valid_vt_mode(vsa.mode))
		return -EINVAL;
	unsigned n = vsa.console - 1;
	// The mode, the owner and the request are set under one hold of the lock. console_callback
	// needs the same lock, so the switch cannot run before the target has its new owner.
	guard<console_section> g;
	if (int err = vc_allocate(n))
		return err;
	vc_record *nvc = vc_cons[n].d;
	nvc->vt_mode = vsa.mode;
	nvc->vt_mode.frsig = 0;
	take_vt_pid(nvc);
	set_console(n);
	return 0;
}

// The fixed-format font calls: arg is the bare glyph buffer, for 256 characters 8 pixels wide. A
// read offers room for a height of 32; a write carries no height, so 0 is passed. Both act on the
// shown console, not on the tty's own.
int font_request(unsigned cmd, unsigned long arg, bool perm)
{
	console_font_op op = { .op = KD_FONT_OP_GET, .flags = KD_FONT_FLAG_OLD, .width = 8, .height = 32,
			       .charcount = 256, .data = reinterpret_cast<u8 *>(arg) };
	if (cmd == PIO_FONT) {
		if (!perm)
			return -EPERM;
		op.op = KD_FONT_OP_SET;
		op.flags |= KD_FONT_FLAG_DONT_RECALC;
		op.height = 0;
	}
	return con_font_op(vc_cons[fg_console].d, &op);
}

int fontx_request(unsigned cmd, unsigned long arg, bool perm)
{
	consolefontdesc desc;
	if (read_record(&desc, arg))
		return -EFAULT;
	if (cmd == PIO_FONTX && !perm)
		return -EPERM;
	console_font_op op = { .op = cmd == PIO_FONTX ? KD_FONT_OP_SET : KD_FONT_OP_GET, .flags = KD_FONT_FLAG_OLD,
			       .width = 8, .height = desc.charheight, .charcount = desc.charcount,
			       .data = desc.chardata };
	if (int err = con_font_op(vc_cons[fg_console].d, &op))
		return err;
	if (cmd == PIO_FONTX)
		return 0;
	// op now holds the height and count of the font that was read; they replace the values the
	// caller sent in, while chardata goes back unchanged.
	desc.charheight = (u16)op.height;
	desc.charcount = (u16)op.charcount;
	return write_record(arg, desc);
}

int fontop_request(vc_record *vc, unsigned long arg, bool perm)
{
	console_font_op op;
	if (read_record(&op, arg))
		return -EFAULT;
	if (!perm && op.op != KD_FONT_OP_GET)
		return -EPERM;
	if (int err = con_font_op(vc, &op))
		return err;
	return write_record(arg, op);
}

int unimap_request(vc_record *vc, unsigned cmd, unsigned long arg, bool perm)
{
	unimapdesc ud;
	if (read_record(&ud, arg))
		return -EFAULT;
	if (cmd == PIO_UNIMAP)
		return perm ? con_set_unimap(vc, ud.entry_ct, ud.entries) : -EPERM;
	// Without permission, a map can be read only through the tty of the shown console.
	if (!perm && fg_console != vc->num)
		return -EPERM;
	// arg is a user address. Only the address of its entry_ct field is formed here; nothing is
	// read through it directly.
	return con_get_unimap(vc, ud.entry_ct, &reinterpret_cast<unimapdesc *>(arg)->entry_ct, ud.entries);
}

int set_display_mode(vc_record *vc, unsigned long arg)
{
	switch (arg) {
	case KD_GRAPHICS:
		break;
	// Both are other spellings of KD_TEXT and are stored as it, so comparisons with KD_TEXT
	// elsewhere hold.
	case KD_TEXT0:
	case KD_TEXT1:
		arg = KD_TEXT;
		break;
	case KD_TEXT:
		break;
	default:
		return -EINVAL;
	}
	guard<console_section> g;
	if (vc->mode == arg)
		return 0;
	vc->mode = (u8)arg;
	// A hidden console only records its mode; complete_change_console compares the modes when it
	// is shown and blanks or unblanks then.
	if (vc->num == fg_console)
		blank_for_mode(vc);
	return 0;
}

int set_spawn_signal(unsigned long arg, bool perm)
{
	if (!perm || !capable(CAP_KILL))
		return -EPERM;
	if (arg < 1 || arg > (unsigned long)_NSIG || arg == SIGKILL)
		return -EINVAL;
	// The new reference is taken before interrupts go off and the old one dropped after they are
	// back, leaving only the swap inside. No interrupt on this CPU can see the new pid with the
	// old signal.
	pid *me = get_task_pid(get_current(), PIDTYPE_PID);
	pid *old;
	{
		guard<irqsave> g;
		old = vt_spawn_con.pid;
		vt_spawn_con.pid = me;
		vt_spawn_con.sig = (int)arg;
	}
	put_pid(old);
	return 0;
}

int keyboard_rate(unsigned long arg)
{
	if (!capable(CAP_SYS_TTY_CONFIG))
		return -EPERM;
	kbd_repeat rep;
	if (read_record(&rep, arg))
		return -EFAULT;
	if (int err = kbd_rate(&rep))
		return err;
	return write_record(arg, rep);
}

// The high 16 bits are a duration in milliseconds, the low 16 a timer divisor. For 0x006404A9 that
// is 100 ms and 1193, and 1193182 / 1193 gives 1000 Hz. A zero duration or divisor gives frequency
// 0, which also avoids a division by zero.
int make_tone(unsigned long arg)
{
	unsigned ticks = msecs_to_jiffies((arg >> 16) & 0xffff);
	unsigned count = ticks ? (arg & 0xffff) : 0;
	kd_mksound(count ? PIT_TICK_RATE / count : 0, ticks);
	return 0;
}

/* The first console with no open tty, counted from 1, or -1. */
int first_free_console()
{
	for (int i = 0; i < MAX_NR_CONSOLES; i++)
		if (!vt_in_use(i))
			return i + 1;
	return -1;
}

int get_state(unsigned long arg)
{
	vt_stat *st = reinterpret_cast<vt_stat *>(arg);
	if (user_write_value(fg_console + 1, &st->v_active))
		return -EFAULT;
	// Bit 0 is set in every answer and console i, counted from 0, takes bit i + 1. With consoles 0
	// and 2 open the state is 1 + 2 + 8 = 11. The mask ends at 0x8000, so only the first 15
	// consoles can be reported.
	u16 state = 1;
	for (int i = 0, mask = 2; i < MAX_NR_CONSOLES && mask <= 0x8000; i++, mask <<= 1)
		if (vt_in_use(i))
			state |= mask;
	return user_write_value(state, &st->v_state);
}

int wait_event_request(unsigned long arg)
{
	vt_event_wait vw;
	if (read_record(&vw.event, arg))
		return -EFAULT;
	// Only the low four event bits are known; a request with another bit set is refused rather
	// than waited on.
	if (vw.event.event & ~VT_MAX_EVENT)
		return -EINVAL;
	if (int err = vt_event_wait_for(&vw))
		return err;
	return write_record(arg, vw.event);
}

} // namespace

void reset_vc(vc_record *vc)
{
	vc->mode = KD_TEXT;
	vt_reset_unicode(vc->num);
	vc->vt_mode = { .mode = VT_AUTO, .waitv = 0, .relsig = 0, .acqsig = 0, .frsig = 0 };
	put_pid(vc->vt_pid);
	vc->vt_pid = nullptr;
	// Forgets a switch that was waiting for the old owner, so a later owner does not find it
	// pending.
	vc->vt_newvt = -1;
	if (!in_interrupt())
		reset_palette(vc);
}

// Runs as queued work. The work item sits inside the console's table entry, so container_of finds
// the entry, and its d is null if the console was deallocated before the work ran.
void vc_SAK(work_item *work)
{
	vc *vc_con = container_of(work, vc, SAK_work);
	guard<console_section> g;
	if (vc_record *v = vc_con->d) {
		if (tty_struct *tty = v->port.tty)
			__do_SAK(tty);
		reset_vc(v);
	}
}

// Call with the console lock held. last_console and old_mode must be taken before redraw_screen,
// because that moves fg_console to the new console.
void complete_change_console(vc_record *vc)
{
	last_console = fg_console;
	u8 old_mode = vc_cons[fg_console].d->mode;
	redraw_screen(vc, 1);
	// Must come before the signal: once acqsig is delivered the owner may start drawing, and
	// blanking would then hit its output.
	if (old_mode != vc->mode)
		blank_for_mode(vc);
	if (vc->vt_mode.mode == VT_PROCESS && kill_pid(vc->vt_pid, vc->vt_mode.acqsig, 1)) {
		/* The owner is gone: the console is nobody's, and shown as text. */
		reset_vc(vc);
		if (old_mode != vc->mode)
			blank_for_mode(vc);
	}
	// Posted last, so those who wait for the switch find it finished.
	vt_event_post(VT_EVENT_SWITCH, last_console, vc->num);
}

void change_console(vc_record *new_vc)
{
	if (!new_vc || new_vc->num == fg_console || vt_dont_switch)
		return;
	vc_record *vc = vc_cons[fg_console].d;
	if (vc->vt_mode.mode == VT_PROCESS) {
		// Recorded before relsig is sent, so the VT_RELDISP it provokes finds the target. A later
		// request overwrites it, and the last target wins.
		vc->vt_newvt = new_vc->num;
		if (kill_pid(vc->vt_pid, vc->vt_mode.relsig, 1) == 0)
			return; /* its VT_RELDISP completes the switch */
		// This also sets the mode to KD_TEXT, so the graphics test below does not hold up the
		// switch away from a dead owner.
		reset_vc(vc);
	}
	if (vc->mode == KD_GRAPHICS)
		return;
	complete_change_console(new_vc);
}

int vt_ioctl(tty_struct *tty, unsigned cmd, unsigned long arg)
{
	vc_record *vc = static_cast<vc_record *>(tty->driver_data);
	unsigned console = vc->num;
	if (!vc_cons_allocated(console))
		return -ENOIOCTLCMD;
	// Either the caller's controlling tty is this one or it has the capability. Several read
	// requests below do not ask for it.
	bool perm = get_current()->signal->tty == tty || capable(CAP_SYS_TTY_CONFIG);
	void *up = reinterpret_cast<void *>(arg);

	switch (cmd) {
	case TIOCQARNO:
		// Not the same as perm: a caller from another tty needs CAP_SYS_ADMIN here.
		if (get_current()->signal->tty != tty && !capable(CAP_SYS_ADMIN))
			return -EPERM;
		return tiocqarno(tty, arg);
	case KIOCSOUND:
		if (!perm)
			return -EPERM;
		kd_mksound(arg ? PIT_TICK_RATE / arg : 0, 0);
		return 0;
	case KDMKTONE:
		return perm ? make_tone(arg) : -EPERM;
	case KDGKBTYPE:
		return user_write_value(KB_101, static_cast<u8 *>(up));
	case KDSETMODE:
		return perm ? set_display_mode(vc, arg) : -EPERM;
	case KDGETMODE:
		return user_write_value(vc->mode, static_cast<int *>(up));
	case KDMAPDISP:
	case KDUNMAPDISP:
		return -EINVAL;
	case KDSKBMODE: {
		if (!perm)
			return -EPERM;
		int ret = vt_do_kdskbmode(console, arg);
		// Input queued so far was produced in the old keyboard mode and would be misread in the
		// new one.
		if (ret == 0)
			tty_ldisc_flush(tty);
		return ret;
	}
	case KDGKBMODE:
		return user_write_value(vt_do_kdgkbmode(console), static_cast<int *>(up));
	case KDSKBMETA:
		return vt_do_kdskbmeta(console, arg);
	case KDGKBMETA:
		return user_write_value(vt_do_kdgkbmeta(console), static_cast<int *>(up));
	case KDGETKEYCODE:
	case KDSETKEYCODE:
		return vt_do_kbkeycode_ioctl(cmd, up, perm);
	case KDGKBENT:
	case KDSKBENT:
		return vt_do_kdsk_ioctl(cmd, up, perm, console);
	case KDGKBSENT:
	case KDSKBSENT:
		return vt_do_kdgkb_ioctl(cmd, up, perm);
	case KDGKBDIACR:
	case KDGKBDIACRUC:
	case KDSKBDIACR:
	case KDSKBDIACRUC:
		return vt_do_diacrit(cmd, up, perm);
	case KDGKBLED:
	case KDSKBLED:
	case KDGETLED:
	case KDSETLED:
		return vt_do_kdskled(console, cmd, arg, perm);
	case KDSIGACCEPT:
		return set_spawn_signal(arg, perm);
	case KDKBDREP:
		return keyboard_rate(arg);
	case GIO_SCRNMAP:
		return con_get_trans_old(static_cast<u8 *>(up));
	case PIO_SCRNMAP:
		return perm ? con_set_trans_old(static_cast<u8 *>(up)) : -EPERM;
	case GIO_UNISCRNMAP:
		return con_get_trans_new(static_cast<u16 *>(up));
	case PIO_UNISCRNMAP:
		return perm ? con_set_trans_new(static_cast<u16 *>(up)) : -EPERM;
	case GIO_UNIMAP:
	case PIO_UNIMAP:
		return unimap_request(vc, cmd, arg, perm);
	case PIO_UNIMAPCLR: {
		if (!perm)
			return -EPERM;
		unimapinit ui;
		if (read_record(&ui, arg))
			return -EFAULT;
		return con_clear_unimap(vc, &ui);
	}
	case GIO_FONT:
	case PIO_FONT:
		return font_request(cmd, arg, perm);
	case GIO_FONTX:
	case PIO_FONTX:
		return fontx_request(cmd, arg, perm);
	case PIO_FONTRESET:
		return perm ? -ENOSYS : -EPERM;
	case KDFONTOP:
		return fontop_request(vc, arg, perm);
	case GIO_CMAP:
		return con_get_cmap(static_cast<u8 *>(up));
	case PIO_CMAP:
		return perm ? con_set_cmap(static_cast<u8 *>(up)) : -EPERM;
	case VT_OPENQRY:
		return user_write_value(first_free_console(), static_cast<int *>(up));
	case VT_GETMODE: {
		vt_mode m;
		{
			// The lock gives a consistent copy of the mode; the write to user memory, which may
			// sleep on a fault, comes after it is released.
			guard<console_section> g;
			m = vc->vt_mode;
		}
		return write_record(arg, m);
	}
	case VT_SETMODE: {
		if (!perm)
			return -EPERM;
		vt_mode m;
		if (read_record(&m, arg))
			return -EFAULT;
		if (!valid_vt_mode(m))
			return -EINVAL;
		guard<console_section> g;
		vc->vt_mode = m;
		// The caller's frsig is dropped, so VT_GETMODE reports 0 for it.
		vc->vt_mode.frsig = 0;
		take_vt_pid(vc);
		// The new owner was never sent relsig for a switch still pending, so that switch is
		// dropped.
		vc->vt_newvt = -1;
		return 0;
	}
	case VT_GETSTATE:
		return get_state(arg);
	case VT_RELDISP: {
		if (!perm)
			return -EPERM;
		guard<console_section> g;
		return vt_reldisp(vc, arg);
	}
	case VT_ACTIVATE: {
		if (!perm)
			return -EPERM;
		if (arg == 0 || arg > (unsigned long)MAX_NR_CONSOLES)
			return -ENXIO;
		guard<console_section> g;
		// Allocation has to come first, because set_console refuses a console that does not exist.
		if (int err = vc_allocate(arg - 1))
			return err;
		set_console(arg - 1);
		return 0;
	}
	case VT_SETACTIVATE:
		return perm ? activate_with_mode(arg) : -EPERM;
	case VT_WAITACTIVE:
		if (!perm)
			return -EPERM;
		if (arg == 0 || arg > (unsigned long)MAX_NR_CONSOLES)
			return -ENXIO;
		// Counts from 1, and is called without the console lock, which the awaited switch needs.
		return vt_waitactive((int)arg);
	case VT_DISALLOCATE:
		if (arg > (unsigned long)MAX_NR_CONSOLES)
			return -ENXIO;
		if (arg == 0) {
			vt_disallocate_all();
			return 0;
		}
		return vt_disallocate(arg - 1);
	case VT_RESIZE:
		return perm ? vt_resize(arg) : -EPERM;
	case VT_RESIZEX:
		return perm ? vt_resizex(vc, arg) : -EPERM;
	case VT_LOCKSWITCH:
	case VT_UNLOCKSWITCH:
		if (!capable(CAP_SYS_TTY_CONFIG))
			return -EPERM;
		vt_dont_switch = cmd == VT_LOCKSWITCH;
		return 0;
	case VT_GETHIFONTMASK:
		return user_write_value(vc->hi_font_mask, static_cast<u16 *>(up));
	case VT_WAITEVENT:
		return wait_event_request(arg);
	default:
		return -ENOIOCTLCMD;
	}
}

void pm_set_vt_switch(int do_switch)
{
	guard<console_section> g;
	disable_vt_switch = !do_switch;
}

// Switches to console vt, counted from 0, waits until it is shown and returns the console shown
// before. While switching is disabled it returns 0 without doing anything.
int vt_move_to_console(unsigned vt, int alloc)
{
	int prev;
	{
		guard<console_section> g;
		if (disable_vt_switch)
			return 0;
		prev = fg_console;
		if (alloc && vc_allocate(vt))
			return -ENOSPC;
		if (set_console(vt))
			return -EIO;
	}
	// The guard's scope has ended by now: console_callback needs the lock to perform the switch,
	// so waiting with it held would never finish.
	if (vt_waitactive(vt + 1))
		return -EINTR;
	return prev;
}
