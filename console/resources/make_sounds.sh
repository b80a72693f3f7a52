#!/usr/bin/env bash
# Synthesises the prompt sounds (8 kHz, 16-bit mono WAV) into the given folder.
set -euo pipefail
out="$1"
mkdir -p "$out"
s() { sox -n -r 8000 -c 1 -b 16 "$out/$1" "${@:2}"; }
s alarm.wav synth 0.25 sine 1400 synth 0.25 sine 900 : synth 0.25 sine 1400 synth 0.25 sine 900 gain -3
s fall.wav synth 0.6 sine 1200-500 gain -3
s sound_media_me_on.wav synth 0.12 sine 880 : synth 0.12 sine 1320 gain -6
s sound_media_error.wav synth 0.3 square 220 gain -12
s sound_call_dial_incoming.wav synth 0.2 sine 660 : synth 0.2 sine 880 : synth 0.2 sine 1100 gain -6
s sound_callerror.wav synth 0.2 square 300 : synth 0.2 square 200 gain -12
