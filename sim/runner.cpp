/*
 * The test runner. Once the hosted kernel has booted as far as it can, each
 * selected suite runs in a forked copy of the machine (its RAM unshared), so
 * every suite sees a freshly booted kernel and a crash fails one suite.
 * A suite's process writes its report to a memory file; the parent prints
 * the reports in table order, whatever order the suites finish in. Suites
 * holding a long test (KTEST_LONG) start first.
 */
#include "emac_tap.h"
#include "host.h"
#include "sim.h"
#include <qarno/ktest.h>
#include <qarno/string.h>

bool ktest_stage_reached(ktest_stage stage, const char *boot_log);

namespace sim {

namespace {

constexpr int MAX_SUITES = 2048;
constexpr u64 SUITE_TIMEOUT_NS = 600ull * 1000000000ull;
constexpr size_t RUNNER_STACK = 1024 * 1024;

struct suite {
	const char *name;
	int ntests;
	long pid;
	int fd;
	u64 started;
	bool done;
	bool timed_out;
	bool long_running;
	int status;
};

constinit suite suites[MAX_SUITES];
constinit int nsuites;
constinit int start_order[MAX_SUITES];
constinit int reached_stages; /* stages 0 .. reached_stages - 1 are reached */
alignas(16) constinit char runner_stack[RUNNER_STACK];

/* In a suite's process. */
constinit bool in_suite;
constinit int report_fd = -1;
constinit const ktest_case *current_case;

void out(int fd, const char *s) { host::write_all(fd, s, strlen(s)); }

bool glob_match(const char *pat, const char *s)
{
	for (; *pat; pat++, s++) {
		if (*pat == '*') {
			for (const char *t = s;; t++) {
				if (glob_match(pat + 1, t))
					return true;
				if (!*t)
					return false;
			}
		}
		if (!*s)
			return false;
		if (*pat == '?')
			continue;
		if (*pat == '[') {
			const char *p = pat + 1;
			bool neg = *p == '!' || *p == '^';
			if (neg)
				p++;
			bool hit = false;
			for (; *p && *p != ']'; p++) {
				if (p[1] == '-' && p[2] && p[2] != ']') {
					hit |= *s >= p[0] && *s <= p[2];
					p += 2;
				} else {
					hit |= *s == *p;
				}
			}
			if (hit == neg || !*p)
				return false;
			pat = p;
			continue;
		}
		if (*pat != *s)
			return false;
	}
	return !*s;
}

/* Benchmark suites: run only when a glob beginning with "bench" names them; their output is shown. */
bool is_bench(const char *suite) { return !strncmp(suite, KT_BENCH_PREFIX, strlen(KT_BENCH_PREFIX)); }

bool selected(const char *name)
{
	bool bench = is_bench(name);
	if (!opts.nglobs)
		return !bench;
	for (int i = 0; i < opts.nglobs; i++)
		if ((!bench || !strncmp(opts.globs[i], "bench", 5)) && glob_match(opts.globs[i], name))
			return true;
	return false;
}

/* "count unit/s" of a benchmark that took ns of processor time, in buf. */
const char *bench_rate(char *buf, size_t size, const ktest_state &st, u64 ns)
{
	char num[24];
	u64 rate = ns ? st.bench_count * 1000000000ull / ns : 0;
	strlcpy(buf, host::utoa(num + sizeof(num), rate, 10), size);
	strlcat(buf, " ", size);
	strlcat(buf, st.bench_unit, size);
	strlcat(buf, "/s", size);
	return buf;
}

void collect_suites()
{
	for (const ktest_case *c = __start_ktest; c < __stop_ktest; c++) {
		int i;
		for (i = 0; i < nsuites; i++)
			if (strcmp(suites[i].name, c->suite) == 0)
				break;
		if (i == nsuites) {
			if (!selected(c->suite))
				continue;
			if (nsuites == MAX_SUITES)
				fatal("too many suites", nsuites);
			suites[nsuites++] = { c->suite, 0, 0, -1, 0, false, false, false, 0 };
		}
		suites[i].ntests++;
		suites[i].long_running |= c->long_running;
	}
	int n = 0;
	for (int pass = 0; pass < 2; pass++)
		for (int i = 0; i < nsuites; i++)
			if (suites[i].long_running == (pass == 0))
				start_order[n++] = i;
}

void result_line(const char *verdict, const ktest_case *c, const char *note)
{
	const char *parts[] = { verdict, " ", c->suite, " ", c->name, note ? " (" : "", note ? note : "",
				note ? ")" : "", "\n" };
	/* One write a line where it fits: a suite's report is thousands of them. */
	char line[1024] = "";
	size_t len = 0;
	for (const char *p : parts)
		len = strlcat(line, p, sizeof(line));
	if (len < sizeof(line)) {
		out(report_fd, line);
		return;
	}
	for (const char *p : parts)
		out(report_fd, p);
}

/* The captured output of the current test, each line indented. */
void report_log()
{
	size_t len;
	const char *log = console_capture(&len);
	bool line_start = true;
	for (size_t i = 0; i < len; i++) {
		if (line_start)
			out(report_fd, "    ");
		host::write_all(report_fd, log + i, 1);
		line_start = log[i] == '\n';
	}
	if (!line_start)
		out(report_fd, "\n");
}

void run_case(const ktest_case *c)
{
	if (c->stage >= reached_stages) {
		char why[96] = "needs boot stage: ";
		strlcat(why, c->stage < KT_STAGE_COUNT ? ktest_stage_names[c->stage] : "?", sizeof(why));
		result_line("skip", c, why);
		return;
	}
	ktest_current = {};
	current_case = c;
	console_capture_begin();
	u64 started = host::cpu_ns(host::RUSAGE_SELF);
	kt_test_begin();
	c->fn();
	kt_test_end();
	u64 took = host::cpu_ns(host::RUSAGE_SELF) - started;
	current_case = nullptr;
	if (ktest_current.failed) {
		result_line("not ok", c, nullptr);
		report_log();
	} else if (ktest_current.skipped) {
		result_line("skip", c, ktest_current.skip_reason ? ktest_current.skip_reason : "skipped");
	} else if (ktest_current.bench_unit) {
		char rate[64];
		result_line("ok", c, bench_rate(rate, sizeof(rate), ktest_current, took));
	} else {
		result_line("ok", c, nullptr);
		if (is_bench(c->suite))
			report_log();
	}
}

__attribute__((noreturn)) void suite_process(const suite &s)
{
	in_suite = true;
	ram_unshare();
	for (const ktest_case *c = __start_ktest; c < __stop_ktest; c++)
		if (strcmp(c->suite, s.name) == 0)
			run_case(c);
	out(report_fd, "#done\n");
	host::exit(0);
}

void start_suite(suite &s)
{
	long fd = host::memfd_create(s.name);
	if (fd < 0)
		fatal("cannot create a report file", -fd);
	long pid = host::fork();
	if (pid < 0)
		fatal("fork failed", -pid);
	if (pid == 0) {
		report_fd = (int)fd;
		suite_process(s);
	}
	s.pid = pid;
	s.fd = (int)fd;
	s.started = host::monotonic_ns();
}

struct tally {
	int passed, failed, skipped;
};

struct report_reader {
	tally &t;
	int results = 0;
	bool finished = false;
	bool stopped = false; /* the suite's process reported its own end */
	char line[4096];
	size_t len = 0;
	bool continued = false; /* the line began in an earlier flush */

	void flush()
	{
		if (!continued) {
			if (len >= 5 && !memcmp(line, "#done", 5))
				finished = true;
			if (len >= 8 && !memcmp(line, "#stopped", 8))
				stopped = true;
			if (line[0] == '#') {
				len = 0;
				return;
			}
			if (len >= 3 && !memcmp(line, "ok ", 3))
				t.passed++, results++;
			else if (len >= 7 && !memcmp(line, "not ok ", 7))
				t.failed++, results++;
			else if (len >= 5 && !memcmp(line, "skip ", 5))
				t.skipped++, results++;
		}
		host::write_all(1, line, len);
		continued = line[len - 1] != '\n';
		len = 0;
	}

	void feed(const char *buf, long n)
	{
		for (long i = 0; i < n; i++) {
			line[len++] = buf[i];
			if (buf[i] == '\n' || len == sizeof(line))
				flush();
		}
	}
};

/* Print a finished suite's report, completing what a crash cut short. */
void print_suite(suite &s, tally &t)
{
	static char buf[65536];
	report_reader r{ t };
	u64 off = 0;
	long n;
	while ((n = host::pread(s.fd, buf, sizeof(buf), off)) > 0) {
		off += n;
		r.feed(buf, n);
	}
	if (r.len)
		r.feed("\n", 1);
	host::close(s.fd);
	if (r.finished && r.results == s.ntests)
		return;
	char num[24];
	const char *why = s.timed_out ? "timed out" : "crashed";
	int k = 0;
	for (const ktest_case *c = __start_ktest; c < __stop_ktest; c++) {
		if (strcmp(c->suite, s.name) != 0 || k++ < r.results)
			continue;
		bool first = k == r.results + 1 && !r.stopped;
		const char *note = first ? why : "not run: the suite's machine stopped";
		const char *parts[] = { "not ok ", c->suite, " ", c->name, " (", note, ")\n" };
		for (const char *p : parts)
			out(1, p);
		if (first && !s.timed_out) {
			const char *st = host::utoa(num + sizeof(num), (unsigned)s.status, 16);
			const char *msg[] = { "    host wait status 0x", st, "\n" };
			for (const char *p : msg)
				out(1, p);
		}
		t.failed++;
	}
}

void reap(int &running)
{
	int status = 0;
	long pid;
	while ((pid = host::wait4(-1, &status, host::WNOHANG)) > 0) {
		for (int i = 0; i < nsuites; i++)
			if (suites[i].pid == pid) {
				suites[i].done = true;
				suites[i].status = status;
				running--;
			}
	}
	u64 now = host::monotonic_ns();
	for (int i = 0; i < nsuites; i++) {
		suite &s = suites[i];
		if (s.pid > 0 && !s.done && !s.timed_out && now - s.started > SUITE_TIMEOUT_NS) {
			s.timed_out = true;
			host::kill(s.pid, host::SIGKILL);
		}
	}
}

/* v hundredths as "N.NN". */
void out_hundredths(u64 v)
{
	char num[24], frac[3] = { (char)('0' + v / 10 % 10), (char)('0' + v % 10), 0 };
	out(1, host::utoa(num + sizeof(num), v / 100, 10));
	out(1, ".");
	out(1, frac);
}

/* What the run cost the host: boot, runner and every suite's process. */
void cpu_line(int tests)
{
	u64 ns = host::cpu_ns(host::RUSAGE_SELF) + host::cpu_ns(host::RUSAGE_CHILDREN);
	char num[24];
	out(1, "host CPU: ");
	out_hundredths(ns / 10000000);
	out(1, " s for ");
	out(1, host::utoa(num + sizeof(num), tests, 10));
	out(1, tests == 1 ? " test (" : " tests (");
	out_hundredths(tests ? ns / 10000 / tests : 0);
	out(1, " ms per test)\n");
}

__attribute__((noreturn)) void runner_body()
{
	size_t len;
	const char *log = console_boot_log(&len);
	while (reached_stages < KT_STAGE_COUNT && ktest_stage_reached((ktest_stage)reached_stages, log))
		reached_stages++;
	emac_tap_boot_peer_end();
	collect_suites();
	if (!nsuites && opts.nglobs) {
		out(2, "qarno-sim: no suite matches\n");
		host::exit(1);
	}
	ram_mark_booted();
	tally t = {};
	int next = 0, printed = 0, running = 0;
	while (printed < nsuites) {
		while (next < nsuites && running < opts.jobs) {
			start_suite(suites[start_order[next++]]);
			running++;
		}
		reap(running);
		while (printed < nsuites && suites[printed].done)
			print_suite(suites[printed++], t);
		if (printed < nsuites)
			host::sleep_ns(2000000);
	}
	cpu_line(t.passed + t.failed + t.skipped);
	char a[24], b[24], c[24];
	const char *parts[] = { host::utoa(a + sizeof(a), t.passed, 10), " passed, ",
				host::utoa(b + sizeof(b), t.failed, 10), " failed" };
	for (const char *p : parts)
		out(1, p);
	if (t.skipped) {
		out(1, ", ");
		out(1, host::utoa(c + sizeof(c), t.skipped, 10));
		out(1, " skipped");
	}
	out(1, "\n");
	host::exit(t.failed ? 1 : 0);
}

} // namespace

__attribute__((noreturn)) void runner_list()
{
	collect_suites();
	if (!nsuites && opts.nglobs) {
		out(2, "qarno-sim: no suite matches\n");
		host::exit(1);
	}
	/* Table order, as a run prints its reports. */
	for (int i = 0; i < nsuites; i++) {
		out(1, suites[i].name);
		out(1, "\n");
	}
	host::exit(0);
}

bool runner_in_suite() { return in_suite; }

u64 host_cpu_ns() { return host::cpu_ns(host::RUSAGE_SELF); }

/* The machine of a suite stopped for good (halt or fatal error) inside a test. */
void runner_suite_halted()
{
	if (current_case) {
		result_line("not ok", current_case, "the machine stopped");
		report_log();
	}
	out(report_fd, "#stopped\n");
	host::exit(3);
}

void runner_main()
{
	unsigned long top = (unsigned long)(runner_stack + RUNNER_STACK);
	asm volatile("mov %0, %%esp\n\t"
		     "call %P1\n\t"
		     "ud2"
		     :
		     : "r"(top), "i"(runner_body)
		     : "memory");
	__builtin_unreachable();
}

} // namespace sim
