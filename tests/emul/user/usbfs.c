/* usbfs as a program drives it, on the USB test's stick and keyboard:
 *   usbfs STICK-NODE KEYBOARD-NODE
 * A control transfer against the node's own descriptor image; the stick's
 * interface detached from its driver and claimed, a SCSI INQUIRY over
 * bulk-only transport with the command and status synchronous and the data
 * stage an asynchronous URB; the keyboard's interrupt endpoint read through
 * an asynchronous URB while the host types (it prints "usb int" to ask),
 * then the keyboard handed back to its driver and its raw HID node asked
 * for its ids; the stick reset. The records
 * and request numbers are written out here as the system gives them. */
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include "check.h"

struct ctrl_request {
	uint8_t bRequestType, bRequest;
	uint16_t wValue, wIndex, wLength;
	uint32_t timeout;
	void *data;
};
struct bulk_request {
	uint32_t ep, len, timeout;
	void *data;
};
struct user_urb {
	uint8_t type, endpoint;
	uint16_t pad;
	int32_t status;
	uint32_t flags;
	void *buffer;
	int32_t buffer_length, actual_length, start_frame, number_of_packets, error_count;
	uint32_t signr;
	void *usercontext;
};
struct driver_query {
	uint32_t interface;
	char driver[256];
};
struct detach_claim {
	uint32_t interface, flags;
	char driver[256];
};
struct intf_ioctl {
	int32_t ifno, ioctl_code;
	void *data;
};
_Static_assert(sizeof(struct user_urb) == 44, "the URB record");

#define CONTROL 0xC0105500u
#define BULK 0xC0105502u
#define GETDRIVER 0x81045508u
#define SUBMITURB 0x402C550Au
#define DISCARDURB 0x2000550Bu
#define REAPURB 0x8004550Cu
#define CLAIMINTERFACE 0x4004550Fu
#define RELEASEINTERFACE 0x40045510u
#define IOCTL 0xC00C5512u
#define RESET 0x20005514u
#define GETCAPS 0x4004551Au
#define DETACH_CLAIM 0x4108551Bu
#define ATTACH 0x20005517

static int open_node(const char *path)
{
	int fd = open(path, O_RDWR);
	if (fd < 0)
		printf("not ok open %s: %s\n", path, strerror(errno));
	return fd;
}

static void control_and_read(int fd)
{
	unsigned char image[18], answer[18];
	struct ctrl_request c = { 0x80, 6, 0x0100, 0, 18, 1000, answer };
	int n = ioctl(fd, CONTROL, &c);
	check(pread(fd, image, 18, 0) == 18 && n == 18 && !memcmp(image, answer, 18),
	      "control: GET_DESCRIPTOR answers the 18 bytes the node reads", "%d bytes", n);
	uint32_t caps = 0;
	check(ioctl(fd, GETCAPS, &caps) == 0 && (caps & 0x5) == 0x5, "capabilities: zero packets, no size limit",
	      "0x%x", caps);
}

static void stick(const char *path)
{
	int fd = open_node(path);
	if (fd < 0)
		return;
	control_and_read(fd);

	struct detach_claim dc = { 0, 0, "" };
	check(ioctl(fd, DETACH_CLAIM, &dc) == 0, "the stick's interface detached from its driver and claimed", "%s",
	      strerror(errno));
	struct driver_query q = { 0, "" };
	check(ioctl(fd, GETDRIVER, &q) == 0 && !strcmp(q.driver, "usbfs"), "GETDRIVER: usbfs holds it", "%s",
	      q.driver);
	uint32_t ifnum = 0;
	check(ioctl(fd, RELEASEINTERFACE, &ifnum) == 0 && ioctl(fd, CLAIMINTERFACE, &ifnum) == 0,
	      "released and claimed again", "%s", strerror(errno));

	/* INQUIRY, 36 bytes in, through bulk-only transport: tag 0x51ab. */
	unsigned char cbw[31] = { 'U', 'S', 'B', 'C', 0xab, 0x51, 0, 0, 36, 0, 0, 0, 0x80, 0, 6, 0x12, 0, 0, 0, 36, 0 };
	struct bulk_request out = { 0x02, 31, 2000, cbw };
	check(ioctl(fd, BULK, &out) == 31, "bulk OUT: the command block wrapper", "%s", strerror(errno));
	static unsigned char data[36];
	struct user_urb u = { 3, 0x81, 0, 0, 0, data, 36, 0, 0, 0, 0, 0, 0 };
	check(ioctl(fd, SUBMITURB, &u) == 0, "asynchronous bulk IN submitted", "%s", strerror(errno));
	struct user_urb *done = NULL;
	check(ioctl(fd, REAPURB, &done) == 0 && done == &u && u.status == 0 && u.actual_length == 36,
	      "asynchronous bulk IN reaped with the 36 bytes", "status %d, %d bytes", u.status, u.actual_length);
	check((data[0] & 0x1f) == 0 && data[4] == 31, "INQUIRY: a direct-access device, additional length 31",
	      "%02x %02x", data[0], data[4]);
	printf("inquiry vendor %.8s product %.16s\n", data + 8, data + 16);
	unsigned char csw[13];
	struct bulk_request in = { 0x81, 13, 2000, csw };
	check(ioctl(fd, BULK, &in) == 13 && !memcmp(csw, "USBS", 4) && csw[4] == 0xab && csw[5] == 0x51 && csw[12] == 0,
	      "bulk IN: the status wrapper with the tag and success", "%02x %02x status %d", csw[4], csw[5], csw[12]);

	check(ioctl(fd, RESET, 0) == 0, "the stick reset through its node", "%s", strerror(errno));
	close(fd);
}

static void keyboard(const char *path)
{
	int fd = open_node(path);
	if (fd < 0)
		return;
	control_and_read(fd);
	struct detach_claim dc = { 0, 0x1, "usbhid" };
	check(ioctl(fd, DETACH_CLAIM, &dc) == 0, "the keyboard detached from usbhid, by name", "%s", strerror(errno));

	/* One URB discarded and reaped killed, then one the host's key completes. */
	static unsigned char report[2][8];
	struct user_urb k = { 1, 0x81, 0, 0, 0, report[0], 8, 0, 0, 0, 0, 0, 0 };
	struct user_urb *done = NULL;
	check(ioctl(fd, SUBMITURB, &k) == 0 && ioctl(fd, DISCARDURB, &k) == 0 && ioctl(fd, REAPURB, &done) == 0 &&
		      done == &k && k.status == -ENOENT,
	      "an interrupt URB discarded is reaped with the kill status", "status %d", k.status);
	struct user_urb i = { 1, 0x81, 0, 0, 0, report[1], 8, 0, 0, 0, 0, 0, 0 };
	check(ioctl(fd, SUBMITURB, &i) == 0, "asynchronous interrupt IN submitted", "%s", strerror(errno));
	printf("usb int\n");
	struct pollfd p = { fd, POLLOUT, 0 };
	check(poll(&p, 1, 20000) == 1, "poll: the URB completed", "");
	check(ioctl(fd, REAPURB, &done) == 0 && done == &i && i.status == 0 && i.actual_length == 8,
	      "the interrupt URB reaped with a report", "status %d, %d bytes", i.status, i.actual_length);
	printf("report %02x %02x %02x %02x %02x %02x %02x %02x\n", report[1][0], report[1][1], report[1][2], report[1][3],
	       report[1][4], report[1][5], report[1][6], report[1][7]);

	uint32_t ifnum = 0;
	check(ioctl(fd, RELEASEINTERFACE, &ifnum) == 0, "the keyboard's interface released", "%s", strerror(errno));
	struct intf_ioctl attach = { 0, ATTACH, NULL };
	int r = ioctl(fd, IOCTL, &attach);
	struct driver_query q = { 0, "" };
	check(r >= 0 && ioctl(fd, GETDRIVER, &q) == 0 && !strcmp(q.driver, "usbhid"),
	      "ATTACH hands it back to usbhid", "%d %s", r, q.driver);

	/* Its raw HID node answers for the same device. */
	unsigned char desc[18];
	pread(fd, desc, 18, 0);
	close(fd);
	int raw = open("/dev/hidraw0", O_RDWR);
	struct {
		uint32_t bustype;
		int16_t vendor, product;
	} info = { 0, 0, 0 };
	int size = 0;
	char name[64] = "";
	check(raw >= 0 && ioctl(raw, 0x40084803u, &info) == 0 && info.bustype == 3 &&
		      (uint16_t)info.vendor == (desc[8] | desc[9] << 8) && (uint16_t)info.product == (desc[10] | desc[11] << 8),
	      "hidraw: HIDIOCGRAWINFO gives the bus and the keyboard's ids", "%s, bus %u %04x:%04x", strerror(errno),
	      info.bustype, (uint16_t)info.vendor, (uint16_t)info.product);
	check(raw >= 0 && ioctl(raw, 0x40044801u, &size) == 0 && size > 0 && ioctl(raw, 0x40404804u, name) > 0,
	      "hidraw: the report descriptor's size and the name", "%s", strerror(errno));
	printf("hidraw name %s, report descriptor %d bytes\n", name, size);
	if (raw >= 0)
		close(raw);
}

int main(int argc, char **argv)
{
	start();
	if (argc != 3) {
		printf("not ok usage: usbfs STICK KEYBOARD\n");
		return 1;
	}
	stick(argv[1]);
	keyboard(argv[2]);
	return failures != 0;
}
