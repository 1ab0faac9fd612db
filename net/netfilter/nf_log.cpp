/*
 * Packet loggers: modules register them per family, one is current per
 * family; /proc/net/netfilter/nf_log lists them and
 * /proc/sys/net/netfilter/nf_log/<family> binds one by name.
 */
#include "nf_internal.h"
#include <net/net_namespace.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/mutex.h>
#include <qarno/netif.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>

// Keeps, for each protocol family, a list of registered loggers and a pointer to the current one,
// and passes packet log messages to the current one. nf_log_mutex guards the lists and orders
// changes of the pointers, while nf_log_packet loads a pointer without the mutex, under the RCU
// read lock. Unregistering therefore clears the pointers first and then waits for readers. The
// proc file prints this state, and the sysctl files read or change a pointer by logger name.
// netfilter_log_init has to run before a logger registers, since it sets up the list heads.
constexpr unsigned NF_LOG_PREFIXLEN = 128;
constexpr unsigned NFLOGGER_NAME_LEN = 64;

static const nf_logger *nf_loggers[NFPROTO_NUMPROTO];
static list_head nf_loggers_l[NFPROTO_NUMPROTO];
static DEFINE_MUTEX(nf_log_mutex);

/* The logger whose link of family pf is p. */
static nf_logger *logger_of(list_head *p, u8 pf)
{
	// Going back pf elements from list[pf] lands on list[0], and taking off the offset of list
	// then gives the logger. With pf 2 the pointer first moves back two list_heads, so pf must be
	// the family whose list p was found on.
	return reinterpret_cast<nf_logger *>(reinterpret_cast<char *>(p - pf) - __builtin_offsetof(nf_logger, list));
}

/* The first registered logger of pf whose name begins str. */
static nf_logger *__find_logger(u8 pf, const char *str)
{
	list_head *p;
	for (p = nf_loggers_l[pf].next; p != &nf_loggers_l[pf]; p = p->next) {
		nf_logger *log = logger_of(p, pf);
		// The compare runs over the length of the logger's name and ignores case, so a longer str
		// matches too: "abcd" finds a logger named "ABC". Of several matches the earliest
		// registered wins, as registration appends at the tail.
		if (!strncasecmp(str, log->name, strlen(log->name)))
			return log;
	}
	return nullptr;
}

static bool logger_listed(u8 pf, const nf_logger *logger)
{
	for (list_head *p = nf_loggers_l[pf].next; p != &nf_loggers_l[pf]; p = p->next)
		if (p == &logger->list[pf])
			return true;
	return false;
}

// NFPROTO_UNSPEC puts the logger on the list of every family, another pf on that one list. A
// family without a current logger takes this one at once; a choice already made stays.
int nf_log_register(u8 pf, nf_logger *logger)
{
	if (pf >= NFPROTO_NUMPROTO)
		return -EINVAL;
	mutex_lock(&nf_log_mutex);
	for (u8 i = 0; i < NFPROTO_NUMPROTO; i++) {
		if (pf != NFPROTO_UNSPEC && i != pf)
			continue;
		list_add_tail(&logger->list[i], &nf_loggers_l[i]);
		if (!nf_loggers[i])
			__atomic_store_n(&nf_loggers[i], logger, __ATOMIC_RELEASE);
	}
	mutex_unlock(&nf_log_mutex);
	return 0;
}

void nf_log_unregister(nf_logger *logger)
{
	mutex_lock(&nf_log_mutex);
	for (u8 i = 0; i < NFPROTO_NUMPROTO; i++) {
		if (nf_loggers[i] == logger)
			__atomic_store_n(&nf_loggers[i], nullptr, __ATOMIC_RELEASE);
		// A logger may be registered for some families and not others, so its link is taken out
		// just where the list really holds it.
		if (logger_listed(i, logger))
			__list_del(logger->list[i].prev, logger->list[i].next);
	}
	mutex_unlock(&nf_log_mutex);
	// Packet paths may have loaded the old pointer before it was cleared. Once this wait ends they
	// have left logfn, and the caller may let the logger go.
	synchronize_net();
}

int nf_log_bind_pf(u8 pf, const nf_logger *logger)
{
	if (pf >= NFPROTO_NUMPROTO)
		return -EINVAL;
	mutex_lock(&nf_log_mutex);
	if (!__find_logger(pf, logger->name)) {
		mutex_unlock(&nf_log_mutex);
		return -ENOENT;
	}
	__atomic_store_n(&nf_loggers[pf], logger, __ATOMIC_RELEASE);
	mutex_unlock(&nf_log_mutex);
	return 0;
}

void nf_log_unbind_pf(u8 pf)
{
	if (pf >= NFPROTO_NUMPROTO)
		return;
	mutex_lock(&nf_log_mutex);
	__atomic_store_n(&nf_loggers[pf], nullptr, __ATOMIC_RELEASE);
	mutex_unlock(&nf_log_mutex);
}

void nf_log_packet(u8 pf, unsigned hooknum, const skbuff *skb, const net_device *in, const net_device *out,
		   const nf_loginfo *loginfo, const char *fmt, ...)
{
	rcu_read_lock();
	const nf_logger *logger = __atomic_load_n(&nf_loggers[pf], __ATOMIC_CONSUME);
	if (logger) {
		char prefix[NF_LOG_PREFIXLEN];
		va_list args;
		va_start(args, fmt);
		// Longer messages are cut to 127 characters and the terminating NUL.
		vsnprintf(prefix, sizeof(prefix), fmt, args);
		va_end(args);
		logger->logfn(pf, hooknum, skb, in, out, loginfo, prefix);
	}
	rcu_read_unlock();
}

static int nf_log_seq_show(seq_file *s, void *)
{
	mutex_lock(&nf_log_mutex);
	for (u8 pf = 0; pf < NFPROTO_NUMPROTO; pf++) {
		const nf_logger *cur = nf_loggers[pf];
		if (cur)
			seq_printf(s, "%2lld %s (", (long long)pf, cur->name);
		else
			seq_printf(s, "%2lld NONE (", (long long)pf);
		bool first = true;
		for (list_head *p = nf_loggers_l[pf].next; p != &nf_loggers_l[pf]; p = p->next) {
			seq_printf(s, "%s%s", first ? "" : ",", logger_of(p, pf)->name);
			first = false;
		}
		seq_puts(s, ")\n");
	}
	mutex_unlock(&nf_log_mutex);
	return 0;
}

static int nf_log_open(inode *, file *f) { return single_open(f, nf_log_seq_show, nullptr); }
static constexpr file_operations nf_log_fops = single_file_operations(nf_log_open);

static char nf_log_sysctl_fnames[NFPROTO_NUMPROTO][3];
// The extra last row stays zero and ends the table.
static ctl_table nf_log_sysctl_table[NFPROTO_NUMPROTO + 1];

static int nf_log_proc_dostring(ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	u8 pf = (u8)(table - nf_log_sysctl_table);
	char buf[NFLOGGER_NAME_LEN] = {};
	// The shared row carries no data pointer, so a private copy aims proc_dostring at buf.
	ctl_table tmp = *table;
	tmp.data = buf;
	tmp.maxlen = sizeof(buf);
	if (write) {
		int r = proc_dostring(&tmp, write, buffer, lenp, ppos);
		if (r)
			return -EFAULT;
		if (!strcmp(buf, "NONE")) {
			nf_log_unbind_pf(pf);
			return 0;
		}
		mutex_lock(&nf_log_mutex);
		const nf_logger *logger = __find_logger(pf, buf);
		if (!logger) {
			mutex_unlock(&nf_log_mutex);
			return -ENOENT;
		}
		__atomic_store_n(&nf_loggers[pf], logger, __ATOMIC_RELEASE);
		mutex_unlock(&nf_log_mutex);
		return 0;
	}
	mutex_lock(&nf_log_mutex);
	const nf_logger *cur = nf_loggers[pf];
	// The name is copied under the mutex, because the logger may be unregistered as soon as it is
	// released.
	strlcpy(buf, cur ? cur->name : "NONE", sizeof(buf));
	mutex_unlock(&nf_log_mutex);
	return proc_dostring(&tmp, write, buffer, lenp, ppos);
}

int netfilter_log_init()
{
	for (auto &l : nf_loggers_l)
		INIT_LIST_HEAD(&l);
	if (!proc_create("nf_log", 0444, proc_net_netfilter, &nf_log_fops))
		return -1;
	for (u8 i = 0; i < NFPROTO_NUMPROTO; i++) {
		snprintf(nf_log_sysctl_fnames[i], sizeof(nf_log_sysctl_fnames[i]), "%d", i);
		nf_log_sysctl_table[i] = {
			.procname = nf_log_sysctl_fnames[i],
			.data = nullptr,
			.maxlen = NFLOGGER_NAME_LEN,
			.mode = 0644,
			.child = nullptr,
			.proc_handler = nf_log_proc_dostring,
			.poll = nullptr,
			.extra1 = nullptr,
			.extra2 = nullptr,
		};
	}
	if (!register_net_sysctl(&init_net, "net/netfilter/nf_log", nf_log_sysctl_table))
		return -1;
	return 0;
}
