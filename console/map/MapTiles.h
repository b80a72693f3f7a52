// Map tiles kept on the machine, for a desk without internet: a folder of
// {z}/{x}/{y}.png (or .jpg, .webp) in the usual web-mercator layout, or one
// MBTiles file (SQLite). The pages ask for "/z/x/y.png"; the answer is the
// tile's bytes and their type, or nothing.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <memory>
#include <optional>

namespace vantrel {

struct TileAddress {
    int z = 0;
    int x = 0;
    int y = 0; // counted from the north, as the pages count
};

// "/z/x/y.ext" with plain decimal numbers, x and y within the zoom level's
// range; nullopt for anything else (the page is not trusted).
std::optional<TileAddress> parseTilePath(QStringView path);

struct Tile {
    QByteArray data;
    QByteArray mimeType; // from the bytes: image/png, image/jpeg, image/webp
};

class MapTileSource {
public:
    virtual ~MapTileSource() = default;
    virtual std::optional<Tile> tile(const TileAddress& at) = 0;
    virtual int maxZoom() const { return 19; }

    // A folder or an ".mbtiles" file; nullptr with the cause in error when
    // the path names neither or the file cannot be read as MBTiles.
    static std::unique_ptr<MapTileSource> open(const QString& path, QString* error = nullptr);
};

// The image type of tile bytes; empty when they are no image a page shows.
QByteArray tileMimeType(const QByteArray& data);

} // namespace vantrel
