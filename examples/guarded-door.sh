#!/bin/sh
# guarded-door.sh DROPFILE COMMAND [ARGUMENT ...]
LOCK_DIR=${LOCK_DIR:-/var/lib/bbs/doors/mydoor}   # the folder all nodes share for this door
VORASIN=${VORASIN:-vorasin}

case $1 in
/*) drop=$1 ;;
*) drop=$PWD/$1 ;; # the guard runs in LOCK_DIR
esac
shift

cd "$LOCK_DIR" || exit 1
# The guard takes this process's place: the BBS's signals reach it, and through it COMMAND. It locks
# the door for this caller, runs COMMAND, and unlocks the door when COMMAND ends, however it ends. Its
# exit status is COMMAND's, or 1 when the caller was refused (and told) or the door could not be locked.
exec "$VORASIN" "$drop" -- "$@"
