/*
 * The start-up state the command-line passes write, put back as start-up
 * leaves it before the general pass: the first program's vectors, the
 * deferred panic and the start-up options' variables.
 */
#pragma once

#include <qarno/init.h>
#include "init/internal.h"

inline void reset_first_program()
{
	for (auto &a : argv_init)
		a = nullptr;
	for (auto &e : envp_init)
		e = nullptr;
	argv_init[0] = "init";
	envp_init[0] = "HOME=/";
	envp_init[1] = "TERM=qarno";
	execute_command = ramdisk_execute_command = nullptr;
	panic_later = panic_param = nullptr;
	reset_devices = 0;
	preset_lpj = 0;
}
