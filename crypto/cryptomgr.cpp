/*
 * The crypto manager, on the registry's notifier chain: for a lookup
 * larval it parses a name such as hmac(md5) or ccm_base(ctr(aes),aes)
 * into a template name and a parameter table and has the template build
 * the instance in a "cryptomgr_probe" thread; each registration is tested
 * in a "cryptomgr_test" thread, which reports success at once.
 * The requester or registrant waits for the larval meanwhile.
 */
#include <qarno/ctype.h>
#include <qarno/init.h>
#include <qarno/kthread.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/kernel.h>
#include <qarno/errno.h>
#include <qarno/module.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "internal.h"

// Turns registry notifications into short-lived threads. A lookup is parsed into a
// cryptomgr_param, which cryptomgr_probe uses to find the template and build the instance before
// completing the larval; a registration is copied into a crypto_test_param for cryptomgr_test.
// Each thread owns its parameter block and a module reference once started, and releases both at
// its end. If the thread can't be started, the scheduling function releases them instead.
constexpr unsigned CRYPTO_MAX_ATTRS = 32;

struct cryptomgr_param {
	// Slot 0 holds the type, the parameters follow from slot 1, and a null pointer ends the table.
	rtattr *tb[CRYPTO_MAX_ATTRS + 2];
	struct {
		rtattr attr;
		crypto_attr_type data;
	} type;
	// Both shapes begin with an rtattr, so tb can point at attr whichever kind a parameter is.
	union {
		rtattr attr;
		struct {
			rtattr attr;
			crypto_attr_alg data;
		} alg;
		struct {
			rtattr attr;
			crypto_attr_num data;
		} nu32;
	} attrs[CRYPTO_MAX_ATTRS];
	char tmpl[CRYPTO_MAX_ALG_NAME];
	crypto_larval *larval;
};

struct crypto_test_param {
	char driver[CRYPTO_MAX_ALG_NAME];
	char alg[CRYPTO_MAX_ALG_NAME];
};

static bool name_char(char c) { return isalnum(c) || c == '-' || c == '_'; }

/* Fills p from name; 0 or -EINVAL for a name that is no template instance. */
static int cryptomgr_parse(cryptomgr_param *p, const char *name, u32 type, u32 mask)
{
	const char *s = name;
	while (name_char(*s))
		s++;
	size_t len = s - name;
	// A plain name such as "aes" stops at its end instead of at '(' and is refused here.
	if (!len || *s != '(' || len >= CRYPTO_MAX_ALG_NAME)
		return -EINVAL;
	memcpy(p->tmpl, name, len);
	p->tmpl[len] = 0;
	unsigned i = 0;
	for (;;) {
		// Steps over the '(' on the first round and over a ',' on later ones.
		const char *start = ++s;
		bool notnum = false;
		while (name_char(*s)) {
			notnum |= !isdigit(*s);
			s++;
		}
		if (*s == '(') {
			// Takes a nested name as one parameter by counting brackets: in ccm_base(ctr(aes),aes)
			// the depth returns to 0 after "aes", so the first parameter is "ctr(aes)" and the
			// second "aes".
			int depth = 0;
			for (; *s; s++) {
				if (*s == '(')
					depth++;
				else if (*s == ')' && !--depth)
					break;
			}
			if (!*s)
				return -EINVAL;
			s++;
			notnum = true;
		}
		len = s - start;
		// Refuses an empty parameter, as in "ccm()", and a 32nd one: i is at most 30 past this
		// point, so the closing null lands no further than tb[32].
		if (!len || i >= CRYPTO_MAX_ATTRS - 1)
			return -EINVAL;
		if (notnum) {
			// The copy below brings no terminator; it relies on the zeroed allocation, and this
			// limit leaves a byte for it.
			if (len >= CRYPTO_MAX_ALG_NAME)
				return -EINVAL;
			p->attrs[i].alg.attr.rta_len = sizeof(p->attrs[i].alg);
			p->attrs[i].alg.attr.rta_type = CRYPTOA_ALG;
			memcpy(p->attrs[i].alg.data.name, start, len);
		} else {
			/* The digits end at the ',' or ')'; as octal, "09" reads 0. */
			p->attrs[i].nu32.attr.rta_len = sizeof(p->attrs[i].nu32);
			p->attrs[i].nu32.attr.rta_type = CRYPTOA_U32;
			p->attrs[i].nu32.data.num = u32(simple_strtoull(start, nullptr, 0));
		}
		p->tb[i + 1] = &p->attrs[i].attr;
		i++;
		if (*s == ')')
			break;
		if (*s != ',')
			return -EINVAL;
	}
	p->tb[i + 1] = nullptr;
	p->type.attr.rta_len = sizeof(p->type);
	p->type.attr.rta_type = CRYPTOA_TYPE;
	p->type.data.type = type & ~CRYPTO_ALG_TESTED;
	p->type.data.mask = mask & ~CRYPTO_ALG_TESTED;
	p->tb[0] = &p->type.attr;
	return 0;
}

static int cryptomgr_build(crypto_template *tmpl, rtattr **tb)
{
	int err;
	do {
		if (tmpl->create) {
			// In a do-while, continue jumps to the condition, so -EAGAIN from create is retried as
			// well.
			err = tmpl->create(tmpl, tb);
			continue;
		}
		crypto_instance *inst = tmpl->alloc(tb);
		err = IS_ERR(inst) ? PTR_ERR(inst) : crypto_register_instance(tmpl, inst);
		// An instance that failed to register still belongs to this function; a retry allocates a
		// new one.
		if (err && !IS_ERR(inst))
			tmpl->free(inst);
	} while (err == -EAGAIN && !signal_pending(current));
	return err;
}

static int cryptomgr_probe(void *data)
{
	cryptomgr_param *p = static_cast<cryptomgr_param *>(data);
	crypto_template *tmpl = crypto_lookup_template(p->tmpl);
	if (tmpl) {
		cryptomgr_build(tmpl, p->tb);
		// Drops the hold on the template's module only after the build, which runs that module's
		// code.
		module_put(tmpl->owner);
	}
	/* Whatever was built meets the larval when its test passes; nothing built leaves it without. */
	complete_all(&p->larval->done);
	kfree(p);
	module_put(THIS_MODULE);
	return 0;
}

// On false, fn will never run, so data and the module reference remain the caller's to release.
static bool cryptomgr_start(int (*fn)(void *), void *data, const char *name)
{
	task_struct *t = kthread_create(fn, data, "%s", name);
	if (IS_ERR(t))
		return false;
	wake_up_process(t);
	return true;
}

static int cryptomgr_schedule_probe(crypto_larval *larval)
{
	if (!try_module_get(THIS_MODULE))
		return NOTIFY_OK;
	cryptomgr_param *p = static_cast<cryptomgr_param *>(kmalloc(sizeof(*p), GFP_KERNEL | __GFP_ZERO));
	if (!p)
		goto err_put;
	if (cryptomgr_parse(p, larval->alg.cra_name, larval->alg.cra_flags, larval->mask))
		goto err_free;
	// Set before the thread starts, since the thread completes this larval.
	p->larval = larval;
	if (!cryptomgr_start(cryptomgr_probe, p, "cryptomgr_probe"))
		goto err_free;
	wait_for_completion_interruptible(&larval->done);
	// Ends the chain walk, as the request has been taken up; the failure paths return NOTIFY_OK
	// and let it go on.
	return NOTIFY_STOP;
err_free:
	kfree(p);
err_put:
	module_put(THIS_MODULE);
	return NOTIFY_OK;
}

static int cryptomgr_test(void *data)
{
	crypto_test_param *p = static_cast<crypto_test_param *>(data);
	crypto_alg_tested(p->driver, 0);
	kfree(p);
	module_put(THIS_MODULE);
	return 0;
}

static int cryptomgr_schedule_test(crypto_alg *alg)
{
	if (!try_module_get(THIS_MODULE))
		return NOTIFY_OK;
	crypto_test_param *p = static_cast<crypto_test_param *>(kmalloc(sizeof(*p), GFP_KERNEL | __GFP_ZERO));
	if (p) {
		// The thread may run after this call has returned, so it gets copies of the names and not
		// alg.
		memcpy(p->driver, alg->cra_driver_name, sizeof(p->driver));
		memcpy(p->alg, alg->cra_name, sizeof(p->alg));
		if (cryptomgr_start(cryptomgr_test, p, "cryptomgr_test"))
			return NOTIFY_STOP;
		kfree(p);
	}
	module_put(THIS_MODULE);
	return NOTIFY_OK;
}

static int cryptomgr_notify(notifier_block *, unsigned long msg, void *data)
{
	switch (msg) {
	case CRYPTO_MSG_ALG_REQUEST:
		return cryptomgr_schedule_probe(static_cast<crypto_larval *>(data));
	case CRYPTO_MSG_ALG_REGISTER:
		return cryptomgr_schedule_test(static_cast<crypto_alg *>(data));
	}
	return NOTIFY_DONE;
}

static notifier_block cryptomgr_notifier = { .notifier_call = cryptomgr_notify };

static int __init cryptomgr_init() { return crypto_register_notifier(&cryptomgr_notifier); }
// Runs ahead of the device_initcall level, so the notifier is in place when the algorithms and
// templates there register.
subsys_initcall(cryptomgr_init, 006);
