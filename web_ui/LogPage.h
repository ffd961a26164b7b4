#pragma once

#include "httpd/tarvik.h"

// The installer's log as a file to download.
namespace log_page {

void logPage(httpd_arg* arg);

} // namespace log_page
