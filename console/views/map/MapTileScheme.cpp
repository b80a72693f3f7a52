/*
 * Registers the tile scheme with WebEngine and answers its requests from a MapTileSource. Each GET
 * path is parsed into a tile position and looked up, and the tile is returned in a buffer owned by
 * the job. install keeps one handler per profile: it reuses the handler when it already serves the
 * same absolute path, and replaces it otherwise.
 */
#include "views/map/MapTileScheme.h"

#include <QBuffer>
#include <QFileInfo>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace vantrel {

void registerMapTileScheme() {
    // schemeByName returns a scheme with this name only after it has been registered, so a second
    // call does nothing.
    if (QWebEngineUrlScheme::schemeByName(kTileScheme).name() == kTileScheme) {
        return;
    }
    QWebEngineUrlScheme scheme(kTileScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // The pages are local files: they may load from it, nothing else needs to.
    scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}

MapTileSchemeHandler::MapTileSchemeHandler(std::unique_ptr<MapTileSource> source, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), source_(std::move(source)) {}

void MapTileSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    // Each way of failing has its own error: a method other than GET is denied, an unparsable path
    // is invalid, and a tile the source lacks is not found.
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    const auto at = parseTilePath(job->requestUrl().path());
    if (!at) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    auto tile = source_->tile(*at);
    if (!tile) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The buffer is parented to the job, so it is freed together with the job.
    auto* buffer = new QBuffer(job);
    buffer->setData(tile->data);
    job->reply(tile->mimeType, buffer);
}

MapTileSchemeHandler* MapTileSchemeHandler::install(QWebEngineProfile& profile, const QString& path,
                                                    QString* error) {
    const QByteArray scheme(kTileScheme);
    if (auto* existing = qobject_cast<MapTileSchemeHandler*>(
            const_cast<QWebEngineUrlSchemeHandler*>(profile.urlSchemeHandler(scheme)))) {
        // Paths are compared in absolute form, so a relative and a full spelling of the same path
        // reuse one handler.
        if (existing->path_ == QFileInfo(path).absoluteFilePath()) {
            return existing;
        }
        // The old handler is removed before the new source is opened; if opening then fails, the
        // profile is left without a handler.
        profile.removeUrlSchemeHandler(existing);
        existing->deleteLater();
    }
    auto source = MapTileSource::open(path, error);
    if (!source) {
        return nullptr;
    }
    auto* handler = new MapTileSchemeHandler(std::move(source), &profile);
    handler->path_ = QFileInfo(path).absoluteFilePath();
    profile.installUrlSchemeHandler(scheme, handler);
    return handler;
}

} // namespace vantrel
