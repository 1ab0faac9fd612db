/*
 * The three command-line passes and the options of the start-up code.
 *
 * Early pass (from setup_arch): every early option whose name equals the
 * word's runs, with the value or NULL. General pass (start_kernel): module
 * parameters are set by parse_args, every other word is offered to the
 * option table by prefix; what no option claims becomes an argument or an
 * environment entry of the first user program. Level passes (process 1):
 * only module parameters of the level; other words are left as they were.
 */
#include <qarno/init.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "internal.h"

const char *argv_init[MAX_INIT_ARGS + 2] = { "init", nullptr };
const char *envp_init[MAX_INIT_ENVS + 2] = { "HOME=/", "TERM=qarno", nullptr };
char *execute_command;
char *ramdisk_execute_command;
const char *panic_later, *panic_param;

int reset_devices;
unsigned long preset_lpj;

/* Scratch copy of boot_command_line for the early pass. */
static char tmp_cmdline[COMMAND_LINE_SIZE] __initdata;

int __init do_early_param(char *param, char *val)
{
	for (const boot_option *p = __setup_start; p < __setup_end; p++) {
		if ((p->early && parameq(param, p->text)) ||
		    (strcmp(param, "console") == 0 && strcmp(p->text, "earlycon") == 0)) {
			if (p->handler(val) != 0)
				pr_warn("Malformed early option '%s'\n", param);
		}
	}
	return 0;
}

void __init parse_early_options(char *cmdline)
{
	parse_args("early options", cmdline, nullptr, 0, 0, 0, do_early_param);
}

void __init parse_early_param()
{
	static bool done __initdata = false;
	if (done)
		return;
	strlcpy(tmp_cmdline, boot_command_line, COMMAND_LINE_SIZE);
	parse_early_options(tmp_cmdline);
	done = true;
}

/*
 * parse_args cut name=value apart at the '=' (and, for a quoted value, at
 * the opening quote); put the word back together as name=value.
 */
int repair_env_string(char *param, char *val)
{
	if (!val)
		return 0;
	size_t len = strlen(param);
	if (val == param + len + 1) {
		val[-1] = '=';
	} else if (val == param + len + 2) {
		val[-2] = '=';
		memmove(val - 1, val, strlen(val) + 1);
	}
	return 0;
}

/*
 * Offers the word to every option whose name is a prefix of it. An early
 * option of exactly that name claims the word too (the early pass ran it).
 */
static bool __init obsolete_checksetup(char *line)
{
	bool had_early_param = false;
	for (const boot_option *p = __setup_start; p < __setup_end; p++) {
		size_t n = strlen(p->text);
		if (!parameqn(line, p->text, n))
			continue;
		if (p->early) {
			if (line[n] == '\0' || line[n] == '=')
				had_early_param = true;
		} else if (!p->handler) {
			pr_warn("Parameter %s is obsolete, ignored\n", p->text);
			return true;
		} else if (p->handler(line + n)) {
			return true;
		}
	}
	return had_early_param;
}

int __init unknown_bootoption(char *param, char *val)
{
	/*
	 * Entries of the same name replace each other: compare up to and
	 * including the '=', whether or not the value was quoted.
	 */
	size_t name_len = strlen(param) + 1;
	repair_env_string(param, val);
	/* The name ends here: a quoted value has moved to just after its "=". */
	const char *name_end = param + name_len - 1;

	if (obsolete_checksetup(param))
		return 0;

	/* A parameter of a module that is not in the image. */
	char *dot = strchr(param, '.');
	if (dot && (!val || dot < name_end))
		return 0;

	if (panic_later)
		return 0;

	if (val) {
		int i;
		for (i = 0; envp_init[i]; i++) {
			if (i == MAX_INIT_ENVS) {
				panic_later = "Too many boot env vars at `%s'";
				panic_param = param;
			}
			if (strncmp(param, envp_init[i], name_len) == 0)
				break;
		}
		envp_init[i] = param;
	} else {
		int i;
		for (i = 0; argv_init[i]; i++) {
			if (i == MAX_INIT_ARGS) {
				panic_later = "Too many boot init vars at `%s'";
				panic_param = param;
			}
		}
		argv_init[i] = param;
	}
	return 0;
}

/* Value-less options refuse a word with text after their name: "ro" must not take "rootwait". */

static int __init set_reset_devices(char *str)
{
	if (*str)
		return 0;
	reset_devices = 1;
	return 1;
}

/* Arguments gathered so far belong to the program that is no longer first. */
static void __init drop_init_args()
{
	for (int i = 1; i < MAX_INIT_ARGS; i++)
		argv_init[i] = nullptr;
}

static int __init init_setup(char *str)
{
	execute_command = str;
	drop_init_args();
	return 1;
}

static int __init rdinit_setup(char *str)
{
	ramdisk_execute_command = str;
	drop_init_args();
	return 1;
}

static int __init loglevel(char *str)
{
	int newlevel;
	if (get_option(&str, &newlevel)) {
		console_loglevel = newlevel;
		return 0;
	}
	return -EINVAL;
}

static int __init quiet_kernel(char *)
{
	console_loglevel = 4;
	return 0;
}

static int __init debug_kernel(char *)
{
	console_loglevel = 10;
	return 0;
}

static int __init lpj_setup(char *str)
{
	preset_lpj = simple_strtoul(str, nullptr, 0);
	return 1;
}

__setup("rdinit=", rdinit_setup, 000);
__setup("init=", init_setup, 001);
early_param("loglevel", loglevel, 002);
early_param("quiet", quiet_kernel, 003);
early_param("debug", debug_kernel, 004);
__setup("reset_devices", set_reset_devices, 005);
__setup("lpj=", lpj_setup, 016);
