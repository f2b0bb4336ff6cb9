# SPDX-License-Identifier: GPL-3.0-or-later
# The program's ports seen from outside. Sourcing this defines these and does nothing else:
#   listening_on PORT            whether something listens on local TCP port PORT
#   selection_wait_seconds       how long a client of the selection server tries again while
#                                its connection is refused: 10 (the companion's --wait too)
#   selection_connect PORT VAR   a connection to the selection server on local PORT, its
#                                file descriptor in the variable named VAR
#   served_text PORT             the selection server's message on PORT, before its NUL, in
#                                the variable served
#   hex FILE                     a file's bytes as hexadecimal
#   own_network ARG...           runs the calling script again, with ARG..., in a network
#                                namespace of its own (see below); call it before
#                                script_start
# selection_connect and served_text end the run with fail (scripts/lib/script.sh) when the
# server does not answer.

# The selection server takes one client at a time and listens again only once the previous
# one has gone, and a moment later when the program is busy (a page just loaded, say): every
# connection to it from a script is made through selection_connect, which tries again.
selection_wait_seconds=10

# Read with bash alone, starting no process: a poll of it measures a moment to within its
# interval, however loaded the machine.
listening_on() {
    local hex table slot local_address remote_address state rest
    printf -v hex '%04X' "$1"
    for table in /proc/net/tcp /proc/net/tcp6; do
        [[ -r $table ]] || continue
        while read -r slot local_address remote_address state rest; do
            [[ $state == 0A && ${local_address##*:} == "$hex" ]] && return 0
        done <"$table"
    done
    return 1
}

# Connects to the selection server on local port $1 and puts the connection's file
# descriptor in the variable named $2. A refused connection is tried again every 0.1 s for
# selection_wait_seconds of the clock; a refusal that lasts longer fails the run.
selection_connect() {
    # Named apart from any caller's variable: printf -v below sets the caller's.
    # Its locals too: a caller may hold a readonly "port".
    local selection_port=$1 selection_fd
    selection_connected() { { exec {selection_fd}<>"/dev/tcp/127.0.0.1/$selection_port"; } 2>/dev/null; }
    wait_seconds=$selection_wait_seconds wait_until selection_connected \
        || fail "127.0.0.1:$selection_port still refused connections after $selection_wait_seconds s (the selection server listens again once its previous client has gone)"
    printf -v "$2" '%s' "$selection_fd"
}

# What the selection server sends a new client on local port $1: the text before the
# message's closing NUL, in the variable served. Fails the run when no NUL came within 10 s
# (the server sends its message at once, then holds the connection until the client closes
# it).
served_text() {
    local connection status=0
    selection_connect "$1" connection
    served=
    LC_ALL=C IFS= read -r -d '' -t 10 -u "$connection" served || status=$?
    exec {connection}<&-
    ((status == 0)) || fail "127.0.0.1:$1 sent no message ending in a NUL within 10 s (got [$served])"
}

hex() {
    od -An -tx1 -v "$1" | tr -s ' \n' ' '
}

# The fixed ports (8480, 8484) are the machine's, and another run of the tests, or the
# program itself, may hold them: a script that binds them calls own_network "$@" first, and
# from there runs again in a network namespace of its own, where loopback is its alone and
# nothing else listens. Everything it starts lives there too (Wine's sockets live in its
# wineserver: one started by the script is the namespace's). As root that is unshare -n; as
# another user, a user namespace in which the user is root just long enough to bring
# loopback up, and within it one where the user is themself again, with no capabilities.
# Where neither can be had, the script runs here, says so, and uses the machine's ports.
# KESTRANE_OWN_NETWORK=1 marks a process that is in one already (the script's children,
# which then share it).
own_network() {
    [[ ${KESTRANE_OWN_NETWORK:-} == 1 ]] && return 0
    local self uid gid
    self=$(realpath "$0") uid=$(id -u) gid=$(id -g)
    if command -v unshare >/dev/null && command -v ip >/dev/null; then
        if ((uid == 0)) && unshare -n true 2>/dev/null; then
            KESTRANE_OWN_NETWORK=1 exec unshare -n bash -c 'ip link set lo up && exec bash "$@"' own-network "$self" "$@"
        fi
        local as_self=(unshare --user --map-user="$uid" --map-group="$gid")
        if ((uid != 0)) && unshare --user --map-root-user -n "${as_self[@]}" true 2>/dev/null; then
            KESTRANE_OWN_NETWORK=1 exec unshare --user --map-root-user -n \
                bash -c 'ip link set lo up && exec "$@"' own-network "${as_self[@]}" bash "$self" "$@"
        fi
    fi
    echo "$(basename "$0"): no network namespace can be had here (unshare, ip, user namespaces): this run uses the machine's ports $site_port and $serve_port"
}
