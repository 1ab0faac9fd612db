/* The kernel side of ktest: expectation reports through printk, the watch on warnings and taints. */
#include <qarno/ktest.h>
#include <qarno/bug.h>
#include <qarno/irqflags.h>
#include <qarno/kallsyms.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>

// Failed expectations print their operands through printk and set ktest_current.failed, which
// carries the verdict. Between kt_test_begin and kt_test_end two hooks lead the kernel's warnings
// and taints into one static watch, which compares them with what the test declared and merges
// repeats by site. Undeclared ones do not fail the test when they happen: kt_test_end reports the
// collected sites and the declared warnings that never came, and marks the failure then.
// Declarations must follow kt_test_begin, which clears the watch.
ktest_state ktest_current;

kt_text kt_show_signed(long long v)
{
	kt_text t;
	// Hexadecimal is added only where it reads differently: 5 shows as "5", 10 as "10 (0xa)", -1
	// as "-1 (0xffffffffffffffff)".
	if (v < 0 || v > 9)
		snprintf(t.s, sizeof(t.s), "%lld (0x%llx)", v, (unsigned long long)v);
	else
		snprintf(t.s, sizeof(t.s), "%lld", v);
	return t;
}

kt_text kt_show_unsigned(unsigned long long v)
{
	kt_text t;
	if (v > 9)
		snprintf(t.s, sizeof(t.s), "%llu (0x%llx)", v, v);
	else
		snprintf(t.s, sizeof(t.s), "%llu", v);
	return t;
}

kt_text kt_show_pointer(const void *p)
{
	kt_text t;
	snprintf(t.s, sizeof(t.s), "0x%08lx", (unsigned long)p);
	return t;
}

static void kt_where(const char *file, int line)
{
	ktest_current.failed = true;
	printk(KERN_ERR "%s:%d: expectation failed\n", file, line);
}

void kt_report_binary(const char *file, int line, const char *a, const char *op, const char *b,
		      const kt_text &va, const kt_text &vb)
{
	kt_where(file, line);
	printk(KERN_ERR "  %s %s %s\n  left:  %s\n  right: %s\n", a, op, b, va.s, vb.s);
}

void kt_report_bool(const char *file, int line, const char *expr, bool wanted)
{
	kt_where(file, line);
	printk(KERN_ERR "  %s is %s\n", expr, wanted ? "false" : "true");
}

// Returns false after reporting but does not stop the test itself; that is left to the caller.
bool kt_check_str(const char *file, int line, const char *ea, const char *eb, const char *a,
		  const char *b, bool equal)
{
	// strcmp runs only when both pointers are set; otherwise two nulls are equal, and a null
	// differs from every string, even an empty one.
	bool same = (a && b) ? strcmp(a, b) == 0 : a == b;
	if (same == equal)
		return true;
	kt_where(file, line);
	printk(KERN_ERR "  %s %s %s\n  left:  \"%s\"\n  right: \"%s\"\n", ea, equal ? "==" : "!=", eb,
	       a ? a : "(null)", b ? b : "(null)");
	return false;
}

static void kt_dump_row(const char *label, const u8 *p, size_t from, size_t n)
{
	// Three characters for each of 16 bytes, and the terminator.
	char hex[3 * 16 + 1];
	size_t k = 0;
	for (size_t i = 0; i < n && i < 16; i++)
		k += snprintf(hex + k, sizeof(hex) - k, " %02x", p[from + i]);
	hex[k] = 0;
	printk(KERN_ERR "  %s @%zu:%s\n", label, from, hex);
}

bool kt_check_mem(const char *file, int line, const char *ea, const char *eb, const void *a,
		  const void *b, size_t n)
{
	const u8 *x = (const u8 *)a, *y = (const u8 *)b;
	size_t i = 0;
	while (i < n && x[i] == y[i])
		i++;
	if (i == n)
		return true;
	kt_where(file, line);
	printk(KERN_ERR "  %s and %s differ at byte %zu of %zu\n", ea, eb, i, n);
	// The dump starts at the 16-byte row holding the difference and stops at the end of the block:
	// with i = 21 and n = 30, from is 16 and row is 14.
	size_t from = i & ~size_t(15);
	size_t row = min(n - from, size_t(16));
	kt_dump_row("left ", x, from, row);
	kt_dump_row("right", y, from, row);
	return false;
}

void kt_bench(unsigned long long count, const char *unit)
{
	ktest_current.bench_count = count;
	ktest_current.bench_unit = unit;
}

void kt_skip(const char *reason)
{
	ktest_current.skipped = true;
	ktest_current.skip_reason = reason;
}

void kt_skip_lacking(const char *reason)
{
	kt_skip(reason);
	ktest_current.lacking = true;
}

extern "C" bool __start_data_once[], __stop_data_once[];

namespace {

constexpr int KT_MAX_EXPECTED = 8;
constexpr int KT_MAX_SITES = 8;

/* A warning (flag < 0) or a taint the test did not declare, copied: a module's text may go before the end. */
struct kt_site {
	char fn[KSYM_NAME_LEN];
	char file[96];
	int line;
	int flag;
	unsigned count;
};

struct kt_watch {
	const char *expected[KT_MAX_EXPECTED];
	bool came[KT_MAX_EXPECTED];
	int nexpected;
	unsigned expected_taints;
	bool too_many_expected;
	kt_site sites[KT_MAX_SITES];
	int nsites;
	unsigned lost;
};

constinit kt_watch watch;

void function_of(void *caller, char *name)
{
	unsigned long size, offset;
	char *modname;
	/* A return address: the call may be a function's last instruction. */
	if (!kallsyms_lookup((unsigned long)caller - 1, &size, &offset, &modname, name))
		snprintf(name, KSYM_NAME_LEN, "0x%lx", (unsigned long)caller);
}

void note(const char *fn, const char *file, int line, int flag)
{
	for (int i = 0; i < watch.nsites; i++) {
		kt_site &s = watch.sites[i];
		// A repeat only raises the count, so a warning in a loop takes one slot of the table.
		if (s.line == line && s.flag == flag && !strcmp(s.fn, fn) && !strcmp(s.file, file)) {
			s.count++;
			return;
		}
	}
	// Once the table is full, new sites are only counted; kt_test_end still fails the test for
	// them.
	if (watch.nsites == KT_MAX_SITES) {
		watch.lost++;
		return;
	}
	kt_site &s = watch.sites[watch.nsites++];
	strlcpy(s.fn, fn, sizeof(s.fn));
	strlcpy(s.file, file, sizeof(s.file));
	s.line = line;
	s.flag = flag;
	s.count = 1;
}

/* A site named by its function, or by its file (a path below the source root: "lib/kobject"). */
bool is_site(const char *site, const char *fn, const char *file)
{
	if (!strchr(site, '/'))
		return !strcmp(site, fn);
	size_t n = strlen(site), m = strlen(file);
	// The file must end in site, and the match must start at a path component: "tests/ktest/a.cpp"
	// answers to "ktest/a.cpp" but not to "test/a.cpp".
	return m >= n && !strcmp(file + m - n, site) && (m == n || file[m - n - 1] == '/');
}

void kt_warned(const char *file, int line, void *caller)
{
	// Interrupts stay off so that a warning from an interrupt handler cannot come in halfway
	// through an update of the watch.
	guard<irqsave> g;
	char fn[KSYM_NAME_LEN];
	function_of(caller, fn);
	bool expected = false;
	for (int i = 0; i < watch.nexpected; i++)
		if (is_site(watch.expected[i], fn, file))
			watch.came[i] = expected = true;
	if (!expected)
		note(fn, file, line, -1);
}

void kt_tainted(unsigned flag, void *caller)
{
	guard<irqsave> g;
	// The range check comes first, as a shift by 32 or more is undefined; such flags cannot be
	// declared and are noted.
	if (flag < 32 && (watch.expected_taints & (1u << flag)))
		return;
	char fn[KSYM_NAME_LEN];
	function_of(caller, fn);
	// With no file or line to record, taint sites differ by function and flag alone.
	note(fn, "", 0, (int)flag);
}

void kt_fail(const char *fmt, ...) __printf(1, 2);
void kt_fail(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	ktest_current.failed = true;
	vprintk(fmt, args);
	va_end(args);
}

} // namespace

void kt_expect_warning(const char *site)
{
	guard<irqsave> g;
	if (watch.nexpected == KT_MAX_EXPECTED) {
		watch.too_many_expected = true;
		return;
	}
	watch.came[watch.nexpected] = false;
	// Only the pointer is kept, so the string must last until kt_test_end has run.
	watch.expected[watch.nexpected++] = site;
}

void kt_expect_taint(unsigned flag)
{
	if (flag < 32)
		watch.expected_taints |= 1u << flag;
}

/* Each test starts with interrupts off, whatever the one before left. */
void kt_test_begin()
{
	local_irq_disable();
	// Clears the once flags, so that a WARN_ON_ONCE that fired in an earlier test fires again in
	// this one.
	memset(__start_data_once, 0, __stop_data_once - __start_data_once);
	// Emptied before the hooks are set, so that what they record is not wiped.
	watch = {};
	warn_hook = kt_warned;
	taint_hook = kt_tainted;
}

void kt_test_end()
{
	{
		// The hooks come out first, so that nothing raised during the report adds to the sites
		// being walked.
		guard<irqsave> g;
		warn_hook = nullptr;
		taint_hook = nullptr;
	}
	for (int i = 0; i < watch.nsites; i++) {
		const kt_site &s = watch.sites[i];
		if (s.flag < 0)
			kt_fail(KERN_ERR "ktest: unexpected warning at %s:%d %s() (%u)\n", s.file, s.line, s.fn, s.count);
		else
			kt_fail(KERN_ERR "ktest: unexpected taint %d from %s() (%u)\n", s.flag, s.fn, s.count);
	}
	if (watch.lost)
		kt_fail(KERN_ERR "ktest: and %u more at other sites\n", watch.lost);
	for (int i = 0; i < watch.nexpected; i++)
		if (!watch.came[i])
			kt_fail(KERN_ERR "ktest: the warning expected from %s did not come\n", watch.expected[i]);
	if (watch.too_many_expected)
		kt_fail(KERN_ERR "ktest: more than %d expected warnings declared\n", KT_MAX_EXPECTED);
}
