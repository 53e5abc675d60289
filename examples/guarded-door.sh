#!/bin/sh
# A door script for a door that one caller at a time may use, whichever node the caller is on.
#
#     guarded-door.sh DROPFILE COMMAND [ARGUMENT ...]
#
# DROPFILE is the caller's drop file as the BBS names it; COMMAND and its arguments run the guarded door.
# LOCK_DIR is the folder that every node shares for this door: VORASIN.DAT lives there while a caller is
# inside. VORASIN is the lock program (found on PATH unless set).
LOCK_DIR=${LOCK_DIR:-/var/lib/bbs/doors/mydoor}
VORASIN=${VORASIN:-vorasin}

case $1 in
/*) drop=$1 ;;
*) drop=$PWD/$1 ;; # the lock program runs in LOCK_DIR
esac
shift

cd "$LOCK_DIR" || exit 0
# 0: the door was free and is now locked for this caller. 1: busy, and the caller has been told (or the
# start-up failed, and standard error says why). 2: a setting is wrong. Only 0 goes on into the door.
"$VORASIN" "$drop" || exit 0

# The lock is this node's now: it goes when the door ends, however the door ends. A hang-up or an end
# from the BBS (SIGHUP, SIGTERM, SIGINT) is passed on to the door, and the lock goes once the door is
# out. Only SIGKILL or a crash of the machine leaves it behind: see "A stale lock" in the README.
trap 'rm -f "$LOCK_DIR/VORASIN.DAT"' EXIT
"$@" <&0 &
door=$!
trap 'kill -HUP "$door" 2>/dev/null; wait "$door"; exit 1' HUP
trap 'kill -TERM "$door" 2>/dev/null; wait "$door"; exit 1' INT TERM
wait "$door"
