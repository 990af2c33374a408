#!/usr/bin/env bash
# Rasterise the placeholder art: art/<group>/<name>.svg -> assets/Drawable/<group>/<name>.png
#
# Each PNG gets the pixel size written in its SVG's width/height. A PNG newer
# than its SVG (and than every local file that SVG pulls in through href, as
# oru_full.svg does with the Oru layers) is left alone.
#
#   scripts/make-art.sh            render what changed
#   scripts/make-art.sh --force    render everything
#   scripts/make-art.sh Oru Pim    only these groups
#
# The layers of the models in $cropped_models are then cut to the pixels they
# draw, and their model files say where each one sits (scripts/crop-layers.py),
# so drawing and taps touch only drawn pixels.
#
# The PNGs are committed: building the app never runs this.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
src_dir="$root/art"
out_dir="$root/assets/Drawable"

die() { echo "make-art: $*" >&2; exit 1; }

# Models whose layer pictures are stored cut to their drawn bounds.
cropped_models=(Oru)

force=0
groups=()
for arg in "$@"; do
    case "$arg" in
        -f|--force) force=1 ;;
        -h|--help) sed -n '2,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        -*) die "unknown option '$arg' (try --help)" ;;
        *) groups+=("$arg") ;;
    esac
done

command -v rsvg-convert >/dev/null 2>&1 ||
    die "rsvg-convert not found; install it with: sudo apt-get install -y --no-install-recommends librsvg2-bin"
[[ -d "$src_dir" ]] || die "no art folder at $src_dir"

# Pixel size from the root <svg ...> tag: prints "W H" or fails.
svg_size() {
    local file="$1" tag w h
    tag="$(tr '\n\r\t' '   ' <"$file" | grep -o '<svg[^>]*>' | head -n 1 || true)"
    [[ -n "$tag" ]] || die "${file#"$root"/}: no <svg> element"
    w="$(sed -n 's/.*[[:space:]]width="\([0-9][0-9]*\)\(px\)\{0,1\}".*/\1/p' <<<"$tag")"
    h="$(sed -n 's/.*[[:space:]]height="\([0-9][0-9]*\)\(px\)\{0,1\}".*/\1/p' <<<"$tag")"
    [[ -n "$w" && -n "$h" ]] || die "${file#"$root"/}: root <svg> needs whole-pixel width=\"N\" and height=\"N\""
    (( w > 0 && h > 0 )) || die "${file#"$root"/}: width and height must be above zero"
    echo "$w $h"
}

# Width and height stored in a PNG's IHDR chunk: prints "W H" or fails.
png_size() {
    local file="$1"
    local -a b
    # shellcheck disable=SC2207 # od prints plain numbers
    b=($(od -An -v -tu1 -N24 "$file"))
    (( ${#b[@]} == 24 )) || die "${file#"$root"/}: too short to be a PNG"
    [[ "${b[1]} ${b[2]} ${b[3]}" == "80 78 71" ]] || die "${file#"$root"/}: not a PNG"
    echo "$(( (b[16] << 24) | (b[17] << 16) | (b[18] << 8) | b[19] ))" \
         "$(( (b[20] << 24) | (b[21] << 16) | (b[22] << 8) | b[23] ))"
}

# Local files an SVG pulls in (href="other.svg", not "#id" or data:).
svg_deps() {
    local file="$1" dir ref
    dir="$(dirname "$file")"
    { grep -o 'href="[^"#][^"]*"' "$file" || true; } | sed 's/^href="//; s/"$//' | sort -u |
        while read -r ref; do
            case "$ref" in data:*|http:*|https:*) continue ;; esac
            [[ -f "$dir/$ref" ]] || die "${file#"$root"/}: refers to missing file '$ref'"
            echo "$dir/$ref"
        done
}

# Fresh when the PNG is newer than the SVG and every file it pulls in.
is_fresh() {
    local svg="$1" png="$2" dep
    shift 2
    [[ -f "$png" && "$png" -nt "$svg" ]] || return 1
    for dep in "$@"; do
        [[ "$png" -nt "$dep" ]] || return 1
    done
    return 0
}

if (( ${#groups[@]} == 0 )); then
    for d in "$src_dir"/*/; do groups+=("$(basename "$d")"); done
fi
(( ${#groups[@]} > 0 )) || die "no groups under $src_dir"

made=0 kept=0
for group in "${groups[@]}"; do
    [[ -d "$src_dir/$group" ]] || die "no such group: art/$group"
    shopt -s nullglob
    svgs=("$src_dir/$group"/*.svg)
    shopt -u nullglob
    (( ${#svgs[@]} > 0 )) || die "art/$group has no .svg files"
    mkdir -p "$out_dir/$group"
    for svg in "${svgs[@]}"; do
        name="$(basename "$svg" .svg)"
        png="$out_dir/$group/$name.png"
        rel="${png#"$root"/}"
        # Size first, so a broken header fails even when the PNG is fresh.
        read -r w h < <(svg_size "$svg") || exit 1
        deps="$(svg_deps "$svg")" || exit 1
        # shellcheck disable=SC2086 # one path a word
        if (( ! force )) && is_fresh "$svg" "$png" $deps; then
            kept=$((kept + 1))
            continue
        fi
        tmp="$png.tmp"
        if ! rsvg-convert --format=png --width="$w" --height="$h" --output="$tmp" "$svg"; then
            rm -f "$tmp"
            die "rsvg-convert failed on art/$group/$name.svg"
        fi
        read -r pw ph < <(png_size "$tmp") || { rm -f "$tmp"; exit 1; }
        if [[ "$pw $ph" != "$w $h" ]]; then
            rm -f "$tmp"
            die "art/$group/$name.svg rendered at ${pw}x${ph}, expected ${w}x${h}"
        fi
        mv -f "$tmp" "$png"
        echo "made $rel (${w}x${h})"
        made=$((made + 1))
    done
done
echo "make-art: $made made, $kept up to date"
if (( made > 0 )); then
    for model in "${cropped_models[@]}"; do
        python3 "$root/scripts/crop-layers.py" "$root/assets/Models/$model.json"
    done
fi
