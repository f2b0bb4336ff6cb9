# SPDX-License-Identifier: GPL-3.0-or-later
# What the program's window shows, read from its pixels. Sourcing this defines these and
# does nothing else:
#   shows_lines, wait_for_lines  how many lines a list or the Name field of the window shows
#                                (its pixels); control_area, client_origin say where
#   caption_width                how far the Info frame's caption reaches

# A script that drives the window by keyboard waits for what the window shows before its
# next keys: the program has nothing else to watch from outside (the selection server
# tells only the selection, and a read of it changes the Info caption).
#
# The client area's size, and the inside of the lists and of the Name field in it, 3
# pixels in from each border (WIDTHxHEIGHT+X+Y), in pixels at 96 dpi: the twips of
# MainWindow::BuildControls (src/app/mainwindow.cpp) over 15.
client_width=335 client_height=366
declare -A control_area=([countries]=107x167+19+27 [leagues]=163x167+155+27 [name]=299x13+19+243)
# The Info frame's caption, as Qt's Fusion style draws it on X11: above the frame's box,
# across the frame's width (the Info frame at 120,3120, 4815 twips wide).
control_area[caption]=321x16+8+207
# Where the client area starts in the X window the pictures are taken of: 0,0 for the
# program's own window on X11. "framed" for a window Wine draws, frame and all, on the even
# background of a Wine desktop: then it is found in each picture, from the frame's box
# (its left, right and bottom borders are as wide as each other).
client_origin=0,0

# The client area's top left corner in picture $1, as X,Y.
client_corner() {
    if [[ $client_origin != framed ]]; then
        echo "$client_origin"
        return
    fi
    local box w h x y border
    box=$(convert "$1" -format '%@' info: 2>/dev/null) || return 1
    IFS='x+' read -r w h x y <<<"$box"
    ((w > client_width && h > client_height)) || return 1
    border=$(((w - client_width) / 2))
    echo "$((x + border)),$((y + h - client_height - border))"
}

# The number of text lines area $2 of the picture $1 shows: runs of pixel rows that hold
# a dark pixel, apart from each other by the blank rows between items. A run of fewer
# than 4 rows is an accent over a capital (Ö, Í), not a line. After it, how many lines
# the area has room for, as far apart as its first two (-1 with fewer than two).
lines_in_picture() {
    local area=${control_area[$2]:?no area named $2} size width x y corner
    size=${area%%+*} width=${area%%x*}
    IFS=+ read -r _ x y <<<"$area"
    corner=$(client_corner "$1") || return 1
    x=$((x + ${corner%,*})) y=$((y + ${corner#*,}))
    convert "$1" -crop "$size+$x+$y" +repage -colorspace gray -depth 8 gray:- | od -An -tu1 -v -w"$width" |
        awk -v height="${size#*x}" '
             function ended(at) {
                 if (run >= 4 && n++ < 2) { top[n] = at - run; bottom[n] = at }
                 run = 0
             }
             # Ink left of a scroll bar (the rightmost 18 columns), whose arrows would
             # join the first and the last line.
             { inked = 0; for (i = 1; i <= NF - 18; i++) if ($i < 160) { inked = 1; break } }
             inked { run++; next } { ended(NR - 1) }
             END {
                 ended(NR)
                 # The lines the area has room for, from the first two lines apart: a line
                 # counts where 4 rows of it show. Apart by their bottoms, where the
                 # capitals stand on the line: the marks over an accented capital (the
                 # second country, ESPAÑA) start its ink higher than its row.
                 room = n >= 2 ? int((height - 4 - top[1]) / (bottom[2] - bottom[1])) + 1 : -1
                 print n + 0, room
             }'
}

# Whether area $2 of window $1 shows $3 lines now ("some": one or more), or, where a list
# has room for fewer (its rows taller than the area holds $3 of), as many as it has room
# for; what it shows goes to shown_lines, in words. The whole window is taken in one picture, so that what
# it shows was there at one moment; the picture stays in work/window.png.
shows_lines() {
    local n
    shown_lines="no picture of window $1"
    import -window "$1" "$work/window.png" 2>/dev/null || return 1
    shown_lines="no framed window in the picture"
    read -r n room < <(lines_in_picture "$work/window.png" "$2") && [[ -n $n ]] || return 1
    shown_lines="$n lines"
    if [[ $3 == some ]]; then ((n > 0)); else ((n == $3 || (room >= 0 && room < $3 && n == room))); fi
}

# Waits until area $2 of window $1 shows $3 lines, or fails saying what it showed: $4 is
# what the wait is for, in words.
wait_for_lines() {
    wait_until shows_lines "$1" "$2" "$3" || fail "$4: the $2 area of the window shows $shown_lines, expected $3 lines"
}

# How many pixels from its left edge the caption area of window $1 holds ink (0: none): the
# area's last column with a dark pixel. "Info:" alone ends some 25 pixels in; the note
# while port 8484 is taken ("(Port 8484 taken; retrying.)") takes it past 150.
caption_width() {
    local area=${control_area[caption]} size width x y corner
    size=${area%%+*} width=${area%%x*}
    IFS=+ read -r _ x y <<<"$area"
    import -window "$1" "$work/caption.png" 2>/dev/null || return 1
    corner=$(client_corner "$work/caption.png") || return 1
    x=$((x + ${corner%,*})) y=$((y + ${corner#*,}))
    convert "$work/caption.png" -crop "$size+$x+$y" +repage -colorspace gray -depth 8 gray:- |
        od -An -tu1 -v -w"$width" |
        awk '{ for (i = 1; i <= NF; i++) if ($i < 160 && i > last) last = i } END { print last + 0 }'
}
