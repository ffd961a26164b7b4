#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

class error;

// The record of an installation in its unsafe phase: the releases and component changes of the run,
// the parameters files it writes and the stages still to do. It is on disk from the start of the
// phase to its end, and as long as the parameters files are, so that a run killed on the way (power
// loss, the OOM killer) is finished by the next one, as dpkg finishes its pending packages; a run that a stop
// signal ends before it changed anything closes it, as its change is cancelled. Each change is written to a
// temporary file in the same directory, synced and renamed.
//
// After a comment, the line "format 3", then one item a line, and last the line "end". An item is a
// keyword and its values, each a double-quoted word with the escapes \\, \" and \xhh (util::escape_c_string),
// so that no value, from the command line or the source, can end or split its line. "stages" and the stages
// still to do, the first one under way; "argument" with one argument of the run's command line, in order;
// "source" with the installation source; "release" with a product id and a release id; "installed" with a
// product id and the version installed when the run began ("" when it was not installed); "install" or
// "remove" with a product id and a component name, then "status" with the installation status the run found
// for that component (AiComponent's number), a product id and the component name; "parameters" with the path
// of a parameters file and, once the run has made it, the digest of its contents. The source is always there.
// Journals of the version before have the line "format 2" and no end line; journals of earlier versions lack
// the format line and hold the values as they are, blank-separated, the last one running to the end of the
// line; some lack the arguments, the source, the installed versions and the statuses. Without the end line a
// journal cannot be told whole: only one whose stages are over is read. The arguments and the source may
// hold a user and password: the file is root's alone.
class RunJournal {
public:
    struct Release {
        std::string product;
        std::string id;
    };
    struct Change {
        std::string product;
        std::string component;
        bool remove;
        // The installation status before the change; 0 when it was not recorded.
        int statusFound = 0;
    };

    static const char* const defaultPath;
    static const char* const patchesStage;
    static const char* const examineStage;
    // The stages in the order a run goes through them: the installer's "prep", "pkgs" and "post",
    // then the patches and the examinations after the change.
    static const std::vector<std::string>& stageOrder();

    explicit RunJournal(std::string path = defaultPath);

    // The journal an earlier run left, or null when there is none. Only a regular file that root owns
    // and no one else may write is read: anything else at the path is passed over with a warning. One
    // that cannot be read or understood raises. A run looks it up once, at its start.
    static std::unique_ptr<RunJournal> find(const std::string& path = defaultPath);

    // The stage is under way, the earlier ones are done; the journal is saved.
    void enter(const std::string& stage);
    // The first stage still to do; "" when none is.
    std::string current() const;
    // Whether the stage is still to do.
    bool isDue(const std::string& stage) const;
    // The stages are over. The journal goes, unless parameters files it names are still there: then
    // it stays, without stages, until their owner has removed them (release), so that the next run
    // removes them should this one be killed before. Failures are logged.
    void close();
    // The owner of the parameters files has removed them: the journal that this process closed while
    // they were there goes.
    static void release(const std::string& path = defaultPath);
    // The journal goes, and so do the parameters files it names. Failures are logged.
    void discard();
    // Whether this process left the journal at the path with stages still to do, which need the
    // parameters files it names: they stay with it until a run finishes the stages.
    static bool keepsSteps(const std::string& path = defaultPath);
    // The parameters files it names that are there, whatever they are.
    std::vector<std::string> parametersFilesOnDisk() const;
    // Names the parameters files the run has made, each with the digest of its contents as it is made,
    // and saves the journal.
    void noteParametersFiles(const std::vector<std::string>& files);
    // Whether the parameters file is there as the run made it: with the contents the journal noted. One
    // whose contents were not noted is not.
    bool isParametersFileAsMade(const std::string& file) const;
    // The release ids, joined by ", ", escaped for one line of the console as the source's texts are.
    std::string describeReleases() const;
    // Says that the stages still to do stay noted, for the next run to do first.
    std::string stagesNotedNotice() const;
    void save() const;

    // The command line of the run, less the program; empty when it was not recorded.
    std::vector<std::string> arguments;
    // Empty when it was not recorded.
    std::string source;
    std::vector<Release> releases;
    // Product id to the version installed when the run began, "" for none; a product without an
    // entry was not recorded.
    std::map<std::string, std::string> installedVersions;
    std::vector<Change> changes;
    std::vector<std::string> parametersFiles;
    // The digests of the parameters files' contents as the run made them, by path.
    std::map<std::string, std::string> parametersDigests;

private:
    // Closes the descriptor. Anything but the items above, each once where it names one thing, raises.
    void read(int fd);
    void readItem(const std::string& keyword, const std::vector<std::string>& values,
                  const std::string& line);
    // A "status" line's values, given to the change it names; false when they cannot be read.
    bool readStatus(const std::vector<std::string>& values);
    error unreadable(const std::string& reason) const;

    std::string path;
    // Still to do, in order.
    std::vector<std::string> stages;
};
