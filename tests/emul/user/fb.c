/* /dev/fb0 of the test image booted with the memory frame buffer (64 x 64
 * visible of 64 x 128 pixels of one byte, 8192 bytes): the screen records,
 * bytes written through the mapping read back with read() and the other
 * way round, panning, and /proc/fb. */
#include <fcntl.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include "check.h"

/* Checks the driver's two screen records, then treats one shared mapping and the descriptor's file
   offsets as two views of the same 8192 bytes: what goes in through one must show in the other.
   The steps build on each other, since the pattern stored first must survive in the lower half
   when the upper half is overwritten, and the record the driver filled is handed back with changed
   offsets to pan. A failed open or mmap ends the run at once. */
struct var {
	uint32_t xres, yres, xres_virtual, yres_virtual, xoffset, yoffset, bpp, grayscale;
	uint32_t bitfields[12];
	uint32_t rest[20];
};
/* Id, five words and three halfwords end at byte 42, so 2 bytes of padding put line_length at 44;
   the last halfword ends at 66, padded to 68. */
struct fix {
	char id[16];
	uint32_t smem_start, smem_len, type, type_aux, visual;
	uint16_t xpanstep, ypanstep, ywrapstep;
	uint32_t line_length, mmio_start, mmio_len, accel;
	uint16_t capabilities, reserved[2];
};

int main(void)
{
	start();
	check(sizeof(struct var) == 160 && sizeof(struct fix) == 68, "fb records have their sizes", "%zu %zu",
	      sizeof(struct var), sizeof(struct fix));
	int fd = open("/dev/fb0", O_RDWR);
	check(fd >= 0, "fb opens /dev/fb0", "%s", strerror(errno));
	if (fd < 0)
		return 1;
	struct fix fix;
	struct var var;
	int rf = ioctl(fd, 0x4602, &fix), rv = ioctl(fd, 0x4600, &var);
	check(rf == 0 && !strcmp(fix.id, "qarno memfb") && fix.smem_len == 8192 && fix.line_length == 64,
	      "fb fixed information", "%d '%s' %u %u", rf, fix.id, fix.smem_len, fix.line_length);
	check(rv == 0 && var.xres == 64 && var.yres == 64 && var.yres_virtual == 128 && var.bpp == 8,
	      "fb variable information", "%d %ux%u/%u %u", rv, var.xres, var.yres, var.yres_virtual, var.bpp);

	uint8_t *map = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	check(map != MAP_FAILED, "fb maps its memory", "%s", strerror(errno));
	if (map == MAP_FAILED)
		return 1;
	/* As 7 is odd, the pattern takes all 256 byte values before it repeats, so a small shift
	   shows. */
	for (int i = 0; i < 8192; i++)
		map[i] = (uint8_t)(i * 7 + 1);
	static uint8_t back[8192];
	ssize_t n = pread(fd, back, sizeof(back), 0);
	int same = n == 8192;
	for (int i = 0; same && i < 8192; i++)
		same = back[i] == (uint8_t)(i * 7 + 1);
	check(same, "fb bytes written through the mapping read back with read()", "read %zd", n);

	/* Only the upper half is written; map[4095] must still hold 0xfa, which shows that the write
	   did not begin early. */
	memset(back, 0xa5, 4096);
	n = pwrite(fd, back, 4096, 4096);
	same = n == 4096 && map[4096] == 0xa5 && map[8191] == 0xa5 && map[4095] == (uint8_t)(4095 * 7 + 1);
	check(same, "fb bytes written with write() show in the mapping", "wrote %zd, %02x %02x", n, map[4096],
	      map[8191]);
	n = pwrite(fd, back, 1, 8192);
	check(n < 0 && errno == ENOSPC, "fb write at the end is refused with ENOSPC", "%zd %d", n, errno);

	var.yoffset = 10;
	check(ioctl(fd, 0x4606, &var) == 0, "fb pans to line 10", "%s", strerror(errno));
	/* yoffset stays at the accepted 10, so only the x offset can cause the refusal. */
	var.xoffset = 3;
	check(ioctl(fd, 0x4606, &var) < 0 && errno == EINVAL, "fb refuses an x offset off its step", "%d", errno);
	munmap(map, 8192);
	close(fd);

	char procfb[64];
	read_start("/proc/fb", procfb, sizeof(procfb));
	check(!strcmp(procfb, "0 qarno memfb\n"), "/proc/fb lists the device", "'%s'", procfb);
	return failures != 0;
}
