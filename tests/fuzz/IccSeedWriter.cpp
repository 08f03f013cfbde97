// Writes the seed profiles of the ICC fuzz target into the folder given as the only argument:
// the kinds a camera, a scanner or a monitor hands over (matrix-shaper RGB with parametric and
// tabulated curves, grey, Lab and XYZ identities, version 2 and 4 headers), so the fuzzer starts
// from every tag layout the wrapper reads instead of from nothing.
#include <lcms2.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool save(cmsHPROFILE profile, const std::string& path)
{
    if (!profile)
        return false;
    const bool ok = cmsSaveProfileToFile(profile, path.c_str()) != 0;
    cmsCloseProfile(profile);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    bool ok = save(cmsCreate_sRGBProfile(), folder + "srgb-v4.icc");

    cmsHPROFILE v2 = cmsCreate_sRGBProfile();
    cmsSetProfileVersion(v2, 2.1);
    ok = save(v2, folder + "srgb-v2.icc") && ok;

    // Adobe RGB (1998) primaries with a gamma of 563/256, as published.
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE adobe = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    ok = save(cmsCreateRGBProfile(&d65, &adobe, curves), folder + "adobe-rgb.icc") && ok;

    // A tabulated curve (4096 entries) instead of a parametric one.
    std::vector<cmsUInt16Number> table(4096);
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = cmsUInt16Number(65535.0 * (double(i) / 4095.0) * (double(i) / 4095.0));
    cmsToneCurve* tabulated = cmsBuildTabulatedToneCurve16(nullptr, cmsUInt32Number(table.size()), table.data());
    cmsToneCurve* tabulatedCurves[3] = {tabulated, tabulated, tabulated};
    ok = save(cmsCreateRGBProfile(&d65, &adobe, tabulatedCurves), folder + "rgb-table.icc") && ok;
    ok = save(cmsCreateGrayProfile(cmsD50_xyY(), gamma), folder + "grey.icc") && ok;
    cmsFreeToneCurve(tabulated);
    cmsFreeToneCurve(gamma);

    ok = save(cmsCreateLab4Profile(nullptr), folder + "lab-v4.icc") && ok;
    ok = save(cmsCreateLab2Profile(nullptr), folder + "lab-v2.icc") && ok;
    ok = save(cmsCreateXYZProfile(), folder + "xyz.icc") && ok;
    return ok ? 0 : 1;
}
