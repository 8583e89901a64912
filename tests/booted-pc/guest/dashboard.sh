# The dashboard's checks in the booted link PC, sourced by probe.sh: the
# host looks at the page in a browser while the probe holds the link in a
# state (tovel.look_port= on the kernel's command line names the host's
# listener, reached as 10.0.2.2 through QEMU's user network).
look_port=$(sed -n 's/.*tovel\.look_port=\([0-9]*\).*/\1/p' /proc/cmdline)

# dashboard_look STATE: the host's browser opens the page now; its verdict.
dashboard_look() {
    [[ -n $look_port ]] || { echo "no tovel.look_port: the dashboard is not looked at"; return; }
    local answer=''
    if exec 7<>"/dev/tcp/10.0.2.2/$look_port"; then
        echo "look $1" >&7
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

dashboard_done() {
    [[ -n $look_port ]] || return 0
    exec 7<>"/dev/tcp/10.0.2.2/$look_port" && { echo done >&7; exec 7>&-; }
}
