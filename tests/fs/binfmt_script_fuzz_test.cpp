/*
 * The script format with generated first lines: blanks and tabs of any
 * run, interpreter names of every length up to and past the 127
 * characters the line is cut at, arguments with inner blanks, stray
 * bytes, NULs and carriage returns, with and without a newline. The
 * argument list the interpreter gets (the recording format's), or the
 * exec's error, is checked against a model of the first line's rules.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/string.h>
#include "tests/fs/exec_files.h"
#include "tests/fs/exec_recorder.h"
#include "tests/ktest/fuzz.h"

using execfx::exec_in_child;
using execfx::run;

namespace {

constexpr size_t LINE = 128; /* the header buffer the line is read into */

const char *const caller_argv[] = { "zero", "one", nullptr };
const char *const caller_env[] = { "E=1", nullptr };

/* The interpreter and the argument the first line names; false when it names none. */
struct parsed {
	char name[LINE];
	char arg[LINE];
	bool has_arg;
};

bool blank(char c) { return c == ' ' || c == '\t'; }

bool model_line(const char *file, size_t len, parsed *out)
{
	char buf[LINE] = {};
	memcpy(buf, file, min(len, LINE));
	buf[LINE - 1] = '\0';
	size_t end = LINE - 1;
	/* The newline is looked for as a string: a NUL before it hides it. */
	for (size_t i = 0; i < LINE - 1 && buf[i]; i++)
		if (buf[i] == '\n') {
			end = i;
			break;
		}
	buf[end] = '\0';
	while (end > 0 && blank(buf[end - 1]))
		buf[--end] = '\0';
	size_t i = 2;
	while (blank(buf[i]))
		i++;
	if (!buf[i])
		return false;
	size_t n = 0;
	while (buf[i] && !blank(buf[i]))
		out->name[n++] = buf[i++];
	out->name[n] = '\0';
	while (blank(buf[i]))
		i++;
	out->has_arg = buf[i] != '\0';
	strlcpy(out->arg, buf + i, sizeof(out->arg));
	return true;
}

/* What executing the interpreter gives, by what its name finds. */
int interpreter_result(const char *name, inode *helper, inode *self)
{
	path p;
	int err = kern_path(name, WALK_FOLLOW, &p);
	if (err)
		return err;
	inode *i = p.dentry->d_inode;
	path_put(&p);
	if (i == helper)
		return -EPERM; /* the recording format's answer */
	if (i == self)
		return -ELOOP; /* the script runs itself until the nesting limit */
	return -EACCES;   /* a directory */
}

/* Path pieces that find the helper (by any number of slashes and dots), a directory, nothing or the script. */
void add_name(fuzz_rng &r, char *buf, size_t &len, size_t size)
{
	static const char *const parts[] = { "bin", "helper", "e", "s", ".", "..", "nope", "" };
	static const char *const whole[] = { "/bin/helper", "/e/s", "/e", "/bin/nope", "/", "bin/helper" };
	if (r.one_in(3)) {
		len += snprintf(buf + len, size - len, "%s", whole[r.below(ARRAY_SIZE(whole))]);
		return;
	}
	bool helper = r.below(3);
	for (int k = helper ? 2 : 1 + r.below(4); k && len + 16 < size; k--) {
		for (int s = r.one_in(3) ? 1 + r.below(50) : 1; s && len + 16 < size; s--)
			len += snprintf(buf + len, size - len, r.one_in(8) ? "/." : "/");
		const char *part = helper ? (k == 2 ? "bin" : "helper") : parts[r.below(ARRAY_SIZE(parts))];
		len += snprintf(buf + len, size - len, "%s", part);
	}
}

void add_blanks(fuzz_rng &r, char *buf, size_t &len, size_t size, u32 most)
{
	for (u32 k = r.below(most + 1); k && len + 1 < size; k--)
		buf[len++] = r.one_in(3) ? '\t' : ' ';
}

/* A file whose first line names an interpreter, mostly; len bytes. */
size_t script_text(fuzz_rng &r, char *buf, size_t size)
{
	size_t len = 0;
	buf[len++] = '#';
	buf[len++] = r.one_in(30) ? '?' : '!';
	add_blanks(r, buf, len, size, r.one_in(4) ? 130 : 3);
	if (!r.one_in(20))
		add_name(r, buf, len, size);
	add_blanks(r, buf, len, size, r.one_in(5) ? 120 : 2);
	for (int w = r.below(4); w && len + 24 < size; w--) {
		static const char *const words[] = { "-x", "-e", "--", "arg", "a b", "=", "\r" };
		len += snprintf(buf + len, size - len, "%s", words[r.below(ARRAY_SIZE(words))]);
		add_blanks(r, buf, len, size, r.one_in(5) ? 60 : 2);
	}
	if (r.one_in(6) && len > 2)
		buf[2 + r.below((u32)(len - 2))] = r.one_in(3) ? '\0' : r.one_in(2) ? '\r' : (char)(1 + r.below(255));
	if (r.below(3) && len + 1 < size)
		buf[len++] = '\n';
	/* more lines, which nothing reads */
	if (r.one_in(2) && len + 20 < size)
		len += snprintf(buf + len, size - len, "#!/bin/nope x\n");
	return len;
}

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, fs_script_fuzz, first_lines_match_the_model)
{
	exec_recorder_install();
	execfx::mkdir("/e");
	exec_result = -EPERM;
	exec_exit_code = -1;
	fuzz_quiet quiet;
	fuzz_rng r(0x23212f62);
	static char text[400];
	static run one;
	path hp;
	KT_ASSERT_EQ(kern_path("/bin/helper", WALK_FOLLOW, &hp), 0);
	inode *helper = hp.dentry->d_inode;
	path_put(&hp);
	for (int iter = 0; iter < 3000; iter++) {
		size_t len = script_text(r, text, sizeof(text));
		KT_ASSERT_EQ(execfx::put_file("/e/s", text, len), 0);
		path sp;
		KT_ASSERT_EQ(kern_path("/e/s", WALK_FOLLOW, &sp), 0);
		inode *self = sp.dentry->d_inode;
		path_put(&sp);

		static parsed want;
		int want_result = -ENOEXEC;
		if (len >= 2 && text[0] == '#' && text[1] == '!' && model_line(text, len, &want))
			want_result = interpreter_result(want.name, helper, self);
		int calls = exec_calls;
		one = { .path = "/e/s", .argv = caller_argv, .envp = caller_env };
		int got = exec_in_child(one).result;
		FUZZ_EXPECT_EQ(got, want_result, "first line \"%s\"\n", fuzz_show(text, min(len, LINE)));
		/* A file of no format asks for its module, which the recorder runs as /sbin/modprobe. */
		if (want_result != -ENOEXEC)
			FUZZ_EXPECT_EQ(exec_calls - calls, want_result == -EPERM ? 1 : 0, "\"%s\"\n",
				       fuzz_show(text, min(len, LINE)));
		if (want_result != -EPERM)
			continue;
		/* The strings as the recorder keeps them: 63 bytes each. */
		const char *argv[4] = { want.name, want.arg, "/e/s", "one" };
		int argc = 0;
		for (int k = 0; k < 4; k++) {
			if (k == 1 && !want.has_arg)
				continue;
			FUZZ_EXPECT_EQ(strncmp(exec_last.argv[argc], argv[k], EXEC_STRING_LEN - 1), 0,
				       "argument %d \"%s\" of \"%s\"\n", argc, fuzz_show(exec_last.argv[argc]),
				       fuzz_show(text, min(len, LINE)));
			argc++;
		}
		FUZZ_EXPECT_EQ(exec_last.argc, argc, "\"%s\"\n", fuzz_show(text, min(len, LINE)));
	}
}
