#!/usr/bin/env bash
# Makes the program's three short sounds with sox into the folder given:
# camera_click.wav (a transfer starts), rollover.wav (a transfer ends),
# success.wav (start-up). 16-bit mono, 44.1 kHz, the same bytes on every run.
set -euo pipefail
OUT=${1:?usage: make-sounds.sh OUTPUT_FOLDER}
mkdir -p "$OUT"
FMT=(-r 44100 -c 1 -b 16)
# The same sounds from build to build: no dither, and the noise generator
# seeded with a fixed number (-R, repeatable).
SOX=(sox -D -R)

# Shutter: a short burst of filtered noise, then a softer second click.
"${SOX[@]}" -n "${FMT[@]}" "$OUT/click1.wav" synth 0.018 whitenoise vol 0.5 highpass 1800 fade t 0 0.018 0.014
"${SOX[@]}" -n "${FMT[@]}" "$OUT/click2.wav" synth 0.03 whitenoise vol 0.45 bandpass 2600 900 fade t 0 0.03 0.026
"${SOX[@]}" -n "${FMT[@]}" "$OUT/gap.wav" trim 0 0.045
"${SOX[@]}" "$OUT/click1.wav" "$OUT/gap.wav" "$OUT/click2.wav" "$OUT/camera_click.wav"

# Rollover: two quick soft sine blips going up.
"${SOX[@]}" -n "${FMT[@]}" "$OUT/blip1.wav" synth 0.07 sine 880 fade q 0.005 0.07 0.05 vol 0.35
"${SOX[@]}" -n "${FMT[@]}" "$OUT/blip2.wav" synth 0.11 sine 1318.5 fade q 0.005 0.11 0.09 vol 0.35
"${SOX[@]}" "$OUT/blip1.wav" "$OUT/blip2.wav" "$OUT/rollover.wav"

# Success: a bright major chord arpeggio that rings out.
"${SOX[@]}" -n "${FMT[@]}" "$OUT/n1.wav" synth 0.12 sine 659.3 fade q 0.005 0.12 0.06 vol 0.3
"${SOX[@]}" -n "${FMT[@]}" "$OUT/n2.wav" synth 0.12 sine 830.6 fade q 0.005 0.12 0.06 vol 0.3
"${SOX[@]}" -n "${FMT[@]}" "$OUT/n3.wav" synth 0.38 sine 987.8 sine 1975.5 fade q 0.005 0.38 0.3 vol 0.25
"${SOX[@]}" "$OUT/n1.wav" "$OUT/n2.wav" "$OUT/n3.wav" "$OUT/success.wav"

rm -f "$OUT"/click1.wav "$OUT"/click2.wav "$OUT"/gap.wav "$OUT"/blip1.wav "$OUT"/blip2.wav \
  "$OUT"/n1.wav "$OUT"/n2.wav "$OUT"/n3.wav
