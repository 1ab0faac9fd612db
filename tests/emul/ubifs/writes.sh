#!/bin/sh
# writes.sh DIR: the guest's changes to the tree under DIR, each kind of
# write once; tests/emul/ubifs/tree.py's change() makes the same ones on the
# host's copy, in the same order.
set -e
cd "$1/data"
mkdir new
seq 1 5000 >new/numbers
echo appended >>text
cat page >>random
dd if=/dev/zero of=text bs=1 seek=100 count=50 conv=notrunc 2>/dev/null
echo replacement >new/tmp
mv new/tmp hard1
mv many/f000 many/f002
mv sub/deeper deeper
ln new/numbers many/numbers
ln -s ../text new/sym
truncate -s 1000 random
truncate -s 300000 page
setfattr -n user.added -v 0x00ff10 new/numbers
setfattr -n user.comment -v "settings of the receiver" text
setfattr -n user.bin -v "0x$(i=0; while [ $i -lt 256 ]; do printf %02x $i; i=$((i + 1)); done)" random
setfattr -n user.big -v "0x$(head -c 1000 text | od -An -v -tx1 | tr -d ' \n')" empty
setfattr -n user.shared -v "one inode" hard3
setfattr -n trusted.level -v 7 page
setfattr -n user.a -v first sub
setfattr -n user.b -v second sub
setfattr -n user.a -v changed sub
setfattr -x user.b sub
rm many/f001 deeper/deepest/file
rmdir deeper/deepest
chmod 0700 new
chown 123:456 new/numbers
chmod 0600 new/numbers
sync
