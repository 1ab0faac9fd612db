/*
 * Upcall caches (net/sunrpc/cache.cpp): hash tables of answers a
 * user-space daemon gives through the "channel" file; a missing answer
 * queues an upcall and the server request waits or is deferred.
 * Times are seconds since boot.
 *
 * Locks: [a] atomic; [H] the cache's hash lock; [Q] the queue lock.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

struct cache_deferred_handle;
struct cache_detail;
struct dentry;
struct module;
struct net;
struct proc_dir_entry;
struct seq_file;
struct svc_rqst;

struct cache_entry_head {
	cache_entry_head *next;  /* [H] hash chain */
	long expiry_time;        /* seconds since boot */
	long last_refresh;
	int ref;                 /* [a] the put callback runs at zero */
	unsigned long flags;     /* [a] CACHE_ENTRY_* bits */
};
constexpr unsigned CACHE_ENTRY_VALID = 0, CACHE_ENTRY_NEGATIVE = 1, CACHE_ENTRY_PENDING = 2;
constexpr long CACHE_NEW_EXPIRY = 120;
/* Bytes of one upcall's text; a longer one is refused when queued. */
constexpr int CACHE_UPCALL_TEXT_SIZE = 4096;

/* How long a server thread may wait for an answer, and how it defers instead. */
struct cache_request_handle {
	cache_deferred_handle *(*defer)(cache_request_handle *req);
	int thread_wait; /* jiffies; 0 never */
};

struct cache_deferred_handle {
	list_head hash;    /* deferral hash chain */
	list_head recent;  /* recent deferrals */
	cache_entry_head *item;
	void *owner;       /* the service */
	void (*revisit)(cache_deferred_handle *dreq, int too_many);
};

struct cache_detail {
	module *owner;
	int hash_size;
	cache_entry_head **hash_table;  /* [H] */
	int inuse;                      /* [a] */
	const char *name;
	void (*cache_put)(cache_detail *cd, cache_entry_head *h); /* its reference dropped to zero */
	int (*cache_upcall)(cache_detail *cd, cache_entry_head *h); /* may be null: the pipe upcall */
	void (*cache_request)(cache_detail *cd, cache_entry_head *h, char **bpp, int *blen);
	int (*cache_parse)(cache_detail *cd, char *buf, int len);
	int (*cache_show)(seq_file *seq, cache_detail *cd, cache_entry_head *h); /* h null: the header line */
	void (*warn_no_listener)(cache_detail *cd, int has_died); /* may be null */
	cache_entry_head *(*alloc)();
	int (*match)(cache_entry_head *orig, cache_entry_head *new_);
	void (*init)(cache_entry_head *orig, cache_entry_head *new_);
	void (*update)(cache_entry_head *orig, cache_entry_head *new_);
	long flush_time;
	list_head others;               /* on the cache list */
	long nextcheck;
	int entries;
	list_head queue;                /* [Q] upcall requests and readers */
	int readers;                    /* [a] open channel readers */
	long last_close;
	long last_warn;                 /* -1 at first */
	union {
		proc_dir_entry *procfs;
		dentry *pipefs;
	} u;
	proc_dir_entry *flush_ent, *channel_ent, *content_ent;
	::net *net;
};

void sunrpc_init_cache_detail(cache_detail *cd);
void sunrpc_destroy_cache_detail(cache_detail *cd);
cache_detail *cache_create_net(const cache_detail *tmpl, net *net); /* or ERR_PTR(-ENOMEM) */
void cache_destroy_net(cache_detail *cd, net *net);
int cache_register_net(cache_detail *cd, net *net);
void cache_unregister_net(cache_detail *cd, net *net);
int sunrpc_cache_register_pipefs(dentry *parent, const char *name, umode_t umode, cache_detail *cd);
void sunrpc_cache_unregister_pipefs(cache_detail *cd);
cache_entry_head *sunrpc_cache_lookup(cache_detail *cd, cache_entry_head *key, int hash);
cache_entry_head *sunrpc_cache_update(cache_detail *cd, cache_entry_head *new_, cache_entry_head *old, int hash);
int cache_check(cache_detail *cd, cache_entry_head *h, cache_request_handle *rqstp);
int sunrpc_cache_pipe_upcall(cache_detail *cd, cache_entry_head *h);
void cache_purge(cache_detail *cd);
void cache_flush();
void cache_clean_deferred(void *owner);
void qword_add(char **bpp, int *lp, const char *str);
void qword_addhex(char **bpp, int *lp, const char *buf, int blen);
int qword_get(char **bpp, char *dest, int bufsize);
void cache_initialize();

/* Entry references, times and downcall words for the caches' owners. */
inline cache_entry_head *cache_get(cache_entry_head *h)
{
	__atomic_add_fetch(&h->ref, 1, __ATOMIC_RELAXED);
	return h;
}
void cache_put(cache_entry_head *h, cache_detail *cd);
bool cache_is_expired(cache_detail *cd, cache_entry_head *h);
long seconds_since_boot();
long convert_to_wallclock(long sinceboot);
int get_int(char **bpp, int *anint);  /* 0, or -EINVAL: no word, or not wholly a number */
long get_expiry(char **bpp);          /* seconds since boot; 0 for a missing, bad or negative time */
static_assert(sizeof(cache_detail) == 120, "the template copied per namespace");
