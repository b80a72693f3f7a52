/*
 * Serves locally stored map tiles for a page's "/z/x/y.ext" requests. parseTilePath turns the
 * request into a checked TileAddress. MapTileSource::open picks a folder reader or an MBTiles
 * reader, depending on whether the path is a directory. Each reader's tile() returns bytes only
 * when tileMimeType gives them a PNG, JPEG or WebP type and they stay within the size cap. Both
 * take y counted from the north, and the MBTiles reader flips it itself.
 */
#include "map/MapTiles.h"

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace vantrel {

namespace {

constexpr int kMaxZoom = 24;
// Both readers refuse tiles above this size; the folder reader checks the file size before reading
// it.
constexpr qint64 kMaxTile_bytes = 4 << 20;

// Takes only 1 to 9 ASCII digits, so the value is at most 999999999 and cannot overflow int;
// signs, spaces and empty text give nullopt.
std::optional<int> plainNumber(QStringView text) {
    if (text.isEmpty() || text.size() > 9) {
        return std::nullopt;
    }
    int v = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9') {
            return std::nullopt;
        }
        v = v * 10 + (c.unicode() - u'0');
    }
    return v;
}

class FolderTiles final : public MapTileSource {
public:
    explicit FolderTiles(QString dir) : dir_(std::move(dir)) {}
    std::optional<Tile> tile(const TileAddress& at) override {
        const QString base = QStringLiteral("%1/%2/%3/%4.").arg(dir_).arg(at.z).arg(at.x).arg(at.y);
        // Extensions are tried in this order. A file that cannot be opened, is too large or holds
        // no recognised image falls through to the next extension.
        for (const char* ext : {"png", "jpg", "jpeg", "webp"}) {
            QFile f(base + QLatin1String(ext));
            if (!f.open(QIODevice::ReadOnly) || f.size() > kMaxTile_bytes) {
                continue;
            }
            Tile t{f.readAll(), {}};
            t.mimeType = tileMimeType(t.data);
            if (!t.mimeType.isEmpty()) {
                return t;
            }
        }
        return std::nullopt;
    }

private:
    QString dir_;
};

class MbTiles final : public MapTileSource {
public:
    explicit MbTiles(const QString& file) {
        // Qt names connections process-wide, so each instance takes a fresh number
        // ("vantrel-tiles-0", "vantrel-tiles-1", ...); a repeated name would replace another
        // reader's connection.
        static QAtomicInteger<int> serial;
        connection_ = QStringLiteral("vantrel-tiles-%1").arg(serial.fetchAndAddRelaxed(1));
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
        db.setDatabaseName(file);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            error_ = db.lastError().text();
            return;
        }
        QSqlQuery probe(db);
        // A file that opens as SQLite but has no tiles table is reported through error_, and
        // open() then refuses it.
        if (!probe.exec(QStringLiteral("SELECT count(*) FROM tiles LIMIT 1"))) {
            error_ = QStringLiteral("no tiles table: ") + probe.lastError().text();
            return;
        }
        QSqlQuery zoom(db);
        if (zoom.exec(QStringLiteral("SELECT max(zoom_level) FROM tiles")) && zoom.next() &&
            !zoom.value(0).isNull()) {
            // An empty table makes max() NULL, which keeps the default 19; a stored 30 would be
            // cut to 24.
            maxZoom_ = std::clamp(zoom.value(0).toInt(), 0, kMaxZoom);
        }
    }
    ~MbTiles() override {
        { QSqlDatabase::database(connection_, false).close(); }
        // The handle used for close() lived only inside the braces above, so no QSqlDatabase copy
        // is alive when the connection is removed.
        QSqlDatabase::removeDatabase(connection_);
    }
    QString error() const { return error_; }
    int maxZoom() const override { return maxZoom_; }

    std::optional<Tile> tile(const TileAddress& at) override {
        QSqlDatabase db = QSqlDatabase::database(connection_, false);
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT tile_data FROM tiles WHERE zoom_level=? AND "
                                 "tile_column=? AND tile_row=?"));
        // Example of the row flip below: z 3, y 2 asks for tile_row 8 - 1 - 2 = 5.
        q.addBindValue(at.z);
        q.addBindValue(at.x);
        // MBTiles counts rows from the south.
        q.addBindValue((1 << at.z) - 1 - at.y);
        if (!q.exec() || !q.next()) {
            return std::nullopt;
        }
        Tile t{q.value(0).toByteArray(), {}};
        t.mimeType = tileMimeType(t.data);
        if (t.mimeType.isEmpty() || t.data.size() > kMaxTile_bytes) {
            return std::nullopt;
        }
        return t;
    }

private:
    QString connection_;
    QString error_;
    int maxZoom_ = 19;
};

} // namespace

// Example: "/3/5/2.png" gives z 3, x 5, y 2. "/3/8/2.png" is refused, because zoom 3 has side 8
// and x must stay below it. The text after the first dot is never checked, and a y with no dot is
// accepted.
std::optional<TileAddress> parseTilePath(QStringView path) {
    if (!path.startsWith(u'/')) {
        return std::nullopt;
    }
    const auto parts = path.mid(1).split(u'/');
    if (parts.size() != 3) {
        return std::nullopt;
    }
    const qsizetype dot = parts[2].indexOf(u'.');
    const auto z = plainNumber(parts[0]);
    const auto x = plainNumber(parts[1]);
    const auto y = plainNumber(dot < 0 ? parts[2] : parts[2].left(dot));
    if (!z || !x || !y || *z > kMaxZoom) {
        return std::nullopt;
    }
    const qint64 side = qint64(1) << *z;
    if (*x >= side || *y >= side) {
        return std::nullopt;
    }
    return TileAddress{*z, *x, *y};
}

// Decides the type from the leading signature bytes alone; WebP needs at least 12 bytes so both of
// its tags can be compared.
QByteArray tileMimeType(const QByteArray& data) {
    if (data.startsWith("\x89PNG\r\n\x1a\n")) {
        return QByteArrayLiteral("image/png");
    }
    if (data.startsWith("\xff\xd8\xff")) {
        return QByteArrayLiteral("image/jpeg");
    }
    if (data.size() >= 12 && data.startsWith("RIFF") && data.mid(8, 4) == "WEBP") {
        return QByteArrayLiteral("image/webp");
    }
    return {};
}

// Any existing non-directory file is tried as MBTiles whatever its extension. error is written
// only when the pointer is non-null.
std::unique_ptr<MapTileSource> MapTileSource::open(const QString& path, QString* error) {
    const QFileInfo info(path);
    if (info.isDir()) {
        return std::make_unique<FolderTiles>(info.absoluteFilePath());
    }
    if (!info.isFile()) {
        if (error) {
            *error = QStringLiteral("no such folder or file: ") + path;
        }
        return nullptr;
    }
    auto db = std::make_unique<MbTiles>(info.absoluteFilePath());
    if (!db->error().isEmpty()) {
        if (error) {
            *error = db->error();
        }
        return nullptr;
    }
    return db;
}

} // namespace vantrel
