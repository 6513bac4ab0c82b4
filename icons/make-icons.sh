#!/usr/bin/env bash
# Renders every icon image in this folder from icon.svg.
#
#   icons/make-icons.sh           write the images beside this script
#   icons/make-icons.sh --check   render into a scratch folder and fail unless
#                                 every committed file holds the same images:
#                                 the same sizes, in the same order, with the
#                                 same pixels
#
# Needs rsvg-convert (librsvg2-bin), ImageMagick, png2icns and icns2png (icnsutils).
# Every PNG is rewritten by ImageMagick as 8-bit RGBA with no ancillary chunks
# (no dates, no background colour), so a second run gives the same bytes.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
source_svg="$here/icon.svg"

mode=write
case "${1:-}" in
  "") ;;
  --check) mode=check ;;
  *) echo "usage: $0 [--check]" >&2; exit 2 ;;
esac

# The versioned name first: it is the build Debian's package installs, the one
# the committed images were made with.
magick_cmd=""
for candidate in convert-im6.q16 magick convert; do
  if command -v "$candidate" >/dev/null; then magick_cmd="$candidate"; break; fi
done
for tool in rsvg-convert png2icns icns2png "$magick_cmd"; do
  if [ -z "$tool" ] || ! command -v "$tool" >/dev/null; then
    echo "make-icons: missing ${tool:-ImageMagick}" >&2
    exit 1
  fi
done

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
if [ "$mode" = write ]; then out="$here"; else out="$scratch/out"; fi
mkdir -p "$out/group"

# render SIZE DEST: the drawing at SIZE×SIZE pixels as 8-bit RGBA PNG.
render() {
  local size="$1" dest="$2"
  rsvg-convert --width "$size" --height "$size" --format png \
    --output "$scratch/raw.png" "$source_svg"
  "$magick_cmd" "$scratch/raw.png" -strip \
    -define png:exclude-chunks=date,time +set date:create +set date:modify \
    "PNG32:$dest"
}

# The icon group of the executable, in the order its resource lists them.
group_sizes=(32 16 24 48 64 256)
for size in "${group_sizes[@]}"; do
  render "$size" "$out/group/$size.png"
done

# Bundle images. The 32 and 256 pixel ones are the group's own files, so the
# window icon (decoded from 32x32.png) is the group's 32×32 picture.
cp "$out/group/32.png" "$out/32x32.png"
render 128 "$out/128x128.png"
cp "$out/group/256.png" "$out/128x128@2x.png"

png2icns "$out/icon.icns" "$out/group/16.png" "$out/group/32.png" \
  "$out/group/48.png" "$out/128x128.png" "$out/group/256.png" >/dev/null

# icon.ico holds the six group images as PNG, in group order; the resource
# compiler keeps that order. Written here rather than by ImageMagick, which
# stores the smaller sizes as bitmaps.
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
be32() { u8 $(($1 >> 24)); u8 $(($1 >> 16)); u8 $(($1 >> 8)); u8 "$1"; }
u8() { printf "\\x$(printf %02x $(($1 & 255)))"; }
{
  le16 0; le16 1; le16 "${#group_sizes[@]}"   # reserved, type 1 = icon, count
  offset=$((6 + 16 * ${#group_sizes[@]}))
  for size in "${group_sizes[@]}"; do
    bytes=$(wc -c <"$out/group/$size.png")
    side=$size; if [ "$size" -ge 256 ]; then side=0; fi   # 256 is written as 0
    u8 "$side"; u8 "$side"; u8 0; u8 0                   # width, height, colours, reserved
    le16 1; le16 32; le32 "$bytes"; le32 "$offset"         # planes, bits, size, offset
    offset=$((offset + bytes))
  done
  for size in "${group_sizes[@]}"; do cat "$out/group/$size.png"; done
} >"$out/icon.ico"

outputs=(32x32.png 128x128.png 128x128@2x.png icon.icns icon.ico)
for size in "${group_sizes[@]}"; do outputs+=("group/$size.png"); done

# images FILE...: one line per image the files hold, in order, "WIDTHxHEIGHT
# DIGEST", DIGEST being the SHA-256 of its pixels as 8-bit RGBA. The check
# compares these, not bytes: encoders of other releases (zlib, ImageMagick,
# icnsutils) store the same pixels in other bytes.
images() {
  local frames="$scratch/frames"
  rm -rf "$frames"
  mkdir "$frames"
  "$magick_cmd" "$@" -format '%wx%h\n' -write "info:$frames/sides" \
    -depth 8 +adjoin "RGBA:$frames/%d.rgba" 2>/dev/null || true
  [ -s "$frames/sides" ] || return 0
  paste -d ' ' "$frames/sides" \
    <(sha256sum $(seq -f "$frames/%g.rgba" 0 $(($(wc -l <"$frames/sides") - 1))) | cut -d ' ' -f 1)
}

# icns_images FILE: the images of an icns file, smallest first. Bookworm's
# icns2png cannot read an element that holds a PNG (trixie's png2icns writes
# the 128 pixel image so): those are cut out and read as they are, and the
# other elements go to icns2png together.
icns_images() {
  local file="$1" parts="$scratch/icns-parts" size offset=8 head length n=0
  rm -rf "$parts"
  mkdir "$parts"
  size=$(wc -c <"$file") || return 0
  : >"$parts/elements"
  while ((offset + 8 <= size)); do
    # The element's type and length, then what may be a PNG signature.
    read -ra head < <(od -An -v -tu1 -j "$offset" -N 16 "$file" | tr '\n' ' ')
    length=$(((head[4] << 24) | (head[5] << 16) | (head[6] << 8) | head[7]))
    if ((length < 8 || offset + length > size)); then
      echo "make-icons: $file: the element at byte $offset runs past the end" >&2
      break
    fi
    if [ "${head[*]:8:8}" = "137 80 78 71 13 10 26 10" ]; then
      tail -c +$((offset + 9)) "$file" | head -c $((length - 8)) >"$parts/element-$n.png"
      n=$((n + 1))
    else
      tail -c +$((offset + 1)) "$file" | head -c "$length" >>"$parts/elements"
    fi
    offset=$((offset + length))
  done
  if [ -s "$parts/elements" ]; then
    { printf icns; be32 $(($(wc -c <"$parts/elements") + 8)); cat "$parts/elements"; } >"$parts/rest.icns"
    icns2png -x -o "$parts" "$parts/rest.icns" >/dev/null 2>&1 || true
  fi
  local pngs=("$parts"/*.png)
  [ -e "${pngs[0]}" ] || return 0
  images "${pngs[@]}" | sort -n
}

# short LINES: the lines of `images` with their digests cut for reading.
short() { awk '{ print $1, substr($2, 1, 12) }' <<<"$1"; }

if [ "$mode" = check ]; then
  status=0
  for file in "${outputs[@]}"; do
    case "$file" in
      *.icns) describe=icns_images ;;
      *) describe=images ;;
    esac
    want=$("$describe" "$out/$file")
    have=$("$describe" "$here/$file" 2>/dev/null)
    if [ "$want" != "$have" ]; then
      echo "make-icons: icons/$file differs from what icon.svg renders to" >&2
      if [ -z "$have" ]; then
        echo "make-icons:   it holds no image ImageMagick or icns2png can read" >&2
      else
        diff <(short "$want") <(short "$have") |
          sed -n 's/^< /make-icons:   rendered  /p; s/^> /make-icons:   committed /p' >&2 || true
      fi
      status=1
    fi
  done
  if [ "$status" -eq 0 ]; then echo "make-icons: all ${#outputs[@]} files hold the images icon.svg renders to"; fi
  exit "$status"
fi
