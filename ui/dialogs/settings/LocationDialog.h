#pragma once

#include "engine/project/GeoLocation.h"

#include <QDialog>

namespace norv {
class PanoDocument;
}

class QDialogButtonBox;
class QLabel;
class QLineEdit;

// Adds or edits a document's geotag ("Standort bearbeiten (Geotagging)"): position, image
// direction and altitude, each read when its field is left. Works on its own copy; the opener
// takes `geotag` back after OK. GUI thread.
class LocationDialog : public QDialog
{
    Q_OBJECT

public:
    LocationDialog(const norv::GeoLocation& documentGeotag, QWidget* parent = nullptr);

    norv::GeoLocation geotag;

    QLabel* textLabel;
    QLineEdit *latitudeEdit, *longitudeEdit, *directionEdit, *altitudeEdit;
    QLabel *latitudeLabel, *longitudeLabel, *directionLabel, *altitudeLabel;
    QDialogButtonBox* buttonBox;

public Q_SLOTS:
    void on_latitudeEdit_editingFinished();
    void on_longitudeEdit_editingFinished();
    void on_directionEdit_editingFinished();
    void on_altitudeEdit_editingFinished();
    void on_buttonBox_accepted();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showCoordinates();
    void showDirection();
    void refuse(const QString& text);
};

// Edits the document's geotag in the dialog; OK takes the new geotag over and marks the project
// changed, so that closing asks to save it. True when the user chose OK.
bool editDocumentLocation(QWidget* parent, norv::PanoDocument& document);
