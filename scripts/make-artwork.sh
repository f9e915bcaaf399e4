#!/usr/bin/env bash
# Renders the bitmaps of the resource bundle from their SVG sources in
# resources/artwork. The bitmaps are committed, so building never needs this;
# run it after changing a source. Needs rsvg-convert (Debian: librsvg2-bin),
# python3 and the DejaVu fonts (fonts-dejavu-core) for the tagline.
set -euo pipefail
cd "$(dirname "$0")/../resources"
art=artwork

command -v rsvg-convert >/dev/null || { echo "rsvg-convert missing: apt-get install librsvg2-bin" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 missing" >&2; exit 1; }

render() {  # render <svg> <width> <height> <png>
  rsvg-convert --width "$2" --height "$3" --format png "$1" --output "$4"
}

render "$art/kestova-logo-tagline.svg" 630 387 kestova-logo-tagline.png
render "$art/refresh-icon.svg" 20 20 refresh-icon.png
render "$art/delete-icon.svg" 20 20 delete-icon.png
render "$art/directory-icon.svg" 16 16 directory-icon.png

# The window icon: seven sizes, the two smallest from the simplified drawing.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
sizes=(16 24 32 48 64 128 256)
for s in "${sizes[@]}"; do
  src="$art/kestova-icon.svg"
  [ "$s" -le 24 ] && src="$art/kestova-icon-small.svg"
  render "$src" "$s" "$s" "$tmp/$s.png"
done

# An .ico is a 6-byte header, one 16-byte entry per image, then the images;
# each image here is stored as a whole PNG file (32-bit RGBA).
python3 - "$tmp" kestova-icon.ico "${sizes[@]}" <<'PY'
import struct, sys
folder, out, sizes = sys.argv[1], sys.argv[2], [int(s) for s in sys.argv[3:]]
images = [open(f"{folder}/{s}.png", "rb").read() for s in sizes]
for s, data in zip(sizes, images):
    width, height = struct.unpack(">II", data[16:24])
    colour_type = data[25]
    assert (width, height) == (s, s) and colour_type == 6, f"{s}: not a {s}x{s} RGBA PNG"
head = struct.pack("<HHH", 0, 1, len(images))
offset = len(head) + 16 * len(images)
entries = b""
for s, data in zip(sizes, images):
    dim = 0 if s == 256 else s  # 0 stands for 256
    entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
with open(out, "wb") as f:
    f.write(head + entries + b"".join(images))
PY
echo "artwork rendered into $(pwd)"
