/* Paths, until the path walk lands with them: a path's two references. */
#include <qarno/dcache.h>
#include <qarno/path.h>
#include "../../fs/file_internal.h"

void path_get(const path *p)
{
	mntget(p->mnt);
	dget(p->dentry);
}

void path_put(const path *p)
{
	dput(p->dentry);
	mntput(p->mnt);
}
