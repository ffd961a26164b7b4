// The progress page: polls /percentage.html once a second and shows each product's state, its gauge
// and the console output, until no product is waiting or running any more.
'use strict';

var progressFailed = false;

function showElement(id, visible) {
    var element = document.getElementById(id);
    if (element)
        element.hidden = !visible;
}

// The gauge of a running product: p percent filled.
function setGauge(id, percentage) {
    var p = Math.min(parseInt(percentage, 10) || 0, 100);
    var filled = document.getElementById(id + "_filled_part");
    var empty = document.getElementById(id + "_empty_part");
    if (filled)
        filled.style.width = p + "%";
    if (empty)
        empty.style.width = (100 - p) + "%";
    showElement(id + "_start_image_filled", p != 0);
    showElement(id + "_start_image_empty", p == 0);
    showElement(id + "_filled_half1", p != 0);
    showElement(id + "_empty_half1", p == 0);
    showElement(id + "_end_image_filled", p == 100);
    showElement(id + "_end_image_empty", p != 100);
    showElement(id + "_filled_half2", p == 100);
    showElement(id + "_empty_half2", p != 100);
}

// Shows the one element of a product's row that tells its state; true while the product is not done.
function showProductState(product) {
    var id = product.prodId;
    var state = product.status;
    showElement(id + "_waiting", state == "waiting");
    showElement(id + "_inprogress", state == "started");
    showElement(id + "_progress", state == "in_progress");
    showElement(id + "_ok", state == "completed");
    showElement(id + "_error", state == "failed");
    if (state == "in_progress")
        setGauge(id, product.percentage);
    if (state == "failed")
        progressFailed = true;
    return state == "waiting" || state == "started" || state == "in_progress";
}

// A path in the log's lines: a slash where a line or a word begins, or after the hyphen that joins a
// Hebrew prefix to it, up to a blank, a quote or a direction mark, without the punctuation that ends
// the sentence around it.
var logPath = /(^|[\s"'(=-])(\/[^\s"'`\u200e\u200f\u202a-\u202e\u2066-\u2069]*[^\s"'`.,:;!?)\u2026\u200e\u200f\u202a-\u202e\u2066-\u2069])/gm;

// The console output is text: it is added as text, never as markup. A line takes its direction from its
// own text; each path in it is isolated, so that a translated right-to-left line shows the path as it
// reads, its leading slash first.
function appendConsoleOutput(output) {
    var box = document.getElementById("console");
    var rest = 0;
    logPath.lastIndex = 0;
    for (var match = logPath.exec(output); match; match = logPath.exec(output)) {
        var start = match.index + match[1].length;
        box.appendChild(document.createTextNode(output.slice(rest, start)));
        var path = document.createElement("bdi");
        path.textContent = match[2];
        box.appendChild(path);
        rest = start + match[2].length;
    }
    box.appendChild(document.createTextNode(output.slice(rest)));
    box.scrollTop = box.scrollHeight;
}

function finishProgress() {
    showElement("successor", true);
    showElement("inactivity_note", true);
    showElement(progressFailed ? "error_note" : "success_note", true);
    showElement("progress_indicator", false);
}

// Applies one reply; true when another poll is wanted.
function applyProgress(reply) {
    var again = false;
    for (var i = 0; i < reply.length; ++i)
        for (var j = 0; j < reply[i].length; ++j) {
            var item = reply[i][j];
            if ("prodId" in item)
                again = showProductState(item) || again;
            else if ("output" in item)
                appendConsoleOutput(item.output);
        }
    return again;
}

function pollProgress() {
    var request = new XMLHttpRequest();
    request.open("GET", "/percentage.html", true);
    request.onload = function () {
        if (request.status != 200) {
            request.onerror();
            return;
        }
        if (request.responseText == "") {
            setTimeout(pollProgress, 1000);
            return;
        }
        var reply;
        try {
            reply = JSON.parse(request.responseText);
        } catch (e) {
            // Not a progress reply: the session has ended; the page shows the login.
            window.location.reload();
            return;
        }
        if (reply.length != 0 && applyProgress(reply))
            setTimeout(pollProgress, 1000);
        else
            finishProgress();
    };
    request.onerror = function () {
        alert("Server stop responding.\nTry reload page to restore connection.");
    };
    request.send();
}

window.addEventListener("load", function () {
    var box = document.getElementById("console");
    box.style.height = "300px";
    // The log the page came with is shown as the polls' lines are.
    var log = box.textContent;
    box.textContent = "";
    appendConsoleOutput(log);
    pollProgress();
});
