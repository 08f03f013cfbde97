#pragma once

#include <string>
#include <string_view>

namespace norv {

// The program's folders, UTF-16, each ending with '/' once set. The first three are set once by
// setupUserDataFolders on the GUI thread, before any other thread reads them.
extern std::u16string programFolder;   // the executable's folder (plug-ins, camera database)
extern std::u16string userDataFolder;  // settings file, presets, user camera database
extern std::u16string documentsFolder; // default of the remembered folders; empty when unknown

// The folder of the files the program ships that are no code (its catalogues, its camera database,
// its manuals): beside the program in a build tree, and in an install, where the program lives in
// <prefix>/lib/quillmere/, the architecture-independent <prefix>/share/quillmere/ when it is there.
// `folder` ends with '/', and so does the answer.
std::u16string shippedDataFolder(std::u16string_view folder);
std::u16string shippedDataFolder(); // of programFolder

// Finds the three folders and creates the per-user data folder (mode 0700: the settings may hold
// access keys): the organisation's configuration folder plus "Quillmere3". A data folder that
// cannot be created is reported once on stderr. Without `createMissing` (a run that ends on its
// own and writes nothing but its outputs) nothing is created: missing folders stay missing.
void setupUserDataFolders(bool createMissing = true);

// The settings file, userDataFolder + "Quillmere.INI", as a UTF-8 path.
std::string settingsFilePath();

// Probes a folder by writing, reading back and deleting a small file. 0: usable; 1: the file
// cannot be created or written; 2: it cannot be read (it is deleted); 3: what was read differs
// (it is deleted); 4: it cannot be deleted.
int checkFolderWritable(std::u16string_view folder);

// Sets up the working temporary folder: a folder private to this user (mode 0700, never a planted
// link) named "pano_temp-<user id>" inside the base folder, which is the system's temporary
// folder when `useSystemTemp` is set, else `chosenFolder`. When the chosen base cannot hold it,
// the system's temporary folder is used and *fellBack (when given) is set to 1. Returns false
// when not even that works, or when the folder's shared instance lock cannot be held, which
// another instance's cleaning holds off only briefly (the temporary folder is set all the
// same). GUI thread.
bool setupTempFolder(bool useSystemTemp, std::u16string_view chosenFolder, int* fellBack);

// The working temporary folder and its base, ending with '/'. Before setupTempFolder has run,
// the first use sets up the default (the system's temporary folder). Any thread.
std::u16string tempFolder();
std::u16string tempBaseFolder();
// The temporary folder as a zero-terminated text that stays valid for the rest of the process
// (HostCallbacks::tempFolder). Any thread.
const char16_t* tempFolderText();

// Removes the leftover cache images (*.bmp, *.jpg; not sub-folders or other files) and the swap
// files of earlier runs (crashed or killed ones leave theirs) from the temporary folder, unless
// another instance of the program uses that folder, and
// marks the folder as used by this instance for the rest of the run. Files that cannot be
// deleted stay without a message.
void cleanTempFolderIfFirstInstance();
// Removes the fresh private folders this run made because another user held the usual name (no
// other run uses them), with what is left in them. At the end of the run.
void removeFreshTempFolders();
// Lets the temporary folders go at the end of the run: the lock file of each folder the run held
// (the system's and the one the settings named) is removed when no other instance holds it (it is
// made again by the next run), so a run leaves nothing of its own there.
void releaseTempFolder();

} // namespace norv
