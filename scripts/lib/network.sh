# SPDX-License-Identifier: GPL-3.0-or-later
# The program's ports seen from outside. Sourcing this defines these and does nothing else:
#   listening_on PORT            whether something listens on local TCP port PORT
#   served_text PORT             the selection server's message on PORT, before its NUL
#   hex FILE                     a file's bytes as hexadecimal

listening_on() {
    local hex
    printf -v hex '%04X' "$1"
    awk -v port="$hex" 'FNR > 1 && $4 == "0A" && toupper(substr($2, length($2) - 3)) == port { found = 1 }
                        END { exit !found }' /proc/net/tcp /proc/net/tcp6 2>/dev/null
}

# What the selection server sends a new client on local port $1: the text before the
# message's closing NUL. False when nothing listens, or no NUL came within 10 s (the server
# sends its message at once, then holds the connection until the client closes it).
served_text() {
    local sock text status=0
    { exec {sock}<>"/dev/tcp/127.0.0.1/$1"; } 2>/dev/null || return 1
    LC_ALL=C IFS= read -r -d '' -t 10 -u "$sock" text || status=$?
    exec {sock}<&-
    ((status == 0)) && printf '%s' "$text"
}

hex() {
    od -An -tx1 -v "$1" | tr -s ' \n' ' '
}
