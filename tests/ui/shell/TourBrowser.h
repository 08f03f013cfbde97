#pragma once

// Tours opened in headless Chromium (test-only, Debian "chromium") by the driver of the browser
// tests (tests/engine/webexport/browser_driver.js, its path in NORV_BROWSER_DRIVER): the plan of
// pages and steps, the run, and what a page's results show.

#include "tests/ScratchFolder.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <string>

namespace tourbrowser {

inline bool haveBrowser()
{
    return std::system("command -v chromium >/dev/null 2>&1 && command -v node >/dev/null 2>&1") == 0;
}

// axe-core, the checker of the pages' accessibility (test-only, installed by scripts/setup).
inline constexpr const char* axeCoreScript = "/usr/local/share/quillmere-axe/node_modules/axe-core/axe.min.js";

// The other web viewers the tours are written for, as npm has them (test-only, installed by
// scripts/setup).
inline constexpr const char* viewerPackages = "/usr/local/share/quillmere-viewers/node_modules";

inline bool haveTourViewers()
{
    return std::system("test -f /usr/local/share/quillmere-viewers/node_modules/pannellum/build/pannellum.js"
                       " && test -f /usr/local/share/quillmere-viewers/node_modules/marzipano/dist/marzipano.js"
                       " && test -f /usr/local/share/quillmere-viewers/node_modules/@photo-sphere-viewer/"
                       "cubemap-adapter/index.module.js"
                       " && test -f /usr/local/share/quillmere-viewers/node_modules/@photo-sphere-viewer/"
                       "map-plugin/index.module.js") == 0;
}

// One run of the driver over a plan; the results of its pages by name.
inline std::map<std::string, QJsonObject> runBrowser(const ScratchFolder& dir, const QJsonArray& pages)
{
    QJsonObject plan{{"root", QString::fromStdString(dir.path)}, {"pages", pages}, {"totalMs", 540000},
                     {"axe", axeCoreScript}};
    writeBytes(dir.file("plan.json"), QJsonDocument(plan).toJson().toStdString());
    const std::string command = "node '" NORV_BROWSER_DRIVER "' '" + dir.file("plan.json") + "' '" +
                                dir.file("results.json") + "' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "the browser could not be driven";
    const QJsonObject results =
        QJsonDocument::fromJson(QByteArray::fromStdString(readBytes(dir.file("results.json")))).object();
    std::map<std::string, QJsonObject> byName;
    for (const QJsonValue& p : results["pages"].toArray()) byName[p["name"].toString().toStdString()] = p.toObject();
    return byName;
}

inline QJsonObject step(const char* what, QJsonObject more = {})
{
    more.insert("do", what);
    return more;
}

inline void expectQuietPage(const QJsonObject& page)
{
    EXPECT_TRUE(page["loaded"].toBool()) << QJsonDocument(page).toJson().toStdString();
    EXPECT_TRUE(page["errors"].toArray().isEmpty()) << QJsonDocument(page["errors"].toArray()).toJson().toStdString();
    EXPECT_TRUE(page["dialogs"].toArray().isEmpty());
    EXPECT_TRUE(page["opened"].toArray().isEmpty());
    EXPECT_TRUE(page["finalStatus"]["functionErrors"].toArray().isEmpty());
    for (const QJsonValue& s : page["steps"].toArray())
        EXPECT_FALSE(s.toObject().contains("error")) << s["error"].toString().toStdString();
}

// A step that runs axe-core's rules over the page; its value lists the rules the page breaks.
inline QJsonObject axeStep() { return step("axe"); }

inline void expectNoAxeViolation(const QJsonObject& axeResult)
{
    EXPECT_FALSE(axeResult.contains("error")) << axeResult["error"].toString().toStdString();
    EXPECT_TRUE(axeResult["value"].isArray());
    EXPECT_TRUE(axeResult["value"].toArray().isEmpty())
        << QJsonDocument(axeResult["value"].toArray()).toJson(QJsonDocument::Compact).toStdString();
}

// Mean colour of a region of the screenshot, given in fractions of its width and height.
inline std::array<double, 3> regionColour(const std::string& file, double left, double right, double top,
                                          double bottom)
{
    const QImage shot(QString::fromStdString(file));
    std::array<double, 3> sum{};
    int n = 0;
    for (int y = int(shot.height() * top); y < int(shot.height() * bottom); y += 3)
        for (int x = int(shot.width() * left); x < int(shot.width() * right); x += 3) {
            const QRgb c = shot.pixel(x, y);
            sum[0] += qRed(c);
            sum[1] += qGreen(c);
            sum[2] += qBlue(c);
            ++n;
        }
    for (double& v : sum) v /= std::max(n, 1);
    return sum;
}

// Mean colour of the screenshot's central fifth.
inline std::array<double, 3> centreColour(const std::string& file) { return regionColour(file, 0.4, 0.6, 0.4, 0.6); }

// A page the visitor waits on until a change of scene has ended: [the scene, the address's fragment].
inline const char* arrivedExpr =
    "new Promise(function (r) { var v = quilloViewer.viewers[0]._v; (function w() {"
    " if (!v.switching) r([v.sceneName, location.hash]); else setTimeout(w, 50); })(); })";

// A step that waits until the change of scene under way has ended, its value [the scene, the
// address's fragment].
inline QJsonObject arrivedStep() { return step("eval", {{"expr", arrivedExpr}, {"await", true}}); }

// A step that saves the screen as <page>_<i>.png.
inline QJsonObject shotStep(const QString& page, int i)
{
    return step("shot", {{"file", QString("%1_%2.png").arg(page).arg(i)}});
}

// The devices and origins every tour is opened on: a desktop window and an upright phone, each
// from disk and over loopback HTTP.
struct Device
{
    const char* name;
    int width, height;
    bool touch;
};
inline constexpr Device devices[] = {{"desk", 640, 360, false}, {"phone", 390, 844, true}};
inline constexpr const char* origins[] = {"file", "http"};

// A plan of `page` opened on each device from each origin, named <device>_<origin>, with the steps
// `stepsFor(name, device)` gives it.
template <class Steps>
QJsonArray planOnEachDevice(const QString& page, Steps stepsFor)
{
    QJsonArray pages;
    for (const Device& d : devices)
        for (const char* origin : origins) {
            const QString name = QString("%1_%2").arg(d.name, origin);
            pages.append(QJsonObject{{"name", name}, {"origin", origin}, {"page", page}, {"width", d.width},
                                     {"height", d.height}, {"steps", stepsFor(name, d)}});
        }
    return pages;
}

// Runs `check(name, device, page, steps)` on each device's page from each origin of a run, named
// <prefix><device>_<origin>, once the page is held to a quiet load.
template <class Check>
void forEachQuietPage(const std::map<std::string, QJsonObject>& results, const std::string& prefix, Check check)
{
    for (const Device& d : devices)
        for (const char* origin : origins) {
            const std::string name = prefix + d.name + "_" + origin;
            SCOPED_TRACE(name);
            const auto page = results.find(name);
            if (page == results.end()) {
                ADD_FAILURE() << "the page was not opened";
                continue;
            }
            expectQuietPage(page->second);
            check(name, d, page->second, page->second["steps"].toArray());
        }
}

} // namespace tourbrowser
