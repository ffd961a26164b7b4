/*
 * Keeps the record of installed products and their patches in an XML file under the home
 * directory, loaded once into a process-wide instance. instance() loads the file on first use, and
 * forget() drops the instance so the next call reloads it. registerProduct(), setInstalled() and
 * removeProduct() change the in-memory records and mark them dirty; flush() writes only when
 * dirty. Saving keeps only the newest release of each product id, writes a one-line summary to
 * summaryPath, then writes the XML to a temporary file beside the database, syncs it and renames
 * it over the database.
 */
#include "installer/patches/MUInstalledDB.h"

#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/fileops.h"
#include "common/runtime/tinybind.h"
#include "common/runtime/utf8.h"
#include "installer/patches/MUPatch.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace pt = boost::posix_time;

namespace {

pt::ptime readTime(const std::string& text) {
    try {
        // Any text from_iso_string rejects yields not_a_date_time, so a bad attribute never stops
        // the load.
        return pt::from_iso_string(text);
    } catch (...) {
        return pt::not_a_date_time;
    }
}

pt::ptime now() {
    return pt::second_clock::local_time();
}

[[noreturn]] void raiseDatabaseError(const std::string& text) {
    // errno is captured before the error text is built, so the reported cause stays the one from
    // the failed call.
    const int cause = errno;
    throw error(4, 2, 2, 2) << text << strerror(cause);
}

// A temporary file beside the database, removed unless it was renamed over it.
class DatabaseTempFile {
public:
    explicit DatabaseTempFile(const std::string& dir) : path(dir + "/mudbXXXXXX") {
        const std::string pattern = path;
        // mkostemp replaces the trailing XXXXXX in `path` in place, so `path` names the created
        // file afterwards; O_CLOEXEC keeps the descriptor out of child processes.
        fd = mkostemp(&path[0], O_CLOEXEC);
        if (fd == -1) {
            const int cause = errno;
            Log::stream(3, true) << "DEBUG: mkstemp with template '" << pattern << "' failed.";
            // Logging may change errno, so the mkostemp cause is restored for raiseDatabaseError.
            errno = cause;
            raiseDatabaseError("Can't generate unique file name with mkstemp: ");
        }
    }
    DatabaseTempFile(const DatabaseTempFile&) = delete;
    DatabaseTempFile& operator=(const DatabaseTempFile&) = delete;
    ~DatabaseTempFile() {
        if (fd != -1)
            ::close(fd);
        if (!renamed)
            ::unlink(path.c_str());
    }

    // Writes the document, forces it to disk and closes the file.
    void write(TiXmlDocument& document) {
        const int owned = fd;
        // The descriptor's ownership passes to fileops::File, and the member is reset so the
        // destructor does not close it a second time.
        fd = -1;
        bool saved = false;
        {
            fileops::File file(owned, path, "w");
            // The save counts only if writing, flushing and fsync all succeed; the file is closed
            // at the end of the block, before the check.
            saved = document.SaveFile(file.file) && fflush(file.file) == 0 && fsync(fileno(file.file)) == 0;
        }
        if (!saved)
            throw error(4, 2, 2, 2) << "Can't store installed patches DB to XML file " << path;
    }

    void renameOver(const std::string& target) {
        if (::rename(path.c_str(), target.c_str()) != 0)
            raiseDatabaseError("Can't overwrite " + target + ": ");
        renamed = true;
    }

    std::string path;

private:
    int fd = -1;
    bool renamed = false;
};

TiXmlElement* appendElement(TiXmlNode& parent, const char* name,
                            std::initializer_list<std::pair<const char*, std::string>> attributes) {
    TiXmlElement element(name);
    for (const auto& attribute : attributes)
        element.SetAttribute(attribute.first, attribute.second);
    // InsertEndChild inserts a copy of the local element, so the pointer returned refers to the
    // copy held in the tree.
    return parent.InsertEndChild(element)->ToElement();
}

} // namespace

const char* const MUInstalledDB::summaryPath = "/var/cordavine/installed-patches";

namespace {

std::unique_ptr<MUInstalledDB>& loadedDatabase() {
    static std::unique_ptr<MUInstalledDB> database;
    return database;
}

} // namespace

MUInstalledDB& MUInstalledDB::instance() {
    std::unique_ptr<MUInstalledDB>& database = loadedDatabase();
    // The instance is stored only after a successful load, so a load that throws leaves it unset
    // and the next call tries again. With no file, the database starts empty.
    if (!database) {
        auto loaded = std::make_unique<MUInstalledDB>();
        const std::string path = getDbPath();
        if (fileops::exists(path))
            loaded->load(path);
        database = std::move(loaded);
    }
    return *database;
}

void MUInstalledDB::forget() {
    loadedDatabase().reset();
}

std::string MUInstalledDB::getDbPath() {
    return fileops::get_home_dir() + "/.dizadizezeroz/microupdates.xml";
}

void MUInstalledDB::load(const std::string& path) {
    tinybind::Document document(path);
    const tinybind::Element root(document.root("patches"));
    // A default-constructed iterator serves as the end for both the product loop and the patch
    // loop.
    for (tinybind::ChildIterator product(root, "product"), end; product != end; ++product) {
        const tinybind::Element element = *product;
        const pt::ptime installed = readTime(element.attribute("installed-at"));
        const std::string version = element.attribute("version");
        // Saving compares the product versions; an unreadable one is refused here, where it is found.
        Version checked(version);
        // Several entries with the same id and version merge into one record, with their patches
        // appended in file order.
        ProductRecord& record = prod(element.attribute("id"), version, installed);
        for (tinybind::ChildIterator patch(element, "patch"); patch != end; ++patch) {
            const tinybind::Element item = *patch;
            const pt::ptime patchInstalled = readTime(item.attribute("installed-at"));
            record.patches.push_back(PatchRecord{Version(item.attribute("version")),
                                                 item.attribute("timestamp"), patchInstalled,
                                                 item.attribute("revision")});
        }
    }
}

// This is a linear search that returns the first record matching both id and version.
const MUInstalledDB::ProductRecord* MUInstalledDB::find(const std::string& id,
                                                        const std::string& version) const {
    for (const ProductRecord& record : records)
        if (record.id == id && record.version == version)
            return &record;
    return nullptr;
}

MUInstalledDB::ProductRecord& MUInstalledDB::prod(const std::string& id, const std::string& version,
                                                  pt::ptime installedAt) {
    for (ProductRecord& record : records)
        if (record.id == id && record.version == version)
            return record;
    Log::stream(3, true) << "MUInstalledDB::prod new entry";
    // A negative-infinity time is replaced by the current time.
    if (installedAt.is_neg_infinity())
        installedAt = now();
    // Records live in a std::list, so references and pointers handed out stay valid while more
    // records are added.
    records.push_back(ProductRecord{id, version, installedAt, {}});
    return records.back();
}

void MUInstalledDB::registerProduct(const std::string& id, const std::string& version) {
    // An already known product is a no-op and does not mark the database dirty.
    if (find(id, version))
        return;
    prod(id, version, now());
    dirty = true;
}

void MUInstalledDB::setInstalled(const MUPatch& patch) {
    Log::stream(3, true) << "MUInstalledDB::setInstalled: append " << patch.toString();
    ProductRecord& record = prod(patch.getProductId(), patch.getProductVersion());
    record.patches.push_back(
        PatchRecord{patch.getVersion(), patch.getTimestamp(), now(), patch.getRevision()});
    // Every record is trimmed to its last patch, so after appending 1.1 to a record holding [1.0]
    // it holds only [1.1].
    keepLastPatches();
    dirty = true;
}

void MUInstalledDB::removeProduct(const std::string& id) {
    const std::list<ProductRecord>::size_type before = records.size();
    // Removes every version of the product. The database is marked dirty only if something was
    // actually removed.
    records.remove_if([&id](const ProductRecord& record) { return record.id == id; });
    if (records.size() != before) {
        Log::stream(3, true) << "MUInstalledDB::removeProduct " << utf8::one_line_text(id);
        dirty = true;
    }
}

void MUInstalledDB::keepLastPatches() {
    for (ProductRecord& record : records)
        if (record.patches.size() > 1)
            record.patches.erase(record.patches.begin(), record.patches.end() - 1);
}

bool MUInstalledDB::isInstalledOrNewer(const MUPatch& patch) const {
    const ProductRecord* record = find(patch.getProductId(), patch.getProductVersion());
    if (!record)
        return false;
    for (const PatchRecord& installed : record->patches)
        if (installed.version.compare(patch.getVersion()) >= 0)
            return true;
    return false;
}

bool MUInstalledDB::isInstalled(const MUPatch& patch) const {
    const ProductRecord* record = find(patch.getProductId(), patch.getProductVersion());
    if (!record)
        return false;
    for (const PatchRecord& installed : record->patches)
        if (installed.version == patch.getVersion())
            return true;
    return false;
}

const MUInstalledDB::PatchRecord* MUInstalledDB::lastPatch(const std::string& id,
                                                           const std::string& version) const {
    const ProductRecord* record = find(id, version);
    return record && !record->patches.empty() ? &record->patches.back() : nullptr;
}

pt::ptime MUInstalledDB::installedAt(const std::string& id, const std::string& version) const {
    const ProductRecord* record = find(id, version);
    // An unknown product yields not_a_date_time.
    return record ? record->installedAt : pt::ptime(pt::not_a_date_time);
}

void MUInstalledDB::flush() {
    Log::stream(3, true) << "MUInstalledDB::flush entry";
    if (!dirty)
        return;
    save_db_to_file(getDbPath());
    dirty = false;
}

std::vector<const MUInstalledDB::ProductRecord*> MUInstalledDB::newestReleases() const {
    std::map<std::string, const ProductRecord*> newest;
    for (const ProductRecord& record : records) {
        // The first pass keeps, per id, the record with the highest Version. The second pass keeps
        // every record whose version compares equal to that one, in list order, so with 1.0 and
        // 2.0 of one id only 2.0 is written.
        const ProductRecord*& best = newest[record.id];
        if (!best || Version(record.version) > Version(best->version))
            best = &record;
    }
    std::vector<const ProductRecord*> written;
    for (const ProductRecord& record : records)
        if (Version(record.version) == Version(newest[record.id]->version))
            written.push_back(&record);
    return written;
}

void MUInstalledDB::save_db_to_file(const std::string& path) const {
    Log::stream(3, true) << "MUInstalledDB::save_db_to_file entry";
    // With no records and no file, nothing is created. An existing file is rewritten even when the
    // records are empty.
    if (records.empty() && !fileops::exists(path))
        return;

    std::string dir = fileops::dirname(path);
    if (dir.empty())
        dir = path.compare(0, 1, "/") == 0 ? "/" : ".";
    if (fileops::exists(dir) && !fileops::is_directory(dir)) {
        Log::stream(0, true) << "ERROR: path " << dir << " exists, but it is not directory";
        throw error(4, 2, 2, 2) << "Path " << dir << " exists, but it is not a directory";
    }
    if (!fileops::exists(dir) && !fileops::create_directory(dir)) {
        const std::string text = Messages().format("err_mkdir", dir, strerror(EEXIST));
        Log::stream(0, true) << "ERROR: " << text;
        throw error(4, 2, 2, 2) << text;
    }

    // Older releases are left out of the file but stay in memory until the next load.
    const std::vector<const ProductRecord*> written = newestReleases();
    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", "yes"));
    TiXmlElement* root = document.InsertEndChild(TiXmlElement("patches"))->ToElement();
    for (const ProductRecord* record : written) {
        TiXmlElement* product = appendElement(*root, "product",
                                              {{"id", record->id},
                                               {"version", record->version},
                                               {"installed-at", pt::to_iso_string(record->installedAt)}});
        for (const PatchRecord& patch : record->patches)
            appendElement(*product, "patch",
                          {{"version", patch.version.toString()},
                           {"timestamp", patch.timestamp},
                           {"installed-at", pt::to_iso_string(patch.installedAt)},
                           {"revision", patch.revision}});
    }
    // The summary is written before the database, and its failures are only logged, so it can
    // change even when the database write then fails.
    saveSummary(written);

    // The destructor removes the temporary file if writing or renaming fails, which leaves the
    // previous database untouched.
    DatabaseTempFile temp(dir);
    temp.write(document);
    temp.renameOver(path);
}

void MUInstalledDB::saveSummary(const std::vector<const ProductRecord*>& written) {
    std::string line;
    for (const ProductRecord* record : written)
        for (const PatchRecord& patch : record->patches)
            line += (line.empty() ? "" : " ") + record->id + "-" + record->version + "-" +
                    patch.version.toString();
    try {
        // Creating the directory and writing the file are best effort: both error kinds are caught
        // below and only logged.
        fileops::create_directory(fileops::dirname(summaryPath));
        fileops::write_file(summaryPath, line, 0644, true);
    } catch (const error& e) {
        Log::stream(2, true) << "Unable to save installed patches summary: " << e.getText();
    } catch (const std::exception& e) {
        Log::stream(2, true) << "Unable to save installed patches summary: " << e.what();
    }
}
