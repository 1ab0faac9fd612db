/* The console requests and records the virtual-terminal programs use,
 * written out here rather than taken from the C library's headers. */
enum {
	KDGKBTYPE = 0x4B33,
	KDSETMODE = 0x4B3A,
	KDGETMODE = 0x4B3B,
	KDGKBMODE = 0x4B44,
	KDGKBMETA = 0x4B62,
	VT_OPENQRY = 0x5600,
	VT_GETMODE = 0x5601,
	VT_SETMODE = 0x5602,
	VT_GETSTATE = 0x5603,
	VT_RELDISP = 0x5605,
	VT_ACTIVATE = 0x5606,
	VT_WAITACTIVE = 0x5607,
	VT_DISALLOCATE = 0x5608,
	VT_WAITEVENT = 0x560E,
};

struct vmode {
	signed char mode, waitv;
	short relsig, acqsig, frsig;
};

struct vstate {
	unsigned short active, signal, state;
};

struct vevent {
	unsigned event, oldev, newev, pad[4];
};
