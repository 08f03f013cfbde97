#pragma once

// Runs the sample rig tool (tools/samplerig) and reads the rig.txt it wrote: the first line split
// at its spaces, then one line per view.

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <gtest/gtest.h>

namespace norv::testsupport {

struct CutRigFile
{
    QStringList head;  // scale <s> hfov <h> focal35 <f> lens <l> fullturn <0|1>
    QStringList views; // file yaw pitch roll exposure red blue
};

// Adds a test failure and returns an empty record when the tool fails.
inline CutRigFile runSampleRig(const QString& program, const QString& folder, const QStringList& arguments)
{
    CutRigFile rig;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        ADD_FAILURE() << "the rig could not be cut: " << process.readAllStandardError().toStdString();
        return rig;
    }
    QFile file(folder + "/rig.txt");
    if (!file.open(QIODevice::ReadOnly)) return rig;
    QTextStream in(&file);
    rig.head = in.readLine().split(' ');
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (!line.isEmpty()) rig.views << line;
    }
    return rig;
}

} // namespace norv::testsupport
