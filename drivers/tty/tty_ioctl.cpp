/*
 * Terminal settings: the speed codes and their encoding, applying new
 * termios with the locked bits kept, the mode ioctls in their termios,
 * termio and sgttyb forms, and the small driver services (flow, drain,
 * priority characters, flushing) the other terminal layers use.
 *
 * termios_mutex guards the termios, the locked termios and the window
 * size; readers copy under it. tty_set_termios notifies the driver and the
 * discipline with it held, so those must not take it again.
 */
#include <qarno/bitops.h>
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/pid.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/string.h>
#include <qarno/tty.h>
#include <qarno/uaccess.h>

// Converts between the forms in which terminal settings are written (ktermios, termio, sgttyb,
// ltchars and numeric speeds) and installs the result in the tty. A termios or sgttyb set request
// starts from a snapshot made by copy_termios, overlays the caller's record, and goes through
// tty_set_termios, which restores the locked parts before the driver and the discipline hear of
// the change. User memory is copied with termios_mutex released, so a page fault is not taken
// under it. tty_mode_ioctl picks the record format, and n_tty_ioctl_helper puts flow control and
// flushing in front of it. The remaining services wrap optional driver hooks and cope with an
// absent one.
const ktermios tty_std_termios = {
	.c_iflag = ICRNL | IXON,
	.c_oflag = OPOST | ONLCR,
	.c_cflag = B38400 | CS8 | CREAD | HUPCL,
	.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN,
	.c_line = N_TTY,
	.c_cc = { 3, 28, 127, 21, 1, 0, 0, 0, 17, 19, 26, 0, 18, 15, 23, 22, 4, 0 },
	.c_ispeed = 38400,
	.c_ospeed = 38400,
};

// Runs parallel to baud_bits: one index names the same speed in both, so entry 13 is 9600 with
// code 0xd and entry 16 is 57600 with code 0x1001. A new speed needs an entry at the same place in
// each table.
const speed_t baud_table[N_BAUD_TABLE] = {
	0,	50,	 75,	  110,	   134,	    150,     200,     300,     600,	1200,	 1800,
	2400,	4800,	 9600,	  19200,   38400,   57600,   115200,  230400,  460800,	500000,	 576000,
	921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000,
};

const tcflag_t baud_bits[N_BAUD_TABLE] = {
	0x0,	0x1,	0x2,	0x3,	0x4,	0x5,	0x6,	0x7,	0x8,	0x9,	0xa,
	0xb,	0xc,	0xd,	0xe,	0xf,	0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006,
	0x1007, 0x1008, 0x1009, 0x100a, 0x100b, 0x100c, 0x100d, 0x100e, 0x100f,
};

namespace {

/* set_termios options. */
constexpr int TERMIOS_FLUSH = 1, TERMIOS_WAIT = 2, TERMIOS_TERMIO = 4, TERMIOS_OLD = 8;

/* The old sgttyb record and its flags. */
struct sgttyb {
	u8 sg_ispeed;
	u8 sg_ospeed;
	u8 sg_erase;
	u8 sg_kill;
	int sg_flags;
};
// User programs pass this record as raw bytes, so its size is part of the interface; four bytes
// and an int leave no padding.
static_assert(sizeof(sgttyb) == 8);
constexpr int SG_CBREAK = 0x02, SG_ECHO = 0x08, SG_CRMOD = 0x10, SG_RAW = 0x20;

/* The old ltchars record: suspend, delayed suspend, reprint, flush, word erase, literal next. */
struct ltchars {
	u8 t_suspc, t_dsuspc, t_rprntc, t_flushc, t_werasc, t_lnextc;
};
static_assert(sizeof(ltchars) == 6);

/* TCXONC arguments and TCFLSH selectors. */
constexpr unsigned long TCOOFF = 0, TCOON = 1, TCIOFF = 2, TCION = 3;
constexpr unsigned long TCIFLUSH = 0, TCOFLUSH = 1, TCIOFLUSH = 2;

// These control bits are honoured even without programmable hardware: tty_termios_copy_hw takes
// them from the new settings, and tty_termios_hw_change does not count them as a hardware change.
constexpr tcflag_t HW_KEPT = HUPCL | CREAD | CLOCAL;

/* The speed of a code without BOTHER. */
speed_t code_speed(tcflag_t cbaud)
{
	// Extended codes count from 1 above CBAUDEX, so 0x1001 gives index 16 (57600) and 0x100f gives
	// index 30, the last entry. BOTHER names no table speed, and both callers deal with it before
	// coming here.
	if (cbaud & CBAUDEX)
		return baud_table[15 + (cbaud & ~CBAUDEX)];
	return baud_table[cbaud];
}

/* Locked flag bits, a locked line and locked control characters keep their old values. */
void unset_locked_termios(ktermios *termios, const ktermios *old, const ktermios *locked)
{
	// Takes the masked bits from the old value and the others from the new one: now 1100, was 0011
	// and mask 0110 give 1000 | 0010 = 1010.
	auto keep = [](tcflag_t &now, tcflag_t was, tcflag_t mask) { now = (now & ~mask) | (was & mask); };
	keep(termios->c_iflag, old->c_iflag, locked->c_iflag);
	keep(termios->c_oflag, old->c_oflag, locked->c_oflag);
	keep(termios->c_cflag, old->c_cflag, locked->c_cflag);
	keep(termios->c_lflag, old->c_lflag, locked->c_lflag);
	if (locked->c_line)
		termios->c_line = old->c_line;
	// In the locked record a character slot is a flag, not a character: a nonzero value there
	// freezes the slot.
	for (unsigned i = 0; i < NCCS; i++)
		if (locked->c_cc[i])
			termios->c_cc[i] = old->c_cc[i];
}

// 19 and 17 are Ctrl-S and Ctrl-Q. Only with exactly these characters can the other side handle
// stop and start itself, so IXON with different ones counts as no flow control here.
bool xon_xoff_flow(const ktermios *t) { return (t->c_iflag & IXON) && t->c_cc[VSTOP] == 19 && t->c_cc[VSTART] == 17; }

/* The packet-mode reader of the other side learns of flow-control and EXTPROC changes. */
void notify_packet_link(tty_struct *tty, const ktermios *old)
{
	// Compares against tty->termios, so it has to run after the new settings are installed and the
	// locked bits restored.
	tty_struct *link = tty->link;
	if (!link || !link->packet)
		return;
	bool old_flow = xon_xoff_flow(old), new_flow = xon_xoff_flow(&tty->termios);
	// The old and new flags are ORed, so switching EXTPROC off is reported as well as switching it
	// on. While it stays on, each settings call is reported.
	bool extproc = (old->c_lflag | tty->termios.c_lflag) & EXTPROC;
	if (old_flow == new_flow && !extproc)
		return;
	{
		guard<irqsave> g;
		if (old_flow != new_flow) {
			// NOSTOP and DOSTOP exclude each other. Both are cleared first, so a reader that has
			// not yet collected the previous notice sees just the latest state.
			tty->ctrl_status &= ~(TIOCPKT_NOSTOP | TIOCPKT_DOSTOP);
			tty->ctrl_status |= new_flow ? TIOCPKT_DOSTOP : TIOCPKT_NOSTOP;
		}
		if (extproc)
			tty->ctrl_status |= TIOCPKT_IOCTL;
	}
	// The status bits are kept on this tty, but the reader waiting for them sleeps on the other
	// end's queue.
	wake_up_interruptible(&link->read_wait);
}

ktermios copy_termios(tty_struct *tty, bool locked)
{
	mutex_lock(&tty->termios_mutex);
	// Returns a copy, so callers can convert it or write it to user memory after the mutex is
	// released.
	ktermios k = locked ? tty->termios_locked : tty->termios;
	mutex_unlock(&tty->termios_mutex);
	return k;
}

// The caller must fill k with the current settings first. A termio carries 16-bit flags and NCC
// characters, so the upper flag halves and the later characters survive from k. On a fault k is
// left untouched.
int read_user_termio(ktermios *k, const void *arg)
{
	termio t;
	if (user_read_block(&t, arg, sizeof(t)))
		return -EFAULT;
	k->c_iflag = (k->c_iflag & 0xffff0000) | t.c_iflag;
	k->c_oflag = (k->c_oflag & 0xffff0000) | t.c_oflag;
	k->c_cflag = (k->c_cflag & 0xffff0000) | t.c_cflag;
	k->c_lflag = (k->c_lflag & 0xffff0000) | t.c_lflag;
	k->c_line = t.c_line;
	memcpy(k->c_cc, t.c_cc, NCC);
	return 0;
}

int write_user_termio(void *arg, const ktermios *k)
{
	termio t;
	// Clears the padding too, since the whole structure goes out to user space and would otherwise
	// carry stale stack bytes.
	memset(&t, 0, sizeof(t));
	t.c_iflag = k->c_iflag;
	t.c_oflag = k->c_oflag;
	t.c_cflag = k->c_cflag;
	t.c_lflag = k->c_lflag;
	t.c_line = k->c_line;
	memcpy(t.c_cc, k->c_cc, NCC);
	return user_write_block(arg, &t, sizeof(t)) ? -EFAULT : 0;
}

// Common path of the TCSET* family, where opt selects the record format and what happens before
// the change. A background caller is stopped or refused by tty_check_change before user memory is
// read.
int set_termios(tty_struct *tty, void *arg, int opt)
{
	int retval = tty_check_change(tty);
	if (retval)
		return retval;
	// The shorter formats overwrite just part of this snapshot, so whatever they cannot express
	// keeps its current value.
	ktermios tmp = copy_termios(tty, false);
	if (opt & TERMIOS_TERMIO) {
		if (read_user_termio(&tmp, arg))
			return -EFAULT;
	} else if (user_read_block(&tmp, arg, opt & TERMIOS_OLD ? sizeof(termios) : sizeof(ktermios))) {
		return -EFAULT;
	}
	// The speed fields must agree with the codes in c_cflag, which is all that the older records
	// carry. With BOTHER the numeric value already in tmp is kept. The input speed may fall back
	// to the output speed, so it is worked out from the same record.
	tmp.c_ispeed = tty_termios_input_baud_rate(&tmp);
	tmp.c_ospeed = tty_termios_baud_rate(&tmp);

	if (opt & TERMIOS_FLUSH) {
		// The reference keeps the discipline in place during the call; with none attached the
		// flush is skipped.
		tty_ldisc *ld = tty_ldisc_ref(tty);
		if (ld) {
			if (ld->ops->flush_buffer)
				ld->ops->flush_buffer(tty);
			tty_ldisc_deref(ld);
		}
	}
	if (opt & TERMIOS_WAIT) {
		tty_wait_until_sent(tty, 0);
		// The wait returns no result, so an interruption shows only as a pending signal. Leaving
		// here means the settings have not been changed, and the call can be restarted from the
		// beginning.
		if (signal_pending(current))
			return -ERESTARTSYS;
	}
	tty_set_termios(tty, &tmp);
	return 0;
}

int get_sgflags(const ktermios *t)
{
	int flags = 0;
	// Non-canonical input is reported as cbreak while signal characters still work, and as raw
	// when ISIG is off too.
	if (!(t->c_lflag & ICANON))
		flags |= t->c_lflag & ISIG ? SG_CBREAK : SG_RAW;
	if (t->c_lflag & ECHO)
		flags |= SG_ECHO;
	if ((t->c_oflag & OPOST) && (t->c_oflag & ONLCR))
		flags |= SG_CRMOD;
	return flags;
}

int get_sgttyb(tty_struct *tty, void *arg)
{
	ktermios k = copy_termios(tty, false);
	sgttyb s = { (u8)k.c_ispeed, (u8)k.c_ospeed, k.c_cc[VERASE], k.c_cc[VKILL], get_sgflags(&k) };
	return user_write_block(arg, &s, sizeof(s)) ? -EFAULT : 0;
}

void set_sgflags(ktermios *t, int flags)
{
	// Input, output and local flags are rebuilt from scratch, so modes that sgttyb cannot express
	// are lost; c_cflag is not touched.
	t->c_iflag = ICRNL | IXON;
	t->c_oflag = 0;
	t->c_lflag = ISIG | ICANON;
	if (flags & SG_CBREAK) {
		t->c_iflag = 0;
		t->c_lflag &= ~ICANON;
	}
	if (flags & SG_ECHO)
		t->c_lflag |= ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
	if (flags & SG_CRMOD)
		t->c_oflag |= OPOST | ONLCR;
	// Comes after the cbreak step so that raw wins when both flags are given: ISIG goes as well as
	// ICANON.
	if (flags & SG_RAW) {
		t->c_iflag = 0;
		t->c_lflag &= ~(ISIG | ICANON);
	}
	if (!(t->c_lflag & ICANON)) {
		// Without line editing a read should return as soon as one byte arrives, with no timer.
		t->c_cc[VMIN] = 1;
		t->c_cc[VTIME] = 0;
	}
}

// The speed bytes of the record are not used: the current speeds are encoded again, and just the
// erase and kill characters and the mode flags come from the caller.
int set_sgttyb(tty_struct *tty, void *arg)
{
	int retval = tty_check_change(tty);
	if (retval)
		return retval;
	sgttyb s;
	if (user_read_block(&s, arg, sizeof(s)))
		return -EFAULT;
	ktermios k = copy_termios(tty, false);
	k.c_cc[VERASE] = s.sg_erase;
	k.c_cc[VKILL] = s.sg_kill;
	set_sgflags(&k, s.sg_flags);
	tty_termios_encode_baud_rate(&k, k.c_ispeed, k.c_ospeed);
	tty_set_termios(tty, &k);
	return 0;
}

int get_ltchars(tty_struct *tty, void *arg)
{
	ktermios k = copy_termios(tty, false);
	// There is no separate slot for the delayed suspend character, so the suspend character is
	// reported twice; set_ltchars accordingly does not store t_dsuspc. The flush character is held
	// in VEOL2 in both directions.
	ltchars l = { k.c_cc[VSUSP], k.c_cc[VSUSP], k.c_cc[VREPRINT], k.c_cc[VEOL2], k.c_cc[VWERASE], k.c_cc[VLNEXT] };
	return user_write_block(arg, &l, sizeof(l)) ? -EFAULT : 0;
}

int set_ltchars(tty_struct *tty, void *arg)
{
	ltchars l;
	if (user_read_block(&l, arg, sizeof(l)))
		return -EFAULT;
	mutex_lock(&tty->termios_mutex);
	tty->termios.c_cc[VSUSP] = l.t_suspc;
	tty->termios.c_cc[VREPRINT] = l.t_rprntc;
	tty->termios.c_cc[VEOL2] = l.t_flushc;
	tty->termios.c_cc[VWERASE] = l.t_werasc;
	tty->termios.c_cc[VLNEXT] = l.t_lnextc;
	mutex_unlock(&tty->termios_mutex);
	return 0;
}

// Turns CLOCAL on or off for the soft-carrier ioctl. The old settings go to the driver so that it
// can see what changed.
int tty_change_softcar(tty_struct *tty, int arg)
{
	tcflag_t bit = arg ? (tcflag_t)CLOCAL : 0;
	int ret = 0;
	mutex_lock(&tty->termios_mutex);
	ktermios old = tty->termios;
	tty->termios.c_cflag = (tty->termios.c_cflag & ~CLOCAL) | bit;
	if (tty->ops->set_termios)
		tty->ops->set_termios(tty, &old);
	// A driver may rewrite c_cflag in its hook. If CLOCAL is not as requested afterwards, the
	// driver has refused it and the caller gets -EINVAL.
	if ((tty->termios.c_cflag & CLOCAL) != bit)
		ret = -EINVAL;
	mutex_unlock(&tty->termios_mutex);
	return ret;
}

// Sends a flow-control character ahead of ordinary output. A driver with send_xchar does this
// itself; otherwise the character goes out through write, under the write lock so it does not land
// inside another writer's data.
int send_prio_char(tty_struct *tty, char ch)
{
	if (tty->ops->send_xchar) {
		tty->ops->send_xchar(tty, ch);
		return 0;
	}
	if (tty_write_lock(tty, 0) < 0)
		return -ERESTARTSYS;
	// A stopped terminal would hold the character back, so output is started for this one byte and
	// the stopped state is put back afterwards.
	bool was_stopped = tty->stopped;
	if (was_stopped)
		start_tty(tty);
	tty->ops->write(tty, reinterpret_cast<const u8 *>(&ch), 1);
	if (was_stopped)
		stop_tty(tty);
	tty_write_unlock(tty);
	return 0;
}

} // namespace

speed_t tty_termios_baud_rate(ktermios *termios)
{
	tcflag_t cbaud = termios->c_cflag & CBAUD;
	if (cbaud == BOTHER)
		return termios->c_ospeed;
	return code_speed(cbaud);
}

speed_t tty_termios_input_baud_rate(ktermios *termios)
{
	// An input code of B0 means that input follows the output speed, not that the line is hung up.
	tcflag_t cbaud = (termios->c_cflag >> IBSHIFT) & CBAUD;
	if (cbaud == B0)
		return tty_termios_baud_rate(termios);
	if (cbaud == BOTHER)
		return termios->c_ispeed;
	return code_speed(cbaud);
}

// Stores the numeric speeds and picks matching codes. A speed within 2% of a table entry takes its
// code: 9500 allows 9310 to 9690 and becomes B9600, while 12345 matches nothing and becomes
// BOTHER. The exact numbers remain in c_ispeed and c_ospeed.
void tty_termios_encode_baud_rate(ktermios *termios, speed_t ibaud, speed_t obaud)
{
	// Output speed 0 means hang up, so input may not keep a speed of its own.
	if (obaud == 0)
		ibaud = 0;
	termios->c_ispeed = ibaud;
	termios->c_ospeed = obaud;
	speed_t iclose = ibaud / 50, oclose = obaud / 50;
	// This and the two BOTHER tests need the old codes, so they must come before c_cflag is
	// cleared. A caller already using BOTHER asked for an exact speed and gets no tolerance.
	bool ibinput = (termios->c_cflag >> IBSHIFT) & CBAUD;
	if ((termios->c_cflag & CBAUD) == BOTHER)
		oclose = 0;
	if (((termios->c_cflag >> IBSHIFT) & CBAUD) == BOTHER)
		iclose = 0;
	/* The input code goes too: ORing a new code into the old one would name a third speed. */
	termios->c_cflag &= ~(CBAUD | CIBAUD);

	int ifound = -1, ofound = -1;
	// Neighbouring table speeds lie more than 4% apart, so at most one entry matches each
	// direction and ORing its code in is enough.
	for (unsigned i = 0; i < N_BAUD_TABLE; i++) {
		speed_t b = baud_table[i];
		if (obaud - oclose <= b && obaud + oclose >= b) {
			termios->c_cflag |= baud_bits[i];
			ofound = i;
		}
		if (ibaud - iclose <= b && ibaud + iclose >= b) {
			// If input and output hit the same entry and no input code was set before, the input
			// code stays B0 and goes on following the output. ifound is still recorded, so BOTHER
			// is not added below.
			if (!(ofound == (int)i && !ibinput))
				termios->c_cflag |= baud_bits[i] << IBSHIFT;
			ifound = i;
		}
	}
	if (ofound == -1)
		termios->c_cflag |= BOTHER;
	if (ifound == -1 && (ibaud != obaud || ibinput))
		termios->c_cflag |= BOTHER << IBSHIFT;
}

// Takes no lock, so a driver can call it from its set_termios hook, where termios_mutex is already
// held.
void tty_encode_baud_rate(tty_struct *tty, speed_t ibaud, speed_t obaud)
{
	tty_termios_encode_baud_rate(&tty->termios, ibaud, obaud);
}

speed_t tty_get_baud_rate(tty_struct *tty)
{
	speed_t baud = tty_termios_baud_rate(&tty->termios);
	// An alternative speed set on the tty stands in for 38400; other speeds are unaffected. The
	// deprecation notice is printed once per tty.
	if (baud == 38400 && tty->alt_speed) {
		if (!tty->warned) {
			printk(KERN_WARNING "Use of setserial/setrocket to set SPD_* flags is deprecated\n");
			tty->warned = 1;
		}
		baud = tty->alt_speed;
	}
	return baud;
}

// For terminals whose driver cannot change the hardware: the requested speed and framing are
// replaced by the old ones, so that a later read of the settings shows what is really in force.
void tty_termios_copy_hw(ktermios *new_termios, ktermios *old)
{
	new_termios->c_cflag = (new_termios->c_cflag & HW_KEPT) | (old->c_cflag & ~HW_KEPT);
	new_termios->c_ispeed = old->c_ispeed;
	new_termios->c_ospeed = old->c_ospeed;
}

int tty_termios_hw_change(ktermios *a, ktermios *b)
{
	if (a->c_ispeed != b->c_ispeed || a->c_ospeed != b->c_ospeed)
		return 1;
	return ((a->c_cflag ^ b->c_cflag) & ~HW_KEPT) != 0;
}

int tty_init_termios(tty_struct *tty)
{
	tty_driver *driver = tty->driver;
	ktermios *saved = driver->termios ? driver->termios[tty->index] : nullptr;
	// Settings saved from an earlier open are reused unless the driver asks for a reset or has
	// none saved for this index.
	if ((driver->flags & TTY_DRIVER_RESET_TERMIOS) || !saved)
		tty->termios = driver->init_termios;
	else
		tty->termios = *saved;
	tty->termios.c_ispeed = tty_termios_input_baud_rate(&tty->termios);
	tty->termios.c_ospeed = tty_termios_baud_rate(&tty->termios);
	return 0;
}

int tty_set_termios(tty_struct *tty, ktermios *new_termios)
{
	mutex_lock(&tty->termios_mutex);
	// The driver and discipline hooks receive this copy to compare with the new settings in
	// tty->termios.
	ktermios old = tty->termios;
	tty->termios = *new_termios;
	// Must precede the notices below, or the packet reader, driver and discipline would act on
	// values that the lock then takes back.
	unset_locked_termios(&tty->termios, &old, &tty->termios_locked);
	notify_packet_link(tty, &old);
	if (tty->ops->set_termios)
		tty->ops->set_termios(tty, &old);
	else
		tty_termios_copy_hw(&tty->termios, &old);
	tty_ldisc *ld = tty_ldisc_ref(tty);
	if (ld) {
		if (ld->ops->set_termios)
			ld->ops->set_termios(tty, &old);
		tty_ldisc_deref(ld);
	}
	mutex_unlock(&tty->termios_mutex);
	return 0;
}

// The settings used are those of the tty that tty_pair_get_tty selects, which need not be the one
// the file was opened on. Unknown commands return -ENOIOCTLCMD so that the caller can tell them
// from a real failure.
int tty_mode_ioctl(tty_struct *tty, file *, unsigned int cmd, unsigned long arg)
{
	tty_struct *real_tty = tty_pair_get_tty(tty);
	void *p = reinterpret_cast<void *>(arg);
	ktermios k;

	switch (cmd) {
	case TIOCGETP:
		return get_sgttyb(real_tty, p);
	case TIOCSETP:
	case TIOCSETN:
		return set_sgttyb(real_tty, p);
	case TIOCGLTC:
		return get_ltchars(real_tty, p);
	case TIOCSLTC:
		return set_ltchars(real_tty, p);
	case TCSETSF:
		return set_termios(real_tty, p, TERMIOS_FLUSH | TERMIOS_WAIT | TERMIOS_OLD);
	case TCSETSW:
		return set_termios(real_tty, p, TERMIOS_WAIT | TERMIOS_OLD);
	case TCSETS:
		return set_termios(real_tty, p, TERMIOS_OLD);
	case TCGETS:
		k = copy_termios(real_tty, false);
		// Copies just the leading part of ktermios, which relies on termios having the same layout
		// up to its end. The separate speed fields go out with TCGETS2.
		return user_write_block(p, &k, sizeof(termios)) ? -EFAULT : 0;
	case TCGETS2:
		k = copy_termios(real_tty, false);
		return user_write_block(p, &k, sizeof(ktermios)) ? -EFAULT : 0;
	case TCSETSF2:
		return set_termios(real_tty, p, TERMIOS_FLUSH | TERMIOS_WAIT);
	case TCSETSW2:
		return set_termios(real_tty, p, TERMIOS_WAIT);
	case TCSETS2:
		return set_termios(real_tty, p, 0);
	case TCGETA:
		k = copy_termios(real_tty, false);
		return write_user_termio(p, &k);
	case TCSETAF:
		return set_termios(real_tty, p, TERMIOS_FLUSH | TERMIOS_WAIT | TERMIOS_TERMIO);
	case TCSETAW:
		return set_termios(real_tty, p, TERMIOS_WAIT | TERMIOS_TERMIO);
	case TCSETA:
		return set_termios(real_tty, p, TERMIOS_TERMIO);
	case TIOCGLCKTRMIOS:
		k = copy_termios(real_tty, true);
		return user_write_block(p, &k, sizeof(termios)) ? -EFAULT : 0;
	case TIOCSLCKTRMIOS:
		if (!capable(CAP_SYS_ADMIN))
			return -EPERM;
		// Starts from the current locks because the user record covers only the leading part; the
		// rest of the locked record keeps its values.
		k = copy_termios(real_tty, true);
		if (user_read_block(&k, p, sizeof(termios)))
			return -EFAULT;
		mutex_lock(&real_tty->termios_mutex);
		real_tty->termios_locked = k;
		mutex_unlock(&real_tty->termios_mutex);
		return 0;
	case TIOCGSOFTCAR: {
		k = copy_termios(real_tty, false);
		int on = (k.c_cflag & CLOCAL) ? 1 : 0;
		return user_write_value(on, static_cast<int *>(p));
	}
	case TIOCSSOFTCAR: {
		int on;
		if (user_read_value(on, static_cast<int *>(p)))
			return -EFAULT;
		return tty_change_softcar(real_tty, on);
	}
	default:
		return -ENOIOCTLCMD;
	}
}

int n_tty_ioctl_helper(tty_struct *tty, file *file, unsigned int cmd, unsigned long arg)
{
	int retval;
	switch (cmd) {
	case TCXONC:
		retval = tty_check_change(tty);
		if (retval)
			return retval;
		switch (arg) {
		case TCOOFF:
			// flow_stopped records a stop made by this ioctl. Repeating TCOOFF has no effect, and
			// TCOON does not restart output that was stopped in some other way.
			if (!tty->flow_stopped) {
				tty->flow_stopped = 1;
				stop_tty(tty);
			}
			return 0;
		case TCOON:
			if (tty->flow_stopped) {
				tty->flow_stopped = 0;
				start_tty(tty);
			}
			return 0;
		case TCIOFF:
			// A zero slot means the character is disabled, so nothing is sent and the call
			// succeeds.
			if (tty->termios.c_cc[VSTOP])
				return send_prio_char(tty, tty->termios.c_cc[VSTOP]);
			return 0;
		case TCION:
			if (tty->termios.c_cc[VSTART])
				return send_prio_char(tty, tty->termios.c_cc[VSTART]);
			return 0;
		default:
			return -EINVAL;
		}
	case TCFLSH:
		return tty_perform_flush(tty, arg);
	default:
		return tty_mode_ioctl(tty, file, cmd, arg);
	}
}

int tty_do_resize(tty_struct *tty, winsize *ws)
{
	mutex_lock(&tty->termios_mutex);
	// Setting the same size again sends no signal. SIGWINCH goes out before the size is stored,
	// but TIOCGWINSZ takes the same mutex, so a process reacting to it waits and reads the new
	// size.
	if (memcmp(ws, &tty->winsize, sizeof(*ws))) {
		pid *pgrp = tty_get_pgrp(tty);
		if (pgrp)
			kill_pgrp(pgrp, SIGWINCH, 1);
		put_pid(pgrp);
		tty->winsize = *ws;
	}
	mutex_unlock(&tty->termios_mutex);
	return 0;
}

// A driver that does not report its queue counts as empty, so tty_wait_until_sent does not block
// on it.
int tty_chars_in_buffer(tty_struct *tty) { return tty->ops->chars_in_buffer ? tty->ops->chars_in_buffer(tty) : 0; }

int tty_write_room(tty_struct *tty) { return tty->ops->write_room ? tty->ops->write_room(tty) : 2048; }

void tty_driver_flush_buffer(tty_struct *tty)
{
	if (tty->ops->flush_buffer)
		tty->ops->flush_buffer(tty);
}

void tty_throttle(tty_struct *tty)
{
	mutex_lock(&tty->termios_mutex);
	// The bit changes first and the hook runs only on a real transition, so repeated calls reach
	// the driver once. The mutex keeps the bit and the driver's state in step with tty_unthrottle.
	if (!test_and_set_bit(TTY_THROTTLED, &tty->flags) && tty->ops->throttle)
		tty->ops->throttle(tty);
	mutex_unlock(&tty->termios_mutex);
}

void tty_unthrottle(tty_struct *tty)
{
	mutex_lock(&tty->termios_mutex);
	if (test_and_clear_bit(TTY_THROTTLED, &tty->flags) && tty->ops->unthrottle)
		tty->ops->unthrottle(tty);
	mutex_unlock(&tty->termios_mutex);
}

// A timeout of 0 means no limit. There is no return value: callers that care about interruption
// test signal_pending afterwards.
void tty_wait_until_sent(tty_struct *tty, long timeout)
{
	if (!timeout)
		timeout = MAX_SCHEDULE_TIMEOUT;
	long left = timeout;
	bool signalled = false;
	DEFINE_WAIT(w);
	for (;;) {
		// Queued before the buffer is tested, so a wake-up arriving between the test and the sleep
		// is not lost.
		prepare_to_wait(&tty->write_wait, &w, TASK_INTERRUPTIBLE);
		if (!tty_chars_in_buffer(tty))
			break;
		if (signal_pending(current)) {
			signalled = true;
			break;
		}
		if (!left)
			break;
		left = schedule_timeout(left);
	}
	finish_wait(&tty->write_wait, &w);
	// An empty software buffer may still leave bytes in the hardware, which the driver waits for
	// here. After a signal this is skipped so the caller gets control back quickly.
	if (!signalled && tty->ops->wait_until_sent)
		tty->ops->wait_until_sent(tty, timeout);
}

int tty_perform_flush(tty_struct *tty, unsigned long arg)
{
	int retval = tty_check_change(tty);
	if (retval)
		return retval;
	tty_ldisc *ld = tty_ldisc_ref_wait(tty);
	switch (arg) {
	case TCIFLUSH:
	case TCIOFLUSH:
		if (ld->ops->flush_buffer) {
			ld->ops->flush_buffer(tty);
			// The throttle may have been set because the buffer was full. With the data discarded
			// no read would lift it, so it is lifted here.
			tty_unthrottle(tty);
		}
		if (arg == TCIOFLUSH)
			tty_driver_flush_buffer(tty);
		break;
	case TCOFLUSH:
		tty_driver_flush_buffer(tty);
		break;
	default:
		// The discipline reference is dropped on the error path too.
		tty_ldisc_deref(ld);
		return -EINVAL;
	}
	tty_ldisc_deref(ld);
	return 0;
}
