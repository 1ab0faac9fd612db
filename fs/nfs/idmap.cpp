/*
 * Identity mapping: owner and group strings of version 4 ("name@domain")
 * to local ids and back. Answers are keys: "id_resolver" keys made by the
 * key service's request-key program, else "id_legacy" keys whose
 * construction asks the daemon through the client's "idmap" pipe. Every
 * request runs under the resolver's own credentials, so the answers are
 * cached on its keyring for all clients.
 */
#include <net/sunrpc/clnt.h>
#include <net/sunrpc/rpc_pipe_fs.h>
#include <qarno/bug.h>
#include <qarno/cred.h>
#include <qarno/dcache.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/kernel.h>
#include <qarno/key.h>
#include <qarno/moduleparam.h>
#include <qarno/mutex.h>
#include <qarno/notifier.h>
#include <qarno/parser.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

#include "nfs4_fs.h"

// Translates owner and group strings to ids and back, with kernel keys serving as both question
// and cached answer. Incoming strings are first tried as plain numbers; otherwise
// nfs_idmap_get_key requests an id_resolver key and, failing that, an id_legacy key. The legacy
// request reaches nfs_idmap_legacy_upcall, which queues a message on the client's pipe, and
// idmap_pipe_downcall checks the reply, fills the key and ends the lookup. nfs_idmap_init has to
// succeed before any key request, since requests run under id_resolver_cache. A notifier adds and
// removes the pipe files as rpc_pipefs is mounted and unmounted.
int nfs_idmap_cache_timeout = 600;
kernel_param_named("nfs.nfs_idmap_cache_timeout", nfs_idmap_cache_timeout, param_ops_int, 0644);

namespace {

/* The record exchanged with the daemon, in this host's byte order. */
constexpr u8 IDMAP_TYPE_USER = 0, IDMAP_TYPE_GROUP = 1;
constexpr u8 IDMAP_CONV_IDTONAME = 0, IDMAP_CONV_NAMETOID = 1;
constexpr u8 IDMAP_STATUS_SUCCESS = 0x08;
// The layout is shared with a user-space program, so the padding is spelled out: 1 + 1 + 128 + 2
// puts im_id at 132, and 4 + 1 + 3 more bytes make 140.
struct idmap_msg {
	u8 im_type;
	u8 im_conv;
	char im_name[IDMAP_NAMESZ];
	u8 im_pad[2];
	u32 im_id;
	u8 im_status;
	u8 im_pad2[3];
};
static_assert(sizeof(idmap_msg) == 140 && __builtin_offsetof(idmap_msg, im_name) == 2 &&
	      __builtin_offsetof(idmap_msg, im_id) == 132 && __builtin_offsetof(idmap_msg, im_status) == 136);

struct idmap_legacy_upcalldata;
} // namespace

// Made by nfs_idmap_new and freed, together with its pipe, by nfs_idmap_delete. idmap_upcall_data
// is set when a legacy lookup is queued and cleared when that lookup ends.
struct idmap {
	rpc_pipe *idmap_pipe;
	idmap_legacy_upcalldata *idmap_upcall_data; /* the pending legacy lookup, or null */
	mutex idmap_mutex;                         /* one legacy lookup of the client at a time */
};

namespace {

/*
 * One pending legacy lookup. Two owners: the lookup (until answered or
 * aborted) and the pipe (from queueing until it destroys the message); it
 * is freed when both have let go, so a daemon answering before it has read
 * the whole message cannot leave the pipe with a freed message.
 */
struct idmap_legacy_upcalldata {
	rpc_pipe_msg pipe_msg;
	::idmap_msg idmap_msg;
	key_construction *key_cons;
	::idmap *idmap;
	bool in_pipe;                  /* queued: the pipe still holds pipe_msg */
	bool completed;                /* the lookup has been answered or aborted */
};

// Credentials whose thread keyring holds the answers. Set as the last step of
// nfs_idmap_init_keyring and null again after nfs_idmap_quit_keyring; users dereference it
// unchecked.
const cred *id_resolver_cache;

enum { Opt_find_uid, Opt_find_gid, Opt_find_user, Opt_find_group, Opt_find_err };
constexpr match_pattern nfs_idmap_tokens[] = {
	{Opt_find_uid, "uid:%s"},
	{Opt_find_gid, "gid:%s"},
	{Opt_find_user, "user:%s"},
	{Opt_find_group, "group:%s"},
	{Opt_find_err, nullptr},
};

int nfs_idmap_legacy_upcall(key_construction *cons, const char *op, void *aux);

/* Both types keep the user type's payload: the answer's bytes. */
constexpr key_type id_key_type(const char *name, int (*request)(key_construction *, const char *, void *))
{
	return {
		.name = name,
		.def_datalen = 0,
		.vet_description = nullptr,
		.preparse = nullptr,
		.free_preparse = nullptr,
		.instantiate = user_instantiate,
		.update = nullptr,
		.match = user_match,
		.revoke = user_revoke,
		.destroy = user_destroy,
		.describe = user_describe,
		.read = user_read,
		.request_key = request,
		.link = {},
	};
}
// Neither type is const, because register_key_type chains them into its list through the link
// field.
constinit key_type key_type_id_resolver = id_key_type("id_resolver", nullptr);
constinit key_type key_type_id_resolver_legacy = id_key_type("id_legacy", nfs_idmap_legacy_upcall);

/* ---- key requests ---- */

ssize_t nfs_idmap_request_key(key_type *type, const char *name, size_t namelen, const char *type_word,
			      void *data, size_t data_size, ::idmap *idmap)
{
	size_t wordlen = strlen(type_word);
	// The name comes with a length and need not end in NUL, so the description is put together by
	// hand. The word "uid" and the 11-byte "name@domain" take 3 + 1 + 11 + 1 = 16 bytes.
	char *desc = static_cast<char *>(kmalloc(wordlen + 1 + namelen + 1, GFP_KERNEL));
	if (!desc)
		return -ENOMEM;
	memcpy(desc, type_word, wordlen);
	desc[wordlen] = ':';
	memcpy(desc + wordlen + 1, name, namelen);
	desc[wordlen + 1 + namelen] = 0;

	// Whichever task asks, the search and any new key use the resolver's keyring. The task's own
	// credentials must be back in place before any return.
	const cred *saved = override_creds(id_resolver_cache);
	// idmap picks the path: given one, it travels as auxiliary data to nfs_idmap_legacy_upcall;
	// without one the type argument is not consulted.
	key *rkey = idmap ? request_key_with_auxdata(type, desc, "", 0, idmap)
			  : request_key(&key_type_id_resolver, desc, "");
	revert_creds(saved);
	kfree(desc);
	if (IS_ERR(rkey))
		return PTR_ERR(rkey);

	ssize_t ret;
	down_read(&rkey->sem);
	rkey->perm |= KEY_OWNER_VIEW;
	// A key found in the keyring may have expired or been revoked in the meantime, in which case
	// its payload must not be used.
	ret = key_validate(rkey);
	if (ret == 0) {
		const user_key_payload *payload = static_cast<const user_key_payload *>(rkey->payload);
		// An oversized answer is refused rather than cut, since a shortened id or name would
		// denote somebody else.
		if (!payload)
			ret = 0;
		else if (payload->datalen == 0 || payload->datalen > data_size)
			ret = -EINVAL;
		else {
			memcpy(data, payload->data, payload->datalen);
			ret = payload->datalen;
		}
	}
	up_read(&rkey->sem);
	key_put(rkey);
	return ret;
}

/* The resolver first, then the daemon under the client's mutex. */
ssize_t nfs_idmap_get_key(const char *name, size_t namelen, const char *type_word, void *data,
			  size_t data_size, ::idmap *idmap)
{
	ssize_t ret = nfs_idmap_request_key(&key_type_id_resolver, name, namelen, type_word, data, data_size,
					    nullptr);
	// Any failure of the resolver leads here, not just a missing key. The mutex stays held for the
	// whole request because idmap_upcall_data has room for a single pending lookup.
	if (ret < 0 && idmap) {
		mutex_lock(&idmap->idmap_mutex);
		ret = nfs_idmap_request_key(&key_type_id_resolver_legacy, name, namelen, type_word, data,
					    data_size, idmap);
		mutex_unlock(&idmap->idmap_mutex);
	}
	return ret;
}

int nfs_idmap_lookup_id(const char *name, size_t namelen, const char *type_word, u32 *id, ::idmap *idmap)
{
	char id_str[12];
	// Asking for 11 bytes at most keeps the twelfth free for the NUL added below, as a payload
	// need not bring its own.
	ssize_t len = nfs_idmap_get_key(name, namelen, type_word, id_str, 11, idmap);
	if (len <= 0)
		return -EINVAL;
	id_str[len] = 0;
	/* Wider than an id: "4294967294" and "-2" both name the id 0xfffffffe. */
	long long id_long;
	int ret = kstrtoll(id_str, 10, &id_long);
	if (ret)
		return ret;
	*id = static_cast<u32>(id_long);
	return 0;
}

int nfs_idmap_lookup_name(u32 id, const char *type_word, char *buf, size_t buflen, ::idmap *idmap)
{
	// The largest id, 4294967295, has ten digits, so eleven bytes hold it with its NUL.
	char id_str[11];
	int id_len = snprintf(id_str, sizeof(id_str), "%u", id);
	ssize_t ret = nfs_idmap_get_key(id_str, id_len, type_word, buf, buflen, idmap);
	return ret < 0 ? -EINVAL : static_cast<int>(ret);
}

/* Digits alone (at most 15 bytes, no domain) are the id itself. */
bool nfs_map_string_to_numeric(const char *name, size_t namelen, u32 *res)
{
	char buf[16];
	if (memchr(name, '@', namelen) != nullptr || namelen >= sizeof(buf))
		return false;
	// kstrtoul needs a terminated string, and the caller's name has only a length.
	memcpy(buf, name, namelen);
	buf[namelen] = 0;
	unsigned long val;
	// unsigned long can be wider than an id: "4294967296" parses but is refused here, and the
	// caller then treats it as a name.
	if (kstrtoul(buf, 0, &val) != 0 || val > 0xFFFFFFFFul)
		return false;
	*res = static_cast<u32>(val);
	return true;
}

/* The client's mapper, for the daemon's pipe; none before the server has its client. */
::idmap *server_idmap(const nfs_server *server)
{
	return server->nfs_client ? server->nfs_client->cl_idmap : nullptr;
}

// Consults the keys only when the string is not a number in itself. *out is written on success
// alone, so callers may rely on it only when 0 is returned.
int nfs_map_name_to_id(const nfs_server *server, const char *name, size_t namelen, const char *type_word,
		       u32 *out)
{
	u32 id = 0xFFFFFFFF;
	int ret = 0;
	if (!nfs_map_string_to_numeric(name, namelen, &id))
		ret = nfs_idmap_lookup_id(name, namelen, type_word, &id, server_idmap(server));
	if (ret == 0) {
		// (u32)-1 conventionally means "no id", so an answer of "-1" or "4294967295" is turned
		// into an error.
		if (id == 0xFFFFFFFF)
			return -ERANGE;
		*out = id;
	}
	return ret;
}

// The digits are written without a NUL, so the returned length is the only mark of their end: id
// 1000 gives 4.
int nfs_map_numeric_to_string(u32 id, char *buf, size_t buflen)
{
	char str[11];
	int len = snprintf(str, sizeof(str), "%u", id);
	if (static_cast<size_t>(len) > buflen)
		len = buflen;
	memcpy(buf, str, len);
	return len;
}

int nfs_map_id_to_name(const nfs_server *server, u32 id, const char *type_word, char *buf, size_t buflen)
{
	int ret = -EINVAL;
	if (!(server->caps & NFS_CAP_UIDGID_NOMAP))
		ret = nfs_idmap_lookup_name(id, type_word, buf, buflen, server_idmap(server));
	// A failed lookup, or a server flagged as not mapping, falls back to the bare number, so the
	// caller gets a string in place of an error.
	if (ret < 0)
		ret = nfs_map_numeric_to_string(id, buf, buflen);
	return ret;
}

/* ---- the legacy pipe ---- */

void idmap_upcalldata_release(idmap_legacy_upcalldata *data)
{
	if (!data->in_pipe && data->completed)
		kfree(data);
}

/* Ends the pending lookup with a result (negative: the key is rejected). */
void nfs_idmap_complete_pipe_upcall(::idmap *idmap, int ret)
{
	idmap_legacy_upcalldata *data = idmap->idmap_upcall_data;
	// With nothing pending this does nothing, so closing the pipe after an answer does not
	// complete the same construction again.
	if (!data)
		return;
	// Copied out first, because idmap_upcalldata_release may free data.
	key_construction *cons = data->key_cons;
	// Cleared before complete_request_key lets the waiter go on and drop the mutex; the next
	// lookup would otherwise find the slot taken and fail with -EAGAIN.
	idmap->idmap_upcall_data = nullptr;
	data->completed = true;
	// Tells idmap_pipe_destroy_msg, which may run later, that no lookup is left to abort.
	data->idmap = nullptr;
	idmap_upcalldata_release(data);
	complete_request_key(cons, ret);
}

void nfs_idmap_abort_pipe_upcall(::idmap *idmap, int ret) { nfs_idmap_complete_pipe_upcall(idmap, ret); }

// Turns a key description into the daemon's record. The words "uid" and "gid" ask for an id by
// name, "user" and "group" for a name by id. "uid:name@domain" gives type 0, conversion 1 and the
// name; "group:100" gives type 1, conversion 0 and im_id 100.
int nfs_idmap_prepare_message(const char *desc, ::idmap *, idmap_msg *im, rpc_pipe_msg *msg)
{
	substring substr[1];
	int token = match_token(desc, nfs_idmap_tokens, substr);
	switch (token) {
	case Opt_find_uid:
	case Opt_find_gid:
		im->im_type = token == Opt_find_uid ? IDMAP_TYPE_USER : IDMAP_TYPE_GROUP;
		im->im_conv = IDMAP_CONV_NAMETOID;
		match_strlcpy(im->im_name, substr, IDMAP_NAMESZ);
		break;
	case Opt_find_user:
	case Opt_find_group: {
		im->im_type = token == Opt_find_user ? IDMAP_TYPE_USER : IDMAP_TYPE_GROUP;
		im->im_conv = IDMAP_CONV_IDTONAME;
		int id;
		int ret = match_int(substr, &id);
		if (ret)
			return ret;
		im->im_id = static_cast<u32>(id);
		break;
	}
	default:
		return -EINVAL;
	}
	msg->data = im;
	msg->len = sizeof(idmap_msg);
	return 0;
}

// Called by the key service to construct an "id_legacy" key. A return of 0 or more means only that
// the message is queued; the construction is completed later from a pipe callback. On failure it
// has been completed with the error by the time this returns.
int nfs_idmap_legacy_upcall(key_construction *cons, const char *, void *aux)
{
	::idmap *idmap = static_cast<::idmap *>(aux);
	int ret = -ENOMEM;
	idmap_legacy_upcalldata *data =
		static_cast<idmap_legacy_upcalldata *>(kmalloc(sizeof(*data), GFP_KERNEL | __GFP_ZERO));
	if (!data)
		goto out1;
	INIT_LIST_HEAD(&data->pipe_msg.list);
	data->idmap = idmap;
	data->key_cons = cons;
	ret = nfs_idmap_prepare_message(cons->target->description, idmap, &data->idmap_msg, &data->pipe_msg);
	if (ret < 0)
		goto out2;
	// The mutex taken in nfs_idmap_get_key should keep this slot empty. Overwriting it would leave
	// the earlier construction with nobody to complete it.
	if (WARN_ON_ONCE(idmap->idmap_upcall_data != nullptr)) {
		ret = -EAGAIN;
		goto out2;
	}
	// The slot and in_pipe are set before queueing, since the daemon may read and answer before
	// rpc_queue_upcall returns and the callbacks depend on both.
	idmap->idmap_upcall_data = data;
	data->in_pipe = true;
	ret = rpc_queue_upcall(idmap->idmap_pipe, &data->pipe_msg);
	if (ret < 0) {
		// With in_pipe cleared, the abort below both rejects the key and frees data; left set, it
		// would leave data waiting for the pipe to let go.
		data->in_pipe = false;
		nfs_idmap_abort_pipe_upcall(idmap, ret);
	}
	return ret;
out2:
	// Neither the idmap nor the pipe knows of data yet, so it can be freed directly, without the
	// two-owner rule.
	kfree(data);
out1:
	complete_request_key(cons, ret);
	return ret;
}

int nfs_idmap_instantiate(key *k, key *authkey, const char *payload, size_t len)
{
	// Linking the key into the resolver's keyring is what lets a later request find it without
	// asking the daemon again.
	return key_instantiate_and_link(k, payload, len, id_resolver_cache->thread_keyring, authkey);
}

int nfs_idmap_read_and_verify_message(const idmap_msg *im, const idmap_msg *upcall, key *k, key *authkey)
{
	// The reply must repeat the question: type, conversion and the name or id that was asked for.
	// Otherwise an answer to another question would be cached under this key.
	if (upcall->im_type != im->im_type || upcall->im_conv != im->im_conv)
		return -ENOKEY;
	switch (im->im_conv) {
	case IDMAP_CONV_NAMETOID: {
		if (strcmp(upcall->im_name, im->im_name) != 0)
			return -ENOKEY;
		char id_str[12];
		// Printed as signed, and stored with its NUL: id 0xfffffffe becomes "-2", three bytes,
		// which nfs_idmap_lookup_id reads back as 0xfffffffe.
		int len = snprintf(id_str, sizeof(id_str), "%d", static_cast<int>(im->im_id));
		return nfs_idmap_instantiate(k, authkey, id_str, len + 1);
	}
	case IDMAP_CONV_IDTONAME:
		if (upcall->im_id != im->im_id)
			return -ENOKEY;
		// Stored without a NUL, because nfs_idmap_lookup_name returns the payload's length as the
		// length of the name.
		return nfs_idmap_instantiate(k, authkey, im->im_name, strlen(im->im_name));
	default:
		return -EINVAL;
	}
}

ssize_t idmap_pipe_downcall(file *filp, const char *src, size_t mlen)
{
	::idmap *idmap = static_cast<::idmap *>(rpc_pipe_private(file_inode(filp)));
	// With no lookup pending there is nothing to complete, so this returns directly. Failures
	// further down go through out and end the lookup.
	if (!idmap || !idmap->idmap_upcall_data)
		return -ENOKEY;
	idmap_legacy_upcalldata *data = idmap->idmap_upcall_data;
	key_construction *cons = data->key_cons;
	ssize_t ret;
	idmap_msg im;
	size_t namelen_in;
	if (mlen != sizeof(im)) {
		ret = -ENOSPC;
		goto out;
	}
	if (user_read_block(&im, src, mlen) != 0) {
		ret = -EFAULT;
		goto out;
	}
	if (!(im.im_status & IDMAP_STATUS_SUCCESS)) {
		ret = -ENOKEY;
		goto out;
	}
	namelen_in = strnlen(im.im_name, IDMAP_NAMESZ);
	// Checked for both conversions. A name that fills all 128 bytes has no NUL, and the strcmp and
	// strlen that follow depend on one.
	if (namelen_in == 0 || namelen_in == IDMAP_NAMESZ) {
		ret = -EINVAL;
		goto out;
	}
	ret = nfs_idmap_read_and_verify_message(&im, &data->idmap_msg, cons->target, cons->authkey);
	if (ret >= 0) {
		// In seconds: with the default of 600 an answer is kept for ten minutes and then asked for
		// anew. Set before the lookup is completed, while cons still belongs to it.
		key_set_timeout(cons->target, nfs_idmap_cache_timeout);
		ret = mlen;
	}
out:
	// A bad reply rejects the key at once instead of leaving the requester to wait for a better
	// one.
	nfs_idmap_complete_pipe_upcall(idmap, ret < 0 ? static_cast<int>(ret) : 0);
	return ret;
}

void idmap_pipe_destroy_msg(rpc_pipe_msg *msg)
{
	idmap_legacy_upcalldata *data = container_of(msg, idmap_legacy_upcalldata, pipe_msg);
	// Cleared first, so that either branch below can free data if the lookup is over.
	data->in_pipe = false;
	// An error with the lookup still pending ends it. Without an error the message has merely been
	// consumed: the lookup keeps waiting for the daemon's reply, and data is freed here only if
	// that reply came earlier.
	if (msg->errno_ && data->idmap)
		nfs_idmap_abort_pipe_upcall(data->idmap, msg->errno_);
	else
		idmap_upcalldata_release(data);
}

void idmap_release_pipe(::inode *i)
{
	::idmap *idmap = static_cast<::idmap *>(rpc_pipe_private(i));
	// Once the pipe is released no reply can be expected, so a lookup whose message was already
	// read has to be ended here or its requester would keep waiting.
	if (idmap)
		nfs_idmap_abort_pipe_upcall(idmap, -EPIPE);
}

const rpc_pipe_ops idmap_upcall_ops = {
	.upcall = rpc_pipe_generic_upcall,
	.downcall = idmap_pipe_downcall,
	.release_pipe = idmap_release_pipe,
	.open_pipe = nullptr,
	.destroy_msg = idmap_pipe_destroy_msg,
};

/* ---- the pipe files, as rpc_pipefs comes and goes ---- */

int __nfs_idmap_register(dentry *dir, ::idmap *idmap, rpc_pipe *pipe)
{
	dentry *d = rpc_mkpipe_dentry(dir, "idmap", idmap, pipe);
	if (IS_ERR(d))
		return PTR_ERR(d);
	// Also takes the client out of the set that nfs_idmap_needs_event selects for a mount; without
	// this rpc_pipefs_event would pick the same client again and again.
	pipe->dentry = d;
	return 0;
}

void __nfs_idmap_unregister(rpc_pipe *pipe)
{
	if (pipe->dentry)
		rpc_unlink(pipe->dentry);
}

int nfs_idmap_register(nfs_client *clp, ::idmap *idmap)
{
	::net *n = clp->cl_net;
	super_block *sb = rpc_get_sb_net(n);
	int err = 0;
	// An unmounted rpc_pipefs, or an RPC client without a directory, is no error: the pipe exists
	// without a file, and a later mount event can add it.
	if (sb) {
		if (clp->cl_rpcclient->cl_dentry)
			err = __nfs_idmap_register(clp->cl_rpcclient->cl_dentry, idmap, idmap->idmap_pipe);
		rpc_put_sb_net(n);
	}
	return err;
}

void nfs_idmap_unregister(nfs_client *clp, rpc_pipe *pipe)
{
	::net *n = clp->cl_net;
	super_block *sb = rpc_get_sb_net(n);
	if (sb) {
		__nfs_idmap_unregister(pipe);
		rpc_put_sb_net(n);
	}
}

int __rpc_pipefs_event(nfs_client *clp, unsigned long event, super_block *)
{
	switch (event) {
	case RPC_PIPEFS_MOUNT:
		return __nfs_idmap_register(clp->cl_rpcclient->cl_dentry, clp->cl_idmap, clp->cl_idmap->idmap_pipe);
	case RPC_PIPEFS_UMOUNT:
		if (clp->cl_idmap->idmap_pipe) {
			// Taken before the unlink, because the directory is reached through the pipe's own
			// dentry.
			dentry *parent = clp->cl_idmap->idmap_pipe->dentry->d_parent;
			__nfs_idmap_unregister(clp->cl_idmap->idmap_pipe);
			/* The RPC client's own clean-up leaves the directory while the pipe is in it. */
			if (rpc_rmdir(parent))
				printk(KERN_ERR "NFS: %s: failed to remove clnt dir!\n", "__rpc_pipefs_event");
		}
		return 0;
	default:
		printk(KERN_ERR "NFS: %s: unknown event: %ld\n", "__rpc_pipefs_event", static_cast<long>(event));
		return -ENOTSUPP;
	}
}

bool nfs_idmap_needs_event(const nfs_client *clp, unsigned long event)
{
	const rpc_pipe *pipe = clp->cl_idmap ? clp->cl_idmap->idmap_pipe : nullptr;
	if (!pipe)
		return false;
	switch (event) {
	case RPC_PIPEFS_MOUNT:
		return pipe->dentry == nullptr && !IS_ERR_OR_NULL(clp->cl_rpcclient) &&
		       clp->cl_rpcclient->cl_dentry != nullptr;
	case RPC_PIPEFS_UMOUNT:
		return pipe->dentry != nullptr;
	default:
		// Lets an unknown event through to __rpc_pipefs_event, whose -ENOTSUPP then stops the
		// walk.
		return true;
	}
}

/*
 * The next version-4 client of the namespace that the event has to visit,
 * with a reference; waits for one still being set up and starts again.
 * Null when none is left, or when a wait was interrupted.
 */
nfs_client *nfs_get_client_for_event(::net *n, unsigned long event)
{
	nfs_net *nn = nfs_net_of(n);
restart:
	for (list_head *p = nn->nfs_client_list.next; p != &nn->nfs_client_list; p = p->next) {
		nfs_client *clp = list_entry(p, nfs_client, cl_share_link);
		if (clp->cl_cons_state == NFS_CS_INITING) {
			// The reference keeps the client from being freed during the wait.
			__atomic_add_fetch(&clp->cl_count, 1, __ATOMIC_RELAXED);
			int err = nfs_wait_client_init_complete(clp);
			nfs_put_client(clp);
			if (err)
				return nullptr;
			// The list may have changed during the wait, so p can no longer be followed.
			goto restart;
		}
		if (clp->cl_cons_state < 0)
			continue;
		if (clp->rpc_ops->version != 4)
			continue;
		if (!nfs_idmap_needs_event(clp, event))
			continue;
		__atomic_add_fetch(&clp->cl_count, 1, __ATOMIC_RELAXED);
		return clp;
	}
	return nullptr;
}

/* Every client handled gets out of the set the event selects, so the walk ends. */
int rpc_pipefs_event(notifier_block *, unsigned long event, void *ptr)
{
	super_block *sb = static_cast<super_block *>(ptr);
	int error = 0;
	nfs_client *clp;
	// Each search starts from the head of the list again, so no list position is kept while a
	// client is being handled. The first error ends the walk and is returned.
	while ((clp = nfs_get_client_for_event(static_cast<::net *>(sb->s_fs_info), event))) {
		error = __rpc_pipefs_event(clp, event, sb);
		nfs_put_client(clp);
		if (error)
			break;
	}
	return error;
}

constinit notifier_block nfs_idmap_block = {
	.notifier_call = rpc_pipefs_event,
	.next = nullptr,
	.priority = 0,
};

int nfs_idmap_init_keyring()
{
	printk(KERN_NOTICE "NFS: Registering the %s key type\n", key_type_id_resolver.name);
	cred *c = prepare_kernel_cred(nullptr);
	if (!c)
		return -ENOMEM;
	key *keyring = keyring_alloc(".id_resolver", 0, 0, c,
				     KEY_POSSESSOR_VIEW | KEY_POSSESSOR_READ | KEY_POSSESSOR_WRITE |
					     KEY_POSSESSOR_SEARCH | KEY_POSSESSOR_LINK | KEY_OWNER_VIEW |
					     KEY_OWNER_READ,
				     KEY_ALLOC_NOT_IN_QUOTA, nullptr);
	if (IS_ERR(keyring)) {
		put_cred(c);
		return PTR_ERR(keyring);
	}
	int ret = register_key_type(&key_type_id_resolver);
	if (ret < 0)
		goto failed_put_key;
	ret = register_key_type(&key_type_id_resolver_legacy);
	if (ret < 0)
		goto failed_reg_legacy;
	key_set_flag(keyring, KEY_FLAG_ROOT_CAN_CLEAR);
	// The credentials take over the keyring's reference, so there is no key_put on success.
	// jit_keyring makes keys created on request land in this keyring.
	c->thread_keyring = keyring;
	c->jit_keyring = KEY_DEST_THREAD_KEYRING;
	id_resolver_cache = c;
	return 0;
// The labels undo the steps in reverse order, each falling through to the next.
failed_reg_legacy:
	unregister_key_type(&key_type_id_resolver);
failed_put_key:
	key_put(keyring);
	put_cred(c);
	return ret;
}

void nfs_idmap_quit_keyring()
{
	// Revoking the keyring first puts the cached answers out of use before their key types
	// disappear.
	key_revoke(id_resolver_cache->thread_keyring);
	unregister_key_type(&key_type_id_resolver);
	unregister_key_type(&key_type_id_resolver_legacy);
	put_cred(id_resolver_cache);
	id_resolver_cache = nullptr;
}

} // namespace

/* ---- per client ---- */

int nfs_idmap_new(nfs_client *clp)
{
	::idmap *idmap = static_cast<::idmap *>(kmalloc(sizeof(*idmap), GFP_KERNEL | __GFP_ZERO));
	if (!idmap)
		return -ENOMEM;
	rpc_pipe *pipe = rpc_mkpipe_data(&idmap_upcall_ops, 0);
	if (IS_ERR(pipe)) {
		kfree(idmap);
		return PTR_ERR(pipe);
	}
	idmap->idmap_pipe = pipe;
	int error = nfs_idmap_register(clp, idmap);
	if (error) {
		rpc_destroy_pipe_data(pipe);
		kfree(idmap);
		return error;
	}
	mutex_init(&idmap->idmap_mutex);
	// Set only after registration has succeeded; until then nfs_idmap_needs_event passes over this
	// client, and a failure above leaves cl_idmap untouched.
	clp->cl_idmap = idmap;
	return 0;
}

void nfs_idmap_delete(nfs_client *clp)
{
	::idmap *idmap = clp->cl_idmap;
	if (!idmap)
		return;
	// The file goes before the pipe data behind it, so that nothing in the file system refers to a
	// freed pipe.
	nfs_idmap_unregister(clp, idmap->idmap_pipe);
	rpc_destroy_pipe_data(idmap->idmap_pipe);
	clp->cl_idmap = nullptr;
	kfree(idmap);
}

int nfs_idmap_init()
{
	int ret = nfs_idmap_init_keyring();
	if (ret != 0)
		return ret;
	// Registered last, once the keyring exists; a failure here takes the keyring and both key
	// types down again. nfs_idmap_quit goes through the same steps backwards.
	ret = rpc_pipefs_notifier_register(&nfs_idmap_block);
	if (ret != 0)
		nfs_idmap_quit_keyring();
	return ret;
}

void nfs_idmap_quit()
{
	rpc_pipefs_notifier_unregister(&nfs_idmap_block);
	nfs_idmap_quit_keyring();
}

/* ---- conversions ---- */

int nfs_map_name_to_uid(const nfs_server *server, const char *name, size_t namelen, u32 *uid)
{
	return nfs_map_name_to_id(server, name, namelen, "uid", uid);
}

int nfs_map_group_to_gid(const nfs_server *server, const char *name, size_t namelen, u32 *gid)
{
	return nfs_map_name_to_id(server, name, namelen, "gid", gid);
}

int nfs_map_uid_to_name(const nfs_server *server, u32 uid, char *buf, size_t buflen)
{
	return nfs_map_id_to_name(server, uid, "user", buf, buflen);
}

int nfs_map_gid_to_group(const nfs_server *server, u32 gid, char *buf, size_t buflen)
{
	return nfs_map_id_to_name(server, gid, "group", buf, buflen);
}

// Stores the pointers only, so both strings must outlive their use through fattr. The NAME bits in
// valid tell whether their data is filled in.
void nfs_fattr_init_names(nfs_fattr *fattr, nfs4_string *owner_name, nfs4_string *group_name)
{
	fattr->owner_name = owner_name;
	fattr->group_name = group_name;
}

namespace {
void nfs_fattr_free_owner_name(nfs_fattr *fattr)
{
	fattr->valid &= ~NFS_ATTR_FATTR_OWNER_NAME;
	kfree(fattr->owner_name->data);
	// Nulled along with the cleared bit, so the freed buffer cannot be reached through fattr a
	// second time.
	fattr->owner_name->data = nullptr;
}
void nfs_fattr_free_group_name(nfs_fattr *fattr)
{
	fattr->valid &= ~NFS_ATTR_FATTR_GROUP_NAME;
	kfree(fattr->group_name->data);
	fattr->group_name->data = nullptr;
}
} // namespace

void nfs_fattr_free_names(nfs_fattr *fattr)
{
	if (fattr->valid & NFS_ATTR_FATTR_OWNER_NAME)
		nfs_fattr_free_owner_name(fattr);
	if (fattr->valid & NFS_ATTR_FATTR_GROUP_NAME)
		nfs_fattr_free_group_name(fattr);
}

// A name that cannot be mapped is no error: uid or gid keeps its value and its valid bit is not
// set here. In both cases the string is freed and its NAME bit cleared, so a later
// nfs_fattr_free_names finds nothing to do.
void nfs_fattr_map_and_free_names(nfs_server *server, nfs_fattr *fattr)
{
	if (fattr->valid & NFS_ATTR_FATTR_OWNER_NAME) {
		nfs4_string *owner = fattr->owner_name;
		u32 uid;
		if (nfs_map_name_to_uid(server, owner->data, owner->len, &uid) == 0) {
			fattr->uid = uid;
			fattr->valid |= NFS_ATTR_FATTR_OWNER;
		}
		nfs_fattr_free_owner_name(fattr);
	}
	if (fattr->valid & NFS_ATTR_FATTR_GROUP_NAME) {
		nfs4_string *group = fattr->group_name;
		u32 gid;
		if (nfs_map_group_to_gid(server, group->data, group->len, &gid) == 0) {
			fattr->gid = gid;
			fattr->valid |= NFS_ATTR_FATTR_GROUP;
		}
		nfs_fattr_free_group_name(fattr);
	}
}

