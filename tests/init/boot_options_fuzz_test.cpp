/*
 * The command-line passes with hostile words: unclaimed names with and
 * without values, quoted values, dotted names, repeats and more words
 * than the first program's vectors hold, the start-up code's own options
 * with any value, and the log level option with any text; against a model
 * of what becomes of each word.
 */
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include <qarno/moduleparam.h>
#include <qarno/string.h>
#include "init/internal.h"
#include "tests/ktest/fuzz.h"
#include "tests/lib/number_model.h"
#include "first_program.h"

namespace {

using namespace number_model;

/* The first program's vectors and the start-up options' variables, as the model keeps them. */
struct model_state {
	char argv[MAX_INIT_ARGS + 2][64];
	char envp[MAX_INIT_ENVS + 2][64];
	int argc, envc;
	char panic[48], panic_word[64];
	char exec[64], rdexec[64];
	bool has_exec, has_rdexec;
	int reset;
	unsigned long lpj;
};

void start_state(model_state *m)
{
	*m = {};
	strcpy(m->argv[0], "init");
	m->argc = 1;
	strcpy(m->envp[0], "HOME=/");
	strcpy(m->envp[1], "TERM=qarno");
	m->envc = 2;
	reset_first_program();
}

/* One word of the general pass: its name and, when it has one, its value (quotes gone). */
void model_general(model_state *m, const char *name, const char *val)
{
	char word[64];
	snprintf(word, sizeof(word), val ? "%s=%s" : "%s", name, val);
	if (!strncmp(word, "init=", 5) || !strncmp(word, "rdinit=", 7)) {
		bool rd = word[0] == 'r';
		strcpy(rd ? m->rdexec : m->exec, word + (rd ? 7 : 5));
		(rd ? m->has_rdexec : m->has_exec) = true;
		for (int i = 1; i < MAX_INIT_ARGS; i++)
			m->argv[i][0] = '\0';
		m->argc = 1;
		while (m->argc < MAX_INIT_ARGS + 2 && m->argv[m->argc][0])
			m->argc++;
		return;
	}
	if (!strncmp(word, "lpj=", 4)) {
		int used;
		m->lpj = (u32)model_lenient(word + 4, 0, &used);
		return;
	}
	if (!strcmp(word, "reset_devices")) {
		m->reset = 1;
		return;
	}
	if (strchr(name, '.') || m->panic[0])
		return;
	if (val) {
		/* the same name replaces, whether or not the value was quoted */
		size_t k = strlen(name) + 1;
		int i = 0;
		for (; i < m->envc; i++) {
			if (i == MAX_INIT_ENVS) {
				strcpy(m->panic, "Too many boot env vars at `%s'");
				strcpy(m->panic_word, word);
			}
			if (!strncmp(word, m->envp[i], k))
				break;
		}
		strcpy(m->envp[i], word);
		if (i == m->envc)
			m->envc++;
		return;
	}
	for (int i = 0; i < m->argc; i++)
		if (i == MAX_INIT_ARGS) {
			strcpy(m->panic, "Too many boot init vars at `%s'");
			strcpy(m->panic_word, word);
		}
	strcpy(m->argv[m->argc++], word);
}

bool vector_matches(const char *const *live, const char (*want)[64], int n)
{
	for (int i = 0; i < n; i++)
		if (!live[i] || strcmp(live[i], want[i]))
			return false;
	return !live[n];
}

} // namespace

KTEST(init_boot_options_fuzz, unclaimed_words_match_the_model)
{
	fuzz_quiet quiet;
	fuzz_rng r(0x626f6f74);
	static char line[2400];
	static model_state m;
	static const char *const names[] = { "zz", "zz1", "zz_a", "zz-a", "ZZ", "HOME", "TERM", "zz.b", "zz.b.c",
					     "init", "rdinit", "lpj", "reset_devices", "zzinit" };
	for (int iter = 0; iter < 2000; iter++) {
		start_state(&m);
		size_t len = 0;
		int words = r.one_in(8) ? 30 + r.below(10) : r.below(8);
		for (int k = 0; k < words; k++) {
			const char *name = names[r.below(ARRAY_SIZE(names))];
			char val[40];
			if (r.one_in(3))
				snprintf(val, sizeof(val), "%d", (int)r.edgy());
			else
				fuzz_text(r, val, r.below(6), "abc=x1");
			fuzz_one_word(val); /* blanks and quotes only where the quoting is meant */
			bool quoted = r.one_in(5), bare = r.one_in(3);
			if (quoted && r.one_in(2))
				strlcat(val, " y", sizeof(val));
			if (bare) {
				/* a bare word needs a name of its own when repeated past the vector */
				char word[16];
				snprintf(word, sizeof(word), words > 20 ? "%s%d" : "%s", name, k);
				len += snprintf(line + len, sizeof(line) - len, "%s ", words > 20 ? word : name);
				model_general(&m, words > 20 ? word : name, nullptr);
			} else {
				len += snprintf(line + len, sizeof(line) - len, quoted ? "%s=\"%s\" " : "%s=%s ", name, val);
				model_general(&m, name, val);
			}
		}
		line[len] = '\0';
		static char shown[2400];
		strcpy(shown, line);
		parse_args("Booting kernel", line, __start___param, __stop___param - __start___param, -1, -1,
			   unknown_bootoption);
		FUZZ_EXPECT_TRUE(vector_matches(argv_init, m.argv, m.argc), "arguments of \"%s\"\n", fuzz_show(shown));
		FUZZ_EXPECT_TRUE(vector_matches(envp_init, m.envp, m.envc), "environment of \"%s\"\n", fuzz_show(shown));
		FUZZ_EXPECT_TRUE(!strcmp(panic_later ? panic_later : "", m.panic) &&
					 (!m.panic[0] || !strcmp(panic_param, m.panic_word)),
				 "deferred panic of \"%s\"\n", fuzz_show(shown));
		FUZZ_EXPECT_TRUE((execute_command != nullptr) == m.has_exec && (!m.has_exec || !strcmp(execute_command, m.exec)) &&
					 (ramdisk_execute_command != nullptr) == m.has_rdexec &&
					 (!m.has_rdexec || !strcmp(ramdisk_execute_command, m.rdexec)),
				 "init programs of \"%s\"\n", fuzz_show(shown));
		FUZZ_EXPECT_EQ(reset_devices, m.reset, "\"%s\"\n", fuzz_show(shown));
		FUZZ_EXPECT_EQ(preset_lpj, m.lpj, "\"%s\"\n", fuzz_show(shown));
	}
	start_state(&m);
}

/* "loglevel" takes what get_option reads; no number is a malformed option that leaves the level. */
KTEST(init_boot_options_fuzz, log_level_values_match_the_model)
{
	fuzz_rng r(0x6c6f676c);
	int saved = console_loglevel;
	char line[64], value[40];
	for (int iter = 0; iter < 2000; iter++) {
		fuzz_number_text(r, value, sizeof(value));
		fuzz_one_word(value);
		snprintf(line, sizeof(line), "loglevel=%s", value);
		int want = 7;
		bool number = false;
		if (*value) {
			int neg = value[0] == '-', used;
			u64 v = model_lenient(value + neg, 0, &used);
			if (used) {
				number = true;
				want = (int)(u32)(neg ? 0 - v : v);
			}
		}
		console_loglevel = 7;
		parse_early_options(line);
		int got = console_loglevel;
		console_loglevel = saved;
		FUZZ_EXPECT_EQ(got, want, "%s (a number: %d)\n", fuzz_show(value), number);
	}
	console_loglevel = saved;
}
