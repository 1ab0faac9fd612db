/*
 * GSS mechanisms (net/sunrpc/gss_mech_switch.cpp): the registry RPCSEC_GSS
 * reaches a mechanism through and the dispatch of context operations;
 * the generic token header mechanisms frame tokens with
 * (net/sunrpc/gss_generic_token.cpp).
 *
 * Locks: registered_mechs_lock (bottom halves off) guards the registry.
 */
#pragma once

#include <net/sunrpc/xdr.h>
#include <qarno/gfp.h>
#include <qarno/list.h>
#include <qarno/types.h>

struct gss_api_ops;
struct module;
struct page;

/* GSS major statuses. */
constexpr u32 GSS_S_COMPLETE = 0;
constexpr u32 GSS_S_NO_CONTEXT = 0x80000;
constexpr u32 GSS_S_CONTEXT_EXPIRED = 0xC0000;
constexpr u32 G_BAD_TOK_HEADER = 0x861b6d0c;
constexpr u32 G_WRONG_MECH = 0x861b6d0b;

/* Services of a pseudo-flavour. */
enum rpc_gss_svc : u32 { RPC_GSS_SVC_NONE = 1, RPC_GSS_SVC_INTEGRITY = 2, RPC_GSS_SVC_PRIVACY = 3 };

struct gss_pf_desc {
	u32 pseudoflavor;        /* 8 or more */
	u32 service;             /* rpc_gss_svc */
	const char *name;
	char *auth_domain_name;  /* "gss/" + name, made at registration */
};

struct gss_api_mech {
	list_head gm_list;
	module *gm_owner;
	xdr_netobj gm_oid;
	const char *gm_name;
	const gss_api_ops *gm_ops;
	int gm_pf_num;
	gss_pf_desc *gm_pfs;
	const char *gm_upcall_enctypes; /* "enctypes=" of upcalls, or null */
};

struct gss_ctx {
	gss_api_mech *mech_type;       /* a module reference is held */
	void *internal_ctx_id;
};

struct gss_api_ops {
	int (*gss_import_sec_context)(const void *input_token, size_t bufsize, gss_ctx *ctx_id, gfp_t gfp_mask);
	u32 (*gss_get_mic)(gss_ctx *ctx_id, xdr_buf *message, xdr_netobj *mic_token);
	u32 (*gss_verify_mic)(gss_ctx *ctx_id, xdr_buf *message, xdr_netobj *mic_token);
	u32 (*gss_wrap)(gss_ctx *ctx_id, int offset, xdr_buf *outbuf, page **inpages);
	u32 (*gss_unwrap)(gss_ctx *ctx_id, int offset, xdr_buf *buf);
	void (*gss_delete_sec_context)(void *internal_ctx_id);
};

int gss_mech_register(gss_api_mech *gm);
void gss_mech_unregister(gss_api_mech *gm);
gss_api_mech *gss_mech_get_by_name(const char *name);
gss_api_mech *gss_mech_get_by_pseudoflavor(u32 pseudoflavor);
gss_api_mech *gss_mech_get_by_OID(const xdr_netobj *oid);
gss_api_mech *gss_mech_get(gss_api_mech *gm);
void gss_mech_put(gss_api_mech *gm);
int gss_mech_list_pseudoflavors(u32 *array_ptr, int size);
u32 gss_svc_to_pseudoflavor(gss_api_mech *gm, u32 service);
u32 gss_pseudoflavor_to_service(gss_api_mech *gm, u32 pseudoflavor);
char *gss_service_to_auth_domain_name(gss_api_mech *gm, u32 service);

int gss_import_sec_context(const void *input_token, size_t bufsize, gss_api_mech *mech, gss_ctx **ctx_id,
			   gfp_t gfp_mask);
u32 gss_get_mic(gss_ctx *ctx_id, xdr_buf *message, xdr_netobj *mic_token);
u32 gss_verify_mic(gss_ctx *ctx_id, xdr_buf *message, xdr_netobj *mic_token);
u32 gss_wrap(gss_ctx *ctx_id, int offset, xdr_buf *outbuf, page **inpages);
u32 gss_unwrap(gss_ctx *ctx_id, int offset, xdr_buf *buf);
u32 gss_delete_sec_context(gss_ctx **ctx_id);

/* Token framing. */
int g_token_size(const xdr_netobj *mech, unsigned int body_size);
void g_make_token_header(const xdr_netobj *mech, int body_size, unsigned char **buf);
u32 g_verify_token_header(const xdr_netobj *mech, int *body_size, unsigned char **buf_in, int toksize);

/* The server side's pseudo-flavour registration (RPCSEC_GSS server). */
int svcauth_gss_register_pseudoflavor(u32 pseudoflavor, char *name);
