/*
 * Uevents: an object's event as KEY=value variables, broadcast on the
 * kernel-object-event netlink protocol and given to the helper program.
 * The object's set decides whether it is sent, its subsystem and its
 * extra variables; every event that reaches the sending stage takes the
 * next sequence number, under the mutex that also orders the broadcasts.
 */
#include <net/net_namespace.h>
#include <net/sock.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/kobject.h>
#include <qarno/mutex.h>
#include <qarno/netlink.h>
#include <qarno/printk.h>
#include <qarno/skbuff.h>
#include <qarno/slab.h>
#include <qarno/string.h>

constinit u64 uevent_seqnum;
constinit char uevent_helper[UEVENT_HELPER_PATH_LEN];

namespace {

constexpr const char *UEVENT_FILE = WARN_SITE("lib/kobject_uevent");

struct uevent_sock {
	list_head list;
	sock *sk;
};

/* Guards uevent_sock_list, the sequence number's increment and the broadcasts. */
constinit DEFINE_MUTEX(uevent_sock_mutex);
constinit LIST_HEAD(uevent_sock_list);

constexpr const char *kobject_actions[KOBJ_MAX] = { "add", "remove", "change", "move", "online", "offline" };

int kobj_bcast_filter(sock *dsk, skbuff *, void *data)
{
	kobject *kobj = static_cast<kobject *>(data);
	const kobj_ns_type_operations *ops = kobj_ns_ops(kobj);
	if (ops) {
		const void *sock_ns = kobj_ns_netlink(ops->type, dsk);
		const void *ns = kobj->ktype->ns ? kobj->ktype->ns(kobj) : nullptr;
		return sock_ns != ns;
	}
	return 0;
}

bool kobj_usermode_filter(kobject *kobj)
{
	const kobj_ns_type_operations *ops = kobj_ns_ops(kobj);
	if (ops) {
		const void *init_ns = ops->initial_ns();
		const void *ns = kobj->ktype->ns ? kobj->ktype->ns(kobj) : nullptr;
		return ns == init_ns;
	}
	return true;
}

/* The broadcast to every event socket with listeners; 0 or the last failure. */
int uevent_broadcast(kobject *kobj, kobj_uevent_env *env, const char *action, const char *devpath)
{
	int retval = 0;
	for (list_head *l = uevent_sock_list.next; l != &uevent_sock_list; l = l->next) {
		sock *uevent_sk = container_of(l, uevent_sock, list)->sk;
		if (!netlink_has_listeners(uevent_sk, 1))
			continue;
		size_t len = strlen(action) + strlen(devpath) + 2;
		skbuff *skb = __alloc_skb(len + env->buflen, GFP_KERNEL, 0, -1);
		if (!skb) {
			retval = -ENOMEM;
			continue;
		}
		char *scratch = reinterpret_cast<char *>(skb_put(skb, len));
		snprintf(scratch, len, "%s@%s", action, devpath);
		for (int i = 0; i < env->envp_idx; i++) {
			size_t n = strlen(env->envp[i]) + 1;
			memcpy(skb_put(skb, n), env->envp[i], n);
		}
		NETLINK_CB(skb)->dst_group = 1;
		retval = netlink_broadcast_filtered(uevent_sk, skb, 0, 1, GFP_KERNEL, kobj_bcast_filter, kobj);
		/* Nobody received it, or a receiver was full: not the sender's failure. */
		if (retval == -ENOBUFS || retval == -ESRCH)
			retval = 0;
	}
	return retval;
}

int uevent_net_init(net *net)
{
	uevent_sock *ue_sk = static_cast<uevent_sock *>(kmalloc(sizeof(*ue_sk), GFP_KERNEL | __GFP_ZERO));
	if (!ue_sk)
		return -ENOMEM;
	netlink_kernel_cfg cfg = { .groups = 1, .flags = NL_CFG_F_NONROOT_RECV, .input = nullptr };
	ue_sk->sk = __netlink_kernel_create(net, NETLINK_KOBJECT_UEVENT, nullptr, &cfg);
	if (!ue_sk->sk) {
		printk(KERN_ERR "kobject_uevent: unable to create netlink socket!\n");
		kfree(ue_sk);
		return -ENODEV;
	}
	mutex_lock(&uevent_sock_mutex);
	list_add_tail(&ue_sk->list, &uevent_sock_list);
	mutex_unlock(&uevent_sock_mutex);
	return 0;
}

void uevent_net_exit(net *net)
{
	uevent_sock *ue_sk = nullptr;
	mutex_lock(&uevent_sock_mutex);
	for (list_head *l = uevent_sock_list.next; l != &uevent_sock_list; l = l->next) {
		uevent_sock *u = container_of(l, uevent_sock, list);
		if (sock_net(u->sk) == net) {
			ue_sk = u;
			list_del(&u->list);
			break;
		}
	}
	mutex_unlock(&uevent_sock_mutex);
	if (!ue_sk)
		return;
	netlink_kernel_release(ue_sk->sk);
	kfree(ue_sk);
}

constinit pernet_operations uevent_net_ops = { .list = {}, .init = uevent_net_init, .exit = uevent_net_exit };

int kobject_uevent_init() { return register_pernet_subsys(&uevent_net_ops); }

} // namespace

postcore_initcall(kobject_uevent_init, 001);

int kobject_action_type(const char *buf, size_t count, kobject_action *type)
{
	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;
	if (!count)
		return -EINVAL;
	for (int action = 0; action < KOBJ_MAX; action++) {
		/* By length: a NUL inside the written bytes must not end the comparison early. */
		if (strlen(kobject_actions[action]) != count || memcmp(kobject_actions[action], buf, count) != 0)
			continue;
		*type = static_cast<kobject_action>(action);
		return 0;
	}
	return -EINVAL;
}

int add_uevent_var(kobj_uevent_env *env, const char *format, ...)
{
	if (env->envp_idx >= UEVENT_NUM_ENVP) {
		warn_slowpath_fmt(UEVENT_FILE, __LINE__, "add_uevent_var: too many keys\n");
		return -ENOMEM;
	}
	va_list args;
	va_start(args, format);
	int room = sizeof(env->buf) - env->buflen;
	int len = vsnprintf(&env->buf[env->buflen], room, format, args);
	va_end(args);
	if (len >= room) {
		warn_slowpath_fmt(UEVENT_FILE, __LINE__, "add_uevent_var: buffer size too small\n");
		return -ENOMEM;
	}
	env->envp[env->envp_idx++] = &env->buf[env->buflen];
	env->buflen += len + 1;
	return 0;
}

int kobject_uevent_env(kobject *kobj, kobject_action action, char *envp_ext[])
{
	const char *action_string = kobject_actions[action];

	/* The set is the first one on the way up. */
	kobject *top_kobj = kobj;
	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;
	if (!top_kobj->kset)
		return -EINVAL;
	kset *k = top_kobj->kset;
	const kset_uevent_ops *uevent_ops = k->uevent_ops;

	if (kobj->uevent_suppress)
		return 0;
	if (uevent_ops && uevent_ops->filter && !uevent_ops->filter(k, kobj))
		return 0;
	const char *subsystem = uevent_ops && uevent_ops->name ? uevent_ops->name(k, kobj) : kobject_name(&k->kobj);
	if (!subsystem)
		return 0;

	/* Not zeroed: its 2 KB buffer is filled as the keys are added. */
	kobj_uevent_env *env = static_cast<kobj_uevent_env *>(kmalloc(sizeof(*env), GFP_KERNEL));
	if (!env)
		return -ENOMEM;
	env->envp_idx = 0;
	env->buflen = 0;
	int retval = 0;
	char *devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!devpath) {
		retval = -ENOENT;
		goto exit;
	}

	retval = add_uevent_var(env, "ACTION=%s", action_string);
	if (!retval)
		retval = add_uevent_var(env, "DEVPATH=%s", devpath);
	if (!retval)
		retval = add_uevent_var(env, "SUBSYSTEM=%s", subsystem);
	for (int i = 0; !retval && envp_ext && envp_ext[i]; i++)
		retval = add_uevent_var(env, "%s", envp_ext[i]);
	if (retval)
		goto exit;

	if (uevent_ops && uevent_ops->uevent) {
		retval = uevent_ops->uevent(k, kobj, env);
		if (retval)
			goto exit;
	}

	/* Recorded so that the last put sends a missing "remove". */
	if (action == KOBJ_ADD)
		kobj->state_add_uevent_sent = 1;
	else if (action == KOBJ_REMOVE)
		kobj->state_remove_uevent_sent = 1;

	mutex_lock(&uevent_sock_mutex);
	retval = add_uevent_var(env, "SEQNUM=%llu", (unsigned long long)++uevent_seqnum);
	if (retval) {
		mutex_unlock(&uevent_sock_mutex);
		goto exit;
	}
	retval = uevent_broadcast(kobj, env, action_string, devpath);
	mutex_unlock(&uevent_sock_mutex);

	if (uevent_helper[0] && kobj_usermode_filter(kobj)) {
		char *argv[3] = { uevent_helper, const_cast<char *>(subsystem), nullptr };
		retval = add_uevent_var(env, "HOME=/");
		if (!retval)
			retval = add_uevent_var(env, "PATH=/sbin:/bin:/usr/sbin:/usr/bin");
		/* The helper's environment ends at a null slot, which a full table lacks. */
		if (!retval && env->envp_idx >= UEVENT_NUM_ENVP) {
			warn_slowpath_fmt(UEVENT_FILE, __LINE__, "add_uevent_var: too many keys\n");
			retval = -ENOMEM;
		}
		if (!retval) {
			env->envp[env->envp_idx] = nullptr;
			retval = call_usermodehelper_fns(argv[0], argv, env->envp, UMH_WAIT_EXEC, nullptr, nullptr,
							 nullptr);
		}
	}

exit:
	kfree(devpath);
	kfree(env);
	return retval;
}

int kobject_uevent(kobject *kobj, kobject_action action) { return kobject_uevent_env(kobj, action, nullptr); }
