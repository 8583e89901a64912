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

# The service that the socket started: no right beyond its two groups.
dashboard_rights() {
    local pid groups
    pid=$(systemctl show -p MainPID --value morvane-dashboard.service)
    if [[ $pid == 0 ]]; then bad "dashboard: not running after a look: $(systemctl is-active morvane-dashboard.service)"; return; fi
    groups=$(awk '/^Groups:/ { $1 = ""; print }' "/proc/$pid/status")
    local uid; uid=$(awk '/^Uid:/ { print $3 }' "/proc/$pid/status")
    local want="$(getent group systemd-journal | cut -d: -f3) $(getent group morvane | cut -d: -f3)"
    [[ $uid != 0 && $(tr ' ' '\n' <<<"$groups" | sort -n | paste -sd' ') == "$(tr ' ' '\n' <<<"$want" | sort -n | paste -sd' ')" ]] &&
        ok "dashboard: user $uid, groups systemd-journal and morvane alone" || bad "dashboard: uid $uid, groups$groups (want $want)"
    [[ $(capabilities "$pid") == 'CapInh:=0000000000000000 CapPrm:=0000000000000000 CapEff:=0000000000000000 CapAmb:=0000000000000000 ' ]] &&
        ok "dashboard: holds no capability" || bad "dashboard capabilities: $(capabilities "$pid")"
}

dashboard_done() {
    [[ -n $look_port ]] || return 0
    exec 7<>"/dev/tcp/10.0.2.2/$look_port" && { echo done >&7; exec 7>&-; }
}
