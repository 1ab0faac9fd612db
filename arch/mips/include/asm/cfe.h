/*
 * The boot firmware's call-in interface. The caller builds an I/O control
 * block on its stack, calls the firmware's entry with the firmware handle
 * and the block's address, and reads status and results back from the
 * block. The block's layout is the firmware's and binding.
 *
 * Calls are made only during start-up, on the boot task, one at a time,
 * with interrupts off; the firmware's memory must still be intact.
 */
#pragma once

#include <qarno/types.h>

/* kernel_entry's argument register 3 when the firmware is present ("CFE1"). */
constexpr u32 CFE_EPTSEAL = 0x43464531;

/* Function codes. */
enum : u64 {
	CFE_CMD_FW_GETINFO = 0,
	CFE_CMD_FW_RESTART = 1,
	CFE_CMD_FW_CPUCTL = 3,
	CFE_CMD_FW_GETTIME = 4,
	CFE_CMD_FW_MEMENUM = 5,
	CFE_CMD_FW_FLUSHCACHE = 6,
	CFE_CMD_DEV_GETHANDLE = 9,
	CFE_CMD_DEV_OPEN = 11,
	CFE_CMD_DEV_INPSTAT = 12,
	CFE_CMD_DEV_READ = 13,
	CFE_CMD_DEV_WRITE = 14,
	CFE_CMD_DEV_IOCTL = 15,
	CFE_CMD_DEV_CLOSE = 16,
	CFE_CMD_DEV_GETINFO = 17,
	CFE_CMD_ENV_ENUM = 20,
	CFE_CMD_ENV_GET = 22,
	CFE_CMD_ENV_SET = 23,
};

/* Flags of the restart service and of the processor-control commands. */
constexpr u64 CFE_FLG_WARMSTART = 1;
constexpr u64 CFE_CPU_CMD_START = 1, CFE_CPU_CMD_STOP = 0;
/* cfe_getstdhandle's which. */
constexpr int CFE_STDHANDLE_CONSOLE = 0;

struct cfe_iocb_buffer {
	u64 offset;  /* device offset */
	u64 ptr;     /* buffer or name address, sign-extended */
	u64 length;
	u64 retlen;  /* returned: bytes transferred */
	u64 ioctl_cmd; /* or the device flags returned by the device-information service */
};

struct cfe_iocb_inpstat {
	u64 inpstat; /* returned: non-zero when input is waiting */
};

struct cfe_iocb_envbuf {
	u64 enum_idx;
	u64 name_ptr;
	u64 name_length;
	u64 val_ptr;
	u64 val_length;
};

struct cfe_iocb_cpuctl {
	u64 number;
	u64 command; /* CFE_CPU_CMD_* */
	u64 start_addr;
	u64 gp_val;
	u64 sp_val;
	u64 a1_val;
};

struct cfe_iocb_time {
	u64 ticks; /* returned */
};

struct cfe_iocb_meminfo {
	u64 mi_idx;
	u64 mi_type;  /* returned */
	u64 mi_addr;  /* returned */
	u64 mi_size;  /* returned */
};

struct cfe_iocb_fwinfo {
	u64 version;
	u64 totalmem;
	u64 flags;
	u64 boardid;
	u64 bootarea_va;
	u64 bootarea_pa;
	u64 bootarea_size;
	u64 reserved[3];
};

struct cfe_iocb_exitstat {
	u64 status;
};

/* All fields are 64-bit and little-endian; 120 bytes in all. */
struct cfe_iocb {
	u64 fcode;   /* CFE_CMD_* */
	u64 status;  /* 0 from the caller; >= 0 success, < 0 the firmware's error */
	u64 handle;  /* device handle, else 0; returned by open and get-handle */
	u64 flags;
	u64 psize;   /* bytes of the parameter list: 0, 8, 32, 40, 48 or 80 */
	union {
		cfe_iocb_buffer buffer;
		cfe_iocb_inpstat inpstat;
		cfe_iocb_envbuf envbuf;
		cfe_iocb_cpuctl cpuctl;
		cfe_iocb_time time;
		cfe_iocb_meminfo meminfo;
		cfe_iocb_fwinfo fwinfo;
		cfe_iocb_exitstat exitstat;
	} plist;
};
static_assert(sizeof(cfe_iocb) == 120, "the firmware's block is 120 bytes");
static_assert(__builtin_offsetof(cfe_iocb, status) == 0x08);
static_assert(__builtin_offsetof(cfe_iocb, handle) == 0x10);
static_assert(__builtin_offsetof(cfe_iocb, flags) == 0x18);
static_assert(__builtin_offsetof(cfe_iocb, psize) == 0x20);
static_assert(__builtin_offsetof(cfe_iocb, plist) == 0x28);
static_assert(__builtin_offsetof(cfe_iocb, plist.buffer.ioctl_cmd) == 0x48);
static_assert(__builtin_offsetof(cfe_iocb, plist.envbuf.val_length) == 0x48);
static_assert(__builtin_offsetof(cfe_iocb, plist.cpuctl.a1_val) == 0x50);
static_assert(__builtin_offsetof(cfe_iocb, plist.meminfo.mi_size) == 0x40);
static_assert(__builtin_offsetof(cfe_iocb, plist.fwinfo.bootarea_size) == 0x58);
static_assert(__builtin_offsetof(cfe_iocb, plist.fwinfo.reserved) == 0x60);
static_assert(sizeof(cfe_iocb_buffer) == 40 && sizeof(cfe_iocb_envbuf) == 40);
static_assert(sizeof(cfe_iocb_cpuctl) == 48 && sizeof(cfe_iocb_meminfo) == 32);
static_assert(sizeof(cfe_iocb_fwinfo) == 80 && sizeof(cfe_iocb_exitstat) == 8);

/* What cfe_getfwinfo hands its caller. */
struct cfe_fwinfo {
	s64 fwi_version;
	s64 fwi_totalmem;
	s64 fwi_flags;
	s64 fwi_boardid;
	s64 fwi_bootarea_va;
	s64 fwi_bootarea_pa;
	s64 fwi_bootarea_size;
};
static_assert(sizeof(cfe_fwinfo) == 56);

/* The firmware's entry: (low word of the handle, block address). */
typedef int (*cfe_entry_fn)(long handle, long iocb);

/*
 * Wrappers. Without a registered entry no call is made: each returns 0 and
 * leaves its outputs untouched (cfe_iocb_dispatch returns -1). A negative
 * firmware status is returned unchanged.
 */
int cfe_init(u64 handle, unsigned long entry);
int cfe_iocb_dispatch(cfe_iocb *iocb);

int cfe_getfwinfo(cfe_fwinfo *info);
int cfe_exit(int warm, int status);
int cfe_cpu_start(int cpu, void (*fn)(), long sp, long gp, long a1);
int cfe_cpu_stop(int cpu);
s64 cfe_getticks();
int cfe_enummem(int idx, int flags, u64 *start, u64 *length, u64 *type);
int cfe_flushcache(int flags);
int cfe_getstdhandle(int which);
int cfe_open(const char *name);
int cfe_inpstat(int handle);
int cfe_readblk(int handle, s64 offset, unsigned char *buffer, int length);
int cfe_writeblk(int handle, s64 offset, const unsigned char *buffer, int length);
int cfe_read(int handle, unsigned char *buffer, int length);
int cfe_write(int handle, const unsigned char *buffer, int length);
int cfe_ioctl(int handle, unsigned int ioctlnum, unsigned char *buffer, int length, int *retlen,
	      u64 offset);
int cfe_close(int handle);
int cfe_getdevinfo(const char *name);
/* Empties dest first; 0 when found, the value then NUL-terminated in dest. */
int cfe_getenv(const char *name, char *dest, int destlen);
int cfe_setenv(const char *name, const char *value);
int cfe_enumenv(int idx, char *name, int namelen, char *value, int valuelen);

