// The scanner's web page: a page at "/" (where the announcement's adminurl
// and the capabilities' AdminURI point) with its style sheet and script.
// Their files are built into the binary, so nothing is ever read from the
// file system for a URL. The page drives the scanner from the browser
// through the eSCL resources themselves and needs nothing else from the
// server; it is sent with a Content-Security-Policy that lets it load and
// connect to this server alone.
#pragma once

#include "escl/HttpServer.h"

#include <cstddef>

namespace escl {

struct WebFile {
    const char* name; // base name: "index.html", "page.css", "page.js"
    const unsigned char* data;
    size_t size;
};

// The page's files (generated at build time from src/escl/web).
const WebFile* WebFiles(size_t& count);

// The answer to a request for one of the page's files; false when `request`
// names none of them (the path must be one of the page's exactly).
bool ServeWebPage(const HttpRequest& request, HttpResponse& out);

} // namespace escl
