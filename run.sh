#!/usr/bin/env bash
# Builds the server and runs it in the foreground on the headless desktop:
#   ./run.sh [--display N] [options passed to xserver unchanged]
# Its state lives in one run directory, run/ beside this script unless XSERVER_RUN_DIR names
# another: the registry file with the configuration, the data directory (the C: drive, with
# the font directories and the host list), the trace and the desktop's control socket.
# --display N serves display N for this run: DisplayNumber N is stored in the default configuration
# before the start and the number stored before is put back when the server ends. Ctrl-C ends the
# server; the script ends with its status.
set -uo pipefail
cd "$(dirname "$0")"

display=
arguments=()
while (($#)); do
    case $1 in
    --display)
        if [[ $# -lt 2 || ! $2 =~ ^[0-9]+$ ]]; then
            echo "run.sh: --display wants a display number" >&2
            exit 2
        fi
        display=$2
        shift 2
        continue
        ;;
    esac
    arguments+=("$1")
    shift
done

tools/debian/install-missing tools/debian/build-packages tools/debian/run-packages || exit 1
# XSERVER_BUILD_DIR runs the programs of a build made already (the tests point it at theirs).
if [[ -n ${XSERVER_BUILD_DIR:-} ]]; then
    build=$XSERVER_BUILD_DIR
else
    build=$PWD/build/normal
    cmake --preset normal >/dev/null && cmake --build --preset normal -- -j"$(nproc)" || exit 1
fi
if [[ ! -x $build/xserver ]]; then
    echo "run.sh: $build/xserver is not built" >&2
    exit 1
fi

run_dir=${XSERVER_RUN_DIR:-$PWD/run}
mkdir -p "$run_dir" || exit 1
run_dir=$(cd "$run_dir" && pwd)
export XSERVER_REGISTRY=${XSERVER_REGISTRY:-$run_dir/registry}
export XSERVER_DATA_DIR=${XSERVER_DATA_DIR:-$run_dir/data}
export XSERVER_TRACE_FILE=${XSERVER_TRACE_FILE:-$run_dir/trace}
# What a fault report needs: the errors and the server's own messages, not every request.
export XSERVER_TRACE_FILTER=${XSERVER_TRACE_FILTER:-errors,general}
export XSERVER_CONTROL=${XSERVER_CONTROL:-$run_dir/control}

# The configuration's install directory "c:\ovx", on drive C of the drive table.
drive_c=$XSERVER_DATA_DIR
drives=";${XSERVER_DRIVES:-};"
drive_pattern=';[Cc]=([^;]*);'
[[ $drives =~ $drive_pattern ]] && drive_c=${BASH_REMATCH[1]}
install_dir=$drive_c/ovx
mkdir -p "$install_dir/fonts" || exit 1
# The font directories are prepared from Debian's font packages, again whenever those changed.
for form in misc:pcf 75dpi:pcfz Type1:copy; do
    name=${form%%:*}
    "$build/tools/fontprep/fontprep" "/usr/share/fonts/X11/$name" "$install_dir/fonts/$name" "${form#*:}" || exit 1
done
# The host list stays empty: only this host gets in.
[[ -e $install_dir/hosts.txt ]] || : >"$install_dir/hosts.txt"

# The run configuration is written only when the registry has none, so that a user's edits stay.
if ! grep -qF '\Pernock\Ovela X\3.0\X\xserver]' "$XSERVER_REGISTRY" 2>/dev/null; then
    "$build/tools/configwriter" --default "$XSERVER_REGISTRY" xserver || exit 1
fi
# The DisplayNumber of the default configuration as the registry file holds it, empty when none.
stored_display_number() {
    local value
    value=$(awk -v section='[HKEY_CURRENT_USER\\Software\\Pernock\\Ovela X\\3.0\\X\\xserver]' '
        /^\[/ { inside = ($0 == section) }
        inside && tolower($0) ~ /^"displaynumber"=dword:[0-9a-f]+$/ { sub(/.*:/, ""); print; exit }
    ' "$XSERVER_REGISTRY" 2>/dev/null)
    [[ -n $value ]] && echo $((16#$value))
}

# --display holds for this run only: the configuration's own number is put back at the end.
restore_display=
if [[ -n $display ]]; then
    restore_display=$(stored_display_number)
    "$build/tools/configwriter" "$XSERVER_REGISTRY" xserver "DisplayNumber=$display" || exit 1
fi

# The TCP port the process listens on, once it does (the display is the port less 6000).
listening_port() {
    local link inodes=" " line fields
    for link in /proc/"$1"/fd/*; do
        link=$(readlink "$link" 2>/dev/null) || continue
        [[ $link == socket:\[*\] ]] && inodes+="${link:8:-1} "
    done
    for table in /proc/"$1"/net/tcp /proc/"$1"/net/tcp6; do
        [[ -r $table ]] || continue
        while read -r -a fields; do
            # Fields: slot, local address:port, remote, state (0A: listening), ..., inode.
            if [[ ${fields[3]} == 0A && $inodes == *" ${fields[9]} "* ]]; then
                echo $((16#${fields[1]##*:}))
                return 0
            fi
        done < <(tail -n +2 "$table")
    done
    return 1
}

server=
interrupted=0
trap 'interrupted=1; [[ -n $server ]] && kill -INT "$server" 2>/dev/null' INT
trap 'interrupted=1; [[ -n $server ]] && kill -TERM "$server" 2>/dev/null' TERM

"$build/xserver" "${arguments[@]}" &
server=$!

deskctl=$build/tools/deskctl/deskctl
port=
root=
tries=0
while kill -0 "$server" 2>/dev/null && [[ -z $root ]]; do
    [[ -z $port ]] && port=$(listening_port "$server")
    if [[ -n $port ]]; then
        # Without the desktop's control channel the size stays unknown.
        ((++tries > 100)) && root=unknown && break
        # The root window is the main window's client area: left,top,right,bottom.
        client=$("$deskctl" -s "$XSERVER_CONTROL" windows 2>/dev/null |
                 sed -n 's/.*class="PernockXserver".* client=\([-0-9]*\),\([-0-9]*\),\([-0-9]*\),\([-0-9]*\) .*/\1 \2 \3 \4/p' |
                 head -n 1)
        if [[ -n $client ]]; then
            read -r left top right bottom <<<"$client"
            root="$((right - left))x$((bottom - top))"
        fi
    fi
    [[ -z $root ]] && sleep 0.1
done

if [[ -n $root ]]; then
    printf -v screenshot '%q -s %q snapshot %q' "$deskctl" "$XSERVER_CONTROL" "$run_dir/screenshot.png"
    echo "DISPLAY=127.0.0.1:$((port - 6000))"
    echo "root window: $root"
    echo "screenshot: $screenshot"
    echo "Ctrl-C ends the server."
fi

# A signal ends the wait early; the server's own status is the script's.
while :; do
    interrupted=0
    wait "$server"
    status=$?
    ((interrupted)) || break
done
if [[ -z $port ]]; then
    echo "run.sh: xserver ended before it served (status $status)" >&2
    ((status == 0)) && status=1
fi
if [[ -n $restore_display ]]; then
    "$build/tools/configwriter" "$XSERVER_REGISTRY" xserver "DisplayNumber=$restore_display" || status=1
fi
exit "$status"
