// Video path costs: encoding a call's pictures, and encoding pictures into an
// MP4 recording.
#include "video/media/Codecs.h"
#include "video/voip/Mp4Recorder.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

using namespace vantrel::voip;

namespace {

// Fills each RGB888 scan line at three bytes per pixel, and the uchar casts wrap every value to
// 0–255; shift moves the red and blue planes, so x=300 with shift 6 gives red 306, stored as 50.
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

// One 640x480 picture through the H.264 encoder, as a video call sends it.
void BM_EncodeH264(benchmark::State& state) {
    media::H264Encoder encoder;
    std::vector<QImage> pictures;
    for (int i = 0; i < 10; ++i) {
        pictures.push_back(testPicture(640, 480, i * 3));
    }
    qint64 bytes = 0;
    size_t n = 0;
    // Cycles through the ten pictures with n++ % 10 so consecutive encodes see different content;
    // bytes_per_picture divides the summed output sizes by the iteration count.
    for (auto _ : state) {
        bytes += encoder.encode(pictures[n++ % pictures.size()]).size();
    }
    state.counters["bytes_per_picture"] =
        benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeH264)->Unit(benchmark::kMillisecond);

void BM_RecordMp4(benchmark::State& state) {
    // The argument sets the width and the height is three quarters of it: 176 gives 176x132 and
    // 640 gives 640x480.
    const int side = static_cast<int>(state.range(0));
    QTemporaryDir dir;
    std::vector<QImage> pictures;
    for (int i = 0; i < 10; ++i) {
        pictures.push_back(testPicture(side, side * 3 / 4, i * 7));
    }
    int file = 0;
    for (auto _ : state) {
        // Each iteration uses a fresh recorder and a new numbered file, adds 50 frames with
        // timestamps stepping by 100, and includes the close in the measured time.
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
