/* The kernel side of ktest: expectation reports through printk. */
#include <qarno/ktest.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>

ktest_state ktest_current;

kt_text kt_show_signed(long long v)
{
	kt_text t;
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

bool kt_check_str(const char *file, int line, const char *ea, const char *eb, const char *a,
		  const char *b, bool equal)
{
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
