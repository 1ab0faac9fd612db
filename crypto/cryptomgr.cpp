/*
 * The crypto manager: a name such as hmac(md5) or ccm_base(ctr(aes),aes)
 * is parsed into a template name and a parameter table, and the template
 * builds the instance. Registrations are "tested" here too; no test
 * vectors are built in, so every algorithm passes.
 */
#include <qarno/crypto.h>
#include <qarno/ctype.h>
#include <qarno/kernel.h>
#include <qarno/errno.h>
#include <qarno/module.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>

constexpr unsigned CRYPTO_MAX_ATTRS = 32;

struct cryptomgr_param {
	rtattr *tb[CRYPTO_MAX_ATTRS + 2];
	struct {
		rtattr attr;
		crypto_attr_type data;
	} type;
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
};

static bool name_char(char c) { return isalnum(c) || c == '-' || c == '_'; }

/* Fills p from name; 0 or -EINVAL for a name that is no template instance. */
static int cryptomgr_parse(cryptomgr_param *p, const char *name, u32 type, u32 mask)
{
	const char *s = name;
	while (name_char(*s))
		s++;
	size_t len = s - name;
	if (!len || *s != '(' || len >= CRYPTO_MAX_ALG_NAME)
		return -EINVAL;
	memcpy(p->tmpl, name, len);
	p->tmpl[len] = 0;
	unsigned i = 0;
	for (;;) {
		const char *start = ++s;
		bool notnum = false;
		while (name_char(*s)) {
			notnum |= !isdigit(*s);
			s++;
		}
		if (*s == '(') {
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
		if (!len || i >= CRYPTO_MAX_ATTRS - 1)
			return -EINVAL;
		if (notnum) {
			if (len >= CRYPTO_MAX_ALG_NAME)
				return -EINVAL;
			p->attrs[i].alg.attr.rta_len = sizeof(p->attrs[i].alg);
			p->attrs[i].alg.attr.rta_type = CRYPTOA_ALG;
			memcpy(p->attrs[i].alg.data.name, start, len);
		} else {
			char num[16];
			unsigned long long v;
			if (len >= sizeof(num))
				return -EINVAL;
			memcpy(num, start, len);
			num[len] = 0;
			if (kstrtoull(num, 0, &v))
				return -EINVAL;
			p->attrs[i].nu32.attr.rta_len = sizeof(p->attrs[i].nu32);
			p->attrs[i].nu32.attr.rta_type = CRYPTOA_U32;
			p->attrs[i].nu32.data.num = u32(v);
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
			err = tmpl->create(tmpl, tb);
			continue;
		}
		crypto_instance *inst = tmpl->alloc(tb);
		err = IS_ERR(inst) ? PTR_ERR(inst) : crypto_register_instance(tmpl, inst);
		if (err && !IS_ERR(inst))
			tmpl->free(inst);
	} while (err == -EAGAIN && !signal_pending(current));
	return err;
}

int crypto_probe_instance(const char *name, u32 type, u32 mask)
{
	cryptomgr_param *p = static_cast<cryptomgr_param *>(kmalloc(sizeof(*p), GFP_KERNEL | __GFP_ZERO));
	if (!p)
		return -ENOMEM;
	int err = cryptomgr_parse(p, name, type, mask);
	crypto_template *tmpl = err ? nullptr : crypto_lookup_template(p->tmpl);
	if (tmpl) {
		cryptomgr_build(tmpl, p->tb);
		module_put(tmpl->owner);
	}
	kfree(p);
	/* Whatever the template said, the caller's next lookup finds the instance or nothing. */
	return 0;
}

int alg_test(const char *, const char *, u32, u32) { return 0; }
