# Sourced by scripts that need a private X display. Starts Xvfb on a free
# display number, exports DISPLAY and stops the server when the shell exits.

# [<line>]: what to say on stderr once the server runs, with %s for the
# display; "xvfb: private display %s" by default. $QN_XVFB_SCREEN sets the
# screen's size and depth (1280x1024x24 by default).
qn_start_xvfb() {
  local said=${1:-"xvfb: private display %s"}
  local display_file
  display_file=$(mktemp)
  # -noreset: by default the server resets whenever its last client goes,
  # and a test that connects during the reset is turned away, which a busy
  # machine makes likely. setsid: in a session of its own the server does
  # not get the Ctrl+C meant for the program, which still needs the display
  # to abort cleanly.
  setsid Xvfb -displayfd 3 -screen 0 "${QN_XVFB_SCREEN:-1280x1024x24}" -nolisten tcp -noreset +extension XTEST +extension RECORD \
    3>"$display_file" >/dev/null 2>&1 &
  QN_XVFB_PID=$!
  trap qn_stop_xvfb EXIT
  local tries=0
  until [[ -s "$display_file" ]]; do
    if ! kill -0 "$QN_XVFB_PID" 2>/dev/null || ((tries++ > 100)); then
      echo "xvfb: the X server did not start" >&2
      rm -f "$display_file"
      return 1
    fi
    sleep 0.1
  done
  export DISPLAY=":$(tr -d '[:space:]' <"$display_file")"
  rm -f "$display_file"
  # shellcheck disable=SC2059 # the line is the caller's format
  printf "$said\n" "$DISPLAY" >&2
}

qn_stop_xvfb() {
  if [[ -n "${QN_XVFB_PID:-}" ]]; then
    kill "$QN_XVFB_PID" 2>/dev/null || true
    wait "$QN_XVFB_PID" 2>/dev/null || true
    QN_XVFB_PID=
  fi
}
