/*
 * Finds the monitor's ICC profile bytes, trying the override file first and a property of the X
 * root window second. The X calls go through a table of function pointers, filled from the shared
 * library on first use and kept for later queries; each query opens its own connection and closes
 * it again. A step that fails gives an empty vector, with no reason reported.
 */
#include "platform/display.h"

#include "platform/files.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <type_traits>

#if __has_include(<xcb/xcb.h>)
#include <xcb/xcb.h>
#define NORV_HAVE_XCB_HEADER 1
#endif

namespace platform {

namespace {

#ifdef NORV_HAVE_XCB_HEADER

// The few X client calls needed, bound at run time so the program starts without X libraries.
struct XcbLibrary
{
    // decltype takes the exact signatures from the header without referring to the functions
    // themselves, so nothing has to be linked.
    decltype(&xcb_connect) connect = nullptr;
    decltype(&xcb_connection_has_error) hasError = nullptr;
    decltype(&xcb_disconnect) disconnect = nullptr;
    decltype(&xcb_get_setup) getSetup = nullptr;
    decltype(&xcb_setup_roots_iterator) rootsIterator = nullptr;
    decltype(&xcb_screen_next) screenNext = nullptr;
    decltype(&xcb_intern_atom) internAtom = nullptr;
    decltype(&xcb_intern_atom_reply) internAtomReply = nullptr;
    decltype(&xcb_get_property) getProperty = nullptr;
    decltype(&xcb_get_property_reply) getPropertyReply = nullptr;
    decltype(&xcb_get_property_value) propertyValue = nullptr;
    decltype(&xcb_get_property_value_length) propertyValueLength = nullptr;
    // Null unless all the pointers above were bound, so testing it alone tells whether they may be
    // called.
    void* handle = nullptr;

    XcbLibrary()
    {
        handle = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        bool ok = true;
        auto bind = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
            ok = ok && fn != nullptr;
        };
        bind(connect, "xcb_connect");
        bind(hasError, "xcb_connection_has_error");
        bind(disconnect, "xcb_disconnect");
        bind(getSetup, "xcb_get_setup");
        bind(rootsIterator, "xcb_setup_roots_iterator");
        bind(screenNext, "xcb_screen_next");
        bind(internAtom, "xcb_intern_atom");
        bind(internAtomReply, "xcb_intern_atom_reply");
        bind(getProperty, "xcb_get_property");
        bind(getPropertyReply, "xcb_get_property_reply");
        bind(propertyValue, "xcb_get_property_value");
        bind(propertyValueLength, "xcb_get_property_value_length");
        // One missing symbol rejects the whole library. Pointers already bound are not reset,
        // which is why callers must look at handle first.
        if (!ok) {
            dlclose(handle);
            handle = nullptr;
        }
    }
    ~XcbLibrary()
    {
        if (handle)
            dlclose(handle);
    }
    // A copy would close the same handle twice.
    XcbLibrary(const XcbLibrary&) = delete;
    XcbLibrary& operator=(const XcbLibrary&) = delete;
};

std::vector<std::uint8_t> readRootProperty(const XcbLibrary& x, const char* displayName)
{
    std::vector<std::uint8_t> bytes;
    int screenNumber = 0;
    xcb_connection_t* c = x.connect(displayName, &screenNumber);
    // xcb_connect never returns null; a failed connection reports an error and must still be freed.
    struct Closer
    {
        const XcbLibrary& x;
        xcb_connection_t* c;
        // Runs on each return below, the failed connection included.
        ~Closer() { x.disconnect(c); }
    } closer{x, c};
    if (x.hasError(c))
        return bytes;

    xcb_screen_iterator_t screens = x.rootsIterator(x.getSetup(c));
    // The connection gives the screen number from the display name: ":0.1" yields 1, so one step
    // is taken. With a single screen that step brings rem to 0 and the check below returns empty.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) x.screenNext(&screens);
    if (screens.rem <= 0 || !screens.data)
        return bytes;
    const xcb_window_t root = screens.data->root;

    static const char atomName[] = "_ICC_PROFILE";
    // The 1 asks only for an existing atom, so the server creates none and answers XCB_ATOM_NONE
    // if the name is unknown. The length leaves out the terminating null: 13 - 1 = 12. Replies are
    // allocated with malloc and belong to the caller, hence std::free.
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        x.internAtomReply(c, x.internAtom(c, 1, sizeof atomName - 1, atomName), nullptr), &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return bytes;

    // Lengths are in 32-bit units; ask for one unit more than allowed to see an oversized one.
    const std::uint32_t maxUnits = std::uint32_t(maxMonitorProfileBytes / 4) + 1;
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        x.getPropertyReply(c, x.getProperty(c, 0, root, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, maxUnits),
                           nullptr),
        &std::free);
    // Format 8 means the property is a plain byte array. A nonzero bytes_after means it did not
    // fit into the units asked for.
    if (!reply || reply->format != 8 || reply->bytes_after != 0)
        return bytes;
    // Still needed after the bytes_after check: the extra unit lets a property up to 4 bytes over
    // the limit arrive complete.
    const int length = x.propertyValueLength(reply.get());
    if (length <= 0 || std::size_t(length) > maxMonitorProfileBytes)
        return bytes;
    const auto* value = static_cast<const std::uint8_t*>(x.propertyValue(reply.get()));
    bytes.assign(value, value + length);
    return bytes;
}

#endif

} // namespace

std::vector<std::uint8_t> x11RootWindowIccProfile(const std::string& displayName)
{
#ifdef NORV_HAVE_XCB_HEADER
    const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
    if (!name || !*name)
        return {};
    // Initialised once even with several threads calling; a failed load is remembered too and not
    // tried again.
    static const XcbLibrary library; // loaded once, kept for the process
    if (!library.handle)
        return {};
    return readRootProperty(library, name);
#else
    (void)displayName;
    return {};
#endif
}

std::vector<std::uint8_t> monitorIccProfile(const std::string& overridePath)
{
    if (!overridePath.empty()) {
        std::string bytes;
        // An unreadable, oversized or empty override is not an error: control falls through to the
        // X property.
        if (readWholeFile(overridePath, maxMonitorProfileBytes, bytes) == ReadResult::Ok && !bytes.empty())
            return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    }
    return x11RootWindowIccProfile({});
}

} // namespace platform
