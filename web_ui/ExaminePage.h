#pragma once

#include "httpd/tarvik.h"

#include <string>

// The examination page "/examine.html": the warnings of the checks run before the change, and the
// administrator's confirmation to go on despite them, sent with "set_pre_examine".
void examinePage(httpd_arg* arg);

// Reads the confirmation box, sends the decision and returns the back end's answer text.
std::string examinePost(httpd_arg* arg);
