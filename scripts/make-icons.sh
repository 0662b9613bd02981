#!/usr/bin/env bash
# Renders the PNG icon sizes from the SVG icon (ImageMagick).
set -euo pipefail
cd "$(dirname "$0")/../packaging/icons"
for size in 48 128 256; do
  convert -background none quorvan.svg -resize "${size}x${size}" "quorvan-${size}.png"
done
