#!/usr/bin/env bash
# Renders the caller-show clip, assets/Video/CallerShow (a picture sequence
# the engine's video player plays), from the incoming-call art: a ring pulses
# out of Oru's portrait as the phone rings, and Oru blinks once a loop.
#
#   scripts/make-caller-clip.sh
#
# The frames are committed: building the app never runs this.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
src="$root/art/MainScene/caller_show_preview.svg"
out="$root/assets/Video/CallerShow"
frames=8
fps=8

command -v rsvg-convert >/dev/null 2>&1 ||
    { echo "make-caller-clip: rsvg-convert not found (apt-get install librsvg2-bin)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
rm -f "$out"/frame_*.png

names=()
for ((i = 0; i < frames; i++)); do
    # The ring grows from the portrait's edge and fades as it goes.
    r=$((128 + i * 10))
    opacity=$(awk -v i="$i" -v n="$frames" 'BEGIN { printf "%.2f", 0.9 * (1 - i / n) }')
    extra="<circle cx=\"280\" cy=\"330\" r=\"$r\" fill=\"none\" stroke=\"#FFFFFF\" stroke-width=\"8\" stroke-opacity=\"$opacity\"/>"
    if ((i == frames - 1)); then
        # Closed eyes: the face colour over the pupils and two short lids.
        extra+='<circle cx="245" cy="340" r="14" fill="#FFD9EA"/><circle cx="315" cy="340" r="14" fill="#FFD9EA"/>'
        extra+='<path d="M233 342 h24 M303 342 h24" stroke="#4A3B5C" stroke-width="6" stroke-linecap="round"/>'
    fi
    name=$(printf 'frame_%03d.png' "$i")
    sed "s|</svg>|$extra</svg>|" "$src" >"$work/frame.svg"
    rsvg-convert -w 280 -h 480 -o "$out/$name" "$work/frame.svg"
    names+=("\"$name\"")
done
joined=$(IFS=,; echo "${names[*]}")
printf '{"fps": %d, "frames": [%s]}\n' "$fps" "${joined//,/, }" >"$out/clip.json"
echo "make-caller-clip: $frames frames in $out"
