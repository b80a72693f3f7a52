/*
 * A dialog for placing one member's map marker: two six-decimal spin boxes for longitude and
 * latitude, filled from the starting point, with OK and Cancel. The caller reads position() once
 * the dialog is accepted, and memberName returns the name given at construction.
 */
#include "views/map/CDlgMemMapMarker.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>

namespace vantrel {

CDlgMemMapMarker::CDlgMemMapMarker(const QString& name, GeoPoint start, Language language,
                                   QWidget* parent)
    : QDialog(parent), name_(name) {
    setWindowTitle(text(MessageId::MenuMapMarker, language) + QStringLiteral(" - ") + name);
    // Both boxes share this setup: six decimals and a step of 0.001 degree. The range is
    // symmetric, ±180 for longitude and ±90 for latitude, and QDoubleSpinBox clamps a start value
    // outside it.
    auto make = [this](double limit, double value) {
        auto* box = new QDoubleSpinBox(this);
        box->setDecimals(6);
        box->setRange(-limit, limit);
        box->setSingleStep(0.001);
        box->setValue(value);
        return box;
    };
    longitude_ = make(180, start.lng);
    latitude_ = make(90, start.lat);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* form = new QFormLayout(this);
    form->addRow(text(MessageId::MapMarkerLongitude, language), longitude_);
    form->addRow(text(MessageId::MapMarkerLatitude, language), latitude_);
    form->addRow(buttons);
}

GeoPoint CDlgMemMapMarker::position() const {
    // The point is built longitude first, the same order in which start.lng and start.lat fill the
    // boxes.
    return {longitude_->value(), latitude_->value()};
}

} // namespace vantrel
