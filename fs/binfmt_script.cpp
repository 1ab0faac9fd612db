/*
 * Scripts: a file whose first line is "#!interpreter [argument]" runs as
 * the interpreter with the argument (one string, blanks and all) and the
 * script's name in front of the caller's arguments 1 to n.
 */
#include <qarno/binfmts.h>
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/init.h>
#include <qarno/string.h>

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

int load_script(binprm *bprm)
{
	if (bprm->buf[0] != '#' || bprm->buf[1] != '!')
		return -ENOEXEC;
	/* From here a failure cannot fall through to another format. */
	allow_write_access(bprm->file);
	fput(bprm->file);
	bprm->file = nullptr;

	bprm->buf[BINPRM_BUF_SIZE - 1] = '\0';
	char *cp = strchr(bprm->buf, '\n');
	if (!cp)
		cp = bprm->buf + BINPRM_BUF_SIZE - 1;
	*cp = '\0';
	while (cp > bprm->buf) {
		cp--;
		if (!blank(*cp))
			break;
		*cp = '\0';
	}
	for (cp = bprm->buf + 2; blank(*cp); cp++)
		;
	if (*cp == '\0')
		return -ENOEXEC;
	char *i_name = cp;
	const char *i_arg = nullptr;
	for (; *cp && !blank(*cp); cp++)
		;
	while (blank(*cp))
		*cp++ = '\0';
	if (*cp)
		i_arg = cp;
	char interp[BINPRM_BUF_SIZE];
	strlcpy(interp, i_name, sizeof(interp));

	int retval = remove_arg_zero(bprm);
	if (retval)
		return retval;
	retval = copy_strings_kernel(1, &bprm->interp, bprm);
	if (retval < 0)
		return retval;
	bprm->argc++;
	if (i_arg) {
		retval = copy_strings_kernel(1, &i_arg, bprm);
		if (retval < 0)
			return retval;
		bprm->argc++;
	}
	const char *name = interp;
	retval = copy_strings_kernel(1, &name, bprm);
	if (retval < 0)
		return retval;
	bprm->argc++;
	retval = bprm_change_interp(interp, bprm);
	if (retval < 0)
		return retval;

	file *f = open_exec(interp);
	if (IS_ERR(f))
		return PTR_ERR(f);
	bprm->file = f;
	retval = prepare_binprm(bprm);
	if (retval < 0)
		return retval;
	return search_binary_handler(bprm);
}

constinit binfmt script_format = {
	.lh = {},
	.module = nullptr,
	.load_binary = load_script,
	.load_shlib = nullptr,
	.core_dump = nullptr,
	.min_coredump = 0,
};

int __init init_script_binfmt()
{
	register_binfmt(&script_format);
	return 0;
}

} // namespace

core_initcall(init_script_binfmt, 006);
