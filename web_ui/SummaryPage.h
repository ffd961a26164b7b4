#pragma once

#include "httpd/tarvik.h"

#include <string>

class TiXmlElement;

// The wizard's start page: the products of the source with their installed and available versions,
// and the operations they allow.
namespace summary_page {

// Bits of the operations the rows allow.
enum Operation { installOrUpgrade = 1, updateComponents = 2, addComponents = 4, removeComponents = 8 };

void summaryPage(httpd_arg* arg);

// The request for the products and releases, naming the current session.
std::string releasesListRequest();

// The rows of every product, appended to `rows`; sets operation bits in `flags`.
void summaryProductRows(const TiXmlElement& products, std::string& rows, int& flags);
void summaryProductRow(const TiXmlElement& product, std::string& rows, int& flags);

} // namespace summary_page
