#include "escl/WebPage.h"

#include <cstring>

namespace escl {

namespace {

// Only the page's own scripts, styles and requests; images also from the
// blob: URLs the script makes of a preview it fetched. No frames, forms or
// base URL another page could take over.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

struct Route {
    const char* path;
    const char* file;
    const char* type;
};

// Every URL the page answers, exactly: a path is looked up, never mapped
// onto a name.
constexpr Route kRoutes[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/index.html", "index.html", "text/html; charset=utf-8"},
    {"/page.css", "page.css", "text/css; charset=utf-8"},
    {"/page.js", "page.js", "text/javascript; charset=utf-8"},
};

const WebFile* File(const char* name) {
    size_t count = 0;
    const WebFile* files = WebFiles(count);
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(files[i].name, name) == 0)
            return &files[i];
    return nullptr;
}

} // namespace

bool ServeWebPage(const HttpRequest& request, HttpResponse& out) {
    const Route* route = nullptr;
    for (const Route& r : kRoutes)
        if (request.path == r.path)
            route = &r;
    if (!route)
        return false;
    out = {};
    if (request.method != "GET" && request.method != "HEAD") {
        out.status = 405;
        out.body = "use GET\n";
        out.headers.emplace_back("Allow", "GET, HEAD");
        return true;
    }
    const WebFile* file = File(route->file);
    if (!file) {
        out.status = 500;
        out.body = "the page was not built into this server\n";
        return true;
    }
    out.contentType = route->type;
    out.body.assign(reinterpret_cast<const char*>(file->data), file->size);
    out.headers.emplace_back("Content-Security-Policy", kPolicy);
    out.headers.emplace_back("X-Frame-Options", "DENY");
    out.headers.emplace_back("Referrer-Policy", "no-referrer");
    return true;
}

} // namespace escl
