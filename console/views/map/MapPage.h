// One loaded map page: the Qt WebEngine page, its channel to the console and
// the external object that answers the page's calls. Lives on the
// user-interface thread; the page calls back on it.
#pragma once

#include "map/MapExternal.h"
#include "map/MapTypes.h"
#include "views/map/CWebPage.h"

#include <QObject>
#include <QUrl>
#include <QVariantMap>

class QWebChannel;
class QWebEnginePage;
class QWebEngineProfile;

namespace vantrel {

// The object the page reaches as channel object "mapExternal"; its one method
// checks the name and arguments and calls the host.
class MapExternalObject : public QObject {
    Q_OBJECT
public:
    explicit MapExternalObject(MapHost& host, QObject* parent = nullptr)
        : QObject(parent), host_(host) {}
    // {ok: bool, value: result}; ok false is the not-implemented answer.
    Q_INVOKABLE QVariantMap invoke(const QString& name, const QVariantList& args);

private:
    MapHost& host_;
};

class MapPage : public QObject {
    Q_OBJECT
public:
    // profile may be null (the default profile).
    MapPage(MapHost& host, QWebEngineProfile* profile = nullptr, QObject* parent = nullptr);
    ~MapPage() override;

    QWebEnginePage* page() const { return page_; }
    bool isReady() const { return ready_; }

    // Draws with the tiles of a folder or an MBTiles file instead of the
    // provider's servers; call before load. False (the cause in lastError())
    // when they cannot be read: the page then asks the provider.
    bool useLocalTiles(const QString& path);

    // Loads "map/<file>" beside the program.
    void load(const QString& programDir, const QString& pageFile);
    void load(const QUrl& url);

    // A call by name (see CWebPage); false with the error text when it cannot go out.
    bool call(const QString& name, const QStringList& args = {},
              std::function<void(const QVariant&)> result = {});
    // Many calls in one round trip to the page (thousands of markers); the
    // calls that cannot go out are skipped and counted in the return value.
    int callMany(const QList<QPair<QString, QStringList>>& calls);
    QString lastError() const { return lastError_; }

signals:
    void loaded(bool ok);

private:
    QWebEnginePage* page_ = nullptr;
    QWebChannel* channel_ = nullptr;
    MapExternalObject* external_ = nullptr;
    bool ready_ = false;
    QString lastError_;
};

} // namespace vantrel
