/* The %p extensions: readable forms of kernel objects, and %pK's hiding of pointers. */
#include <qarno/cred.h>
#include <qarno/hardirq.h>
#include <qarno/ioport.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "format_cases.h"
#include "tests/ktest/test_cred.h"

namespace {

constexpr u8 mac[6] = { 0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e };
constexpr u8 ip4[4] = { 192, 168, 0, 1 };
constexpr u8 ip6_doc[16] = { 0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0x00, 0x00, 0x42, 0x83, 0x29 };
constexpr u8 ip6_zero[16] = {};
constexpr u8 ip6_loopback[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1 };
/* 1:0:0:1:1:0:0:1: two zero runs of the same length */
constexpr u8 ip6_two_runs[16] = { 0, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1 };
constexpr u8 ip6_trailing[16] = { 0, 1 };
/* 1:0:1:1:1:1:1:1: a single zero group stays */
constexpr u8 ip6_single[16] = { 0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1 };
constexpr u8 ip6_mapped[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 168, 0, 1 };
constexpr u8 ip6_isatap[16] = { 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x5e, 0xfe, 192, 168, 0, 1 };
constexpr u8 ip6_isatap_global[16] = { 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0, 0x5e, 0xfe, 10, 0, 0, 1 };
/* ::192.168.0.1 is neither mapped nor ISATAP: all hex */
constexpr u8 ip6_compat[16] = { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 168, 0, 1 };
constexpr u8 uuid[16] = { 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0,
			  0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef };
constexpr u8 bytes[5] = { 0x01, 0x02, 0x03, 0x04, 0xaa };
constexpr u64 features = 0x123456789abcdef0ull, few_features = 0x11;
constexpr u32 phys = 0x1000;

constexpr resource mem_pref = { 0x10000000, 0x1000ffff, "bar0", IORESOURCE_MEM | IORESOURCE_PREFETCH };
constexpr resource mem_all_flags = { 0, 0xffffffff, "win",
				     IORESOURCE_MEM | IORESOURCE_MEM_64 | IORESOURCE_PREFETCH |
					     IORESOURCE_WINDOW | IORESOURCE_DISABLED };
constexpr resource io_ports = { 0x3f8, 0x3ff, "serial", IORESOURCE_IO };
constexpr resource irq_line = { 5, 5, "irq5", IORESOURCE_IRQ };
constexpr resource dma_range = { 1, 3, "dma", IORESOURCE_DMA };
constexpr resource bus_range = { 0, 0xff, "bus", IORESOURCE_BUS };
constexpr resource untyped = { 0x1000, 0x1fff, "odd", IORESOURCE_PREFETCH };

int print_nested(char *buf, size_t size, const char *outer, const char *inner, ...)
{
	va_list args;
	va_start(args, inner);
	nested_format nf = { inner, &args };
	int n = snprintf(buf, size, outer, &nf);
	va_end(args);
	return n;
}

} // namespace

/* The compiler's format check knows neither '#' nor a precision on %p. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
KTEST(lib_pointer, extensions)
{
	static constexpr fmt_case cases[] = {
		/* symbols: an address no symbol holds prints as the address (%pB: the one before it, a call's) */
		CASE("0x1234|0x1234|0x1233", "%pS|%ps|%pB", (void *)0x1234, (void *)0x1234, (void *)0x1234),
		CASE("0x1234      |      0x1234|0x12", "%-12pF|%12pf|%.4pS", (void *)0x1234, (void *)0x1234,
		     (void *)0x1234),

		CASE("[mem 0x10000000-0x1000ffff pref]", "%pR", &mem_pref),
		CASE("[mem 0x10000000-0x1000ffff flags 0x2200]", "%pr", &mem_pref),
		CASE("[mem 0x00000000-0xffffffff 64bit pref window disabled]", "%pR", &mem_all_flags),
		CASE("[io  0x03f8-0x03ff]|[irq 5]|[dma 1-3]|[bus 00-ff]", "%pR|%pR|%pR|%pR", &io_ports,
		     &irq_line, &dma_range, &bus_range),
		/* an unknown type does not decode its flags */
		CASE("[??? 0x00001000-0x00001fff flags 0x2000]", "%pR", &untyped),
		CASE("  [irq 5]|[irq 5]  |[irq", "%9pR|%-9pR|%.4pR", &irq_line, &irq_line, &irq_line),

		CASE("00:1a:2b:3c:4d:5e|5e:4d:3c:2b:1a:00|00-1a-2b-3c-4d-5e", "%pM|%pMR|%pMF", mac, mac,
		     mac),
		CASE("001a2b3c4d5e|5e4d3c2b1a00|   00:1a:2b:3c:4d:5e", "%pm|%pmR|%20pM", mac, mac, mac),

		CASE("192.168.0.1|192.168.000.001|1.0.168.192|1.0.168.192", "%pI4|%pi4|%pI4h|%pI4l", ip4,
		     ip4, ip4, ip4),
		CASE("192.168.0.1|192.168.0.1|192.168.0.1     |", "%pI4n|%pI4b|%-16pI4|", ip4, ip4, ip4),

		CASE("2001:0db8:0000:0000:0000:ff00:0042:8329", "%pI6", ip6_doc),
		CASE("20010db8000000000000ff0000428329|20010db8000000000000ff0000428329", "%pi6|%pi6c",
		     ip6_doc, ip6_doc),
		CASE("2001:db8::ff00:42:8329", "%pI6c", ip6_doc),
		CASE("::|::1|1::|1::1:1:0:0:1|1:0:1:1:1:1:1:1", "%pI6c|%pI6c|%pI6c|%pI6c|%pI6c", ip6_zero,
		     ip6_loopback, ip6_trailing, ip6_two_runs, ip6_single),
		CASE("::ffff:192.168.0.1|fe80::5efe:192.168.0.1|fe80::200:5efe:10.0.0.1|::c0a8:1",
		     "%pI6c|%pI6c|%pI6c|%pI6c", ip6_mapped, ip6_isatap, ip6_isatap_global, ip6_compat),

		CASE("12345678-9abc-def0-0123-456789abcdef", "%pUb", uuid),
		CASE("12345678-9abc-def0-0123-456789abcdef", "%pU", uuid),
		CASE("12345678-9ABC-DEF0-0123-456789ABCDEF", "%pUB", uuid),
		CASE("78563412-bc9a-f0de-0123-456789abcdef", "%pUl", uuid),
		CASE("78563412-BC9A-F0DE-0123-456789ABCDEF", "%pUL", uuid),

		CASE("0x123456789abcdef0|0x0000000000000011|0x000011", "%pNF|%pNF|%8pNF", &features,
		     &few_features, &few_features),
		/* the width of a physical address is always 10 */
		CASE("0x00001000|0x00001000", "%pa|%20pa", &phys, &phys),

		CASE("01 02 03 04|01:02:03:04|01-02-03-04|01020304|01", "%4ph|%4phC|%4phD|%4phN|%ph",
		     bytes, bytes, bytes, bytes, bytes),
		CASE("||(null)|(null)", "|%*ph|%4ph|%ph", 0, bytes, (void *)16, (void *)1),

		/* NULL prints (null) in the pointer width, whatever the extension */
		CASE("  (null)|(null)|    (null)", "%pM|%2pI4|%#pR", nullptr, nullptr, nullptr),
		/* letters not listed, and I/N without their second letter, are plain pointers */
		CASE("00001234|00001234|00001234|00001234", "%pw|%pI5|%pNx|%pZ", (void *)0x1234,
		     (void *)0x1234, (void *)0x1234, (void *)0x1234),
		/* all letters and digits are the conversion's, what follows is text */
		CASE("1.0.168.192-", "%pI4hx9-", ip4),
	};
	check_cases(cases);
}
#pragma GCC diagnostic pop

KTEST(lib_pointer, hex_buffer_width_limits)
{
	u8 data[100];
	char want[64 * 3];
	for (int i = 0; i < 100; i++)
		data[i] = (u8)(i * 7);
	for (int i = 0; i < 64; i++) {
		want[3 * i] = hex_asc_hi(data[i]);
		want[3 * i + 1] = hex_asc_lo(data[i]);
		want[3 * i + 2] = ' ';
	}
	want[sizeof(want) - 1] = '\0';

	char buf[300];
	KT_EXPECT_EQ(snprintf(buf, sizeof(buf), "%*ph", 100, data), 64 * 3 - 1);
	KT_EXPECT_STREQ(buf, want);
	/* a negative width from the argument is left-justify with its size */
	KT_EXPECT_EQ(snprintf(buf, sizeof(buf), "%*ph|", -3, data), 9);
	KT_EXPECT_STREQ(buf, "00 07 0e|");
}

/*
 * A cut hex buffer must still count its whole output: a shorter count
 * would tell the caller the text fit.
 */
KTEST(lib_pointer, hex_buffer_cut_counts_the_whole_output)
{
	char buf[16];
	memset(buf, '#', sizeof(buf));
	KT_EXPECT_EQ(snprintf(buf, 7, "%5ph", bytes), 14);
	KT_EXPECT_MEMEQ(buf, "01 02 \0#", 8);
	KT_EXPECT_EQ(snprintf(nullptr, 0, "%4phC", bytes), 11);

	char *p = kasprintf(GFP_KERNEL, "<%4phC>", bytes);
	KT_ASSERT_NOT_NULL(p);
	KT_EXPECT_STREQ(p, "<01:02:03:04>");
	kfree(p);
}

KTEST(lib_pointer, nested_format_prints_in_place)
{
	char buf[32];
	KT_EXPECT_EQ(print_nested(buf, sizeof(buf), "<%pV>", "%d-%s", 5, "ab"), 6);
	KT_EXPECT_STREQ(buf, "<5-ab>");

	/* cut inside the nested text: the whole length is still counted */
	memset(buf, '#', sizeof(buf));
	KT_EXPECT_EQ(print_nested(buf, 4, "<%pV>", "%d-%s", 5, "ab"), 6);
	KT_EXPECT_MEMEQ(buf, "<5-\0#", 5);
	KT_EXPECT_EQ(print_nested(nullptr, 0, "<%pV>", "%05d", 5), 7);
}

namespace {

enum kptr_context : u32 {
	PROCESS = 0,
	SOFTIRQ = SOFTIRQ_OFFSET,
	BH_OFF = SOFTIRQ_DISABLE_OFFSET,
	HARDIRQ = HARDIRQ_OFFSET,
	NMI = NMI_OFFSET,
};

struct kptr_case {
	int restrict_;
	u32 uid, euid, gid, egid;
	bool syslog; /* holds CAP_SYSLOG */
	kptr_context context;
	const char *format;
	const void *ptr;
	const char *want;
};

void set_creds(const kptr_case &c)
{
	test_cred().uid = c.uid;
	test_cred().euid = c.euid;
	test_cred().gid = c.gid;
	test_cred().egid = c.egid;
	test_cred().cap_effective.cap[CAP_SYSLOG / 32] = c.syslog ? 0xffffffffu : ~(1u << (CAP_SYSLOG % 32));
}

} // namespace

KTEST(lib_pointer, kptr_restrict_matrix)
{
	const void *k = (const void *)0x80123456;
	const kptr_case cases[] = {
		{ 0, 0, 0, 0, 0, true, PROCESS, "%pK", k, "80123456" },
		{ 0, 1000, 1000, 1000, 1000, false, PROCESS, "%pK", k, "80123456" },
		{ 0, 0, 0, 0, 0, true, PROCESS, "%pK", nullptr, "00000000" },
		{ 1, 0, 0, 0, 0, true, PROCESS, "%pK", k, "80123456" },
		{ 1, 1000, 1000, 1000, 1000, true, PROCESS, "%pK", k, "80123456" },
		{ 1, 0, 0, 0, 0, false, PROCESS, "%pK", k, "00000000" },
		/* a set-uid or set-gid reader: capable, but its ids disagree */
		{ 1, 1000, 0, 0, 0, true, PROCESS, "%pK", k, "00000000" },
		{ 1, 0, 0, 1000, 0, true, PROCESS, "%pK", k, "00000000" },
		{ 1, 0, 1000, 0, 0, true, PROCESS, "%pK", k, "00000000" },
		{ 2, 0, 0, 0, 0, true, PROCESS, "%pK", k, "00000000" },
		{ 2, 0, 0, 0, 0, true, PROCESS, "%#pK|%-10pK|", k, "0x00000000|0         |" },
		/* in interrupt context the task's credentials say nothing */
		{ 1, 0, 0, 0, 0, true, SOFTIRQ, "%pK", k, "pK-error" },
		{ 2, 0, 0, 0, 0, true, HARDIRQ, "%pK|%12pK", k, "pK-error|    pK-error" },
		{ 1, 0, 0, 0, 0, true, NMI, "%#pK", k, "  pK-error" },
		{ 0, 0, 0, 0, 0, true, HARDIRQ, "%pK", k, "80123456" },
		/* bottom halves disabled is not serving them */
		{ 1, 0, 0, 0, 0, true, BH_OFF, "%pK", k, "80123456" },
	};

	for (const kptr_case &c : cases) {
		char buf[64];
		kptr_restrict = c.restrict_;
		set_creds(c);
		preempt_count_add(c.context);
		snprintf(buf, sizeof(buf), c.format, c.ptr, c.ptr);
		preempt_count_sub(c.context);
		KT_EXPECT_STREQ(buf, c.want);
		if (strcmp(buf, c.want) != 0)
			printk(KERN_ERR "  restrict %d uid %u/%u gid %u/%u syslog %d context %#x\n",
			       c.restrict_, c.uid, c.euid, c.gid, c.egid, c.syslog, (u32)c.context);
	}
}
