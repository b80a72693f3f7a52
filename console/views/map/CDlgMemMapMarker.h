// "Map Marker" for one member: the operator sets where the member's marker
// goes (longitude and latitude, WGS-84), starting from its last known place.
#pragma once

#include "app/Messages.h"
#include "map/MapCoordinates.h"

#include <QDialog>

class QDoubleSpinBox;

namespace vantrel {

class CDlgMemMapMarker : public QDialog {
    Q_OBJECT
public:
    CDlgMemMapMarker(const QString& name, GeoPoint start, Language language,
                     QWidget* parent = nullptr);
    GeoPoint position() const;
    QString memberName() const { return name_; }

private:
    QString name_;
    QDoubleSpinBox* longitude_ = nullptr;
    QDoubleSpinBox* latitude_ = nullptr;
};

} // namespace vantrel
