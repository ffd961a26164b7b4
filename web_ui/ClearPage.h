#pragma once

#include "httpd/tarvik.h"

// Resets the wizard and returns to the summary. Only a form posted with the session's token clears;
// a plain visit, which any site could cause, only returns to the summary.
namespace clear_page {

void clearPage(httpd_arg* arg);

} // namespace clear_page
