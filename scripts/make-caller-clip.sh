#!/usr/bin/env bash
# Renders the caller-show clip, assets/Video/CallerShow (a picture sequence
# the engine's video player plays), from the incoming-call art: a ring pulses
# out of Oru's portrait as the phone rings, and Oru blinks once a loop.
# Her portrait is drawn from her own layers (art/Oru), cut to her head, into
# art/MainScene/oru_portrait.png and oru_portrait_blink.png, which the
# incoming-call picture (art/MainScene/caller_show_preview.svg) shows.
#
#   scripts/make-caller-clip.sh
#
# The frames and the portraits are committed: building the app never runs
# this. Run scripts/make-art.sh MainScene afterwards for the still picture.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
src="$root/art/MainScene/caller_show_preview.svg"
out="$root/assets/Video/CallerShow"
frames=8
fps=8

command -v rsvg-convert >/dev/null 2>&1 ||
    { echo "make-caller-clip: rsvg-convert not found (apt-get install librsvg2-bin)" >&2; exit 1; }

# The portrait: her layers as oru_full stacks them, the view cut to the
# head. The cut lies beside the layers, where rsvg-convert may load them.
portrait() {
    local eyes="$1" target="$2" cut="$root/art/Oru/.portrait-$$.svg"
    sed -e 's|width="720" height="1280" viewBox="0 0 720 1280"|width="320" height="320" viewBox="200 120 320 320"|' \
        -e "s|eyes_open.svg|$eyes.svg|" "$root/art/Oru/oru_full.svg" >"$cut"
    rsvg-convert -w 320 -h 320 -o "$target" "$cut"
    rm -f "$cut"
}
portrait eyes_open "$root/art/MainScene/oru_portrait.png"
portrait eyes_closed "$root/art/MainScene/oru_portrait_blink.png"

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
    face=oru_portrait.png
    if ((i == frames - 1)); then
        face=oru_portrait_blink.png
    fi
    name=$(printf 'frame_%03d.png' "$i")
    # The frame stands beside the portraits it shows.
    frame="$root/art/MainScene/.frame-$$.svg"
    sed -e "s|</svg>|$extra</svg>|" -e "s|oru_portrait.png|$face|" "$src" >"$frame"
    rsvg-convert -w 280 -h 480 -o "$out/$name" "$frame"
    rm -f "$frame"
    names+=("\"$name\"")
done
joined=$(IFS=,; echo "${names[*]}")
printf '{"fps": %d, "frames": [%s]}\n' "$fps" "${joined//,/, }" >"$out/clip.json"
echo "make-caller-clip: $frames frames in $out"
