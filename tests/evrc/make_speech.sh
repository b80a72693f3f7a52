#!/usr/bin/env bash
# Makes the EVRC test speech: espeak-ng sentences in English and Mandarin,
# several voices and speeds, as 8 kHz mono 16-bit WAV files in the directory
# given (created if needed). Files already there are kept.
set -euo pipefail
out=${1:?usage: make_speech.sh OUTPUT_DIR}
mkdir -p "$out"

en1="The quick brown fox jumps over the lazy dog near the river bank."
en2="Dispatch to all units, please report your position and status now."
zh1="今天天气很好，我们一起去公园散步吧。"
zh2="请所有车辆报告当前位置，调度中心收到请回答。"

# name | voice | words per minute | sox gain (dB, after peak normalisation) | text
sentences=(
    "en_us_male|en-us|160|-3|$en1"
    "en_us_female|en-us+f3|140|-6|$en2"
    "en_gb_slow|en-gb+m3|110|-3|$en2"
    "en_us_fast_quiet|en-us+f2|220|-20|$en1"
    "zh_male|cmn|150|-3|$zh1"
    "zh_female|cmn+f3|140|-6|$zh2"
    "zh_fast|cmn+m2|210|-3|$zh2"
)

for entry in "${sentences[@]}"; do
    IFS='|' read -r name voice speed gain text <<<"$entry"
    target="$out/$name.wav"
    [ -s "$target" ] && continue
    tmp="$out/.$name.$$.wav"
    espeak-ng -v "$voice" -s "$speed" -w "$tmp" "$text"
    # Resampling to 8 kHz with sox's anti-alias filter; the pad gives the
    # codec's look-ahead room at the end.
    # -R: the same dither every run, so the speech (and every figure) repeats.
    sox -R "$tmp" -r 8000 -c 1 -b 16 "$tmp.8k.wav" gain -n "$gain" pad 0 0.2
    mv "$tmp.8k.wav" "$target"
    rm -f "$tmp"
done
