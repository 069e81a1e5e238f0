#pragma once

#include <string>
#include <string_view>

#include "client/records.h"
#include "run_store.h"

// The public report of one run: a page that stands alone (inline style, no scripts, nothing
// fetched from elsewhere) and escapes every text that came with the upload.
namespace vexal::server {

// The text with & < > " ' as character references and invalid UTF-8 as U+FFFD.
std::string htmlEscape(std::string_view text);

// The uploader's address without the part that names a household: an IPv4 address keeps
// its /24 ("203.0.113.x"), an IPv6 address its /48 ("2001:db8:85a3::/48").
std::string maskedAddress(std::string_view address);

// The whole page of a stored run: the run's verdict and findings, a summary, and for each
// node its findings, checks, route chart and hop table. The findings are read from `run`
// here, on every view.
std::string reportPage(const storedRun& stored, const upload& run);
std::string reportNotFoundPage();

}  // namespace vexal::server
