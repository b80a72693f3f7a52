// Video path costs: splitting a stream of picture messages, turning them back
// into pictures, and encoding pictures into an MP4 recording.
#include "video/voip/Mp4Recorder.h"
#include "video/wire/VoipWire.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

using namespace vantrel::voip;

namespace {

QImage testPicture(int width, int height, int shift) {
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            line[3 * x] = static_cast<uchar>(x + shift);
            line[3 * x + 1] = static_cast<uchar>(y * 2);
            line[3 * x + 2] = static_cast<uchar>((x ^ y) + shift);
        }
    }
    return image;
}

void BM_ReadVideoMessages(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    QByteArray stream;
    for (int i = 0; i < 10; ++i) {
        stream += videoMessage("2001", testPicture(side, side * 3 / 4, i));
    }
    for (auto _ : state) {
        MessageReader reader;
        reader.feed(stream);
        Message m;
        int frames = 0;
        while (reader.next(m) == MessageReader::Status::Ok) {
            frames += videoFrame(m).has_value() ? 1 : 0;
        }
        benchmark::DoNotOptimize(frames);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_ReadVideoMessages)->Arg(176)->Arg(640);

void BM_RecordMp4(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    std::vector<QImage> pictures;
    for (int i = 0; i < 10; ++i) {
        pictures.push_back(testPicture(side, side * 3 / 4, i * 7));
    }
    int file = 0;
    for (auto _ : state) {
        Mp4Recorder recorder;
        recorder.setTarget(QDir(dir.path()).filePath(QStringLiteral("%1.mp4").arg(file++)));
        for (int i = 0; i < 50; ++i) {
            recorder.addFrame(pictures[static_cast<size_t>(i % 10)], i * 100);
        }
        benchmark::DoNotOptimize(recorder.close());
    }
    state.SetItemsProcessed(state.iterations() * 50); // pictures
}
BENCHMARK(BM_RecordMp4)->Arg(176)->Arg(640)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
