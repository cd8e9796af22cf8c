# Sourced by the scripts that need a private X server. start_xvfb WIDTHxHEIGHT starts Xvfb on
# a display it picks itself (so two runs side by side never race for one), waits until it
# accepts clients, exports DISPLAY and leaves the server's process id in $xvfb.
start_xvfb() {
  local ready
  ready=$(mktemp "${TMPDIR:-/tmp}/quor-xvfb-XXXXXX")
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$ready" >/dev/null 2>&1 &
  xvfb=$!
  for _ in $(seq 1 100); do
    [ -s "$ready" ] && break
    sleep 0.1
  done
  local n
  n=$(tr -dc 0-9 <"$ready")
  rm -f "$ready"
  if [ -z "$n" ]; then
    echo "Xvfb did not start" >&2
    return 1
  fi
  export DISPLAY=":$n"
}
