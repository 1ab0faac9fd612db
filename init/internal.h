/*
 * What the start-up files share: the first program's vectors, the deferred
 * option panic and the handlers of the three command-line passes. All of it
 * is start-up state, written by option parsing on the boot task.
 */
#pragma once

#include <qarno/init.h>

constexpr int MAX_INIT_ARGS = 32;
constexpr int MAX_INIT_ENVS = 32;

/* NULL-terminated; the entries point into static_command_line (or are literals). */
extern const char *argv_init[MAX_INIT_ARGS + 2];
extern const char *envp_init[MAX_INIT_ENVS + 2];
extern char *execute_command;
extern char *ramdisk_execute_command;
/* A format and its argument, raised as a panic once the console exists. */
extern const char *panic_later, *panic_param;

/* The pass handlers; each returns 0. */
int do_early_param(char *param, char *val);
int unknown_bootoption(char *param, char *val);
int repair_env_string(char *param, char *val);

/* Process 1's share: the early group, and each level with its parameter pass. */
void do_pre_smp_initcalls();
void do_initcall_level(int level);
void do_initcalls();

/*
 * Process 1's last step: executes the RAM filesystem's program, init='s,
 * then the default paths; 0 once one was executed (the caller returns into
 * it), a panic when none could be.
 */
int run_first_program();
