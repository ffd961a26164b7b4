#include "common/packages/PackageCacheReader.h"

#include "common/packages/DeferredFiles.h"
#include "common/packages/DependencyLogical.h"
#include "common/packages/Package.h"
#include "common/runtime/Log.h"
#include "common/runtime/Messages.h"
#include "common/runtime/error.h"
#include "common/runtime/util.h"

#include <cctype>
#include <cstring>

namespace {

error formatError(const char* key) {
    return error(error::repository, 1, 1, 3) << Messages().getMessage(key);
}

// Far beyond the largest package (a hundred thousand files take three lines each); a text that
// does not end its record, such as an unpacked bomb from a server, stops here instead of taking
// all memory.
constexpr size_t max_record_lines = 3000000;

bool isSingleTag(char tag) {
    return tag != '\0' && strchr("ABEFLMNSVfs", tag) != nullptr;
}

} // namespace

PackageCacheReader::PackageCacheReader(FILE* file, int* lineCounter, std::string* recordText)
    : input(file), lineCounter(lineCounter), recordText(recordText), fileRecords(scratch()) {}

// One buffer per thread for the file entries of the record being read, so that its room is kept
// from record to record. It starts large enough for the file lists of big packages (tens of
// thousands of files): the pages it never uses are never touched, while growing it step by step
// would touch fresh memory at every step.
std::string& PackageCacheReader::scratch() {
    thread_local std::string records = [] {
        std::string room;
        room.reserve(size_t(8) << 20);
        return room;
    }();
    return records;
}

bool PackageCacheReader::atRecord(FILE* file) {
    int c;
    while ((c = fgetc(file)) != EOF && isspace(c)) {
    }
    if (c == EOF)
        return false;
    ungetc(c, file);
    return true;
}

std::unique_ptr<Package> PackageCacheReader::readRecord() {
    fileRecords.clear();
    fileCount = 0;
    recordLines = 0;
    try {
        readRecordLines();
    } catch (error& e) {
        e.addLine(error::repository, 1, 1, 3)
            << "Error in Package::createFromCache: input line  " << *lineCounter << ": " << line;
        throw;
    }
    return std::move(package);
}

void PackageCacheReader::readRecordLines() {
    for (;;) {
        if (!readLine()) {
            Log::stream(1, true) << "createFromCache(): package must terminated with 'X'";
            throw formatError("err_cache_unexpend");
        }
        if (isSingleTag(tag)) {
            storeSingleTag();
            continue;
        }
        switch (tag) {
        case 'R':
            makePackage();
            package->addRequire(valueString());
            break;
        case 'C':
            makePackage();
            package->addConflict(valueString());
            break;
        case 'O':
            makePackage();
            package->addObsolete(valueString());
            break;
        case 'P':
            makePackage();
            readProvide();
            break;
        case 'X':
            makePackage();
            package->trimLists();
            if (!fileRecords.empty())
                package->deferFiles(fileRecords, fileCount);
            return;
        default:
            Log::stream(0, true) << "Warning: unknow tag in cache, whole line is: " << line << "'";
            break;
        }
    }
}

bool PackageCacheReader::readLine() {
    for (;;) {
        // Longer lines arrive in pieces, each taken as a line of its own.
        std::string_view piece;
        if (!input.next(piece))
            return false;
        ++*lineCounter;
        // The cache text is written by programs, in no locale: blanks are the ASCII ones.
        const std::string_view text = util::trim_view(piece);
        if (recordText) {
            lineTextStart = recordText->size();
            recordText->append(text).push_back('\n');
        }
        if (!text.empty() && text[0] == '#')
            continue;
        line.assign(text);
        // rpm writes "(none)" for a tag the package does not have. Most lines have no '(' at all.
        if (text.find('(') != std::string_view::npos)
            for (size_t at; (at = line.find("(none)")) != std::string::npos;)
                line.erase(at, 6);
        if (++recordLines > max_record_lines) {
            Log::stream(1, true) << "createFromCache(): package not terminated with 'X' within "
                                 << max_record_lines << " lines";
            throw formatError("err_cache_unexpend");
        }
        if (line.size() < 2)
            throw formatError("err_cache_shortline");
        if (line[1] != ':')
            throw formatError("err_cache_semicolon");
        tag = line[0];
        value = util::ltrim_view(std::string_view(line).substr(2));
        return true;
    }
}

const std::string& PackageCacheReader::valueString() {
    valueCopy.assign(value);
    return valueCopy;
}

void PackageCacheReader::storeSingleTag() {
    if (package) {
        Log::stream(1, true) << "Invalid cache format: multi-occured fields mixed with single-occured fields";
        Log::stream(2, true) << "Error in Package::createFromCache: input line  " << *lineCounter << ":"
                             << line;
        throw formatError("err_cache_semicolon");
    }
    std::string& stored = singleTags[tag];
    if (!stored.empty()) {
        Log::stream(1, true) << "Invalid cache format: tag '" << tag << "' occured twice, second in '" << line
                             << "'";
        throw formatError("err_cache_multitag");
    }
    stored = value;
}

void PackageCacheReader::makePackage() {
    if (package)
        return;
    auto single = [this](char t) {
        auto found = singleTags.find(t);
        return found == singleTags.end() ? std::string() : found->second;
    };
    std::string name = single('N');
    if (name.empty())
        name = "nameless";
    if (single('V').empty()) {
        Log::stream log(1, true);
        for (const auto& entry : singleTags)
            log << " '" << entry.first << "=" << entry.second << "'";
        throw formatError("err_cache_pkgvers");
    }
    std::string versionText = single('V');
    if (!single('E').empty())
        versionText = single('E') + ":" + versionText;
    if (!single('L').empty())
        versionText += "-" + single('L');
    std::string arch = single('A');
    if (arch.empty())
        arch = "all";
    std::string fileName = single('F');
    if (fileName.empty())
        fileName = "dummy_filename_" + name + "-" + versionText + ".rpm";

    std::unique_ptr<Package> made = Package::createFromFile(name, versionText, fileName);
    made->setArch(arch);
    if (!single('f').empty())
        made->setInstallTime(util::to_long(single('f')));
    if (!single('B').empty())
        made->setBuildTime(single('B'));
    if (!single('s').empty())
        made->setSize(single('s'));
    if (!single('M').empty())
        made->setMd5(single('M'));
    package = std::move(made);
}

// A provide may be followed by the mode ('m') and digest or link ('5') lines of a file.
void PackageCacheReader::readProvide() {
    const size_t provideText = lineTextStart;
    provide.assign(value);
    modeText.clear();
    digestText.clear();
    for (;;) {
        const int next = input.peek();
        if (next == EOF)
            throw formatError("err_cache_descend");
        if (next != 'm' && next != '5')
            break;
        readLine();
        (tag == 'm' ? modeText : digestText).assign(value);
    }
    if (!modeText.empty() || !digestText.empty()) {
        DeferredFiles::encode(fileRecords, previousFilePath, provide,
                              static_cast<int>(util::to_long(modeText)), digestText);
        ++fileCount;
        if (recordText)
            recordText->resize(provideText);
    } else
        package->addProvide(DependencyLogical::create(provide, package.get()));
}
