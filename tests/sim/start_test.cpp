/*
 * Starting the program: its arguments survive wherever the host puts the
 * first run's stack, and the words it takes.
 */
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "sim/host.h"

namespace {

/*
 * This program run afresh with argv, its standard output and error to
 * out and err (descriptors), and address randomisation on as from a shell
 * when asked: its wait status.
 */
int run_self(const char *const *argv, long out, long err, bool randomised)
{
	long pid = host::fork();
	if (pid == 0) {
		host::sys(host::NR_dup2, out, 1);
		host::sys(host::NR_dup2, err, 2);
		long pers = host::sys(host::NR_personality, 0xffffffff);
		if (randomised)
			host::sys(host::NR_personality, pers & ~host::ADDR_NO_RANDOMIZE);
		const char *envp[] = { nullptr };
		host::sys(host::NR_execve, (long)"/proc/self/exe", (long)argv, (long)envp);
		host::exit(127);
	}
	int status = -1;
	if (pid < 0 || host::wait4(pid, &status, 0) != pid)
		return -1;
	return status;
}

/* This program run afresh on one small suite, address randomisation on: its wait status. */
int run_self_randomised(const char *glob)
{
	const char *argv[] = { "qarno-sim", "-j", "1", glob, nullptr };
	long null = host::open("/dev/null", 1);
	int status = run_self(argv, null, null, true);
	host::close((int)null);
	return status;
}

/* The stack moves by up to 8 MB from run to run: enough runs meet each place the layer's memory could reach. */
void runs_survive(int runs)
{
	int failed = 0;
	for (int i = 0; i < runs; i++)
		failed += run_self_randomised("sim_ram") != 0;
	KT_EXPECT_EQ(failed, 0);
}

} // namespace

/* 24 runs in all, shared out over four suites that run side by side. */
KTEST_LONG(sim_start_0, arguments_survive_a_randomised_first_stack) { runs_survive(6); }
KTEST_LONG(sim_start_1, arguments_survive_a_randomised_first_stack) { runs_survive(6); }
KTEST_LONG(sim_start_2, arguments_survive_a_randomised_first_stack) { runs_survive(6); }
KTEST_LONG(sim_start_3, arguments_survive_a_randomised_first_stack) { runs_survive(6); }

namespace {

/* What a run with these words printed on each stream, and how it ended. */
struct words_run {
	int status;
	char out[2048], err[2048];

	explicit words_run(const char *const *argv)
	{
		long o = host::memfd_create("out"), e = host::memfd_create("err");
		status = run_self(argv, o, e, false);
		long n = host::pread((int)o, out, sizeof(out) - 1, 0);
		out[n > 0 ? n : 0] = 0;
		n = host::pread((int)e, err, sizeof(err) - 1, 0);
		err[n > 0 ? n : 0] = 0;
		host::close((int)o);
		host::close((int)e);
	}
};

constexpr const char usage_head[] = "usage: qarno-sim [OPTION]... [GLOB]...\n";

} // namespace

/* Every one refused before the machine starts: no suite runs, whatever the other words. */
KTEST(sim_start_words, help_shows_the_options_and_a_mistyped_option_is_refused_with_them)
{
	static const struct {
		const char *argv[4];
		int exit_code;
		const char *first_line; /* on standard error when failing, else on standard output */
	} cases[] = {
		{ { "qarno-sim", "--help", nullptr }, 0, usage_head },
		{ { "qarno-sim", "-h", "sim_ram", nullptr }, 0, usage_head },
		{ { "qarno-sim", "--verbose", "sim_ram", nullptr }, 1, "qarno-sim: no such option '--verbose'\n" },
		{ { "qarno-sim", "sim_ram", "-V", nullptr }, 1, "qarno-sim: no such option '-V'\n" },
		{ { "qarno-sim", "sim_ram", "-j", nullptr }, 1, "qarno-sim: a value is missing after '-j'\n" },
		{ { "qarno-sim", "-j", "two", "sim_ram" }, 1, "qarno-sim: -j takes a count of suites, not 'two'\n" },
		{ { "qarno-sim", "-x", nullptr }, 1, "qarno-sim: a value is missing after '-x'\n" },
	};
	for (const auto &c : cases) {
		const char *argv[5] = { c.argv[0], c.argv[1], c.argv[2], c.argv[3], nullptr };
		words_run r(argv);
		KT_EXPECT_EQ(r.status, c.exit_code << 8);
		const char *shown = c.exit_code ? r.err : r.out;
		const char *silent = c.exit_code ? r.out : r.err;
		KT_EXPECT_EQ(strncmp(shown, c.first_line, strlen(c.first_line)), 0);
		KT_EXPECT_STREQ(silent, "");
		/* The usage names every option, after the reason. */
		const char *u = strstr(shown, usage_head);
		KT_ASSERT_NOT_NULL(u);
		static const char *const options[] = { "  -l ", "  -v ", "  -P ", "  -j N ", "  -m MB ", "  -b 'WORDS' ", "  -t CIDR ",
						       "  -p 'WORDS' ", "  -x 'NAME=VALUE ...' ", "  -h, --help " };
		for (const char *opt : options)
			KT_EXPECT_NOT_NULL(strstr(u, opt));
		KT_EXPECT_NULL(strstr(shown, "passed,"));
	}
}

/* The names alone, in table order, without a boot: no test runs and the console stays shut. */
KTEST(sim_start_words, list_names_the_selected_suites_and_runs_none)
{
	static const struct {
		const char *argv[5];
		int exit_code;
		const char *out, *err;
	} cases[] = {
		{ { "qarno-sim", "-l", "sim_start_word*", nullptr }, 0, "sim_start_words\n", "" },
		{ { "qarno-sim", "sim_ram", "-l", "sim_start_words", nullptr }, 0, "sim_ram\nsim_start_words\n", "" },
		{ { "qarno-sim", "-l", "no_such_suite*", nullptr }, 1, "", "qarno-sim: no suite matches\n" },
		/* As a run: benchmarks only when a glob beginning with "bench" names them. */
		{ { "qarno-sim", "-l", "*_crypto", nullptr }, 1, "", "qarno-sim: no suite matches\n" },
		{ { "qarno-sim", "-l", "bench_crypto", nullptr }, 0, "bench_crypto\n", "" },
	};
	for (const auto &c : cases) {
		words_run r(c.argv);
		KT_EXPECT_EQ(r.status, c.exit_code << 8);
		KT_EXPECT_STREQ(r.out, c.out);
		KT_EXPECT_STREQ(r.err, c.err);
	}
}
