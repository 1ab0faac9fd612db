/*
 * Asynchronous function calls: slow, independent functions run in
 * parallel on unbound workers while callers keep an order they can wait
 * on. Every call gets a cookie from one counter; a caller waits until all
 * calls with a lower cookie have finished (of one domain, or of every
 * registered domain). The entries of a domain sit on its pending list in
 * cookie order, and those of registered domains also on a global one.
 *
 * Locks: [Q] interrupt masking for the pending lists and the counter.
 * Scheduling may be done from atomic context; the waits sleep.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

using async_cookie_t = u64;
using async_func_t = void (*)(void *data, async_cookie_t cookie);

struct async_domain {
	list_head node;     /* set up empty, not used */
	list_head pending;  /* [Q] async entries, cookie order */
	unsigned registered; /* [Q] 1: the entries count for async_synchronize_full too */
};

#define ASYNC_DOMAIN_INIT(name, reg) { LIST_HEAD_INIT((name).node), LIST_HEAD_INIT((name).pending), (reg) }
/* A domain async_synchronize_full waits for; the exclusive kind only its own waits see. */
#define ASYNC_DOMAIN(name) async_domain name = ASYNC_DOMAIN_INIT(name, 1)
#define ASYNC_DOMAIN_EXCLUSIVE(name) async_domain name = ASYNC_DOMAIN_INIT(name, 0)

/*
 * Queues func(data, cookie) on system_unbound_wq and returns the cookie;
 * with no memory for the entry, or over 32768 entries outstanding, calls
 * it at once in the caller, with a fresh cookie all the same.
 */
async_cookie_t async_schedule(async_func_t func, void *data);
async_cookie_t async_schedule_domain(async_func_t func, void *data, async_domain *domain);

/* Wait until every entry with a lower cookie has finished: of the default domain / of domain (NULL: of every registered domain). */
void async_synchronize_cookie(async_cookie_t cookie);
void async_synchronize_cookie_domain(async_cookie_t cookie, async_domain *domain);
/* Wait for every entry: of every registered domain / of domain. */
void async_synchronize_full();
void async_synchronize_full_domain(async_domain *domain);

/* Clears the registered bit; warns if it was clear or entries are pending. */
void async_unregister_domain(async_domain *domain);

/* Whether the current task is a worker running an asynchronous call. */
bool current_is_async();
