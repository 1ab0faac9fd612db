/* /dev/i2c-0 of the test image booted with the EEPROM model (a 24c02 at
 * 0x50 whose byte at N starts as N ^ 0x5a): plain writes and reads,
 * combined transactions and SMBus requests, with the records as the
 * kernel's interface defines them. */
#include <fcntl.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include "check.h"

struct msg {
	uint16_t addr, flags, len;
	uint8_t *buf;
};
struct rdwr {
	struct msg *msgs;
	uint32_t nmsgs;
};
struct smbus {
	uint8_t rw, command;
	uint32_t size;
	uint8_t *data;
};

/* rw is 0 to write and 1 to read. size names the kind of transfer: 2 a byte, 3 a word, 6 the
   old-style block. */
static int smbus(int fd, int rw, int command, int size, uint8_t *data)
{
	struct smbus req = { rw, command, size, data };
	return ioctl(fd, 0x0720, &req);
}

int main(void)
{
	start();
	int fd = open("/dev/i2c-0", O_RDWR);
	check(fd >= 0, "i2c-dev opens /dev/i2c-0", "open: %s", strerror(errno));
	if (fd < 0)
		return 1;
	check(ioctl(fd, 0x0703, 0x50) == 0, "i2c-dev sets the chip address", "%s", strerror(errno));
	/* One past the 7-bit range. The refusal must leave 0x50 in place, since the plain reads and
	   writes below rely on it. */
	check(ioctl(fd, 0x0703, 0x80) < 0 && errno == EINVAL, "i2c-dev refuses a 7-bit address of 0x80",
	      "errno %d", errno);

	char back[8] = { 0 };
	/* The first byte written sets the chip's offset, so the lone 0x10 goes back to where Qarno was
	   stored. */
	int w = write(fd, "\x10Qarno", 6), p = write(fd, "\x10", 1), r = read(fd, back, 5);
	check(w == 6 && p == 1 && r == 5 && !memcmp(back, "Qarno", 5), "i2c-dev write then read back",
	      "write %d, %d, read %d '%.5s'", w, p, r, back);

	uint8_t ptr = 0x10, got[3] = { 0 };
	/* Flag 1 makes the second message a read. The result counts messages, hence 2. */
	struct msg m[2] = { { 0x50, 0, 1, &ptr }, { 0x50, 1, 3, got } };
	struct rdwr req = { m, 2 };
	int n = ioctl(fd, 0x0707, &req);
	check(n == 2 && !memcmp(got, "Qar", 3), "i2c-dev combined write-read transaction", "result %d, '%.3s'", n,
	      (char *)got);

	uint8_t data[34] = { 0x42 };
	int sw = smbus(fd, 0, 0x20, 2, data);
	/* Cleared so that 0x42 has to come from the chip. */
	memset(data, 0, sizeof(data));
	int sr = smbus(fd, 1, 0x20, 2, data);
	check(sw == 0 && sr == 0 && data[0] == 0x42, "i2c-dev SMBus byte-data write and read", "%d %d 0x%02x", sw, sr,
	      data[0]);
	memset(data, 0, sizeof(data));
	sr = smbus(fd, 1, 0x30, 3, data);
	/* Offsets not written above still hold the model's pattern: 0x30 ^ 0x5a is 0x6a. */
	check(sr == 0 && data[0] == (0x30 ^ 0x5a) && data[1] == (0x31 ^ 0x5a), "i2c-dev SMBus word read",
	      "%d %02x %02x", sr, data[0], data[1]);
	memset(data, 0, sizeof(data));
	sr = smbus(fd, 1, 0x40, 6, data);
	/* data[0] is the count; the bytes of offsets 0x40 to 0x5f follow in data[1] to data[32]. */
	check(sr == 0 && data[0] == 32 && data[1] == (0x40 ^ 0x5a) && data[32] == (0x5f ^ 0x5a),
	      "i2c-dev old-style block read gives 32 bytes", "%d len %d", sr, data[0]);
	close(fd);
	return failures != 0;
}
