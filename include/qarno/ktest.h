/*
 * ktest: kernel tests, registered as {suite, name, fn, stage} records in the
 * ".ktest" section. Each build's runner runs the suites in freshly booted
 * kernels (the hosted build each in a forked copy; the emulator-test image
 * a long suite in a boot of its own, a few short ones in one boot); a test
 * whose boot stage the kernel has not reached is reported skipped.
 * Expectations report file, line and both values through printk and mark
 * the test failed; KT_ASSERT_* also return from the test.
 * The emulator-test image reaches every stage, so there the only skip
 * allowed is KT_SKIP_LACKING, for something the board may lack; any other
 * skip is reported as a failure. Which tests the image holds is decided by
 * the build (cmake/mips.cmake): those whose file reaches no sim/ header.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/type_traits.h>

/* Boot stages, in the order start-up reaches them. */
enum ktest_stage : u8 {
	KT_STAGE_BANNER, /* the version banner is out: library routines usable */
	KT_STAGE_CMDLINE, /* setup_arch is done and the command line parsed */
	KT_STAGE_MOUNTS, /* the initial mount tree is built */
	KT_STAGE_COUNT,
};

struct ktest_case {
	const char *suite;
	const char *name;
	void (*fn)();
	u8 stage;
	bool long_running;
};
static_assert(sizeof(ktest_case) == 16, "the runner walks the section as an array");

#define KTEST_REC(stage, long_running, suite, name)                                     \
	static void ktest_##suite##__##name();                                           \
	static const ktest_case ktest_rec_##suite##__##name __used __section(".ktest")   \
		__aligned(4) = { #suite, #name, ktest_##suite##__##name, (stage), (long_running) }; \
	static void ktest_##suite##__##name()

#define KTEST_AT(stage, suite, name) KTEST_REC(stage, false, suite, name)
#define KTEST(suite, name) KTEST_AT(KT_STAGE_BANNER, suite, name)
/*
 * A test of seconds of host processor time: the hosted runner starts its
 * suite before the others, so that it runs beside them rather than after.
 * Keep such a suite to a few seconds (split its cases over several suites
 * where they do not build on each other): the longest suite is the
 * shortest the whole run can be.
 */
#define KTEST_LONG(suite, name) KTEST_REC(KT_STAGE_BANNER, true, suite, name)

/*
 * Benchmarks are the tests of suites named bench_*: the hosted runner runs
 * them only when a pattern that starts with "bench" asks for them (as
 * scripts/test does after the tests), and prints the work a benchmark
 * reported with kt_bench per second of the host processor time it took.
 */
#define KT_BENCH_PREFIX "bench_"

/* State of the running test; the runner resets it before each test. */
struct ktest_state {
	bool failed;
	bool skipped;
	bool lacking; /* the skip names something the board may lack */
	const char *skip_reason;
	const char *bench_unit; /* set by kt_bench */
	unsigned long long bench_count;
};
extern ktest_state ktest_current;

/*
 * Kernel warnings and taints during a test: one the test did not declare
 * fails it, naming its site, and so does a declared one that never came.
 * site is the function the WARNING line names (the one holding the
 * warning, or the one it was inlined into), or, holding a '/', the end of
 * the file it names ("include/qarno/kref"); any number of its warnings may
 * come.
 * The flags of the warnings given once are cleared before each test.
 */
void kt_expect_warning(const char *site);
/* A taint the test adds on purpose outside a warning (TAINT_BAD_PAGE, ...). */
void kt_expect_taint(unsigned flag);
/* The runners call these around each test's function. */
void kt_test_begin();
void kt_test_end();

/*
 * What the console showed during the running test, from its start: kept by
 * the runner of each build (the simulated UART's text in the hosted build,
 * the console drivers' in the test image). Not NUL-terminated.
 */
const char *ktest_console_text(size_t *len);

extern "C" const ktest_case __start_ktest[], __stop_ktest[];
extern const char *const ktest_stage_names[KT_STAGE_COUNT];

/* Value rendering for reports. */
struct kt_text {
	char s[64];
};
kt_text kt_show_signed(long long v);
kt_text kt_show_unsigned(unsigned long long v);
kt_text kt_show_pointer(const void *p);

template <typename T> kt_text kt_show(const T &v)
{
	using U = kt::decay_t<T>;
	if constexpr (kt::is_same<U, bool>)
		return kt_show_unsigned(v ? 1 : 0);
	else if constexpr (kt::is_enum<U>)
		return kt_show_signed((long long)v);
	else if constexpr (kt::is_signed<U>)
		return kt_show_signed(v);
	else if constexpr (kt::is_integral<U>)
		return kt_show_unsigned(v);
	else if constexpr (kt::is_same<U, decltype(nullptr)>)
		return kt_show_pointer(nullptr);
	else
		return kt_show_pointer((const void *)v);
}

/* Three-way comparison that is exact across signedness. */
template <typename A, typename B> int kt_compare(const A &a, const B &b)
{
	using UA = kt::decay_t<A>;
	using UB = kt::decay_t<B>;
	if constexpr ((kt::is_integral<UA> || kt::is_enum<UA>) && (kt::is_integral<UB> || kt::is_enum<UB>)) {
		bool an = (kt::is_signed<UA> || kt::is_enum<UA>) && (long long)a < 0;
		bool bn = (kt::is_signed<UB> || kt::is_enum<UB>) && (long long)b < 0;
		if (an != bn)
			return an ? -1 : 1;
		if (an) {
			long long x = (long long)a, y = (long long)b;
			return x < y ? -1 : x > y;
		}
		unsigned long long x = (unsigned long long)a, y = (unsigned long long)b;
		return x < y ? -1 : x > y;
	} else {
		const void *x = (const void *)a, *y = (const void *)b;
		return x < y ? -1 : x > y;
	}
}

void kt_report_binary(const char *file, int line, const char *a, const char *op, const char *b,
		      const kt_text &va, const kt_text &vb);
void kt_report_bool(const char *file, int line, const char *expr, bool wanted);
bool kt_check_str(const char *file, int line, const char *ea, const char *eb, const char *a,
		  const char *b, bool equal);
bool kt_check_mem(const char *file, int line, const char *ea, const char *eb, const void *a,
		  const void *b, size_t n);
void kt_skip(const char *reason);
/* A benchmark did count units of work ("round trips"). */
void kt_bench(unsigned long long count, const char *unit);
void kt_skip_lacking(const char *reason);

template <typename A, typename B>
bool kt_check_op(const char *file, int line, const char *ea, const char *op, const char *eb,
		 const A &a, const B &b, int want_lo, int want_hi, bool negate)
{
	int c = kt_compare(a, b);
	bool ok = (c >= want_lo && c <= want_hi) != negate;
	if (!ok)
		kt_report_binary(file, line, ea, op, eb, kt_show(a), kt_show(b));
	return ok;
}

#define KT_OP_(a, b, op, lo, hi, neg) kt_check_op(__FILE__, __LINE__, #a, op, #b, (a), (b), lo, hi, neg)
#define KT_BOOL_(x, want) ((!!(x)) == (want) ? true : (kt_report_bool(__FILE__, __LINE__, #x, want), false))

#define KT_EXPECT_EQ(a, b) ((void)KT_OP_(a, b, "==", 0, 0, false))
#define KT_EXPECT_NE(a, b) ((void)KT_OP_(a, b, "!=", 0, 0, true))
#define KT_EXPECT_LT(a, b) ((void)KT_OP_(a, b, "<", -1, -1, false))
#define KT_EXPECT_LE(a, b) ((void)KT_OP_(a, b, "<=", -1, 0, false))
#define KT_EXPECT_GT(a, b) ((void)KT_OP_(a, b, ">", 1, 1, false))
#define KT_EXPECT_GE(a, b) ((void)KT_OP_(a, b, ">=", 0, 1, false))
#define KT_EXPECT_TRUE(x) ((void)KT_BOOL_(x, true))
#define KT_EXPECT_FALSE(x) ((void)KT_BOOL_(x, false))
#define KT_EXPECT_NULL(p) KT_EXPECT_EQ((const void *)(p), nullptr)
#define KT_EXPECT_NOT_NULL(p) KT_EXPECT_NE((const void *)(p), nullptr)
#define KT_EXPECT_STREQ(a, b) ((void)kt_check_str(__FILE__, __LINE__, #a, #b, (a), (b), true))
#define KT_EXPECT_STRNE(a, b) ((void)kt_check_str(__FILE__, __LINE__, #a, #b, (a), (b), false))
#define KT_EXPECT_MEMEQ(a, b, n) ((void)kt_check_mem(__FILE__, __LINE__, #a, #b, (a), (b), (n)))

#define KT_ASSERT_(check) do { if (!(check)) return; } while (0)
#define KT_ASSERT_EQ(a, b) KT_ASSERT_(KT_OP_(a, b, "==", 0, 0, false))
#define KT_ASSERT_NE(a, b) KT_ASSERT_(KT_OP_(a, b, "!=", 0, 0, true))
#define KT_ASSERT_LT(a, b) KT_ASSERT_(KT_OP_(a, b, "<", -1, -1, false))
#define KT_ASSERT_LE(a, b) KT_ASSERT_(KT_OP_(a, b, "<=", -1, 0, false))
#define KT_ASSERT_GT(a, b) KT_ASSERT_(KT_OP_(a, b, ">", 1, 1, false))
#define KT_ASSERT_GE(a, b) KT_ASSERT_(KT_OP_(a, b, ">=", 0, 1, false))
#define KT_ASSERT_TRUE(x) KT_ASSERT_(KT_BOOL_(x, true))
#define KT_ASSERT_FALSE(x) KT_ASSERT_(KT_BOOL_(x, false))
#define KT_ASSERT_NULL(p) KT_ASSERT_EQ((const void *)(p), nullptr)
#define KT_ASSERT_NOT_NULL(p) KT_ASSERT_NE((const void *)(p), nullptr)
#define KT_ASSERT_STREQ(a, b) KT_ASSERT_(kt_check_str(__FILE__, __LINE__, #a, #b, (a), (b), true))
#define KT_ASSERT_STRNE(a, b) KT_ASSERT_(kt_check_str(__FILE__, __LINE__, #a, #b, (a), (b), false))
#define KT_ASSERT_MEMEQ(a, b, n) KT_ASSERT_(kt_check_mem(__FILE__, __LINE__, #a, #b, (a), (b), (n)))
#define KT_SKIP(reason) do { kt_skip(reason); return; } while (0)
#define KT_SKIP_LACKING(reason) do { kt_skip_lacking(reason); return; } while (0)
