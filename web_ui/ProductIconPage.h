#pragma once

#include "httpd/tarvik.h"

// The product icons "/get_enabled_product_icon?prod_id=<id>" and "/get_disabled_product_icon?prod_id=<id>",
// fetched from the back end; always a PNG image, the built-in default icon when there is no other.
void productIconPage(httpd_arg* arg, bool enabled);
void enabledProductIconPage(httpd_arg* arg);
void disabledProductIconPage(httpd_arg* arg);
