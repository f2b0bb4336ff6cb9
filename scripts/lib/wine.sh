# SPDX-License-Identifier: GPL-3.0-or-later
# Wine and Windows executables, for the Windows build's scripts. Sourcing this defines
# these and does nothing else:
#   wine, wineserver             Wine's programs; stop_wineserver ends the prefix's server
#   wine_fonts                   Wine's own fonts in the Wine prefix (after wineboot)
#   boot_wine_prefix             a wineserver that stays up, the prefix made by wineboot,
#                                and Wine's fonts in it
#   wine_private_environment     private_environment (scripts/lib/process.sh) for a run
#                                of Wine: without TMPDIR
#   wine_windows_11              the prefix's Windows made Windows 11 (after wineboot)
#   wine_trust_test_ca           the test CA (tests/support/tls) trusted in the Wine prefix's
#                                store, as a user trusts an authority; taken out at the end
#   version_string EXE KEY       the value of KEY (FileVersion, ProductName, ...) in the
#                                version block of Windows executable EXE (wrestool; no Wine)

# Wine's programs, for the Windows build's scripts (Debian keeps them off PATH).
wine=${KESTRANE_WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
stop_wineserver() { "$wineserver" -k 2>/dev/null || true; }

# Wine's own fonts (Debian's fonts-wine) in the Wine prefix's C:\windows\Fonts, where
# Windows keeps its fonts: Tahoma, which the interface font "MS Shell Dlg" maps to, and
# Marlett, which draws the title bar's buttons. Debian 12's Wine 8 looks for them in
# /usr/share/fonts instead of /usr/share/wine/fonts and so, without this, draws the window
# in a serif stand-in, wider than Tahoma. Run it after wineboot, with WINEPREFIX set.
wine_fonts() {
    local fonts=/usr/share/wine/fonts
    [[ -f $fonts/tahoma.ttf ]] || fail "no Tahoma in $fonts (apt-get install fonts-wine)"
    cp "$fonts"/*.ttf "${WINEPREFIX:?}/drive_c/windows/Fonts/"
    # ... and registered, as Windows lists its fonts, for DirectWrite (Qt 6.8's font
    # database on Windows), which under Wine 8 finds no font the registry does not name.
    local fonts_key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' font font_file
    for font in "Tahoma:tahoma.ttf" "Tahoma Bold:tahomabd.ttf"; do
        font_file=${font#*:}
        [[ -f $fonts/$font_file ]] || continue
        "$wine" reg add "$fonts_key" /v "${font%%:*} (TrueType)" /t REG_SZ /d "$font_file" /f >/dev/null 2>&1 ||
            fail "reg add of the font ${font%%:*} failed"
    done
}

# private_environment for Wine. Debian 13's Wine 10 aborts at its start ("free(): invalid
# pointer"; wineserver -k too) whenever TMPDIR is set and /run/user/UID is missing: Debian's
# patch fixes/temporary-directory.patch, which picks the wineserver's folder, frees the string
# secure_getenv("TMPDIR") gave. A Windows program takes its temporary folder from the prefix
# (TEMP), not from TMPDIR, so a run of Wine goes without it.
wine_private_environment() {
    private_environment
    unset TMPDIR
}

# The prefix's Windows reports Windows 11 (10.0.22000, its first build), as Qt reads it to
# choose the Windows 11 style: winecfg's win11 where Wine has it (Debian 13's Wine 10), else
# Windows 10 with that build number where Wine reads it, in the registry (Debian 12's Wine
# 8 has no win11). Run it after wineboot, with WINEPREFIX set.
wine_windows_11() {
    "$wine" winecfg -v win11 >/dev/null 2>&1 && return
    "$wine" winecfg -v win10 >/dev/null 2>&1 || fail "winecfg -v win10 failed"
    local build_value
    for build_value in CurrentBuildNumber CurrentBuild; do
        "$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion' /v "$build_value" /t REG_SZ /d 22000 /f \
            >/dev/null 2>&1 || fail "reg add $build_value failed"
    done
}

# Makes the prefix WINEPREFIX names ready. The wineserver stays up (-p), so the services
# wineboot starts stay too; otherwise the first program run starts them again, they inherit
# its output, and whoever waits for that output waits for them to go. On a loaded machine
# wineboot -i has been seen to fail once and pass when run again, so it gets one more try
# with a fresh wineserver; its output is kept in work/ for fail to show.
boot_wine_prefix() {
    "$wineserver" -p
    if ! "$wine" wineboot -i >"$work/wineboot.log" 2>&1; then
        say "wineboot -i failed; once more with a fresh wineserver"
        stop_wineserver
        "$wineserver" -w 2>/dev/null || true
        "$wineserver" -p
        "$wine" wineboot -i >>"$work/wineboot.log" 2>&1 || fail "wineboot -i failed twice"
    fi
    wine_fonts
}

# The test CA trusted as a Windows user trusts an authority of their own: in the Root
# certificate store of the current user, in the Wine prefix (WINEPREFIX, booted). The store
# keeps a certificate in the registry under its SHA-1 thumbprint, in a value "Blob": a list
# of properties (id, 1, length, bytes; little-endian), where property 32 (CERT_CERT_PROP_ID)
# is the certificate itself. That is the entry that importing it into "Trusted Root
# Certification Authorities" for the current user makes on Windows, and what Wine's crypt32
# reads; Wine's certutil does nothing, so Wine's reg.exe writes it here. Sets
# test_ca_thumbprint; the entry is taken out again at the end.
wine_trust_test_ca() {
    local certificate
    openssl x509 -in "$root/tests/support/tls/ca.pem" -outform DER -out "$work/ca.der"
    test_ca_thumbprint=$(sha1sum "$work/ca.der" | cut -d' ' -f1 | tr a-f A-F)
    le32() { printf '%02x,%02x,%02x,%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
    certificate=$(od -An -tx1 -v "$work/ca.der" | tr -s ' \n' ',' | sed 's/^,//; s/,$//')
    test_ca_key="HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$test_ca_thumbprint"
    printf 'Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n"Blob"=hex:%s,%s,%s,%s\r\n' "$test_ca_key" \
        "$(le32 32)" "$(le32 1)" "$(le32 "$(stat -c %s "$work/ca.der")")" "$certificate" >"$work/ca.reg"
    "$wine" reg import "Z:$work/ca.reg" >"$work/reg.log" 2>&1 || { cat "$work/reg.log"; fail "reg import of the test CA failed"; }
    remove_test_ca() { "$wine" reg delete "$test_ca_key" /f >/dev/null 2>&1 || true; }
    at_end remove_test_ca
}

# The value of KEY in the version block of Windows executable $1.
version_string() { wrestool -x --raw --type=version "$1" | strings -el | grep -A1 -x "$2" | tail -n1; }
