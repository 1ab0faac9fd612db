/*
 * The virtual consoles' control request: selection, blanking, scrolling
 * and a few reports, chosen by the first byte of the argument.
 */
#include <qarno/capability.h>
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/kbd_kern.h>
#include <qarno/sched.h>
#include <qarno/uaccess.h>
#include <qarno/vt_kern.h>

enum : u8 {
	TIOCL_SETSEL = 2,
	TIOCL_PASTESEL = 3,
	TIOCL_UNBLANKSCREEN = 4,
	TIOCL_SELLOADLUT = 5,
	TIOCL_GETSHIFTSTATE = 6,
	TIOCL_GETMOUSEREPORTING = 7,
	TIOCL_SETVESABLANK = 10,
	TIOCL_SETKMSGREDIRECT = 11,
	TIOCL_GETFGCONSOLE = 12,
	TIOCL_SCROLLCONSOLE = 13,
	TIOCL_BLANKSCREEN = 14,
	TIOCL_BLANKEDSCREEN = 15,
	TIOCL_GETKMSGREDIRECT = 17,
};

static int set_vesa_blanking(const u8 *p)
{
	u8 mode;
	if (user_read_value(mode, p + 1))
		return -EFAULT;
	vesa_blank_mode = mode < 4 ? mode : 0;
	return 0;
}

int tiocqarno(tty_struct *tty, unsigned long arg)
{
	u8 *p = reinterpret_cast<u8 *>(arg);
	u8 type, data;
	if (get_current()->signal->tty != tty && !capable(CAP_SYS_ADMIN))
		return -EPERM;
	if (user_read_value(type, p))
		return -EFAULT;
	int ret = 0;
	switch (type) {
	case TIOCL_SETSEL:
		console_lock();
		ret = set_selection(p + 1, tty);
		console_unlock();
		break;
	case TIOCL_PASTESEL:
		ret = paste_selection(tty);
		break;
	case TIOCL_UNBLANKSCREEN:
		console_lock();
		unblank_screen();
		console_unlock();
		break;
	case TIOCL_SELLOADLUT:
		console_lock();
		ret = sel_loadlut(p);
		console_unlock();
		break;
	case TIOCL_GETSHIFTSTATE:
		data = vt_get_shift_state();
		ret = user_write_value(data, p);
		break;
	case TIOCL_GETMOUSEREPORTING:
		console_lock();
		data = mouse_reporting();
		console_unlock();
		ret = user_write_value(data, p);
		break;
	case TIOCL_SETVESABLANK:
		console_lock();
		ret = set_vesa_blanking(p);
		console_unlock();
		break;
	case TIOCL_GETKMSGREDIRECT:
		/* Kernel messages go to the serial console only. */
		ret = user_write_value(u8(0), p);
		break;
	case TIOCL_SETKMSGREDIRECT:
		if (!capable(CAP_SYS_ADMIN))
			ret = -EPERM;
		else if (user_read_value(data, p + 1))
			ret = -EFAULT;
		break;
	case TIOCL_GETFGCONSOLE:
		ret = fg_console;
		break;
	case TIOCL_SCROLLCONSOLE: {
		s32 lines;
		if (user_read_value(lines, reinterpret_cast<s32 *>(p + 4)))
			return -EFAULT;
		console_lock();
		scrollfront(vc_cons[fg_console].d, lines);
		console_unlock();
		break;
	}
	case TIOCL_BLANKSCREEN:
		console_lock();
		ignore_poke = 1;
		/* An explicit request blanks even when the timer is off or has not run. */
		if (!console_blanked)
			blank_state = BLANK_NORMAL_WAIT;
		do_blank_screen(0);
		console_unlock();
		break;
	case TIOCL_BLANKEDSCREEN:
		ret = console_blanked;
		break;
	default:
		ret = -EINVAL;
	}
	return ret;
}
