#!/bin/sh
# guarded-door.sh DROPFILE COMMAND [ARGUMENT ...]
LOCK_DIR=${LOCK_DIR:-/var/lib/bbs/doors/mydoor}   # the folder all nodes share for this door
VORASIN=${VORASIN:-vorasin}

case $1 in
/*) drop=$1 ;;
*) drop=$PWD/$1 ;; # the lock program runs in LOCK_DIR
esac
shift

cd "$LOCK_DIR" || exit 0
# 0: free, and now locked for this caller. 1: busy (the caller was told), or a failed start-up
# (standard error says why). 2: a bad setting. Only 0 goes on into the door.
"$VORASIN" "$drop" || exit 0

# The lock goes when the door ends, however it ends; the BBS's SIGHUP, SIGTERM or SIGINT is passed on
# to the door first.
trap 'rm -f "$LOCK_DIR/VORASIN.DAT"' EXIT
"$@" <&0 &
door=$!
trap 'kill -HUP "$door" 2>/dev/null; wait "$door"; exit 1' HUP
trap 'kill -TERM "$door" 2>/dev/null; wait "$door"; exit 1' INT TERM
wait "$door"
