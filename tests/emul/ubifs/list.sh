#!/bin/sh
# list.sh LABEL DIR: every entry below DIR on this filesystem, for the host's
# tests/emul/ubifs/tree.py to compare: busybox's stat (raw mode, owner,
# group, size, links, inode, device numbers), md5sum and readlink, and,
# where it is (the external image, not the UBIFS root), the distribution's
# getfattr for every extended attribute.
cd "$2" || exit 1
echo "=== list $1"
echo "--- entries"
find . -xdev -exec stat -c '%n|%f|%u|%g|%s|%h|%i|%t:%T' {} +
echo "--- md5"
find . -xdev -type f -exec md5sum {} +
echo "--- links"
find . -xdev -type l | while IFS= read -r p; do echo "$p|$(readlink "$p")"; done
if command -v getfattr >/dev/null; then
	echo "--- xattrs"
	getfattr -R -P -h -d -m - -e hex . 2>&1
fi
echo "=== end $1"
