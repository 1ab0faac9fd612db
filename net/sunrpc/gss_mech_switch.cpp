/*
 * The GSS mechanism registry: mechanisms register here with their object
 * identifier, name and pseudo-flavours, and RPCSEC_GSS finds them by name,
 * pseudo-flavour or OID, loading "rpc-auth-gss-<name or number>" once
 * when none is found. A mechanism is only handed out with a reference on
 * its module; one whose module is going away counts as absent.
 */
#include <net/sunrpc/gss_api.h>
#include <net/sunrpc/msg_prot.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/interrupt.h>
#include <qarno/kernel.h>
#include <qarno/kmod.h>
#include <qarno/list.h>
#include <qarno/module.h>
#include <qarno/slab.h>
#include <qarno/string.h>

/* Newest first; bottom halves off around every walk. */
static LIST_HEAD(registered_mechs);

// Works on a partly filled table too: kfree ignores null, so entries whose name was not yet built
// are passed over. Clearing each pointer makes a second call harmless.
static void free_auth_domain_names(gss_api_mech *gm)
{
	for (int i = 0; i < gm->gm_pf_num; i++) {
		kfree(gm->gm_pfs[i].auth_domain_name);
		gm->gm_pfs[i].auth_domain_name = nullptr;
	}
}

int gss_mech_register(gss_api_mech *gm)
{
	// Names are built before the list is touched, because GFP_KERNEL may sleep and that is not
	// allowed with bottom halves off. A pseudo-flavour named "krb5" gets the domain name
	// "gss/krb5".
	for (int i = 0; i < gm->gm_pf_num; i++) {
		gss_pf_desc *pf = &gm->gm_pfs[i];
		pf->auth_domain_name = kasprintf(GFP_KERNEL, "gss/%s", pf->name);
		int status = pf->auth_domain_name ? svcauth_gss_register_pseudoflavor(pf->pseudoflavor, pf->auth_domain_name)
						  : -ENOMEM;
		if (status) {
			free_auth_domain_names(gm);
			return status;
		}
	}
	guard<bh_disabled> g;
	// Linked last, so a walk never meets a mechanism whose domain names are incomplete.
	list_add(&gm->gm_list, &registered_mechs);
	return 0;
}

void gss_mech_unregister(gss_api_mech *gm)
{
	{
		guard<bh_disabled> g;
		// Unlinked before the names are freed, so no later lookup can find a mechanism without
		// them.
		list_del(&gm->gm_list);
	}
	free_auth_domain_names(gm);
}

// For callers that already hold a reference: unlike try_module_get in find_mech, __module_get
// cannot refuse a module that is going away.
gss_api_mech *gss_mech_get(gss_api_mech *gm)
{
	__module_get(gm->gm_owner);
	return gm;
}

void gss_mech_put(gss_api_mech *gm)
{
	if (gm)
		module_put(gm->gm_owner);
}

/* The first mechanism the predicate accepts, with a module reference; none when its module cannot be held. */
template <typename Pred> static gss_api_mech *find_mech(Pred accepts)
{
	guard<bh_disabled> g;
	gss_api_mech *gm;
	list_for_each_entry (gm, &registered_mechs, gm_list) {
		// The search ends at the first match even if its module cannot be held; an older entry
		// that also matches is not tried.
		if (accepts(gm))
			return try_module_get(gm->gm_owner) ? gm : nullptr;
	}
	return nullptr;
}

static bool supports_pseudoflavor(const gss_api_mech *gm, u32 pseudoflavor)
{
	for (int i = 0; i < gm->gm_pf_num; i++)
		if (gm->gm_pfs[i].pseudoflavor == pseudoflavor)
			return true;
	return false;
}

gss_api_mech *gss_mech_get_by_name(const char *name)
{
	auto named = [name](gss_api_mech *gm) { return strcmp(gm->gm_name, name) == 0; };
	gss_api_mech *gm = find_mech(named);
	if (!gm) {
		// find_mech has dropped its guard by now, which matters because request_module sleeps. Its
		// result is ignored: the second search alone decides, and null means the mechanism is
		// still absent.
		request_module("rpc-auth-gss-%s", name);
		gm = find_mech(named);
	}
	return gm;
}

gss_api_mech *gss_mech_get_by_pseudoflavor(u32 pseudoflavor)
{
	auto offers = [pseudoflavor](gss_api_mech *gm) { return supports_pseudoflavor(gm, pseudoflavor); };
	gss_api_mech *gm = find_mech(offers);
	if (!gm) {
		request_module("rpc-auth-gss-%u", pseudoflavor);
		gm = find_mech(offers);
	}
	return gm;
}

// Searches the registered mechanisms only and loads no module. Lengths are compared first, so
// memcmp stays within both identifiers.
gss_api_mech *gss_mech_get_by_OID(const xdr_netobj *oid)
{
	return find_mech([oid](gss_api_mech *gm) {
		return gm->gm_oid.len == oid->len && memcmp(gm->gm_oid.data, oid->data, oid->len) == 0;
	});
}

int gss_mech_list_pseudoflavors(u32 *array_ptr, int size)
{
	guard<bh_disabled> g;
	gss_api_mech *gm;
	int n = 0;
	list_for_each_entry (gm, &registered_mechs, gm_list) {
		for (int i = 0; i < gm->gm_pf_num; i++) {
			// Checked before each write, so the array is never overrun. With size 2 and three
			// pseudo-flavours, two slots are filled and the result is -ENOMEM, not a count.
			if (n >= size)
				return -ENOMEM;
			array_ptr[n++] = gm->gm_pfs[i].pseudoflavor;
		}
	}
	return n;
}

u32 gss_svc_to_pseudoflavor(gss_api_mech *gm, u32 service)
{
	for (int i = 0; i < gm->gm_pf_num; i++)
		if (gm->gm_pfs[i].service == service)
			return gm->gm_pfs[i].pseudoflavor;
	// Stands for "no such service"; the reverse lookup below returns 0 for an unknown
	// pseudo-flavour instead.
	return RPC_AUTH_MAXFLAVOR;
}

u32 gss_pseudoflavor_to_service(gss_api_mech *gm, u32 pseudoflavor)
{
	for (int i = 0; i < gm->gm_pf_num; i++)
		if (gm->gm_pfs[i].pseudoflavor == pseudoflavor)
			return gm->gm_pfs[i].service;
	return 0;
}

// The string still belongs to the mechanism and is freed by gss_mech_unregister, so callers must
// not free it or keep it beyond that.
char *gss_service_to_auth_domain_name(gss_api_mech *gm, u32 service)
{
	for (int i = 0; i < gm->gm_pf_num; i++)
		if (gm->gm_pfs[i].service == service)
			return gm->gm_pfs[i].auth_domain_name;
	return nullptr;
}

/* ---- context operations ---- */

int gss_import_sec_context(const void *input_token, size_t bufsize, gss_api_mech *mech, gss_ctx **ctx_id,
			   gfp_t gfp_mask)
{
	*ctx_id = static_cast<gss_ctx *>(kmalloc(sizeof(gss_ctx), gfp_mask | __GFP_ZERO));
	if (!*ctx_id)
		return -ENOMEM;
	(*ctx_id)->mech_type = gss_mech_get(mech);
	// A failure here leaves *ctx_id allocated and holding its module reference;
	// gss_delete_sec_context releases both.
	return mech->gm_ops->gss_import_sec_context(input_token, bufsize, *ctx_id, gfp_mask);
}

// This and the next three calls dispatch through the context's mechanism and return its status
// unchanged. The module reference taken at import keeps gm_ops valid for the life of the context.
u32 gss_get_mic(gss_ctx *ctx_id, xdr_buf *message, xdr_netobj *mic_token)
{
	return ctx_id->mech_type->gm_ops->gss_get_mic(ctx_id, message, mic_token);
}

u32 gss_verify_mic(gss_ctx *ctx_id, xdr_buf *message, xdr_netobj *mic_token)
{
	return ctx_id->mech_type->gm_ops->gss_verify_mic(ctx_id, message, mic_token);
}

u32 gss_wrap(gss_ctx *ctx_id, int offset, xdr_buf *outbuf, page **inpages)
{
	return ctx_id->mech_type->gm_ops->gss_wrap(ctx_id, offset, outbuf, inpages);
}

u32 gss_unwrap(gss_ctx *ctx_id, int offset, xdr_buf *buf)
{
	return ctx_id->mech_type->gm_ops->gss_unwrap(ctx_id, offset, buf);
}

u32 gss_delete_sec_context(gss_ctx **context_handle)
{
	gss_ctx *ctx = *context_handle;
	if (!ctx)
		return GSS_S_NO_CONTEXT;
	// Null when the import never filled it in, since the context starts zeroed; the mechanism then
	// has nothing to delete.
	if (ctx->internal_ctx_id)
		ctx->mech_type->gm_ops->gss_delete_sec_context(ctx->internal_ctx_id);
	// Dropped only after the mechanism's own delete has run, as that code lives in the module
	// being released.
	gss_mech_put(ctx->mech_type);
	kfree(ctx);
	*context_handle = nullptr;
	return GSS_S_COMPLETE;
}
