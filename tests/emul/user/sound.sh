#!/bin/sh
# The sound test's program, which /init runs in place of the others when
# the log says the sound test booted (tests/emul/sound.test): the tests' card
# module loaded, the distribution's mixer, state and card tools against
# it, the /proc/asound files, and the files after the module is removed;
# each output between marker lines.
export PATH=/bin:/sbin:/usr/bin:/usr/sbin
section() { echo "=== $1"; }
section "before"
cat /proc/asound/cards /proc/asound/version /proc/asound/oss/sndstat 2>&1
section "insmod"
insmod /lib/modules/snd_test_card.ko 2>&1; echo "status $?"
section "nodes"
ls /dev/snd 2>&1
section "cards"
cat /proc/asound/cards 2>&1
section "devices"
cat /proc/asound/devices 2>&1
section "id"
cat /proc/asound/card0/id /proc/asound/Test/id /sys/class/sound/card0/id /sys/class/sound/card0/number 2>&1
section "aplay -l"
aplay -l 2>&1; echo "status $?"
section "amixer info"
amixer -c 0 info 2>&1
section "amixer contents"
amixer -c 0 contents 2>&1
section "amixer scontents"
amixer -c 0 scontents 2>&1
section "amixer sset"
amixer -c 0 sset Master 10,20 2>&1 >/dev/null; echo "status $?"
amixer -c 0 cget name='Master Playback Volume' 2>&1
amixer -c 0 cset name='Capture Source' Line 2>&1 >/dev/null; echo "status $?"
amixer -c 0 cget name='Capture Source' 2>&1
section "alsactl"
alsactl -f /tmp/asound.state store 0 2>&1; echo "status $?"
amixer -c 0 cset name='Master Playback Volume' 3,4 >/dev/null 2>&1
amixer -c 0 cset name='Master Playback Switch' off >/dev/null 2>&1
amixer -c 0 cget name='Master Playback Volume' 2>&1 | grep ': values'
alsactl -f /tmp/asound.state restore 0 2>&1; echo "status $?"
amixer -c 0 cget name='Master Playback Volume' 2>&1 | grep ': values'
amixer -c 0 cget name='Master Playback Switch' 2>&1 | grep ': values'
section "sndstat"
cat /proc/asound/oss/sndstat 2>&1
section "rmmod"
rmmod snd_test_card 2>&1; echo "status $?"
cat /proc/asound/cards 2>&1
ls /dev/snd 2>&1
ls -1 /proc/asound 2>&1
section "end"
echo "sound done"
exec sleep 1000
