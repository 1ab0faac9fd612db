/*
 * The helper program that answers the client's upcall caches: a missing
 * one turns the upcall off until the parameter is set again.
 */
#include "fs/nfs/internal.h"
#include <net/sunrpc/cache.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/kernel/sleep_fixture.h"

using namespace sleept;

namespace {
cache_detail upcall_cache;

long upcall(void *entry) { return nfs_cache_upcall(&upcall_cache, static_cast<char *>(entry)); }

long run_upcall(const char *entry)
{
	thread *t = spawn(upcall, const_cast<char *>(entry));
	settle();
	KT_EXPECT_TRUE(t->done);
	return t->result;
}
} // namespace

KTEST_AT(KT_STAGE_MOUNTS, nfs_cache_lib, a_missing_helper_is_reported_once_and_then_not_tried)
{
	settle();
	upcall_cache.name = "dns_resolve";
	KT_EXPECT_STREQ(nfs_cache_getent_prog, "/sbin/nfs_cache_getent");
	KT_EXPECT_EQ(nfs_cache_getent_timeout, 15UL);
	/* No such program here: its failure is returned once and the path emptied. */
	KT_EXPECT_EQ(run_upcall("server.example"), (long)-ENOENT);
	KT_EXPECT_STREQ(nfs_cache_getent_prog, "");
	KT_EXPECT_EQ(run_upcall("server.example"), (long)-EACCES);
	/* Set again, the parameter turns the upcall back on. */
	strcpy(nfs_cache_getent_prog, "/sbin/nfs_cache_getent");
	KT_EXPECT_EQ(run_upcall("other"), (long)-ENOENT);
	strcpy(nfs_cache_getent_prog, "/sbin/nfs_cache_getent");
}
