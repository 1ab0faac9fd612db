/*
 * Execution domains: the handler record a personality number selects.
 * The record's layout is part of the module interface.
 */
#pragma once

#include <qarno/types.h>

struct module;
struct ptregs;

using handler_t = void (*)(int segment, ptregs *regs);

struct exec_domain {
	const char *name;
	handler_t handler;
	unsigned char pers_low, pers_high; /* the personality numbers served */
	unsigned long *signal_map, *signal_invmap;
	void *err_map, *socktype_map, *sockopt_map, *af_map;
	::module *module; /* none when built in */
	exec_domain *next;
};

/* The low byte of a personality word: the number that selects the domain. */
constexpr unsigned int PER_MASK = 0x00ff;
constexpr unsigned int PER_QUERY = 0xffffffff;

extern exec_domain default_exec_domain;

int register_exec_domain(exec_domain *ep);
int unregister_exec_domain(exec_domain *ep);
int __set_personality(unsigned int personality);
void default_handler(int segment, ptregs *regs);
