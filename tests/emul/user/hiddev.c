/* hiddev as a program drives it, on a mouse of the USB test:
 *   hiddev HIDDEV-NODE USBFS-NODE
 * The version, the device's identity against the device descriptor the
 * usbfs node reads, its strings, name and place, the application
 * collection, every report and field of the model with its usages (printed
 * for the host to hold against the report descriptor), the reader's flags,
 * then the events of a move and of a button press and release the host
 * makes through the monitor ("usb hiddev move", "usb hiddev button" ask
 * for them), as plain events and as whole usage references, and the
 * values the move left; last the mouse unplugged under a sleeping reader
 * ("usb hiddev unplug"). The records and request numbers are written out
 * here as the system gives them. */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include "check.h"

/* Reads return this 8-byte record until SFLAG asks for usage references; then they return struct
   usage_ref, so the buffer's type must follow the flags. */
struct event {
	uint32_t hid;
	int32_t value;
};
/* Names a value by its place (type, report id, field, index) or, with report_id set to ID_UNKNOWN,
   by usage_code, in which case the call fills in the place. */
struct usage_ref {
	uint32_t report_type, report_id, field_index, usage_index, usage_code;
	int32_t value;
};
struct usage_ref_multi {
	struct usage_ref uref;
	uint32_t num_values;
	int32_t values[1024];
};
struct report_info {
	uint32_t report_type, report_id, num_fields;
};
struct field_info {
	uint32_t report_type, report_id, field_index, maxusage, flags, physical, logical, application;
	int32_t logical_minimum, logical_maximum, physical_minimum, physical_maximum;
	uint32_t unit_exponent, unit;
};
struct collection_info {
	uint32_t index, type, usage, level;
};
struct devinfo {
	uint32_t bustype, busnum, devnum, ifnum;
	int16_t vendor, product, version;
	uint16_t pad;
	uint32_t num_applications;
};
struct string_descriptor {
	int32_t index;
	char value[256];
};
/* The request numbers below carry these sizes from bit 16 up, so a record that changed size would
   no longer match its request: 24 is the 0x18 in GUSAGE, 260 the 0x104 in GSTRING, 4124 the 0x101c
   in GUSAGES. */
_Static_assert(sizeof(struct event) == 8, "the event record");
_Static_assert(sizeof(struct usage_ref) == 24, "the usage reference");
_Static_assert(sizeof(struct usage_ref_multi) == 4124, "the multiple usage reference");
_Static_assert(sizeof(struct field_info) == 56, "the field record");
_Static_assert(sizeof(struct devinfo) == 28, "the device record");
_Static_assert(sizeof(struct string_descriptor) == 260, "the string record");

/* The top three bits are the direction as MIPS encodes it: 0x20000000 no data, 0x40000000 read,
   0x80000000 write, 0xc0000000 both. */
#define GVERSION 0x40044801u
#define APPLICATION 0x20004802u
#define GDEVINFO 0x401c4803u
#define GSTRING 0x41044804u
/* The buffer's length goes into the size bits, so the request itself says how much may be copied:
   GNAME(256) is 0x41004806. */
#define GNAME(len) (0x40004806u | (len) << 16)
#define GREPORTINFO 0xc00c4809u
#define GFIELDINFO 0xc038480au
#define GUSAGE 0xc018480bu
#define GUCODE 0xc018480du
#define GFLAG 0x4004480eu
#define SFLAG 0x8004480fu
#define GCOLLECTIONINFO 0xc0104811u
#define GPHYS(len) (0x40004812u | (len) << 16)
#define GUSAGES 0xd01c4813u
/* These go into report_id above the eight bits of a plain id: 0x202 asks for the report after id
   2. */
#define ID_FIRST 0x100u
#define ID_NEXT 0x200u
#define ID_UNKNOWN 0xffffffffu

static int fd;
static const char *const type_name[] = { "", "input", "output", "feature" };

/* The device descriptor and the first interface's number, as the usbfs node reads them. */
static unsigned char descriptor[18];
static int interface_number = -1;

/* On a short read the two statics keep their initial zeros and -1, and identity() compares the
   device with those. */
static void read_descriptors(const char *path)
{
	unsigned char d[512];
	int u = open(path, O_RDONLY);
	int n = u < 0 ? -1 : (int)read(u, d, sizeof(d));
	if (u >= 0)
		close(u);
	if (n < 18) {
		printf("not ok the usbfs node %s reads %d bytes\n", path, n);
		return;
	}
	memcpy(descriptor, d, 18);
	/* A descriptor starts with its length and type, so adding d[at] reaches the next. After a
	   9-byte configuration descriptor at 18, the interface is at 27 and its number at 29. A zero
	   length has to end the walk, which would otherwise never advance. */
	for (int at = 18; at + 1 < n && d[at]; at += d[at])
		if (d[at + 1] == 4) {
			interface_number = d[at + 2];
			break;
		}
}

static unsigned le16(const unsigned char *p)
{
	return p[0] | p[1] << 8;
}

static void identity(void)
{
	int version = 0;
	check(ioctl(fd, GVERSION, &version) == 0 && version == 0x010004, "HIDIOCGVERSION: 1.0.4", "%s, 0x%x",
	      strerror(errno), version);

	struct devinfo di;
	/* A pattern instead of zeros makes a field that the call left unwritten show up in the
	   comparison. */
	memset(&di, 0xa5, sizeof(di));
	check(ioctl(fd, GDEVINFO, &di) == 0, "HIDIOCGDEVINFO", "%s", strerror(errno));
	/* The record's ids are signed and le16() gives unsigned ones. Without the casts a vendor of
	   0x8001 would be negative on one side and 32769 on the other. */
	check(di.bustype == 3 && (uint16_t)di.vendor == le16(descriptor + 8) &&
		      (uint16_t)di.product == le16(descriptor + 10) && (uint16_t)di.version == le16(descriptor + 12) &&
		      (int)di.ifnum == interface_number,
	      "HIDIOCGDEVINFO: USB, and the ids, release and interface number of the descriptors",
	      "bus %u %04x:%04x release %04x interface %u; descriptors %04x:%04x %04x interface %d", di.bustype,
	      (uint16_t)di.vendor, (uint16_t)di.product, (uint16_t)di.version, di.ifnum, le16(descriptor + 8),
	      le16(descriptor + 10), le16(descriptor + 12), interface_number);
	printf("devinfo busnum %u devnum %u applications %u\n", di.busnum, di.devnum, di.num_applications);

	/* The maker's and the product's strings, by the descriptor's indexes. */
	for (int i = 14; i <= 15; i++) {
		struct string_descriptor s = { descriptor[i], "" };
		int n = ioctl(fd, GSTRING, &s);
		check(n > 0 && n == (int)strlen(s.value), "HIDIOCGSTRING: the string and its length",
		      "index %d: %d, %s", descriptor[i], n, strerror(errno));
		printf("string %s %s\n", i == 14 ? "manufacturer" : "product", s.value);
	}
	struct string_descriptor none = { 0x77, "" };
	CHECK_ERR("HIDIOCGSTRING: a string the device does not have", ioctl(fd, GSTRING, &none), EINVAL);

	/* cut has no terminating zero: its fifth x is a guard that a four-byte copy must leave alone,
	   and %.5s keeps the print inside the array. */
	char name[256] = "", phys[64] = "", cut[5] = "xxxxx";
	int n = ioctl(fd, GNAME(sizeof(name)), name);
	check(n == (int)strlen(name) + 1, "HIDIOCGNAME: the name and its zero", "%d for %s", n, name);
	check(ioctl(fd, GNAME(4u), cut) == 4 && !memcmp(cut, name, 4) && cut[4] == 'x',
	      "HIDIOCGNAME: a short buffer takes as much as fits", "%.5s", cut);
	check(ioctl(fd, GPHYS(sizeof(phys)), phys) == (int)strlen(phys) + 1, "HIDIOCGPHYS", "%s", strerror(errno));
	printf("name %s\nphys %s\n", name, phys);

	/* The index is passed as the argument itself and the usage comes back as the return value.
	   Indexes start at 0, so num_applications is the first one refused. */
	long usage = ioctl(fd, APPLICATION, 0);
	printf("application 0x%lx\n", (unsigned long)usage);
	CHECK_ERR("HIDIOCAPPLICATION: an index past the applications", ioctl(fd, APPLICATION, di.num_applications),
		  EINVAL);
	struct collection_info ci = { 0, 0, 0, 0 };
	check(ioctl(fd, GCOLLECTIONINFO, &ci) == 0, "HIDIOCGCOLLECTIONINFO of the first collection", "%s",
	      strerror(errno));
	printf("collection 0 type %u usage 0x%x level %u\n", ci.type, ci.usage, ci.level);
}

/* Every report of every type, first then next, with its fields and their usages. */
static void model(void)
{
	for (uint32_t type = 1; type <= 3; type++) {
		struct report_info ri = { type, ID_FIRST, 0 };
		/* The call replaces ID_FIRST in ri with the id it found. For a type without reports it
		   fails at once with EINVAL, so the loop is skipped and the check after it still holds. */
		int r = ioctl(fd, GREPORTINFO, &ri);
		while (r == 0) {
			printf("report %s id %u fields %u\n", type_name[type], ri.report_id, ri.num_fields);
			for (uint32_t f = 0; f < ri.num_fields; f++) {
				struct field_info fi = { type, ri.report_id, f };
				if (ioctl(fd, GFIELDINFO, &fi)) {
					printf("not ok HIDIOCGFIELDINFO %s %u %u: %s\n", type_name[type], ri.report_id, f,
					       strerror(errno));
					continue;
				}
				/* The count is taken from field_index, which comes back as one less: 2 prints as
				   count 3. The field's own number therefore stays in f, which the later requests
				   use. */
				printf("field %u count %u maxusage %u flags 0x%x physical 0x%x logical 0x%x "
				       "application 0x%x logical %d..%d physical %d..%d unit %u exponent %u usages",
				       f, fi.field_index + 1, fi.maxusage, fi.flags, fi.physical, fi.logical, fi.application,
				       fi.logical_minimum, fi.logical_maximum, fi.physical_minimum, fi.physical_maximum,
				       fi.unit, fi.unit_exponent);
				for (uint32_t u = 0; u < fi.maxusage; u++) {
					struct usage_ref ur = { type, ri.report_id, f, u, 0, 0 };
					if (ioctl(fd, GUCODE, &ur))
						printf(" error-%d", errno);
					else
						printf(" 0x%x", ur.usage_code);
				}
				printf("\n");
				struct usage_ref past = { type, ri.report_id, f, fi.maxusage, 0, 0 };
				CHECK_ERR("HIDIOCGUCODE: the usage past the field's last", ioctl(fd, GUCODE, &past), EINVAL);
			}
			/* This call's failure sets the errno checked after the loop, so nothing that could
			   change errno may come between them. */
			ri.report_id |= ID_NEXT;
			r = ioctl(fd, GREPORTINFO, &ri);
		}
		check(errno == EINVAL, "HIDIOCGREPORTINFO: the walk of a type ends in EINVAL", "%s", strerror(errno));
	}
	struct report_info bad = { 1, 0x300, 0 };
	CHECK_ERR("HIDIOCGREPORTINFO: first and next at once", ioctl(fd, GREPORTINFO, &bad), EINVAL);
}

static void flags(void)
{
	/* f starts at -1 so that a 0 must come from the call. Flag 1 is usage references and flag 2
	   report events; 2 needs 1, and 4 is neither. */
	int f = -1, two = 2, four = 4, seven = 7;
	check(ioctl(fd, GFLAG, &f) == 0 && f == 0, "HIDIOCGFLAG: a new reader has none", "%d", f);
	CHECK_ERR("HIDIOCSFLAG: report events without usage references", ioctl(fd, SFLAG, &two), EINVAL);
	CHECK_ERR("HIDIOCSFLAG: an unknown flag", ioctl(fd, SFLAG, &four), EINVAL);
	CHECK_ERR("HIDIOCSFLAG: all bits", ioctl(fd, SFLAG, &seven), EINVAL);
	char small[8];
	check(read(fd, small, 7) == 0, "a read shorter than an event returns 0 at once", "%s",
	      strerror(errno));
	fcntl(fd, F_SETFL, O_NONBLOCK);
	CHECK_ERR("a non-blocking read with nothing waiting", read(fd, small, 8), EAGAIN);
	/* Back to blocking, because unplugged() has to sleep in its read. */
	fcntl(fd, F_SETFL, 0);
}

/* Reads records of SIZE bytes until the device is quiet for a second after the first. */
static int read_records(void *buf, size_t size, int most)
{
	int n = 0;
	struct pollfd p = { fd, POLLIN, 0 };
	/* The first record may take 20 seconds, since the host must first act on the request just
	   printed. */
	while (n < most && poll(&p, 1, n ? 1000 : 20000) == 1) {
		ssize_t got = read(fd, (char *)buf + n * size, (most - n) * size);
		/* The sign is tested first because got % size is unsigned arithmetic. A partial record is
		   an error; 48 bytes at size 24 count as two records. */
		if (got <= 0 || got % size) {
			printf("not ok read: %zd, %s\n", got, strerror(errno));
			break;
		}
		n += got / size;
	}
	return n;
}

static void events(void)
{
	static struct event ev[256];
	printf("usb hiddev move\n");
	int n = read_records(ev, sizeof(ev[0]), 256);
	for (int i = 0; i < n; i++)
		printf("event 0x%x %d\n", ev[i].hid, ev[i].value);

	/* What the move left, found by usage and by place. */
	for (uint32_t code = 0x10030; code <= 0x10038; code += 8) {
		/* Two passes, X (0x10030) and the wheel (0x10038). ur comes back with the usage's place,
		   which the calls below reuse. */
		struct usage_ref ur = { 1, ID_UNKNOWN, 0, 0, code, 0 };
		check(ioctl(fd, GUSAGE, &ur) == 0, "HIDIOCGUSAGE by usage code", "0x%x: %s", code, strerror(errno));
		printf("usage 0x%x report %u field %u index %u value %d\n", code, ur.report_id, ur.field_index,
		       ur.usage_index, ur.value);
		if (code == 0x10030) {
			struct usage_ref_multi m;
			memset(&m, 0, sizeof(m));
			m.uref = ur;
			m.num_values = 1025;
			CHECK_ERR("HIDIOCGUSAGES: more than 1024 values", ioctl(fd, GUSAGES, &m), EINVAL);
			/* Counting from the place of X, values[0] gets that usage and values[1] the next one
			   in the field. */
			m.num_values = 2;
			check(ioctl(fd, GUSAGES, &m) == 0, "HIDIOCGUSAGES: two values from the usage", "%s",
			      strerror(errno));
			printf("usages from 0x%x: %d %d\n", code, m.values[0], m.values[1]);
			struct usage_ref past = ur;
			past.usage_index = 0xff;
			past.usage_code = 0;
			CHECK_ERR("HIDIOCGUSAGE: a value index past the field's count", ioctl(fd, GUSAGE, &past), EINVAL);
		}
	}

	int both = 3, f = 0;
	check(ioctl(fd, SFLAG, &both) == 0 && ioctl(fd, GFLAG, &f) == 0 && f == 3,
	      "HIDIOCSFLAG: usage references with report events", "%d, %s", f, strerror(errno));
	static struct usage_ref ur[256];
	printf("usb hiddev button\n");
	/* A record that stands for a whole report has field index 0xffffffff, which the cast below
	   prints as -1. */
	n = read_records(ur, sizeof(ur[0]), 256);
	for (int i = 0; i < n; i++)
		printf("uref %u %u %d %u 0x%x %d\n", ur[i].report_type, ur[i].report_id, (int)ur[i].field_index,
		       ur[i].usage_index, ur[i].usage_code, ur[i].value);
}

static void on_alarm(int sig)
{
	(void)sig;
}

/* The device unplugged under a reader asleep in read ("usb hiddev unplug" asks for it). */
static void unplugged(void)
{
	struct sigaction sa;
	memset(&sa, 0, sizeof(sa));
	/* The handler keeps SIGALRM from killing the program, and without SA_RESTART the alarm makes
	   read fail with EINTR. A reader that is not woken thus ends as a failed check after 30
	   seconds, not as a hang. */
	sa.sa_handler = on_alarm;
	sigaction(SIGALRM, &sa, NULL);
	alarm(30);
	printf("usb hiddev unplug\n");
	char buf[24];
	CHECK_ERR("a reader asleep when the device goes is woken with EIO", read(fd, buf, sizeof(buf)), EIO);
	alarm(0);
	struct pollfd p = { fd, POLLIN, 0 };
	check(poll(&p, 1, 0) == 1 && p.revents == (POLLERR | POLLHUP), "poll: the device gone", "revents 0x%x",
	      p.revents);
	int version = 0;
	CHECK_ERR("an ioctl once the device is gone", ioctl(fd, GVERSION, &version), ENODEV);
	check(close(fd) == 0, "the last close after the device went", "%s", strerror(errno));
}

int main(int argc, char **argv)
{
	start();
	if (argc != 3) {
		printf("not ok usage: hiddev HIDDEV-NODE USBFS-NODE\n");
		return 1;
	}
	read_descriptors(argv[2]);
	fd = open(argv[1], O_RDONLY);
	if (fd < 0) {
		printf("not ok open %s: %s\n", argv[1], strerror(errno));
		return 1;
	}
	/* flags() expects a reader whose flags are untouched, so it runs before events(), which sets
	   them. unplugged() is last, as it loses the device and closes fd. */
	identity();
	model();
	flags();
	events();
	unplugged();
	return failures != 0;
}
