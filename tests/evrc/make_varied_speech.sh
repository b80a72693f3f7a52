#!/usr/bin/env bash
# Makes a second, wider set of EVRC test speech, kept apart from the sentences
# of make_speech.sh so that the encoder is never tuned on the speech that
# judges it alone: other sentences, voices (male, female, formant-synthesis
# variants), speaking rates, voice pitches and levels from near full scale to
# -35 dB, English and Mandarin. The voices stay within what the codec's pitch
# delay (20..120 samples) can follow, about 67 to 400 Hz: a deeper voice is
# coded without its pitch. Writes 8 kHz mono 16-bit WAV files into the
# directory given (created if needed); files already there are kept, and the
# same command always makes the same samples.
set -euo pipefail
out=${1:?usage: make_varied_speech.sh OUTPUT_DIR}
mkdir -p "$out"

en1="Unit seven, proceed to the north gate and confirm when you arrive."
en2="We have a fire alarm on the third floor, send two crews immediately."
en3="Copy that, holding position, visibility is poor and the road is icy."
zh1="三号车请注意，前方道路施工，请绕行东门。"
zh2="收到，我们五分钟后到达现场，请准备担架。"
zh3="明天早上八点在总部开会，请大家准时参加。"

# name | voice | words per minute | voice pitch (0-99) | sox level (dB after
# peak normalisation) | text
samples=(
    "en_m1_normal|en-us+m1|170|50|-4|$en1"
    "en_f1_high|en-us+f1|150|80|-8|$en2"
    "en_f4_slow_quiet|en-gb+f4|100|60|-24|$en3"
    "en_m7_low_loud|en-us+m7|180|15|-1|$en2"
    "en_klatt_fast|en-us+klatt3|240|45|-10|$en3"
    "en_rp_m6|en-gb-x-rp+m6|130|35|-16|$en1"
    "zh_f4_normal|cmn+f4|160|55|-5|$zh1"
    "zh_m4_low_slow|cmn+m4|110|30|-12|$zh2"
    "zh_f1_high_fast|cmn+f1|230|85|-3|$zh3"
    "zh_klatt_quiet|cmn+klatt|150|40|-28|$zh1"
    "zh_m6_loud|cmn+m6|140|30|-1|$zh3"
    "zh_f2_mid|cmn+f2|190|65|-9|$zh2"
    "en_f5_top_pitch|en-us+f5|160|99|-3|$en1"
    "en_m3_deep|en-us+m3|160|10|-3|$en3"
    "en_grandpa|en-us+grandpa|150|50|-3|$en2"
    "en_very_fast|en-us|320|50|-6|$en2"
    "zh_m1_deep|cmn+m1|150|25|-3|$zh1"
    "zh_f5_top_pitch|cmn+f5|150|99|-6|$zh2"
    "zh_very_quiet|cmn|150|50|-35|$zh3"
)

for entry in "${samples[@]}"; do
    IFS='|' read -r name voice speed pitch gain text <<<"$entry"
    target="$out/$name.wav"
    [ -s "$target" ] && continue
    tmp="$out/.$name.$$.wav"
    espeak-ng -v "$voice" -s "$speed" -p "$pitch" -w "$tmp" "$text"
    # -R: the same dither every run, so the speech (and every figure) repeats;
    # the pad gives the codec's look-ahead room at the end.
    sox -R "$tmp" -r 8000 -c 1 -b 16 "$tmp.8k.wav" gain -n "$gain" pad 0 0.2
    mv "$tmp.8k.wav" "$target"
    rm -f "$tmp"
done
