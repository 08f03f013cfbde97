/*
 * Checks where the monitor's ICC profile is taken from: an override file, else a property on the X
 * root window, else an empty result. DISPLAY is process-wide state, so the tests change it through
 * a scope object that puts it back on exit. The X server case starts a private server, writes the
 * property as a separate client and reads it back, both by display name and through DISPLAY.
 */
#include "platform/display.h"
#include "tests/support/PrivateXServer.h"
#include "tests/support/RequiredReference.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

// Sets or clears an environment variable for the scope.
class EnvScope
{
public:
    EnvScope(const char* name, const char* value) : name(name)
    {
        // The old value is copied before setenv or unsetenv can invalidate getenv's pointer.
        // hadValue keeps an unset variable apart from one set to an empty string.
        if (const char* old = std::getenv(name))
            saved = old, hadValue = true;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvScope()
    {
        if (hadValue)
            setenv(name, saved.c_str(), 1);
        else
            unsetenv(name);
    }

private:
    // Not copied, so the name must outlive the scope; the tests pass literals.
    const char* name;
    std::string saved;
    bool hadValue = false;
};

std::string tempPath(const char* leaf)
{
    return (std::filesystem::temp_directory_path() / (std::to_string(getpid()) + leaf)).string();
}

TEST(MonitorProfile, OverrideFileComesFirst)
{
    const std::string path = tempPath("-monitor.icc");
    const std::vector<std::uint8_t> bytes = {'a', 'c', 's', 'p', 0, 1, 2, 255};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    EnvScope noDisplay("DISPLAY", nullptr);
    EXPECT_EQ(platform::monitorIccProfile(path), bytes);
    std::filesystem::remove(path);
}

TEST(MonitorProfile, HeadlessWithoutOverrideHasNone)
{
    EnvScope noDisplay("DISPLAY", nullptr);
    EXPECT_TRUE(platform::monitorIccProfile("").empty());
    EXPECT_TRUE(platform::monitorIccProfile(tempPath("-missing.icc")).empty());
    // A display nobody serves counts as none, too.
    EXPECT_TRUE(platform::x11RootWindowIccProfile(":9999").empty());
}

using norv::testsupport::PrivateXServer;

// An ASSERT failing here returns from this helper only; the calling test carries on.
void setRootProperty(const std::string& display, const std::vector<std::uint8_t>& bytes)
{
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // 12 is the length of the atom's name; the 0 before it creates the atom if the server lacks
    // it.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_ICC_PROFILE"), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_CARDINAL, 8, bytes.size(),
                        bytes.data());
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // round trip: applied
    std::free(atom);
    xcb_disconnect(c);
}

TEST(MonitorProfile, ReadsTheRootWindowPropertyOfAnXServer)
{
    if (system("command -v Xvfb >/dev/null 2>&1") != 0)
        NORV_SKIP_WITHOUT_REFERENCE() << "Xvfb is not installed";
    PrivateXServer server;
    ASSERT_FALSE(server.display.empty()) << "Xvfb did not start";
    EXPECT_TRUE(platform::x11RootWindowIccProfile(server.display).empty()); // no profile set yet

    // The pattern runs 3, 10, 17 and wraps at 256 (i = 37 gives 262, stored as 6), so lost or
    // shifted chunks would show up.
    std::vector<std::uint8_t> bytes(70000);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(i * 7 + 3);
    setRootProperty(server.display, bytes);
    EXPECT_EQ(platform::x11RootWindowIccProfile(server.display), bytes);
    EnvScope display("DISPLAY", server.display.c_str());
    EXPECT_EQ(platform::monitorIccProfile(""), bytes);
}

} // namespace
