#include "engine/host/Folders.h"

#include "platform/console.h"
#include "platform/filelock.h"
#include "platform/folders.h"
#include "platform/paths.h"

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace norv {

std::u16string programFolder;
std::u16string userDataFolder;
std::u16string documentsFolder;

namespace {

namespace fs = std::filesystem;

std::mutex tempMutex;
std::u16string currentTemp;      // guarded by tempMutex
std::u16string currentTempBase;  // guarded by tempMutex
std::deque<std::u16string> tempTexts; // every value handed out by tempFolderText; never shrinks
std::map<std::string, std::unique_ptr<platform::InstanceLock>> folderLocks; // guarded by tempMutex
// The fresh private folders this run made where another user held the usual name, by base: a
// second setup over the same base takes the same one, and the run removes them at its end.
std::map<std::u16string, std::u16string> ownFreshFolders; // guarded by tempMutex

std::u16string withSlash(std::u16string folder)
{
    if (!folder.empty() && folder.back() != u'/')
        folder += u'/';
    return folder;
}

std::u16string tempSubfolderName()
{
    return u"pano_temp-" + platform::fromUtf8(std::to_string(platform::currentUserId())) + u"/";
}

// The private working folder inside `base`, or empty when `base` cannot hold one.
std::u16string preparePrivateFolder(const std::u16string& base)
{
    if (base.empty() || base.front() != u'/')
        return {};
    const std::string base8 = platform::toUtf8(base);
    if (!platform::makeFolders(base8))
        return {};
    const std::u16string folder = base + tempSubfolderName();
    switch (platform::makePrivateFolder(platform::toUtf8(folder))) {
    case platform::PrivateFolder::Ready:
        return folder;
    case platform::PrivateFolder::Foreign: {
        // Someone else holds our usual name (in a shared folder such as /tmp): never use it,
        // take a fresh private folder beside it.
        std::u16string& fresh = ownFreshFolders[base];
        if (!fresh.empty() && platform::makePrivateFolder(platform::toUtf8(fresh.substr(0, fresh.size() - 1))) ==
                                  platform::PrivateFolder::Ready)
            return fresh;
        std::u16string name = tempSubfolderName();
        name.pop_back();
        fresh = platform::fromUtf8(platform::makeUniquePrivateFolder(base8 + platform::toUtf8(name) + "-"));
        return fresh;
    }
    case platform::PrivateFolder::Failed:
        break;
    }
    return {};
}

platform::InstanceLock& lockFor(const std::string& folder)
{
    std::unique_ptr<platform::InstanceLock>& lock = folderLocks[folder];
    if (!lock)
        lock = std::make_unique<platform::InstanceLock>();
    return *lock;
}

std::string lockPath(const std::string& folder)
{
    return folder + ".instance.lock";
}

std::string lockPath(const std::u16string& folder)
{
    return lockPath(platform::toUtf8(folder));
}

// Takes the shared hold that tells other instances this one keeps files in the folder. Another
// instance holds the lock exclusively only while it cleans, so a refusal is waited out; going on
// without the hold would let a later instance delete this one's images.
bool holdSharedWaiting(platform::InstanceLock& lock, const std::string& path)
{
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (lock.holdShared(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool setupLocked(bool useSystemTemp, std::u16string_view chosenFolder, int* fellBack)
{
    const std::u16string systemTemp = withSlash(platform::systemTempFolder());
    std::u16string base = useSystemTemp ? systemTemp : withSlash(std::u16string(chosenFolder));
    std::u16string folder = preparePrivateFolder(base);
    bool ok = true;
    if (folder.empty()) {
        if (fellBack)
            *fellBack = 1;
        base = systemTemp;
        folder = preparePrivateFolder(base);
        if (folder.empty()) {
            folder = base + tempSubfolderName();
            ok = false;
        }
    }
    currentTempBase = base;
    currentTemp = folder;
    if (ok)
        ok = holdSharedWaiting(lockFor(platform::toUtf8(folder)), lockPath(folder));
    return ok;
}

void ensureTempLocked()
{
    if (currentTemp.empty())
        setupLocked(true, {}, nullptr);
}

} // namespace

// The folder the save dialogs propose must exist: the desktop's documents folder, created when
// a new account has none yet, else the home folder.
static std::string usableDocumentsFolder(bool createMissing)
{
    const std::string documents = platform::userDocumentsFolder();
    std::error_code error;
    if (!documents.empty() && (createMissing ? platform::makeFolders(documents) : fs::is_directory(documents, error)))
        return documents;
    return platform::homeFolder();
}

std::u16string shippedDataFolder(std::u16string_view folder)
{
    constexpr std::u16string_view installed = u"/lib/quillmere/";
    if (folder.size() > installed.size() && folder.substr(folder.size() - installed.size()) == installed) {
        std::u16string shared(folder.substr(0, folder.size() - installed.size()));
        shared += u"/share/quillmere/";
        std::error_code error;
        if (fs::is_directory(platform::toPath(shared), error)) return shared;
    }
    return std::u16string(folder);
}

std::u16string shippedDataFolder()
{
    return shippedDataFolder(programFolder);
}

void setupUserDataFolders(bool createMissing)
{
    programFolder = platform::fromUtf8(platform::executableFolder());
    documentsFolder = platform::fromUtf8(usableDocumentsFolder(createMissing));
    const std::string config = platform::userConfigFolder();
    if (config.empty()) {
        platform::writeStderr("Quillmere: no home folder is known; settings will not be kept\n");
        userDataFolder.clear();
        return;
    }
    const std::string folder = config + "Corvane/Quillmere3/";
    std::error_code error;
    if (createMissing && !fs::is_directory(folder, error)) {
        fs::create_directories(folder, error);
        if (!error)
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
        if (error)
            platform::writeStderr("Quillmere: cannot create the settings folder " + folder + ": " +
                                  error.message() + "\n");
    }
    userDataFolder = platform::fromUtf8(folder);
}

std::string settingsFilePath()
{
    return userDataFolder.empty() ? std::string() : platform::toUtf8(userDataFolder) + "Quillmere.INI";
}

int checkFolderWritable(std::u16string_view folder)
{
    if (folder.empty())
        return 1;
    const std::string path = platform::toUtf8(withSlash(std::u16string(folder))) + "QuillmereRW.txt";
    const std::string line = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::error_code error;
    {
        std::ofstream out(path);
        if (!out)
            return 1;
        out << line << '\n';
        out.flush();
        if (!out) {
            out.close();
            fs::remove(path, error);
            return 1;
        }
    }
    std::string readBack;
    bool opened;
    {
        std::ifstream in(path);
        opened = bool(in);
        if (opened)
            std::getline(in, readBack);
    }
    const bool removed = fs::remove(path, error) && !error;
    if (!removed)
        return 4;
    if (!opened)
        return 2;
    return readBack == line ? 0 : 3;
}

bool setupTempFolder(bool useSystemTemp, std::u16string_view chosenFolder, int* fellBack)
{
    std::lock_guard lock(tempMutex);
    return setupLocked(useSystemTemp, chosenFolder, fellBack);
}

std::u16string tempFolder()
{
    std::lock_guard lock(tempMutex);
    ensureTempLocked();
    return currentTemp;
}

std::u16string tempBaseFolder()
{
    std::lock_guard lock(tempMutex);
    ensureTempLocked();
    return currentTempBase;
}

const char16_t* tempFolderText()
{
    std::lock_guard lock(tempMutex);
    ensureTempLocked();
    if (tempTexts.empty() || tempTexts.back() != currentTemp)
        tempTexts.push_back(currentTemp);
    return tempTexts.back().c_str();
}

namespace {

// A swap file of a stream image: "<process id>_<image address>_<group>", the first two in hex.
// Returns the process id, or -1 for any other name.
long long swapFileOwner(const std::string& name)
{
    const std::size_t first = name.find('_'), second = name.find('_', first + 1);
    if (first == 0 || first == std::string::npos || second == std::string::npos || second == first + 1 ||
        second + 1 == name.size() || first > 15)
        return -1;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (i == first || i == second)
            continue;
        if (i > second ? !(c >= '0' && c <= '9') : !hex)
            return -1;
    }
    return std::stoll(name.substr(0, first), nullptr, 16);
}

} // namespace

void removeFreshTempFolders()
{
    std::lock_guard lock(tempMutex);
    for (auto& [base, folder] : ownFreshFolders) {
        if (folder.empty()) continue;
        const std::string path = platform::toUtf8(folder);
        folderLocks.erase(path); // the lock file goes with the folder
        std::error_code ignored;
        fs::remove_all(fs::path(path), ignored);
    }
    ownFreshFolders.clear();
}

void releaseTempFolder()
{
    std::lock_guard lock(tempMutex);
    // Every folder the run held, not only the last: the system's, taken before the settings named
    // another, holds a lock file of this run too.
    for (auto& [folder, held] : folderLocks)
        if (held) held->removeIfAlone(lockPath(folder));
    folderLocks.clear();
}

void cleanTempFolderIfFirstInstance()
{
    std::lock_guard lock(tempMutex);
    ensureTempLocked();
    const std::string folder = platform::toUtf8(currentTemp);
    platform::InstanceLock& instance = lockFor(folder);
    const bool alone = instance.tryExclusive(lockPath(currentTemp));
    if (alone) {
        std::error_code error;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string ext = it->path().extension().string();
            // Swap files of a run that crashed or was killed; this run's own stay.
            const long long owner = swapFileOwner(it->path().filename().string());
            const bool strandedSwap = owner >= 0 && owner != (long long)platform::currentProcessId();
            if ((ext == ".bmp" || ext == ".jpg" || strandedSwap) &&
                it->symlink_status(error).type() == fs::file_type::regular) {
                std::error_code ignored; // a file that cannot go stays, as it would on any later run
                fs::remove(it->path(), ignored);
            }
        }
    }
    // A failed attempt to take the lock exclusively may have dropped the shared hold.
    holdSharedWaiting(instance, lockPath(currentTemp));
}

} // namespace norv
