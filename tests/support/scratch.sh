# Sourced by the shell tests (bash):
#   . tests/support/scratch.sh NAME
# makes a scratch directory $scratch, removed at exit together with the
# processes given to watch_process; fail MESSAGE ends the test with
# "NAME: MESSAGE"; start_server DIR ARGS... starts an orvel-server
# executable with ARGS, its output in DIR/out, waits (10 s at most) for its
# listening line and sets $server_port.
test_name="$1"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/orvel-${test_name// /-}-XXXXXX")"
watched=()
watch_process() { watched+=("$1"); }
stop_watched() {
  local pid
  for pid in "${watched[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  watched=()
}
trap 'stop_watched; rm -rf "$scratch"' EXIT
fail() { echo "$test_name: $*" >&2; exit 1; }

start_server() {
  local out="$1/out" executable="$2"
  shift 2
  "$executable" "$@" > "$out" 2>&1 &
  watch_process $!
  server_pid=$!
  local _
  for _ in $(seq 200); do grep -q '^listening on' "$out" && break; sleep 0.05; done
  server_port="$(sed -n 's|^listening on http://127.0.0.1:||p' "$out")"
  [[ -n "$server_port" ]] || fail "the server did not start: $(cat "$out")"
}
