/*
 * Templates and the instances they build, spawns that tie an instance to
 * the algorithms it uses (so that removing one removes its dependants),
 * template parameters, and the byte helpers of the modes.
 */
#include <qarno/bug.h>
#include <qarno/init.h>
#include <qarno/kmod.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/printk.h>
#include <qarno/rwsem.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/workqueue.h>
#include "internal.h"

// Builds instances from templates and takes them down when something beneath them goes. Template
// code allocates an instance, crypto_init_spawn hangs its spawn on the cra_users list of the
// algorithm below, and crypto_register_instance publishes and tests the result. Removal has two
// stages: crypto_remove_spawns walks the cra_users lists under crypto_alg_sem and gathers
// dependants on a caller's list, and crypto_remove_final drops their references after the
// semaphore is released. The same semaphore guards the template list. Separate helpers parse
// parameters, queue requests and write report attributes.
static LIST_HEAD(crypto_template_list);

// Reached through cra_destroy when the last reference goes. tmpl is read before free(), which
// takes inst with it, and the module reference from crypto_remove_instance is returned last,
// because free() is the template's own code.
static void crypto_destroy_instance(crypto_alg *alg)
{
	crypto_instance *inst = container_of(alg, crypto_instance, alg);
	crypto_template *tmpl = inst->tmpl;
	tmpl->free(inst);
	module_put(tmpl->owner);
}

/* Marks inst dead and, if it is registered, moves it to list, to go with its last reference. */
static void crypto_remove_instance(crypto_instance *inst, list_head *list)
{
	crypto_template *tmpl = inst->tmpl;
	// An instance with two spawns can be reached twice in one walk; the flag makes the second
	// visit do nothing.
	if (inst->alg.cra_flags & CRYPTO_ALG_DEAD)
		return;
	inst->alg.cra_flags |= CRYPTO_ALG_DEAD;
	// An instance still under construction has no tmpl yet. It stays with its builder and only
	// carries the dead flag, which makes __crypto_register_alg refuse it with -EAGAIN later.
	if (!tmpl || list_empty(&inst->list) || !try_module_get(tmpl->owner))
		return;
	crypto_notify(CRYPTO_MSG_ALG_UNREGISTER, &inst->alg);
	// Moving cra_list takes the instance out of the algorithm list, so lookups stop finding it,
	// and makes it an entry for crypto_remove_final.
	list_move(&inst->alg.cra_list, list);
	list_del_init(&inst->list);
	inst->alg.cra_destroy = crypto_destroy_instance;
	BUG_ON(!list_empty(&inst->alg.cra_users));
}

/*
 * One step back in the walk: the spawn on top of the stack goes to the
 * secondary list; if its branch led to the replacement, the spawn below
 * it keeps its algorithm. The list to go on with, or none at the end.
 */
static list_head *crypto_more_spawns(crypto_alg *alg, list_head *stack, list_head *top, list_head *secondary)
{
	if (list_empty(stack))
		return nullptr;
	crypto_spawn *spawn = list_first_entry(stack, crypto_spawn, list);
	crypto_spawn *n = list_entry(spawn->list.next, crypto_spawn, list);
	bool last = &n->list == stack;
	// A non-null alg on the popped spawn means its branch is kept, so the spawn below must be kept
	// too. Its alg was cleared on the way down and is rebuilt from the stack: the instance of the
	// next spawn down, or alg itself at the bottom.
	if (spawn->alg && !last && !n->alg)
		n->alg = n->list.next == stack ? alg : &list_entry(n->list.next, crypto_spawn, list)->inst->alg;
	list_move(&spawn->list, secondary);
	return last ? top : &n->inst->alg.cra_users;
}

/*
 * Collects on list every instance built on alg, directly or through
 * others, that nalg (the algorithm replacing it, or none) could serve,
 * keeping nalg and the instances on the way to it.
 */
void crypto_remove_spawns(crypto_alg *alg, list_head *list, crypto_alg *nalg)
{
	u32 new_type = (nalg ? nalg : alg)->cra_flags;
	LIST_HEAD(top);
	LIST_HEAD(secondary);
	LIST_HEAD(stack);
	crypto_spawn *spawn, *n;
	list_for_each_entry_safe(spawn, n, &alg->cra_users, list) {
		// Without nalg the two flag words are equal and every spawn is taken. With nalg, a spawn
		// stays put if the old and new algorithm differ in a bit its mask cares about, as the new
		// one could not replace the old for it.
		if ((spawn->alg->cra_flags ^ new_type) & spawn->mask)
			continue;
		list_move(&spawn->list, &top);
	}
	list_head *spawns = &top;
	do {
		while (!list_empty(spawns)) {
			spawn = list_first_entry(spawns, crypto_spawn, list);
			crypto_instance *inst = spawn->inst;
			BUG_ON(&inst->alg == alg);
			list_move(&spawn->list, &stack);
			// The break leaves this spawn's alg set, which is the mark that crypto_more_spawns
			// passes down the stack.
			if (&inst->alg == nalg)
				break;
			spawn->alg = nullptr;
			spawns = &inst->alg.cra_users;
		}
	} while ((spawns = crypto_more_spawns(alg, &stack, &top, &secondary)));
	// Decisions wait until the walk is over, because whether a spawn survives is known only after
	// the branches above it have been seen.
	list_for_each_entry_safe(spawn, n, &secondary, list) {
		if (spawn->alg)
			list_move(&spawn->list, &spawn->alg->cra_users);
		else
			crypto_remove_instance(spawn->inst, list);
	}
}

// Call this without crypto_alg_sem held: the last put can run a template's free(), and
// crypto_drop_spawn takes the semaphore for writing. The entry is unlinked before the put since
// the put may free it.
void crypto_remove_final(list_head *list)
{
	while (!list_empty(list)) {
		crypto_alg *alg = list_first_entry(list, crypto_alg, cra_list);
		list_del_init(&alg->cra_list);
		crypto_alg_put(alg);
	}
}

// Only the same template object is refused as a duplicate; names are not compared. New entries go
// to the head, so of two templates with one name the later is found first.
int crypto_register_template(crypto_template *tmpl)
{
	crypto_template *q;
	down_write(&crypto_alg_sem);
	list_for_each_entry(q, &crypto_template_list, list) {
		if (q == tmpl) {
			up_write(&crypto_alg_sem);
			return -EEXIST;
		}
	}
	INIT_LIST_HEAD(&tmpl->instances);
	list_add(&tmpl->list, &crypto_template_list);
	crypto_notify(CRYPTO_MSG_TMPL_REGISTER, tmpl);
	up_write(&crypto_alg_sem);
	return 0;
}

// Instances are first marked dead and unlinked under the semaphore, then freed outside it.
// Instances of other templates built on them are collected in users and released at the end.
void crypto_unregister_template(crypto_template *tmpl)
{
	LIST_HEAD(users);
	down_write(&crypto_alg_sem);
	list_del_init(&tmpl->list);
	crypto_instance *inst;
	list_for_each_entry(inst, &tmpl->instances, list) {
		inst->alg.cra_flags |= CRYPTO_ALG_DEAD;
		crypto_notify(CRYPTO_MSG_ALG_UNREGISTER, &inst->alg);
		list_del_init(&inst->alg.cra_list);
		crypto_remove_spawns(&inst->alg, &users, nullptr);
	}
	crypto_notify(CRYPTO_MSG_TMPL_UNREGISTER, tmpl);
	up_write(&crypto_alg_sem);
	while (!list_empty(&tmpl->instances)) {
		inst = list_first_entry(&tmpl->instances, crypto_instance, list);
		list_del_init(&inst->list);
		// The remaining reference is the one set at registration. A larger count would mean a
		// transform or larval still uses the memory about to be freed.
		BUG_ON(inst->alg.cra_refcnt != 1);
		tmpl->free(inst);
	}
	crypto_remove_final(&users);
}

// Returns the template with a reference on its module, which the caller has to put. A template
// whose module can't be pinned is passed over as if absent.
static crypto_template *__crypto_lookup_template(const char *name)
{
	crypto_template *q, *tmpl = nullptr;
	down_read(&crypto_alg_sem);
	list_for_each_entry(q, &crypto_template_list, list) {
		if (strcmp(q->name, name) || !try_module_get(q->owner))
			continue;
		tmpl = q;
		break;
	}
	up_read(&crypto_alg_sem);
	return tmpl;
}

crypto_template *crypto_lookup_template(const char *name)
{
	crypto_template *tmpl = __crypto_lookup_template(name);
	if (tmpl)
		return tmpl;
	/* The name itself is the module's, passed as one argument. */
	request_module("%s", name);
	return __crypto_lookup_template(name);
}

// On an error the instance still belongs to the caller, who frees it. A return of 0 means
// registered, not that the test passed.
int crypto_register_instance(crypto_template *tmpl, crypto_instance *inst)
{
	int err = crypto_check_alg(&inst->alg);
	if (err)
		return err;
	inst->alg.cra_module = tmpl->owner;
	inst->alg.cra_flags |= CRYPTO_ALG_INSTANCE;
	down_write(&crypto_alg_sem);
	crypto_larval *larval = __crypto_register_alg(&inst->alg, nullptr);
	if (!IS_ERR(larval)) {
		list_add(&inst->list, &tmpl->instances);
		inst->tmpl = tmpl;
	}
	up_write(&crypto_alg_sem);
	if (IS_ERR(larval))
		return PTR_ERR(larval);
	// Waiting has to follow up_write, since crypto_alg_tested and crypto_larval_kill both take
	// crypto_alg_sem for writing.
	crypto_wait_for_test(larval);
	return 0;
}

int crypto_unregister_instance(crypto_alg *alg)
{
	if (!(alg->cra_flags & CRYPTO_ALG_INSTANCE))
		return -EINVAL;
	crypto_instance *inst = container_of(alg, crypto_instance, alg);
	LIST_HEAD(users);
	down_write(&crypto_alg_sem);
	// A null next pointer means the zeroed instance was never listed; an empty list means it has
	// already been taken out. Both give -ENOENT.
	if (!alg->cra_list.next || list_empty(&alg->cra_list)) {
		up_write(&crypto_alg_sem);
		return -ENOENT;
	}
	list_del_init(&inst->list);
	alg->cra_flags |= CRYPTO_ALG_DEAD;
	crypto_notify(CRYPTO_MSG_ALG_UNREGISTER, alg);
	list_del_init(&alg->cra_list);
	crypto_remove_spawns(alg, &users, nullptr);
	up_write(&crypto_alg_sem);
	inst->tmpl->free(inst);
	crypto_remove_final(&users);
	return 0;
}

// Lays out head bytes, the instance and one spawn in a single zeroed block and returns its start,
// not the instance. Names are nested: "cbc" over "aes" gives "cbc(aes)". A name that would be cut
// off is an error, as a truncated one could match something else.
void *crypto_alloc_instance2(const char *name, crypto_alg *alg, unsigned head)
{
	u8 *p = static_cast<u8 *>(kmalloc(head + sizeof(crypto_instance) + sizeof(crypto_spawn), GFP_KERNEL | __GFP_ZERO));
	if (!p)
		return ERR_PTR(-ENOMEM);
	crypto_instance *inst = reinterpret_cast<crypto_instance *>(p + head);
	if (snprintf(inst->alg.cra_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", name, alg->cra_name) >=
		    int(CRYPTO_MAX_ALG_NAME) ||
	    snprintf(inst->alg.cra_driver_name, CRYPTO_MAX_ALG_NAME, "%s(%s)", name, alg->cra_driver_name) >=
		    int(CRYPTO_MAX_ALG_NAME)) {
		kfree(p);
		return ERR_PTR(-ENAMETOOLONG);
	}
	return p;
}

crypto_instance *crypto_alloc_instance_spawns(unsigned n)
{
	void *p = kmalloc(sizeof(crypto_instance) + n * sizeof(crypto_spawn), GFP_KERNEL | __GFP_ZERO);
	return p ? static_cast<crypto_instance *>(p) : static_cast<crypto_instance *>(ERR_PTR(-ENOMEM));
}

// Checks the requested type, fetches the inner name from tb[1] and returns an instance with room
// for one spawn, whose inst is already set as crypto_grab_spawn requires. sync becomes
// CRYPTO_ALG_ASYNC only if the caller's mask has that bit and its type lacks it, meaning that a
// synchronous algorithm is demanded; otherwise it is 0.
crypto_instance *crypto_alloc_wrapper_instance(rtattr **tb, u32 type, const char **name, u32 *sync)
{
	crypto_attr_type *algt = crypto_get_attr_type(tb);
	if (IS_ERR(algt))
		return reinterpret_cast<crypto_instance *>(algt);
	if ((algt->type ^ type) & algt->mask)
		return static_cast<crypto_instance *>(ERR_PTR(-EINVAL));
	*name = crypto_attr_alg_name(tb[1]);
	if (IS_ERR(*name))
		return static_cast<crypto_instance *>(const_cast<void *>(static_cast<const void *>(*name)));
	crypto_instance *inst = crypto_alloc_instance_spawns(1);
	if (IS_ERR(inst))
		return inst;
	static_cast<crypto_spawn *>(crypto_instance_ctx(inst))->inst = inst;
	*sync = (algt->type ^ CRYPTO_ALG_ASYNC) & algt->mask & CRYPTO_ALG_ASYNC;
	return inst;
}

void crypto_free_spawn_instance(crypto_instance *inst)
{
	crypto_drop_spawn(static_cast<crypto_spawn *>(crypto_instance_ctx(inst)));
	kfree(inst);
}

crypto_instance *crypto_alloc_instance(const char *name, crypto_alg *alg)
{
	void *p = crypto_alloc_instance2(name, alg, 0);
	if (IS_ERR(p))
		return static_cast<crypto_instance *>(p);
	crypto_instance *inst = static_cast<crypto_instance *>(p);
	crypto_spawn *spawn = static_cast<crypto_spawn *>(crypto_instance_ctx(inst));
	// The mask tells crypto_remove_spawns that a replacement counts for this spawn only if it
	// agrees in type and in the asynchronous bit.
	int err = crypto_init_spawn(spawn, alg, inst, CRYPTO_ALG_TYPE_MASK | CRYPTO_ALG_ASYNC);
	if (err) {
		kfree(inst);
		return static_cast<crypto_instance *>(ERR_PTR(err));
	}
	return inst;
}

// Hangs the spawn on alg's user list without taking a reference; the link is what lets a removal
// find the instance. A dead or dying alg gives -EAGAIN and leaves spawn->alg as it was, null in a
// zeroed instance, so crypto_drop_spawn then does nothing.
int crypto_init_spawn(crypto_spawn *spawn, crypto_alg *alg, crypto_instance *inst, u32 mask)
{
	spawn->inst = inst;
	spawn->mask = mask;
	down_write(&crypto_alg_sem);
	/* An instance under construction has no users yet; the walk may still look. */
	if (!inst->alg.cra_users.next)
		INIT_LIST_HEAD(&inst->alg.cra_users);
	int err = -EAGAIN;
	if (!(alg->cra_flags & (CRYPTO_ALG_DEAD | CRYPTO_ALG_DYING))) {
		list_add(&spawn->list, &alg->cra_users);
		spawn->alg = alg;
		err = 0;
	}
	up_write(&crypto_alg_sem);
	return err;
}

int crypto_init_spawn2(crypto_spawn *spawn, crypto_alg *alg, crypto_instance *inst, const crypto_type *frontend)
{
	if ((alg->cra_flags ^ frontend->type) & frontend->maskset)
		return -EINVAL;
	spawn->frontend = frontend;
	return crypto_init_spawn(spawn, alg, inst, frontend->maskset);
}

int crypto_grab_spawn(crypto_spawn *spawn, const char *name, u32 type, u32 mask,
		      crypto_alg *(*lookup)(const char *name, u32 type, u32 mask))
{
	crypto_alg *alg = lookup(name, type, mask);
	if (IS_ERR(alg))
		return PTR_ERR(alg);
	int err = crypto_init_spawn(spawn, alg, spawn->inst, mask);
	// The lookup's reference is needed only until the spawn is linked.
	crypto_mod_put(alg);
	return err;
}

void crypto_drop_spawn(crypto_spawn *spawn)
{
	// A null alg means the spawn was never linked, or that a removal walk cleared it and left it
	// on a list head local to that walk, which must not be touched any more.
	if (!spawn->alg)
		return;
	down_write(&crypto_alg_sem);
	list_del(&spawn->list);
	up_write(&crypto_alg_sem);
}

// Takes a real reference for a new transform. The pointer is read and pinned under the semaphore,
// because a removal may clear spawn->alg. The -EAGAIN makes the allocation loops look the name up
// afresh.
static crypto_alg *crypto_spawn_alg(crypto_spawn *spawn)
{
	down_read(&crypto_alg_sem);
	crypto_alg *alg = spawn->alg;
	crypto_alg *got = alg ? crypto_mod_get(alg) : nullptr;
	up_read(&crypto_alg_sem);
	if (!got) {
		if (alg)
			crypto_shoot_alg(alg);
		return static_cast<crypto_alg *>(ERR_PTR(-EAGAIN));
	}
	return got;
}

// On success the transform owns the reference from crypto_spawn_alg, which crypto_destroy_tfm
// gives back; on failure it is put here.
crypto_tfm *crypto_spawn_tfm(crypto_spawn *spawn, u32 type, u32 mask)
{
	crypto_alg *alg = crypto_spawn_alg(spawn);
	if (IS_ERR(alg))
		return reinterpret_cast<crypto_tfm *>(alg);
	crypto_tfm *tfm = static_cast<crypto_tfm *>(ERR_PTR(-EINVAL));
	if (!((alg->cra_flags ^ type) & mask))
		tfm = __crypto_alloc_tfm(alg, type, mask);
	if (IS_ERR(tfm))
		crypto_mod_put(alg);
	return tfm;
}

void *crypto_spawn_tfm2(crypto_spawn *spawn)
{
	crypto_alg *alg = crypto_spawn_alg(spawn);
	if (IS_ERR(alg))
		return alg;
	void *tfm = crypto_create_tfm(alg, spawn->frontend);
	if (IS_ERR(tfm))
		crypto_mod_put(alg);
	return tfm;
}

crypto_attr_type *crypto_get_attr_type(rtattr **tb)
{
	rtattr *rta = tb[0];
	if (!rta)
		return static_cast<crypto_attr_type *>(ERR_PTR(-ENOENT));
	if (rta->rta_len < sizeof(rtattr) + sizeof(crypto_attr_type) || rta->rta_type != CRYPTOA_TYPE)
		return static_cast<crypto_attr_type *>(ERR_PTR(-EINVAL));
	return reinterpret_cast<crypto_attr_type *>(rta + 1);
}

int crypto_check_attr_type(rtattr **tb, u32 type)
{
	crypto_attr_type *algt = crypto_get_attr_type(tb);
	if (IS_ERR(algt))
		return PTR_ERR(algt);
	// A bit counts only if the requester's mask names it: a mask of 0 accepts every type.
	return ((algt->type ^ type) & algt->mask) ? -EINVAL : 0;
}

const char *crypto_attr_alg_name(rtattr *rta)
{
	if (!rta)
		return static_cast<const char *>(ERR_PTR(-ENOENT));
	if (rta->rta_len < sizeof(rtattr) + sizeof(crypto_attr_alg) || rta->rta_type != CRYPTOA_ALG)
		return static_cast<const char *>(ERR_PTR(-EINVAL));
	crypto_attr_alg *alga = reinterpret_cast<crypto_attr_alg *>(rta + 1);
	// Terminates the name inside the attribute itself, so later string calls stop within it.
	alga->name[CRYPTO_MAX_ALG_NAME - 1] = 0;
	return alga->name;
}

crypto_alg *crypto_attr_alg2(rtattr *rta, const crypto_type *frontend, u32 type, u32 mask)
{
	const char *name = crypto_attr_alg_name(rta);
	if (IS_ERR(name))
		return static_cast<crypto_alg *>(const_cast<void *>(static_cast<const void *>(name)));
	return crypto_find_alg(name, frontend, type, mask);
}

int crypto_attr_u32(rtattr *rta, u32 *num)
{
	if (!rta)
		return -ENOENT;
	if (rta->rta_len < sizeof(rtattr) + sizeof(crypto_attr_num) || rta->rta_type != CRYPTOA_U32)
		return -EINVAL;
	*num = reinterpret_cast<crypto_attr_num *>(rta + 1)->num;
	return 0;
}

/* A word at any address: the compiler emits the processor's unaligned loads and stores. */
struct una_u32 {
	u32 x;
} __packed;

void crypto_xor(u8 *dst, const u8 *src, unsigned size)
{
	for (; size >= 4; size -= 4, dst += 4, src += 4)
		reinterpret_cast<una_u32 *>(dst)->x ^= reinterpret_cast<const una_u32 *>(src)->x;
	while (size--)
		*dst++ ^= *src++;
}

// Adds one to a big-endian counter, working from the last byte back and stopping when there is no
// carry. With 4 bytes, 00 00 00 ff becomes 00 00 01 00. With 6 bytes ending in ff ff ff ff, the
// word wraps to 0 and the loop below carries into the two leading bytes. All ff wraps to all zero.
void crypto_inc(u8 *a, unsigned size)
{
	u8 *p = a + size;
	for (; size >= 4; size -= 4) {
		p -= 4;
		u32 c = (u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]) + 1;
		p[0] = u8(c >> 24);
		p[1] = u8(c >> 16);
		p[2] = u8(c >> 8);
		p[3] = u8(c);
		if (c)
			return;
	}
	while (size--)
		if (++*--p)
			return;
}

void crypto_init_queue(crypto_queue *queue, unsigned max_qlen)
{
	INIT_LIST_HEAD(&queue->list);
	// The list head itself stands for "nothing backlogged"; otherwise backlog points at the oldest
	// request accepted beyond max_qlen.
	queue->backlog = &queue->list;
	queue->qlen = 0;
	queue->max_qlen = max_qlen;
}

// With max_qlen 2, the first two requests return -EINPROGRESS. A third returns -EBUSY either way,
// but it is queued if it carries CRYPTO_TFM_REQ_MAY_BACKLOG and rejected if not, so the caller
// must check its own flag to know who holds it. The function takes no lock.
int crypto_enqueue_request(crypto_queue *queue, crypto_async_request *request)
{
	int err = -EINPROGRESS;
	if (queue->qlen >= queue->max_qlen) {
		err = -EBUSY;
		if (!(request->flags & CRYPTO_TFM_REQ_MAY_BACKLOG))
			return err;
		if (queue->backlog == &queue->list)
			queue->backlog = &request->list;
	}
	queue->qlen++;
	list_add_tail(&request->list, &queue->list);
	return err;
}

void *__crypto_dequeue_request(crypto_queue *queue, unsigned offset)
{
	if (!queue->qlen)
		return nullptr;
	queue->qlen--;
	// Each removal frees one regular place, which the oldest backlogged request takes. After the
	// last one, next is the list head again and the backlog is empty.
	if (queue->backlog != &queue->list)
		queue->backlog = queue->backlog->next;
	list_head *request = queue->list.next;
	list_del(request);
	return reinterpret_cast<u8 *>(list_entry(request, crypto_async_request, list)) - offset;
}

crypto_async_request *crypto_dequeue_request(crypto_queue *queue)
{
	return static_cast<crypto_async_request *>(__crypto_dequeue_request(queue, 0));
}

int crypto_tfm_in_queue(crypto_queue *queue, crypto_tfm *tfm)
{
	crypto_async_request *req;
	list_for_each_entry(req, &queue->list, list)
		if (req->tfm == tfm)
			return 1;
	return 0;
}

// The header records the unpadded length while the space used is rounded up to 4. For len 5, the
// header says 9, total is 12 and three zero bytes follow the payload, so no old buffer contents
// are passed on.
int crypto_report_put(crypto_report *out, u16 type, const void *payload, unsigned len)
{
	unsigned total = (4 + len + 3) & ~3u;
	if (out->room - out->len < total)
		return -EMSGSIZE;
	u8 *p = out->data + out->len;
	u16 hdr[2] = { u16(4 + len), type };
	memcpy(p, hdr, 4);
	memcpy(p + 4, payload, len);
	memset(p + 4 + len, 0, total - 4 - len);
	out->len += total;
	return 0;
}

workqueue *kcrypto_wq;

static int __init crypto_wq_init()
{
	kcrypto_wq = alloc_workqueue("crypto", WQ_MEM_RECLAIM | WQ_CPU_INTENSIVE, 1);
	return kcrypto_wq ? 0 : -ENOMEM;
}
device_initcall(crypto_wq_init, 320);
