#pragma once

#include "httpd/tarvik.h"

#include <cstddef>
#include <string>

struct WebSession;

// The gate every page passes: the browser's session, the logins and the CSRF check of forms.
namespace access_gate {

// Whether a "locale" in the query string switches the wizard's language. Only the wizard's own pages
// switch it: an image, the clear form's reply or a 404, which any page of the site may embed, leave it.
enum class QueryLocale { switches, ignored };

// True when the page is to be rendered. Otherwise the reply (login page, redirect, 403 or error
// page) is written, or, for a POST whose body is incomplete, nothing yet.
bool checkAccess(httpd_arg* arg, QueryLocale queryLocale = QueryLocale::switches);

// The secret that logs one browser in without a password; empty when none is left.
void setOneTimeSecret(const std::string& secret);
bool secretLogin(httpd_arg* arg, WebSession& session);

// Writes the login page, or handles its form.
void loginPage(httpd_arg* arg, WebSession& session);

// The current session's token, which forms carry in the field "csrf_token".
std::string getCsrfToken();
bool checkCsrfToken(httpd_arg* arg);

// Seconds after a wrong password from an address before the next password from it is checked.
const int failed_login_pause = 2;
// A login from an address waits for the logins from it that came before it, with at most this many
// others and for at most this many seconds; once its turn comes it is checked.
const size_t waiting_logins_per_address = 4;
const int login_wait_seconds = 10;

} // namespace access_gate
