#pragma once

#include <QString>

#include <cstdint>

// The camera and lens values a focal preset keeps, in the order of the file's keys, and the
// preset file itself: one "Settings" section of fifteen keys.
struct FocalPresetValues
{
    bool useExif = false;
    int search = 0; // focal-length mode 0..2
    double focalLength = 40.0;
    int range = 30;
    int type = 0; // camera type 0..5
    double filmWidth = 36.0;
    double filmHeight = 24.0;
    bool useConverter = false;
    int converterFactor = 1000; // thousandths
    bool spherical = false;
    int barrelDistortion = 0;
    int srBarrelMode = 1; // 0..4 or 128
    int mrBarrelMode = 1;
    int srFalloffMode = 1;
    int mrFalloffMode = 1;
};

// Writes the fifteen keys into the file (other keys and sections stay); false when the file
// cannot be written.
bool writeFocalPresetFile(const QString& path, const FocalPresetValues& values);

// Reads the file with the defaults of a missing key and the checks of each value; a missing file
// gives the defaults.
FocalPresetValues readFocalPresetFile(const QString& path);

// A preset flag: true when its text begins with "TRUE" or "1".
bool focalPresetFlag(const QString& text);

// The single-row lens type as stored: 128 has the place 2, the types from 2 on move up one.
int encodeSingleRowBarrelMode(int mode);
int decodeSingleRowBarrelMode(int stored);
