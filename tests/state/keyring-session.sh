#!/bin/sh
# keyring-session.sh COMMAND [ARG...]
# Runs COMMAND against a Secret Service of its own: a private D-Bus session bus with a
# gnome-keyring whose login keyring (the default collection) is created and unlocked with a
# known password, all in a throw-away home. The user's session bus, keyring and home are
# never seen. The daemon is stopped and the home removed when COMMAND ends; COMMAND's exit
# status is the script's.
set -eu

# Listing the test cases needs no keyring.
case " $* " in *" --gtest_list_tests "*) exec "$@" ;; esac

root=$(mktemp -d "${TMPDIR:-/tmp}/quor-keyring-XXXXXX")
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/runtime"
chmod 700 "$root/runtime"

export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config"
export XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime"
# No display: a keyring prompt must fail at once instead of waiting for a click.
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL SSH_AUTH_SOCK DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE
export QUOR_TEST_KEYRING="$root" QUOR_KEYRING_PASSWORD="quor-test"

status=0
dbus-run-session -- sh -c '
  set -u
  # --unlock reads the password from standard input and creates the login keyring with it.
  printf %s "$QUOR_KEYRING_PASSWORD" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >"$QUOR_TEST_KEYRING/daemon.log" 2>&1 &
  daemon=$!
  trap "kill $daemon 2>/dev/null; wait $daemon 2>/dev/null" EXIT
  trap "exit 143" TERM INT
  ready=""
  for _ in $(seq 1 200); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      ready=1; break
    fi
    kill -0 $daemon 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$ready" ]; then
    echo "keyring-session.sh: gnome-keyring-daemon did not start:" >&2
    cat "$QUOR_TEST_KEYRING/daemon.log" >&2
    exit 1
  fi
  export QUOR_KEYRING_DAEMON_PID=$daemon
  status=0
  "$@" || status=$?
  exit $status
' keyring-session "$@" || status=$?
exit $status
