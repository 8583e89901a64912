# The dashboard's checks in the booted link PC, sourced by probe.sh: the
# host looks at the page in a browser while the probe holds the link in a
# state (tovel.look_port= on the kernel's command line names the host's
# listener, reached as 10.0.2.2 through QEMU's user network).
look_port=$(sed -n 's/.*tovel\.look_port=\([0-9]*\).*/\1/p' /proc/cmdline)

# dashboard_look STATE [TEXT]: the host's browser opens the page now; its
# verdict. TEXT: what the page must show as the hold's reason.
dashboard_look() {
    [[ -n $look_port ]] || { echo "no tovel.look_port: the dashboard is not looked at"; return; }
    local answer=''
    if exec 7<>"/dev/tcp/10.0.2.2/$look_port"; then
        echo "look $*" >&7
        read -r -t 240 answer <&7
        exec 7>&-
    fi
    case $answer in
        ok*) ok "${answer#ok }" ;;
        *) bad "dashboard $1: ${answer:-no answer from the host}" ;;
    esac
}

# The service that the socket started: a user of its own, no right beyond
# its two groups.
dashboard_rights() {
    local pid uid gid groups want
    pid=$(systemctl show -p MainPID --value morvane-dashboard.service)
    if [[ $pid == 0 ]]; then bad "dashboard: not running after a look: $(systemctl is-active morvane-dashboard.service)"; return; fi
    uid=$(awk '/^Uid:/ { print $3 }' "/proc/$pid/status")
    gid=$(awk '/^Gid:/ { print $3 }' "/proc/$pid/status")
    sorted() { tr ' ' '\n' | grep . | sort -n | paste -sd' '; }
    groups=$(awk '/^Groups:/ { $1 = ""; print }' "/proc/$pid/status" | sorted)
    want=$(echo "$gid $(getent group systemd-journal | cut -d: -f3) $(getent group morvane | cut -d: -f3)" | sorted)
    [[ $uid != 0 && $uid == "$gid" && $groups == "$want" ]] &&
        ok "dashboard: user $uid of its own, groups systemd-journal and morvane alone" ||
        bad "dashboard: uid $uid gid $gid, groups $groups (want $want)"
    [[ $(capabilities "$pid") == 'CapInh:=0000000000000000 CapPrm:=0000000000000000 CapEff:=0000000000000000 CapAmb:=0000000000000000 ' ]] &&
        ok "dashboard: holds no capability" || bad "dashboard capabilities: $(capabilities "$pid")"
}

# Nobody looks: the dashboard ends by itself, the socket listens on.
dashboard_quiet_end() {
    local state
    dashboard_ended() {
        state=$(for p in ActiveState Result ExecMainStatus; do systemctl show -p $p --value morvane-dashboard.service; done |
            paste -sd' ')
        [[ $state == 'inactive success 0' ]]
    }
    if until_true 30 dashboard_ended && systemctl is-active -q morvane-dashboard.socket; then
        ok "dashboard: ended when nobody looked; the socket listens on"
    else
        bad "dashboard after a quiet time: $state, socket $(systemctl is-active morvane-dashboard.socket)"
    fi
}

# A bad option whose value is markup: the unit fails with its line in the
# journal, which the page shows as text. Then the file as it was.
dashboard_failing() {
    local options=/etc/default/morvane
    cp -p "$options" /tmp/morvane.default.dashboard
    printf 'MORVANE_OPTIONS="--time-out 180 --heartbeat-bit <b>9</b>"\n' > "$options"
    systemctl restart morvane.service 2>/dev/null
    until_true 15 sh -c '[ "$(systemctl show -p ActiveState --value morvane.service)" = failed ]'
    dashboard_look failing
    cp -p /tmp/morvane.default.dashboard "$options"
    systemctl restart morvane.service
    until_true 10 data_is 0x01 || bad "after the bad option: data register $(data_register)"
}

# The control operator's hold with a reason that is markup, through the
# control socket as a member of morvane-control: the journal's entry and
# the status file's holder, and the page showing both as text. Then resumed.
dashboard_operator_hold() {
    local reason='<script>alert(1)</script> & "quotes"' uid message='' by=''
    useradd --no-create-home --groups morvane-control dashop
    uid=$(id -u dashop)
    runuser -u dashop -- morvanectl hold "$reason" > /dev/null || bad "dashboard: morvanectl hold failed"
    until_true 2 data_is 0x00 || bad "dashboard: morvanectl hold: data register $(data_register)"
    hold_told() {
        message=$(journalctl -b -u morvane.service MORVANE_EVENT=hold -n 1 -o cat --no-pager)
        by=$(sed -n 's/^morvane_held_info{by="\(.*\)"} 1$/\1/p' /run/morvane-status/morvane.prom)
        [[ $message == "hold: transmitters held by dashop (uid $uid): $reason" && $by == "dashop (uid $uid)" ]]
    }
    until_true 5 hold_told && ok "dashboard: the journal and the status file tell the hold: $message" ||
        bad "dashboard: the hold told as '$message', the status file's holder '$by'"
    dashboard_look operator-hold "$message; by: $by"
    runuser -u dashop -- morvanectl resume > /dev/null || bad "dashboard: morvanectl resume failed"
    until_true 3 data_is 0x01 || bad "dashboard: after morvanectl resume: data register $(data_register)"
    userdel dashop
}

dashboard_done() {
    [[ -n $look_port ]] || return 0
    exec 7<>"/dev/tcp/10.0.2.2/$look_port" && { echo done >&7; exec 7>&-; }
}
