#pragma once

#include "httpd/tarvik.h"

// The installation progress page "/install_progress.html" and the poll it makes once a second,
// "/percentage.html", which answers each product's state and the console output since the last poll
// as JSON.
void installProgressPage(httpd_arg* arg);
void percentagePage(httpd_arg* arg);
