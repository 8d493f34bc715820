# SPDX-License-Identifier: GPL-3.0-or-later
# What Orca says, for the Orca test scripts, which source this file after testdesktop.sh and
# name the file speech goes to in $heard. A step marks where its speech starts.
#
#   heard_orca_lock NAME       waits for /tmp/kavrin-orca.lock, as only one Orca may run on
#                              the machine, unless KAVRIN_ORCA_LOCKED=1 says the caller holds it
#   heard_desktop              a desktop of the test's own that Orca speaks on: display, buses,
#                              window manager, and speech written to $heard
#   heard_orca                 starts Orca with the settings in $work/prefs, its log in $work/log
#   heard_wait_for_orca        until Orca says it is on (the script ends if it never does)
#   step WHAT                  a new step: what Orca says from now on belongs to it
#   said                       what Orca said in this step, a line an utterance
#   hear WHAT PATTERN...       passes once every pattern (a whole line, extended regex) has
#                              been said in this step in the order given; fails after 15 s
#   hear_run WHAT PATTERN      the same for one pattern matched in what this step said joined
#                              into one line, as speech may cut one utterance into several
#   count PATTERN              how many lines of this step match the pattern
#   once WHAT PATTERN...       passes if each pattern matches exactly one line of this step

mark=0

heard_orca_lock() { # NAME
    [ "${KAVRIN_ORCA_LOCKED:-}" = 1 ] && return 0
    exec {orca_lock}>/tmp/kavrin-orca.lock
    flock -w 240 "$orca_lock" || { echo "$1: another Orca kept /tmp/kavrin-orca.lock"; exit 1; }
}

heard_desktop() {
    desktop_xvfb
    desktop_dbus
    desktop_atspi
    desktop_openbox
    desktop_speechd "$heard"
}

heard_orca() {
    orca -u "$work/prefs" >"$work/log/orca" 2>&1 &
    desktop_track $!
}

heard_wait_for_orca() {
    for _ in $(seq 300); do grep -q 'Screen reader on' "$heard" && return 0; sleep 0.1; done
    echo "Orca did not start:"
    cat "$work/log/orca"
    exit 1
}

step() { mark=$(wc -l <"$heard"); echo "--- $*"; }
said() { tail -n +$((mark + 1)) "$heard"; }
hear() { # WHAT PATTERN...
    local what=$1
    shift
    for _ in $(seq 150); do
        said | awk -v n=$# 'BEGIN { for (i = 1; i <= n; i++) p[i] = ARGV[i]; ARGC = 1; k = 1 }
            k <= n && $0 ~ ("^(" p[k] ")$") { k++ } END { exit k <= n }' "$@" && { pass "$what"; return 0; }
        sleep 0.1
    done
    fail "$what; Orca said:"
    said | sed 's/^/    /'
}
hear_run() { # WHAT PATTERN
    for _ in $(seq 150); do
        said | tr -s ' \n' '  ' | grep -qE "$2" && { pass "$1"; return 0; }
        sleep 0.1
    done
    fail "$1; Orca said:"
    said | sed 's/^/    /'
}
count() { said | grep -cE "^($1)\$" || true; }
once() { # WHAT PATTERN...
    local what=$1 pattern
    shift
    for pattern in "$@"; do
        [ "$(count "$pattern")" = 1 ] || { fail "$what: not said once:"; said | sed 's/^/    /'; return 0; }
    done
    pass "$what"
}
