#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs COMMAND with an empty /tmp and an empty /run/user, in a private mount namespace, so
# that what an earlier run left there (the single-copy guard's fallback folder,
# /tmp/kestrane-retriever-<uid>, above all) cannot make a fault in making it pass:
#
#   fresh_tmp.sh COMMAND...
#
# As root, unshare -m; as another user, a user namespace in which the user is root just long
# enough to mount, and within it one where the user is themself again, with no
# capabilities. Where neither can be had, COMMAND runs with the machine's /tmp and this
# says so. KESTRANE_FRESH_TMP=1 tells COMMAND that /tmp is its own, so that it may replace
# what is there.
#
# A checkout under /tmp (a mktemp -d folder, say) stays where it is: the folder at the top of
# /tmp that holds COMMAND, or the working folder, is bound into the fresh /tmp from the old.
set -euo pipefail
(($# >= 1)) || { echo "usage: $0 COMMAND..." >&2; exit 2; }
unset KESTRANE_FRESH_TMP # said again only once this /tmp is a fresh one
command_path=$(command -v "$1" || echo "$1")
KESTRANE_FRESH_TMP_KEEP=$(printf '%s\n' "$(realpath -m "$command_path")" "$(realpath -m "$PWD")")
export KESTRANE_FRESH_TMP_KEEP
# shellcheck disable=SC2016 # run by the bash inside the namespace
mounts='exec {old_tmp}</tmp &&
    mount -t tmpfs -o mode=1777 fresh-tmp /tmp &&
    IFS=$'"'"'\n'"'"' && set -f &&
    for kept in $KESTRANE_FRESH_TMP_KEEP; do
        [[ $kept == /tmp/?* ]] || continue
        top=${kept#/tmp/} top=${top%%/*}
        [[ -e /tmp/$top ]] || { mkdir "/tmp/$top" && mount --bind --no-canonicalize "/proc/$$/fd/$old_tmp/$top" "/tmp/$top"; } || exit 1
    done &&
    unset IFS && set +f &&
    exec {old_tmp}<&- && # no redirection before the binds: bash may park a descriptor there
    unset KESTRANE_FRESH_TMP_KEEP &&
    { [[ ! -d /run/user ]] || mount -t tmpfs -o mode=755 fresh-run-user /run/user; } &&
    export KESTRANE_FRESH_TMP=1'
uid=$(id -u) gid=$(id -g)
if ((uid == 0)) && unshare -m --propagation private true 2>/dev/null; then
    exec unshare -m --propagation private bash -c "$mounts"' && exec "$@"' fresh-tmp "$@"
fi
as_self=(unshare --user --map-user="$uid" --map-group="$gid")
if ((uid != 0)) && unshare --user --map-root-user -m "${as_self[@]}" true 2>/dev/null; then
    exec unshare --user --map-root-user -m --propagation private \
        bash -c "$mounts"' && exec "$@"' fresh-tmp "${as_self[@]}" "$@"
fi
echo "fresh_tmp.sh: no mount namespace here: $1 runs with this machine's /tmp, where an earlier run's folders may be"
exec "$@"
