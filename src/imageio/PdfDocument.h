// A PDF of any number of pages, written page by page as the lines arrive:
// each page is an image at its true size (width / x-dpi by height / y-dpi
// inches; 72 dpi when the resolution is unknown), embedded losslessly
// (Flate with PNG predictors; 1-bit pages as 1-bit in CCITT Group 4) or,
// with a JPEG quality, colour and gray pages as JPEG. Objects follow each other in
// file order and nothing of a page is held back: an image's length is an
// object written after its stream, and the page tree, which counts the
// pages, is written by Finish at the end. So memory stays bounded however
// many pages come, and the file streams to a pipe.
//
//     auto doc = PdfDocument::Create(out, options, error);
//     for each scan:
//         auto page = doc->AddPage(layout, error);   // an ImageWriter
//         page->WriteRows(...); ... page->Finish();
//     doc->Finish();                                 // then close out
//
// A page whose writer is destroyed without a successful Finish (a scan
// that stopped or was interrupted) is left out of the document; the pages
// finished before it stay. The output file belongs to the caller; a
// document must be destroyed before the file is closed.
#pragma once

#include "imageio/ImageWriter.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace imageio {

class PdfDocument {
public:
    // A document that has written its header to out, or null (why in error).
    static std::unique_ptr<PdfDocument> Create(FILE* out, const WriterOptions& options,
                                               std::string& error);
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Whether a page of this kind can be added (as ImageWriter::CanWrite).
    bool CanAdd(const ImageLayout& spec, std::string& why) const;
    // The writer of the next page, or null (why in error). One page at a
    // time: the previous page's writer must be finished or destroyed.
    std::unique_ptr<ImageWriter> AddPage(const ImageLayout& spec, std::string& error);
    // Completes the file: the page tree with the pages finished so far,
    // the cross-reference table and the trailer. False when no page was
    // finished (the file is then no PDF), a page is still open, or a write
    // failed.
    bool Finish();

    int Pages() const { return static_cast<int>(m_kids.size()); }
    const std::string& Error() const { return m_error; }

private:
    class Page;
    friend class Page;

    PdfDocument(FILE* out, const WriterOptions& options);

    bool Fail(const std::string& sentence);
    bool Put(const void* data, size_t size);
    bool Put(const std::string& text) { return Put(text.data(), text.size()); }
    int NewObject();
    bool BeginObject(int number);
    // The colour space of such a page; writes its ICC profile the first
    // time a page of its kind needs it.
    bool ColourSpace(const ImageLayout& spec, std::string& space);

    FILE* m_out;
    WriterOptions m_options;
    uint64_t m_bytes = 0;
    std::vector<uint64_t> m_offsets{0}; // per object number (0 is the free head)
    std::vector<int> m_kids;            // page objects, in order
    int m_profiles[4] = {0, 0, 0, 0};   // ICC stream objects by kind
    bool m_pageOpen = false;
    bool m_failed = false;
    bool m_finished = false;
    std::string m_error;
};

} // namespace imageio
