#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Windows installer under Wine, as a user meets it, in a fresh Wine prefix of its own:
# a silent install (files, Start-menu shortcut, uninstall entry), the installed program
# started from its shortcut and serving "<!>" and NUL on 8484, the installer and the
# uninstaller refusing (status 2, nothing changed) while it runs, the uninstaller both in
# place and as "Apps and features" starts it, a higher version installed over it (one
# entry, the new version's files), and a silent uninstall that leaves the prefix's files
# and uninstall entries as they were before the install.
#
#   windows-installer.sh SETUP.exe HIGHER-SETUP.exe FOLDER HIGHER-FOLDER
#
# FOLDER and HIGHER-FOLDER hold the files each installer was made from (cpack's staging
# folders). The product's name and the uninstall entry's key are read from the CPack
# configuration beside SETUP.exe (the build folder's), where the project's facts reach the
# installer.
# Uses the fixed port 8484: scripts/ci/windows.sh runs it in a network namespace of its own.
set -euo pipefail
setup=$(realpath "$1")
higher_setup=$(realpath "$2")
folder=$(realpath "$3")
higher_folder=$(realpath "$4")
# shellcheck source=../lib/all.sh
source "$(dirname "$0")/../lib/all.sh"
script_start "windows installer"

# The product's name and its uninstall key, as they reach the installer.
product=$(cpack_setting "$(dirname "$setup")" CPACK_KESTRANE_PRODUCT_NAME)
key=$(cpack_setting "$(dirname "$setup")" CPACK_PACKAGE_INSTALL_REGISTRY_KEY)
[[ -n $product && -n $key ]] || fail "$(dirname "$setup")/CPackConfig.cmake names no product or uninstall key"
readonly product key port=$serve_port
readonly uninstall_root='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
readonly instdir_win="C:\\Program Files\\$product"

# No desktop entries from Wine's menu builder outside the prefix: everything the installer
# makes stays inside it, where it is compared.
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
mkdir "$WINEPREFIX"
instdir="$WINEPREFIX/drive_c/Program Files/$product"
shortcut="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/$product.lnk"
at_end stop_wineserver

# Runs a Windows command line through cmd, exactly as written (Wine would quote each
# argument of its own command line, and the uninstaller's "_?=FOLDER" must stay bare),
# and returns its status.
run_cmd() {
    local bat="$work/run.bat"
    printf '@%s\r\n@exit /b %%errorlevel%%\r\n' "$1" >"$bat"
    "$wine" cmd /c "Z:${bat//\//\\}"
}
reg_value() { "$wine" reg query "$uninstall_root\\$key" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z]* *//p"; }
entries() { "$wine" reg query "$uninstall_root" /s 2>/dev/null | tr -d '\r'; }
prefix_files() { (cd "$WINEPREFIX" && find drive_c -printf '%y %p\n' | sort); }
folder_sums() { (cd "$instdir" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

start_desktop
boot_wine_prefix
files_before=$(prefix_files)
entries_before=$(entries)

# --- install --------------------------------------------------------------------------------
status=0
"$wine" "$setup" /S || status=$?
((status == 0)) || fail "$(basename "$setup") /S ended with status $status"
expected=$( (cd "$folder" && find . -mindepth 1 -printf '%y %P\n'; echo "f uninstall.exe") | sort)
got=$(cd "$instdir" && find . -mindepth 1 -printf '%y %P\n' | sort)
[[ $got == "$expected" ]] || fail "the installed folder differs from the portable one: $(diff <(echo "$expected") <(echo "$got"))"
(cd "$folder" && find . -type f -print0 | xargs -0 sha256sum) | (cd "$instdir" && sha256sum --quiet -c -) \
    || fail "installed files differ from the portable folder's"
say "ok - installs the $(grep -c '^f' <<<"$expected") files and uninstall.exe into C:\\Program Files\\$product"
[[ -f $shortcut ]] || fail "no Start-menu shortcut at ${shortcut#"$WINEPREFIX/"}"
grep -aq 'kestrane-retriever.exe' "$shortcut" || fail "the shortcut does not name kestrane-retriever.exe"
say "ok - Start-menu shortcut ${shortcut#"$WINEPREFIX/drive_c/"}"
version=$(version_string "$instdir/kestrane-retriever.exe" FileVersion)
for pair in "DisplayName=$product" "DisplayVersion=$version" "Publisher=Kestrane" \
            "DisplayIcon=$instdir_win\\kestrane-retriever.exe,0" "InstallLocation=$instdir_win" \
            "UninstallString=\"$instdir_win\\uninstall.exe\"" "QuietUninstallString=\"$instdir_win\\uninstall.exe\" /S"; do
    name=${pair%%=*} value=$(reg_value "${pair%%=*}")
    [[ $value == "${pair#*=}" ]] || fail "uninstall entry: $name is [$value], expected [${pair#*=}]"
done
say "ok - uninstall entry $key: $product $version, publisher Kestrane, its icon, silent uninstall string"

# --- the installed program, started from its shortcut -----------------------------------------
start_logged shortcut "$wine" start "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\$product.lnk"
wait_until listening_on "$port" || fail "the program started from its shortcut did not listen on $port"
served_text "$port"
[[ $served == '<!>' ]] || fail "the program started from its shortcut served [$served] on $port, expected <!> and NUL"
say "ok - the program started from its shortcut serves <!> and NUL on $port"

# --- while it runs, neither the installer nor the uninstaller changes anything ---------------
unchanged() { [[ $(folder_sums) == "$sums_before" && $(reg_value DisplayVersion) == "$version" && -f $shortcut ]]; }
sums_before=$(folder_sums)
status=0
"$wine" "$higher_setup" /S || status=$?
((status == 2)) || fail "the higher version's installer ended with status $status while the program ran, expected 2"
unchanged || fail "the higher version's installer changed the installed copy while the program ran"
# The uninstaller in place (_?=), as an upgrade runs it: its status is its own.
status=0
run_cmd "\"$instdir_win\\uninstall.exe\" /S _?=$instdir_win" || status=$?
((status == 2)) || fail "the uninstaller in place ended with status $status while the program ran, expected 2"
unchanged || fail "the uninstaller in place changed the installed copy while the program ran"
# The uninstaller as "Apps and features" starts it, the entry's QuietUninstallString as
# found: it copies itself into Temp, starts that copy and returns at once; the copy is
# what refuses, so the check waits for the copy to have been made and to have ended.
temp_copies() { find "$WINEPREFIX/drive_c/users" -ipath '*/temp/~nsu*.tmp/*' -type f 2>/dev/null | sort; }
# Whether a process of this prefix runs the copy, or has just started and is not named yet
# (a Wine process shows the loader's command line until it takes its program's), in which
# case it may be the copy; its pids in running. Other prefixes' processes are told apart by
# their WINEPREFIX.
copy_running() {
    local p line environ
    running=""
    for p in /proc/[0-9]*; do
        line=""
        { IFS= read -r -d '' line <"$p/cmdline"; } 2>/dev/null || [[ -n $line ]] || continue
        [[ $line == *'\~nsu'* || ${line%% *} == */wine64 || ${line%% *} == */wine64-preloader ]] || continue
        environ=$(tr '\0' '\n' <"$p/environ" 2>/dev/null) || continue
        grep -qxF "WINEPREFIX=$WINEPREFIX" <<<"$environ" && running+=" ${p#/proc/} ($line)"
    done
    [[ -n $running ]]
}
copies_before=$(temp_copies)
status=0
run_cmd "$(reg_value QuietUninstallString)" || status=$?
((status == 0)) || fail "the entry's QuietUninstallString ended with status $status, expected 0 (it hands over to its copy in Temp)"
copy=$(comm -13 <(echo "$copies_before") <(temp_copies) | head -n1)
[[ -n $copy ]] || fail "the entry's QuietUninstallString made no copy of the uninstaller in Temp"
copy_ended() { ! copy_running; }
wait_until copy_ended || fail "the uninstaller's copy ${copy#"$WINEPREFIX/"} still runs:$running"
unchanged || fail "the entry's QuietUninstallString changed the installed copy while the program ran"
say "ok - while the program runs, the installer, the uninstaller in place (status 2) and the entry's" \
    "QuietUninstallString (its copy ${copy##*/} in Temp, ended) change nothing"
wmctrl -c "$product" || fail "could not close the program's window"
port_free() { ! listening_on "$port"; }
wait_until port_free || fail "the program did not end when its window was closed"

# --- upgrade ----------------------------------------------------------------------------------
status=0
"$wine" "$higher_setup" /S || status=$?
((status == 0)) || fail "$(basename "$higher_setup") /S over $version ended with status $status"
higher=$(version_string "$instdir/kestrane-retriever.exe" FileVersion)
[[ $higher != "$version" ]] || fail "after the upgrade the program is still $version"
[[ $(reg_value DisplayVersion) == "$higher" ]] || fail "after the upgrade the entry says $(reg_value DisplayVersion), the program $higher"
count=$(grep -c "^ *DisplayName *REG_SZ *$product\$" <<<"$(entries)" || true)
((count == 1)) || fail "after the upgrade there are $count uninstall entries for $product"
higher_expected=$( (cd "$higher_folder" && find . -mindepth 1 -printf '%y %P\n'; echo "f uninstall.exe") | sort)
got=$(cd "$instdir" && find . -mindepth 1 -printf '%y %P\n' | sort)
[[ $got == "$higher_expected" ]] || fail "after the upgrade the folder differs from the higher version's: $(diff <(echo "$higher_expected") <(echo "$got"))"
(cd "$higher_folder" && find . -type f -print0 | xargs -0 sha256sum) | (cd "$instdir" && sha256sum --quiet -c -) \
    || fail "after the upgrade, installed files differ from the higher version's"
say "ok - $higher installed over $version: one entry, version $higher, the new files"

# --- uninstall --------------------------------------------------------------------------------
# As "Apps and features" does it: its QuietUninstallString. The uninstaller runs from a
# copy in the user's Temp folder (so that it can remove itself), which Windows deletes at
# the next restart; wineboot -r is that restart.
run_cmd "$(reg_value QuietUninstallString)" || fail "the uninstaller ended with status $?"
gone() { [[ ! -e $instdir && ! -e $shortcut ]] && ! "$wine" reg query "$uninstall_root\\$key" >/dev/null 2>&1; }
wait_until gone || fail "the uninstaller left $(ls -d "$instdir" "$shortcut" 2>/dev/null) or its entry"
"$wine" wineboot -r >/dev/null 2>&1 || fail "wineboot -r failed"
# Wine's restart deletes the files it was asked to but not folders: the uninstaller's
# empty ~nsuN.tmp folder in Temp stays under Wine (Windows removes it).
files_after=$(prefix_files | grep -Ev '^d drive_c/users/[^/]+/Temp/~nsu[0-9]*\.tmp$' || true)
[[ $files_after == "$files_before" ]] || fail "the prefix's files differ after the uninstall: $(diff <(echo "$files_before") <(echo "$files_after"))"
[[ $(entries) == "$entries_before" ]] || fail "the uninstall entries differ after the uninstall: $(diff <(echo "$entries_before") <(entries))"
say "ok - the uninstall leaves the prefix's files and uninstall entries as before the install"
