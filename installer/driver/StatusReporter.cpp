/*
 * Writes the shared progress record after a result record, either as XML or as plain text. put
 * opens one ProgressShm and hands the status it reads to helpers that each write one part: in XML
 * mode a single progress element carries the finished and failed flags, the error, and the stage
 * and step parts; in text mode the base record comes first, then the outcome, then the progress
 * lines. Every text taken from the record passes through maskedText, so the user and password in a
 * source address are not shown.
 */
#include "installer/driver/StatusReporter.h"

#include "common/runtime/ProgressShm.h"
#include "common/runtime/util.h"
#include "installer/settings/Options.h"

#include <tinyxml.h>

namespace {

// A text of the record as the status query shows it: the running installer's errors and titles may name
// the source with its user and password.
template <size_t N> std::string maskedText(const char (&field)[N]) {
    return util::without_url_credentials(ProgressShm::getText(field));
}

TiXmlElement progressPart(const char* name, uint32_t number, uint32_t count, const std::string& id,
                          const std::string& title) {
    TiXmlElement part(name);
    // The counter attribute takes the element's own name, so a stage part reads as stage="2"
    // stage_n="5" with its id and title.
    part.SetAttribute(name, std::to_string(number));
    part.SetAttribute(std::string(name) + "_n", std::to_string(count));
    part.SetAttribute("id", id);
    part.SetAttribute("title", title);
    return part;
}

void putXml(const Reporter& record, std::ostream& out, const ProgressStatus& status) {
    TiXmlElement progress("progress");
    if (status.finished)
        progress.SetAttribute("finished", "true");
    if (status.failed) {
        progress.SetAttribute("failed", "true");
        TiXmlElement error("error");
        error.InsertEndChild(TiXmlText(maskedText(status.error_text)));
        progress.InsertEndChild(error);
    }
    progress.InsertEndChild(progressPart("stage", status.stage, status.stage_n, maskedText(status.stage_id),
                                         maskedText(status.stage_title)));
    progress.InsertEndChild(progressPart("step", status.step, status.step_n, maskedText(status.step_id),
                                         maskedText(status.step_title)));
    record.printXml(out, &progress);
}

// How the last run ended, when it has.
void putOutcome(std::ostream& out, const ProgressStatus& status) {
    if (!status.finished)
        return;
    if (status.failed)
        out << "Dizadizezeroz failed: " << maskedText(status.error_text) << "\n";
    else
        out << "Dizadizezeroz finished. \n";
    out << "\n";
}

void putProgress(std::ostream& out, const ProgressStatus& status) {
    // Stage 0 means no stage has started yet, so only the flush is done.
    if (status.stage != 0) {
        out << "Overall progress: " << status.stage << "/" << status.stage_n << ": - "
            << maskedText(status.stage_title) << "\n";
        out << "Current step: " << status.step << "/" << status.step_n << ": - "
            << maskedText(status.step_title) << "\n";
    }
    out.flush();
}

} // namespace

StatusReporter::StatusReporter(int code, const std::string& message) : Reporter(code, message, "") {}

std::ostream& StatusReporter::put(std::ostream& out) const {
    // The status lock is held from the first read to the last.
    ProgressShm shm;
    // All helpers below read through this reference while shm is alive, which is why they run
    // inside put and not after it.
    const ProgressStatus& status = *shm.data();
    if (Reporter::enableXmlOutput) {
        putXml(*this, out, status);
        return out;
    }
    Reporter::put(out);
    out << "\n";
    putOutcome(out, status);
    putProgress(out, status);
    return out;
}
