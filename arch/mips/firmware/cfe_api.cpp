/*
 * The kernel's side of the boot firmware's call-in entry: one wrapper per
 * service, each building a zeroed control block, widening its arguments to
 * the block's 64-bit fields, calling the entry and reading the results.
 *
 * Widening: addresses and signed integers are sign-extended (a kernel
 * address 0x8xxxxxxx reaches the firmware as 0xffffffff8xxxxxxx); string
 * lengths computed here and the ioctl command are zero-extended; a device
 * offset is already 64-bit.
 */
#include <qarno/init.h>
#include <qarno/string.h>
#include <asm/cfe.h>

namespace {

/*
 * The registration. Not start_kernel.h's cfe_handle/cfe_entry: those are
 * the raw argument words kernel_entry saved, handed to cfe_init.
 */
constinit u64 cfe_handle;
constinit cfe_entry_fn cfe_dispfunc; /* null: no firmware calls */

u64 sext_ptr(const void *p) { return (u64)(s64)(long)p; }
u64 sext(long v) { return (u64)(s64)v; }
u64 zext_len(const char *s) { return (u64)strlen(s); }

bool failed(const cfe_iocb &b) { return (s64)b.status < 0; }
int status_of(const cfe_iocb &b) { return (int)(u32)b.status; }

/* A block with code, handle, flags and parameter size; everything else 0. */
cfe_iocb block(u64 fcode, u64 handle, u64 flags, u64 psize)
{
	cfe_iocb b;
	memset(&b, 0, sizeof(b));
	b.fcode = fcode;
	b.handle = handle;
	b.flags = flags;
	b.psize = psize;
	return b;
}

constexpr u64 PSIZE_BUFFER = sizeof(cfe_iocb_buffer);
constexpr u64 PSIZE_ENV = sizeof(cfe_iocb_envbuf);

} // namespace

int cfe_init(u64 handle, unsigned long entry)
{
	cfe_handle = handle;
	cfe_dispfunc = reinterpret_cast<cfe_entry_fn>(entry);
	return 0;
}

int cfe_iocb_dispatch(cfe_iocb *iocb)
{
	if (!cfe_dispfunc)
		return -1;
	return cfe_dispfunc((long)(u32)cfe_handle, (long)iocb);
}

int cfe_getfwinfo(cfe_fwinfo *info)
{
	if (!cfe_dispfunc)
		return 0;
	cfe_iocb b = block(CFE_CMD_FW_GETINFO, 0, 0, sizeof(cfe_iocb_fwinfo));
	cfe_iocb_dispatch(&b);
	if (failed(b))
		return status_of(b);
	const cfe_iocb_fwinfo &f = b.plist.fwinfo;
	info->fwi_version = f.version;
	info->fwi_totalmem = f.totalmem;
	info->fwi_flags = f.flags;
	info->fwi_boardid = f.boardid;
	info->fwi_bootarea_va = f.bootarea_va;
	info->fwi_bootarea_pa = f.bootarea_pa;
	info->fwi_bootarea_size = f.bootarea_size;
	return 0;
}

int cfe_exit(int warm, int status)
{
	if (!cfe_dispfunc)
		return 0;
	cfe_iocb b = block(CFE_CMD_FW_RESTART, 0, warm ? CFE_FLG_WARMSTART : 0, sizeof(cfe_iocb_exitstat));
	b.plist.exitstat.status = sext(status);
	cfe_iocb_dispatch(&b);
	return status_of(b);
}

int cfe_cpu_start(int cpu, void (*fn)(), long sp, long gp, long a1)
{
	if (!cfe_dispfunc)
		return 0;
	cfe_iocb b = block(CFE_CMD_FW_CPUCTL, 0, 0, sizeof(cfe_iocb_cpuctl));
	b.plist.cpuctl.number = sext(cpu);
	b.plist.cpuctl.command = CFE_CPU_CMD_START;
	b.plist.cpuctl.start_addr = sext((long)fn);
	b.plist.cpuctl.gp_val = sext(gp);
	b.plist.cpuctl.sp_val = sext(sp);
	b.plist.cpuctl.a1_val = sext(a1);
	cfe_iocb_dispatch(&b);
	return status_of(b);
}

int cfe_cpu_stop(int cpu)
{
	if (!cfe_dispfunc)
		return 0;
	cfe_iocb b = block(CFE_CMD_FW_CPUCTL, 0, 0, sizeof(cfe_iocb_cpuctl));
	b.plist.cpuctl.number = sext(cpu);
	b.plist.cpuctl.command = CFE_CPU_CMD_STOP;
	cfe_iocb_dispatch(&b);
	return status_of(b);
}

s64 cfe_getticks()
{
	if (!cfe_dispfunc)
		return 0;
	cfe_iocb b = block(CFE_CMD_FW_GETTIME, 0, 0, sizeof(cfe_iocb_time));
	cfe_iocb_dispatch(&b);
	return (s64)b.plist.time.ticks;
}

int cfe_enummem(int idx, int flags, u64 *start, u64 *length, u64 *type)
{
	if (!cfe_dispfunc)
		return 0;
	cfe_iocb b = block(CFE_CMD_FW_MEMENUM, 0, sext(flags), sizeof(cfe_iocb_meminfo));
	b.plist.meminfo.mi_idx = sext(idx);
	cfe_iocb_dispatch(&b);
	if (failed(b))
		return status_of(b);
	*start = b.plist.meminfo.mi_addr;
	*length = b.plist.meminfo.mi_size;
	*type = b.plist.meminfo.mi_type;
	return 0;
}

int cfe_flushcache(int flags)
{
	if (!cfe_dispfunc)
		return 0;
	cfe_iocb b = block(CFE_CMD_FW_FLUSHCACHE, 0, sext(flags), 0);
	cfe_iocb_dispatch(&b);
	return status_of(b);
}

int cfe_getstdhandle(int which)
{
	if (!cfe_dispfunc)
		return 0;
	cfe_iocb b = block(CFE_CMD_DEV_GETHANDLE, 0, sext(which), 0);
	cfe_iocb_dispatch(&b);
	if (failed(b))
		return status_of(b);
	return (int)(u32)b.handle;
}

int cfe_open(const char *name)
{
	if (!cfe_dispfunc)
		return 0;
	cfe_iocb b = block(CFE_CMD_DEV_OPEN, 0, 0, PSIZE_BUFFER);
	b.plist.buffer.ptr = sext_ptr(name);
	b.plist.buffer.length = zext_len(name);
	cfe_iocb_dispatch(&b);
	if (failed(b))
		return status_of(b);
	return (int)(u32)b.handle;
}

int cfe_inpstat(int handle)
{
	if (!cfe_dispfunc)
		return 0;
	cfe_iocb b = block(CFE_CMD_DEV_INPSTAT, sext(handle), 0, sizeof(cfe_iocb_inpstat));
	cfe_iocb_dispatch(&b);
	if (failed(b))
		return status_of(b);
	return (int)(u32)b.plist.inpstat.inpstat;
}

static int cfe_transfer(u64 fcode, int handle, s64 offset, const unsigned char *buffer, int length)
{
	if (!cfe_dispfunc)
		return 0;
	cfe_iocb b = block(fcode, sext(handle), 0, PSIZE_BUFFER);
	b.plist.buffer.offset = (u64)offset;
	b.plist.buffer.ptr = sext_ptr(buffer);
	b.plist.buffer.length = sext(length);
	cfe_iocb_dispatch(&b);
	if (failed(b))
		return status_of(b);
	return (int)(u32)b.plist.buffer.retlen;
}

int cfe_readblk(int handle, s64 offset, unsigned char *buffer, int length)
{
	return cfe_transfer(CFE_CMD_DEV_READ, handle, offset, buffer, length);
}

int cfe_writeblk(int handle, s64 offset, const unsigned char *buffer, int length)
{
	return cfe_transfer(CFE_CMD_DEV_WRITE, handle, offset, buffer, length);
}

int cfe_read(int handle, unsigned char *buffer, int length) { return cfe_readblk(handle, 0, buffer, length); }

int cfe_write(int handle, const unsigned char *buffer, int length)
{
	return cfe_writeblk(handle, 0, buffer, length);
}

int cfe_ioctl(int handle, unsigned int ioctlnum, unsigned char *buffer, int length, int *retlen,
	      u64 offset)
{
	if (!cfe_dispfunc)
		return 0;
	cfe_iocb b = block(CFE_CMD_DEV_IOCTL, sext(handle), 0, PSIZE_BUFFER);
	b.plist.buffer.offset = offset;
	b.plist.buffer.ptr = sext_ptr(buffer);
	b.plist.buffer.length = sext(length);
	b.plist.buffer.ioctl_cmd = (u64)ioctlnum;
	cfe_iocb_dispatch(&b);
	if (retlen)
		*retlen = (int)(u32)b.plist.buffer.retlen;
	return status_of(b);
}

int cfe_close(int handle)
{
	if (!cfe_dispfunc)
		return 0;
	cfe_iocb b = block(CFE_CMD_DEV_CLOSE, sext(handle), 0, 0);
	cfe_iocb_dispatch(&b);
	return status_of(b);
}

int cfe_getdevinfo(const char *name)
{
	if (!cfe_dispfunc)
		return 0;
	cfe_iocb b = block(CFE_CMD_DEV_GETINFO, 0, 0, PSIZE_BUFFER);
	b.plist.buffer.ptr = sext_ptr(name);
	b.plist.buffer.length = zext_len(name);
	cfe_iocb_dispatch(&b);
	if (failed(b))
		return status_of(b);
	return (int)(u32)b.plist.buffer.ioctl_cmd;
}

int cfe_getenv(const char *name, char *dest, int destlen)
{
	if (!cfe_dispfunc)
		return 0;
	*dest = 0; /* a failed lookup leaves an empty string */
	cfe_iocb b = block(CFE_CMD_ENV_GET, 0, 0, PSIZE_ENV);
	b.plist.envbuf.name_ptr = sext_ptr(name);
	b.plist.envbuf.name_length = zext_len(name);
	b.plist.envbuf.val_ptr = sext_ptr(dest);
	b.plist.envbuf.val_length = sext(destlen);
	cfe_iocb_dispatch(&b);
	return status_of(b);
}

int cfe_setenv(const char *name, const char *value)
{
	if (!cfe_dispfunc)
		return 0;
	cfe_iocb b = block(CFE_CMD_ENV_SET, 0, 0, PSIZE_ENV);
	b.plist.envbuf.name_ptr = sext_ptr(name);
	b.plist.envbuf.name_length = zext_len(name);
	b.plist.envbuf.val_ptr = sext_ptr(value);
	b.plist.envbuf.val_length = zext_len(value);
	cfe_iocb_dispatch(&b);
	return status_of(b);
}

int cfe_enumenv(int idx, char *name, int namelen, char *value, int valuelen)
{
	if (!cfe_dispfunc)
		return 0;
	cfe_iocb b = block(CFE_CMD_ENV_ENUM, 0, 0, PSIZE_ENV);
	b.plist.envbuf.enum_idx = sext(idx);
	b.plist.envbuf.name_ptr = sext_ptr(name);
	b.plist.envbuf.name_length = sext(namelen);
	b.plist.envbuf.val_ptr = sext_ptr(value);
	b.plist.envbuf.val_length = sext(valuelen);
	cfe_iocb_dispatch(&b);
	return status_of(b);
}
