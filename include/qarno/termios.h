/*
 * Terminal settings: the termios record in its kernel and user forms, the
 * flag bits, control-character positions, speed codes and the terminal
 * ioctl request numbers of this platform.
 */
#pragma once

#include <qarno/types.h>

typedef u32 tcflag_t;
typedef u8 cc_t;
typedef u32 speed_t;

constexpr unsigned NCCS = 23;

/* The kernel's form, also the user's termios2 (48 bytes). */
struct ktermios {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_line;
	cc_t c_cc[NCCS];
	speed_t c_ispeed;
	speed_t c_ospeed;
};
static_assert(sizeof(ktermios) == 48);

/* The user's termios: the first 40 bytes, without the speeds. */
struct termios {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_line;
	cc_t c_cc[NCCS];
};
static_assert(sizeof(termios) == 40);

constexpr unsigned NCC = 8;

/* The old user form: 16-bit flag words. */
struct termio {
	u16 c_iflag;
	u16 c_oflag;
	u16 c_cflag;
	u16 c_lflag;
	u8 c_line;
	u8 c_cc[NCC];
};
static_assert(sizeof(termio) == 18);

struct winsize {
	u16 ws_row;
	u16 ws_col;
	u16 ws_xpixel;
	u16 ws_ypixel;
};
static_assert(sizeof(winsize) == 8);

/* Control-character positions; a character of 0 is disabled. */
enum : unsigned {
	VINTR = 0,
	VQUIT = 1,
	VERASE = 2,
	VKILL = 3,
	VMIN = 4,
	VTIME = 5,
	VEOL2 = 6,
	VSWTC = 7,
	VSTART = 8,
	VSTOP = 9,
	VSUSP = 10,
	VREPRINT = 12,
	VDISCARD = 13,
	VWERASE = 14,
	VLNEXT = 15,
	VEOF = 16,
	VEOL = 17,
};

/* Input flags. */
enum : tcflag_t {
	IGNBRK = 0x1,
	BRKINT = 0x2,
	IGNPAR = 0x4,
	PARMRK = 0x8,
	INPCK = 0x10,
	ISTRIP = 0x20,
	INLCR = 0x40,
	IGNCR = 0x80,
	ICRNL = 0x100,
	IUCLC = 0x200,
	IXON = 0x400,
	IXANY = 0x800,
	IXOFF = 0x1000,
	IMAXBEL = 0x2000,
	IUTF8 = 0x4000,
};

/* Output flags. */
enum : tcflag_t {
	OPOST = 0x1,
	OLCUC = 0x2,
	ONLCR = 0x4,
	OCRNL = 0x8,
	ONOCR = 0x10,
	ONLRET = 0x20,
	OFILL = 0x40,
	OFDEL = 0x80,
	TABDLY = 0x1800,
	XTABS = 0x1800,
};

/* Control flags. */
enum : tcflag_t {
	CBAUD = 0x100f,
	B0 = 0x0,
	B50 = 0x1,
	B75 = 0x2,
	B110 = 0x3,
	B134 = 0x4,
	B150 = 0x5,
	B200 = 0x6,
	B300 = 0x7,
	B600 = 0x8,
	B1200 = 0x9,
	B1800 = 0xa,
	B2400 = 0xb,
	B4800 = 0xc,
	B9600 = 0xd,
	B19200 = 0xe,
	B38400 = 0xf,
	B57600 = 0x1001,
	B115200 = 0x1002,
	B230400 = 0x1003,
	B460800 = 0x1004,
	B921600 = 0x1007,
	CSIZE = 0x30,
	CS5 = 0x0,
	CS6 = 0x10,
	CS7 = 0x20,
	CS8 = 0x30,
	CSTOPB = 0x40,
	CREAD = 0x80,
	PARENB = 0x100,
	PARODD = 0x200,
	HUPCL = 0x400,
	CLOCAL = 0x800,
	CBAUDEX = 0x1000,
	BOTHER = 0x1000,
	CIBAUD = 0x100f0000,
	CMSPAR = 0x40000000,
	CRTSCTS = 0x80000000,
};
constexpr unsigned IBSHIFT = 16;

/* Local flags. */
enum : tcflag_t {
	ISIG = 0x1,
	ICANON = 0x2,
	XCASE = 0x4,
	ECHO = 0x8,
	ECHOE = 0x10,
	ECHOK = 0x20,
	ECHONL = 0x40,
	NOFLSH = 0x80,
	IEXTEN = 0x100,
	ECHOCTL = 0x200,
	ECHOPRT = 0x400,
	ECHOKE = 0x800,
	FLUSHO = 0x2000,
	PENDIN = 0x4000,
	TOSTOP = 0x8000,
	EXTPROC = 0x10000,
};

/* The standard initial settings drivers copy into their initial termios. */
extern const ktermios tty_std_termios;

/* Speeds by code: codes 0-15, then the extended codes 0x1001-0x100f at 16-30. */
constexpr unsigned N_BAUD_TABLE = 31;
extern const speed_t baud_table[N_BAUD_TABLE];
extern const tcflag_t baud_bits[N_BAUD_TABLE];

/* Ioctl requests of terminal files (this platform's numbers; FIONBIO and FIONREAD are in ioctl.h). */
enum : unsigned {
	TCGETA = 0x5401,
	TCSETA = 0x5402,
	TCSETAW = 0x5403,
	TCSETAF = 0x5404,
	TCSBRK = 0x5405,
	TCXONC = 0x5406,
	TCFLSH = 0x5407,
	TCGETS = 0x540d,
	TCSETS = 0x540e,
	TCSETSW = 0x540f,
	TCSETSF = 0x5410,
	TIOCSBRK = 0x5427,
	TIOCCBRK = 0x5428,
	TCGETS2 = 0x4030542a,
	TCSETS2 = 0x8030542b,
	TCSETSW2 = 0x8030542c,
	TCSETSF2 = 0x8030542d,
	TIOCVHANGUP = 0x5437,
	TIOCPKT = 0x5470,
	TIOCNOTTY = 0x5471,
	TIOCSTI = 0x5472,
	TIOCSCTTY = 0x5480,
	TIOCGSOFTCAR = 0x5481,
	TIOCSSOFTCAR = 0x5482,
	TIOCGSERIAL = 0x5484,
	TIOCSSERIAL = 0x5485,
	TCSBRKP = 0x5486,
	TIOCSERCONFIG = 0x5488,
	TIOCSERGWILD = 0x5489,
	TIOCSERSWILD = 0x548a,
	TIOCGLCKTRMIOS = 0x548b,
	TIOCSLCKTRMIOS = 0x548c,
	TIOCSERGETLSR = 0x548e,
	TIOCMIWAIT = 0x5491,
	TIOCGICOUNT = 0x5492,
	TIOCGETD = 0x7400,
	TIOCSETD = 0x7401,
	TIOCGETP = 0x7408,
	TIOCSETP = 0x7409,
	TIOCSETN = 0x740a,
	TIOCEXCL = 0x740d,
	TIOCNXCL = 0x740e,
	TIOCGSID = 0x7416,
	TIOCMSET = 0x741a,
	TIOCMBIS = 0x741b,
	TIOCMBIC = 0x741c,
	TIOCMGET = 0x741d,
	TIOCOUTQ = 0x7472,
	TIOCGLTC = 0x7474,
	TIOCSLTC = 0x7475,
	TIOCSPGRP = 0x80047476,
	TIOCGPGRP = 0x40047477,
	TIOCCONS = 0x80047478,
	TIOCSWINSZ = 0x80087467,
	TIOCGWINSZ = 0x40087468,
	TIOCGPTN = 0x40045430,
	TIOCSPTLCK = 0x80045431,
	TIOCGDEV = 0x40045432,
	TIOCSIG = 0x80045436,
	TIOCGPKT = 0x40045438,
	TIOCGPTLCK = 0x40045439,
	TIOCGEXCL = 0x40045440,
	TIOCINQ = 0x467f, /* FIONREAD */
};

/* Modem lines (TIOCMGET and friends). */
enum : unsigned {
	TIOCM_LE = 0x001,
	TIOCM_DTR = 0x002,
	TIOCM_RTS = 0x004,
	TIOCM_SR = 0x010,
	TIOCM_ST = 0x020,
	TIOCM_CTS = 0x040,
	TIOCM_CAR = 0x100,
	TIOCM_CD = 0x100,
	TIOCM_RNG = 0x200,
	TIOCM_RI = 0x200,
	TIOCM_DSR = 0x400,
	TIOCM_OUT1 = 0x2000,
	TIOCM_OUT2 = 0x4000,
	TIOCM_LOOP = 0x8000,
};

/* Packet-mode control status bits. */
enum : u8 {
	TIOCPKT_DATA = 0,
	TIOCPKT_FLUSHREAD = 1,
	TIOCPKT_FLUSHWRITE = 2,
	TIOCPKT_STOP = 4,
	TIOCPKT_START = 8,
	TIOCPKT_NOSTOP = 16,
	TIOCPKT_DOSTOP = 32,
	TIOCPKT_IOCTL = 64,
};

/* Line-discipline numbers. */
enum : int {
	N_TTY = 0,
	NR_LDISCS = 30,
};
