#!/usr/bin/env bash
# Draws the README's picture of the window: the sample mesh in the Gouraud
# mode (five presses of Space from the start mode), a few frames into the
# turn. Live figures are off, so the picture is the same on every run.
#   scripts/docs-screenshot.sh [PROGRAM] [PNG]
set -euo pipefail
cd "$(dirname "$0")/.."
program=${1:-build/kelvora}
out=${2:-docs/window.png}
"$program" --headless data/sample.3ds --script Space,Space,Space,Space,Space --frames 24 --screenshot "$out"
