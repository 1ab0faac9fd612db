/* Path references, until the path walk lands: a path holds one reference on each half. */
#include <qarno/dcache.h>
#include <qarno/mount.h>
#include <qarno/path.h>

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
