/*
 * Weak stand-ins for the version-4 functions of the other NFSv4 branches
 * that this branch calls, until those exist.
 */
#include "nfs4_fs.h"
