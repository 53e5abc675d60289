#!/usr/bin/env bash
# vorasin --status and --unlock in every state of the lock folder, as another account, and racing 50
# starts; the record's lines in their documented format: see guard_operate.py.
exec bash "$(dirname "$0")/guard_operate.bash" status "$@"
