#!/usr/bin/env bash
# WINSHIM_SCALE on real windows: build/korvane on private X servers set up
# with different DPIs, and the size of its main window as the X server sees
# it (512 × 256, times the scale).  `auto` follows the DPI the desktop
# announces (Xft.dpi in the resource database), else the server's; a
# number wins over both.
#   scale_check.sh PATH_TO_KORVANE
set -u
korvane=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# One run on the server already started: the window's size once it shows
# (looked for for up to 10 s; the script keeps the program up meanwhile).
cat > "$work/measure.sh" <<'MEASURE'
#!/usr/bin/env bash
printf 'wait 10000\n' > "$WORK/keep.script"
# The resource database as xrdb leaves it, held by a client that stays
# connected (the server resets when its last client goes; this one goes
# with the server).
if [ "$XFT" != "-" ]; then
  exec 3< <(/usr/bin/python3 -c '
import sys, time
from Xlib import Xatom, display
d = display.Display()
d.screen().root.change_property(d.intern_atom("RESOURCE_MANAGER"), Xatom.STRING, 8,
                                f"Xcursor.size:\t24\nXft.dpi:\t{sys.argv[1]}\n".encode())
d.sync()
print("set", flush=True)
time.sleep(30)
' "$XFT")
  read -r _ <&3
fi
WINSHIM_VIDEO=sdl WINSHIM_WAVEIN=demo WINSHIM_SCRIPT="$WORK/keep.script" "$KORVANE" 2>/dev/null &
pid=$!
size=none
for _ in $(seq 100); do
  id=$(xdotool search --name '^Korvane$' 2>/dev/null | head -1)
  if [ -n "$id" ]; then
    size=$(xwininfo -id "$id" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
    [ "$size" != "1x1" ] && break
  fi
  sleep 0.1
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "$size"
MEASURE
chmod +x "$work/measure.sh"

#     server DPI   Xft.dpi   WINSHIM_SCALE   window
cases=(
  "96            -         auto            512x256"
  "150           -         auto            1024x512"
  "130           -         auto            512x256"
  "192           -         auto            1024x512"
  "288           -         auto            1536x768"
  "400           -         auto            2048x1024"
  "192           -         1               512x256"
  "96            -         3               1536x768"
  "96            192       auto            1024x512"
  "96            144.5     auto            1024x512"
  "192           96        auto            512x256"
  "96            288       2               1024x512"
)
for c in "${cases[@]}"; do
  read -r dpi xft scale want <<< "$c"
  got=$(WORK="$work" KORVANE="$korvane" XFT="$xft" WINSHIM_SCALE="$scale" \
        xvfb-run -a -s "-screen 0 2560x1600x24 -dpi $dpi" "$work/measure.sh")
  [ "$got" = "$want" ] || fail "DPI $dpi, Xft.dpi $xft, WINSHIM_SCALE=$scale: window $got, not $want"
done

if [ "$failures" -eq 0 ]; then echo "1 passed, 0 failed"; exit 0; fi
echo "0 passed, 1 failed"
exit 1
