/*
 * Wraps one WebEngine page for the map. The constructor wires a web channel so that the page's
 * calls reach the host through MapExternalObject::invoke, and it tracks readiness from the load
 * signals. Script calls go out one at a time through CWebPage, or callMany joins them into one
 * script. useLocalTiles installs the tile-scheme handler on the page's profile and adds a script
 * that gives the page the tile URL and maximum zoom. It must run before load, because that script
 * is injected at document creation.
 */
#include "views/map/MapPage.h"

#include "map/MapPages.h"
#include "map/MapScript.h"
#include "views/map/MapTileScheme.h"

#include <QCoreApplication>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

namespace vantrel {

QVariantMap MapExternalObject::invoke(const QString& name, const QVariantList& args) {
    // The process id is handed to dispatchExternal with the host. A name it does not implement
    // yields ok false with kNotImplemented as a number; otherwise the page gets ok true and the
    // value.
    const ExternalResult r =
        dispatchExternal(host_, name, args, std::uint32_t(QCoreApplication::applicationPid()));
    if (!r.implemented) {
        return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), double(kNotImplemented)}};
    }
    return {{QStringLiteral("ok"), true}, {QStringLiteral("value"), r.value}};
}

MapPage::MapPage(MapHost& host, QWebEngineProfile* profile, QObject* parent) : QObject(parent) {
    page_ = profile ? new QWebEnginePage(profile, this) : new QWebEnginePage(this);
    // The pages load their scripts from beside themselves and their tiles from
    // the providers' servers.
    page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
    page_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    channel_ = new QWebChannel(this);
    external_ = new MapExternalObject(host, this);
    channel_->registerObject(QStringLiteral("mapExternal"), external_);
    page_->setWebChannel(channel_);
    // ready_ drops at the start of every load, including navigations the page starts itself, and
    // rises only when a load finishes successfully.
    connect(page_, &QWebEnginePage::loadStarted, this, [this] { ready_ = false; });
    connect(page_, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        ready_ = ok;
        emit loaded(ok);
    });
}

MapPage::~MapPage() = default;

bool MapPage::useLocalTiles(const QString& path) {
    QString error;
    const MapTileSchemeHandler* handler =
        MapTileSchemeHandler::install(*page_->profile(), path, &error);
    if (handler == nullptr) {
        lastError_ = error;
        return false;
    }
    QWebEngineScript script;
    script.setName(QStringLiteral("vantrel-local-tiles"));
    script.setInjectionPoint(QWebEngineScript::DocumentCreation);
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setSourceCode(QStringLiteral("window.VANTREL_TILES={url:'%1',maxZoom:%2};")
                             .arg(QLatin1String(kTileUrlTemplate))
                             .arg(handler->maxZoom()));
    // Any earlier script of the same name is removed first, so a second call replaces the URL and
    // zoom instead of injecting both.
    for (const QWebEngineScript& old : page_->scripts().find(script.name())) {
        page_->scripts().remove(old);
    }
    page_->scripts().insert(script);
    return true;
}

void MapPage::load(const QString& programDir, const QString& pageFile) {
    load(mapPageUrl(programDir, pageFile));
}

void MapPage::load(const QUrl& url) {
    ready_ = false;
    page_->load(url);
}

bool MapPage::call(const QString& name, const QStringList& args,
                   std::function<void(const QVariant&)> result) {
    CWebPage script(page_);
    if (!script.callJScript(name, args, std::move(result))) {
        lastError_ = script.lastError();
        return false;
    }
    return true;
}

int MapPage::callMany(const QList<QPair<QString, QStringList>>& calls) {
    CWebPage script(page_);
    // With no loaded page nothing is sent, and every call counts as skipped.
    if (!script.getScript()) {
        return int(calls.size());
    }
    QString text;
    int skipped = 0;
    for (const auto& [name, args] : calls) {
        const auto one = scriptCallText(name, args);
        // A call whose text cannot be formed is counted and left out; the rest still go.
        if (!one) {
            ++skipped;
            continue;
        }
        // One failing call must not stop the rest.
        text += QStringLiteral("try{") + *one + QStringLiteral("}catch(e){}\n");
    }
    // If no call could be formed, nothing is sent to the page.
    if (!text.isEmpty()) {
        page_->runJavaScript(text);
    }
    return skipped;
}

} // namespace vantrel
