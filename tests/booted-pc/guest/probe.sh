#!/bin/bash
# The checks of the booted link PC, run as root by probe.service once the
# system is up; the boot's name (run.sh's boot) is tovel.probe= on the
# kernel's command line. Each check prints one line for run.sh.
set -uo pipefail
failed=0
ok() { echo "@@probe ok $*"; }
bad() { echo "@@probe FAILED $*"; failed=$((failed + 1)); }
scenario=$(sed -n 's/.*tovel\.probe=\([^ ]*\).*/\1/p' /proc/cmdline)
# The link PC's boot reboots once (run.sh lets it), and this probe goes on
# after it where $rebooted says.
rebooted=/opt/probe/rebooted
[[ $scenario == link-pc && -e $rebooted ]] && scenario=link-pc-rebooted
echo "@@probe begin $scenario"

lpt1=0x378
# The data register of LPT1 as the port holds it, through /dev/port.
data_register() { printf '0x%02x' "$(dd if=/dev/port bs=1 skip=$((lpt1)) count=1 status=none | od -An -tu1)"; }
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# until_true SECONDS CMD...: CMD run every 0.1 s until it succeeds, for
# SECONDS at the most, to the millisecond.
until_true() {
    local end=$(($(now_ms) + $1 * 1000)); shift
    until "$@"; do (($(now_ms) < end)) || return 1; sleep 0.1; done
}
data_is() { [[ $(data_register) == "$1" ]]; }
main_pid() { systemctl show -p MainPID --value morvane.service; }
# restarted PID: the service runs again, keying, in a process other than PID.
restarted() { local now; now=$(main_pid); [[ $now != 0 && $now != "$1" ]] && data_is 0x01; }
# Capability sets of a process: CapInh CapPrm CapEff CapBnd CapAmb.
capabilities() { awk '/^Cap(Inh|Prm|Eff|Amb):/ { printf "%s=%s ", $1, $2 }' "/proc/$1/status"; }

# release_latency_ms SIGNAL: from the journal, the milliseconds from the
# last SIGNAL sent to the main process to the release that followed it.
release_latency_ms() {
    journalctl -b -u morvane.service -o short-monotonic --no-pager | awk -v signal="Sent signal $1 to main process" '
        { t = substr($0, 2, index($0, "]") - 2) + 0 }
        index($0, signal) { sent = t; released = "" }
        sent != "" && released == "" && index($0, "release: wrote 0x00") { released = t }
        END { if (sent != "" && released != "") printf "%d\n", (released - sent) * 1000 }'
}

# ends_and_comes_back SIGNAL SECONDS WHAT: SIGNAL to the main process, the
# data register 0x00 within SECONDS, then a new process keying again.
ends_and_comes_back() {
    local pid
    pid=$(main_pid)
    systemctl kill -s "$1" --kill-whom=main morvane.service
    if until_true "$2" data_is 0x00; then ok "$3: released"
    else bad "$3: data register $(data_register) after $2 s"; fi
    if until_true 20 restarted "$pid"; then ok "$1: running again (restarts $(systemctl show -p NRestarts --value morvane.service))"
    else bad "$1: not running again: $(systemctl is-active morvane.service), PID $(main_pid)"; fi
}

# mask PID FIELD: the signal mask FIELD (SigBlk, SigCgt) of PID's main
# thread, in hex, in REPLY; shell builtins alone, no fork, so that it is quick.
mask() {
    local name value
    REPLY=0
    while read -r name value; do [[ $name == "$2:" ]] && { REPLY=$value; return; }; done < "/proc/$1/status" 2>/dev/null
}

# SIGUSR1 as soon as the new main process after systemctl restart is
# morvaned with its signals held back (its main has begun; it takes them
# from its signalfd, and never catches them): it holds from its first
# cycle on, in the same process.
early_hold_check() {
    local old pid blk cgt attempt
    for attempt in 1 2 3 4 5; do
        old=$(main_pid)
        systemctl restart --no-block morvane.service
        pid=$old
        until_true 20 eval '[[ $(main_pid) != "$old" && $(main_pid) != 0 ]]' || { bad "early hold: no new process"; return; }
        pid=$(main_pid)
        # Until systemd's child has become Morvane (before, it has PID 1's
        # signal mask), then until its main holds the signals back.
        blk=0 cgt=0
        while [[ -e /proc/$pid ]] && ! [[ /proc/$pid/exe -ef /usr/sbin/morvaned ]]; do :; done
        while [[ -e /proc/$pid ]] && ! (( 0x$blk & 0x200 || 0x$cgt & 0x200 )); do
            mask "$pid" SigBlk; blk=$REPLY
            mask "$pid" SigCgt; cgt=$REPLY
        done
        if (( 0x$blk & 0x200 )) && ! (( 0x$cgt & 0x200 )); then
            kill -USR1 "$pid"
            if until_true 10 data_is 0x00 && sleep 1 && data_is 0x00 && [[ $(main_pid) == "$pid" ]] &&
                journalctl -b -u morvane.service _PID="$pid" MORVANE_EVENT=hold -o cat --no-pager | grep -q .; then
                ok "SIGUSR1 right after systemctl restart (before the handlers, try $attempt): held, same process"
            else
                bad "SIGUSR1 right after systemctl restart: data register $(data_register), PID $pid -> $(main_pid)"
            fi
            systemctl kill -s SIGUSR2 --kill-whom=main morvane.service
            until_true 5 data_is 0x01 || bad "early hold: not keyed again after SIGUSR2: $(data_register)"
            return
        fi
        echo "early hold: try $attempt missed the moment (SigBlk $blk, SigCgt $cgt)"
        until_true 20 data_is 0x01
    done
    bad "early hold: no restart caught with its signals held back"
}

# The operator's options file, /etc/default/morvane: what it sets the
# service does (the heartbeat on data bit 2: 0x01 and 0x05 in turn); a bad
# option fails the unit, with the option's line in the journal, and it is
# not tried again; an empty or missing file runs the unit's default. Then
# the file as shipped again, byte for byte, so that an upgrade finds its
# conffile untouched.
options_file_checks() {
    local options=/etc/default/morvane seen='' restarts state started=$SECONDS
    dpkg-query -W -f='${Conffiles}\n' morvaned | grep -q " $options " &&
        ok "options file: $options is a conffile" || bad "options file: $options is no conffile of morvaned"
    cp -p "$options" /tmp/morvane.default
    # Every value the data register shows meanwhile, until both were seen.
    heartbeat_seen() { seen+=" $(data_register)"; [[ $seen == *0x01* && $seen == *0x05* ]]; }
    printf 'MORVANE_OPTIONS="--time-out 180 --heartbeat-bit 2"\n' > "$options"
    systemctl restart morvane.service
    if until_true 15 heartbeat_seen; then ok "options file: --heartbeat-bit 2 toggles data bit 2:$(tr ' ' '\n' <<<"$seen" | sort -u | paste -sd' ')"
    else bad "options file: no heartbeat on bit 2 at the data register:$seen"; fi

    printf 'MORVANE_OPTIONS="--time-out 180 --heartbeat-bit 9"\n' > "$options"
    systemctl restart morvane.service 2>/dev/null && bad "options file: a bad option, and systemctl restart succeeded"
    restarts=$(systemctl show -p NRestarts --value morvane.service)
    sleep 7  # beyond RestartSec
    state=$(for p in ActiveState Result ExecMainStatus NRestarts; do systemctl show -p $p --value morvane.service; done | paste -sd' ')
    [[ $state == "failed exit-code 2 $restarts" ]] && ok "options file: a bad option fails the unit for good ($state)" ||
        bad "options file: a bad option left the unit '$state' (was $restarts restarts)"
    journalctl -b -u morvane.service -p err MORVANE_EVENT=bad-option -o cat --no-pager |
        grep -qF -- "--heartbeat-bit: '9' is not a data bit" &&
        ok "options file: the option's line in the journal at priority err" ||
        bad "options file: no err line for the bad option: $(journalctl -b -u morvane.service -o cat --no-pager | tail -n 3)"
    data_is 0x00 && ok "options file: nothing keyed by the failed unit" || bad "failed unit: data register $(data_register)"

    local file
    for file in empty missing; do
        if [[ $file == empty ]]; then : > "$options"; else rm -f "$options"; fi
        systemctl restart morvane.service
        if until_true 5 data_is 0x01 && [[ $(tr '\0' ' ' < "/proc/$(main_pid)/cmdline") == *'--status-file /run/morvane-status/morvane.prom --state-directory /var/lib/morvane --options-file /etc/default/morvane ' ]] &&
            [[ $(systemctl show -p StatusText --value morvane.service) == *'; time-out 180 s'* ]]; then
            ok "options file $file: the unit's default, --time-out 180"
        else
            bad "options file $file: $(tr '\0' ' ' < "/proc/$(main_pid)/cmdline"), $(systemctl show -p StatusText --value morvane.service)"
        fi
    done
    cp -p /tmp/morvane.default "$options"
    systemctl restart morvane.service
    until_true 5 data_is 0x01 && cmp -s /tmp/morvane.default "$options" && ok "options file as shipped again: keyed" ||
        bad "options file restored: data register $(data_register)"
    echo "the options file's checks took $((SECONDS - started)) s"
}

# The release frees the port that Morvane recorded, whatever the options
# file says by then: an edit that names no adapter (--lpt 2x) or one this
# PC lacks (--lpt 2), then SIGKILL or the watchdog; the data register 0x00
# within 2 s of the kill (of the watchdog's line for SIGSTOP) and still
# after the unit's next try. Then each malformed file fails the unit with
# its line in the journal; and a member of lp who runs morvaned beside the
# service is refused at once, naming it, the data register untouched.
release_record_checks() {
    local options=/etc/default/morvane edit end pid started=$SECONDS
    # released_after MARK: since journal cursor MARK, the first release
    # freed the recorded port, not the options' instead (the unit's next
    # try, which fails before its record, may free them after it).
    released_after() {
        [[ $(journalctl -u morvane.service --after-cursor="$1" -o cat --no-pager | grep -m 1 '^release: ') == \
            'release: wrote 0x00 to the data register at 378H' ]]
    }
    for edit in '--lpt 2x' '--lpt 2'; do
        for end in SIGKILL SIGSTOP; do
            cp -p /tmp/morvane.default "$options"
            systemctl restart morvane.service
            until_true 10 data_is 0x01 || bad "$edit, $end: not keyed before: $(data_register)"
            printf 'MORVANE_OPTIONS="--time-out 180 %s"\n' "$edit" > "$options"
            local mark
            mark=$(journalctl -u morvane.service -n 0 --show-cursor --no-pager | sed -n 's/^-- cursor: //p')
            systemctl kill -s "$end" --kill-whom=main morvane.service
            if [[ $end == SIGSTOP ]]; then
                until_true 10 bash -c 'journalctl -u morvane.service --after-cursor="$1" --no-pager | grep -q "Watchdog timeout"' _ "$mark" ||
                    bad "$edit, SIGSTOP: no watchdog"
            fi
            if until_true 2 data_is 0x00; then ok "edited to $edit, $end: released"
            else bad "edited to $edit, $end: data register $(data_register) 2 s later"; fi
            sleep 7  # beyond RestartSec: the unit's next try
            data_is 0x00 && released_after "$mark" && ok "edited to $edit, $end: still released, the recorded port freed" ||
                bad "edited to $edit, $end: data register $(data_register): $(journalctl -u morvane.service --after-cursor="$mark" -o cat --no-pager | grep release | tr '\n' ' ')"
        done
    done

    local -A malformed=(
        [export]=$'export MORVANE_OPTIONS="--time-out 180"\n|/etc/default/morvane:1: \'export\' has no place here'
        [bom]=$'\xef\xbb\xbfMORVANE_OPTIONS="--time-out 180"\n|/etc/default/morvane:1: a byte-order mark before the first line'
        [misspelled]=$'# x\nMORVANE_OPTONS="--time-out 180"\n|/etc/default/morvane:2: unknown name \'MORVANE_OPTONS\''
        [lowercase]=$'morvane_options="--time-out 180"\n|/etc/default/morvane:1: unknown name \'morvane_options\''
        [quote]=$'MORVANE_OPTIONS="--time-out 180\n|/etc/default/morvane:1: no closing quote'
        [qt]=$'MORVANE_OPTIONS="--time-out 180 -platform xcb"\n|/etc/default/morvane: Qt\'s option \'-platform\' has no place'
        [directory]="|/etc/default/morvane: a directory, not a file of options"
        [dangling]="|/etc/default/morvane: a symbolic link to nothing"
        [loop]="|/etc/default/morvane: a loop of symbolic links"
    )
    local kind text expected state
    for kind in export bom misspelled lowercase quote qt directory dangling loop; do
        text=${malformed[$kind]%%|*} expected=${malformed[$kind]#*|}
        rm -rf "$options"
        case $kind in
            directory) mkdir "$options" ;;
            dangling) ln -s /etc/default/morvane.gone "$options" ;;
            loop) ln -s /etc/default/morvane.loop "$options"; ln -sfn /etc/default/morvane /etc/default/morvane.loop ;;
            *) printf %s "$text" > "$options" ;;
        esac
        # Nine failed starts in a row: not the start limit's.
        systemctl reset-failed morvane.service
        systemctl restart morvane.service 2>/dev/null && bad "options file $kind: systemctl restart succeeded"
        state=$(for p in ActiveState Result ExecMainStatus; do systemctl show -p $p --value morvane.service; done | paste -sd' ')
        if [[ $state == 'failed exit-code 2' ]] &&
            journalctl -b -u morvane.service -p err MORVANE_EVENT=bad-option -o cat --no-pager | grep -qF -- "$expected"; then
            ok "options file $kind: the unit failed, its line in the journal"
        else
            bad "options file $kind: '$state', $(ls -l "$options"; journalctl -b -u morvane.service -o cat --no-pager | tail -n 4 | tr '\n' ' ')"
        fi
        data_is 0x00 || bad "options file $kind: data register $(data_register)"
        rm -rf "$options" /etc/default/morvane.loop
    done

    cp -p /tmp/morvane.default "$options"
    systemctl restart morvane.service
    until_true 10 data_is 0x01 || bad "beside the service: not keyed: $(data_register)"
    useradd --no-create-home --groups lp lpmember
    pid=$(main_pid)
    local seen=" $(data_register)" output status=0 took
    runuser -u lpmember -- /usr/sbin/morvaned > /tmp/beside.err 2>&1 &
    local beside=$! from=$(now_ms)
    while kill -0 $beside 2>/dev/null; do seen+=" $(data_register)"; done
    wait $beside || status=$?
    took=$(($(now_ms) - from))
    output=$(grep ' end: ' /tmp/beside.err | tail -n 1)
    [[ $status == 6 && $output == *"end: refused: port 378H is driven by another Morvane (user morvane, pid $pid), nothing written to the port" ]] &&
        ok "a member of lp beside the service: refused in $took ms, naming it" || bad "beside the service: status $status: $output"
    [[ $(tr ' ' '\n' <<<"$seen" | sort -u | paste -sd' ') == *0x01 && $seen != *0x0[02]* ]] && data_is 0x01 &&
        ok "beside the service: the data register untouched:$(tr ' ' '\n' <<<"$seen" | sort -u | paste -sd' ')" ||
        bad "beside the service: the data register read$seen"
    userdel lpmember
    echo "the release record's checks took $((SECONDS - started)) s"
}

# The control operator without root (morvanectl, group morvane-control):
# linkop is in that group alone, not in lp, not root; outsider in none.
linkop_uid=''
# morvanectl_as USER ARG...: morvanectl run by USER; its output in $said,
# its exit status in $said_status.
morvanectl_as() { local user=$1; shift; said=$(runuser -u "$user" -- morvanectl "$@" 2>&1); said_status=$?; }

# held_after WHAT PID: the service running again in a process other than
# PID, the data register 0x00 at every look meanwhile, and the journal of
# the new process: held by linkop before its first cycle, which released
# both transmitters, and no transmitter keyed since.
held_after() {
    local what=$1 before=$2 seen='' pid='' log
    first_cycle_ran() {
        seen+=" $(data_register)"
        pid=$(main_pid)
        [[ $pid != 0 && $pid != "$before" ]] && journalctl -b _PID="$pid" -o cat --no-pager | grep -qx 'rig B: transmitter released'
    }
    if ! until_true 40 first_cycle_ran; then
        bad "$what: not running again: $(systemctl is-active morvane.service), PID $(main_pid), data register$seen"
        return
    fi
    log=$(journalctl -b _PID="$pid" -o cat --no-pager)
    if [[ $seen != *0x01* && $seen != *0x02* && $seen != *0x03* ]] && data_is 0x00 &&
        [[ $log == *"hold: transmitters held "*"by linkop (uid $linkop_uid)"* && $log != *'transmitter keyed'* ]]; then
        ok "$what: held from the first cycle on (data register:$(tr ' ' '\n' <<<"$seen" | sort -u | paste -sd' '));" \
            "the journal: $(grep -m1 '^hold: ' <<<"$log")"
    else
        bad "$what: data register seen:$seen; journal: $(head -c 700 <<<"$log" | tr '\n' '|')"
    fi
}

# keyed_by_resume WHAT: morvanectl resume by linkop keys rig A again.
keyed_by_resume() {
    morvanectl_as linkop resume
    if ((said_status == 0)) && until_true 3 data_is 0x01; then ok "$1: morvanectl resume keys again ($said)"
    else bad "$1: morvanectl resume: status $said_status, '$said', data register $(data_register)"; fi
}

control_checks() {
    local pid state kept
    useradd --no-create-home --groups morvane-control linkop
    useradd --no-create-home outsider
    linkop_uid=$(id -u linkop)
    [[ $(id -nG linkop) == 'linkop morvane-control' ]] &&
        ok "linkop (uid $linkop_uid): in group morvane-control, not in lp, not root" || bad "linkop's groups: $(id -nG linkop)"
    [[ $(stat -c '%a %U %G' /run/morvane-control.sock 2>&1) == '660 root morvane-control' ]] &&
        ok "control socket: root and group morvane-control, 0660" || bad "control socket: $(stat -c '%a %U %G' /run/morvane-control.sock 2>&1)"
    kept=$(cat /var/lib/morvane/hold)
    morvanectl_as outsider hold
    [[ $said_status == 1 && $said == *'Permission denied: only root and the members of group morvane-control may control the link'* ]] &&
        data_is 0x01 && [[ $(cat /var/lib/morvane/hold) == "$kept" ]] && ok "outsider refused, nothing changed: $said" ||
        bad "outsider: status $said_status, '$said', data register $(data_register)"

    morvanectl_as linkop hold probe storm
    if ((said_status == 0)) && until_true 2 data_is 0x00; then ok "linkop: morvanectl hold: data register 0x00 ($said)"
    else bad "linkop: morvanectl hold: status $said_status, '$said', data register $(data_register)"; fi
    journalctl -b -u morvane.service MORVANE_EVENT=hold -o cat --no-pager | grep -qx "hold: transmitters held by linkop (uid $linkop_uid): probe storm" &&
        ok "the journal: held by linkop (uid $linkop_uid): probe storm" ||
        bad "no hold line: $(journalctl -b -u morvane.service MORVANE_EVENT=hold -o cat --no-pager | tail -n 2)"
    state=$(systemctl show -p StatusText --value morvane.service)
    [[ $state == *"; transmitters held by linkop (uid $linkop_uid) since "* ]] && ok "systemctl status: $state" || bad "status text: $state"
    [[ $(stat -c '%a %U' /var/lib/morvane/hold 2>&1) == '600 morvane' && $(head -n 1 /var/lib/morvane/hold) == held=1 ]] &&
        ok "kept in /var/lib/morvane/hold, the service user's alone" || bad "state file: $(stat -c '%a %U' /var/lib/morvane/hold 2>&1)"
    until_true 3 grep -qx "morvane_held_info{by=\"linkop (uid $linkop_uid)\"} 1" /run/morvane-status/morvane.prom &&
        ok "status file: held by linkop" || bad "status file: $(grep '^morvane_held' /run/morvane-status/morvane.prom | tr '\n' ' ')"
    morvanectl_as linkop status
    [[ $said_status == 0 && $said == "held since "*" by linkop (uid $linkop_uid): probe storm"* ]] &&
        ok "morvanectl status: $(head -n 1 <<<"$said")" || bad "morvanectl status: $said_status, $said"

    pid=$(main_pid)
    systemctl kill -s SIGKILL --kill-whom=main morvane.service
    held_after "SIGKILL" "$pid"
    pid=$(main_pid)
    systemctl restart morvane.service
    held_after "systemctl restart" "$pid"
    # What a reboot does to the service, without one: the socket and the
    # service stopped, their files in /run gone, then started in the boot's
    # order; the state on the disk alone carries the hold.
    pid=$(main_pid)
    systemctl stop morvane.socket morvane.service
    [[ ! -e /run/morvane-control.sock ]] || bad "the control socket outlived its unit"
    systemctl start morvane.socket morvane.service
    held_after "socket and service stopped and started as at boot" "$pid"
    keyed_by_resume "after the start"

    # A hold while the service is stopped waits on the socket, which starts
    # the service: held from its first cycle on.
    systemctl stop morvane.service 2>/dev/null
    pid=$(main_pid)
    morvanectl_as linkop hold while stopped
    ((said_status == 0)) && ok "morvanectl hold with the service stopped: $said" || bad "hold while stopped: $said_status, $said"
    held_after "a hold that started the stopped service" "$pid"

    # A state that is no state: held, an error in the journal, resumed on purpose.
    printf 'held=0\nsince=garbage\n' > /var/lib/morvane/hold
    chown morvane:morvane /var/lib/morvane/hold
    pid=$(main_pid)
    systemctl restart morvane.service
    until_true 40 eval '[[ $(main_pid) != 0 && $(main_pid) != $pid ]] && journalctl -b _PID=$(main_pid) -o cat --no-pager | grep -qx "rig B: transmitter released"'
    log=$(journalctl -b _PID="$(main_pid)" -o cat --no-pager)
    if journalctl -b _PID="$(main_pid)" -p err -o cat --no-pager | grep -q '^hold: /var/lib/morvane/hold is not a state: line 2: ' &&
        [[ $log != *'transmitter keyed'* ]] && data_is 0x00; then
        ok "a corrupt state starts held, at priority err: $(journalctl -b _PID="$(main_pid)" -p err -o cat --no-pager | head -n 1)"
    else
        bad "corrupt state: data register $(data_register), journal: $(head -c 500 <<<"$log" | tr '\n' '|')"
    fi
    keyed_by_resume "after the corrupt state"
    morvanectl_as linkop hold upgrade
    until_true 2 data_is 0x00 || bad "hold before the upgrade: $said"
}

case $scenario in
link-pc)
    if until_true 30 systemctl is-active -q morvane.service; then ok "morvane.service active at boot"
    else bad "morvane.service: $(systemctl is-active morvane.service)"; fi
    pid=$(main_pid)
    user=$(getent passwd "$(awk '/^Uid:/ { print $3 }' "/proc/$pid/status")" | cut -d: -f1)
    [[ $user == morvane ]] && ok "runs as user morvane" || bad "runs as '$user'"
    # morvaned, which maps nothing of a desktop.
    desktop=$(grep -oE '/lib[^ ]*/lib(Qt|X|xcb|GL|EGL)[^ /]*$' "/proc/$pid/maps" | sort -u | paste -sd' ')
    [[ $(readlink "/proc/$pid/exe") == /usr/sbin/morvaned && -z $desktop ]] && ok "runs morvaned, without Qt or X" ||
        bad "runs $(readlink "/proc/$pid/exe"), with ${desktop:-nothing of a desktop}"
    caps=$(capabilities "$pid")
    [[ $caps == 'CapInh:=0000000000000000 CapPrm:=0000000000000000 CapEff:=0000000000000000 CapAmb:=0000000000000000 ' ]] &&
        ok "holds no capability" || bad "capabilities: $caps"
    # QEMU's parallel port reads BUSY low and SELECT high: both carriers,
    # so rig A alone is keyed.
    if until_true 5 data_is 0x01; then ok "keys LPT1: data register 0x01"
    else bad "data register $(data_register), not 0x01"; fi

    # What systemd and a monitor see.
    status=$(systemctl show -p StatusText --value morvane.service)
    [[ $status == 'LPT1, /dev/parport0: rig A receiving and keyed, rig B receiving; time-out 180 s; port held exclusively; no heartbeat' ]] &&
        ok "systemctl status: $status" || bad "status text: '$status'"
    # Without a heartbeat bit, as shipped: warned at the start; a reachable port, no error.
    journalctl -b -u morvane.service -p warning MORVANE_EVENT=no-heartbeat -o cat --no-pager |
        grep -qF 'start: no heartbeat bit: ' && [[ $(systemctl show -p StatusErrno --value morvane.service) == 0 ]] &&
        ok "the journal: the warning of a service without a heartbeat bit" ||
        bad "no heartbeat warning, or an error: $(systemctl show -p StatusErrno --value morvane.service)"
    file=/run/morvane-status/morvane.prom
    [[ $(stat -c '%a %U %G' "$file" 2>&1) == '640 morvane morvane' ]] &&
        ok "status file readable by group morvane" || bad "status file: $(stat -c '%a %U %G' "$file" 2>&1)"
    echo "@@probe file begin"; cat "$file"; echo "@@probe file end"
    # The port library's turns at a shared port, made at boot by libtovel1's
    # tmpfiles.d entry.
    [[ $(stat -c '%a %U %G' /run/lock/tovel 2>&1) == '3770 root lp' ]] &&
        ok "the library's turns: /run/lock/tovel, root and group lp, 3770" ||
        bad "the library's turns: $(stat -c '%a %U %G' /run/lock/tovel 2>&1)"
    # The journal's entries carry the event's fields, and no time of their own.
    keyed=$(journalctl -b -u morvane.service MORVANE_EVENT=keyed -o export --no-pager)
    [[ $keyed == *$'\nMORVANE_RIG=A\n'* && $keyed == *$'\nMESSAGE_ID=935a640664ae4013a6f4852f03e0ce8b\n'* &&
        $keyed == *$'\nPRIORITY=6\n'* ]] && ok "the journal: rig A keyed with its fields" ||
        bad "the journal's keyed entry: $(tr '\n' ' ' <<<"$keyed" | cut -c1-300)"
    start_message=$(journalctl -b -u morvane.service MORVANE_EVENT=start -o cat --no-pager | head -n 1)
    [[ $start_message == 'start: morvane '* ]] && ok "the journal's message without a time of its own" ||
        bad "start entry: $start_message"
    # The dashboard, as the host's browser shows it.
    . /opt/probe/dashboard.sh
    dashboard_look keyed
    dashboard_rights

    # Any end of the main process releases the transmitters at once, and
    # the service comes back with a new process.
    ends_and_comes_back SIGKILL 3 "SIGKILL"
    # The probe's own look at the port is slow under software emulation;
    # the journal tells the release's time to the millisecond. It takes the
    # stop command's start in the unit's sandbox (its namespaces, its
    # system-call filter, the loader) and one port cycle, which come to 0.8
    # to 1.1 s on this emulated processor; a release that waited for
    # anything (a restart, a retry) would take seconds.
    latency=$(release_latency_ms SIGKILL)
    [[ -n $latency ]] && ((latency <= 2000)) && ok "SIGKILL: the release came $latency ms after the signal" ||
        bad "SIGKILL: the release came ${latency:-no} ms after the signal"
    ends_and_comes_back SIGSTOP 10 "SIGSTOP: the watchdog ended it"
    journalctl -b -u morvane.service --no-pager | grep -q 'Watchdog timeout' &&
        ok "the journal names the watchdog" || bad "no watchdog line in the journal"

    # The control operator's hold.
    systemctl kill -s SIGUSR1 --kill-whom=main morvane.service
    if until_true 2 data_is 0x00; then ok "SIGUSR1: transmitters held"
    else bad "SIGUSR1: data register $(data_register)"; fi
    sleep 0.5
    grep -qx 'morvane_carrier{rig="A"} 1' "$file" && grep -qx 'morvane_held 1' "$file" &&
        ok "held: the carriers still read" || bad "held: $(grep -E '^morvane_(carrier|held)' "$file" | tr '\n' ' ')"
    dashboard_look held
    systemctl kill -s SIGUSR2 --kill-whom=main morvane.service
    if until_true 2 data_is 0x01; then ok "SIGUSR2: keyed again"
    else bad "SIGUSR2: data register $(data_register)"; fi
    dashboard_operator_hold
    dashboard_quiet_end
    dashboard_failing
    dashboard_done

    early_hold_check
    options_file_checks
    release_record_checks
    control_checks

    # The package's life with the service enabled, running and held.
    old_pid=$(main_pid)
    apt-get install -y -qq /opt/probe/upgrade/morvaned_upgrade.deb > /tmp/upgrade.log 2>&1 || bad "upgrade: $(tail -n 1 /tmp/upgrade.log)"
    held_after "upgrade" "$old_pid"
    new_pid=$(main_pid)
    version=$(dpkg-query -W -f='${Version}' morvaned)
    if systemctl is-active -q morvane.service && [[ $new_pid != "$old_pid" && $new_pid != 0 && $version == *+linkpc1 ]] &&
        [[ $(readlink "/proc/$new_pid/exe") == /usr/sbin/morvaned ]]; then
        ok "upgrade to $version: running the new program"
    else
        bad "upgrade to $version: $(systemctl is-active morvane.service), PID $old_pid -> $new_pid, $(readlink "/proc/$new_pid/exe")"
    fi
    # A reboot while held, as by the reset button: no service stopped,
    # nothing released; only what the disk holds carries the hold.
    echo "$failed" > "$rebooted"
    sync
    systemctl reboot -ff
    sleep infinity
    ;;
link-pc-rebooted)
    failed=$(cat "$rebooted")
    linkop_uid=$(id -u linkop)
    held_after "reboot" 0
    keyed_by_resume "after the reboot"
    apt-get remove -y -qq morvaned > /tmp/remove.log 2>&1 || bad "remove: $(tail -n 1 /tmp/remove.log)"
    left=$(grep -lx -e morvane -e morvaned /proc/[0-9]*/comm 2>/dev/null)
    [[ -z $left ]] && ok "remove: no morvane process left" || bad "remove: still running: $left"
    data_is 0x00 && ok "remove: transmitters released, data register 0x00" || bad "remove: data register $(data_register)"
    apt-get purge -y -qq morvaned > /tmp/purge.log 2>&1 || bad "purge: $(tail -n 1 /tmp/purge.log)"
    [[ ! -e /var/cache/morvane && ! -e /var/lib/morvane ]] && ok "purge: the service's cache and state gone" ||
        bad "purge left: $(ls -d /var/cache/morvane /var/lib/morvane 2>/dev/null)"
    # tovel-run and the probe program, where run.sh was given one.
    [[ -x /opt/probe/tovel_guest_test ]] && . /opt/probe/tovel-run.sh
    ;;
no-port)
    # No parallel port: never "active (running)"; failing, and tried again.
    states=''
    for _ in $(seq 60); do
        states+=" $(systemctl show -p ActiveState,SubState --value morvane.service | tr '\n' '/')"
        sleep 0.25
    done
    [[ $states != *' active/running/'* ]] && ok "never active (running)" || bad "active (running) without a port:$states"
    restarts=$(systemctl show -p NRestarts --value morvane.service)
    ((restarts >= 1)) && ok "tried again: $restarts restarts" || bad "no restart: $restarts"
    journalctl -b -u morvane.service -p err --no-pager | grep -q 'no printer port' &&
        ok "the cause at priority err in the journal" || bad "no error line: $(journalctl -b -u morvane.service --no-pager | tail -n 3)"
    # The status names the cause between the tries, which are spaced out:
    # one line each, the second 10 s after the first.
    status=$(systemctl show -p StatusText --value morvane.service)
    [[ $status == 'no printer port: '*'; try '*' in a row, the next in '*' s' ]] && ok "status: $status" ||
        bad "status without the cause: '$status'"
    tries=$(journalctl -b -u morvane.service MORVANE_EVENT=no-port -o cat --no-pager | grep -c ' in a row, the next in ')
    journalctl -b -u morvane.service MORVANE_EVENT=no-port -o cat --no-pager | grep -q '; try 2 in a row, the next in 10 s$' &&
        ok "tries spaced out: $tries so far" || bad "tries: $(journalctl -b -u morvane.service MORVANE_EVENT=no-port -o cat --no-pager)"
    # One error line of Morvane's a try: the release after it has nothing to
    # release, and says so at notice.
    errors=$(journalctl -b -u morvane.service SYSLOG_IDENTIFIER=morvane -p err -o cat --no-pager | grep -c .)
    tries=$(journalctl -b -u morvane.service MORVANE_EVENT=no-port -o cat --no-pager | grep -c .)
    needless=$(journalctl -b -u morvane.service MORVANE_EVENT=release-needless -o cat --no-pager | grep -c .)
    ((errors == tries && needless >= tries - 1 && tries >= 2)) &&
        ok "one error line a try: $errors for $tries tries, $needless releases with nothing to release" ||
        bad "error lines: $errors for $tries tries, $needless needless releases: $(journalctl -b -u morvane.service SYSLOG_IDENTIFIER=morvane -p err -o cat --no-pager | tail -n 4)"
    ;;
*) bad "no scenario '$scenario'" ;;
esac

journalctl -b -u morvane.service --no-pager -o short-monotonic | tail -n 20
echo "@@probe done failed=$failed"
