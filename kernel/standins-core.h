/* What the core stand-ins keep, for the tests of their callers. */
#pragma once

#include <qarno/ioport.h>

/* request_resource and insert_resource calls in order; the count goes on past the table. */
constexpr int RESOURCE_CALL_MAX = 32;
struct standin_resource_call {
	bool insert; /* insert_resource, else request_resource */
	resource *parent;
	resource *res;
};
extern standin_resource_call resource_calls[RESOURCE_CALL_MAX];
extern int nr_resource_calls;

/* The numbers generic_handle_irq ran, in order; the count goes on past the table. */
constexpr int HANDLED_IRQ_MAX = 64;
extern unsigned handled_irqs[HANDLED_IRQ_MAX];
extern int nr_handled_irqs;

/* The last legacy domain added; set legacy_domain_fails to make the next addition fail. */
struct irq_domain;
extern irq_domain legacy_domain;
extern int nr_legacy_domains;
extern bool legacy_domain_fails;

/* The last clock-event device and clock source registered. */
struct clock_event_device;
struct clocksource;
extern clock_event_device *registered_clockevent;
extern int nr_clockevent_registrations;
extern clocksource *registered_clocksource;
extern u32 registered_clocksource_scale, registered_clocksource_freq;

/* kmsg_dump: how often it was called, and the last reason. */
#include <qarno/kmsg_dump.h>
extern int kmsg_dump_calls;
extern kmsg_dump_reason kmsg_dump_last;

/* The wall clock of the timekeeping stand-ins. */
struct timespec;
extern timespec standin_wall_time;

/* notify_die calls in order (the count goes on past the table), and the answer each gets. */
struct ptregs;
constexpr int DIE_OFFER_MAX = 8;
struct standin_die_offer {
	int val;
	const char *str;
	ptregs *regs;
	long err;
	int trap;
	int sig;
};
extern standin_die_offer die_offers[DIE_OFFER_MAX];
extern int nr_die_offers;
extern int standin_die_answer;

/* get_random_int answers standin_random_int_value while standin_random_int_fixed is set. */
extern bool standin_random_int_fixed;
extern unsigned int standin_random_int_value;
