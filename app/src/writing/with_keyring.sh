#!/bin/sh
# Runs a test program on a private session bus that starts no service by
# itself. With "--keyring" first, a gnome-keyring daemon of its own (secrets
# only, unlocked with a throw-away password, its files in a temporary folder)
# serves the Secret Service there; without it the bus has no Secret Service.
set -eu
keyring=no
if [ "${1:-}" = "--keyring" ]; then keyring=yes; shift; fi
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# No service directories: nothing is activated on demand, so a Secret Service
# is there only when this script starts one.
cat > "$home/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$home/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
dbus-run-session --config-file="$home/bus.conf" -- sh -c '
  if [ "$0" = yes ]; then
    printf "throw-away" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    # The daemon may return before it holds the Secret Service'"'"'s name on the
    # bus; a test that asks first would find no keyring at all.
    tries=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
      tries=$((tries + 1))
      if [ "$tries" -ge 200 ]; then
        echo "the keyring daemon did not take the Secret Service'"'"'s name within 10 s" >&2
        exit 1
      fi
      sleep 0.05
    done
  fi
  exec "$@"' "$keyring" "$@"
