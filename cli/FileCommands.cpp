/*
 * Converts between speech files and .evr recordings offline. encodeCommand reads any audio as 8
 * kHz mono samples, encodes them frame by frame with the built-in codec and appends each frame
 * slot to an EvrWriter. decodeCommand reads fixed-size frame slots back, decodes each one to
 * samples and appends them to a WavWriter. Both report problems on the error stream and return the
 * codes of ExitCodes.h.
 */
#include "FileCommands.h"

#include "ExitCodes.h"
#include "voice/codec/AudioFileReader.h"
#include "voice/codec/BuiltinCodec.h"
#include "voice/recording/RecordingFiles.h"

#include <QFile>

#include <array>
#include <vector>

namespace vantrel::cli {

int encodeCommand(const QString& in, const QString& out, QTextStream& err) {
    std::vector<std::int16_t> pcm;
    std::string error;
    if (!readAudioAs8kMono(in.toStdString(), pcm, error)) {
        err << QString::fromStdString(error) << '\n';
        return kExitFailure;
    }
    auto encoder = makeBuiltinCodec()->makeEncoder();
    if (!encoder) {
        err << "no EVRC encoder is available\n";
        return kExitFailure;
    }
    // The last partial frame is padded with silence rather than dropped.
    pcm.resize((pcm.size() + kPcmSamplesPerFrame - 1) / kPcmSamplesPerFrame * kPcmSamplesPerFrame);
    EvrWriter writer;
    if (!writer.open(out, ExistingFile::Replace)) {
        err << "cannot create " << out << '\n';
        return kExitFailure;
    }
    for (std::size_t at = 0; at < pcm.size(); at += kPcmSamplesPerFrame) {
        FrameSlot slot;
        encodeSlot(*encoder, pcm.data() + at, slot);
        if (!writer.append(slot)) {
            err << "cannot write " << out << '\n';
            return kExitFailure;
        }
    }
    writer.close();
    return kExitOk;
}

int decodeCommand(const QString& in, const QString& out, QTextStream& err) {
    QFile file(in);
    if (!file.open(QIODevice::ReadOnly)) {
        err << "cannot open " << in << '\n';
        return kExitFailure;
    }
    auto decoder = makeBuiltinCodec()->makeDecoder();
    if (!decoder) {
        err << "no EVRC decoder is available\n";
        return kExitFailure;
    }
    WavWriter writer;
    if (!writer.open(out, ExistingFile::Replace)) {
        err << "cannot create " << out << '\n';
        return kExitFailure;
    }
    std::array<std::int16_t, kPcmSamplesPerFrame> pcm{};
    FrameSlot slot{};
    qint64 frames = 0;
    qint64 undecodable = 0;
    for (;;) {
        const qint64 got = file.read(reinterpret_cast<char*>(slot.data()), slot.size());
        if (got == 0) {
            break;
        }
        // A short read leaves a partial frame that cannot be decoded, so reading stops and the
        // frames already written stay in the output.
        if (got != static_cast<qint64>(slot.size())) {
            err << in << ": " << got << " trailing bytes are not a whole frame; ignored\n";
            break;
        }
        if (!decoder->decode(slot, pcm.data())) {
            ++undecodable; // written as silence, keeping the timing
        }
        ++frames;
        writer.append({reinterpret_cast<const std::uint8_t*>(pcm.data()), sizeof pcm});
    }
    writer.close();
    if (undecodable > 0) {
        err << in << ": " << undecodable << " of " << frames << " frames could not be decoded\n";
    }
    // Mostly undecodable: not a recording of ours, and its "speech" would be
    // silence. A few damaged frames in a real recording are only reported.
    if (undecodable * 2 > frames) {
        QFile::remove(out);
        return kExitFailure;
    }
    return kExitOk;
}

} // namespace vantrel::cli
