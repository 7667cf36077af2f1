#pragma once
// The folder the scan reads: opened once, its identity and its entries. One
// implementation per platform, chosen by the build; every function reports
// failure through its result.

#include "loco/Locos.h"
#include "Names.h"

#include <filesystem>
#include <functional>
#include <memory>

namespace loco::files {

// One entry met while reading a directory; valid only inside the visit.
// The flags may cost a call to the file system, so they are asked for only
// where a name is of interest.
class DirEntry {
public:
    virtual NativeView Name() const = 0;
    // Anything but a directory that a name can open: files, and links to
    // them. A dangling link counts as no file.
    virtual bool IsFile() const = 0;
    // Carries the hidden, system or volume-label attribute.
    virtual bool IsHiddenOrSystem() const = 0;

protected:
    ~DirEntry() = default;
};

// A folder opened once, and only read: its identity and its entries. What is
// read is what lies in that folder, even where its path is made to lead
// elsewhere meanwhile. On POSIX every step goes through its one descriptor,
// by names relative to it, so a folder renamed or swapped for a link while
// it is open changes nothing. On Windows every step joins a name to the
// folder's full path, and the folder is held open without delete sharing,
// so that Windows refuses to rename or delete it, and so to swap it, while
// it is open.
class Folder {
public:
    // Opens `dir`; an empty path opens nothing (never the current directory).
    explicit Folder(const std::filesystem::path& dir);
    ~Folder();
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool IsOpen() const { return state_ != nullptr; }

    // What tells this folder from any other for as long as it exists: its
    // device and file number (on Windows its volume's serial number and file
    // index). Both 0 where the folder is not open.
    using Id = ScannedFolder;
    Id Identity() const;

    // Visits the entries in the order the platform delivers them, in one
    // pass, without "." and "..". Ends quietly at the first error, keeping
    // what was visited; visits nothing when the folder is not open.
    void ForEachEntry(const std::function<void(const DirEntry&)>& visit) const;

private:
    friend class SwitchRun;
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace loco::files
