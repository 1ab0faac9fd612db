#!/bin/sh
# request-key's handler for "handled:" keys: notes its arguments, then instantiates the key.
echo "$@" >/tmp/handler-args
exec /bin/keyctl instantiate "$1" "made for $2" "$4"
