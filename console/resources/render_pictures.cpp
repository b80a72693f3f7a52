// Build-time tool: renders each SVG given on the command line to a BMP of the
// same base name in the output folder (the console's picture format).
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: render_pictures OUTDIR FILE.svg...\n");
        return 2;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    for (int i = 2; i < argc; ++i) {
        const QString path = QString::fromLocal8Bit(argv[i]);
        QSvgRenderer svg(path);
        if (!svg.isValid()) {
            std::fprintf(stderr, "render_pictures: cannot read %s\n", argv[i]);
            return 1;
        }
        QImage image(svg.defaultSize(), QImage::Format_ARGB32_Premultiplied);
        // BMP has no transparency worth relying on: draw on the tree's white.
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
        painter.end();
        const QString out =
            outDir + QLatin1Char('/') + QFileInfo(path).completeBaseName() + QStringLiteral(".bmp");
        if (!image.convertToFormat(QImage::Format_RGB32).save(out, "BMP")) {
            std::fprintf(stderr, "render_pictures: cannot write %s\n", qPrintable(out));
            return 1;
        }
    }
    return 0;
}
