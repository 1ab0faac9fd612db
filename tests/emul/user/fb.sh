#!/bin/sh
# The frame-buffer test's program, which /init runs in place of the others
# when there is a frame-buffer node (the test image booted with the memory
# frame buffer).
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
/test/fb || echo "not ok fb: exit status $?"
echo "fb done"
exec sleep 1000
