/*
 * The lock manager's procedures for NLM version 4: the bodies of
 * svcproc.cpp with every status passed to the client as it is.
 */
#include "svcproc.h"

namespace {

__be32 nlm4svc_same_status(__be32 status) { return status; }

const rpc_call_ops nlm4svc_callback_ops = {
	.rpc_call_prepare = nullptr,
	.rpc_call_done = nlmsvc_callback_exit,
	.rpc_count_stats = nullptr,
	.rpc_release = nlmsvc_callback_release,
};

const nlmsvc_family nlm4svc_family = { .map_status = nlm4svc_same_status, .callback_ops = &nlm4svc_callback_ops };

} // namespace

NLMSVC_FAMILY_HANDLERS(nlm4svc_, nlm4svc_family)

namespace {

svc_procedure_record nlmsvc_procedures4[] = { NLMSVC_PROCEDURES(nlm4svc_, 273) };
static_assert(sizeof(nlmsvc_procedures4) / sizeof(nlmsvc_procedures4[0]) == 24);

} // namespace

svc_version_record nlmsvc_version4 = {
	.vs_vers = 4, .vs_nproc = 24, .vs_proc = nlmsvc_procedures4, .vs_xdrsize = NLMSVC_XDRSIZE,
	.vs_hidden = 0, .vs_dispatch = nullptr,
};
